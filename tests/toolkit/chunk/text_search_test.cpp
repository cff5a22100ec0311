/*
 * Checks the search for a pattern in a buffer, the match by kind, and the replacement of matches,
 * first on plain strings and then as an operation on a session. Find wraps the search for LMBCS
 * text, and Reference is a slow second implementation that is run beside it on random texts and
 * patterns. Replace holds one direct replacement call with its settings, while ReplaceInOperation
 * passes the settings through a chunk context and reads the result from the session's scratch2.
 * Positions and lengths are in bytes, and -1 means that nothing was found.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch_env.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/chunk/text_search.h"
#include "zvp/charset.h"
#include "zvp/testhooks.h"

namespace {

NLS_PINFO Lmbcs() { return OSGetLMBCSCLS(); }

// With all four at 0 the search ignores case and accents, takes '*' and '?' literally and finds
// matches inside words.
struct Options {
    int wild = 0, cs = 0, as = 0, word = 0;
};

// The lengths are cast to WORD, so text and pattern must stay below 65536 bytes.
int Find(const std::string &text, const std::string &pattern, Options o = {}, WORD *length = nullptr) {
    return SearchBuffer(text.data(), static_cast<WORD>(text.size()), pattern.data(), static_cast<WORD>(pattern.size()),
                        o.wild, o.cs, o.as, o.word, length, Lmbcs());
}

// The search as a plain transcription of its rules: one attempt per byte position, one
// platform call per character comparison. The tests hold the block search to it.
int Reference(const std::string &textS, const std::string &patS, Options o, WORD *matched) {
    auto text = reinterpret_cast<const BYTE *>(textS.data());
    auto pat = reinterpret_cast<const BYTE *>(patS.data());
    size_t tlen = textS.size(), plen = patS.size();
    NLS_PINFO info = Lmbcs();
    if (!tlen || !plen) return -1;
    // Bytes taken by the character at p, at least 1 and at most what is left. The zero-padded copy
    // keeps the platform call from reading past the end of a string that stops in the middle of a
    // character.
    auto width = [&](const BYTE *p, size_t left) -> size_t {
        if (NLS_isleadbyte(*p, info) != NLS_SUCCESS || left <= 1) return 1;
        BYTE copy[9] = {};
        std::memcpy(copy, p, std::min<size_t>(left, 8));
        WORD w = 0;
        if (NLS_string_bytes(copy, 1, &w, info) != NLS_SUCCESS || !w) return 1;
        return std::min<size_t>(w, left);
    };
    // The end of the text counts as no letter, so a whole word may end there.
    auto letter = [&](size_t pos) {
        if (pos >= tlen) return false;
        BYTE copy[9] = {};
        std::memcpy(copy, text + pos, std::min<size_t>(tlen - pos, 8));
        return NLS_isalpha(copy, info) == NLS_SUCCESS;
    };
    WORD pc = 0, tc = 0;
    // If the characters can't be counted, the byte length stands in for the count.
    if (NLS_string_chars(pat, static_cast<WORD>(plen), &pc, info) != NLS_SUCCESS) pc = static_cast<WORD>(plen);
    if (NLS_string_chars(text, static_cast<WORD>(tlen), &tc, info) != NLS_SUCCESS) tc = static_cast<WORD>(tlen);
    // A wildcard pattern may be one character longer than the text because '*' can match nothing:
    // "ab*" has three characters and still matches "ab".
    if (pc > tc + (o.wild ? 1 : 0)) return -1;
    DWORD flags = (o.cs ? 2 : 0) | (o.as ? 1 : 0);
    // star == plen means that there is no star. The scan moves by whole characters, so a '*' byte
    // inside a multi-byte character is not taken for one, and it stops at the first star; later
    // ones belong to the tail.
    size_t star = plen;
    if (o.wild)
        for (size_t i = 0; i < plen; i += width(pat + i, plen - i))
            if (pat[i] == '*') {
                star = i;
                break;
            }
    // For whole words: true when the last attempt stopped at a letter, so that a match may not
    // begin now. In "concatenate" the attempt for "cat" at 0 stops at 'o', and the flag stays set
    // through the letters that follow, which rules out the "cat" at 3.
    bool flag = false;
    for (size_t p = 0; p < tlen; ++p) {
        size_t head = star, tb = star < plen ? plen - star - 1 : 0;
        // Fewer bytes are left than the pattern needs. Later positions have even less, so the
        // whole search ends here.
        if (star == plen ? plen > tlen - p : head + tb > tlen - p) return -1;
        size_t used = 0, i = 0;
        bool failed = false;
        while (i < head) {
            if (p + used >= tlen) {
                failed = true;
                flag = false;
                break;
            }
            size_t pw = width(pat + i, plen - i), tw = width(text + p + used, tlen - p - used);
            bool any = pw == 1 && pat[i] == '?' && (o.wild || star < plen);
            if (!any) {
                // Without a star the flag matters just for the first character; with one it holds
                // for the whole head. A '?' is not subject to it.
                bool blocked = o.word && flag && (star < plen || used == 0);
                if (blocked || IntlTextCompare(pat + i, static_cast<WORD>(pw), text + p + used, static_cast<WORD>(tw),
                                               flags) != 0) {
                    failed = true;
                    flag = o.word && letter(p + used);
                    break;
                }
            }
            // Text and pattern advance by their own widths, since two characters that compare
            // equal need not take the same number of bytes.
            used += tw;
            i += pw;
        }
        if (failed) continue;
        if (star == plen) {
            // The pattern fits but the word goes on, as with "cat" in "cats". Setting the flag
            // keeps the next position from starting inside the same word.
            if (o.word && letter(p + used)) {
                flag = true;
                continue;
            }
            *matched = static_cast<WORD>(used);
            return static_cast<int>(p);
        }
        // A star at the end takes the rest of the text: "c*" in "xxcabc" matches at 2 with length
        // 6 - 2 = 4.
        if (tb == 0) {
            *matched = static_cast<WORD>(tlen - p);
            return static_cast<int>(p);
        }
        // The tail is compared byte by byte and ignores ASCII case whatever the case option says;
        // accents are not folded.
        auto fold = [](BYTE c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        // The star's share k grows from 0, so the shortest match wins: "*t" in "abtcdt" fails at k
        // = 0 and 1 and succeeds at k = 2, giving length 3.
        for (size_t k = 0; p + used + k + tb <= tlen; ++k) {
            size_t at = p + used + k;
            bool ok = true;
            // In the tail a '?' stands for one byte, not one character, and a second '*' is
            // compared literally.
            for (size_t j = 0; j < tb && ok; ++j)
                ok = pat[star + 1 + j] == '?' || fold(pat[star + 1 + j]) == fold(text[at + j]);
            if (ok && !(o.word && letter(at + tb))) {
                *matched = static_cast<WORD>(used + k + tb);
                return static_cast<int>(p);
            }
        }
        // The head matched but no tail followed, so the next start is judged by the character
        // after the head.
        flag = o.word && letter(p + used);
    }
    return -1;
}

TEST(SearchBuffer, WholeWords) {
    Options w;
    w.word = 1;
    EXPECT_EQ(Find("the cat sat", "cat", w), 4);
    EXPECT_EQ(Find("concatenate", "cat", w), -1);
    EXPECT_EQ(Find("cats", "cat", w), -1);
    EXPECT_EQ(Find("the cats", "cat", w), -1);
    EXPECT_EQ(Find("cat", "cat", w), 0);
    EXPECT_EQ(Find("(cat)", "cat", w), 1);
    // The match at 0 is refused because of the 's'; the blank at 4 clears the word state, and the
    // match at 5 counts.
    EXPECT_EQ(Find("cats cat", "cat", w), 5);
    EXPECT_EQ(Find("concatenate", "cat"), 3);  // without whole words
}

TEST(SearchBuffer, Wildcards) {
    Options w;
    w.wild = 1;
    WORD len = 0;
    EXPECT_EQ(Find("xcabt", "c*t", w, &len), 1);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(Find("xxcabc", "c*", w, &len), 2);
    EXPECT_EQ(len, 4);  // to the end of the text
    EXPECT_EQ(Find("abtcdt", "*t", w, &len), 0);
    EXPECT_EQ(len, 3);  // up to the first 't'
    EXPECT_EQ(Find("ab", "ab*", w, &len), 0);  // one character more than the text is allowed
    EXPECT_EQ(len, 2);
    EXPECT_EQ(Find("xaxby", "a?b", w, &len), 1);
    EXPECT_EQ(len, 3);
    w.cs = 1;
    EXPECT_EQ(Find("axb", "a*B", w), 0);  // the part after '*' ignores ASCII case
    // The part before '*' does follow the case option, unlike the part after it.
    EXPECT_EQ(Find("Axb", "a*b", w), -1);
    EXPECT_EQ(Find("a*b", "a*b"), 0);      // without wildcards '*' and '?' are plain
    EXPECT_EQ(Find("axb", "a*b"), -1);
    EXPECT_EQ(Find("axb", "a?b"), -1);
}

TEST(SearchBuffer, LimitsAndCase) {
    EXPECT_EQ(Find("", "a"), -1);
    EXPECT_EQ(Find("abc", ""), -1);
    EXPECT_EQ(Find("ab", "abc"), -1);  // three characters are not searched in two
    Options w;
    w.wild = 1;
    // Even with wildcards on, three characters exceed the one in the text by more than the single
    // extra allowed.
    EXPECT_EQ(Find("a", "abc", w), -1);
    EXPECT_EQ(Find("Hello World", "WORLD"), 6);
    Options cs;
    cs.cs = 1;
    EXPECT_EQ(Find("Hello World", "WORLD", cs), -1);
    EXPECT_EQ(Find("Hello World", "World", cs), 6);
    EXPECT_EQ(SearchBuffer(nullptr, 3, "a", 1, 0, 0, 0, 0, nullptr, Lmbcs()), -1);
}

TEST(SearchBuffer, AccentsAndMultiByteCharacters) {
    // LMBCS: "é" from the default group is one byte (0x82), "中" a Unicode-group triple.
    auto lmbcs = [](const char *utf8) {
        char out[256];
        WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8, static_cast<WORD>(std::strlen(utf8)), out,
                             sizeof out);
        return std::string(out, n);
    };
    std::string text = lmbcs("Le café 中文 Straße");
    WORD len = 0;
    // The unaccented pattern finds the accented word as long as the accent option is off.
    EXPECT_EQ(Find(text, "cafe", {}, &len), static_cast<int>(lmbcs("Le ").size()));
    Options as;
    as.as = 1;
    EXPECT_EQ(Find(text, "cafe", as), -1);
    EXPECT_EQ(Find(text, lmbcs("café"), as), static_cast<int>(lmbcs("Le ").size()));
    std::string han = lmbcs("文");
    EXPECT_EQ(Find(text, han, {}, &len), static_cast<int>(lmbcs("Le café 中").size()));
    EXPECT_EQ(len, han.size());
    Options w;
    w.word = 1;
    EXPECT_EQ(Find(text, lmbcs("STRASSE"), w), -1);  // ß is one character, not "ss"
    EXPECT_EQ(Find(text, lmbcs("STRAßE"), w), static_cast<int>(lmbcs("Le café 中文 ").size()));
}

TEST(SearchBuffer, AgreesWithThePlainTranscriptionOfItsRules) {
    // The fixed seed makes a failing round come up again on the next run.
    std::mt19937 rng(12345);
    // Few symbols make matches, partial matches and word boundaries frequent.
    const std::vector<std::string> alphabet = {"a", "A", "b", "c", " ", "-", "?", "*", "\x82", "\x90", "\x14\x4e\x2d"};
    auto random = [&](size_t maxParts, bool pattern) {
        std::string s;
        size_t n = 1 + rng() % maxParts;
        for (size_t i = 0; i < n; ++i) {
            const std::string &part = alphabet[rng() % alphabet.size()];
            // Wildcards are dropped from texts, not redrawn, so a text can come out shorter than n
            // symbols or even empty.
            if (!pattern && (part == "*" || part == "?")) continue;
            s += part;
        }
        return s;
    };
    int checked = 0, found = 0;
    for (int round = 0; round < 6000; ++round) {
        std::string text = random(40, false), pattern = random(5, true);
        Options o;
        o.wild = rng() % 2;
        o.cs = rng() % 2;
        o.as = rng() % 2;
        o.word = rng() % 2;
        WORD gotLen = 0, wantLen = 0;
        int got = Find(text, pattern, o, &gotLen);
        int want = Reference(text, pattern, o, &wantLen);
        ASSERT_EQ(got, want) << "text '" << text << "' pattern '" << pattern << "' wild " << o.wild << " case "
                             << o.cs << " accent " << o.as << " word " << o.word;
        if (got >= 0) {
            ASSERT_EQ(gotLen, wantLen) << "text '" << text << "' pattern '" << pattern << "'";
            ++found;
        }
        ++checked;
    }
    // Guards against a comparison that proves little because nearly everything misses: more than
    // 600 of the 6000 rounds must find a match.
    EXPECT_GT(found, checked / 10);
}

TEST(MatchStringInBuffer, Kinds) {
    auto match = [](const std::string &text, const std::string &pattern, WORD kind) {
        WORD len = 77;
        int r = MatchStringInBuffer(text.data(), static_cast<WORD>(text.size()), pattern.data(),
                                    static_cast<WORD>(pattern.size()), kind, 0, 0, 0, 0, &len, Lmbcs());
        return r;
    };
    EXPECT_EQ(match("abcd", "abc", MATCH_EQUALS), 0);
    EXPECT_EQ(match("ABC", "abc", MATCH_EQUALS), 1);
    EXPECT_EQ(match("xabc", "abc", MATCH_ENDS), 1);
    EXPECT_EQ(match("abcx", "abc", MATCH_ENDS), 0);
    EXPECT_EQ(match("abcx", "abc", MATCH_STARTS), 1);
    EXPECT_EQ(match("xabc", "abc", MATCH_STARTS), 0);
    EXPECT_EQ(match("xabcx", "abc", MATCH_CONTAINS), 1);
    EXPECT_EQ(match("xyz", "abc", MATCH_CONTAINS), 0);
    EXPECT_EQ(match("xyz", "abc", MATCH_ANY), 1);
    // A kind outside the named ones answers 1, just as MATCH_ANY does.
    EXPECT_EQ(match("xyz", "abc", 9), 1);
    // An empty pattern matches at 0 with length 0.
    EXPECT_EQ(match("", "", MATCH_EQUALS), 1);
    EXPECT_EQ(match("x", "", MATCH_EQUALS), 0);
    EXPECT_EQ(match("x", "", MATCH_ENDS), 0);
    EXPECT_EQ(match("x", "", MATCH_STARTS), 1);
    EXPECT_EQ(match("x", "", MATCH_CONTAINS), 1);

    // 77 can't come from a match in three bytes, so it shows whether the length was written.
    WORD len = 77;
    MatchStringInBuffer("abc", 3, "b", 1, MATCH_ANY, 0, 0, 0, 0, &len, Lmbcs());
    EXPECT_EQ(len, 77);  // kind 0 searches nothing and leaves the length alone
    MatchStringInBuffer("abc", 3, "bc", 2, MATCH_CONTAINS, 0, 0, 0, 0, &len, Lmbcs());
    EXPECT_EQ(len, 2);
}

// One replacement call: set the options after construction, then call Run. cut is valid once Run
// has returned.
struct Replace {
    Replace(std::string t, std::string s, std::string r)
        : text(std::move(t)), search(std::move(s)), replacement(std::move(r)) {}
    std::string text, search, replacement;
    bool sameLength = false;
    Options o;
    // Size of the output area including the terminating zero, so the result holds at most room - 1
    // bytes.
    size_t room = 4096;
    bool cut = false;
    std::string Run() {
        std::vector<char> out(room);
        text_search_options opts{o.wild, o.cs, o.as, o.word, Lmbcs()};
        WORD n = ReplaceText(text.data(), static_cast<WORD>(text.size()), search.data(),
                             static_cast<WORD>(search.size()), replacement.data(), static_cast<WORD>(replacement.size()),
                             sameLength, opts, out.data(), out.size(), &cut);
        EXPECT_EQ(n, std::strlen(out.data()));
        return std::string(out.data(), n);
    }
};

TEST(ReplaceText, EveryMatchOnce) {
    EXPECT_EQ((Replace("banana", "a", "bb").Run()), "bbbnbbnbb");
    EXPECT_EQ((Replace("banana", "an", "AN").Run()), "bANANa");
    EXPECT_EQ((Replace("banana", "x", "y").Run()), "banana");
    EXPECT_EQ((Replace("aaa", "a", "aa").Run()), "aaaaaa");  // not recursive
    EXPECT_EQ((Replace("banana", "a", "").Run()), "bnn");
    Replace same{"banana", "na", "XXXXXX"};
    same.sameLength = true;
    // Both matches have two bytes, so each takes two bytes of the six-byte replacement: "ba" +
    // "XX" + "XX".
    EXPECT_EQ(same.Run(), "baXXXX");
    Replace shortSame{"banana", "na", "X"};
    shortSame.sameLength = true;  // never more than the replacement holds
    EXPECT_EQ(shortSame.Run(), "baXX");
    Replace wild{"a cat and a cot", "c?t", "dog"};
    wild.o.wild = 1;
    EXPECT_EQ(wild.Run(), "a dog and a dog");
    Replace word{"cat concat cats cat", "cat", "dog"};
    word.o.word = 1;
    EXPECT_EQ(word.Run(), "dog concat cats dog");
}

TEST(ReplaceText, ResultLongerThanTheAreaIsCut) {
    Replace r{std::string(3000, 'a'), "a", "bb"};
    std::string out = r.Run();
    // The full result would be 6000 bytes; 4095 fit beside the terminating zero.
    EXPECT_EQ(out.size(), 4095u);
    EXPECT_TRUE(r.cut);
    EXPECT_EQ(out, std::string(4095, 'b'));

    // The cut keeps whole characters: a three-byte character does not fit in two bytes.
    Replace mb{"ab", "b", "\x14\x4e\x2d\x14\x4e\x2d"};
    // 'a' and one character take 4 bytes and the zero a fifth; the second character would need 8
    // in all.
    mb.room = 6;
    EXPECT_EQ(mb.Run(), std::string("a\x14\x4e\x2d"));
    EXPECT_TRUE(mb.cut);

    Replace fits{"abc", "b", "x"};
    EXPECT_EQ(fits.Run(), "axc");
    EXPECT_FALSE(fits.cut);
}

}  // namespace

namespace {

// Collects log lines while it lives.
struct Log {
    Log() { ZVPTestCaptureLog(&Log::Collect, this); }
    // Unhooks the collector, which would otherwise be called with a pointer to a dead object.
    ~Log() { ZVPTestCaptureLog(nullptr, nullptr); }
    static void Collect(const char *line, void *self) { static_cast<Log *>(self)->lines.push_back(line); }
    std::vector<std::string> lines;
};

class ReplaceInOperation : public ::testing::Test {
protected:
    zvtest::ScratchEnv env_;
    std::unique_ptr<ZADLsiSession> session_ = std::make_unique<ZADLsiSession>();
    std::unique_ptr<chunk_context> context_ = std::make_unique<chunk_context>();
    TavixRTChunk chunk_{nullptr, nullptr};

    void SetUp() override {
        session_->InitializeProduct();
        context_->session = session_.get();
        // The context keeps a pointer to chunk_, so options a test sets on the chunk later count
        // in the next Run.
        context_->chunk = &chunk_;
    }
    std::string Run(const std::string &text) {
        WORD n = ReplaceTextInBuffer(text.data(), static_cast<WORD>(text.size()), context_.get());
        EXPECT_EQ(n, std::strlen(session_->scratch2));
        return std::string(session_->scratch2, n);
    }
};

TEST_F(ReplaceInOperation, ReadsTheOperationAndTheChunkOptions) {
    context_->action = 2392;
    context_->str1 = "bb";
    context_->str2 = "a";
    EXPECT_EQ(Run("banana"), "bbbnbbnbb");
    // A length in p1 or p2 shortens its string, and 0 takes it whole. Here "X" replaces "an", so
    // "banana" becomes "b" + "X" + "X" + "a".
    context_->str1 = "XYZ";
    context_->p1 = 1;  // replacement length
    context_->str2 = "anx";
    context_->p2 = 2;  // search length
    EXPECT_EQ(Run("banana"), "bXXa");
    // This action fits the replacement to the match, so each "na" takes two of the six X's.
    context_->action = 2399;
    context_->p1 = 0;
    context_->str1 = "XXXXXX";
    context_->str2 = "na";
    context_->p2 = 0;
    EXPECT_EQ(Run("banana"), "baXXXX");

    context_->action = 2392;
    context_->str1 = "dog";
    context_->str2 = "CAT";
    chunk_.CaseSensitive = 1;
    EXPECT_EQ(Run("cat CAT"), "cat dog");
    chunk_.CaseSensitive = 0;
    chunk_.SearchWordBoundaries = 1;
    EXPECT_EQ(Run("cat cats"), "dog cats");
    context_->str2 = "c?t";
    EXPECT_EQ(Run("cat cot"), "cat cot");
    // The same pattern now matches both words; before, '?' was a plain character and nothing
    // changed.
    context_->wildcards = 1;
    EXPECT_EQ(Run("cat cot"), "dog dog");
}

TEST_F(ReplaceInOperation, LongResultIsCutAndLogged) {
    context_->action = 2392;
    context_->str1 = "bbb";
    context_->str2 = "a";
    GlobalSuppressMessages = 0;  // every new item sets it again
    // Capturing starts after the set-up, so the single line expected below comes from the
    // replacement.
    Log log;
    // 2000 matches of three bytes would give 6000, more than scratch2 takes here.
    std::string out = Run(std::string(2000, 'a'));
    EXPECT_EQ(out, std::string(4095, 'b'));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("longer than 4095 bytes and was cut"), std::string::npos) << log.lines[0];
    EXPECT_EQ(session_->scratch2[4095], '\0');
}

}  // namespace
