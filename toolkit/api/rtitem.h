/* The rich-text item: the toolkit's handle on one rich-text item of a note or on the body
 * of a design element. An item is constructed on the session (which registers it), bound
 * to a note's item (rtitem_bindings.cpp) or to a design element (rtitem_design.cpp),
 * worked on through chunks (rtchunk.h) and written back by Commit and Save
 * (rtitem_commit.cpp). Its records are loaded by the first chunk operation that needs
 * them, not by the binding.
 *
 * A caller's road:
 *     TavixRTItem item(session);
 *     item.CreateBackend(note, "Body", 1);        // or ConnectBackend(note, "Body", 0)
 *     if (item.IsConnected) item.default_chunk->AppendHTML("FILE", path, options);
 *     item.Commit();                              // then save the note (or item.Save())
 *     item.ExportToHTML("page.html", "HTML", options, 0, nullptr);
 * The members a caller uses: default_chunk, IsConnected (test it after every binding),
 * Handle and evaluation_note (the note the item belongs to and the note its formulas and
 * headers read), design_db, the settings from ActionHotspotFont to DefaultTableWidth
 * (also set by name through SetPropertyText / SetPropertyNumber), and last_status and
 * last_error, where the exports and conversions leave their outcome (last_error 0 when
 * they succeeded). The other members and _internal_RTITEM are the toolkit's working
 * state. Option strings are property strings of Key=value pairs separated by blanks. */
#ifndef ZV_TOOLKIT_API_RTITEM_H
#define ZV_TOOLKIT_API_RTITEM_H

#include <stddef.h>
#include <stdio.h>

#include "toolkit/api/rtchunk.h"
#include "toolkit/records/font_table.h"
#include "toolkit/records/style_mappings.h"
#include "toolkit/session/session.h"
#include "zvp/cdrecords.h"
#include "zvp/note.h"
#include "zvp/types.h"

struct body_context;
struct attachment_info;
struct timezone_ics_info;

/* Container types of a bound item. */
#define RTITEM_CONTAINER_RICHTEXT 0
#define RTITEM_CONTAINER_MIME 3

/* Design-element kinds (the item records the kind it belongs to). */
#define RTITEM_DESIGN_NONE 0
#define RTITEM_DESIGN_IMAGE_RESOURCE 1

/* Statuses and error codes of the item. */
#define RTITEM_STATUS_FAILED 257
#define RTITEM_STATUS_NO_NOTE 259       /* ConnectBackendInternal with an item that has no note */
#define RTITEM_STATUS_NO_MEMORY 263
#define RTITEM_STATUS_NOT_FOUND 1028    /* a missing note handle or item name */
#define RTITEM_STATUS_READ_ONLY 1298    /* a chunk operation that wrote nothing */
#define RTITEM_STATUS_UNSUPPORTED 14409 /* content a MIME conversion does not support */
#define RTITEM_ERROR_BAD_NAME 20012     /* an item name that is empty or too long */
#define RTITEM_ERROR_NOT_RICHTEXT 20026

/* Longest item name a binding accepts; the store itself keeps MAXITEMNAME (255) bytes. */
#define RTITEM_NAME_MAX 255
/* Room for the platform's attachment decryption key block. */
#define RTITEM_KEY_SIZE 64

/* Size of each record conversion buffer. */
constexpr DWORD RTITEM_CONVERSION_BUFFER_SIZE = 65406;

/* The shared default texts of the item's style settings. */
ZVP_BEGIN_DECLS
extern const char ConstDarkGreenUnderline[];  /* "DARKGREEN +UNDERLINE" */
extern const char ConstBlueUnderline[];       /* "BLUE +UNDERLINE" */
extern const char ConstRedBold[];             /* "RED +BOLD" */
extern const char ConstBlueBold[];            /* "BLUE +BOLD" */
extern const char ConstHighlight[];           /* "Highlight" */
extern const char ConstDefaultCD[];           /* "default.cd" */
extern const char ConstBlue[];                /* "BLUE" */
ZVP_END_DECLS

/* The item's private state: the toolkit's, not the caller's. */
class _internal_RTITEM {
public:
    WORD container_type;                 /* RTITEM_CONTAINER_*; set by the bindings */
    DWORD borrowed_handles;              /* 1: the note and database are the caller's */
    /* Record conversion buffers (pooled, allocated on first use, RTITEM_CONVERSION_BUFFER_SIZE
     * bytes each): the first receives each conversion's result, the second holds the
     * working copy of a native record on its way to canonical form. */
    tavix_allocation *conversion_block;
    BYTE *conversion_buffer;
    tavix_allocation *work_block;
    BYTE *work_buffer;
    body_context *current_body;          /* the loaded records; NULL while nothing is loaded */
    body_context *output_body;           /* the records a rewrite writes */
    body_context *html_import_bodies[2]; /* source and own records while HTML is converted in */
    /* The note's faces: the 8 standard faces (filled by the item's constructor), then
     * those of "$Fonts" (InitialFontTable; reloaded after every change the item makes). */
    font_table fonts;
    style_mapping *style_list;           /* first style-mapping list */
    style_mapping *internal_style_list;  /* the renderer's cache */
    WORD ForceToWindow;
    /* Text record new text runs start from: 0xFF85, length 8, FONTID (face, attributes,
     * colour, size); its FONTID is the item's current default text font. The walk keeps it
     * at the last text record it passed. */
    BYTE text_record_template[8];
    FONTID current_font;                 /* reset to face 1, 10 points at each chunk call */
    DWORD design_note;                   /* 1 when bound to a design element's body */
    WORD design_kind;                    /* RTITEM_DESIGN_*, the design copy's kind codes */
    DWORD ClientPreference;              /* 0 web, 1 the desktop client */
    DWORD record_filter;                 /* 1: loads leave out 0xFF68 records */
    attachment_info *attachment_chain;   /* the note's attachments while MIME is worked on */
    /* 1: the item's note is never saved (an export's working note): the attached files and
     * OLE objects that records copied into it show are shared with the note they come from,
     * never written into its database. */
    DWORD never_saved;

    _internal_RTITEM() { InitializeVariables(); }
    ~_internal_RTITEM() { CleanUpAttachmentChain(); }
    _internal_RTITEM(const _internal_RTITEM &) = delete;
    _internal_RTITEM &operator=(const _internal_RTITEM &) = delete;
    /* Every member zero or NULL, except ClientPreference (1). */
    void InitializeVariables();
    /* Deletes every node of the attachment chain and leaves it empty. */
    void CleanUpAttachmentChain();
};

class TavixRTItem {
public:
    ZADLsiSession *session;              /* owns the item's memory and registry; not owned */
    TavixRTItem *next_item;              /* link of the session's list of live items */
    TavixRTChunk *default_chunk;         /* "Everything", made by the note bindings; owned */
    char *server_name;                   /* array new, or NULL */
    char *database_path;
    char *item_name;                     /* bound item name (array new), or NULL */
    DBHANDLE db_handle;                  /* database of the bound note */
    DBHANDLE design_db;                  /* set by callers; never opened or closed here */
    NOTEID note_id;
    NOTEHANDLE Handle;                   /* the bound note, or 0 */
    NOTEHANDLE evaluation_note;          /* note formulas read; 0: the item's own */
    /* Settings. A style text points to its shared constant or to a text of its own. */
    const char *ActionHotspotFont;
    WORD AutoDecrypt;
    WORD AutoMergeText;
    WORD AutoSave;                       /* save the note after each successful change */
    WORD CacheRecords;                   /* keep loaded records between operations */
    WORD CacheLinkMatching;
    WORD ImportNativeImages;
    const char *URLFont;
    const char *HyperlinkFont;
    const char *HighlightFont;
    const char *PermanentPenFont;
    const char *PopUpFont;
    WORD PermanentPen;
    const char *ImportExportFile;
    WORD SuppressMessages;
    BYTE default_font[4];                /* point size, colour, attributes, face */
    WORD DefaultTableWidth;              /* twips */
    WORD IsConnected;                    /* bound to an existing item of its note */
    WORD Modified;                       /* set by operations that change the item, and by the
                                          * generators that give it new paragraph definitions */
    WORD last_status;                    /* of the last failing step of a binding or export */
    WORD last_error;                     /* toolkit error code of the last failure */
    alignas(8) BYTE attachment_key[RTITEM_KEY_SIZE]; /* filled when a note the item opens is decrypted */
    _internal_RTITEM *priv;              /* owned */
    /* Working words the record writer and the section generator keep on the item. */
    DWORD merge_requested = 0;           /* the writer met an empty text inside a text bracket */
    BYTE text_defaults[4] = {'\n', 1, 0, 0}; /* line-break character and three text settings */

    /* An unbound item, registered with the session (when there is one). */
    explicit TavixRTItem(ZADLsiSession *session);
    /* Closes the note and database the item owns (detaching items that borrow them),
     * deletes its chunks, releases its records and unregisters. */
    ~TavixRTItem();
    TavixRTItem(const TavixRTItem &) = delete;
    TavixRTItem &operator=(const TavixRTItem &) = delete;

    /* Detaches the item from its note without destroying it; the default chunk survives,
     * detached from the item. */
    void CleanupTraces();
    /* RTITEM_CONTAINER_*, 0 without private state. */
    WORD GetContainerType() const;

    /* ---- Bindings to an open note (rtitem_bindings.cpp). Callers test IsConnected. ---- */
    /* Binds to the named item, writing an empty one when replace is set or it is missing. */
    STATUS CreateBackend(NOTEHANDLE note, const char *name, DWORD replace);
    /* Binds to the named item: rich text as it is, MIME converted, other types as text;
     * a missing item is written empty when create is set. */
    STATUS ConnectBackend(NOTEHANDLE note, const char *name, DWORD create);
    /* Binds to a MIME body without converting it (container type 3). */
    STATUS ConnectMimeBackend(NOTEHANDLE note, const char *name, DWORD unused, const char *unusedText);
    /* Binds to the named item of the note another item holds. */
    void ConnectBackendInternal(TavixRTItem *other, const char *name);
    /* The same with a mode: 0 rich text, 3 MIME. */
    void ConnectBackendInternalExt(TavixRTItem *other, const char *name, WORD mode);
    /* Binds again to the same item after its value was replaced behind the item's back. */
    void ReconnectBackendInternal();
    /* Opens the note itself and binds to the item (no default chunk). */
    STATUS Create(const char *server, const char *path, NOTEID noteId, const char *name, DWORD replace,
                  const char *unused);
    STATUS Connect(const char *server, const char *path, NOTEID noteId, const char *name, DWORD create,
                   const char *unused);
    /* Opens the note of that id in the database the item already names. */
    STATUS CopyItem(const char *server, const char *path, NOTEID noteId, const char *name, DWORD unused);
    /* Writes the records of an empty rich-text item under the item's name. */
    STATUS CreateBlankRichTextItem();
    /* ---- MIME and HTML bodies into rich text (rtitem_mime_import.cpp). ---- */
    /* Converts the named MIME item of the note to rich text in place: the HTML part through
     * the importer (properties: the HTML import's keys, as for TavixRTChunk::AppendHTML, with
     * CSID= or charset= naming the character set of attachment names; empty: the part's own
     * charset options), else the plain-text part as text; attachments the HTML no longer
     * refers to are detached unless "$AKSynchAtt" names them. The other arguments are not
     * read. 14409 (item not connected, body still MIME) for content the importer does not
     * take; 0 otherwise, also when nothing was converted (the item is then still MIME). */
    STATUS ConvertFromMIMEBackend(NOTEHANDLE note, const char *name, const char *properties, DWORD unusedLength,
                                  const char *unusedText, WORD unusedFlags);
    /* Makes the item rich text from the HTML held in the note's item htmlItem (properties:
     * the HTML import's keys, as for TavixRTChunk::AppendHTML; length 0 for NUL-terminated;
     * a local resource prefix of prefixLength characters is added as LocalResourcePrefix=;
     * UseStyleSheet= names a file resource whose rules apply). The note argument is not read
     * (the item's own note is). The default chunk's status, or 257 when an item cannot be
     * bound or loaded. */
    STATUS ConvertFromHTMLBackend(NOTEHANDLE note, const char *htmlItem, const char *properties,
                                  DWORD propertiesLength, const char *prefix, DWORD prefixLength);
    /* Writes the MIME body's inline attachments and images into the directory and points
     * the HTML part's "cid:" references at the files; *changed (may be NULL) is 1 when the
     * part was written back. 0 after a rewrite, else the last extraction's status; 263. */
    STATUS ConvertCIDToDisk(const char *directory, int *changed);
    /* Brings the attachment links of the MIME body's HTML part and the note's attachments
     * together: links re-pointed to similar names, attachments whose added link went
     * detached, links added (and named in "$AKSynchAtt") for the others; the part is written
     * back. *changed is 1 when links changed or were added. 0 after a write-back, else the
     * status of the last step; 263. */
    STATUS SynchronizeAttachments(DWORD unused, WORD charset, int *changed);

    /* ---- Commit, save and copies (rtitem_commit.cpp). ---- */
    /* Writes the loaded records back as the item's value and drops them; never saves. */
    void Commit();
    /* Commits cached records, then saves the note (design elements: unsign, compile,
     * save, refresh the design collection). The status of the update. */
    STATUS Save();
    /* Copies this item into the named item of the target note. */
    STATUS CopyBackend(NOTEHANDLE target, const char *name, DWORD replace);
    /* Replaces this item's value by a copy of the named item of the source note. */
    STATUS CopyFromBackend(NOTEHANDLE source, const char *name, DWORD unused);

    /* ---- Rendering a document through its form (render_note.cpp, flatten_form.cpp). ---- */
    /* Fills the item with the document as the form shows it: the platform's rendering
     * ("NativeRender=Yes") or the form's flattened body with the document's rich-text
     * fields poured in and its other fields evaluated ("FormulaTrue=" sets the conditions
     * formulas see as true); then the form's link tables when the note has none. The item's
     * last status (0 on success). */
    STATUS RenderNoteBackend(NOTEHANDLE document, NOTEHANDLE form, const char *properties);
    /* Replaces each subform reference of the item by the subform's body (computed ones are
     * only removed), evaluating formulas against the note meanwhile. Always 0. */
    STATUS FlattenForm(NOTEHANDLE note);

    /* ---- Design elements (rtitem_design.cpp): bind to a design note's content item. ---- */
    STATUS ConnectFormBody(const char *server, const char *path, const char *element, const char *copyName,
                           const char *pattern, const char *itemName);
    STATUS ConnectFormBodyInDB(DWORD unused, const char *element, const char *copyName, const char *pattern,
                               const char *itemName);
    STATUS ConnectForm(const char *server, const char *path, const char *name, const char *copyName);
    STATUS ConnectSubform(const char *server, const char *path, const char *name, const char *copyName);
    STATUS ConnectPage(const char *server, const char *path, const char *name, const char *copyName);
    STATUS ConnectSharedField(const char *server, const char *path, const char *name, const char *copyName);
    STATUS ConnectFrameSet(const char *server, const char *path, const char *name, const char *copyName);
    STATUS ConnectImageResource(const char *server, const char *path, const char *name, const char *copyName);
    STATUS ConnectFileResource(const char *server, const char *path, const char *name, const char *copyName);
    STATUS ConnectXPage(const char *server, const char *path, const char *name, const char *copyName);
    STATUS ConnectCustomControl(const char *server, const char *path, const char *name, const char *copyName);

    /* ---- Design copies (rtitem_design_copy.cpp): for an item bound to a design element.
     * Progress goes to the status-message sink and the server log. ---- */
    /* Copies the element into the database at path (on server when not empty), replacing
     * one of the same name and kind there, then the dependencies its "$FileData" source
     * names (properties: Overwrite=Yes replaces those the destination holds) and the style
     * sheets of the source database's theme that the destination holds. An empty name
     * takes the element's title. 0; 257 for an item not bound to a design element or no
     * path; 1283 for a destination that is the source or a replica of it; else the first
     * failure of opening the destination, the main copy, reading the source and the
     * dependency scan (theme problems are reported by lines only). */
    STATUS CopyWithDependencies(const char *server, const char *path, const char *name, const char *properties);
    /* Reports the dependencies and the theme's style sheets without copying; the status of
     * the theme stage's last platform call. */
    STATUS FindDependencies(const char *properties);

    /* ---- Properties (rtitem_properties.cpp): the rows of rtitem_prop_table by name,
     * without regard to case. ---- */
    /* A number setting (flags 0 or 1, Handle, DefaultTableWidth in inches); 0 for a text
     * row or an unknown name. */
    double GetPropertyNumber(const char *name);
    /* Sets a number setting (a flag is 1 for any value whose 16-bit integer is not 0;
     * DefaultTableWidth in inches). Always 0; a refusal is only posted. */
    STATUS SetPropertyNumber(const char *name, double value);
    /* Applies a text rule (fonts and file name, form formulas, client preference): 1, or 0
     * for a number row, a read-only row or an unknown name. length 0 takes the value's own.
     * With no value and a name holding '=', the name is a property string whose keys are
     * all applied (1). */
    int SetPropertyText(const char *name, const char *value, WORD length);
    /* The settings are not readable as text: the buffer is emptied, 0. */
    WORD GetPropertyText(const char *name, char *buffer, size_t size);
    /* The text that replaces a style setting: the shared default when the value equals it
     * (case ignored), the current text when the value equals that, else an owned copy. A
     * replaced owned text is freed; the shared constants never are. */
    const char *SetPropertyTextWithDefault(const char *value, WORD length, const char *current,
                                           const char *fallback);
    /* The note's form name into buffer (64 bytes), else the database's default form with
     * *isDefault set. 551 when unbound, 20017 without a buffer. */
    STATUS GetFormName(char *buffer, WORD *isDefault);
    /* Removes the form stored in the note (the options as UnstoreFormInternal reads them). */
    STATUS UnstoreForm(const char *options);

    /* ---- Formula, header, editor and file-resource items (rtitem_formula_items.cpp). ---- */
    /* Compiles the formula into a formula item of the name (length 0 deletes the item). A
     * formula that does not compile: 257, last error 20017, the item untouched. */
    STATUS SetFormulaItem(const char *name, const char *formula, WORD length);
    /* The decompiled text of the named formula item into buffer (at most size - 1 bytes and
     * a NUL); its length, 0 when there is none. */
    WORD GetFormulaItem(const char *name, char *buffer, size_t size);
    /* Replaces "$Header" (header non-zero) or "$Footer" with the text in the font and face. */
    STATUS ResetHeaderFooter(DWORD header, const char *text, DWORD font, const char *face);
    /* The "$HTMLCode" events and "$HTMLHeadTag" formula that load a web editor for the
     * field (its first fieldLength characters) with the toolbar set (NULL: the default).
     * The first failing status; 257 for names that could break out of the head tag. */
    STATUS SetupAlternateEditor(const char *unused, const char *field, WORD fieldLength, const char *toolbar);
    /* The item's value becomes a file header with the extension and the data in segments
     * of 10,240 bytes, over as many values as it needs; "$FileSize" holds the size. */
    STATUS CreateFileResourceRichTextItemFromBuffer(const char *extension, const BYTE *data, DWORD size);
    /* The item's size and byte-sum digits into buffer; 0 and "" when not bound. */
    STATUS CalculateRTItemCRC(char *buffer, WORD sizeWidth, WORD sumWidth);

    /* ---- Keyword link matching (rtitem_link_matching.cpp): TavixRTChunk::LinkMatching on
     * the default chunk; a MIME body runs no operation. ---- */
    STATUS LinkMatching(const char *server, const char *database, const char *view, const char *keyField,
                        const char *resultFormula, const char *options, WORD kind);

    /* ---- Chunks (rtchunk.cpp). ---- */
    /* A new chunk for the definition; NULL when the item is not connected or the text does
     * not parse. The caller deletes it (the item deletes chunks left on it). */
    TavixRTChunk *DefineChunk(const char *definition);

    /* ---- MIME conversion (rtitem_mime.cpp). Outcome in last_error and last_status. ---- */
    /* The conversion: into the note in place (part -1 as path, no FILE, streamFlag 0), a
     * FILE, standard output ("<stdout>.*"), a named file (streamFlag 1) or the caller's
     * buffer (part number >= 0); the long form adds link files and the attachment counts. */
    void SaveAsMimeInternal(const char *path, const char *htmlHeader, const char *altHeader, const char *format,
                            const char *properties, WORD length, const char *properties2, WORD length2, char *buffer,
                            DWORD *bufferLength, int convertFirst, int streamFlag, TavixCollection *collection,
                            ActOnTextProc actOnText, QueryLinkDataProc queryLinkData, ORIGINATORID *originator,
                            WORD dbSlot, WORD linkFiles, FILE *file, WORD *attachmentCount, WORD *imageCount);
    void SaveAsMimeInternal(const char *path, const char *htmlHeader, const char *altHeader, const char *format,
                            const char *properties, WORD length, const char *properties2, WORD length2, char *buffer,
                            DWORD *bufferLength, int convertFirst, int streamFlag, TavixCollection *collection,
                            ActOnTextProc actOnText, QueryLinkDataProc queryLinkData, ORIGINATORID *originator,
                            WORD dbSlot, WORD *attachmentCount, WORD *imageCount);
    void SaveAsMimeInternal(const char *path, const char *htmlHeader, const char *altHeader, const char *format,
                            const char *properties, WORD length, const char *properties2, WORD length2, char *buffer,
                            DWORD *bufferLength, int convertFirst, int streamFlag, TavixCollection *collection,
                            ActOnTextProc actOnText, QueryLinkDataProc queryLinkData, ORIGINATORID *originator,
                            WORD dbSlot);
    /* Part `part` (-1 the whole message) into the FILE or the buffer. */
    void GenerateMIMEForRTItem(int part, const char *htmlHeader, const char *altHeader, const char *format,
                               const char *properties, WORD length, const char *properties2, WORD length2,
                               char *buffer, DWORD *bufferLength, ActOnTextProc actOnText,
                               QueryLinkDataProc queryLinkData, FILE *file, WORD *attachmentCount, WORD *imageCount);
    /* Into the buffer; without a handler every block goes to the session cache "ActOnText"
     * (emptied first for part 0). */
    void GenerateMIMEForRTItem(int part, const char *htmlHeader, const char *altHeader, const char *format,
                               const char *properties, WORD length, const char *properties2, WORD length2,
                               char *buffer, DWORD *bufferLength, ActOnTextProc actOnText,
                               QueryLinkDataProc queryLinkData, WORD *attachmentCount, WORD *imageCount);
    /* The note as one Internet message (headers from its items, the item as its HTML body,
     * pictures and attached files as parts) in the file path ("export.mht" when empty).
     * htmlHeader and altHeader (may be NULL) replace the headers of the HTML and the text
     * part; format "HTML" or "XHTML"; properties: the render's keys (Charset=,
     * ImageHandling=, AttachmentHandling=, DataImages=, ...), properties2 those of the MIME
     * writer (may be the same string). last_error 0 when the file was written. */
    void ExportToMIME(const char *path, const char *htmlHeader, const char *altHeader, const char *format,
                      const char *properties, WORD length, const char *properties2, WORD length2,
                      QueryLinkDataProc queryLinkData);
    /* In place into the note's item `name` (with a FILE: into the FILE); the note is not saved. */
    void ConvertToMIME(const char *name, const char *htmlHeader, const char *altHeader, const char *format,
                       const char *properties, WORD length, const char *properties2, WORD length2,
                       QueryLinkDataProc queryLinkData, WORD linkFiles, FILE *file);
    void ConvertToMIME(const char *name, const char *htmlHeader, const char *altHeader, const char *format,
                       const char *properties, WORD length, const char *properties2, WORD length2,
                       QueryLinkDataProc queryLinkData);

    /* ---- HTML export (rtitem_html.cpp). Outcome in last_error and last_status. ---- */
    /* Renders the whole item: to a file or standard output (fileMode 1), the caller's
     * stream, the caller's buffer with the handler, or a new item of the note (no buffer,
     * no file mode, no stream). A MIME item's HTML parts are exported as they are. */
    void SaveAsHTMLInternal(const char *path, const char *format, const char *properties, WORD length, char *buffer,
                            DWORD *bufferLength, int fileMode, TavixCollection *collection, ActOnTextProc actOnText,
                            QueryLinkDataProc queryLinkData, ORIGINATORID *originator, WORD passOn, FILE *stream,
                            WORD *attachmentCount, WORD *imageCount);
    void SaveAsHTMLInternal(const char *path, const char *format, const char *properties, WORD length, char *buffer,
                            DWORD *bufferLength, int fileMode, TavixCollection *collection, ActOnTextProc actOnText,
                            QueryLinkDataProc queryLinkData, ORIGINATORID *originator, WORD passOn,
                            WORD *attachmentCount, WORD *imageCount);
    /* Part `part` into the stream or the buffer; without a handler into the session cache
     * "ActOnText" (emptied first for part 0). */
    void GenerateHTMLForRTItem(WORD part, const char *format, const char *properties, WORD length, char *buffer,
                               DWORD *bufferLength, ActOnTextProc actOnText, QueryLinkDataProc queryLinkData,
                               FILE *stream, WORD *attachmentCount, WORD *imageCount);
    void GenerateHTMLForRTItem(WORD part, const char *format, const char *properties, WORD length, char *buffer,
                               DWORD *bufferLength, ActOnTextProc actOnText, QueryLinkDataProc queryLinkData,
                               WORD *attachmentCount, WORD *imageCount);
    /* The item as an HTML page in the file path ("export.htm" when empty). format "HTML",
     * "HTML 4.01", "XHTML 1.0", "XHTML" or "Plain Text"; properties: the render's keys
     * (Charset= with Translation=Yes, ImageHandling=DISK with ImageDirectory=,
     * AttachmentHandling=, DataImages=, SuppressImages=, RaiseLinkEvent=, ...). last_error
     * 0 when the page was written; the default chunk's status holds the render's. */
    void ExportToHTML(const char *path, const char *format, const char *properties, WORD length,
                      QueryLinkDataProc queryLinkData);
    /* Into the note's item `name` (Overwrite=Yes to replace an existing one). */
    void ConvertToHTML(const char *name, const char *format, const char *properties, WORD length,
                       QueryLinkDataProc queryLinkData);
    /* As an attachment of the evaluation note named fileName (IncludeAsField=Yes: the
     * text item "HTML"). */
    void ExportToHTMLAttachment(const char *fileName, const char *format, const char *properties, WORD length,
                                QueryLinkDataProc queryLinkData);
    /* ---- EPUB export (rtitem_epub.cpp). Outcome in last_error and last_status. ---- */
    /* Writes the item as an EPUB 2 book to the path ("export.epub" in the session's
     * temporary directory when empty): the item rendered as one XHTML page with its
     * images, icons and package files. Options: EvalHandle= (an open note), dc:title=,
     * dc:creator=, dc:language=, dc:description=, BookProducedBy=. The format is not read. */
    void SaveAsEPubInternal(const char *path, const char *format, const char *properties, WORD length,
                            QueryLinkDataProc queryLinkData);
    void ExportToEPub(const char *path, const char *format, const char *properties, WORD length,
                      QueryLinkDataProc queryLinkData);
    /* The Base64 text of the number-th image (from 1) of the item into the session cache
     * "ActOnText" (emptied first), its length in *length: 1, or 0 when there is none. */
    int RetrieveImageForHTML(WORD number, DWORD *length);
    /* Writes the item as a CD file, or through the export filter of the name or extension.
     * 0, or the status of the failing write or filter. */
    STATUS Export(const char *fileName, const char *filterName);
    /* The memo header block of a mail's HTML (rtitem_mail_header.cpp): logo, subject,
     * sender, recipients and date from the evaluation note, written into output (size
     * bytes, NUL-terminated, cut to fit) and, with a stream, to it (the buffer area is then
     * zeroed). The logo and spacer images are written as files beside basePath. Returns
     * the header's length. */
    WORD WrapMailFields(const char *basePath, char *output, size_t size, FILE *stream, int withHead);

    /* ---- iCalendar export (rtitem_ics.cpp). ---- */
    /* Writes the note's calendar component to the FILE (SaveAsICSInternal with an empty
     * path); the VCALENDAR head while *firstBlock is set (then cleared), each zone of the
     * list once, "END:VCALENDAR" with close. Failures stay in last_error / last_status.
     * The format, the second property string and the handlers have no effect. */
    void GenerateICSForRTItem(const char *format, const char *properties, WORD length, const char *properties2,
                              WORD length2, ActOnTextProc actOnText, QueryLinkDataProc queryLinkData, FILE *file,
                              int *firstBlock, timezone_ics_info *zones, int close);
    /* The calendar kind from the note's form, the records loaded when none are, then
     * ExportICS with attachments and images. An empty path stands for "export.mht" (export
     * set) or the item's name; without either: last error 20014, detail 546, nothing
     * written. Returns the export's status. */
    STATUS SaveAsICSInternal(const char *path, const char *format, const char *properties, WORD length,
                             const char *properties2, WORD length2, int unused, int exportFlag,
                             TavixCollection *collection, ActOnTextProc actOnText, QueryLinkDataProc queryLinkData,
                             const ORIGINATORID *originator, WORD slot, FILE *file, int *firstBlock,
                             timezone_ics_info *zones, int close);

    /* ---- Members kept for callers; they do nothing. ---- */
    void CleanupArgBuffer(WORD) {}
    STATUS CreateFileResourceRichTextItem(const char *, const char *) { return 0; }
    STATUS ConvertFromHTML(const char *, const char *, DWORD, const char *, const char *, WORD) { return 0; }
    STATUS ReplaceTextInFileResource(const char *, const char *) { return 0; }
    static STATUS RemoveFileImageFromMime(const char *) { return 0; }
    static const char *AddFileImageToMime(const char *) { return "/icons/fileatt.gif"; }

    /* Record conversion (toolkit/records/canonical.cpp). Fixed-part sizes of a signature
     * in native and canonical form; a signature the conversion does not know gives the
     * record length. */
    static WORD NonCanonicalLength(WORD signature, WORD length);
    static WORD CanonicalLength(WORD signature, WORD length);
    /* Converts one record and returns it in the first conversion buffer, valid until the
     * next conversion through this item; *length in: the record's length, out: the
     * converted length. NULL (length unchanged) when length is NULL, when the canonical
     * length is above 64,382 (a native long-form record may be 2 bytes longer), or when a
     * buffer cannot be allocated; from canonical form also for a byte-form record that
     * would grow past the 254 bytes its length byte can hold. */
    BYTE *ConvertToCanonicalData(const BYTE *record, WORD signature, DWORD *length);
    BYTE *ConvertFromCanonicalData(const BYTE *record, WORD signature, DWORD *length);

    /* Font table (toolkit/records/font_table.cpp). Statuses of the platform pass through. */
    /* Loads the note's "$Fonts" behind the standard faces: 0 (also when there is none),
     * 257 when "$Fonts" is not composite (table unchanged), or the look-up status. */
    STATUS InitialFontTable();
    /* Sets the table from a canonical font table record of `length` bytes (no type word):
     * its faces, at most 246 and no more than the bytes hold, behind the standard faces;
     * NULL leaves the standard faces only. Returns 0. */
    STATUS RecordFontFaces(const BYTE *record, DWORD length);
    /* The face id of a face name, adding the face to the note's "$Fonts" when it is not
     * there (letters, digits and blanks of the name are kept, at most 31). The generic
     * families serif, cursive, fantasy (0), monospace (4) and sans-serif (1) add nothing.
     * 0 when the name is empty or the face cannot be added; "$Fonts" then stays as it was. */
    BYTE AddToFontTable(const char *name, BYTE family);
    /* AddToFontTable(name, 0) for an item bound to a note, else 0. */
    BYTE DefineFont(const char *name);
    /* 1 and the name (leading blanks skipped, cut to size - 1) of the first entry with that
     * face id; 0 when there is none. *length, when given, receives the name's length as
     * written (0 when there is none), so that callers need not measure it again. */
    int FindFaceByID(BYTE faceId, char *buffer, size_t size = FONT_FACE_NAME_SIZE, size_t *length = nullptr);
    /* The names of all entries joined by ","; names that do not fit are left out. 1. */
    int ListFontFaces(char *buffer, size_t size);
    /* An RTF font table of the entries: three fixed fonts, Wingdings (its font number in
     * *wingdings, when given) and the note's faces as \f5 onwards. Cut at a whole font
     * when the buffer is short. 1. */
    int ListFontFacesAsRTF(char *buffer, size_t size, WORD *wingdings = nullptr);
    /* Does nothing; 0. */
    STATUS MapFontTable(const char *text, WORD number, DWORD value, void *pointer);
    /* Merges the "$Fonts" of another open note into this note's before records are copied
     * from it, and leaves in the session's face map how face ids must change. 0, 257 when a
     * "$Fonts" is not composite, 263 without memory, or a platform status. */
    STATUS MergeFontTables(NOTEHANDLE other);
    /* The same for a canonical font table record (signature 0xFF8B) of a CD file. */
    STATUS MergeWithCDFONTTABLE(const BYTE *record, WORD signature, DWORD length);

    /* Style mappings (toolkit/records/style_mappings.cpp). */
    /* Appends an internal mapping of a FONTID to two texts (cut to 127 and 31 characters);
     * the new node, or NULL when memory runs out. */
    style_mapping *CreateInternalStyleMapping(const char *text1, const char *text2, FONTID font);
    /* First node of list STYLE_LIST_* for the FONTID whose flags hold 4 or 16, or NULL. */
    style_mapping *GetStyleMappingByFontID(FONTID font, int list);
    /* Frees every node of list STYLE_LIST_*. */
    void ClearStyleMappings(int list);

    /* Paragraph definition strings (toolkit/records/paragraph_strings.cpp): reads the
     * first text into definitions[0] and the second (may be NULL or empty) into
     * definitions[1]; see paragraph_strings.h for the outputs. 1028 when first is NULL. */
    STATUS ParseParagraphString(const char *first, const char *second, _CDPABDEFEXT *definitions, WORD *flagsSet,
                                WORD *flagsClear, WORD *flags2Set, WORD *flags2Clear, WORD *flags3Set,
                                WORD *flags3Clear, DWORD *listStyle, DWORD *listClear, LONG *shiftLeftOffset,
                                LONG *shiftRightOffset, LONG *shiftLeftPercent, LONG *shiftRightPercent,
                                int (*given)[21]);

    /* Shared steps of the bindings (rtitem_bindings.cpp). */
    /* Replaces a name member by a copy of text (NULL for NULL). */
    static void StoreText(char *&member, const char *text);
    /* Stores the item name; 0, or 257 with last error 20012 for an empty or too long one. */
    STATUS StoreItemName(const char *name);
    /* 1 when the note holds an item of the item's name; its data type in *type. */
    int NoteHasItem(WORD *type = nullptr) const;
    /* Releases the current and output bodies (and the conversion buffers when asked). */
    void ReleaseBodies(bool conversionBuffers);
};

/* The default ActOnText handler of the MIME and HTML exports: appends the text to the
 * session cache "ActOnText". Returns 0. */
WORD ActOnGenerateMIMEForRTItem(TavixRTChunk *chunk, const char *text, WORD length);
/* The handler that appends rendered text (and a paragraph break) to the session's
 * conversion target chunk. Returns 0. */
WORD ActOnConvertToHTML(TavixRTChunk *chunk, const char *text, WORD length);

/* What TavixRTItem::Commit does, with the status of the write: the loaded records written
 * back as the item's value (a failed write leaves the value as it was) and dropped. 0 when
 * nothing was loaded. */
STATUS CommitRecords(TavixRTItem *item);

#endif
