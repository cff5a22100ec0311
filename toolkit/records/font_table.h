/* The item's font table: the platform's standard faces followed by the faces of the note's
 * "$Fonts" item, and what a merge of another font table leaves for the record copy.
 *
 * "$Fonts" is a TYPE_COMPOSITE item whose value is the type word and one font table record
 * (0xFF8B): header (signature, length 6 + 34 n, face count) and n faces (face id, family,
 * NUL-terminated name of at most 31 characters), read and written through the ODS types
 * ODS_CDFONTTABLE and ODS_CDFACE. The item methods that maintain it are declared with
 * TavixRTItem (toolkit/api/rtitem.h). */
#ifndef ZV_TOOLKIT_RECORDS_FONT_TABLE_H
#define ZV_TOOLKIT_RECORDS_FONT_TABLE_H

#include "zvp/cdrecords.h"
#include "zvp/types.h"

#define FONT_TABLE_ENTRIES 255   /* room of the table */
#define FONT_TABLE_STANDARD 8    /* standard faces at its start */
#define FONT_TABLE_NOTE_FACES 246 /* most "$Fonts" faces loaded behind them */
#define FONT_FACE_NAME_SIZE 32   /* a face name with its NUL */
#define FONT_FACE_MAP_SIZE 255   /* source faces a merge can map */
#define FONT_FACE_UNMAPPED 255   /* target id of a face the merge did not map */

/* Face count and faces; entries 0-7 are the standard faces. */
struct font_table {
    WORD count;
    CDFACE faces[FONT_TABLE_ENTRIES];
};

/* Fills the 8 standard faces and sets the count to 8. */
void InitializeStandardFaces(font_table *table);

#endif
