// The encoding step of the flush: quoted-printable, base64 and the value shapes (formula,
// CSV, JSON, iCalendar), and the decoders' view of what comes out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "render/html/output_flush.h"
#include "render_kit.h"
#include "toolkit/encode/base64.h"

using zvtest::RenderContext;

namespace {

constexpr const char *kQpUtf8 = "ContentTransferEncoding=quoted-printable Translation=Yes CharsetNum=171";

// The text of the output buffer by the flush's byte count (it may hold break markers).
std::string Counted(const RenderContext &r) {
    return std::string(r.ctx()->output_buffer, r.ctx()->output_byte_count);
}

std::string Joined(const std::vector<std::string> &blocks) {
    std::string all;
    for (const std::string &b : blocks) all += b;
    return all;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
        std::string line = text.substr(start, lf - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    lines.push_back(text.substr(start));
    return lines;
}

// Decodes each text with python3's decoder `decode` (an expression taking bytes), one
// interpreter for all of them; false when python3 is not there.
bool PythonDecode(const std::string &decode, const std::vector<std::string> &texts, std::vector<std::string> *out) {
    char folder[] = "/tmp/zvdecodeXXXXXX";
    if (!mkdtemp(folder)) return false;
    std::string command = "python3 -c \"import sys, quopri, base64\nfor p in sys.argv[1:]: "
                          "open(p + '.out', 'wb').write(" + decode + "(open(p, 'rb').read()))\"";
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string path = std::string(folder) + "/" + std::to_string(i);
        zvtest::WriteFile(path, texts[i]);
        command += " " + path;
    }
    bool ok = std::system((command + " 2>/dev/null").c_str()) == 0;
    out->clear();
    for (size_t i = 0; ok && i < texts.size(); ++i)
        out->push_back(zvtest::ReadFile(std::string(folder) + "/" + std::to_string(i) + ".out"));
    std::system(("rm -rf " + std::string(folder)).c_str());
    return ok;
}

// Padding ("=" or "==") stands only at the very end of the base64 text of n bytes.
void ExpectPaddingOnlyAtEnd(const std::string &encoded, size_t n) {
    const size_t padding = (3 - n % 3) % 3;
    const size_t end = encoded.find_last_not_of("\r\n") + 1;
    EXPECT_EQ(encoded.find('='), padding ? end - padding : std::string::npos);
}

std::string CrlfToLf(std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

}  // namespace

TEST(QuotedPrintable, EncodesCharacterByCharacter) {
    struct Case {
        const char *input;
        std::string expected;
    };
    const Case cases[] = {
        {"From here", "=46rom here"},
        {"Say From you", "Say =46rom you"},
        {"Fromage From", "Fromage From"},  // "From " needs its blank and five bytes
        {"=", "=3D"},
        {"a =\r\nb", "a =3D\r\nb"},  // an "=" before a line end is escaped too
        {"a \r\nb", "a=20\r\nb"},
        {"a\tb", "a   b"},
        {"a\t\r\n", "a  =20\r\n"},
        {"a\nb\rc", "a\r\nb\r\nc"},
        {"~\x7F", "~=7F"},
        {"é", std::string("=C3\0=A9\0", 8)},  // a break marker behind every escaped byte
    };
    for (const Case &c : cases) {
        RenderContext r("HTML", kQpUtf8);
        r.WriteUtf8(c.input);
        ASSERT_EQ(ProcessHTMLTranslation(r.ctx(), 0), 0);
        ASSERT_EQ(ProcessHTMLEncoding(r.ctx(), 0), 0);
        EXPECT_EQ(Counted(r), c.expected) << c.input;
    }
}

// A file receives the same line ends as the event: CR LF, a LF alone and a CR alone are
// one line end each (the delivery to the file makes each a LF), so no two lines join.
TEST(QuotedPrintable, WithAFileEveryLineEndStays) {
    RenderContext r("HTML", "ContentTransferEncoding=quoted-printable", {.caller_file = true});
    r.Write("a\r\nb\rc\nd \re");
    ASSERT_EQ(ProcessHTMLEncoding(r.ctx(), 0), 0);
    EXPECT_EQ(Counted(r), "a\r\nb\r\nc\r\nd=20\r\ne");
}

// A CR LF pair that two flushes share is one line end, and a CR that ends a flush with no
// LF after it is one too: to a file and to the event.
TEST(QuotedPrintable, ACrLfPairSplitBetweenFlushesIsOneLineEnd) {
    for (const bool toFile : {true, false}) {
        SCOPED_TRACE(toFile ? "file" : "event");
        std::unique_ptr<RenderContext> r =
            toFile ? std::make_unique<RenderContext>("HTML", kQpUtf8, zvtest::RenderTarget{.mime = true, .caller_file = true})
                   : std::make_unique<RenderContext>("HTML", std::string(kQpUtf8) + " OutputToEvent=Yes OutputAllToEvent=Yes");
        for (const char *piece : {"one\r", "\ntwo\r", "three\r", "\n", "\nfour"}) {
            r->WriteUtf8(piece);
            ASSERT_EQ(r->Flush(false), 0);
        }
        ASSERT_EQ(r->Flush(true), 0);
        // Without its soft breaks (the text has no escapes), the text as written.
        std::string text;
        for (const std::string &line : Lines(toFile ? r->FileText() : Joined(r->events)))
            text += !line.empty() && line.back() == '=' ? line.substr(0, line.size() - 1) : line + "\n";
        EXPECT_EQ(text, "one\ntwo\nthree\n\nfour\n");
    }
}

// Random text with CR LF line ends goes through translation, encoding and wrapping in
// several flushes, to a file (MIME, LF line ends) or to the event (CR LF): every line holds
// at most 76 characters and a standard decoder gets the text back.
class QuotedPrintableRoundTrip : public ::testing::TestWithParam<bool> {};

TEST_P(QuotedPrintableRoundTrip, DecodesToTheInputWithShortLines) {
    const bool toFile = GetParam();
    const std::vector<std::string> pieces = {"From ", "=", " ", "  ", "word", "<b>", "</b>", ";", "é", "€", "漢字",
                                             "a=b", "\r\n", " \r\n", "=\r\n", "x", std::string(90, 'L'), "?"};
    std::mt19937 random(toFile ? 7 : 11);
    std::vector<std::string> inputs, encodings;
    for (int round = 0; round < 25; ++round) {
        std::unique_ptr<RenderContext> r;
        if (toFile)
            r = std::make_unique<RenderContext>("HTML", kQpUtf8, zvtest::RenderTarget{.mime = true, .caller_file = true});
        else
            r = std::make_unique<RenderContext>(
                "HTML", std::string(kQpUtf8) + " MaxLineLength=72 OutputToEvent=Yes OutputAllToEvent=Yes");
        std::string input;
        const int flushes = 1 + static_cast<int>(random() % 4);
        for (int f = 0; f < flushes; ++f) {
            std::string block;
            for (int i = 0, n = 20 + static_cast<int>(random() % 400); i < n; ++i)
                block += pieces[random() % pieces.size()];
            input += block;
            r->WriteUtf8(block);
            ASSERT_EQ(r->Flush(f + 1 == flushes), 0);
        }
        const std::string encoded = toFile ? r->FileText() : Joined(r->events);
        ASSERT_FALSE(encoded.empty());
        for (const std::string &line : Lines(encoded)) ASSERT_LE(line.size(), 76u) << line;
        ASSERT_EQ(encoded.find('\0'), std::string::npos);
        inputs.push_back(input);
        encodings.push_back(encoded);
    }
    std::vector<std::string> decoded;
    if (!PythonDecode("quopri.decodestring", encodings, &decoded)) GTEST_SKIP() << "python3 is not available";
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(CrlfToLf(decoded[i]), CrlfToLf(inputs[i])) << "round " << i << "\n" << encodings[i];
}

INSTANTIATE_TEST_SUITE_P(Targets, QuotedPrintableRoundTrip, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "CallerFile" : "Event"; });

TEST(Base64, PadsOnlyTheLastBlockOfTheRender) {
    RenderContext r("HTML", "ContentTransferEncoding=base64 OutputToEvent=Yes OutputAllToEvent=Yes");
    std::string input;
    for (int block = 0; block < 4; ++block) {
        std::string text(100 + block, static_cast<char>('a' + block));
        input += text;
        r.Write(text);
        ASSERT_EQ(r.Flush(block == 3), 0);
    }
    const std::string encoded = Joined(r.events);
    ExpectPaddingOnlyAtEnd(encoded, input.size());
    for (const std::string &line : Lines(encoded)) EXPECT_LE(line.size(), 76u);
    std::vector<BYTE> decoded(encoded.size());
    decoded.resize(B64ToBinaryL(encoded.c_str(), decoded.data(), static_cast<DWORD>(encoded.size())));
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), input);
}

TEST(Base64, AMimePartGoesStraightIntoThePartFileInWholeGroups) {
    // Translated first: the part file holds the UTF-8 text.
    RenderContext r("HTML", "ContentTransferEncoding=base64 Translation=Yes CharsetNum=171", {.mime = true});
    std::string input;
    for (int block = 0; block < 5; ++block) {
        std::string text = std::string(1001 + block * 7, static_cast<char>('k' + block)) + "\xC3\xA9";
        input += text;
        r.WriteUtf8(text);
        ASSERT_EQ(r.Flush(block == 4), 0);
    }
    ASSERT_NE(r.ctx()->part_file, nullptr);
    const std::string encoded = r.PartFileText();
    EXPECT_EQ(encoded.find('\r'), std::string::npos);
    for (const std::string &line : Lines(encoded)) EXPECT_LE(line.size(), 76u);
    std::vector<std::string> decoded;
    if (!PythonDecode("base64.b64decode", {encoded}, &decoded)) GTEST_SKIP() << "python3 is not available";
    EXPECT_EQ(decoded.at(0), input);
    ExpectPaddingOnlyAtEnd(encoded, input.size());
}

TEST(ValueShapes, FormulaCsvAndJson) {
    struct Case {
        const char *properties;
        bool collection;
        const char *input;
        const char *expected;
    };
    const Case cases[] = {
        {"FormulaLanguage=Yes", false, "say \"hi\"", "\"say \\\"hi\\\"\""},
        {"CSV=Yes", true, "a\"b", "\"a\"\"b\""},
        {"CSV=Yes", true, "", "\"\""},
        {"CSV=Yes", false, "a\"b", "a\"b"},  // only a collection export shapes CSV
        {"JSON=Yes", true, "a/b\"c\\d\te\nf", "\"a\\/b\\\"c\\\\d\\te\\nf"},
        {"JSON=Yes Translation=Yes CharsetNum=171", false, "x/y\x01\b", "x\\/y\\u0001\\b"},
    };
    for (const Case &c : cases) {
        RenderContext r("HTML", c.properties, {.collection = c.collection});
        r.WriteUtf8(c.input);
        ASSERT_EQ(r.Flush(true), 0);
        EXPECT_EQ(r.Buffer(), c.expected) << c.properties << " " << c.input;
    }
}

TEST(ValueShapes, ACsvValueIsCutAtItsSizeLimitAcrossFlushes) {
    for (int flushes : {1, 2}) {
        RenderContext r("HTML", "CSV=Yes", {.collection = true});
        for (int f = 0; f < flushes; ++f) {
            r.Write(std::string(40000 / flushes, 'x'));
            ASSERT_EQ(r.Flush(f + 1 == flushes), 0);
        }
        EXPECT_EQ(r.Buffer(), "\"" + std::string(XCSV_FIELD_LIMIT, 'x') + "\"") << flushes << " flushes";
        EXPECT_EQ(r.collection_status, XCSV_FIELD_CUT);
    }
    RenderContext unlimited("HTML", "CSV=Yes CSVFieldSizeLimit=No", {.collection = true});
    unlimited.Write(std::string(40000, 'x'));
    ASSERT_EQ(unlimited.Flush(true), 0);
    EXPECT_EQ(unlimited.Buffer().size(), 40002u);
    EXPECT_EQ(unlimited.collection_status, 0);
}

TEST(ValueShapes, ICalendarTextEscapesAndFolds) {
    struct Case {
        const char *format;
        std::string input;
        std::string expected;
    };
    const std::string x58(58, 'x'), x59(59, 'x'), x41(41, 'x'), x42(42, 'x');
    const Case cases[] = {
        {"Plain Text", "a,b;c\\d", "a\\,b\\;c\\\\d"},
        {"HTML", "a,b;c", "a\\,b\\;c"},  // the HTML description is a TEXT value too
        // Lines are counted in octets: a character of several bytes that would end past the
        // line's end goes to the next line whole.
        {"Plain Text", x58 + "\xE6\xBC\xA2\xE6\xBC\xA2", x58 + "\xE6\xBC\xA2\r\n \xE6\xBC\xA2"},
        {"Plain Text", "x:y", "x\r\n :y"},
        // Plain text starts at column 13 and folds once the column passes 71.
        {"Plain Text", x59 + x41, x59 + "\r\n " + x41},
        {"HTML", x42 + "y", x42 + "\r\n y"},
        // A control character folds one column earlier.
        {"Plain Text", x58 + "\n", x58 + "\r\n \\n"},
        {"Plain Text", x59 + ":", x59 + "\r\n :"},  // ":" never folds first: it starts its own line
        {"Plain Text", "t\tb\bf\fr\r", "t\\tb\\bf\\fr\\r"},
    };
    for (const Case &c : cases) {
        RenderContext r(c.format, "ICS=Yes Translation=Yes CharsetNum=171");
        r.WriteUtf8(c.input);
        ASSERT_EQ(r.Flush(true), 0);
        EXPECT_EQ(r.Buffer(), c.expected) << c.format << " " << c.input;
    }
    // Later flushes of the value count from column 0.
    RenderContext r("Plain Text", "ICS=Yes");
    r.Write("a");
    ASSERT_EQ(r.Flush(false), 0);
    r.Write(std::string(100, 'z'));
    ASSERT_EQ(r.Flush(true), 0);
    EXPECT_EQ(r.Buffer(), "a" + std::string(72, 'z') + "\r\n " + std::string(28, 'z'));
}

namespace {

// Text as a quoted-printable decoder gives it back: every line end one LF, a TAB as the
// default three blanks.
std::string DecodedForm(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (text[i] == '\t') {
            out += "   ";
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

// Each line end of the text becomes a hard line break and only lines too long for the
// line length are cut by soft line breaks: to a file (MIME, LF) and to the event (CR LF),
// at the default line length (72) and at 76. No line passes 76 characters or ends in a
// blank, and a standard decoder gives the text back.
TEST(QuotedPrintable, LineEndsAreHardBreaksAndOnlyLongLinesAreCut) {
    const std::string line76(76, 'a'), line77(77, 'b');
    std::string words;
    while (words.size() < 300) words += "word ";
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"trailing blank", "a line \nnext line"},
        {"trailing blanks and CR LF", "two blanks  \r\nnext"},
        {"trailing TAB", "tab\t\nnext"},
        {"equals signs", "a = b\nends in =\r\n=starts"},
        {"76 characters", line76 + "\n" + line76 + "\r\nend"},
        {"77 characters", line77 + "\n" + line77 + "\r\nend"},
        {"long line of words", words + "\r\n" + words + "\nend"},
        {"blank where the line is cut", std::string(71, 'c') + " " + std::string(10, 'd') + "\nend"},
        {"lone CR", "one\rtwo\r\rthree"},
        {"empty lines", "\n\r\n\n\rlast"},
        {"From at a line start", "From here\nFrom there"},
        {"short lines", "<pre>first line\n  second = line \nthird</pre>"},
    };
    std::vector<std::string> inputs, encodings, labels;
    for (const bool toFile : {true, false}) {
        for (const int length : {72, 76}) {
            for (const auto &c : cases) {
                const std::string label = std::string(c.name) + (toFile ? ", file" : ", event") + ", L=" +
                                          std::to_string(length);
                SCOPED_TRACE(label);
                const std::string props =
                    std::string(kQpUtf8) + " MaxLineLength=" + std::to_string(length) +
                    (toFile ? "" : " OutputToEvent=Yes OutputAllToEvent=Yes");
                std::unique_ptr<RenderContext> r =
                    toFile ? std::make_unique<RenderContext>("HTML", props,
                                                             zvtest::RenderTarget{.mime = true, .caller_file = true})
                           : std::make_unique<RenderContext>("HTML", props);
                r->WriteUtf8(c.text);
                ASSERT_EQ(r->Flush(true), 0);
                const std::string encoded = toFile ? r->FileText() : Joined(r->events);
                // A file's lines end in LF, the event's in CR LF.
                const std::string lineEnd = toFile ? "\n" : "\r\n";
                for (size_t at = encoded.find_first_of("\r\n"); at != std::string::npos;
                     at = encoded.find_first_of("\r\n", at + lineEnd.size()))
                    ASSERT_EQ(encoded.compare(at, lineEnd.size(), lineEnd), 0) << encoded;
                // The lines of the text as written: the pieces up to each hard break. Their
                // number is the text's line ends and one (the last ends the part in a soft
                // break), and only a line too long for the line length is cut.
                std::vector<std::string> textLines(1);
                std::vector<int> pieces(1, 0);
                for (const std::string &line : Lines(encoded)) {
                    EXPECT_LE(line.size(), 76u) << line;
                    EXPECT_TRUE(line.empty() || (line.back() != ' ' && line.back() != '\t')) << line;
                    const bool soft = !line.empty() && line.back() == '=';
                    textLines.back() += soft ? line.substr(0, line.size() - 1) : line;
                    ++pieces.back();
                    if (!soft) {
                        textLines.emplace_back();
                        pieces.push_back(0);
                    }
                }
                const std::string decodedForm = DecodedForm(c.text);
                EXPECT_EQ(textLines.size() - 2,
                          static_cast<size_t>(std::count(decodedForm.begin(), decodedForm.end(), '\n')))
                    << encoded;
                for (size_t i = 0; i + 2 < textLines.size(); ++i) {
                    if (textLines[i].size() + 2 > static_cast<size_t>(length)) continue;
                    EXPECT_EQ(pieces[i], 1) << textLines[i];
                }
                inputs.push_back(decodedForm);
                encodings.push_back(encoded);
                labels.push_back(label);
            }
        }
    }
    std::vector<std::string> decoded;
    if (!PythonDecode("quopri.decodestring", encodings, &decoded)) GTEST_SKIP() << "python3 is not available";
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(CrlfToLf(decoded[i]), inputs[i]) << labels[i] << "\n" << encodings[i];
}
