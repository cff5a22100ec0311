// The stream driver's dispatch: which branch or renderer takes a record of each signature,
// and the renderers that the driver's own branches call. Both live in one table file,
// stream_dispatch.cpp, which says how a renderer is added. Internal to render/html.
#ifndef ZV_RENDER_HTML_STREAM_DISPATCH_H
#define ZV_RENDER_HTML_STREAM_DISPATCH_H

#include "toolkit/session/render_options.h"

namespace stream {

// One call of the driver, as the renderers it hands records to see it.
struct StreamCall {
    WORD begin_signature = 0;   // signature of the construct being walked, 0 at the top
    WORD level = 0;             // nesting level of this call; walks of contents go one deeper
    DWORD mode = 0;
    // Set by a renderer to end this driver call (status 0) after it returns: the paragraph
    // step in the contents of a hotspot, for instance.
    bool end_call = false;
    // Set by the paragraph step when the paragraph it began opens no element (the first
    // of a table cell or of the item), cleared for every other; a table that begins while
    // it is set gets no line break before it.
    bool cell_start_paragraph = false;
};

// A renderer: renders the current record (and what belongs to it) and returns 0 or a
// failing status. Unless its row says the driver moves on, it leaves the current record
// on the first record it did not render.
using Renderer = WORD (*)(xml_properties *ctx, StreamCall &call);

// What the driver does with a record.
enum class Route : BYTE {
    Skip,            // passed over
    Paragraph,       // CDPARAGRAPH
    PabReference,    // CDPABREFERENCE: the paragraph step
    LargeParagraph,  // CDLARGEPARAGRAPH
    Begin,           // CDBEGIN
    End,             // CDEND
    TableBegin,      // table begins and pre-table records
    TableCell,
    TableEnd,
    Passthrough,     // CDHTMLBEGIN
    Render,          // the row's renderer
};

// Row flags.
constexpr BYTE kAdvance = 0x01;    // the driver moves past the record after the renderer
constexpr BYTE kNestedEnd = 0x02;  // then the nested-end test
// A failing status of the renderer does not end the walk (a picture whose file could not
// be written, say; the renderer logs it): the walk goes on after the record. Only a full
// output buffer, no memory (263) or a failed output ends it.
constexpr BYTE kKeepWalking = 0x04;

struct Row {
    WORD signature;
    Route route;
    Renderer renderer;      // Route::Render: NULL while this build holds no renderer for it
    BYTE flags;
    const char *log_before; // debug lines around the call, or NULL
    const char *log_after;
};

// The row of a signature; NULL for a record the driver passes over.
const Row *FindRow(WORD signature);

// Renderers called from the driver's own branches; NULL while this build holds none.
struct DriverRenderers {
    // The style block before "<body>" (level 0 of a markup render).
    WORD (*style_block)(xml_properties *ctx);
    // Named paragraph styles loaded as CSS rules before the walk ("RestoreCSSRefs=").
    WORD (*preload_css)(xml_properties *ctx);
    // The markup of a font: with computeOnly 1 it stays in the session's second scratch
    // string and the closing tags of the elements it opens are pushed on the main stack.
    WORD (*font_markup)(const FONTID *font, const BYTE *extendedColour, const BYTE *background,
                        xml_properties *ctx, int computeOnly, int forcedSize, int rightToLeft, int noDecoration,
                        int declarationsOnly);
    // The paragraph step at a CDPABREFERENCE.
    Renderer paragraph;
    // A whole table from its first record (a pre-table record, a table begin or, for a part
    // that starts inside a table, a cell); called with the level of the table's contents.
    Renderer table;
    // A layer from its BEGIN, and the END that closes it.
    Renderer layer_begin;
    Renderer layer_end;
};
extern const DriverRenderers kDriverRenderers;

}  // namespace stream

#endif
