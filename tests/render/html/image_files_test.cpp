// Pictures written to files beside the output, stored as image resources, or named by a
// reference to an image resource.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>

#include "render/html/stream.h"
#include "render_kit.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/encode/images.h"
#include "toolkit/encode/md5.h"
#include "toolkit/records/record_output.h"
#include "toolkit/session/log_capture.h"
#include "zvp/cdrecords.h"
#include "zvp/database.h"
#include "zvp/status.h"

namespace {

using zvtest::Bytes;
using zvtest::DrivenRender;
using zvtest::RecordBuilder;
namespace fs = std::filesystem;

// A picture in its BEGIN and END, optionally named by an IDNAME record.
RecordBuilder &Named(RecordBuilder &b, std::string_view name = {}) {
    b.Begin(SIG_CD_GRAPHIC, 1);
    CDGRAPHIC g{};
    g.Version = 2;
    b.Add(SIG_CD_GRAPHIC, g);
    if (!name.empty()) b.IdName("", "", "", "", "", name);
    const Bytes &gif = zvtest::TinyGif();
    CDIMAGEHEADER h{};
    h.ImageType = CDIMAGETYPE_GIF;
    h.ImageDataSize = static_cast<DWORD>(gif.size());
    h.SegCount = 1;
    b.Add(SIG_CD_IMAGEHEADER, h);
    CDIMAGESEGMENT s{};
    s.DataSize = static_cast<WORD>(gif.size());
    s.SegSize = static_cast<WORD>(gif.size() + (gif.size() & 1));
    Bytes data = gif;
    if (data.size() & 1) data.push_back(0);
    b.Add(SIG_CD_IMAGESEGMENT, &s, sizeof s, data.data(), data.size());
    return b.End(SIG_CD_GRAPHIC, 1);
}

class ImageFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / ("images_" + std::to_string(getpid()) + "_" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "images");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Render(std::function<void(RecordBuilder &)> build, const std::string &more = "") {
        DrivenRender driven(std::move(build), "HTML",
                            "ImageHandling=Disk ImageDirectory=" + (dir_ / "images").string() + " " + more);
        EXPECT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
        return driven.Text();
    }
    std::vector<std::string> Files(const fs::path &in) const {
        std::vector<std::string> names;
        for (const auto &e : fs::recursive_directory_iterator(in))
            if (e.is_regular_file()) names.push_back(fs::relative(e.path(), in).string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::vector<std::string> Sources(const std::string &text) {
        std::vector<std::string> srcs;
        for (size_t at = text.find(" src=\""); at != std::string::npos; at = text.find(" src=\"", at + 1))
            srcs.push_back(text.substr(at + 6, text.find('"', at + 6) - at - 6));
        return srcs;
    }

    fs::path dir_;
};

TEST_F(ImageFiles, DefaultNamesCarryTheItemIndexAndOffset) {
    const std::string text = Render([](RecordBuilder &b) { Named(b).Text("x"); });
    const auto files = Files(dir_ / "images");
    ASSERT_EQ(files.size(), 1u) << text;
    EXPECT_EQ(files[0].rfind("Body_0_", 0), 0u);
    EXPECT_EQ(files[0].substr(files[0].size() - 4), ".gif");
    EXPECT_EQ(Sources(text), std::vector<std::string>{files[0]});
    std::ifstream in(dir_ / "images" / files[0], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, std::string(zvtest::TinyGif().begin(), zvtest::TinyGif().end()));
}

TEST_F(ImageFiles, DigestNamesShareOneFileBetweenEqualPictures) {
    const std::string text =
        Render([](RecordBuilder &b) { Named(b).Text("x"); Named(b).Text("y"); }, "ImageMD5AsName=Yes");
    char digest[MD5_TEXT_SIZE];
    MD5HashFromBuffer(zvtest::TinyGif().data(), static_cast<DWORD>(zvtest::TinyGif().size()), digest);
    EXPECT_EQ(Files(dir_ / "images"), std::vector<std::string>{std::string(digest) + ".gif"});
    EXPECT_EQ(Sources(text), (std::vector<std::string>{std::string(digest) + ".gif", std::string(digest) + ".gif"}));
}

TEST_F(ImageFiles, ElementNamesNeverLeaveTheImageDirectory) {
    for (const char *name : {"../x", "..\\..\\x", "/etc/x"}) {
        const std::string text = Render([&](RecordBuilder &b) { Named(b, name).Text("x"); },
                                        "ImageUseName=Yes ImageURLDirectory=C:/pictures");
        EXPECT_EQ(Files(dir_), std::vector<std::string>{"images/x.gif"}) << name;
        EXPECT_EQ(Sources(text), std::vector<std::string>{"file:///C:/pictures/x.gif"}) << name;
        fs::remove(dir_ / "images" / "x.gif");
    }
    // A name of the writers' own hidden kinds is changed, in the file and the src alike.
    const std::string text = Render([&](RecordBuilder &b) { Named(b, ".x.zvtmp").Text("x"); }, "ImageUseName=Yes");
    EXPECT_EQ(Files(dir_), std::vector<std::string>{"images/_x.zvtmp"});
    ASSERT_EQ(Sources(text).size(), 1u);
    EXPECT_EQ(fs::path(Sources(text)[0]).filename(), "_x.zvtmp");
}

TEST_F(ImageFiles, UnidPrefixAndKeptFiles) {
    std::string text = Render([](RecordBuilder &b) { Named(b).Text("x"); }, "ImageUNIDAsPrefix=Yes");
    const auto files = Files(dir_ / "images");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].find("_Body_0_"), 32u);
    // "ImageOverwrite=No" leaves a file that is there alone.
    for (const auto &f : files) {
        std::ofstream(dir_ / "images" / f) << "kept";
    }
    text = Render([](RecordBuilder &b) { Named(b).Text("x"); }, "ImageUNIDAsPrefix=Yes ImageOverwrite=No");
    std::ifstream in(dir_ / "images" / files[0]);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "kept");
    EXPECT_EQ(Sources(text).size(), 1u);
}

// With "ImageUNIDAsFolder=" a picture goes into a folder named by the note's UNID, unless
// the image directory already is one; the src names that folder once, so that it leads
// from the folder the URL directory stands for to the file written. A picture without an
// image header ("ImageMD5AsName=" then names it this way too) is written as a GIF.
TEST_F(ImageFiles, UnidFoldersAreNamedOnceInPathAndUrl) {
    const std::string unid = "22222222111111114444444433333333";
    auto bitmap = [](RecordBuilder &b) {
        CDGRAPHIC g{};
        g.Version = 2;
        b.Add(SIG_CD_GRAPHIC, g).Bitmap(2, 2, 8, Bytes{0, 1, 1, 0}, Bytes{0, 0, 0, 255, 255, 255}).Text("x");
    };
    const struct {
        std::string folder;  // the image directory, under the test's folder
        const char *options;
        std::function<void(RecordBuilder &)> build;
    } cases[] = {
        {"images", "ImageUNIDAsFolder=Yes", [](RecordBuilder &b) { Named(b).Text("x"); }},
        {unid, "ImageUNIDAsFolder=Yes", [](RecordBuilder &b) { Named(b).Text("x"); }},
        {"out/" + unid, "ImageMD5AsName=Yes", bitmap},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder + " " + c.options);
        fs::remove_all(dir_);
        const std::string url = c.folder.substr(c.folder.rfind('/') + 1);
        DrivenRender driven(c.build, "HTML",
                            "ImageHandling=Disk ImageDirectory=" + (dir_ / c.folder).string() + " ImageURLDirectory=" +
                                url + " " + c.options);
        driven.ctx->note_oid.File.Innards[1] = 0x22222222;
        driven.ctx->note_oid.File.Innards[0] = 0x11111111;
        driven.ctx->note_oid.Note.Innards[1] = 0x44444444;
        driven.ctx->note_oid.Note.Innards[0] = 0x33333333;
        driven.ctx->originator_id_present = 1;
        ASSERT_EQ(driven.Run(XSTREAM_DOCUMENT), 0);
        const auto files = Files(dir_ / c.folder);
        ASSERT_EQ(files.size(), 1u) << driven.Text();
        if (c.folder == "images") {
            EXPECT_EQ(files[0].rfind(unid + "/Body_0_", 0), 0u);
        }
        EXPECT_EQ(Sources(driven.Text()), std::vector<std::string>{url + "/" + files[0]});
    }
}

// ---- Image-resource references ----

RecordBuilder &Reference(RecordBuilder &b, std::string_view name) {
    CDGRAPHIC g{};
    g.Version = 2;
    CDRESOURCE resource{};
    resource.Type = CDRESOURCE_TYPE_NAMEDELEMENT;
    resource.ResourceClass = CDRESOURCE_CLASS_SHAREDIMAGE;
    resource.Length1 = static_cast<WORD>(name.size());
    std::string tail(8, '\0');  // the current database
    tail += name;
    return b.Add(SIG_CD_GRAPHIC, g).Add(SIG_CD_RESOURCE, resource, tail);
}

// The kit's item bound to its database (as binding a note does), with small GIFs stored
// as image resources of these names; unbound again at the end.
class ResourceDatabase {
public:
    ResourceDatabase(DrivenRender &driven, std::initializer_list<const char *> names) : item_(driven.item()) {
        EXPECT_EQ(NSFDbOpen("render.nsf", &db_), NOERROR);
        item_->db_handle = db_;
        RecordBuilder b;
        Named(b);
        record_chain chain{};
        for (const auto &r : b.Records())
            AppendRecordToChain(&chain, r.data.data(), r.signature, static_cast<DWORD>(r.data.size()));
        record_storage *graphic = chain.head;
        while (graphic && graphic->signature != SIG_CD_GRAPHIC) graphic = graphic->next;
        for (const char *name : names)
            EXPECT_EQ(GenerateImageResourceFromCDRecords(driven.session(), name, graphic, db_, 0), NOERROR);
        ReleaseRecordChain(&chain);
    }
    ~ResourceDatabase() {
        item_->db_handle = NULLHANDLE;
        NSFDbClose(db_);
    }

private:
    TavixRTItem *item_;
    DBHANDLE db_ = NULLHANDLE;
};

TEST(ImageResources, ReferencesNameTheResourceOnce) {
    const struct {
        bool mime;
        const char *properties;
        const char *expected;
    } cases[] = {
        {true, "", "<img src=\"cid:icons_logo.gif\""},
        {false, "", "<img src=\"icons\\logo.gif?OpenImageResource\""},
        {false, "OpenImageResourceString=?Open", "<img src=\"icons\\logo.gif?Open\""},
    };
    for (const auto &c : cases) {
        DrivenRender driven([](RecordBuilder &b) { Reference(b, "icons\\logo.gif|logo").Text("x"); }, "HTML",
                            c.properties);
        ResourceDatabase resources(driven, {"icons_logo.gif"});
        driven.ctx->mime_mode = c.mime;
        ASSERT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
        const std::string text = driven.Text();
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        const size_t img = text.find("<img");
        EXPECT_EQ(text.find(" src=", text.find(" src=", img) + 1), std::string::npos) << text;
    }
}

// In a MIME body a resource the message carries no part of (not in the database, or a
// bitmap) is shown by its alternate text, else its name: never by a "cid:" that names
// nothing. Names outside the id's letters are escaped in the reference as in the part.
TEST(ImageResources, MimeReferencesOnlyResourcesTheMessageCarries) {
    const struct {
        const char *name;
        const char *alt;
        const char *expected;
    } cases[] = {
        {"gone.gif", nullptr, "<body>gone.gif<span"},
        {"gone.gif", "Company & logo", "<body>Company &amp; logo<span"},
        {"photo.bmp", nullptr, "<body>photo.bmp<span"},
        {"my logo.gif", nullptr, "<img src=\"cid:my=20logo.gif\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DrivenRender driven(
            [&c](RecordBuilder &b) {
                Reference(b, c.name);
                if (c.alt) b.AltText(c.alt);
                b.Text("x");
            },
            "HTML");
        ResourceDatabase resources(driven, {"my logo.gif", "photo.bmp"});
        driven.ctx->mime_mode = 1;
        ASSERT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
        const std::string text = driven.Text();
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        if (std::string(c.expected).find("<img") == std::string::npos) {
            EXPECT_EQ(text.find("cid:"), std::string::npos) << text;
        }
    }
}

// A stored bitmap right before a picture that refers to an image resource: each picture
// has its own source, the bitmap its content id, the next picture the resource.
TEST(ImageResources, APictureAfterABitmapKeepsItsOwnResource) {
    DrivenRender driven(
        [](RecordBuilder &b) {
            CDGRAPHIC g{};
            g.Version = 2;
            b.Add(SIG_CD_GRAPHIC, g).Bitmap(2, 2, 8, Bytes{0, 1, 1, 0}, Bytes{0, 0, 0, 255, 255, 255});
            Reference(b, "logo.gif").Text("x");
        },
        "HTML");
    ResourceDatabase resources(driven, {"logo.gif"});
    driven.ctx->mime_mode = 1;
    ASSERT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
    const std::string text = driven.Text();
    const size_t first = text.find("<img src=\"cid:_");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find("<img src=\"cid:logo.gif\"", first), std::string::npos) << text;
    EXPECT_EQ(text.find("cid:logo.gif"), text.rfind("cid:logo.gif")) << text;
}

// A page names no file it did not write: a picture whose file could not be written, and
// of which no file lies at its path, is shown by its alternate text (else the text its
// generated one would be, or a resource's name); the render completes the page and
// succeeds, and the log names the picture.
TEST_F(ImageFiles, APictureWhoseFileIsNotWrittenIsShownByItsText) {
    CDGRAPHIC g{};
    g.Version = 2;
    const std::string missing = "missing.gif";
    CDSTORAGELINK link{};
    link.StorageType = 1;  // an attachment of the note, which the note lacks
    link.DataLength = static_cast<WORD>(missing.size());
    const struct {
        const char *name;
        std::function<void(RecordBuilder &)> build;
        const char *options;
        const char *shown;  // NULL: the picture is shown as an element
    } cases[] = {
        {"an image header without data", [](RecordBuilder &b) { b.ImageWithoutData(CDIMAGETYPE_PNG); }, "",
         "Inline PNG image"},
        {"with alternate text", [](RecordBuilder &b) { b.ImageWithoutData().AltText("Q3 <chart>"); }, "",
         "Q3 &lt;chart&gt;"},
        {"a storage link to a missing attachment", [&](RecordBuilder &b) { b.Add(SIG_CD_GRAPHIC, g).Add(SIG_CD_STORAGELINK, link, missing); },
         "", "Inline GIF image"},
        {"a missing image resource", [](RecordBuilder &b) { Reference(b, "logo.gif"); }, "ImageResourceToDisk=Yes",
         "logo.gif"},
        {"a file already at its path",
         [](RecordBuilder &b) { b.ImageWithoutData(CDIMAGETYPE_PNG).IdName("", "", "", "", "", "kept.png"); },
         "ImageUseName=Yes", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_ / "images");
        fs::create_directories(dir_ / "images");
        if (!c.shown) std::ofstream(dir_ / "images" / "kept.png") << "kept";
        DrivenRender driven(
            [&](RecordBuilder &b) {
                b.PabDefinition(1).PabReference(1).Text("before ");
                c.build(b);
                b.Text("after").Paragraph();
            },
            "HTML", "ImageHandling=Disk ImageDirectory=" + (dir_ / "images").string() + " " + c.options);
        LogCapture log;
        EXPECT_EQ(driven.Run(XSTREAM_DOCUMENT), 0);
        EXPECT_EQ(log.with("could not be written").size(), 1u);
        if (c.shown && std::strcmp(c.shown, "logo.gif") == 0) {
            EXPECT_EQ(log.with("picture \"logo.gif\"").size(), 1u);
        }
        const std::string text = driven.Text();
        EXPECT_NE(text.find("after"), std::string::npos) << text;
        if (c.shown) {
            EXPECT_NE(text.find(std::string("before&nbsp;</span>") + c.shown + "<span"), std::string::npos) << text;
            EXPECT_EQ(text.find("<img"), std::string::npos) << text;
            EXPECT_TRUE(Files(dir_ / "images").empty());
        } else {
            EXPECT_EQ(Sources(text), std::vector<std::string>{"kept.png"}) << text;
        }
    }
}

}  // namespace
