// Picture and attached-file questions through the chunk properties: sizes, units, ratio,
// format, data length and digest of pictures; names and sizes of attached files.
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/chunk/picture_builders.h"
#include "toolkit/chunk/text_fixture.h"
#include "toolkit/encode/md5.h"

namespace {

using zvtest::Bytes;
using zvtest::RecordBuilder;
using picturetest::Graphic;
using picturetest::ImageHeader;

// Asks each question through a fresh chunk over the whole item and deletes it before returning, so
// no chunk is left pointing at an item that a later Rebind replaces.
class GraphicQueriesTest : public texttest::TextTest {
protected:
    std::string Text(const char *property) {
        TavixRTChunk *chunk = item->DefineChunk("Everything");
        char buffer[256] = "";
        // The size passed is one less than the buffer, which keeps a byte for the terminator.
        chunk->GetPropertyText(property, buffer, sizeof buffer - 1);
        delete chunk;
        return buffer;
    }
    double Number(const char *property) {
        TavixRTChunk *chunk = item->DefineChunk("Everything");
        const double value = chunk->GetPropertyNumber(property);
        delete chunk;
        return value;
    }
};

TEST_F(GraphicQueriesTest, SizesAndUnitsComeFromTheGraphicOrItsHeader) {
    struct Case {
        WORD width, height, resize;
        BYTE flags;
        const char *property;
        const char *answer;
    } cases[] = {
        {0, 0, 0, 0, "GraphicHeight", "40"},               // never resized: the header's
        {0, 2160, 1, 0, "GraphicHeight", "1.500"},         // twips as inches
        {300, 0, 0, CDGRAPHIC_FLAG_PIXELS, "GraphicWidth", "300"},
        {0, 0, 0, 0, "GraphicWidth", "50"},
        {0, 0, 0, 0, "GraphicRatio", "1.2500"},
        {0, 2160, 1, 0, "GraphicUnit", "inches"},
        {0, 0, 0, 0, "GraphicUnit", "pixels"},
        {0, 0, 0, CDGRAPHIC_FLAG_PIXELS, "ImageInPixels", "TRUE"},
        {0, 0, 0, 0, "ImageInPixels", "FALSE"},
    };
    // The header always says 50 by 40, so answers of 50, 40 and the ratio 50 / 40 = 1.2500 come
    // from it. A height of 2160 twips at 1440 to the inch gives 1.500, and the width of 300 is
    // taken from the graphic record even with its resize field at 0.
    for (const Case &c : cases) {
        RecordBuilder b;
        b.PabDefinition(1).PabReference(1);
        ImageHeader(Graphic(b, c.width, c.height, 2, c.flags, c.resize), CDIMAGETYPE_GIF, 50, 40);
        b.Text("t");
        Rebind(b);
        EXPECT_EQ(Text(c.property), c.answer) << c.property << " " << c.height;
    }
}

TEST_F(GraphicQueriesTest, FormatLengthAndDigestOfThePicture) {
    BindParagraph("only text");
    // Without a picture the format is still a word, not an empty string, and the length is 0.
    EXPECT_EQ(Text("GraphicFormat"), "Undetermined");
    EXPECT_EQ(Number("GraphicLen"), 0);

    const Bytes jpeg(5000, 0x5A);
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Image(jpeg, 10, 10, CDIMAGETYPE_JPEG).Image(zvtest::TinyGif(), 1, 1);
    Rebind(b);
    EXPECT_EQ(Text("GraphicFormat"), "JPEG");
    // The length adds up both pictures, 5000 bytes plus the small GIF, while the format and the
    // digest describe the first one only.
    EXPECT_EQ(Number("GraphicLen"), jpeg.size() + zvtest::TinyGif().size());
    // An MD5 digest is 32 hex digits, plus the terminator.
    char digest[33];
    ASSERT_EQ(MD5HashFromBuffer(jpeg.data(), static_cast<DWORD>(jpeg.size()), digest), NOERROR);
    EXPECT_EQ(Text("GraphicMD5"), digest);

    RecordBuilder png;
    png.PabDefinition(1).PabReference(1);
    ImageHeader(Graphic(png), CDIMAGETYPE_PNG, 5, 5);
    CDIMAGEEXT ext{};
    ext.Type = 4;
    png.Add(SIG_CD_IMAGEEXT, ext).Text("t");
    Rebind(png);
    EXPECT_EQ(Text("GraphicFormat"), "PNG");
}

TEST_F(GraphicQueriesTest, AttachedFilesAnswerNamesAndTotalSize) {
    BindParagraph("files");
    EXPECT_EQ(Number("FileSize"), 0);
    TavixRTChunk *chunk = item->DefineChunk("Everything");
    const std::vector<std::pair<std::string, size_t>> files = {{"a.txt", 1000}, {"Report.PDF", 234}};
    for (const auto &[name, size] : files) {
        zvtest::WriteFile(env.path(name), std::string(size, 'f'));
        ASSERT_EQ(chunk->AppendFileAttachment(env.path(name).c_str(), name.c_str(), 0, nullptr), NOERROR);
    }
    delete chunk;
    // The size is the total of both files, 1000 + 234, whereas the name and the digest below
    // belong to the first file attached.
    EXPECT_EQ(Number("FileSize"), 1234);
    EXPECT_EQ(Text("FileName"), "a.txt");
    char digest[33];
    const std::string content(1000, 'f');
    ASSERT_EQ(MD5HashFromBuffer(content.data(), 1000, digest), NOERROR);
    EXPECT_EQ(Text("AttachmentMD5"), digest);
}

}  // namespace

// A PNG header is PNG with or without its second header, and a picture's offset is its
// own even when a stored bitmap follows it without text in between.
TEST_F(GraphicQueriesTest, FormatAndOffsetBelongToEachPicture) {
    RecordBuilder png;
    // The data is a GIF under a header that says PNG, so the answer has to come from the header's
    // type and not from the image bytes.
    png.PabDefinition(1).PabReference(1).Image(zvtest::TinyGif(), 4, 4, CDIMAGETYPE_PNG).Text("t");
    Rebind(png);
    EXPECT_EQ(Text("GraphicFormat"), "PNG");

    RecordBuilder b;
    CDGRAPHIC graphic{};
    graphic.Version = 2;
    b.PabDefinition(1).PabReference(1).Image(zvtest::TinyGif(), 4, 4);
    // The second graphic follows the first picture's records directly, with no text to separate
    // them, and its image is a bitmap instead of image segments.
    b.Add(SIG_CD_GRAPHIC, graphic).Bitmap(2, 2, 8, {0, 1, 1, 0}, {0, 0, 0, 255, 255, 255});
    Rebind(b);
    std::vector<std::string> offsets;
    TavixRTChunk *chunk = item->DefineChunk("Graphic 1");
    ASSERT_NE(chunk, nullptr);
    // The chunk starts on the first picture and GetNextTarget moves the same object on, returning
    // 0 after the last, so each pass reads the offset of a different picture.
    for (int more = chunk->Exists(); more; more = chunk->GetNextTarget(0)) {
        char buffer[64] = "";
        chunk->GetPropertyText("GraphicOffset", buffer, sizeof buffer - 1);
        offsets.push_back(buffer);
    }
    delete chunk;
    ASSERT_EQ(offsets.size(), 2u);
    EXPECT_NE(offsets[0], offsets[1]);
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    EXPECT_EQ(offsets[0].rfind("0.", 0), 0u) << offsets[0];
}
