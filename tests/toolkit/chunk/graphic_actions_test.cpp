// Picture actions through the chunk's methods: display sizes reset from the image, bitmaps
// converted to GIF images, pictures moved into an attached file and back, the first
// picture exported to a file, and table records that belong to no table dropped.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/chunk/picture_builders.h"
#include "toolkit/chunk/text_fixture.h"
#include "toolkit/encode/zip_storage.h"

namespace {

using texttest::Stored;
using zvtest::Bytes;
using zvtest::RecordBuilder;
using picturetest::Graphic;
using picturetest::ImageHeader;

Bytes Jpeg(size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<BYTE>(i * 7 + 3);
    b[0] = 0xFF;
    b[1] = 0xD8;
    return b;
}

class GraphicActionsTest : public texttest::TextTest {
protected:
    TavixRTChunk *Everything() {
        delete chunk;
        chunk = item->DefineChunk("Everything");
        return chunk;
    }
    void TearDown() override {
        delete chunk;
        chunk = nullptr;
        TextTest::TearDown();
    }
    std::vector<Stored> Of(WORD signature) {
        std::vector<Stored> out;
        for (const Stored &r : Records())
            if (r.signature == signature) out.push_back(r);
        return out;
    }
    bool HasFile() { return NSFItemInfo(note, "$FILE", 5, nullptr, nullptr, nullptr, nullptr) == NOERROR; }
    // The entry the chunk's AddImageToZip writes, read back from the archive (empty when
    // there is none).
    Bytes ZippedImage(TavixRTChunk *part, const char *name) {
        zipstorage archive(session.get());
        EXPECT_EQ(TavixStartZip(&archive, 0, nullptr), 0);
        EXPECT_EQ(part->AddImageToZip(&archive, name), NOERROR);
        TavixStopZip(&archive);
        zipstorage reader(session.get());
        EXPECT_EQ(ReadZipFileFromBuffer(&reader, archive.buffer, static_cast<DWORD>(archive.length)), NOERROR);
        if (TavixStartUnzip(&reader) != 0) return {};
        std::string path = name;
        TavixCreateZipItemStorage(&reader, 1);
        zip_item_storage *entry = TavixFindMatchingZipItem(&reader, path.data());
        Bytes data;
        if (entry && TavixUnzipFile(&reader, entry, 1, 1) == 0) data.assign(entry->data, entry->data + entry->length);
        TavixStopUnzip(&reader);
        return data;
    }
    TavixRTChunk *chunk = nullptr;
};

// 720 twips high (no width, version 1) over a 200 x 100 picture: 96 x 48 pixels; a graphic
// with no header behind it only loses its resize flag.
TEST_F(GraphicActionsTest, ResetDimensionsScalesTheGivenSideToTheImage) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1);
    ImageHeader(Graphic(b, 0, 720, 1), CDIMAGETYPE_GIF, 200, 100);
    b.Text("x");
    CDGRAPHIC lone{};
    lone.DestWidth = 5;
    lone.Resize = 1;
    b.Add(SIG_CD_GRAPHIC, lone).Text("y");
    Bind(b);
    ASSERT_EQ(Everything()->ResetGraphicDimensions(0, "Some=Option"), NOERROR);
    const std::vector<Stored> graphics = Of(SIG_CD_GRAPHIC);
    ASSERT_EQ(graphics.size(), 2u);
    EXPECT_EQ(graphics[0].Word(8), 96);
    EXPECT_EQ(graphics[0].Word(10), 48);
    EXPECT_EQ(graphics[0].Word(24), 1);
    EXPECT_EQ(graphics[0].data[26], 2);
    EXPECT_EQ(graphics[0].data[27] & CDGRAPHIC_FLAG_PIXELS, CDGRAPHIC_FLAG_PIXELS);
    EXPECT_EQ(graphics[1].Word(8), 5);
    EXPECT_EQ(graphics[1].Word(24), 0);
}

// "B" turns a bitmap into GIF image records; its own records go.
TEST_F(GraphicActionsTest, ConvertBitmapsTurnsABitmapIntoAGif) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Begin(SIG_CD_GRAPHIC, 1);
    Graphic(b);
    Bytes palette(3 * 256, 0);
    palette[3] = 0xFF;
    b.Bitmap(4, 4, 8, Bytes{0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0}, palette, 2);
    b.End(SIG_CD_GRAPHIC, 1).Text("after");
    Bind(b);
    Everything()->ConvertBitmaps("B");
    EXPECT_EQ(chunk->status, NOERROR);
    for (WORD gone : {SIG_CD_BITMAPHEADER, SIG_CD_BITMAPSEGMENT, SIG_CD_COLORTABLE, SIG_CD_PATTERNTABLE})
        EXPECT_TRUE(Of(gone).empty()) << std::hex << gone;
    const std::vector<Stored> header = Of(SIG_CD_IMAGEHEADER), segments = Of(SIG_CD_IMAGESEGMENT);
    ASSERT_EQ(header.size(), 1u);
    EXPECT_EQ(header[0].Word(8), CDIMAGETYPE_GIF);
    EXPECT_EQ(header[0].Word(10), 4);
    ASSERT_FALSE(segments.empty());
    EXPECT_EQ(std::string(segments[0].data.begin() + 12, segments[0].data.begin() + 16), "GIF8");
    EXPECT_EQ(Of(SIG_CD_GRAPHIC).size(), 1u);
}

// With neither a bitmap nor a picture kept in an attached file there is nothing to
// convert: the stored body is left as it was, not rewritten.
TEST_F(GraphicActionsTest, ConvertBitmapsLeavesABodyWithoutBitmapsAlone) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Image(Jpeg(3000), 40, 30, CDIMAGETYPE_JPEG).Text("after");
    Bind(b);
    BLOCKID before{}, after{};
    ASSERT_EQ(NSFItemInfo(note, "Body", 4, &before, nullptr, nullptr, nullptr), NOERROR);
    Everything()->ConvertBitmaps("");
    EXPECT_EQ(chunk->status, NOERROR);
    ASSERT_EQ(NSFItemInfo(note, "Body", 4, &after, nullptr, nullptr, nullptr), NOERROR);
    EXPECT_EQ(after.pool, before.pool);
}

// A picture moved into an attached file and back: the same records inline, no "$FILE".
TEST_F(GraphicActionsTest, StorageAndBackRoundTripsThePicture) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Image(Jpeg(30000), 40, 30, CDIMAGETYPE_JPEG).Text("after");
    Bind(b);
    const std::vector<Stored> before = Records();
    ASSERT_TRUE(Everything()->SetPropertyText("GraphicStorage", "storage", 0));
    EXPECT_TRUE(HasFile());
    EXPECT_TRUE(Of(SIG_CD_IMAGESEGMENT).empty());
    ASSERT_EQ(Of(SIG_CD_STORAGELINK).size(), 1u);
    char where[64] = "";
    Everything()->GetPropertyText("GraphicStorage", where, sizeof where - 1);
    EXPECT_STREQ(where, "Storage Link Attachment");

    Everything()->ConvertBitmaps("S");
    EXPECT_EQ(chunk->status, NOERROR);
    EXPECT_FALSE(HasFile());
    const std::vector<Stored> after = Records();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].signature, before[i].signature) << i;
        EXPECT_EQ(after[i].data, before[i].data) << i;
    }
    Everything()->GetPropertyText("GraphicStorage", where, sizeof where - 1);
    EXPECT_STREQ(where, "Inline");
}

// The first picture as a file: the path with the image's extension, the data unchanged;
// a path that names an image file is used as it is; no path is refused.
TEST_F(GraphicActionsTest, ExportGraphicWritesTheImageData) {
    const Bytes jpeg = Jpeg(25000);
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Image(jpeg, 40, 30, CDIMAGETYPE_JPEG).Image(zvtest::TinyGif(), 1, 1);
    Bind(b);
    const std::string out = env.path("out");
    ASSERT_EQ(Everything()->ExportGraphic(out.c_str(), nullptr), NOERROR);
    const std::string written = zvtest::ReadFile(out + ".jpg");
    EXPECT_EQ(written, std::string(jpeg.begin(), jpeg.end()));
    ASSERT_EQ(Everything()->ExportGraphic(env.path("pic.PNG").c_str(), nullptr), NOERROR);
    EXPECT_EQ(zvtest::ReadFile(env.path("pic.PNG")), written);
    EXPECT_EQ(Everything()->ExportGraphic(nullptr, nullptr), 1028);
}

// Fixup: a cell outside any table and a table begin followed at once by its end go, each
// counted; a whole table stays.
TEST_F(GraphicActionsTest, FixupDropsTableRecordsOutsideTables) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("a");
    b.TableCell(0, 0, 0, 1440).Text("stray");
    b.TableBegin().TableEnd();
    b.TableBegin().TableCell(0, 0, 0, 1440).Text("kept").TableEnd().Text("z");
    Bind(b);
    EXPECT_EQ(Everything()->Fixup(0, nullptr), 2);
    EXPECT_EQ(Of(SIG_CD_TABLEBEGIN).size(), 1u);
    EXPECT_EQ(Of(SIG_CD_TABLECELL).size(), 1u);
    EXPECT_EQ(Of(SIG_CD_TABLEEND).size(), 1u);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"a", "stray", "kept", "z"}));
}

// The image map hotspot: an unknown code type is refused; a formula on a picture adds a
// map with one area after the picture; a formula that does not compile gives 20017.
TEST_F(GraphicActionsTest, SetImageHotspotAddsAnAreaRunningTheFormula) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Image(zvtest::TinyGif(), 1, 1).Text("after");
    Bind(b);
    const std::vector<WORD> before = Signatures();
    EXPECT_EQ(Everything()->SetImageHotspot("VBScript", "x", 1, nullptr, nullptr, 0), 257);
    EXPECT_EQ(Everything()->SetImageHotspot("Formula", "@Bad(", 0, nullptr, nullptr, 0), 20017);
    EXPECT_EQ(Signatures(), before);
    ASSERT_EQ(Everything()->SetImageHotspot("formula", "FIELD x := 1", 0, nullptr, nullptr, 0),
              NOERROR);
    const std::vector<WORD> after = Signatures();
    EXPECT_GT(after.size(), before.size());
    int begins = 0;
    for (const texttest::Stored &r : Records())
        if (r.signature == SIG_CD_BEGIN && (r.Word(4) == SIG_CD_MAPELEMENT || r.Word(4) == SIG_CD_AREAELEMENT)) ++begins;
    EXPECT_EQ(begins, 2);
}

// The first picture into a zip entry: the entry holds the image data as it was.
TEST_F(GraphicActionsTest, AddImageToZipWritesTheImageData) {
    const Bytes jpeg = Jpeg(23000);
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Image(jpeg, 40, 30, CDIMAGETYPE_JPEG, 10240).Text("after");
    Bind(b);
    EXPECT_EQ(ZippedImage(Everything(), "images/pic.jpg"), jpeg);
}

// The picture's own data goes into the entry: also when a picture of a shared image
// resource follows it without text between them, and for a PNG whose second header counts
// the segments (its first header counts whole segments only).
TEST_F(GraphicActionsTest, AddImageToZipWritesEachPicturesOwnData) {
    const Bytes png = Jpeg(15000);  // two segments: one whole, one part
    auto pngRun = [&](RecordBuilder &b) {
        CDGRAPHIC graphic{};
        graphic.Version = 2;
        CDIMAGEHEADER header{};
        header.ImageType = CDIMAGETYPE_PNG;
        header.SegCount = 1;
        CDIMAGEEXT ext{};
        ext.DataSize = static_cast<DWORD>(png.size());
        ext.SegCount = 2;
        b.Add(SIG_CD_GRAPHIC, graphic).Add(SIG_CD_IMAGEHEADER, header).Add(SIG_CD_IMAGEEXT, ext);
        for (size_t at = 0; at < png.size(); at += 10240) {
            const size_t n = std::min<size_t>(10240, png.size() - at);
            CDIMAGESEGMENT segment{};
            segment.DataSize = segment.SegSize = static_cast<WORD>(n);
            b.Add(SIG_CD_IMAGESEGMENT, &segment, sizeof segment, png.data() + at, n);
        }
    };
    struct Case {
        std::function<void(RecordBuilder &)> build;
        Bytes expected;
    } cases[] = {
        {[&](RecordBuilder &b) { b.Image(zvtest::TinyGif(), 1, 1).Paragraph().SharedImage("logo.gif"); },
         zvtest::TinyGif()},
        {[&](RecordBuilder &b) { pngRun(b); }, png},
    };
    for (const Case &c : cases) {
        RecordBuilder b;
        b.PabDefinition(1).PabReference(1);
        c.build(b);
        b.Text("after");
        delete chunk;  // a chunk of the item Rebind deletes
        chunk = nullptr;
        Rebind(b);
        EXPECT_EQ(ZippedImage(Everything(), "pic"), c.expected);
    }
}

// Short paragraph definitions take the full 92-byte form; a full one stays as it is.
TEST_F(GraphicActionsTest, ExpandPabDefsWritesTheFullForm) {
    CDPABDEFEXT full{};
    full.PABID = 2;
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("short").Paragraph().PabDefinition(full, 92).PabReference(2).Text("full");
    Bind(b);
    const std::vector<texttest::Stored> before = Of(SIG_CD_PABDEFINITION);
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(before[0].data.size(), 72u);
    EXPECT_EQ(Everything()->ExpandPabDefs(nullptr), NOERROR);
    const std::vector<texttest::Stored> after = Of(SIG_CD_PABDEFINITION);
    ASSERT_EQ(after.size(), 2u);
    ASSERT_EQ(after[0].data.size(), 92u);
    EXPECT_EQ(after[0].Word(84), 1);
    EXPECT_EQ(after[0].Word(88), 4);
    EXPECT_EQ(after[1].data, before[1].data);
}

}  // namespace
