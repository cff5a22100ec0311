// ODS conversion and the CD record layouts: sizes, offsets, round trips, headers.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/scratch_env.h"
#include "zvp/object.h"
#include "zvp/odslayout.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace {

// One expected entry per signature. nativeSize is the in-memory size; the stored size is not
// listed because it can be derived: the same for byte and word headers, two bytes less for long
// ones.
struct Row {
    WORD signature;
    // Not unique: several signatures can share one type, as 0x72, 0xD2 and 0xD3 all map to 645, so
    // lookups must key on the signature. ODS_NONE marks a record that has no type of its own to
    // convert by.
    WORD odsType;
    WORD nativeSize;
};

// The conversion table: signature, ODS type, native fixed size (148 signatures).
constexpr Row kConversionTable[] = {
    {0x52, ODS_NONE, 20}, {0x59, 912, 32}, {0x60, 836, 20}, {0x61, 835, 28}, {0x62, 834, 12}, {0x63, 822, 72},
    {0x6A, 810, 168}, {0x6B, 809, 120}, {0x6C, 808, 20}, {0x6E, 766, 8}, {0x6F, 766, 8}, {0x72, 645, 8},
    {0xD2, 645, 8}, {0xD3, 645, 8}, {0x7C, 706, 12}, {0x7D, 705, 32}, {0x7F, 231, 2}, {0xAA, 231, 2},
    {0xAE, 231, 2}, {0x80, 114, 24}, {0x86, 114, 24}, {0x81, 109, 2}, {0x83, 111, 4}, {0x8C, 72, 6},
    {0xFF91, 72, 6}, {0x8D, 97, 44}, {0xFF92, 97, 44}, {0x95, 162, 40}, {0x96, 163, 20}, {0x97, 164, 8},
    {0x98, 165, 8}, {0x99, 166, 32}, {0x9A, 171, 12}, {0x9B, 172, 12}, {0x9C, 173, 12}, {0x9D, 170, 20},
    {0x9E, 167, 28}, {0x9F, 168, 28}, {0xA0, 169, 20}, {0xA3, 176, 14}, {0xCF, 176, 14}, {0xA4, 177, 18},
    {0xD0, 177, 18}, {0xA5, 178, 8}, {0xD1, 178, 8}, {0xA6, 188, 48}, {0xB7, 343, 28}, {0xB8, 344, 44},
    {0xB9, 345, 18}, {0xBA, 346, 44}, {0xBC, 359, 6}, {0xBD, 360, 28}, {0xC0, 407, 44}, {0xC2, 466, 44},
    {0xC5, 541, 12}, {0xC7, 555, 8}, {0xDD, 577, 6}, {0xDE, 578, 6}, {0xDF, 579, 4}, {0xE0, 580, 4},
    {0xE1, 581, 16}, {0xE2, 582, 4}, {0xFF5A, 631, 28}, {0xFF5B, 631, 28}, {0xFF71, 631, 28}, {0xFF78, 631, 28},
    {0xFFF6, 631, 28}, {0xFF5C, 857, 48}, {0xFF5D, 849, 64}, {0xFF5E, 848, 28}, {0xFF5F, 847, 16},
    {0xFF65, 695, 18}, {0xFFDC, 695, 18}, {0xFF66, 637, 32}, {0xFFF9, 637, 32}, {0xFF68, 909, 16},
    {0xFF69, 818, 160}, {0xFF6D, 767, 28}, {0xFF70, 765, 6}, {0xFF73, 756, 28}, {0xFF74, 230, 16},
    {0xFF7E, 230, 16}, {0xFFA9, 230, 16}, {0xFFAD, 230, 16}, {0xFF75, 629, 12}, {0xFFF2, 629, 12},
    {0xFF76, 728, 32}, {0xFF77, 722, 44}, {0xFF79, 719, 120}, {0xFF7A, 708, 26}, {0xFF7B, 708, 26},
    {0xFF80, 833, 156}, {0xFF82, 110, 72}, {0xFF84, 112, 36}, {0xFF85, 113, 8}, {0xFFE4, 113, 8},
    {0xFF87, 115, 24}, {0xFF88, 116, 24}, {0xFF8A, 118, 40}, {0xFF8B, 119, 6}, {0xFF8E, 117, 48},
    {0xFF8F, 68, 12}, {0xFFA1, 174, 288}, {0xFFA2, 175, 8}, {0xFFA7, 218, 20}, {0xFFA8, 219, 8},
    {0xFFAB, 237, 16}, {0xFFAC, 308, 12}, {0xFFB0, 342, 20}, {0xFFB1, 482, 12}, {0xFFB2, 492, 6},
    {0xFFB3, 493, 6}, {0xFFBB, 358, 14}, {0xFFBE, 340, 24}, {0xFFBF, 350, 52}, {0xFFC1, 379, 48},
    {0xFFC3, 508, 8}, {0xFFE5, 508, 8}, {0xFFC4, 515, 24}, {0xFFC6, 554, 20}, {0xFFC8, 556, 8},
    {0xFFC9, 560, 16}, {0xFFCA, 561, 12}, {0xFFF8, 561, 12}, {0xFFCB, 559, 12}, {0xFFCC, 564, 8},
    {0xFFCD, 565, 8}, {0xFFCE, 566, 12}, {0xFFE3, 583, 140}, {0xFFE6, 621, 46}, {0xFFE7, 622, 42},
    {0xFFE8, 610, 14}, {0xFFE9, 742, 16}, {0xFFEA, 611, 64}, {0xFFEC, 620, 272}, {0xFFED, 615, 32},
    {0xFFEE, 623, 12}, {0xFFEF, 626, 24}, {0xFFF0, 627, 52}, {0xFFF1, 628, 40}, {0xFFF4, 632, 36},
    {0xFFF5, 633, 32}, {0xFFF7, 636, 36}, {0xFFFB, 640, 48}, {0xFFFC, 646, 60}, {0xFFFD, 674, 116},
    {0xFFFE, 672, 88}, {0xFFFF, 816, 64},
};

// Signatures with a zero high byte whose header still holds a 32-bit length. The number alone does
// not separate them from byte-form ones (0x99 is long, 0x9A too, but 0xA3 is byte), so they have
// to be listed, and a new long-form signature must be added here as well as to the table above.
const std::set<WORD> kLongForm = {0x60, 0x61, 0x7C, 0x7D, 0x95, 0x96, 0x97, 0x98, 0x99,
                                  0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0xA0, 0xC5};

// Works out the header form without asking the library, so the tests compare two independent
// answers. The high byte is checked first: 0xFF85 gives word form, 0x99 is found in the set and
// gives long, and 0x81 falls through to byte.
BYTE ExpectedForm(WORD sig) {
    if ((sig >> 8) == 0xFF) return CD_HEADER_WORD;
    return kLongForm.count(sig) ? CD_HEADER_LONG : CD_HEADER_BYTE;
}

// Adds up count times stored width over the fields, which is the size with no padding at all. For
// ODS_FILEOBJECT this yields 36 while the native struct takes 40. An array field counts once per
// element.
size_t PackedSize(const ODSLAYOUT &l) {
    size_t n = 0;
    for (WORD i = 0; i < l.FieldCount; ++i) n += static_cast<size_t>(l.Fields[i].Count) * l.Fields[i].CanonicalWidth;
    return n;
}

// A canonical fixed part of `size` bytes: random body under a header of `sig`'s form.
std::vector<unsigned char> RandomCanonical(WORD sig, size_t size, std::mt19937 &rng) {
    // The size must cover at least the header that is written below: 2 bytes for byte form, 4 for
    // word, 6 for long. The smallest long record in the table is 8 bytes native, so 6 stored,
    // which is a bare header.
    std::vector<unsigned char> b(size);
    for (auto &c : b) c = static_cast<unsigned char>(rng());
    switch (ExpectedForm(sig)) {
        case CD_HEADER_WORD:
            // Word form is stored low byte first: the signature's low byte, 0xFF, then a 16-bit
            // length. For 0xFFA1 with 288 bytes this writes A1 FF 20 01.
            b[0] = static_cast<unsigned char>(sig);
            b[1] = 0xFF;
            b[2] = static_cast<unsigned char>(size);
            b[3] = static_cast<unsigned char>(size >> 8);
            break;
        case CD_HEADER_LONG:
            b[0] = static_cast<unsigned char>(sig);
            b[1] = 0;
            // The 32-bit length follows the signature directly at offset 2, since the stored form
            // has no pad. For 0x99 with 30 bytes the header becomes 99 00 1E 00 00 00.
            for (int i = 0; i < 4; ++i) b[2 + i] = static_cast<unsigned char>(size >> (8 * i));
            break;
        default:
            b[0] = static_cast<unsigned char>(sig);
            // A single length byte holds at most 255, which is enough here because the largest
            // byte-form record in the table is 168 bytes.
            b[1] = static_cast<unsigned char>(size);
    }
    return b;
}

}  // namespace

// Checks both directions: each row must be found in the library's table, and the count of
// converted entries there must equal the row count, so an entry added on just one side fails.
TEST(OdsSignatureTable, AgreesWithTheConversionTable) {
    for (const Row &row : kConversionTable) {
        SCOPED_TRACE(testing::Message() << "signature 0x" << std::hex << row.signature);
        const CDSIGNATUREINFO *info = ZVPCDSignature(row.signature);
        // Must be an ASSERT, since the lines below dereference the pointer.
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->OdsType, row.odsType);
        EXPECT_EQ(info->NativeSize, row.nativeSize);
        EXPECT_TRUE(info->Converted);
        EXPECT_EQ(info->Form, ExpectedForm(row.signature));
        // The form can be asked for in two ways, through the table entry and through this
        // function, and both must give the same answer.
        EXPECT_EQ(ZVPCDSignatureForm(row.signature), ExpectedForm(row.signature));
        ASSERT_NE(info->Layout, nullptr);
        EXPECT_EQ(info->Layout->NativeSize, row.nativeSize);
        // The fixed part starts with the header of the signature's form (the old byte-form
        // links share the word-form layout: their conversion is a copy either way).
        if (row.signature != 0x8C && row.signature != 0x8D) {
            WORD want = info->Form == CD_HEADER_WORD ? ODSF_WSIG : info->Form == CD_HEADER_LONG ? ODSF_LSIG : ODSF_BSIG;
            EXPECT_EQ(info->Layout->Fields[0].Kind, want);
        }
    }
    size_t converted = 0;
    // The walk ends at the first null, so it depends on the table being reachable by consecutive
    // indexes from 0. Entries that are known but not converted are passed over in the count.
    for (WORD i = 0; const CDSIGNATUREINFO *info = ZVPCDSignatureAt(i); ++i) converted += info->Converted ? 1 : 0;
    EXPECT_EQ(converted, std::size(kConversionTable));
    // 0x57 is known (its fields decode) but copied unchanged.
    const CDSIGNATUREINFO *cell = ZVPCDSignature(SIG_CD_CELLDATAFLAGS);
    ASSERT_NE(cell, nullptr);
    EXPECT_FALSE(cell->Converted);
    // A high byte of 0xFF is not enough to be found: lookup returns null for a signature that has
    // no entry, though its header form can still be told.
    EXPECT_EQ(ZVPCDSignature(0xFF60), nullptr);
    EXPECT_EQ(ZVPCDSignature(0x1234), nullptr);
}

TEST(OdsConversion, EverySignatureRoundTripsByteIdentical) {
    // The fixed seed makes a failure repeatable with the same bytes. One generator serves all rows
    // in turn, so adding, removing or moving a row changes the random bodies of those after it.
    std::mt19937 rng(20261214);
    for (const Row &row : kConversionTable) {
        SCOPED_TRACE(testing::Message() << "signature 0x" << std::hex << row.signature);
        const CDSIGNATUREINFO *info = ZVPCDSignature(row.signature);
        ASSERT_NE(info, nullptr);
        const bool isLong = info->Form == CD_HEADER_LONG;
        if (row.odsType == ODS_NONE) {
            // 0x52: converted field by field as two WORDs and four DWORDs.
            EXPECT_EQ(2 * ODSLength(ODS_WORD) + 4 * ODSLength(ODS_DWORD), info->Layout->CanonicalSize);
            EXPECT_EQ(PackedSize(*info->Layout), row.nativeSize);
            // Without an ODS type there is nothing to pass to the read and write calls, so this
            // row stops after its size check: 2 * 2 + 4 * 4 = 20 in both forms.
            continue;
        }
        const WORD canon = ODSLength(row.odsType);
        EXPECT_EQ(canon, PackedSize(*info->Layout));
        EXPECT_LE(canon, row.nativeSize);
        // The two forms differ in size just by the pad inside a long header. Type 166 is 32 bytes
        // native and 30 stored, while byte-form and word-form records have equal sizes.
        EXPECT_EQ(row.nativeSize - canon, isLong ? 2 : 0);

        std::vector<unsigned char> in = RandomCanonical(row.signature, canon, rng);
        // Eight extra bytes of 0xCC act as a guard zone behind the struct; a conversion that
        // writes too far changes the first of them.
        std::vector<unsigned char> native(row.nativeSize + 8, 0xCC);
        // The conversion calls take the address of the pointer and move it past what they
        // consumed, so a separate variable is used and the vector keeps the start for the
        // comparisons.
        void *p = in.data();
        ASSERT_EQ(ODSReadMemory(&p, row.odsType, native.data(), 1), NOERROR);
        EXPECT_EQ(static_cast<unsigned char *>(p), in.data() + canon);
        EXPECT_EQ(native[row.nativeSize], 0xCC);  // nothing written past the struct
        // Header sizes in both forms, needed to line up the bodies. Only the long form differs, 6
        // bytes stored against 8 native, so its body starts two bytes later in memory.
        const size_t headerCanon = isLong ? CD_LSIG_SIZE : info->Form == CD_HEADER_WORD ? 4 : 2;
        const size_t headerNative = isLong ? CD_LSIG_NATIVE_SIZE : headerCanon;
        if (isLong) {
            EXPECT_EQ(native[2], 0);  // pad bytes
            EXPECT_EQ(native[3], 0);
            // The length is moved but not adjusted: a 0x99 record still says 30 after reading,
            // although its native struct takes 32 bytes. Code that walks native records has to
            // allow for this.
            EXPECT_EQ(std::memcmp(native.data() + 4, in.data() + 2, 4), 0);  // the length, moved to 4
        }
        // The layout rule: the body after the header is the same bytes in both forms.
        EXPECT_EQ(std::memcmp(native.data() + headerNative, in.data() + headerCanon, canon - headerCanon), 0);

        // Four guard bytes of 0xEE follow the stored form, and the first of them is checked after
        // the write.
        std::vector<unsigned char> out(canon + 4, 0xEE);
        void *q = out.data();
        ASSERT_EQ(ODSWriteMemory(&q, row.odsType, native.data(), 1), NOERROR);
        EXPECT_EQ(static_cast<unsigned char *>(q), out.data() + canon);
        // Random input means a field that is skipped, swapped or cut short on the way there or
        // back will almost surely show up as a difference here.
        EXPECT_EQ(std::memcmp(out.data(), in.data(), canon), 0);
        EXPECT_EQ(out[canon], 0xEE);
    }
}

TEST(OdsConversion, PlatformStructuresHaveTheirStatedSizes) {
    struct Size {
        WORD type, canonical, native;
    };
    // Where the sizes differ, the native struct has alignment padding that is not stored.
    // FILEOBJECT has two pad bytes before RRV and two more before FileSize, which makes 40 from
    // 36.
    const Size sizes[] = {{ODS_WORD, 2, 2},          {ODS_DWORD, 4, 4},           {ODS_TIMEDATE, 8, 8},
                          {ODS_NOTELINK, 40, 40},    {ODS_FILEOBJECT, 36, 40},    {ODS_MIME_PART, 20, 24},
                          {ODS_RFC822ITEMDESC, 16, 20}, {ODS_VIEW_FORMAT_HEADER, 2, 2}, {ODS_VIEW_TABLE_FORMAT, 8, 8},
                          {ODS_VIEW_COLUMN_FORMAT, 32, 36}, {ODS_CDDOCUMENT, 24, 24}, {ODS_CDFONTTABLE, 6, 6},
                          {ODS_CDFACE, 34, 34},      {ODS_CDCOLOR, 8, 8}};
    for (const Size &s : sizes) {
        SCOPED_TRACE(s.type);
        EXPECT_EQ(ODSLength(s.type), s.canonical);
        const ODSLAYOUT *l = ZVPOdsLayout(s.type);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->NativeSize, s.native);
        EXPECT_EQ(PackedSize(*l), s.canonical);
    }
    // Ties the layout table to the real structs: the loop above compares table entries with stated
    // numbers and would not notice if the compiler laid the structs out differently.
    EXPECT_EQ(sizeof(FILEOBJECT), 40u);
    EXPECT_EQ(sizeof(MIME_PART), 24u);
    EXPECT_EQ(sizeof(VIEW_COLUMN_FORMAT), 36u);
}

TEST(OdsConversion, PackedStructuresPutFieldsAtTheirCanonicalOffsets) {
    // Both helpers build the value from single bytes, low byte first, so the checks depend neither
    // on the alignment of the buffer nor on the conversion code under test.
    auto get16 = [](const unsigned char *p) { return p[0] | (p[1] << 8); };
    auto get32 = [](const unsigned char *p) { return static_cast<DWORD>(p[0] | (p[1] << 8) | (p[2] << 16) | (p[3] << 24)); };

    FILEOBJECT fo;
    std::memset(&fo, 0xAB, sizeof fo);  // padding must not leak into the stored form
    // From here each member is assigned, because any that was left out would keep the 0xAB fill
    // and be stored as data.
    fo.ObjectType = OBJECT_FILE;
    fo.RRV = 0x01020304;
    fo.FileNameLength = 9;
    fo.HostType = HOST_CDSTORAGE;
    fo.CompressionType = COMPRESS_LZ1;
    fo.FileAttributes = 0;
    fo.Flags = 0;
    fo.FileSize = 70000;
    fo.FileCreated = TIMEDATE{{0x11111111, 0x22222222}};
    fo.FileModified = TIMEDATE{{0x33333333, 0x44444444}};
    unsigned char c[36];
    void *p = c;
    ASSERT_EQ(ODSWriteMemory(&p, ODS_FILEOBJECT, &fo, 1), NOERROR);
    EXPECT_EQ(get16(c + 0), OBJECT_FILE);
    // RRV sits at 2 in the stored form and at 4 in the native struct, so a plain memory copy would
    // fail here.
    EXPECT_EQ(get32(c + 2), 0x01020304u);
    EXPECT_EQ(get16(c + 6), 9);
    EXPECT_EQ(get16(c + 8), HOST_CDSTORAGE);
    EXPECT_EQ(get16(c + 10), COMPRESS_LZ1);
    // 70000 does not fit in 16 bits, so losing the upper half of the size would be noticed. Offset
    // 16 is four below the native one, as both pads lie before it.
    EXPECT_EQ(get32(c + 16), 70000u);
    EXPECT_EQ(get32(c + 20), 0x11111111u);
    // Last four bytes of the record: FileModified takes 28 to 35 and its second DWORD starts at
    // 32.
    EXPECT_EQ(get32(c + 32), 0x44444444u);
    FILEOBJECT back;
    // Filling with a nonzero pattern first lets the padding check below prove that the read itself
    // cleared those bytes.
    std::memset(&back, 0xCD, sizeof back);
    // The write left p at the end of the buffer, so it must be set back before reading.
    p = c;
    ASSERT_EQ(ODSReadMemory(&p, ODS_FILEOBJECT, &back, 1), NOERROR);
    EXPECT_EQ(back.RRV, fo.RRV);
    EXPECT_EQ(back.FileSize, fo.FileSize);
    EXPECT_EQ(back.FileModified.Innards[1], 0x44444444u);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(&back)[2], 0);  // native padding zeroed

    MIME_PART mp{};
    mp.Version = 2;
    mp.Flags = MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS;
    mp.PartType = MIME_PART_BODY;
    mp.ByteCount = 300;
    mp.BoundaryLen = 20;
    mp.HeadersLen = 80;
    unsigned char m[20];
    p = m;
    ASSERT_EQ(ODSWriteMemory(&p, ODS_MIME_PART, &mp, 1), NOERROR);
    EXPECT_EQ(get16(m + 0), 2);
    // Both flags combined give 3. Flags is a DWORD at offset 2 here and at 4 in memory, which
    // moves the fields after it down by two as well: ByteCount is at 8 instead of 10.
    EXPECT_EQ(get32(m + 2), 3u);
    EXPECT_EQ(m[6], MIME_PART_BODY);
    EXPECT_EQ(get16(m + 8), 300);
    EXPECT_EQ(get16(m + 10), 20);
    EXPECT_EQ(get16(m + 12), 80);

    // The MIME-Version item's descriptor as it is stored.
    RFC822ITEMDESC d{16, 10, 3, 12, 2, 5, 0};
    unsigned char r[16];
    // The second member is stored as four bytes and the others as two each: 2 + 4 + 5 * 2 = 16.
    const unsigned char want[16] = {16, 0, 10, 0, 0, 0, 3, 0, 12, 0, 2, 0, 5, 0, 0, 0};
    p = r;
    ASSERT_EQ(ODSWriteMemory(&p, ODS_RFC822ITEMDESC, &d, 1), NOERROR);
    EXPECT_EQ(std::memcmp(r, want, 16), 0);

    VIEW_COLUMN_FORMAT col{};
    col.DisplayWidth = 10;
    col.FontID = FONT_MAKE(1, 0, 0, 9);
    col.ListSep = 2;
    unsigned char v[32];
    p = v;
    ASSERT_EQ(ODSWriteMemory(&p, ODS_VIEW_COLUMN_FORMAT, &col, 1), NOERROR);
    EXPECT_EQ(get16(v + 12), 10);
    EXPECT_EQ(get32(v + 14), FONT_MAKE(1, 0, 0, 9));
    // ListSep is the last WORD, ending exactly at the stored size of 32.
    EXPECT_EQ(get16(v + 30), 2);
}

// A record with a variable part is read in two steps: the fixed part gives the number of entries,
// then a second call converts that many from where the first one stopped.
TEST(OdsConversion, ReadsAFontTableWithCountAndAdvances) {
    // $Fonts record: header, count 2, two faces.
    std::vector<unsigned char> rec = {0x8B, 0xFF, 74, 0, 2, 0};
    for (const char *name : {"Arial", "Courier New"}) {
        unsigned char face[34] = {};
        // The record holds just its 6 header bytes during the first pass, so Arial gets face 5 and
        // Courier New gets 6.
        face[0] = static_cast<unsigned char>(rec.size() == 6 ? 5 : 6);
        face[1] = 0x20;
        // The terminator is not copied; the zeroed array provides it, as long as the name is
        // shorter than the 32 bytes left after the first two.
        std::memcpy(face + 2, name, std::strlen(name));
        rec.insert(rec.end(), face, face + 34);
    }
    void *p = rec.data();
    CDFONTTABLE table;
    ASSERT_EQ(ODSReadMemory(&p, ODS_CDFONTTABLE, &table, 1), NOERROR);
    EXPECT_EQ(table.Header.Signature, SIG_CD_FONTTABLE);
    EXPECT_EQ(table.Header.Length, 74);
    // Stops the test on a wrong count, because the array below has room for exactly two faces.
    ASSERT_EQ(table.Fonts, 2);
    CDFACE faces[2];
    ASSERT_EQ(ODSReadMemory(&p, ODS_CDFACE, faces, 2), NOERROR);
    // 6 bytes of fixed part plus 2 * 34 for the faces is 74, the length in the header and the
    // whole record.
    EXPECT_EQ(static_cast<unsigned char *>(p), rec.data() + rec.size());
    EXPECT_EQ(faces[0].Face, 5);
    EXPECT_STREQ(faces[0].Name, "Arial");
    EXPECT_EQ(faces[1].Face, 6);
    EXPECT_STREQ(faces[1].Name, "Courier New");
}

namespace {
// Log callback. ctx must point to a live vector of strings; the line is copied into it, so it
// stays valid after the call returns.
void Collect(const char *line, void *ctx) { static_cast<std::vector<std::string> *>(ctx)->push_back(line); }
}  // namespace

TEST(OdsConversion, UnknownTypesAreRefusedAndLoggedOnce) {
    zvtest::ScratchEnv env;
    std::vector<std::string> lines;
    // Until capture is ended below, the callback holds a pointer to the local vector. The checks
    // in between are EXPECTs, which do not return early and so cannot skip that step.
    ZVPTestCaptureLog(Collect, &lines);
    EXPECT_EQ(ODSLength(999), 0);
    EXPECT_EQ(ODSLength(999), 0);
    unsigned char buf[8] = {};
    void *p = buf;
    // Type 999 is refused four times in all, by length, read and write, yet adds one line to the
    // log: the once-only rule is per type and is shared by these functions.
    EXPECT_EQ(ODSReadMemory(&p, 999, buf, 1), ERR_ODS_TYPE);
    EXPECT_EQ(ODSWriteMemory(&p, 999, buf, 1), ERR_ODS_TYPE);
    // A refused call leaves the caller's pointer where it was.
    EXPECT_EQ(p, static_cast<void *>(buf));
    // A second unknown type gets a line of its own. The value lies above 32767, so printing it as
    // a signed 16-bit number would fail the search below.
    EXPECT_EQ(ODSLength(40000), 0);
    // Ends capture before the argument checks further down, so nothing they might log reaches the
    // vector.
    ZVPTestCaptureLog(nullptr, nullptr);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("999"), std::string::npos);
    EXPECT_NE(lines[1].find("40000"), std::string::npos);

    // Two different null cases are refused: no pointer variable at all, and a variable that holds
    // null.
    EXPECT_EQ(ODSReadMemory(nullptr, ODS_WORD, buf, 1), ERR_BAD_ARGUMENT);
    void *null = nullptr;
    EXPECT_EQ(ODSWriteMemory(&null, ODS_WORD, buf, 1), ERR_BAD_ARGUMENT);
    EXPECT_EQ(ODSReadMemory(&p, ODS_WORD, buf, 0), NOERROR);  // nothing to do
    EXPECT_EQ(p, static_cast<void *>(buf));
}

TEST(CDHeaders, DecodeTheThreeForms) {
    CDHEADERINFO h{};
    const unsigned char byteForm[] = {0x81, 0x0A};
    // The second argument is the number of bytes available. Two are enough although the record
    // claims ten, so the reader checks that the header fits, not the whole record; callers must
    // compare Length with what they have.
    ASSERT_TRUE(ZVPCDReadHeader(byteForm, 2, FALSE, &h));
    EXPECT_EQ(h.Form, CD_HEADER_BYTE);
    EXPECT_EQ(h.Signature, SIG_CD_PARAGRAPH);
    EXPECT_EQ(h.Length, 10u);
    EXPECT_EQ(h.HeaderSize, 2);

    const unsigned char wordForm[] = {0x85, 0xFF, 12, 0};
    ASSERT_TRUE(ZVPCDReadHeader(wordForm, 4, FALSE, &h));
    EXPECT_EQ(h.Form, CD_HEADER_WORD);
    EXPECT_EQ(h.Signature, SIG_CD_TEXT);
    EXPECT_EQ(h.Length, 12u);
    EXPECT_EQ(h.HeaderSize, 4);
    // One byte short of a full word-form header, so the read is refused.
    EXPECT_FALSE(ZVPCDReadHeader(wordForm, 3, FALSE, &h));

    const unsigned char longCanonical[] = {0x99, 0x00, 0x00, 0x01, 0x00, 0x00};
    ASSERT_TRUE(ZVPCDReadHeader(longCanonical, 6, FALSE, &h));
    EXPECT_EQ(h.Form, CD_HEADER_LONG);
    EXPECT_EQ(h.Signature, SIG_CD_GRAPHIC);
    // Length bytes 00 01 00 00 mean 256. Reading just the first of them would give 0.
    EXPECT_EQ(h.Length, 256u);
    EXPECT_EQ(h.HeaderSize, 6);
    EXPECT_FALSE(ZVPCDReadHeader(longCanonical, 5, FALSE, &h));
    // A single byte cannot even hold the signature.
    EXPECT_FALSE(ZVPCDReadHeader(longCanonical, 1, FALSE, &h));

    // Native long form: 2 pad bytes, the 32-bit length at 4.
    const unsigned char longNative[] = {0x99, 0x00, 0x00, 0x00, 0x84, 0x00, 0x00, 0x00};
    ASSERT_TRUE(ZVPCDReadHeader(longNative, 8, TRUE, &h));
    EXPECT_EQ(h.Length, 132u);
    EXPECT_EQ(h.HeaderSize, 8);
    // Native headers are also accessed through the LSIG struct, so the compiler's offset has to
    // match the bytes decoded above.
    EXPECT_EQ(offsetof(LSIG, Length), 4u);

    // Writing picks the form from the signature.
    unsigned char buf[8];
    std::memset(buf, 0xEE, sizeof buf);
    ASSERT_EQ(ZVPCDWriteHeader(buf, SIG_CD_GRAPHIC, 132, TRUE), 8);
    // The buffer was filled with 0xEE beforehand, so equality also proves that the writer clears
    // the two pad bytes.
    EXPECT_EQ(std::memcmp(buf, longNative, 8), 0);
    ASSERT_EQ(ZVPCDWriteHeader(buf, SIG_CD_GRAPHIC, 130, FALSE), 6);
    // In stored form the length comes straight after the signature WORD, at 2 rather than 4.
    EXPECT_EQ(buf[2], 130);
    // The native flag changes nothing for byte form: the header is two bytes either way.
    ASSERT_EQ(ZVPCDWriteHeader(buf, SIG_CD_PARAGRAPH, 10, TRUE), 2);
    EXPECT_EQ(buf[0], 0x81);
    EXPECT_EQ(buf[1], 10);
    EXPECT_EQ(ZVPCDWriteHeader(buf, SIG_CD_PARAGRAPH, 300, TRUE), 0);  // no room in a length byte
    // A word-form length is 16 bits, at most 65535. The return value is the header size written,
    // and 0 reports that the length does not fit.
    EXPECT_EQ(ZVPCDWriteHeader(buf, SIG_CD_TEXT, 70000, TRUE), 0);
    ASSERT_EQ(ZVPCDWriteHeader(buf, SIG_CD_TEXT, 20, TRUE), 4);
    EXPECT_EQ(buf[1], 0xFF);
    EXPECT_EQ(ZVPCDSignatureForm(0x57), CD_HEADER_BYTE);
    EXPECT_EQ(ZVPCDSignatureForm(0x10), CD_HEADER_BYTE);  // not in the table
    // This signature has no table entry; the 0xFF high byte alone decides the form.
    EXPECT_EQ(ZVPCDSignatureForm(0xFF60), CD_HEADER_WORD);
}

// Offsets that readers and writers rely on, as the record layouts state them.
TEST(CDRecords, FieldsSitAtTheirStatedOffsets) {
    // A label with the measured and the expected number. The plain size_t pair lets the same list
    // carry offsets and, at its end, struct sizes.
    struct Offset {
        const char *what;
        size_t actual, stated;
    };
// Builds the label and the offset from the same names, so AT(CDTEXT, FontID, 4) becomes
// {"CDTEXT.FontID", offsetof(CDTEXT, FontID), 4} and the two cannot drift apart.
#define AT(S, F, N) {#S "." #F, offsetof(S, F), N}
    const Offset offsets[] = {
        AT(CDPABDEFINITION, PABID, 4),          AT(CDPABDEFINITION, Tab, 22),
        AT(CDPABDEFINITION, Flags, 62),         AT(CDPABDEFINITION, TabTypes, 64),
        AT(CDPABDEFINITION, Flags2, 68),        AT(CDPABDEFEXT, LeftMarginOffset, 72),
        AT(CDPABDEFEXT, RightMarginPercent, 82), AT(CDPABDEFEXT, ExtMarker, 84),
        AT(CDPABDEFEXT, Flags3, 88),            AT(CDSTYLENAME, Flags, 4),
        AT(CDSTYLENAME, PABID, 8),              AT(CDSTYLENAME, StyleName, 10),
        AT(CDTEXT, FontID, 4),                  AT(CDLINKEXPORT2, NoteLink, 4),
        AT(CDBEGIN, Signature, 4),              AT(CDDOCUMENT, PaperColorValue, 14),
        AT(CDDOCUMENT, FormFlags3, 20),         AT(CDHOTSPOTBEGIN, Type, 4),
        AT(CDHOTSPOTBEGIN, Flags, 8),           AT(CDHOTSPOTBEGIN, DataLength, 12),
        AT(CDRESOURCE, Flags, 4),               AT(CDRESOURCE, Type, 8),
        AT(CDRESOURCE, ResourceClass, 10),      AT(CDRESOURCE, Length1, 12),
        AT(CDRESOURCE, FileHintLength, 16),     AT(CDEVENT, ActionLength, 12),
        AT(CDBLOBPART, BlobMax, 8),             AT(CDBUTTON, FontID, 12),
        AT(CDCAPTION, FontColor, 12),           AT(CDGRAPHIC, DestWidth, 8),
        AT(CDGRAPHIC, Resize, 24),              AT(CDGRAPHIC, Version, 26),
        AT(CDGRAPHIC, Flags, 27),               AT(CDIMAGEHEADER, ImageType, 8),
        AT(CDIMAGEHEADER, Width, 10),           AT(CDIMAGEHEADER, ImageDataSize, 16),
        AT(CDIMAGESEGMENT, DataSize, 8),        AT(CDBITMAPHEADER, Width, 24),
        AT(CDBITMAPHEADER, Height, 26),         AT(CDBITMAPHEADER, ColorCount, 36),
        AT(CDBITMAPSEGMENT, ScanlineCount, 16), AT(CDFILEHEADER, FileSize, 12),
        AT(CDFILESEGMENT, SegSize, 10),         AT(CDTABLECELL, Column, 3),
        AT(CDTABLECELL, Border, 10),            AT(CDTABLECELL, v42Border, 12),
        AT(CDTABLECELL, BackgroundColor, 16),   AT(CDTABLEBEGIN, Flags, 12),
        AT(CDPRETABLEBEGIN, Rows, 8),           AT(CDPRETABLEBEGIN, ColumnSizingBits1, 12),
        AT(CDPRETABLEBEGIN, ViewerType, 20),    AT(CDPRETABLEBEGIN, StyleColor1, 28),
        AT(CDPRETABLEBEGIN, InnerBorderColor, 36), AT(CDPRETABLEBEGIN, NameLength, 42),
        AT(CDTABLELABEL, Flags, 138),           AT(CDBORDERINFO, BorderStyle, 8),
        AT(CDBORDERINFO, DropShadowWidth, 26),  AT(CDBORDERINFO, Color, 44),
        AT(CDPOSITIONING, ZIndex, 4),           AT(CDPOSITIONING, Right, 80),
        AT(CDPOSITIONING, BrowserRightOffset, 112), AT(CDBOXSIZE, Height, 32),
        AT(CDLAYOUTTEXT, FontID, 12),           AT(CDLAYOUTTEXT, Flags, 24),
        AT(CDFIELD, NumberFormat, 10),          AT(CDFIELD, FontID, 20),
        AT(CDFIELD, TextValueLength, 36),       AT(CDEXT2FIELD, ISOCountry, 32),
        AT(CDEXT2FIELD, DateTimeFlags, 56),     AT(CDEXT2FIELD, DateShow, 72),
        AT(CDEMBEDDEDCTL, ControlType, 16),     AT(CDPLACEHOLDER, FontID, 16),
        AT(CDPLACEHOLDER, BackgroundColor, 38), AT(CDPLACEHOLDER, TextColor, 44),
        AT(CDHEADERFOOTER, FontID, 40),         AT(CDHEADERFOOTER, TextLength, 44),
        AT(CDKEYWORD, Flags, 10),               AT(CDMAPELEMENT, PolygonCount, 16),
        AT(CDAREAELEMENT, TabIndex, 10),        AT(CDLARGEPARAGRAPH, Flags, 6),
        AT(CDTABLEDATAEXTENSION, TabLabelPartLength, 40), AT(CDIMAGEEXT, DataSize, 4),
        AT(VIEW_COLUMN_FORMAT, FontID, 16),     AT(MIME_PART, ByteCount, 10),
        // Further offsets that readers and writers of the records state.
        AT(CDPABREFERENCE, PABID, 2),           AT(CDPABHIDE, PABID, 4),
        AT(CDPABFORMULAREF, SourcePABID, 2),    AT(CDPABFORMULAREF, DestPABID, 4),
        AT(CDPABDEFINITION, JustifyMode, 6),    AT(CDPABDEFINITION, LeftMargin, 14),
        AT(CDPABDEFINITION, RightMargin, 16),   AT(CDPABDEFINITION, FirstLineLeftMargin, 18),
        AT(CDDATAFLAGS, Count, 2),              AT(CDDATAFLAGS, ElementType, 4),
        AT(CDCELLDATAFLAGS, Value1, 12),        AT(CDCELLDATAFLAGS, Value2, 16),
        AT(CDLINK2, LinkID, 4),                 AT(CDRESOURCE, ServerHintLength, 14),
        AT(CDTARGET, TargetLength, 4),          AT(CDANCHOR, DataLength, 4),
        AT(CDANCHOR, Flags, 8),                 AT(CDEVENT, EventType, 8),
        AT(CDEVENT, ActionType, 10),            AT(CDBLOBPART, OwnerSig, 4),
        AT(CDBLOBPART, Length, 6),              AT(CDEVENTENTRY, EventId, 6),
        AT(CDIDNAME, IdLength, 4),              AT(CDIDNAME, NameLength, 14),
        AT(CDBAR, FontID, 8),                   AT(CDIMAGEHEADER, Height, 12),
        AT(CDIMAGEHEADER, SegCount, 20),        AT(CDIMAGESEGMENT, SegSize, 10),
        AT(CDIMAGEEXT, Type, 2),                AT(CDIMAGEEXT, SegCount, 8),
        AT(CDSTORAGELINK, StorageType, 4),      AT(CDSTORAGELINK, LoadType, 6),
        AT(CDSTORAGELINK, DataLength, 10),      AT(CDALTTEXT, Length, 4),
        AT(CDCAPTION, Position, 6),             AT(CDCAPTION, FontID, 8),
        AT(CDMAPELEMENT, NameLength, 8),        AT(CDMAPELEMENT, DefaultCount, 10),
        AT(CDAREAELEMENT, Shape, 8),            AT(CDCELLBACKGROUNDDATA, Repeat, 4),
        AT(CDHRULE, Color, 12),                 AT(CDTABLECELL, LeftMargin, 4),
        AT(CDTABLECELL, RightMargin, 6),        AT(CDTABLECELL, Flags, 11),
        AT(CDTABLECELL, RowSpan, 14),           AT(CDTABLECELL, ColumnSpan, 15),
        AT(CDPRETABLEBEGIN, Columns, 9),        AT(CDPRETABLEBEGIN, ColumnSizingBits2, 16),
        AT(CDTABLELABEL, Label, 4),             AT(CDTIMER, Interval, 4),
        AT(CDBORDERINFO, BorderWidthTop, 10),   AT(CDBORDERINFO, BorderWidthRight, 16),
        AT(CDPOSITIONING, Scheme, 2),           AT(CDPOSITIONING, Top, 8),
        AT(CDFIELD, DataType, 6),               AT(CDFIELD, DVLength, 24),
        AT(CDFIELD, IVLength, 30),              AT(CDFIELD, NameLength, 32),
        AT(CDEXTFIELD, DBNameLength, 14),       AT(CDEXTFIELD, ViewNameLength, 16),
        AT(CDEXT2FIELD, DecimalSymbolLength, 8), AT(CDEXT2FIELD, NegativeSignLength, 16),
        AT(CDEXT2FIELD, CurrencySymbolLength, 36), AT(CDEXT2FIELD, DateTimePreference, 52),
        AT(CDEXT2FIELD, DateTimeFlags2, 60),    AT(CDEXT2FIELD, DayOfWeekFormat, 64),
        AT(CDEXT2FIELD, DateSep1Length, 68),    AT(CDEXT2FIELD, TimeZone, 75),
        AT(CDEMBEDDEDCTL, Flags, 4),            AT(CDEMBEDDEDCTL, WidthPercent, 22),
        AT(CDFIELDHINT, HintTextLength, 4),     AT(CDKEYWORD, FontID, 4),
        AT(CDKEYWORD, Count, 8),                AT(CDPLACEHOLDER, Type, 4),
        AT(CDPLACEHOLDER, Flags, 8),            AT(CDPLACEHOLDER, Width, 12),
        AT(CDPLACEHOLDER, SubFont1, 28),        AT(CDPLACEHOLDER, SubFont2, 32),
        AT(CDEMBEDDEDVIEW, RestrictFormulaLength, 12), AT(CDNOTEREFELEMENT, LabelLength, 8),
        AT(CDFILEHEADER, ExtensionLength, 8),   AT(CDFILEHEADER, SegmentCount, 16),
        AT(CDFILESEGMENT, DataSize, 8),         AT(CDDOCUMENT, PaperColor, 2),
        AT(CDDOCUMENT, FormFlags, 4),           AT(CDDOCUMENT, PaperColorExt, 12),
        AT(FILEOBJECT, RRV, 4),                 AT(FILEOBJECT, FileNameLength, 8),
        AT(FILEOBJECT, HostType, 10),           AT(FILEOBJECT, FileSize, 20),
        AT(FILEOBJECT, FileCreated, 24),        AT(FILEOBJECT, FileModified, 32),
        AT(MIME_PART, Flags, 4),                AT(MIME_PART, PartType, 8),
        AT(MIME_PART, BoundaryLen, 12),         AT(MIME_PART, HeadersLen, 14),
        // What follows a fixed part: a style's FONTID, the tab-label font of a table.
        {"sizeof CDSTYLENAME", sizeof(CDSTYLENAME), 48},
        {"sizeof CDTABLEDATAEXTENSION", sizeof(CDTABLEDATAEXTENSION), 48},
    };
#undef AT
    // EXPECT keeps the loop going, so one run lists each wrong offset by name.
    for (const Offset &o : offsets) EXPECT_EQ(o.actual, o.stated) << o.what;

    // Stored records are read in place: long-form fields sit 2 bytes lower there.
    struct Canonical {
        const char *structure, *field;
        WORD stated;
    };
    // CDGRAPHIC.Version is at 24 here and 26 natively, while word-form records such as CDTEXT keep
    // the same offset in both. FILEOBJECT.FileSize is four lower, 16 against 20, because two pads
    // come before it.
    const Canonical canonical[] = {
        {"CDFILEHEADER", "FileSize", 10}, {"CDFILEHEADER", "SegmentCount", 14}, {"CDFILESEGMENT", "DataSize", 6},
        {"CDGRAPHIC", "Version", 24},     {"CDIMAGEHEADER", "ImageDataSize", 14}, {"CDBITMAPHEADER", "Width", 22},
        {"CDPABDEFEXT", "Flags3", 88},    {"CDTEXT", "FontID", 4},
        {"FILEOBJECT", "FileSize", 16},   {"MIME_PART", "ByteCount", 8},         {"VIEW_COLUMN_FORMAT", "FontID", 14},
    };
    for (const Canonical &c : canonical) {
        const ODSLAYOUT *l = ZVPOdsLayoutByName(c.structure);
        ASSERT_NE(l, nullptr) << c.structure;
        const ODSFIELD *f = nullptr;
        // Fields are matched by their name string, so renaming one in the layout table compiles
        // but fails here. The loop stops at the first match.
        for (WORD i = 0; i < l->FieldCount && !f; ++i)
            if (std::strcmp(l->Fields[i].Name, c.field) == 0) f = &l->Fields[i];
        ASSERT_NE(f, nullptr) << c.structure << "." << c.field;
        EXPECT_EQ(f->CanonicalOffset, c.stated) << c.structure << "." << c.field;
    }
}

TEST(CDRecords, FontIdAccessors) {
    FONTID f = FONT_MAKE(5, FONT_ATTRIB_BOLD | FONT_ATTRIB_ITALIC, 2, 12);
    // Arguments run from the low byte up: face 05, attributes 03, color 02, size 0C.
    EXPECT_EQ(f, 0x0C020305u);  // face in the low byte
    EXPECT_EQ(FONT_FACE(f), 5);
    EXPECT_EQ(FONT_ATTRIB(f), 3);
    EXPECT_EQ(FONT_COLOR(f), 2);
    EXPECT_EQ(FONT_SIZE(f), 12);
    FONT_SET_SIZE(f, 10);
    FONT_SET_FACE(f, FONT_FACE_MONOSPACE);
    // The setters change the variable in place and replace one byte each: the top becomes 0A and
    // the bottom 04, while attributes and color stay.
    EXPECT_EQ(f, 0x0A020304u);
    // These tests take the attribute byte, not a whole FONTID. With 0x80 also set the same bit has
    // another meaning, so checking 0x10 or 0x20 alone would give wrong answers.
    EXPECT_TRUE(FONT_IS_SUPER(0x10));
    EXPECT_FALSE(FONT_IS_SUPER(0x90));  // emboss, not superscript
    EXPECT_TRUE(FONT_IS_SUB(0x20));
    EXPECT_FALSE(FONT_IS_SUB(0xA0));  // extrude
    EXPECT_EQ(FONT_DEFAULT, FONT_MAKE(1, 0, 0, 10));
}
