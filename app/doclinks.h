/* Doclink replacement: the gate that decides whether a mail is handled, held or passed,
 * the stop conditions, the server filters and the texts and URLs that replace a link, and
 * the NDL link files attached for links. */
#ifndef ZV_APP_DOCLINKS_H
#define ZV_APP_DOCLINKS_H

#include "app/context.h"
#include "app/link_rewrite.h"
#include "zvp/types.h"

#define ZV_LINK_TEXT_SIZE 1024   /* link texts and URLs, terminator included */
#define ZV_NDL_TEXT_SIZE 4096    /* one NDL file's text */
#define ZV_DEFAULT_URL_TEMPLATE "http://%server%/%db%/%view%/%note%%ext%"

/* Bits of ZUVODocLinkType. */
#define ZV_LINK_TEXT 1
#define ZV_LINK_NDL 2
#define ZV_LINK_URL_TEXT 4
#define ZV_LINK_URL_HOTSPOT 8
#define ZV_LINK_NO_NDL_REFERENCE 16
#define ZV_LINK_URL_TEMPLATE 32

/* Link kinds. */
#define ZV_LINK_KIND_DATABASE 1
#define ZV_LINK_KIND_VIEW 2
#define ZV_LINK_KIND_DOCUMENT 3
#define ZV_LINK_KIND_ANCHOR 4

ZVP_BEGIN_DECLS

/* 1 when rendering of the mail may go on, 0 when it must not (held, skipped, failed).
 * *result (may be NULL) receives 1 after a successful rewrite. */
WORD ProcessZuvoLinksLogic(DBHANDLE db, NOTEHANDLE note, const char *processName, int *result, int fromAddIn,
                           int onOpen, JobContext *job);
/* The stop conditions, then the rewrite of the Body items and the NDL attachments.
 * 0 also when the mail is passed over. */
STATUS replace_links_in_note(JobContext *job, NOTEHANDLE note);
/* Writes the replacement of one link; the status of the last record written. */
STATUS handle_link(link_rewrite_context *context, const char *server, const char *comment, const char *anchor,
                   const NOTELINK *link);
/* The "DB-Link (...) notes://..." text of a link into text (ZV_LINK_TEXT_SIZE bytes);
 * empty for an anchor link. Returns 0. */
STATUS get_link_text(const char *server, const char *comment, const char *anchor, const NOTELINK *link, char *text);
/* 1 when ZUVODocLinkLimit is set and smaller than count. */
int check_doc_link_limit(JobContext *job, DWORD count);
/* 1 when the formula is empty or evaluates on the note to something other than 0. */
int check_match_formula(JobContext *job, NOTEHANDLE note, const char *formula);
/* The highest number already used by an attached NDL file (at most 9,999), 0 when none. */
WORD FirstAppropriateLinkNo(NOTEHANDLE note);
/* The explanatory text about the replaced links, after a new paragraph when asked. */
STATUS PrependMessageText(link_rewrite_context *context, int newParagraph);
/* The kind of a link (ZV_LINK_KIND_*). */
WORD ZVLinkKind(const NOTELINK *link, const char *anchor);
/* A number in base 26 with 'a' to 'z', least significant first (0 gives ""); text holds
 * at least 8 bytes. Returns the length. */
WORD get_hashed_string(DWORD number, char *text);
/* "prefix middle number _ time", random letters and the suffix, within 255 characters,
 * into text (256 bytes). Returns the length. Nothing calls it. */
WORD create_unique_temp_string(const char *prefix, const char *middle, WORD number, const char *suffix, char *text);

/* NDL link files. */
/* Builds the NDL text of a link and keeps it in the job; *ndlNumber receives its number
 * (from 1), or 0 when the text could not be kept. 0, or 263 without memory. */
STATUS append_ndl_file(JobContext *job, DWORD unused1, DWORD unused2, WORD *ndlNumber, const char *server,
                       const char *comment, const char *anchor, const NOTELINK *link, const char *forcedView);
/* Attaches the kept NDL texts to the note; 0 or the first failure. */
STATUS append_attachments_to_note(JobContext *job, NOTEHANDLE note);
/* Under ZUVOPreventMultipleProcessing, 1 when an attachment's name ends in ".ndl". */
int check_for_existing_ndl_files(JobContext *job, NOTEHANDLE note);
/* Appends name to the text list ZuvoLinksAttachments; *count receives its entries (0 on
 * failure). Nothing calls it. */
STATUS temp_store_attchment_name_to_note(DWORD unused, NOTEHANDLE note, const char *name, WORD *count);
/* Frees the NDL texts the job still keeps. */
void ZVReleaseNdlTexts(JobContext *job);

ZVP_END_DECLS

#endif
