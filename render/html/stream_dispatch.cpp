// The stream driver's dispatch table: one row per signature the driver acts on, sorted by
// signature, and the renderers its own branches call.
//
// Adding a renderer: declare it in the header of its own source file, include that header
// here and put the renderer in its row (or in kDriverRenderers) in place of nullptr. A
// renderer gets the render block and the driver call (StreamCall: the begin signature of
// the construct being walked and the driver's own level; a renderer that walks contents
// calls ProcessXMLStream with level + 1). When the renderer's own arguments differ, a
// captureless lambda adapts it, as the comment of each row shows:
//
//     {SIG_CD_GRAPHIC, Route::Render,
//      [](xml_properties *ctx, StreamCall &call) { return ProcessXMLGraphic(ctx, call.begin_signature, call.level); },
//      kAdvance | kKeepWalking, "About to enter PXMLGr", "After PXMLGr"},
//
// Until its renderer is there, a record of a Render row is passed over and counted in the
// block's skipped_records, never rendered in another record's form. Records without a row
// are passed over.
#include "render/html/stream_dispatch.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "render/html/doclinks.h"
#include "render/html/form_fields.h"
#include "render/html/hotspots.h"
#include "render/html/paragraphs.h"
#include "render/html/sections.h"
#include "render/html/style_block.h"
#include "render/html/font_styling.h"
#include "render/html/images.h"
#include "render/html/layers.h"
#include "render/html/rules_anchors.h"
#include "render/html/tables.h"
#include "render/html/text_records.h"
#include "zvp/cdrecords.h"

namespace stream {
namespace {

WORD TextRecord(xml_properties *ctx, StreamCall &call) { return ProcessXMLTextRecord(ctx, call.begin_signature); }
WORD HorizontalRule(xml_properties *ctx, StreamCall &) { return ProcessXMLHorizontalRule(ctx); }
WORD Anchor(xml_properties *ctx, StreamCall &) { return ProcessXMLAnchor(ctx); }
WORD Table(xml_properties *ctx, StreamCall &call) { return ProcessXMLTable(ctx, call.begin_signature, call.level); }
// Images and layers.
WORD Graphic(xml_properties *ctx, StreamCall &call) { return ProcessXMLGraphic(ctx, call.begin_signature, call.level); }
WORD Layout(xml_properties *ctx, StreamCall &call) { return ProcessXMLLayout(ctx, static_cast<WORD>(call.level + 1)); }
// Hotspots, doclinks, fields and keywords.
WORD Hotspot(xml_properties *ctx, StreamCall &call) {
    return ProcessXMLHotspot(ctx, call.begin_signature, static_cast<WORD>(call.level + 1));
}
WORD Doclink(xml_properties *ctx, StreamCall &call) {
    return ProcessXMLDoclink(ctx, call.begin_signature, call.level, 1, nullptr);
}
WORD Field(xml_properties *ctx, StreamCall &call) { return ProcessXMLField(ctx, call.begin_signature); }
WORD Keyword(xml_properties *ctx, StreamCall &) { return ProcessXMLKeyword(ctx, nullptr, 0); }

constexpr Row kRows[] = {
    // Section closing at a hotspot end.
    {SIG_CD_HOTSPOTEND_7F, Route::Render, ProcessXMLSectionEnd, 0, nullptr, nullptr},
    {SIG_CD_PARAGRAPH, Route::Paragraph, nullptr, 0, nullptr, nullptr},
    {SIG_CD_PABREFERENCE, Route::PabReference, nullptr, 0, nullptr, nullptr},
    // The picture and its image map.
    {SIG_CD_GRAPHIC, Route::Render, Graphic, kAdvance | kKeepWalking, "About to enter PXMLGr", "After PXMLGr"},
    {SIG_CD_TABLEBEGIN, Route::TableBegin, nullptr, 0, nullptr, nullptr},
    {SIG_CD_TABLECELL, Route::TableCell, nullptr, 0, nullptr, nullptr},
    {SIG_CD_TABLEEND, Route::TableEnd, nullptr, 0, nullptr, nullptr},
    {SIG_CD_STYLENAME, Route::Skip, nullptr, 0, nullptr, nullptr},
    // Section closing at a hotspot end.
    {SIG_CD_HOTSPOTEND, Route::Render, ProcessXMLSectionEnd, 0, nullptr, nullptr},
    {SIG_CD_V4HOTSPOTEND, Route::Render, ProcessXMLSectionEnd, 0, nullptr, nullptr},
    // The layout region; it moves past its end.
    {SIG_CD_LAYOUT, Route::Render, Layout, 0, nullptr, nullptr},
    {SIG_CD_NESTEDTABLEBEGIN, Route::TableBegin, nullptr, 0, nullptr, nullptr},
    {SIG_CD_NESTEDTABLECELL, Route::TableCell, nullptr, 0, nullptr, nullptr},
    {SIG_CD_NESTEDTABLEEND, Route::TableEnd, nullptr, 0, nullptr, nullptr},
    {SIG_CD_BEGIN, Route::Begin, nullptr, 0, nullptr, nullptr},
    {SIG_CD_END, Route::End, nullptr, 0, nullptr, nullptr},
    {SIG_CD_LARGEPARAGRAPH, Route::LargeParagraph, nullptr, 0, nullptr, nullptr},
    // ProcessXMLHotspot(ctx, begin_signature, level + 1); it moves past the hotspot.
    {SIG_CD_HOTSPOTBEGIN_FF7E, Route::Render, Hotspot, kNestedEnd, nullptr, nullptr},
    // Paragraph definitions are read by the paragraph step.
    {SIG_CD_PABDEFINITION, Route::Skip, nullptr, 0, nullptr, nullptr},
    // The text-record step: line break, opening whitespace, bracketed markup, text runs
    // (text_records.h).
    {SIG_CD_TEXT, Route::Render, TextRecord, 0, nullptr, nullptr},
    // ProcessXMLField(ctx, begin_signature).
    {SIG_CD_FIELD, Route::Render, Field, kAdvance, nullptr, nullptr},
    // ProcessXMLKeyword(ctx, NULL, 0).
    {SIG_CD_KEYWORD, Route::Render, Keyword, kAdvance, nullptr, nullptr},
    // ProcessXMLDoclink(ctx, begin_signature, level, 1, NULL).
    {SIG_CD_LINK, Route::Render, Doclink, kAdvance, "PrXMLStr - About to ProcessXMLDoclink",
     "PrXMLStr - Done with ProcessXMLDoclink"},
    {SIG_CD_LINKEXPORT2, Route::Render, Doclink, kAdvance, "PrXMLStr - About to ProcessXMLDoclink",
     "PrXMLStr - Done with ProcessXMLDoclink"},
    // ProcessXMLHotspot(ctx, begin_signature, level + 1).
    {SIG_CD_HOTSPOTBEGIN, Route::Render, Hotspot, kNestedEnd, nullptr, nullptr},
    // The section title bar.
    {SIG_CD_BAR, Route::Render, ProcessXMLSectionBar, 0, nullptr, nullptr},
    // ProcessXMLHotspot(ctx, begin_signature, level + 1).
    {SIG_CD_V4HOTSPOTBEGIN, Route::Render, Hotspot, kNestedEnd, nullptr, nullptr},
    // The horizontal rule.
    {SIG_CD_HRULE, Route::Render, HorizontalRule, 0, nullptr, nullptr},
    // The anchor element.
    {SIG_CD_ANCHOR, Route::Render, Anchor, 0, nullptr, nullptr},
    {SIG_CD_HTMLBEGIN, Route::Passthrough, nullptr, 0, nullptr, nullptr},
    {SIG_CD_HTMLEND, Route::Skip, nullptr, 0, nullptr, nullptr},
    // The text-record step, for right-to-left text.
    {SIG_CD_RTLTEXT, Route::Render, TextRecord, 0, nullptr, nullptr},
    {SIG_CD_PRETABLEBEGIN, Route::TableBegin, nullptr, 0, nullptr, nullptr},
};

constexpr bool BySignature(const Row &a, const Row &b) { return a.signature < b.signature; }
static_assert(std::is_sorted(std::begin(kRows), std::end(kRows), BySignature), "rows sorted by signature");

// The rows by the low byte of their signature (the record type), which tells nearly all
// of them apart: the number of the only row with that low byte, 0 for none, kShared when
// several rows have it. The driver looks up every record it walks.
constexpr BYTE kShared = 0xFF;
static_assert(std::size(kRows) < kShared, "row numbers fit a byte");
constexpr std::array<BYTE, 256> kRowByLowByte = [] {
    std::array<BYTE, 256> slots{};
    for (size_t i = 0; i < std::size(kRows); ++i) {
        BYTE &slot = slots[kRows[i].signature & 0xFF];
        slot = slot ? kShared : static_cast<BYTE>(i + 1);
    }
    return slots;
}();

}  // namespace

const DriverRenderers kDriverRenderers = {
    // style_block: the style pre-pass and block, which logs "PrXMLStr - Step 3".
    ProcessXMLStyleBlock,
    // preload_css: PreLoadCSSFromXMLStream(ctx).
    PreLoadCSSFromXMLStream,
    // font_markup: CalculateXMLFontString.
    CalculateXMLFontString,
    // paragraph: the paragraph step.
    ProcessXMLParagraph,
    // table: the whole table (called with the level of the table's contents).
    Table,
    // layer_begin, layer_end: the layer branch and the layer end.
    LayerBegin,
    LayerEnd,
};

const Row *FindRow(WORD signature) {
    const BYTE slot = kRowByLowByte[signature & 0xFF];
    if (slot == 0) return nullptr;
    if (slot != kShared) {
        const Row *row = &kRows[slot - 1];
        return row->signature == signature ? row : nullptr;
    }
    const Row key{signature, Route::Skip, nullptr, 0, nullptr, nullptr};
    const Row *row = std::lower_bound(std::begin(kRows), std::end(kRows), key, BySignature);
    return row != std::end(kRows) && row->signature == signature ? row : nullptr;
}

}  // namespace stream
