// The escaping copies: LMBCS text in, markup-safe LMBCS text out. One walk serves the
// render's copy (CopyTranslatedTextToBuffer, CopyTranslatedText) and the copy for callers
// without a render (CopyTranslatedTextToBufferXML); the rules that set them apart are the
// switches of EscapeRules.
//
// The walk works on blocks: runs of ordinary ASCII are copied whole, every other
// character costs one table look-up (its length from its first byte, its facts from the
// per-thread cache of text_translation_lookup.cpp). Each character's output is written
// whole or not at all; when the destination is full the copy stops there.
#include <cstring>

#include "render/html/text_translation.h"
#include "render/html/text_translation_chars.h"
#include "render/html/text_translation_sink.h"
#include "toolkit/session/render_options.h"

namespace {

using zvtext::Sink;

constexpr WORD kFlushStride = 100;  // input bytes between two flush tests
constexpr size_t kMaxTabPiece = 1024;  // 80 non-breaking space texts at most
constexpr char kNbspNumeric[] = "&#160;";
constexpr char kNbspNamed[] = "&nbsp;";
constexpr BYTE kEuro[] = {0x14, 0x20, 0xAC};
constexpr BYTE kTrademark[] = {0x01, 0x76};

// Bytes copied as they are, in runs: printable ASCII except the markup characters.
struct OrdinaryTable {
    bool plain[256] = {};
    OrdinaryTable() {
        for (int b = 0x21; b <= 0x7E; ++b) plain[b] = true;
        plain[BYTE('"')] = plain[BYTE('&')] = plain[BYTE('<')] = plain[BYTE('>')] = false;
    }
};
const OrdinaryTable kOrdinary;

// Bytes whose escaped form is always the same text.
struct FixedTable {
    const char *text[256] = {};
    FixedTable() {
        text[BYTE('"')] = "&quot;";
        text[BYTE('<')] = "&lt;";
        text[BYTE('>')] = "&gt;";
        text[0x9C] = "&pound;";
        text[0xA8] = "&iquest;";
        text[0xAD] = "&iexcl;";
        text[0xB8] = "&copy;";
        text[0xBD] = "&cent;";
        text[0xBE] = "&yen;";
    }
};
const FixedTable kFixed;

struct EscapeRules {
    bool render = true;            // the render's copy; false: the copy without a render
    WORD symbol_kind = SYMBOL_FONT_NONE;
    bool xml_entities = false;     // UseXMLEntities=
    bool plain_specials = false;   // ExtendedSpecialCharacters=No
    bool no_newline_refs = false;
    bool force_spaces = false;
    bool preserve_spaces = false;  // PreserveSpaces=
    bool raw = false;
    WORD tab_width = 3;
    const char *nbsp = kNbspNamed;
};

// The render's output flush, for copies that write into its output buffer.
class Flusher {
public:
    Flusher(xml_properties *block, const Sink &sink, bool asked) {
        if (!asked || !block || !block->flush_output || !block->output_buffer || !block->buffer_size) return;
        const char *at = sink.At();
        if (!at || at < block->output_buffer || at >= block->output_buffer + block->buffer_size) return;
        block_ = block;
    }
    // Flushes when the output buffer's text has passed three quarters of the event block
    // size (or always with `full`); the sink then restarts where the flush left the cursor.
    WORD Check(Sink &sink, bool full) {
        if (!block_ || block_->event_block_size == 0) return 0;
        // Text an earlier flush kept in the buffer does not count again.
        const DWORD used = static_cast<DWORD>(sink.At() - block_->output_buffer);
        const DWORD pending = used > block_->output_kept ? used - block_->output_kept : 0;
        if (!full && pending <= (block_->event_block_size + 4) / 4 * 3) return 0;
        block_->write_cursor = sink.At();
        if (WORD status = block_->flush_output(block_)) return status;
        // Text that the flush keeps in the buffer stays ahead of the cursor it leaves.
        char *at = block_->write_cursor;
        if (!at || at < block_->output_buffer || at >= block_->output_buffer + block_->buffer_size)
            at = block_->output_buffer;
        sink.Restart(at, block_->buffer_size - static_cast<size_t>(at - block_->output_buffer));
        return 0;
    }
    bool Active() const { return block_ && block_->event_block_size; }

private:
    xml_properties *block_ = nullptr;
};

class Escaper {
public:
    Escaper(const EscapeRules &rules, Sink &sink) : r_(rules), out_(sink), lengths_(zvtext::LmbcsCharLengths()) {}

    // Escapes the characters that begin in text[from, to) of a text of `length` bytes;
    // false when the sink ran full. Next() is then the first character not written.
    bool Run(const BYTE *text, size_t from, size_t to, size_t length) {
        text_ = text;
        length_ = length;
        size_t pos = from;
        while (pos < to && !out_.Full()) {
            const size_t here = pos;
            const BYTE b = text[pos];
            if (b != ' ') blank_run_ = false;
            if (r_.symbol_kind == SYMBOL_FONT_NONE && kOrdinary.plain[b]) {
                size_t end = pos + 1;
                while (end < to && kOrdinary.plain[text[end]]) ++end;
                pos += out_.PutSome(reinterpret_cast<const char *>(text + pos), end - pos);
                if (out_.Full()) break;
            } else {
                const size_t n = lengths_[b];
                if (pos + n > length) break;  // a character cut off at the text's end is left out
                if (n == 1 && (b < 0x80 || r_.symbol_kind != SYMBOL_FONT_NONE))
                    pos = SingleByte(pos);
                else
                    pos = Character(pos, n);
            }
            if (out_.Full()) pos = here;  // the character was not written
        }
        next_ = pos;
        return !out_.Full();
    }
    size_t Next() const { return next_; }

private:
    // Single bytes below 0x80, and every single byte of a symbol font.
    size_t SingleByte(size_t pos) {
        const BYTE b = text_[pos];
        if (r_.symbol_kind != SYMBOL_FONT_NONE) {
            if (const char *replacement = lookupSymbolReplacement(b, r_.symbol_kind, !r_.xml_entities)) {
                out_.Put(replacement);
                return pos + 1;
            }
            if (r_.xml_entities && b >= 0x80) {
                out_.PutReference(b, true);
                return pos + 1;
            }
        }
        if (const char *fixed = kFixed.text[b]) return out_.Put(fixed), pos + 1;
        switch (b) {
        case 0x00:
            if (r_.render && !r_.no_newline_refs) return out_.Put("&#10;"), pos + 1;
            if (!r_.render) return out_.Put(' '), pos + 1;  // a separator of the text's lines
            break;
        case '\t':
            if (!r_.render) return out_.Put('\t'), pos + 1;
            if (r_.tab_width == 0) return out_.Put(' '), pos + 1;
            return Tab(), pos + 1;
        case ' ':
            return Blanks(pos);
        case '&':
            return out_.Put(r_.raw ? "&" : "&amp;"), pos + 1;
        case 0xA9:
            return out_.Put(r_.plain_specials ? "\xA9" : "&reg;"), pos + 1;
        case 0xFF:
            return out_.Put(r_.nbsp), pos + 1;
        case '\r':
        case '\n':
            if (r_.no_newline_refs) return pos + 1;
            // A line end inside a name or a title is one blank (CR LF too): markup has no
            // reference that would show it.
            out_.Put(' ');
            return b == '\r' && pos + 1 < length_ && text_[pos + 1] == '\n' ? pos + 2 : pos + 1;
        default:
            if (b >= 0x21 && b <= 0x7E) return out_.Put(static_cast<char>(b)), pos + 1;
            if (zvtext::ControlByte(b)) return pos + 1;  // left out
            break;
        }
        OtherByte(b);
        return pos + 1;
    }

    // A byte without a rule of its own: its entity name, else its Latin-1 or Unicode value.
    void OtherByte(BYTE b) {
        const zvtext::CharFacts &f = zvtext::FactsOf(&b, 1);
        if (f.entity >= 0) {
            out_.PutEntity(entities[f.entity].name);
            return;
        }
        switch (f.latin1) {
        case zvtext::kLatin1Unknown:
            if (f.unicode_ok)
                out_.PutReference(f.unicode);
            else
                out_.Put(static_cast<char>(b));
            break;
        case zvtext::kLatin1Byte:
            out_.PutReference(f.latin1_byte);
            break;
        case zvtext::kLatin1Empty:
            if (f.unicode_ok)
                out_.PutReference(f.unicode);
            else
                out_.Put('?');
            break;
        default:
            out_.Put(static_cast<char>(b));
            break;
        }
    }

    // A blank: the non-breaking space text when it starts or continues a run of them.
    size_t Blanks(size_t pos) {
        if (!blank_run_) {
            const bool last = pos + 1 >= length_;
            blank_run_ = r_.render ? !r_.raw && (r_.force_spaces ||
                                                 (r_.preserve_spaces && (last || text_[pos + 1] == ' ')))
                                   : r_.force_spaces;
        }
        out_.Put(blank_run_ ? r_.nbsp : " ");
        return pos + 1;
    }

    // A tab: the non-breaking space text tab-width times, as one piece.
    void Tab() {
        char piece[kMaxTabPiece];
        const size_t unit = std::strlen(r_.nbsp);
        size_t n = 0;
        for (WORD i = 0; i < r_.tab_width && n + unit < sizeof piece; ++i, n += unit)
            std::memcpy(piece + n, r_.nbsp, unit);
        out_.Put(piece, n);
    }

    // Characters of two or more bytes, and single bytes of 0x80 and above outside symbol
    // fonts: the entity name, else the Latin-1 or Unicode value.
    size_t Character(size_t pos, size_t n) {
        const BYTE *ch = text_ + pos;
        if (const zvtext::SurrogatePair pair = zvtext::SurrogatePairAt(text_, pos, n, length_); pair.code) {
            out_.PutReference(pair.code);
            return pos + pair.bytes;
        }
        const zvtext::CharFacts &f = zvtext::FactsOf(ch, static_cast<WORD>(n));
        if (r_.render && !r_.xml_entities && f.entity >= 0) {
            out_.PutEntity(entities[f.entity].name);
            return pos + n;
        }
        switch (f.latin1) {
        case zvtext::kLatin1Unknown:
            if (f.unicode_ok)
                out_.PutReference(f.unicode);
            else
                Untranslated(ch, n);
            break;
        case zvtext::kLatin1Byte:
            if (f.latin1_byte == 0xA0)
                out_.Put(r_.nbsp);
            else
                out_.PutReference(f.latin1_byte);
            break;
        default:
            if (n == sizeof kEuro && std::memcmp(ch, kEuro, n) == 0)
                out_.Put("&euro;");
            else if (n == sizeof kTrademark && std::memcmp(ch, kTrademark, n) == 0 &&
                     !(r_.render && r_.plain_specials))
                out_.Put("&trade;");
            else if (f.latin1 == zvtext::kLatin1Other)
                out_.PutReference(f.latin1_byte);
            else if (f.latin1 == zvtext::kLatin1Empty && f.unicode_ok)
                out_.PutReference(f.unicode);  // a character that shows nothing (a joiner)
            else if (f.latin1 == zvtext::kLatin1Empty)
                out_.Put('?');
            else
                Untranslated(ch, n);
            break;
        }
        return pos + n;
    }

    // A character that cannot be translated goes out as it is, unless that would put a
    // control into the output.
    void Untranslated(const BYTE *ch, size_t n) {
        if (!zvtext::HoldsControlByte(ch, n)) out_.Put(reinterpret_cast<const char *>(ch), n);
    }

    const EscapeRules &r_;
    Sink &out_;
    const BYTE *lengths_;
    const BYTE *text_ = nullptr;
    size_t length_ = 0;
    size_t next_ = 0;
    bool blank_run_ = false;  // the blank before was written as a non-breaking space
};

// Escapes the whole text into the sink, testing for a flush every 100 input bytes.
WORD EscapeText(const EscapeRules &rules, const BYTE *text, size_t length, Sink &sink, Flusher &flusher) {
    Escaper escaper(rules, sink);
    size_t pos = 0;
    size_t retried = length;  // the character last written again after a flush for room
    while (pos < length) {
        if (pos % kFlushStride == 0)
            if (WORD status = flusher.Check(sink, false)) return status;
        size_t stop = flusher.Active() ? (pos / kFlushStride + 1) * kFlushStride : length;
        if (stop > length) stop = length;
        const bool written = escaper.Run(text, pos, stop, length);
        const size_t next = escaper.Next();
        if (!written) {
            // Full: a render that flushes makes room once and writes the character again.
            if (!flusher.Active() || retried == next) return TEXT_COPY_NO_ROOM;
            if (WORD status = flusher.Check(sink, true)) return status;
            retried = next;
        } else if (next < stop) {
            break;  // a character cut off at the text's end
        }
        pos = next;
    }
    return 0;
}

EscapeRules RenderRules(const xml_properties *block, int noNewlineRefs, int forceSpaces, int raw) {
    EscapeRules r;
    r.no_newline_refs = noNewlineRefs != 0;
    r.force_spaces = forceSpaces != 0;
    r.raw = raw != 0;
    if (!block) return r;
    r.symbol_kind = block->symbol_font_kind;
    r.xml_entities = (block->content_flags & XCONTENT_XML_ENTITIES) != 0;
    r.plain_specials = (block->html_flags & XHTML_PLAIN_SPECIALS) != 0;
    r.preserve_spaces = (block->generation_flags & XGEN_PRESERVE_SPACES) != 0;
    r.tab_width = block->tab_mode;
    if (block->blank_entity) r.nbsp = block->blank_entity;
    // CSV and JSON values of a collection export carry no line-break references.
    if (block->collection && (block->encoding_flags & (XENC_CSV | XENC_JSON))) r.no_newline_refs = true;
    return r;
}

// The write cursor moved to the end of the output buffer's text; false when it lies outside
// the buffer or the buffer is full.
bool CursorToTextEnd(xml_properties *block) {
    if (!block->output_buffer || !block->write_cursor) return false;
    char *const end = block->output_buffer + block->buffer_size;
    if (block->write_cursor < block->output_buffer || block->write_cursor >= end) return false;
    block->write_cursor += strnlen(block->write_cursor, static_cast<size_t>(end - block->write_cursor));
    return block->write_cursor < end;
}

}  // namespace

WORD CopyTranslatedTextToBuffer(xml_properties *block, const char *text, WORD length, char *dest, size_t destSize,
                                int noNewlineRefs, int forceSpaces, int formula, int raw, int periodicFlush) {
    Sink sink(dest, destSize);
    if (!sink.Usable()) return TEXT_COPY_NO_ROOM;
    if (formula) {
        // Only the formula's value is written, never its compiled bytes.
        if (!block || !block->session || !text) return 0;
        length = EvaluateFormulaToSessionText(block, text, length);
        text = block->session->text_buffer;
    }
    if (!text || length == 0) return 0;
    Flusher flusher(block, sink, periodicFlush != 0);
    return EscapeText(RenderRules(block, noNewlineRefs, forceSpaces, raw), reinterpret_cast<const BYTE *>(text),
                      length, sink, flusher);
}

WORD CopyTranslatedText(xml_properties *block, const char *text, WORD length, int noNewlineRefs, int forceSpaces,
                        int formula) {
    if (!block || !CursorToTextEnd(block)) return TEXT_COPY_NO_ROOM;
    const size_t room = static_cast<size_t>(block->output_buffer + block->buffer_size - block->write_cursor);
    // A flush on the way moves the cursor to the buffer's start, where the text goes on.
    const WORD status = CopyTranslatedTextToBuffer(block, text, length, block->write_cursor, room, noNewlineRefs,
                                                   forceSpaces, formula, 0, 1);
    CursorToTextEnd(block);
    return status;
}

WORD CopyTranslatedTextToBufferXML(ZADLsiSession *, const char *text, WORD length, char *dest, size_t destSize,
                                   int dropLineBreaks, int blanksAsNbsp) {
    Sink sink(dest, destSize);
    if (!sink.Usable()) return TEXT_COPY_NO_ROOM;
    if (!text || length == 0) return 0;
    EscapeRules r;
    r.render = false;
    r.no_newline_refs = dropLineBreaks != 0;
    r.force_spaces = blanksAsNbsp != 0;
    r.nbsp = kNbspNumeric;
    Flusher none(nullptr, sink, false);
    return EscapeText(r, reinterpret_cast<const BYTE *>(text), length, sink, none);
}
