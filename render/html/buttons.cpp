// Buttons. A button record becomes an inert control: the font step opens a disabled
// "button" element (or, with "TextButtons=", a grey text block) when the button has a
// background colour, the label follows escaped in the button's font, then an italic note
// that the button is disabled, and the control closes. Nothing of the button's formula or
// script is written.
#include "render/html/buttons.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "render/html/epub_page.h"
#include "render/html/font_styling.h"
#include "render/html/markup.h"
#include "render/html/stream_output.h"
#include "render/html/text_translation.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/session/session.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"

namespace {

constexpr size_t kLabelStart = sizeof(CDBUTTON);  // 16

void Trace(const char *text) {
    if (debug_level > 2) AddInLogMessageText("%s", 0, text);
}

WORD Append(xml_properties *ctx, const char *text) { return strcat_shift(ctx, XBUF_OUTPUT, text); }

// The colour value of a record of the signature among the two records after the button.
const BYTE *ColourAfter(const record_storage *button, WORD signature) {
    const record_storage *r = button->next;
    for (int i = 0; i < 2 && r; ++i, r = r->next)
        if (r->signature == signature && r->length >= sizeof(CDCOLOR)) return r->data + offsetof(CDCOLOR, Color);
    return nullptr;
}

// The inline tags a text run closes at its end, in that order.
constexpr const char *kInlineTags[] = {"</font>", "</strong>", "</b>",     "</em>", "</i>",
                                       "</u>",    "</s>",      "</strike>", "</sup>", "</sub>"};

}  // namespace

WORD ProcessXMLButton(xml_properties *ctx, WORD) {
    if (!ctx) return 0;
    reset_shift(ctx, XBUF_ATTRIBUTES, 0);
    reset_shift(ctx, XBUF_STYLE, 0);
    stream::TextEnd(ctx);
    Trace("ProcessXMLButton - IN");
    const record_storage *r = ctx->current_record;
    if (!r || r->signature != SIG_CD_BUTTON) return 0;

    Trace("ProcessXMLButton - About to check color value");
    const BYTE *text = ColourAfter(r, SIG_CD_COLOR);
    const BYTE *background = ColourAfter(r, SIG_CD_BACKGROUNDCOLOR);
    const FONTID font = NodeDword(r, offsetof(CDBUTTON, FontID));
    const size_t before = stream::TextEnd(ctx);
    xml_stack_entry *stackBefore = ctx->tag_stack;
    CalculateXMLFontString(&font, text, background, ctx, 0, 0, 0, 0, 0);
    // Markup that only repeats what stands right before it is taken back.
    const size_t after = stream::TextEnd(ctx);
    const size_t written = after - std::min(after, before);
    if (written && before >= written + ctx->output_kept &&
        std::memcmp(ctx->output_buffer + before - written, ctx->output_buffer + before, written) == 0) {
        const bool font_ = std::string(ctx->output_buffer + before, written).find("<font") != std::string::npos;
        std::memset(ctx->output_buffer + before, 0, written);
        ctx->write_cursor = ctx->output_buffer + before;
        if (font_ && ctx->tag_stack != stackBefore) PopXMLStack(ctx, 0, "</font>", 0, 1, 0, 0, 0);
    }

    const bool ownSpan = ctx->tag_stack != stackBefore && TagOnXMLStack(ctx, 0, "</span>", 1);

    // The label, up to the record's end or its first NUL.
    const bool textButton = ctx->element_flags & XELEMENT_TEXT_BUTTONS;
    std::string label;
    if (r->length > kLabelStart) {
        const char *at = reinterpret_cast<const char *>(r->data + kLabelStart);
        label.assign(at, strnlen(at, r->length - kLabelStart));
    }
    std::snprintf(ctx->pending_script_note, sizeof ctx->pending_script_note, "%s",
                  r->length > kLabelStart ? " (disabled)" : "(disabled button)");
    // On an EPUB 2 page, which holds no controls, the label stands in a span of the
    // button's look: a blank inside each of its ends sets it apart from the text around
    // it, as the control would stand apart.
    const bool blanks = !textButton && EPub2Page(ctx);
    WORD status = textButton ? Append(ctx, "[") : blanks ? Append(ctx, " ") : 0;
    if (!status && !label.empty())
        status = CopyTranslatedText(ctx, label.data(), static_cast<WORD>(std::min<size_t>(label.size(), 0xFFFF)), 0, 0, 0);
    if (!status && ctx->pending_script_note[0]) {
        if (TagOnXMLStack(ctx, 0, "</i>", 0))
            status = Append(ctx, ctx->pending_script_note);
        else
            status = Append(ctx, (std::string("<i>") + ctx->pending_script_note + "</i>").c_str());
    }
    std::memset(ctx->pending_script_note, 0, sizeof ctx->pending_script_note);
    if (!status && (textButton || blanks)) status = Append(ctx, textButton ? "]" : " ");
    for (const char *tag : kInlineTags)
        if (TagOnXMLStack(ctx, 0, tag, 0)) PopXMLStack(ctx, 0, tag, 1, 1, 0, 0, 0);
    if (!textButton) {
        if (TagOnXMLStack(ctx, 0, "</button>", 0))
            PopXMLStack(ctx, 0, "</button>", 1, 1, 0, 0, 0);
        else if (ownSpan && TagOnXMLStack(ctx, 0, "</span>", 1))
            PopXMLStack(ctx, 0, "</span>", 1, 1, 0, 0, 0);  // the font span of a button without background
    } else {
        if (TagOnXMLStack(ctx, 0, "</span>", 1)) PopXMLStack(ctx, 0, "</span>", 1, 1, 0, 0, 0);
        if (TagOnXMLStack(ctx, 0, "</div>", 1)) PopXMLStack(ctx, 0, "</div>", 1, 1, 0, 0, 0);
    }
    Trace("ProcessXMLButton - OUT");
    return 0;
}
