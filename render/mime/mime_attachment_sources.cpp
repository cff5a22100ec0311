// The notes whose attachments a message carries: its own, and the documents the markers
// of a combined body name.
#include "render/mime/mime_attachment_sources.h"

#include "toolkit/api/rtitem.h"
#include "toolkit/records/body_context.h"
#include "toolkit/encode/attachment_backend.h"
#include "zvp/cdrecords.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

constexpr WORD kUtf8 = 171;

}  // namespace

// The chain and marks are borrowed from the conversion, so documentMarks_ stays empty and the
// destructor releases nothing.
AttachmentSource::AttachmentSource(mime_conversion *c, NOTEHANDLE note)
    : note_(note), own_(true), opened_(false), others_(true), chain_(c->item->priv->attachment_chain),
      marks_(&c->attachment_marks), index_(note) {}

// A null note leaves chain_ null, and Build then gives empty marks. marks_ points into this
// object, so a member-wise copy would refer to another source's marks.
AttachmentSource::AttachmentSource(mime_conversion *c, NOTEHANDLE note, bool opened, bool others)
    : note_(note), own_(false), opened_(opened), others_(others), marks_(&documentMarks_), index_(note) {
    // Empty attachments are kept: they go out as empty files.
    if (note) CreateAttachmentChain(c->session, note, kUtf8, &chain_, ATTACHMENT_CHAIN_KEEP_EMPTY);
    documentMarks_.Build(chain_);
}

AttachmentSource::~AttachmentSource() {
    if (own_) return;
    FreeAttachmentChain(chain_);
    // A note marker's note comes with opened false and stays open when the source goes.
    if (opened_) NSFNoteClose(note_);
}

std::unique_ptr<AttachmentSource> MarkedAttachmentSource(mime_conversion *c, const collection_marker &marker,
                                                         NOTEHANDLE own) {
    if (marker.kind == collection_marker::NOTE)
        return marker.note == own ? nullptr : std::make_unique<AttachmentSource>(c, marker.note, false, false);
    UNID unid = marker.unid;
    NOTEHANDLE note = NULLHANDLE;
    // A failed open resets the handle, so the constructor builds no chain and the destructor
    // closes nothing.
    if (NSFNoteOpenByUNID(marker.db, &unid, 0, &note) != NOERROR) note = NULLHANDLE;
    return std::make_unique<AttachmentSource>(c, note, note != NULLHANDLE, true);
}

bool MarkedDocumentsHoldAttachments(mime_conversion *c) {
    body_context *body = c->item->priv->current_body;
    for (record_storage *node = GetNextCDRecord(body, nullptr); node; node = node->next) {
        collection_marker marker;
        // Records that give no marker and note markers are passed over; a document that does not
        // open counts as holding nothing.
        if (!ReadCollectionMarker(c, node, &marker) || marker.kind != collection_marker::DOCUMENT) continue;
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpenByUNID(marker.db, &marker.unid, 0, &note) != NOERROR) continue;
        bool holds = false;
        {
            // The inner scope destroys the cursor before its note is closed. An invalid entry or a
            // system name leaves holds false, and the search goes on.
            AttachmentCursor cursor(note);
            while (!holds && cursor.Next())
                holds = cursor.valid() && !IsSystemAttachmentName(cursor.name().data(), cursor.name().size());
        }
        NSFNoteClose(note);
        if (holds) return true;
    }
    return false;
}
