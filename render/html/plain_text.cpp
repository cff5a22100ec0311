// The plain-text walk of plain-text and passthrough output: the characters of the text
// records go straight into the output buffer, a line break of the rich text becomes CR LF,
// a tab as many blanks as the tab width, and a graphic its alternate text in brackets.
// Runs of ordinary characters are copied as blocks; only NUL, tab, 0xFF and the first byte
// of a multi-byte character stop a run.
#include <cctype>
#include <cstring>

#include "render/html/stream.h"
#include "render/html/stream_output.h"
#include "render/html/text_translation_chars.h"
#include "toolkit/chunk/record_view.h"
#include "zvp/cdrecords.h"

namespace {

constexpr DWORD kTextStart = 8;      // text records: header and font id
constexpr DWORD kAltTextStart = 12;  // CDALTTEXT: header, length word, reserved words
constexpr WORD kMaxTabWidth = 80;

// Bytes that end a run of characters copied as they are.
struct StopBytes {
    bool stop[256] = {};
    StopBytes() {
        const BYTE *lengths = zvtext::LmbcsCharLengths();
        for (int b = 0; b < 256; ++b) stop[b] = lengths[b] != 1;
        stop[0] = stop[BYTE('\t')] = stop[0xFF] = true;
    }
};

WORD TextRecord(stream::Writer &out, const record_storage *record, WORD tabWidth) {
    static const StopBytes kStops;
    const BYTE *lengths = zvtext::LmbcsCharLengths();
    const char *text = reinterpret_cast<const char *>(record->data);
    const DWORD end = record->length;
    char blanks[kMaxTabWidth];
    std::memset(blanks, ' ', sizeof blanks);
    DWORD at = kTextStart;
    while (at < end) {
        DWORD run = at;
        while (run < end && !kStops.stop[static_cast<BYTE>(text[run])]) ++run;
        if (run > at)
            if (WORD status = out.Put(text + at, run - at)) return status;
        if (run >= end) break;
        const BYTE b = static_cast<BYTE>(text[run]);
        WORD status = 0;
        DWORD step = 1;
        if (b == 0) {
            status = out.Put("\r\n", 2);
        } else if (b == '\t') {
            status = out.Put(blanks, tabWidth ? tabWidth : 1);
        } else if (b == 0xFF) {
            status = out.Put(" ", 1);
        } else {
            // A multi-byte character, copied whole; one cut off by the record's end is dropped.
            step = lengths[b];
            if (run + step > end) break;
            status = out.Put(text + run, step);
        }
        if (status) return status;
        at = run + step;
    }
    return 0;
}

// The alternate text of a graphic: the first CDALTTEXT with text among the records after it,
// up to the end record or the next text, paragraph or paragraph reference.
const record_storage *AlternateText(const xml_properties *ctx, const record_storage *graphic) {
    for (const record_storage *r = graphic->next; stream::InRange(ctx, r); r = r->next) {
        if (IsTextRecord(r->signature) || r->signature == SIG_CD_PARAGRAPH || r->signature == SIG_CD_PABREFERENCE)
            return nullptr;
        if (r->signature == SIG_CD_ALTTEXT && NodeWord(r, 4) != 0) return r;
    }
    return nullptr;
}

// "[" and the letters, digits and blanks of the alternate text (0xFF as a blank), "]".
WORD Graphic(stream::Writer &out, const xml_properties *ctx, const record_storage *graphic) {
    const record_storage *alt = AlternateText(ctx, graphic);
    if (!alt) return 0;
    const DWORD length = NodeWord(alt, 4);
    const DWORD end = alt->length < kAltTextStart + length ? alt->length : kAltTextStart + length;
    char kept[256];
    size_t n = 0;
    kept[n++] = '[';
    for (DWORD i = kAltTextStart; i < end; ++i) {
        const BYTE b = alt->data[i];
        const char c = b == 0xFF ? ' ' : (b < 0x80 && (std::isalnum(b) || b == ' ')) ? static_cast<char>(b) : '\0';
        if (!c) continue;
        kept[n++] = c;
        if (n == sizeof kept) {
            if (WORD status = out.Put(kept, n)) return status;
            n = 0;
        }
    }
    kept[n++] = ']';
    return out.Put(kept, n);
}

}  // namespace

STATUS ProcessXMLPlainText(xml_properties *ctx) {
    stream::Writer out(ctx);
    const WORD tabWidth = ctx->tab_mode < kMaxTabWidth ? ctx->tab_mode : kMaxTabWidth;
    WORD status = 0;
    for (const record_storage *r = ctx->current_record; !status && stream::InRange(ctx, r); r = r->next) {
        if (IsTextRecord(r->signature)) {
            status = TextRecord(out, r, tabWidth);
            if (!status) status = out.Check();
        } else if (r->signature == SIG_CD_PARAGRAPH) {
            if (ctx->newline_on_paragraph) status = out.Put("\r\n", 2);
            if (!status) status = out.Check();
        } else if (r->signature == SIG_CD_GRAPHIC) {
            status = Graphic(out, ctx, r);
        }
    }
    return status;
}
