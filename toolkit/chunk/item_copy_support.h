/* The steps that the item copies (item_copy.cpp, item_copy_images.cpp) and the CD-file
 * append share: the copy's state, its start and end, the walk over the source items, and
 * the per-record conversion. Internal to the chunk engine. */
#ifndef ZV_TOOLKIT_CHUNK_ITEM_COPY_SUPPORT_H
#define ZV_TOOLKIT_CHUNK_ITEM_COPY_SUPPORT_H

#include "toolkit/chunk/image_list.h"
#include "toolkit/records/writer_context.h"
#include "toolkit/session/session.h"
#include "zvp/ods.h"
#include "zvp/types.h"

/* Room of the address prefix of the image copy. */
#define ITEM_COPY_URL_PREFIX 141

/* The state of one item copy. */
struct item_copy_context {
    ZADLsiSession *session;
    writer_context *writer;     /* pooled; plain-copy mode, bound to the target */
    TavixRTItem *source;
    TavixRTItem *target;
    DWORD same_note;
    DWORD records;              /* source records seen */
    /* The image copy's additions. */
    DWORD list_switch;          /* images only, each listed */
    DWORD in_image;
    DWORD found;                /* a node was added */
    _Image_Offset_Info *head;
    char url_prefix[ITEM_COPY_URL_PREFIX];
    DWORD written;              /* records written */
    LONG offset;                /* running byte offset of the written records */
};

/* Merges the font tables between notes, sets up the writer and opens the target's output
 * body. 0, or the status of a step that failed (nothing is changed then). */
STATUS BeginItemCopy(item_copy_context *copy, TavixRTItem *source, TavixRTItem *target, DWORD sameNote);
/* Enumerates every item of the source's name with the callback: 257 with the source's last
 * error 20026 for one that is not rich text, else the first failure; 0 when all were read
 * (also when the source note lacks the item). */
STATUS CopySourceItems(item_copy_context *copy, CDRECORDCALLBACK callback);
/* After a successful walk replaces the target's field by the copy (with removeOld, first
 * removing what the old field shows); releases the output body and the writer whatever the
 * outcome. Returns the final status. */
STATUS FinishItemCopy(item_copy_context *copy, STATUS status, bool removeOld);

/* The record in native form in the item's conversion buffer (*length in: stored, out:
 * native). NULL with *status 0 for a record too long to convert (it is left out and
 * logged), NULL with a status when no conversion buffer can be had ("ORVIN: Memory
 * allocation error" posted, *detail 20021). */
BYTE *ConvertCopiedRecord(TavixRTItem *item, const char *record, WORD signature, DWORD *length, STATUS *status,
                          WORD *detail);
/* Text records in faces of the note's table (5 and above) take the face the session's face
 * map gives them (the first entry for the face whose target is below 200). In place. */
void MapTextFace(ZADLsiSession *session, BYTE *record, WORD signature, DWORD length);

#endif
