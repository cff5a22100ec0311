/* Inside the parser binding: how an input stream becomes the bytes the parser library reads.
 *
 * The library always reads UTF-8 with LF line ends. The stream's characters are decoded as
 * the importer's reader defines them (input_stream.h) and re-encoded; what the library would
 * otherwise lose travels as private-use marks (plane 16), which the copy into the importer's
 * tree turns back into what they stand for:
 *   - a raw (LMBCS) byte of 0x80 and above, or a control character of raw input;
 *   - a space that stands for the source's non-breaking space (byte 0xFF of a text or body),
 *     which the library must not merge with its neighbours;
 *   - before "&nbsp" and before a numeric reference to 160: the entity's U+00A0 is a plain
 *     space, or by encoding a space or U+00A0;
 *   - a code point of the source in the marks' own range, escaped.
 * A scan of the prepared bytes then checks the nesting depth (the library recurses once per
 * level), indexes the lines (node positions are lines and columns), notes whether the
 * input ends inside a quoted attribute value, and finds what a repair changes before the
 * library reads the bytes: the shapes of markup the library would parse for ever, nesting
 * deeper than the library's tree may be (PARSE_MAX_TREE_DEPTH), and fonts left open that
 * the library would copy into every later block (PARSE_MAX_OPEN_FONTS). */
#ifndef ZV_IMPORT_HTML_PARSE_INPUT_H
#define ZV_IMPORT_HTML_PARSE_INPUT_H

#include <stddef.h>

#include "import/html/input_stream.h"
#include "zvp/types.h"

/* Marks (code points). */
#define MARK_RAW_BASE 0x10FE00u        /* + byte: a raw byte */
#define MARK_BASE 0x10FF00u
#define MARK_NBSP_ENTITY 0x10FF01u     /* before "&nbsp": a plain space that does not merge */
#define MARK_NUM160_AFTER_TEXT 0x10FF02u  /* before a reference to 160; the character before */
#define MARK_NUM160_AFTER_WHITE 0x10FF03u /* it was not white / was white */
#define MARK_KEPT_SPACE 0x10FF04u      /* a space that does not merge */
#define MARK_ESCAPE_FE 0x10FF0Eu       /* the raw-byte mark after it is the source's U+10FExx */
#define MARK_ESCAPE_FF 0x10FF0Fu       /* ... U+10FFxx */
#define MARK_LIMIT 0x10FF10u           /* first code point above the marks */

/* Bytes prepared for the library (parser blocks). */
struct parse_input {
    char *data;
    size_t length;
    size_t capacity;
};

/* A change of the prepared bytes before the library reads them: the `length` bytes at `at`
 * give way to the `insert_length` bytes of the scan's inserts from `insert_at`. */
struct source_edit {
    DWORD at;
    DWORD length;
    DWORD insert_at;
    DWORD insert_length;
};

/* The column of a character of the prepared bytes. */
struct column_mark {
    DWORD at;
    DWORD column;
};

/* What the scan of the prepared bytes found. */
struct parse_scan {
    BOOL too_deep;                 /* nesting passes PARSE_MAX_NESTING, after the flattening */
    BOOL ends_in_quoted_value;     /* the input ends inside a quoted attribute value */
    DWORD attributes_dropped;      /* attributes past PARSE_MAX_ATTRIBUTES the repair drops */
    DWORD long_names_dropped;      /* attributes named longer than PARSE_MAX_ATTRIBUTE_NAME */
    DWORD fonts_dropped;           /* font elements past PARSE_MAX_OPEN_FONTS none could make room for */
    DWORD fonts_unneeded;          /* font elements across blocks that add nothing to those open */
    DWORD fonts_ended;             /* font elements closed early to make room past PARSE_MAX_OPEN_FONTS */
    DWORD fonts_shadowed;          /* font elements across blocks closed early under one that sets
                                      all they set (opened again when it closes) */
    DWORD *line_starts;            /* offset of each line (parser block) */
    DWORD line_count;
    column_mark *column_marks;     /* one every few bytes of every line and at each line start,
                                      made when a position lies far into a line (parser block) */
    DWORD column_mark_count;
    source_edit *edits;            /* the repair's changes, in order (parser block) */
    DWORD edit_count;
    char *inserts;                 /* the bytes the edits insert (parser block) */
    DWORD insert_length;
};

ZVP_BEGIN_DECLS

/* Prepares once what every parse uses (the library's message codes, the UTF-8 set of the
 * platform's translation); InitLumbrix(1) calls it. */
void PrepareParseTables(void);

/* The stream's characters as UTF-8 with marks and LF line ends, then the entity marks. */
void PrepareParseInput(StreamIn *in, parse_input *out);

/* Scans the prepared bytes (HTML, or XML when xml is set). */
void ScanParseInput(const parse_input *input, BOOL xml, parse_scan *scan);

/* Makes the scan's edits to the prepared bytes (the end tags the library would loop on
 * taken out, nesting past PARSE_MAX_TREE_DEPTH flattened, attributes past their bounds
 * dropped, fonts left open across blocks that add nothing dropped, and fonts past
 * PARSE_MAX_OPEN_FONTS ended and opened again) and scans them again; nothing when the scan
 * found nothing to edit or the input nests too deep to parse. */
void RepairParseInput(parse_input *input, BOOL xml, parse_scan *scan);

/* Frees the scan's blocks. */
void FreeParseScan(parse_scan *scan);

/* Test hook: with 1 the scan keeps every font element as written (no PARSE_MAX_OPEN_FONTS,
 * nothing dropped as adding nothing), so that an import can be compared with one the scan
 * left as it was; 0 restores. */
void ParseTestKeepEveryFont(BOOL keep);

/* One attribute of a start tag in the prepared bytes. */
struct source_attribute {
    const char *name;
    size_t name_length;
    BOOL has_value;                /* written with '=' (and a value, maybe empty) */
    const char *value;             /* the value without its quotes (with has_value) */
    size_t value_length;
};

/* Reads the next attribute of a start tag whose name *p has passed. 1 with the attribute;
 * 0 at the tag's end, *p then after its '>' (after "/>" with *selfClosed set), at a '<'
 * that begins markup (the tag was not closed) or at `end` (*inQuote set when the input ends
 * inside a quoted value). */
BOOL NextSourceAttribute(const char **p, const char *end, source_attribute *attribute, BOOL *selfClosed,
                         BOOL *inQuote);

/* The offset of a line and column (1-based, columns counted in characters with tab stops
 * every 8) in the prepared bytes; `length` when it lies beyond them. Positions asked in
 * increasing order are found in time proportional to the distance between them, others far
 * into a long line from marks of the columns made once for the whole input. */
size_t ParseInputOffset(const parse_input *input, parse_scan *scan, DWORD line, DWORD column);

/* The bytes of the source a stream offers without moving on (a file stream reads ahead
 * first); *length 0 when the next character needs the full reader. */
const BYTE *StreamBlock(StreamIn *in, size_t *length);
/* Moves past `count` bytes of the block. */
void StreamSkip(StreamIn *in, size_t count);
/* The bytes the stream still holds, as far as known without reading (0 when unknown). */
size_t StreamSizeHint(StreamIn *in);
/* Whether a byte 0xFF of this stream reads as -1 (text and body sources). */
BOOL StreamReadsSigned(const StreamIn *in);

ZVP_END_DECLS

#endif
