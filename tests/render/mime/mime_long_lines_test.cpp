// Lines of converted mail with the real renderer: a text part whose lines would pass what a
// message may carry goes out quoted-printable in every target (a file, the caller's
// buffer, MIME parts in the note), its long words come back whole and its text exactly; a
// body without such a line goes out as the renderer wrote it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mime_fixture.h"
#include "render/html/render_kit.h"
#include "render/mime/mime_codecs.h"
#include "render/mime/mime_part_export.h"
#include "render/mime/mime_parts.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/session/session.h"

namespace {

// Exports a one-paragraph body as a message into the folder; the file's path.
std::string ExportBody(const zvtest::ScratchFolder &folder, const std::string &text, const std::string &name) {
    const zvtest::RenderFixture fixture{
        "text", [&](zvtest::RecordBuilder &b) { b.PabDefinition(1).PabReference(1).Text(text).Paragraph(); }, {}, {}};
    zvtest::RenderKit kit(fixture);
    const std::string path = folder.path(name);
    kit.item()->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    return path;
}

// The transfer encoding of the HTML part, the longest line of the file, and whether the
// decoded HTML holds the word whole.
const char kScript[] =
    "import sys, email, email.policy\n"
    "raw = open(sys.argv[1], 'rb').read()\n"
    "m = email.message_from_bytes(raw, policy=email.policy.strict)\n"
    "word = open(sys.argv[1] + '.word').read()\n"
    "html = m.get_body(('html',))\n"
    "print(html['Content-Transfer-Encoding'], max(len(l) for l in raw.split(b'\\n')) <= 998,\n"
    "      word in html.get_content())\n";

TEST(MimeLongLines, ALongWordGoesOutQuotedPrintableAndStaysWhole) {
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    struct Case {
        size_t length;
        const char *expected;
    };
    zvtest::ScratchFolder folder;
    for (const Case c : {Case{12000, "quoted-printable True True\n"}, Case{300, "None True True\n"}}) {
        SCOPED_TRACE(c.length);
        std::string word;
        for (int i = 0; word.size() < c.length; ++i) word += "w" + std::to_string(i) + "-";
        const std::string path =
            ExportBody(folder, "Before " + word + " after", "long" + std::to_string(c.length) + ".eml");
        zvtest::WriteFile(path + ".word", word);
        EXPECT_EQ(RunPythonScript("python3", kScript, path), c.expected);
    }
}

// The window scan that decides whether a part goes out quoted-printable gives the same
// answer as measuring every line: lines just below, at and above the limit, with LF, CR
// LF, a lone CR, a CR LF split at the window's edge, and the last line without a line end.
constexpr size_t kMax = 8;

// Texts around the limit kMax: lines just below, at and above it with every kind of line
// end, and every mix of short lines, line ends and long runs, from a fixed seed.
std::vector<std::string> TextsAroundTheLimit() {
    std::vector<std::string> texts = {"", "\n", "\r\n", "\n\n\n"};
    for (size_t n = kMax - 2; n <= kMax + 2; ++n) {
        const std::string line(n, 'x');
        for (const char *end : {"", "\n", "\r\n", "\r", "\rx\n"}) {
            texts.push_back(line + end);
            texts.push_back(line + end + "tail\n");
            texts.push_back("ab\ncd\r\n" + line + end);
            texts.push_back(std::string(kMax, 'y') + "\r\n" + line + end + "\n" + std::string(kMax, 'z'));
        }
    }
    // Every mix of short lines, line ends and long runs, from a fixed seed.
    uint32_t seed = 7;
    for (int i = 0; i < 2000; ++i) {
        std::string text;
        const int pieces = 1 + static_cast<int>((seed = seed * 1103515245u + 12345u) >> 16) % 12;
        for (int p = 0; p < pieces; ++p) {
            seed = seed * 1103515245u + 12345u;
            const unsigned r = seed >> 16;
            if (r % 5 == 0) text += "\r\n";
            else if (r % 5 == 1) text += "\n";
            else if (r % 5 == 2) text += "\r";
            else text += std::string(r % 11, 'a');
        }
        texts.push_back(text);
    }
    return texts;
}

TEST(MimeLongLines, WindowScanAgreesWithTheLongestLine) {
    for (const std::string &text : TextsAroundTheLimit()) {
        for (size_t max : {kMax, size_t{1}, size_t{0}}) {
            EXPECT_EQ(AnyLineLonger(text, max), LongestLine(text) > max) << '"' << text << "\" max " << max;
        }
    }
}

// The watch over a text given in pieces gives the same answer as over the whole text, with
// the text cut at every place (a line or a CR LF split between pieces, a piece that holds
// no line end, empty pieces), in two and in three pieces and byte by byte; a Reset
// forgets what came before.
TEST(MimeLongLines, WatchOverPiecesAgreesWithTheWholeText) {
    for (const std::string &text : TextsAroundTheLimit()) {
        const std::string_view all(text);
        for (size_t max : {kMax, size_t{1}, size_t{0}}) {
            const bool expected = LongestLine(text) > max;
            const auto answer = [&](std::initializer_list<size_t> cuts) {
                LongLineWatch watch(max);
                watch.Add(std::string(2 * max + 3, 'q'));  // a line too long, forgotten
                watch.Reset();
                size_t from = 0;
                for (size_t cut : cuts) {
                    watch.Add(all.substr(from, cut - from));
                    from = cut;
                }
                watch.Add(all.substr(from));
                return watch.Longer();
            };
            for (size_t cut = 0; cut <= text.size(); ++cut) {
                ASSERT_EQ(answer({cut}), expected) << '"' << text << "\" max " << max << " cut " << cut;
                if (text.size() > 2 * kMax + 4) continue;  // three pieces for the short texts
                for (size_t second = cut; second <= text.size(); ++second)
                    ASSERT_EQ(answer({cut, second}), expected)
                        << '"' << text << "\" max " << max << " cuts " << cut << ", " << second;
            }
            LongLineWatch bytes(max);
            for (char ch : text) bytes.Add(std::string_view(&ch, 1));
            EXPECT_EQ(bytes.Longer(), expected) << '"' << text << "\" max " << max << " byte by byte";
        }
    }
}

// The thread keeps a large text/html part's memory for its next conversion, its pages left
// for the system to take back: mails of different sizes converted in turn (the smaller one
// into the larger one's pages, in two sessions alive at once) each give the message they
// give when converted alone on a fresh thread, and converting again gives it again.
TEST(MimeLongLines, LargeHtmlTextKeptBetweenConversionsGivesEachMailItsOwnMessage) {
    const auto body = [](char letter, int paragraphs) {
        return [=](zvtest::RecordBuilder &b) {
            b.PabDefinition(1).PabReference(1);
            for (int p = 0; p < paragraphs; ++p) {
                std::string text;
                while (text.size() < 30000) text += std::string(7, letter) + std::to_string(p) + ' ';
                b.Text(text).Paragraph();
            }
            b.Text(std::string("end of ") + letter).Paragraph();
        };
    };
    const zvtest::RenderFixture larger{"larger", body('a', 70), {}, {}};
    const zvtest::RenderFixture smaller{"smaller", body('b', 40), {}, {}};
    // The text/html part of the message written, its headers and body (the message's own
    // headers name the note and the time).
    const auto convert = [](zvtest::RenderKit &kit, const std::string &name) {
        const std::string path = kit.env().path(name);
        kit.item()->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
        const std::string message = zvtest::ReadFile(path);
        const size_t start = message.find("Content-type: text/html");
        const size_t end = message.find("\n--", start);
        return start == std::string::npos || end == std::string::npos ? std::string() : message.substr(start, end - start);
    };
    std::string alone;
    std::thread([&] {
        zvtest::RenderKit kit(smaller);
        alone = convert(kit, "alone.eml");
    }).join();
    ASSERT_GT(alone.size(), size_t{1} << 20);  // past what the thread keeps on the heap
    ASSERT_NE(alone.find("end of b"), std::string::npos);

    zvtest::RenderKit big(larger);
    zvtest::RenderKit small(smaller);
    const std::string first = convert(big, "big1.eml");
    ASSERT_GT(first.size(), alone.size() + (size_t{1} << 20) / 2);
    EXPECT_EQ(convert(small, "small1.eml"), alone);
    EXPECT_EQ(convert(big, "big2.eml"), first);
    EXPECT_EQ(convert(small, "small2.eml"), alone);
}

// The encoder alone: decoding gives every byte back, encoded lines stay within 76
// characters, line ends stay as they were, blanks before a line end and "From " at a line
// start are escaped.
TEST(MimeLongLines, QuotedPrintableKeepsEveryByteWithinShortLines) {
    std::string word(12000, 'x');
    for (size_t i = 0; i < word.size(); i += 7) word[i] = static_cast<char>('a' + i % 26);
    std::string words;
    while (words.size() < 5000) words += "ab cde f ";
    const std::vector<std::string> texts = {
        word,
        words + "\r\n" + words + "\r\n",
        "trailing blanks \t\nand at the end  ",
        "From the top\nFrom here\r\nnot From there",
        "a=b \xCE\xB1\xCE\xB2 \xF0\x9F\x8E\x89 lone\rCR, NUL\0 end",
        std::string(200, '=') + "\n" + std::string(80, ' ') + "x",
        "",
    };
    for (const std::string &text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        for (const char *le : {"\n", "\r\n"}) {
            const std::string encoded = EncodeQuotedPrintableBody(text, le);
            EXPECT_EQ(DecodeQuotedPrintableBody(encoded), text);
            EXPECT_LE(LongestLine(encoded), MIME_QP_LINE_MAX);
            size_t lines = 0;
            for (size_t start = 0, end = 0; start < encoded.size(); start = end + 1, ++lines) {
                end = std::min(encoded.find('\n', start), encoded.size());
                std::string line = encoded.substr(start, end - start);
                const bool crlf = end < encoded.size() && !line.empty() && line.back() == '\r';
                if (crlf) line.pop_back();
                // Soft breaks take le; hard breaks keep the text's own line end.
                if (end < encoded.size() && !line.empty() && line.back() == '=') {
                    EXPECT_EQ(crlf, std::string(le) == "\r\n");
                }
                EXPECT_NE(line.rfind("From ", 0), 0u) << line;
                if (!line.empty()) {
                    EXPECT_NE(line.back(), ' ') << line;
                }
            }
            if (text.size() > 76) {
                EXPECT_GT(lines, 1u);
            }
        }
    }
    EXPECT_EQ(EncodeQuotedPrintableBody("From x\r\n", "\r\n"), "=46rom x\r\n");
    EXPECT_EQ(EncodeQuotedPrintableBody("a \nb\t", "\n"), "a=20\nb=09");
}

// One body in every target. Python reads the message (policy default) and prints each
// defect, "LONG" when a line passes 998 octets, and for each text part its type, its
// transfer encoding and whether its decoded text (the HTML's without its tags) is the
// source's, blanks and line breaks between words aside.
const char kCheck[] = R"PY(
import sys, re, html, email, email.policy
raw = open(sys.argv[1], 'rb').read()
source = ' '.join(open(sys.argv[1] + '.source', encoding='utf-8').read().split())
m = email.message_from_bytes(raw, policy=email.policy.default)
if max(len(l.rstrip(b'\r')) for l in raw.split(b'\n')) > 998: print('LONG')
for p in m.walk():
    for d in p.defects: print('DEFECT', type(d).__name__)
    if p.get_content_maintype() == 'text':
        text = p.get_content()
        if p.get_content_subtype() == 'html': text = html.unescape(re.sub(r'<[^>]*>', ' ', text))
        print(p.get_content_type(), p['Content-Transfer-Encoding'], source in ' '.join(text.split()))
)PY";

enum class Target { kFile, kBuffer, kBufferEvents, kInPlace };

// The message of one target as a file: the exported file, the caller's buffer (the
// render's output in it, or handed on as events) as the session cache collected it and
// exports it, or the MIME parts stored in the note as their export writes
// them (with the alternative text/plain part).
std::string Convert(const zvtest::ScratchFolder &folder, Target target, const std::vector<std::string> &paragraphs,
                    const std::string &name) {
    const zvtest::RenderFixture fixture{"text",
                                        [&](zvtest::RecordBuilder &b) {
                                            b.PabDefinition(1).PabReference(1);
                                            for (const std::string &p : paragraphs) b.Text(p).Paragraph();
                                        },
                                        {},
                                        {}};
    zvtest::RenderKit kit(fixture);
    TavixRTItem *item = kit.item();
    const std::string path = folder.path(name);
    if (target == Target::kFile) {
        item->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    } else if (target == Target::kBuffer || target == Target::kBufferEvents) {
        // As the journal renders a mail: the render hands its blocks on as events.
        const char *properties =
            target == Target::kBufferEvents ? " OutputToEvent='16384' OutputAllToEvent='Yes' RenderBegin='Yes' " : "";
        std::vector<char> buffer(65406, 'x');
        DWORD used = static_cast<DWORD>(buffer.size());
        item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", properties, 0, properties, 0, buffer.data(), &used,
                                    nullptr, nullptr, nullptr, nullptr);
        // The session cache collected the blocks (and names the attachment a large body went
        // to); its export writes the message.
        zvtest::WriteFile(path, zvtest::CaptureFile([&](FILE *file) {
                              EXPECT_EQ(ExportFromCache(kit.session(), kit.note(), file, "ActOnText"), 0);
                          }));
    } else {
        item->ConvertToMIME("Body", nullptr, "Content-type: text/plain; charset=\"us-ascii\"", "HTML", "", 0, "", 0,
                            nullptr);
        zvtest::WriteFile(path, "Subject: stored\n" + zvtest::CaptureFile([&](FILE *file) {
                                    ExportMimePartsToFile(kit.session(), kit.note(), "Body", file, 0);
                                }));
    }
    EXPECT_EQ(item->last_error, 0) << name;
    return path;
}

TEST(MimeLongLines, EveryTargetEncodesLongLinesAndKeepsTheText) {
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    std::string word;
    for (int i = 0; word.size() < 12000; ++i) word += "w" + std::to_string(i) + "-";
    std::string words;
    for (int i = 0; words.size() < 5000; ++i) words += "ab" + std::to_string(i % 97) + " ";
    words.pop_back();
    struct Body {
        const char *name;
        std::vector<std::string> paragraphs;
        const char *html;   // the transfer encodings of the HTML part and of the text/plain part
        const char *plain;
    };
    const std::vector<Body> bodies = {
        {"word", {"Before " + word + " after"}, "quoted-printable", "quoted-printable"},
        {"words", {words}, "None", "None"},
        // Larger than an in-place part: the render puts it in an attachment.
        {"large", std::vector<std::string>(8, word), "quoted-printable", "quoted-printable"},
        {"short", {"A short line"}, "None", "None"},
    };
    zvtest::ScratchFolder folder;
    const std::vector<std::pair<Target, const char *>> targets = {
        {Target::kFile, "file"},
        {Target::kBuffer, "buffer"},
        {Target::kBufferEvents, "events"},
        {Target::kInPlace, "inplace"}};
    for (const auto &[target, targetName] : targets) {
        for (const Body &body : bodies) {
            SCOPED_TRACE(std::string(targetName) + " " + body.name);
            const std::string path =
                Convert(folder, target, body.paragraphs, std::string(targetName) + "-" + body.name + ".eml");
            std::string source;
            for (const std::string &p : body.paragraphs) source += p + "\n";
            zvtest::WriteFile(path + ".source", source);
            std::string expected;
            if (target == Target::kInPlace) expected += std::string("text/plain ") + body.plain + " True\n";
            expected += std::string("text/html ") + body.html + " True\n";
            EXPECT_EQ(RunPythonScript("python3", kCheck, path), expected);
        }
    }
}

}  // namespace

// The text/html part of consecutive conversions on one thread goes through one kept memory
// stream: each message holds its own body, whether it went out as rendered or
// quoted-printable, and none of the one before.
TEST(MimeLongLines, ConsecutiveConversionsEachWriteTheirOwnHtml) {
    const struct {
        const char *marker;
        size_t word;  // length of a long word after the marker (0: none)
    } bodies[] = {{"alphamarker", 0}, {"bravomarker", 12000}, {"charliemarker", 0}, {"alphamarker", 0}};
    zvtest::ScratchFolder folder;
    std::string previous;
    for (size_t i = 0; i < std::size(bodies); ++i) {
        SCOPED_TRACE(i);
        std::string text = std::string("Text ") + bodies[i].marker + " ends.";
        if (bodies[i].word) text += " " + std::string(bodies[i].word, 'w');
        const std::string message =
            zvtest::ReadFile(ExportBody(folder, text, "consecutive" + std::to_string(i) + ".eml"));
        EXPECT_NE(message.find(bodies[i].marker), std::string::npos) << message.substr(0, 2000);
        if (!previous.empty() && previous != bodies[i].marker) {
            EXPECT_EQ(message.find(previous), std::string::npos) << "the body before leaked in";
        }
        EXPECT_EQ(message.find("Content-Transfer-Encoding: quoted-printable") != std::string::npos, bodies[i].word > 0);
        previous = bodies[i].marker;
    }
}
