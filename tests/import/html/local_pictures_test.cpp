// Pictures beside an imported page: sources relative to the page's folder, or absolute paths
// inside it, are read from disk and stored with the page, so that the page renders with
// them as HTML and as MIME; sources that lead out of the folder stay unread.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine_import_fixture.h"
#include "support/python_script.h"
#include "toolkit/session/log_capture.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/encode/base64.h"

namespace {

std::string ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class LocalPictures : public EngineImportTest {
protected:
    // The page written into a folder of its own with its pictures: logo.png beside it,
    // img/chart.png below it, x.png in the folder above and a link to it beside the page.
    void SetUp() override {
        EngineImportTest::SetUp();
        namespace fs = std::filesystem;
        logo = ReadBytes(std::string(ZV_FIXTURES_DIR) + "/render/tiny.png");
        chart = ReadBytes(std::string(ZV_FIXTURES_DIR) + "/import/pictures/chart.png");
        site = env.path("site");
        fs::create_directories(site + "/img");
        zvtest::WriteFile(site + "/logo.png", logo);
        zvtest::WriteFile(site + "/img/chart.png", chart);
        zvtest::WriteFile(env.path("x.png"), logo);
        fs::create_symlink("../x.png", site + "/out.png");
        zvtest::WriteFile(site + "/page.htm",
                          "<p>Logo <img src=\"logo.png\" alt=\"logo\"> chart <img src=\"img/chart.png\"></p>"
                          "<p>up <img src=\"../x.png\"> linked <img src=\"out.png\"> absolute <img src=\"" +
                              site + "/logo.png\"> outside <img src=\"" + env.path("x.png") + "\"></p>");
    }

    // Imports the page at `path` into a new item of the note (the item's old records gone)
    // and renders it as HTML with the pictures' data in the page: the pictures stored, in
    // order, and the page.
    std::vector<std::string> StoredPictures(const std::string &path, std::string *page) {
        delete item;
        NSFItemDelete(note, "Body", 4);
        item = new TavixRTItem(session.get());
        EXPECT_EQ(item->CreateBackend(note, "Body", 1), NOERROR);
        EXPECT_EQ(item->default_chunk->AppendHTML("FILE", path.c_str(), nullptr), NOERROR);
        item->Commit();
        TavixRTChunk chunk(session.get(), item);
        char *text = chunk.GenerateHTML("", "HTML", "DataImages=Max", 0, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (!text) return {};
        page->assign(text, session->text_length);
        TavixDeallocatePtr(session.get(), text);
        std::vector<std::string> pictures;
        for (size_t at = 0; (at = page->find("data:image/png;base64,", at)) != std::string::npos;) {
            at += 22;
            const std::string b64 = page->substr(at, page->find('"', at) - at);
            std::string bytes(b64.size(), '\0');
            bytes.resize(
                B64ToBinaryL(b64.data(), reinterpret_cast<BYTE *>(bytes.data()), static_cast<DWORD>(b64.size())));
            pictures.push_back(bytes);
        }
        return pictures;
    }

    std::string logo, chart, site;
};

TEST_F(LocalPictures, PicturesBesideThePageAreStoredAndRendered) {
    // As HTML with the pictures' data in the page: logo, chart and the absolute path to the
    // logo; the sources that lead out of the folder stay links.
    std::string page;
    EXPECT_EQ(StoredPictures(site + "/page.htm", &page), (std::vector<std::string>{logo, chart, logo})) << page;

    // As MIME: the same pictures as image parts of the message, read by Python's email.
    const std::string eml = env.path("page.eml");
    item->ExportToMIME(eml.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    // Each image part's payload into a file beside the message, in the message's order.
    static const char kScript[] =
        "import sys, email, email.policy\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.strict)\n"
        "n = 0\n"
        "for part in m.walk():\n"
        "    if part.get_content_maintype() == 'image':\n"
        "        open(sys.argv[1] + '.%d' % n, 'wb').write(part.get_payload(decode=True)); n += 1\n"
        "print(n)\n";
    const std::string count = RunPythonScript("python3", kScript, eml);
    std::vector<std::string> parts;
    for (int i = 0; i < std::atoi(count.c_str()); ++i) parts.push_back(ReadBytes(eml + "." + std::to_string(i)));
    std::sort(parts.begin(), parts.end());
    std::vector<std::string> wanted = {logo, chart};
    std::sort(wanted.begin(), wanted.end());
    parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
    EXPECT_EQ(parts, wanted) << count;
}

// A picture the import does not read (outside the page's folder, or no file there) is
// logged with its name and why, and stays a link that keeps its alternate text and its size:
// the page gives the picture its alternate text and no size of its own making, or the size
// the page gave. The book has no picture to show and shows the alternate text instead.
TEST_F(LocalPictures, PicturesNotReadKeepTheirTextAndSize) {
    zvtest::WriteFile(site + "/unread.htm",
                      "<p>up <img src=\"../x.png\" alt=\"Red Hat Logo\"> gone <img src=\"none.png\" alt=\"Gone\"> "
                      "sized <img src=\"../x.png\" alt=\"sized\" width=\"44\" height=\"41\"></p>");
    std::string page;
    std::vector<std::string> lines;
    {
        LogCapture log;
        EXPECT_TRUE(StoredPictures(site + "/unread.htm", &page).empty()) << page;
        lines = log.with("did not read the picture");
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("'../x.png': it lies outside the folder of the page"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("'none.png': no such file"), std::string::npos) << lines[1];
    const auto element = [&](const std::string &alt) {
        const size_t at = page.find("alt=\"" + alt + "\"");
        return at == std::string::npos ? std::string() : page.substr(page.rfind("<img", at), page.find('>', at) - page.rfind("<img", at));
    };
    for (const char *alt : {"Red Hat Logo", "Gone"}) {
        const std::string img = element(alt);
        ASSERT_FALSE(img.empty()) << page;
        for (const char *size : {" width=", " height=", ";width:", ";height:", "\"width:", "\"height:"})
            EXPECT_EQ(img.find(size), std::string::npos) << img;
    }
    EXPECT_NE(element("sized").find("width=\"44\""), std::string::npos) << page;
    EXPECT_NE(element("sized").find("height=\"41\""), std::string::npos) << page;

    // The book: the alternate texts in the page's text.
    const std::string book = env.path("unread.epub");
    item->ExportToEPub(book.c_str(), "", "", 0, nullptr);
    const std::string words = RunPythonScript("python3",
                                              "import sys, zipfile, re\n"
                                              "z = zipfile.ZipFile(sys.argv[1])\n"
                                              "print(' '.join(re.sub(r'<[^>]*>', ' ', z.read(n).decode()) for n in "
                                              "z.namelist() if n.startswith('xhtml/')))\n",
                                              book);
    EXPECT_NE(words.find("Red Hat Logo"), std::string::npos) << words;
    EXPECT_NE(words.find("Gone"), std::string::npos) << words;
}

// A page named by a relative path, or by its name alone, reads the same pictures as by its
// absolute path: its folder is taken from the working folder.
TEST_F(LocalPictures, RelativePathsReadThePicturesBesideThePage) {
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    const struct {
        std::string folder, path;
    } cases[] = {{env.path(""), "site/page.htm"}, {site, "page.htm"}, {site + "/img", "../page.htm"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(chdir(c.folder.c_str()), 0);
        std::string page;
        const std::vector<std::string> pictures = StoredPictures(c.path, &page);
        ASSERT_EQ(chdir(here), 0);
        EXPECT_EQ(pictures, (std::vector<std::string>{logo, chart, logo})) << page;
    }
}

}  // namespace
