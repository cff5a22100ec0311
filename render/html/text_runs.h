/* Text runs: the renderer of ordinary text. One call writes the current text record and
 * the text records after it that share its font, as one piece of markup: the font markup
 * (font_styling.h), the characters with their escapes, line breaks, tab spaces, dashes and
 * automatic links, and the closing tags of the run. */
#ifndef ZV_RENDER_HTML_TEXT_RUNS_H
#define ZV_RENDER_HTML_TEXT_RUNS_H

#include "toolkit/session/render_options.h"

ZVP_BEGIN_DECLS

/* Renders the run that starts at (or after) the current record. enclosingSignature: the
 * signature a BEGIN around the run names (the walk then goes on at its END for text
 * constructs), 0 otherwise; blankParagraph: the run opens a paragraph that holds only blanks
 * and tabs, which then renders as one line break. The current record ends after the run.
 * 0, or the failing status of a flush (263 when the output buffer is full). */
WORD ProcessXMLText(xml_properties *ctx, WORD enclosingSignature, int blankParagraph);

ZVP_END_DECLS

namespace textruns {
/* The scan that finds where plain text needs the per-character rules: a byte at a time,
 * sixteen (SSE2) or thirty-two (AVX2) bytes at a time. The widest the processor has is
 * used; all write the same output. */
enum class Scan { kBytes, kSse2, kAvx2 };
/* Chooses the scan (tests compare them); false when the processor lacks it. */
bool SelectScan(Scan scan);
}  // namespace textruns

#endif
