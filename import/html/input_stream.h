/* Input streams of the HTML parser: a file, a text in memory, or the text records of a
 * loaded rich-text body. ReadCharFromStream yields the source's characters as the parser
 * reads them; the parse (parser.h) reads whole blocks of the same characters at a time. */
#ifndef ZV_IMPORT_HTML_INPUT_STREAM_H
#define ZV_IMPORT_HTML_INPUT_STREAM_H

#include <stdio.h>

#include "import/html/parse_tree.h"
#include "zvp/types.h"

struct body_context;

/* The end value of ReadCharFromStream. */
#define STREAM_END (-1)

/* Size of a file stream's read-ahead. */
#define STREAM_FILE_BLOCK 65536

struct _streamin {
    int state;                   /* ISO-2022 shift state */
    int pushed;                  /* a character was pushed back ... */
    int pushed_char;             /* ... this one */
    int curcol;                  /* position of the next character */
    int curline;
    int encoding;                /* ENC_* of the source */
    FILE *file;                  /* file source (the opener's; closed by its owner) */
    int entity_space;            /* the last character read is a space standing for a
                                    non-breaking space of the source */
    const char *text;            /* text source, its length and the next position */
    DWORD text_length;
    DWORD text_position;
    struct body_context *body;   /* body source: its read position is the body's current
                                    record and text cursor */
    void *body_extra;            /* the caller's value kept with the body */
    Lexer *lexer;                /* lexer reading the stream */
    BYTE *file_block;            /* file source: read-ahead block, its bytes and the next */
    DWORD file_block_length;
    DWORD file_block_position;
    int file_end;                /* the file has no more bytes */
};
typedef struct _streamin StreamIn;

ZVP_BEGIN_DECLS

/* A stream over an open file, in the current encoding; line and column 1. The streams'
 * memory is the parser's: when it runs out, a fatal parser error is written and NULL
 * returned. */
StreamIn *OpenInput(FILE *file);
/* A stream over `length` bytes of text; length 0 means up to the terminating NUL. */
StreamIn *OpenInputFromText(const char *text, DWORD length);
/* A stream over the body's text records: the record after the body's current record (the
 * first record when there is none) becomes current; a paragraph record there leaves the
 * cursor clear (no space comes of it), otherwise records are skipped up to a text record
 * (the cursor at its text) or a paragraph record. */
StreamIn *OpenInputFromBodyContext(struct body_context *body, void *bodyExtra);
/* Frees the stream; a file stays open. */
void FreeInputStream(StreamIn *in);

/* The next character, or STREAM_END. File: the next byte. Text: the next byte as a signed
 * 8-bit value. Body: the next byte of the current text record's text as a signed value,
 * moving on to the next text record when it is read, a paragraph record between them giving
 * one space. A value of -1 (byte 0xFF) reads as 255 in raw, UTF-8 and ISO-2022 encodings,
 * and as a space with entity_space set in the others. Then, ISO-2022: the shift states;
 * UTF-8: a lead byte takes its continuation bytes. */
int ReadCharFromStream(StreamIn *in);

ZVP_END_DECLS

#endif
