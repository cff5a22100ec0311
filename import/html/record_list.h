/* The import record list: everything an HTML import produces (text runs, paragraph and
 * style records, BEGIN and END records, table, graphic and hotspot records) is appended to
 * a doubly linked list of record nodes held in the import context, and handed to the
 * chunk's record writer only once the walk of the parse tree has finished.
 *
 * Appending: with an insertion point (insert_after) the node is linked right after it and
 * the insertion point moves to the node; without one the node goes to the tail. Either way
 * record_head and record_tail stay the list's first and last nodes and last_record is the
 * node added last.
 *
 * Nodes hold their data in their own block (RECORD_FLAG_DATA_BEHIND): a native record in a
 * zero-filled buffer of its length rounded up to even; an odd length stays odd in the node.
 * Release them with ReleaseRecordStorage. A node that cannot be allocated is logged ("Out of memory at %d in
 * %s"), never linked, and marks the import (out_of_memory).
 *
 * While a chunk writer is routed to an import (RouteWriterToImport), every record the
 * record store's generators write through it lands in this list, in the order written. */
#ifndef ZV_IMPORT_HTML_RECORD_LIST_H
#define ZV_IMPORT_HTML_RECORD_LIST_H

#include <stddef.h>

#include "import/html/parse_tree.h"
#include "zvp/types.h"

struct html_import_context;
struct writer_context;
class record_storage;
class _CSSSRuleHeader;

/* Source-file tag of the importer's allocations and out-of-memory messages. */
#define HTML_IMPORT_FILE_TAG "html"
/* Text bytes one text record of the list carries at most: the longest record the chunk
 * writer takes, less the text header. */
#define IMPORT_TEXT_RECORD_MAX 64374u

ZVP_BEGIN_DECLS

/* For tests: when set to n, the n-th record node allocation from now fails as memory
 * running out would (0: none). */
extern DWORD gImportRecordFailures;

/* Appends a node holding a copy of the record (signature, length, its data behind it). 0, or
 * 263 when memory runs out (nothing linked). */
STATUS CopyCDUpdatedToRec(const void *record, WORD signature, DWORD length, html_import_context *context);

/* A new, unlinked text node: signature 0xFF85 (0xFFE4 with rightToLeft), length text
 * length + 8, sequence 1, owning its data; the data begins with the 8-byte template (a text
 * record header whose FONTID is used) or, without one, face 1, plain, colour 0 and the
 * context's base point size; then the signature and length words are set and the text
 * follows. NULL when memory runs out (after the log line) or when the text is longer than
 * a text record's length word allows (65,527 bytes). */
record_storage *GenerateCDTextToNewRecord(html_import_context *context, const char *text, DWORD length,
                                          const BYTE *templ, int rightToLeft);

/* Appends the text as a text record in the template's font (0xFFE4 while the import's
 * right_to_left is set), adding its length + 20 to paragraph_text_bytes. A text longer than
 * one record holds goes into consecutive records of the same font, cut between whole LMBCS
 * characters, each counted the same way. 0, or 263 when a record cannot be made (the
 * records before it stay). */
STATUS GenerateCDTextToRec(const char *text, DWORD length, const BYTE *templ, html_import_context *context);

/* Appends a 6-byte BEGIN (0xDD) or END (0xDE) record of a construct: the status of
 * CopyCDUpdatedToRec. */
STATUS GenerateCDBeginToRec(WORD construct, WORD version, html_import_context *context);
STATUS GenerateCDEndToRec(WORD construct, WORD version, html_import_context *context);

/* Logs "Out of memory at %d in %s" with the line and the importer's file tag (status 263)
 * and marks the import as having lost content (out_of_memory; context may be NULL). */
void ReportImportOutOfMemory(html_import_context *context, int line);

/* The walk's remembered record positions (the paragraphs of earlier pres) forget the node, which
 * is about to leave the list; with NULL they forget every node. */
void ForgetImportRecord(html_import_context *context, const record_storage *node);

/* The paragraph definition of the reference's id nearest before the reference (NULL: none,
 * or no paragraph reference). The reference and its definition are remembered by id, so
 * that the next call for a later reference of the same id walks back only as far as this
 * one. */
record_storage *ParagraphDefinition(html_import_context *context, record_storage *reference);

/* Links a node into the list by the append rule above (NULL: nothing). */
void AppendImportRecord(html_import_context *context, record_storage *node);

/* Appends to the text in output (size bytes with its NUL) a pair "name=<q>value<q> " for
 * each CSS property of the NULL-terminated list that the element has (FindStyleValue with
 * the two rule stores), in list order. The quote q is the apostrophe unless the value holds
 * one, else the double quote unless it holds one, else '|'; a value holding all three is
 * left out, as is a pair that does not fit whole. */
void CreatePropertiesStringFromArgs(Node *element, const char *const *names, _CSSSRuleHeader *rules,
                                    _CSSSRuleHeader *extra, char *output, size_t size);

/* Routes a chunk writer to an import (every record written through it goes to the import's
 * list) or, with NULL, back to its own output; fills the record store's import hooks
 * (gHtmlImportHooks) on first use. */
void RouteWriterToImport(writer_context *writer, html_import_context *context);
/* Fills the empty entries of gHtmlImportHooks with the importer's: the list copy, the last
 * record and the insertion point, the link text style (font_color_text), and the text of
 * the link being imported. */
void ConnectHtmlImportHooks(void);

ZVP_END_DECLS

#endif
