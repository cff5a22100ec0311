// Base64 and MD5 of images held in records and in image resources.
#include <cstring>
#include <string>

#include "attachment_fixture.h"
#include "image_data.h"
#include "toolkit/encode/base64.h"
#include "toolkit/encode/images.h"
#include "toolkit/encode/md5.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/session/pool.h"
#include "zvp/design.h"
#include "zvp/item.h"

using namespace imagedata;

namespace {

// The bytes depend on the index alone, so Data(100) is the start of Data(1000). 131 is odd, so 256
// bytes in a row from a multiple of 256 hold every value once, and the i >> 8 term moves the next
// 256 on by one: index 0 gives 0, index 256 gives 1. A swapped or repeated segment therefore
// changes the result.
Bytes Data(size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = BYTE(i * 131 + (i >> 8));
    return out;
}

// The image header node of a chain.
record_storage *HeaderOf(const record_chain &chain) {
    // The search stops at the first header, and the node returned still belongs to the chain, so
    // it is gone once the chain is released.
    for (record_storage *n = chain.head; n; n = n->next)
        if (n->signature == SIG_CD_IMAGEHEADER) return n;
    return nullptr;
}

// Gives the reference text that the record and resource encoders are compared with. Three
// characters per input byte plus 64 leave room for Base64's four characters per three bytes, for
// escapes and for line breaks; the returned count then cuts the string to what was written.
std::string BufferText(const Bytes &data, WORD mode, DWORD breaks) {
    std::string out(data.size() * 3 + 64, '\0');
    DWORD n = GenerateBase64StreamFromBuffer(nullptr, out.data(), data.data(), DWORD(data.size()), nullptr, mode, breaks);
    out.resize(n);
    return out;
}

// The length has to be asked for first, because it sizes the string that the copy fills. Dropping
// the entry afterwards lets the next round of a loop use the same name again.
std::string CacheText(ZADLsiSession *session, const char *name) {
    std::string out(session->LengthOfCachedStuff(name), '\0');
    session->CopyFromCachedStuff(DWORD(out.size()), name, out.data());
    session->CleanUpCachedStuff(name);
    return out;
}

// Render hooks that collect what the encoder hands over.
std::string gHandedOver;
// An output size of 300 makes the encoder hand over early: half of it, 150 characters, is the mark
// the staged text is measured against.
DWORD TestOutputSize(xml_properties *) { return 300; }
// Appends, because one encoding can hand over several pieces and their order matters. The 0
// reports success to the encoder.
STATUS TestFlush(xml_properties *, const char *text, DWORD length) {
    gHandedOver.append(text, length);
    return 0;
}

// Fixture whose member chain holds the image records under test, so that they are released even
// when an assertion ends a test early. Image() rebuilds the chain from a file's bytes and returns
// its header node, the starting point of the record encoders.
class ImageEncoders : public AttachmentTest {
protected:
    void TearDown() override {
        ReleaseRecordChain(&chain);
        // The hooks are global; left set, they would stay in force for the tests that follow.
        gBase64RenderHooks = {nullptr, nullptr};
        AttachmentTest::TearDown();
    }
    // Releases the previous chain first, so a header from an earlier call must not be used after
    // the next one. A small segment size spreads the file over many segment records.
    record_storage *Image(const Bytes &file, size_t segment = CD_SEGMENT_DATA_MAX, WORD type = CDIMAGETYPE_GIF) {
        ReleaseRecordChain(&chain);
        zvtest::RecordBuilder b;
        b.Image(file, 5, 5, type, segment);
        chain = ChainOf(b);
        return HeaderOf(chain);
    }
    record_chain chain{};
};

}  // namespace

// Compares the record encoders with the buffer encoder on the same bytes, so that segment borders
// must leave no trace in the text, the cached text or the digest.
TEST_F(ImageEncoders, RecordsEncodeAsTheSameBytesInABuffer) {
    struct Case {
        // The sizes sit on edges: 1 and 2 need padding, 57 bytes fill one line of 76 characters
        // and 58 start another. 10,241 leaves one byte for a second segment, 30,000 in steps of
        // 9,999 leaves three bytes for a fourth, and 114 in steps of 57 ends its segments exactly
        // at line ends.
        size_t size, segment;
    } cases[] = {{1, 10240}, {2, 10240}, {57, 10240}, {58, 10240}, {1000, 100}, {10241, 10240}, {30000, 9999},
                 {114, 57}};
    for (const Case &c : cases) {
        Bytes file = Data(c.size);
        record_storage *header = Image(file, c.segment);
        for (WORD mode : {0, 1, 2, 3})
            for (DWORD breaks : {0u, 1u}) {
                // Computed first because its size also sets the room for the record encoder, with
                // 64 characters to spare.
                std::string expected = BufferText(file, mode, breaks);
                std::string text(expected.size() + 64, '\0');
                DWORD n = GenerateBase64StreamFromCDRecords(session.get(), text.data(), header, nullptr, mode, breaks,
                                                            nullptr);
                text.resize(n);
                EXPECT_EQ(text, expected) << c.size << "/" << c.segment << " mode " << mode << " breaks " << breaks;
                EXPECT_EQ(GenerateBase64StreamFromCDRecordsToCache(session.get(), "Img", header, mode, breaks),
                          expected.size());
                EXPECT_EQ(CacheText(session.get(), "Img"), expected);
                // The predicted length is compared for modes 0 and 1 only. In mode 3 the length
                // depends on the data as well, since each slash is escaped.
                if (mode < 2) {
                    EXPECT_EQ(Base64StreamLengthFromCDRecords(header, mode, breaks), expected.size())
                        << c.size << " mode " << mode;
                }
            }
        // 32 hexadecimal digits and the terminating null.
        char digest[33], expectedDigest[33];
        ASSERT_EQ(MD5HashFromCDRecords(header, digest), 0);
        MD5HashFromBuffer(file.data(), DWORD(file.size()), expectedDigest);
        EXPECT_STREQ(digest, expectedDigest) << c.size;
    }
}

// A start node that is not an image header must give an empty result or error 257, without
// searching ahead for the header that follows it.
TEST_F(ImageEncoders, RecordsNotStartingAnImageGiveNothing) {
    record_storage *header = Image(Data(100));
    char text[64] = "untouched";
    EXPECT_EQ(GenerateBase64StreamFromCDRecords(session.get(), text, header->prev, nullptr, 0, 1, nullptr), 0u);
    // The buffer held other text before the call, so this shows that the encoder ends the string
    // even when it encodes nothing.
    EXPECT_STREQ(text, "");
    EXPECT_EQ(Base64StreamLengthFromCDRecords(header->prev, 0, 1), 0u);
    char digest[33];
    EXPECT_EQ(MD5HashFromCDRecords(header->prev, digest), 257);
    EXPECT_EQ(MD5HashFromCDRecords(nullptr, digest), 257);

    // A second header gives the size to encode; the header's own size is not used.
    zvtest::RecordBuilder b;
    CDIMAGEHEADER h{};
    h.ImageType = 3;
    // A size that would show at once if it were used: 99,999 bytes would encode to 133,332
    // characters, not the 8 expected below.
    h.ImageDataSize = 99999;
    CDIMAGEEXT ext{};
    ext.Type = 4;
    ext.DataSize = 4;
    CDIMAGESEGMENT s{};
    s.DataSize = 4;
    s.SegSize = 4;
    b.Add(SIG_CD_IMAGEHEADER, h).Add(SIG_CD_IMAGEEXT, ext).Add(SIG_CD_IMAGESEGMENT, s, std::string_view("\x01\x02\x03\x04", 4));
    // The earlier header node dies here, which is why the checks on header->prev come before this
    // step.
    ReleaseRecordChain(&chain);
    chain = ChainOf(b);
    // Four bytes make one full group of three and one padded group, so 2 * 4 = 8 characters: 01 02
    // 03 gives AQID and 04 gives BA==.
    EXPECT_EQ(Base64StreamLengthFromCDRecords(chain.head, 0, 0), 8u);
    DWORD n = GenerateBase64StreamFromCDRecords(session.get(), text, chain.head, nullptr, 0, 0, nullptr);
    EXPECT_EQ(std::string(text, n), "AQIDBA==");
    ASSERT_EQ(MD5HashFromCDRecords(chain.head, digest), 0);
    char expected[33];
    MD5HashFromBuffer("\x01\x02\x03\x04", 4, expected);
    EXPECT_STREQ(digest, expected);
}

TEST_F(ImageEncoders, SegmentsHoldingMoreThanTheHeaderSaysGiveTheRecordedBytes) {
    // The header records 100 bytes; the segment holds 1,000. Only the first 100 count.
    Bytes file = Data(1000);
    record_storage *header = Image(file);
    CDIMAGEHEADER h;
    // The header is copied out, changed and copied back, since the node holds plain bytes. The
    // segment record keeps its own DataSize of 1,000, so the two sizes now disagree.
    std::memcpy(&h, header->data, sizeof h);
    h.ImageDataSize = 100;
    std::memcpy(header->data, &h, sizeof h);
    const Bytes recorded(file.begin(), file.begin() + 100);
    for (WORD mode : {0, 2})
        for (DWORD breaks : {0u, 1u}) {
            std::string expected = BufferText(recorded, mode, breaks);
            std::string text(expected.size() + 64, '\0');
            DWORD n = GenerateBase64StreamFromCDRecords(session.get(), text.data(), header, nullptr, mode, breaks, nullptr);
            // The text was not cut to its length, so the comparison takes the first n characters.
            // In mode 0 without breaks these are 136: 33 full groups and one padded group for the
            // 100 bytes.
            EXPECT_EQ(text.substr(0, n), expected) << "mode " << mode << " breaks " << breaks;
        }
    char digest[33], expectedDigest[33];
    ASSERT_EQ(MD5HashFromCDRecords(header, digest), 0);
    MD5HashFromBuffer(recorded.data(), DWORD(recorded.size()), expectedDigest);
    EXPECT_STREQ(digest, expectedDigest);
}

// With hooks set and a non-null properties pointer, the encoder passes text on while it works and
// leaves just the tail in the caller's buffer. 5,000 bytes give 6,668 characters before line
// breaks, far more than the 400 the buffer has.
TEST_F(ImageEncoders, LongImagesAreHandedToTheRendererAsTheyGrow) {
    gBase64RenderHooks = {TestOutputSize, TestFlush};
    // The string is global and would otherwise still hold text from an earlier run of this test.
    gHandedOver.clear();
    Bytes file = Data(5000);
    record_storage *header = Image(file, 1000);
    std::string staged(400, '\0');
    DWORD n = GenerateBase64StreamFromCDRecords(session.get(), staged.data(), header, nullptr, 0, 1,
                                                reinterpret_cast<xml_properties *>(this));
    EXPECT_LE(n, 150u + 80u);  // never more than half the output size and one line staged
    EXPECT_FALSE(gHandedOver.empty());
    // The order matters: what was handed over comes first and the staged rest last, so a caller
    // has to write out the remaining n characters itself.
    EXPECT_EQ(gHandedOver + staged.substr(0, n), BufferText(file, 0, 1));
}

TEST_F(ImageEncoders, ImageResourcesAreStoredFoundEncodedAndWritten) {
    Bytes file = Data(60000);  // more than one $ImageData item
    zvtest::RecordBuilder b;
    b.Image(file, 40, 30);
    chain = ChainOf(b);
    record_storage *graphic = chain.head->next;
    // The last argument is the replace switch. 0 keeps a resource that already has this name, as
    // the end of this test shows.
    ASSERT_EQ(GenerateImageResourceFromCDRecords(session.get(), "logo.gif", graphic, db, 0), 0);

    NOTEID id = 0;
    ASSERT_EQ(NIFFindDesignNoteExt(db, "logo.gif", NOTE_CLASS_FORM, "+i", &id, 0), NOERROR);
    NOTEHANDLE resource = 0;
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &resource), NOERROR);
    char flags[16];
    NSFItemGetText(resource, "$Flags", flags, sizeof flags);
    EXPECT_STREQ(flags, "34CiQP");
    int items = 0;
    BLOCKID item, value;
    DWORD length = 0;
    STATUS s = NSFItemInfo(resource, "$ImageData", 10, &item, nullptr, &value, &length);
    // Walks the items of the same name until a call returns something other than NOERROR. Each
    // step starts from the item found before it, so item is both input and output.
    while (s == NOERROR) {
        ++items;
        EXPECT_LE(length, 49022u);
        s = NSFItemInfoNext(resource, item, "$ImageData", 10, &item, nullptr, &value, &length);
    }
    EXPECT_GE(items, 2);
    NSFNoteClose(resource);

    // Encoded from the resource as from the records.
    record_storage *header = HeaderOf(chain);
    // The name differs in case from the stored one, so the lookup must ignore case.
    EXPECT_EQ(Base64StreamLengthFromImageResource(session.get(), db, "LOGO.GIF", 0, 1),
              Base64StreamLengthFromCDRecords(header, 0, 1));
    DWORD textLength = 0, heap = 0;
    char *text = GenerateBase64streamFromImageResource(session.get(), db, "logo.gif", nullptr, &textLength, &heap,
                                                       "data:", 3, 1, nullptr);
    ASSERT_NE(text, nullptr);
    // A heap value of 1 tells the caller to release the text with delete[].
    EXPECT_EQ(heap, 1u);
    EXPECT_EQ(std::string(text), "data:" + BufferText(file, 3, 1));
    // The reported length leaves out the five characters of the prefix, although the prefix is
    // part of the returned string.
    EXPECT_EQ(textLength, std::strlen(text) - 5);
    delete[] text;
    // No heap pointer is passed here, and the text goes back through TavixDeallocatePtr instead of
    // delete[].
    text = GenerateBase64streamFromImageResource(session.get(), db, "logo.gif", nullptr, &textLength, nullptr, "", 2,
                                                 1, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), BufferText(file, 2, 1));
    TavixDeallocatePtr(session.get(), text);
    EXPECT_EQ(GenerateBase64streamFromImageResource(session.get(), db, "none.gif", nullptr, &textLength, &heap, "", 0,
                                                    1, nullptr),
              nullptr);

    char digest[33], expected[33];
    ASSERT_EQ(MD5HashFromImageResource(session.get(), db, "logo.gif", digest), 0);
    MD5HashFromBuffer(file.data(), DWORD(file.size()), expected);
    EXPECT_STREQ(digest, expected);
    EXPECT_EQ(MD5HashFromImageResource(session.get(), db, "none.gif", digest), ERR_NOT_FOUND);
    EXPECT_EQ(MD5HashFromImageResource(session.get(), db, nullptr, digest), 257);

    ASSERT_EQ(GenerateGraphicFileFromImageResource(session.get(), "", "att.nsf", "logo.gif", env.path("l.gif").c_str()),
              0);
    EXPECT_EQ(zvtest::ReadFile(env.path("l.gif")), std::string(file.begin(), file.end()));
    EXPECT_EQ(GenerateGraphicFileFromImageResource(session.get(), "", "att.nsf", "x.gif", env.path("x.gif").c_str()),
              ERR_NOT_FOUND);

    zipstorage z(session.get());
    ASSERT_EQ(TavixStartZip(&z, 0, nullptr), 0);
    EXPECT_EQ(TavixAddImageResourceToZipFile(session.get(), &z, "images/logo.gif", "", "att.nsf", "logo.gif"), 0);
    // The failed add comes between the good one and the end of the archive, which must still
    // unpack to the image below.
    EXPECT_EQ(TavixAddImageResourceToZipFile(session.get(), &z, "x", "", "att.nsf", "none.gif"), ERR_NOT_FOUND);
    TavixStopZip(&z);
    // The archive has to be stopped before the same storage object can be read back. Creating the
    // item storage fills z.entries, and unzipping then fills the entry's data and length.
    ASSERT_EQ(TavixStartUnzip(&z), 0);
    TavixCreateZipItemStorage(&z, 0);
    ASSERT_NE(z.entries, nullptr);
    ASSERT_EQ(TavixUnzipFile(&z, z.entries, 0, 0), 0);
    EXPECT_EQ(Bytes(z.entries->data, z.entries->data + z.entries->length), file);
    TavixStopUnzip(&z);

    // An existing resource stays unless it is to be replaced.
    Bytes other = Data(100);
    zvtest::RecordBuilder b2;
    b2.Image(other, 1, 1);
    record_chain chain2 = ChainOf(b2);
    // Returns 0 although nothing is stored, so success alone does not tell a caller that its image
    // is the one in the database. The digest still matches the first file.
    ASSERT_EQ(GenerateImageResourceFromCDRecords(session.get(), "logo.gif", chain2.head->next, db, 0), 0);
    ASSERT_EQ(MD5HashFromImageResource(session.get(), db, "logo.gif", digest), 0);
    EXPECT_STREQ(digest, expected);
    ASSERT_EQ(GenerateImageResourceFromCDRecords(session.get(), "logo.gif", chain2.head->next, db, 1), 0);
    ASSERT_EQ(MD5HashFromImageResource(session.get(), db, "logo.gif", digest), 0);
    MD5HashFromBuffer(other.data(), DWORD(other.size()), expected);
    EXPECT_STREQ(digest, expected);
    // The chain's first record is no valid start for the image, and this is reported even with the
    // replace switch set.
    EXPECT_EQ(GenerateImageResourceFromCDRecords(session.get(), "bad", chain2.head, db, 1), ERR_NOT_FOUND);
    ReleaseRecordChain(&chain2);
}

// Each mode must produce this text complete and unclipped. 40,000 bytes make 13,333 full groups,
// so 53,332 slashes, and the last byte adds a padded group.
TEST_F(ImageEncoders, ResourceBuffersHoldTheWidestLayouts) {
    Bytes slashes(40000, 0xFF);  // Base64 of all ones is all '/', each escaped in mode 3
    zvtest::RecordBuilder b;
    b.Image(slashes, 1, 1);
    chain = ChainOf(b);
    ASSERT_EQ(GenerateImageResourceFromCDRecords(session.get(), "ones", chain.head->next, db, 0), 0);
    for (WORD mode : {0, 1, 2, 3}) {
        DWORD length = 0, heap = 0;
        char *text = GenerateBase64streamFromImageResource(session.get(), db, "ones", nullptr, &length, &heap, "x",
                                                           mode, 1, nullptr);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), "x" + BufferText(slashes, mode, 1)) << mode;
        // The flag is reset for each mode and decides how the text is released; the two ways must
        // not be mixed.
        if (heap) delete[] text;
        else TavixDeallocatePtr(session.get(), text);
    }
}

TEST_F(ImageEncoders, ResourcesMissingFromTheDatabaseComeFromTheMailTemplate) {
    DBHANDLE templ = 0;
    ASSERT_EQ(NSFDbCreate("mailtemplate.nsf"), NOERROR);
    ASSERT_EQ(NSFDbOpen("mailtemplate.nsf", &templ), NOERROR);
    Bytes file = Data(300);
    zvtest::RecordBuilder b;
    b.Image(file, 1, 1);
    chain = ChainOf(b);
    ASSERT_EQ(GenerateImageResourceFromCDRecords(session.get(), "banner.png", chain.head->next, templ, 0), 0);
    NSFDbClose(templ);

    char digest[33];
    // Without the setting, the template is not searched, which proves that the later hit comes
    // through it and not from the database.
    EXPECT_EQ(MD5HashFromImageResource(session.get(), db, "banner.png", digest), ERR_NOT_FOUND);
    env.writeIni("ZUVOMailTemplate=mailtemplate.nsf\n");
    ASSERT_EQ(MD5HashFromImageResource(session.get(), db, "banner.png", digest), 0);
    char expected[33];
    MD5HashFromBuffer(file.data(), DWORD(file.size()), expected);
    EXPECT_STREQ(digest, expected);
    DWORD n = 0;
    char *text = GenerateBase64streamFromImageResource(session.get(), db, "banner.png", nullptr, &n, nullptr, "", 0, 0,
                                                       nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), BufferText(file, 0, 0));
    TavixDeallocatePtr(session.get(), text);
    env.writeIni("ZUVOMailTemplate=missing.nsf\n");
    // A template that cannot be opened gives an error too; which one is left open here.
    EXPECT_NE(MD5HashFromImageResource(session.get(), db, "banner.png", digest), 0);
}

TEST_F(ImageEncoders, FileResourcesBecomeZipEntries) {
    Bytes file = Data(25000);
    zvtest::RecordBuilder b;
    CDFILEHEADER header{};
    header.FileSize = DWORD(file.size());
    header.SegmentCount = 3;
    b.Add(SIG_CD_FILEHEADER, header);
    for (size_t at = 0; at < file.size(); at += 10240) {
        // 25,000 bytes split into 10,240, 10,240 and 4,520, which matches the segment count of 3
        // in the header.
        size_t n = std::min<size_t>(10240, file.size() - at);
        CDFILESEGMENT s{};
        s.DataSize = WORD(n);
        // SegSize is rounded up to an even number while DataSize keeps the real count. The three
        // sizes here are even already, so both fields agree.
        s.SegSize = WORD(n + (n & 1));
        b.Add(SIG_CD_FILESEGMENT, &s, sizeof s, file.data() + at, n);
    }
    NOTEHANDLE resource = 0;
    ASSERT_EQ(NSFNoteCreate(db, &resource), NOERROR);
    NSFItemSetText(resource, "$TITLE", "script.js", 9);
    NSFItemSetText(resource, "$Flags", "g", 1);
    // The type is passed as its own argument, so the first two bytes of each built value are
    // skipped.
    for (const auto &v : b.Items())
        ASSERT_EQ(NSFItemAppend(resource, 0, "$FileData", 9, TYPE_COMPOSITE, v.data() + 2, DWORD(v.size() - 2)), 0);
    WORD cls = NOTE_CLASS_FORM;
    NSFNoteSetInfo(resource, _NOTE_CLASS, &cls);
    // The note must be saved before it is closed, because the zip function opens the database by
    // file name and finds the resource by its title.
    ASSERT_EQ(NSFNoteUpdate(resource, 0), NOERROR);
    NSFNoteClose(resource);

    zipstorage z(session.get());
    ASSERT_EQ(TavixStartZip(&z, 0, nullptr), 0);
    EXPECT_EQ(TavixAddFileResourceToZipFile(session.get(), &z, "js/script.js", "", "att.nsf", "script.js"), 0);
    TavixStopZip(&z);
    ASSERT_EQ(TavixStartUnzip(&z), 0);
    TavixCreateZipItemStorage(&z, 0);
    ASSERT_NE(z.entries, nullptr);
    ASSERT_EQ(TavixUnzipFile(&z, z.entries, 0, 0), 0);
    EXPECT_EQ(Bytes(z.entries->data, z.entries->data + z.entries->length), file);
    TavixStopUnzip(&z);
}
