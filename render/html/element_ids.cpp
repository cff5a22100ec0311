// Element identifiers and attributes: a CDIDNAME record written as the attributes of the
// start tag being built at the write cursor.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "render/html/element_ids.h"
#include "render/html/text_translation.h"
#include "render/html/text_translation_sink.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "zvp/cdrecords.h"

namespace {

constexpr const char *kFileTag = "elemids";
// Properties the element renderers read for themselves, and the source they replace.
constexpr const char *kPseudoProperties[] = {"Caption=",    "OrvinDataTable=", "OrvinTH=", "OrvinTHEAD=",
                                             "OrvinTBODY=", "OrvinTFOOT=",     "src="};

struct IdTexts {
    std::string_view id, cls, style, title, other, name;
};

// The record's six texts, each cut to what the record's length leaves for it.
IdTexts ReadTexts(const BYTE *record) {
    IdTexts t;
    CDIDNAME head;
    std::memcpy(&head, record, sizeof head);
    if (head.Header.Length <= sizeof head) return t;
    const char *at = reinterpret_cast<const char *>(record) + sizeof head;
    size_t left = head.Header.Length - sizeof head;
    auto take = [&](WORD length) {
        const size_t n = std::min<size_t>(length, left);
        std::string_view text(at, n);
        at += n;
        left -= n;
        return text;
    };
    t.id = take(head.IdLength);
    t.cls = take(head.ClassLength);
    t.style = take(head.StyleLength);
    t.title = take(head.TitleLength);
    t.other = take(head.OtherLength);
    t.name = take(head.NameLength);
    return t;
}

// A sink over the output buffer from the write cursor; Done() moves the cursor behind it.
class CursorSink : public zvtext::Sink {
public:
    explicit CursorSink(xml_properties *block)
        : Sink(block->write_cursor, Room(block)), block_(block) {}
    WORD Done() {
        if (Usable()) block_->write_cursor = At();
        return Usable() && !Full() ? 0 : TEXT_COPY_NO_ROOM;
    }

private:
    static size_t Room(const xml_properties *block) {
        const char *end = block->output_buffer + block->buffer_size;
        return block->write_cursor >= block->output_buffer && block->write_cursor < end
                   ? static_cast<size_t>(end - block->write_cursor)
                   : 0;
    }
    xml_properties *block_;
};

WORD PutAtCursor(xml_properties *block, const char *text) {
    CursorSink sink(block);
    sink.Put(text);
    return sink.Done();
}

// ` key="value"`, the value escaped.
WORD WriteAttribute(xml_properties *block, const char *start, std::string_view value) {
    if (value.empty()) return 0;
    if (WORD status = PutAtCursor(block, start)) return status;
    if (WORD status = CopyTranslatedText(block, value.data(), static_cast<WORD>(value.size()), 1, 0, 0))
        return status;
    return PutAtCursor(block, "\"");
}

// Other attributes as they stand, so that they cannot leave the start tag: "<" and ">"
// escaped and a quoted value left open closed at the end. With autoQuote bare values are
// put in double quote marks (a quote mark inside one becomes "&quot;").
WORD WriteOtherAttributes(xml_properties *block, std::string_view text, bool autoQuote) {
    enum { kOutside, kQuoted, kOpened, kBare } state = kOutside;
    char quote = 0;
    CursorSink out(block);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<' || c == '>') {
            out.Put(c == '<' ? "&lt;" : "&gt;");
            continue;
        }
        switch (state) {
        case kOutside:
            if (c != '=') {
                out.Put(c);
            } else if (i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\'')) {
                quote = text[++i];
                out.Put('=');
                out.Put(quote);
                state = kQuoted;
            } else {
                out.Put(autoQuote ? "=\"" : "=");
                state = autoQuote ? kOpened : kBare;
            }
            break;
        case kQuoted:
            out.Put(c);
            if (c == quote) state = kOutside;
            break;
        case kOpened:
            if (c == ' ') {
                out.Put("\" ");
                state = kOutside;
            } else if (c == '"' || c == '\'') {
                out.Put("&quot;");
            } else {
                out.Put(c);
            }
            break;
        case kBare:
            out.Put(c);
            if (c == ' ') state = kOutside;
            break;
        }
    }
    if (state == kQuoted) out.Put(quote);
    if (state == kOpened) out.Put('"');
    return out.Done();
}

// The other attributes without the pseudo-properties, after a blank.
WORD WritePlainOtherAttributes(xml_properties *block, char *text) {
    for (const char *key : kPseudoProperties)
        if (*text) EliminateProperty(text, key);
    if (!*text) return 0;
    if (*text != ' ')
        if (WORD status = PutAtCursor(block, " ")) return status;
    return WriteOtherAttributes(block, text, false);
}

}  // namespace

WORD CalculateXMLIDName(const BYTE *record, xml_properties *block, char *otherText, char *styleDest,
                        size_t styleSize) {
    if (!record || !block || !block->output_buffer || !block->write_cursor) return TEXT_COPY_NO_ROOM;
    if (WORD status = PutAtCursor(block, "")) return status;  // the cursor to the end of the text
    const IdTexts t = ReadTexts(record);
    WORD status = WriteAttribute(block, " id=\"", t.id);
    if (!status) status = WriteAttribute(block, " name=\"", t.name);
    if (!status) status = WriteAttribute(block, " class=\"", t.cls);
    if (!status && !t.style.empty()) {
        if (styleDest)
            status = CopyTranslatedTextToBuffer(block, t.style.data(), static_cast<WORD>(t.style.size()), styleDest,
                                                styleSize, 1, 0, 0, 0, 0);
        else
            status = WriteAttribute(block, " style=\"", t.style);
    }
    if (!status) status = WriteAttribute(block, " title=\"", t.title);
    // An EPUB page takes only the attributes it knows: the author's own ones are left out.
    if (status || t.other.empty() || (block->feature_flags & XFEATURE_PACKAGE)) return status;

    if (otherText) return WritePlainOtherAttributes(block, otherText);
    // XHTML takes no bare attribute values: there the author's text is always quoted.
    if ((block->content_flags & XCONTENT_QUOTE_PARAMS) || block->generation_kind == XKIND_XHTML) {
        if ((status = PutAtCursor(block, " "))) return status;
        return WriteOtherAttributes(block, t.other, true);
    }
    char *copy = TavixAllocatePtrAndCopy(block->session, __LINE__, kFileTag, t.other.data(),
                                         static_cast<int>(t.other.size()));
    if (!copy) return TEXT_COPY_NO_ROOM;
    status = WritePlainOtherAttributes(block, copy);
    TavixDeallocatePtr(block->session, copy);
    return status;
}
