// Damaged and crafted rich text for fuzz tests: random records and the changes applied to
// record lists and item values.
#include "support/record_mutator.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "zvp/cdrecords.h"
#include "zvp/odslayout.h"

namespace zvtest {

namespace {

// Values that stress counts, sizes, ids and offsets: empty, one, sign edges, all ones.
constexpr DWORD kLimits[] = {0, 1, 2, 3, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF,
                             0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};

// Records that open or close a construct; inserted alone, they leave the body unbalanced.
constexpr WORD kBounds[] = {SIG_CD_BEGIN,           SIG_CD_END,          SIG_CD_TABLEBEGIN,     SIG_CD_TABLEEND,
                            SIG_CD_TABLECELL,       SIG_CD_NESTEDTABLEBEGIN, SIG_CD_NESTEDTABLEEND, SIG_CD_NESTEDTABLECELL,
                            SIG_CD_PRETABLEBEGIN,   SIG_CD_HOTSPOTBEGIN, SIG_CD_HOTSPOTEND,     SIG_CD_V4HOTSPOTBEGIN,
                            SIG_CD_V4HOTSPOTEND,    SIG_CD_HTMLBEGIN,    SIG_CD_HTMLEND,        SIG_CD_LARGEPARAGRAPH,
                            SIG_CD_LAYOUT,          SIG_CD_LAYOUTEND,    SIG_CD_HOTSPOTBEGIN_FF7E, SIG_CD_HOTSPOTEND_7F};

// Constructs a BEGIN or END record names.
constexpr WORD kConstructs[] = {SIG_CD_TEXT,    SIG_CD_V4HOTSPOTBEGIN, SIG_CD_HOTSPOTBEGIN, SIG_CD_GRAPHIC,
                                SIG_CD_LAYER,   SIG_CD_BAR,            SIG_CD_TABLEBEGIN,   SIG_CD_V4HOTSPOTEND,
                                SIG_CD_FIELD,   SIG_CD_BUTTON};

size_t HeaderSize(const NativeRecord &record) {
    CDHEADERINFO h{};
    if (!ZVPCDReadHeader(record.data.data(), static_cast<DWORD>(record.data.size()), TRUE, &h)) return record.data.size();
    return std::min<size_t>(h.HeaderSize, record.data.size());
}

size_t FixedSize(const NativeRecord &record) {
    const CDSIGNATUREINFO *info = ZVPCDSignature(record.signature);
    return std::min<size_t>(info ? std::max<size_t>(info->NativeSize, HeaderSize(record)) : HeaderSize(record),
                            record.data.size());
}

// The most bytes a record of the signature's header form can hold.
size_t MaxLength(WORD signature) {
    switch (ZVPCDSignatureForm(signature)) {
        case CD_HEADER_BYTE: return 254;
        case CD_HEADER_WORD: return 65535;
        default: return 200000;
    }
}

}  // namespace

void RecordMutator::FillLimits(NativeRecord &record, size_t from) {
    const size_t size = record.data.size();
    if (size <= from) return;
    const size_t widths[] = {1, 2, 4};
    const size_t width = widths[Below(3)];
    if (size - from < width) return;
    // Mostly in the fixed part, where the counts, ids and offsets are; else anywhere.
    const size_t fixed = FixedSize(record);
    const size_t end = Below(4) && fixed >= from + width ? fixed : size;
    const size_t at = from + Below(end - from - width + 1);
    const DWORD value = Below(4) ? kLimits[Below(std::size(kLimits))] : static_cast<DWORD>(size + Below(3) - 1);
    std::memcpy(record.data.data() + at, &value, width);  // little-endian: the low bytes
}

NativeRecord RecordMutator::RandomRecord(WORD signature) {
    const CDSIGNATUREINFO *info = ZVPCDSignature(signature);
    size_t length = (info ? info->NativeSize : 6) + Below(4) * Below(24);
    length = std::clamp<size_t>(length, 8, MaxLength(signature));
    NativeRecord record{signature, Bytes(length)};
    // Mostly small numbers and letters, which pass the first checks and reach deeper code.
    for (BYTE &b : record.data) {
        const size_t kind = Below(8);
        b = kind < 3 ? 0 : kind < 5 ? static_cast<BYTE>(Below(8)) : kind < 7 ? static_cast<BYTE>('a' + Below(26))
                                                                                : static_cast<BYTE>(random_());
    }
    const WORD header = ZVPCDWriteHeader(record.data.data(), signature, static_cast<DWORD>(length), TRUE);
    if ((signature == SIG_CD_BEGIN || signature == SIG_CD_END) && length >= size_t{header} + 4) {
        const WORD construct = kConstructs[Below(std::size(kConstructs))];
        std::memcpy(record.data.data() + header + 2, &construct, 2);
    }
    for (size_t n = Below(4); n > 0; --n) FillLimits(record, header);
    return record;
}

std::vector<NativeRecord> RecordMutator::RandomRecords(const std::vector<WORD> &signatures, int maxCount) {
    std::vector<NativeRecord> records;
    const size_t count = 1 + Below(static_cast<size_t>(maxCount));
    for (size_t i = 0; i < count; ++i) records.push_back(RandomRecord(signatures[Below(signatures.size())]));
    return records;
}

void RecordMutator::Mutate(std::vector<NativeRecord> &records, const std::vector<NativeRecord> &donor,
                           const std::vector<WORD> &signatures) {
    for (size_t changes = 1 + Below(4); changes > 0; --changes) {
        const size_t at = Below(records.size());
        const size_t kind = Below(12);
        if (records.empty()) {
            records.push_back(RandomRecord(signatures[Below(signatures.size())]));
            continue;
        }
        NativeRecord &r = records[at];
        switch (kind) {
            case 0: {  // bytes flipped past the header
                const size_t header = HeaderSize(r);
                for (size_t n = 1 + Below(4); n > 0 && r.data.size() > header; --n)
                    r.data[header + Below(r.data.size() - header)] ^= static_cast<BYTE>(1 + Below(255));
                break;
            }
            case 1:  // counts, sizes and offsets at their limits
            case 2:
                for (size_t n = 1 + Below(3); n > 0; --n) FillLimits(r, HeaderSize(r));
                break;
            case 3: {  // shorter or longer (the header follows the new length)
                const size_t header = HeaderSize(r);
                if (Below(2) && r.data.size() > header) {
                    r.data.resize(header + Below(r.data.size() - header));
                } else {
                    const size_t more = 1 + Below(Below(4) ? 16 : 600);
                    for (size_t n = 0; n < more; ++n) r.data.push_back(static_cast<BYTE>(Below(3) ? 0 : random_()));
                }
                break;
            }
            case 4:  // a string without its NUL
                for (size_t i = FixedSize(r); i < r.data.size(); ++i)
                    if (r.data[i] == 0) r.data[i] = 'A';
                break;
            case 5: records.erase(records.begin() + static_cast<std::ptrdiff_t>(at)); break;
            case 6: {  // repeated
                const NativeRecord copy = r;
                records.insert(records.begin() + static_cast<std::ptrdiff_t>(at), 1 + Below(Below(4) ? 2 : 40), copy);
                break;
            }
            case 7: std::swap(r, records[Below(records.size())]); break;
            case 8:  // a run of another body's records
                if (!donor.empty()) {
                    const size_t from = Below(donor.size());
                    const size_t count = std::min(donor.size() - from, 1 + Below(12));
                    records.insert(records.begin() + static_cast<std::ptrdiff_t>(Below(records.size() + 1)),
                                   donor.begin() + static_cast<std::ptrdiff_t>(from),
                                   donor.begin() + static_cast<std::ptrdiff_t>(from + count));
                }
                break;
            case 9:  // an opening or closing record with nothing to match it
            case 10:
                records.insert(records.begin() + static_cast<std::ptrdiff_t>(Below(records.size() + 1)),
                               RandomRecord(kBounds[Below(std::size(kBounds))]));
                break;
            default:  // a record the renderer dispatches on, with random contents
                records.insert(records.begin() + static_cast<std::ptrdiff_t>(Below(records.size() + 1)),
                               RandomRecord(signatures[Below(signatures.size())]));
                break;
        }
    }
}

void RecordMutator::Damage(Bytes &value) {
    if (value.size() <= 3) return;
    switch (Below(3)) {
        case 0:
            for (size_t n = 1 + Below(4); n > 0; --n) value[2 + Below(value.size() - 2)] = static_cast<BYTE>(random_());
            break;
        case 1: {  // a record length word (word-form headers hold it at 2) changed in place
            const size_t at = 2 + 2 * Below((value.size() - 2) / 2);
            if (at + 4 <= value.size() && value[at + 1] == 0xFF) {
                const WORD length = static_cast<WORD>(kLimits[Below(std::size(kLimits))]);
                std::memcpy(value.data() + at + 2, &length, 2);
            }
            break;
        }
        default: value.resize(3 + Below(value.size() - 3)); break;  // cut off, never to nothing
    }
}

std::vector<Bytes> ItemValues(const std::vector<NativeRecord> &records) {
    RecordBuilder builder;
    for (const NativeRecord &r : records) {
        const size_t length = std::min(r.data.size(), MaxLength(r.signature));
        builder.Add(r.signature, r.data.data(), length);
    }
    return builder.Items();
}

}  // namespace zvtest
