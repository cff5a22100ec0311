/* Doclinks stored by number: a link record (0xFF91) and a resource record that points to a
 * note carry a link number into the note's "$Links" (or, for forms, "$FormLinks") items;
 * this turns the number into the NOTELINK it stands for. */
#ifndef ZV_TOOLKIT_CHUNK_NOTELINK_LOOKUP_H
#define ZV_TOOLKIT_CHUNK_NOTELINK_LOOKUP_H

#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* Copies entry `linkId` (from 0, counted across the items of one name in item order) of
 * the note's "$Links" items, or when that fails and formLinks is set of its "$FormLinks"
 * items (counted afresh), into *link. 0; 257 for a missing link or note, both flags 0, or
 * an item shorter than its count says; 546 when the number lies beyond the entries or the
 * note has no such items; 1028 when only "$FormLinks" may be used and the note has none;
 * another platform status when an item cannot be read. */
STATUS GetNotelinkUsingLinkID(NOTEHANDLE note, NOTELINK *link, WORD linkId, DWORD links, DWORD formLinks);

ZVP_END_DECLS

#endif
