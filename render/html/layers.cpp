// Layers and layout regions. A layer becomes a "div" placed by its positioning, box size
// and background records, its contents rendered by a nested walk of the stream driver.
// A layout region becomes a relatively placed "div" holding one absolutely placed "div"
// per layout field or layout text, each with the text that follows it.
#include "render/html/layers.h"

#include <cstring>

#include "render/html/css_text.h"
#include "render/html/element_ids.h"
#include "render/html/epub_page.h"
#include "render/html/markup.h"
#include "render/html/stream.h"
#include "render/html/stream_output.h"
#include "render/html/style_block.h"
#include "render/html/text_runs.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/records/attribute_writers.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/utilities.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"

namespace {

// 1440 twips to the inch over 15 gives 96 pixels to the inch. The divisions are integer ones, so a
// remainder is dropped: 100 twips become 6 pixels.
constexpr WORD kTwipsPerPixel = 15;
constexpr WORD kInch = 1440;  // layout regions place their elements from one inch in

// Logs above debug level 2. The text goes in as an argument of "%s", so a percent sign in it is
// not read as a format.
void Trace(const char *text) {
    if (debug_level > 2) AddInLogMessageText("%s", 0, text);
}

WORD Append(xml_properties *ctx, const char *text) { return strcat_shift(ctx, XBUF_OUTPUT, text); }

// Prefix and Suffix enclose the declarations of a style attribute. A null pointer becomes an empty
// string because both results are passed to "%s".
const char *Prefix(const xml_properties *ctx) { return ctx->curly_open ? ctx->curly_open : ""; }
const char *Suffix(const xml_properties *ctx) { return ctx->curly_close ? ctx->curly_close : ""; }

bool StandardTags(const xml_properties *ctx) { return ctx->generation_flags & XGEN_STANDARD_FONT_TAGS; }

// An END record closes different kinds of construct, so its signature alone does not do: the
// construct it names must be the layer.
bool IsLayerEnd(const record_storage *r) { return r->signature == SIG_CD_END && NodeConstruct(r) == SIG_CD_LAYER; }

// ---- Layers ----

void AddLength(CssText &css, const char *name, const record_storage *r, size_t offset) {
    LENGTH_VALUE length{};
    // The whole length must lie inside the record. A shorter record adds no declaration and
    // nothing is read past its data.
    if (offset + sizeof length > r->length) return;
    // Copied out rather than read through a cast pointer, as the offset into the record's bytes
    // need not be aligned for the structure.
    std::memcpy(&length, r->data + offset, sizeof length);
    char text[64] = "";
    FormatLengthValue(&length, text, sizeof text);
    if (text[0]) css.Add("%s: %s; ", name, text);  // a length not given states nothing
}

// The position, size and background of the layer from its property records. The scan
// stops at the first END or paragraph, and where the layer's contents begin (its first
// paragraph reference or text), so that no content is taken for a property.
const record_storage *LayerStyle(const record_storage *from, CssText &css) {
    const record_storage *r = from;
    for (; r; r = r->next) {
        const WORD s = r->signature;
        if (s == SIG_CD_END || s == SIG_CD_PARAGRAPH || s == SIG_CD_PABREFERENCE || IsTextRecord(s)) break;
        if (s == SIG_CD_POSITIONING) {
            const BYTE scheme = RecordByte(r->data, r->length, offsetof(CDPOSITIONING, Scheme));
            // A scheme that is none of the three tested values is placed absolutely.
            css.Add("position: %s; ", scheme == CDPOSITIONING_SCHEME_STATIC     ? "static"
                                      : scheme == CDPOSITIONING_SCHEME_RELATIVE ? "relative"
                                      : scheme == CDPOSITIONING_SCHEME_FIXED    ? "fixed"
                                                                                : "absolute");
            AddLength(css, "top", r, offsetof(CDPOSITIONING, Top));
            AddLength(css, "left", r, offsetof(CDPOSITIONING, Left));
            // The cast to LONG keeps the sign: a stored 0xFFFFFFFF is written as -1, not as
            // 4294967295 where long has 64 bits.
            css.Add("z-index: %ld; ", static_cast<long>(static_cast<LONG>(NodeDword(r, offsetof(CDPOSITIONING, ZIndex)))));
        } else if (s == SIG_CD_BOXSIZE) {
            AddLength(css, "width", r, offsetof(CDBOXSIZE, Width));
            AddLength(css, "height", r, offsetof(CDBOXSIZE, Height));
        } else if (s == SIG_CD_BACKGROUNDCOLOR && (NodeWord(r, 2) & COLOR_VALUE_FLAGS_ISRGB)) {
            // Reached for colours flagged as RGB; the flags are the word at offset 2 and the
            // components the bytes at 4, 5 and 6. Other colours state no background.
            css.Add("background-color: rgb(%d,%d,%d); ", RecordByte(r->data, r->length, 4),
                    RecordByte(r->data, r->length, 5), RecordByte(r->data, r->length, 6));
        }
    }
    // The record that stopped the scan, or null at the end of the chain. ProcessXMLLayer looks for
    // the start of the contents here.
    return r;
}

// A layer holds nothing to show: only paragraph records, text effects, colours, empty
// text and the BEGIN and END of text constructs up to its END.
bool LayerEmpty(const record_storage *from) {
    // A null start or a chain that ends without the layer's END also counts as empty, provided
    // nothing before it had to be shown.
    for (const record_storage *r = from; r && !IsLayerEnd(r); r = r->next) {
        const WORD s = r->signature;
        if (s == SIG_CD_PABREFERENCE || s == SIG_CD_PABDEFINITION || s == SIG_CD_TEXTEFFECT || s == SIG_CD_COLOR)
            continue;
        // A text record of 8 bytes still counts as empty, one of 9 as contents.
        if (IsTextRecord(s) && r->length <= 8) continue;
        if ((s == SIG_CD_BEGIN || s == SIG_CD_END) && IsTextRecord(NodeConstruct(r))) continue;
        // Whatever is not listed above counts as contents, a further paragraph record and the
        // BEGIN of a nested layer included.
        return false;
    }
    return true;
}

// Takes the first layer END without counting nesting. For an empty layer that is its own END,
// since LayerEmpty refuses a layer holding another one.
record_storage *FindLayerEnd(record_storage *from) {
    record_storage *r = from;
    while (r && !IsLayerEnd(r)) r = r->next;
    return r;
}

// ---- Layout regions ----

bool EndsElement(WORD s) {
    // The records that bound one element of a region. ElementHidden and the search for the
    // element's text both stop here, so neither looks into the next element.
    return s == SIG_CD_PARAGRAPH || s == SIG_CD_LAYOUTTEXT || s == SIG_CD_LAYOUTFIELD || s == SIG_CD_LAYOUTEND;
}

// An element has no visibility of its own here: one hidden paragraph style, referenced or defined
// before the element ends, hides it whole.
bool ElementHidden(const xml_properties *ctx, const record_storage *element) {
    for (const record_storage *r = element->next; r && !EndsElement(r->signature); r = r->next) {
        WORD id = 0;
        if (r->signature == SIG_CD_PABREFERENCE) id = NodeWord(r, offsetof(CDPABREFERENCE, PABID));
        else if (r->signature == SIG_CD_PABDEFINITION) id = NodeWord(r, offsetof(CDPABDEFINITION, PABID));
        else continue;
        if (PABIDIsHidden(ctx, ConvertPABIDToMapping(ctx, id))) return true;
    }
    return false;
}

// The font of an element as declarations of its style attribute.
void FontDeclarations(xml_properties *ctx, const record_storage *element, CssText &css) {
    const auto markup = stream::kDriverRenderers.font_markup;
    if (!markup || !ctx->session) return;
    FONTID font = NodeDword(element, offsetof(CDLAYOUTTEXT, FontID));
    // The font renderer is run just for the style it produces. The tag stack and the current font
    // are noted first and put back afterwards, so the text that follows starts from an unchanged
    // state.
    xml_stack_entry *mark = ctx->tag_stack;
    const FONTID saved = ctx->current_font;
    markup(&font, nullptr, nullptr, ctx, 1, 0, 0, 0, 0);
    char closing[128] = "";
    PopXMLStackToPointToBuffer(ctx, 0, mark, closing, sizeof closing);  // nothing was opened
    ctx->current_font = saved;
    // The style is taken from the session's scratch2 after the font renderer has run, so a step
    // added in between must not write to that buffer.
    char value[ZV_SCRATCH_SIZE];
    if (ExtractProperty(ctx->session->scratch2, "style=", value) && *value) css.Add(" %s ", value);
}

// Layout fields and layout texts are both read through the offsets of CDLAYOUTTEXT, which relies
// on the two records agreeing in the members used here.
WORD LayoutElement(xml_properties *ctx, record_storage *element) {
    const bool hidden = ElementHidden(ctx, element);
    WORD status = 0;
    if (!hidden) {
        char buffer[XP_STYLE_BUFFER_SIZE];
        CssText css(buffer, sizeof buffer);
        const WORD left = NodeWord(element, offsetof(CDLAYOUTTEXT, Left));
        const WORD top = NodeWord(element, offsetof(CDLAYOUTTEXT, Top));
        css.Add("<div class=\"%s\" style=\"%s", element->signature == SIG_CD_LAYOUTFIELD ? "RTLayoutFld" : "RTLayoutTxt",
                Prefix(ctx));
        // Positions count from one inch in. Left 2880 and top 720 give left:96px and top:48px; a
        // left below 1440 is held at 0, as the subtraction would go negative and be printed as a
        // huge unsigned number.
        if (left < kInch)
            css.Add("position:absolute;top:%upx;left:0px;z-index:2; ", top / kTwipsPerPixel);
        else
            css.Add("position:absolute;top:%upx;left:%upx;z-index:2; ", top / kTwipsPerPixel, (left - kInch) / kTwipsPerPixel);
        css.Add("width:%upx;height:%upx; ", NodeWord(element, offsetof(CDLAYOUTTEXT, Width)) / kTwipsPerPixel,
                NodeWord(element, offsetof(CDLAYOUTTEXT, Height)) / kTwipsPerPixel);
        FontDeclarations(ctx, element, css);
        const WORD back = NodeWord(element, offsetof(CDLAYOUTTEXT, BackFlags));
        // The colour is stated when bit 0x01 is set and 0x04 clear; flags of 0x05 leave the
        // background out.
        if ((back & 0x01) && !(back & 0x04))
            css.Add("background-color:rgb(%d,%d,%d); ", RecordByte(element->data, element->length, offsetof(CDLAYOUTTEXT, BackRed)),
                    RecordByte(element->data, element->length, offsetof(CDLAYOUTTEXT, BackGreen)),
                    RecordByte(element->data, element->length, offsetof(CDLAYOUTTEXT, BackBlue)));
        const DWORD flags = NodeDword(element, offsetof(CDLAYOUTTEXT, Flags));
        // Centring wins when both alignment bits are set. With neither, no alignment is stated and
        // the inherited one applies.
        if (flags & 0x20000000) css.Add("text-align:center; ");
        else if (flags & 0x40000000) css.Add("text-align:right; ");
        if (flags & 0x80000000) css.Add("vertical-align:middle; ");
        // EPUB style sheets may not set the direction: the text runs give it there.
        if (EPubPage(ctx)) {
        } else if (flags & 0x1000000) css.Add("direction: ltr;");
        else if (flags & 0x2000000) css.Add("direction: rtl;");
        if ((flags & 0x01) && !(flags & 0x10000000)) css.Add("border:1px solid black;");
        css.Add("%s\">", Suffix(ctx));
        status = Append(ctx, css.c_str());
    }
    // Passes over paragraph records and the like up to the element's first text. Stopping at the
    // element's end keeps an element without text from taking that of the next one.
    record_storage *r = element->next;
    while (r && !EndsElement(r->signature) && !IsTextRecord(r->signature)) r = r->next;
    if (r && IsTextRecord(r->signature)) {
        // Set for a hidden element too: ProcessXMLLayout resumes its walk from here, and
        // ProcessXMLText starts at the current record.
        ctx->current_record = r;
        if (!hidden && !status) status = ProcessXMLText(ctx, SIG_CD_LAYOUT, 1);
    }
    if (!hidden && !status) status = Append(ctx, "</div>");
    return status;
}

}  // namespace

// A null context, or a current record that does not open a layer, writes nothing and returns 0.
WORD ProcessXMLLayer(xml_properties *ctx, WORD, WORD level) {
    Trace("PXMLL - IN");
    record_storage *begin = ctx ? ctx->current_record : nullptr;
    if (!begin || !(NodeIsBegin(begin, SIG_CD_LAYER) || begin->signature == SIG_CD_LAYER)) return 0;

    // The tag is left unfinished: the ID record is handled next, and the style attribute with the
    // closing bracket follows once the properties are read.
    WORD status = Append(ctx, "<div");
    char idStyle[XP_STYLE_BUFFER_SIZE] = "";
    // Looks no further than the first END or paragraph, so that an ID belonging to something in
    // the contents is not given to the layer.
    for (const record_storage *r = begin->next; r && r->signature != SIG_CD_END && r->signature != SIG_CD_PARAGRAPH;
         r = r->next)
        if (r->signature == SIG_CD_IDNAME) {
            // The element's own style joins the layer's style attribute.
            if (!status) status = CalculateXMLIDName(r->data, ctx, nullptr, idStyle, sizeof idStyle);
            break;
        }
    char buffer[XP_STYLE_BUFFER_SIZE];
    CssText css(buffer, sizeof buffer);
    css.Add(" style=\"%s", Prefix(ctx));
    const record_storage *stop = LayerStyle(begin->next, css);
    // Adds the semicolon if the style lacks one: "color:red" becomes "color:red; ". The test for
    // an empty string must come first, as the last character is indexed by length minus 1.
    if (*idStyle) css.Add("%s%s ", idStyle, idStyle[std::strlen(idStyle) - 1] == ';' ? "" : ";");
    css.Add("%s\">", Suffix(ctx));
    if (!status) status = Append(ctx, css.c_str());

    // The contents start after a closing END of the properties (a background construct),
    // else where the property scan stopped.
    record_storage *current = const_cast<record_storage *>(stop);
    // The layer's own END is not stepped over: LayerEmpty has to meet it to find the layer empty.
    if (current && current->signature == SIG_CD_END && !IsLayerEnd(current)) current = current->next;
    ctx->current_record = current;

    // One leading paragraph is skipped for this test alone, since LayerEmpty would take it for
    // contents. The current record still points at it, so the walk renders it.
    const record_storage *first = current && current->signature == SIG_CD_PARAGRAPH ? current->next : current;
    if (!status && !LayerEmpty(first)) {
        // Nothing moves the current record after this walk, so the walk itself has to leave it
        // behind the layer's END.
        status = ProcessXMLStream(ctx, SIG_CD_LAYER, level, XSTREAM_DOCUMENT);
        if (!status) status = Append(ctx, "</div>");
    } else {
        if (!status) status = Append(ctx, "</div>");
        // No walk has passed over the records here, so the current record is moved behind the END
        // by hand, or to null if there is none.
        record_storage *end = FindLayerEnd(current);
        ctx->current_record = end ? end->next : nullptr;
    }
    Trace("PXMLL - OUT");
    return status;
}

WORD ProcessXMLLayout(xml_properties *ctx, WORD) {
    record_storage *r = ctx ? ctx->current_record : nullptr;
    if (!r || r->signature != SIG_CD_LAYOUT) return 0;
    // Counts the divisions opened. A further CDLAYOUT before the end record opens one inside the
    // first, and the loop after the walk closes as many as were opened.
    WORD open = 0;
    WORD status = 0;
    for (; r && r->signature != SIG_CD_LAYOUTEND && !status; r = r->next) {
        if (r->signature == SIG_CD_LAYOUT) {
            char buffer[512];
            CssText css(buffer, sizeof buffer);
            const WORD left = NodeWord(r, offsetof(CDLAYOUT, Left));
            css.Add("<div class=\"RTLayout\" style=\"%s", Prefix(ctx));
            // The same one-inch origin as for the elements: left 2160 gives 48px, anything below
            // 1440 gives 0.
            if (left < kInch)
                css.Add("position:relative;top:0px;left:0px;z-index:1; ");
            else
                css.Add("position:relative;top:0px;left:%upx;z-index:1; ", (left - kInch) / kTwipsPerPixel);
            css.Add("width:%upx;height:%upx; ", NodeWord(r, offsetof(CDLAYOUT, Width)) / kTwipsPerPixel,
                    NodeWord(r, offsetof(CDLAYOUT, Height)) / kTwipsPerPixel);
            css.Add("%s\">", Suffix(ctx));
            status = Append(ctx, css.c_str());
            ++open;
        } else if (r->signature == SIG_CD_LAYOUTFIELD || r->signature == SIG_CD_LAYOUTTEXT) {
            // Set to the element first, so that an unchanged current record afterwards means no
            // text was taken. Otherwise the walk steps back by one record to make up for the
            // loop's own step forward.
            ctx->current_record = r;
            status = LayoutElement(ctx, r);
            // The walk goes on after the text the element took.
            if (ctx->current_record && ctx->current_record != r && ctx->current_record->prev)
                r = ctx->current_record->prev;
        }
    }
    for (; open && !status; --open) status = Append(ctx, "</div>");
    ctx->current_record = r ? r->next : nullptr;
    return status;
}

namespace stream {

WORD LayerBegin(xml_properties *ctx, StreamCall &call) {
    record_storage *begin = ctx->current_record;
    // Raised for both ways of rendering below; LayerEnd lowers it again.
    ++ctx->layer_depth;
    const WORD contents = static_cast<WORD>(call.level + 1);
    if (StandardTags(ctx)) {
        // The contents in place, as those of any other construct.
        ctx->current_record = begin->next;
        // Starts behind the BEGIN, as a walk started on it would come back to this branch.
        const WORD status = ProcessXMLStream(ctx, SIG_CD_LAYER, contents, XSTREAM_DOCUMENT);
        const record_storage *at = ctx->current_record;
        const record_storage *before = at ? at->prev : nullptr;
        // True when the nested walk stopped just behind an END that closes the caller's own
        // construct. The caller will not meet that END again, so it must finish now.
        const bool nestedEnd = call.begin_signature && call.level && before && before->signature == SIG_CD_END &&
                               EndSignatureMatchesBeginning(call.begin_signature, NodeConstruct(before));
        // The caller also finishes on a failure, or when the records ran out below the top level.
        if (status || (!at && call.level > 0) || nestedEnd) call.end_call = true;
        return status;
    }
    // Holds the level of the outermost layer, 0 meaning none. With an outer layer at 3, a nested
    // one at 5 neither replaces it nor clears it on return; the outer one resets it to 0.
    if (ctx->layer_start_level == 0) ctx->layer_start_level = contents;
    const WORD status = ProcessXMLLayer(ctx, call.begin_signature, contents);
    if (contents <= ctx->layer_start_level) ctx->layer_start_level = 0;
    return status;
}

WORD LayerEnd(xml_properties *ctx, StreamCall &) {
    // An END with no counted BEGIN leaves the depth at 0 instead of taking it below.
    if (ctx->layer_depth) --ctx->layer_depth;
    // With standard tags LayerBegin opens no division, so there is none to close.
    if (!StandardTags(ctx) && TagOnXMLStack(ctx, 0, "</div>", 0)) PopXMLStack(ctx, 0, "</div>", 1, 0, 0, 0, 0);
    return 0;
}

}  // namespace stream
