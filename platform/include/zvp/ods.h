/* ODS conversion: structures between canonical form (as stored in items and objects:
 * little-endian, packed) and native form (the C structs, naturally aligned).
 * Each structure has an ODS type number; the records' types are in zvp/cdrecords.h,
 * the other structures' here. */
#ifndef ZVP_ODS_H
#define ZVP_ODS_H

#include "zvp/cdrecords.h"
#include "zvp/types.h"

/* ODS types of plain values and platform structures. */
#define ODS_WORD 0       /* 2 bytes */
#define ODS_DWORD 1      /* 4 bytes */
#define ODS_TIMEDATE 15  /* 8 bytes: TIMEDATE, replica ids */
#define ODS_NOTELINK 33  /* 40 bytes */
#define ODS_FILEOBJECT 58 /* FILEOBJECT (zvp/object.h): canonical 36, native 40 */

/* MIME_PART, RFC822ITEMDESC and the $ViewFormat structures, from zvp/ods_structs.inc. */
#define ZVP_PACKED(S, C) typedef struct {
#define ZVP_F(K, N) K N;
#define ZVP_A(K, N, C) K N[C];
#define ZVP_END(S) } S;
#define ZVP_ODS(C, T, S)
#include "zvp/ods_structs.inc"
#undef ZVP_PACKED
#undef ZVP_F
#undef ZVP_A
#undef ZVP_END
#undef ZVP_ODS

#define ZVP_PACKED(S, C)
#define ZVP_F(K, N)
#define ZVP_A(K, N, C)
#define ZVP_END(S)
#define ZVP_ODS(C, T, S) C = T,
ZVP_WORD_ENUM {
#include "zvp/ods_structs.inc"
};
#undef ZVP_PACKED
#undef ZVP_F
#undef ZVP_A
#undef ZVP_END
#undef ZVP_ODS

/* MIME_PART.Flags and PartType. */
#define MIME_PART_HAS_BOUNDARY 0x00000001
#define MIME_PART_HAS_HEADERS 0x00000002
#define MIME_PART_BODY_IN_DBOBJECT 0x00000004 /* the body is an attachment named by the body */
#define MIME_PART_SHARED_DBOBJECT 0x00000008
#define MIME_PART_PROLOG 1
#define MIME_PART_BODY 2
#define MIME_PART_EPILOG 3

/* $ViewFormat values. */
#define VIEW_FORMAT_VERSION 1
#define VIEW_STYLE_TABLE 0
#define VIEW_TABLE_SHOW_RESPONSES 0x0001 /* VIEW_TABLE_FORMAT.Flags */
#define VCF1_SORTED 0x0001               /* VIEW_COLUMN_FORMAT.Flags1 */
#define VCF1_CATEGORY 0x0002
#define VCF1_DESCENDING 0x0004
#define VCF1_HIDDEN 0x0008
#define VCF1_RESPONSE 0x0010

ZVP_BEGIN_DECLS

/* Canonical size of one structure of that type (ODSLength(ODS_WORD) = 2); 0 for an
 * unknown type, which is logged once. */
ZVP_API WORD ODSLength(WORD odsType);
/* Converts `count` structures from canonical form at *ppCanonical into the native
 * array `native`, advancing *ppCanonical by count x ODSLength. Native padding bytes are
 * zeroed. Unknown type: ERR_ODS_TYPE, nothing converted. */
ZVP_API STATUS ODSReadMemory(void **ppCanonical, WORD odsType, void *native, WORD count);
/* Converts `count` native structures into canonical form at *ppCanonical, advancing it. */
ZVP_API STATUS ODSWriteMemory(void **ppCanonical, WORD odsType, const void *native, WORD count);

/* Record walks over stored rich text. The callback gets each record in canonical form,
 * header included, its signature as walks report it (0xFFxx word form, 0x00xx byte and
 * long forms) and its length (header included); a non-zero status stops the walk and is
 * returned. Odd records are stepped over with their pad byte. A record shorter than its
 * header or running past the end stops the walk with ERR_BAD_VALUE. */
typedef STATUS (*CDRECORDCALLBACK)(char *record, WORD signature, DWORD length, void *ctx);
/* A composite item value: {memory handle, offset} (type word first, TYPE_COMPOSITE,
 * else ERR_BAD_VALUE) of valueLen bytes, type word included. */
ZVP_API STATUS EnumCompositeBuffer(BLOCKID value, DWORD valueLen, CDRECORDCALLBACK callback, void *ctx);
/* A CD file: the 16-bit value 1, then canonical records. Missing file: ERR_NOEXIST. */
ZVP_API STATUS EnumCompositeFile(const char *path, CDRECORDCALLBACK callback, void *ctx);

ZVP_END_DECLS

#endif
