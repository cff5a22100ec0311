/* Record-level tests used while walking a record list: hotspot signatures, and the
 * width and height of a picture from its records or from the start of its file. */
#ifndef ZV_TOOLKIT_RECORDS_HOTSPOT_GEOMETRY_H
#define ZV_TOOLKIT_RECORDS_HOTSPOT_GEOMETRY_H

#include "toolkit/records/record_storage.h"
#include "zvp/types.h"

/* 1 for a hotspot begin (0xFFA9, 0xFFAD, 0xFF7E, 0xFF74), else 0. */
int EqualsValidHotspotBegin(WORD signature);
/* 1 for a hotspot end (0xAA, 0xAE, 0x7F), else 0. */
int EqualsValidHotspotEnd(WORD signature);
/* 1 for either. */
int EqualsValidHotspotSignature(WORD signature);

/* Searches the nodes from `first` on (bitmap headers, graphics with a resize flag, image
 * headers, the file bytes of image segments: GIF and JPEG) for the picture's size. The
 * values hold the caller's size on entry (0 becomes 100) and keep it where nothing is
 * found. 1028 when either pointer is NULL, else 0. */
STATUS GetDimensionsFromRecords(record_storage *first, WORD *width, WORD *height);
/* The size of a GIF file from its first 10 bytes; other data leaves the values as they are
 * (0 becomes 100). 1028 when either pointer is NULL, else 0. */
STATUS GetDimensionsFromGraphicBuffer(const BYTE *buffer, DWORD length, WORD *width, WORD *height);

#endif
