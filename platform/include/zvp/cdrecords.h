/* CD records: the composite-data records of rich text, in native (in-memory) form.
 *
 * Stored items hold records in canonical form (little-endian, packed); code works on
 * the native structs below and converts with ODSReadMemory / ODSWriteMemory (zvp/ods.h).
 * Every record starts with a header: byte form (BSIG: signature byte, length byte),
 * word form (WSIG: 0xFFxx signature, 16-bit length) or long form (LSIG: 0x00xx
 * signature, 32-bit length; 6 bytes canonical, 8 native with the length at 4). Lengths
 * count the whole record; in items every record starts at an even offset.
 *
 * The structs, the ODS_* type numbers and the SIG_CD_* signatures all come from the
 * table zvp/cd_structs.inc; its comments give field offsets and meanings. Because of
 * the layout rule stated there, a record's body after its header has the same bytes in
 * both forms, and field offsets differ only by the 2 header pad bytes of the long form.
 */
#ifndef ZVP_CDRECORDS_H
#define ZVP_CDRECORDS_H

#include "zvp/types.h"

/* ---- Record headers ---- */

typedef struct {
    BYTE Signature;
    BYTE Length;
} BSIG;

typedef struct {
    WORD Signature;
    WORD Length;
} WSIG;

typedef struct {
    WORD Signature;
    DWORD Length; /* native offset 4; canonical offset 2 */
} LSIG;

/* Header forms, told by the high byte of the stored first word. */
#define CD_HEADER_BYTE 1 /* any other high byte: it is the length */
#define CD_HEADER_WORD 2 /* 0xFF */
#define CD_HEADER_LONG 3 /* 0x00 */
#define CD_HEADER_FORM(firstWord)                                                                             \
    ((((firstWord) >> 8) & 0xFF) == 0xFF ? CD_HEADER_WORD                                                       \
                                          : ((((firstWord) >> 8) & 0xFF) == 0 ? CD_HEADER_LONG : CD_HEADER_BYTE))

/* Header sizes (canonical; the long form is 8 bytes in native form). */
#define CD_BSIG_SIZE 2
#define CD_WSIG_SIZE 4
#define CD_LSIG_SIZE 6
#define CD_LSIG_NATIVE_SIZE 8

/* ---- Field types inside records (COLOR_VALUE, FONTID, NFMT, TFMT: zvp/types.h) ---- */

/* A length in some unit (layers): 24 bytes in both forms. */
typedef struct {
    WORD Flags; /* CDLENGTH_AUTO, CDLENGTH_INHERIT */
    BYTE Reserved1[6];
    double Length;
    BYTE Units; /* CDLENGTH_UNITS_* */
    BYTE Reserved2[7];
} LENGTH_VALUE;

#define CDLENGTH_AUTO 0x0001
#define CDLENGTH_INHERIT 0x0002
#define CDLENGTH_UNITS_NONE 0
#define CDLENGTH_UNITS_TWIPS 1
#define CDLENGTH_UNITS_PIXELS 2
#define CDLENGTH_UNITS_PERCENT 3
#define CDLENGTH_UNITS_EMS 4
#define CDLENGTH_UNITS_EXS 5
#define CDLENGTH_UNITS_CHARS 6

/* FONTID: byte 0 face, 1 attributes, 2 colour (palette index), 3 point size. */
#define FONT_FACE(id) ((BYTE)((id) & 0xFFu))
#define FONT_ATTRIB(id) ((BYTE)(((id) >> 8) & 0xFFu))
#define FONT_COLOR(id) ((BYTE)(((id) >> 16) & 0xFFu))
#define FONT_SIZE(id) ((BYTE)(((id) >> 24) & 0xFFu))
#define FONT_MAKE(face, attrib, color, size)                                                                 \
    ((FONTID)((DWORD)(BYTE)(face) | ((DWORD)(BYTE)(attrib) << 8) | ((DWORD)(BYTE)(color) << 16) |            \
              ((DWORD)(BYTE)(size) << 24)))
#define FONT_SET_FACE(id, v) ((id) = ((id) & 0xFFFFFF00u) | (DWORD)(BYTE)(v))
#define FONT_SET_ATTRIB(id, v) ((id) = ((id) & 0xFFFF00FFu) | ((DWORD)(BYTE)(v) << 8))
#define FONT_SET_COLOR(id, v) ((id) = ((id) & 0xFF00FFFFu) | ((DWORD)(BYTE)(v) << 16))
#define FONT_SET_SIZE(id, v) ((id) = ((id) & 0x00FFFFFFu) | ((DWORD)(BYTE)(v) << 24))

#define FONT_FACE_SERIF 0
#define FONT_FACE_SANS 1 /* the default face */
#define FONT_FACE_MULTILINGUAL 2
#define FONT_FACE_UI 3
#define FONT_FACE_MONOSPACE 4
#define FONT_FACE_FIRST_TABLE 5 /* 5 and above: the note's $Fonts entries */
/* Text runs written without a template: face 1, plain, colour 0, 10 points. */
#define FONT_DEFAULT FONT_MAKE(FONT_FACE_SANS, 0, 0, 10)

#define FONT_ATTRIB_BOLD 0x01
#define FONT_ATTRIB_ITALIC 0x02
#define FONT_ATTRIB_UNDERLINE 0x04
#define FONT_ATTRIB_STRIKEOUT 0x08
#define FONT_ATTRIB_SUPER 0x10
#define FONT_ATTRIB_SUB 0x20
#define FONT_ATTRIB_EFFECT 0x80 /* with 0x80, bits 0x30 select the effect: */
#define FONT_ATTRIB_SHADOW 0x80
#define FONT_ATTRIB_EMBOSS 0x90
#define FONT_ATTRIB_EXTRUDE 0xA0
#define FONT_IS_SUPER(attrib) (((attrib) & 0x90) == 0x10)
#define FONT_IS_SUB(attrib) (((attrib) & 0xA0) == 0x20)

/* COLOR_VALUE.Flags. */
#define COLOR_VALUE_FLAGS_ISRGB 0x0001 /* always set by writers */
#define COLOR_VALUE_FLAGS_NOCOLOR 0x0004
#define COLOR_VALUE_FLAGS_SYSTEMCOLOR 0x0008
#define COLOR_VALUE_FLAGS_HASGRADIENT 0x0010 /* a second COLOR_VALUE follows */
#define COLOR_VALUE_FLAGS_HIGHLIGHT_BLUE 0x2000
#define COLOR_VALUE_FLAGS_HIGHLIGHT_PINK 0x4000
#define COLOR_VALUE_FLAGS_HIGHLIGHT_YELLOW 0x8000
#define COLOR_VALUE_FLAGS_APPLICATION_MASK 0xF000

/* ODS type of the structures that have none (0x52, 0x57, CDPABDEFEXT). */
#define ODS_NONE 0xFFFF

/* ---- The records ---- */

#define ZVP_REC(S) typedef struct {
#define ZVP_F(K, N) K N;
#define ZVP_A(K, N, C) K N[C];
#define ZVP_END(S) } S;
#define ZVP_ODS(C, T, S)
#define ZVP_SIG(N, V, F, C, S, Z)
#include "zvp/cd_structs.inc"
#undef ZVP_REC
#undef ZVP_F
#undef ZVP_A
#undef ZVP_END
#undef ZVP_ODS
#undef ZVP_SIG

/* The paragraph definition with its extension, under its usual name. */
typedef CDPABDEFEXT _CDPABDEFEXT;
/* Records that share a layout. */
typedef CDHOTSPOTBEGIN CDV4HOTSPOTBEGIN;
typedef CDHOTSPOTEND CDV4HOTSPOTEND;
typedef CDLAYOUTTEXT CDLAYOUTFIELD;
typedef CDMETASEG CDWINMETASEG;
typedef CDMETAHEADER CDWINMETAHEADER;

#ifdef __cplusplus
#define ZVP_WORD_ENUM enum : WORD
#else
#define ZVP_WORD_ENUM enum
#endif

/* ODS structure types of the records (ODS_CDTEXT = 113, ...). */
#define ZVP_REC(S)
#define ZVP_F(K, N)
#define ZVP_A(K, N, C)
#define ZVP_END(S)
#define ZVP_ODS(C, T, S) C = T,
#define ZVP_SIG(N, V, F, C, S, Z)
ZVP_WORD_ENUM {
#include "zvp/cd_structs.inc"
};
#undef ZVP_ODS
#undef ZVP_SIG

/* Signatures as record walks report them: 0xFFxx for the word form, 0x00xx for the
 * byte and long forms (SIG_CD_TEXT = 0xFF85, SIG_CD_PARAGRAPH = 0x81, ...). */
#define ZVP_ODS(C, T, S)
#define ZVP_SIG(N, V, F, C, S, Z) SIG_CD_##N = V,
ZVP_WORD_ENUM {
#include "zvp/cd_structs.inc"
};
#undef ZVP_REC
#undef ZVP_F
#undef ZVP_A
#undef ZVP_END
#undef ZVP_ODS
#undef ZVP_SIG

/* ---- Values of record fields ---- */

/* CDPABDEFINITION.JustifyMode, LineSpacing / SpacingBefore / SpacingAfter, TabTypes. */
#define JUSTIFY_LEFT 0
#define JUSTIFY_RIGHT 1
#define JUSTIFY_BLOCK 2
#define JUSTIFY_CENTER 3
#define JUSTIFY_NONE 4
#define SPACING_SINGLE 0
#define SPACING_ONE_POINT_50 1
#define SPACING_DOUBLE 2
#define TAB_LEFT 0
#define TAB_RIGHT 1
#define TAB_DECIMAL 2
#define TAB_CENTER 3
#define MAXTABS 20

/* CDPABDEFINITION.Flags. */
#define PABFLAG_PAGINATE_BEFORE 0x0001
#define PABFLAG_KEEP_WITH_NEXT 0x0002
#define PABFLAG_KEEP_TOGETHER 0x0004
#define PABFLAG_PROPAGATE 0x0008
#define PABFLAG_HIDE_READ 0x0010
#define PABFLAG_HIDE_EDIT 0x0020
#define PABFLAG_HIDE_PRINT 0x0040
#define PABFLAG_DISPLAY_RM 0x0080
#define PABFLAG_UPDATED 0x0100
#define PABFLAG_HIDE_COPY 0x0200
#define PABFLAG_BULLET 0x0400
#define PABFLAG_HIDE_IF 0x0800
#define PABFLAG_NUMBEREDLIST 0x1000
#define PABFLAG_HIDE_PREVIEW_READ 0x2000
#define PABFLAG_HIDE_PREVIEW_EDIT 0x4000
#define PABFLAG_HIDE_NOTES 0x8000
#define PABFLAG_HIDE_MASK 0xEA70
#define PABFLAG_LIST_MASK 0x1400

/* CDPABDEFINITION.Flags2. */
#define PABFLAG2_HIDE_WEB 0x0001
#define PABFLAG2_CHECKEDLIST 0x0002
#define PABFLAG2_LM_OFFSET 0x0004
#define PABFLAG2_LM_PERCENT 0x0008
#define PABFLAG2_LMF_OFFSET 0x0010
#define PABFLAG2_LMF_PERCENT 0x0020
#define PABFLAG2_RM_OFFSET 0x0040
#define PABFLAG2_RM_PERCENT 0x0080
#define PABFLAG2_LM_DEFAULT 0x0100
#define PABFLAG2_LMF_DEFAULT 0x0200
#define PABFLAG2_RM_DEFAULT 0x0400
#define PABFLAG2_CIRCLELIST 0x0800
#define PABFLAG2_SQUARELIST 0x1000
#define PABFLAG2_UNCHECKEDLIST 0x2000
#define PABFLAG2_RTL 0x4000
#define PABFLAG2_FLAGS3 0x8000
#define PABFLAG2_LIST_MASK 0x3802

/* Lengths of a paragraph definition: fixed, with margins, with Flags3. */
#define CDPABDEFINITION_SIZE 72
#define CDPABDEFINITION_EXT_SIZE 84
#define CDPABDEFINITION_EXT2_SIZE 92
#define PABEXT_FLAGS3_IN_USE 0x00000001 /* CDPABDEFEXT.ExtMarker */

/* CDSTYLENAME.Flags: a FONTID follows the 48-byte fixed part. */
#define STYLE_FLAG_FONTID 0x00000001

/* CDLARGEPARAGRAPH.Flags. */
#define CDLARGEPARAGRAPH_BEGIN 0x0001
#define CDLARGEPARAGRAPH_END 0x0002

/* CDHOTSPOTBEGIN.Type and Flags (the values the system writes and tests). */
#define HOTSPOTREC_TYPE_POPUP 1
#define HOTSPOTREC_TYPE_ACTION 2
#define HOTSPOTREC_TYPE_BUTTON 3
#define HOTSPOTREC_TYPE_FILE 4
#define HOTSPOTREC_TYPE_URL 11
#define HOTSPOTREC_TYPE_SUBFORM 14
#define HOTSPOTREC_TYPE_EMBEDDEDVIEW 19
#define HOTSPOTREC_TYPE_MOUSEOVER_POPUP 22
#define HOTSPOTREC_TYPE_FILEUPLOAD 24
#define HOTSPOTREC_TYPE_FORMINPUT 28
#define HOTSPOTREC_TYPE_LINK 32
#define HOTSPOTREC_TYPE_EMBEDDEDELEMENT 34
#define HOTSPOTREC_RUNFLAG_NOBORDER 0x00000008
#define HOTSPOTREC_RUNFLAG_FORMULA 0x00000010
#define HOTSPOTREC_RUNFLAG_SCRIPT 0x00000100
#define HOTSPOTREC_RUNFLAG_URLDATA 0x00001000
#define HOTSPOTREC_RUNFLAG_SIGNED 0x00010000
#define HOTSPOTREC_RUNFLAG_HIGHLIGHT 0x00100000
#define HOTSPOTREC_RUNFLAG_JAVASCRIPT 0x00200000

/* CDRESOURCE.Flags and Type. */
#define CDRESOURCE_FLAGS_FORMULA 0x00000001
#define CDRESOURCE_FLAGS_NOTELINKINLINE 0x00000002
#define CDRESOURCE_FLAGS_FILEHINT 0x00000008
#define CDRESOURCE_FLAGS_MORE_BEFORE_NAME 0x00001000
#define CDRESOURCE_TYPE_URL 1
#define CDRESOURCE_TYPE_NOTELINK 2
#define CDRESOURCE_TYPE_NAMEDELEMENT 3
#define CDRESOURCE_TYPE_ACTION 5
#define CDRESOURCE_TYPE_STOREDBACKGROUND 6
#define CDRESOURCE_CLASS_SHAREDIMAGE 19

/* CDGRAPHIC.Flags and CDIMAGEHEADER.ImageType. */
#define CDGRAPHIC_FLAG_PIXELS 0x01
#define CDGRAPHIC_FLAG_SPANSLINES 0x02
#define CDIMAGETYPE_GIF 1
#define CDIMAGETYPE_JPEG 2
#define CDIMAGETYPE_PNG 3
/* Most image or file bytes one segment record carries. */
#define CD_SEGMENT_DATA_MAX 10240

/* CDTABLEBEGIN.Flags (some). */
#define CDTABLE_AUTO_WIDTH 0x0001
#define CDTABLE_V4_BORDERS 0x0002
#define CDTABLE_RTL 0x0010
#define CDTABLE_RIGHT 0x0020
#define CDTABLE_NONBASIC 0x0040
#define CDTABLE_CENTER 0x1000
#define CDTABLE_COLOR_MASK 0x6F80

/* CDTABLECELL.Flags. */
#define CDTABLECELL_BACKGROUND 0x01
#define CDTABLECELL_V42BORDER 0x02
#define CDTABLECELL_MERGED_LEFT 0x04
#define CDTABLECELL_MERGED_ABOVE 0x08
#define CDTABLECELL_GRADIENT 0x10
#define CDTABLECELL_VALIGN_CENTER 0x20
#define CDTABLECELL_HGRADIENT 0x40
#define CDTABLECELL_VALIGN_BOTTOM 0x80
/* CDTABLECELL.FractionalWidth is in parts of this. */
#define CDTABLECELL_WIDTH_WHOLE 28800

/* CDPOSITIONING.Scheme. */
#define CDPOSITIONING_SCHEME_STATIC 0
#define CDPOSITIONING_SCHEME_ABSOLUTE 1
#define CDPOSITIONING_SCHEME_RELATIVE 2
#define CDPOSITIONING_SCHEME_FIXED 3

/* ---- Reading and writing headers ---- */

typedef struct {
    WORD Signature;  /* as walks report it: 0xFFxx word form, 0x00xx byte and long forms */
    BYTE Form;       /* CD_HEADER_* */
    BYTE HeaderSize; /* bytes of the header in the form it was read from */
    DWORD Length;    /* of the whole record, header included */
} CDHEADERINFO;

ZVP_BEGIN_DECLS

/* Reads the header at `record` from at most `avail` bytes; `native` selects the native
 * long form (length at 4). FALSE when the bytes cannot hold the header; the length is
 * returned as stored, not checked against `avail`. */
ZVP_API BOOL ZVPCDReadHeader(const void *record, DWORD avail, BOOL native, CDHEADERINFO *ret);
/* The form a signature is written in: word for 0xFFxx, byte or long by the signature
 * table for 0x00xx (byte for a signature not in the table). */
ZVP_API BYTE ZVPCDSignatureForm(WORD signature);
/* Writes the header of `signature` in that form (native: long form with its pad bytes
 * zeroed). Returns the header size, 0 when the length does not fit the form
 * (byte form: 2..254; word form: up to 65,535). */
ZVP_API WORD ZVPCDWriteHeader(void *record, WORD signature, DWORD length, BOOL native);

ZVP_END_DECLS

#endif
