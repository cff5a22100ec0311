// The output flush: which sink takes a block, the temporary MIME part file, line wrapping,
// character sets on the way out, blocks that need several passes, and failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "toolkit/session/byte_scan.h"
#include "render/html/flush_stages.h"
#include "render/html/output_flush.h"
#include "render_kit.h"
#include "toolkit/encode/base64.h"
#include "toolkit/encode/zip_storage.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/object.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

using zvtest::RenderContext;
using zvtest::RenderTarget;

namespace {

std::string Joined(const std::vector<std::string> &blocks) {
    std::string all;
    for (const std::string &b : blocks) all += b;
    return all;
}

// The data of the first entry of a memory archive that has been written.
std::string FirstEntry(zipstorage &z) {
    TavixStopZip(&z);
    if (TavixStartUnzip(&z) != 0) return "<not an archive>";
    TavixCreateZipItemStorage(&z, 0);
    if (!z.entries || TavixUnzipFile(&z, z.entries, 0, 0) != 0) return "<no entry>";
    std::string data(reinterpret_cast<char *>(z.entries->data), z.entries->length);
    TavixStopUnzip(&z);
    return data;
}

unsigned Mode(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

}  // namespace

TEST(OutputSinks, TheFirstSinkThatAppliesTakesTheBlock) {
    // Zip entry before the caller's file.
    RenderContext both("HTML", "", {.caller_file = true});
    zipstorage z(both.session());
    ASSERT_EQ(TavixStartZip(&z, 0, nullptr), 0);
    both.ctx()->zip_archive = &z;
    both.ctx()->zip_entry_name = "page.xhtml";
    both.ctx()->zip_entry_start = 1;
    both.Write("<p>zipped</p>");
    ASSERT_EQ(both.Flush(), 0);
    EXPECT_EQ(both.ctx()->zip_entry_start, 0);
    EXPECT_EQ(both.FileText(), "");
    EXPECT_EQ(both.Buffer(), "");
    ASSERT_EQ(TavixAddToZipFile(&z, "page.xhtml", "", 0, 0, 1, 0), 0);
    EXPECT_EQ(FirstEntry(z), "<p>zipped</p>");

    // The event takes intermediate blocks; the last one only with "OutputAllToEvent=".
    RenderContext event("HTML", "OutputToEvent=Yes");
    event.Write("one");
    ASSERT_EQ(event.Flush(false), 0);
    event.Write("two");
    ASSERT_EQ(event.Flush(true), 0);
    EXPECT_EQ(event.events, std::vector<std::string>{"one"});
    EXPECT_EQ(event.Buffer(), "two");
    RenderContext all("HTML", "OutputToEvent=Yes OutputAllToEvent=Yes");
    all.Write("last");
    ASSERT_EQ(all.Flush(true), 0);
    EXPECT_EQ(all.events, std::vector<std::string>{"last"});
    EXPECT_EQ(all.Buffer(), "");
    EXPECT_EQ(all.ctx()->write_cursor, all.ctx()->output_buffer);
}

TEST(OutputSinks, TextKeptInTheBufferIsFlushedOnlyOnce) {
    // Translated, wrapped and quoted text stays in the buffer across flushes: a later flush
    // works on the new text alone.
    RenderContext r("HTML", "Translation=Yes CharsetNum=171 AddNewlines=CRLF MaxLineLength=20");
    r.WriteUtf8("é <b>first</b>");
    ASSERT_EQ(r.Flush(false), 0);
    const std::string first = r.Buffer();
    EXPECT_EQ(first, "\xC3\xA9 <b>first</b>\r\n");
    r.WriteUtf8("ü second");
    ASSERT_EQ(r.Flush(true), 0);
    EXPECT_EQ(r.Buffer(), first + "\xC3\xBC second\r\n");
    EXPECT_EQ(r.ctx()->output_kept, r.Buffer().size());
    EXPECT_EQ(r.ctx()->write_cursor, r.ctx()->output_buffer + r.Buffer().size());
}

TEST(OutputSinks, WrappedTextForAFileOrZipIsInTheNativeSetOnce) {
    // LMBCS text is converted to the native set on its way into the caller's file, with
    // LF line ends; text that "Translation=" already converted is written as it is.
    RenderContext lmbcs("HTML", "MaxLineLength=40", {.caller_file = true});
    lmbcs.WriteUtf8("caf\xC3\xA9 au lait\r\nnext");
    ASSERT_EQ(lmbcs.Flush(true), 0);
    EXPECT_EQ(lmbcs.FileText(), "caf\xC3\xA9 au lait\nnext");
    RenderContext translated("HTML", "MaxLineLength=40 Translation=Yes CharsetNum=32", {.caller_file = true});
    translated.WriteUtf8("caf\xC3\xA9");
    ASSERT_EQ(translated.Flush(true), 0);
    EXPECT_EQ(translated.FileText(), "caf\xE9");
    // Without wrapping the caller's file gets the text untouched apart from its line ends.
    RenderContext raw("HTML", "", {.caller_file = true});
    raw.Write("a\r\nb");
    ASSERT_EQ(raw.Flush(true), 0);
    EXPECT_EQ(raw.FileText(), "a\nb");
}

// Text without an encoding ends each line as its sink takes them, a CR alone too: a file
// with LF, a MIME render's event with CR LF; a CR that ends one block and the LF that
// begins the next are one line end. Other renders' events get the text as it is.
TEST(OutputSinks, EveryLineEndOfUnencodedTextIsOneForItsSink) {
    struct Case {
        const char *options;
        RenderTarget target;
        const char *expected;
    };
    const Case cases[] = {
        {"MaxLineLength=200", {.caller_file = true}, "a\nb\nc\nd\ne\n\nf"},
        {"", {.caller_file = true}, "a\nb\nc\nd\ne\n\nf"},
        {"MaxLineLength=200 OutputToEvent=Yes OutputAllToEvent=Yes RenderBegin=Yes", {.mime = true},
         "a\r\nb\r\nc\nd\r\ne\r\n\r\nf"},
        {"MaxLineLength=200 OutputToEvent=Yes OutputAllToEvent=Yes", {}, "a\rb\r\nc\nd\re\r\r\nf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        RenderContext r("HTML", c.options, c.target);
        for (const char *block : {"a\rb\r", "\nc\nd\re\r", "\r\nf"}) {
            r.Write(block);
            ASSERT_EQ(r.Flush(false), 0);
        }
        ASSERT_EQ(r.Flush(true), 0);
        EXPECT_EQ(c.target.caller_file ? r.FileText() : Joined(r.events), c.expected);
    }
}

TEST(PartFile, AMimeRenderMakesItsPartFileAtTheFirstIntermediateFlush) {
    RenderContext finalOnly("HTML", "", {.mime = true});
    finalOnly.Write("<p>short</p>");
    ASSERT_EQ(finalOnly.Flush(true), 0);
    EXPECT_EQ(finalOnly.ctx()->part_file, nullptr);
    EXPECT_EQ(finalOnly.Buffer(), "<p>short</p>");

    RenderContext r("HTML", "", {.mime = true});
    r.ctx()->mime_part_number = 3;
    r.Write("<p>first\r\n</p>");
    ASSERT_EQ(r.Flush(false), 0);
    xml_properties *ctx = r.ctx();
    ASSERT_NE(ctx->part_file, nullptr);
    EXPECT_EQ(ctx->part_file_counter, 1);
    const std::string name = ctx->part_file_name;
    EXPECT_EQ(name.substr(0, 27), "$MIME_PART_0000000300000000");
    EXPECT_EQ(name[27], '_');
    EXPECT_LT(std::stol(name.substr(28)), 10000);
    // In a private folder of its own under the temporary directory.
    const std::filesystem::path path = ctx->part_file_path;
    EXPECT_EQ(path.filename().string(), name);
    EXPECT_EQ(path.parent_path().string(), ctx->part_file_dir);
    EXPECT_EQ(path.parent_path().parent_path().string() + "/", std::string(temp_directory));
    EXPECT_EQ(Mode(ctx->part_file_dir), 0700u);
    EXPECT_EQ(Mode(ctx->part_file_path), 0600u);
    r.Write("<p>second</p>");
    ASSERT_EQ(r.Flush(true), 0);
    EXPECT_EQ(r.PartFileText(), "<p>first\n</p>\n<p>second</p>\n");
    EXPECT_EQ(r.Buffer(), "");

    // "RenderBegin=" and a caller's file keep the part file away.
    RenderContext begin("HTML", "RenderBegin=Yes", {.mime = true});
    begin.Write("x");
    ASSERT_EQ(begin.Flush(false), 0);
    EXPECT_EQ(begin.ctx()->part_file, nullptr);
    RenderContext file("HTML", "", {.mime = true, .caller_file = true});
    file.Write("x");
    ASSERT_EQ(file.Flush(false), 0);
    EXPECT_EQ(file.ctx()->part_file, nullptr);
    EXPECT_EQ(file.FileText(), "x");
}

// A flush block that ends inside a word, or an inline tag, gets no line end of its own in
// the part file: the word stays whole and no blank shows up. After white space or a
// block-level tag it still gets one.
TEST(PartFile, ABlockEndingInsideAWordKeepsTheWordWhole) {
    RenderContext r("HTML", "", {.mime = true});
    for (const char *block : {"<p>a lo", "ng word <b>x</b>", "<b>y", "</b></p>", "<p>next "}) {
        r.Write(block);
        ASSERT_EQ(r.Flush(false), 0);
    }
    r.Write("end</p>");
    ASSERT_EQ(r.Flush(true), 0);
    const std::string text = r.PartFileText();
    EXPECT_NE(text.find("<p>a long word"), std::string::npos) << text;
    EXPECT_NE(text.find("<b>x</b><b>y</b></p>\n"), std::string::npos) << text;
    // Every line end stands beside a blank or after a block-level tag.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        const bool blank = (at > 0 && text[at - 1] == ' ') || (at + 1 < text.size() && text[at + 1] == ' ');
        const bool afterBlock = at >= 4 && text.compare(at - 4, 4, "</p>") == 0;
        EXPECT_TRUE(blank || afterBlock) << at << ": " << text;
    }
}

class FinishPartFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(NSFDbCreate("parts.nsf"), NOERROR);
        ASSERT_EQ(NSFDbOpen("parts.nsf", &db), NOERROR);
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
        r.Write("<p>body</p>");
        ASSERT_EQ(r.Flush(false), 0);
        ASSERT_NE(r.ctx()->part_file, nullptr);
        path = r.ctx()->part_file_path;
        folder = r.ctx()->part_file_dir;
        std::memset(name, 'x', sizeof name);
    }
    void TearDown() override {
        ZVPTestFailAttach(0, 0);
        if (note) NSFNoteClose(note);
        if (db) NSFDbClose(db);
    }
    bool Attached() { return NSFItemInfo(note, "$FILE", 5, &item, nullptr, nullptr, nullptr) == NOERROR; }
    BLOCKID item{};

    RenderContext r{"HTML", "", {.mime = true}};
    DBHANDLE db = 0;
    NOTEHANDLE note = 0;
    std::string path, folder;
    char name[64];
};

TEST_F(FinishPartFile, AttachesItAndRemovesItFromDisk) {
    const std::string partName = r.ctx()->part_file_name;
    ASSERT_TRUE(r.session()->CreateCachedStuff(64, "ActOnText"));
    ASSERT_EQ(FinishXMLPartFile(r.ctx(), note, name, sizeof name), 0);
    EXPECT_EQ(std::string(name), partName);
    EXPECT_TRUE(Attached());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(folder));
    char cached[64] = {};
    r.session()->CopyFromCachedStuff(sizeof cached - 1, "ActOnText", cached);
    EXPECT_EQ(std::string(cached), partName);
    const std::string extracted = r.env().path("extracted.htm");
    ASSERT_EQ(NSFNoteExtractFile(note, item, extracted.c_str(), nullptr), NOERROR);
    EXPECT_EQ(zvtest::ReadFile(extracted), "<p>body</p>\n");
}

TEST_F(FinishPartFile, AFailedAttachLeavesNoFileAndNoName) {
    ZVPTestFailAttach(1, ERR_IO);
    EXPECT_EQ(FinishXMLPartFile(r.ctx(), note, name, sizeof name), ERR_IO);
    EXPECT_EQ(std::string(name, 8), std::string(8, '\0'));
    EXPECT_FALSE(Attached());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(FinishPartFile, ABodyWhoseOutputFailedIsNotAttached) {
    r.ctx()->output_failure = 257;
    EXPECT_EQ(FinishXMLPartFile(r.ctx(), note, name, sizeof name), 257);
    EXPECT_EQ(name[0], '\0');
    EXPECT_FALSE(Attached());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(OutputFailures, AreReportedAndTheBodyCountsAsIncomplete) {
    // A short write: the caller's file is a full disk.
    RenderContext full("HTML", "", {.caller_file = true});
    FILE *disk = std::fopen("/dev/full", "w");
    ASSERT_NE(disk, nullptr);
    std::setvbuf(disk, nullptr, _IONBF, 0);
    full.ctx()->output_file = disk;
    full.Write("lost");
    EXPECT_EQ(full.Flush(false), 257);
    EXPECT_EQ(full.ctx()->output_failure, 257);
    full.Write("more");
    EXPECT_EQ(full.Flush(true), 257);  // later blocks have nowhere to go either
    full.ctx()->output_file = nullptr;
    std::fclose(disk);

    // An event handler that refuses the block.
    RenderContext refused("HTML", "OutputToEvent=Yes");
    refused.event_answer = 1;
    refused.Write("x");
    EXPECT_EQ(refused.Flush(false), 257);

    // A zip entry of an archive that is not being written.
    RenderContext zip("HTML", "");
    zipstorage idle(zip.session());
    zip.ctx()->zip_archive = &idle;
    zip.ctx()->zip_entry_name = "x.html";
    zip.Write("x");
    EXPECT_EQ(zip.Flush(false), 257);
}

TEST(Wrapping, BreaksLinesWhereTheMarkupAllows) {
    struct Case {
        const char *properties;
        std::string input;
        std::string expected;
    };
    const std::string run(60, 'w');
    const Case cases[] = {
        // No line length: delivered as it is.
        {"AddNewlines=No", "<p>" + run + " " + run + "</p>", "<p>" + run + " " + run + "</p>"},
        // A run with no break opportunity stays whole...
        {"MaxLineLength=20", run + run, run + run},
        // ...unless a line-end mode cuts it.
        {"MaxLineLength=20 AddNewlines=CRLF", std::string(50, 'w'), std::string(20, 'w') + "\r\n" +
                                                                        std::string(30, 'w') + "\r\n"},
        // A tag after text is a break point; a line cut at a break point gets its line end.
        {"MaxLineLength=20", "0123456789abcdefgh<p>tail</p>", "0123456789abcdefgh\r\n<p>tail</p>\r\n"},
        // An inline tag inside a word is not: a line end there would show as a blank.
        {"MaxLineLength=20", "0123456789abcdefgh<b>tail</b>", "0123456789abcdefgh<b>tail</b>\r\n"},
        // Blanks are break points; the blank moves to the next line.
        {"MaxLineLength=20", "alpha beta gamma delta epsilon", "alpha beta gamma\r\n delta epsilon"},
    };
    for (const Case &c : cases) {
        RenderContext r("HTML", c.properties);
        r.Write(c.input);
        ASSERT_EQ(r.Flush(true), 0);
        EXPECT_EQ(r.Buffer(), c.expected) << c.properties << " | " << c.input;
    }
}

// Lines of 100 bytes: the scan takes the text in blocks of 64 bytes, and what decides a
// break may lie on either side of a block's edge.
TEST(Wrapping, LongLinesBreakByTheSameRules) {
    struct Case {
        const char *name;
        std::string input;
        std::string expected;
    };
    std::string words;
    for (int i = 0; i < 20; ++i) words += "wwwwwwwwww ";
    const std::string word(10, 'w');
    std::string wordLine;
    for (int i = 0; i < 9; ++i) wordLine += (i ? " " : "") + word;
    std::string title;
    for (int i = 0; i < 12; ++i) title += "ab cd ";
    const std::string x = "xxxxxxxxxx " + std::string(52, 'x');  // 63 bytes
    const Case cases[] = {
        {"the last blank before the line length", words,
         wordLine + "\r\n " + wordLine + "\r\n " + word + " " + word + " "},
        {"a blank before a tag, the last byte of a block, is preferred", x + " <b>" + std::string(30, 'y') + "</b>" +
                                                                                std::string(40, 'z') + " tail",
         x + "\r\n <b>" + std::string(30, 'y') + "</b>" + std::string(40, 'z') + " tail"},
        {"blanks inside a tag across blocks are no break points",
         "<span title=\"" + title + "\">" + std::string(50, 'q') + "</span> end",
         "<span title=\"" + title + "\"\r\n>" + std::string(50, 'q') + "</span>\r\n end"},
        {"a LF ends its line", std::string(70, 'a') + " " + std::string(20, 'b') + "\n" + std::string(30, 'c') + " " +
                                   std::string(90, 'd'),
         std::string(70, 'a') + " " + std::string(20, 'b') + "\n" + std::string(30, 'c') + "\r\n " + std::string(90, 'd')},
    };
    for (const Case &c : cases) {
        RenderContext r("HTML", "MaxLineLength=100");
        r.Write(c.input);
        ASSERT_EQ(r.Flush(true), 0);
        EXPECT_EQ(r.Buffer(), c.expected) << c.name;
    }
}

TEST(Wrapping, NeverCutsACharacterOrALineEndInTwo) {
    // MIME lines are kept below the line length even without a break point in reach; the
    // cut falls before a multi-byte character, never inside it.
    RenderContext r("HTML", "Translation=Yes CharsetNum=171 MaxLineLength=20", {.mime = true, .caller_file = true});
    std::string input;
    for (int i = 0; i < 12; ++i) input += "<b>\xE6\xBC\xA2\xE5\xAD\x97\xE2\x82\xAC</b>";
    r.WriteUtf8(input);
    ASSERT_EQ(r.Flush(true), 0);
    std::string out = r.FileText();
    std::string joined;
    for (char c : out)
        if (c != '\n') joined += c;
    EXPECT_EQ(joined, input);
    size_t start = 0;
    for (size_t lf; (lf = out.find('\n', start)) != std::string::npos; start = lf + 1) {
        const unsigned char next = static_cast<unsigned char>(out[lf + 1]);
        EXPECT_NE(next & 0xC0, 0x80) << "a line starts inside a character: " << out;
    }
}

// Line ends that the flush adds to HTML never change what a reader shows: they never fall
// inside a word, a character reference, a tag name or an attribute value, wherever the
// line length falls.
TEST(Wrapping, LineEndsAddedToHtmlFallOnlyWhereTheyShowNothing) {
    const std::string word(30, 'w');
    const std::string refs = "a&euro;b&#28450;c&amp;d&nbsp;e";
    for (size_t shift = 0; shift < 24; ++shift) {
        const std::string lead(shift, 'x');
        const std::string inputs[] = {
            lead + refs + refs + refs,
            lead + "<span style=\"color: red; font-family: sans-serif\" title=\"a b c\">" + word + "</span>" + word,
            lead + " " + word + word + word,
            // A comment's end is no tag's: a line end before its ">" would let the comment
            // run on over what follows.
            lead + "<b>x</b><!--capsuleDoc7--><!--$hDB=135$unid=C5FBB3EEBDC762FB00258ECF0009C26F--><b>" + word,
        };
        for (const std::string &input : inputs) {
            for (const bool mime : {false, true}) {
                RenderContext r("HTML", "MaxLineLength=20", {.mime = mime});
                r.Write(input);
                ASSERT_EQ(r.Flush(true), 0);
                const std::string out = r.Buffer();
                std::string joined;
                size_t start = 0, lf;
                while ((lf = out.find("\r\n", start)) != std::string::npos) {
                    const std::string line = out.substr(start, lf - start);
                    // Whatever goes before a line end, the next byte or the last one is white
                    // space, or the line end stands inside a tag outside its quoted values.
                    const char before = line.empty() ? ' ' : line.back();
                    const char after = lf + 2 < out.size() ? out[lf + 2] : ' ';
                    const bool tagEnd = after == '>' && before != '/' && before != '-';
                    EXPECT_TRUE(before == ' ' || after == ' ' || tagEnd || line.empty())
                        << "line end inside a word (mime " << mime << "): " << out;
                    joined += line;
                    start = lf + 2;
                }
                joined += out.substr(start);
                EXPECT_EQ(joined, input);
            }
        }
    }
}

// A line end after a tag shows nothing only when the tag is block-level: the word after
// such a tag moves to a line of its own, after any other tag it runs on. Names are matched
// whole and without regard to case, the long ones as well as the short.
TEST(Wrapping, OnlyABlockLevelTagTakesALineEndAfterIt) {
    const struct {
        const char *tag;
        bool block;
    } cases[] = {
        {"p", true},         {"P", true},     {"/p", true},         {"br", true},        {"h1", true},
        {"h6", true},        {"td", true},    {"colgroup", true},   {"blockquote", true}, {"FigCaption", true},
        {"div class='a'", true},
        {"b", false},        {"span", false}, {"h7", false},        {"brx", false},      {"blockquotes", false},
        {"figcaptio", false}, {"colgroups", false}, {"a href='p'", false}, {"pre", false},
    };
    // Every block-level name, also closing and upper-cased, and the names one byte longer
    // or shorter (a block-level name only where it is one itself).
    const std::set<std::string> blockNames = {
        "address", "article", "aside", "blockquote", "body", "br", "caption", "center", "col", "colgroup", "dd",
        "div", "dl", "dt", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "head",
        "header", "hr", "html", "li", "link", "meta", "nav", "ol", "p", "section", "style", "table", "tbody",
        "td", "tfoot", "th", "thead", "title", "tr", "ul"};
    std::vector<std::pair<std::string, bool>> all;
    for (const auto &c : cases) all.emplace_back(c.tag, c.block);
    for (const std::string &name : blockNames) {
        all.emplace_back(name, true);
        std::string upper = name;
        for (char &ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        all.emplace_back("/" + upper, true);
        all.emplace_back(name + "x", false);
        if (name.size() > 1) all.emplace_back(name.substr(1), blockNames.count(name.substr(1)) == 1);
    }
    const std::string word(40, 'w');
    for (const auto &[name, block] : all) {
        const struct {
            const char *tag;
            bool block;
        } c{name.c_str(), block};
        SCOPED_TRACE(c.tag);
        const std::string tag = std::string("<") + c.tag + ">";
        const std::string input = tag + word;
        flush::WrapOptions o{};
        o.line_length = static_cast<WORD>(tag.size() + 8);
        o.part_file = o.file_open = true;
        o.chars = LmbcsCharacters();
        std::vector<BYTE> out(4096);
        size_t n = 0;
        ASSERT_TRUE(flush::Wrap(o, reinterpret_cast<const BYTE *>(input.data()), input.size(), {out.data(), out.size()}, &n));
        const std::string text(out.begin(), out.begin() + n);
        EXPECT_EQ(text.rfind(tag + "\n", 0) == 0, c.block) << text;
    }
}

// The wrapping finds each line's break points from the end of the part before the line
// length; acting on every event from the line's start must give the same lines, for text
// of tags, attribute values, blanks, references, break markers and line ends, in every mode.
TEST(Wrapping, BreakPointsFoundFromTheLineEndAreThoseOfAScanFromItsStart) {
    const std::string pieces[] = {"<", ">", "</", "/", ";", " ", "   ", "\n", "\r\n", "<br>", "<b>", "</b>",
                                  "<p>", "</p>", "<span style=\"a: b; c: d\">", "</span>", "=", "\"", "'",
                                  "word", "x", "&amp;", std::string(1, '\0'), "> <", "><", "<br"};
    std::mt19937 random(60);
    for (int round = 0; round < 1000; ++round) {
        std::string text;
        const size_t size = random() % 1500;
        while (text.size() < size) text += pieces[random() % std::size(pieces)];
        for (const WORD length : {20, 72, 100, 512}) {
            for (int mode = 0; mode < 6; ++mode) {
                flush::WrapOptions o{};
                o.line_length = length;
                o.quoted_printable = mode == 1;
                o.mime = mode == 2 || mode == 1;
                o.part_file = o.file_open = mode == 3;
                o.line_end_mode = mode == 4 ? 1 : mode == 5 ? 2 : 0;
                o.chars = LmbcsCharacters();
                std::vector<BYTE> fast(text.size() * 4 + 4096), reference(fast.size());
                size_t fastLength = 0, referenceLength = 0;
                const auto *in = reinterpret_cast<const BYTE *>(text.data());
                const bool fastDone = flush::Wrap(o, in, text.size(), {fast.data(), fast.size()}, &fastLength);
                o.scan_forward = true;
                const bool referenceDone =
                    flush::Wrap(o, in, text.size(), {reference.data(), reference.size()}, &referenceLength);
                ASSERT_EQ(fastDone, referenceDone);
                ASSERT_EQ(std::string(fast.begin(), fast.begin() + fastLength),
                          std::string(reference.begin(), reference.begin() + referenceLength))
                    << "length " << length << ", mode " << mode << ", text: " << text;
            }
        }
    }
}

TEST(LargeBlocks, GoOutInPiecesWhenTheirEncodedFormOutgrowsTheWorkArea) {
    // 50,000 bytes of multi-byte text make about 200,000 bytes of quoted-printable.
    RenderContext r("HTML", "ContentTransferEncoding=quoted-printable Translation=Yes CharsetNum=171",
                    {.mime = true, .caller_file = true});
    std::string input;
    while (input.size() < 50000) input += "\xE6\xBC\xA2\xE5\xAD\x97 ";
    const std::string lmbcs = zvtest::ToLmbcs(input);
    r.Write(lmbcs);
    ASSERT_EQ(r.Flush(true), 0);
    const std::string out = r.FileText();
    EXPECT_GT(out.size(), 2u * ZV_SEGMENT_SIZE);
    std::string decoded;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '=' && out[i + 1] == '\n') {
            ++i;
        } else if (out[i] == '=') {
            decoded += static_cast<char>(std::stoi(out.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += out[i];
        }
    }
    EXPECT_EQ(decoded, input);
}

TEST(LargeBlocks, TextThatMustStayButNoLongerFitsIsLeftAsItWas) {
    RenderContext r("HTML", "ContentTransferEncoding=quoted-printable", {.buffer_size = 100});
    const std::string text(60, '=');  // each "=" becomes three bytes
    r.Write(text);
    EXPECT_EQ(ProcessHTMLEncoding(r.ctx(), 0), 263);
    EXPECT_EQ(r.Buffer(), text);
    EXPECT_EQ(r.Flush(true), 263);
    EXPECT_EQ(r.Buffer(), text);
}

TEST(RenderHooks, ImageEncodersHandTheirTextToTheFlush) {
    RenderContext r("HTML", "OutputToEvent=1000 OutputAllToEvent=Yes", {.buffer_size = 300});
    ASSERT_NE(gBase64RenderHooks.output_size, nullptr);
    EXPECT_EQ(gBase64RenderHooks.output_size(r.ctx()), 1000u);
    r.Write("<img src=\"data:image/gif;base64,");
    const std::string letters(700, 'Q');
    ASSERT_EQ(gBase64RenderHooks.flush(r.ctx(), letters.data(), static_cast<DWORD>(letters.size())), 0);
    EXPECT_EQ(Joined(r.events), "<img src=\"data:image/gif;base64," + letters);
    EXPECT_EQ(r.Buffer(), "");
}

TEST(Translation, ExportCharacterSetCopies) {
    RenderContext r("HTML", "");
    const std::string lmbcs = zvtest::ToLmbcs("d\xC3\xA9j\xC3\xA0");
    char out[16];
    WORD size = sizeof out;
    CopyTranslatedTextToBufferCSID(r.session(), lmbcs.data(), static_cast<DWORD>(lmbcs.size()), out, &size);
    EXPECT_EQ(std::string(out, size), lmbcs);  // no export set loaded: copied

    ASSERT_EQ(NLS_load_charset(NLS_CS_UTF8, &r.session()->priv->output_charset), NLS_SUCCESS);
    size = sizeof out;
    CopyTranslatedTextToBufferCSID(r.session(), lmbcs.data(), static_cast<DWORD>(lmbcs.size()), out, &size);
    EXPECT_EQ(std::string(out, size), "d\xC3\xA9j\xC3\xA0");
    size = 4;  // room for three bytes and the NUL: the cut falls between characters
    CopyTranslatedTextToBufferCSID(r.session(), lmbcs.data(), static_cast<DWORD>(lmbcs.size()), out, &size);
    EXPECT_EQ(std::string(out, size), "d\xC3\xA9");
    NLS_unload_charset(r.session()->priv->output_charset);
    r.session()->priv->output_charset = nullptr;
}

// The flush lets plain ASCII skip the translation into a set that keeps it: for every text
// and set where it would, the translation must give the text back unchanged.
TEST(Translation, PlainAsciiSkipsOnlyWhereTheTranslationWouldCopyIt) {
    std::string long_plain;
    for (int i = 0; i < 40; ++i) long_plain += "<p class=\"x\">Text\tand\r\nmore ~ 0x7F:\x7F;</p>";
    const std::string texts[] = {"", "a", "plain text", long_plain, long_plain + "\x01", long_plain + "\x80",
                                 std::string(31, 'x') + "\x14\x01\x02", std::string(16, 'y') + '\0',
                                 std::string(47, 'z') + "\x1B", zvtest::ToLmbcs("caf\xC3\xA9 au lait"),
                                 "ab\ncd\x80" + std::string(70, 'q'), "ab\ncd\x0B" + std::string(70, 'q'),
                                 long_plain.substr(0, 100) + "\xC3" + long_plain.substr(100),
                                 std::string(64, '\n') + std::string(64, '\t') + std::string(64, ' ')};
    // A byte outside tab, LF, CR and 0x20-0x7F makes a text not plain, wherever it stands.
    const auto byteByByte = [](const std::string &t) {
        for (unsigned char c : t)
            if (c >= 0x80 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) return false;
        return true;
    };
    // Also one odd byte at every place of a plain text of tags, tabs and line ends: in either
    // half of a 64-byte block, beside a LF, in the 16-byte steps and the last bytes.
    std::vector<std::string> all(std::begin(texts), std::end(texts));
    const std::string markup = long_plain.substr(0, 150);
    for (const char odd : {'\x01', '\x0B', '\0', '\x80', '\xFF'})
        for (size_t at = 0; at < markup.size(); ++at) all.push_back(markup.substr(0, at) + odd + markup.substr(at + 1));
    int plainCount = 0;
    for (const std::string &text : all) {
        const auto *in = reinterpret_cast<const BYTE *>(text.data());
        // The 16-byte form and the form the machine runs (32 bytes where it can).
        ASSERT_EQ(bytescan::PlainAscii(in, text.size(), false), byteByByte(text)) << text;
        ASSERT_EQ(bytescan::PlainAscii(in, text.size()), byteByByte(text)) << text;
        plainCount += byteByByte(text);
    }
    EXPECT_GE(plainCount, 4);
    int kept = 0;
    for (const WORD csid : {NLS_CS_UTF8, NLS_CS_USASCII, NLS_CS_ISO88591, NLS_CS_UNICODE, NLS_CS_UTF7}) {
        NLS_PINFO set = nullptr;
        ASSERT_EQ(NLS_load_charset(csid, &set), NLS_SUCCESS) << csid;
        const bool keeps = flush::KeepsAscii(set);
        kept += keeps;
        if (csid == NLS_CS_UNICODE) {
            EXPECT_FALSE(keeps);
        }
        for (const std::string &text : texts) {
            const auto *in = reinterpret_cast<const BYTE *>(text.data());
            if (!keeps || !bytescan::PlainAscii(in, text.size())) continue;
            std::vector<BYTE> out(text.size() * 4 + 16, 0xEE);
            size_t produced = 0;
            ASSERT_TRUE(flush::Translate(in, text.size(), set, {out.data(), out.size()}, &produced));
            EXPECT_EQ(std::string(out.begin(), out.begin() + produced), text) << "set " << csid;
        }
        NLS_unload_charset(set);
    }
    EXPECT_GE(kept, 3);  // UTF-8, US-ASCII and Latin-1 keep ASCII
    EXPECT_FALSE(flush::KeepsAscii(nullptr));
}

TEST(Translation, TheKeptAnswerOnPlainAsciiFollowsTheTargetSet) {
    // A block keeps whether its target set leaves plain ASCII as it is; when the set
    // changes, the next flush asks again instead of copying text the new set would change.
    const std::string text = "a+b <i>c</i> ~";
    for (const WORD first : {NLS_CS_UTF8, NLS_CS_UTF7}) {
        const WORD second = first == NLS_CS_UTF8 ? NLS_CS_UTF7 : NLS_CS_UTF8;
        SCOPED_TRACE(first);
        std::string expected;
        for (const WORD csid : {first, second}) {
            NLS_PINFO set = nullptr;
            ASSERT_EQ(NLS_load_charset(csid, &set), NLS_SUCCESS);
            std::vector<BYTE> out(text.size() * 8 + 16);
            size_t produced = 0;
            ASSERT_TRUE(flush::Translate(reinterpret_cast<const BYTE *>(text.data()), text.size(), set,
                                         {out.data(), out.size()}, &produced));
            expected.append(reinterpret_cast<const char *>(out.data()), produced);
            NLS_unload_charset(set);
        }
        ASSERT_NE(expected, text + text);  // UTF-7 changes "+" and "~"
        RenderContext r("HTML", "Translation=Yes CharsetNum=" + std::to_string(first));
        r.Write(text);
        ASSERT_EQ(r.Flush(false), 0);
        r.ctx()->charset_id = second;
        r.Write(text);
        ASSERT_EQ(r.Flush(true), 0);
        EXPECT_EQ(r.Buffer(), expected);
    }
}
