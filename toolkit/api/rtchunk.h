/* The rich-text chunk: the part of a rich-text item that a chunk definition selects.
 * A chunk is made by TavixRTItem::DefineChunk or DefineSubChunk (rtchunk.cpp), can be
 * narrowed and widened (ZoomIn, ZoomOut), can step its last clause from occurrence to
 * occurrence (rtchunk_navigation.cpp), and runs every query and change through one
 * gateway, AlterRichText (rtchunk_gateway.cpp), into the chunk engine. Renderers hand
 * work to the caller through the chunk's events (rtchunk_events.cpp). */
#ifndef ZV_TOOLKIT_API_RTCHUNK_H
#define ZV_TOOLKIT_API_RTCHUNK_H

#include <stddef.h>
#include <stdio.h>

#include "toolkit/session/session.h"
#include "zvp/types.h"

struct chunkdef_info;
struct row_sort_entry;
struct _Image_Offset_Info;
class EPubResourceEntries;
struct mime_image_packet;

/* Identifier of a chunk's private state. */
#define RTCHUNK_IDENTIFIER 2658
/* Link and event string slots. */
#define RTCHUNK_EVENT_STRINGS 6
/* Field-data blocks of the field action. */
#define RTCHUNK_FIELD_BLOCKS 5

/* Event handlers a render entry point stores in the chunk. The numbers they return carry
 * nothing; they answer through SetEventRetString and the link kind. */
typedef WORD (*ActOnTextProc)(TavixRTChunk *chunk, const char *text, WORD length);
typedef WORD (*QueryLinkDataProc)(TavixRTChunk *chunk, WORD linkType, const char *replicaText, WORD replicaLength,
                                  const TIMEDATE *replicaId, const UNIVERSALNOTEID *viewId,
                                  const UNIVERSALNOTEID *noteId, const char *text1, WORD length1,
                                  const char *text2, WORD length2, const char *text3, WORD length3);
typedef WORD (*QueryExportNamesProc)(TavixRTChunk *chunk, const char *descriptor, const char *fileName,
                                     const char *exportName);

/* The chunk's private state: the toolkit's, not the caller's. */
class _internal_RTCHUNK {
public:
    WORD identifier;              /* RTCHUNK_IDENTIFIER */
    DWORD link_matched;           /* set by keyword link matching */
    chunkdef_info *chain;         /* the definition's first clause (owned) */
    /* Field-data blocks: platform memory handles and their locked addresses (NULL while
     * not allocated). The field, extended field, second extended field, native control
     * and IDNAME records, FIELD_RECORD_BUFFER bytes each. */
    DHANDLE field_handles[RTCHUNK_FIELD_BLOCKS];
    BYTE *field_record;
    BYTE *extfield_record;
    BYTE *ext2field_record;
    BYTE *control_record;
    BYTE *idname_record;
    /* Image parts of the MIME body being turned into rich text, which the HTML import
     * matches against "cid:" sources; owned (FreeMimeImagePackets). */
    mime_image_packet *mime_images;
    xml_properties *render_options;   /* the render in progress, or NULL */
    DWORD single_target;          /* every clause selects one occurrence (ParseDefinition) */
    ActOnTextProc act_on_text;
    QueryLinkDataProc query_link_data;
    QueryExportNamesProc query_export_names;
    WORD sort_count;              /* row entries left by a collecting action for a sort */
    row_sort_entry *sort_entries; /* pooled array; each entry's text pooled too */
    /* Style-sheet text an HTML import of the chunk loads before the document's own style
     * elements, and its length; owned by whoever set them (NULL: none). */
    const char *style_text;
    DWORD style_text_length;
};

/* The members a caller uses: item, definition, status and error_detail (the outcome of
 * the last operation), the search switches from AccentSensitive to TextWildcards, append
 * (where new content goes), and link_kind and event_strings, through which the event
 * handlers answer (SetEventRetString). The other members are the toolkit's working state. */
class TavixRTChunk {
public:
    ZADLsiSession *session;
    TavixRTItem *item;            /* borrowed: the item outlives its chunks */
    TavixRTChunk *next_chunk;     /* link of the session's live-chunk list */
    char *definition;             /* canonical text of the chain (owned) */
    char *zoom_out_definition;    /* saved by the first ZoomIn, or NULL */
    WORD last_target_type;        /* target type of the chain's last clause */
    WORD status;                  /* of the last operation; 1298 = read-only action */
    WORD error_detail;            /* detail code of the last engine operation, or 0 */
    /* Search options: 0 off, anything else on. */
    WORD AccentSensitive;         /* 1 at construction */
    WORD CaseSensitive;
    WORD RegularExpression;       /* takes no part in text search */
    WORD SearchWordBoundaries;
    WORD SetImpliedProperties;
    WORD TextWildcards;
    DWORD append;                 /* 1: new content after the chunk, 0: before it */
    WORD link_kind;
    char *event_strings[RTCHUNK_EVENT_STRINGS]; /* link and event strings 1 to 6 */
    /* Graphic repair: the bytes each event string was given, so that report lines
     * appended to string 1 stay within it. */
    DWORD event_string_sizes[RTCHUNK_EVENT_STRINGS];
    _internal_RTCHUNK *priv;      /* owned */

    /* A chunk of the item without a definition, registered with the session. */
    TavixRTChunk(ZADLsiSession *session, TavixRTItem *item);
    /* Frees the chain, the texts, the sort entries, the MIME images and the private
     * state, and unregisters; clears the item's default chunk when it is this one. */
    ~TavixRTChunk();
    TavixRTChunk(const TavixRTChunk &) = delete;
    TavixRTChunk &operator=(const TavixRTChunk &) = delete;

    /* ---- Definitions (rtchunk.cpp). ---- */
    /* A new chunk of the same item: this chunk's clauses (positions, targets, indexes)
     * followed by those of the text; NULL when the text does not parse. */
    TavixRTChunk *DefineSubChunk(const char *definition);
    /* Adds the text's clauses to the chain (the first call saves the definition for
     * ZoomOut): 1, or 0 when the text does not parse. */
    int ZoomIn(const char *definition);
    /* Back to the definition saved by the first ZoomIn. */
    void ZoomOut();
    /* Takes a parsed chain as the chunk's own: prints its definition text and sets the
     * last target type. */
    void AdoptChain(chunkdef_info *chain, DWORD singleTarget);

    /* ---- The gateway (rtchunk_gateway.cpp). ---- */
    /* Runs one chunk-engine operation over the item; the status stays in the chunk (a
     * read-only operation counts as success). */
    /* p1 is the code or length, p2 to p4 the first to third number. */
    STATUS AlterRichText(WORD action, DWORD p1, DWORD p2, DWORD p3, DWORD p4, const char *str1, const char *str2,
                         const char *extraDefinition, TavixRTChunk *other);

    /* ---- Properties (rtchunk_properties.cpp, rtchunk_target_properties.cpp): the rows of
     * rtchunk_prop_table by name, without regard to case. ---- */
    /* The property as text into buffer (at most size bytes and a NUL: size + 1 bytes of
     * room); the text's length for a text property, 0 for a number or an unknown name. */
    WORD GetPropertyText(const char *name, char *buffer, size_t size);
    WORD GetPropertyText(const char *name, char *buffer, size_t size, const char *unused1, const char *unused2);
    /* The value of a number property; 0 for a text property or an unknown name. */
    double GetPropertyNumber(const char *name);
    /* 1 when the value was set. length 0 takes the value's own. With no value and a name
     * holding '=', the name is a property string: the first settable row (in table order)
     * whose key it holds is set. */
    int SetPropertyText(const char *name, const char *value, WORD length);
    int SetPropertyNumber(const char *name, double value);
    /* Session text (valid until the next toolkit call): all attributes of the target as a
     * property string, or the value of one ("" when absent). */
    char *GetTargetProperties(const char *targetType, const char *property);
    /* The table's attributes as a property string. */
    char *GetTableProperties(const char *property);
    /* One HTML attribute (NAME, ID, CLASS, STYLE, TITLE, OTHER) of the target's identity. */
    char *GetHTMLValue(const char *attribute, const char *element);
    /* The first image (secondOption 0) or attached file (1) as Base64, at most blockSize
     * characters (0: 4,096; above 65,341: 65,341); NULL below 128 or when there is none.
     * firstOption 1: the attachment's lines end in LF. */
    char *GetEncodedValue(WORD blockSize, WORD firstOption, WORD secondOption);
    /* Border widths of the first cell: "left,right,top,bottom", or one side (L, R, T, B). */
    char *GetCellBorder(const char *side);
    /* 1 when text of the font is used in the chunk. */
    int FontInUse(const char *font);

    /* ---- Moving the target (rtchunk_navigation.cpp): 1 when the new target exists. ---- */
    int GetNextTarget(DWORD number = 0, DWORD unused = 0);
    int GetPreviousTarget(DWORD number = 0, DWORD unused = 0);
    int GetLastTarget(DWORD number = 0, DWORD unused = 0);
    /* 1 when the chunk's target exists in the item; the status is 0 afterwards. */
    int Exists();

    /* ---- Text, breaks and links (rtchunk_text.cpp); each returns the chunk's status
     * unless said otherwise. New content goes after the chunk with the append flag set,
     * before it when clear. ---- */
    /* length bytes of text (NULs included: line breaks) in the item's default font with
     * the font text applied. */
    STATUS AppendText(const char *text, WORD length, const char *font);
    /* Clears the append flag (it stays clear) and appends the text before the chunk. */
    STATUS InsertText(const char *text, WORD length, const char *font);
    /* count line breaks (at most 32), then a paragraph break when paragraph is set. */
    STATUS AppendNewLines(WORD count, DWORD paragraph);
    STATUS AppendTabs(WORD count);
    STATUS AppendPageBreak();
    STATUS AppendAnchor(const char *anchor, WORD length);
    /* A link to a database, view or document (16-digit replica id, 32-digit view and note
     * ids) or to a URL (a target holding ':'), around the link text when there is one.
     * Lengths 0 take the texts' own. 1028 without a target; else 0, the engine's status
     * staying in the chunk. */
    STATUS AppendLink(const char *text, WORD textLength, const char *target, const char *viewId,
                      const char *noteId, const char *popup, WORD popupLength, const char *hint, WORD hintLength,
                      const char *anchor, WORD anchorLength);
    /* Replaces the text of the target the definition selects inside the chunk by length
     * characters of text (0: all of it) in the font; 0 and nothing done without a definition. */
    STATUS SetText(const char *definition, const char *text, WORD length, const char *font);

    /* ---- Appended structure (rtchunk_structure.cpp). New content goes after the chunk with
     * the append flag set, before it when clear. ---- */
    /* A paragraph break into a new paragraph style from the property string (the alternate
     * string also names its font), hidden when the formula (length bytes) is true. Sets the
     * append flag (Insert: clears it); the outcome is in the chunk's status: 257 for a
     * formula that does not compile. */
    void AppendParagraph(const char *properties, const char *alternate, const char *formula, WORD formulaLength);
    void InsertParagraph(const char *properties, const char *alternate, const char *formula, WORD formulaLength);
    /* A table of 1-255 rows and 1-64 columns (else 20017) from the table properties
     * (PixelMultiplier=, HideFormula=, ...) and up to 20 column property texts (Width= in
     * inches, "px" or "%"; NULL entries none); adjustable: widths follow the window. */
    STATUS AppendTable(WORD rows, WORD columns, DWORD adjustable, const char *properties,
                       const char *const *columnProperties);
    /* Copies a row of the table chunk (row number from 1; 0: the first) or the row chunk:
     * with copyContents as it is, else with the cells' texts and settings taken from up to
     * 20 cell property texts (Text=, TextFont=, CellColor=, VertAlign=, RowHeight=, ...).
     * 20016 for a chunk that is neither a table nor a row. */
    STATUS AppendRow(DWORD copyContents, WORD row, const char *const *cellProperties);
    /* A positioned layer (top, left, height, width: "auto", "150px", ...; no blanks or ';',
     * else 20017) at the z-index with its text, hidden by the formula when given. Returns
     * the formula's compile status; the layer's own is in the chunk's status. */
    STATUS AppendLayer(const char *top, const char *left, const char *height, const char *width, WORD zIndex,
                       const char *properties, const char *text, const char *formula, WORD formulaLength);
    /* A hotspot of the type text (ACTION, BUTTON, POPUP, MOUSEOVER, COMPUTEDTEXT, SUBFORM,
     * FILEUPLOAD with FORMULA, LOTUSSCRIPT or JAVASCRIPT) around the text (length 0: "Action
     * Hotspot") running the code. 1028 for a type it cannot make. */
    STATUS AppendHotspot(const char *type, const char *code, WORD codeLength, const char *properties,
                         const char *text, WORD textLength);
    /* Prepares the chunk's field-data blocks for a field (name default "Untitled", type
     * "Text", kind "Editable"); appends nothing. The status of the block allocations. */
    STATUS AppendField(const char *name, const char *type, const char *kind, const char *const *texts,
                       const WORD *lengths, WORD count);

    /* ---- Appended bodies (rtchunk_append.cpp, rtchunk_append_files.cpp). ---- */
    /* The source item's body after (Append) or before (Insert) the chunk; the outcome is in
     * the chunk's status. */
    void AppendRTItem(TavixRTItem *source);
    void InsertRTItem(TavixRTItem *source);
    /* 20017 for a source that is not connected to an open note; base 0: computed. */
    STATUS AppendRTItemInternal(TavixRTItem *source, DWORD appendFlag, WORD base);
    /* The item of the note opened by server, path and note id; 20017 without path or name,
     * 1028 when the note lacks the item. */
    STATUS AppendRTItem(const char *server, const char *path, NOTEID noteId, const char *itemName);
    /* The part of that item the definition selects; 546 when it selects nothing. With
     * baseKept the paragraph-definition base already in the session is used. */
    STATUS AppendRTChunk(const char *server, const char *path, NOTEID noteId, const char *itemName,
                         const char *definition, DWORD baseKept);
    /* The body of the named form, subform or page of the item's database (0 without a name). */
    STATUS AppendFormBody(const char *form);
    STATUS AppendSubformBody(const char *subform, DWORD flag);
    STATUS AppendPageBody(const char *page);
    /* The form (given, or the note's "Form", or the database's default form) rendered with
     * the note's values. */
    STATUS AppendRenderedNote(NOTEHANDLE note, const char *form, const char *unused);
    /* A file's records by its format text and name: an image, a text or HTML file, a file
     * of CD records (".CD"). */
    STATUS AppendImportFile(const char *path, const char *format);
    /* The file attached to the note and shown as a file hotspot (options: AlreadyAttached=,
     * UseGraphic=, UseText=, Sign=). */
    STATUS AppendFileAttachment(const char *path, const char *attachmentName, DWORD flag, const char *options);
    /* A graphic from "FILE" (imported, or with Attach= kept as an attachment), "URL";
     * "ATTACHMENT" and "BUFFER" add nothing; 1028 for other sources. */
    STATUS AppendGraphic(const char *source, const char *path, const char *options);
    /* HTML from "FILE" (path: a file), inline text ("IN...", path: the text), the item's own
     * body ("BodyContext"); "URL" and "NONE" add nothing; Package= opens an HTML package.
     * The import's status (error_detail 20029: no input), 14409 for content it does not
     * take (tables nested more than eight deep), 1028 for other sources. Option keys:
     * CharEncoding= (latin1, utf8, ascii, iso2022, mac, raw), Charset= (inline text),
     * UseStyleSheet= (a file resource of the item's database), BasePathname=,
     * LocalResourcePrefix=, ResolveLocalResources=, ResolveDoclinks=, AutoAttachFiles=,
     * AllowZeroSize=, RetrieveURLImages=, BasePtSize=, Size1= to Size7=, H1Fmt= to H6Fmt=,
     * DBResource=, ImageView=, BlankAltString=, TitleField=, StoreMetaData=. Images in other
     * notes are read only with ResolveOtherNotes=Yes, and a note an image was copied from
     * is deleted only with DeleteImageNotes=Yes (never with PreserveImageNotes=Yes); both
     * default to No. */
    STATUS AppendHTML(const char *source, const char *path, const char *options);

    /* ---- Queries (rtchunk_queries.cpp). ---- */
    /* The text of the target the definition selects: the first non-empty text run, or
     * with allRuns all of them joined by the separator; at most size - 1 bytes and a NUL
     * into buffer. Its length. */
    WORD GetText(const char *definition, char *buffer, DWORD size, DWORD allRuns, const char *separator);
    /* How many targets of the definition ("Table", "Graphic") the chunk holds; -1 when the
     * definition does not parse. */
    LONG GetCount(const char *definition);
    /* Bytes (1), characters (2) or words (3) of the chunk's text. */
    WORD GetRichTextStat(WORD code);
    /* MD5 digests of the chunk's rich text (paragraph numbering aside) and of its text, as
     * 32 hexadecimal digits in the session's text buffer; buffer is not written. 0 or 263. */
    STATUS GetRichTextMD5(char *buffer);
    STATUS GetTextMD5(char *buffer);
    /* The number of the first text run (inside the chunk, or after it) matching the text
     * by the match kind ("Exact", "Starts", "Ends", "Substr") and passing the font filter;
     * 0 when none, and with status 20017 when the chunk's definition is not a simple one. */
    DWORD FindTextChunk(DWORD inside, const char *text, WORD length, const char *kind, const char *font);
    /* The same for the first table, button or layer of the type whose name matches. */
    DWORD FindNamedChunk(DWORD inside, const char *type, const char *name, WORD length, const char *kind);
    /* The chunk's attached files into the archive under the folder path; its first image as
     * the entry. 0 without archive or text; else the chunk's status. */
    STATUS AddAttachmentsToZip(zipstorage *archive, const char *folder);
    STATUS AddImageToZip(zipstorage *archive, const char *entry);

    /* ---- Graphics and attachments (rtchunk_graphics*.cpp). ---- */
    /* Checks (Verify) or repairs (FixupGraphics) every picture of the chunk; the level (0-3)
     * says how much is logged and reported. The graphic defect count. */
    WORD VerifyGraphics(WORD level);
    WORD FixupGraphics(WORD level, const char *options);
    /* Drops table records that break the structure of the chunk's tables; how many. */
    WORD Fixup(WORD level, const char *options);
    /* Rewrites the chunk's short paragraph definitions in the full 92-byte form. */
    STATUS ExpandPabDefs(const char *options);
    /* 'S' (or empty): pictures kept in attached files back inline; 'B' (or empty): bitmaps
     * to GIF images. The outcome is in the chunk's status. */
    void ConvertBitmaps(const char *letters);
    /* The chunk's first picture as a file (the path, or the path with the image's
     * extension added). 1028 without a path. */
    STATUS ExportGraphic(const char *path, const char *options);
    /* Each picture's display size from its image's own size. */
    STATUS ResetGraphicDimensions(WORD flag, const char *options);
    /* A rewrite of the chunk (the attachment icons as they are). */
    STATUS RefreshAttachmentIcon(WORD flag, const char *options);
    /* A read-only walk; 1028 without a name. */
    STATUS ExtractOLEFile(const char *name, const char *path);
    /* Makes the chunk's picture an image map with one area (named, "Default" the whole
     * picture) running the code ("FORMULA", "LOTUSSCRIPT", "JAVASCRIPT"; else 257). */
    STATUS SetImageHotspot(const char *codeType, const char *code, WORD codeLength, const char *properties,
                           const char *name, WORD nameLength);

    /* ---- Chunk edits (rtchunk_edits.cpp); each returns the chunk's status unless said
     * otherwise. ---- */
    /* Removes the chunk's records, and the attachments its file hotspots show; what follows
     * keeps a valid paragraph. */
    STATUS Remove();
    /* Remove the sections, links (flag set: URL links stay), hotspots or fields (whose
     * whole name matches the name, '*' and '?' allowed; length 0: the name's own; no name:
     * every field) of the chunk, keeping what they wrap. */
    STATUS RemoveSections();
    STATUS RemoveLinks(WORD flag);
    STATUS RemoveHotspots();
    STATUS RemoveFields(const char *name, WORD length);
    /* Every match of the text (length in characters, 0: all of it), or all text, in the
     * item's HighlightFont. 20017 without text. */
    STATUS HighlightText(const char *text, WORD length);
    STATUS Highlight(WORD flag);
    /* The font text applied to the text runs the filter passes; 0 and nothing done
     * without a font text. */
    STATUS ChangeFont(const char *font, const char *filter, WORD flag);
    /* The paragraph properties applied to the definitions that meet the alternate ones; 0
     * and nothing done without properties. */
    STATUS ChangeParagraph(const char *properties, const char *alternate, WORD flag);
    /* The first length bytes of the table properties applied to the chunk's tables; the
     * caller's text is not written. 0 and nothing done without properties or length. */
    STATUS ChangeTable(const char *properties, WORD length);
    /* Sorts a table chunk's rows by the text of a column (1-based) or, with SortBy=TabLabel,
     * by tab labels; TitleRows= rows (1 by default) stay on top while titleRows is set;
     * SecondaryCol1= to SecondaryCol5= (with SecondaryNumeric%d= and SecondaryReverse%d=)
     * order rows of equal key. 20020 for a chunk that is not a table. */
    STATUS SortByRow(WORD column, WORD titleRows, WORD numeric, WORD reverse, const char *options);
    /* Replaces the search text by the replacement where the scope text says ("TEXT",
     * "NONTEXT", "FORMULA", "HIDEWHEN", "URL", "EVERYTHING"; none: text runs). 20017
     * without either text. */
    STATUS ReplaceTextQuick(const char *search, WORD searchLength, const char *replacement, WORD replacementLength,
                            const char *scope);
    /* Sends the rename of an attachment with the options as call options; 263 when they
     * cannot be copied. */
    STATUS RenameAttachment(const char *name, WORD flag, const char *options);
    /* The named rich-text field stored as MIME becomes a rich-text field; 1028 without a name. */
    STATUS SwitchRTFieldToNotSaveAsMIME(const char *name);
    /* Sets up the HTML editor for the chunk's rich-text fields; result (room for 256 bytes
     * and a NUL), when given, receives the name of the last field switched. */
    STATUS SwitchRTFieldsToHTMLEditor(WORD flag, const char *options, char *result);
    /* Operations on MIME bodies: none runs; the note is saved when the item's AutoSave is on. */
    void AlterMIME(WORD action, DWORD p1, DWORD p2, DWORD p3, DWORD p4, const char *str1, const char *str2,
                   const char *extraDefinition, TavixRTChunk *other);

    /* ---- Keyword and wiki matching (rtchunk_link_matching*.cpp). Arguments: server (empty
     * or "@DbName": local), database path, view, key field (a formula when it starts with
     * '"', '@' or '('), result formula (optional), options (a property string, or a
     * formula). 20017 for a missing database, view or key field. ---- */
    /* Text matching a keyword of the view's documents becomes what the kind says (2386 a
     * link, 2801 append, 2802 highlight, 2803 insert, 2804 collect, 2805 popup, 2806
     * replace; any other kind 2386). Options: MinLength=, MatchText=, ReplaceExtra=,
     * SingleMatch=, WikiDelimiters=, MatchFont=, Separator=, Hotspot=. */
    STATUS LinkMatching(const char *server, const char *database, const char *view, const char *keyField,
                        const char *resultFormula, const char *options, WORD kind);
    STATUS AppendMatching(const char *server, const char *database, const char *view, const char *keyField,
                          const char *resultFormula, const char *options);
    STATUS HighlightMatching(const char *server, const char *database, const char *view, const char *keyField,
                             const char *resultFormula, const char *options);
    STATUS InsertMatching(const char *server, const char *database, const char *view, const char *keyField,
                          const char *resultFormula, const char *options);
    /* The keywords found, joined by Separator= (","), in the session's text buffer; the
     * text is not changed. */
    STATUS KeywordMatching(const char *server, const char *database, const char *view, const char *keyField,
                           const char *resultFormula, const char *options);
    STATUS PopupMatching(const char *server, const char *database, const char *view, const char *keyField,
                         const char *resultFormula, const char *options);
    STATUS ReplaceMatching(const char *server, const char *database, const char *view, const char *keyField,
                           const char *resultFormula, const char *options);
    /* Wiki texts ("((name))") become links to the view's documents of that name (view
     * "$ZVWL" when empty), URL links, file hotspots or compose hotspots. Options: Tag=,
     * WikiDelimiters=, OneWayOnly=, ResolveTags=, Form=. */
    STATUS WikiMatching(const char *server, const char *database, const char *view, const char *keyField,
                        const char *resultFormula, const char *options);

    /* ---- Events (rtchunk_events.cpp). ---- */
    /* The ActOnText handler's result, 0 without one. */
    WORD RaiseActOnText(const char *text, WORD length);
    /* Calls the QueryLinkData handler with the ids read from the texts. */
    void RaiseQueryLinkData(const char *ignored, WORD ignoredNumber, WORD linkType, const char *replicaText,
                            const char *viewText, const char *noteText, const char *text1, const char *text2,
                            const char *text3);
    void RaiseQueryExportNames(const char *descriptor, const char *fileName, const char *exportName);
    /* Hooks the chunk offers and answers with 0. */
    WORD RaiseReplaceHTMLScripting(const char *element, const char *attribute, const char *language,
                                   const char *code, const char *options);
    WORD RegexLink(const char *text1, const char *text2, const char *text3, WORD code);
    WORD RegexHighlight(const char *text1, const char *text2, const char *text3);
    WORD RegexKeywords(const char *text1, const char *text2, const char *text3);
    WORD RegexPopup(const char *text1, const char *text2, const char *text3);
    WORD RegexReplace(const char *text1, const char *text2, const char *text3);
    /* Replaces slot 1-6 by a copy of length bytes of text; any other slot stores nothing
     * and lowers the link kind by one. */
    void SetEventRetString(WORD slot, const char *text, WORD length);
    /* Frees slot 1-6. */
    void CleanupEventRetString(WORD slot);

    /* ---- Rendering (render/html/render_entry.cpp). None returns a status: the chunk's
     * status holds the render's (0 when done), and the session's text length word the
     * length of the rendered text. A picture that fails (its file or resource could not be
     * written or read) does not cut the page: the rest is rendered and the page completed,
     * and the status is then the first such picture's (unless something else failed). ---- */
    /* Renders the chunk (narrowed by definition, unless empty) in the format ("HTML",
     * "HTML 4.01", "XHTML 1.0", "XHTML", "Plain Text", "Passthrough") with the property
     * string, into buffer (capacity *bufferLength) or a buffer of its own, a file or the
     * sinks the options name. Needs the chunk's render block (set by the entries below). */
    void GenerateXML(LONG reserved, LONG mimeMode, const char *definition, const char *format,
                     const char *properties, WORD propertiesLength, char *buffer, DWORD *bufferLength,
                     WORD mimePartNumber, FILE *file, void *unused, const char *fileHint, TavixCollection *collection,
                     ActOnTextProc actOnText, QueryLinkDataProc queryLinkData, QueryExportNamesProc queryExportNames);
    void GenerateXML(LONG reserved, LONG mimeMode, const char *definition, const char *format,
                     const char *properties, WORD propertiesLength, char *buffer, DWORD *bufferLength,
                     WORD mimePartNumber, FILE *file, void *unused, const char *fileHint, TavixCollection *collection,
                     ActOnTextProc actOnText, QueryLinkDataProc queryLinkData);
    /* One MIME body part (or HTML file): *bufferLength in: the buffer's capacity, out: the
     * text's length. Without a file, text that needed a part file is attached to the note
     * as "$FILE" and attachmentName (room for 64 bytes) gets its name (else its first 8
     * bytes are zeroed). linkIcons (4: doclink, view, database, anchor) and fifthValue go
     * in and come back. */
    void GenerateHTMLToMime(LONG reserved, LONG mimeMode, const char *format, const char *properties,
                            WORD propertiesLength, char *buffer, DWORD *bufferLength, WORD mimePartNumber,
                            char *attachmentName, FILE *file, const char *fileHint, TavixCollection *collection,
                            ActOnTextProc actOnText, QueryLinkDataProc queryLinkData, LONG *linkIcons,
                            LONG *fifthValue, _Image_Offset_Info *imageOffsets, const ORIGINATORID *originatorId,
                            WORD databaseSlot);
    /* One XHTML document of an EPUB book, written as the archive entry entryName.
     * propertiesLength 0: measured. The page names its image resources by the entries the
     * book's table gives them (resources; without one, EPubImageResourcePath). Returns an
     * empty text. */
    const char *GenerateHTMLToEPub(zipstorage *zip, const char *entryName, const char *properties,
                                   WORD propertiesLength, const char *unusedText, DWORD *unusedLength,
                                   TavixCollection *collection, QueryLinkDataProc queryLinkData, LONG *linkIcons,
                                   LONG *fifthValue, void *unusedOffsets, const ORIGINATORID *originatorId,
                                   WORD databaseSlot, EPubResourceEntries *resources = nullptr);
    /* The rendered text as a new pooled copy (the caller frees it with the pool), or NULL
     * when nothing was rendered. propertiesLength 0: measured. Handlers are stored only
     * when given. */
    char *GenerateHTML(const char *definition, const char *format, const char *properties, WORD propertiesLength,
                       TavixCollection *collection, FILE *file, ActOnTextProc actOnText,
                       QueryLinkDataProc queryLinkData, QueryExportNamesProc queryExportNames);
    char *GenerateHTML(const char *definition, const char *format, const char *properties, WORD propertiesLength,
                       TavixCollection *collection, ActOnTextProc actOnText, QueryLinkDataProc queryLinkData);
    char *GenerateHTML(const char *definition, const char *format, const char *properties, WORD propertiesLength,
                       TavixCollection *collection, FILE *file, ActOnTextProc actOnText,
                       QueryLinkDataProc queryLinkData);
    char *GenerateHTML(const char *definition, const char *format, const char *properties, WORD propertiesLength,
                       TavixCollection *collection, ActOnTextProc actOnText, QueryLinkDataProc queryLinkData,
                       QueryExportNamesProc queryExportNames);

    /* Writes the canonical definition text of a chain ("Everything" for none) into output,
     * which holds `size` bytes; a longer text is cut (always NUL-terminated). */
    static void CalculateDefinition(const chunkdef_info *chain, char *output, size_t size = ZV_SCRATCH_SIZE);
};

/* Makes the chunk's ActOnText handler the sink of a render's output events
 * (rtchunk_render_events.cpp); the render entries call it. */
void ConnectChunkRenderEvents();

#endif
