// Pictures written to files beside the output, stored as image resources, or named by a
// reference to an image resource.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>

#include "render/html/stream.h"
#include "render_kit.h"
#include "toolkit/encode/md5.h"
#include "zvp/cdrecords.h"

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
        driven.ctx->mime_mode = c.mime;
        ASSERT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
        const std::string text = driven.Text();
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        const size_t img = text.find("<img");
        EXPECT_EQ(text.find(" src=", text.find(" src=", img) + 1), std::string::npos) << text;
    }
}

}  // namespace
