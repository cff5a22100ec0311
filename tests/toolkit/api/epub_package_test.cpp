// The pieces both EPUB books share: texts escaped once, the identifier, the names and
// media types under which images, resources and attachment icons are written and listed.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "support/scratch_env.h"
#include "toolkit/api/epub_package.h"
#include "toolkit/session/session.h"

TEST(EPubPackage, TextsAreEscapedOnceAndCutBetweenReferences) {
    zvtest::ScratchEnv env;
    auto session = std::make_unique<ZADLsiSession>();
    const char *text = "R&D <\"plans\">\r\n";
    EXPECT_EQ(EPubMarkupText(session.get(), text, std::strlen(text)), "R&amp;D &lt;&quot;plans&quot;&gt;");
    EXPECT_EQ(EPubMarkupText(session.get(), "\x14\x20\xAC 5", 5), "&#8364; 5");  // the euro sign
    // A limit inside "&amp;" keeps the text before it.
    EXPECT_EQ(EPubMarkupText(session.get(), "AB&C", 4, 4), "AB");
    EXPECT_EQ(EPubMarkupText(session.get(), nullptr, 0), "");
}

TEST(EPubPackage, IdentifierIsTheUnidInGroups) {
    ORIGINATORID oid{};
    oid.File.Innards[1] = 0x01234567;
    oid.File.Innards[0] = 0x89ABCDEF;
    oid.Note.Innards[1] = 0x00112233;
    oid.Note.Innards[0] = 0x44556677;
    const std::string unid = EPubUnidText(oid);
    EXPECT_EQ(unid, "0123456789ABCDEF0011223344556677");
    EXPECT_EQ(EPubIdentifier(unid), "01234567-89AB-CDEF-0011-223344556677");
}

TEST(EPubPackage, NamesAndMediaTypes) {
    struct Icon {
        const char *stored, *display, *icon;
    } icons[] = {
        {"report.pdf", "", "report.gif"},     {"report", "report.pdf", "report.gif"},
        {"a.PDF", "a.pdf", "a.gif"},          {"pic.gif", "", "pic.gif.gif"},
        {"notes", "", "notes.gif"},
    };
    for (const Icon &c : icons) EXPECT_EQ(EPubAttachmentIconName(c.stored, c.display), c.icon) << c.stored;

    struct Type {
        const char *name, *type;
    } types[] = {{"a.gif", "image/gif"}, {"A.JPG", "image/jpeg"}, {"a.jpeg", "image/jpeg"},
                 {"a.png", "image/png"}, {"chart", "image/gif"}};
    for (const Type &c : types) EXPECT_EQ(EPubImageMediaType(c.name), c.type) << c.name;

    EXPECT_EQ(EPubImageResourcePath(2, "logo.gif"), "imageres/db2/logo.gif");
    EXPECT_EQ(EPubImageResourcePath(0, "chart"), "imageres/chart.gif");
    for (const char *name : {"", "..", "a/b.gif", "..\\b", "c:x.gif", "/etc", ".", "a."})
        EXPECT_FALSE(EPubPlainName(name)) << name;
    EXPECT_TRUE(EPubPlainName("logo 2.gif"));

    // Attached files take the names readers keep: no blanks before, none or dots after; a
    // name that is not plain becomes one.
    struct File {
        const char *name, *entry;
    } files[] = {{" lead.txt ", "lead.txt"},
                 {"x.txt.", "x.txt"},
                 {".", "attachment"},
                 {"", ""},
                 {"a/b", "b"},
                 {"..\\up.txt", "up.txt"},
                 {"x:y.txt", "y.txt"},
                 {"%2e%2e%2fx", "%2e%2e%2fx"},
                 {"tab\tand\rreturn.csv", "tab_and_return.csv"},
                 {"a?b#c.txt", "a_b_c.txt"},
                 {"dot..dot.txt", "dot._dot.txt"},
                 {"q\"*<>.txt", "q____.txt"}};
    for (const File &c : files) EXPECT_EQ(EPubAttachmentFileName(c.name), c.entry) << c.name;
    // Each name of a path is percent-encoded for an href.
    EXPECT_EQ(EPubHref("xhtml/0123/%2e%2e%2f a\xC3\xA9?#.gif"), "xhtml/0123/%252e%252e%252f%20a%C3%A9%3F%23.gif");
}

TEST(EPubPackage, ManifestLinesOfTheImageList) {
    _Image_Offset_Info resource{};
    resource.resource = 1;
    resource.tag = 0;
    std::strcpy(resource.name, "chart");
    EXPECT_EQ(EPubImageManifestLine(resource, 1, "EPUB/", 1),
              "    <item href=\"imageres/db1/chart.gif\" id=\"imgres1\" media-type=\"image/gif\"/>");
    _Image_Offset_Info image{};
    std::strcpy(image.name, "EPUB/images/0123-Body1_2a4.jpg");
    EXPECT_EQ(EPubImageManifestLine(image, 2, "EPUB/", 1),
              "    <item href=\"images/0123-Body1_2a4.jpg\" id=\"imgemb2\" media-type=\"image/jpeg\"/>");
    std::strcpy(image.name, "xhtml/0123/report.gif");
    EXPECT_EQ(EPubImageManifestLine(image, 3, "", 0),
              "    <item href=\"xhtml/0123/report.gif\" id=\"imgemb3\" media-type=\"image/gif\"/>");
}

// A book's table gives each resource (database and name, case ignored) one entry: the first
// met the plain path, one whose path another holds (case ignored) the next free number; the
// manifest lists a resource under the entry it was given.
TEST(EPubPackage, EachImageResourceHasAnEntryOfItsOwn) {
    EPubResourceEntries entries;
    struct Case {
        WORD database;
        const char *name, *entry;
    } cases[] = {
        {1, "logo 2.gif", "imageres/db1/logo_2.gif"},   {1, "logo_2.gif", "imageres/db1/logo_2-2.gif"},
        {1, "LOGO_2.GIF", "imageres/db1/logo_2-2.gif"}, {1, "Logo_2.gif", "imageres/db1/logo_2-2.gif"},
        {1, "logo 2.GIF", "imageres/db1/logo_2.gif"},   {1, "LOGO 2.gif", "imageres/db1/logo_2.gif"},
        {1, "logo_2-2.gif", "imageres/db1/logo_2-2-2.gif"}, {2, "logo_2.gif", "imageres/db2/logo_2.gif"},
        {0, "chart", "imageres/chart.gif"},             {0, "Chart.gif", "imageres/Chart-2.gif"},
        {0, "chart gif", "imageres/chart_gif.gif"},     {0, "chart_gif", "imageres/chart_gif-2.gif"},
        {0, "chart_gif.gif", "imageres/chart_gif-3.gif"},
    };
    for (const Case &c : cases) EXPECT_EQ(entries.Entry(c.database, c.name), c.entry) << c.name;
    for (const Case &c : cases) {
        ASSERT_NE(entries.Find(c.database, c.name), nullptr) << c.name;
        EXPECT_EQ(*entries.Find(c.database, c.name), c.entry) << c.name;
    }
    EXPECT_EQ(entries.Find(3, "logo 2.gif"), nullptr);

    _Image_Offset_Info resource{};
    resource.resource = 1;
    resource.tag = 1;
    std::strcpy(resource.name, "logo_2.gif");
    EXPECT_EQ(EPubImageManifestLine(resource, 4, "EPUB/", 0, &entries),
              "    <item href=\"imageres/db1/logo_2-2.gif\" id=\"imgres4\" media-type=\"image/gif\"/>");
}
