/*
 * Checks two ways of pulling embedded content out of the MIME parts stored in a note's Body:
 * images as a linked list of decoded packets, and inline attachments as files in a folder or as
 * attachments of the note. The fixture opens the body with a multipart/related prolog and an HTML
 * part, and a test appends its own parts behind them before it calls the extractor. Part order
 * matters, since it sets the order of the packets and decides which part gets a contested or
 * numbered name.
 */
#include "render/mime/mime_inline.h"

#include <filesystem>
#include <string>

#include "mime_fixture.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/encode/attachments.h"
#include "zvp/charset.h"

namespace {

constexpr DWORD kPart = MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS;

// The HTML refers to cid:img1@x only. A test that needs a body without these two parts has to
// delete the Body item first.
class InlineTest : public MimeNoteTest {
protected:
    // The base set-up runs first because AddPart needs the note it prepares. The prolog carries no
    // boundary line, as it opens the multipart.
    void SetUp() override {
        MimeNoteTest::SetUp();
        AddPart(MIME_PART_HAS_HEADERS, MIME_PART_PROLOG, "", "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n", "");
        AddPart(kPart, MIME_PART_BODY, "--r\r\n", "Content-Type: text/html\r\n\r\n", "<img src=\"cid:img1@x\">");
    }
    // The lookup takes a writable char pointer, hence the copy. strcpy has no bound, so a name
    // must stay under 256 bytes with its terminator.
    bool HasAttachment(const char *name) {
        char copy[256];
        std::strcpy(copy, name);
        return FileAttachmentExistsFromInternal(note, copy, 0, 0) == 1;
    }
    // Control bytes and CR LF in the samples make a decoder that treats them as text, or alters
    // line ends, fail the comparison.
    const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(40, '\x01');
    const std::string pdf = "%PDF-1.4\r\n" + std::string(100, '\x02');
};

TEST_F(InlineTest, ImagePartsBecomePackets) {
    AddPart(kPart, MIME_PART_BODY, "--r\r\n",
            "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <img1@x>\r\n\r\n", Base64Lines(png));
    const std::string gif = "GIF89a" + std::string(20, '\x03');
    // The attachment holds the raw GIF bytes although the part's header says base64; the part's
    // body is then just the attachment's name. The expected packet data equals these bytes, so
    // content from an attachment must not be decoded again.
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "logo.gif", gif.data(), gif.size()), NOERROR);
    AddPart(kPart | MIME_PART_BODY_IN_DBOBJECT, MIME_PART_BODY, "--r\r\n",
            "Content-Type: image/gif\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <logo>\r\n\r\n", "logo.gif");

    // Starts nonzero so that the check for NOERROR proves the call sets it.
    WORD status = 1;
    mime_image_packet *list = ExtractMimeImages(note, "Body", nullptr, nullptr, &status, session.get());
    EXPECT_EQ(status, NOERROR);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->image_type, MIME_IMAGE_PNG);
    // The angle brackets of the Content-ID header are gone, so the id compares directly with what
    // follows "cid:" in the HTML.
    EXPECT_STREQ(list->content_id, "img1@x");
    EXPECT_STREQ(list->second_name, "img1@x");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(list->data), list->size), png);
    EXPECT_EQ(list->from_attachment, 0u);
    ASSERT_NE(list->next, nullptr);
    // The HTML never mentions the id "logo", yet its part gets a packet: the list follows the
    // parts, not the references.
    const mime_image_packet *fromFile = list->next;
    EXPECT_EQ(fromFile->image_type, MIME_IMAGE_GIF);
    EXPECT_EQ(fromFile->from_attachment, 1u);
    EXPECT_STREQ(fromFile->attachment_name, "logo.gif");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(fromFile->data), fromFile->size), gif);
    EXPECT_EQ(fromFile->next, nullptr);
    // Reading an image never removes the attachment that holds it.
    EXPECT_TRUE(HasAttachment("logo.gif"));
    // One call on the head releases the list, so fromFile must not be used after it.
    FreeMimeImagePackets(list);
}

TEST_F(InlineTest, UnsupportedImageTypesStopTheWalk) {
    struct Case {
        const char *type;
        std::string message;
    } cases[] = {
        {"image/svg+xml", std::string(session->product_name) + ": Rendering skipped due to SVG images"},
        {"image/tiff", std::string(session->product_name) + ": Rendering skipped due to unsupported image type 'image/tiff'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        // Removes the parts of SetUp and of the previous case, so the one log line expected below
        // comes from this case's image alone.
        NSFItemDelete(note, "Body", 4);
        AddPart(kPart, MIME_PART_BODY, "--r\r\n", "Content-Type: text/html\r\n\r\n", "<p>");
        AddPart(kPart, MIME_PART_BODY, "--r\r\n", std::string("Content-Type: ") + c.type + "\r\n\r\n", "data");
        LogCapture log;
        WORD status = 0;
        mime_image_packet *list = ExtractMimeImages(note, "Body", nullptr, nullptr, &status, session.get());
        EXPECT_EQ(status, MIME_IMAGE_UNSUPPORTED);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(log.lines, std::vector<std::string>{c.message});
    }
}

TEST_F(InlineTest, InlineAttachmentsSavedInsideTheDirectory) {
    // Decodes to "a=bc": =3D gives "=", and the "=" before CR LF is a soft break that vanishes
    // with the line end.
    const std::string qp = "a=3Db=\r\nc";
    AddPart(kPart, MIME_PART_BODY, "--r\r\n",
            "Content-Type: application/pdf; name=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-Disposition: inline; filename=\"a.pdf\"\r\n\r\n",
            Base64Lines(pdf));
    AddPart(kPart, MIME_PART_BODY, "--r\r\n",
            "Content-Type: application/octet-stream\r\nContent-Disposition: inline; filename=\"../evil\"\r\n\r\n", "x");
    AddPart(kPart, MIME_PART_BODY, "--r\r\n", "Content-Type: application/octet-stream\r\nContent-Disposition: inline\r\n\r\n",
            "first");
    AddPart(kPart, MIME_PART_BODY, "--r\r\n",
            "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: quoted-printable\r\n"
            "Content-Disposition: inline\r\n\r\n",
            qp);
    // Disposition "attachment" rather than "inline": this part must be passed over both with a
    // directory and without one.
    AddPart(kPart, MIME_PART_BODY, "--r\r\n",
            "Content-Type: application/zip\r\nContent-Disposition: attachment; filename=\"b.zip\"\r\n\r\n", "zip");
    AddPart(kPart, MIME_PART_BODY, "--r\r\n",
            "Content-Type: text/plain; name=\"=?UTF-8?B?w6kudHh0?=\"\r\n"
            "Content-Disposition: inline; filename=\"=?UTF-8?B?w6kudHh0?=\"\r\n\r\n",
            "e");
    // A name of raw 8-bit bytes, UTF-8 as headers are.
    const std::string umlaut = "\xC3\xBCmlaut\xE2\x82\xAC.txt";
    AddPart(kPart, MIME_PART_BODY, "--r\r\n",
            "Content-Type: application/octet-stream\r\nContent-Disposition: inline; filename=\"" + umlaut + "\"\r\n\r\n",
            "u");
    // One longer than a file name may be keeps its extension within the 255 bytes.
    const std::string encodedLong = Base64Lines(std::string(300, 'n') + ".bin");
    AddPart(kPart, MIME_PART_BODY, "--r\r\n",
            "Content-Type: application/octet-stream\r\nContent-Disposition: inline; filename=\"=?UTF-8?B?" +
                encodedLong + "?=\"\r\n\r\n",
            "long");

    const std::string dir = env.path("out/inline");
    ASSERT_EQ(ExtractMimeAttachments(note, "Body", dir.c_str(), session.get()), NOERROR);
    EXPECT_EQ(zvtest::ReadFile(dir + "/a.pdf"), pdf);
    EXPECT_EQ(zvtest::ReadFile(dir + "/evil"), "x");
    // An empty result means nothing was written there; a file that had followed the "../" would
    // hold "x".
    EXPECT_EQ(zvtest::ReadFile(env.path("out/evil")), "");
    EXPECT_EQ(zvtest::ReadFile(dir + "/file001"), "first");
    // Only nameless parts use up numbers: the named a.pdf and evil come earlier, yet the two
    // nameless parts get 001 and 002.
    EXPECT_EQ(zvtest::ReadFile(dir + "/file002"), "a=bc");
    EXPECT_EQ(zvtest::ReadFile(dir + "/b.zip"), "");
    EXPECT_EQ(zvtest::ReadFile(dir + "/\xC3\xA9.txt"), "e");
    EXPECT_EQ(zvtest::ReadFile(dir + "/" + umlaut), "u");
    // The decoded name has 304 bytes; 251 letters and the 4 bytes of ".bin" make 255.
    EXPECT_EQ(zvtest::ReadFile(dir + "/" + std::string(251, 'n') + ".bin"), "long");

    // Without a directory they become attachments of the note, named in the platform's
    // character set.
    ASSERT_EQ(ExtractMimeAttachments(note, "Body", nullptr, session.get()), NOERROR);
    EXPECT_TRUE(HasAttachment("a.pdf"));
    // Numbering starts afresh with each call; had it gone on from the first extraction, the
    // nameless parts would now be file003 and file004.
    EXPECT_TRUE(HasAttachment("file002"));
    EXPECT_FALSE(HasAttachment("b.zip"));
    for (const std::string &utf8 : {std::string("\xC3\xA9.txt"), umlaut}) {
        char lmbcs[64] = "";
        OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(), static_cast<WORD>(utf8.size()), lmbcs, sizeof lmbcs - 1);
        // If both forms were equal, finding the attachment would not show that its name had been
        // translated.
        EXPECT_NE(std::string(lmbcs), utf8);
        EXPECT_TRUE(HasAttachment(lmbcs)) << utf8;
    }
}

// Saved parts never overwrite each other or a file already in the directory: a name that
// is taken gets a number.
TEST_F(InlineTest, InlineAttachmentsTakeAFreeNameInTheDirectory) {
    const std::string dir = env.path("out/free");
    std::filesystem::create_directories(dir);
    zvtest::WriteFile(dir + "/dup.txt", "was there");
    // The explicit file001 comes before the nameless part, whose default name is also file001, so
    // the generated name is the one that has to give way.
    const char *const disposition[] = {"Content-Disposition: inline; filename=\"file001\"",
                                       "Content-Disposition: inline",
                                       "Content-Disposition: inline; filename=\"dup.txt\"",
                                       "Content-Disposition: inline; filename=\"dup.txt\""};
    // Each body carries its index, so the checks show which part ended up under which name.
    for (int i = 0; i < 4; ++i)
        AddPart(kPart, MIME_PART_BODY, "--r\r\n",
                std::string("Content-Type: application/octet-stream\r\n") + disposition[i] + "\r\n\r\n",
                "part " + std::to_string(i));
    ASSERT_EQ(ExtractMimeAttachments(note, "Body", dir.c_str(), session.get()), NOERROR);
    EXPECT_EQ(zvtest::ReadFile(dir + "/file001"), "part 0");
    EXPECT_EQ(zvtest::ReadFile(dir + "/file001-1"), "part 1");
    EXPECT_EQ(zvtest::ReadFile(dir + "/dup.txt"), "was there");
    // The number goes before the extension. dup.txt is taken by the existing file, so part 2 gets
    // dup-1.txt; part 3 finds both taken and gets dup-2.txt.
    EXPECT_EQ(zvtest::ReadFile(dir + "/dup-1.txt"), "part 2");
    EXPECT_EQ(zvtest::ReadFile(dir + "/dup-2.txt"), "part 3");
}

}  // namespace
