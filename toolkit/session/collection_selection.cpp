// Selections into a document collection: full-text queries, selection formulas and views
// (by UNID, name or mail-folder alias, narrowed by key or thread, or late-bound), and the
// rule by which each candidate document is admitted.
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "toolkit/session/collection_sink.h"
#include "toolkit/session/db_helpers.h"
#include "toolkit/session/helper_text.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/utilities.h"
#include "toolkit/session/view_reading.h"
#include "toolkit/session/view_selection.h"
#include "zvp/addin.h"
#include "zvp/database.h"
#include "zvp/ftsearch.h"
#include "zvp/note.h"

using namespace zvhelpers;

// Fills a collection from one selection string, which ViewSelectionToCollection routes to a
// full-text search, a formula search or a view. The full-text, formula and row-reading paths offer
// candidates one at a time to AddIDToCollection, which applies the skip count, the limits and the
// duplicate test; the late-bound path adds a single cursor entry instead. The paths share a
// collection_add_context whose link is rewritten for each candidate, and they reach the collection
// through this function table, whose required entries must be set first. ZV_COLLECTION_LIMIT
// serves as a status that stops a scan, and the selection then returns NOERROR.
TavixCollectionSink gCollectionSink = {};

namespace {

constexpr size_t kRestrictFormSize = 64;

// Views a mail file keeps under a design name of its own.
constexpr std::array<std::pair<std::string_view, const char *>, 6> kMailFolders = {{
    {"All Documents", "($All)"},
    {"Inbox", "($InBox)"},
    {"To Do", "($ToDo)"},
    {"Sent", "($Sent)"},
    {"Drafts", "($Drafts)"},
    {"Trash", "($Trash)"},
}};

// The optional database_id is left out of the test, because ViewSelectionToCollection falls back
// to NSFDbIDGet without it.
bool SinkReady() {
    const TavixCollectionSink &s = gCollectionSink;
    return s.doc_count && s.max_to_add && s.max_docs && s.skip_initial && s.reset_processed && s.count_processed &&
           s.exists && s.add_document && s.add_view_cursor;
}

// 32 hexadecimal digits in the platform's text order.
bool ParseUnid(const char *text, UNID *unid) {
    // The length test comes first so that the copies below read exactly 32 existing characters.
    if (!text || std::strlen(text) != 32 || !IsAllHex(text, 32)) return false;
    DWORD parts[4];
    for (int i = 0; i < 4; ++i) {
        // strtoul needs a terminated string, so each group of eight digits is copied out; eight
        // hex digits just fill a DWORD.
        char group[9];
        std::memcpy(group, text + i * 8, 8);
        group[8] = '\0';
        parts[i] = static_cast<DWORD>(std::strtoul(group, nullptr, 16));
    }
    // Within each half the first group goes to Innards[1] and the second to Innards[0]: a text
    // starting 0000000100000002 gives File.Innards[1] = 1 and File.Innards[0] = 2. Swapping them
    // would look up a different UNID.
    unid->File.Innards[1] = parts[0];
    unid->File.Innards[0] = parts[1];
    unid->Note.Innards[1] = parts[2];
    unid->Note.Innards[0] = parts[3];
    return true;
}

// The view named by selection: its UNID, its name, or the design name of a mail folder.
STATUS FindSelectedView(ZADLsiSession *session, DBHANDLE db, const char *selection, NOTEID *retView) {
    UNID unid{};
    // A selection of 32 hex digits that matches no note still goes on to the look-up by name.
    if (ParseUnid(selection, &unid) &&
        NSFDbGetNoteInfoByUNID(db, &unid, retView, nullptr, nullptr, nullptr) == NOERROR)
        return NOERROR;
    STATUS status = FindView(db, selection, retView);
    if (!status) return NOERROR;
    AddInLogMessageText("Failed to find '%s' view", status, selection);
    // Aliases come after the literal name, so a view that FindView finds as "Inbox" wins over
    // "($InBox)". The miss above is logged even when an alias then succeeds.
    for (const auto &[alias, designName] : kMailFolders) {
        if (!EqualsNoCase(selection, alias)) continue;
        status = FindView(db, designName, retView);
        if (!status) return NOERROR;
    }
    PostFormatted("%s: View '%s' not found", session ? session->product_name : "", selection);
    return status;
}

// The search yields note ids without UNIDs, so AddIDToCollection opens each note it does not skip
// to learn its UNID.
STATUS FullTextSelection(collection_add_context &context, DBHANDLE db, const char *query) {
    DHANDLE search = 0;
    STATUS status = FTOpenSearch(&search);
    if (status) return status;
    DHANDLE results = 0;
    DWORD hits = 0;
    status = FTSearch(db, &search, 0, query, FT_SEARCH_RET_IDTABLE, 0, 0, &hits, nullptr, &results);
    if (!status && results) {
        NOTEID id = 0;
        for (BOOL first = TRUE; IDScan(results, first, &id); first = FALSE)
            if ((status = AddIDToCollection(&context, id, 0)) != NOERROR) break;
    }
    // Released on every path after the search, including one where the scan stopped early or
    // FTSearch itself failed.
    if (results) IDDestroyTable(results);
    FTCloseSearch(search);
    // A full collection is a normal end of the selection, not an error.
    return status == ZV_COLLECTION_LIMIT ? NOERROR : status;
}

STATUS FormulaSelection(ZADLsiSession *session, collection_add_context &context, DBHANDLE db,
                        const char *selection) {
    FORMULAHANDLE formula = 0;
    STATUS status = CompileSelection(session, selection, &formula);
    if (status) return status;
    // The search calls AddIDUniqueToCollection for its notes; a non-zero status from there ends
    // the search and comes back here, which is how the limit and a user break stop it.
    status = NSFSearch(db, formula, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, AddIDUniqueToCollection, &context,
                       nullptr);
    if (formula) OSMemFree(formula);
    if (status == ZV_COLLECTION_LIMIT) return NOERROR;
    if (status) PostSearchFailure(session, status, selection);
    return status;
}

// One view-cursor entry over the open view; the entry owns the view when it is made.
STATUS LateBoundSelection(collection_add_context &context, HCOLLECTION view, const char *key, const NOTEID *thread,
                          const char *restrictForm) {
    // This path does not go through AddIDToCollection, so the skip count, the limits and the
    // duplicate test do not apply to the cursor entry.
    TavixCollection *collection = context.collection;
    gCollectionSink.reset_processed(collection);
    bool any = false;
    NOTELINK link = context.link;
    // One row is read just to give the entry's link a UNID; an empty view therefore ends in
    // ZV_ERR_NOT_FOUND. The link is a copy, so the context keeps its own.
    STATUS status = ReadRows(view, COLLECTIONPOSITION{}, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, 1, READ_MASK_NOTEUNID, 0,
                             [&](const ViewRow &row) {
                                 link.Note = row.unid;
                                 any = true;
                                 return Next::Stop;
                             });
    if (!status && !any) status = ZV_ERR_NOT_FOUND;
    if (status ||
        !gCollectionSink.add_view_cursor(collection, view, key ? key : "", thread, &link, restrictForm)) {
        // Without an entry the view still belongs to this function and must be closed here; after
        // a successful add, closing it would pull it from under the cursor.
        NIFCloseCollection(view);
        return status;
    }
    return NOERROR;
}

// Offers the selected rows of an open view, with their UNIDs and response levels.
STATUS ReadIntoCollection(collection_add_context &context, HCOLLECTION view, const char *key, const NOTEID *thread) {
    // A key or thread that is not found adds nothing and returns PositionByKey's status as it
    // stands.
    ViewStart start;
    STATUS status = PositionByKey(view, key, thread, &start);
    if (status || start.kind == ViewStart::NotFound) return status;
    const DWORD mask = READ_MASK_NOTEID | READ_MASK_NOTEUNID | READ_MASK_INDENTLEVELS;
    // The callback can only answer Stop or Continue, so the status that caused a stop is kept here
    // and merged after the read.
    STATUS added = NOERROR;
    auto offer = [&](const ViewRow &row) {
        // Category rows stand for no document; skipping them here also keeps them out of the
        // processed and skip counts.
        if (row.IsCategory(mask)) return Next::Continue;
        context.link.Note = row.unid;
        // Note id 0 tells AddIDToCollection that the link already holds the UNID, which saves
        // opening the note.
        added = AddIDToCollection(&context, 0, row.indent);
        return added ? Next::Stop : Next::Continue;
    };
    switch (start.kind) {
    case ViewStart::All:
        status = ReadRows(view, start.pos, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, kReadAll, mask, 0, offer);
        break;
    case ViewStart::Key:
        // The start position is itself the first match, so reading begins at the current row with
        // nothing skipped and covers start.count rows.
        status = ReadRows(view, start.pos, NAVIGATE_CURRENT, 0, NAVIGATE_NEXT, start.count, mask, 0, offer);
        break;
    case ViewStart::Thread:
        // The thread's top row is offered by hand because the read that follows moves through its
        // descendants. If that offer stops, the read is left out and the reason stays in added.
        if (offer(start.thread) == Next::Stop) break;
        status = ReadRows(view, start.pos, NAVIGATE_CURRENT, 0, NAVIGATE_DESCENDANTS, kReadAll, mask,
                          start.thread.indent, offer);
        break;
    case ViewStart::NotFound:
        break;
    }
    if (!status) status = added;
    return status == ZV_COLLECTION_LIMIT ? NOERROR : status;
}

}  // namespace

// Admits one candidate. With noteId 0 the caller must have put the UNID into context->link;
// otherwise it is read from the note. A non-zero return tells the caller to stop scanning.
STATUS AddIDToCollection(collection_add_context *context, NOTEID noteId, WORD indentLevel) {
    if (!context || !context->collection || !SinkReady()) return ZV_ERR_MISSING_ARGUMENT;
    const TavixCollectionSink &sink = gCollectionSink;
    TavixCollection *collection = context->collection;
    DWORD count = sink.doc_count(collection);
    // Guards the unsigned subtraction below, which would wrap if the collection had shrunk since
    // the selection began.
    if (count < context->start_count) return ZV_COLLECTION_LIMIT;
    DWORD added = count - context->start_count;
    // Both limits count what this selection added, not the collection's total: with start_count 10
    // and a limit of 5, the candidate arriving at count 15 is refused. It is refused before being
    // counted as processed.
    if (added >= sink.max_to_add(collection) || added >= sink.max_docs(collection)) return ZV_COLLECTION_LIMIT;

    sink.count_processed(collection);
    // Skipping comes before the note is opened and before the duplicate test, so a skipped
    // candidate costs little and duplicates use up the skip count too.
    if (context->skip_remaining) {
        --context->skip_remaining;
        return NOERROR;
    }
    if (noteId) {
        NOTEHANDLE note = 0;
        STATUS status = NSFNoteOpen(context->db, noteId, 0, &note);
        if (status) return status;
        ORIGINATORID oid{};
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
        context->link.Note.File = oid.File;
        context->link.Note.Note = oid.Note;
        NSFNoteClose(note);
    }
    // skip_checks short-circuits the look-up for existing entries, so the same document may then
    // be added twice.
    if (context->skip_checks || !sink.exists(collection, &context->link.Note))
        sink.add_document(collection, &context->link, indentLevel);
    // An interval of 0 turns reporting off and also keeps the remainder below from dividing by
    // zero.
    if (context->report_interval) {
        DWORD now = sink.doc_count(collection);
        if (now % context->report_interval == 0) PostFormatted("Collection now has %ld entries", static_cast<long>(now));
    }
    // The break is tested after the add, so the current document stays in the collection when the
    // user interrupts.
    if (ControlBreak && ControlBreak()) {
        PostFormatted("ORVIN: Interrupted by user!");
        return ZV_ERR_INTERRUPTED;
    }
    return NOERROR;
}

// Callback for NSFSearch. Entries without SE_FMATCH return NOERROR so that the search goes on; the
// duplicate test itself is made in AddIDToCollection.
STATUS AddIDUniqueToCollection(void *context, SEARCH_MATCH *match, ITEM_TABLE *summary) {
    (void)summary;
    if (!context || !match || !(match->SERetFlags & SE_FMATCH)) return NOERROR;
    auto *add = static_cast<collection_add_context *>(context);
    add->link.Note.File = match->OriginatorID.File;
    add->link.Note.Note = match->OriginatorID.Note;
    return AddIDToCollection(add, 0, 0);
}

STATUS ViewSelectionToCollection(ZADLsiSession *session, TavixCollection *collection, DBHANDLE db,
                                 const char *selection, const char *key, const NOTEID *thread, int fullText,
                                 const char *properties) {
    if (!collection || !SinkReady()) return ZV_ERR_MISSING_ARGUMENT;
    if (!selection) selection = "";

    collection_add_context context{};
    context.collection = collection;
    context.db = db;
    if (!gCollectionSink.database_id || !gCollectionSink.database_id(collection, &context.db_id))
        NSFDbIDGet(db, &context.db_id);
    // The database part of the link is set once; candidates replace just the Note part.
    context.link.File = context.db_id;
    // Taken before anything is added, as the base from which AddIDToCollection measures the
    // limits.
    context.start_count = gCollectionSink.doc_count(collection);
    context.skip_remaining = gCollectionSink.skip_initial(collection);

    char value[PROPERTY_VALUE_MAX + 1] = {0};
    char work[16];
    if (ExtractProperty(properties, "ReportInterval=", value))
        context.report_interval = static_cast<DWORD>(std::atol(value));
    context.skip_checks = ExtractPropertyBOOL(properties, "SkipChecks=", work, 0);
    bool lateBinding = ExtractPropertyBOOL(properties, "LateBinding=", work, 0) != 0;
    char restrictForm[kRestrictFormSize] = {0};
    ExtractProperty_s(properties, "RestrictToForm=", restrictForm, kRestrictFormSize - 1);
    gCollectionSink.reset_processed(collection);

    // Full text takes precedence over formula detection, but an empty query falls through to the
    // other kinds of selection.
    if (fullText && *selection) return FullTextSelection(context, db, selection);
    if (IsSelectionFormula(selection)) return FormulaSelection(session, context, db, selection);

    NOTEID viewId = 0;
    STATUS status = FindSelectedView(session, db, selection, &viewId);
    if (status) return status;
    HCOLLECTION view = 0;
    status = NIFOpenCollection(db, db, viewId, 0, 0, &view, nullptr, nullptr, nullptr, nullptr);
    if (status) return status;
    // LateBoundSelection takes over the view on success and on failure, so it must not be closed
    // here; the reading path below leaves the closing to this function.
    if (lateBinding) return LateBoundSelection(context, view, key, thread, restrictForm);
    status = ReadIntoCollection(context, view, key, thread);
    NIFCloseCollection(view);
    return status;
}
