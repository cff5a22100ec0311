// Collection markers: the text records a collection export places in the bodies it joins
// so that the images and attachments after them are resolved against the right note.
// "[<!--$hDB=<db>$unid=<32 hex>-->]" names a document of a database; "[<!--$hNote=<note>-->]"
// an open note. A marker counts only when it is, byte for byte, one the running export
// wrote, with a handle the collection registered: text in a document never names a note.
#include "render/mime/mime_collection_markers.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "render/html/collection_hooks.h"
#include "render/mime/mime_collection_hooks.h"
#include "render/mime/mime_related_parts.h"
#include "toolkit/api/rtitem.h"
#include "zvp/cdrecords.h"
#include "zvp/note.h"
#include "zvp/status.h"

// Turns marker records met during a walk into the note and document id that the conversion works
// with. Reading a marker changes nothing in the conversion; applying one switches the item's
// evaluation note and the conversion's id text. A marker passes two checks, first its bracketed
// text and then its handle, each through a hook, and an unset hook rejects it. A document marker
// opens a note that the walk state owns until the next document marker or the end of the walk,
// while a note marker only borrows one. Markers therefore have to be applied in record order, with
// EndCollectionMarkers last.
MimeCollectionHooks gMimeCollectionHooks = {};

namespace {

constexpr std::string_view kDatabaseMarker = "[<!--$hDB=";
constexpr std::string_view kNoteMarker = "[<!--$hNote=";
constexpr DWORD kTextHeader = 8;  // the text record's fixed part before its text

// The number at the start of text; false when there is none.
bool Number(std::string_view text, unsigned long *value) {
    size_t i = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    // Ten digits are enough for the largest 32-bit value, 4294967295. What follows the digits is
    // not looked at here.
    if (i == 0 || i > 10) return false;
    *value = std::strtoul(std::string(text.substr(0, i)).c_str(), nullptr, 10);
    return true;
}

// Words before a bad digit are already stored when this returns false, so a caller must discard
// them all.
bool Hex32(std::string_view text, DWORD *words) {
    if (text.size() < 32) return false;
    for (int w = 0; w < 4; ++w) {
        DWORD value = 0;
        for (int i = 0; i < 8; ++i) {
            const char ch = text[w * 8 + i];
            if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
            // Either letter case is accepted: for "1F" value becomes 0 * 16 + 1 = 1, then 1 * 16 +
            // 15 = 31.
            value = value * 16 + static_cast<DWORD>(std::isdigit(static_cast<unsigned char>(ch))
                                                        ? ch - '0'
                                                        : std::toupper(static_cast<unsigned char>(ch)) - 'A' + 10);
        }
        words[w] = value;
    }
    return true;
}

// The padding to eight digits keeps every id at 32 characters, which with the terminator fills the
// 33 bytes of unid_text.
void SetUnidText(mime_conversion *c, const DWORD *words) {
    std::snprintf(c->unid_text, sizeof c->unid_text, "%.8X%.8X%.8X%.8X", words[0], words[1], words[2], words[3]);
}

void CloseMarkerNote(mime_conversion *c, related_walk *w) {
    if (!w->marker_note) return;
    // A note marker may have put a borrowed note here since; that one must stay, so only the note
    // about to be closed is cleared.
    if (c->item->evaluation_note == w->marker_note) c->item->evaluation_note = NULLHANDLE;
    NSFNoteClose(w->marker_note);
    w->marker_note = NULLHANDLE;
}

bool ReadDatabaseMarker(const mime_conversion *c, std::string_view text, collection_marker *m) {
    unsigned long handle = 0;
    if (!Number(text.substr(kDatabaseMarker.size()), &handle)) return false;
    // The search starts behind the prefix, which has a '$' of its own. With "[<!--$hDB=12$unid="
    // it finds index 12, and the digits start 6 further on, at 18.
    const size_t dollar = text.find('$', kDatabaseMarker.size());
    DWORD words[4];
    if (dollar == std::string_view::npos || dollar + 6 > text.size() || !Hex32(text.substr(dollar + 6), words))
        return false;
    const DBHANDLE db = static_cast<DBHANDLE>(handle);
    if (!gMimeCollectionHooks.owns_database || !gMimeCollectionHooks.owns_database(c->call->collection, db)) return false;
    m->kind = collection_marker::DOCUMENT;
    m->db = db;
    // The id text runs from high word to low word, so Innards[1] comes before Innards[0];
    // OpenMarkedDocument builds its text in the same order.
    m->unid.File.Innards[1] = words[0];
    m->unid.File.Innards[0] = words[1];
    m->unid.Note.Innards[1] = words[2];
    m->unid.Note.Innards[0] = words[3];
    return true;
}

bool ReadNoteMarker(const mime_conversion *c, std::string_view text, collection_marker *m) {
    unsigned long handle = 0;
    if (!Number(text.substr(kNoteMarker.size()), &handle)) return false;
    const NOTEHANDLE note = static_cast<NOTEHANDLE>(handle);
    if (!gMimeCollectionHooks.owns_note || !gMimeCollectionHooks.owns_note(c->call->collection, note)) return false;
    m->kind = collection_marker::NOTE;
    m->note = note;
    return true;
}

void OpenMarkedDocument(mime_conversion *c, const collection_marker &m, related_walk *w) {
    CloseMarkerNote(c, w);
    UNID unid = m.unid;
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpenByUNID(m.db, &unid, 0, &note) == NOERROR) {
        w->marker_note = note;
        c->item->evaluation_note = note;
    }
    // The database and the id text are set even when the note did not open.
    w->marker_db = m.db;
    const DWORD words[4] = {m.unid.File.Innards[1], m.unid.File.Innards[0], m.unid.Note.Innards[1],
                            m.unid.Note.Innards[0]};
    SetUnidText(c, words);
}

// A note opened by an earlier document marker stays open in the walk state, and is closed by the
// next document marker or at the end.
void UseMarkedNote(mime_conversion *c, NOTEHANDLE note) {
    c->item->evaluation_note = note;
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    const DWORD words[4] = {oid.File.Innards[1], oid.File.Innards[0], oid.Note.Innards[1], oid.Note.Innards[0]};
    SetUnidText(c, words);
}

}  // namespace

bool ReadCollectionMarker(const mime_conversion *c, const record_storage *node, collection_marker *marker) {
    if (!c->call->collection || node->signature != SIG_CD_TEXT || node->length <= kTextHeader) return false;
    const std::string_view text(reinterpret_cast<const char *>(node->data) + kTextHeader, node->length - kTextHeader);
    // The size test also keeps size() - 2 below from wrapping when the text is a single byte.
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
    // The export's own markers (the text between the brackets).
    if (!gRenderCollectionHooks.owns_markup ||
        !gRenderCollectionHooks.owns_markup(c->call->collection, text.data() + 1, text.size() - 2))
        return false;
    if (text.substr(0, kDatabaseMarker.size()) == kDatabaseMarker && node->length >= 44)
        return ReadDatabaseMarker(c, text, marker);
    // More than 24 means at least 17 bytes of text: the 12 of the prefix, one digit and the 4 of
    // "-->]".
    if (text.substr(0, kNoteMarker.size()) == kNoteMarker && node->length > 24) return ReadNoteMarker(c, text, marker);
    return false;
}

bool ApplyCollectionMarker(mime_conversion *c, const record_storage *node, related_walk *w) {
    collection_marker m;
    if (!ReadCollectionMarker(c, node, &m)) return false;
    if (m.kind == collection_marker::DOCUMENT)
        OpenMarkedDocument(c, m, w);
    else
        UseMarkedNote(c, m.note);
    return true;
}

void EndCollectionMarkers(mime_conversion *c, related_walk *w) {
    CloseMarkerNote(c, w);
    w->marker_db = NULLHANDLE;
}
