/*
 * Checks a Base64 encoder, its decoder and its line layouts by comparing their text with a slow
 * reference built here from the same bytes. Expected chains Reference, which makes the letters,
 * with Lines, which breaks, indents or escapes them, while Encode and Streamed run the code under
 * test with the same mode. Random input comes from fixed seeds, so a failure repeats. The same
 * text is demanded from plain buffers, files, the session cache and a renderer reached through
 * hooks. The selected group encoder and the render hooks outlive a test, so the tests that change
 * them put them back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/scratch_env.h"
#include "toolkit/encode/base64.h"
#include "toolkit/encode/base64_lines.h"
#include "toolkit/session/segment_cache.h"

namespace {

using Bytes = std::vector<BYTE>;

// The same n and seed give the same bytes in each run, because the sequence of mt19937 is fixed by
// the standard; each byte is the low eight bits of one draw.
Bytes Random(size_t n, unsigned seed = 1) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto &x : b) x = BYTE(gen());
    return b;
}

Bytes Of(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Plain Base64 of the bytes, written the simplest way, as the reference.
std::string Reference(const Bytes &in) {
    static const char *letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        // Packs up to three bytes into 24 bits, first byte highest, with missing bytes left as
        // zero. "fo" gives 0x666F00, whose six-bit values 25, 38 and 60 are "Zm8"; the fourth
        // place has no byte behind it and becomes '='.
        DWORD v = DWORD(in[i]) << 16;
        if (i + 1 < in.size()) v |= DWORD(in[i + 1]) << 8;
        if (i + 2 < in.size()) v |= in[i + 2];
        out += letters[(v >> 18) & 63];
        out += letters[(v >> 12) & 63];
        out += i + 1 < in.size() ? letters[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? letters[v & 63] : '=';
    }
    return out;
}

// The reference text laid out in lines of `width` with `end`; mode 2's continuation
// space opens every line after the first; json escapes.
std::string Lines(const std::string &letters, size_t width, const std::string &end, bool continuation, bool json) {
    std::string out;
    // The line end follows the last line too, and empty letters give an empty text. The
    // continuation space comes on top of `width`, so it does not reduce the letters on its line.
    for (size_t at = 0; at < letters.size(); at += width) {
        if (at && continuation) out += ' ';
        out += letters.substr(at, width) + end;
    }
    if (!json) return out;
    // Escaping runs after the layout, so the width counts letters before they grow, and the line
    // ends just added are escaped as well.
    std::string escaped;
    for (char c : out) escaped += c == '/' ? "\\/" : c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
    return escaped;
}

// Builds the text the encoder has to match for a mode. Without breaks the modes differ only in the
// slash escaping of mode 3; with breaks, mode 2 takes 72 letters a line and the others 76.
std::string Expected(const Bytes &in, WORD mode, DWORD breaks) {
    std::string letters = Reference(in);
    // A width beyond the length of the text puts it on one line, and the empty line end adds
    // nothing.
    if (!breaks) return Lines(letters, letters.size() + 1, "", false, mode == 3);
    switch (mode) {
    case 0: return Lines(letters, 76, "\r\n", false, false);
    case 2: return Lines(letters, 72, "\n", true, false);
    case 3: return Lines(letters, 76, "\r\n", false, true);
    // Mode 1 lands here, and so does a number without a case of its own, such as the 7 used in
    // LineLayoutLengths.
    default: return Lines(letters, 76, "\n", false, false);
    }
}

std::string Encode(const Bytes &in, WORD mode, DWORD breaks, DWORD *count = nullptr) {
    // Three characters per byte cover the longest layout: in mode 3, 57 bytes can grow to 152
    // escaped slashes plus 4 characters of line end, 156 against 171. The 64 extra take the
    // padding and last line end of short input. The '#' fill lets the check below tell a written
    // terminator from untouched memory.
    std::vector<char> out(in.size() * 3 + 64, '#');
    DWORD n = GenerateBase64StreamFromBuffer(nullptr, out.data(), in.data(), DWORD(in.size()), nullptr, mode, breaks);
    if (count) *count = n;
    // Empty input is left out because the encoder then writes nothing, not even the terminator, as
    // NothingWithoutDataOrTarget shows.
    if (!in.empty()) {
        EXPECT_EQ(out[n], '\0');
    }
    return std::string(out.data(), n);
}

std::string Decode(const std::string &text) {
    // Four letters carry three bytes, so this bound holds for text with junk or padding too, which
    // yields fewer. The spare byte keeps the buffer non-empty when the text is empty.
    Bytes out(text.size() * 3 / 4 + 1, 0xEE);
    DWORD n = B64ToBinaryL(text.data(), out.data(), DWORD(text.size()));
    EXPECT_LE(n, text.size() * 3 / 4);
    return std::string(out.begin(), out.begin() + n);
}

using zvtest::CaptureFile;

}  // namespace

TEST(Base64, StandardVectors) {
    // The lengths one to six meet each remainder of three twice, and so each form of padding:
    // "==", "=" and none.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"f", "Zg=="},     {"fo", "Zm8="},        {"foo", "Zm9v"},        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto &[plain, text] : cases) {
        EXPECT_EQ(Encode(Of(plain), 0, 0), text);
        EXPECT_EQ(Decode(text), plain);
    }
}

TEST(Base64, LineLayoutLengths) {
    struct Case {
        size_t bytes;
        WORD mode;
        DWORD breaks;
        size_t length;
    };
    // 58 bytes make 80 letters on two lines, hence 84 with CR LF and 82 with LF. 108 bytes in mode
    // 2 make two lines of 72 letters, two LFs and one space, hence 147. 1000 bytes make 334
    // groups, hence 1336 without breaks.
    const Case cases[] = {
        {1, 0, 1, 6},      {1, 1, 1, 5},      {2, 0, 1, 6},    {57, 0, 1, 78},  {57, 1, 1, 77},
        {58, 0, 1, 84},    {58, 1, 1, 82},    {108, 2, 1, 147}, {1000, 0, 0, 1336}, {1000, 1, 0, 1336},
        {1000, 2, 0, 1336}, {57, 7, 1, 77},
    };
    for (const Case &c : cases) {
        Bytes in = Random(c.bytes);
        std::string text = Encode(in, c.mode, c.breaks);
        EXPECT_EQ(text.size(), c.length) << c.bytes << " bytes, mode " << c.mode << ", breaks " << c.breaks;
        EXPECT_EQ(text, Expected(in, c.mode, c.breaks));
    }
    EXPECT_EQ(Encode(Of("a"), 0, 1), "YQ==\r\n");
    EXPECT_EQ(Encode(Of("a"), 1, 1), "YQ==\n");
    std::string unbroken = Encode(Random(1000), 0, 0);
    EXPECT_EQ(unbroken.find_first_of("\r\n "), std::string::npos);
}

TEST(Base64, ModeTwoFoldsWithContinuationLines) {
    // 54 bytes fill a line of 72 letters, so 108 fill two. The first LF is at 72, the space at 73,
    // the second line's letters run from 74 to 145, and the last LF is at 146.
    std::string text = Encode(Random(108), 2, 1);
    ASSERT_EQ(text.size(), 147u);
    EXPECT_EQ(text[72], '\n');
    EXPECT_EQ(text[73], ' ');
    EXPECT_EQ(text.substr(146), "\n");

    text = Encode(Random(55), 2, 1);  // one full line and one of four letters
    EXPECT_EQ(text.size(), 72u + 2 + 4 + 1);
    EXPECT_EQ(text.substr(72, 2), "\n ");

    text = Encode(Random(54), 2, 1);  // exactly one line: no space after it
    EXPECT_EQ(text.size(), 73u);
}

TEST(Base64, JsonModeEscapesSlashesAndLineEnds) {
    Bytes slashes(57, 0xFF);  // 76 letters '/': each grows by one, then one escaped CR LF
    std::string expected;
    for (int i = 0; i < 76; ++i) expected += "\\/";
    EXPECT_EQ(Encode(slashes, 3, 1), expected + "\\r\\n");
    // Without breaks only the slashes change.
    EXPECT_EQ(Encode(Bytes(3, 0xFF), 3, 0), "\\/\\/\\/\\/");
    // 56, 57 and 58 lie on both sides of a full line of 57 bytes, where an off-by-one in the
    // breaks would show.
    for (size_t n : {1, 56, 57, 58, 200, 1000}) {
        Bytes in = Random(n, unsigned(n));
        EXPECT_EQ(Encode(in, 3, 1), Expected(in, 3, 1)) << n;
    }
}

// Every group encoder the processor has gives the same text.
class Base64Encoders : public ::testing::TestWithParam<b64::Encoder> {
protected:
    // A skip here leaves out the test body but not TearDown, so the encoder is put back in that
    // case too.
    void SetUp() override {
        if (!b64::SelectEncoder(GetParam())) GTEST_SKIP() << "the processor lacks this encoder";
    }
    // Back to the widest.
    void TearDown() override {
        // Goes from the widest down and stops at the first one the processor accepts, so tests
        // that run later do not inherit the encoder chosen for this one.
        for (b64::Encoder e : {b64::Encoder::kVbmi, b64::Encoder::kSsse3, b64::Encoder::kTable})
            if (b64::SelectEncoder(e)) break;
    }
};

std::string EncoderName(const ::testing::TestParamInfo<b64::Encoder> &info) {
    // Indexed by the enumerator's value, so the names have to stay in the order of the enum.
    // GoogleTest wants them unique and made of letters, digits and underscores.
    static const char *const kNames[] = {"Table", "Ssse3", "Vbmi"};
    return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Each, Base64Encoders,
                         ::testing::Values(b64::Encoder::kTable, b64::Encoder::kSsse3, b64::Encoder::kVbmi),
                         EncoderName);

TEST_P(Base64Encoders, EveryLengthRoundTripsInEveryMode) {
    // 300 bytes go past five full lines in both widths (5 * 57 = 285, 5 * 54 = 270), so each
    // remainder of three and each position within a line occurs.
    for (size_t n = 0; n <= 300; ++n) {
        Bytes in = Random(n, unsigned(n + 7));
        std::string plain(in.begin(), in.end());
        for (WORD mode : {0, 1, 2, 3})
            for (DWORD breaks : {0u, 1u}) {
                std::string text = Encode(in, mode, breaks);
                ASSERT_EQ(text, Expected(in, mode, breaks)) << n << " bytes, mode " << mode << ", breaks " << breaks;
                // Mode 3 cannot be decoded directly: its escaped line ends contain 'r' and 'n',
                // which are Base64 letters, and the decoder would take them as data.
                if (mode != 3) {
                    EXPECT_EQ(Decode(text), plain) << n << " bytes, mode " << mode;
                }
                // Exact in every mode: a caller may size its buffer from it.
                EXPECT_EQ(Base64StreamLengthFromBuffer(in.data(), DWORD(n), mode, breaks), text.size())
                    << n << " bytes, mode " << mode << ", breaks " << breaks;
            }
    }
}

// Whole lines go to a FILE or a plain buffer many at a time: every line count around the
// size of such a batch (52 to 58 lines by layout), in every layout, with and without a
// tail, gives the same text in both targets.
TEST_P(Base64Encoders, LinesWrittenInBatchesKeepTheirLayout) {
    struct Case {
        WORD mode;
        DWORD breaks;
        bool indented;
    };
    const Case cases[] = {{0, 1, false}, {1, 1, false}, {2, 1, false}, {2, 1, true},
                          {3, 1, false}, {0, 0, false}, {3, 0, false}};
    for (const Case &c : cases) {
        const b64::Layout layout = b64::MakeLayout(c.mode, c.breaks, c.indented);
        for (size_t lines : {0, 1, 2, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 104, 105, 116, 117, 175, 400})
            for (size_t tail : {size_t(0), size_t(1), size_t(layout.line_bytes - 1)}) {
                const size_t n = lines * layout.line_bytes + tail;
                Bytes in = Random(n, unsigned(n + c.mode));
                std::string expected;
                // Expected knows no indented layout, so it is built here: lines of 68 letters,
                // each opened by a space, the first included, unlike the continuation space of
                // plain mode 2.
                if (c.indented) {
                    const std::string letters = Reference(in);
                    for (size_t at = 0; at < letters.size(); at += 68) expected += " " + letters.substr(at, 68) + "\n";
                } else {
                    expected = Expected(in, c.mode, c.breaks);
                }
                std::vector<char> out(n * 3 + 64, '#');
                b64::Sink buffer(out.data());
                b64::PutAll(buffer, layout, in.data(), n);
                // Finish has to come before count and the terminator are checked. The NUL is not
                // part of the count, and it is expected even when n is 0.
                buffer.Finish();
                ASSERT_EQ(std::string(out.data(), buffer.count()), expected)
                    << lines << " lines + " << tail << ", mode " << c.mode << ", breaks " << c.breaks;
                ASSERT_EQ(out[buffer.count()], '\0');
                // Finish is not called for the file, so the complete text has to be there once
                // PutAll is done and the sink has gone out of scope at the end of the lambda.
                std::string filed = CaptureFile([&](FILE *f) {
                    b64::Sink file(f);
                    b64::PutAll(file, layout, in.data(), n);
                });
                ASSERT_EQ(filed, expected) << lines << " lines + " << tail << ", mode " << c.mode;
            }
    }
}

TEST(Base64, DecoderSkipsJunkAndPadding) {
    EXPECT_EQ(Decode("\r\n  --> ::Zm9vYmFy"), "foobar");
    EXPECT_EQ(Decode("Zm9v\r\nYmFy\r\n"), "foobar");
    EXPECT_EQ(Decode("Zg=="), "f");
    EXPECT_EQ(Decode("Zm9v"), "foo");
    // The explicit length is needed because a string built from the bare literal would end at the
    // first NUL. 9 is no octal digit, so "\09" is a NUL followed by the letter '9'.
    EXPECT_EQ(Decode(std::string("Zm\0\09v", 6)), "foo");  // NULs inside the length are skipped
    EXPECT_EQ(Decode("=Zm9v"), "foo");                     // decoding starts at the '=' and ignores it
    EXPECT_EQ(Decode(""), "");
    EXPECT_EQ(B64ToBinaryL(nullptr, nullptr, 4), 0u);
    EXPECT_EQ(cvt_ascii('A'), 0);
    EXPECT_EQ(cvt_ascii('/'), 63);
    // Padding has a code of its own, apart from the -1 for characters outside the alphabet.
    EXPECT_EQ(cvt_ascii('='), -2);
    EXPECT_EQ(cvt_ascii('-'), -1);
}

TEST(Base64, LengthFormula) {
    Bytes in = Random(1000);
    EXPECT_EQ(Base64StreamLengthFromBuffer(nullptr, 10, 0, 1), 0u);
    EXPECT_EQ(Base64StreamLengthFromBuffer(in.data(), 0, 0, 1), 0u);
    EXPECT_EQ(Base64StreamLengthFromBuffer(in.data(), 1000, 0, 0), 1336u);
    EXPECT_EQ(Base64StreamLengthFromBuffer(in.data(), 108, 2, 1), 147u);  // line, LF, space, line, LF
    const BYTE slashes[] = {0xFF, 0xFF, 0xFF};                            // "////"
    EXPECT_EQ(Base64StreamLengthFromBuffer(slashes, 3, 3, 1), 12u);        // "\/" four times, then \r\n
    EXPECT_EQ(Base64StreamLengthFromBuffer(slashes, 3, 3, 0), 8u);
}

TEST(Base64, FileTargetWritesTheSameText) {
    for (WORD mode : {0, 1, 2, 3}) {
        Bytes in = Random(40000, mode);
        // Starts at 1 so that the 0 expected below must come from the call: with a file as target
        // the function returns 0, not the number of characters written.
        DWORD result = 1;
        std::string text = CaptureFile([&](FILE *f) {
            result = GenerateBase64StreamFromBuffer(nullptr, nullptr, in.data(), DWORD(in.size()), f, mode, 1);
        });
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(text, Expected(in, mode, 1)) << "mode " << mode;
    }
}

TEST(Base64, NothingWithoutDataOrTarget) {
    char out[16] = "unchanged";
    Bytes in = Of("abc");
    EXPECT_EQ(GenerateBase64StreamFromBuffer(nullptr, nullptr, in.data(), 3, nullptr, 0, 1), 0u);
    EXPECT_EQ(GenerateBase64StreamFromBuffer(nullptr, out, nullptr, 3, nullptr, 0, 1), 0u);
    EXPECT_EQ(GenerateBase64StreamFromBuffer(nullptr, out, in.data(), 0, nullptr, 0, 1), 0u);
    // Shows that the refused calls left the buffer alone and did not even store a terminator at
    // its start.
    EXPECT_STREQ(out, "unchanged");
}

TEST(Base64, RewrappingLaysOutEncodedText) {
    Bytes in = Random(500);
    std::string letters = Reference(in);
    for (WORD mode : {0, 1, 2, 3}) {
        std::vector<char> out(2000);
        // The input here is letters, not bytes, so the call only lays them out. 500 bytes give 668
        // letters including one '='; even if each were an escaped slash, nine lines in mode 3
        // would take 1372 characters of the 2000.
        DWORD n = IncludeBase64Stream(nullptr, out.data(), letters.data(), DWORD(letters.size()), nullptr, mode, 1);
        EXPECT_EQ(std::string(out.data(), n), Expected(in, mode, 1)) << "mode " << mode;
    }
}

class Base64Session : public ::testing::Test {
protected:
    Base64Session() : session(std::make_unique<ZADLsiSession>()) {}
    // Asks for the stored length first and sizes the string by it, so the copy fills it exactly
    // and a wrong stored length shows up in the comparison.
    std::string Cached(const char *name) {
        std::string out(session->LengthOfCachedStuff(name), '\0');
        session->CopyFromCachedStuff(DWORD(out.size()), name, out.data());
        return out;
    }
    // Declared before the session because members are built in this order and destroyed in
    // reverse: the environment is ready before the session starts and outlasts it.
    zvtest::ScratchEnv env;
    std::unique_ptr<ZADLsiSession> session;
};

TEST_F(Base64Session, BufferToCacheStoresInBlocks) {
    Bytes in = Random(100000);
    DWORD n = GenerateBase64StreamFromBufferToCache(session.get(), in.data(), DWORD(in.size()), "Image001", 0, 1);
    std::string expected = Expected(in, 0, 1);
    EXPECT_EQ(n, expected.size());
    EXPECT_EQ(Cached("Image001"), expected);

    // A null name stores the text under "n/a".
    n = GenerateBase64StreamFromBufferToCache(session.get(), in.data(), 100, nullptr, 1, 1);
    EXPECT_EQ(Cached("n/a"), Expected(Bytes(in.begin(), in.begin() + 100), 1, 1));
    EXPECT_EQ(n, Cached("n/a").size());
}

namespace {

// Feeds the bytes to the streaming encoder in pieces of the given sizes, in turn.
std::string Streamed(const Bytes &in, WORD mode, const std::vector<size_t> &pieces, const char *lineEnd = nullptr) {
    std::vector<char> out(in.size() * 3 + 64);
    base64_stream_state state{};
    state.output = out.data();
    state.mode = mode;
    if (lineEnd) {
        state.line_end = lineEnd;
        state.line_end_length = WORD(std::strlen(lineEnd));
    }
    size_t at = 0;
    for (size_t i = 0; at < in.size(); ++i) {
        // The last piece is cut to what is left: 20000 bytes in pieces of 16384 go in as 16384 and
        // 3616.
        size_t n = std::min(pieces[i % pieces.size()], in.size() - at);
        EXPECT_EQ(GenerateBase64StreamFromAttachment_Fragment(in.data() + at, DWORD(n), &state), 0);
        at += n;
    }
    // Completes the text after the last piece; its result is the length of the whole text, not
    // just of the part it adds.
    DWORD total = Base64StreamFinish(&state);
    EXPECT_EQ(total, std::strlen(out.data()));
    return std::string(out.data(), total);
}

}  // namespace

TEST(Base64Stream, PiecesGiveTheSameTextAsOneBuffer) {
    // Most of these sizes are no multiple of three, so pieces end inside a group; 57 ends on a
    // line of the 76-letter modes. The lengths below surround one line (54 and 57 bytes) and hit
    // two (108 and 114).
    const std::vector<std::vector<size_t>> splits = {{1}, {2}, {5, 1, 7}, {57}, {100, 3}, {16384}};
    for (size_t n : {0, 1, 2, 3, 53, 54, 55, 56, 57, 58, 108, 114, 1000, 20000})
        for (WORD mode : {0, 1, 2, 3}) {
            Bytes in = Random(n, unsigned(n * 4 + mode));
            for (const auto &split : splits)
                ASSERT_EQ(Streamed(in, mode, split), Expected(in, mode, 1)) << n << " bytes, mode " << mode;
        }
}

TEST(Base64Stream, AttachmentLayoutIndentsModeTwo) {
    Bytes in = Random(200);
    // Giving a line end switches mode 2 to the indented layout of 68 letters. 200 bytes make 268
    // letters, so three full lines and one of 64.
    std::string text = Streamed(in, 2, {13}, "\n");
    std::string letters = Reference(in);
    std::string expected;
    for (size_t at = 0; at < letters.size(); at += 68) expected += " " + letters.substr(at, 68) + "\n";
    EXPECT_EQ(text, expected);
    // The line end is passed as raw CR LF, yet mode 3 still writes it escaped.
    EXPECT_EQ(Streamed(in, 3, {64}, "\r\n"), Expected(in, 3, 1));
    EXPECT_EQ(Streamed(in, 1, {64}, "\n"), Expected(in, 1, 1));
}

TEST(Base64Stream, FileAndCacheTargets) {
    zvtest::ScratchEnv env;
    auto session = std::make_unique<ZADLsiSession>();
    Bytes in = Random(5000);

    std::string text = CaptureFile([&](FILE *f) {
        base64_stream_state state{};
        state.file = f;
        state.mode = 0;
        GenerateBase64StreamFromAttachment_Fragment(in.data(), DWORD(in.size()), &state);
        // Unlike GenerateBase64StreamFromBuffer, the stream reports the text's length for a file
        // target too.
        EXPECT_EQ(Base64StreamFinish(&state), Expected(in, 0, 1).size());
    });
    EXPECT_EQ(text, Expected(in, 0, 1));

    base64_stream_state state{};
    state.session = session.get();
    std::strcpy(state.cache_name, "att.gif");
    state.mode = 2;
    // 2500 is one more than a multiple of three, so the second call has to complete a group the
    // first one began.
    GenerateBase64StreamFromAttachment_Fragment(in.data(), 2500, &state);
    GenerateBase64StreamFromAttachment_Fragment(in.data() + 2500, 2500, &state);
    Base64StreamFinish(&state);
    std::string cached(session->LengthOfCachedStuff("att.gif"), '\0');
    session->CopyFromCachedStuff(DWORD(cached.size()), "att.gif", cached.data());
    EXPECT_EQ(cached, Expected(in, 2, 1));
}

namespace {

// Collects what the flush hook receives. It is a global because the hook is a plain function and
// ignores its context pointer; the test clears it before use.
struct RenderOutput {
    std::string text;
    int flushes = 0;
} gRendered;

DWORD RenderSize(xml_properties *) { return 1000; }
STATUS RenderFlush(xml_properties *, const char *text, DWORD length) {
    // Goes by the given length and does not count on a terminator after the text.
    gRendered.text.append(text, length);
    ++gRendered.flushes;
    return 0;
}

}  // namespace

TEST(Base64Lines, RenderBufferHandsTextToTheRenderer) {
    gBase64RenderHooks = {RenderSize, RenderFlush};
    gRendered = {};
    Bytes in = Random(3000);
    // Smaller than the whole text, which is 4000 letters and 53 LFs, so it fits only because the
    // buffer is reused after each hand-over.
    std::vector<char> out(4000);
    auto *context = reinterpret_cast<xml_properties *>(&gRendered);  // only passed through
    DWORD staged;
    {
        b64::Sink sink(out.data(), context);
        b64::PutAll(sink, b64::MakeLayout(1, 1), in.data(), in.size());
        sink.Finish();
        // With a renderer, the count covers only the text still staged in `out`, not what was
        // handed over; the comparison below therefore joins the two parts.
        staged = sink.count();
    }
    // The hooks are global, so they are cleared before the checks, once the sink that used them is
    // gone.
    gBase64RenderHooks = {nullptr, nullptr};
    // Handed over whenever more than 500 characters were staged.
    EXPECT_GE(gRendered.flushes, 7);
    EXPECT_LE(staged, 500u);
    EXPECT_EQ(gRendered.text + std::string(out.data(), staged), Expected(in, 1, 1));
}
