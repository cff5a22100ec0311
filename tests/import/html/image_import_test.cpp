// Image import: sources, sizes, alignment, borders, storage links and image maps.
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "import/html/image_import.h"
#include "import/html/note_access.h"
#include "import/html/record_list.h"
#include "support/image_resources.h"
#include "toolkit/encode/zip_storage.h"
#include "render/mime/mime_inline.h"
#include "zvp/object.h"
#include "toolkit/encode/base64.h"
#include "platform/db_fixture.h"
#include "render/html/render_kit.h"
#include "render/html/stream.h"
#include "walk_fixture.h"

namespace {

// A file that cannot be opened gives an empty vector rather than a failure here, so a wrong name
// shows up later, in what a test expects of the records.
zvtest::Bytes Fixture(const char *name) {
    std::ifstream in(std::string(ZV_FIXTURES_DIR) + "/render/" + name, std::ios::binary);
    return zvtest::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Base64(const zvtest::Bytes &bytes) {
    // The length call sizes the buffer, with one byte to spare; the generator's return value then
    // cuts the string to what was written, so no filler zeros end up in a data: URL.
    std::string b64(Base64StreamLengthFromBuffer(bytes.data(), static_cast<DWORD>(bytes.size()), 1, 0) + 1, '\0');
    b64.resize(GenerateBase64StreamFromBuffer(nullptr, b64.data(), bytes.data(), static_cast<DWORD>(bytes.size()),
                                              nullptr, 1, 0));
    return b64;
}

// The type is just the label in the URL and need not fit the bytes: DataUrlForms passes
// "image/x-foo" with PNG bytes to make the import look at the bytes themselves.
std::string DataUrl(const zvtest::Bytes &bytes, const char *type = "image/png") {
    return std::string("data:") + type + ";base64," + Base64(bytes);
}

// The working folder for the length of a scope: files named by drive paths resolve there.
class InFolder {
public:
    // The current folder belongs to the whole process, so it is saved before the change. When the
    // folder does not exist, current_path throws and the old folder is still in force.
    explicit InFolder(const std::string &folder) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    // Being a destructor, this also runs when a failed ASSERT leaves the test early, so later
    // tests do not resolve relative paths in a folder of this one.
    ~InFolder() { std::filesystem::current_path(saved_); }

private:
    std::filesystem::path saved_;
};

// The copy is made with new[] because it is handed over to a MIME packet, which is freed together
// with its texts; a string literal could not be given away like that.
char *NewText(const char *text) {
    char *copy = new char[std::strlen(text) + 1];
    std::strcpy(copy, text);
    return copy;
}

// A MIME image part holding the tiny PNG under the Content-ID.
mime_image_packet *PngPart(const char *contentId) {
    const zvtest::Bytes png = Fixture("tiny.png");
    // The braces zero the fields that are not set below, such as second_name, which a test fills
    // in when it needs it.
    auto *part = new mime_image_packet{};
    // The packet gets its own copy of the bytes, because the vector they come from is gone when
    // this function returns.
    part->data = new BYTE[png.size()];
    std::memcpy(part->data, png.data(), png.size());
    part->size = static_cast<DWORD>(png.size());
    part->image_type = MIME_IMAGE_PNG;
    part->content_id = NewText(contentId);
    return part;
}

// Base of the image tests. Import loads a page and runs ImportHTMLGraphic on one element; the
// records then lie in the import's list, where Shape, First and LineOf read them. The list keeps
// growing until FreeList, so a test that imports several times empties it in between, or First
// would find a record of an earlier case.
class ImageImport : public WalkTest {
protected:
    // Imports the nth img (or v:imagedata) of the page straight into the record list.
    STATUS Import(const std::string &html, const char *element = "img", int nth = 0) {
        Prepare("<html><body>" + html + "</body></html>");
        return ImportLoaded(element, nth);
    }
    // Separate from Import so that a test can act between loading and importing, for example arm a
    // record failure, or import an element of the same loaded page twice.
    STATUS ImportLoaded(const char *element = "img", int nth = 0) {
        RouteWriterToImport(&ctx->writer, import);
        const STATUS status = ImportHTMLGraphic(ctx.get(), import, Find(element, nth), 1);
        // The route is taken away before the status is looked at, so it is gone after a failed
        // import as well and later writes do not land in the import's list.
        RouteWriterToImport(&ctx->writer, nullptr);
        return status;
    }
    // The records as "BEGIN 0099 0099 007D ..." (EmitTest::Summary).
    std::string Shape() const {
        // An empty list gives an empty string, which is how the tests state that nothing was
        // written.
        std::string out;
        for (const std::string &s : Summary()) out += (out.empty() ? "" : " ") + s;
        return out;
    }
    // Searches in list order and returns null when the signature does not occur, which tests use
    // to assert that a record is absent. The pointer belongs to the list and is no longer valid
    // after FreeList.
    const record_storage *First(WORD signature) const {
        for (const record_storage *r : Records())
            if (r->signature == signature) return r;
        return nullptr;
    }
    // The line cddecode gives the first record of a word-form signature.
    std::string LineOf(WORD signature) const {
        // Without such a record the line is empty: comparing with "" tests for presence, and a
        // find in it gives npos.
        const record_storage *r = First(signature);
        return r ? Line(r) : "";
    }
    // Gives what follows the fixed part of a record, with any zero bytes in it. The fixed size
    // must not exceed the record's length, because the difference is unsigned and would wrap. A
    // null record gives "".
    static std::string Tail(const record_storage *r, size_t fixed) {
        return r ? std::string(reinterpret_cast<const char *>(r->data) + fixed, r->length - fixed) : "";
    }
};

TEST_F(ImageImport, SizesConvertToPixels) {
    Prepare("<p>x</p>");
    // The lengths fit a conversion to inches, then times 96 with the fraction dropped. 2.54cm at
    // 0.3937 inch per cm is 0.999998 inch, or 95.9998 pixels, so 95 and not 96; 12pt is 12/72
    // inch, so 16; 2em at 0.15 inch each is 28.8, so 28.
    const struct {
        const char *text;
        short pixels;
    } cases[] = {{"2.54cm", 95}, {"1in", 96}, {"12pt", 16}, {"1pc", 16}, {"2em", 28}, {"2ex", 28},
                 {"10px", 10},   {"10", 10},  {"50%", 100}, {"auto", 100}, {"", 100}, {"inherit", 0},
                 {"0", 100},     {"-5", 100}};
    // The last argument, 100, is what comes back when the text tells no usable size: a percentage,
    // auto, an empty text, zero or a negative number. "inherit" is different and gives 0.
    for (const auto &c : cases) EXPECT_EQ(CalculatedSizePixels(import, c.text, 100), c.pixels) << c.text;
    import->allow_zero_size = 1;
    // With zero sizes allowed, "0" is a size of its own and no longer falls back to 100.
    EXPECT_EQ(CalculatedSizePixels(import, "0", 100), 0);
}

// The width an image ends with shows in the class a storage link gets: WBase<width> for a
// width alone, NBase without one.
TEST_F(ImageImport, WidthFromCssThenAttribute) {
    // The classes follow from the conversions tested above. width="50%" falls back to 100 and
    // gives WBase100; "inherit" gives 0, which counts as no width and so gives NBase. A width of 0
    // gives WBase100 or NBase, depending on whether zero sizes are allowed.
    const struct {
        const char *attributes;
        bool allowZero;
        const char *cls;
    } cases[] = {
        {"width=\"50%\"", false, "WBase100;"},  {"width=\"auto\"", false, "WBase100;"},
        {"width=\"\"", false, "WBase100;"},     {"width=\"inherit\"", false, "NBase;"},
        {"width=\"0\"", false, "WBase100;"},    {"width=\"0\"", true, "NBase;"},
        {"width=\"-5\"", false, "WBase100;"},   {"", false, "NBase;"},
        {"width=\"60\" style=\"width:30px\"", false, "WBase30;"},
        {"width=\"60\" height=\"20\"", false, ""},
        // A CSS size that tells no pixels leaves the attribute's in force; when nothing
        // tells one, 100 pixels; with the other side known, the side stays open.
        {"width=\"60\" style=\"width:100%\"", false, "WBase60;"},
        {"width=\"60\" style=\"width:auto;height:auto\"", false, "WBase60;"},
        {"style=\"width:100%;height:auto\"", false, ""},
        {"width=\"50%\" height=\"20\"", false, "HBase20;"},
    };
    for (const auto &c : cases) {
        // First returns the earliest match, so records left from the previous case would answer
        // for this one.
        FreeList();
        import->allow_zero_size = c.allowZero;
        ASSERT_EQ(Import(std::string("<img src=\"http://example.com/a.gif\" ") + c.attributes + ">"), 0);
        const record_storage *idname = First(SIG_CD_IDNAME);
        // 26 is the size of the record's fixed part. Going through c_str() ends the comparison at
        // the first zero byte. An expected "" also accepts that no such record was written at all.
        EXPECT_EQ(idname ? Tail(idname, 26).c_str() : std::string(), c.cls) << c.attributes;
    }
    // With both sizes given nothing marks the class, and the sizes travel.
    EXPECT_NE(LineOf(SIG_CD_STORAGELINK), "");
}

// A picture whose bytes the import holds keeps the attribute's size over a CSS size that
// tells no pixels, and its own size where nothing tells one.
TEST_F(ImageImport, SizesThatTellNoPixelsLeaveTheAttributesOrThePicturesOwn) {
    const std::string png = DataUrl(Fixture("tiny.png"));  // 8 by 8
    // Width and height are settled separately and the proportions are not kept: in the second row
    // the width is the attribute's 600, while height:auto tells nothing and leaves the picture's
    // own 8. In the last row 50% tells no pixels, so the width is 8 and the height the 16 of the
    // CSS.
    const struct {
        const char *attributes;
        WORD width, height;
    } cases[] = {
        {"width=\"600\" height=\"300\" style=\"width:100%;height:auto\"", 600, 300},
        {"width=\"600\" style=\"max-width:100%;height:auto\"", 600, 8},
        {"style=\"width:100%\"", 8, 8},
        {"width=\"50%\" style=\"height:16px\"", 8, 16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.attributes);
        FreeList();
        ASSERT_EQ(Import("<img src=\"" + png + "\" " + c.attributes + ">"), 0);
        const record_storage *header = First(SIG_CD_IMAGEHEADER);
        ASSERT_NE(header, nullptr);
        // The image header holds the width as a word at offset 10 and the height at offset 12.
        EXPECT_EQ(Word(header->data + 10), c.width);
        EXPECT_EQ(Word(header->data + 12), c.height);
    }
}

TEST_F(ImageImport, BytesWithoutStylingAreTheGraphicAlone) {
    const zvtest::Bytes png = Fixture("tiny.png");
    ASSERT_EQ(Import("<img src=\"" + DataUrl(png) + "\">"), 0);
    // There is no BEGIN and END pair here: a bare picture needs no frame. The next test shows that
    // an alt text is enough to bring one.
    EXPECT_EQ(Shape(), "0099 007D 0052 007C");
    // The picture's own size: 8 by 8 in the image header.
    const record_storage *header = First(SIG_CD_IMAGEHEADER);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(Word(header->data + 10), 8);
    EXPECT_EQ(Word(header->data + 12), 8);
    // The segment holds the file's bytes.
    const record_storage *segment = First(SIG_CD_IMAGESEGMENT);
    ASSERT_NE(segment, nullptr);
    // The file's bytes start at offset 12 of the segment. The picture's own size is compared, so
    // padding behind it does not matter, and the picture has to be small enough to fit into one
    // segment.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(segment->data) + 12, png.size()),
              std::string(png.begin(), png.end()));
}

TEST_F(ImageImport, BytesWithAltAreFramedWithABorderRecord) {
    ASSERT_EQ(Import("<img src=\"" + DataUrl(Fixture("tiny.png")) + "\" alt=\"tiny\">"), 0);
    // Compared with the bare picture, the alt text adds the pair around the graphic and two more
    // records in front of the END. The last of them is the border record, whose widths are zero
    // because the element has no border.
    EXPECT_EQ(Shape(), "BEGIN 0099 0099 007D 0052 007C FFCA FFFC END 0099");
    EXPECT_NE(LineOf(SIG_CD_BORDERINFO).find("BorderStyle=0 BorderWidthTop=0"), std::string::npos);
}

TEST_F(ImageImport, DataUrlForms) {
    const zvtest::Bytes png = Fixture("tiny.png");
    // An unknown subtype is typed from the bytes; bytes of no known kind write nothing.
    ASSERT_EQ(Import("<img src=\"" + DataUrl(png, "image/x-foo") + "\">"), 0);
    EXPECT_EQ(Shape(), "0099 007D 0052 007C");
    FreeList();
    // Bytes that cannot be typed are skipped, not treated as an error: the status stays 0 and the
    // list stays empty, without a storage link in their place.
    ASSERT_EQ(Import("<img src=\"" + DataUrl(zvtest::Bytes(40, 'x'), "image/x-foo") + "\">"), 0);
    EXPECT_EQ(Shape(), "");
    // A ',' 8 characters or fewer after "image/" is no data: URL; it becomes a storage link.
    FreeList();
    // Here the comma comes one character after "image/". In "image/png;base64," ten characters
    // stand between them, which is enough for a data: URL.
    ASSERT_EQ(Import("<img src=\"data:image/x,AAAA\">"), 0);
    EXPECT_NE(LineOf(SIG_CD_STORAGELINK).find("tail=\"data:image/x,AAAA"), std::string::npos);
}

TEST_F(ImageImport, AlignmentFromCssFloatAndWordWrap) {
    const std::string png = DataUrl(Fixture("tiny.png"));
    // The CSS float wins over the align attribute: the float record holds 2 for right, and no
    // vertical alignment is written beside it.
    ASSERT_EQ(Import("<img src=\"" + png + "\" align=\"middle\" style=\"float:right\">"), 0);
    EXPECT_NE(LineOf(SIG_CD_FLOAT), "");
    EXPECT_EQ(Word(First(SIG_CD_FLOAT)->data + 2), 2);
    EXPECT_EQ(First(SIG_CD_VERTICALALIGN), nullptr);
    FreeList();
    // float:none floats nothing, so the align attribute takes effect again and gives a vertical
    // alignment of 1 for middle.
    ASSERT_EQ(Import("<img src=\"" + png + "\" align=\"middle\" style=\"float:none\">"), 0);
    ASSERT_NE(First(SIG_CD_VERTICALALIGN), nullptr);
    EXPECT_EQ(Word(First(SIG_CD_VERTICALALIGN)->data + 2), 1);
    FreeList();
    // The wrap is a sibling of the image data, not an attribute of it, so the import has to look
    // around the element. A square wrap gives a float of 1, the value that align="left" gives in
    // the copy tests.
    ASSERT_EQ(Import("<p><v:imagedata src=\"" + png + "\"></v:imagedata><w:wrap type=\"Square\"></w:wrap></p>",
                     "v:imagedata"),
              0);
    ASSERT_NE(First(SIG_CD_FLOAT), nullptr);
    EXPECT_EQ(Word(First(SIG_CD_FLOAT)->data + 2), 1);
}

TEST_F(ImageImport, WithoutSourceNothingIsWritten) {
    // The map exists and its area is complete, so the empty list shows that a missing src also
    // keeps the image map from being written.
    EXPECT_EQ(Import("<map name=\"m\"><area href=\"a.htm\" shape=\"rect\" coords=\"0,0,1,1\"></map>"
                     "<img usemap=\"#m\">"),
              0);
    EXPECT_EQ(Shape(), "");
}

TEST_F(ImageImport, EditorSourcesClimbToTheRoot) {
    import->import_flags = 1;
    // With import_flags at 1 both "../" steps are dropped and the rest is taken from the root:
    // "../../images/a.gif" becomes "/images/a.gif".
    ASSERT_EQ(Import("<img src=\"../../images/a.gif\">"), 0);
    EXPECT_NE(LineOf(SIG_CD_STORAGELINK).find("tail=\"/images/a.gif"), std::string::npos);
}

TEST_F(ImageImport, LinkIconsInsideAnOpenLinkWriteNothing) {
    import->link_open = 1;
    // The test sets link_open itself because Import runs on the img alone; the a element around it
    // is parsed but not imported.
    ASSERT_EQ(Import("<a href=\"x\"><img src=\"cid:_a_doclink\"></a>"), 0);
    EXPECT_EQ(Shape(), "");
}

TEST_F(ImageImport, MimePartsMatchByIdOrName) {
    // The part can be found under two names. "_a_logo" matches neither, since the name must fit as
    // a whole; "_a_logo.gif" matches the second name although the case differs.
    mime_image_packet *part = PngPart("other@x");
    part->second_name = NewText("_A_Logo.GIF");
    chunk->priv->mime_images = part;  // the chunk frees it
    ASSERT_EQ(Import("<img src=\"cid:_a_logo\">"), 0);
    EXPECT_EQ(Shape(), "");
    ASSERT_EQ(ImportLoaded(), 0);
    FreeList();
    ASSERT_EQ(Import("<img src=\"cid:_a_logo.gif\">"), 0);
    EXPECT_EQ(Shape(), "0099 007D 0052 007C");
    FreeList();
    // An unknown cid: source ends with status 0 and an empty list; it does not become a storage
    // link as an ordinary URL would.
    ASSERT_EQ(Import("<img src=\"cid:none@x\">"), 0);
    EXPECT_EQ(Shape(), "");
}

TEST_F(ImageImport, StorageLinkLoadTypeAndCellSizes) {
    ASSERT_EQ(Import("<img src=\"http://example.com/a.gif\">"), 0);
    EXPECT_NE(LineOf(SIG_CD_STORAGELINK).find("StorageType=4 LoadType=1"), std::string::npos);
    FreeList();
    // The import gets a pointer to this array and not to a literal, as properties takes writable
    // text. It is set back to null below, before the array goes out of scope.
    char properties[] = "LoadType=Immediate";
    import->properties = properties;
    ASSERT_EQ(Import("<img src=\"http://example.com/a.gif\">"), 0);
    EXPECT_NE(LineOf(SIG_CD_STORAGELINK).find("LoadType=2"), std::string::npos);
    import->properties = nullptr;
    // The URL is kept in the platform's character set, as every text.
    FreeList();
    ASSERT_EQ(Import("<img src=\"http://example.com/caf\xC3\xA9.gif\">"), 0);
    const record_storage *link = First(SIG_CD_STORAGELINK);
    ASSERT_NE(link, nullptr);
    // The search runs over the record's raw bytes and not over the decoded line, so that it tests
    // the encoding in which the URL is stored.
    EXPECT_NE(std::string(reinterpret_cast<const char *>(link->data), link->length)
                  .find(zvtest::ToLmbcs("http://example.com/caf\xC3\xA9.gif")),
              std::string::npos)
        << LineOf(SIG_CD_STORAGELINK);

    // The only child of a narrow cell takes its width as its size; beside text it does not.
    import->table_level = 1;
    // In the first page the image is the cell's only child and takes the 40 of the cell. In the
    // second it stands after text in a cell of 400 and gets 100, the size used when nothing tells
    // one.
    for (const auto &[html, width] : std::vector<std::pair<std::string, WORD>>{
             {"<table><tr><td width=\"40\"><img src=\"http://example.com/a.gif\"></td></tr></table>", 40},
             {"<table><tr><td width=\"400\">text <img src=\"http://example.com/a.gif\"></td></tr></table>", 100}}) {
        FreeList();
        ASSERT_EQ(Import(html), 0);
        // The class stays NBase in both pages: a size taken from the cell does not count as a
        // width given on the image.
        EXPECT_EQ(Tail(First(SIG_CD_IDNAME), 26), "NBase;") << html;
        const record_storage *header = First(SIG_CD_BITMAPHEADER);
        ASSERT_NE(header, nullptr);
        // The cell's width goes into both size words of the header, so the result is square: 40 by
        // 40 in the first page.
        EXPECT_EQ(Word(header->data + 24), width) << html;
        EXPECT_EQ(Word(header->data + 26), width) << html;
    }
}

TEST_F(ImageImport, ImageMapAreasBecomeHotspots) {
    // usemap says "#Nav" and the map is called "nav", so the lookup must ignore case. The circle
    // stands between two rectangles to show that a change of shape does not end the map and start
    // another.
    ASSERT_EQ(Import("<img src=\"http://example.com/a.gif\" usemap=\"#Nav\">"
                     "<map name=\"nav\"><area href=\"a.htm\" shape=\"rect\" coords=\"0,0,5,5\">"
                     "<area href=\"b.htm\" shape=\"circle\" coords=\"9,9,3\">"
                     "<area href=\"c.htm\" shape=\"rect\" coords=\"5,5,9,9\">"
                     "<area onclick=\"go()\" shape=\"rect\" coords=\"1,1,2,2\"></map>"),
              0);
    // One map, opened by the first area and closed after the third; the area with only an
    // onclick writes nothing.
    const std::string shape = Shape();
    const size_t map = shape.find("BEGIN FFF4");
    ASSERT_NE(map, std::string::npos);
    // The search goes on one character behind the first map, so a second one would be found here.
    EXPECT_EQ(shape.find("BEGIN FFF4", map + 1), std::string::npos);
    // The three areas with an href each give one BEGIN FFF5 to END FFF5 group, and a single FFF4
    // pair encloses them. As the rest of the text is compared up to its end, a group for the
    // onclick area would fail here.
    EXPECT_EQ(shape.substr(map), "BEGIN FFF4 FFF4 BEGIN FFF5 FFF5 FFF6 END FFF5 BEGIN FFF5 FFF5 FFF6 END FFF5 "
                                 "BEGIN FFF5 FFF5 FFF6 END FFF5 END FFF4");
    EXPECT_NE(Listing().find("url=\"c.htm\""), std::string::npos);
}

TEST_F(ImageImport, DebugLevelIsReadPerImage) {
    // The level is written when the session already exists, so the messages can appear only if the
    // import reads the setting again.
    env.writeIni("ZuvoDebug=3\n");
    ASSERT_EQ(Import("<img src=\"http://example.com/a.gif\">"), 0);
    EXPECT_TRUE(Logged(std::string(session->product_name) + ": Resolving image address 'http://example.com/a.gif'"));
    EXPECT_TRUE(Logged("Resolved another way #4 found=False"));
}

TEST_F(ImageImport, AFailedRecordWriteIsReturned) {
    const std::string html = "<img src=\"" + DataUrl(Fixture("tiny.png")) + "\" alt=\"a\">";
    // Loaded apart from the import so that the failure counter is set just before the image's own
    // records are written. The alt text makes the list start with BEGIN, graphic and image header,
    // so the third write is the header.
    Prepare("<html><body>" + html + "</body></html>");
    gImportRecordFailures = 3;  // the graphic's image header
    EXPECT_EQ(ImportLoaded(), 263);
}

}  // namespace

namespace {

// Exported images coming back: the URL names the image of a rich-text field by item index
// and offset, and its records are copied from the field.
class ImageCopy : public ImageImport {
protected:
    void SetUp() override {
        ImageImport::SetUp();
        env.writeIni("ZVPUserName=CN=Bob/O=Acme\n");
        // Must name the same database as the URLs that Url builds, "/import.nsf/...", because the
        // import compares the two to tell whether a picture lies in the note's own database.
        std::snprintf(import->base_path, sizeof import->base_path, "%s", "import.nsf");
    }
    // A body exists only in tests that called HandOver. It is released before the base class takes
    // down the session, which the cleanup needs.
    void TearDown() override {
        if (body) {
            CleanupBodyContext(session.get(), body);
            TavixDeallocatePtr(session.get(), body);
        }
        ImageImport::TearDown();
    }

    // The picture construct: BEGIN, graphic, header, segments, `extra` records, END; or
    // without BEGIN/END and followed by a text run.
    static zvtest::RecordBuilder Picture(bool framed, const std::vector<zvtest::NativeRecord> &extra = {}) {
        zvtest::RecordBuilder image;
        image.Image(Fixture("tiny.png"), 8, 8, CDIMAGETYPE_PNG);
        const auto &records = image.Records();
        zvtest::RecordBuilder b;
        b.Paragraph().Text("before");
        // Leaves out the last record, the END, so that the extra records can go in front of it;
        // unframed, it also leaves out the first, the BEGIN. With five records the framed form
        // copies 0 to 3 and the unframed form 1 to 3.
        for (size_t i = framed ? 0 : 1; i + 1 < records.size(); ++i)
            b.Add(records[i].signature, records[i].data.data(), records[i].data.size());
        for (const auto &r : extra) b.Add(r.signature, r.data.data(), r.data.size());
        // Puts the END back behind the extra records. The unframed form gets none, so the text
        // that follows is what ends the picture there.
        if (framed) b.End(SIG_CD_GRAPHIC, 1);
        b.Text("after");
        return b;
    }
    static zvtest::NativeRecord Small(WORD signature, WORD value) {
        // A record of four bytes: the signature's low byte, the length 4, and the value as a word
        // with its low byte first. The tests read that word back at offset 2.
        return {signature, {static_cast<BYTE>(signature), 4, static_cast<BYTE>(value), static_cast<BYTE>(value >> 8)}};
    }
    static zvtest::NativeRecord IdName(const std::string &other) {
        zvtest::RecordBuilder b;
        b.IdName("", "", "", "", other);
        return b.Records().back();
    }

    // Stores the records as the note's item `field` and saves the note.
    void Store(const zvtest::RecordBuilder &b, const char *field) {
        // A long list of records can come as several items; they are appended under one name and
        // together make up the field. The two bytes at the front of each value are left out, as
        // the type is passed as an argument of its own.
        for (const zvtest::Bytes &v : b.Items())
            ASSERT_EQ(NSFItemAppend(note, 0, field, static_cast<WORD>(std::strlen(field)), TYPE_COMPOSITE, v.data() + 2,
                                    static_cast<DWORD>(v.size() - 2)),
                      NOERROR);
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    }
    // The records handed over with the HTML: the note's "Body".
    void HandOver(const zvtest::RecordBuilder &b) {
        Store(b, "Body");
        // The fixture owns this body and frees it in TearDown; body_source merely points to it. A
        // test therefore calls HandOver once, since a second call would lose the first body.
        body = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, 0, nullptr);
        ASSERT_NE(body, nullptr);
        import->body_source = body;
    }
    // The export's URL of the first picture of the note's field.
    std::string Url(const char *field, const std::string &unid = "") {
        // Loads the field a second time just to learn where its picture lies. The text is put
        // together while the records still exist, and the loaded body is freed before returning.
        // Without a picture the URL is empty.
        body_context *loaded = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, note, field);
        std::string url;
        for (record_storage *r = GetNextCDRecord(loaded, nullptr); r && url.empty(); r = GetNextCDRecord(loaded, r)) {
            // The position is kept in the record's side data, so a graphic without it cannot be
            // addressed and is passed over.
            if (r->signature != SIG_CD_GRAPHIC || !r->side) continue;
            const auto *at = static_cast<const image_position *>(r->side);
            char unidText[33];
            NoteUnidText(note, unidText);
            char text[256];
            // The item index is written in decimal and the offset in hexadecimal: item 1 at offset
            // 300 gives "1.12c". A unid passed in replaces the note's own and makes the URL point
            // to another note.
            std::snprintf(text, sizeof text, "/import.nsf/0/%s/%s/%d.%x?OpenElement&FieldElemFormat=png",
                          unid.empty() ? unidText : unid.c_str(), field, at->item_index, at->offset);
            url = text;
        }
        CleanupBodyContext(session.get(), loaded);
        TavixDeallocatePtr(session.get(), loaded);
        return url;
    }
    const record_storage *Graphic() const { return First(SIG_CD_GRAPHIC); }

    body_context *body = nullptr;
};

TEST_F(ImageCopy, FramedPictureIsCopiedWithItsPairAndSized) {
    HandOver(Picture(true));
    ASSERT_EQ(Import("<img src=\"" + Url("Body") + "\" width=\"200\" height=\"100\">"), 0);
    // Every copy ends with a border record from the element's border (none: zero widths).
    EXPECT_EQ(Shape(), "BEGIN 0099 0099 007D 007C FFFC END 0099");
    const record_storage *g = Graphic();
    // The graphic holds its size as words at offsets 8 and 10. The word at 24 is 1 here, where
    // both sizes are given, and stays 0 below, where a width alone is applied.
    EXPECT_EQ(Word(g->data + 8), 200);
    EXPECT_EQ(Word(g->data + 10), 100);
    EXPECT_EQ(Word(g->data + 24), 1);
    EXPECT_EQ(g->data[26], 2);
    EXPECT_EQ(g->data[27] & 1, 1);
    // The copy holds the picture's bytes.
    const zvtest::RecordBuilder picture = Picture(true);
    // The picture is built again from the same file, so its bytes equal the ones handed over. The
    // comparison is with the first copied segment, which is enough while the picture fits into
    // one.
    for (const auto &r : picture.Records()) {
        if (r.signature != SIG_CD_IMAGESEGMENT) continue;
        const record_storage *copied = First(SIG_CD_IMAGESEGMENT);
        EXPECT_EQ(zvtest::Bytes(copied->data, copied->data + copied->length), r.data);
    }

    // A width alone leaves the size, unless zero sizes count.
    FreeList();
    ASSERT_EQ(Import("<img src=\"" + Url("Body") + "\" width=\"200\">"), 0);
    // Index 3 is the graphic: the builder puts the paragraph, the text "before" and the BEGIN in
    // front of it. The copy must still have the size stored there and not the 200 asked for.
    EXPECT_EQ(Word(Graphic()->data + 8), Word(picture.Records()[3].data.data() + 8));
    FreeList();
    import->allow_zero_size = 1;
    ASSERT_EQ(Import("<img src=\"" + Url("Body") + "\" width=\"200\">"), 0);
    EXPECT_EQ(Word(Graphic()->data + 8), 200);
    EXPECT_EQ(Word(Graphic()->data + 24), 0);
}

TEST_F(ImageCopy, UnframedPictureGetsAPairAndStopsAtText) {
    HandOver(Picture(false));
    ASSERT_EQ(Import("<img src=\"" + Url("Body") + "\">"), 0);
    // The shape is the same as for the framed picture: the copy writes the pair itself. Nothing
    // follows the END, so the text "after" was not taken along.
    EXPECT_EQ(Shape(), "BEGIN 0099 0099 007D 007C FFFC END 0099");
}

TEST_F(ImageCopy, AlignmentReplacesFloatAndVerticalRecords) {
    // Three old alignment records, with one kind given twice, show that the copy drops them all
    // and not just the first one it meets.
    HandOver(Picture(true, {Small(SIG_CD_VERTICALALIGN, 0), Small(SIG_CD_FLOAT, 0), Small(SIG_CD_VERTICALALIGN, 2)}));
    ASSERT_EQ(Import("<img src=\"" + Url("Body") + "\" align=\"left\">"), 0);
    EXPECT_EQ(First(SIG_CD_VERTICALALIGN), nullptr);
    ASSERT_NE(First(SIG_CD_FLOAT), nullptr);
    EXPECT_EQ(Word(First(SIG_CD_FLOAT)->data + 2), 1);
    FreeList();
    // The same body is copied again. That it still works shows that the first copy left the source
    // records as they were.
    ASSERT_EQ(Import("<img src=\"" + Url("Body") + "\" align=\"bottom\">"), 0);
    EXPECT_EQ(First(SIG_CD_FLOAT), nullptr);
    ASSERT_NE(First(SIG_CD_VERTICALALIGN), nullptr);
    EXPECT_EQ(Word(First(SIG_CD_VERTICALALIGN)->data + 2), 5);
}

TEST_F(ImageCopy, SpacingEditsTheIdNameAndBorderZeroAddsABorder) {
    HandOver(Picture(true, {IdName("hspace=\"4\" ")}));
    // The spacing asked for is the one stored, so the text must come out unchanged. In the second
    // import 6 replaces 4 in place rather than being added beside it.
    ASSERT_EQ(Import("<img src=\"" + Url("Body") + "\" hspace=\"4\">"), 0);
    EXPECT_STREQ(Tail(First(SIG_CD_IDNAME), 26).c_str(), "hspace=\"4\" ");
    FreeList();
    ASSERT_EQ(Import("<img src=\"" + Url("Body") + "\" hspace=\"6\" border=\"0\">"), 0);
    EXPECT_STREQ(Tail(First(SIG_CD_IDNAME), 26).c_str(), "hspace=\"6\" ");
    const record_storage *border = First(SIG_CD_BORDERINFO);
    ASSERT_NE(border, nullptr);
    EXPECT_EQ(Word(border->data + 8), 1);  // SOLID
    // The four words from offset 10 to 16 are the widths of the four sides. border="0" thus gives
    // a solid border of no width.
    for (int at = 10; at <= 16; at += 2) EXPECT_EQ(Word(border->data + at), 0);
}

TEST_F(ImageCopy, AnotherFieldOfTheNoteIsLoadedForTheCopy) {
    Store(Picture(true), "Pic");
    // Any URL holds an empty base path (the body import's default).
    for (const char *base : {"import.nsf", ""}) {
        SCOPED_TRACE(base);
        std::snprintf(import->base_path, sizeof import->base_path, "%s", base);
        FreeList();
        // Nothing was handed over in this test, so body_source is not set and the import has to
        // load the field "Pic" from the note itself.
        ASSERT_EQ(Import("<img src=\"" + Url("Pic") + "\">"), 0);
        EXPECT_EQ(Shape(), "BEGIN 0099 0099 007D 007C FFFC END 0099");
    }
    // A field of another note is read only when the import may resolve other notes.
    FreeList();
    // This UNID is made up and resolve_other_notes is off. The import does not fail on it but
    // keeps the whole URL as a storage link.
    const std::string other = Url("Pic", "0123456789ABCDEF0123456789ABCDEF");
    ASSERT_EQ(Import("<img src=\"" + other + "\">"), 0);
    EXPECT_NE(LineOf(SIG_CD_STORAGELINK).find("OpenElement"), std::string::npos);
}

// Each form of image source the import knows, in the order it tries them, and what the
// first that applies writes: the picture's bytes, a reference to an image resource, a
// storage link to an attachment or to the URL, or nothing.
class ImageForms : public ImageCopy {
protected:
    enum Kind { kNothing, kPicture, kResource, kLink };
    // One row of the table below. setUp runs after the state was reset and makes its form apply;
    // an empty detail means that just the kind is checked.
    struct Form {
        const char *name;
        std::function<void()> setUp;
        std::string html;
        Kind kind;
        std::string detail;  // text the resource or link record shows
    };

    // A document of the database keyed `key` for the image view, with logo.gif attached.
    void KeyedPicture(DBHANDLE in, const char *key) {
        // The item Key fills the column of the $AKIV view in these tests, so the document can be
        // found by a key such as "key16" in a URL. It is saved before it is closed, or the view
        // would not list it.
        NOTEHANDLE n = 0;
        ASSERT_EQ(NSFNoteCreate(in, &n), NOERROR);
        ASSERT_EQ(NSFNoteAttachFile(n, "$FILE", 5, GifFile().c_str(), "logo.gif", COMPRESS_NONE), NOERROR);
        NSFItemSetText(n, "Key", key, static_cast<WORD>(std::strlen(key)));
        ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
        NSFNoteClose(n);
    }
    // Attaching reads from disk, so the picture has to exist as a file first. Each call writes the
    // same bytes to the same path again, which does no harm.
    std::string GifFile() {
        const zvtest::Bytes &gif = zvtest::TinyGif();
        zvtest::WriteFile(env.path("logo.gif"), std::string(gif.begin(), gif.end()));
        return env.path("logo.gif");
    }
    // The session's HTML package holding the entry.
    void Package(const char *name, const zvtest::Bytes &data) {
        zipstorage writer(session.get());
        ASSERT_EQ(TavixStartZip(&writer, 0, nullptr), 0);
        ASSERT_EQ(TavixAddToZipFile(&writer, name, data.data(), DWORD(data.size()), 1, 1, 0), 0);
        TavixStopZip(&writer);
        // Allocated on the heap because the session keeps the pointer after this call;
        // ClosePackage stops the unzipping, deletes it and clears the pointer.
        auto *package = new zipstorage(session.get());
        ASSERT_EQ(ReadZipFileFromBuffer(package, writer.buffer, DWORD(writer.length)), 0);
        ASSERT_EQ(TavixStartUnzip(package), 0);
        TavixCreateZipItemStorage(package, 0);
        session->priv->html_package = package;
    }
    void ClosePackage() {
        // Does nothing without a package and leaves a null pointer behind, so reset can call it
        // before every form.
        if (zipstorage *package = session->priv->html_package) {
            TavixStopUnzip(package);
            delete package;
            session->priv->html_package = nullptr;
        }
    }
    Kind Written() const {
        // The order decides: a resource reference counts before a storage link, and a link before
        // picture bytes. Records that contain none of the three count as nothing, just like an
        // empty list.
        if (Records().empty()) return kNothing;
        if (First(SIG_CD_RESOURCE)) return kResource;
        if (First(SIG_CD_STORAGELINK)) return kLink;
        return First(SIG_CD_IMAGESEGMENT) ? kPicture : kNothing;
    }
};

TEST_F(ImageForms, EachSourceFormWritesItsRecords) {
    const InFolder folder(env.dir());  // "C:/pics" resolves here
    std::filesystem::create_directories("C:/pics");
    zvtest::WriteFile("C:/pics/eleven.gif", std::string(zvtest::TinyGif().begin(), zvtest::TinyGif().end()));

    // nine.gif and ten.gif are not added. Their forms name another database, and the import writes
    // the reference without finding the resource here.
    for (const char *name : {"icons/fileatt.gif", "icons/fileattsm.gif", "six.gif", "images/seven.gif", "eight.gif"})
        zvtest::AddImageResource(session.get(), db, name);
    const zvtest::Bytes png = Fixture("tiny.png");
    // This note: a picture field, and an attachment for its profile picture.
    Store(Picture(true), "Pic");
    // Form 15 reads this attachment from the note being imported, so no option for other notes is
    // needed.
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, GifFile().c_str(), "logo.gif", COMPRESS_NONE), NOERROR);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    char unid[33];
    NoteUnidText(note, unid);
    // Another database with an image view.
    zvtest::FixtureDb res(env, "res.nsf");
    res.View("$AKIV", "", "SELECT @All", {{"Key", "", 1}});
    KeyedPicture(res.h(), "key16");
    KeyedPicture(res.h(), "key17");

    // The import stores pointers to these arrays, so they must outlive the whole loop; reset
    // clears the pointers.
    char resourceDb[] = "res.nsf", prefix[] = "/images/";
    const DBHANDLE itemDb = item->db_handle;
    // The forms change state shared by the import, its chunk, the session and the item. Without a
    // reset, a setting of one form, such as link_open, would make a later one take an earlier
    // branch.
    auto reset = [&] {
        FreeList();
        ClosePackage();
        FreeMimeImagePackets(chunk->priv->mime_images);
        // Cleared right after the packets were freed, because the chunk frees whatever this
        // pointer still names.
        chunk->priv->mime_images = nullptr;
        import->link_open = import->resolve_local_resources = import->editor_mode = 0;
        import->resource_db_path = import->resource_prefix = nullptr;
        import->resource_db = 0;
        std::snprintf(import->base_path, sizeof import->base_path, "%s", "import.nsf");
        std::snprintf(import->image_view, sizeof import->image_view, "%s", "$AKIV");
        item->db_handle = itemDb;
    };
    const auto inLink = [](const std::string &src) { return "<a href=\"x\"><img src=\"" + src + "\"></a>"; };
    const auto img = [](const std::string &src, const std::string &more = "") {
        return "<img src=\"" + src + "\"" + more + ">";
    };
    const std::string self = std::string("/import.nsf/0/") + unid;
    // Url("Pic") is evaluated while the table is built, so the field must be stored by then. The
    // setUp functions hold references to the locals above and run later, one per pass of the loop.
    const Form forms[] = {
        {"1 package entry", [&] { Package("pics/one.png", png); }, img("pics/one.png"), kPicture, ""},
        {"2 data: URL", [] {}, img(DataUrl(png)), kPicture, ""},
        {"3 link icon", [&] { import->link_open = 1; }, inLink("/icons/doclink.gif"), kNothing, ""},
        {"4 attachment icon", [&] { import->link_open = import->resolve_local_resources = 1; },
         inLink("/icons/fileatt.gif"), kResource, "icons/fileatt.gif"},
        {"5 small attachment icon", [&] { import->link_open = import->resolve_local_resources = 1; },
         inLink("/icons/vwicn005.gif"), kResource, "icons/fileattsm.gif"},
        {"6 resource database", [&] { import->resource_db_path = resourceDb; }, img("/res.nsf/six.gif"), kResource,
         "six.gif"},
        {"7 local resource prefix",
         [&] {
             import->resolve_local_resources = 1;
             import->resource_prefix = prefix;
         },
         img("/images/seven.gif"), kResource, "images/seven.gif"},
        {"8 resource under the base path", [&] { import->resolve_local_resources = 1; },
         img("/import.nsf/eight.gif?OpenImageResource"), kResource, "eight.gif"},
        {"9 resource of another database", [] {},
         img("/__0123456789ABCDEF.nsf/nine.gif?OpenImageResource"), kResource, "nine.gif"},
        {"10 editor resource", [&] { import->editor_mode = 1; },
         img("cid:ten.gif", " alt=\"ten.gif from __0123456789ABCDEF.nsf\""), kResource, "ten.gif"},
        {"11 local file", [&] { std::snprintf(import->base_path, sizeof import->base_path, "C:/pics"); },
         img("C:\\pics\\eleven.gif"), kPicture, ""},
        {"12 MIME part", [&] { chunk->priv->mime_images = PngPart("twelve@x"); }, img("cid:twelve@x"), kPicture, ""},
        {"13 attachment by URL (any case)", [] {},
         img(self + "/$FILE/thirteen.png/thirteen.png.gif?OpenElement"), kLink, "\"thirteen.png\""},
        {"14 link image in an open link", [&] { import->link_open = 1; }, inLink("/mail/M1.gif"), kNothing, ""},
        {"15 profile picture (any case)", [] {}, img(self + "/$FILE/logo.gif"), kPicture, ""},
        {"16 image view of the resource database",
         [&] {
             import->resource_db_path = resourceDb;
             import->resource_db = res.h();
         },
         img("/res.nsf/$AKIV/key16/$File/logo.gif"), kPicture, ""},
        {"17 image view of this database",
         [&] {
             // The view is looked up in the item's own database, so the item is pointed at res.nsf
             // and the base path is made to name the same file. reset restores both.
             item->db_handle = res.h();
             std::snprintf(import->base_path, sizeof import->base_path, "res.nsf");
         },
         img("/res.nsf/$AKIV/key17/$File/logo.gif"), kPicture, ""},
        {"18 picture of a field", [] {}, img(Url("Pic")), kPicture, ""},
        {"18 any other URL", [] {}, img("http://example.com/x.gif"), kLink, "http://example.com/x.gif"},
    };
    for (const Form &form : forms) {
        SCOPED_TRACE(form.name);
        // Reset comes first, as it would undo what setUp does.
        reset();
        form.setUp();
        ASSERT_EQ(Import(form.html), 0);
        EXPECT_EQ(Written(), form.kind) << Listing();
        // The kinds without a detail also get the link's signature here, but it is not used for
        // them.
        const WORD signature = form.kind == kResource ? SIG_CD_RESOURCE : SIG_CD_STORAGELINK;
        if (!form.detail.empty()) {
            EXPECT_NE(LineOf(signature).find(form.detail), std::string::npos) << Listing();
        }
    }
    // Leaves no pointer to the local arrays and no handle of the second database behind when the
    // test ends.
    reset();
}

}  // namespace

namespace {

// Notes the HTML names: read as the process's user, only where the options allow, and
// deleted only when asked and only after their picture was written.
class ImageNotes : public ImageImport {
protected:
    void SetUp() override {
        ImageImport::SetUp();
        // The process user is Bob. The reader field test depends on this name: a note listing just
        // Ann must stay closed to him.
        env.writeIni("ZVPUserName=CN=Bob/O=Acme\n");
        std::snprintf(import->base_path, sizeof import->base_path, "%s", "import.nsf");
    }
    // A saved document with a GIF attachment "logo.gif" and text items; its UNID as text.
    std::string PictureNote(const std::vector<std::pair<std::string, std::string>> &texts, NOTEID *id,
                            const std::vector<std::string> &readers = {}) {
        NOTEHANDLE n = 0;
        // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_EQ(NSFNoteCreate(db, &n), NOERROR);
        const zvtest::Bytes gif = Gif();
        zvtest::WriteFile(env.path("logo.gif"), std::string(gif.begin(), gif.end()));
        // Compressed, so that reading it goes through the extraction a test can make fail.
        EXPECT_EQ(NSFNoteAttachFile(n, "$FILE", 5, env.path("logo.gif").c_str(), "logo.gif", COMPRESS_LZ1), NOERROR);
        for (const auto &[name, value] : texts)
            NSFItemSetText(n, name.c_str(), value.data(), static_cast<WORD>(value.size()));
        if (!readers.empty()) {
            // Builds a text list by hand: a word with the count, then a word with the length of
            // each entry, then the texts without terminators. A single "CN=Ann/O=Acme" gives 2 + 2
            // + 13 = 17 bytes.
            std::string list;
            const WORD count = static_cast<WORD>(readers.size());
            list.append(reinterpret_cast<const char *>(&count), 2);
            for (const std::string &r : readers) {
                const WORD len = static_cast<WORD>(r.size());
                list.append(reinterpret_cast<const char *>(&len), 2);
            }
            for (const std::string &r : readers) list += r;
            // The ITEM_READERS flag is what makes the list restrict reading; the same names in a
            // plain text list would not.
            NSFItemAppend(n, ITEM_READERS | ITEM_SUMMARY, "$Readers", 8, TYPE_TEXT_LIST, list.data(),
                          static_cast<DWORD>(list.size()));
        }
        EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
        // Asked for after the save, because a new note gets its ID when it is first written.
        NSFNoteGetInfo(n, _NOTE_ID, id);
        char unid[33];
        NoteUnidText(n, unid);
        NSFNoteClose(n);
        return unid;
    }
    static zvtest::Bytes Gif() {
        zvtest::Bytes g = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 3, 0, 0, 0, 0};
        g.resize(40, 0x3B);
        return g;
    }
    bool Exists(NOTEID id) const {
        WORD cls = 0;
        // A deleted document can leave a stub for which the call still succeeds, so its class has
        // to be checked for the deletion flag as well.
        return NSFDbGetNoteInfo(db, id, nullptr, nullptr, &cls) == NOERROR && !(cls & NOTE_CLASS_NOTIFYDELETION);
    }
    STATUS ImportProfile(const std::string &unid) {
        // Empties the list first, so that WroteGraphic speaks of this import and not of an earlier
        // one in the same test.
        FreeList();
        return Import("<img src=\"/import.nsf/0/" + unid + "/$File/logo.gif\">");
    }
    bool WroteGraphic() const { return First(SIG_CD_IMAGEHEADER) != nullptr; }
};

TEST_F(ImageNotes, ProfileImageOfAnotherNoteNeedsTheOptions) {
    NOTEID id = 0;
    // The steps below share this one note and build on each other, so the import that really
    // deletes it has to come last.
    const std::string unid = PictureNote({{"AttachKey", "logo"}, {"$ProfileName", "logo"}}, &id);

    ASSERT_EQ(ImportProfile(unid), 0);  // default: not read, a storage link instead
    EXPECT_FALSE(WroteGraphic());
    EXPECT_NE(LineOf(SIG_CD_STORAGELINK).find("$File/logo.gif"), std::string::npos);

    import->resolve_other_notes = 1;
    ASSERT_EQ(ImportProfile(unid), 0);
    EXPECT_TRUE(WroteGraphic());
    EXPECT_EQ(First(SIG_CD_STORAGELINK), nullptr);
    EXPECT_TRUE(Exists(id));

    // Deleting is asked for: a failed read of the picture keeps the profile.
    import->delete_image_notes = 1;
    // Makes the first extraction fail. The hook is switched off right after the import, or the
    // later steps, which need the picture, would fail too.
    ZVPTestFailExtract(1, ERR_TEST_HOOK);
    ImportProfile(unid);
    ZVPTestFailExtract(0, 0);
    EXPECT_FALSE(WroteGraphic());
    EXPECT_TRUE(Exists(id));

    import->preserve_image_notes = 1;  // keeps everything
    // With both options set, preserving wins over deleting.
    ASSERT_EQ(ImportProfile(unid), 0);
    EXPECT_TRUE(Exists(id));

    import->preserve_image_notes = 0;
    ASSERT_EQ(ImportProfile(unid), 0);
    EXPECT_TRUE(WroteGraphic());
    EXPECT_FALSE(Exists(id));
}

TEST_F(ImageNotes, OnlyTheNoteItselfIsDeletedAsAProfile) {
    NOTEID profile = 0, id = 0;
    // "log" is just the beginning of the other note's key "logos". A search that accepts partial
    // keys would find this profile and delete it; both notes must still be there at the end.
    PictureNote({{"$ProfileName", "log"}}, &profile);
    const std::string unid = PictureNote({{"AttachKey", "logos"}}, &id);
    import->resolve_other_notes = 1;
    import->delete_image_notes = 1;
    ASSERT_EQ(ImportProfile(unid), 0);
    EXPECT_TRUE(WroteGraphic());
    EXPECT_TRUE(Exists(profile));
    EXPECT_TRUE(Exists(id));
}

TEST_F(ImageNotes, ReaderFieldsHoldForTheProcessUser) {
    import->resolve_other_notes = 1;
    NOTEID ann = 0, both = 0;
    const std::string annOnly = PictureNote({}, &ann, {"CN=Ann/O=Acme"});
    const std::string listed = PictureNote({}, &both, {"CN=Ann/O=Acme", "CN=Bob/O=Acme"});
    // A note the user may not read is no error: the status is 0 and just the picture is missing.
    // One more name in the list, the user's own, is enough to get it.
    ASSERT_EQ(ImportProfile(annOnly), 0);
    EXPECT_FALSE(WroteGraphic());
    ASSERT_EQ(ImportProfile(listed), 0);
    EXPECT_TRUE(WroteGraphic());
}

}  // namespace

namespace {

TEST_F(ImageNotes, ImageViewOfTheResourceDatabaseKeepsItsNote) {
    zvtest::FixtureDb res(env, "res.nsf");
    res.View("$AKIV", "", "SELECT @All", {{"Key", "", 1}});
    NOTEHANDLE n = 0;
    ASSERT_EQ(NSFNoteCreate(res.h(), &n), NOERROR);
    const zvtest::Bytes gif = Gif();
    zvtest::WriteFile(env.path("logo.gif"), std::string(gif.begin(), gif.end()));
    ASSERT_EQ(NSFNoteAttachFile(n, "$FILE", 5, env.path("logo.gif").c_str(), "logo.gif", COMPRESS_NONE), NOERROR);
    NSFItemSetText(n, "Key", "logo", 4);
    ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(n, _NOTE_ID, &id);
    NSFNoteClose(n);

    char resourcePath[] = "res.nsf";
    import->resource_db = res.h();
    import->resource_db_path = resourcePath;
    std::snprintf(import->image_view, sizeof import->image_view, "%s", "$AKIV");
    // resolve_other_notes is not set in this test: a note found through the image view of the
    // resource database is read without it.
    ASSERT_EQ(Import("<img src=\"/res.nsf/$AKIV/logo/$File/logo.gif\">"), 0);
    import->resource_db_path = nullptr;
    EXPECT_TRUE(WroteGraphic());
    WORD cls = 0;
    EXPECT_EQ(NSFDbGetNoteInfo(res.h(), id, nullptr, nullptr, &cls), NOERROR);
    EXPECT_FALSE(cls & NOTE_CLASS_NOTIFYDELETION);
}

// A file named by a drive or backslash path is read only inside the base path's directory.
TEST_F(ImageNotes, LocalFilesStayInsideTheBasePath) {
    namespace fs = std::filesystem;
    const InFolder folder(env.dir());  // "C:/data/html" resolves here
    const zvtest::Bytes gif = Gif();
    const std::string bytes(gif.begin(), gif.end());
    fs::create_directories("C:/data/html/img");
    zvtest::WriteFile("C:/data/html/img/a.gif", bytes);
    zvtest::WriteFile("C:/secret.gif", bytes);
    // The target is relative to the folder of the link, so it leads from C:/data/html up to
    // C:/secret.gif. By its name alone the link lies inside the base path.
    fs::create_symlink("../../secret.gif", "C:/data/html/link.gif");
    std::snprintf(import->base_path, sizeof import->base_path, "%s", "C:/data/html");
    // The four sources are a file inside the base path, a climb out of it with "..", a link that
    // leads out of it, and a file plainly outside. Comparing the beginning of the path would
    // wrongly accept the second and the third.
    const struct {
        const char *source;
        bool read;
    } cases[] = {{"C:\\data\\html\\img\\a.gif", true},
                 {"C:\\data\\html\\..\\..\\secret.gif", false},
                 {"C:\\data\\html\\link.gif", false},
                 {"C:\\secret.gif", false}};
    for (const auto &c : cases) {
        FreeList();
        ASSERT_EQ(Import(std::string("<img src=\"") + c.source + "\">"), 0);
        EXPECT_EQ(WroteGraphic(), c.read) << c.source;
        // A refused file is not opened, but its source still goes into a storage link, so each
        // case writes exactly one of the two.
        EXPECT_EQ(First(SIG_CD_STORAGELINK) != nullptr, !c.read) << c.source;
    }
}

}  // namespace

namespace {

// The picture's Base64 text in the first img of a rendered page.
std::string RenderedBase64(const std::string &page) {
    const size_t at = page.find("base64,");
    if (at == std::string::npos) return "";
    // 7 is the length of "base64,". The text runs from there up to the quote that closes the
    // attribute, which is why the same 7 is taken off the count.
    return page.substr(at + 7, page.find('"', at) - at - 7);
}

std::string RenderDataImages(const std::function<void(zvtest::RecordBuilder &)> &build) {
    zvtest::DrivenRender driven(build, "HTML", "DataImages=Max");
    EXPECT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
    return driven.Text();
}

// A picture rendered inline, imported, and rendered again gives the same picture.
TEST_F(ImageImport, InlinePictureSurvivesRenderAndImport) {
    const zvtest::Bytes png = Fixture("tiny.png");
    const std::string first = RenderDataImages(
        [&](zvtest::RecordBuilder &b) { b.PabDefinition(1).PabReference(1).Image(png, 8, 8, CDIMAGETYPE_PNG).Text("x"); });
    const size_t img = first.find("<img");
    ASSERT_NE(img, std::string::npos);
    // Cuts the element out of the page up to and including its first '>'. Base64 text has no such
    // character, so the long src does not end it early.
    const std::string element = first.substr(img, first.find('>', img) + 1 - img);
    ASSERT_NE(element.find("src=\"data:image/png;base64,"), std::string::npos) << element;

    ASSERT_EQ(Import("<p>" + element + "</p>"), 0);
    std::vector<zvtest::NativeRecord> records;
    // The bytes are copied out because the records belong to the import's list, while the builder
    // needs them for the second rendering.
    for (const record_storage *r : Records()) records.push_back({r->signature, zvtest::Bytes(r->data, r->data + r->length)});
    const std::string second = RenderDataImages([&](zvtest::RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1);
        // The imported records go in as they are, in place of the Image call of the first
        // rendering, with the same paragraph in front and the same text behind.
        for (const zvtest::NativeRecord &r : records) b.Add(r.signature, r.data.data(), r.data.size());
        b.Text("x");
    });
    // Without this check the comparison below would also pass if neither page had an inline
    // picture, since both texts would be empty.
    EXPECT_FALSE(RenderedBase64(first).empty());
    EXPECT_EQ(RenderedBase64(second), RenderedBase64(first));
}

}  // namespace
