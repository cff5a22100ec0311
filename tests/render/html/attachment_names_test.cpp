// Attachment names beyond Latin-1 and names too long for their paths: the shown text is the
// name, and the file is always written, under a name cut to fit.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "markup_check.h"
#include "render/html/attachments_html.h"
#include "render/html/stream.h"
#include "render_kit.h"
#include "toolkit/session/charsets.h"
#include "zvp/cdrecords.h"
#include "zvp/charset.h"
#include "zvp/note.h"
#include "zvp/object.h"

namespace {

namespace fs = std::filesystem;
using zvtest::DrivenRender;
using zvtest::MarkupFault;
using zvtest::RecordBuilder;

std::function<void(RecordBuilder &)> FileHotspot(std::string names) {
    return [=](RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1).Text("File:");
        b.HotspotBegin(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, names);
        b.Text("icon").HotspotEnd(SIG_CD_HOTSPOTEND).Text("after").Paragraph();
    };
}

const std::string kContent = std::string("PK\x03\x04\x00\xff data", 12) + std::string(500, 'q');

std::string Lmbcs(const std::string &utf8) {
    std::string out(utf8.size() * 3 + 1, '\0');
    out.resize(ConvertToLMBCS(nullptr, utf8.data(), static_cast<WORD>(utf8.size()), out.data(),
                              static_cast<WORD>(out.size()), NLS_CS_UTF8));
    return out;
}

std::string ReadFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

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
                if (code < 0x80) {
                    out += static_cast<char>(code);
                } else if (code < 0x800) {
                    out += static_cast<char>(0xC0 | code >> 6);
                    out += static_cast<char>(0x80 | (code & 0x3F));
                } else if (code < 0x10000) {
                    out += static_cast<char>(0xE0 | code >> 12);
                    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                } else {
                    out += static_cast<char>(0xF0 | code >> 18);
                    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
                    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                }
                i = end;
                continue;
            }
        }
        out += html[i];
    }
    return out;
}

struct TempDir {
    fs::path path;
    TempDir() {
        char pattern[] = "/tmp/zvnamesXXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
};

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
        TempDir temp;
        const fs::path dir = temp.path / "att";
        {
            DrivenRender d(FileHotspot(Lmbcs(name) + '\0'), "HTML",
                           "AttachmentHandling=DISK AttachmentDirectory=" + dir.string());
            const fs::path source = temp.path / "source.bin";
            std::ofstream(source, std::ios::binary) << kContent;
            ASSERT_EQ(NSFNoteAttachFile(d.kit().note(), "$FILE", 5, source.c_str(), Lmbcs(name).c_str(), 0), 0);
            const std::string html = Dereferenced(Rendered(d));
            EXPECT_EQ(ReadFile(dir / name), kContent);
            EXPECT_NE(html.find("\">" + name + "<span"), std::string::npos) << html;
        }
        DrivenRender d(FileHotspot(Lmbcs(name) + '\0'), "HTML", "AttachmentHandling=REF");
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
    TempDir temp;
    const fs::path dir = temp.path / "att";
    DrivenRender d(FileHotspot(Lmbcs(stem + ".xlsx") + '\0'), "HTML",
                   "AttachmentHandling=DISK AttachmentDirectory=" + dir.string());
    const fs::path source = temp.path / "source.bin";
    std::ofstream(source, std::ios::binary) << kContent;
    ASSERT_EQ(NSFNoteAttachFile(d.kit().note(), "$FILE", 5, source.c_str(), Lmbcs(stem + ".xlsx").c_str(), 0), 0);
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
    const std::string stored = Lmbcs(stem + ".xlsx");
    TempDir temp;
    const fs::path dir = temp.path / "att";
    DrivenRender d(
        [&](RecordBuilder &b) {
            FileHotspot(stored + '\0')(b);
            FileHotspot(stored + '\0')(b);
        },
        "HTML", "AttachmentHandling=DISK AttachmentDirectory=" + dir.string());
    const std::string contents[] = {kContent, "second " + kContent};
    for (const std::string &content : contents) {
        const fs::path source = temp.path / "source.bin";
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
    DrivenRender d(FileHotspot(Lmbcs(name) + '\0'), "HTML", "AttachmentHandling=REF Charset=ISO-8859-1");
    const std::string html = Rendered(d);
    EXPECT_NE(html.find("&#28450;.pdf')"), std::string::npos) << html;
    EXPECT_NE(Dereferenced(html).find("(Attached file: '" + name + "')"), std::string::npos) << html;
}

TEST(AttachmentNames, BlankNamesBecomeAttachment) {
    for (const char *name : {"   ", " . ", "..."}) EXPECT_EQ(hotspot::PlainFileName(std::string_view(name)), "attachment") << name;
    EXPECT_EQ(hotspot::PlainFileName(std::string_view(" a ")), " a ");
}

}  // namespace
