/* Copying a whole rich-text item between items, record by record, without a chunk
 * operation. */
#ifndef ZV_TOOLKIT_CHUNK_ITEM_COPY_H
#define ZV_TOOLKIT_CHUNK_ITEM_COPY_H

#include "toolkit/session/session.h"
#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* Copies every item of the source's name into the target item (both bound to open
 * notes), replacing the target's stored value; sameNote is non-zero when both lie in one
 * note. A status. */
STATUS CopyRTItem(TavixRTItem *source, TavixRTItem *target, DWORD sameNote);

ZVP_END_DECLS

#endif
