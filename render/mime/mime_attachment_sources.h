// The notes whose attachments a message carries. A message carries its own note's; in a
// body that a collection joined from several documents, each database marker names the
// document whose file hotspots and other attachments follow it, up to the next marker. A
// note marker names the note (the footer's) whose file hotspots follow; like the header,
// it brings only the files it shows. One such document is open at a time.
#pragma once

#include <memory>

#include "render/mime/mime_attachments.h"
#include "render/mime/mime_collection_markers.h"
#include "render/mime/mime_conversion.h"
#include "toolkit/encode/attachment_index.h"
#include "toolkit/encode/attachments.h"

class AttachmentSource {
public:
    // The conversion's own: the item's attachment chain and marks, the files read from
    // the note given (the evaluation note, else the item's note).
    AttachmentSource(mime_conversion *c, NOTEHANDLE note);
    // A note a marker named, with a chain and marks of its own; a note opened for the
    // source is closed with it. others: its attachments no hotspot shows go out too.
    AttachmentSource(mime_conversion *c, NOTEHANDLE note, bool opened, bool others);
    ~AttachmentSource();
    AttachmentSource(const AttachmentSource &) = delete;
    AttachmentSource &operator=(const AttachmentSource &) = delete;

    NOTEHANDLE note() const { return note_; }
    bool own() const { return own_; }
    bool others() const { return others_; }
    attachment_info *chain() const { return chain_; }
    AttachmentMarks &marks() { return *marks_; }
    const AttachmentIndex &index() const { return index_; }

private:
    NOTEHANDLE note_;
    bool own_;
    bool opened_;
    bool others_;
    attachment_info *chain_ = nullptr;
    AttachmentMarks documentMarks_;
    AttachmentMarks *marks_;
    AttachmentIndex index_;
};

// The source of the note a marker names: the document, opened (a source without files
// when it does not open), or the marked note. NULL when that is the note given (the
// conversion's own).
std::unique_ptr<AttachmentSource> MarkedAttachmentSource(mime_conversion *c, const collection_marker &marker,
                                                         NOTEHANDLE own);
// Whether a document that a database marker of the body names holds an attachment.
bool MarkedDocumentsHoldAttachments(mime_conversion *c);
