/* Images in rich text: the records that carry an image (graphic 0x99, image header 0x7D,
 * PNG's second header 0x52, segments 0x7C of at most 10,240 bytes, and the optional alt
 * text, border, IDNAME, float and alignment records inside BEGIN/END), made from files,
 * buffers, attachments and old bitmaps; image files written from records, resources and
 * buffers; image resource design notes; and readers of the bytes in image segments. */
#ifndef ZV_TOOLKIT_ENCODE_IMAGES_H
#define ZV_TOOLKIT_ENCODE_IMAGES_H

#include "toolkit/encode/image_headers.h"
#include "toolkit/records/record_output.h"
#include "toolkit/session/session.h"

/* Bytes a byte reader hands out straight from one segment at most. */
#define IMAGE_DIRECT_BLOCK_MAX 64382
/* Largest $ImageData item written for an image resource. */
#define IMAGE_RESOURCE_ITEM_MAX 49022

/* The image data size of an image header node (from a second header 0x52 right after it
 * when there is one) and its first segment; false when node is no image header followed
 * by segments. */
bool ImageRunData(record_storage *header, DWORD *size, record_storage **firstSegment);

ZVP_BEGIN_DECLS

/* ---- Image records ---- */

/* Reads an image file and writes its records to out: BEGIN (when alt, alignment, hspace,
 * vspace or border properties are given), graphic (flag 0x02 for "left" or "right"),
 * image header (the caller's width and height when non-zero, else the parsed ones), for a
 * PNG the second header, the segments, and when framed the optional records and END.
 * Types: 1 GIF, 2 JPEG, 3 PNG, 4 data with a PNG signature (segments counted in its
 * header). 259 the file does not open; 263 nine bytes or fewer; 257 unreadable header or
 * unknown type; else the status of the last record written. */
STATUS GenerateCDRecordsFromGraphicFile(ZADLsiSession *session, const char *path, WORD type, record_output *out,
                                        WORD width, WORD height, const char *alt, const char *align,
                                        const char *hspace, const char *vspace, const char *border,
                                        const char *borderProperties);
/* The same from a buffer: framed only when an alignment is given and noFrame is 0; the
 * optional records are written in any case; a PNG with a bad signature keeps 100 x 100. */
STATUS GenerateCDRecordsFromGraphicBuffer(ZADLsiSession *session, const BYTE *data, DWORD length, WORD type,
                                          record_output *out, WORD width, WORD height, const char *alt,
                                          const char *align, const char *hspace, const char *vspace,
                                          const char *border, int noFrame);
/* The same from the note's attachment (decompressed): the graphic record carries the
 * caller's size in pixels; GIF and JPEG headers give width and height. 1028 no such
 * attachment; a read failure is logged and returned. */
STATUS GenerateCDRecordsFromGraphicAttachment(ZADLsiSession *session, DBHANDLE db, NOTEHANDLE note,
                                              const char *name, WORD type, record_output *out, WORD width,
                                              WORD height, const char *alt, const char *align, const char *hspace,
                                              const char *vspace, const char *border);
/* Bitmap conversion callback (ctx: a record_output): image header of type 1 sized from
 * the GIF's screen descriptor and its segments. */
STATUS WriteGIFToCDRecords(void *gif, DWORD length, void *ctx);
/* Converts the bitmap run at node (a 0x95 not right after a storage link 0xFFC4) to GIF
 * image records in out; the item converts the records to canonical form. 1028 when node
 * is no such header, else the status of freeing the conversion or of a failing step. */
STATUS GenerateGIFRecordsFromBitmapRecords(TavixRTItem *item, record_storage *node, record_output *out);
/* Nothing: 0. */
STATUS GenerateCDRecordsFromWinHttpImage(void);

/* ---- Image files (each created anew, mode 0600) ---- */

/* The image data of the first image header of the named image resource of the database
 * at path (over "server!!path"). 0; 1028 no resource, header, segment or file; 263 no item. */
STATUS GenerateGraphicFileFromImageResource(ZADLsiSession *session, const char *server, const char *database,
                                            const char *name, const char *path);
/* From start forward, the first bitmap header (to GIF) or image header (its data), giving
 * up at text, paragraphs or the end. 0, the system's error (OSStatusFromErrno) when the
 * system fails the file, or 1028. */
STATUS GenerateGraphicFileFromCDRecords(TavixRTItem *item, const char *path, record_storage *start);
/* The bitmap run at node as a GIF file (no segment required; 0xC5 tolerated). */
STATUS GenerateGIFFileFromBitmapRecords(TavixRTItem *item, const char *path, record_storage *node);
/* Bitmap conversion callback (ctx: the path): writes the GIF. The system's error
 * (OSStatusFromErrno) when the system fails the file (no storage, descriptors or memory),
 * 1028 when it otherwise cannot be created. */
STATUS WriteGIFToFile(void *gif, DWORD length, void *ctx);
/* Writes length bytes to a new file at path. 0, the system's error (OSStatusFromErrno) when
 * the system fails the file, or 1028. */
STATUS GenerateGraphicFileFromData(const char *path, const BYTE *data, WORD length);

/* ---- Image resources ---- */

/* Stores the run graphic, image header, segments (0x99, 0x7D, 0x7C ...) from node as an
 * image resource design note named name ($ImageData items of at most 49,022 bytes). An
 * existing resource of that name is kept (0) unless replace is 1. 1028 when node does not
 * start such a run; else the status of the note's update or of a failing step. */
STATUS GenerateImageResourceFromCDRecords(ZADLsiSession *session, const char *name, record_storage *node,
                                          DBHANDLE db, int replace);

/* ---- Reading image segments ---- */

/* Up to n bytes of the image from *node / *position (position 0: the first data byte of
 * the segment). Fewer than the segment holds: a pointer into the segment, n bytes or the
 * largest multiple of n the segment still holds (at most 64,382). Otherwise the next n
 * bytes copied across segments into scratch (n bytes, zero-filled behind), *node NULL
 * once the run ended. Returns the bytes delivered; *out points to them. */
DWORD GetNextImageByteBlock(DWORD n, record_storage **node, DWORD *position, const BYTE **out, BYTE *scratch);
/* The next 64 bytes copied into block (zero-filled behind); the count copied. */
DWORD GetNextImage64ByteBlock(record_storage **node, DWORD *position, BYTE *block);
/* The byte at the position (the next segment's first once the current one is done), 0 at
 * the end; the caller advances the position. */
BYTE GetNextImageChar(record_storage **node, DWORD *position);

ZVP_END_DECLS

#endif
