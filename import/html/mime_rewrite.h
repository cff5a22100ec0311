/* Rewriting the parsed HTML part of a MIME body in place: "cid:" references turned into
 * files beside an exported copy, and the attachment links of the HTML collected, re-pointed
 * or added so that they match the note's attachments. No records are produced; the caller
 * prints the changed tree back into the part (the record store's MIME save).
 *
 * The work block is a zeroed chunk context with the session and the bound item (its
 * writer's item) filled in; per call its `action` holds the mode, `str1` and `str2` the
 * mode's two arguments, `found` is the changed flag mode 6 sets, and `p1` gets in mode 6
 * the cause of a file the system did not let be written (0 when every file was; the
 * reference to such a file stays as it was). */
#ifndef ZV_IMPORT_HTML_MIME_REWRITE_H
#define ZV_IMPORT_HTML_MIME_REWRITE_H

#include "import/html/import_context.h"
#include "import/html/parse_tree.h"
#include "zvp/types.h"

struct chunk_context;

/* Modes of the rewrite (the work block's action). */
#define ALTER_COLLECT_LINKS 1 /* str1: attachment_info ** chain head; links found are appended */
#define ALTER_ADD_LINK 3      /* str1: attachment_info * of an attachment without a link */
#define ALTER_SWAP_LINK 5     /* str1: old file name, str2: new file name */
#define ALTER_CID_TO_FILES 6  /* str1: target folder, str2: mime_image_packet * list */

/* The fixed icon of an attachment link. */
#define ALTER_ATTACHMENT_ICON "/icons/fileatt.gif"

ZVP_BEGIN_DECLS

/* Sets the context's csid (that of the parsed texts: UTF-8, or the platform's for a document
 * parsed raw; LoadedTextCharset), walks the document when the parse
 * had no errors and releases the rule stores; the parser is torn down, the tree and lexer
 * stay the caller's. 2 after parse errors (the tree unchanged), 1 after warnings, else the
 * context's status. `properties` is not read. */
STATUS AlterParsedHTML(const char *properties, chunk_context *work, html_import_context *context);

/* Walks the node, its following siblings and their descendants in the work block's mode. */
void RecurseAlterParsedHTML(chunk_context *work, html_import_context *context, Node *node, WORD depth);

ZVP_END_DECLS

#include <string>

/* A name from a mail made a plain file name: separators ('/', '\\'), control characters
 * and ".." runs become '_'; an empty name becomes "_". */
std::string PlainFileName(const std::string &name);

#endif
