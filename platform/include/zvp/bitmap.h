/* Converting a stored bitmap run (0x95 header, 0x97 colour table, 0x98 pattern table,
 * 0x96 segments, 0xC5 transparency table) into one GIF file.
 *
 * Pixel layout of the bitmap records (the layer's choice; see zvp/cd_structs.inc):
 *   BitsPerPixel 8: one byte per pixel, an index into the colour table (ColorCount
 *     entries of 3 bytes R, G, B in the 0x97 record after its header);
 *   BitsPerPixel 24 (SamplesPerPixel 3, BitsPerSample 8): R, G, B bytes per pixel,
 *     reduced to a 6 x 6 x 6 palette in the GIF.
 *   Rows run top to bottom, each padded to an even number of bytes; segments hold whole
 *   rows (ScanlineCount of them, DataSize bytes after the 0x96 header), uncompressed.
 *   Pattern tables are read and ignored. */
#ifndef ZVP_BITMAP_H
#define ZVP_BITMAP_H

#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* Receives the complete GIF file once; its status is returned by ConvertNotesBitmap. */
typedef STATUS (*BITMAPOUTPUTPROC)(void *gif, DWORD length, void *ctx);

/* Adds one canonical record to the conversion, created on the first call (*conv 0).
 * 0xC5 is ignored with ERR_BITMAP_SKIPPED (1173); a signature outside the run, a record
 * shorter than its header or a second header: ERR_BITMAP. */
ZVP_API STATUS ConvertNotesBitmapRead(HANDLE *conv, void *record, WORD signature, DWORD length);
/* Encodes the bitmap read so far as a GIF89a file and hands it to output. ERR_BITMAP
 * without a header, for a layout other than the two above, a size beyond 16M pixels, or
 * segments that do not match their rows; rows no segment gave are colour index 0. */
ZVP_API STATUS ConvertNotesBitmap(HANDLE conv, BITMAPOUTPUTPROC output, void *ctx);
/* Ends the conversion. ERR_INVALID_HANDLE for an unknown handle. */
ZVP_API STATUS ConvertNotesBitmapFree(HANDLE conv);

ZVP_END_DECLS

#endif
