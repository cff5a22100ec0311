// Raw HTML between a CDHTMLBEGIN and its CDHTMLEND: the text of the text records in
// between goes into the output unescaped. A NUL (a line break of the rich text) between two
// letters or digits becomes a blank, any other one the line end of "AddNewlines=" (nothing
// without it); a paragraph gives CR LF when the render asks for a line end at each one.
// Runs of characters are copied as blocks; multi-byte characters are copied whole.
#include <cctype>

#include "render/html/stream.h"
#include "render/html/stream_output.h"
#include "render/html/text_translation_chars.h"
#include "toolkit/chunk/record_view.h"
#include "zvp/cdrecords.h"

namespace {

constexpr DWORD kTextStart = 8;

bool IsAlnum(BYTE b) { return b < 0x80 && std::isalnum(b); }

WORD TextRecord(stream::Writer &out, const record_storage *record, const char *lineEnd) {
    const BYTE *lengths = zvtext::LmbcsCharLengths();
    const BYTE *text = record->data;
    const DWORD end = record->length;
    DWORD at = kTextStart;
    while (at < end) {
        DWORD run = at;
        while (run < end && text[run] != 0) {
            const DWORD step = lengths[text[run]];
            if (run + step > end) break;  // a character cut off by the record's end
            run += step;
        }
        if (run > at)
            if (WORD status = out.Put(reinterpret_cast<const char *>(text + at), run - at)) return status;
        if (run >= end || text[run] != 0) break;
        const bool inWord = run != kTextStart && run + 1 != end && IsAlnum(text[run - 1]) && IsAlnum(text[run + 1]);
        if (WORD status = out.Put(inWord ? " " : lineEnd)) return status;
        at = run + 1;
    }
    return 0;
}

}  // namespace

STATUS ProcessXMLPassthruHTML(xml_properties *ctx, WORD) {
    stream::Writer out(ctx);
    const DWORD newlines = ctx->generation_flags;
    const char *lineEnd = (newlines & XGEN_NEWLINES_LF) ? "\n" : (newlines & XGEN_NEWLINES_CRLF) ? "\r\n" : "";
    WORD status = 0;
    record_storage *r = ctx->current_record;
    for (; stream::InRange(ctx, r) && r->signature != SIG_CD_HTMLEND; r = r->next) {
        if (IsTextRecord(r->signature) && r->length > kTextStart)
            status = TextRecord(out, r, lineEnd);
        else if (r->signature == SIG_CD_PARAGRAPH && ctx->newline_on_paragraph)
            status = out.Put("\r\n", 2);
        if (!status) status = out.Check();
        if (status) break;
    }
    ctx->current_record = r;
    stream::TextEnd(ctx);
    return status;
}
