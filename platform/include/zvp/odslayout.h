/* The layer's table of structure layouts and CD signatures, for tools and tests that
 * read or build records field by field (record decoders, record builders). Product code
 * converts with zvp/ods.h and keeps its own signature table. */
#ifndef ZVP_ODSLAYOUT_H
#define ZVP_ODSLAYOUT_H

#include "zvp/ods.h"

/* Kinds of fields. Canonical widths: BSIG 2, WSIG 4, LSIG 6 (native 8); CHAR is a byte
 * of text; the others as their C types. */
#define ODSF_BYTE 1
#define ODSF_CHAR 2
#define ODSF_WORD 3
#define ODSF_SWORD 4
#define ODSF_DWORD 5
#define ODSF_LONG 6
#define ODSF_DOUBLE 7
#define ODSF_FONTID 8
#define ODSF_COLOR_VALUE 9
#define ODSF_LENGTH_VALUE 10
#define ODSF_NFMT 11
#define ODSF_TFMT 12
#define ODSF_TIMEDATE 13
#define ODSF_UNID 14
#define ODSF_NOTELINK 15
#define ODSF_BSIG 16
#define ODSF_WSIG 17
#define ODSF_LSIG 18

typedef struct {
    const char *Name;     /* as in the struct, e.g. "PABID" */
    WORD Kind;            /* ODSF_* */
    WORD Count;           /* 1, or the array length */
    WORD CanonicalOffset; /* from the start of the structure */
    WORD NativeOffset;
    WORD CanonicalWidth;  /* of one element */
    WORD NativeWidth;
} ODSFIELD;

typedef struct {
    const char *Name; /* struct name, e.g. "CDTEXT" */
    WORD OdsType;     /* ODS_NONE when it has none */
    WORD CanonicalSize;
    WORD NativeSize;
    WORD FieldCount;
    const ODSFIELD *Fields;
} ODSLAYOUT;

typedef struct {
    WORD Signature;       /* 0xFFxx word form, 0x00xx byte and long forms */
    BYTE Form;            /* CD_HEADER_* it is written in */
    BYTE Converted;       /* TRUE when converted by its ODS type (FALSE: 0x57, copied) */
    WORD OdsType;         /* ODS_NONE: converted field by field (0x52) or copied */
    WORD NativeSize;      /* native fixed size */
    const char *Name;     /* the SIG_CD_ constant without its prefix, e.g. "TEXT" */
    const ODSLAYOUT *Layout;   /* fixed part */
    const ODSLAYOUT *Extended; /* fields that longer records add (0xFF82: CDPABDEFEXT), or NULL */
} CDSIGNATUREINFO;

ZVP_BEGIN_DECLS

/* Layout of an ODS type; NULL when unknown. */
ZVP_API const ODSLAYOUT *ZVPOdsLayout(WORD odsType);
/* Layout by struct name ("CDPABDEFEXT"); NULL when unknown. */
ZVP_API const ODSLAYOUT *ZVPOdsLayoutByName(const char *name);
/* Every ODS type with a layout in turn: index 0, 1, ...; NULL past the end. */
ZVP_API const ODSLAYOUT *ZVPOdsLayoutAt(WORD index);
/* The signature table entry; NULL for a signature not in it. */
ZVP_API const CDSIGNATUREINFO *ZVPCDSignature(WORD signature);
/* Every signature in turn; NULL past the end. */
ZVP_API const CDSIGNATUREINFO *ZVPCDSignatureAt(WORD index);

ZVP_END_DECLS

#endif
