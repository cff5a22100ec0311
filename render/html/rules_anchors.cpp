// Horizontal rules and named anchors.
//
// A rule becomes an "hr": aligned as its paragraph's definition says, sized in attributes
// under "StandardFontTags=" (HTML 3 style) or else in CSS, coloured by its colour record
// (an RGB colour or a gradient) or its palette index. An anchor becomes an empty "span"
// whose id is the anchor's name, escaped, the target of links within the document.
#include "render/html/rules_anchors.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "render/html/epub_links.h"
#include "render/html/epub_page.h"
#include "render/html/markup.h"
#include "render/html/nearest_definition.h"
#include "render/html/style_block.h"
#include "render/html/text_translation.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/records/colors.h"
#include "toolkit/records/record_storage.h"
#include "zvp/cdrecords.h"

namespace {

constexpr DWORD kRuleUseColour = 0x1;
constexpr DWORD kRuleGradient = 0x2;
constexpr DWORD kRuleFitWindow = 0x4;
constexpr DWORD kRuleNoShadow = 0x8;

int Pixels(WORD twips) { return twips * 96 / 1440; }

// The definition of the paragraph that holds the record: its nearest reference before it,
// and before that the definition of the same (mapped) id.
const record_storage *ParagraphDefinition(xml_properties *ctx, const record_storage *record) {
    const record_storage *reference = record->prev;
    while (reference && reference->signature != SIG_CD_PABREFERENCE) reference = reference->prev;
    if (!reference) return nullptr;
    const WORD id = ConvertPABIDToMapping(ctx, NodeWord(reference, offsetof(CDPABREFERENCE, PABID)));
    return NearestDefinition(ctx, reference, id, DefinitionId::kMapped);
}

const char *Alignment(const record_storage *definition) {
    const WORD justify = NodeWord(definition, offsetof(CDPABDEFINITION, JustifyMode));
    const bool rtl = NodeWord(definition, offsetof(CDPABDEFINITION, Flags2)) & PABFLAG2_RTL;
    switch (justify) {
    case JUSTIFY_RIGHT: return rtl ? " align='left'" : " align='right'";
    case JUSTIFY_CENTER: return " align='center'";
    case JUSTIFY_LEFT: return rtl ? " align='right'" : " align='left'";
    default: return "";
    }
}

// A colour value of the rule's colour record: 0 the rule colour, 1 the gradient colour.
struct ColourValue {
    WORD flags = 0;
    BYTE red = 0, green = 0, blue = 0;
};
bool ReadColour(const record_storage *colour, int which, ColourValue *value) {
    const DWORD at = offsetof(CDCOLOR, Color) + static_cast<DWORD>(which) * sizeof(COLOR_VALUE);
    if (!colour || colour->length < at + 5) return false;
    const BYTE *v = colour->data + at;
    value->flags = static_cast<WORD>(v[0] | v[1] << 8);
    value->red = v[2];
    value->green = v[3];
    value->blue = v[4];
    return true;
}

// The first colour record among the two records after the rule.
const record_storage *RuleColourRecord(const record_storage *rule) {
    const record_storage *r = rule->next;
    for (int i = 0; i < 2 && r; ++i, r = r->next)
        if (r->signature == SIG_CD_COLOR) return r;
    return nullptr;
}

}  // namespace

WORD ProcessXMLHorizontalRule(xml_properties *ctx) {
    record_storage *rule = ctx->current_record;
    if (!rule) return 0;
    const DWORD flags = NodeDword(rule, offsetof(CDHRULE, Flags));
    const WORD width = NodeWord(rule, offsetof(CDHRULE, Width));
    const WORD height = NodeWord(rule, offsetof(CDHRULE, Height));
    const WORD colourIndex = NodeWord(rule, offsetof(CDHRULE, Color));
    const bool epub = ctx->feature_flags & XFEATURE_PACKAGE;
    const bool standard = ctx->generation_flags & XGEN_STANDARD_FONT_TAGS;
    const bool fit = flags & kRuleFitWindow;

    char hr[512] = "<hr";
    size_t n = 3;
    auto put = [&](const char *format, auto... values) {
        if (n >= sizeof hr) return;
        if constexpr (sizeof...(values) == 0)
            n += static_cast<size_t>(std::snprintf(hr + n, sizeof hr - n, "%s", format));
        else
            n += static_cast<size_t>(std::snprintf(hr + n, sizeof hr - n, format, values...));
    };
    const record_storage *definition = ParagraphDefinition(ctx, rule);
    if (definition && !epub) put("%s", Alignment(definition));
    if (standard && !epub) {
        if (fit)
            put(" width=\"%d%%\"", width);
        else
            put(" width=\"%d\"", Pixels(width));
        put(" size=\"%d\"", Pixels(height));
    }
    if ((flags & kRuleNoShadow) && !epub && !ctx->mime_mode) put(" noshade='noshade'");

    const record_storage *colour = (flags & kRuleUseColour) ? RuleColourRecord(rule) : nullptr;
    ColourValue rc, gradient;
    const bool hasColour = ReadColour(colour, 0, &rc);
    bool styled = true;
    if ((flags & kRuleGradient) && hasColour && (rc.flags & COLOR_VALUE_FLAGS_HASGRADIENT) &&
        ReadColour(colour, 1, &gradient)) {
        if (rc.flags & COLOR_VALUE_FLAGS_NOCOLOR)
            put(" style=\"background:linear-gradient(to bottom, rgb(255,255,255), rgb(%d,%d,%d));", gradient.red,
                gradient.green, gradient.blue);
        else
            put(" style=\"background:linear-gradient(to bottom, rgb(%d,%d,%d), rgb(%d,%d,%d));", rc.red, rc.green,
                rc.blue, gradient.red, gradient.green, gradient.blue);
    } else if (flags & kRuleUseColour) {
        put(" style=\"background-color:");
        if (hasColour && (rc.flags & COLOR_VALUE_FLAGS_ISRGB) && (colourIndex == 0 || rc.red || rc.green || rc.blue)) {
            put("rgb(%d,%d,%d)", rc.red, rc.green, rc.blue);
        } else {
            char text[32] = "";
            if (CalculateColorString(colourIndex, text, sizeof text, COLOR_FORM_RGB) != 0) text[0] = '\0';
            put("%s", text);
        }
        put(";");
    } else if (epub || !standard) {
        put(" style=\"");
    } else {
        styled = false;
    }
    if (epub || !standard) {
        if (fit)
            put("width: %d%%;", width);
        else
            put("width: %dpx;", Pixels(width));
        put("height: %dpx;", Pixels(height));
    }
    if (styled) put("\"");
    put(ctx->generation_kind == XKIND_XHTML ? " />" : ">");
    ctx->current_record = rule->next;
    return strcat_shift(ctx, XBUF_OUTPUT, hr);
}

std::string_view AnchorRecordName(const BYTE *record, DWORD length) {
    const DWORD fixed = sizeof(CDANCHOR);
    if (!record || length <= fixed) return {};
    const DWORD named = RecordWord(record, length, offsetof(CDANCHOR, DataLength));
    // The name never runs past its record.
    return {reinterpret_cast<const char *>(record + fixed), std::min<DWORD>(named, length - fixed)};
}

WORD ProcessXMLAnchor(xml_properties *ctx) {
    record_storage *anchor = ctx->current_record;
    if (!anchor) return 0;
    ctx->current_record = anchor->next;
    const std::string_view name = AnchorRecordName(anchor->data, anchor->length);
    if (EPubPage(ctx)) {
        // A book's page: the id an XML name, and each once.
        const std::string id = EPubAnchorId(EPubAnchorKey(name));
        if (!EPubFirstId(ctx, id)) return 0;
        return strcat_shift(ctx, XBUF_OUTPUT, ("<span id=\"" + id + "\"></span>").c_str());
    }
    // An anchor marks a place inside a line: an inline element breaks nothing there.
    WORD status = strcat_shift(ctx, XBUF_OUTPUT, "<span id=\"");
    if (!status && !name.empty())
        status = CopyTranslatedText(ctx, name.data(), static_cast<WORD>(name.size()), 0, 0, 0);
    if (!status) status = strcat_shift(ctx, XBUF_OUTPUT, "\"></span>");
    return status;
}
