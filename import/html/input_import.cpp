// Form inputs of imported HTML as editable field controls: the value, the placeholder from
// the element's CSS and the control record inside a hotspot of their own.
#include "import/html/input_import.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "import/html/import_context.h"
#include "import/html/link_import.h"
#include "import/html/record_list.h"
#include "import/html/style_lookup.h"
#include "import/html/tree_queries.h"
#include "toolkit/session/charsets.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/records/colors.h"
#include "toolkit/records/generator_support.h"
#include "toolkit/records/writer_rules.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/session/session.h"
#include "zvp/cdrecords.h"
#include "zvp/charset.h"

namespace {

using zvwriter::Put16;
using zvwriter::Put32;

constexpr WORD kHotspotLength = 16;
constexpr WORD kPlaceholderLength = 64;
constexpr WORD kControlLength = 36;
constexpr DWORD kHotspotFlags = 8;
constexpr DWORD kPlaceholderFlags = 0x040A;
constexpr DWORD kPercentWidth = 0x0001;
constexpr DWORD kAbsoluteHeight = 0x4000;
constexpr WORD kBackgroundFlags = COLOR_VALUE_FLAGS_ISRGB | COLOR_VALUE_FLAGS_SYSTEMCOLOR;
constexpr DWORD kTextArea = 0x1;
constexpr DWORD kPassword = 0x4;
constexpr WORD kControlWidthPercent = 100;
constexpr float kDefaultWidthInches = 1.0f;
constexpr float kDefaultHeightInches = 0.25f;
constexpr size_t kTextSize = INPUT_TEXT_MAX + 1;


// Copies the text with each CR, LF and CR LF as one 0 byte (a line break in rich text),
// at most INPUT_TEXT_MAX bytes, the cut made before a UTF-8 character that would not fit
// whole. Returns the length.
size_t CopyLines(const char *text, size_t length, char *out) {
    size_t n = 0;
    for (size_t i = 0; i < length && n < INPUT_TEXT_MAX; ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            out[n++] = '\0';
            if (c == '\r' && i + 1 < length && text[i + 1] == '\n') ++i;
        } else {
            out[n++] = c;
        }
    }
    if (n == INPUT_TEXT_MAX) {
        // Back to the start of the last character and keep it only when it is complete.
        size_t start = n;
        while (start > 0 && (static_cast<BYTE>(out[start - 1]) & 0xC0) == 0x80) --start;
        if (start > 0 && static_cast<BYTE>(out[start - 1]) >= 0xC0) {
            const BYTE lead = static_cast<BYTE>(out[start - 1]);
            const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            if (n - (start - 1) < need) n = start - 1;
        }
    }
    out[n] = '\0';
    return n;
}

// The copied text translated from UTF-8 into LMBCS, line by line so that the line breaks
// stay single 0 bytes; at most INPUT_TEXT_MAX bytes. Returns the length.
size_t TranslateLines(ZADLsiSession *session, const char *text, size_t length, char *out) {
    size_t n = 0;
    for (size_t at = 0; at <= length && n < INPUT_TEXT_MAX;) {
        const char *end = static_cast<const char *>(std::memchr(text + at, '\0', length - at));
        const size_t line = (end ? static_cast<size_t>(end - text) : length) - at;
        if (line) {
            const WORD room = static_cast<WORD>(kTextSize - n);
            n += ConvertToLMBCS(session, text + at, static_cast<WORD>(line), out + n, room, NLS_CS_UTF8);
        }
        at += line + 1;
        if (at <= length && end && n < INPUT_TEXT_MAX) out[n++] = '\0';
    }
    return n;
}

// The field's text: a textarea's first text, else the value attribute.
size_t FieldText(html_import_context *context, Node *element, bool textArea, char *copy, char *out) {
    size_t copied = 0;
    if (textArea && element->content) {
        Node *text = FindTextBelow(element, nullptr, 0);
        DWORD length = 0;
        const char *bytes = text ? NodeText(context->lexer, text, &length) : nullptr;
        if (bytes) copied = CopyLines(bytes, length, copy);
    } else if (const char *value = FindAttrValuePtr(element, "value")) {
        const size_t length = std::strlen(value);
        if (length <= INPUT_VALUE_MAX) copied = CopyLines(value, length, copy);
    }
    copy[copied] = '\0';
    return copied ? TranslateLines(context->session, copy, copied, out) : 0;
}

// A length in twips from a CSS length, `dflt` inches when it does not parse.
WORD Twips(const html_import_context *context, const char *value, float dflt) {
    const double twips = 1440.0 * CalculatedMarginFloat(context, value, dflt);
    return static_cast<WORD>(twips < 0 ? 0 : twips > 0xFFFF ? 0xFFFF : twips);
}

// The whole percentage of a size, 100 for none, 0 or one out of range.
WORD Percent(const char *value, long max) {
    const long n = std::atol(value);
    return static_cast<WORD>(n <= 0 || n > max ? 100 : n);
}

void FillPlaceholder(html_import_context *context, Node *element, BYTE *p) {
    DWORD flags = kPlaceholderFlags;
    WORD width, height;
    WORD background = kBackgroundFlags;
    BYTE backgroundRgb[3] = {255, 255, 255}, textRgb[3] = {0, 0, 0};
    auto lookUp = [&](const char *name, BOOL *copied) {
        *copied = 0;
        return FindStyleValue(element, name, copied, context->css_rules, context->css_rules_extra);
    };
    BOOL copied = 0;
    char *v = lookUp("width", &copied);
    if (v && std::strchr(v, '%')) {
        flags |= kPercentWidth;
        width = Percent(v, 100);
    } else {
        width = Twips(context, v, kDefaultWidthInches);
    }
    if (v && copied) MemFree(v);

    v = lookUp("height", &copied);
    if (v && std::strchr(v, '%') && std::atol(v) <= 99) {
        height = Percent(v, 99);
    } else {
        flags |= kAbsoluteHeight;
        height = Twips(context, v, kDefaultHeightInches);
    }
    if (v && copied) MemFree(v);

    WORD index = 0;
    DWORD rgb = 0;
    v = lookUp("color", &copied);
    if (v && ParseColorString(v, &index, &rgb) == 0)
        for (int i = 0; i < 3; ++i) textRgb[i] = static_cast<BYTE>(rgb >> (8 * i));
    if (v && copied) MemFree(v);
    v = lookUp("background-color", &copied);
    if (v && ParseColorString(v, &index, &rgb) == 0) {
        background &= static_cast<WORD>(~COLOR_VALUE_FLAGS_SYSTEMCOLOR);
        for (int i = 0; i < 3; ++i) backgroundRgb[i] = static_cast<BYTE>(rgb >> (8 * i));
    }
    if (v && copied) MemFree(v);

    Put16(p, SIG_CD_PLACEHOLDER);
    Put16(p + 2, kPlaceholderLength);
    Put16(p + 4, HOTSPOTREC_TYPE_FORMINPUT);
    Put32(p + 8, flags);
    Put16(p + 12, width);
    Put16(p + 14, height);
    Put16(p + 38, background);
    std::memcpy(p + 40, backgroundRgb, 3);
    Put16(p + 44, COLOR_VALUE_FLAGS_ISRGB);
    std::memcpy(p + 46, textRgb, 3);
}

}  // namespace

STATUS ImportHTMLInput(chunk_context *chunk, html_import_context *context, Node *element, WORD) {
    if (!chunk || !context || !context->session) return 0;
    const bool textArea = IsElementNamed(element, "textarea") != 0;
    if (!textArea && !IsElementNamed(element, "input")) return 0;

    GenerateCDBeginToRec(SIG_CD_V4HOTSPOTBEGIN, 0, context);
    BYTE hotspot[kHotspotLength] = {};
    Put16(hotspot, SIG_CD_V4HOTSPOTBEGIN);
    Put16(hotspot + 2, kHotspotLength);
    Put16(hotspot + 4, HOTSPOTREC_TYPE_FORMINPUT);
    Put32(hotspot + 8, kHotspotFlags);
    CopyCDUpdatedToRec(hotspot, SIG_CD_V4HOTSPOTBEGIN, sizeof hotspot, context);

    ZADLsiSession *session = context->session;
    const size_t length = FieldText(context, element, textArea, session->scratch2, session->scratch1);
    GenerateCDTextToRec(session->scratch1, static_cast<DWORD>(length), zvgen::ItemTemplate(chunk), context);

    BYTE placeholder[kPlaceholderLength] = {};
    FillPlaceholder(context, element, placeholder);
    CopyCDUpdatedToRec(placeholder, SIG_CD_PLACEHOLDER, sizeof placeholder, context);

    BYTE control[kControlLength] = {};
    Put16(control, SIG_CD_EMBEDDEDCTL);
    Put16(control + 2, kControlLength);
    DWORD flags = textArea ? kTextArea : 0;
    const char *type = FindAttrValuePtr(element, "type");
    if (!textArea && type && strcasecmp(type, "password") == 0) flags |= kPassword;
    Put32(control + 4, flags);
    Put16(control + 22, kControlWidthPercent);
    CopyCDUpdatedToRec(control, SIG_CD_EMBEDDEDCTL, sizeof control, context);

    return GenerateLinkEnd(chunk, SIG_CD_V4HOTSPOTEND);
}
