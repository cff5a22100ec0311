/* Attachments as the encoders and the zip storage reach them: the look-up of a note's
 * "$FILE" item by name, reading an attachment's content, and writing bytes as a new
 * attachment. */
#ifndef ZV_TOOLKIT_ENCODE_ATTACHMENT_BACKEND_H
#define ZV_TOOLKIT_ENCODE_ATTACHMENT_BACKEND_H

#include <vector>

#include "zvp/object.h"
#include "zvp/types.h"

/* Product name of the messages about unreadable attachments. */
#define ATTACHMENT_MESSAGE_PRODUCT "ZuvoLinks Kalvex"

/* The first "$FILE" item whose stored name has the given length and equals the name
 * without regard to case: its item block id and file object. 0 when found, else the
 * status that ended the scan (546 after the last item). */
STATUS FindAttachmentItem(NOTEHANDLE note, const char *name, WORD nameLength, BLOCKID *item, FILEOBJECT *object);

/* The attachment's content, file-size bytes: the stored object of an uncompressed
 * attachment, the decoded content of a compressed one. A read failure is logged ("%s:
 * Error reading attached file %s in %s") and its status returned. */
STATUS ReadAttachmentContent(NOTEHANDLE note, const char *name, BLOCKID item, const FILEOBJECT &object,
                             std::vector<BYTE> *content);

/* The note's universal id as 32 upper-case hex digits (out holds 33 bytes). */
void NoteUniversalIdText(NOTEHANDLE note, char *out);

ZVP_BEGIN_DECLS

/* Attaches the bytes to the note as a new "$FILE" item of that name (created and modified
 * now); the note is not saved. The platform's status with its flag bits cleared. */
STATUS CreateAttachmentBackendFromBuffer(DBHANDLE db, NOTEHANDLE note, const char *name, const void *bytes,
                                         DWORD count);

ZVP_END_DECLS

#endif
