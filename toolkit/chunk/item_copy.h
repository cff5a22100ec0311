/* Copying a whole rich-text item between items, record by record, without a chunk
 * operation (CopyRTItem, and CopyRTImages which frames each image as a paragraph of its
 * own); appending the records of a CD file at a running chunk operation's output position;
 * and listing a note's image attachments. */
#ifndef ZV_TOOLKIT_CHUNK_ITEM_COPY_H
#define ZV_TOOLKIT_CHUNK_ITEM_COPY_H

#include "toolkit/chunk/image_list.h"
#include "toolkit/session/session.h"
#include "zvp/types.h"

struct chunk_context;

ZVP_BEGIN_DECLS

/* Copies every item of the source's name into the target item (both bound to open
 * notes), replacing the target's stored value; sameNote is non-zero when both lie in one
 * note. Between notes the font tables are merged (text faces follow the merge), and the
 * OLE objects and file attachments the records show are re-attached to the target note;
 * doclinks by number become self-contained. A source note without the item leaves the
 * target without it. 0; 257 with the source's last error 20026 for a source item that is
 * not rich text; else the failing step's status. Nothing is saved on failure. */
STATUS CopyRTItem(TavixRTItem *source, TavixRTItem *target, DWORD sameNote);
/* Its per-record callback (context: the copy's state). */
STATUS CopyRTItem_OneCDRecord(char *record, WORD signature, DWORD length, void *context);

/* CopyRTItem that frames every image of the source as a paragraph of its own. With a list
 * (list not NULL) only the images are kept, a node with its web address is appended for
 * each, and first the list's own images (Base64 data from the 16th character of their data
 * texts) are written; *listed (may be NULL) is set to 1 when the walk added a node. */
STATUS CopyRTImages(TavixRTItem *source, TavixRTItem *target, DWORD sameNote, int *listed,
                    _Image_Offset_Info **list);
STATUS CopyRTImages_OneCDRecord(char *record, WORD signature, DWORD length, void *context);

/* Appends the records of the CD file at path at the operation's output position: its font
 * table merged into the note's (faces of the file's text follow the merge; faces 0-4 stay),
 * paragraph-definition ids raised by the session's base + 125. On failure the operation's
 * detail code becomes 20029; records already appended stay. 0 or the failing status. */
STATUS AppendImportFile(const char *path, chunk_context *context);
STATUS AppendCDFile_OneCDRecord(char *record, WORD signature, DWORD length, void *context);

/* Appends a node (data text: a copy of the name, size: the file's) for every ".jpg",
 * ".jpeg", ".gif" and ".png" attachment of the note, setting *added (may be NULL). 1028
 * without a list pointer; 546 after the last attachment; another status of the walk. */
STATUS UseAttachmentImages(NOTEHANDLE note, int *added, _Image_Offset_Info **list);

ZVP_END_DECLS

#endif
