/*
 * Checks the session's named text cache, in which text stored under a name is kept in a linked
 * list of segments that all names share. The fixture sets up a scratch environment and a session.
 * Its helpers then look at the list directly, either following one name through GetNextCache or
 * walking the whole chain from priv->cache_list. The tests write with CopyToCachedStuff and read
 * back by copying or translating, so segment sizes and order are checked along with the bytes.
 * Cleanup tests also ask the pool whether the segment storage came back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/scratch_env.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/segment_cache.h"
#include "zvp/charset.h"

// The character-set area may not be part of this build yet.
#pragma weak NLS_load_charset
#pragma weak NLS_string_bytes

namespace {

// Each test gets a fresh session, so segments left behind by one test cannot show up in the list
// another test inspects.
class Cache : public ::testing::Test {
protected:
    Cache() : session(std::make_unique<ZADLsiSession>()) {}

    // Passing nullptr to GetNextCache starts at the first segment of the name, and passing a
    // segment continues after it. The pointers still belong to the session and must not be used
    // once that name has been cleaned up.
    std::vector<cachedstuff_info *> Segments(const char *name) {
        std::vector<cachedstuff_info *> out;
        for (cachedstuff_info *s = session->GetNextCache(name, nullptr); s; s = session->GetNextCache(name, s))
            out.push_back(s);
        return out;
    }
    // Gives one entry per segment in list order, so a name with two segments appears twice. This
    // makes interleaving between names visible, which Segments cannot show.
    std::vector<std::string> Names() {
        std::vector<std::string> out;
        for (cachedstuff_info *s = session->priv->cache_list; s; s = s->next) out.push_back(s->name);
        return out;
    }
    // The 26-letter cycle divides neither segment size: 65406 leaves 16 over and 16351 leaves 23.
    // A repeated, skipped or swapped segment therefore shifts the letters and fails the
    // comparison.
    static std::string Pattern(size_t n) {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i) s[i] = char('a' + i % 26);
        return s;
    }

    // Must stay declared before session: members are built in declaration order, so the
    // environment exists when the session's constructor reads its settings, and it is torn down
    // after the session.
    zvtest::ScratchEnv env;
    std::unique_ptr<ZADLsiSession> session;
};

}  // namespace

TEST_F(Cache, LongTextIsKeptInWholeSegments) {
    std::string text = Pattern(100000);
    EXPECT_EQ(session->CopyToCachedStuff(100000, "Journal", text.data(), 0), 100000u);
    auto segs = Segments("Journal");
    ASSERT_EQ(segs.size(), 2u);
    // An ordinary name gets segments of 65406 bytes. The first is filled and the second takes
    // 100000 - 65406 = 34594 bytes, though it is allocated at full capacity.
    EXPECT_EQ(segs[0]->capacity, 65406u);
    EXPECT_EQ(segs[0]->used, 65406u);
    EXPECT_EQ(segs[1]->capacity, 65406u);
    EXPECT_EQ(segs[1]->used, 34594u);
    EXPECT_EQ(session->LengthOfCachedStuff("Journal"), 100000u);

    std::vector<char> out(100000, '#');
    // The read crosses the segment boundary: 65406 bytes come from the first segment and 4594 from
    // the second.
    EXPECT_EQ(session->CopyFromCachedStuff(70000, "Journal", out.data()), 70000u);
    EXPECT_EQ(std::memcmp(out.data(), text.data(), 70000), 0);
    EXPECT_EQ(out[70000], '#');  // no terminator added
    // Asking for more than is stored is not an error. The return value is the number of bytes
    // really copied.
    EXPECT_EQ(session->CopyFromCachedStuff(200000, "Journal", out.data()), 100000u);
    EXPECT_EQ(std::memcmp(out.data(), text.data(), 100000), 0);
}

// The name ActOnText selects a smaller segment size, 16351 bytes. Two full segments hold 32702 of
// the 40000 bytes, which leaves 7298 for the third.
TEST_F(Cache, ActOnTextGrowsBySmallSegments) {
    std::string text = Pattern(40000);
    EXPECT_EQ(session->CopyToCachedStuff(40000, "ActOnText", text.data(), 0), 40000u);
    auto segs = Segments("ActOnText");
    ASSERT_EQ(segs.size(), 3u);
    for (auto *s : segs) EXPECT_EQ(s->capacity, 16351u);
    EXPECT_EQ(segs[2]->used, 7298u);
    // Appends in pieces fill the last segment before opening another.
    EXPECT_EQ(session->CopyToCachedStuff(9053, "ActOnText", text.data(), 0), 9053u);
    // 7298 + 9053 = 16351, so the third segment is now exactly full. A full segment does not cause
    // a new one to be opened in advance.
    EXPECT_EQ(Segments("ActOnText").size(), 3u);
    // With no byte free in the third segment, even a single character needs a fourth.
    EXPECT_EQ(session->CopyToCachedStuff(1, "ActOnText", "z", 0), 1u);
    EXPECT_EQ(Segments("ActOnText").size(), 4u);
}

// A nonzero kind marks a value that must stay in one piece. It gets a segment of its own, and the
// segment before it is sealed even though it has room, because later text added there would be
// read back ahead of the value.
TEST_F(Cache, SealedValueClosesEarlierSegments) {
    session->CopyToCachedStuff(5, "ActOnText", "hello", 0);
    DWORD before = session->LengthOfCachedStuff("ActOnText");
    EXPECT_EQ(session->CopyToCachedStuff(10, "ActOnText", "0123456789", CACHE_KIND_RENDERED_HTML), 10u);
    EXPECT_EQ(session->LengthOfCachedStuff("ActOnText"), before + 11);  // the NUL counts
    session->CopyToCachedStuff(3, "ActOnText", "end", 0);
    auto segs = Segments("ActOnText");
    ASSERT_EQ(segs.size(), 3u);
    EXPECT_EQ(segs[0]->sealed, 1);
    EXPECT_EQ(segs[1]->kind, CACHE_KIND_RENDERED_HTML);
    // Sized to the value rather than to the standard segment: ten characters and the NUL.
    EXPECT_EQ(segs[1]->capacity, 11u);
    EXPECT_STREQ(reinterpret_cast<char *>(segs[1]->data), "0123456789");
    // Plain text after the value starts a new segment of kind 0, since the value's own segment
    // takes no appends.
    EXPECT_EQ(segs[2]->kind, 0);
    EXPECT_EQ(segs[2]->used, 3u);
    char out[64] = {};
    // 5 bytes of "hello", 11 of the value with its NUL, and 3 of "end" make 19.
    EXPECT_EQ(session->CopyFromCachedStuff(sizeof out, "ActOnText", out), 19u);
    // The NUL sits in the middle of the result, so both strings are built with an explicit length.
    // A plain C string comparison would stop after the digits.
    EXPECT_EQ(std::string(out, 19), std::string("hello0123456789\0end", 19));
}

// After 60000 bytes, A's segment has 5406 free. The next 10000 bytes fill those and put the
// remaining 4594 in a new segment at the end of the list, behind B. Reading A has to skip B's
// segment to join the two parts.
TEST_F(Cache, AppendsInterleavedWithOtherNamesKeepEachNamesOrder) {
    std::string a = Pattern(70000);
    session->CopyToCachedStuff(60000, "A", a.data(), 0);
    session->CopyToCachedStuff(4, "B", "bbbb", 0);
    session->CopyToCachedStuff(10000, "A", a.data() + 60000, 0);  // fills A's segment, then a new one
    EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B", "A"}));
    std::vector<char> out(70000);
    EXPECT_EQ(session->CopyFromCachedStuff(70000, "A", out.data()), 70000u);
    EXPECT_EQ(std::memcmp(out.data(), a.data(), 70000), 0);
}

TEST_F(Cache, CacheBufferHasTheRoomAskedFor) {
    cachedstuff_info *s = session->CreateCachedStuff(16384, "JournalHeader");
    ASSERT_NE(s, nullptr);
    // Sets the fill level by hand, leaving 500 bytes free. That is too few for the 1000 asked for
    // next, which forces a new segment.
    s->used = 16384 - 500;
    cachedstuff_info *room = session->GetCacheBuffer(1000, "JournalHeader");
    ASSERT_NE(room, nullptr);
    EXPECT_NE(room, s);
    EXPECT_EQ(room->capacity, 65406u);
    // The first segment could also take 400 bytes, having 500 free, but the later one is returned.
    // Filling the earlier one would put new text ahead of what follows it.
    EXPECT_EQ(session->GetCacheBuffer(400, "JournalHeader"), room);  // the last one with room
    cachedstuff_info *small = session->GetCacheBuffer(100, "ActOnText");
    EXPECT_EQ(small->capacity, 16351u);
    // A request larger than the standard capacity is met by one larger segment, not by several,
    // because the caller writes straight into the buffer.
    cachedstuff_info *big = session->GetCacheBuffer(100000, "Big");
    ASSERT_NE(big, nullptr);
    EXPECT_GE(big->capacity, 100000u);
    // Writes every byte asked for, so that a capacity larger than the real storage would show up
    // under a memory checker.
    std::memset(big->data, 1, 100000);
    EXPECT_EQ(session->GetCacheBuffer(0, "Big"), nullptr);
    EXPECT_EQ(session->GetCacheBuffer(10, nullptr), nullptr);
}

TEST_F(Cache, NamesAreExactAndKeptToFifteenCharacters) {
    session->CopyToCachedStuff(3, "Name", "abc", 0);
    EXPECT_EQ(session->CachedStuffExists("Name"), 1);
    EXPECT_EQ(session->CachedStuffExists("name"), 0);
    EXPECT_EQ(session->CachedStuffExists(""), 0);
    EXPECT_EQ(session->CachedStuffExists(nullptr), 0);
    session->CopyToCachedStuff(3, "AttachmentWithALongName.pdf", "xyz", 0);
    // The stored name is cut to its first 15 characters. Looking it up by the full name still
    // works, as the next check shows.
    EXPECT_EQ(Names().back(), "AttachmentWithA");
    EXPECT_EQ(session->LengthOfCachedStuff("AttachmentWithALongName.pdf"), 3u);
    // A zero length, a null name and null data all store nothing and report 0 bytes.
    EXPECT_EQ(session->CopyToCachedStuff(0, "Name", "abc", 0), 0u);
    EXPECT_EQ(session->CopyToCachedStuff(3, nullptr, "abc", 0), 0u);
    EXPECT_EQ(session->CopyToCachedStuff(3, "Name", nullptr, 0), 0u);
}

TEST_F(Cache, CleanUpByNameOrAll) {
    session->CopyToCachedStuff(1, "A", "a", 0);
    session->CopyToCachedStuff(1, "B", "b", 0);
    // The nonzero kind puts this text in a second segment for A, separated from the first by B.
    // Cleaning up A must unlink both without disturbing B and C.
    session->CopyToCachedStuff(1, "A", "a", 1);
    session->CopyToCachedStuff(1, "C", "c", 0);
    session->CleanUpCachedStuff("A");
    EXPECT_EQ(Names(), (std::vector<std::string>{"B", "C"}));
    // Takes a segment rather than a name. B, which comes earlier in the list, has to stay.
    session->CleanUpPartialCachedStuff(Segments("C")[0]);
    EXPECT_EQ(Names(), (std::vector<std::string>{"B"}));
    session->CleanUpCachedStuff(nullptr);
    EXPECT_TRUE(Names().empty());
    // Starts at a value other than the expected one, so the check fails if the call leaves it
    // unwritten.
    DWORD inUse = 9;
    TavixCheckAllocated(session.get(), nullptr, nullptr, &inUse, nullptr);
    EXPECT_EQ(inUse, 0u);  // segment storage went back to the pool
}

TEST_F(Cache, OneSegmentBufferCopiesWithinItsSize) {
    BYTE *buffer = session->GetOneSegBuffer();
    ASSERT_NE(buffer, nullptr);
    std::memset(buffer, 'x', ZV_SEGMENT_SIZE);
    std::vector<char> out(65406, '-');
    // 65404 is the largest length accepted. One byte more is refused outright rather than cut, and
    // the result is a 1 or 0 flag, not a byte count.
    EXPECT_EQ(session->CopyFromOneSegBuffer(65404, out.data()), 1);
    EXPECT_EQ(out[65403], 'x');
    EXPECT_EQ(out[65404], '-');
    EXPECT_EQ(session->CopyFromOneSegBuffer(65405, out.data()), 0);
    EXPECT_EQ(session->CopyFromOneSegBuffer(0, out.data()), 0);
    EXPECT_EQ(session->CopyFromOneSegBuffer(10, nullptr), 0);
}

TEST_F(Cache, TranslatesAcrossSegments) {
    // Needs two segments, with the last 100 characters in the second, so the output of both has to
    // be joined without a gap.
    std::string text = Pattern(16351 + 100);
    session->CopyToCachedStuff(DWORD(text.size()), "ActOnText", text.data(), 0);
    std::vector<char> out(20000, '#');
    DWORD n = session->TranslateFromCachedStuff(DWORD(out.size()), "ActOnText", out.data(), NLS_CS_ISO88591);
    EXPECT_EQ(n, text.size());
    EXPECT_EQ(std::string(out.data(), n), text);
    // The buffer was filled with '#', so this NUL was written by the call. It is not part of the
    // returned count.
    EXPECT_EQ(out[n], '\0');
    // Cut at the maximum.
    EXPECT_EQ(session->TranslateFromCachedStuff(100, "ActOnText", out.data(), NLS_CS_ISO88591), 100u);
}

TEST_F(Cache, TranslatesSegmentsWhoseOutputPassesOneTranslation) {
    // 65,406 ASCII bytes are 130,812 bytes of UTF-16: more than one translation can write.
    std::string ascii(65406, 'a');
    session->CopyToCachedStuff(DWORD(ascii.size()), "Wide", ascii.data(), 0);
    std::vector<char> out(300000, '#');
    EXPECT_EQ(session->TranslateFromCachedStuff(DWORD(out.size()), "Wide", out.data(), NLS_CS_UNICODE), 130812u);
    EXPECT_EQ(out[130811], '\0');
    // The last character ends with its zero byte at 130811, so each UTF-16 unit is written low
    // byte first.
    EXPECT_EQ(out[130810], 'a');

    // A sealed value above 65,535 bytes comes out whole (its NUL included).
    std::string big = Pattern(100000);
    session->CopyToCachedStuff(DWORD(big.size()), "Sealed", big.data(), CACHE_KIND_MIME_WRITER);
    EXPECT_EQ(session->TranslateFromCachedStuff(DWORD(out.size()), "Sealed", out.data(), NLS_CS_ISO88591), 100001u);
    EXPECT_EQ(std::string(out.data(), 100000), big);

    // Three-byte characters are never split where a segment is taken in pieces.
    const std::string one = "\x10\x88\x9F";
    // 21802 characters of three bytes fill a 65406-byte segment exactly. No character straddles
    // two segments, so a split could only come from the way one segment is taken in pieces.
    std::string chars;
    for (int i = 0; i < 21802; ++i) chars += one;  // 65,406 bytes
    session->CopyToCachedStuff(DWORD(chars.size()), "Kanji", chars.data(), 0);
    NLS_PINFO utf8 = nullptr;
    ASSERT_EQ(NLS_load_charset(NLS_CS_UTF8, &utf8), NLS_SUCCESS);
    BYTE single[8];
    // Passed by pointer: it goes in as the room in the buffer and comes back as the bytes written.
    // As a WORD it cannot exceed 65535, which is why a long segment takes several translations.
    WORD singleLength = sizeof single;
    ASSERT_EQ(NLS_translate(reinterpret_cast<const BYTE *>(one.data()), 3, single, &singleLength,
                            NLS_TRANSLATE_FROM_LMBCS, utf8),
              NLS_SUCCESS);
    NLS_unload_charset(utf8);
    std::string expected;
    // The expected text is one character translated alone and then repeated, so a character broken
    // between two pieces would make the results differ.
    for (int i = 0; i < 21802; ++i) expected.append(reinterpret_cast<char *>(single), singleLength);
    DWORD n = session->TranslateFromCachedStuff(DWORD(out.size()), "Kanji", out.data(), NLS_CS_UTF8);
    EXPECT_EQ(n, expected.size());
    EXPECT_TRUE(std::string(out.data(), n) == expected);
}

// An empty string from the pool may be storage shared by all empty strings. A one-byte segment is
// written to, so it must not be given that shared byte, or writing 'Z' would change every empty
// string.
TEST_F(Cache, AOneByteSegmentHasStorageOfItsOwn) {
    char *empty = TavixAllocatePtrAndCopy(session.get(), __LINE__, "test", "", 0);
    ASSERT_NE(empty, nullptr);
    cachedstuff_info *segment = session->CreateCachedStuff(1, "One");
    ASSERT_NE(segment, nullptr);
    EXPECT_EQ(segment->capacity, 1u);
    segment->data[0] = 'Z';
    EXPECT_STREQ(empty, "");  // the pool's shared empty string is untouched
    EXPECT_NE(reinterpret_cast<char *>(segment->data), empty);
    session->CleanUpCachedStuff("One");
    DWORD inUse = 9;
    TavixCheckAllocated(session.get(), nullptr, nullptr, &inUse, nullptr);
    // The empty string has not been given back at this point, yet the count is 0, so it does not
    // count as a block in use.
    EXPECT_EQ(inUse, 0u);
}

TEST_F(Cache, FindsMultiByteCharacters) {
    session->CopyToCachedStuff(11, "Plain", "plain text.", 0);
    EXPECT_EQ(session->MultibyteCharactersInCachedStuff("Plain", 1), 0);
    // The literal is split before "b" because b is a hex digit and would otherwise be read as part
    // of the \x9F escape.
    session->CopyToCachedStuff(5, "Wide", "a\x10\x88\x9F" "b", 0);
    EXPECT_EQ(session->MultibyteCharactersInCachedStuff("Wide", 0), 1);
    // A sealed value counts only when asked for.
    session->CopyToCachedStuff(4, "Sealed", "\x10\x88\x9F" "b", 2);
    EXPECT_EQ(session->MultibyteCharactersInCachedStuff("Sealed", 0), 0);
    EXPECT_EQ(session->MultibyteCharactersInCachedStuff("Sealed", 1), 1);
}
