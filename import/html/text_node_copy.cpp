// The trimmed, translated copy of one text node.
#include "import/html/text_node_copy.h"

#include <algorithm>
#include <cstring>

#include "import/html/import_context.h"
#include "import/html/parser.h"
#include "zvp/charset.h"

namespace {

// Translation from the document's set into LMBCS.
constexpr WORD kToLmbcs = 8;

// Tabs do not count as blanks, so a text of tabs alone survives trimming.
bool IsBlank(char c) { return c == ' ' || c == '\n' || c == '\r'; }

// Needs `size` of at least 1, which the caller's early return ensures. With size 8 and 20 bytes of
// text, 7 are copied and the NUL goes to output[7].
WORD CopyBounded(char *output, WORD size, const char *text, size_t length) {
    const WORD n = static_cast<WORD>(std::min<size_t>(length, size - 1u));
    std::memcpy(output, text, n);
    output[n] = '\0';
    return n;
}

}  // namespace

WORD ParsedTextCharset(const html_import_context *context) {
    if (context && context->lexer && context->lexer->encoding != ENC_RAW) return NLS_CS_UTF8;
    return context && context->csid ? context->csid : NLS_CS_UTF8;
}

WORD CopyTranslatedTextNode(html_import_context *context, Node *node, char *output, WORD size, const char *dflt,
                            int trim, WORD skip) {
    if (!output || size == 0) return 0;
    const char *text = nullptr;
    DWORD length = 0;
    if (context && node && node->type == TextNode) text = NodeText(context->lexer, node, &length);
    if (text) {
        // The skip comes before trimming, so leading blanks count towards it. A skip of 5 on a
        // 5-byte text is ignored, and all five bytes stay.
        if (skip && skip < length) {
            text += skip;
            length -= skip;
        }
        if (trim) {
            // Testing `length` first keeps both loops inside the node's text. An all-blank text
            // ends at length 0 and so gets the default below.
            while (length && IsBlank(*text)) {
                ++text;
                --length;
            }
            while (length && IsBlank(text[length - 1])) --length;
        }
    }
    if (!text || length == 0) {
        const char *fallback = dflt ? dflt : "";
        return CopyBounded(output, size, fallback, std::strlen(fallback));
    }

    NLS_PINFO charset = nullptr;
    WORD written = 0;
    if (NLS_load_charset(ParsedTextCharset(context), &charset) == NLS_SUCCESS && charset) {
        // A translation reads at most 65,535 bytes; the output holds at most size - 1.
        const WORD sourceLength = static_cast<WORD>(std::min<DWORD>(length, 0xFFFF));
        // `room` goes in as the capacity, less one byte for the NUL, and comes back as the count
        // of bytes written.
        WORD room = static_cast<WORD>(size - 1);
        const NLS_STATUS status = NLS_translate(reinterpret_cast<const BYTE *>(text), sourceLength,
                                                reinterpret_cast<BYTE *>(output), &room, kToLmbcs, charset);
        // When the buffer is too small, the part that did fit is kept as a shortened result. Any
        // other failure leaves `written` at 0.
        if ((status == NLS_SUCCESS || status == NLS_BUFFER_TOO_SMALL) && room > 0) written = room;
        NLS_unload_charset(charset);
    }
    // Copies from the start of `output` again, over anything the translation attempt left there.
    if (written == 0) return CopyBounded(output, size, text, length);
    output[written] = '\0';
    return written;
}
