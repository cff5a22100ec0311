// Item properties by name: the property table, reading and setting the item's settings
// (GetPropertyNumber, SetPropertyNumber, SetPropertyText, and a property string), the
// shared-or-owned style texts (SetPropertyTextWithDefault), and the two form operations
// beside them (GetFormName, UnstoreForm).
#include "toolkit/api/rtitem_properties.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "render/mime/stored_form.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/session/db_helpers.h"
#include "toolkit/session/properties.h"
#include "zvp/item.h"
#include "zvp/status.h"

// Finds a property's row by name, then works by the row's id: Flag, StyleText and FormulaItem turn
// the id into the switch, style text or formula item behind it, and a few ids are handled on the
// spot. Number calls go through Flag, text calls through ApplyTextRule. A style text is either a
// shared constant or a heap copy the item owns, and its address alone tells which. A new writable
// property needs its row and also its id handled in this code, or setting it changes nothing.
const char ConstBlue[] = "BLUE";

namespace {

constexpr WORD N = RTITEM_PROP_NUMBER;
constexpr WORD T = RTITEM_PROP_TEXT;
constexpr WORD NV = RTITEM_VALUE_NUMBER;
constexpr WORD TV = RTITEM_VALUE_TEXT;
constexpr DWORD R = 1;

}  // namespace

// RTITEM_PROP_ROWS fixes the array size, so a new row means raising that count too. The walks stop
// at the null name, so the end row must stay last.
const rtitem_property rtitem_prop_table[RTITEM_PROP_ROWS + 1] = {
    {"ActionHotspotFont", T, TV, 1824, 0, 1},
    {"AutoDecrypt", N, NV, 1833, 0, 1},
    {"AutoMergeText", N, NV, 1801, 0, 1},
    {"AutoSave", N, NV, 1802, 0, 1},
    {"CacheLinkMatching", N, NV, 1828, 0, 1},
    {"CacheRecords", N, NV, 1821, 0, 1},
    {"ClientPreference", T, TV, 1832, 0, 1},
    {"ContainerType", T, TV, 1803, R, 1},
    {"DefaultTableWidth", N, NV, 1819, 0, 1},
    {"FilePath", T, TV, 1805, R, 1},
    {"ForceToWindow", N, NV, 1820, 0, 1},
    {"Handle", N, NV, 1808, R, 1},
    {"HighlightFont", T, TV, 1809, 0, 1},
    {"HTMLHeadContent", T, TV, 1834, 0, 1},
    {"HyperlinkFont", T, TV, 1810, 0, 1},
    {"ImportExportFile", T, TV, 1823, 0, 1},
    {"ImportNativeImages", N, NV, 1822, 0, 1},
    {"IsConnected", N, NV, 1811, R, 1},
    {"Modified", N, NV, 1812, 0, 1},
    {"NoteID", T, TV, 1813, R, 1},
    {"PermanentPen", N, NV, 1814, 0, 1},
    {"PermanentPenFont", T, TV, 1815, 0, 1},
    {"PopUpFont", T, TV, 1831, 0, 1},
    {"Server", T, TV, 1816, R, 1},
    {"SuppressMessages", N, NV, 1827, 0, 1},
    {"URLFont", T, TV, 1818, 0, 1},
    {"WebQueryOpen", T, TV, 1825, 0, 1},
    {"WebQuerySave", T, TV, 1826, 0, 1},
    {"WindowTitle", T, TV, 1829, 0, 1},
    {nullptr, 0, 0, 0, 0, 0},
};

namespace {

constexpr double kTwipsPerInch = 1440.0;
constexpr WORD kFormNameRoom = 63;
constexpr STATUS kNotBound = 551;
constexpr STATUS kNoBuffer = 20017;

// These must equal the ids in the table, since the switches below choose by them. 1803, 1805, 1813
// and 1816 have no name here: they are read-only text rows that no helper handles.
enum : WORD {
    kAutoMergeText = 1801, kAutoSave = 1802, kHandle = 1808, kHighlightFont = 1809, kHyperlinkFont = 1810,
    kIsConnected = 1811, kModified = 1812, kPermanentPen = 1814, kPermanentPenFont = 1815, kURLFont = 1818,
    kDefaultTableWidth = 1819, kForceToWindow = 1820, kCacheRecords = 1821, kImportNativeImages = 1822,
    kImportExportFile = 1823, kActionHotspotFont = 1824, kWebQueryOpen = 1825, kWebQuerySave = 1826,
    kSuppressMessages = 1827, kCacheLinkMatching = 1828, kWindowTitle = 1829, kPopUpFont = 1831,
    kClientPreference = 1832, kAutoDecrypt = 1833, kHTMLHeadContent = 1834
};

// A constant that can end up in a style setting must be listed here, or FreeOwned would pass a
// static array to delete[].
const char *const kSharedTexts[] = {ConstBlue,       ConstBlueBold, ConstBlueUnderline, ConstDarkGreenUnderline,
                                    ConstDefaultCD, ConstHighlight, ConstRedBold};

bool IsShared(const char *text) {
    // Compares addresses, not contents: a heap copy that spells the same as ConstBlue is still
    // owned and gets freed.
    return std::find(std::begin(kSharedTexts), std::end(kSharedTexts), text) != std::end(kSharedTexts);
}

void FreeOwned(const char *text) {
    if (text && !IsShared(text)) delete[] const_cast<char *>(text);
}

const rtitem_property *FindRow(const char *name) {
    if (!name) return nullptr;
    for (const rtitem_property *row = rtitem_prop_table; row->name; ++row)
        if (strcasecmp(row->name, name) == 0) return row;
    return nullptr;
}

// The 16-bit switch a number row stands for, NULL for the other rows.
WORD *Flag(TavixRTItem *item, WORD id) {
    switch (id) {
    case kAutoDecrypt: return &item->AutoDecrypt;
    case kAutoMergeText: return &item->AutoMergeText;
    case kAutoSave: return &item->AutoSave;
    case kCacheLinkMatching: return &item->CacheLinkMatching;
    case kCacheRecords: return &item->CacheRecords;
    // This switch lives in the private part. Without one the property reads as 0 and a set is
    // dropped with NOERROR.
    case kForceToWindow: return item->priv ? &item->priv->ForceToWindow : nullptr;
    case kImportNativeImages: return &item->ImportNativeImages;
    case kIsConnected: return &item->IsConnected;
    case kModified: return &item->Modified;
    case kPermanentPen: return &item->PermanentPen;
    case kSuppressMessages: return &item->SuppressMessages;
    default: return nullptr;
    }
}

// The style setting of a font or file-name row and the default it falls back to.
const char **StyleText(TavixRTItem *item, WORD id, const char **fallback) {
    // Returns the address of the setting, not its text, so that the caller can replace the
    // pointer. The fallback is written only for an id listed here.
    switch (id) {
    case kActionHotspotFont: *fallback = ConstDarkGreenUnderline; return &item->ActionHotspotFont;
    case kHighlightFont: *fallback = ConstRedBold; return &item->HighlightFont;
    case kHyperlinkFont: *fallback = ConstBlueUnderline; return &item->HyperlinkFont;
    case kPermanentPenFont: *fallback = ConstBlueBold; return &item->PermanentPenFont;
    case kPopUpFont: *fallback = ConstHighlight; return &item->PopUpFont;
    case kURLFont: *fallback = ConstBlueUnderline; return &item->URLFont;
    case kImportExportFile: *fallback = ConstDefaultCD; return &item->ImportExportFile;
    default: return nullptr;
    }
}

// The formula item of a formula row.
const char *FormulaItem(WORD id) {
    switch (id) {
    case kWebQueryOpen: return "$WEBQueryOpen";
    case kWebQuerySave: return "$WEBQuerySave";
    case kWindowTitle: return "$WindowTitle";
    case kHTMLHeadContent: return "$HTMLHeadTag";
    default: return nullptr;
    }
}

// The message is the only clear sign of a refused set: SetPropertyNumber still returns NOERROR,
// and SetPropertyText returns 0 just as for an unknown name.
void PostReadOnly(TavixRTItem *item, const char *name) {
    char message[ZV_MESSAGE_SIZE];
    std::snprintf(message, sizeof message, "%s: Unable to set read-only property '%s'",
                  item->session ? item->session->product_name : "", name);
    TavixPostMessage(message);
}

// The text rule of a row: 1 when the row has one.
int ApplyTextRule(TavixRTItem *item, const rtitem_property &row, const char *value, WORD length) {
    const char *fallback = nullptr;
    if (const char **setting = StyleText(item, row.id, &fallback)) {
        *setting = item->SetPropertyTextWithDefault(value, length, *setting, fallback);
        return 1;
    }
    if (const char *formulaItem = FormulaItem(row.id)) {
        item->SetFormulaItem(formulaItem, value, length);
        return 1;
    }
    if (row.id == kClientPreference) {
        // Only the three letters "Web", in any case, give 0. "Website" has length 7 and gives 1,
        // as does an empty text.
        const DWORD preference = length == 3 && strncasecmp(value, "Web", 3) == 0 ? 0 : 1;
        if (item->priv) item->priv->ClientPreference = preference;
        // The preference is also kept globally, so the last item to set it decides the global
        // value, even when it has no private part.
        global_client_preference = preference;
        return 1;
    }
    // Number rows and read-only text rows end up here with nothing changed.
    return 0;
}

}  // namespace

double TavixRTItem::GetPropertyNumber(const char *name) {
    if (!name) return 0;
    for (const rtitem_property *row = rtitem_prop_table; row->name; ++row) {
        if (strcasecmp(row->name, name) != 0 || row->value_type != RTITEM_VALUE_NUMBER) continue;
        // Going through DWORD keeps a handle with its top bit set from coming out negative.
        if (row->id == kHandle) return static_cast<double>(static_cast<DWORD>(Handle));
        if (row->id == kDefaultTableWidth) return DefaultTableWidth / kTwipsPerInch;
        if (const WORD *flag = Flag(this, row->id)) return *flag;
    }
    return 0;
}

STATUS TavixRTItem::SetPropertyNumber(const char *name, double value) {
    const rtitem_property *row = FindRow(name);
    if (!row) return NOERROR;
    if (row->read_only) {
        PostReadOnly(this, row->name);
        return NOERROR;
    }
    if (WORD *flag = Flag(this, row->id)) {
        // The fraction is dropped and the rest taken modulo 65536 before the cast, which keeps the
        // conversion in range for huge values. So 0.5 and 65536 store 0, -1 becomes 65535 and
        // stores 1, and NaN or infinity stores 0.
        const double whole = std::isfinite(value) ? std::trunc(value) : 0;
        *flag = static_cast<WORD>(static_cast<long long>(std::fmod(whole, 65536.0))) != 0 ? 1 : 0;
    } else if (row->id == kDefaultTableWidth) {
        // Twips in 16 bits: a width beyond them is kept at the largest one.
        const double twips = std::isfinite(value) ? value * kTwipsPerInch : 0;
        // 1.5 inches is stored as 2160 twips, a negative width as 0, and 50 inches (72000 twips)
        // as 65535. Infinity counts as 0, not as the largest width.
        DefaultTableWidth = static_cast<WORD>(std::clamp(twips, 0.0, 65535.0));
    }
    return NOERROR;
}

int TavixRTItem::SetPropertyText(const char *name, const char *value, WORD length) {
    if (!name) return 0;
    // A null value with "=" in the name means the name is a whole property string. Rows are
    // applied in table order, not string order, and the result is 1 whether or not a row matched.
    if (!value && std::strchr(name, '=')) {
        char *found = session ? session->scratch1 : nullptr;
        if (!found) return 1;
        for (const rtitem_property *row = rtitem_prop_table; row->name; ++row) {
            const std::string key = std::string(row->name) + "=";
            if (!ExtractProperty(name, key.c_str(), found)) continue;
            // Taken out of the session's scratch buffer first, so the text being applied does not
            // depend on that shared buffer staying unchanged.
            const std::string text(found);
            ApplyTextRule(this, *row, text.c_str(), static_cast<WORD>(text.size()));
        }
        return 1;
    }
    const rtitem_property *row = FindRow(name);
    if (!row) return 0;
    if (row->read_only) {
        PostReadOnly(this, row->name);
        return 0;
    }
    if (!value) value = "";
    // Length 0 means "measure it", capped at 65535 so that the count fits a WORD.
    if (!length) length = static_cast<WORD>(strnlen(value, 0xFFFF));
    return ApplyTextRule(this, *row, value, length);
}

WORD TavixRTItem::GetPropertyText(const char *, char *buffer, size_t size) {
    if (buffer && size) buffer[0] = 0;
    return 0;
}

const char *TavixRTItem::SetPropertyTextWithDefault(const char *value, WORD length, const char *current,
                                                    const char *fallback) {
    if (!value) value = "";
    // The default is tried first, so a text equal to it in all but case goes back to the shared
    // constant and no copy is made.
    if (fallback && length == std::strlen(fallback) && strncasecmp(value, fallback, length) == 0) {
        if (current != fallback) FreeOwned(current);
        return fallback;
    }
    // A text that differs from the current one only in case counts as unchanged, and the old
    // spelling stays.
    if (!current || length != std::strlen(current) || strncasecmp(value, current, length) != 0) {
        FreeOwned(current);
        // length is promoted to int before the addition, so 65535 asks for 65536 bytes instead of
        // wrapping to 0.
        char *copy = new char[length + 1];
        std::memcpy(copy, value, length);
        copy[length] = 0;
        return copy;
    }
    return current;
}

STATUS TavixRTItem::GetFormName(char *buffer, WORD *isDefault) {
    if (!IsConnected) return kNotBound;
    if (!buffer) return kNoBuffer;
    if (isDefault) *isDefault = 0;
    // An empty Form item counts as none, and the database's default form is used instead.
    if (NSFItemGetText(Handle, "Form", buffer, kFormNameRoom) && buffer[0]) return NOERROR;
    const STATUS status = GetDefaultFormName(db_handle, buffer);
    // Set only once the default was found; after a failed look-up the flag stays 0.
    if (!status && isDefault) *isDefault = 1;
    return status;
}

STATUS TavixRTItem::UnstoreForm(const char *options) { return UnstoreFormInternal(session, Handle, options, 0); }
