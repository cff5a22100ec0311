/*
 * Checks how EnumCompositeBuffer and EnumCompositeFile split a composite value into records, and
 * which status ends a walk. Each test puts bytes into a memory block or a file and passes Collect
 * with a Walk, which gathers signature and length pairs to compare with an expected list. The
 * buffer walk and the file walk of the sample value share one list, so both must split it alike. A
 * block belongs to the test that made it, which frees it through its pool handle.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/record_builder.h"
#include "support/scratch_env.h"
#include "zvp/memory.h"
#include "zvp/ods.h"
#include "zvp/status.h"

namespace {

using zvtest::Bytes;

struct Walk {
    std::vector<std::pair<WORD, DWORD>> seen;
    // Zero lets the walk run to its end; otherwise Collect returns 4242 at this many records,
    // after storing the last one.
    size_t stopAfter = 0;
};

STATUS Collect(char *, WORD sig, DWORD len, void *ctx) {
    auto *w = static_cast<Walk *>(ctx);
    w->seen.emplace_back(sig, len);
    return w->stopAfter && w->seen.size() == w->stopAfter ? 4242 : NOERROR;
}

// A memory block holding `value` (type word first).
BLOCKID Block(const Bytes &value) {
    DHANDLE h = 0;
    EXPECT_EQ(OSMemAlloc(0, static_cast<DWORD>(value.size()), &h), NOERROR);
    std::memcpy(OSLockObject(h), value.data(), value.size());
    OSUnlockObject(h);
    return BLOCKID{h, 0};
}

// Paragraph, odd text run (padded), long-form graphic header, reference.
Bytes SampleValue() {
    zvtest::RecordBuilder b;
    b.Paragraph().Text("odd").Add(SIG_CD_GRAPHIC, CDGRAPHIC{}).PabReference(3);
    return b.Items().at(0);
}

// Lengths include the record header but not the pad byte: "odd" gives 8 + 3 = 11, though the next
// record starts 12 bytes on.
const std::vector<std::pair<WORD, DWORD>> kSample = {
    {SIG_CD_PARAGRAPH, 2}, {SIG_CD_TEXT, 11}, {SIG_CD_GRAPHIC, sizeof(CDGRAPHIC) - 2}, {SIG_CD_PABREFERENCE, 4}};

TEST(EnumComposite, WalksAValueRecordByRecord) {
    Bytes v = SampleValue();
    BLOCKID b = Block(v);
    Walk w;
    EXPECT_EQ(EnumCompositeBuffer(b, static_cast<DWORD>(v.size()), Collect, &w), NOERROR);
    EXPECT_EQ(w.seen, kSample);

    Walk stop;
    stop.stopAfter = 2;
    EXPECT_EQ(EnumCompositeBuffer(b, static_cast<DWORD>(v.size()), Collect, &stop), 4242);
    EXPECT_EQ(stop.seen.size(), 2u);

    // A value cut inside its last record, one longer than its block, of another type.
    Walk cut;
    // The three records before the cut are still reported, so a callback may have run before the
    // error comes back.
    EXPECT_EQ(EnumCompositeBuffer(b, static_cast<DWORD>(v.size() - 1), Collect, &cut), ERR_BAD_VALUE);
    EXPECT_EQ(cut.seen.size(), 3u);
    EXPECT_EQ(EnumCompositeBuffer(b, static_cast<DWORD>(v.size() + 1), Collect, &cut), ERR_BAD_VALUE);
    v[0] = 0x05;
    std::memcpy(OSLockObject(b.pool), v.data(), 2);
    OSUnlockObject(b.pool);
    EXPECT_EQ(EnumCompositeBuffer(b, static_cast<DWORD>(v.size()), Collect, &cut), ERR_BAD_VALUE);
    OSMemFree(b.pool);
    EXPECT_EQ(EnumCompositeBuffer(b, 2, Collect, &cut), ERR_INVALID_HANDLE);
}

TEST(EnumComposite, RecordShorterThanItsHeaderStopsTheWalk) {
    // The header alone takes four bytes, so a length of 2 is refused before the callback runs.
    const Bytes v = {1, 0, 0x85, 0xFF, 0x02, 0x00};  // word form claiming 2 bytes
    BLOCKID b = Block(v);
    Walk w;
    EXPECT_EQ(EnumCompositeBuffer(b, static_cast<DWORD>(v.size()), Collect, &w), ERR_BAD_VALUE);
    EXPECT_TRUE(w.seen.empty());
    OSMemFree(b.pool);
}

TEST(EnumComposite, AnOddLastRecordWithoutItsPadByteEndsTheWalk) {
    // Two type bytes and a nine-byte record make 11; the walk must not demand a twelfth.
    const Bytes v = {1, 0, 0x85, 0xFF, 0x09, 0x00, 1, 0, 0, 10, 'x'};  // no pad byte behind
    BLOCKID b = Block(v);
    Walk w;
    EXPECT_EQ(EnumCompositeBuffer(b, static_cast<DWORD>(v.size()), Collect, &w), NOERROR);
    EXPECT_EQ(w.seen, (std::vector<std::pair<WORD, DWORD>>{{SIG_CD_TEXT, 9}}));
    OSMemFree(b.pool);
}

TEST(EnumComposite, WalksACdFile) {
    zvtest::ScratchEnv env;
    Bytes v = SampleValue();
    // The file starts with the type word, just like the block.
    zvtest::WriteFile(env.path("body.cd"), std::string(v.begin(), v.end()));
    Walk w;
    EXPECT_EQ(EnumCompositeFile(env.path("body.cd").c_str(), Collect, &w), NOERROR);
    EXPECT_EQ(w.seen, kSample);
    EXPECT_EQ(EnumCompositeFile(env.path("none.cd").c_str(), Collect, &w), ERR_NOEXIST);
    zvtest::WriteFile(env.path("text.cd"), "hello");
    EXPECT_EQ(EnumCompositeFile(env.path("text.cd").c_str(), Collect, &w), ERR_BAD_VALUE);
}

}  // namespace
