// Shared pieces of the record generators: hotspot begins and ends, resource references,
// link records, and link text in a font taken from a font text or the operation's font.
#include "toolkit/records/generator_support.h"

#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/font_filter.h"
#include "toolkit/records/font_strings.h"
#include "zvp/cdrecords.h"

using zvwriter::Put16;
using zvwriter::Put32;

namespace zvgen {

namespace {

constexpr size_t kHotspotFixed = 16;
constexpr size_t kResourceFixed = 28;
constexpr size_t kLinkExportFixed = 44;

void PutNoteLink(BYTE *at, const NOTELINK &link) { std::memcpy(at, &link, sizeof link); }

}  // namespace

TavixRTItem *ContextItem(const chunk_context *context) {
    return context->chunk && context->chunk->item ? context->chunk->item : context->writer.item;
}

const BYTE *ItemTemplate(const chunk_context *context) {
    TavixRTItem *item = ContextItem(context);
    return item && item->priv ? item->priv->text_record_template : nullptr;
}

Record WordRecord(WORD signature, size_t size) {
    Record r(size, 0);
    Put16(r.data(), signature);
    Put16(r.data() + 2, static_cast<WORD>(size));
    return r;
}

STATUS Write(Record &r, WORD signature, writer_context *writer) {
    // The header's length word is set from the image's final size; a record too long for
    // it is refused (the writer's own limit is lower still).
    if (r.size() > 0xFFFF) return WRITER_STATUS_BAD_RECORD;
    if (ZVPCDSignatureForm(signature) == CD_HEADER_WORD) Put16(r.data() + 2, static_cast<WORD>(r.size()));
    return CopyCDUpdated(r.data(), signature, static_cast<DWORD>(r.size()), writer);
}

STATUS WriteHotspotBegin(WORD signature, WORD type, DWORD flags, std::string_view data, WORD dataLength,
                         writer_context *writer) {
    Record r = WordRecord(signature, kHotspotFixed);
    Put16(r.data() + 4, type);
    Put32(r.data() + 8, flags);
    Put16(r.data() + 12, dataLength);
    Append(r, data);
    return Write(r, signature, writer);
}

STATUS WriteHotspotEnd(writer_context *writer) {
    const BYTE end[2] = {static_cast<BYTE>(SIG_CD_V4HOTSPOTEND), 2};
    return CopyCDUpdated(end, SIG_CD_V4HOTSPOTEND, sizeof end, writer);
}

STATUS WriteUrlResource(std::string_view url, writer_context *writer) {
    Record r = WordRecord(SIG_CD_RESOURCE, kResourceFixed);
    Put16(r.data() + 8, CDRESOURCE_TYPE_URL);
    Put16(r.data() + 12, static_cast<WORD>(url.size()));
    Append(r, url);
    return Write(r, SIG_CD_RESOURCE, writer);
}

STATUS WriteNoteLinkResource(const NOTELINK &link, std::string_view hint, std::string_view popup,
                             std::string_view anchor, writer_context *writer) {
    Record r = WordRecord(SIG_CD_RESOURCE, kResourceFixed);
    Put32(r.data() + 4, CDRESOURCE_FLAGS_NOTELINKINLINE);
    Put16(r.data() + 8, CDRESOURCE_TYPE_NOTELINK);
    Put16(r.data() + 10, 1);
    Put16(r.data() + 12, static_cast<WORD>(anchor.size()));
    Put16(r.data() + 14, static_cast<WORD>(hint.size()));
    Put16(r.data() + 16, static_cast<WORD>(popup.size()));
    Append(r, hint);
    Append(r, popup);
    const size_t at = r.size();
    r.resize(at + sizeof(NOTELINK));
    PutNoteLink(r.data() + at, link);
    Append(r, anchor);
    return Write(r, SIG_CD_RESOURCE, writer);
}

STATUS WriteLinkExport(const NOTELINK &link, std::string_view popup, std::string_view hint, std::string_view anchor,
                       writer_context *writer) {
    Record r = WordRecord(SIG_CD_LINKEXPORT2, kLinkExportFixed);
    PutNoteLink(r.data() + 4, link);
    Append(r, popup);
    r.push_back(0);
    Append(r, hint);
    r.push_back(0);
    if (!anchor.empty()) {
        Append(r, anchor);
        r.push_back(0);
    }
    return Write(r, SIG_CD_LINKEXPORT2, writer);
}

STATUS FontFromText(chunk_context *context, const char *fontText, BYTE templ[8]) {
    STATUS status = ParseFontString(fontText, nullptr, ContextItem(context), context->font, context->font_mask);
    if (status) return status;
    FontFromContext(context, templ);
    return NOERROR;
}

void FontFromContext(chunk_context *context, BYTE templ[8]) {
    const BYTE *itemTemplate = ItemTemplate(context);
    if (itemTemplate) {
        std::memcpy(templ, itemTemplate, 8);
    } else {
        const FONTID font = FONT_DEFAULT;
        Put16(templ, SIG_CD_TEXT);
        Put16(templ + 2, 8);
        std::memcpy(templ + 4, &font, sizeof font);
    }
    _internal_SESS *s = context->session ? context->session->priv : nullptr;
    DWORD rgb = 0;
    WORD flags = 0;
    FONTID font;
    std::memcpy(&font, templ + 4, sizeof font);
    ApplyFontOverride(&font, &rgb, &flags, &context->font[0], &context->font_mask[0]);
    std::memcpy(templ + 4, &font, sizeof font);
    if (s) {
        s->pending_text_color = rgb;
        s->pending_text_color_flags = flags;
    }
}

STATUS WriteTextRun(chunk_context *context, std::string_view text, const BYTE templ[8], bool colour) {
    writer_context *writer = &context->writer;
    const _internal_SESS *s = context->session ? context->session->priv : nullptr;
    const DWORD rgb = s ? s->pending_text_color : 0;
    if (!colour || rgb == 0) return GenerateCDText(text.data(), static_cast<DWORD>(text.size()), templ, writer);
    GenerateCDBegin(SIG_CD_TEXT, 0, writer);
    GenerateCDText(text.data(), static_cast<DWORD>(text.size()), templ, writer);
    GenerateCDColorValue(static_cast<BYTE>(SIG_CD_COLOR), rgb, s->pending_text_color_flags, writer);
    return GenerateCDEnd(SIG_CD_TEXT, 0, writer);
}

}  // namespace zvgen
