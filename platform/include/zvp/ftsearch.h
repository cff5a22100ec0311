/* Full-text search. No index is kept: a search reads the documents. A query is words
 * separated by blanks; a document is a hit when every word occurs, without regard to case,
 * in the plain text of its text, text-list and rich-text items. */
#ifndef ZVP_FTSEARCH_H
#define ZVP_FTSEARCH_H

#include "zvp/types.h"

/* FTSearch options. */
#define FT_SEARCH_RET_IDTABLE 0x0010 /* the hits come back as an ID table */

ZVP_BEGIN_DECLS

ZVP_API STATUS FTOpenSearch(DHANDLE *retSearch);
/* Runs `query` over the documents of hDb: *retCount hits (at most `limit`, 0: no limit),
 * *retResults a new ID table of their note ids (freed with IDDestroyTable or OSMemFree).
 * No hits: status 0 and an empty table. */
ZVP_API STATUS FTSearch(DBHANDLE hDb, DHANDLE *search, HCOLLECTION hCollection, const char *query, DWORD options,
                        WORD limit, DHANDLE refine, DWORD *retCount, DHANDLE *reserved, DHANDLE *retResults);
ZVP_API STATUS FTCloseSearch(DHANDLE search);

ZVP_END_DECLS

#endif
