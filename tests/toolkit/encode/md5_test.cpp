/*
 * Checks MD5 digests as text against known values, through the prepare, process and finalize steps
 * and through the one-call form. Digest feeds a text at once and DigestInPieces feeds it in
 * slices; both must agree, because the context carries an unfinished block from one feed to the
 * next. Later tests look into the context's counters and at refused arguments.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/encode/md5.h"

namespace {

std::string Digest(const std::string &text) {
    md5_context c;
    char out[MD5_TEXT_SIZE];
    // EXPECT is used because a fatal ASSERT can't return from a function that has a result.
    EXPECT_EQ(MD5HashPrepare(&c), 0);
    EXPECT_EQ(MD5HashProcessPartial(&c, text.data(), DWORD(text.size())), 0);
    EXPECT_EQ(MD5HashFinalize(&c, out), 0);
    return out;
}

// The same text fed in pieces of `piece` bytes.
std::string DigestInPieces(const std::string &text, size_t piece) {
    md5_context c;
    char out[MD5_TEXT_SIZE];
    MD5HashPrepare(&c);
    // The last piece is cut to what remains: 80 bytes in sevens end with a piece of 3. An empty
    // text makes no process call here, while Digest makes one of length 0, so both routes to the
    // empty digest are covered.
    for (size_t at = 0; at < text.size(); at += piece)
        MD5HashProcessPartial(&c, text.data() + at, DWORD(std::min(piece, text.size() - at)));
    MD5HashFinalize(&c, out);
    return out;
}

}  // namespace

TEST(Md5, TestSuiteOfTheStandard) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &[text, digest] : cases) {
        EXPECT_EQ(Digest(text), digest) << '"' << text << '"';
        // Seven does not divide 64, so in the 80-byte text the piece covering bytes 63 to 69
        // straddles two blocks.
        EXPECT_EQ(DigestInPieces(text, 7), digest) << '"' << text << '"';
    }
}

TEST(Md5, LengthsAroundThePaddingBoundaries) {
    // 55 bytes leave room for the bit count in one block; 56 to 63 need a second; 64 is
    // transformed during the feed and padded with one whole block.
    const std::vector<std::pair<size_t, std::string>> cases = {
        {55, "ef1772b6dff9a122358552954ad0df65"}, {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"}, {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"}, {128, "e510683b3f5ffe4093d021808bc6ff70"},
    };
    for (const auto &[n, digest] : cases) {
        std::string text(n, 'a');
        EXPECT_EQ(Digest(text), digest) << n;
        // 63 leaves a block one byte short before the next feed, and 64 fills it exactly, so 128
        // bytes arrive as two whole blocks.
        for (size_t piece : {1, 3, 63, 64})
            EXPECT_EQ(DigestInPieces(text, piece), digest) << n << " in pieces of " << piece;
        char out[MD5_TEXT_SIZE];
        EXPECT_EQ(MD5HashFromBuffer(text.data(), DWORD(n), out), 0);
        EXPECT_EQ(std::string(out), digest);
    }
}

TEST(Md5, FeedingCountsAndPadding) {
    md5_context c;
    MD5HashPrepare(&c);
    std::string block(64, 'x');
    MD5HashProcessPartial(&c, block.data(), 64);
    EXPECT_EQ(c.transformed, 64u);
    EXPECT_EQ(c.pending, 0u);
    EXPECT_EQ(c.total, 64u);
    char out[MD5_TEXT_SIZE];
    MD5HashFinalize(&c, out);
    // The 64 bytes already transformed are not counted here: nothing is pending, and a marker byte
    // plus an 8-byte bit count round up to 64.
    EXPECT_EQ(c.padded_length, 64u);  // one padding block

    // Preparing again must clear the counters of the finished digest, since the same context is
    // reused.
    MD5HashPrepare(&c);
    MD5HashProcessPartial(&c, block.data(), 56);
    MD5HashFinalize(&c, out);
    // The pending bytes count this time: 56 + 1 + 8 = 65, which rounds up to 128.
    EXPECT_EQ(c.padded_length, 128u);  // two
}

TEST(Md5, MissingArguments) {
    char out[MD5_TEXT_SIZE] = "unchanged";
    EXPECT_EQ(MD5HashPrepare(nullptr), 257);
    EXPECT_EQ(MD5HashFromBuffer(nullptr, 3, out), 257);
    // The one-call form refuses a zero length even with a valid pointer, although the stepwise
    // calls give a digest for empty text.
    EXPECT_EQ(MD5HashFromBuffer("abc", 0, out), 257);
    EXPECT_EQ(MD5HashFromBuffer("abc", 3, nullptr), 257);
    EXPECT_STREQ(out, "unchanged");
}
