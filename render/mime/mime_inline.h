// Inline attachments and images of a MIME body, taken from its part items on the way
// back into rich text: attachments marked for inline display are saved into a directory
// or the note; GIF, JPEG and PNG parts are collected as image packets that the HTML
// import matches against "cid:" sources. Other image types (SVG, TIFF, ...) stop the image
// walk with 14409 so that the caller keeps the MIME body.
#pragma once

#include "toolkit/session/session.h"
#include "zvp/types.h"

// Status of an image type rich text cannot hold.
#define MIME_IMAGE_UNSUPPORTED 14409

// Image types of packets.
#define MIME_IMAGE_GIF 1
#define MIME_IMAGE_JPEG 2
#define MIME_IMAGE_PNG 3

// One image of a MIME body. Every pointer is a new[] block owned by the node.
struct mime_image_packet {
    BYTE *data;              // the image's bytes; NULL when a named attachment could not be read
    DWORD size;
    WORD image_type;         // MIME_IMAGE_*
    DWORD from_attachment;   // 1 when the bytes came from a note attachment
    char *content_id;        // Content-ID without angle brackets, or NULL
    char *attachment_name;   // LMBCS name of the attachment that held the bytes, or NULL
    char *second_name;       // the name as the part stores it, or the bare Content-ID, or NULL
    mime_image_packet *next;
};

// State of one attachment walk.
struct mime_attachment_walk {
    ZADLsiSession *session;
    const char *directory;   // NULL or empty: attach to the note
    WORD unnamed;            // parts saved without a name so far
    WORD swept;              // 1 once what killed writers left in the directory was cleared
    STATUS failed_file;      // the cause of a file the system did not let be written, or 0
};

// State of one image walk.
struct mime_image_walk {
    ZADLsiSession *session;
    mime_image_packet *head; // the list collected
    const char *directory;
    void *unused;
};

ZVP_BEGIN_DECLS

// Saves every inline attachment among the items named itemName: into the directory (made
// when missing) under its own file name, else as a new attachment of the note. Names from
// the mail are reduced to a plain file name; parts without one are saved as "file001",
// "file002", ... Files are created new: a name already taken in the directory is numbered
// ("dup.txt", "dup-1.txt", ...), so nothing there is overwritten, and each is put under its
// name only when whole (with the page, when a set of files beside an output is current on
// the thread: toolkit/output_files/whole_file.h). A part for which no file can be made under a
// name becomes an attachment of the note; one the system does not let be written (storage,
// descriptors, access) ends the walk with its cause, which *failedFile (may be NULL) gets
// too (0 when there was none). Returns 0, or the status that ended the walk.
STATUS ExtractMimeAttachments(NOTEHANDLE note, const char *itemName, const char *directory,
                              ZADLsiSession *session, STATUS *failedFile = nullptr);
// One item: 0 saved (or nothing to save), 546 when it is no inline attachment, the cause
// of a file that could not be written, or the status of attaching it to the note.
STATUS ExtractMIMEAttachments_OneItem(NOTEHANDLE note, BLOCKID item, BLOCKID value, DWORD valueLength,
                                      mime_attachment_walk *walk);

// Collects the image parts among the items named itemName. *status (may be NULL) gets 0,
// 14409 for an unsupported image type (logged), or the status that ended the walk. The
// caller owns the list (FreeMimeImagePackets).
mime_image_packet *ExtractMimeImages(NOTEHANDLE note, const char *itemName, const char *directory, void *unused,
                                     WORD *status, ZADLsiSession *session);
// One item: 0 (a packet added, or none to add), 546 when it is no image part, 14409, 263,
// or the status of reading the attachment that holds it.
STATUS ExtractMIMEImages_OneItem(NOTEHANDLE note, BLOCKID item, BLOCKID value, DWORD valueLength,
                                 mime_image_walk *walk);

// Frees every node of a list and what it holds.
void FreeMimeImagePackets(mime_image_packet *head);

ZVP_END_DECLS
