/* The record writer: appends records to the output body of a rewrite (writer_context.h),
 * numbering paragraph definitions, fitting paragraph margins into table cells, renumbering
 * table rows, aligning cell borders, checking tables and hotspots and dropping records that
 * must not be copied; while an HTML import is attached, records go to the import instead. */
#ifndef ZV_TOOLKIT_RECORDS_RECORD_WRITER_H
#define ZV_TOOLKIT_RECORDS_RECORD_WRITER_H

#include "toolkit/records/record_storage.h"
#include "toolkit/records/writer_context.h"
#include "zvp/types.h"

struct chunk_context;

/* Statuses of the writer. */
#define WRITER_STATUS_BAD_RECORD 257     /* shorter than its header or longer than a record can be */
#define WRITER_STATUS_NO_MEMORY 263
#define WRITER_STATUS_STRUCTURE 1027     /* a structurally faulty table, hotspot or layout region */
#define WRITER_DETAIL_STRUCTURE 20022    /* detail code set with WRITER_STATUS_STRUCTURE */

/* While non-zero, structural faults are let through instead of failing (the graphics
 * verify and fix-up operations set it around their work). */
extern DWORD allow_save_with_defects;
/* Signature of the last record appended by any writer of the process. */
extern WORD copycd_previous_record_type;

/* What the writer and the link generators need of an HTML import attached to a writer
 * (writer_context::import). The importer installs the entries; an entry left NULL counts
 * as "nothing there" (a writer without copy_record appends to its own body). */
struct html_import_hooks {
    /* Adds a copy of a native record to the import's record list. */
    STATUS (*copy_record)(html_import_context *import, const void *record, WORD signature, DWORD length);
    /* The record the import emitted last, and its insertion point. */
    record_storage *(*last_emitted)(html_import_context *import);
    record_storage *(*insertion_point)(html_import_context *import);
    /* 1 when the import's current parse-tree node is a text node. */
    int (*current_is_text)(html_import_context *import);
    /* Imports that text node with its styling as text records. */
    STATUS (*import_text)(chunk_context *context, html_import_context *import);
    /* The import's link style text (a font string), or NULL. */
    const char *(*link_style)(html_import_context *import);
};
extern html_import_hooks gHtmlImportHooks;

/* Appends a copy of a native record (its signature as walks report it, its whole length)
 * to the writer's output body, opening the first output buffer when none is open. The
 * caller's buffer may be reused on return. 0 (also when the record was dropped or merged
 * into the previous reference), 257 for a record shorter than its header or longer than
 * an item can store (64,382 bytes in stored form), 263 out of memory, 1027 with detail
 * 20022 on a structural fault, or the status of opening an output buffer or of the import. */
STATUS CopyCDUpdated(const void *record, WORD signature, DWORD length, writer_context *writer);

/* Adds a pooled 92-byte paragraph definition copy to the session's definitions to repeat
 * (a later reference to its id brings it out); the list grows as needed. 0 when it cannot
 * grow (the copy stays the caller's), else 1. */
int AddRepeatDefinition(ZADLsiSession *session, void *copy);
/* Frees the session's definitions to repeat and their list. */
void FreeRepeatDefinitions(ZADLsiSession *session);

#endif
