/* Memory of the parser binding. A parse's own blocks (the parser's document, the prepared
 * input) are the parse's alone (small ones in chunks of its own, larger ones in one list),
 * so that a fatal parser error can free every one of them at once and return to the
 * binding's entry; the tree's blocks (parse_tree.h MemAlloc) are
 * plain heap blocks that outlive the parse. During a parse, running out of memory in
 * either is a fatal parser error. A parse's list has a bound on its bytes, set from the size
 * of its input, so that input on which the library would work without end (a loop that
 * infers element after element) ends as running out of memory does. */
#ifndef ZV_IMPORT_HTML_PARSER_MEMORY_H
#define ZV_IMPORT_HTML_PARSER_MEMORY_H

#include <setjmp.h>
#include <stddef.h>

#include "zvp/types.h"

/* Message of the fatal error that running out of memory raises. */
#define PARSER_OUT_OF_MEMORY "Out of memory!"

ZVP_BEGIN_DECLS

/* A block of the parse; on failure a fatal parser error (NULL outside a parse). Blocks are
 * aligned as malloc's are. */
void *ParserAlloc(size_t size);
void *ParserRealloc(void *block, size_t size);
void ParserFree(void *block);
/* Frees every block of the parse still in use. */
void ParserFreeAll(void);
/* Number of blocks of the parse in use (for tests: 0 after every parse). */
size_t ParserBlockCount(void);

/* Bounds the bytes of the parse's blocks in use: an allocation that would pass the bound fails as
 * when memory runs out. 0 removes the bound. */
void ParserSetLimit(size_t bytes);
/* The bound a parse of `inputLength` prepared bytes gets: far more than the library needs
 * for any page (pages take less than ten bytes a byte of markup, pages of nothing but tags
 * some fifty), and some megabytes at least. */
size_t ParserLimitForInput(size_t inputLength);

/* Whether the next allocation is to fail (the test hook below counts allocations). */
BOOL ParserAllocationFails(void);

/* Writes "Fatal error: %s\n" to standard error; during a parse, jumps back to the binding's
 * entry (which frees what the parse built and closes the input); otherwise returns. */
void FatalParserError(const char *message);
/* Sets (or with NULL clears) where a fatal parser error returns to. */
void SetParserFatalTarget(jmp_buf *target);
BOOL ParserFatalTargetSet(void);

/* Test hook: the n-th allocation of the parser from now on (1 = the next) fails, as when
 * memory runs out; 0 disarms. Counts the parser's own blocks and the tree's. */
void LumbrixTestFailAllocation(DWORD n);
/* Allocations still to go before the armed failure (0 once it happened, or disarmed). */
DWORD LumbrixTestPendingAllocationFailure(void);
/* Test hook: every parse gets this bound instead of the one its input gives; 0 disarms. */
void LumbrixTestSetParseLimit(size_t bytes);

ZVP_END_DECLS

#endif
