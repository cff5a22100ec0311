// The records the doclink rewrite writes in place of a link: text runs, a paragraph with
// its style reference, URL hotspots and the link-kind icons, built in stored form.
#include <algorithm>
#include <array>
#include <cstring>

#include "app/link_icons.h"
#include "app/link_rewrite.h"
#include "zvp/cdrecords.h"

namespace {

// Room also sets where input is cut: each record is built on the stack at this fixed size, and
// RecordBytes drops whatever would go past it.
constexpr size_t kRecordRoom = 4096;        // longest generated record but the icon segment
constexpr size_t kGraphicRoom = 2048;       // the icon records
constexpr WORD kHotspotHeader = 16;         // canonical CDHOTSPOTBEGIN
constexpr DWORD kUrlHotspotFlags = 0x1008;  // URL data, no border
constexpr WORD kTextHeader = 8;
constexpr WORD kMaxZeroBytes = 32;

// Bytes of one record in stored form, assembled before they go to the output.
template <size_t Room>
class RecordBytes {
public:
    explicit RecordBytes(WORD signature) : signature_(signature) {
        // The signature decides how many bytes the header takes. That space is skipped here and
        // stays empty until Write, because the header carries the record's total length, which is
        // known only after the last field.
        const BYTE form = ZVPCDSignatureForm(signature);
        used_ = form == CD_HEADER_LONG ? CD_LSIG_SIZE : form == CD_HEADER_WORD ? CD_WSIG_SIZE : CD_BSIG_SIZE;
    }
    void Word(WORD value) { Put(&value, sizeof value); }
    void Dword(DWORD value) { Put(&value, sizeof value); }
    void Byte(BYTE value) { Put(&value, 1); }
    void Zeros(size_t count) {
        // used_ never exceeds Room, so the subtraction cannot wrap around; a full record simply
        // takes zero more bytes.
        count = std::min(count, Room - used_);
        std::memset(bytes_.data() + used_, 0, count);
        used_ += count;
    }
    // Copies what fits; the record is cut, never overrun.
    void Put(const void *data, size_t length) {
        length = std::min(length, Room - used_);
        if (length) std::memcpy(bytes_.data() + used_, data, length);
        used_ += length;
    }
    // Completes the header and hands the record to the output. Call it last: fields added
    // afterwards would not be counted in the stored length, which includes the header itself.
    STATUS Write(link_rewrite_context *context) {
        ZVPCDWriteHeader(bytes_.data(), signature_, static_cast<DWORD>(used_), FALSE);
        return CopyCDUpdatedZV(bytes_.data(), static_cast<DWORD>(used_), context);
    }

private:
    WORD signature_;
    size_t used_ = 0;
    std::array<BYTE, Room> bytes_{};
};

STATUS Text(const char *text, link_rewrite_context *context, FONTID font, WORD zeroBytes) {
    RecordBytes<kRecordRoom> record(SIG_CD_TEXT);
    record.Dword(font);
    const size_t zeros = std::min<WORD>(zeroBytes, kMaxZeroBytes);
    // The text gives way to the trailing zeros, not the reverse: with one zero byte it may have
    // 4096 - 8 - 1 = 4087 bytes. A null text counts as empty and still yields a record with only
    // the font.
    const size_t length = text ? std::min(std::strlen(text), kRecordRoom - kTextHeader - zeros) : 0;
    record.Put(text, length);
    record.Zeros(zeros);
    return record.Write(context);
}

}  // namespace

// Picks the font and leaves the record to Text. All runs are 10 point; underlinedBlue adds the
// underline and color 4, otherwise color 0 is used, and monospace changes only the face.
STATUS GenerateCDTextZV(const char *text, link_rewrite_context *context, WORD zeroBytes, int underlinedBlue,
                        int monospace) {
    const BYTE face = monospace ? FONT_FACE_MONOSPACE : FONT_FACE_SANS;
    const FONTID font = underlinedBlue ? FONT_MAKE(face, FONT_ATTRIB_UNDERLINE, 4, 10) : FONT_MAKE(face, 0, 0, 10);
    return Text(text, context, font, zeroBytes);
}

// Writes a paragraph, a style reference, both or nothing. Style 0 means no reference, and the
// paragraph has to come first so that the reference applies to the new one.
STATUS GenerateCDPabRefZV(link_rewrite_context *context, WORD style, int withParagraph) {
    STATUS status = 0;
    if (withParagraph) status = RecordBytes<8>(SIG_CD_PARAGRAPH).Write(context);
    if (style) {
        RecordBytes<8> reference(SIG_CD_PABREFERENCE);
        reference.Word(style);
        status = reference.Write(context);
    }
    return status;
}

// Writes the begin record, then what the reader sees, then the end record, with an empty text run
// on either side. The visible part is the text if there is one, else the icon for kinds 1 to 3.
// Kind 0 is therefore only useful together with a visible text.
STATUS GenerateURLHotspotZV(const char *visibleText, const char *url, link_rewrite_context *context, WORD kind) {
    const bool hasText = visibleText && visibleText[0];
    const bool hasUrl = url && url[0];
    GenerateCDTextZV("", context, 0, 0, 0);
    RecordBytes<kRecordRoom> begin(SIG_CD_V4HOTSPOTBEGIN);
    const size_t urlLength = hasUrl ? std::min(std::strlen(url), kRecordRoom - kHotspotHeader - 3) : 0;
    begin.Word(HOTSPOTREC_TYPE_URL);
    begin.Word(0);
    begin.Dword(kUrlHotspotFlags);
    // The stored length counts the URL and its NUL but not the two extra zeros: a URL of 30 bytes
    // gives 31 here, followed by 30 + 3 bytes of data.
    begin.Word(static_cast<WORD>(urlLength + 1));
    begin.Word(0);
    begin.Put(url, urlLength);
    begin.Zeros(3);  // the URL's NUL and two more
    STATUS status = begin.Write(context);
    if (hasText)
        status = GenerateCDTextZV(visibleText, context, 0, 1, 0);
    else if (hasUrl && kind >= 1 && kind <= 3)
        status = GenerateCDGraphicZV(nullptr, context, CDIMAGETYPE_GIF, nullptr, kind);
    if (!status) status = RecordBytes<8>(SIG_CD_V4HOTSPOTEND).Write(context);
    if (!status) status = GenerateCDTextZV("", context, 0, 0, 0);
    return status;
}

// Writes four records in a fixed order: graphic, image header, one image segment, alternate text.
// The first failure stops the rest. The unnamed first argument is ignored; the image comes from
// kind alone.
STATUS GenerateCDGraphicZV(const void *, link_rewrite_context *context, WORD imageType, const char *altText,
                           WORD kind) {
    std::array<BYTE, ZV_LINK_ICON_MAX> icon{};
    const char *iconAlt = nullptr;
    const WORD size = ZVLinkIcon(kind, icon.data(), static_cast<WORD>(icon.size()), &iconAlt);
    // A kind without an icon is no error: nothing is written and the caller goes on.
    if (!size) return 0;
    if (!altText) altText = iconAlt;

    RecordBytes<kGraphicRoom> graphic(SIG_CD_GRAPHIC);
    graphic.Zeros(18);  // destination and crop sizes, crop offsets, resize
    graphic.Byte(1);    // version
    graphic.Zeros(5);
    STATUS status = graphic.Write(context);

    RecordBytes<kGraphicRoom> header(SIG_CD_IMAGEHEADER);
    header.Word(imageType);
    header.Word(ZV_LINK_ICON_WIDTH);
    header.Word(ZV_LINK_ICON_HEIGHT);
    header.Word(0);
    header.Dword(size);
    header.Dword(1);  // one segment
    header.Zeros(8);
    if (!status) status = header.Write(context);

    RecordBytes<kGraphicRoom> segment(SIG_CD_IMAGESEGMENT);
    segment.Word(size);
    // The segment has two sizes, the data and the data padded to an even count. An icon of 205
    // bytes would store 205 and 206 and get one zero byte after it; an even one such as 204 stores
    // 204 twice and gets none.
    segment.Word(static_cast<WORD>(size + (size & 1)));
    segment.Put(icon.data(), size);
    segment.Zeros(size & 1);
    if (!status) status = segment.Write(context);

    RecordBytes<kGraphicRoom> alt(SIG_CD_ALTTEXT);
    // Twelve bytes are kept for what precedes the text in the record, so the length stored next
    // always matches the bytes that Put copies.
    const size_t altLength = std::min(std::strlen(altText), kGraphicRoom - 12);
    alt.Word(static_cast<WORD>(altLength));
    alt.Zeros(6);
    alt.Put(altText, altLength);
    if (!status) status = alt.Write(context);
    return status;
}
