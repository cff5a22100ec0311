/* Multibyte text detection: whether the text of a rich-text item needs a character set
 * beyond Western European, judged from a sample of its text records. */
#ifndef ZV_RENDER_HTML_MULTIBYTE_H
#define ZV_RENDER_HTML_MULTIBYTE_H

#include "toolkit/api/rtitem.h"

ZVP_BEGIN_DECLS

/* 1 when the first 192 text bytes of each of the item's first 50 non-empty text records
 * (loaded records, 0xFF85 and 0xFFE4) hold LMBCS characters of the non-Western groups
 * (from group 0x04 on, the Unicode group 0x14 aside): with strict one is enough, else five
 * are needed. 0 otherwise, and for no item. An item with nothing loaded has its bound
 * field's records loaded as its body, which a render then uses (read for the test alone
 * and freed again when the item keeps its records between operations). */
int DetectedMultibyteCharactersFromCDRecords(TavixRTItem *item, int strict);

ZVP_END_DECLS

#endif
