// Style sheets of link elements: from the HTML package in pieces, or from a file inside the
// base path, comments dropped and white space folded on the way to the parser.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "css_fixture.h"
#include "import/html/linked_stylesheet.h"
#include "parse_fixture.h"
#include "support/scratch_env.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/session/session.h"
#include "zvp/testhooks.h"

using csstest::Context;
using csstest::Dump;
using L = std::vector<std::string>;

namespace {

class LinkedSheets : public ::testing::Test {
protected:
    void SetUp() override {
        session.InitializeProduct();
        c->session = &session;
        ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
        ASSERT_EQ(chdir(env.dir().c_str()), 0);  // files named by Windows-style paths live here
        ZVPTestCaptureLog([](const char *line, void *lines) { static_cast<L *>(lines)->push_back(line); }, &log);
    }
    void TearDown() override {
        ZVPTestCaptureLog(nullptr, nullptr);
        debug_level = 0;
        if (session.priv->html_package) {
            TavixStopUnzip(session.priv->html_package);
            delete session.priv->html_package;
            session.priv->html_package = nullptr;
        }
        EXPECT_EQ(chdir(saved), 0);
    }

    // Loads the sheet of the (first) link element of the markup.
    STATUS Load(const std::string &link) {
        htmltest::Parsed page("<html><head>" + link + "</head><body></body></html>");
        return ImportHTMLStylesheet(nullptr, c.get(), page.Find("link"), 0);
    }

    // The session's HTML package holds these entries.
    void Package(const std::vector<std::pair<std::string, std::string>> &entries) {
        zipstorage writer(&session);
        ASSERT_EQ(TavixStartZip(&writer, 0, nullptr), 0);
        for (const auto &[name, data] : entries)
            ASSERT_EQ(TavixAddToZipFile(&writer, name.c_str(), data.data(), DWORD(data.size()), 1, 1, 0), 0);
        TavixStopZip(&writer);
        auto *package = new zipstorage(&session);
        ASSERT_EQ(ReadZipFileFromBuffer(package, writer.buffer, DWORD(writer.length)), 0);
        ASSERT_EQ(TavixStartUnzip(package), 0);
        TavixCreateZipItemStorage(package, 0);
        session.priv->html_package = package;
    }

    // A file of a Windows-style path (its '\\' read as '/'), in the folders it names.
    static void Write(std::string name, const std::string &content) {
        for (char &c : name)
            if (c == '\\') c = '/';
        std::filesystem::create_directories(std::filesystem::path(name).parent_path());
        zvtest::WriteFile(name, content);
    }

    int SpacesLogged() const {
        int n = 0;
        for (const std::string &line : log) n += line.find("Added space at #2") != std::string::npos;
        return n;
    }

    zvtest::ScratchEnv env;
    ZADLsiSession session;
    Context c;
    char saved[4096];
    L log;
};

}  // namespace

TEST_F(LinkedSheets, RelAndHrefDecideWhatLoads) {
    std::strcpy(c->base_path, "C:\\docs\\");
    Write("C:\\docs\\a.css", "p{a:b}");
    EXPECT_EQ(Load("<link rel=icon href='a.css'>"), 0);
    EXPECT_EQ(c.rules(), nullptr);
    EXPECT_EQ(Load("<link rel=stylesheet>"), 259);
    EXPECT_EQ(Load("<link href='a.css'>"), 0);
    EXPECT_EQ(Dump(c.rules()), (L{"E p{a:b}"}));
    EXPECT_EQ(Load("<link rel=StyleSheet href='a.css'>"), 0);
    EXPECT_EQ(Dump(c.rules()), (L{"E p{a:b; a:b}"}));
}

TEST_F(LinkedSheets, FilesOpenOnlyInsideTheBasePath) {
    std::strcpy(c->base_path, "C:\\docs\\");
    const std::string sheet = "p { color: red; /* note */ }\nq{a:b;\t\n}  r  {  c:d }";
    for (const char *name : {"C:\\docs\\css\\site.css", "C:\\docs\\site.css", "C:\\docs\\css\\..\\..\\secret.css",
                             "D:\\other.css", "http:\\x.css"})
        Write(name, sheet);
    EXPECT_EQ(Load("<link href='css\\site.css'>"), 0);
    // The comment goes, a tab and a line end fold into one blank, as do runs of blanks.
    EXPECT_EQ(Dump(c.rules()), (L{"E p{ color: red; }", "E q{a:b; }", "E r{ c:d }"}));

    struct Case {
        const char *base, *href;
        STATUS status;
    } const cases[] = {
        {"C:\\docs\\", "../site.css", 0},                     // "../" is cut first
        {"C:\\docs\\", "C:\\docs\\css\\site.css", 0},         // absolute, within the base path
        {"C:\\docs\\", "css\\..\\..\\secret.css", 259},       // would climb out
        {"C:\\docs\\", "D:\\other.css", 259},                 // absolute, elsewhere
        {"C:\\docs\\", "http:\\x.css", 259},                  // a link, not a file
        {"C:\\docs\\", "missing.css", 259},
        {"/docs/", "site.css", 259},                          // a base path of no usable form
        {"", "C:\\docs\\site.css", 259},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.base) + " " + k.href);
        std::strcpy(c->base_path, k.base);
        EXPECT_EQ(Load(std::string("<link href=\"") + k.href + "\">"), k.status);
    }
}

// What lies outside the base path's folder is not read, however the path reaches it: a
// sibling folder whose name begins with the base's, a symbolic link out of the folder or to
// a device; nor is anything inside it that is no regular file.
TEST_F(LinkedSheets, OnlyRegularFilesInsideTheBaseFolderAreRead) {
    Write("C:\\docs-private\\secret.css", "p{a:b}");
    Write("elsewhere\\secret.css", "q{a:b}");
    Write("C:\\docs\\site.css", "r{a:b}");
    namespace fs = std::filesystem;
    fs::create_symlink(fs::absolute("elsewhere/secret.css"), "C:/docs/out.css");
    fs::create_symlink("/dev/zero", "C:/docs/zero.css");
    fs::create_symlink("site.css", "C:/docs/alias.css");
    ASSERT_EQ(mkfifo("C:/docs/pipe.css", 0600), 0);
    fs::create_directories("C:/docs/folder.css");
    struct Case {
        const char *base, *href;
        STATUS status;
    } const cases[] = {
        {"C:\\docs", "C:\\docs-private\\secret.css", 259},  // the base's name as a prefix
        {"C:\\docs\\", "..\\docs-private\\secret.css", 259},
        {"C:\\docs\\", "out.css", 259},                      // a link out of the folder
        {"C:\\docs\\", "zero.css", 259},                     // a link to a device
        {"C:\\docs\\", "pipe.css", 259},                     // no regular file
        {"C:\\docs\\", "folder.css", 259},
        {"C:\\docs\\", "alias.css", 0},                      // a link inside the folder
        {"C:\\docs", "C:\\docs\\site.css", 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.base) + " " + k.href);
        std::strcpy(c->base_path, k.base);
        EXPECT_EQ(Load(std::string("<link href=\"") + k.href + "\">"), k.status);
    }
    EXPECT_EQ(Dump(c.rules()), (L{"E r{a:b; a:b}"}));  // the two sheets that were read
}

TEST_F(LinkedSheets, PackageEntriesLoadInPiecesEndingAtABrace) {
    // 1,500 bytes whose last '}' lies at offset 1,400: the 99 bytes after it are not read
    // (their line end would log an added blank at this debug level).
    std::string entry;
    for (int i = 0; entry.size() < 1380; ++i) entry += "r" + std::to_string(i) + "{a:" + std::to_string(i) + "} ";
    const size_t rules = std::count(entry.begin(), entry.end(), '}');
    const std::string last = "z{" + std::string(1400 - entry.size() - 2, 'x') + "}";
    entry += last;
    ASSERT_EQ(entry.rfind('}'), 1400u);
    entry += "\ntail{" + std::string(1500 - entry.size() - 6, 'y');
    ASSERT_EQ(entry.size(), 1500u);
    // A long entry goes in pieces of up to 2,048 bytes ending at a '}'; one without any
    // brace in reach goes in pieces of 100.
    std::string longEntry = "/* " + std::string(3000, 'c') + " */ ";
    for (int i = 0; longEntry.size() < 9000; ++i) longEntry += "s" + std::to_string(i) + " {b:" + std::to_string(i) + "}\t";
    Package({{"css/site.css", entry}, {"long.css", longEntry}});

    debug_level = 4;
    EXPECT_EQ(Load("<link rel=stylesheet href='./css/SITE.css'>"), 0);
    const L loaded = Dump(c.rules());
    EXPECT_EQ(loaded.size(), rules + 1);
    EXPECT_EQ(loaded.back(), "E " + last);
    EXPECT_EQ(SpacesLogged(), 0);

    // Tabs fold into blanks; the blank is logged only above debug level 3.
    Context other;
    other->session = &session;
    debug_level = 3;
    htmltest::Parsed page("<link href=long.css>");
    EXPECT_EQ(ImportHTMLStylesheet(nullptr, other.get(), page.Find("link"), 0), 0);
    size_t expected = 0;
    for (size_t at = longEntry.find(" {"); at != std::string::npos; at = longEntry.find(" {", at + 1)) ++expected;
    EXPECT_EQ(Dump(other.rules()).size(), expected);
    EXPECT_EQ(SpacesLogged(), 0);

    // Missing entries load nothing; http links are no entries.
    EXPECT_EQ(Load("<link href='nothing.css'>"), 0);
    EXPECT_EQ(Load("<link href='http://example.com/site.css'>"), 259);
}

TEST_F(LinkedSheets, TextWithoutBracesIsLoadedBeforeTheAreaFills) {
    std::strcpy(c->base_path, "C:\\docs\\");
    // 5,000 characters without '}' or blank, then a rule: the parser receives the long text
    // in bounded pieces and the rule after it still loads.
    Write("C:\\docs\\run.css", "p{a:" + std::string(5000, 'x') + "}\nq{b:c}\n");
    EXPECT_EQ(Load("<link href='run.css'>"), 0);
    EXPECT_EQ(Dump(c.rules()), (L{"E q{b:c}"}));
}
