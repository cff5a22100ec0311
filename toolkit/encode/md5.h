/* MD5 message digests (RFC 1321) written as 32 lower-case hexadecimal digits and a NUL
 * into a caller's buffer of at least 33 bytes. */
#ifndef ZV_TOOLKIT_ENCODE_MD5_H
#define ZV_TOOLKIT_ENCODE_MD5_H

#include "zvp/note.h"
#include "zvp/types.h"

#define MD5_TEXT_SIZE 33

class record_storage;
class ZADLsiSession;

/* The incremental digest state; MD5HashPrepare zero-fills it. The total is a 32-bit
 * count: one digest covers at most 4,294,967,295 bytes. */
struct md5_context {
    BYTE *pad_buffer;       /* work area of the finalisation */
    DWORD padded_length;
    DWORD pad_count;        /* padding bytes: 0x80 and the zeros before the bit count */
    DWORD tail_length;      /* input bytes still in the block at the finalisation */
    DWORD tail_offset;      /* input offset at which the padded tail begins */
    DWORD transformed;      /* input bytes run through the compression, a multiple of 64 */
    DWORD A, B, C, D;
    DWORD pending;          /* bytes waiting in block (0 to 63) */
    DWORD total;            /* bytes fed so far */
    BYTE block[64];
    /* State of the reader of attached record files (records digested per fragment). */
    BYTE *carry_buffer;
    DWORD carry_length;
    WORD saved_item_bytes;
    DWORD next_item;
    DWORD header_pending;
    WORD item_count;
    WORD item_bytes_left;
    WORD item_index;
    WORD *item_table;
};

ZVP_BEGIN_DECLS

/* Zero the context and set the initial state; 257 for a missing context. */
STATUS MD5HashPrepare(md5_context *context);
/* Adds length bytes; 0 (257 for a missing context, or bytes with a length). */
STATUS MD5HashProcessPartial(md5_context *context, const void *bytes, DWORD length);
/* Pads, finishes and writes the digest text; 257 for a missing context or output. */
STATUS MD5HashFinalize(md5_context *context, char *output);
/* The digest of one buffer; 257 when the buffer or output is missing or length is 0. */
STATUS MD5HashFromBuffer(const void *bytes, DWORD length, char *output);

/* The digest of the note's attachment as extracted (decompressed). 0; 1028 no such
 * attachment; 257 no name or output; or the platform's failing status. */
STATUS MD5HashFromAttachment(NOTEHANDLE note, char *output, const char *name, ENCRYPTION_KEY *key);
/* The same for the attachment of the "$FILE" item (a note may hold several of one name).
 * 0; 257 no output; or the platform's failing status. */
STATUS MD5HashFromAttachmentItem(NOTEHANDLE note, BLOCKID item, char *output, ENCRYPTION_KEY *key);
/* The digest of the image bytes (the data of every image segment) in an attached file of
 * rich-text records. As MD5HashFromAttachment; 257 also for a bad or truncated file, 546
 * for a record with a zero length or signature, 263 without memory. */
STATUS MD5HashFromCDStorage(NOTEHANDLE note, char *output, const char *name);
/* The digest of the image run at an image header node (0x7D, then 0x52 and segments, or
 * segments): as many bytes as the second header, else the header, gives. 257 when node
 * starts no such run or output is missing. */
STATUS MD5HashFromCDRecords(record_storage *node, char *output);
/* The digest of the named image resource of the database (else of the ZUVOMailTemplate
 * database). 257 no name; the look-up's status (1028 none) or the template database's
 * open status; 546 no records or image header. */
STATUS MD5HashFromImageResource(ZADLsiSession *session, DBHANDLE db, const char *name, char *output);
/* Extraction callbacks of the two (context: the md5_context). */
STATUS MD5HashFromAttachment_Fragment(const BYTE *data, DWORD length, void *context);
STATUS MD5HashFromCDStorage_Fragment(const BYTE *data, DWORD length, void *context);
/* Takes one whole record of an attached-records file at *position (at most *bytesLeft
 * bytes there) and digests its image data when it is an image segment; advances both.
 * 257 when the bytes do not hold the record (*bytesLeft then says how many it needs),
 * 546 for a zero length or signature. */
STATUS MD5RecordFromCDData(md5_context *context, const BYTE **position, DWORD *bytesLeft);

ZVP_END_DECLS

#endif
