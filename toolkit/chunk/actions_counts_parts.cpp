// Lists and small reads over the chunk's parts: one entry per part with a sort text (2),
// the data of the first popup hotspot (5) and new data for every popup (6), and the margins
// of one table cell (35).
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "toolkit/api/rtchunk.h"
#include "toolkit/chunk/action_writes.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/chunk/row_sort.h"
#include "toolkit/session/pool.h"
#include "zvp/status.h"

namespace {

// Handles four actions on the records of a chunk's parts, with PartsRecord choosing the handler by
// action number. For the part list, PartsStart opens an entry, PartText gives it the text of the
// part's first record of the wanted kind, and PartsStop closes its range. The found flag is
// cleared for each new part of the list, while for popup data it stays set after the first hit.
// Results go into the context's entry array, session fields or a replaced record.
enum : WORD { kPartList = 2, kPopupData = 5, kSetPopupData = 6, kCellMargins = 35 };

constexpr char kFileTag[] = "rtcount";
constexpr DWORD kTextHeader = 8;
constexpr DWORD kSortTextMax = 1023;
constexpr DWORD kHotspotFixed = 16;
constexpr DWORD kBarFixed = 12;
constexpr DWORD kBarHasColor = 0x04000000;
constexpr DWORD kOleFixed = 20;
constexpr DWORD kButtonFixed = 16;

// ---- 2: the part list ----

STATUS AddPart(chunk_context *c, chunk_record *) {
    const WORD count = c->sort_count;
    // The array grows by one entry per part. The old entries are copied before their block is
    // freed, and a failed allocation leaves the old array and count as they were.
    auto *grown = reinterpret_cast<row_sort_entry *>(TavixAllocatePtr(
        c->session, __LINE__, kFileTag, static_cast<int>((count + 1u) * sizeof(row_sort_entry)), 1));
    if (!grown) return CHUNK_STATUS_NO_MEMORY;
    if (count) std::memcpy(grown, c->sort_entries, count * sizeof(row_sort_entry));
    TavixDeallocatePtr(c->session, c->sort_entries);
    grown[count].first = grown[count].last = c->record_number;
    c->sort_entries = grown;
    c->sort_count = static_cast<WORD>(count + 1);
    // Clearing this lets PartText look for a text again; otherwise just the first part would get
    // one.
    c->found = 0;
    return NOERROR;
}

STATUS EndPart(chunk_context *c, chunk_record *) {
    if (c->sort_count) c->sort_entries[c->sort_count - 1].last = c->record_number;
    return NOERROR;
}

// The sort text a record gives for the kind str2 names, or false.
bool SortText(chunk_context *c, const chunk_record *r, const char **text, DWORD *length) {
    const char *kind = c->str2 ? c->str2 : "";
    const char *data = reinterpret_cast<const char *>(r->data);
    DWORD from = 0;
    if (strcasecmp(kind, "TEXT") == 0 && r->signature == SIG_CD_TEXT && r->length > kTextHeader) {
        // With a column, only text of that column of the current table.
        if (c->p1) {
            // The level is clamped because it indexes level_column. Stored columns count from 0
            // and p1 from 1, so p1 = 2 accepts text where the stored column is 1.
            const int level = std::clamp<int>(c->writer.table_level, 0, WRITER_LEVELS - 1);
            if (c->writer.level_column[level] + 1u != c->p1) return false;
        }
        from = kTextHeader;
    } else if (strcasecmp(kind, "SECTION") == 0 && r->signature == SIG_CD_BAR && r->length >= kBarFixed) {
        // With the colour flag set, 2 more bytes stand before the text, which then starts at 14
        // instead of 12.
        from = kBarFixed + ((RecordDword(r->data, r->length, 4) & kBarHasColor) ? 2 : 0);
    } else if (strcasecmp(kind, "OLEFileName") == 0 && r->signature == SIG_CD_OLEBEGIN && r->length >= kOleFixed) {
        from = kOleFixed;
    } else if (strcasecmp(kind, "BUTTON") == 0 && r->signature == SIG_CD_BUTTON && r->length >= kButtonFixed) {
        from = kButtonFixed;
    } else {
        return false;
    }
    // The test above covers just the 12 fixed bytes of a bar, so one of 13 bytes with the colour
    // flag would start its text at 14. Cutting that to 13 keeps the unsigned subtraction below
    // from wrapping and gives an empty text.
    from = std::min(from, r->length);
    *text = data + from;
    *length = static_cast<DWORD>(strnlen(*text, std::min(r->length - from, kSortTextMax)));
    return true;
}

STATUS PartText(chunk_context *c, chunk_record *r) {
    // The current cell's column, for texts asked of one column.
    if (IsTableCell(r->signature) && r->length > 3) {
        const int level = std::clamp<int>(c->writer.table_level, 0, WRITER_LEVELS - 1);
        // Noted ahead of the found test, so the column stays current even after the part has its
        // text.
        c->writer.level_column[level] = r->data[3];
    }
    if (c->found || !c->sort_count) return NOERROR;
    const char *text = nullptr;
    DWORD length = 0;
    if (!SortText(c, r, &text, &length)) return NOERROR;
    char *copy = TavixAllocatePtrAndCopy(c->session, __LINE__, kFileTag, text, static_cast<int>(length));
    if (!copy) return CHUNK_STATUS_NO_MEMORY;
    row_sort_entry &entry = c->sort_entries[c->sort_count - 1];
    entry.text = copy;
    entry.text_length = static_cast<WORD>(length);
    c->found = 1;
    return NOERROR;
}

// ---- 5, 6: popup data ----

bool IsPopup(const chunk_record *r) {
    if (r->signature != SIG_CD_HOTSPOTBEGIN && r->signature != SIG_CD_V4HOTSPOTBEGIN) return false;
    if (r->length < kHotspotFixed) return false;
    const WORD type = RecordWord(r->data, r->length, 4);
    return (type == HOTSPOTREC_TYPE_POPUP || type == HOTSPOTREC_TYPE_MOUSEOVER_POPUP) &&
           !(RecordDword(r->data, r->length, 8) & HOTSPOTREC_RUNFLAG_FORMULA);
}

STATUS PopupData(chunk_context *c, const chunk_record *r) {
    if (c->found || !IsPopup(r) || r->length <= kHotspotFixed) return NOERROR;
    // The declared data length is cut to what the record holds and to the buffer less its
    // terminator. A length of zero leaves found clear, so a later popup can still supply the data.
    const DWORD length = std::min<DWORD>({RecordWord(r->data, r->length, 12), r->length - kHotspotFixed,
                                          static_cast<DWORD>(ZV_TEXT_BUFFER_SIZE - 1)});
    if (!length) return NOERROR;
    ZADLsiSession *s = c->session;
    std::memcpy(s->text_buffer, r->data + kHotspotFixed, length);
    s->text_buffer[length] = '\0';
    DWORD shown = length;
    while (shown && s->text_buffer[shown - 1] == '\0') --shown;
    // Trailing zero bytes are not counted: 4 letters and 2 zeros give a text length of 4.
    s->text_length = static_cast<WORD>(shown);
    c->found = 1;
    return NOERROR;
}

STATUS SetPopupData(chunk_context *c, chunk_record *r) {
    if (!IsPopup(r)) return NOERROR;
    const DWORD count = c->str1 ? c->p2 : 0;
    // Data of the length it had is overwritten in place; other data makes a new record
    // of even length.
    const DWORD length = r->length == kHotspotFixed + count ? r->length : (kHotspotFixed + count + 1) & ~1u;
    // For 5 bytes of data a 21-byte record stays at 21, and one of another size becomes 22. The
    // result must fit the 16-bit length word of the header.
    if (length > 0xFFFF) return CHUNK_STATUS_FAILED;
    r->work = TavixAllocatePtr(c->session, __LINE__, kFileTag, static_cast<int>(length), 1);
    if (!r->work) return CHUNK_STATUS_NO_MEMORY;
    std::memcpy(r->work, r->data, kHotspotFixed);
    if (count) std::memcpy(r->work + kHotspotFixed, c->str1, count);
    const WORD header = static_cast<WORD>(length), data = static_cast<WORD>(count);
    // The length at 2 is the whole record's, padding included; the one at 12 is the data's own,
    // which PopupData reads back.
    std::memcpy(r->work + 2, &header, sizeof header);
    std::memcpy(r->work + 12, &data, sizeof data);
    r->data = r->work;
    r->length = length;
    MarkItemModified(c);
    return NOERROR;
}

// ---- 35: cell margins ----

STATUS CellMargins(chunk_context *c, const chunk_record *r) {
    if (!IsTableCell(r->signature) || r->length < 8 || c->p1 > c->p3 || c->p2 > c->p4) return NOERROR;
    // Record bytes count rows and columns from 0, p1 and p2 from 1. There is no found test, so a
    // later matching cell overwrites the margins of an earlier one.
    if (r->data[2] + 1u != c->p1 || r->data[3] + 1u != c->p2) return NOERROR;
    _internal_SESS *s = c->session->priv;
    s->cell_margin_left = RecordWord(r->data, r->length, 4);
    s->cell_margin_right = RecordWord(r->data, r->length, 6);
    return NOERROR;
}

STATUS PartsStart(chunk_context *c, chunk_record *r) { return c->action == kPartList ? AddPart(c, r) : NOERROR; }
STATUS PartsStop(chunk_context *c, chunk_record *r) { return c->action == kPartList ? EndPart(c, r) : NOERROR; }

STATUS PartsRecord(chunk_context *c, chunk_record *r) {
    switch (c->action) {
    case kPartList: return PartText(c, r);
    case kPopupData: return PopupData(c, r);
    case kSetPopupData: return SetPopupData(c, r);
    case kCellMargins: return CellMargins(c, r);
    default: return NOERROR;
    }
}

}  // namespace

const chunk_action_hooks kPartActions = {nullptr, PartsStart, PartsRecord, PartsStop};
