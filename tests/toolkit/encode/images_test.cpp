/*
 * Turns pictures into image records and back into files, and checks the records, sizes, status
 * codes and files that result. Most conversions run through the fixture, which hands an output
 * writing to its chain to the code under test and then reads the chain back as signatures, single
 * records or joined segment bytes. The size parsers are tested alone, as the conversions rely on
 * them for width and height. The segment readers run over chains built by hand. The last tests
 * cover writing to disk: a failing system call, and pictures that join an export's set of files
 * and appear when it is committed.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "attachment_fixture.h"
#include "image_data.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/encode/image_headers.h"
#include "toolkit/encode/images.h"
#include "toolkit/output_files/whole_file.h"
#include "zvp/cdrecords.h"
#include "zvp/status.h"

using namespace imagedata;

namespace {

// Fixture around one record chain that the conversions write to and the tests inspect. Starting a
// new output empties the chain, so what a test reads comes from its latest conversion.
class Images : public AttachmentTest {
protected:
    void TearDown() override {
        ReleaseRecordChain(&out);
        AttachmentTest::TearDown();
    }
    // Nodes fetched before this call are released by it. The output returned keeps writing to the
    // member chain, so it must not outlive the fixture.
    record_output Output() {
        ReleaseRecordChain(&out);
        return ChainOutput(&out);
    }
    // The order of the chain is kept, so comparing the list checks both which records were written
    // and their sequence.
    std::vector<WORD> Signatures() {
        std::vector<WORD> s;
        for (record_storage *n : Nodes(out)) s.push_back(n->signature);
        return s;
    }
    // Gives the first match or null. As() reads through the node, so a test may pass the result on
    // only where the record must exist.
    record_storage *Find(WORD signature) {
        for (record_storage *n : Nodes(out))
            if (n->signature == signature) return n;
        return nullptr;
    }
    // Writes the bytes to the same path on every call and converts them from there. The defaults
    // ask for no size, text, alignment, spacing or border, which yields the unframed form.
    STATUS FromFile(const Bytes &file, WORD type, WORD width = 0, WORD height = 0, const char *alt = "",
                    const char *align = "", const char *hspace = "", const char *vspace = "", const char *border = "") {
        zvtest::WriteFile(env.path("image.bin"), std::string(file.begin(), file.end()));
        record_output o = Output();
        return GenerateCDRecordsFromGraphicFile(session.get(), env.path("image.bin").c_str(), type, &o, width, height,
                                                alt, align, hspace, vspace, border, "");
    }
    // The height is fixed at 0, so it comes from the data or from a default; a test can override
    // the width alone.
    STATUS FromBuffer(const Bytes &data, WORD type, WORD width = 0, const char *align = "", int noFrame = 0) {
        record_output o = Output();
        return GenerateCDRecordsFromGraphicBuffer(session.get(), data.data(), DWORD(data.size()), type, &o, width, 0,
                                                  "", align, "", "", "", noFrame);
    }

    record_chain out{};
};

}  // namespace

TEST(ImageHeaders, SizesComeFromEachFormatsHeader) {
    WORD w = 0, h = 0;
    // A GIF keeps its size in bytes 6 to 9, low byte first: 320 is stored as 0x40 0x01. Ten bytes
    // are therefore the least that can be parsed, and nine must fail.
    EXPECT_TRUE(GIFImageSize(Gif(10, 320, 240).data(), 10, &w, &h));
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_FALSE(GIFImageSize(Gif(9, 1, 1).data(), 9, &w, &h));

    // In a JPEG frame the height comes before the width, high byte first. Different values for the
    // two make a mix-up visible.
    for (BYTE marker : {0xC0, 0xC1, 0xC2, 0xC3}) {
        Bytes j = Jpeg(marker, 640, 480);
        ASSERT_TRUE(JPEGImageSize(j.data(), DWORD(j.size()), &w, &h)) << int(marker);
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 480);
    }
    Bytes sof5 = Jpeg(0xC5, 640, 480);
    EXPECT_FALSE(JPEGImageSize(sof5.data(), DWORD(sof5.size()), &w, &h));
    Bytes cut = Jpeg(0xC2, 640, 480);
    // The frame starts at offset 20 and the low byte of the width lies at offset 28, just beyond a
    // length of 28.
    EXPECT_FALSE(JPEGImageSize(cut.data(), 28, &w, &h));  // the frame lies in the last 10 bytes

    bool ihdr = false;
    Bytes wide = Png(70000, 20);
    ASSERT_TRUE(PNGImageSize(wide.data(), DWORD(wide.size()), &w, &h, &ihdr));
    EXPECT_EQ(w, 4464);  // the low 16 bits of 70,000
    EXPECT_EQ(h, 20);
    EXPECT_TRUE(ihdr);
    // A first chunk of another kind still yields a size; the flag reports the difference and
    // leaves it to the caller to refuse the data.
    Bytes other = Png(5, 6, "tEXt");
    ASSERT_TRUE(PNGImageSize(other.data(), DWORD(other.size()), &w, &h, &ihdr));
    EXPECT_FALSE(ihdr);
    // The signature takes 8 bytes, the chunk's length and name 8 more, and width and height
    // another 8, so 24 bytes are needed.
    EXPECT_FALSE(PNGImageSize(wide.data(), 23, &w, &h, &ihdr));
    Bytes bad = wide;
    bad[1] = 'Q';
    EXPECT_FALSE(PNGImageSize(bad.data(), DWORD(bad.size()), &w, &h, &ihdr));
}

TEST_F(Images, AGifOfOneByteMoreThanASegmentTakesTwoSegments) {
    Bytes gif = Gif(10241, 16, 8);
    ASSERT_EQ(FromBuffer(gif, IMAGE_TYPE_GIF), 0);
    EXPECT_EQ(Signatures(), (std::vector<WORD>{SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT,
                                                 SIG_CD_IMAGESEGMENT}));
    auto header = As<CDIMAGEHEADER>(Find(SIG_CD_IMAGEHEADER));
    EXPECT_EQ(header.ImageType, IMAGE_TYPE_GIF);
    EXPECT_EQ(header.Width, 16);
    EXPECT_EQ(header.Height, 8);
    EXPECT_EQ(header.ImageDataSize, 10241u);
    EXPECT_EQ(header.SegCount, 2u);
    record_storage *last = out.tail;
    auto segment = As<CDIMAGESEGMENT>(last);
    // DataSize counts the one real byte and SegSize the padded two. The record is 12 + 2 = 14
    // bytes long, and a reader must go by DataSize or it would pick up the padding byte.
    EXPECT_EQ(segment.DataSize, 1);
    EXPECT_EQ(segment.SegSize, 2);
    EXPECT_EQ(last->length, 14u);
    EXPECT_EQ(segment.Header.Length, 14u);
    EXPECT_EQ(SegmentData(out), gif);

    // Too short to hold a size, which has its own code, 263, apart from the 257 for other unusable
    // data.
    EXPECT_EQ(FromBuffer(Gif(9, 1, 1), IMAGE_TYPE_GIF), 263);
    // Only the width is given by the caller, so the height of 9 still comes from the data.
    ASSERT_EQ(FromBuffer(Gif(10, 7, 9), IMAGE_TYPE_GIF, 300), 0);  // ten bytes are enough
    header = As<CDIMAGEHEADER>(Find(SIG_CD_IMAGEHEADER));
    EXPECT_EQ(header.Width, 300);  // the caller's width wins
    EXPECT_EQ(header.Height, 9);
}

TEST_F(Images, FilesAreSizedSegmentedAndFramedByTheirType) {
    EXPECT_EQ(FromFile(Jpeg(0xC5, 1, 1), IMAGE_TYPE_JPEG), 257);
    EXPECT_EQ(out.head, nullptr);  // nothing is written for unusable data
    EXPECT_EQ(FromFile(Bytes(9, 0x47), IMAGE_TYPE_GIF), 263);
    // Called directly because FromFile would create the file first; a missing file gives 259.
    record_output o = Output();
    EXPECT_EQ(GenerateCDRecordsFromGraphicFile(session.get(), env.path("none.gif").c_str(), 1, &o, 0, 0, "", "", "",
                                               "", "", ""),
              259);
    // The data is a valid GIF, so the unknown type 9 is the reason for the refusal.
    EXPECT_EQ(FromFile(Gif(40, 1, 1), 9), 257);

    // A PNG: its size in the second header, segments counted there.
    Bytes png = Png(70000, 30, "IHDR", 20000);
    ASSERT_EQ(FromFile(png, IMAGE_TYPE_PNG), 0);
    EXPECT_EQ(Signatures(), (std::vector<WORD>{SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER, SIG_CD_IMAGEEXT,
                                                 SIG_CD_IMAGESEGMENT, SIG_CD_IMAGESEGMENT}));
    auto header = As<CDIMAGEHEADER>(Find(SIG_CD_IMAGEHEADER));
    EXPECT_EQ(header.Width, 4464);
    // For this type the first header carries no data size. A reader has to take size and segment
    // count from the extension record: 20,000 bytes in two segments, 10,240 and 9,760.
    EXPECT_EQ(header.ImageDataSize, 0u);
    auto ext = As<CDIMAGEEXT>(Find(SIG_CD_IMAGEEXT));
    EXPECT_EQ(ext.Type, 4);
    EXPECT_EQ(ext.DataSize, 20000u);
    EXPECT_EQ(ext.SegCount, 2u);
    EXPECT_EQ(SegmentData(out), png);
    // The parser accepts this first chunk, but the conversion refuses it because it is not an
    // IHDR.
    EXPECT_EQ(FromFile(Png(5, 5, "tEXt"), IMAGE_TYPE_PNG), 257);

    // Type 4 (data with a PNG signature) writes its segments too.
    ASSERT_EQ(FromFile(png, IMAGE_TYPE_PNG_FILE), 0);
    header = As<CDIMAGEHEADER>(Find(SIG_CD_IMAGEHEADER));
    EXPECT_EQ(header.ImageDataSize, 20000u);
    EXPECT_EQ(header.SegCount, 2u);
    EXPECT_EQ(SegmentData(out), png);

    // Framed: BEGIN ... the optional records ... END.
    ASSERT_EQ(FromFile(Jpeg(0xC2, 64, 48), IMAGE_TYPE_JPEG, 0, 0, "A cat", "Left", "4", "6", "2"), 0);
    EXPECT_EQ(Signatures(), (std::vector<WORD>{SIG_CD_BEGIN, SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT,
                                                 SIG_CD_ALTTEXT, SIG_CD_BORDERINFO, SIG_CD_IDNAME, SIG_CD_FLOAT,
                                                 SIG_CD_END}));
    auto begin = As<CDBEGIN>(out.head);
    EXPECT_EQ(begin.Signature, SIG_CD_GRAPHIC);
    EXPECT_EQ(begin.Version, 1);
    auto graphic = As<CDGRAPHIC>(Find(SIG_CD_GRAPHIC));
    EXPECT_EQ(graphic.Version, 2);
    EXPECT_EQ(graphic.Flags, CDGRAPHIC_FLAG_SPANSLINES);
    header = As<CDIMAGEHEADER>(Find(SIG_CD_IMAGEHEADER));
    EXPECT_EQ(header.Width, 64);
    EXPECT_EQ(header.Height, 48);
    record_storage *alt = Find(SIG_CD_ALTTEXT);
    EXPECT_EQ(As<CDALTTEXT>(alt).Length, 5);
    // The text follows the 12 fixed bytes of the record and has no terminating null, so its length
    // must come from the Length field.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(alt->data) + 12, 5), "A cat");
    EXPECT_EQ(alt->length, 18u);  // 17, handed over even
    auto border = As<CDBORDERINFO>(Find(SIG_CD_BORDERINFO));
    // The single border value of 2 is applied to the sides; the left and the bottom stand for them
    // here.
    EXPECT_EQ(border.BorderStyle, 1);
    EXPECT_EQ(border.BorderWidthLeft, 2);
    EXPECT_EQ(border.BorderWidthBottom, 2);
    EXPECT_EQ(border.Color.Flags, 0);
    record_storage *id = Find(SIG_CD_IDNAME);
    // The spacing travels as attribute text from offset 26. Its 21 characters end at 47, an odd
    // offset, so the even length checked next needs a padding byte.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(id->data) + 26, As<CDIDNAME>(id).OtherLength),
              "hspace='4' vspace='6'");
    EXPECT_EQ(As<CDIDNAME>(id).Header.Length % 2, 0);
    // The alignment was given as "Left" with a capital, so its case does not matter.
    EXPECT_EQ(As<CDFLOAT>(Find(SIG_CD_FLOAT)).Float, 1);

    // A vertical alignment gets its own kind of record, and no float record may appear beside it.
    ASSERT_EQ(FromFile(Gif(20, 1, 1), IMAGE_TYPE_GIF, 0, 0, "", "absmiddle"), 0);
    EXPECT_EQ(As<CDVERTICALALIGN>(Find(SIG_CD_VERTICALALIGN)).Alignment, 1);
    EXPECT_EQ(Find(SIG_CD_FLOAT), nullptr);
    // This value adds no record of its own, yet it still causes the frame to be written.
    ASSERT_EQ(FromFile(Gif(20, 1, 1), IMAGE_TYPE_GIF, 0, 0, "", "center"), 0);
    EXPECT_EQ(Signatures(), (std::vector<WORD>{SIG_CD_BEGIN, SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT,
                                                 SIG_CD_END}));
}

TEST_F(Images, BuffersFrameOnlyForAnAlignmentAndKeepDefaultSizes) {
    ASSERT_EQ(FromBuffer(Gif(20, 1, 1), IMAGE_TYPE_GIF, 0, "right"), 0);
    EXPECT_EQ(Signatures().front(), SIG_CD_BEGIN);
    EXPECT_EQ(As<CDFLOAT>(Find(SIG_CD_FLOAT)).Float, 2);
    // The last argument suppresses the frame but not the alignment: the vertical record is written
    // without BEGIN and END around it.
    ASSERT_EQ(FromBuffer(Gif(20, 1, 1), IMAGE_TYPE_GIF, 0, "top", 1), 0);
    EXPECT_EQ(Signatures(), (std::vector<WORD>{SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT,
                                                 SIG_CD_VERTICALALIGN}));
    EXPECT_EQ(FromBuffer(Jpeg(0xC5, 1, 1), IMAGE_TYPE_JPEG), 257);

    // A broken PNG signature is not refused from a buffer, unlike the JPEG without a usable frame
    // above. The image gets the default 100 x 100, and its bytes are stored unchanged.
    Bytes badPng = Png(8, 8);
    badPng[0] = 0;
    ASSERT_EQ(FromBuffer(badPng, IMAGE_TYPE_PNG), 0);
    auto header = As<CDIMAGEHEADER>(Find(SIG_CD_IMAGEHEADER));
    EXPECT_EQ(header.Width, 100);
    EXPECT_EQ(header.Height, 100);
    EXPECT_EQ(As<CDIMAGEEXT>(Find(SIG_CD_IMAGEEXT)).DataSize, badPng.size());
    EXPECT_EQ(SegmentData(out), badPng);
}

TEST_F(Images, AttachmentsAreFoundByNameAndKeepTheirParsedSize) {
    Bytes jpeg = Jpeg(0xC2, 800, 600);
    // Stored compressed and under mixed case, so the test covers both the name lookup and the
    // unpacking on the way to the records.
    Attach("Photo.JPG", std::string(jpeg.begin(), jpeg.end()), COMPRESS_HUFF);
    // The 0xC7 frame gives no size. An attachment then falls back to 100 x 100, where a file or a
    // buffer with an unusable frame is refused with 257.
    Bytes odd = Jpeg(0xC7, 800, 600);
    Attach("odd.jpg", std::string(odd.begin(), odd.end()));
    record_output o = Output();
    ASSERT_EQ(GenerateCDRecordsFromGraphicAttachment(session.get(), db, note, "photo.jpg", IMAGE_TYPE_JPEG, &o, 300,
                                                     200, "", "", "", "", ""),
              0);
    auto graphic = As<CDGRAPHIC>(Find(SIG_CD_GRAPHIC));
    // The caller's size is not lost: it goes into the graphic record as the display size, in
    // pixels, while the image header keeps the real one.
    EXPECT_EQ(graphic.DestWidth, 300);
    EXPECT_EQ(graphic.DestHeight, 200);
    EXPECT_EQ(graphic.Resize, 1);
    EXPECT_EQ(graphic.Flags, CDGRAPHIC_FLAG_PIXELS);
    auto header = As<CDIMAGEHEADER>(Find(SIG_CD_IMAGEHEADER));
    EXPECT_EQ(header.Width, 800);  // the parsed size wins over the caller's
    EXPECT_EQ(header.ImageDataSize, jpeg.size());
    EXPECT_EQ(SegmentData(out), jpeg);  // decompressed

    o = Output();
    ASSERT_EQ(GenerateCDRecordsFromGraphicAttachment(session.get(), db, note, "odd.jpg", IMAGE_TYPE_JPEG, &o, 0, 0, "",
                                                     "", "", "", ""),
              0);
    header = As<CDIMAGEHEADER>(Find(SIG_CD_IMAGEHEADER));
    EXPECT_EQ(header.Width, 100);
    EXPECT_EQ(header.Height, 100);
    o = Output();
    // The beginning of a stored name is not enough for a match.
    EXPECT_EQ(GenerateCDRecordsFromGraphicAttachment(session.get(), db, note, "photo.jp", IMAGE_TYPE_JPEG, &o, 0, 0,
                                                     "", "", "", "", ""),
              ERR_NOT_FOUND);
}

// Reads one image of 25,000 bytes, cut into segments of 10,000, 10,000 and 5,000, by three readers
// that share the same state: the current node and a position in it. Both are moved on by each
// call, so a new pass has to reset both.
TEST_F(Images, SegmentReadersCrossSegmentsAndHandOutWholeBlocks) {
    Bytes file(25000);
    for (size_t i = 0; i < file.size(); ++i) file[i] = BYTE(i * 31 + i / 7);
    zvtest::RecordBuilder b;
    b.Image(file, 1, 1, CDIMAGETYPE_GIF, 10000);
    record_chain chain = ChainOf(b);
    record_storage *header = nullptr;
    for (record_storage *n : Nodes(chain))
        if (n->signature == SIG_CD_IMAGEHEADER) header = n;
    record_storage *node = header->next;

    DWORD position = 0;
    const BYTE *bytes;
    BYTE scratch[64];
    DWORD n = GetNextImageByteBlock(57, &node, &position, &bytes, scratch);
    // 175 * 57 = 9,975 is the largest whole number of lines in 10,000 bytes. The pointer leads
    // into the record itself, so it is valid only as long as the chain.
    EXPECT_EQ(n, 9975u);  // 175 lines of 57 straight from the first segment
    EXPECT_NE(bytes, scratch);
    EXPECT_EQ(Bytes(bytes, bytes + n), Bytes(file.begin(), file.begin() + n));
    // A line that crosses a border cannot be handed out in place, so it is put together in
    // scratch, which must hold at least one block.
    n = GetNextImageByteBlock(57, &node, &position, &bytes, scratch);  // 25 left there, 32 from the next
    EXPECT_EQ(n, 57u);
    EXPECT_EQ(bytes, scratch);
    EXPECT_EQ(Bytes(bytes, bytes + 57), Bytes(file.begin() + 9975, file.begin() + 10032));

    Bytes all;
    node = header->next;
    position = 0;
    BYTE block[64];
    // The reader sets the node to null at the end of the data. 25,000 bytes give 390 full blocks
    // and a last one of 40, whose remaining bytes are filled with zeros.
    while (node) {
        DWORD got = GetNextImage64ByteBlock(&node, &position, block);
        all.insert(all.end(), block, block + got);
        if (got < 64) {
            EXPECT_EQ(block[63], 0);
        }
    }
    EXPECT_EQ(all, file);

    node = header->next;
    // The position counts the 12-byte record header too, so 10,012 is the end of the first
    // segment. The reader must step to the next node before it takes a byte.
    position = 10000 + 12;  // past the first segment: the next one's first byte
    EXPECT_EQ(GetNextImageChar(&node, &position), file[10000]);
    ReleaseRecordChain(&chain);
}

TEST_F(Images, BitmapsBecomeGifRecordsOrFiles) {
    Bytes pixels(6 * 4);
    // The pixel values run from 0 to 2, within the three colours of the nine-byte palette.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = BYTE(i % 3);
    zvtest::RecordBuilder b;
    b.Add(SIG_CD_GRAPHIC, CDGRAPHIC{}).Bitmap(6, 4, 8, pixels, Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255}, 2);
    record_chain chain = ChainOf(b);
    TavixRTItem item(session.get());
    record_output o = Output();
    // Starts at the bitmap record behind the graphic. The result is just the header and its
    // segments, so a caller that needs a graphic record has to supply it.
    ASSERT_EQ(GenerateGIFRecordsFromBitmapRecords(&item, chain.head->next, &o), 0);
    EXPECT_EQ(Signatures(), (std::vector<WORD>{SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT}));
    auto header = As<CDIMAGEHEADER>(out.head);
    EXPECT_EQ(header.ImageType, IMAGE_TYPE_GIF);
    EXPECT_EQ(header.Width, 6);
    EXPECT_EQ(header.Height, 4);
    Bytes gif = SegmentData(out);
    EXPECT_EQ(header.ImageDataSize, gif.size());
    EXPECT_EQ(std::memcmp(gif.data(), "GIF89a", 6), 0);

    // The same as a file, private to its owner.
    std::string path = env.path("bitmap.gif");
    zvtest::WriteFile(path, "old");
    // The file exists with wider rights before the call, so the check for 0600 shows that
    // overwriting does not keep the old mode.
    chmod(path.c_str(), 0644);
    ASSERT_EQ(GenerateGIFFileFromBitmapRecords(&item, path.c_str(), chain.head->next), 0);
    std::string written = zvtest::ReadFile(path);
    EXPECT_EQ(Bytes(written.begin(), written.end()), gif);
    struct stat sb {};
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    // This function may start at the graphic record and finds the bitmap behind it; the GIF record
    // function gives ERR_NOT_FOUND for the same start, as checked below.
    ASSERT_EQ(GenerateGraphicFileFromCDRecords(&item, env.path("found.gif").c_str(), chain.head), 0);
    EXPECT_EQ(zvtest::ReadFile(env.path("found.gif")), written);

    // A bitmap kept in an attached file (right after its storage link) is left alone.
    zvtest::RecordBuilder linked;
    CDSTORAGELINK link{};
    linked.Add(SIG_CD_STORAGELINK, link).Bitmap(6, 4, 8, pixels, Bytes(9, 0), 2);
    record_chain linkedChain = ChainOf(linked);
    o = Output();
    // The start node is the bitmap itself, so the refusal comes from looking back at the record
    // before it.
    EXPECT_EQ(GenerateGIFRecordsFromBitmapRecords(&item, linkedChain.head->next, &o), ERR_NOT_FOUND);
    EXPECT_EQ(out.head, nullptr);
    EXPECT_EQ(GenerateGIFRecordsFromBitmapRecords(&item, chain.head, &o), ERR_NOT_FOUND);
    ReleaseRecordChain(&linkedChain);
    ReleaseRecordChain(&chain);
}

TEST_F(Images, ImageRecordsAndBuffersBecomeFiles) {
    Bytes file = Gif(21000, 2, 2);
    zvtest::RecordBuilder b;
    b.Text("before").Image(file, 2, 2).Text("after");
    record_chain chain = ChainOf(b);
    TavixRTItem item(session.get());
    ASSERT_EQ(GenerateGraphicFileFromCDRecords(&item, env.path("a.gif").c_str(), chain.head->next), 0);
    std::string written = zvtest::ReadFile(env.path("a.gif"));
    EXPECT_EQ(Bytes(written.begin(), written.end()), file);
    // Starting at the text record fails although an image follows, so the caller has to pass the
    // place where the image begins.
    EXPECT_EQ(GenerateGraphicFileFromCDRecords(&item, env.path("b.gif").c_str(), chain.head), ERR_NOT_FOUND);
    EXPECT_EQ(GenerateGraphicFileFromCDRecords(&item, env.path("b.gif").c_str(), nullptr), ERR_NOT_FOUND);
    // A path whose directory does not exist gives the same status as a missing image.
    EXPECT_EQ(GenerateGraphicFileFromCDRecords(&item, env.path("missing/dir.gif").c_str(), chain.head->next),
              ERR_NOT_FOUND);
    ReleaseRecordChain(&chain);

    ASSERT_EQ(GenerateGraphicFileFromData(env.path("d.bin").c_str(), reinterpret_cast<const BYTE *>("abc"), 3), 0);
    EXPECT_EQ(zvtest::ReadFile(env.path("d.bin")), "abc");
}

// A picture's file that the system fails (here: no descriptor left for it) gives the
// system's error, which a render names and takes as the loss of its page, and leaves
// nothing at the path.
TEST_F(Images, AFileTheSystemFailsGivesTheSystemsError) {
    const std::string path = env.path("d.bin");
    // dup returns the lowest free descriptor, which is closed again at once. A limit of that
    // number leaves no descriptor to open: if 0 to 4 are in use, dup gives 5, and a limit of 5
    // allows just 0 to 4.
    const int lowest = ::dup(0);
    ::close(lowest);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The hard limit stays as it was; a process without privileges could not raise it again
    // afterwards.
    const rlimit none{rlim_t(lowest), saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    const STATUS status = GenerateGraphicFileFromData(path.c_str(), reinterpret_cast<const BYTE *>("abc"), 3);
    // The limit is restored before the result is checked, so that a failing check does not leave
    // the process without descriptors.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(status, OSStatusFromErrno(EMFILE));
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Pictures written for an export join the set of files beside its output: the earlier file
// of a name stays until the set is committed, a discarded set leaves nothing of its own,
// and committed pictures get the set's mode.
TEST_F(Images, PicturesOfAnExportGoIntoPlaceWithItsOutput) {
    const std::string earlier = env.path("mail_1.gif"), fresh = env.path("mail_2.gif");
    zvtest::WriteFile(earlier, "earlier");
    // A mode other than the set's 0644, so the final check can tell that the committed file
    // brought its own.
    chmod(earlier.c_str(), 0600);
    const auto bytes = reinterpret_cast<const BYTE *>("GIF89a");
    // The discarded round must come first: it leaves the old file and the free name as they were,
    // so the second round starts from the same state. After a commit, these checks could no longer
    // hold.
    for (const bool commit : {false, true}) {
        zvfiles::SideFiles files(0644);
        {
            // The write function takes no set as an argument; while the scope lives, its files
            // join this one. The inner block ends the scope before the paths are examined.
            zvfiles::SideFiles::Scope scope(&files);
            ASSERT_EQ(GenerateGraphicFileFromData(earlier.c_str(), bytes, 6), 0);
            ASSERT_EQ(GenerateGraphicFileFromData(fresh.c_str(), bytes, 6), 0);
        }
        // Checked before the commit in both rounds, when the new pictures must not yet show under
        // their final names.
        EXPECT_EQ(zvtest::ReadFile(earlier), "earlier");
        EXPECT_FALSE(std::filesystem::exists(fresh));
        if (commit) {
            ASSERT_EQ(files.Commit(), 0);
        }
    }
    for (const std::string &path : {earlier, fresh}) {
        EXPECT_EQ(zvtest::ReadFile(path), "GIF89a");
        struct stat sb {};
        ASSERT_EQ(stat(path.c_str(), &sb), 0);
        EXPECT_EQ(sb.st_mode & 0777, 0644u);
    }
    // Covers both rounds, as the discarded set and the committed one must each clear away their
    // temporary files.
    for (const auto &entry : std::filesystem::directory_iterator(env.dir()))
        EXPECT_FALSE(zvfiles::IsTemporaryName(entry.path().filename().string())) << entry.path();
}
