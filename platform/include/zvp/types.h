/* Basic types, handles, identifiers and item/note constants of the server C API.
 * Everything is little-endian with C linkage; the sizes below are fixed. */
#ifndef ZVP_TYPES_H
#define ZVP_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define ZVP_EXTERN_C extern "C"
#define ZVP_BEGIN_DECLS extern "C" {
#define ZVP_END_DECLS }
#else
#define ZVP_EXTERN_C
#define ZVP_BEGIN_DECLS
#define ZVP_END_DECLS
#endif

#define ZVP_API __attribute__((visibility("default")))

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int16_t SWORD;
typedef int32_t LONG;
typedef int32_t BOOL;
typedef uint16_t STATUS;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef NULLHANDLE
#define NULLHANDLE 0
#endif

/* Handles are small positive integers, unique within the process and never reused. */
typedef uint32_t DHANDLE;
typedef uint32_t MEMHANDLE;
typedef uint32_t HANDLE;
typedef uint32_t DBHANDLE;
typedef uint32_t NOTEHANDLE;
typedef uint16_t HCOLLECTION;
typedef uint32_t HMODULE;
typedef uint32_t NOTEID;
typedef uint32_t RRV;
typedef DHANDLE FORMULAHANDLE;
typedef struct ZvpComputeState *HCOMPUTE;

/* A category (or deleted) row in view reads; never a note's id. */
#define NOTEID_CATEGORY 0x80000000u

/* Time: Innards[0] hundredths of a second since midnight GMT; Innards[1] Julian day
 * in bits 0-23, zone code in bits 24-29 and 31, daylight saving in bit 30 (see zvp/time.h). */
typedef struct {
    DWORD Innards[2];
} TIMEDATE;

typedef struct {
    TIMEDATE Lower;
    TIMEDATE Upper;
} TIMEDATE_PAIR;

typedef struct {
    TIMEDATE File; /* replica / file part */
    TIMEDATE Note; /* note creation time */
} UNIVERSALNOTEID;
typedef UNIVERSALNOTEID UNID;

typedef struct {
    TIMEDATE File;
    TIMEDATE Note;
    DWORD Sequence;
    TIMEDATE SequenceTime;
} ORIGINATORID;

typedef struct {
    TIMEDATE File;
    TIMEDATE Note;
    NOTEID NoteID;
} GLOBALINSTANCEID;

typedef struct {
    TIMEDATE File; /* replica id of the database */
    UNID View;
    UNID Note;
} NOTELINK;

typedef TIMEDATE DBID;

typedef struct {
    TIMEDATE ID;
    WORD Flags;
    WORD CutoffInterval;
    TIMEDATE Cutoff;
} DBREPLICAINFO;

typedef struct {
    DHANDLE pool;
    WORD block;
} BLOCKID;

#define NULLBLOCKID_INIT {0, 0}
#define ISNULLBLOCKID(b) ((b).pool == 0)

typedef struct {
    WORD ListEntries;
} LIST;

typedef struct {
    WORD ListEntries;
    WORD RangeEntries;
} RANGE;

/* Font id as a DWORD: byte 0 face, 1 attributes, 2 colour, 3 point size. */
typedef DWORD FONTID;

/* Field types used inside CD records (packed where the record layout needs it). */
typedef struct {
    WORD Flags;
    BYTE Component1; /* red */
    BYTE Component2; /* green */
    BYTE Component3; /* blue */
    BYTE Component4; /* spare */
} COLOR_VALUE;

typedef struct {
    BYTE Digits;
    BYTE Format;
    BYTE Attributes;
    BYTE Unused;
} NFMT;

typedef struct {
    BYTE Date;
    BYTE Time;
    BYTE Zone;
    BYTE Structure;
} TFMT;

typedef void *NLS_PINFO;
typedef WORD NLS_STATUS;

/* Item value types (the 16-bit type word that starts every value). */
#define TYPE_INVALID_OR_UNKNOWN 0x0000
#define TYPE_COMPOSITE 0x0001
#define TYPE_OBJECT 0x0003
#define TYPE_NOTEREF_LIST 0x0004
#define TYPE_VIEW_FORMAT 0x0005
#define TYPE_NOTELINK_LIST 0x0007
#define TYPE_MIME_PART 0x0019
#define TYPE_NUMBER 0x0300
#define TYPE_NUMBER_RANGE 0x0301
#define TYPE_TIME 0x0400
#define TYPE_TIME_RANGE 0x0401
#define TYPE_TEXT 0x0500
#define TYPE_TEXT_LIST 0x0501
#define TYPE_RFC822_TEXT 0x0502
#define TYPE_FORMULA 0x0600

/* Item flags. */
#define ITEM_SIGN 0x0001
#define ITEM_SEAL 0x0002
#define ITEM_SUMMARY 0x0004
#define ITEM_READWRITERS 0x0020
#define ITEM_NAMES 0x0040
#define ITEM_PROTECTED 0x0200
#define ITEM_READERS 0x0400

/* Note classes. */
#define NOTE_CLASS_DOCUMENT 0x0001
#define NOTE_CLASS_INFO 0x0002
#define NOTE_CLASS_FORM 0x0004
#define NOTE_CLASS_VIEW 0x0008
#define NOTE_CLASS_ICON 0x0010
#define NOTE_CLASS_DESIGN 0x0020
#define NOTE_CLASS_ACL 0x0040
#define NOTE_CLASS_HELP_INDEX 0x0080
#define NOTE_CLASS_HELP 0x0100
#define NOTE_CLASS_FILTER 0x0200
#define NOTE_CLASS_FIELD 0x0400
#define NOTE_CLASS_REPLFORMULA 0x0800
#define NOTE_CLASS_PRIVATE 0x1000
#define NOTE_CLASS_DEFAULT 0x8000 /* with NSFDbGetSpecialNoteID: the special-id flag */
#define NOTE_CLASS_NOTIFYDELETION 0x8000 /* in a note's class: a deletion stub */
#define NOTE_CLASS_ALL 0x7FFF

#endif
