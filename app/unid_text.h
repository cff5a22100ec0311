/* Text forms of universal ids: 32 upper-case hex digits (file part's second and first
 * word, then the note part's), or the long form "OFxxxxxxxx:xxxxxxxx-ONxxxxxxxx:xxxxxxxx". */
#ifndef ZV_APP_UNID_TEXT_H
#define ZV_APP_UNID_TEXT_H

#include "zvp/types.h"

#define ZV_UNID_TEXT_SIZE 33
#define ZV_UNID_LONG_TEXT_SIZE 40

ZVP_BEGIN_DECLS

/* Writes the text of the universal id {file, note} into text (ZV_UNID_LONG_TEXT_SIZE bytes
 * for the long form, else ZV_UNID_TEXT_SIZE); with emptyWhenZero an all-zero id gives "".
 * Returns the length written. */
WORD get_unid_text(const TIMEDATE *file, const TIMEDATE *note, char *text, int longForm, int emptyWhenZero);
/* The short text of an open note's universal id (ZV_UNID_TEXT_SIZE bytes). */
char *ZVNoteUnidText(NOTEHANDLE note, char *text);
/* A universal id named after a text: the MD5 digest of prefix and then the text's length
 * bytes, as four 32-bit words. A note the system makes for another (a journal record, a
 * message-store copy) gets it, so that it is found again by what it was made for. */
void ZVDigestUnid(const char *prefix, const char *text, size_t length, UNID *unid);

ZVP_END_DECLS

#endif
