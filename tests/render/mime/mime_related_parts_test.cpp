// The related parts besides the body's graphics: the built-in link and collection icons,
// image resources, and the collection markers that switch the note whose images follow,
// in the file and caller-buffer targets.
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "conversion_fixture.h"
#include "render/html/collection_hooks.h"
#include "render/mime/mime_collection_hooks.h"
#include "toolkit/encode/images.h"
#include "toolkit/records/record_output.h"

namespace {

// Python's reading of the image parts: "DEFECT <kind>" per defect, then per image part
// "<type> <Content-ID> <bytes> <first 6 bytes in hex>".
std::string ImageParts(const std::string &path) {
    static const char kScript[] =
        "import sys, email, email.policy\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
        "for p in m.walk():\n"
        "    for d in p.defects: print('DEFECT', type(d).__name__)\n"
        "    if p.get_content_maintype() == 'image':\n"
        "        b = p.get_payload(decode=True) or b''\n"
        "        print(p.get_content_type(), p['Content-ID'], len(b), b[:6].hex())\n";
    return RunPythonScript("python3", kScript, path);
}

zvtest::Bytes Picture(size_t size) {
    zvtest::Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(i * 11 + (i >> 7));
    return bytes;
}

// A shared-image reference by name.
void ImageReference(zvtest::RecordBuilder &b, const std::string &name) {
    CDRESOURCE r{};
    r.Type = CDRESOURCE_TYPE_NAMEDELEMENT;
    r.ResourceClass = CDRESOURCE_CLASS_SHAREDIMAGE;
    r.Length1 = static_cast<WORD>(name.size());
    b.Add(SIG_CD_RESOURCE, r, std::string(8, '\0') + name);
}

TavixCollection *FakeCollection() {
    static int collection;
    return reinterpret_cast<TavixCollection *>(&collection);
}

class RelatedIconsTest : public ItemExportTest {
protected:
    void TearDown() override {
        gMimeCollectionHooks = {};
        gRenderCollectionHooks.owns_markup = nullptr;
        ItemExportTest::TearDown();
    }
    // A body with a doclink, so that the message has a related section.
    void BindLinkBody() {
        zvtest::RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text("See").DocLink(zvtest::MakeNoteLink(1, 2, 3), "popup").Paragraph();
        Bind(b);
    }
    std::string Export(const char *name, const char *properties2 = "", TavixCollection *collection = nullptr) {
        const std::string path = env.path(name);
        item->SaveAsMimeInternal(path.c_str(), nullptr, nullptr, "HTML", "", 0, properties2, 0, nullptr, nullptr, 1,
                                 1, collection, nullptr, nullptr, nullptr, 0);
        return path;
    }
};

// Link icons follow the renderer's flags in their fixed order, each a GIF of its fixed
// size under its Content-ID; link icons name their encoding before their Content-ID.
TEST_F(RelatedIconsTest, LinkIconsFromTheRenderersFlags) {
    BindLinkBody();
    gRender.link_icons[1] = gRender.link_icons[3] = 1;
    const std::string path = Export("icons.eml");
    const std::string text = zvtest::ReadFile(path);
    EXPECT_NE(text.find("Content-Type: image/gif\nContent-Transfer-Encoding: base64\nContent-ID: <_a_viewlink>\n\n"),
              std::string::npos)
        << text;
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    EXPECT_EQ(ImageParts(path),
              "image/gif <_a_viewlink> 210 474946383961\n"
              "image/gif <_an_anchorlink> 114 474946383961\n");
    gRender.link_icons[0] = gRender.link_icons[2] = 1;
    EXPECT_EQ(ImageParts(Export("all.eml")),
              "image/gif <_a_doclink> 926 474946383961\n"
              "image/gif <_a_viewlink> 210 474946383961\n"
              "image/gif <_a_dblink> 204 474946383961\n"
              "image/gif <_an_anchorlink> 114 474946383961\n");
}

// The navigation bar and contents icon of a collection export follow Capsule=, Threadmap=
// and IncludeTOC= of the second property string; a conversion without a collection has
// neither.
TEST_F(RelatedIconsTest, CollectionIconsFollowTheirProperties) {
    BindLinkBody();
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    const std::string bar = "image/jpeg <_a_capsulenavbar> 1631 ffd8ffe00010\n";
    const std::string toc = "image/gif <_a_tocicon> 388 474946383961\n";
    struct Case {
        const char *properties2;
        bool collection;
        std::string parts;
    };
    const Case cases[] = {
        {"", true, bar},
        {"Threadmap=Yes", true, bar + toc},
        {"Capsule=no Threadmap=Yes IncludeTOC=Yes", true, toc},
        {"Capsule=No Threadmap=Yes IncludeTOC=No", true, ""},
        {"Threadmap=Yes", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.properties2);
        EXPECT_EQ(ImageParts(Export("c.eml", c.properties2, c.collection ? FakeCollection() : nullptr)), c.parts);
    }
}

// The caller buffer gets the same parts with CR LF line ends; a Python reading of the
// whole message finds no defect.
TEST_F(RelatedIconsTest, CallerBufferCarriesTheIconParts) {
    BindLinkBody();
    gRender.link_icons[0] = 1;
    const std::string cached = BufferExport();
    EXPECT_NE(cached.find("Content-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <_a_doclink>"
                          "\r\n\r\nR0lGODlh"),
              std::string::npos)
        << cached;
    const std::string path = env.path("buffer.eml");
    zvtest::WriteFile(path, cached);
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    EXPECT_EQ(ImageParts(path), "image/gif <_a_doclink> 926 474946383961\n");
}

// A graphic in the caller buffer: its headers through the handler, its data straight
// into the cache, decoding to the picture's bytes.
TEST_F(RelatedIconsTest, CallerBufferCarriesAGraphic) {
    const zvtest::Bytes picture = Picture(6000);
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("Picture").Image(picture, 10, 10).Paragraph();
    Bind(b);
    const std::string path = env.path("graphic.eml");
    zvtest::WriteFile(path, BufferExport());
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    const std::string parts = ImageParts(path);
    EXPECT_TRUE(std::regex_match(parts, std::regex("image/gif <_1_[0-9A-F]{28}> 6000 " +
                                                   Hex(std::string(picture.begin(), picture.begin() + 6)) + "\n")))
        << parts;
}

class ImageResourceTest : public RelatedIconsTest {
protected:
    // Stores the picture as the image resource `name` of the note's database.
    void StoreResource(const char *name, const zvtest::Bytes &picture) {
        zvtest::RecordBuilder b;
        b.Image(picture, 20, 10);
        record_chain chain{};
        for (const auto &r : b.Records())
            AppendRecordToChain(&chain, r.data.data(), r.signature, static_cast<DWORD>(r.data.size()));
        record_storage *graphic = chain.head;
        while (graphic && graphic->signature != SIG_CD_GRAPHIC) graphic = graphic->next;
        ASSERT_NE(graphic, nullptr);
        EXPECT_EQ(GenerateImageResourceFromCDRecords(session.get(), name, graphic, db, 0), NOERROR);
        ReleaseRecordChain(&chain);
    }
};

// Two references to one resource give one part; a bitmap resource gives none; a
// resource that does not exist gives none. Parts carry the resource's bytes.
TEST_F(ImageResourceTest, OnePartPerResourceNameAndNoneForBitmaps) {
    const zvtest::Bytes picture = Picture(3000);
    StoreResource("logo.gif", picture);
    StoreResource("photo.bmp", picture);
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("Logo");
    ImageReference(b, "logo.gif");
    b.Text("again");
    ImageReference(b, "logo.gif");
    ImageReference(b, "photo.bmp");
    ImageReference(b, "missing.png");
    b.Paragraph();
    Bind(b);
    const std::string path = Export("res.eml");
    const std::string text = zvtest::ReadFile(path);
    EXPECT_NE(text.find("Content-Type: image/gif\nContent-Transfer-Encoding: base64\nContent-ID: <logo.gif>\n\n"),
              std::string::npos)
        << text;
    const std::string cached = BufferExport();
    EXPECT_NE(cached.find("Content-ID: <logo.gif>\r\n\r\n"), std::string::npos) << cached;
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    const std::string expected = "image/gif <logo.gif> 3000 " + Hex(std::string(picture.begin(), picture.begin() + 6)) + "\n";
    EXPECT_EQ(ImageParts(path), expected);
    const std::string bufferPath = env.path("res-buffer.eml");
    zvtest::WriteFile(bufferPath, cached);
    EXPECT_EQ(ImageParts(bufferPath), expected);
}

// A body with pictures as well as resources, where the walk that writes the pictures also
// finds the resources: the pictures' parts come first in their order, then the link icon,
// then one part per resource name, each with its own bytes.
TEST_F(ImageResourceTest, PicturesThenLinkIconsThenResources) {
    const zvtest::Bytes logo = Picture(3000);
    StoreResource("logo.gif", logo);
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1);
    ImageReference(b, "logo.gif");
    b.Text("Chart").Image(Picture(5000), 20, 10);
    ImageReference(b, "logo.gif");
    b.Text("Photo").Image(Picture(7000), 20, 10).Paragraph();
    Bind(b);
    gRender.link_icons[0] = 1;
    const std::string path = Export("both.eml");
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    const std::string head = Hex(std::string(logo.begin(), logo.begin() + 6));
    const std::string parts = ImageParts(path);
    EXPECT_TRUE(std::regex_match(parts, std::regex("image/gif <_1_[0-9A-F]{28}> 5000 " + head +
                                                   "\n"
                                                   "image/gif <_1_[0-9A-F]{28}> 7000 " +
                                                   head +
                                                   "\n"
                                                   "image/gif <_a_doclink> 926 474946383961\n"
                                                   "image/gif <logo.gif> 3000 " +
                                                   head + "\n")))
        << parts;
}

// A resource of the mail's source database that cannot be opened gives no part, and the
// log line names the database with the open's own status.
TEST_F(ImageResourceTest, UnreachableSourceDatabaseIsLoggedWithTheOpensStatus) {
    env.writeIni("ZUVODebug=1\n");
    SetText("$SourceDbPath", "CN=Hub/O=Acme!!archive/missing.nsf");
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("Logo");
    ImageReference(b, "logo.gif");
    b.Paragraph();
    Bind(b);
    DBHANDLE none = NULLHANDLE;
    const STATUS status = NSFDbOpen("archive/missing.nsf", &none);
    ASSERT_NE(status, NOERROR);
    char reason[256] = "";
    OSLoadString(NULLHANDLE, status, reason, sizeof reason);
    LogCapture log;
    const std::string text = zvtest::ReadFile(Export("remote.eml"));
    EXPECT_EQ(text.find("Content-ID: <logo.gif>"), std::string::npos) << text;
    const std::string line = std::string(session->product_name) +
                             ": Failed to open remote database 'CN=Hub/O=Acme!!archive/missing.nsf' to resolve image "
                             "resource: " + reason;
    EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), line), 1) << ::testing::PrintToString(log.lines);
}

// ---- Collection markers ----

NOTEHANDLE gRegisteredNote = NULLHANDLE;

int OwnsNote(TavixCollection *, NOTEHANDLE note) { return note == gRegisteredNote; }
std::string gWrittenMarkup;  // the one marker the export wrote
int OwnsMarkup(TavixCollection *, const char *markup, size_t length) {
    return std::string(markup, length) == gWrittenMarkup;
}

// A note marker switches the note whose UNID the following graphics' Content-IDs carry,
// but only in a collection conversion, only for a note the collection registered, and
// only when the export wrote the marker (the same text in a document switches nothing).
TEST_F(RelatedIconsTest, NoteMarkerHonouredOnlyForRegisteredHandles) {
    NOTEHANDLE other = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(db, &other), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(other, 0), NOERROR);
    ORIGINATORID oid{};
    NSFNoteGetInfo(other, _NOTE_OID, &oid);
    char otherTail[17];
    std::snprintf(otherTail, sizeof otherTail, "%.8X%.8X", oid.Note.Innards[1], oid.Note.Innards[0]);
    const std::string marker = "[<!--$hNote=" + std::to_string(other) + "-->]";
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text(marker).Image(Picture(4000), 10, 10).Paragraph();
    Bind(b);
    struct Case {
        bool collection;
        bool registered;
        bool written;
        bool switched;
    };
    for (const Case c : {Case{true, true, true, true}, Case{true, false, true, false}, Case{false, true, true, false},
                         Case{true, true, false, false}}) {
        SCOPED_TRACE(testing::Message() << c.collection << c.registered << c.written);
        gMimeCollectionHooks.owns_note = OwnsNote;
        gRenderCollectionHooks.owns_markup = OwnsMarkup;
        gRegisteredNote = c.registered ? other : NULLHANDLE;
        gWrittenMarkup = c.written ? marker.substr(1, marker.size() - 2) : "";
        const std::string text = zvtest::ReadFile(Export("m.eml", "", c.collection ? FakeCollection() : nullptr));
        std::smatch id;
        ASSERT_TRUE(std::regex_search(text, id, std::regex("Content-ID: <_1_[0-9A-F]{12}([0-9A-F]{16})>"))) << text;
        EXPECT_EQ(id[1].str() == otherTail, c.switched) << id[1].str();
        EXPECT_EQ(item->evaluation_note == other, c.switched);
        item->evaluation_note = NULLHANDLE;
    }
    NSFNoteClose(other);
}

}  // namespace
