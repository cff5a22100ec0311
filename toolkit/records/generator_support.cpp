// Shared pieces of the record generators: hotspot begins and ends, resource references,
// link records, and link text in a font taken from a font text or the operation's font.
#include "toolkit/records/generator_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/font_filter.h"
#include "toolkit/records/attribute_readers.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/font_strings.h"
#include "zvp/cdrecords.h"
#include "zvp/memory.h"
#include "zvp/note.h"

using zvwriter::Get16;
using zvwriter::Get32;
using zvwriter::Put16;
using zvwriter::Put32;

namespace zvgen {

namespace {

// Also the offset where a hotspot's data starts; SignHotspotBegin relies on it to find the data
// and to place the signature.
constexpr size_t kHotspotFixed = 16;
constexpr size_t kResourceFixed = 28;
constexpr size_t kLinkExportFixed = 44;
// Room for an IDNAME record's fixed part and six texts of the longest property value.
constexpr size_t kIdNameRoom = 26 + 6 * 4096;

// Copies bytewise because the target can be at an odd address: in a resource record the link
// follows texts of arbitrary length.
void PutNoteLink(BYTE *at, const NOTELINK &link) { std::memcpy(at, &link, sizeof link); }

}  // namespace

// The chunk's item takes precedence over the writer's. The result can be null when neither is set,
// and callers have to allow for that.
TavixRTItem *ContextItem(const chunk_context *context) {
    return context->chunk && context->chunk->item ? context->chunk->item : context->writer.item;
}

// Null means there is no item or it has no private part; FontFromContext then builds a default
// template.
const BYTE *ItemTemplate(const chunk_context *context) {
    TavixRTItem *item = ContextItem(context);
    return item && item->priv ? item->priv->text_record_template : nullptr;
}

// Made for records that grow: the length stored here covers only the fixed part, and Write
// replaces it once texts have been appended.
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
    // Only the word form has its length at offset 2. For other forms the bytes there are left as
    // the caller built them.
    if (ZVPCDSignatureForm(signature) == CD_HEADER_WORD) Put16(r.data() + 2, static_cast<WORD>(r.size()));
    return CopyCDUpdated(r.data(), signature, static_cast<DWORD>(r.size()), writer);
}

// The counted length is separate from the data, which may be longer. With 50 bytes of data and a
// count of 40, the image is 66 bytes but its length field says 40.
Record HotspotBeginRecord(WORD signature, WORD type, DWORD flags, std::string_view data, WORD dataLength) {
    Record r = WordRecord(signature, kHotspotFixed);
    Put16(r.data() + 4, type);
    Put32(r.data() + 8, flags);
    Put16(r.data() + 12, dataLength);
    Append(r, data);
    return r;
}

STATUS WriteHotspotBegin(WORD signature, WORD type, DWORD flags, std::string_view data, WORD dataLength,
                         writer_context *writer) {
    Record r = HotspotBeginRecord(signature, type, flags, data, dataLength);
    return Write(r, signature, writer);
}

// An open note of the writer wins over the item's handle; zero means that neither exists.
NOTEHANDLE ContextNote(const chunk_context *context) {
    if (context->writer.note) return context->writer.note;
    const TavixRTItem *item = ContextItem(context);
    return item ? item->Handle : 0;
}

STATUS SignHotspotBegin(chunk_context *context, Record &begin) {
    // The count is limited to the bytes really present behind the fixed part, so signing cannot
    // read past the image. The image must be at least 16 bytes long, or the subtraction would
    // wrap.
    const WORD dataLength = std::min<WORD>(Get16(begin.data() + 12), static_cast<WORD>(begin.size() - kHotspotFixed));
    DBHANDLE db = 0;
    // Without a note the database handle stays zero and is passed on like that.
    if (NOTEHANDLE note = ContextNote(context)) NSFNoteGetInfo(note, _NOTE_DB, &db);
    DHANDLE signature = 0;
    WORD signatureLength = 0;
    STATUS status = NSFHotSpotSign(db, begin.data() + kHotspotFixed, dataLength, &signature, &signatureLength);
    if (status) return status;
    const BYTE *bytes = signature ? static_cast<const BYTE *>(OSLockObject(signature)) : nullptr;
    if (bytes) {
        // Bytes beyond the counted data are dropped, so that the signature length stands directly
        // behind the data.
        begin.resize(kHotspotFixed + dataLength);
        begin.push_back(static_cast<BYTE>(signatureLength));
        begin.push_back(static_cast<BYTE>(signatureLength >> 8));
        begin.insert(begin.end(), bytes, bytes + signatureLength);
        // The signed flag is added to the existing flags only once the signature is in the image,
        // so an unsigned record does not claim to be signed.
        Put32(begin.data() + 8, Get32(begin.data() + 8) | HOTSPOTREC_RUNFLAG_SIGNED);
        OSUnlockObject(signature);
    }
    // The signature handle is owned here and freed whether or not it could be locked. No usable
    // signature is reported as an error, with the record left unchanged.
    if (signature) OSMemFree(signature);
    return bytes ? NOERROR : static_cast<STATUS>(WRITER_STATUS_NO_MEMORY);
}

STATUS WriteHotspotEnd(writer_context *writer) {
    const BYTE end[2] = {static_cast<BYTE>(SIG_CD_V4HOTSPOTEND), 2};
    return CopyCDUpdated(end, SIG_CD_V4HOTSPOTEND, sizeof end, writer);
}

STATUS WriteUrlResource(std::string_view url, writer_context *writer) {
    Record r = WordRecord(SIG_CD_RESOURCE, kResourceFixed);
    Put16(r.data() + 8, CDRESOURCE_TYPE_URL);
    // A text too long for this word also makes the record too long, and Write refuses it, so a
    // truncated count is not written.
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
    // The lengths are stored as anchor, hint, popup, but the data follows as hint, popup, link,
    // anchor. With a hint of 5 bytes and a popup of 3, the link starts at 28 + 8 = 36.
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

// Here the texts end in a zero byte instead of having length words. Popup comes before hint, in
// the parameters as well as in the record, the reverse of WriteNoteLinkResource.
STATUS WriteLinkExport(const NOTELINK &link, std::string_view popup, std::string_view hint, std::string_view anchor,
                       writer_context *writer) {
    Record r = WordRecord(SIG_CD_LINKEXPORT2, kLinkExportFixed);
    PutNoteLink(r.data() + 4, link);
    Append(r, popup);
    r.push_back(0);
    Append(r, hint);
    r.push_back(0);
    // Empty popup and hint texts still leave their terminators, which keeps their places, while an
    // empty anchor adds nothing. Popup "A" with no hint or anchor gives 44 + 3 = 47 bytes.
    if (!anchor.empty()) {
        Append(r, anchor);
        r.push_back(0);
    }
    return Write(r, SIG_CD_LINKEXPORT2, writer);
}

// The parsed font goes into the context itself and stays there, so a caller that wants it for one
// text must save and restore the context's fonts, as WriteCellContent does. On failure the
// template is not touched.
STATUS FontFromText(chunk_context *context, const char *fontText, BYTE templ[8]) {
    STATUS status = ParseFontString(fontText, nullptr, ContextItem(context), context->font, context->font_mask);
    if (status) return status;
    FontFromContext(context, templ);
    return NOERROR;
}

void FontFromContext(chunk_context *context, BYTE templ[8]) {
    const BYTE *itemTemplate = ItemTemplate(context);
    // The item's own template is the base when there is one; otherwise an 8-byte text header with
    // the default font is built. The font id lies at offset 4 in both.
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
    // The colour does not fit in the template, so it travels through the session to WriteTextRun.
    // It is stored even when zero, which clears the colour of an earlier run.
    if (s) {
        s->pending_text_color = rgb;
        s->pending_text_color_flags = flags;
    }
}

STATUS WriteTextRun(chunk_context *context, std::string_view text, const BYTE templ[8], bool colour) {
    writer_context *writer = &context->writer;
    const _internal_SESS *s = context->session ? context->session->priv : nullptr;
    const DWORD rgb = s ? s->pending_text_color : 0;
    // Without a colour the text is a single plain run. Otherwise the text and its colour record
    // are framed by a begin and end pair.
    if (!colour || rgb == 0) return GenerateCDText(text.data(), static_cast<DWORD>(text.size()), templ, writer);
    GenerateCDBegin(SIG_CD_TEXT, 0, writer);
    GenerateCDText(text.data(), static_cast<DWORD>(text.size()), templ, writer);
    // The session pointer needs no test here, because a nonzero colour can only have come from it.
    GenerateCDColorValue(static_cast<BYTE>(SIG_CD_COLOR), rgb, s->pending_text_color_flags, writer);
    return GenerateCDEnd(SIG_CD_TEXT, 0, writer);
}

STATUS ApplyFontText(chunk_context *context, const char *fontText, FONTID *font, DWORD *rgb) {
    _internal_SESS *s = context->session ? context->session->priv : nullptr;
    // Cleared before parsing, so a font text that fails does not leave an earlier colour pending.
    if (s) s->pending_text_color = 0;
    STATUS status = ParseFontString(fontText, nullptr, ContextItem(context), context->font, context->font_mask);
    if (status) return status;
    DWORD colour = 0;
    WORD effects = 0;
    // Changes the caller's font id in place, starting from its present value, where
    // FontFromContext starts from the item's template.
    ApplyFontOverride(font, &colour, &effects, &context->font[0], &context->font_mask[0]);
    if (s) {
        s->pending_text_color = colour;
        s->pending_text_color_flags = effects;
    }
    if (rgb) *rgb = colour;
    return NOERROR;
}

Record NewRecord(WORD signature, size_t size) {
    Record r(size, 0);
    ZVPCDWriteHeader(r.data(), signature, static_cast<DWORD>(size), TRUE);
    return r;
}

STATUS WriteEven(Record &r, WORD signature, writer_context *writer) {
    // The pad byte goes in before the header is written, so the stored length includes it: an
    // image of 47 bytes is written with length 48.
    if (r.size() & 1) r.push_back(0);
    if (r.size() > 0xFFFF || !ZVPCDWriteHeader(r.data(), signature, static_cast<DWORD>(r.size()), TRUE))
        return WRITER_STATUS_BAD_RECORD;
    return CopyCDUpdated(r.data(), signature, static_cast<DWORD>(r.size()), writer);
}

STATUS WriteHtmlIdName(ZADLsiSession *session, WORD signature, const char *prefix, const char *properties,
                       writer_context *writer) {
    Record r = NewRecord(signature, kIdNameRoom);
    // A false result means there is no attribute record to write, and that counts as success.
    if (!ApplyPropertiesToIDNAMERecord(session, reinterpret_cast<CDIDNAME *>(r.data()), r.size(), nullptr, prefix,
                                       properties, nullptr))
        return NOERROR;
    // The room was sized for the longest texts; the record's own length word gives the part in
    // use.
    r.resize(Get16(r.data() + 2));
    return WriteEven(r, signature, writer);
}

// Reads up to eight digits and stops at the first other character, without reporting it: "1F"
// gives 31, and an empty text gives 0.
DWORD Hex8(const char *text) {
    DWORD value = 0;
    for (int i = 0; i < 8 && text[i]; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else break;
        value = (value << 4) | static_cast<DWORD>(digit);
    }
    return value;
}

bool ReadUnid(const char *text, UNID *unid) {
    if (!text || std::strlen(text) != 32) return false;
    // The text runs from high to low, so the first eight digits go to the second word of each
    // pair. A text that is not 32 characters long leaves the id unchanged.
    unid->File.Innards[1] = Hex8(text);
    unid->File.Innards[0] = Hex8(text + 8);
    unid->Note.Innards[1] = Hex8(text + 16);
    unid->Note.Innards[0] = Hex8(text + 24);
    return true;
}

bool ReadReplicaId(const char *text, TIMEDATE *id) {
    if (!text || std::strlen(text) != 16) return false;
    id->Innards[1] = Hex8(text);
    id->Innards[0] = Hex8(text + 8);
    return true;
}

STATUS WriteParagraph(writer_context *writer) {
    const BYTE paragraph[2] = {static_cast<BYTE>(SIG_CD_PARAGRAPH), 2};
    return CopyCDUpdated(paragraph, SIG_CD_PARAGRAPH, sizeof paragraph, writer);
}

// Stores the id in the writer's image before writing, so that a later WriteCurrentReference
// repeats the same id.
STATUS WriteReference(writer_context *writer, WORD id) {
    writer->pabref_image[0] = static_cast<BYTE>(SIG_CD_PABREFERENCE);
    writer->pabref_image[1] = 4;
    Put16(writer->pabref_image + 2, id);
    return WriteCurrentReference(writer);
}

STATUS WriteCurrentReference(writer_context *writer) {
    BYTE reference[4];
    std::memcpy(reference, writer->pabref_image, sizeof reference);
    // The signature and length are set again on the copy, so only the id is taken from the image.
    reference[0] = static_cast<BYTE>(SIG_CD_PABREFERENCE);
    reference[1] = 4;
    return CopyCDUpdated(reference, SIG_CD_PABREFERENCE, sizeof reference, writer);
}

// Brings the context's last id up to the larger of its own and the writer's, and keeps that
// result. The returned id is in use, so a new one starts at one above it.
WORD HighestPabId(chunk_context *context) {
    SetLastPABID(context);
    context->last_pab_id = std::max(context->last_pab_id, context->writer.last_pabid);
    return context->last_pab_id;
}

// Returns a copy, so callers can change margins and flags without altering the writer's image. The
// length is raised to the minimum asked for, since WriteDefinition sends only that many bytes and
// fields beyond it would be lost.
_CDPABDEFEXT CurrentDefinition(const chunk_context *context, WORD minimum) {
    _CDPABDEFEXT def{};
    std::memcpy(&def, context->writer.pabdef_image, sizeof def);
    def.Header.Signature = SIG_CD_PABDEFINITION;
    def.Header.Length = std::clamp<WORD>(std::max(def.Header.Length, minimum), CDPABDEFINITION_SIZE,
                                         CDPABDEFINITION_EXT2_SIZE);
    // Only the three lengths a definition has.
    if (def.Header.Length > CDPABDEFINITION_EXT_SIZE) def.Header.Length = CDPABDEFINITION_EXT2_SIZE;
    else if (def.Header.Length > CDPABDEFINITION_SIZE) def.Header.Length = CDPABDEFINITION_EXT_SIZE;
    return def;
}

STATUS WriteDefinition(const _CDPABDEFEXT &definition, writer_context *writer) {
    return CopyCDUpdated(&definition, SIG_CD_PABDEFINITION, definition.Header.Length, writer);
}

// The view refers to the session's own buffer and its length is capped at that buffer's size. It
// is empty when there is no session.
std::string_view PendingHideFormula(const chunk_context *context) {
    const ZADLsiSession *session = context->session;
    if (!session || !session->priv) return {};
    const pending_hide_formula_info &f = session->priv->pending_hide_formula;
    return std::string_view(reinterpret_cast<const char *>(f.bytes), std::min<size_t>(f.length, sizeof f.bytes));
}

STATUS WriteHideFormula(chunk_context *context, WORD id, std::string_view formula) {
    Record r = NewRecord(SIG_CD_PABHIDE, sizeof(CDPABHIDE));
    Put16(r.data() + 4, id);
    Append(r, formula);
    // The context records which definition has the formula before the write, so both fields are
    // set even if the write fails.
    context->hide_formula_pab_id = id;
    context->hide_formula_written = 1;
    return WriteEven(r, SIG_CD_PABHIDE, &context->writer);
}

WORD InchesToTwipsWithin(const char *value, double minimum, double maximum, const char *belowMessage,
                         const char *aboveMessage) {
    double inches = std::strtod(value, nullptr);
    // The comparison is negated because NaN fails every comparison; written as a plain less-than,
    // it would slip through both limits.
    if (!(inches >= minimum)) {  // NaN included
        inches = minimum;
        TavixPostMessage(belowMessage);
    } else if (inches > maximum) {
        inches = maximum;
        TavixPostMessage(aboveMessage);
    }
    // The fraction is cut off, not rounded: 1.3333 inches is 1919.95 twips and gives 1919. The
    // maximum must stay at or below about 45.5 inches for the result to fit in 16 bits.
    return static_cast<WORD>(inches * 1440.0);
}

}  // namespace zvgen
