/* The printer's output stream: a file, or a memory buffer that spills into a temporary file
 * of the session's temporary directory when it is full (the record store prints MIME bodies
 * this way). */
#ifndef ZV_IMPORT_HTML_OUTPUT_STREAM_H
#define ZV_IMPORT_HTML_OUTPUT_STREAM_H

#include <stddef.h>
#include <stdio.h>

#include "zvp/types.h"

#define OUT_SPILL_NAME_SIZE 256
#define OUT_SPILL_PATH_SIZE 520

struct _out {
    int encoding;                /* ENC_* of the bytes written */
    int state;                   /* ISO-2022 shift state */
    FILE *fp;                    /* output file; set by the spill */
    char *buffer;                /* memory buffer receiving the output when no file is set */
    DWORD capacity;              /* its size */
    DWORD length;                /* bytes stored */
    char spill_name[OUT_SPILL_NAME_SIZE]; /* name of the spill file */
    char spill_path[OUT_SPILL_PATH_SIZE]; /* the temporary directory and the name */
    char *extra_text;            /* printed right after the body start tag, then emptied */
    DWORD dropped;               /* bytes dropped because no spill file could be made: output
                                    never passes the buffer */
};
typedef struct _out Out;

ZVP_BEGIN_DECLS

/* Points the stream at a memory buffer of `capacity` bytes: no file, length 0. Returns the
 * stream; NULL when the stream, the buffer or the capacity is missing. */
Out *OpenOutputForText(Out *out, char *buffer, DWORD capacity);

/* One byte of output: into the file when one is set; dropped without a buffer; otherwise
 * into the buffer. When the buffer is full the stream spills: the first of "$MIME_PART",
 * "$MIME_PART_1" ... "$MIME_PART_1999" that can be created anew in the temporary directory
 * (exclusively, readable by the owner only) receives the buffer's bytes, the buffer then
 * holds the file's name (length = its length), and the file takes all further output. The
 * owner closes the file. When no file can be made, or the name would not fit the buffer,
 * the buffer stays full and every further byte is dropped (counted in `dropped`). */
void Tavix_putc(unsigned int c, Out *out);

/* `length` bytes of output, as many Tavix_putc calls would write them. */
void WriteOutBytes(Out *out, const char *bytes, size_t length);

/* One character (a code point, or for raw output a byte) in the stream's encoding. The
 * printer writes characters the encoding cannot hold as references before this. */
void WriteOutChar(unsigned int c, Out *out);

ZVP_END_DECLS

#endif
