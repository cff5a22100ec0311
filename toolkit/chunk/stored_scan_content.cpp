// Forbidden content: whether a stored field holds one of the content kinds a code string
// selects (tabbed tables, buttons, action hotspots, OLE objects, sections, popups, computed
// text, layout regions), and the name of the first one found. The mail add-in runs it on
// every mail it may copy to a message store, so the code string is read once into a set
// of kinds and each record costs one switch on its signature.
#include <cstring>

#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/chunk/stored_scan.h"
#include "zvp/cdrecords.h"
#include "zvp/status.h"

namespace {

constexpr WORD kFailed = 257;

// Content kinds, as bits of the selection.
enum : unsigned {
    kTabbedTable = 1u << 0,     // '2'
    kButtonOrAction = 1u << 1,  // '3' ('+' too): buttons and action hotspots
    kOleObject = 1u << 2,       // '4' ('+' too)
    kSection = 1u << 3,         // '6'
    kPopup = 1u << 4,           // '7'
    kComputedText = 1u << 5,    // '8'
    kLayoutRegion = 1u << 6,    // '9'
    kEveryKind = (1u << 7) - 1,
};

constexpr DWORD kComputedFlag = 0x00040000;  // a type-1 hotspot that computes its text
constexpr WORD kHotspotSection = 7, kHotspotSectionBar = 12, kHotspotSectionEnd = 13;
constexpr DWORD kViewerTypeAt = 20;  // pre-table record: the row display byte

struct forbidden_scan {
    unsigned kinds;   // selected kinds
    char *name;       // the caller's buffer, or NULL
    DWORD found;
};

// '*' and '+' count only as the first character; the digits anywhere.
unsigned SelectedKinds(const char *codes) {
    unsigned kinds = codes[0] == '*' ? kEveryKind : codes[0] == '+' ? (kButtonOrAction | kOleObject) : 0;
    for (const char *c = codes; *c; ++c) {
        switch (*c) {
            case '2': kinds |= kTabbedTable; break;
            case '3': kinds |= kButtonOrAction; break;
            case '4': kinds |= kOleObject; break;
            case '6': kinds |= kSection; break;
            case '7': kinds |= kPopup; break;
            case '8': kinds |= kComputedText; break;
            case '9': kinds |= kLayoutRegion; break;
            default: break;
        }
    }
    return kinds;
}

// The kind a hotspot begin record carries, tested in this order; NULL for none selected.
const char *HotspotKind(const BYTE *record, DWORD length, unsigned kinds) {
    const WORD type = RecordWord(record, length, 4);
    if (kinds & kButtonOrAction) {
        if (type == HOTSPOTREC_TYPE_BUTTON) return "Button";
        if (type == HOTSPOTREC_TYPE_ACTION) return "Action Hotspot";
    }
    if ((kinds & kSection) && (type == kHotspotSectionBar || type == kHotspotSection || type == kHotspotSectionEnd))
        return "Section";
    const bool computed = (RecordDword(record, length, 8) & kComputedFlag) != 0;
    if ((kinds & kPopup) &&
        ((type == HOTSPOTREC_TYPE_POPUP && !computed) || type == HOTSPOTREC_TYPE_MOUSEOVER_POPUP))
        return "Popup";
    if ((kinds & kComputedText) && type == HOTSPOTREC_TYPE_POPUP && computed) return "Computed Text";
    return nullptr;
}

}  // namespace

STATUS IncludesForbiddenContent_OneCDRecord(const BYTE *record, WORD signature, DWORD length, void *state) {
    auto *scan = static_cast<forbidden_scan *>(state);
    const char *kind = nullptr;
    switch (signature) {
        case SIG_CD_OLEBEGIN:
            if (scan->kinds & kOleObject) kind = "OLE object";
            break;
        case SIG_CD_LAYOUT:
            if (scan->kinds & kLayoutRegion) kind = "Layout region";
            break;
        case SIG_CD_HOTSPOTBEGIN:
        case SIG_CD_V4HOTSPOTBEGIN:
        case SIG_CD_HOTSPOTBEGIN_FF7E: kind = HotspotKind(record, length, scan->kinds); break;
        case SIG_CD_PRETABLEBEGIN:
            if ((scan->kinds & kTabbedTable) && RecordByte(record, length, kViewerTypeAt) != 0)
                kind = "Tabbed or Animated table";
            break;
        default: break;
    }
    if (kind) {
        if (scan->name) std::memcpy(scan->name, kind, std::strlen(kind) + 1);
        scan->found = 1;
    }
    return NOERROR;
}

WORD IncludesForbiddenContent(TavixRTItem *item, const char *codes, char *kindName) {
    if (kindName) kindName[0] = '\0';
    if (!item || !codes || !codes[0]) return kFailed;
    forbidden_scan scan = {SelectedKinds(codes), kindName, 0};
    if (!scan.kinds) return 0;
    const stored_walk walk = {item->session, item->Handle, item->item_name, item, 0, &scan.found};
    const STATUS status = WalkStoredRecords(&walk, IncludesForbiddenContent_OneCDRecord, &scan);
    if (scan.found) return 1;
    // A field that could not be read in full is neither clean nor a hit: the caller gets
    // the failure's status (never 1).
    return status == 1 ? kFailed : status;
}
