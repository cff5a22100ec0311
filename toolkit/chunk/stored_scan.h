/* Scans of a stored rich-text field that read its items' values record by record without
 * loading them into the record store: forbidden content, image resources, the field's text
 * or file bytes, a file resource written to disk; and whole-field copies and checksums.
 *
 * A scan hands each record to a per-record callback in its stored (canonical) form,
 * header included. Every record's length is checked against the bytes left in its value
 * before the callback sees it: a record that runs past the end of its value, or is shorter
 * than its own header, stops the walk with ERR_BAD_VALUE. */
#ifndef ZV_TOOLKIT_CHUNK_STORED_SCAN_H
#define ZV_TOOLKIT_CHUNK_STORED_SCAN_H

#include "toolkit/chunk/image_list.h"
#include "toolkit/session/session.h"
#include "zvp/types.h"

/* Per-record callback: the stored record, its signature (0xFFxx word form, 0x00xx byte and
 * long forms), its whole length and the scan's state. 0 goes on; any other status stops
 * the walk of the item (546 in a later item ends only that item). */
typedef STATUS (*StoredRecordProc)(const BYTE *record, WORD signature, DWORD length, void *state);

/* How a walk reads the field. */
struct stored_walk {
    ZADLsiSession *session;      /* pool of the value copies (copy walks) */
    NOTEHANDLE note;
    const char *name;            /* the field */
    TavixRTItem *item;           /* gets last error 20026 for an item that is not rich text; may be NULL */
    DWORD in_place;              /* 1: values are read locked in place; 0: each is copied first */
    const DWORD *stop;           /* the walk ends (status 0) once *stop is non-zero; may be NULL */
};

/* Longest kind name IncludesForbiddenContent writes, its NUL included. */
#define FORBIDDEN_KIND_NAME_SIZE 25

ZVP_BEGIN_DECLS

/* Walks every item of the field in order, calling the callback for each record. 0 when the
 * note lacks the field or every item was read; 257 (item last error 20026) for an item
 * that is not rich text; 263 when a value copy cannot be had; ERR_BAD_VALUE for a damaged
 * record; else the callback's or the platform's status (546 and 1540 report as 0). */
STATUS WalkStoredRecords(const stored_walk *walk, StoredRecordProc callback, void *state);

/* ---- Forbidden content and image resources ---- */

/* Whether the item's field holds a content kind the code string selects ('*' first: every
 * kind; '+' first: buttons, action hotspots, OLE objects; '2'-'4', '6'-'9': one kind
 * each). 1 when one was found (its name, at most 25 bytes with the NUL, in the buffer
 * when given); 0 when the field holds none or is missing; 257 without item or codes or
 * with empty codes; otherwise the status of a field that could not be read (263, 257 for
 * an item that is not rich text, ERR_BAD_VALUE for a damaged record): an error is never
 * reported as a hit (1) nor as none (0). The buffer is emptied first. */
WORD IncludesForbiddenContent(TavixRTItem *item, const char *codes, char *kindName);
/* Its per-record callback (state: the scan's state); always 0. */
STATUS IncludesForbiddenContent_OneCDRecord(const BYTE *record, WORD signature, DWORD length, void *state);

/* Appends to *list the image resources the item's field names (shared images by name or
 * computed name, the text before a '|', at most 131 characters), each once per name (case
 * ignored) and tag. 0; 257 for an item that is not rich text, no item or no list; 263;
 * ERR_BAD_VALUE for a damaged record; the platform's status when a name formula cannot be
 * started or stopped (the node is added with an empty name). */
STATUS ListRTImages(TavixRTItem *item, _Image_Offset_Info **list, WORD tag);
STATUS ListRTImages_OneCDRecord(const BYTE *record, WORD signature, DWORD length, void *state);

/* ---- Text, file resources, field copies and checksums ---- */

/* Collects the field's text (mode 0: text runs, and with blankPerParagraph a blank per
 * paragraph) or the bytes of the file resource it holds (mode 1) into *buffer (made with
 * new[] when missing or shorter than needed; the caller frees it with delete[]), with a NUL
 * behind. *size gets the length collected before the clean-ups; the copy never passes the
 * length measured first. With comments, comments between slash-star and star-slash are
 * taken out; with whitespace, NUL, CR, LF and tab become blanks; both drop trailing blanks
 * (one character stays). 0 (buffer untouched when the field is missing); 263 without buffer
 * or size pointer; 257 for an item that is not rich text; ERR_BAD_VALUE; a platform status. */
STATUS RetrieveAllText(NOTEHANDLE note, const char *field, char **buffer, DWORD *size, DWORD blankPerParagraph,
                       DWORD mode, DWORD whitespace, DWORD comments);
STATUS RetrieveAllText_OneCDRecord(const BYTE *record, WORD signature, DWORD length, void *state);

/* Writes the file held in the note's "$FileData" to a new file at path (an empty file when
 * the note has none), put in place whole. 0; 257 for a missing path, a file whose path names
 * no place for it, or an item that is not rich text; the status of the cause
 * (OSStatusFromErrno) of a file the system did not let be made or written; ERR_BAD_VALUE; a
 * platform status. */
STATUS ExportFileResource(NOTEHANDLE note, const char *path);
STATUS ExportFileResource_OneCDRecord(const BYTE *record, WORD signature, DWORD length, void *state);

/* Replaces the target note's items of targetName (NULL: sourceName) by copies of the
 * source note's items of sourceName, in order. Nothing happens when the source lacks them,
 * or when source and target are the same item. 0, or the failing append's status. */
STATUS CopyItemToNote(NOTEHANDLE source, NOTEHANDLE target, const char *sourceName, const char *targetName);

/* Writes sizeWidth + 2 * sumWidth decimal digits and a NUL into output: the last digits of
 * the field's total value size, of its byte sum and of the first item's byte sum weighted
 * by position (mod 128), zero-padded. 0; the first look-up's status (546 without the field;
 * the digits stay zeros); the status that ended the item walk. */
STATUS CalculateCRC(NOTEHANDLE note, const char *field, char *output, WORD sizeWidth, WORD sumWidth);

ZVP_END_DECLS

#endif
