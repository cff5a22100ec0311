/* The render-options block in use as the context of one render: which block a render gets
 * (the session's cached block, a new cached block, or a private one), the defaults a new
 * block starts from, the per-render preparation of the block, and its release.
 *
 * A render entry calls AcquireRenderBlock, then PrepareRenderBlock when the render begins,
 * and ReleaseRenderBlock with what PrepareRenderBlock returned when the render ends. */
#ifndef ZV_RENDER_HTML_RENDER_STATE_H
#define ZV_RENDER_HTML_RENDER_STATE_H

#include "toolkit/session/render_options.h"

/* What PrepareRenderBlock changed for one render and EndRenderBlock puts back. */
struct RenderBlockUse {
    DWORD encoding_flags;          /* the block's output encoding bits before the render */
    LONG include_toc;              /* the collection-only options, set aside for a render */
    char *collection_prefix;       /* without a collection (still the block's own) */
    WORD capsule_level;
};

/* The block for a render. Empties the session's text buffer and first scratch string. The
 * session's cached block serves a render only when every input of its parse (the MIME
 * mode, the format, the property string, the to-file flag and the file path) is the one it
 * was parsed from: it is reset, the rules of the last render's style sheet dropped, and
 * reused, so that the cache changes no output. Else "CacheContext=Yes" in the property
 * string makes a new cached block (parsed at once) when the session keeps none yet, and
 * anything else a private block (parsed by PrepareRenderBlock). A new block starts from
 * SetRenderDefaults. NULL when the pool has no room. */
xml_properties *AcquireRenderBlock(ZADLsiSession *session, int mimeMode, const char *format,
                                   const char *properties, WORD length, int toFile, const char *fileHint);
/* The defaults of a new block, before any option is parsed: forced font sizes and faces,
 * CSS borders, accessible markup, URL hotspots, encoded file names, hide formulas, kept
 * blanks, inline styles, relative doclinks, paragraphs, filled empty cells, empty divs,
 * sections and tabs; with mimeMode also a fragment and XPage markup. */
void SetRenderDefaults(xml_properties *block, int mimeMode);
/* True for the session's cached block. */
bool IsCachedRenderBlock(const ZADLsiSession *session, const xml_properties *block);
/* Readies the block for one render: a block not parsed yet is parsed from the format name
 * and the property string; a block parsed when it was chosen starts each value shape
 * afresh. Without a collection the collection-only options (the table of contents, the
 * collection prefix, the capsule level) are set aside for the render. The right-to-left
 * flag starts at "ForceDirection=". */
RenderBlockUse PrepareRenderBlock(ZADLsiSession *session, xml_properties *block, const char *format,
                                  const char *properties, WORD length, int mimeMode, int toFile,
                                  const char *fileHint, bool collection);
/* Puts back what PrepareRenderBlock and the render changed in the block's options. */
void EndRenderBlock(xml_properties *block, const RenderBlockUse &use);
/* Ends the block's use: the per-render state is reset; a private block is cleaned up and
 * freed, the cached block kept. */
void ReleaseRenderBlock(ZADLsiSession *session, xml_properties *block);

#endif
