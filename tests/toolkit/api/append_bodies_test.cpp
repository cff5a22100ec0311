// Appending design bodies, graphics and HTML through the chunk: a form's body by name, an
// image resource filled from a file (an old picture replaced, a bitmap converted),
// graphics by source kind (an attachment that cannot be made leaves no link to it), and
// HTML sources that add nothing.
#include <algorithm>
#include <string>
#include <vector>

#include "toolkit/chunk/engine_fixture.h"
#include "zvp/design.h"

using namespace enginetest;

namespace {

class AppendBodies : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        zvtest::RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text("body");
        Bind(b);
        chunk = item->default_chunk;
    }
    // A design note of the form class, named and flagged, its content item holding the
    // builder's records, saved.
    void DesignNote(const char *title, const char *flags, const char *item, const zvtest::RecordBuilder &content) {
        NOTEHANDLE n = 0;
        ASSERT_EQ(NSFNoteCreate(db, &n), NOERROR);
        const WORD noteClass = NOTE_CLASS_FORM;
        NSFNoteSetInfo(n, _NOTE_CLASS, &noteClass);
        NSFItemSetText(n, DESIGN_TITLE_ITEM, title, static_cast<WORD>(std::strlen(title)));
        NSFItemSetText(n, DESIGN_FLAGS_ITEM, flags, static_cast<WORD>(std::strlen(flags)));
        Put(n, item, content);
        ASSERT_EQ(NSFNoteUpdate(n, UPDATE_FORCE), NOERROR);
        NSFNoteClose(n);
    }
    // A form design note with a body of one text, saved.
    void Form(const char *title, const char *flags, const char *text) {
        DesignNote(title, flags, "$Body", zvtest::RecordBuilder().PabDefinition(1).PabReference(1).Text(text));
    }
    std::string Body() { return Decoded(); }
    // A small GIF file in the scratch directory; its path.
    std::string GifFile() {
        const std::string gif = env.path("logo.gif");
        const auto &bytes = zvtest::TinyGif();
        zvtest::WriteFile(gif, std::string(bytes.begin(), bytes.end()));
        return gif;
    }
    // The image resource "logo.gif" made from that file.
    TavixRTItem *ImageResource() {
        char name[] = "logo.gif";
        return session->CreateDesignElement("Image Resource", "", "engine.nsf", name,
                                            ("SourceFile=" + GifFile()).c_str());
    }
    TavixRTChunk *chunk = nullptr;
};

TEST_F(AppendBodies, AFormsBodyIsAppendedByName) {
    Form("Memo", "", "memo form");
    Form("Header", "U", "header subform");
    EXPECT_EQ(chunk->AppendFormBody(nullptr), NOERROR);
    ASSERT_EQ(chunk->AppendFormBody("Memo"), NOERROR);
    EXPECT_NE(Body().find("memo form"), std::string::npos) << Body();
    ASSERT_EQ(chunk->AppendSubformBody("Header", 0), NOERROR);
    EXPECT_NE(Body().find("header subform"), std::string::npos) << Body();
    // A subform is not a form, and a missing one adds nothing.
    const std::string before = Body();
    EXPECT_NE(chunk->AppendFormBody("Header"), NOERROR);
    EXPECT_NE(chunk->AppendPageBody("Memo"), NOERROR);
    EXPECT_EQ(Body(), before);
}

TEST_F(AppendBodies, GraphicsBySourceKind) {
    const std::string before = Body();
    EXPECT_EQ(chunk->AppendGraphic("bitmap", "x.gif", nullptr), 1028);
    EXPECT_EQ(chunk->AppendGraphic("ATTACHMENT", "x.gif", nullptr), NOERROR);
    EXPECT_EQ(chunk->AppendGraphic("BUFFER", "x.gif", nullptr), NOERROR);
    EXPECT_EQ(Body(), before);

    // A file that cannot be attached is not shown as a link to a missing attachment.
    EXPECT_NE(chunk->AppendGraphic("FILE", env.path("missing.gif").c_str(), "Attach=Yes"), NOERROR);
    EXPECT_EQ(Body(), before);

    const std::string gif = GifFile();
    ASSERT_EQ(chunk->AppendGraphic("FILE", gif.c_str(), "Attach=Yes"), NOERROR);
    EXPECT_NE(Body().find("logo.gif"), std::string::npos) << Body();
    ASSERT_EQ(chunk->AppendGraphic("", gif.c_str(), nullptr), NOERROR);
    EXPECT_NE(Body().find("IMAGEHEADER"), std::string::npos) << Body();
}

TEST_F(AppendBodies, AnImageResourceTakesItsPictureFromTheFile) {
    TavixRTItem *created = ImageResource();
    ASSERT_NE(created, nullptr);
    TavixRTChunk *graphic = created->DefineChunk("Graphic 1");
    ASSERT_NE(graphic, nullptr);
    EXPECT_TRUE(graphic->Exists());
    delete graphic;
    delete created;
}

// The signatures of an item's stored records, and the image type of each image header.
std::vector<std::string> StoredRecords(TavixRTItem *item) {
    body_context *body = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, 0, nullptr);
    std::vector<std::string> out;
    for (record_storage *n = GetNextCDRecord(body, nullptr); n; n = n->next) {
        if (n->signature == SIG_CD_GRAPHIC) out.push_back("graphic");
        if (n->signature == SIG_CD_IMAGEHEADER) out.push_back("image type " + std::to_string(n->data[8] | n->data[9] << 8));
        if (n->signature == SIG_CD_BITMAPHEADER) out.push_back("bitmap");
    }
    CleanupBodyContext(item->session, body);
    TavixDeallocatePtr(item->session, body);
    return out;
}

// An image resource that holds a picture already gets the new one in its place; a
// picture from a bitmap file is converted.
TEST_F(AppendBodies, AnImageResourceTakesTheNewPictureInPlaceOfTheOld) {
    DesignNote("logo.gif", "i", "$ImageData",
               zvtest::RecordBuilder().PabDefinition(1).PabReference(1).Image(zvtest::TinyGif(), 1, 1).Paragraph());

    // A 1 x 1 PNG file.
    const unsigned char png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
        0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF,
        0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    const std::string path = env.path("new-logo.png");
    zvtest::WriteFile(path, std::string(reinterpret_cast<const char *>(png), sizeof png));
    char name[] = "logo.gif";
    TavixRTItem *again = session->CreateDesignElement("Image Resource", "", "engine.nsf", name,
                                                      ("SourceFile=" + path).c_str());
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(again->Save(), NOERROR);
    EXPECT_EQ(StoredRecords(again), (std::vector<std::string>{"graphic", "image type " + std::to_string(CDIMAGETYPE_PNG)}));
    delete again;

    // A bitmap brought from a file named ".bmp" (here a CD file holding one) is converted.
    zvtest::RecordBuilder bitmap;
    bitmap.PabDefinition(1).PabReference(1).Bitmap(2, 2, 8, {0, 1, 1, 0}, {0, 0, 0, 255, 255, 255}).Paragraph();
    const zvtest::Bytes canonical = bitmap.Canonical();
    const std::string cd = env.path("chart.bmp.cd");
    zvtest::WriteFile(cd, std::string("\x01\x00", 2) + std::string(canonical.begin(), canonical.end()));
    char chart[] = "chart.gif";
    TavixRTItem *converted = session->CreateDesignElement("Image Resource", "", "engine.nsf", chart,
                                                          ("SourceFile=" + cd).c_str());
    ASSERT_NE(converted, nullptr);
    ASSERT_EQ(converted->Save(), NOERROR);
    const std::vector<std::string> records = StoredRecords(converted);
    EXPECT_EQ(std::count(records.begin(), records.end(), "bitmap"), 0) << ::testing::PrintToString(records);
    EXPECT_EQ(std::count(records.begin(), records.end(), "image type " + std::to_string(CDIMAGETYPE_GIF)), 1)
        << ::testing::PrintToString(records);
    delete converted;
}

TEST_F(AppendBodies, AnImageResourceInLineBringsItsPictureAtTheAskedSize) {
    TavixRTItem *image = ImageResource();
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->Save(), NOERROR);
    delete image;
    ASSERT_EQ(chunk->AlterRichText(2424, 3, 19, 0, 0, "logo.gif", "MakeInLine=Yes ImageWidth=20 ImageHeight=30 "
                                   "WrapText=Wrap", nullptr, nullptr),
              NOERROR);
    body_context *body = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, 0, nullptr);
    int headers = 0, graphics = 0;
    for (record_storage *n = GetNextCDRecord(body, nullptr); n; n = n->next) {
        if (n->signature == SIG_CD_IMAGEHEADER) {
            ++headers;
            EXPECT_EQ(n->data[10] | (n->data[11] << 8), 20);
            EXPECT_EQ(n->data[12] | (n->data[13] << 8), 30);
        } else if (n->signature == SIG_CD_GRAPHIC) {
            ++graphics;
            EXPECT_EQ(n->data[26], 1);
            EXPECT_TRUE(n->data[27] & CDGRAPHIC_FLAG_SPANSLINES);
        }
    }
    CleanupBodyContext(session.get(), body);
    TavixDeallocatePtr(session.get(), body);
    EXPECT_EQ(headers, 1);
    EXPECT_EQ(graphics, 1);
}

TEST_F(AppendBodies, HtmlSourcesThatAddNothing) {
    const std::string before = Body();
    EXPECT_EQ(chunk->AppendHTML("bogus", "x", nullptr), 1028);
    EXPECT_EQ(chunk->AppendHTML("NONE", nullptr, nullptr), NOERROR);
    EXPECT_EQ(chunk->AppendHTML("URL", "http://example.invalid/", nullptr), NOERROR);
    EXPECT_EQ(Body(), before);
    EXPECT_EQ(session->priv->html_package, nullptr);
}

}  // namespace
