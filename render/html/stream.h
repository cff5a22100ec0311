/* The stream driver of the HTML renderer and the walks it runs itself: the markup walk that
 * hands every record to the renderer of its signature, the plain-text walk of plain-text
 * and passthrough output, raw HTML between CDHTMLBEGIN and CDHTMLEND, and the script
 * functions of tabbed tables, sections and caption tables.
 *
 * Every walk renders from the block's current record up to its end record (inclusive; no
 * end record: to the end of the list) and leaves the current record on the first record
 * it did not render. Statuses: 0, 263 when the output buffer has no room left (without an
 * event block the text stops 500 bytes before the buffer's end), the failing status of a
 * flush, or that of a renderer the system failed (RenderSystemFailure: a file of the page
 * not written, a note not read, no memory); each ends the render with it, and
 * the last is kept as the output's failure (output_failure, and the failure of the set of
 * files beside the output current on the thread), so that nothing of it is taken as whole.
 *
 * A renderer that fails for what it found in the records ends only the walk of its own
 * level, which is logged; a picture that fails so does not even end that. The page is
 * completed around them (every open tag closed, the final flush done) and the render
 * returns 0. */
#ifndef ZV_RENDER_HTML_STREAM_H
#define ZV_RENDER_HTML_STREAM_H

#include <cerrno>

#include "toolkit/session/render_options.h"
#include "zvp/status.h"

/* True when a status says that the system failed a render, as against records it could
 * not render: storage (a file or database not written or read, also as the platform gives
 * the system's error: OSStatusFromErrno), memory, a full disk, and a store that changed
 * under the document (its note saved again or deleted, or another file put at the
 * database's path, since the note was read: its objects are not that note's any more; or
 * the store locked by a writer past its timeout). An object missing from a note that did
 * not change is a damaged note: a failure of what the records hold. */
inline bool RenderSystemFailure(STATUS status) {
    return status == ERR_IO || status == ERR_MEMORY || status == ERR_DISK_FULL || status == ERR_ACCESS_DENIED ||
           status == ERR_NOTE_CHANGED || status == ERR_LOCKED || (status > ERR_SYSTEM && status <= ERR_SYSTEM_LAST);
}

/* The errno a failure of the system (RenderSystemFailure) stands for. */
inline int RenderFailureErrno(STATUS status) {
    if (status > ERR_SYSTEM && status <= ERR_SYSTEM_LAST) return status - ERR_SYSTEM;
    switch (status) {
        case ERR_MEMORY: return ENOMEM;
        case ERR_DISK_FULL: return ENOSPC;
        case ERR_ACCESS_DENIED: return EACCES;
        default: return EIO;
    }
}

/* Modes of ProcessXMLStream. */
constexpr DWORD XSTREAM_DOCUMENT = 0;   /* one complete document */
constexpr DWORD XSTREAM_CONTINUED = 1;  /* one part of a document rendered part by part */
constexpr DWORD XSTREAM_CLOSE = 2;      /* the end of such a document: no records */

ZVP_BEGIN_DECLS

/* Renders the records of one construct (beginSignature: its signature, 0 at the top) at a
 * nesting level (0 for a chunk as a whole). At level 0 a markup render writes the head of
 * the body ("<body>" after the style block) and, in mode 0, the document's end and the
 * final flush. */
STATUS ProcessXMLStream(xml_properties *ctx, WORD beginSignature, WORD level, DWORD mode);

/* 1 when an END carrying endSignature closes the construct opened by beginSignature. */
int EndSignatureMatchesBeginning(WORD beginSignature, WORD endSignature);

/* The plain-text walk (generation kind 0): characters of text records, CR LF for line
 * breaks, tabs as blanks, graphics as their alternate text in brackets; then the final
 * flush. */
STATUS ProcessXMLPlainText(xml_properties *ctx);

/* Raw HTML: copies the text records after a CDHTMLBEGIN (the current record) unescaped up
 * to the CDHTMLEND, which it leaves as the current record. */
STATUS ProcessXMLPassthruHTML(xml_properties *ctx, WORD beginSignature);

/* Writes the tab style sheet and the script functions that the document's tabbed tables,
 * sections and caption tables call. */
STATUS AddScriptingFunctions(xml_properties *ctx);

/* Keeps a failure of the system (RenderSystemFailure) met by the render as the output's
 * failure, once, with its log line: the render ends at its next step and neither it nor
 * the set of files beside the output is taken as whole. Any other status keeps nothing.
 * Renderers that write a file beside the page and go on (an icon, a background picture)
 * call it with the file's status. */
void KeepRenderSystemFailure(xml_properties *ctx, STATUS status);

ZVP_END_DECLS

#endif
