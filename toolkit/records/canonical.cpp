// Conversion of CD records between canonical (stored) and native (in-memory) form: the
// signature table, the two size functions and the two conversion methods of the item.
//
// A record is its fixed part, converted with the ODS routines for its signature's type,
// then a variable part that is the same in both forms except for a few structured fields
// of some records (resource reference tails, the paragraph definition extension, the word
// behind a style name), which are converted in place after the variable part is copied.
// When the fixed parts differ in size, the header's length is patched.
#include "toolkit/records/canonical.h"

#include <array>
#include <cstring>

#include "toolkit/api/rtitem.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/pool.h"
#include "zvp/cdrecords.h"
#include "zvp/ods.h"
#include "zvp/status.h"

constexpr cd_signature_entry cd_signature_table[CD_SIGNATURE_COUNT] = {
    {0x52, CD_SIGNATURE_SPECIAL_ODS, 20},
    {0x59, 912, 32}, {0x60, 836, 20}, {0x61, 835, 28}, {0x62, 834, 12}, {0x63, 822, 72},
    {0x6A, 810, 168}, {0x6B, 809, 120}, {0x6C, 808, 20}, {0x6E, 766, 8}, {0x6F, 766, 8},
    {0x72, 645, 8}, {0xD2, 645, 8}, {0xD3, 645, 8},
    {0x7C, 706, 12}, {0x7D, 705, 32},
    {0x7F, 231, 2}, {0xAA, 231, 2}, {0xAE, 231, 2},
    {0x80, 114, 24}, {0x86, 114, 24},
    {0x81, 109, 2}, {0x83, 111, 4},
    {0x8C, 72, 6}, {0xFF91, 72, 6}, {0x8D, 97, 44}, {0xFF92, 97, 44},
    {0x95, 162, 40}, {0x96, 163, 20}, {0x97, 164, 8}, {0x98, 165, 8}, {0x99, 166, 32},
    {0x9A, 171, 12}, {0x9B, 172, 12}, {0x9C, 173, 12}, {0x9D, 170, 20}, {0x9E, 167, 28}, {0x9F, 168, 28},
    {0xA0, 169, 20},
    {0xA3, 176, 14}, {0xCF, 176, 14}, {0xA4, 177, 18}, {0xD0, 177, 18}, {0xA5, 178, 8}, {0xD1, 178, 8},
    {0xA6, 188, 48},
    {0xB7, 343, 28}, {0xB8, 344, 44}, {0xB9, 345, 18}, {0xBA, 346, 44}, {0xBC, 359, 6}, {0xBD, 360, 28},
    {0xC0, 407, 44}, {0xC2, 466, 44}, {0xC5, 541, 12}, {0xC7, 555, 8},
    {0xDD, 577, 6}, {0xDE, 578, 6}, {0xDF, 579, 4}, {0xE0, 580, 4}, {0xE1, 581, 16}, {0xE2, 582, 4},
    {0xFF5A, 631, 28}, {0xFF5B, 631, 28}, {0xFF71, 631, 28}, {0xFF78, 631, 28}, {0xFFF6, 631, 28},
    {0xFF5C, 857, 48}, {0xFF5D, 849, 64}, {0xFF5E, 848, 28}, {0xFF5F, 847, 16},
    {0xFF65, 695, 18}, {0xFFDC, 695, 18}, {0xFF66, 637, 32}, {0xFFF9, 637, 32},
    {0xFF68, 909, 16}, {0xFF69, 818, 160}, {0xFF6D, 767, 28}, {0xFF70, 765, 6}, {0xFF73, 756, 28},
    {0xFF74, 230, 16}, {0xFF7E, 230, 16}, {0xFFA9, 230, 16}, {0xFFAD, 230, 16},
    {0xFF75, 629, 12}, {0xFFF2, 629, 12},
    {0xFF76, 728, 32}, {0xFF77, 722, 44}, {0xFF79, 719, 120}, {0xFF7A, 708, 26}, {0xFF7B, 708, 26},
    {0xFF80, 833, 156}, {0xFF82, 110, 72}, {0xFF84, 112, 36}, {0xFF85, 113, 8}, {0xFFE4, 113, 8},
    {0xFF87, 115, static_cast<WORD>(sizeof(CDOPAQUE115))}, {0xFF88, 116, static_cast<WORD>(sizeof(CDOPAQUE116))},
    {0xFF8A, 118, 40}, {0xFF8B, 119, 6}, {0xFF8E, 117, 48}, {0xFF8F, 68, 12},
    {0xFFA1, 174, 288}, {0xFFA2, 175, 8}, {0xFFA7, 218, 20}, {0xFFA8, 219, 8}, {0xFFAB, 237, 16}, {0xFFAC, 308, 12},
    {0xFFB0, 342, 20}, {0xFFB1, 482, 12}, {0xFFB2, 492, 6}, {0xFFB3, 493, 6}, {0xFFBB, 358, 14},
    {0xFFBE, 340, 24}, {0xFFBF, 350, 52}, {0xFFC1, 379, 48},
    {0xFFC3, 508, 8}, {0xFFE5, 508, 8}, {0xFFC4, 515, 24}, {0xFFC6, 554, 20}, {0xFFC8, 556, 8}, {0xFFC9, 560, 16},
    {0xFFCA, 561, 12}, {0xFFF8, 561, 12}, {0xFFCB, 559, 12}, {0xFFCC, 564, 8}, {0xFFCD, 565, 8}, {0xFFCE, 566, 12},
    {0xFFE3, 583, 140}, {0xFFE6, 621, 46}, {0xFFE7, 622, 42}, {0xFFE8, 610, 14}, {0xFFE9, 742, 16},
    {0xFFEA, 611, 64}, {0xFFEC, 620, 272}, {0xFFED, 615, 32}, {0xFFEE, 623, 12}, {0xFFEF, 626, 24},
    {0xFFF0, 627, 52}, {0xFFF1, 628, 40}, {0xFFF4, 632, 36}, {0xFFF5, 633, 32}, {0xFFF7, 636, 36},
    {0xFFFB, 640, 48}, {0xFFFC, 646, 60}, {0xFFFD, 674, 116}, {0xFFFE, 672, 88}, {0xFFFF, 816, 64},
};

namespace {

constexpr const char *kFileTag = "rtitemi";
// Bytes a long-form header gains in native form (the pad before its 32-bit length).
constexpr DWORD CD_LONG_HEADER_PAD = 2;

// Direct index over the two signature ranges the table uses: 0x00xx and 0xFFxx.
constexpr int SlotOf(WORD signature) {
    switch (signature >> 8) {
        case 0x00: return signature & 0xFF;
        case 0xFF: return 256 + (signature & 0xFF);
        default: return -1;
    }
}

constexpr std::array<short, 512> BuildIndex() {
    std::array<short, 512> index{};
    for (auto &slot : index) slot = -1;
    for (size_t i = 0; i < CD_SIGNATURE_COUNT; ++i) index[SlotOf(cd_signature_table[i].signature)] = static_cast<short>(i);
    return index;
}

constexpr std::array<short, 512> kIndex = BuildIndex();

constexpr bool EverySignatureOnce() {
    int found = 0;
    for (short slot : kIndex) found += slot >= 0;
    return found == static_cast<int>(CD_SIGNATURE_COUNT);
}
static_assert(EverySignatureOnce(), "each signature of the table appears once");

// The tables below are built once, on first use, by a builder kept out of line: the
// accessor a record's conversion calls is then only the check that the table is built.

// Canonical fixed sizes, read from the platform.
[[gnu::noinline]] std::array<WORD, CD_SIGNATURE_COUNT> BuildCanonicalSizes() {
    std::array<WORD, CD_SIGNATURE_COUNT> s{};
    for (size_t i = 0; i < CD_SIGNATURE_COUNT; ++i) {
        WORD type = cd_signature_table[i].ods_type;
        s[i] = type == CD_SIGNATURE_SPECIAL_ODS ? static_cast<WORD>(2 * ODSLength(ODS_WORD) + 4 * ODSLength(ODS_DWORD))
                                                : ODSLength(type);
    }
    return s;
}

const std::array<WORD, CD_SIGNATURE_COUNT> &CanonicalSizes() {
    static const std::array<WORD, CD_SIGNATURE_COUNT> sizes = BuildCanonicalSizes();
    return sizes;
}

// For each entry, the canonical size of its fixed part when that part reads back
// unchanged (same size in both forms and every byte left in place), else 0. Found once by
// converting two probe patterns that together give each byte position its own pair of
// values (none of them zero, so a zero-filled gap shows too).
[[gnu::noinline]] std::array<WORD, CD_SIGNATURE_COUNT> BuildUnchangedFixedSizes() {
    std::array<WORD, CD_SIGNATURE_COUNT> u{};
    for (size_t i = 0; i < CD_SIGNATURE_COUNT; ++i) {
        const cd_signature_entry &e = cd_signature_table[i];
        const WORD size = CanonicalSizes()[i];
        if (e.ods_type == CD_SIGNATURE_SPECIAL_ODS || size == 0 || size != e.native_size || size > 1024) continue;
        bool same = true;
        for (int probe = 0; probe < 2 && same; ++probe) {
            BYTE in[1024], out[1024];
            for (WORD b = 0; b < size; ++b)
                in[b] = static_cast<BYTE>(probe == 0 ? b % 251 + 1 : b / 251 + 1);
            std::memset(out, 0, size);
            void *from = in;
            same = ODSReadMemory(&from, e.ods_type, out, 1) == NOERROR && std::memcmp(in, out, size) == 0;
        }
        u[i] = same ? size : 0;
    }
    return u;
}

const std::array<WORD, CD_SIGNATURE_COUNT> &UnchangedFixedSizes() {
    static const std::array<WORD, CD_SIGNATURE_COUNT> unchanged = BuildUnchangedFixedSizes();
    return unchanged;
}

inline size_t EntryIndex(const cd_signature_entry *entry) { return static_cast<size_t>(entry - cd_signature_table); }

// A structured field inside a record's variable part: its offset from the end of the
// fixed part (the same in both forms) and its ODS type.
struct VariableField {
    DWORD offset;
    WORD type;
};
constexpr int kMaxVariableFields = 8;

DWORD FieldSize(WORD type) {
    switch (type) {
        case ODS_WORD: return 2;
        case ODS_DWORD: return 4;
        case ODS_TIMEDATE: return 8;
        default: return 40;  // ODS_NOTELINK
    }
}

// Whether records of a signature can hold structured fields in their variable part: the
// signatures VariableFields looks into (a signature it learns goes here too, or its records
// would be taken as native unread).
constexpr bool HasVariableFields(WORD signature) {
    switch (signature) {
        case SIG_CD_RESOURCE:
        case SIG_CD_BACKGROUNDRESOURCE:
        case SIG_CD_BORDERRESOURCE:
        case SIG_CD_RESOURCE_FF71:
        case SIG_CD_RESOURCE_FF78:
        case SIG_CD_PABDEFINITION:
        case SIG_CD_STYLENAME:
            return true;
        default:
            return false;
    }
}

// The structured fields of a record's variable part of `available` bytes, given the
// record's native fixed part. Fields that would not fit are left out (copied as they are).
int VariableFields(WORD signature, const BYTE *nativeFixed, DWORD available, VariableField *out) {
    int n = 0;
    auto add = [&](DWORD offset, WORD type) {
        if (offset + FieldSize(type) <= available && n < kMaxVariableFields) out[n++] = {offset, type};
    };
    switch (signature) {
        case SIG_CD_RESOURCE:
        case SIG_CD_BACKGROUNDRESOURCE:
        case SIG_CD_BORDERRESOURCE:
        case SIG_CD_RESOURCE_FF71:
        case SIG_CD_RESOURCE_FF78: {
            CDRESOURCE r;
            std::memcpy(&r, nativeFixed, sizeof r);
            DWORD at = static_cast<DWORD>(r.ServerHintLength) + r.FileHintLength;
            if (r.Type == CDRESOURCE_TYPE_NOTELINK)
                add(at, (r.Flags & CDRESOURCE_FLAGS_NOTELINKINLINE) ? ODS_NOTELINK : ODS_WORD);
            else if (r.Type == CDRESOURCE_TYPE_NAMEDELEMENT)
                add(at, ODS_TIMEDATE);
            break;
        }
        case SIG_CD_PABDEFINITION:
            // The margin extension (six words), the extension marker, the third flags.
            for (DWORD i = 0; i < 6; ++i) add(2 * i, ODS_WORD);
            add(12, ODS_DWORD);
            add(16, ODS_DWORD);
            break;
        case SIG_CD_STYLENAME:
            add(0, ODS_WORD);
            break;
        default:
            break;  // none (HasVariableFields lists the signatures above)
    }
    return n;
}

// Writes a native record's length into its header, by the form its first word tells.
void PatchNativeLength(BYTE *record, DWORD length) {
    switch (record[1]) {
        case 0x00: {
            std::memcpy(record + 4, &length, sizeof length);
            break;
        }
        case 0xFF: {
            WORD word = static_cast<WORD>(length);
            std::memcpy(record + 2, &word, sizeof word);
            break;
        }
        default:
            record[1] = static_cast<BYTE>(length);
            break;
    }
}

// The fixed part of 0x52: two words, then four double words.
constexpr WORD kImageExtTypes[] = {ODS_WORD, ODS_WORD, ODS_DWORD, ODS_DWORD, ODS_DWORD, ODS_DWORD};

void ReadFixed(const cd_signature_entry &entry, const BYTE *canonical, BYTE *native) {
    void *from = const_cast<BYTE *>(canonical);
    if (entry.ods_type != CD_SIGNATURE_SPECIAL_ODS) {
        ODSReadMemory(&from, entry.ods_type, native, 1);
        return;
    }
    for (WORD type : kImageExtTypes) {
        ODSReadMemory(&from, type, native, 1);
        native += FieldSize(type);
    }
}

void WriteFixed(const cd_signature_entry &entry, const BYTE *native, BYTE *canonical) {
    void *to = canonical;
    if (entry.ods_type != CD_SIGNATURE_SPECIAL_ODS) {
        ODSWriteMemory(&to, entry.ods_type, native, 1);
        return;
    }
    for (WORD type : kImageExtTypes) {
        ODSWriteMemory(&to, type, native, 1);
        native += FieldSize(type);
    }
}

// Gets a conversion buffer of the item, allocating it on first use.
BYTE *Buffer(ZADLsiSession *session, tavix_allocation *&block, BYTE *&data) {
    if (!data) {
        block = TavixAllocate(session, __LINE__, kFileTag, RTITEM_CONVERSION_BUFFER_SIZE, 0);
        data = block ? block->data : nullptr;
        if (block && !data) {
            TavixDeallocate(session, block);
            block = nullptr;
        }
    }
    return data;
}

// The largest canonical fixed part of the table: a record shorter than its fixed part is
// converted from a zero-padded copy so that nothing is read behind it.
constexpr size_t kStagingSize = 320;

}  // namespace

const cd_signature_entry *FindCDSignature(WORD signature) {
    int slot = SlotOf(signature);
    if (slot < 0 || kIndex[slot] < 0) return nullptr;
    return &cd_signature_table[kIndex[slot]];
}

namespace {

// What the native-form test needs of a signature slot: whether the table knows it, the
// size of its fixed part when that part reads back unchanged (0 when it does not), and
// whether its variable part can hold structured fields. Built once, so that the test of
// a common record is one look-up instead of a table search and a field walk.
struct NativeShape {
    WORD unchanged_fixed;
    bool known;
    bool variable_fields;
};

[[gnu::noinline]] std::array<NativeShape, 512> BuildNativeShapes() {
    std::array<NativeShape, 512> s{};
    for (size_t i = 0; i < CD_SIGNATURE_COUNT; ++i) {
        const WORD signature = cd_signature_table[i].signature;
        s[SlotOf(signature)] = {UnchangedFixedSizes()[i], true, HasVariableFields(signature)};
    }
    return s;
}

const std::array<NativeShape, 512> &NativeShapes() {
    static const std::array<NativeShape, 512> shapes = BuildNativeShapes();
    return shapes;
}

}  // namespace

bool CanonicalIsNative(WORD signature, const BYTE *record, DWORD length) {
    if (!record || length > BODY_MAX_RECORD) return false;
    const int slot = SlotOf(signature);
    const NativeShape *shape = slot < 0 ? nullptr : &NativeShapes()[slot];
    if (!shape || !shape->known) return length >= 6;  // copied as it is
    if (shape->unchanged_fixed == 0 || length < shape->unchanged_fixed) return false;
    if (!shape->variable_fields) return true;
    // A record with structured fields in its variable part is converted. Which fields it has
    // follows from its fixed part (here the same in both forms); asked with the whole record
    // as room, none is left out for want of room.
    VariableField fields[kMaxVariableFields];
    return VariableFields(signature, record, length, fields) == 0;
}

bool PrepareConversionBuffers(TavixRTItem *item, bool toCanonical) {
    if (!item || !item->priv) return false;
    _internal_RTITEM *priv = item->priv;
    if (!Buffer(item->session, priv->conversion_block, priv->conversion_buffer)) return false;
    return !toCanonical || Buffer(item->session, priv->work_block, priv->work_buffer);
}

WORD TavixRTItem::NonCanonicalLength(WORD signature, WORD length) {
    const cd_signature_entry *entry = FindCDSignature(signature);
    return entry ? entry->native_size : length;
}

WORD TavixRTItem::CanonicalLength(WORD signature, WORD length) {
    const cd_signature_entry *entry = FindCDSignature(signature);
    return entry ? CanonicalSizes()[EntryIndex(entry)] : length;
}

BYTE *TavixRTItem::ConvertToCanonicalData(const BYTE *record, WORD signature, DWORD *length) {
    // The limit is on the canonical length: a long-form record loaded at the largest
    // stored length is 2 bytes longer in memory and must convert back.
    if (!length || *length > BODY_MAX_RECORD + CD_LONG_HEADER_PAD || !priv || !record) return nullptr;
    BYTE *out = Buffer(session, priv->conversion_block, priv->conversion_buffer);
    BYTE *work = Buffer(session, priv->work_block, priv->work_buffer);
    if (!out || !work) return nullptr;
    const DWORD L = *length;

    const cd_signature_entry *entry = FindCDSignature(signature);
    if (!entry) {
        if (L > BODY_MAX_RECORD) return nullptr;
        std::memcpy(out, record, L);
        return out;
    }
    const DWORD N = entry->native_size;
    const DWORD C = CanonicalSizes()[EntryIndex(entry)];
    if (C == 0 || N + L < C || L + C < N) return nullptr;  // unknown to the platform, or not a record
    if (C + L - N > BODY_MAX_RECORD) return nullptr;

    std::memcpy(work, record, L);
    if (L < N) std::memset(work + L, 0, N - L);  // the fixed part is read whole
    DWORD canonicalLength = L;
    if (N != C) {
        canonicalLength = C + L - N;
        PatchNativeLength(work, canonicalLength);
    }

    WriteFixed(*entry, work, out);
    if (L > N) {
        const DWORD available = L - N;
        std::memcpy(out + C, work + N, available);
        VariableField fields[kMaxVariableFields];
        int count = VariableFields(signature, work, available, fields);
        for (int i = 0; i < count; ++i) {
            void *to = out + C + fields[i].offset;
            ODSWriteMemory(&to, fields[i].type, work + N + fields[i].offset, 1);
        }
    }
    *length = canonicalLength;
    return out;
}

namespace {

// The entry and sizes of a stored record that converts to native form, or false when it
// cannot be held in native form. `room` is what the conversion writes: the native
// length, or the whole native fixed part when the record is shorter than its own.
bool NativeSizes(WORD signature, const BYTE *record, DWORD length, const cd_signature_entry *&entry,
                 DWORD &nativeLength, DWORD &room) {
    if (!record || length > BODY_MAX_RECORD) return false;
    entry = FindCDSignature(signature);
    if (!entry) {
        nativeLength = room = length;
        return true;
    }
    const DWORD N = entry->native_size;
    const DWORD C = CanonicalSizes()[EntryIndex(entry)];
    const DWORD L = length;
    if (C == 0 || C > kStagingSize || N + L < C) return false;
    // A byte-form header holds lengths up to 254 (0x00 and 0xFF would make it a long-form
    // or word-form header): a record that grows past that cannot be held in native form.
    if (N > C && L >= 2 && record[1] != 0x00 && record[1] != 0xFF && N + L - C > 254) return false;
    nativeLength = N + L - C;
    room = nativeLength > N ? nativeLength : N;
    return true;
}

// Converts a stored record whose sizes NativeSizes gave into `out` (room bytes).
void ConvertInto(const cd_signature_entry *entry, WORD signature, const BYTE *record, DWORD length,
                 DWORD nativeLength, BYTE *out) {
    const DWORD L = length;
    if (!entry) {
        std::memcpy(out, record, L);
        return;
    }
    const DWORD N = entry->native_size;
    const DWORD C = CanonicalSizes()[EntryIndex(entry)];
    const BYTE *fixed = record;
    BYTE staging[kStagingSize];
    if (L < C) {
        std::memcpy(staging, record, L);
        std::memset(staging + L, 0, C - L);
        fixed = staging;
    }
    ReadFixed(*entry, fixed, out);
    if (L > C) {
        const DWORD available = L - C;
        std::memcpy(out + N, record + C, available);
        VariableField fields[kMaxVariableFields];
        int count = VariableFields(signature, out, available, fields);
        for (int i = 0; i < count; ++i) {
            void *from = const_cast<BYTE *>(record + C + fields[i].offset);
            ODSReadMemory(&from, fields[i].type, out + N + fields[i].offset, 1);
        }
    }
    if (N != C) PatchNativeLength(out, nativeLength);
}

}  // namespace

bool CanonicalNativeLength(WORD signature, const BYTE *record, DWORD length, DWORD *nativeLength) {
    const cd_signature_entry *entry = nullptr;
    DWORD room = 0;
    return nativeLength && NativeSizes(signature, record, length, entry, *nativeLength, room) &&
           room == *nativeLength;
}

void ConvertFromCanonicalInto(WORD signature, const BYTE *record, DWORD length, BYTE *out) {
    const cd_signature_entry *entry = nullptr;
    DWORD nativeLength = 0, room = 0;
    if (out && NativeSizes(signature, record, length, entry, nativeLength, room))
        ConvertInto(entry, signature, record, length, nativeLength, out);
}

BYTE *TavixRTItem::ConvertFromCanonicalData(const BYTE *record, WORD signature, DWORD *length) {
    if (!length || *length > BODY_MAX_RECORD || !priv || !record) return nullptr;
    BYTE *out = Buffer(session, priv->conversion_block, priv->conversion_buffer);
    if (!out) return nullptr;
    const cd_signature_entry *entry = nullptr;
    DWORD nativeLength = 0, room = 0;
    if (!NativeSizes(signature, record, *length, entry, nativeLength, room)) return nullptr;
    ConvertInto(entry, signature, record, *length, nativeLength, out);
    *length = nativeLength;
    return out;
}
