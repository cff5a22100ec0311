/* The note's link table: the NOTELINKs that link records (0xFF91) and resource references
 * without an inline link name by number. The table is the run of a note's "$Links" items
 * (or "$FormLinks" items), each a counted list of 40-byte NOTELINKs, numbered from 0
 * across the items of one name. */
#ifndef ZV_TOOLKIT_CHUNK_LINK_TABLE_H
#define ZV_TOOLKIT_CHUNK_LINK_TABLE_H

#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* Copies link number `linkId` into *link: from the "$Links" items when useLinks is set,
 * else (or when that fails) from the "$FormLinks" items when useFormLinks is set and the
 * note has one. 0; 257 for a missing buffer or note, both flags clear, or a list shorter
 * than its count says; 546 when the number lies beyond the items searched or the note has
 * none; 1028 when only "$FormLinks" may be used and the note has none; another platform
 * status when an item cannot be read. Never leaves a value locked. */
STATUS GetNotelinkUsingLinkID(NOTEHANDLE note, NOTELINK *link, WORD linkId, int useLinks, int useFormLinks);

ZVP_END_DECLS

#endif
