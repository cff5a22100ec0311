/* The document collection: a set of documents drawn from up to 14 databases, held as a
 * list of entries (one document, or the rows of one open view), filled from links,
 * formulas, ID tables, single documents, full-text searches and views, and walked by the
 * exports with tavix_collection::GetNext.
 *
 * Its owner constructs it on the session, sets the hooks and MaxDocs directly, fills it,
 * exports it and deletes it. A collection the owner registers with
 * ZADLsiSession::AddToCOLLList and has not deleted is deleted by the session's destructor;
 * the collection's own destructor unregisters it.
 *
 * Database slots: a slot is (DatabaseIds[i], DatabaseHandles[i], ServerNames[i],
 * DatabasePaths[i], FormCache[i]) for i below DatabaseCount, found by its identifier alone
 * (8 bytes). A database reached by an open handle is registered under its database ID, a
 * database reached through a document link under the link's replica ID; the two kinds
 * never match. At most 14 of the 15 slots are ever registered.
 *
 * The collection owns its entries and their blocks, its slot texts, its form caches with
 * the form notes they hold open, its category list and every handle in DatabaseHandles.
 * It does not own the hook answers (AnswerText), the log file or RenderWithForm. */
#ifndef ZV_COLLECTIONS_COLLECTION_H
#define ZV_COLLECTIONS_COLLECTION_H

#include <stddef.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "toolkit/session/session.h"
#include "zvp/types.h"
#include "zvp/view.h"

/* Entry kinds (tavix_collection::flags). */
#define COLL_DOCUMENT 0x1    /* one document */
#define COLL_VIEW_CURSOR 0x2 /* the rows of an open view */
#define COLL_ANNOTATED 0x10  /* data is a collection_annotation (always with COLL_DOCUMENT) */

#define COLL_DATABASE_SLOTS 15
#define COLL_MAX_DATABASES 14
#define COLL_NO_LIMIT 0xFFFFFFFFu    /* MaxToAdd and MaxDocs of a new collection */
#define COLL_ANSWER_TEXTS 6
#define COLL_TITLE_SIZE 64
#define COLL_CATEGORY_SIZE 64
#define COLL_COLOR_SIZE 8            /* "#rrggbb" and its NUL */
#define COLL_CURSOR_KEY_SIZE 132
#define COLL_CURSOR_FORM_SIZE 64
#define COLL_OVERFLOW_AREA 65342     /* the session's overflow text area as the collection uses it */
#define COLL_OVERFLOW_LIMIT 65340    /* bytes it stores at most */

/* Detail code of a fill given no note (LastStatus and LastToolkitStatus). */
#define COLL_ERR_NO_NOTE 20024

struct tavix_collection;
struct collection_category;
struct combined_export;
struct epub_book;

/* The owner's hooks. Each takes the collection first; their results are not used. */
typedef WORD (*CollectionActOnResultProc)(TavixCollection *collection, TavixRTItem *item);
typedef WORD (*CollectionActOnTextProc)(TavixCollection *collection, const char *text, WORD length);
/* Each length is the text's length taken in 16 bits; a missing text has length 0. The hook
 * answers through AnswerKind and AnswerText before it returns. */
typedef WORD (*CollectionQueryLinkDataProc)(TavixCollection *collection, WORD linkKind, const char *linkText,
                                            LONG linkLength, const TIMEDATE *replicaId,
                                            const UNIVERSALNOTEID *viewId, const UNIVERSALNOTEID *noteId,
                                            const char *text1, LONG length1, const char *text2, LONG length2,
                                            const char *text3, LONG length3);
/* The hook answers through AnswerText[0] (file name) and AnswerText[1] (export name). */
typedef WORD (*CollectionQueryExportNamesProc)(TavixCollection *collection, const char *descriptor,
                                               const char *fileName, const char *exportName);

/* Annotation of a document entry (zero-filled when made). */
struct collection_annotation {
    char title[COLL_TITLE_SIZE];          /* display title, at most 62 characters */
    collection_category *category;        /* NULL when the entry has none */
    tavix_collection *next_in_category;
    tavix_collection *linked_from;         /* AddLinked: the entry whose "$Links" named this one */
};

/* One category of the collection's category list (zero-filled when made). */
struct collection_category {
    char category1[COLL_CATEGORY_SIZE];
    char category2[COLL_CATEGORY_SIZE];
    tavix_collection *first;              /* chained through next_in_category */
    tavix_collection *last;
    collection_category *next;
};

/* A render form looked up in one slot's database, keyed by the document's form name. */
struct form_cache_node {
    char *form_name;                      /* owned copy */
    NOTEID form_note_id;                  /* 0: none found */
    char background_color[COLL_COLOR_SIZE]; /* "#ffffff" unless the form says otherwise */
    NOTEHANDLE form_note;                 /* open, or 0 */
    form_cache_node *next;
};

/* The rows of an open view (zero-filled when made; owned by a view-cursor entry). */
struct view_cursor {
    HCOLLECTION view;                     /* closed when the entry is destroyed */
    COLLECTIONPOSITION position;
    DWORD start_marker;                   /* non-zero: a first read keeps the position */
    char key[COLL_CURSOR_KEY_SIZE];       /* key or category text, at most 131 characters */
    char restrict_form[COLL_CURSOR_FORM_SIZE]; /* RestrictToForm=, at most 63 characters */
    DWORD row_limit;                      /* rows it may deliver; 0: no limit */
    DWORD rows_read;                      /* rows delivered since the last first read */
};

/* One entry of a collection. */
struct tavix_collection {
    void *data;              /* collection_annotation (COLL_ANNOTATED), view_cursor, or NULL; owned */
    WORD flags;              /* COLL_*; 0 for an entry that could not be made */
    NOTELINK link;           /* File: slot identifier; View: zero or the link's view; Note: the
                              * document (a view cursor: its current row) */
    DWORD doc_count;         /* 1, or the rows a view cursor counted when made */
    WORD indent_level;       /* response level in the view it came from */
    tavix_collection *next;
    TavixCollection *owner;

    /* A document entry for link, annotated when asked; appended to the collection, whose
     * DocCount grows by one. Without collection or link the entry is inert (flags 0) and
     * in no list. */
    tavix_collection(TavixCollection *collection, const NOTELINK *link, int annotate);
    /* A view-cursor entry over the open view, which it then owns: counts the rows (up to
     * the collection's MaxToAdd), posts the count, appends itself with that count. start
     * (may be NULL) gives the start value; key and restrictForm may be NULL or empty.
     * Without collection, link or view the entry is inert and the view stays the caller's. */
    tavix_collection(TavixCollection *collection, HCOLLECTION view, const char *key, const DWORD *start,
                     const NOTELINK *link, const char *restrictForm);
    /* Frees the annotation, or closes the view and frees the cursor, and leaves the
     * collection's look-up by UNID; the entry stays in the list (the collection's destructor
     * empties it). */
    ~tavix_collection();
    tavix_collection(const tavix_collection &) = delete;
    tavix_collection &operator=(const tavix_collection &) = delete;

    /* Gives a document entry an annotation block; 1 when it has one, 0 for another kind. */
    int Annotate();
    /* The entry to use next, or NULL at the end. A walk calls EntryHead->GetNext(1, 1), then
     * GetNext(0, 1) on each entry returned. A document entry returns itself when first, else
     * passes on; a view-cursor entry returns itself once per row (its link Note holding the
     * row's UNID; category rows have a UNID whose first 32 bits are 0, skipped when single is
     * 0) until its view or row limit ends. Passing on reads the following entry as a first
     * read, so every walk delivers every row of every cursor. */
    tavix_collection *GetNext(int first, int single);

private:
    void Append(TavixCollection *collection, const NOTELINK *link);
    bool ReadRow(int first, int single);
    bool ReadRowNote(int first, int single);
};

/* The members a caller uses: LastStatus and LastToolkitStatus (the outcome of the fills and
 * exports, set only on failure), DocCount, MaxToAdd, MaxDocs and SkipInitial (the limits
 * of the fills), the hooks from ActOnResult to QueryExportNames with AnswerKind and
 * AnswerText (through which a hook answers), and EntryHead with each entry's link and next
 * (the documents, in order). The other members are the working state of fills, exports
 * and renders. */
class TavixCollection {
public:
    WORD LastStatus;                       /* status of the last failed operation */
    WORD LastToolkitStatus;                /* the toolkit's detail code (20024, 20034, ...) */
    ZADLsiSession *Session;
    TavixCollection *NextInSession;        /* link of the session's collection registry */
    char *ServerNames[COLL_DATABASE_SLOTS];   /* "" for the local machine; owned */
    char *DatabasePaths[COLL_DATABASE_SLOTS]; /* owned */
    DWORD DocCount;                        /* one per document entry plus each cursor's rows */
    DWORD MaxToAdd;                        /* most documents one fill may add; a new cursor's row limit */
    DWORD SkipInitial;                     /* candidates a fill passes over first */
    DWORD MaxDocs;                         /* most documents the collection may hold; set by the owner */
    DWORD ProcessedCount;                  /* candidates examined by the running fill or export */
    WORD CurrentSlot;                      /* slot chosen last (0 when a look-up found nothing) */
    collection_category *CategoryHead;
    collection_category *CategoryTail;
    DBHANDLE DatabaseHandles[COLL_DATABASE_SLOTS]; /* 0 when not open */
    TIMEDATE DatabaseIds[COLL_DATABASE_SLOTS];
    WORD DatabaseCount;
    form_cache_node *FormCache[COLL_DATABASE_SLOTS];
    char *RenderWithForm;                  /* form name, pattern with '*', or 32-digit form UNID; NULL */
    WORD AnswerKind;                       /* set by a QueryLinkData hook */
    char *AnswerText[COLL_ANSWER_TEXTS];   /* hook answers; the hook's owner owns them */
    tavix_collection *EntryHead;
    tavix_collection *EntryTail;
    CollectionActOnResultProc ActOnResult;
    CollectionActOnTextProc ActOnText;
    CollectionQueryLinkDataProc QueryLinkData;
    CollectionQueryExportNamesProc QueryExportNames;
    LONG ExportErrorState;                 /* an export's error state for its log; 0 none */
    FILE *LogFile;                         /* an export's log file, or NULL */
    WORD LogLevel;                         /* 0 none, 1 errors, 2 everything */
    /* The combined export running on the collection (its output names and the markers it
     * wrote, which the renderers ask about), or NULL. */
    combined_export *RunningExport = nullptr;
    /* The EPUB export running on the collection (the documents its book holds a page for,
     * which the renderer's links ask about), or NULL. */
    epub_book *RunningBook = nullptr;
    /* Set while a CSV or JSON export runs that writes no file for the documents its rich
     * text links to: the renderer asks (RaiseLinkEvent) and the link leads to its target's
     * notes:// URL (collection_render_hooks.cpp). */
    bool LinkTargets = false;

    /* Empty, with no limits (MaxToAdd and MaxDocs 4,294,967,295). Fills the tables through
     * which the session and the renderers reach collections. */
    explicit TavixCollection(ZADLsiSession *session);
    /* Frees slot texts, form caches, categories and entries, closes every database and
     * takes the collection out of the session's registry. */
    ~TavixCollection();
    TavixCollection(const TavixCollection &) = delete;
    TavixCollection &operator=(const TavixCollection &) = delete;

    /* ---- Database slots ---- */

    /* 1 when a slot has the identifier (CurrentSlot unchanged) or a new slot was registered
     * for it (it becomes CurrentSlot); 0 when 14 slots are in use. */
    int MakeDatabaseAvailable(const TIMEDATE *id);
    /* Selects the slot of the identifier as CurrentSlot and returns 1, opening its database
     * first when open is set and it has no handle (from its server and path, or found in the
     * data directory by the identifier, whose server and path it then keeps); 1 also when it
     * cannot be opened (the handle stays 0). No such slot: CurrentSlot 0, returns 0. */
    int GetAvailableDatabase(const TIMEDATE *id, int open);
    /* Opens every slot without a handle, CurrentSlot unchanged. A slot whose path cannot be
     * formed or found ends the pass; one whose database does not open is passed over. */
    void OpenAllDatabases();
    /* Frees the form caches, closes every database, sets CurrentSlot to 0; identifiers,
     * server names and paths stay, so a slot can be opened again. */
    void CloseAllDatabases();
    /* The open form note with which a document of that form is rendered in the database of
     * CurrentSlot, or 0: RenderWithForm (a name, a pattern whose '*' stand for the form
     * name, or a form UNID), else the form name followed by suffix, else the form name
     * itself. Cached per slot and form name, a failed look-up too. color (8 bytes, may be
     * NULL) receives the form's background colour, "#ffffff" by default. */
    NOTEHANDLE RenderFormHandle(const char *formName, const char *suffix, char *color);
    /* The first entry whose link Note is that UNID (any database), or NULL. */
    tavix_collection *ExistsInCollection(const UNIVERSALNOTEID *unid);
    /* The look-up behind ExistsInCollection takes in, or lets go of, an entry under its
     * link Note: an entry calls them when it joins the list and around changing its Note. */
    void IndexEntryUnid(tavix_collection *entry);
    void UnindexEntryUnid(tavix_collection *entry);

    /* ---- Hooks ---- */

    /* Calls ActOnResult with the item when both are set. */
    void RaiseActOnResult(TavixRTItem *item);
    /* Calls ActOnText when set; the hook's result, 0 without one. */
    WORD RaiseActOnText(const char *text, WORD length);
    /* Calls QueryLinkData when set, with the replica ID read from linkText ("%.8lX%.8lX" or
     * "__%.8lX%.8lX.nsf"; any other text, or one with a colon, gives zero) and the view and
     * document UNIDs read from 32-digit texts (zero otherwise). The first two arguments are
     * not used. */
    void RaiseQueryLinkData(const char *unused, WORD unusedWord, WORD linkKind, const char *linkText,
                            const char *viewText, const char *noteText, const char *text1, const char *text2,
                            const char *text3);
    /* Calls QueryExportNames when set. */
    void RaiseQueryExportNames(const char *descriptor, const char *fileName, const char *exportName);
    /* An ActOnText hook an owner may install: collects the text in the session's overflow
     * area (at most 65,340 bytes, NUL-terminated; a first block that begins with a backslash
     * and '"' loses those two characters). A block that does not fit is refused, and so is
     * every later one; what was stored stays. Returns 0. */
    static WORD OverflowActOnText(TavixCollection *collection, const char *text, WORD length);

    /* ---- Titles, categories and order ---- */

    /* Gives every document its display title (annotation title: at most 62 characters in
     * markup form, or translated with the session's character set when Charset= is other
     * than "XHTML") and, with a category-1 source, its category node (category1 and
     * category2, made in the order met, the entries chained by next_in_category in list
     * order). Each source is an item name or, holding '"', '@' or '(', a formula evaluated
     * per document (ISODate= 0-7 picks the ISO form of a time result). A NULL title comes
     * from Title=, a NULL category 1 from Category1=, and category 2 from Category2= when
     * both category arguments are NULL. Without a title source: the item "Title", else
     * "Subject", else "Document n" (n: the document's count plus one). A document that does
     * not open keeps its title and category. Returns 0; 1028 without entries; 257 when an
     * entry is not a document (nothing is changed); the compiler's status for a formula that
     * does not compile (logged; nothing is changed). */
    WORD SetTitleAndCats(const char *title, const char *category1, const char *category2, const char *properties);
    /* SetTitleAndCats, then, unless Sort= is present and not "Yes", OrderEntries. Returns
     * what SetTitleAndCats returned. */
    WORD SortCollection(const char *title, const char *category1, const char *category2, const char *properties);
    /* The sort step of SortCollection on the titles and categories the entries hold:
     * categories by Cat1Sort= then Cat2Sort=, each category's entries by TitleSort=, the entry
     * list rebuilt category by category with the entries of no category after them in their
     * order; without categories the entry list by TitleSort=. Every sort is stable. */
    void OrderEntries(const char *properties);

    /* ---- Combined exports (combined_export.cpp): every document as its form shows it,
     * rendered into separate outputs tied together by tables of contents (Capsule= 2, the
     * default), separate outputs alone (0), or one document with an anchor and a
     * navigation bar per document (1); as web archives (.mht), mail archives (.eml) or
     * HTML. The outcome is left in LastStatus and LastToolkitStatus: 1028 / 20017 for a
     * refused file name, 6411 / 20013 when the session is not ready, 546 / 20017 when a
     * note, a table of contents or the compound text cannot be made. The property strings
     * are the caller's and stay unchanged; a hook given is stored in the collection
     * (QueryLinkData, ActOnText), where the renderers find it. header and footer (may be
     * NULL) are connected items whose bodies frame the tables and the combined document.
     * ---- */

    /* Web archive files: fileName must not end in ".eml", ".htm", ".html", ".xhtml",
     * ".epub", ".json" or ".csv". properties goes to the MIME writer only (NULL: the
     * second string); properties2 carries the export's options and goes to every render. */
    void ExportToWebArchive(const char *fileName, const char *htmlHeader, const char *format, const char *properties,
                            WORD length, const char *properties2, WORD length2,
                            CollectionQueryLinkDataProc queryLinkData, TavixRTItem *header, TavixRTItem *footer);
    /* The same into a "$FILE" attachment named fileName of the note AttachNoteHandle= of the
     * database AttachDBHandle= (both in properties2, decimal handles the platform must know
     * as an open database and a note open in it). */
    void ExportToWebArchiveAttachment(const char *fileName, const char *htmlHeader, const char *format,
                                      const char *properties, WORD length, const char *properties2, WORD length2,
                                      CollectionQueryLinkDataProc queryLinkData, TavixRTItem *header,
                                      TavixRTItem *footer);
    /* Into the caller's buffer (*bufferLength in: its capacity, out: the length written)
     * and the ActOnText hook. */
    void GenerateWebArchive(const char *htmlHeader, const char *format, const char *properties, WORD length,
                            const char *properties2, WORD length2, char *buffer, DWORD *bufferLength,
                            CollectionQueryLinkDataProc queryLinkData, CollectionActOnTextProc actOnText,
                            TavixRTItem *header, TavixRTItem *footer);
    /* Mail archive files: fileName must not end in ".mht", ".htm", ".html", ".xhtml",
     * ".epub", ".json" or ".csv". */
    void ExportToMailArchive(const char *fileName, const char *htmlHeader, const char *format, const char *properties,
                             WORD length, const char *properties2, WORD length2,
                             CollectionQueryLinkDataProc queryLinkData, TavixRTItem *header, TavixRTItem *footer);
    /* HTML files: fileName must not end in ".mht", ".eml", ".epub", ".json" or ".csv". */
    void ExportToHTML(const char *fileName, const char *format, const char *properties2, WORD length2,
                      CollectionQueryLinkDataProc queryLinkData, TavixRTItem *header, TavixRTItem *footer);
    void ExportToHTMLAttachment(const char *fileName, const char *format, const char *properties2, WORD length2,
                                CollectionQueryLinkDataProc queryLinkData, TavixRTItem *header, TavixRTItem *footer);
    void GenerateHTML(const char *format, const char *properties2, WORD length2, char *buffer, DWORD *bufferLength,
                      CollectionQueryLinkDataProc queryLinkData, CollectionActOnTextProc actOnText,
                      TavixRTItem *header, TavixRTItem *footer);
    void GenerateHTML(const char *format, const char *properties2, WORD length2, char *buffer, DWORD *bufferLength,
                      CollectionQueryLinkDataProc queryLinkData, TavixRTItem *header, TavixRTItem *footer);
    /* The worker behind them all. kind: 0 HTML, 1 web archive, 2 mail archive (any other
     * number: 1). Without fileName the output goes to the buffer (when buffer and
     * bufferLength are given; else, with noBuffer 0, to a pooled block) and the hook. */
    void SaveAsMIMEInternal(const char *fileName, WORD kind, const char *htmlHeader, const char *format,
                            const char *properties, WORD length, const char *properties2, WORD length2, char *buffer,
                            DWORD *bufferLength, int noBuffer, CollectionActOnTextProc actOnText,
                            CollectionQueryLinkDataProc queryLinkData, TavixRTItem *header, TavixRTItem *footer);
    void SaveAsMIMEInternal(const char *fileName, WORD kind, const char *htmlHeader, const char *format,
                            const char *properties, WORD length, const char *properties2, WORD length2, char *buffer,
                            DWORD *bufferLength, int noBuffer, CollectionQueryLinkDataProc queryLinkData,
                            TavixRTItem *header, TavixRTItem *footer);
    /* ---- The EPUB book (epub_export.cpp): every document rendered as one XHTML page of
     * one EPUB 3 package written straight to fileName, with a package document, a
     * navigation document, contents pages per category, a navigation control file, a
     * title page, front and end pages, images and icons. The outcome is left in
     * LastStatus and LastToolkitStatus: 1028 / 20017 for a refused file name, 6411 / 20013
     * when the session is not ready, 257 when the package file cannot be written (nothing
     * is left of it). No entries, or a first document whose database does not open: no
     * file, the statuses unchanged. The caller's options stay unchanged; a hook given is
     * stored in the collection (QueryLinkData), where the renderer finds it. front and
     * end (may be NULL) are items whose bodies become the book's first and last pages
     * when they are connected. ---- */

    /* fileName must not end in ".mht", ".eml", ".json", ".csv", ".htm" or ".html". Options:
     * dc:title=, dc:creator=, dc:language=, dc:description=, BookProducedBy= (metadata);
     * RenderWithForm= (Yes: each document through its form, "Memo-EPUB" else "Memo"; Exact:
     * "Memo" alone; No: its "BodyEpub" item, else "Body"; a form name); IncludeTOC=,
     * TOCTitle=, TOCPositionAfter=, Expand=, UseTheme=, Threadmap= (the table of contents);
     * Title=, Category1=, Category2=, Sort=, TitleSort=, Cat1Sort=, Cat2Sort= (titles,
     * categories and order, when the entries have no titles yet); TitlePage=, CoverImg=,
     * CoverImgRes=; ReportInterval=; the rest goes to the renderer of every page. */
    void ExportToEPub(const char *fileName, const char *spare, const char *options, WORD length,
                      CollectionQueryLinkDataProc queryLinkData, TavixRTItem *front, TavixRTItem *end);
    /* The export without the file name check. An absent or empty fileName writes
     * "export.epub" in the session's temporary directory; length 0: the options' string
     * length. */
    void SaveAsEPubInternal(const char *fileName, const char *spare, const char *options, WORD length,
                            CollectionQueryLinkDataProc queryLinkData, TavixRTItem *front, TavixRTItem *end);

    /* Stores a RenderWithForm= value: RenderWithForm becomes a copy the collection owns
     * (the copy stored before is freed). */
    void KeepRenderWithForm(const char *value);

    /* ---- Fills: each returns the number of documents added ---- */

    /* The documents named in the "$Links" items of the collection's documents, and of the
     * documents so added, until MaxToAdd, MaxDocs or no new document stops it. A link already
     * held with the same replica ID and UNID is passed over. text is not used. */
    DWORD AddLinked(const char *text);
    /* The documents a selection formula ("SELECT @All" when empty) selects in an open
     * database the caller opened. Reads MaxToAdd=. When it added documents and the slot had
     * no handle, the collection keeps db and closes it itself. */
    DWORD AddByFormulaInternal(DBHANDLE db, const char *formula, const char *properties);
    /* The same on server/path, opened here (a failure leaves its status in LastStatus). */
    DWORD AddByFormula(const char *server, const char *path, const char *formula, const char *properties);
    /* The notes of an ID table of db (read through a handle of its own); no duplicates. */
    DWORD AddIDTable(DBHANDLE db, DHANDLE table);
    /* One document by its 32-digit UNID (not checked) or its hexadecimal note ID ("NT" and
     * the like before the digits are skipped); 1 when added. The database stays open in its
     * slot (when the slot has no handle yet), and later calls with the same server and path
     * use that handle while it is open. */
    DWORD AddDoc(const char *server, const char *path, const char *document);
    /* The documents a full-text query finds. Reads MaxToAdd=. */
    DWORD AddByFTSearch(const char *server, const char *path, const char *query, const char *properties);
    /* The document of an open note; 1 when added. A note of 0 sets LastStatus and
     * LastToolkitStatus to 20024. */
    DWORD AddDocBackend(NOTEHANDLE note);
    /* The documents of a view or folder (or "FT:query"), all, those of a key, or with key
     * "ID:<note id>" the thread of that note. Reads MaxToAdd=, SkipInitial= and what the
     * selection reads (ReportInterval=, SkipChecks=, LateBinding=, RestrictToForm=). */
    DWORD AddByView(const char *server, const char *path, const char *view, const char *key,
                    const char *properties);

    /* ---- Iteration export: CSV and JSON ---- */

    /* The collection as one CSV table (format ITER_FORMAT_CSV) or JSON document
     * (ITER_FORMAT_JSON): into fileName when toFile is set ("export.csv", "export.json" or
     * "export.txt" in the current directory without one), else into buffer (at least 65,406
     * bytes; NULL: a buffer of the export's own, whose text then goes only to the ActOnText
     * hook), or to the ActOnText hook with OutputToEvent=. renderingFormat is the format of
     * rich-text fields; items and linkedItems the definitions of the document's own items and
     * of the related documents' (NULL or empty: none; the texts are not changed). properties
     * holds the options (propertiesLength bytes; 0: its whole length). The hooks given are
     * stored in the collection. The outcome is LastStatus and LastToolkitStatus, which are
     * set only on failure, and the files written.
     *
     * Definitions, separated by commas: an item name ("Subject"), with an output name
     * ("Subject=Title"), a formula ("@Created"), a special value ("#DBName", "#DBPath",
     * "#DBFullPath", "#UNID"), or a rich-text selector ("Body[Everything]", a count
     * "Body[Everything#Graphic]"); type letters in braces follow: {H} HTML, {M} MIME,
     * {B} Boolean, {N0;100} a bounded number, {T40} text cut to 40 characters. Without
     * definitions every item of the first documents is written ('$' items left out).
     * Options: FieldTitles=, Separator=, Charset= (CSV text values; none: markup text),
     * AddBOM=, IncludeUNID=, IncludeParentUNID=, AllItems=, PrettyPrint=, ObjectName=,
     * JSONFormat=, Single=, ISODate=, RepeatBy= (with RepeatChunk=, RepeatBody=,
     * RepeatItems=), RTFieldsToFiles=, Logging=, OutputToEvent=, ReportInterval=,
     * RaiseErrorOnFieldSizeLimit=, RaiseErrorOnBufferLimit=, DirectHandle= (a definition
     * note); the rest of the string goes to the renderer of rich-text fields. */
    void SaveAsIterInternal(const char *fileName, const char *renderingFormat, const char *items,
                            const char *linkedItems, WORD format, const char *properties, WORD propertiesLength,
                            char *buffer, int toFile, CollectionQueryLinkDataProc queryLinkData,
                            CollectionActOnTextProc actOnText);
    /* The same into a buffer of bufferSize bytes (0: 65,406). A document whose text does not
     * fit is taken back and the export ends before it. */
    void SaveAsIterInternal(const char *fileName, const char *renderingFormat, const char *items,
                            const char *linkedItems, WORD format, const char *properties, WORD propertiesLength,
                            char *buffer, size_t bufferSize, int toFile, CollectionQueryLinkDataProc queryLinkData,
                            CollectionActOnTextProc actOnText);
    /* Into the caller's buffer or to the ActOnText hook. */
    void GenerateJSON(const char *renderingFormat, const char *items, const char *linkedItems,
                      const char *properties, WORD propertiesLength, char *buffer,
                      CollectionQueryLinkDataProc queryLinkData, CollectionActOnTextProc actOnText);
    void GenerateCSV(const char *renderingFormat, const char *items, const char *linkedItems,
                     const char *properties, WORD propertiesLength, char *buffer,
                     CollectionQueryLinkDataProc queryLinkData, CollectionActOnTextProc actOnText);
    /* Into a file. A name whose text from its last '.' is ".mht", ".eml", ".epub", ".htm",
     * ".html", ".xhtml" or the other format's ".csv" / ".json" (any case) is refused:
     * LastStatus 1028, LastToolkitStatus 20017, nothing written. */
    void ExportToJSON(const char *fileName, const char *renderingFormat, const char *items,
                      const char *linkedItems, const char *properties, WORD propertiesLength,
                      CollectionQueryLinkDataProc queryLinkData);
    void ExportToCSV(const char *fileName, const char *renderingFormat, const char *items,
                     const char *linkedItems, const char *properties, WORD propertiesLength,
                     CollectionQueryLinkDataProc queryLinkData);

private:
    std::unique_ptr<char[]> kept_render_with_form_;  /* the value KeepRenderWithForm stored */
    /* The slot of each database AddDoc opened, by its server and path texts as given. */
    std::unordered_map<std::string, WORD> add_doc_slots_;
    /* The entries by their link Note (16 bytes, the database not part of it): how many
     * entries hold each UNID, and the one entry when that is all (NULL otherwise). */
    struct UnidKey {
        uint64_t high, low;
        bool operator==(const UnidKey &other) const { return high == other.high && low == other.low; }
    };
    struct UnidKeyHash {
        size_t operator()(const UnidKey &k) const { return static_cast<size_t>(k.high * 0x9E3779B97F4A7C15ull ^ k.low); }
    };
    static UnidKey KeyOfUnid(const UNIVERSALNOTEID &unid);
    struct UnidHolders {
        tavix_collection *only;
        size_t count;
    };
    std::unordered_map<UnidKey, UnidHolders, UnidKeyHash> entries_by_unid_;
    enum class SlotOpen { Opened, NoPath, NotOpened };
    enum class FillKind { Formula, FullText, View };
    SlotOpen OpenSlot(WORD slot, bool rememberPath);
    void FreeFormCache(WORD slot);
    void KeepServerAndPath(WORD slot, const char *path);
    bool RegisterDatabase(DBHANDLE db, const DBID &id);
    void ReadMaxToAdd(const char *properties);
    DBHANDLE OpenFillDatabase(const char *server, const char *path);
    DWORD SelectInto(DBHANDLE db, bool ownDb, FillKind kind, const char *selection, const char *key,
                     const NOTEID *thread, int fullText, const char *properties);
    bool AddUnique(const NOTELINK &link);
};

/* Fills the tables through which the session, the view selections and the renderers reach
 * collections (gCollectionSink, gSessionHooks, gRenderOutputHooks). Each collection's
 * constructor calls it. */
void WireCollectionHooks();
/* Fills the tables through which the HTML renderer and the MIME writer reach the
 * collection of a render (gRenderCollectionHooks, gMimeCollectionHooks); part of
 * WireCollectionHooks. */
void WireCollectionRenderHooks();

#endif
