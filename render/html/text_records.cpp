// The stream driver's step for text records (CDTEXT and right-to-left text): the line
// break a paragraph end left pending, a paragraph that opens with nothing but blanks and
// tabs, the "<p>" around bare text of EPUB pages, and the bracketed markup that document
// collections put into the bodies they combine.
//
// Bracketed markup ("[<" ... "]") is the collection export's own channel: its database and
// note markers name the document whose images and attachments follow, and the text
// between the brackets is raw HTML. Only a collection render reads it so, and only for the
// marker texts the running export wrote (the collection says which): text of a document
// or a mail body is never taken as an instruction. Any other such record is ordinary text,
// escaped like any other, and no marker opens a note or switches a handle unless the
// collection confirms that it wrote that handle.
#include "render/html/text_records.h"

#include <cstring>
#include <string_view>

#include "render/html/collection_hooks.h"
#include "render/html/markup.h"
#include "render/html/navigation_image.h"
#include "render/html/paragraphs.h"
#include "render/html/stream.h"
#include "render/html/stream_output.h"
#include "render/html/text_runs.h"
#include "render/mime/mime_collection_hooks.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/records/record_storage.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"
#include "zvp/note.h"

namespace {

constexpr DWORD kTextHead = 8;
constexpr char kDatabaseMarker[] = "<!--$hDB=";
constexpr char kNoteMarker[] = "<!--$hNote=";
constexpr char kClosingMarker[] = "</div><!--capsuleDoc";
constexpr size_t kUnidDigits = 32;
constexpr size_t kUnidOffset = 6;  // "$unid=" between the handle and the UNID

void Trace(const char *text) {
    if (debug_level > 2) AddInLogMessageText("%s", 0, text);
}

WORD TableLevel(const xml_properties *ctx) {
    return ctx->table_level < ZV_TABLE_LEVELS ? ctx->table_level : ZV_TABLE_LEVELS;
}

// The markup between "[" and "]" of a bracketed text record.
struct Markup {
    const char *text = nullptr;
    size_t length = 0;
    bool StartsWith(const char *prefix) const {
        const size_t n = std::strlen(prefix);
        return length >= n && std::memcmp(text, prefix, n) == 0;
    }
};

bool Bracketed(const record_storage *r, Markup *markup) {
    if (r->length <= 12) return false;
    const char *text = reinterpret_cast<const char *>(r->data + kTextHead);
    const size_t n = r->length - kTextHead;
    if (text[0] != '[' || text[1] != '<' || text[n - 1] != ']') return false;
    markup->text = text + 1;
    markup->length = n - 2;
    return true;
}

// A decimal number of at most nine digits at text[from, to); false when there is none.
bool Decimal(const char *text, size_t from, size_t to, LONG *value) {
    LONG v = 0;
    size_t i = from;
    for (; i < to && i - from < 9 && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + (text[i] - '0');
    *value = v;
    return i > from;
}

bool Hex8(const char *text, DWORD *value) {
    DWORD v = 0;
    for (int i = 0; i < 8; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0) return false;
        v = v << 4 | static_cast<DWORD>(digit);
    }
    *value = v;
    return true;
}

// "<!--$hDB=%ld$unid=%s-->": the database handle and the note's UNID, read only inside the
// markup. False for a marker that does not hold both.
bool ReadDatabaseMarker(const Markup &m, LONG *handle, UNIVERSALNOTEID *unid) {
    const size_t from = sizeof kDatabaseMarker - 1;
    const void *dollar = std::memchr(m.text + from, '$', m.length - from);
    if (!dollar) return false;
    const size_t at = static_cast<size_t>(static_cast<const char *>(dollar) - m.text);
    if (!Decimal(m.text, from, at, handle)) return false;
    const size_t digits = at + kUnidOffset;
    if (digits + kUnidDigits > m.length) return false;
    const char *d = m.text + digits;
    return Hex8(d, &unid->File.Innards[1]) && Hex8(d + 8, &unid->File.Innards[0]) &&
           Hex8(d + 16, &unid->Note.Innards[1]) && Hex8(d + 24, &unid->Note.Innards[0]);
}

// Another note's file hotspots follow: its n-th hotspot of a name stands for its own n-th
// attachment of that name.
void CountHotspotsAnew(xml_properties *ctx) {
    if (ctx->attachment_hotspots_seen) ctx->attachment_hotspots_seen->clear();
}

// A marker names another note: the one an earlier database marker opened is closed (the
// render closes at its end only a note a marker opened, never one a note marker named).
void CloseOpenedNote(xml_properties *ctx) {
    if (!ctx->note_opened) return;
    NSFNoteClose(ctx->item->evaluation_note);
    ctx->item->evaluation_note = 0;
    ctx->note_opened = 0;
}

// A database marker makes the note it names the one whose images and attachments follow.
WORD OpenMarkedNote(xml_properties *ctx, const Markup &m) {
    TavixRTItem *item = ctx->item;
    LONG handle = 0;
    UNIVERSALNOTEID unid{};
    if (!item || !ReadDatabaseMarker(m, &handle, &unid)) return 0;
    const DBHANDLE db = static_cast<DBHANDLE>(handle);
    if (!gMimeCollectionHooks.owns_database || !gMimeCollectionHooks.owns_database(ctx->collection, db)) return 0;
    CloseOpenedNote(ctx);
    ctx->marker_db = db;
    CountHotspotsAnew(ctx);
    const STATUS status = NSFNoteOpenByUNID(ctx->marker_db, &unid, 0, &item->evaluation_note);
    if (status) return status;
    ctx->note_opened = 1;
    ctx->originator_id_present = 0;
    // The bar's picture: one the system fails to write (storage, memory) fails the render as
    // any picture of the page does, for the page would show it missing; one that cannot be
    // named (a path too long) ends no render.
    if (!ctx->navigation_image_written && !ctx->mime_mode) {
        const WORD written = WriteNavigationImage(ctx);
        if (RenderSystemFailure(written)) return written;
    }
    return 0;
}

// "<!--$hNote=%ld-->": the note handle becomes the evaluation note.
void UseMarkedNote(xml_properties *ctx, const Markup &m) {
    LONG handle = 0;
    if (!ctx->item || !Decimal(m.text, sizeof kNoteMarker - 1, m.length, &handle)) return;
    const NOTEHANDLE note = static_cast<NOTEHANDLE>(handle);
    if (gMimeCollectionHooks.owns_note && gMimeCollectionHooks.owns_note(ctx->collection, note)) {
        CloseOpenedNote(ctx);
        ctx->item->evaluation_note = note;
        CountHotspotsAnew(ctx);
    }
}

// The markup unchanged, NUL bytes as blanks, in blocks.
WORD WriteRawMarkup(xml_properties *ctx, const Markup &m) {
    stream::Writer out(ctx);
    size_t pos = 0;
    while (pos < m.length) {
        const void *nul = std::memchr(m.text + pos, '\0', m.length - pos);
        const size_t end = nul ? static_cast<size_t>(static_cast<const char *>(nul) - m.text) : m.length;
        if (WORD status = out.Put(m.text + pos, end - pos)) return status;
        if (end < m.length)
            if (WORD status = out.Put(" ", 1)) return status;
        pos = end + 1;
    }
    return 0;
}

// Closes every element still open (the paragraph that holds a marker, its runs and
// anchors), so that the marker that follows stands at the top level of the page. The next
// run opens its own font span again.
void CloseToTopLevel(xml_properties *ctx) {
    PopXMLStack(ctx, 0, "*", 1, 0, 0, 0, 0);
    ctx->current_font = 0;
    ctx->anchor_open = 0;
}

// A document's part of a combined document begins: the tables and lists open now are the
// page's, not the document's, and no table of an earlier document holds its records. The
// division the opening marker writes stands at the top level, outside the paragraph that
// holds the marker.
void BeginPart(xml_properties *ctx) {
    CloseToTopLevel(ctx);
    ctx->part_record = ctx->current_record;
    ctx->part_table_level = ctx->table_level;
    ctx->part_list_level = ctx->list_level;
}

// A document's part ends: the tables it left open (without their end record), with their
// rows, cells and what the cells hold, the lists it left open and every other element
// still open are closed here, so that its part is well formed on its own and the export's
// closing marker lands outside them.
// The walks of the tables and constructs it left open unwind to the top of the render
// before the next document's records.
void EndPart(xml_properties *ctx) {
    while (ctx->table_level > ctx->part_table_level) {
        const WORD level = ctx->table_level < ZV_TABLE_LEVELS ? ctx->table_level : ZV_TABLE_LEVELS;
        if (PopXMLStackView(ctx, 0, "</table>", 1, 1) && ctx->table_wrapper_div[level])
            PopXMLStackView(ctx, 0, "</div>", 1, 1);
        ctx->table_wrapper_div[level] = 0;
        ctx->resume_armed[level] = 0;
        ctx->resume_record[level] = nullptr;
        ctx->pending_cell_break[level] = 0;
        --ctx->table_level;
    }
    while (ctx->list_level > ctx->part_list_level) {
        const std::string_view list = TagOnXMLStackBeforeView(ctx, 0, "</ul>", "</ol>") ? "</ul>" : "</ol>";
        PopXMLStackView(ctx, 0, list, 1, 1);
        ctx->list_slots[ctx->list_level < 49 ? ctx->list_level : 49] = nullptr;
        --ctx->list_level;
    }
    // The paragraph, runs and anchors still open are the part's too: the closing marker's
    // "</div>" closes the part's division, not one of them.
    CloseToTopLevel(ctx);
    // Records after the part are no part of its tables either.
    ctx->part_record = ctx->current_record;
    ctx->part_unwinding = 1;
}

// A paragraph that opens with this record (after its reference, or a BEGIN after it) and
// holds only blanks and tabs.
bool OpensBlankParagraph(const record_storage *r) {
    const record_storage *before = r->prev;
    if (before && before->signature == SIG_CD_BEGIN) before = before->prev;
    return before && before->signature == SIG_CD_PABREFERENCE && OnlySpacesAndTabsToEndOfParagraph(r);
}

bool BeforeHotspot(const record_storage *next) {
    return next->signature == SIG_CD_V4HOTSPOTBEGIN ||
           (next->signature == SIG_CD_BEGIN && NodeConstruct(next) == SIG_CD_V4HOTSPOTBEGIN);
}

WORD PlainText(xml_properties *ctx, WORD beginSignature) {
    const bool paragraph = (ctx->feature_flags & XFEATURE_PACKAGE) && !TagOnXMLStack(ctx, 0, "</p>", 0) &&
                           !TagOnXMLStack(ctx, 0, "</li>", 0) && !TagOnXMLStack(ctx, 0, "</div>", 0);
    WORD status = paragraph ? strcat_shift(ctx, XBUF_OUTPUT, "<p>") : 0;
    if (!status) status = ProcessXMLText(ctx, beginSignature, 0);
    if (!status && paragraph) status = strcat_shift(ctx, XBUF_OUTPUT, "</p>");
    return status;
}

}  // namespace

WORD ProcessXMLTextRecord(xml_properties *ctx, WORD beginSignature) {
    record_storage *record = ctx->current_record;
    if (!record) return 0;
    Trace("PrXMLStr - Step 5b");
    WORD status = 0;
    if (ctx->paragraph_break_pending) {
        ctx->paragraph_break_pending = 0;
        status = AddBRElement(ctx, 0, 0);
        ctx->pending_cell_break[TableLevel(ctx)] = 0;
        if (status) return status;
    }
    Markup markup;
    if (OpensBlankParagraph(record)) {
        if (record->sequence > 5 && record->next && !BeforeHotspot(record->next))
            status = ProcessXMLText(ctx, beginSignature, 1);
        else
            status = PlainText(ctx, beginSignature);
    } else if (ctx->collection && Bracketed(record, &markup) && RenderOwnsMarkup(ctx, markup.text, markup.length)) {
        if (record->length > 43 && markup.StartsWith(kDatabaseMarker)) {
            BeginPart(ctx);
            status = OpenMarkedNote(ctx, markup);
        } else if (record->length > 24 && markup.StartsWith(kNoteMarker)) {
            UseMarkedNote(ctx, markup);
        } else if (markup.StartsWith(kClosingMarker)) {
            EndPart(ctx);
        }
        // The markup is written even when the marker's note could not be opened.
        const WORD written = WriteRawMarkup(ctx, markup);
        ctx->current_record = record->next;
        return status ? status : written;
    } else {
        status = PlainText(ctx, beginSignature);
    }
    Trace("PrXMLStr - Step 5b - after");
    return status;
}

// The record is a marker this render takes as naming another note (as ProcessXMLTextRecord
// does), without acting on it.
bool NamesAnotherNote(xml_properties *ctx, const record_storage *record) {
    if (record->signature != SIG_CD_TEXT && record->signature != SIG_CD_RTLTEXT) return false;
    Markup markup;
    if (!ctx->collection || !Bracketed(record, &markup) || !RenderOwnsMarkup(ctx, markup.text, markup.length))
        return false;
    LONG handle = 0;
    UNIVERSALNOTEID unid{};
    if (record->length > 43 && markup.StartsWith(kDatabaseMarker))
        return ctx->item && ReadDatabaseMarker(markup, &handle, &unid) && gMimeCollectionHooks.owns_database &&
               gMimeCollectionHooks.owns_database(ctx->collection, static_cast<DBHANDLE>(handle));
    if (record->length > 24 && markup.StartsWith(kNoteMarker))
        return ctx->item && Decimal(markup.text, sizeof kNoteMarker - 1, markup.length, &handle) &&
               gMimeCollectionHooks.owns_note &&
               gMimeCollectionHooks.owns_note(ctx->collection, static_cast<NOTEHANDLE>(handle));
    return false;
}
