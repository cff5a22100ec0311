// toolkit_example: the toolkit's main jobs in one short program.
//   toolkit_example [=NOTES.INI] DB OUTDIR
// Adds a memo to the database DB (created when missing; a path under the data directory of
// NOTES.INI) whose Body is imported from HTML, writes that Body as an HTML page and the memo
// as an Internet message, then fills a collection with every memo of DB and writes it as
// CSV, JSON and an EPUB book. The files go to OUTDIR: memo.html, memo.eml, memos.csv,
// memos.json and memos.epub. Exit status 0 when all was written, 1 when a step failed.
#include <cstdio>
#include <cstring>
#include <string>

#include "collections/collection.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/session/session.h"
#include "zvp/addin.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"

namespace {

const char kPage[] =
    "<html><body><h1>Quarterly figures</h1>"
    "<p>Sales rose by <b>12%</b> in the north.</p>"
    "<table border='1'><tr><th>Region</th><th>Units</th></tr>"
    "<tr><td>North</td><td>410</td></tr><tr><td>South</td><td>385</td></tr></table>"
    "</body></html>";

int Failed(const char *step, unsigned status) {
    std::fprintf(stderr, "toolkit_example: %s failed (status %u)\n", step, status);
    return 1;
}

// The memo: Form, Subject and From as items, Body imported from HTML; its Body then
// rendered as a page and the memo as a message.
int WriteMemo(ZADLsiSession *session, DBHANDLE db, const std::string &outDir) {
    NOTEHANDLE note = NULLHANDLE;
    if (STATUS status = NSFNoteCreate(db, &note)) return Failed("creating the note", status);
    NSFItemSetText(note, "Form", "Memo", 4);
    NSFItemSetText(note, "Subject", "Quarterly figures", 17);
    NSFItemSetText(note, "From", "Alice Smith <alice@example.com>", 31);

    int result = 0;
    {
        // An item bound to the note's (new, empty) rich-text item "Body"; its default
        // chunk "Everything" takes the HTML, which becomes rich-text records.
        TavixRTItem item(session);
        STATUS status = item.CreateBackend(note, "Body", 1);
        if (!status && item.IsConnected) status = item.default_chunk->AppendHTML("IN", kPage, "BasePtSize=11");
        if (status) result = Failed("importing the HTML", status);
        // The records into the note, then the note into the database.
        item.Commit();
        if (!result && (status = NSFNoteUpdate(note, UPDATE_FORCE))) result = Failed("saving the memo", status);

        // The item as an HTML page, and the note as one Internet message with the item as
        // its body. These calls leave their outcome in the item: last_error and last_status.
        if (!result) {
            const std::string page = outDir + "/memo.html", message = outDir + "/memo.eml";
            item.ExportToHTML(page.c_str(), "HTML", "Charset=UTF-8", 0, nullptr);
            if (!item.last_error)
                item.ExportToMIME(message.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
            if (item.last_error) result = Failed("rendering the memo", item.last_error);
        }
    }
    NSFNoteClose(note);
    return result;
}

// Every memo of the database in one collection, written three ways. The exports leave
// their outcome in the collection: LastStatus and LastToolkitStatus, 0 when all went well.
int ExportMemos(ZADLsiSession *session, const char *dbPath, const std::string &outDir) {
    TavixCollection collection(session);
    collection.AddByFormula("", dbPath, "SELECT Form = \"Memo\"", "");
    if (collection.LastStatus || !collection.DocCount) return Failed("selecting the memos", collection.LastStatus);

    const std::string csv = outDir + "/memos.csv", json = outDir + "/memos.json", book = outDir + "/memos.epub";
    collection.ExportToCSV(csv.c_str(), "XHTML", "Subject,From", nullptr, "FieldTitles=Yes Charset=UTF-8", 0, nullptr);
    if (!collection.LastStatus)
        collection.ExportToJSON(json.c_str(), "XHTML", "Subject,From,Body[Everything]{H}", nullptr, "", 0, nullptr);
    // The database holds no forms: the book shows each memo's Body as it is.
    if (!collection.LastStatus)
        collection.ExportToEPub(book.c_str(), "", "dc:title='Memos' IncludeTOC=Yes RenderWithForm=No", 0, nullptr,
                                nullptr, nullptr);
    if (collection.LastStatus) return Failed("exporting the memos", collection.LastStatus);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // The platform first: NOTES.INI (from "=PATH" or $NOTES_INI) and its data directory.
    ZVPInitialize(&argc, argv, "toolkit_example");
    if (argc != 3) {
        std::fprintf(stderr, "usage: toolkit_example [=NOTES.INI] DB OUTDIR\n");
        return 2;
    }
    DBHANDLE db = NULLHANDLE;
    if (NSFDbOpen(argv[1], &db)) {
        if (STATUS status = NSFDbCreate(argv[1]); status || (status = NSFDbOpen(argv[1], &db)))
            return Failed("opening the database", status);
    }

    // One toolkit session for the process: its memory pool, settings and the registry of
    // live items, chunks and collections. InitializeProduct makes it ready for work.
    ZADLsiSession *session = new ZADLsiSession();
    gSession_ = session;
    session->InitializeProduct();

    int result = WriteMemo(session, db, argv[2]);
    if (!result) result = ExportMemos(session, argv[1], argv[2]);

    // The session deletes whatever item, chunk or collection is still alive.
    delete session;
    NSFDbClose(db);
    ZVPTerminate();
    return result;
}
