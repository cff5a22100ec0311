/* The text of an iteration export: every byte written around and between the values (the
 * header block and byte-order mark, the CSV title row and rows, the JSON flavours with their
 * frames, document heads and chunk objects, the repeat columns and entries, the Watson answer
 * units), and the value of each definition for a document with its text by data type,
 * written once into its row.
 *
 * The export fills two plain structures and hands both to the writers: iter_writer_state
 * (what the output looks like, and the document being written) and iter_value_context
 * (where values come from and how rich text is rendered). Every writer appends to the
 * export's output through iter_output: append text, and deliver at the moments the export's
 * delivery rules name. Renderers that write a rich-text value straight into the output file
 * or the collection's ActOnText hook do so after the waiting text was delivered, so the
 * output stays in order.
 *
 * A value appears once in its row: a value the export holds as text is written by one
 * writer with the quoting of its kind (CSV) or the JSON escaping; a value a renderer wrote
 * into the file or the hook is complete, and the writer adds only the closing double quote
 * a JSON string needs. JSON output always parses; CSV rows have the title row's columns. */
#ifndef ZV_COLLECTIONS_ITERATION_OUTPUT_H
#define ZV_COLLECTIONS_ITERATION_OUTPUT_H

#include <stddef.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "collections/iteration_definitions.h"
#include "toolkit/session/session.h"
#include "zvp/types.h"

class TavixCollection;
class TavixRTItem;
namespace zvfiles {
class ExportStage;
}

/* ---- The export's output ---- */

/* Moments at which waiting text is handed on. */
#define ITER_DELIVER_FRAME 1 /* after the JSON header, between documents and chunk objects */
#define ITER_DELIVER_FIELD 2 /* after each field */
#define ITER_DELIVER_ALL 3   /* before a rendering, around the Watson units: whatever waits */

/* The export's output as the writers see it. append takes any length; deliver hands the
 * waiting text to file, to the collection's ActOnText hook (to_event) or keeps it, by the
 * export's rules for the moment. file is where delivered text and renderers go; the Watson
 * units swap in a file of their own for a while, so deliver writes to whatever file holds. */
struct iter_output {
    void *owner;                                                    /* the export's state */
    void (*append)(iter_output *output, const char *text, size_t length);
    void (*deliver)(iter_output *output, WORD moment);
    FILE *file;                                                     /* NULL: no output file */
    int to_event;                                                   /* OutputToEvent= on */
};

/* Appends text (NUL-terminated in the second form); nothing for a missing output or text. */
void IterAppend(iter_output *output, const char *text, size_t length);
void IterAppend(iter_output *output, const char *text);
/* Delivers for the moment; nothing without a deliver routine. */
void IterDeliver(iter_output *output, WORD moment);

/* ---- What the output looks like ---- */

/* JSON flavours. */
#define ITER_JSON_PLAIN 0
#define ITER_JSON_DUDIVI 1
#define ITER_JSON_CLOUDANT 2
#define ITER_JSON_MONGODB 3
#define ITER_JSON_WATSON 4

/* Repeat modes (which rows a document has). */
#define ITER_REPEAT_NONE 0
#define ITER_REPEAT_CHUNK 1
#define ITER_REPEAT_ITEM 2
#define ITER_REPEAT_RESPONSE 3
#define ITER_REPEAT_ATTACHMENT 4

#define ITER_SEPARATOR_SIZE 12        /* a CSV separator of at most 11 characters */
#define ITER_OBJECT_NAME_SIZE 64      /* at most 63 characters */
#define ITER_UNID_TEXT_SIZE 33
#define ITER_LINK_DIRECTORY_SIZE 133  /* at most 132 characters */
#define ITER_LINK_EXTENSION_SIZE 12   /* '.' and at most 10 characters */
#define ITER_DEFAULT_OBJECT_NAME "orvin-results"

/* The writer state of one export. The export zero-fills it, sets the options, and for every
 * document the UNID texts (IterDocumentTexts); the writers keep need_separator. */
struct iter_writer_state {
    WORD format;                                   /* ITER_FORMAT_* bits: CSV, JSON, plain, HTML */
    WORD flavour;                                  /* ITER_JSON_* */
    int single;                                    /* Single=: one document as one object */
    char separator[ITER_SEPARATOR_SIZE];           /* CSV; empty means "," (JSON always uses ",") */
    int pretty;                                    /* PrettyPrint=: every key after "\n    " */
    char object_name[ITER_OBJECT_NAME_SIZE];       /* IterObjectName */
    int include_unid;                              /* IncludeUNID= */
    int include_parent_unid;                       /* IncludeParentUNID= */
    int include_hash;                              /* IncludeHash= */
    int include_repeat_info;                       /* IncludeRepeatInfo= */
    int field_titles;                              /* FieldTitles= */
    int all_items;                                 /* AllItems=: missing values keep their JSON key */
    const char *href_base;                         /* HREFBase= (Dudivi), NULL when absent; not owned */
    int link_path;                                 /* every row carries a link path */
    char link_directory[ITER_LINK_DIRECTORY_SIZE]; /* LinkURLDirectory= */
    char link_extension[ITER_LINK_EXTENSION_SIZE]; /* IncludeLink=, with its '.' */
    WORD repeat_mode;                              /* ITER_REPEAT_* */
    WORD repeat_items;                             /* item mode: the leading Main definitions repeated */
    int definition_note;                           /* Watson with a definition note: the units close
                                                    * each document's object */
    /* The document being written. */
    UNIVERSALNOTEID unid;
    char unid_text[ITER_UNID_TEXT_SIZE];           /* 32 upper-case hexadecimal digits */
    char parent_unid_text[ITER_UNID_TEXT_SIZE];    /* "$REF" as text, or 32 zeros */
    /* A value or entry was written and the next one needs its separator. */
    int need_separator;
};

/* The object name of ObjectName= (value NULL when absent): letters, digits and '-' kept,
 * the first kept character a letter, at most 63 characters; "orvin-results" when nothing is
 * kept. name holds ITER_OBJECT_NAME_SIZE bytes. */
void IterObjectName(const char *value, char *name);
/* The document's UNID and its texts: the UNID as 32 upper-case hexadecimal digits, the
 * parent's from the note's "$REF" item (at most 32 characters), 32 zeros without one. */
void IterDocumentTexts(iter_writer_state *writer, const UNIVERSALNOTEID *unid, NOTEHANDLE note);
/* The chunk target of chunk row n: the definition with n in place of its last '*' ("Table
 * 1.Row *" row 2: "Table 1.Row 2"), else the definition, a blank and n. */
std::string IterChunkTarget(const char *definition, DWORD row);

/* ---- Frames (the export calls these at the start, between documents and at the end) ---- */

/* With directPrint not empty: the "Content-Type" header block (JSON, or the CSV pair naming
 * directPrint) with CR LF line ends and an empty line; then with addBom the bytes EF BB BF. */
void WriteIterHeaderBlock(const iter_writer_state *writer, const char *directPrint, int addBom, iter_output *output);
/* CSV with FieldTitles=: the title row, naming exactly the columns its rows carry (repeat
 * columns, MD5HASH in attachment mode, UNID, PARENTUNID, LINKPATH, the output names of the
 * definitions in row order, "Pos%d" after repeated items), ended by "\n". */
void WriteIterTitleRow(const iter_writer_state *writer, const _ConvertContext13 *definitions, iter_output *output);
/* The JSON header of the flavour (before the first document, delivered). */
void WriteIterJSONHeader(const iter_writer_state *writer, iter_output *output);
/* The separator before a document after the first (",\n"), or before a chunk object after the
 * first ("," with "\n" for MongoDB, Watson and Dudivi); delivered. */
void WriteIterJSONSeparator(const iter_writer_state *writer, int chunkObject, iter_output *output);
/* The JSON trailer; count is the plain flavour's "Count". */
void WriteIterJSONTrailer(const iter_writer_state *writer, DWORD count, iter_output *output);

/* ---- Rows ---- */

/* Kinds of row. */
#define ITER_ROW_PLAIN 0
#define ITER_ROW_CHUNK 1          /* name: the repeated item; target: the chunk definition */
#define ITER_ROW_ATTACHMENT 2     /* name: the attachment's name */
#define ITER_ROW_FILE 3           /* name: a rich-text field's file ("<UNID>_<item>.htm") */
#define ITER_ROW_NO_ATTACHMENTS 4 /* a document without attachments */

/* The head of one row, as the repeat mode decides it. */
struct iter_row {
    WORD kind;                   /* ITER_ROW_* */
    int repeat_columns;          /* the row carries its repeat columns or entries */
    const char *name;
    const char *target;
    DWORD number;                /* row number from 1 */
    DWORD count;                 /* rows of the document */
    const char *md5;             /* an attachment's MD5 (32 digits) with IncludeHash=; NULL: zeros */
};

/* The head of a row: CSV repeat columns, hash, UNID, parent UNID and link path; JSON the
 * chunk object's "{" and entries, or the attachment entries. */
void WriteIterRowHead(iter_writer_state *writer, const iter_row *row, iter_output *output);
/* The end of a row: CSV "\n"; JSON "}" (after "\n" with PrettyPrint=), except in the Watson
 * flavour with a definition note, whose answer units close the object. */
void WriteIterRowEnd(iter_writer_state *writer, iter_output *output);

/* ---- Values ---- */

/* RTFieldsToFiles= */
#define ITER_RT_FILES_OFF 0
#define ITER_RT_FILES_HTML 1 /* "<directory><UNID>_<item>.htm" */
#define ITER_RT_FILES_MIME 2 /* "MHT" or "Web Archive": ".mht" */

/* One list of a repeated item (item mode): its entries and the current one. */
struct iter_repeat_list {
    std::vector<std::string> entries; /* at most 127 characters each */
    size_t position;                  /* entries.size(): used up */
};

/* Where the values of a row come from and how rich text is rendered. */
struct iter_value_context {
    ZADLsiSession *session;
    TavixCollection *collection;     /* hooks, log file, ExportErrorState, LastToolkitStatus */
    NOTEHANDLE document;             /* Main level; receives the "$$" variables (never saved) */
    NOTEHANDLE related;              /* Resp, Prnt and Link levels; 0: their values are missing */
    DBHANDLE database;               /* the document's database (the special "#DB" names) */
    const char *render_properties;   /* passed to the renderers; never changed */
    const char *rendering_format;    /* "XHTML", "HTML", ... */
    const char *output_directory;    /* ends in '/' or is empty */
    const char *attachment_directory;
    /* The folder of the export's pictures and attachments as a link from a rich-text
     * field's own page (RTFieldsToFiles=), which sits in the attachment directory: "./" when
     * the files are beside it, "../" when they are in the output directory. NULL: the
     * render properties' own links (the export chose no folders). */
    const char *page_url_directory;
    /* Where the files named in those directories are written until the output is whole;
     * NULL: at their names (IterWrittenPath). */
    const zvfiles::ExportStage *stage;
    /* The first file beside the output that could not be written (an extracted attachment,
     * a rich-text field's file, a picture): it fails the export, which then puts nothing in
     * place. */
    STATUS file_status;
    /* The first rendering of a rich-text field of the document now written that failed
     * (the renderer's status) and the field's name: its value would be cut, so the
     * document is left out of the output and fails the export. 0: none. */
    STATUS render_failure;
    const char *render_failure_item;
    int charset_loaded;              /* the session's output character set is the export's */
    WORD charset_id;                 /* that set's id (renderings translate into it) */
    WORD iso_form;                   /* ISODate= 0-7 */
    int plain;                       /* Fmt asks for plain text */
    WORD rt_files;                   /* ITER_RT_FILES_* */
    int rich_text_event;             /* RichTextEvent=: items go to the ActOnResult hook first */
    const char *repeat_body;         /* chunk mode: RepeatBody= */
    const char *repeat_chunk;        /* chunk mode: RepeatChunk= */
    DWORD row;                       /* row number from 1 */
    DWORD row_count;
    int first_pass;                  /* item mode: the pass that builds the lists */
    iter_repeat_list *repeat_lists;  /* item mode: one per repeated definition */
};

/* Level numbers of WriteIterField (the tables of _ConvertContext13). */
#define ITER_LEVEL_MAIN 0
#define ITER_LEVEL_PRNT 1
#define ITER_LEVEL_RESP 2
#define ITER_LEVEL_LINK 3

/* Computes one definition's value on the note of its level and writes it into the row:
 * found values by their type, missing ones by the definition's kind (CSV keeps the column;
 * JSON keeps the key with AllItems=), rich text rendered or written to a file of its own,
 * variables stored in the document and not written. index is the definition's place in its
 * level's table. A fault thrown while a rich-text field is handled is caught: the row goes
 * on without that value and ExportErrorState becomes 42. */
void WriteIterField(iter_writer_state *writer, iter_value_context *context, _ITER_ITEM *definition, WORD level,
                    WORD index, iter_output *output);
/* Every field of a row in the order Main, Resp, Prnt, Link (Main reads the document, the
 * others the related note), delivering after each; in attachment mode rich-text definitions
 * have no column. */
void WriteIterFields(iter_writer_state *writer, iter_value_context *context, _ConvertContext13 *definitions,
                     iter_output *output);

/* JSON, when neither chunks nor items are repeated: "{" and the head of the context's
 * document ("@href", "@unid"/"_id"/"UNID", the Dudivi "@noteid", "@created", "@modified",
 * "@authors", "@form", the parent UNID, "LINKPATH"). Texts of the note are translated and
 * escaped like values. */
void WriteIterJSONDocumentHead(iter_writer_state *writer, const iter_value_context *context, iter_output *output);

/* ---- Watson answer units ---- */

/* The Watson flavour's templates and the definition note that names titles and headings. */
struct iter_watson {
    NOTEHANDLE definition_note;     /* DocTitle, BodyTitle, BodyHdr, IterationTitle, IterHdr */
    const char *body_template;      /* FormatBody prepared by PrepareIterTemplate; NULL: none */
    const char *iteration_template; /* FormatIteration likewise */
};

/* The answer units after a document's rows: "answer_units" with the path of the
 * document's own ".htm" (format bit 8) or ".txt" (bit 4) file, which is written here
 * (output directory, UNID), or, for pure JSON, the body and iteration units themselves.
 * Templates have their "$$" variables replaced from the document. Closes the object. */
void WriteIterAnswerUnits(iter_writer_state *writer, iter_value_context *context, const iter_watson *watson,
                          iter_output *output);

/* ---- Shared with the export ---- */

/* Images prepared (ConvertBitmaps without letters) and records loaded when none are. */
void PrepareIterRichText(TavixRTItem *item);

/* The path a file named path is written at until the export is whole (in its stage). */
std::string IterWrittenPath(const iter_value_context *context, const std::string &path);
/* The stem of the names of the context's document's files (unid its UNID text): the UNID,
 * or the numbered stem the export's namer gives a second document of that UNID (another
 * database's). */
std::string IterDocumentStem(const iter_value_context *context, const char *unid);
/* The number the export's namer gives a file of the context's document, `what` telling
 * which of its files it is (an attachment's place, a field's name), whose path with a
 * number path(n) forms (n 1: its own name): the first from `first` on whose path the
 * export gave no other file. 0 when none is free: logged, and kept as the context's
 * file_status, which fails the export. */
unsigned IterGiveName(iter_value_context *context, const char *unid, const std::string &what,
                      const std::function<std::string(unsigned)> &path, unsigned first = 1);
/* Writes the item to the file named path (at its written path), made whole: an XHTML page,
 * or with mime a MIME web archive, with the properties. A file that cannot be made or
 * written is logged and kept as the context's file_status; an item the renderer refuses
 * (nothing to render) writes no file. With linkHooks the page's links are asked of the
 * context's collection, as a row's are. True when the file was written. */
bool WriteIterItemFile(iter_value_context *context, TavixRTItem *item, const std::string &path, bool mime,
                       const char *properties, bool linkHooks = false);

#endif
