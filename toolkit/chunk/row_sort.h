/* Table row sort: one entry per table row, collected by the chunk engine, and the four
 * comparators the row sort hands to qsort. Heading rows ("fixed") stay on top in table
 * order; equal keys keep table order in every direction, so the sort is stable. */
#ifndef ZV_TOOLKIT_CHUNK_ROW_SORT_H
#define ZV_TOOLKIT_CHUNK_ROW_SORT_H

#include "zvp/types.h"

/* One table row (24 bytes). */
struct row_sort_entry {
    DWORD first;        /* record number of the row's first record */
    DWORD last;         /* record number of its last record */
    char *text;         /* the sort cell's text, NUL-terminated, at most 1,023 bytes (pooled) */
    WORD text_length;
    DWORD fixed;        /* not 0: a heading row that keeps its place */
};

ZVP_BEGIN_DECLS

/* Compare flags of the text comparators (INTL_ACCENT_SENSITIVE, INTL_CASE_SENSITIVE); set by
 * the row sort before each sort. */
extern WORD global_IntlFlags;

/* qsort comparators over row_sort_entry: by text ascending and descending (platform
 * collation under global_IntlFlags), by the texts' leading numbers ascending and descending. */
int cmpsort(const void *a, const void *b);
int cmpsortr(const void *a, const void *b);
int cmpsortn(const void *a, const void *b);
int cmpsortnr(const void *a, const void *b);

ZVP_END_DECLS

#endif
