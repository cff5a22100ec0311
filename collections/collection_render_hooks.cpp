// What the renderers take from a collection, through the hook tables render/html and
// render/mime keep (they never reach into a collection themselves): the position of a
// linked document and the output the running export writes for it, the owner's
// QueryLinkData and QueryExportNames hooks with their answers, the database slots, the
// walk over the documents, which markers of a combined document the running export wrote,
// and which pages (and anchors in them) the running EPUB book holds. A marker counts only when it is, byte for byte, one the export wrote: text in a
// document never names a handle or passes as raw markup.
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <string_view>

#include "collections/collection.h"
#include "collections/combined_export.h"
#include "collections/epub_book.h"
#include "render/html/collection_hooks.h"
#include "render/mime/mime_collection_hooks.h"

namespace {

constexpr std::string_view kDatabaseMarker = "<!--$hDB=";
constexpr std::string_view kClosingMarker = "</div><!--capsuleDoc";
constexpr std::string_view kNoteMarker = "<!--$hNote=";
constexpr std::string_view kDivision = "<div id='capsuleDoc";

// The decimal number at the start of text (at most ten digits); 0 for none.
unsigned long Number(std::string_view text) {
    size_t n = 0;
    while (n < text.size() && n < 10 && text[n] >= '0' && text[n] <= '9') ++n;
    return n ? std::strtoul(std::string(text.substr(0, n)).c_str(), nullptr, 10) : 0;
}

DWORD DocumentNumber(TavixCollection *c, const UNIVERSALNOTEID *unid) {
    if (!unid) return 0;
    // An EPUB book leads only to the pages it holds; a document without one is outside it.
    if (const epub_book *b = c->RunningBook) {
        if (!zvcollections::BookHasPage(*b, *unid)) return 0;
    }
    if (const combined_export *x = c->RunningExport; x && x->capsule == 1) {
        // The anchors of a combined document carry the rows of the export's walk.
        const auto row = x->row_of_unid.find(zvcollections::UnidText(*unid));
        return row == x->row_of_unid.end() ? 0 : row->second;
    }
    DWORD number = 0;
    for (const tavix_collection *e = c->EntryHead; e; e = e->next) {
        ++number;
        if ((e->flags & COLL_DOCUMENT) && std::memcmp(&e->link.Note, unid, sizeof *unid) == 0) return number;
    }
    return 0;
}

bool DocumentHref(TavixCollection *c, const UNIVERSALNOTEID *unid, char *out, size_t size) {
    combined_export *x = c->RunningExport;
    if (!x || x->capsule == 1 || !unid || !out || !size) return false;
    const std::string link =
        zvcollections::DocumentLink(*x, nullptr, zvcollections::UnidText(*unid), x->rendering_table);
    if (link.size() >= size) return false;
    std::memcpy(out, link.c_str(), link.size() + 1);
    return true;
}

// The notes:// URL of a notes link's target, as a mail's doclinks are replaced: the server
// (the common name of the link's server hint, none without one), the replica, then the view
// (0 for a document without one) and the document.
std::string NotesUrl(const char *hint, const char *replica, const char *view, const char *note) {
    std::string server = hint ? hint : "";
    if (server.size() > 3 && strncasecmp(server.c_str(), "CN=", 3) == 0) server.erase(0, 3);
    server = server.substr(0, server.find('/'));
    std::string url = "notes://" + server + "/" + (replica ? replica : "");
    const bool noView = !view || !*view || std::strspn(view, "0") == std::strlen(view);
    if (note && *note) return url + "/" + (noView ? "0" : view) + "/" + note;
    if (!noView) url += "/" + std::string(view);
    return url;
}

// The answers a hook gives are the owner's; before each call the collection lets go of
// the previous ones, so that one hook's answer is never read as another's. A CSV or JSON
// export that asked on its own (LinkTargets) answers with the link's target itself.
bool QueryLinkData(TavixCollection *c, WORD kind, const char *linkText, const char *viewText, const char *noteText,
                   const char *text1, const char *text2, const char *text3, RenderLinkAnswer *answer) {
    if (answer && c->LinkTargets) {
        if (kind != 0) return false;
        thread_local std::string target;
        target = NotesUrl(text2, linkText, viewText, noteText);
        *answer = RenderLinkAnswer{};
        answer->kind = 2;
        answer->text[0] = target.c_str();
        return true;
    }
    if (!c->QueryLinkData || !answer) return false;
    c->AnswerKind = RENDER_NO_ANSWER;
    for (int i = 0; i < 3; ++i) c->AnswerText[i] = nullptr;
    c->RaiseQueryLinkData("", 0, kind, linkText, viewText, noteText, text1, text2, text3);
    answer->kind = c->AnswerKind;
    for (int i = 0; i < 3; ++i) answer->text[i] = c->AnswerText[i];
    return true;
}

bool QueryExportNames(TavixCollection *c, const char *descriptor, const char *fileName, const char *exportName,
                      const char **newFileName, const char **newExportName) {
    if (!c->QueryExportNames) return false;
    c->AnswerText[0] = c->AnswerText[1] = nullptr;
    c->RaiseQueryExportNames(descriptor, fileName, exportName);
    if (newFileName) *newFileName = c->AnswerText[0];
    if (newExportName) *newExportName = c->AnswerText[1];
    return true;
}

WORD DatabaseCount(TavixCollection *c) { return c->DatabaseCount < COLL_DATABASE_SLOTS ? c->DatabaseCount : COLL_DATABASE_SLOTS; }

bool DatabaseSlot(TavixCollection *c, WORD slot, const char **server, const char **path, DBHANDLE *handle) {
    if (slot < 1 || slot > DatabaseCount(c)) return false;
    if (server) *server = c->ServerNames[slot - 1];
    if (path) *path = c->DatabasePaths[slot - 1];
    if (handle) *handle = c->DatabaseHandles[slot - 1];
    return true;
}

int OwnsMarkup(TavixCollection *c, const char *markup, size_t length) {
    const combined_export *x = c->RunningExport;
    if (!x || !markup) return 0;
    const std::string_view text(markup, length);
    if (text.substr(0, kClosingMarker.size()) == kClosingMarker) {
        const DWORD r = static_cast<DWORD>(Number(text.substr(kClosingMarker.size())));
        return x->closed_rows.count(r) && text == zvcollections::ClosingMarker(r);
    }
    if (text.substr(0, kNoteMarker.size()) == kNoteMarker) {
        const auto note = static_cast<NOTEHANDLE>(Number(text.substr(kNoteMarker.size())));
        return x->marker_notes.count(note) && text == zvcollections::NoteMarker(note);
    }
    if (text.substr(0, kDatabaseMarker.size()) == kDatabaseMarker) {
        const size_t at = text.rfind(kDivision);
        if (at == std::string_view::npos) return 0;
        const auto row = x->rows.find(static_cast<DWORD>(Number(text.substr(at + kDivision.size()))));
        return row != x->rows.end() &&
               text == zvcollections::OpeningMarker(*x, row->second.db, row->second.unid, row->first, x->total_rows);
    }
    return 0;
}

int BookPage(TavixCollection *c, const char *entry, const char *anchor) {
    return c->RunningBook ? zvcollections::BookPage(*c->RunningBook, entry, anchor) : -1;
}

int OwnsDatabase(TavixCollection *c, DBHANDLE db) {
    return c->RunningExport && c->RunningExport->marker_databases.count(db) ? 1 : 0;
}

int OwnsNote(TavixCollection *c, NOTEHANDLE note) {
    return c->RunningExport && c->RunningExport->marker_notes.count(note) ? 1 : 0;
}

int HasActOnText(TavixCollection *c) { return c->ActOnText ? 1 : 0; }

DBHANDLE SlotDatabase(TavixCollection *c, WORD slot) {
    DBHANDLE handle = NULLHANDLE;
    return DatabaseSlot(c, slot, nullptr, nullptr, &handle) ? handle : NULLHANDLE;
}

STATUS EachDocument(TavixCollection *c, STATUS (*visit)(void *, ZADLsiSession *, DBHANDLE, const UNIVERSALNOTEID *),
                    void *context) {
    if (!visit) return 0;
    for (tavix_collection *e = c->EntryHead ? c->EntryHead->GetNext(1, 1) : nullptr; e; e = e->GetNext(0, 1)) {
        if (!c->GetAvailableDatabase(&e->link.File, 1) || !c->DatabaseHandles[c->CurrentSlot]) continue;
        if (STATUS status = visit(context, c->Session, c->DatabaseHandles[c->CurrentSlot], &e->link.Note))
            return status;
    }
    return 0;
}

}  // namespace

void WireCollectionRenderHooks() {
    RenderCollectionHooks &html = gRenderCollectionHooks;
    html.document_number = &DocumentNumber;
    html.document_href = &DocumentHref;
    html.query_link_data = &QueryLinkData;
    html.query_export_names = &QueryExportNames;
    html.database_count = &DatabaseCount;
    html.database_slot = &DatabaseSlot;
    html.owns_markup = &OwnsMarkup;
    html.book_page = &BookPage;

    MimeCollectionHooks &mime = gMimeCollectionHooks;
    mime.owns_database = &OwnsDatabase;
    mime.owns_note = &OwnsNote;
    mime.has_act_on_text = &HasActOnText;
    mime.slot_database = &SlotDatabase;
    mime.each_document = &EachDocument;
}
