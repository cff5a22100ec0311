/*
 * Checks the conversion of rich text records between their canonical (stored) and native (in
 * memory) forms. Most tests build a native record, derive its canonical bytes with a helper and
 * compare both with what the item's two conversion methods return. The later tests hold the
 * shortcuts of a load, taking a record as stored or converting it straight into a block, against
 * the ordinary conversion as reference. Results of the item's methods lie in a buffer that the
 * next conversion overwrites, so a test must compare or copy a result before it converts again.
 */
#include <cstring>
#include <string>
#include <vector>

#include "records_fixture.h"
#include "toolkit/records/canonical.h"
#include "zvp/odslayout.h"

using zvtest::Bytes;
using zvtest::NativeRecord;

namespace {

class Canonical : public RecordsTest {
protected:
    // Converts `canonical` to native form, expecting `native`, and back again.
    void ExpectRoundTrip(const Bytes &canonical, const Bytes &native, WORD signature) {
        // The length is read as the size of the input and overwritten with the size of the result,
        // so it is set afresh for each direction. The way back starts from the expected native
        // bytes, not from the returned pointer, so the input never lies in the buffer being
        // written.
        DWORD length = static_cast<DWORD>(canonical.size());
        const BYTE *toNative = item->ConvertFromCanonicalData(canonical.data(), signature, &length);
        ASSERT_NE(toNative, nullptr);
        EXPECT_EQ(AsBytes(toNative, length), native) << std::hex << signature;
        length = static_cast<DWORD>(native.size());
        const BYTE *toCanonical = item->ConvertToCanonicalData(native.data(), signature, &length);
        ASSERT_NE(toCanonical, nullptr);
        EXPECT_EQ(AsBytes(toCanonical, length), canonical) << std::hex << signature;
    }
};

}  // namespace

TEST_F(Canonical, TableAgreesWithThePlatformLayouts) {
    for (const cd_signature_entry &e : cd_signature_table) {
        const CDSIGNATUREINFO *info = ZVPCDSignature(e.signature);
        ASSERT_NE(info, nullptr) << std::hex << e.signature;
        EXPECT_EQ(e.native_size, info->NativeSize) << std::hex << e.signature;
        // A long-form header is a signature word and a 32-bit length: 6 bytes as stored, 8 in
        // memory, where 2 pad bytes align the length. In the other forms both sizes are equal.
        WORD longPad = info->Form == CD_HEADER_LONG ? 2 : 0;
        // 999 is what comes back for a signature missing from the table, so a missing entry would
        // show up here as a wrong size.
        EXPECT_EQ(TavixRTItem::CanonicalLength(e.signature, 999) + longPad, e.native_size) << std::hex << e.signature;
        EXPECT_EQ(TavixRTItem::NonCanonicalLength(e.signature, 999), e.native_size);
    }
    // Every signature the platform converts by its layout is in the table.
    for (WORD i = 0; const CDSIGNATUREINFO *info = ZVPCDSignatureAt(i); ++i) {
        if (info->Converted) {
            EXPECT_NE(FindCDSignature(info->Signature), nullptr) << std::hex << info->Signature;
        }
    }
    // A signature without an entry gives back the caller's own value in both directions.
    EXPECT_EQ(TavixRTItem::CanonicalLength(0xFF60, 44), 44);
    EXPECT_EQ(TavixRTItem::NonCanonicalLength(0xFF60, 44), 44);
}

TEST_F(Canonical, EverySignatureRoundTripsWithTailsOfAnyLength) {
    for (WORD i = 0; const CDSIGNATUREINFO *info = ZVPCDSignatureAt(i); ++i) {
        for (size_t tail : {0u, 7u, 40u}) {
            // A byte-form header keeps the record's length in the high byte of the signature word.
            // 0xFF there marks the word form, so 254 is the longest such record and larger
            // combinations are skipped.
            if (info->Form == CD_HEADER_BYTE && info->NativeSize + tail > 254) continue;
            Bytes fixed(info->NativeSize);
            for (size_t b = 0; b < fixed.size(); ++b) fixed[b] = static_cast<BYTE>(b * 7 + 3);
            // This record is tested at its longest extended size, which is more than the
            // platform's table gives as its native size.
            if (info->Signature == SIG_CD_PABDEFINITION) fixed.resize(CDPABDEFINITION_EXT2_SIZE, 0x5A);
            Bytes tailBytes(tail, 0xA5);
            zvtest::RecordBuilder b;
            b.Add(info->Signature, fixed.data(), fixed.size(), tailBytes.data(), tailBytes.size());
            const NativeRecord &native = b.Records().front();
            ExpectRoundTrip(zvtest::ToCanonical(native), native.data, info->Signature);
        }
    }
}

TEST_F(Canonical, TextRecordKeepsItsLengthAndHeader) {
    zvtest::RecordBuilder b;
    b.Text("twelve chars");
    const NativeRecord &text = b.Records().front();
    // 8 bytes of header and font, then the 12 characters. Nothing in this record changes size
    // between the forms.
    ASSERT_EQ(text.data.size(), 20u);
    ExpectRoundTrip(zvtest::ToCanonical(text), text.data, SIG_CD_TEXT);
}

TEST_F(Canonical, LongFormRecordGrowsByItsHeaderPad) {
    CDGRAPHIC graphic{};
    graphic.DestWidth = 640;
    graphic.Resize = 1;
    Bytes tail(100, 0x42);
    zvtest::RecordBuilder b;
    b.Add(SIG_CD_GRAPHIC, &graphic, sizeof graphic, tail.data(), tail.size());
    Bytes canonical = zvtest::ToCanonical(b.Records().front());
    // The fixed part takes 32 bytes in memory and 30 as stored; with the tail of 100 that makes
    // 132 and 130.
    ASSERT_EQ(canonical.size(), 130u);

    DWORD length = 130;
    const BYTE *native = item->ConvertFromCanonicalData(canonical.data(), SIG_CD_GRAPHIC, &length);
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(length, 132u);
    DWORD stored = 0;
    // The length field moves with the pad: it lies at offset 4 in memory and at offset 2 as
    // stored. Its value must change too, since it counts the header it stands in.
    std::memcpy(&stored, native + 4, 4);
    EXPECT_EQ(stored, 132u);
    EXPECT_EQ(AsBytes(native, length), b.Records().front().data);

    // The native bytes lie in the item's conversion buffer, so they are copied before that buffer
    // is used for the way back.
    Bytes nativeCopy(native, native + length);
    const BYTE *back = item->ConvertToCanonicalData(nativeCopy.data(), SIG_CD_GRAPHIC, &length);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(length, 130u);
    std::memcpy(&stored, back + 2, 4);
    EXPECT_EQ(stored, 130u);
}

TEST_F(Canonical, UnknownSignatureIsCopied) {
    Bytes record = {0x60, 0xFF, 10, 0, 1, 2, 3, 4, 5, 6};
    ExpectRoundTrip(record, record, 0xFF60);
}

TEST_F(Canonical, ResourceReferenceTailsStayInPlace) {
    struct Case {
        WORD type;
        DWORD flags;
        size_t structured;  // bytes of the structured field behind the hints
    };
    // The structured field's size depends on the type and, for a note link, on the flags: 2 bytes
    // with flags 0, but 40 with flags 2. The last two cases have no such field, so the anchor
    // follows the hints directly.
    for (Case c : {Case{CDRESOURCE_TYPE_NOTELINK, 0, 2}, Case{CDRESOURCE_TYPE_NOTELINK, 2, 40},
                   Case{CDRESOURCE_TYPE_NAMEDELEMENT, 0, 8}, Case{CDRESOURCE_TYPE_URL, 0, 0}, Case{9, 0, 0}}) {
        CDRESOURCE r{};
        r.Flags = c.flags;
        r.Type = c.type;
        r.Length1 = 5;
        r.ServerHintLength = 3;
        r.FileHintLength = 4;
        // The hints take 3 + 4 = 7 bytes, which puts the structured field at an odd offset in the
        // tail. A conversion that rounded this offset up would displace the field and the 5 anchor
        // bytes behind it.
        std::string tail = "srvfile" + std::string(c.structured, '\x07') + "anchr";
        zvtest::RecordBuilder b;
        b.Add(SIG_CD_RESOURCE, r, tail);
        const NativeRecord &native = b.Records().front();
        ExpectRoundTrip(zvtest::ToCanonical(native), native.data, SIG_CD_RESOURCE);
    }
}

TEST_F(Canonical, RecordsAboveTheLimitAreRefused) {
    Bytes big(64382 + 1, 0);
    // 64,382 bytes is the longest record taken in either direction. One byte more gives a null
    // result and leaves the caller's length as it was.
    for (DWORD size : {64382u, 64383u}) {
        Bytes record(big.begin(), big.begin() + size);
        WSIG h = {SIG_CD_TEXT, static_cast<WORD>(size)};
        std::memcpy(record.data(), &h, sizeof h);
        DWORD length = size;
        const BYTE *out = item->ConvertFromCanonicalData(record.data(), SIG_CD_TEXT, &length);
        EXPECT_EQ(out != nullptr, size == 64382u);
        EXPECT_EQ(length, size);
        out = item->ConvertToCanonicalData(record.data(), SIG_CD_TEXT, &length);
        EXPECT_EQ(out != nullptr, size == 64382u);
    }
    EXPECT_EQ(item->ConvertFromCanonicalData(big.data(), SIG_CD_TEXT, nullptr), nullptr);
}

TEST_F(Canonical, EachConversionReusesTheSameBuffer) {
    zvtest::RecordBuilder b;
    b.Text("first").Text("second");
    Bytes a = zvtest::ToCanonical(b.Records()[0]), c = zvtest::ToCanonical(b.Records()[1]);
    DWORD la = static_cast<DWORD>(a.size()), lc = static_cast<DWORD>(c.size());
    const BYTE *first = item->ConvertFromCanonicalData(a.data(), SIG_CD_TEXT, &la);
    const BYTE *second = item->ConvertFromCanonicalData(c.data(), SIG_CD_TEXT, &lc);
    // The equal pointers show why a result can't be kept across calls: after the second conversion
    // the first pointer reads "second".
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::memcmp(first + 8, "second", 6), 0);
}

TEST_F(Canonical, RecordShorterThanItsFixedPartReadsNothingBehindIt) {
    // A graphic record holding its 6-byte header only, in a buffer of exactly that size.
    auto canonical = std::make_unique<BYTE[]>(6);
    // Signature byte 0x99, a zero byte that marks the long form, then the 32-bit length 6. On the
    // heap at exactly this size, the record lets a memory checker catch a read of the missing
    // fixed fields.
    const BYTE header[6] = {0x99, 0x00, 6, 0, 0, 0};
    std::memcpy(canonical.get(), header, 6);
    DWORD length = 6;
    const BYTE *native = item->ConvertFromCanonicalData(canonical.get(), SIG_CD_GRAPHIC, &length);
    ASSERT_NE(native, nullptr);
    // Just the header's 2 pad bytes are added; the absent fields are not made up.
    EXPECT_EQ(length, 8u);
    auto nativeCopy = std::make_unique<BYTE[]>(8);
    std::memcpy(nativeCopy.get(), native, 8);
    const BYTE *back = item->ConvertToCanonicalData(nativeCopy.get(), SIG_CD_GRAPHIC, &length);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(AsBytes(back, length), Bytes(header, header + 6));
}

// A record taken as stored must be exactly what its conversion gives: every signature the
// platform knows and a few unknown ones, with lengths short of the fixed part, at it and
// beyond it (odd too), and content that makes resources name note links.
TEST_F(Canonical, RecordsTakenAsStoredAreTheirOwnConversion) {
    std::vector<WORD> signatures = {0xFF60, 0x0050, 0xFFA0};
    for (WORD i = 0; const CDSIGNATUREINFO *info = ZVPCDSignatureAt(i); ++i) signatures.push_back(info->Signature);
    int asStored = 0;
    for (WORD signature : signatures) {
        // Unknown signatures have no fixed part, so 20 stands in for it and the lengths tried are
        // 4, 19, 20, 21 and 84. The check for zero below keeps fixedSize - 1 from wrapping to a
        // huge DWORD.
        const WORD fixedSize = TavixRTItem::CanonicalLength(signature, 20);
        for (DWORD length : {DWORD(4), DWORD(fixedSize ? fixedSize - 1 : 3), DWORD(fixedSize), DWORD(fixedSize + 1),
                             DWORD(fixedSize + 64)}) {
            for (BYTE fill : {BYTE(0x00), BYTE(0x03), BYTE(0xA7)}) {
                Bytes record(length + 1);
                // The pattern runs over the header too, so the signature and length inside the
                // bytes need not agree with the ones passed as arguments.
                for (size_t b = 0; b < record.size(); ++b) record[b] = static_cast<BYTE>(fill + b * 13);
                if (!CanonicalIsNative(signature, record.data(), length)) continue;
                ++asStored;
                DWORD converted = length;
                const BYTE *native = item->ConvertFromCanonicalData(record.data(), signature, &converted);
                ASSERT_NE(native, nullptr) << std::hex << signature << std::dec << " length " << length;
                EXPECT_EQ(AsBytes(native, converted), AsBytes(record.data(), length))
                    << std::hex << signature << std::dec << " length " << length;
            }
        }
    }
    // The records of ordinary text and tables are among them.
    const BYTE text[12] = {0x85, 0xFF, 12, 0, 1, 0, 0, 0, 'a', 'b', 'c', 'd'};
    EXPECT_TRUE(CanonicalIsNative(SIG_CD_TEXT, text, sizeof text));
    // Without this floor the loop would also pass if CanonicalIsNative refused every record and
    // nothing was compared.
    EXPECT_GT(asStored, 200);
    // A paragraph definition (structured fields behind its fixed part) is always converted.
    Bytes pab(200, 0x11);
    EXPECT_FALSE(CanonicalIsNative(SIG_CD_PABDEFINITION, pab.data(), DWORD(pab.size())));
}

// A load converts records straight into their blocks: the same bytes and length as the
// conversion buffer gets, nothing written past them, and the same records refused.
TEST_F(Canonical, ConversionIntoAGivenBlockMatchesTheConversionBuffer) {
    std::vector<WORD> signatures = {0xFF60, 0x0050};
    for (WORD i = 0; const CDSIGNATUREINFO *info = ZVPCDSignatureAt(i); ++i) signatures.push_back(info->Signature);
    int converted = 0, resized = 0;
    for (WORD signature : signatures) {
        const WORD fixedSize = TavixRTItem::CanonicalLength(signature, 20);
        for (DWORD length : {DWORD(4), DWORD(fixedSize ? fixedSize - 1 : 3), DWORD(fixedSize), DWORD(fixedSize + 1),
                             DWORD(fixedSize + 64), DWORD(fixedSize + 250)}) {
            // Header forms: as the fill leaves it, a byte-form length, a long form.
            for (int form = 0; form < 3; ++form) {
                Bytes record(length + 1);
                for (size_t b = 0; b < record.size(); ++b) record[b] = static_cast<BYTE>(0xA7 + b * 13);
                // The cast keeps the low byte only: an unknown signature with length 20 + 250 =
                // 270 gets 14 here, so the header's length disagrees with the real one.
                if (form == 1) record[1] = static_cast<BYTE>(length);
                if (form == 2) record[1] = 0x00;
                const std::string what = std::to_string(signature) + " length " + std::to_string(length) + " form " +
                                         std::to_string(form);
                DWORD expectedLength = length;
                const BYTE *expected = item->ConvertFromCanonicalData(record.data(), signature, &expectedLength);
                // The native length is asked for first, because the block has to exist before the
                // conversion writes into it.
                DWORD nativeLength = 0;
                if (!CanonicalNativeLength(signature, record.data(), length, &nativeLength)) {
                    // Refused only where the conversion buffer refuses it too, or where the
                    // record is shorter than its fixed part.
                    EXPECT_TRUE(!expected || length < fixedSize) << what;
                    continue;
                }
                ASSERT_NE(expected, nullptr) << what;
                ASSERT_EQ(nativeLength, expectedLength) << what;
                // The 16 bytes of 0xCD behind the record must still be there afterwards; a changed
                // one means the conversion wrote past the length it had announced.
                Bytes block(nativeLength + 16, 0xCD);
                ConvertFromCanonicalInto(signature, record.data(), length, block.data());
                // The expected bytes still lie in the item's conversion buffer, so no other
                // conversion through the item may come between the two.
                EXPECT_EQ(AsBytes(block.data(), nativeLength), AsBytes(expected, expectedLength)) << what;
                EXPECT_EQ(AsBytes(block.data() + nativeLength, 16), Bytes(16, 0xCD)) << what;
                ++converted;
                resized += nativeLength != length;
            }
        }
    }
    EXPECT_GT(converted, 300);
    EXPECT_GT(resized, 20);  // long-form records grow by their header's pad
}
