/* The state of one combined export (TavixCollection::SaveAsMIMEInternal) and what its
 * steps share: output names, the tables of contents, the navigation markers of a combined
 * document, and the renders of an item. Internal to collections/.
 *
 * While an export runs, the collection's RunningExport points at its state: the renderers
 * ask through the collection's hooks (collection_render_hooks.cpp) for the output a linked
 * document was written to, and whether a bracketed text run is a marker this export wrote. */
#ifndef ZV_COLLECTIONS_COMBINED_EXPORT_H
#define ZV_COLLECTIONS_COMBINED_EXPORT_H

#include <sys/types.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "collections/collection.h"
#include "toolkit/output_files/output_names.h"
#include "toolkit/output_files/whole_file.h"

/* Output kinds. */
#define COMBINED_HTML 0
#define COMBINED_WEB_ARCHIVE 1
#define COMBINED_MAIL_ARCHIVE 2

/* Statuses of the export. */
#define COMBINED_ERR_BAD_ARGUMENT 1028
#define COMBINED_ERR_REFUSED 20017
#define COMBINED_ERR_NOT_READY 6411
#define COMBINED_ERR_SESSION 20013
#define COMBINED_ERR_NOT_MADE 546
#define COMBINED_ERR_STOPPED 257

/* One document of a combined document, by its row: its database and UNID text. */
struct combined_row {
    DBHANDLE db = 0;
    std::string unid;
    UNIVERSALNOTEID id{};
    ORIGINATORID version{};  /* the note's sequence as its body went into the combined document */
};

/* An output an export put where nothing stood, with the files and folders made beside it:
 * each file by the one it put there (the device and inode), so that a file another output
 * put at the same name since is not taken back with it. */
struct combined_made {
    struct file {
        std::string path;
        dev_t device;
        ino_t inode;
    };
    std::vector<file> files;
    std::vector<std::string> folders;  /* in the order made */
};

struct combined_export {
    TavixCollection *collection = nullptr;
    ZADLsiSession *session = nullptr;
    WORD kind = COMBINED_WEB_ARCHIVE;
    const char *kind_name = "Web Archive (.mht)";

    /* What the caller asked for. */
    std::string file_name;                /* the output file name as given ("" for none) */
    const char *html_header = nullptr;
    const char *format = nullptr;
    TavixRTItem *header = nullptr;
    TavixRTItem *footer = nullptr;
    CollectionActOnTextProc act_on_text = nullptr; /* the export's hook, or NULL */
    char *buffer = nullptr;               /* where renders into a buffer go, or NULL */
    DWORD capacity = 0;                   /* its size */
    DWORD length = 0;                     /* the length the last render left in it */
    bool caller_buffer = false;

    /* The property strings: the export's own copies (the second with its additions). */
    std::string properties;
    std::string properties2;

    /* Options. */
    int capsule = 2;
    DWORD include_toc = 1;
    bool subdirectory = false;
    bool native_render = false;
    bool exact_form = false;
    DWORD report_interval = 0;
    DWORD data_images = 0;

    /* Output names. */
    std::string extension;                /* ".html", ".mht", ".eml", ... */
    std::string base_path;
    std::string base_name;
    std::string toc_prefix = "Contents - ";
    std::string toc_title = "Table of Contents";

    /* A table of contents is being rendered (tables sit beside the base path, documents
     * in their own folder with UseSubdirectory=). */
    bool rendering_table = false;

    /* The namer of the export's folder: the documents' outputs and every file their renders
     * write beside them are named through it (the session's output_names while the export
     * runs). The documents' outputs it gave, by document (DocumentKey): the name after the
     * base path and its separator. */
    zvfiles::OutputNames names;
    std::map<std::string, std::string> outputs;

    /* The row of each document in the combined document (Capsule= 1), by document
     * (DocumentKey); and the first row of each UNID text, where a link names a document by
     * its UNID alone. */
    std::map<std::string, DWORD> row_of;
    std::map<std::string, DWORD> row_of_unid;

    /* The markers written into the combined document. */
    std::map<DWORD, combined_row> rows;   /* by row number: the opening markers */
    std::set<DWORD> closed_rows;          /* rows whose closing marker was written */
    DWORD total_rows = 0;                 /* the row count the markers show */
    std::set<DBHANDLE> marker_databases;
    std::set<NOTEHANDLE> marker_notes;

    /* The status of an output file that was not written whole (the export ends), or 0. */
    STATUS failed = 0;
    /* The status of the first document (or table or combined document) that could not be
     * rendered whole, or 0: it gets no output, the export goes on with the others and ends
     * with this status. */
    STATUS lost = 0;
    /* The form of the documents the platform finds none for (BodyForm), or 0. */
    NOTEHANDLE body_form = NULLHANDLE;
    /* The outputs this export put where nothing stood, each with the files and folders
     * made beside it, when it replaced no earlier file: a failed export takes each back
     * whole, so that it leaves no document (nor table) it made, and no table of contents
     * names a file that was never written. An output that replaced an earlier file of the
     * user's stays, whole with its files. */
    std::vector<combined_made> created;
    /* The tables of contents, written whole under their temporary names and renamed into
     * place only after the documents they list (and, with Capsule= 1, the combined document
     * under the same name), so that no kill or failure leaves a table in place of the
     * user's earlier file or one that lists documents never written. By output name. */
    std::vector<std::pair<std::string, std::unique_ptr<zvfiles::WholeFile>>> held;

    /* Progress. */
    TIMEDATE started{};
    TIMEDATE last_report{};
    DWORD table_lines = 0;                /* the line counter of the category tables */

    combined_export() = default;
    ~combined_export();
    combined_export(const combined_export &) = delete;
    combined_export &operator=(const combined_export &) = delete;
};

namespace zvcollections {

/* The UNID as 32 upper-case hexadecimal digits in the platform's text order. */
std::string UnidText(const UNIVERSALNOTEID &unid);
/* How the export knows a document: its database (OutputNames::DatabaseName) and UNID text;
 * the same document in two databases is two documents. */
std::string DocumentKey(const std::string &database, const std::string &unid);
/* The database of an entry of the collection, the collection's current slot left as it
 * was; NULLHANDLE when it is not available. */
DBHANDLE EntryDatabase(TavixCollection *c, const tavix_collection *e);
/* The name of a document's output: the base path, the separator, the document's stem (its
 * UNID, or the numbered stem of a second document of that UNID) and the extension, as the
 * export's namer gives it. */
std::string DocumentOutput(combined_export &x, const std::string &database, const std::string &unid);
/* The link a table of contents (fromTable) or a document gives a document of the
 * collection: the file of its output relative to the output the link sits in; with
 * Capsule= 1 the combined document's anchor of its row. A document named by its UNID alone
 * (database NULL: a link in a document's body) is the export's first document of that
 * UNID. */
std::string DocumentLink(combined_export &x, const std::string *database, const std::string &unid, bool fromTable);
/* The rows of a combined document's documents (step 10's row numbers), by document. */
void PlanRows(combined_export &x);
/* The outputs of the documents of separate outputs, named in the walk's order. */
void PlanOutputs(combined_export &x);

/* The opening marker of row r of d, and the closing marker (texts between "[" and "]"). */
std::string OpeningMarker(const combined_export &x, DBHANDLE db, const std::string &unid, DWORD r, DWORD d);
std::string ClosingMarker(DWORD r);
std::string NoteMarker(NOTEHANDLE note);

/* Renders the item under the output name (step 12 of the export). A document's own output
 * whose render met a failure of the system (RenderSystemFailure: a picture or attachment
 * the store no longer gives, no memory) is not written: returns that status, else 0. */
STATUS RenderItem(combined_export &x, TavixRTItem *item, const std::string &outputName, ORIGINATORID *originator,
                  bool combined);
/* Takes back the outputs the export created, each whole with its files (after a failure
 * ended it), and drops the held tables with their temporaries. */
void RemoveCreatedFiles(combined_export &x);
/* Renames the held tables of contents into place (the export's outputs are written). */
void CommitHeldTables(combined_export &x);

/* The tables of contents: the single table (no categories) or one per category and the
 * main table. false when a note or an item could not be made (the export then ends). */
bool WriteTablesOfContents(combined_export &x, DBHANDLE db);

/* The failures of the shared steps (a note, an item or the compound text that cannot be
 * made): the prefix and the platform's text for the status posted, the databases closed,
 * LastStatus 546 and LastToolkitStatus 20017; the export ends. */
void Abandon(combined_export &x, const char *prefix, STATUS status);

/* Suppresses an item's messages, as every item of the export does. */
void SuppressItemMessages(TavixRTItem *item);

/* Makes x.body_form when there is none yet: the form through which a document the platform
 * finds no form for shows its "Body" alone, a note of the document's database that is never
 * saved, whose body is the rich-text field "Body". 0 or the status of the failed step. */
STATUS BodyForm(combined_export &x, NOTEHANDLE document);

}  // namespace zvcollections

#endif
