// Attachment names beyond Latin-1 and names too long for their paths: the shown text is the
// name, and the file is always written, under a name cut to fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "markup_check.h"
#include "render/html/attachments_html.h"
#include "render/html/stream.h"
#include "render_kit.h"
#include "support/lmbcs_text.h"
#include "zvp/cdrecords.h"
#include "zvp/note.h"
#include "zvp/object.h"

namespace {

namespace fs = std::filesystem;
using zvtest::DrivenRender;
using zvtest::FileHotspot;
using zvtest::ReadFile;
using zvtest::MarkupFault;
using zvtest::RecordBuilder;

const std::string kContent = std::string("PK\x03\x04\x00\xff data", 12) + std::string(500, 'q');

// The text with numeric character references, and the one named reference the names here
// need, written as UTF-8.
std::string Dereferenced(const std::string &html) {
    std::string out;
    for (size_t i = 0; i < html.size(); ++i) {
        if (html.compare(i, 6, "&uuml;") == 0) {
            out += "\xC3\xBC";
            i += 5;
            continue;
        }
        if (html.compare(i, 2, "&#") == 0) {
            const size_t end = html.find(';', i);
            const bool hex = i + 2 < html.size() && (html[i + 2] == 'x' || html[i + 2] == 'X');
            unsigned long code = std::strtoul(html.c_str() + i + (hex ? 3 : 2), nullptr, hex ? 16 : 10);
            if (end != std::string::npos && code) {
                out += zvtest::Utf8Of(static_cast<char32_t>(code));
                i = end;
                continue;
            }
        }
        out += html[i];
    }
    return out;
}

std::string Rendered(DrivenRender &d) {
    EXPECT_EQ(d.Run(XSTREAM_CONTINUED), 0);
    const std::string html = d.Text();
    EXPECT_EQ(MarkupFault(html), "") << html;
    return html;
}

const std::string kEmojiName = "Pr\xC3\xBC" "fbericht \xF0\x9F\x98\x80.csv";  // Prüfbericht 😀.csv
const std::string kJapaneseName =
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE5\x90\x8D.pdf";

// The link text and the note naming the file show the name itself, whatever its script.
TEST(AttachmentNames, ShownNamesBeyondLatin1) {
    for (const std::string &name : {kEmojiName, kJapaneseName}) {
        SCOPED_TRACE(name);
        zvtest::ScratchFolder scratch;
        const fs::path temp = scratch.dir();
        const fs::path dir = temp / "att";
        {
            DrivenRender d(FileHotspot(zvtest::ToLmbcs(name) + '\0'), "HTML",
                           "AttachmentHandling=DISK AttachmentDirectory=" + dir.string());
            const fs::path source = temp / "source.bin";
            std::ofstream(source, std::ios::binary) << kContent;
            ASSERT_EQ(NSFNoteAttachFile(d.kit().note(), "$FILE", 5, source.c_str(), zvtest::ToLmbcs(name).c_str(), 0), 0);
            const std::string html = Dereferenced(Rendered(d));
            EXPECT_EQ(ReadFile(dir / name), kContent);
            EXPECT_NE(html.find("\">" + name + "<span"), std::string::npos) << html;
        }
        DrivenRender d(FileHotspot(zvtest::ToLmbcs(name) + '\0'), "HTML", "AttachmentHandling=REF");
        const std::string html = Dereferenced(Rendered(d));
        EXPECT_NE(html.find("(Attached file: '" + name + "')"), std::string::npos) << html;
    }
}

// A name whose percent-encoded link would pass the link's room is cut, a character at a
// time with its extension kept, until path and link fit; the file is written all the same
// and linked, and the cut is logged.
TEST(AttachmentNames, NamesTooLongForTheirLinkAreCutNotDropped) {
    const std::string cjk = "\xE6\xBC\xA2";  // 漢: three bytes, nine in a link
    std::string stem;
    for (int i = 0; i < 70; ++i) stem += cjk;
    zvtest::ScratchFolder scratch;
    const fs::path temp = scratch.dir();
    const fs::path dir = temp / "att";
    DrivenRender d(FileHotspot(zvtest::ToLmbcs(stem + ".xlsx") + '\0'), "HTML",
                   "AttachmentHandling=DISK AttachmentDirectory=" + dir.string());
    const fs::path source = temp / "source.bin";
    std::ofstream(source, std::ios::binary) << kContent;
    ASSERT_EQ(NSFNoteAttachFile(d.kit().note(), "$FILE", 5, source.c_str(), zvtest::ToLmbcs(stem + ".xlsx").c_str(), 0), 0);
    const std::string html = Rendered(d);
    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(dir)) files.push_back(entry.path().filename());
    ASSERT_EQ(files.size(), 1u);
    const std::string file = files[0].string();
    EXPECT_EQ(ReadFile(dir / file), kContent);
    EXPECT_EQ(file.substr(file.size() - 5), ".xlsx");
    EXPECT_EQ(file.substr(0, file.size() - 5), stem.substr(0, file.size() - 5));  // whole characters of the name
    EXPECT_EQ((file.size() - 5) % 3, 0u);
    const size_t href = html.find("<a href=\"./");
    ASSERT_NE(href, std::string::npos) << html;
    const std::string link = html.substr(href + 9, html.find('"', href + 9) - href - 9);
    EXPECT_LE(link.size(), 511u);
    EXPECT_EQ(link.size(), 2 + (file.size() - 5) * 3 + 5);  // "./", each byte as %XX, ".xlsx"
    // One more character would not have fitted.
    EXPECT_GT(link.size() + 9, 511u);
}

// Two attachments of one name too long for the link: the name is cut before the second's
// number, so each keeps a file of its own with its own bytes ("...-2.xlsx").
TEST(AttachmentNames, CutNamesOfTwoAttachmentsOfOneNameKeepTwoFiles) {
    std::string stem;
    for (int i = 0; i < 70; ++i) stem += "\xE6\xBC\xA2";  // 漢
    const std::string stored = zvtest::ToLmbcs(stem + ".xlsx");
    zvtest::ScratchFolder scratch;
    const fs::path temp = scratch.dir();
    const fs::path dir = temp / "att";
    DrivenRender d(
        [&](RecordBuilder &b) {
            FileHotspot(stored + '\0')(b);
            FileHotspot(stored + '\0')(b);
        },
        "HTML", "AttachmentHandling=DISK AttachmentDirectory=" + dir.string());
    const std::string contents[] = {kContent, "second " + kContent};
    for (const std::string &content : contents) {
        const fs::path source = temp / "source.bin";
        std::ofstream(source, std::ios::binary | std::ios::trunc) << content;
        ASSERT_EQ(NSFNoteAttachFile(d.kit().note(), "$FILE", 5, source.c_str(), stored.c_str(), 0), 0);
    }
    Rendered(d);
    std::vector<std::string> files;
    for (const auto &entry : fs::directory_iterator(dir)) files.push_back(entry.path().filename().string());
    ASSERT_EQ(files.size(), 2u);
    // The second attachment's file is the one whose name ends with its number.
    const auto numbered = [](const std::string &f) { return f.size() > 7 && f.substr(f.size() - 7) == "-2.xlsx"; };
    std::sort(files.begin(), files.end(), [&](const std::string &a, const std::string &b) { return !numbered(a) && numbered(b); });
    EXPECT_FALSE(numbered(files[0]));
    EXPECT_TRUE(numbered(files[1]));
    EXPECT_EQ(ReadFile(dir / files[0]), contents[0]);
    EXPECT_EQ(ReadFile(dir / files[1]), contents[1]);
}

// In a page of a set that lacks the name's characters each is a reference of eight bytes:
// the link text is the name whole all the same, not cut to the name's own 255 bytes.
TEST(AttachmentNames, LinkTextsOfReferencesAreWhole) {
    std::string name;
    for (int i = 0; i < 80; ++i) name += "\xE6\xBC\xA2";  // 漢
    name += ".pdf";
    DrivenRender d(FileHotspot(zvtest::ToLmbcs(name) + '\0'), "HTML", "AttachmentHandling=REF Charset=ISO-8859-1");
    const std::string html = Rendered(d);
    EXPECT_NE(html.find("&#28450;.pdf')"), std::string::npos) << html;
    EXPECT_NE(Dereferenced(html).find("(Attached file: '" + name + "')"), std::string::npos) << html;
}

// Attachments whose names differ only inside a character (a trail byte that looks like a
// letter: zvtest::kNameTwins) are two files: each hotspot writes and links the file of its
// own name with that attachment's bytes, also where the second name is shown first.
TEST(AttachmentNames, NamesThatDifferInsideACharacterAreTwoFiles) {
    // The link of a file: "./" and its UTF-8 name, bytes beyond ASCII percent-encoded.
    auto href = [](const std::string &name) {
        std::string out = "<a href=\"./";
        for (const unsigned char c : name) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string(escaped);
        }
        return out + "\">";
    };
    for (const zvtest::NameTwins &twins : zvtest::kNameTwins) {
        SCOPED_TRACE(twins.group);
        zvtest::ScratchFolder scratch;
        const fs::path dir = fs::path(scratch.dir()) / "att";
        const std::string first = zvtest::ToLmbcs(twins.first), second = zvtest::ToLmbcs(twins.second);
        DrivenRender d(
            [&](RecordBuilder &b) {
                for (const std::string *name : {&second, &first, &second}) FileHotspot(*name + '\0')(b);
            },
            "HTML", "AttachmentHandling=DISK AttachmentDirectory=" + dir.string());
        for (const char *name : {twins.first, twins.second}) {
            const std::string source = scratch.path("source.bin");
            std::ofstream(source, std::ios::binary | std::ios::trunc) << "the bytes of " << name;
            ASSERT_EQ(NSFNoteAttachFile(d.kit().note(), "$FILE", 5, source.c_str(), zvtest::ToLmbcs(name).c_str(), 0), 0);
        }
        const std::string html = Rendered(d);
        std::set<std::string> files;
        for (const auto &entry : fs::directory_iterator(dir)) files.insert(entry.path().filename().string());
        EXPECT_EQ(files, (std::set<std::string>{twins.first, twins.second}));
        for (const char *name : {twins.first, twins.second}) EXPECT_EQ(ReadFile(dir / name), std::string("the bytes of ") + name);
        const size_t one = html.find(href(twins.second)), two = html.find(href(twins.first));
        ASSERT_NE(one, std::string::npos) << html;
        ASSERT_NE(two, std::string::npos) << html;
        EXPECT_LT(one, two);
        EXPECT_NE(html.find(href(twins.second), two), std::string::npos) << html;
    }
}

// A name longer than the 255 bytes of its text is cut at a character's start with its
// extension kept, as file names are: the link text, the note naming the file and the
// icon's alternate text never end in half a character, and long names that differ only in
// their extension stay apart.
TEST(AttachmentNames, LongNamesAreCutBetweenCharactersKeepingTheirExtension) {
    auto times = [](const std::string &text, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += text;
        return out;
    };
    const std::string emoji = "\xF0\x9F\x98\x80";  // 😀: two characters of three bytes in platform text
    const std::string cjk = "\xE6\xBC\xA2";         // 漢: one of three
    const struct {
        const char *what;
        std::string name, shown;
    } cases[] = {
        {"emoji", times(emoji, 50) + ".pdf", times(emoji, 41) + ".pdf"},
        {"emoji, another extension", times(emoji, 50) + ".docx", times(emoji, 41) + ".docx"},
        {"CJK after a letter", "x" + times(cjk, 100) + ".xlsx", "x" + times(cjk, 83) + ".xlsx"},
        {"an extension too long to keep", times(emoji, 10) + "." + times(cjk, 80), times(emoji, 10) + "." + times(cjk, 64)},
        {"255 bytes, whole", times("a", 251) + ".pdf", times("a", 251) + ".pdf"},
    };
    const struct {
        const char *properties;
        const char *before, *after;
    } modes[] = {
        {"AttachmentHandling=REF", "(Attached file: '", "')"},
        {"AttachmentHandling=NAME", "(See attached file: '", "')"},
        {"AttachmentHandling=REF AttachmentLinks=Yes", "alt=\"", "\""},
    };
    for (const auto &c : cases) {
        const std::string names = zvtest::ToLmbcs(c.name) + '\0' + zvtest::ToLmbcs(c.name) + '\0';
        for (const auto &mode : modes) {
            SCOPED_TRACE(std::string(c.what) + ", " + mode.properties);
            DrivenRender d(FileHotspot(names), "HTML", mode.properties);
            const std::string html = Dereferenced(Rendered(d));
            EXPECT_NE(html.find(mode.before + c.shown + mode.after), std::string::npos) << html;
            EXPECT_EQ(html.find("\xEF\xBF\xBD"), std::string::npos) << html;  // no U+FFFD
        }
        SCOPED_TRACE(std::string(c.what) + ", disk");
        zvtest::ScratchFolder scratch;
        DrivenRender d(FileHotspot(names), "HTML", "AttachmentHandling=DISK AttachmentDirectory=" + scratch.path("att"));
        std::ofstream(scratch.path("source.bin"), std::ios::binary) << kContent;
        ASSERT_EQ(NSFNoteAttachFile(d.kit().note(), "$FILE", 5, scratch.path("source.bin").c_str(),
                                    zvtest::ToLmbcs(c.name).c_str(), 0), 0);
        const std::string html = Dereferenced(Rendered(d));
        EXPECT_NE(html.find("\">" + c.shown + "<span"), std::string::npos) << html;
        EXPECT_EQ(html.find("\xEF\xBF\xBD"), std::string::npos) << html;
    }
}

TEST(AttachmentNames, BlankNamesBecomeAttachment) {
    for (const char *name : {"   ", " . ", "..."}) EXPECT_EQ(hotspot::PlainFileName(std::string_view(name)), "attachment") << name;
    EXPECT_EQ(hotspot::PlainFileName(std::string_view(" a ")), " a ");
}

}  // namespace
