/* Base64 (the standard alphabet with '=' padding) in the line layouts the system writes.
 *
 * Every writer takes a line mode and a break flag. Break flag 0: one unbroken string.
 * With breaks: mode 0 lines of 76 characters ended by CR LF; mode 1 (and any mode above 3)
 * 76 and LF; mode 2 iCalendar folding, 72 characters, LF, and one space opening every
 * further line; mode 3 as mode 0, then the line JSON-escaped (CR, LF and '/' become
 * "\r", "\n" and "\/"). Mode 3 without breaks still escapes '/'. The last line, short or
 * full, also ends with its line end. */
#ifndef ZV_TOOLKIT_ENCODE_BASE64_H
#define ZV_TOOLKIT_ENCODE_BASE64_H

#include <stdio.h>

#include <array>

#include "toolkit/session/session.h"
#include "zvp/note.h"
#include "zvp/object.h"

class record_storage;

#define B64_MODE_CRLF 0
#define B64_MODE_LF 1
#define B64_MODE_ICAL 2
#define B64_MODE_JSON 3

#define B64_LINE_CHARS 76      /* characters of a full line */
#define B64_LINE_BYTES 57      /* input bytes of a full line */
#define B64_ICAL_LINE_CHARS 72 /* mode 2, continuation layout */
#define B64_ICAL_LINE_BYTES 54
#define B64_INDENT_LINE_CHARS 68 /* mode 2, indented layout of the attachment encoder */
#define B64_INDENT_LINE_BYTES 51
#define B64_CACHE_BLOCK 32671  /* cache encoders store their text once it is longer than this */

/* State of the streaming encoder that the platform's extraction hands back with every
 * piece of content. Zero it, then set the target (file, else output, else session and
 * cache_name) and the mode. line_end (with line_end_length) selects the attachment
 * encoder's layout: lines of 76 characters (mode 2: one space, 68 characters and LF);
 * without it lines follow the standard layouts above. */
struct base64_stream_state {
    ZADLsiSession *session;  /* owner of the cache target; NULL for a buffer or FILE */
    char cache_name[16];
    LONG line_position;      /* letters already in line */
    LONG bit_count;          /* input bits waiting in the accumulator: 0, 2 or 4 */
    LONG final_bit_count;    /* bit count when the content ended; decides the padding */
    DWORD accumulator;       /* waiting input bits, newest lowest */
    DWORD last_value;
    BYTE last_char;
    char line[80];           /* letters of the current line */
    DWORD total;             /* characters produced; the write offset of a buffer target */
    char *output;
    FILE *file;
    WORD mode;
    const char *line_end;    /* "\r\n" or "\n": attachment layout */
    WORD line_end_length;
};

/* Render-aware encoding: how an encoder that stages its text in a buffer hands it to the
 * HTML renderer. The renderer fills both entries; an unset entry turns the hand-over off. */
struct Base64RenderHooks {
    /* The output buffer size of the render context; 0 when it gives none. */
    DWORD (*output_size)(xml_properties *context);
    /* Appends the text at the end of the renderer's output text and runs its translation,
     * encoding and output steps as the context asks. */
    STATUS (*flush)(xml_properties *context, const char *text, DWORD length);
};
extern Base64RenderHooks gBase64RenderHooks;

/* The pair table: entry i * 64 + j holds the letter of i then the letter of j, in memory
 * order, so that 12 input bits give two letters with one look-up. */
extern const std::array<WORD, 4096> NewAlphabet;

ZVP_BEGIN_DECLS

/* The 64 letters in order and a NUL. */
extern const char alphabet[65];
/* 1: NewAlphabet is filled (it is a constant, filled before the program runs). */
extern DWORD NewAlphabetSetup;
void SetupNewAlphabet(void);

/* 6-bit value of a letter; -2 for '='; -1 for anything else. */
int cvt_ascii(unsigned char c);

/* Decodes length characters of text: skips everything before the first letter or '=',
 * then ignores every character outside the alphabet (padding, line ends, blanks, NULs).
 * Writes at most length * 3 / 4 bytes; returns the number written. */
DWORD B64ToBinaryL(const char *text, BYTE *output, DWORD length);

/* The exact number of characters GenerateBase64StreamFromBuffer writes for the data, in
 * every mode and layout: 4 * ceil(n / 3) letters, plus in mode 3 one '\' per '/' letter;
 * with breaks, per started line of 76 (mode 2: 72) letters, 2 for CR LF (mode 0), 4 for the
 * escaped "\r\n" (mode 3), 1 for LF (other modes), and in mode 2 one space before each
 * line but the first. The NUL behind the text is not counted. 0 for no data or length 0;
 * saturates at 0xFFFFFFFF. */
DWORD Base64StreamLengthFromBuffer(const BYTE *data, DWORD length, WORD mode, DWORD breaks);

/* Encodes data to the FILE, else appends it to output at offset 0 and NUL-terminates it.
 * Returns the characters placed in output (escaping included), 0 with a FILE, and 0
 * without data, length or target. The session is not used. */
DWORD GenerateBase64StreamFromBuffer(ZADLsiSession *session, char *output, const BYTE *data, DWORD length,
                                     FILE *file, WORD mode, DWORD breaks);

/* Encodes data into the named cache (kind 0; "n/a" without a name) in lines of 76
 * characters ended by LF (lf non-zero) or CR LF, collected in the session's text buffer.
 * Returns the characters stored. */
DWORD GenerateBase64StreamFromBufferToCache(ZADLsiSession *session, const BYTE *data, DWORD length,
                                            const char *cacheName, WORD lf, DWORD breaks);

/* Lays out text that is already Base64 in the lines of the mode, like
 * GenerateBase64StreamFromBuffer (same targets and result). */
DWORD IncludeBase64Stream(ZADLsiSession *session, char *output, const char *text, DWORD length, FILE *file,
                          WORD mode, DWORD breaks);

/* Encodes the note's attachment to the FILE, else into output (NUL-terminated), in lines
 * of 76 characters (mode 2: one space, 68 characters and LF on every line) ended by CR LF
 * (modes 0 and 3) or LF. Returns the characters placed in output (0 with a FILE or for an
 * empty attachment), or a status: 1028 no such attachment, a failing walk, extraction or
 * read (logged "%s: Error reading attached file %s in %s"). A compressed attachment whose
 * object is no smaller than the file is repaired through a private temporary file. */
DWORD GenerateBase64StreamFromAttachment(ZADLsiSession *session, NOTEHANDLE note, char *output, const char *name,
                                         ENCRYPTION_KEY *key, FILE *file, WORD mode);
/* Streams the attachment's Base64 into the named cache (kind 0) in the standard layout
 * of the mode. The characters produced, 1028 when missing, or the failing status. */
DWORD GenerateBase64StreamFromAttachmentToCache(ZADLsiSession *session, NOTEHANDLE note, const char *cacheName,
                                                const char *name, ENCRYPTION_KEY *key, WORD mode);
/* The two above for an attachment item the caller has found (its item and file object, as
 * FindAttachmentItem or an AttachmentIndex gives them); the name only goes into messages. */
DWORD GenerateBase64StreamFromAttachmentItem(ZADLsiSession *session, NOTEHANDLE note, BLOCKID item,
                                             const FILEOBJECT &object, const char *name, char *output,
                                             ENCRYPTION_KEY *key, FILE *file, WORD mode);
DWORD GenerateBase64StreamFromAttachmentItemToCache(ZADLsiSession *session, NOTEHANDLE note, BLOCKID item,
                                                    const char *cacheName, ENCRYPTION_KEY *key, WORD mode);

/* Output length of the image run at an image header node (its data size, or that of a
 * second header 0x52 right after it): lines of 76 characters, with breaks one (lf
 * non-zero) or two line-end characters per line. 0 when node is no image header with a
 * record after it. */
DWORD Base64StreamLengthFromCDRecords(record_storage *node, WORD lf, DWORD breaks);
/* Encodes the image run at an image header node (optional 0x52, then segments) to the
 * FILE, else into output, laid out as GenerateBase64StreamFromBuffer. With a render
 * context the buffer is handed to the renderer (gBase64RenderHooks) whenever more than
 * half its output size is staged. Returns the characters left in output; 0 with a FILE
 * or when node does not start an image run. */
DWORD GenerateBase64StreamFromCDRecords(ZADLsiSession *session, char *output, record_storage *node, FILE *file,
                                        WORD mode, DWORD breaks, xml_properties *context);
/* The same into the named cache (kind 0), collected in the session's text buffer.
 * Returns the characters stored. */
DWORD GenerateBase64StreamFromCDRecordsToCache(ZADLsiSession *session, const char *cacheName, record_storage *node,
                                               WORD mode, DWORD breaks);
/* Base64StreamLengthFromCDRecords of the named image resource (of the database, else of
 * the ZUVOMailTemplate database); 0 on any failure. */
DWORD Base64StreamLengthFromImageResource(ZADLsiSession *session, DBHANDLE db, const char *name, WORD lf,
                                          DWORD breaks);
/* The named image resource's Base64 (found as above). With a FILE: prefix and text go to
 * it, *length gets the encoder's result, NULL is returned. Otherwise a new buffer holding
 * the prefix and the text (*length: the text's characters): from the heap (delete[]) with
 * *heap set to 1 when it is larger than 64,893 bytes and heap is given, else pooled
 * (TavixDeallocatePtr). NULL when the name is missing or any step fails. */
char *GenerateBase64streamFromImageResource(ZADLsiSession *session, DBHANDLE db, const char *name, FILE *file,
                                            DWORD *length, DWORD *heap, const char *prefix, WORD mode, DWORD breaks,
                                            xml_properties *context);

/* Extraction callback of the streaming encoder: encodes the bytes into the state's lines.
 * Returns 0. */
STATUS GenerateBase64StreamFromAttachment_Fragment(const BYTE *data, DWORD length, void *state);
/* Ends a stream: the padding letters, then the partial line with its line end. Returns
 * the state's total. */
DWORD Base64StreamFinish(base64_stream_state *state);

ZVP_END_DECLS

#endif
