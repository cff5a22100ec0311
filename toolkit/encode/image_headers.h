/* Image sizes from the headers of GIF, JPEG and PNG data, and how image data is cut into
 * image segment records. */
#ifndef ZV_TOOLKIT_ENCODE_IMAGE_HEADERS_H
#define ZV_TOOLKIT_ENCODE_IMAGE_HEADERS_H

#include "zvp/types.h"

/* Image type codes of the image header record. */
#define IMAGE_TYPE_GIF 1
#define IMAGE_TYPE_JPEG 2
#define IMAGE_TYPE_PNG 3
#define IMAGE_TYPE_PNG_FILE 4   /* accepted by the file reader for data with a PNG signature */
#define IMAGE_DEFAULT_SIZE 100  /* width and height when no header gives them */
#define IMAGE_SEGMENT_DATA 10240 /* image bytes per segment record */
#define IMAGE_MIN_DATA 10       /* shorter image data is refused */

/* GIF: the logical screen size (little-endian words at bytes 6 and 8); false below 10
 * bytes. The signature is not checked. */
bool GIFImageSize(const BYTE *data, DWORD length, WORD *width, WORD *height);
/* JPEG: the size of the first SOF0 to SOF3 frame (searched from byte 2 to 10 bytes
 * before the end); false when there is none. */
bool JPEGImageSize(const BYTE *data, DWORD length, WORD *width, WORD *height);
/* PNG: the 8-byte signature, then the first chunk's width and height (low 16 bits each);
 * false for a bad signature or fewer than 24 bytes. *ihdr tells whether the first chunk
 * is IHDR (may be NULL). */
bool PNGImageSize(const BYTE *data, DWORD length, WORD *width, WORD *height, bool *ihdr);

/* Segments of length bytes: length / 10,240 rounded up. */
inline DWORD ImageSegmentCount(DWORD length) { return (length + IMAGE_SEGMENT_DATA - 1) / IMAGE_SEGMENT_DATA; }

#endif
