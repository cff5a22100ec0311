// Duplicating a table row inside a chunk append: every copied row is checked for cells
// that span rows, and in row mode the new row keeps the model row's cells with the first
// paragraph and paragraph reference of each, while each cell's text comes from the text
// given for its column (plain text, or Text=, TextFont=, CellColor=, VertAlign=,
// RowHeight=, TabLabel=, RowName=, BackgroundImage= and the CellHTML keys).
#include "toolkit/chunk/table_rows.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/action_writes.h"
#include "toolkit/chunk/font_filter.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/records/colors.h"
#include "toolkit/records/font_strings.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/records/record_writer.h"
#include "toolkit/session/properties.h"
#include "zvp/cdrecords.h"
#include "zvp/status.h"

namespace {

constexpr STATUS kRefused = 257;
constexpr WORD kErrorRequest = 20017;
// Places in row_append_pending. A slot holds 1 while the current cell still waits for its first
// record of that kind, and 0 once that record has been taken.
constexpr int kPendingParagraph = 0, kPendingReference = 1, kPendingText = 2;
constexpr DWORD kCellFlags = 11, kCellRowSpan = 14, kCellColor = 16, kCellColumn = 3;
// Header and font of a text record, so a record cut to this length holds no characters.
constexpr DWORD kBareText = 8;
constexpr WORD kTwipsPerInch = 1440;
constexpr size_t kLabelMax = 127;
constexpr WORD kTabLabel = 2, kRowName = 1;
constexpr DWORD kHtmlHead = 26;
constexpr WORD kBackgroundType = 3, kImageResourceClass = 19;

// Stores the low byte first, one byte at a time, so the offset may be odd. The caller must have
// made sure that both bytes lie within the record.
void PutWord(BYTE *record, DWORD at, WORD value) {
    record[at] = static_cast<BYTE>(value);
    record[at + 1] = static_cast<BYTE>(value >> 8);
}

// The text given for a column, or NULL. Only the session's column slots are read.
const char *ColumnText(const chunk_context *c, DWORD column) {
    // The column comes from a byte of the cell record and can be as high as 255, so it is checked
    // before it indexes the slots. An empty text counts as none, and the cell then keeps the
    // model's text record without its characters.
    if (column >= ZV_ROW_TEXTS) return nullptr;
    const char *text = c->session->priv->row_texts[column];
    return text && text[0] ? text : nullptr;
}

// Leaves *value as it was when the key is missing, so callers that reuse one string must test the
// result before they read it.
bool Property(const char *text, const char *key, std::string *value) {
    char buffer[PROPERTY_VALUE_MAX + 1];
    if (!ExtractProperty(text, key, buffer)) return false;
    value->assign(buffer);
    return true;
}

// The colour a CellColor= value names: its palette index and RGB value.
bool CellColor(const char *text, WORD *index, DWORD *rgb) {
    std::string value;
    if (!Property(text, "CellColor=", &value)) return false;
    // The cast to unsigned char is needed because toupper is undefined for the negative values a
    // plain char can hold.
    for (char &ch : value) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return ParseColorString(value.c_str(), index, rgb) == NOERROR;
}

// Works on the caller's copy of the cell record before it is written. The colour word at 16 ends
// at byte 18, so a shorter record is left alone. Flag bits are added with OR, which keeps the
// model cell's other flags.
void ChangeCell(const char *text, BYTE *cell, DWORD length) {
    if (length < 18) return;
    WORD index = 0;
    DWORD rgb = 0;
    if (CellColor(text, &index, &rgb)) {
        PutWord(cell, kCellColor, index);
        cell[kCellFlags] = static_cast<BYTE>(cell[kCellFlags] | CDTABLECELL_BACKGROUND);
    }
    std::string align;
    if (Property(text, "VertAlign=", &align)) {
        if (strncasecmp(align.c_str(), "Center", 6) == 0)
            cell[kCellFlags] = static_cast<BYTE>(cell[kCellFlags] | CDTABLECELL_VALIGN_CENTER);
        else if (strncasecmp(align.c_str(), "Bottom", 6) == 0)
            cell[kCellFlags] = static_cast<BYTE>(cell[kCellFlags] | CDTABLECELL_VALIGN_BOTTOM);
    }
}

// The cell's text in the font of the model's first text, changed by TextFont= when given.
STATUS WriteCellText(chunk_context *c, const char *slot, const BYTE *text, DWORD length) {
    // Takes the header and the font at offset 4 from the model's text record. A record shorter
    // than 8 bytes leaves zeros behind it instead of being read past its end.
    BYTE templ[8] = {};
    std::memcpy(templ, text, std::min<DWORD>(length, sizeof templ));
    std::string content, font;
    const bool hasText = Property(slot, "Text=", &content);
    // Without Text= the whole slot is the cell's text. TextFont= is therefore looked up only
    // beside Text=, since otherwise it would be part of the text itself.
    if (!hasText) content = slot;
    DWORD rgb = 0;
    if (hasText && Property(slot, "TextFont=", &font) &&
        ParseFontString(font.c_str(), nullptr, c->chunk->item, c->font, c->font_mask) == NOERROR) {
        FONTID id;
        std::memcpy(&id, templ + 4, sizeof id);
        WORD effects = 0;
        ApplyFontOverride(&id, &rgb, &effects, &c->font[0], &c->font_mask[0]);
        std::memcpy(templ + 4, &id, sizeof id);
    }
    _internal_SESS *s = c->session->priv;
    // The colour travels to the writer through the session, not as an argument. It is set back to
    // 0 after the call whatever the status, or it would stay pending for text written later.
    s->pending_text_color = rgb;
    s->pending_text_color_flags = 0;
    const STATUS status = WriteColouredText(c, content.data(), static_cast<DWORD>(content.size()), templ);
    s->pending_text_color = 0;
    return status;
}

// Called for column 0 alone, so a row gets one height, one tab label and one row name however many
// cells it has. The first failing write ends the sequence.
STATUS WriteRowSettings(chunk_context *c, const char *slot) {
    std::string value;
    STATUS status = NOERROR;
    if (Property(slot, "RowHeight=", &value)) {
        const double inches = std::strtod(value.c_str(), nullptr);
        // Inches become twips, held to what a word can store and rounded by adding one half: 1.5
        // gives 2160, 0.51 gives 734 (from 734.4), and 50 is cut from 72000 to 65535. Text that is
        // no number gives 0.
        const double twips = std::clamp(inches * kTwipsPerInch, 0.0, 65535.0);
        BYTE height[4] = {static_cast<BYTE>(SIG_CD_ROWHEIGHT), 4, 0, 0};
        PutWord(height, 2, static_cast<WORD>(twips + 0.5));
        if ((status = CopyCDUpdated(height, SIG_CD_ROWHEIGHT, sizeof height, &c->writer))) return status;
    }
    const struct {
        const char *key;
        WORD flags;
    } kLabels[] = {{"TabLabel=", kTabLabel}, {"RowName=", kRowName}};
    for (const auto &label : kLabels) {
        if (!Property(slot, label.key, &value)) continue;
        const WORD size = static_cast<WORD>(std::min(value.size(), kLabelMax));
        if ((status = GenerateTabLabel(label.flags, value.c_str(), size, &c->writer))) return status;
    }
    return status;
}

// The cell's HTML attributes as a name record: six lengths, then the texts present.
STATUS WriteCellHtml(chunk_context *c, const char *slot) {
    // The order fixes the place of each length word: key i goes to offset 4 + 2 * i, from the ID
    // at 4 to the name at 14. IdentityMatches in target_match.cpp reads ID and name from the same
    // places, so the order must not change.
    static const char *const kKeys[] = {"CellHTMLID=",    "CellHTMLClass=", "CellHTMLStyle=",
                                        "CellHTMLTitle=", "CellHTMLOther=", "CellHTMLName="};
    // The fixed part starts as zeros, so an attribute that is not given keeps the length 0. With
    // ID "ab" and name "xyz", the words at 4 and 14 become 2 and 3, "abxyz" starts at 26, and the
    // 31 bytes are padded to 32.
    std::string record(kHtmlHead, '\0'), value;
    for (size_t i = 0; i < std::size(kKeys); ++i) {
        if (!Property(slot, kKeys[i], &value)) continue;
        value.resize(std::min<size_t>(value.size(), 0x7FFF));
        PutWord(reinterpret_cast<BYTE *>(record.data()), static_cast<DWORD>(4 + 2 * i),
                static_cast<WORD>(value.size()));
        record += value;
    }
    if (record.size() & 1) record.push_back('\0');
    if (record.size() > 0xFFFF) return kRefused;
    // Taken after the last append, because growing the string can move its bytes.
    auto *data = reinterpret_cast<BYTE *>(record.data());
    PutWord(data, 0, SIG_CD_IDNAME_FF7B);
    PutWord(data, 2, static_cast<WORD>(record.size()));
    return CopyCDUpdated(data, SIG_CD_IDNAME_FF7B, static_cast<DWORD>(record.size()), &c->writer);
}

// A cell's content from its column text.
STATUS WriteContent(chunk_context *c, const char *slot, const BYTE *text, DWORD length) {
    // The text goes out first and the other records follow it. Once a step fails, the later ones
    // are skipped and its status is returned.
    STATUS status = WriteCellText(c, slot, text, length);
    if (!status && c->row_append_column == 0) status = WriteRowSettings(c, slot);
    std::string image;
    if (!status && Property(slot, "BackgroundImage=", &image))
        status = GenerateResource(kBackgroundType, kImageResourceClass, image.c_str(), slot, 1, c, 0, 0, nullptr,
                                  nullptr, nullptr, nullptr, nullptr);
    WORD index = 0;
    DWORD rgb = 0;
    // ChangeCell has already put the palette index into the cell record; this adds the RGB value
    // as a record of its own. A value of 0 writes none.
    if (!status && CellColor(slot, &index, &rgb) && rgb)
        status = GenerateCDColorValue(static_cast<BYTE>(SIG_CD_CELLCOLOR), rgb, 0, &c->writer);
    if (!status && std::strstr(slot, "CellHTML")) status = WriteCellHtml(c, slot);
    return status;
}

}  // namespace

// Depth, column and pending flags live in the context from one record to the next, so a row-mode
// copy must start here or it would go on with the state of the copy before it.
void ResetRowAppend(chunk_context *context) {
    std::fill(std::begin(context->row_append_pending), std::end(context->row_append_pending), 1);
    context->row_append_depth = 0;
    context->row_append_column = 0;
}

STATUS RowAppendRecord(chunk_context *c, BYTE *record, WORD signature, DWORD *length, row_append_outcome *outcome) {
    *outcome = ROW_RECORD_WRITE;
    // Runs before the p3 test, so both modes refuse such cells. The length test comes first
    // because the flags at 11 and the span at 14 are read directly. A span of 1 is an ordinary
    // cell, 2 is refused.
    if (IsTableCell(signature) && *length >= 18 &&
        ((record[kCellFlags] & CDTABLECELL_MERGED_ABOVE) || record[kCellRowSpan] > 1)) {
        c->writer.detail_code = kErrorRequest;
        return kRefused;
    }
    if (c->p3) return NOERROR;

    // Counted as a signed number so that a table end met without its begin gives -1, which the
    // test for depth > 0 lets pass. Unsigned, it would be a huge depth and drop all that follows.
    LONG &depth = reinterpret_cast<LONG &>(c->row_append_depth);
    if (IsTableBegin(signature) || IsTableEnd(signature)) {
        depth += IsTableBegin(signature) ? 1 : -1;
        *outcome = ROW_RECORD_DROP;
        return NOERROR;
    }
    if (depth > 0) {
        *outcome = ROW_RECORD_DROP;
        return NOERROR;
    }
    DWORD *pending = c->row_append_pending;
    if (IsTableCell(signature)) {
        // A new cell opens all three slots again, so it keeps its own first paragraph, reference
        // and text. Later ones, and records of other kinds, are dropped.
        std::fill(pending, pending + 3, 1);
        c->row_append_column = RecordByte(record, *length, kCellColumn);
        if (const char *slot = ColumnText(c, c->row_append_column)) ChangeCell(slot, record, *length);
        return NOERROR;
    }
    const int which = signature == SIG_CD_PARAGRAPH      ? kPendingParagraph
                      : signature == SIG_CD_PABREFERENCE ? kPendingReference
                      : signature == SIG_CD_TEXT         ? kPendingText
                                                         : -1;
    if (which < 0 || !pending[which]) {
        *outcome = ROW_RECORD_DROP;
        return NOERROR;
    }
    pending[which] = 0;
    if (which != kPendingText) return NOERROR;
    // WriteContent puts its records straight into the context's writer, so the model's text record
    // is reported as dropped; otherwise the caller would write it as well.
    if (const char *slot = ColumnText(c, c->row_append_column)) {
        *outcome = ROW_RECORD_DROP;
        return WriteContent(c, slot, record, *length);
    }
    *length = std::min<DWORD>(*length, kBareText);
    // The length in the record's header must follow the shortened *length: a text of 12 characters
    // goes from 20 bytes to 8.
    PutWord(record, 2, static_cast<WORD>(*length));
    return NOERROR;
}

STATUS RowAppendAfterReference(chunk_context *context) {
    return GenerateCDText("", 0, context->chunk->item->priv->text_record_template, &context->writer);
}
