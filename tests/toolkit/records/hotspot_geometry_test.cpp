/*
 * Checks which signature words count as hotspot begins and ends, and how an image's width and
 * height are worked out from a chain of records or from a raw graphic buffer. Each chain case
 * fills a RecordBuilder, turns its records into linked nodes through NodeList and hands the head
 * to Measure. The size can come from a bitmap header, a resized graphic record or the file bytes
 * inside image segments. A dimension that nothing supplies becomes 100 if it came in as zero, and
 * otherwise keeps the caller's value.
 */
#include <gtest/gtest.h>

#include <list>
#include <string>

#include "support/record_builder.h"
#include "toolkit/records/hotspot_geometry.h"

using zvtest::Bytes;

namespace {

// Record nodes over a builder's native records (the builder keeps the data).
class NodeList {
public:
    // The nodes point into the member copy of the builder, not into the argument, so the list
    // stays valid after the caller's builder has gone. Copying a NodeList would leave the copied
    // nodes pointing at the first one's data.
    explicit NodeList(const zvtest::RecordBuilder &b) : builder_(b) {
        record_storage *last = nullptr;
        for (const auto &r : builder_.Records()) {
            // std::list never moves its elements, so the address kept in last and in the links
            // stays good as more nodes are added; a growing vector would break them.
            record_storage &n = nodes_.emplace_back();
            n.signature = r.signature;
            n.length = static_cast<DWORD>(r.data.size());
            n.data = const_cast<BYTE *>(r.data.data());
            if (last) last->InsertRecordAfter(&n);
            last = &n;
        }
    }
    record_storage *head() { return nodes_.empty() ? nullptr : &nodes_.front(); }

private:
    zvtest::RecordBuilder builder_;
    std::list<record_storage> nodes_;
};

// DataSize keeps the true byte count while SegSize is rounded up to even: 85 bytes would give 85
// and 86. Both are WORDs, so the bytes must number fewer than 65,535.
zvtest::RecordBuilder &Segment(zvtest::RecordBuilder &b, const Bytes &bytes) {
    CDIMAGESEGMENT seg{};
    seg.DataSize = static_cast<WORD>(bytes.size());
    seg.SegSize = static_cast<WORD>(bytes.size() + (bytes.size() & 1));
    return b.Add(SIG_CD_IMAGESEGMENT, &seg, sizeof seg, bytes.data(), bytes.size());
}

// GIF stores its dimensions low byte first after the six signature bytes, so a width of 300
// (0x012C) is written as 2C 01.
Bytes Gif(WORD width, WORD height) {
    Bytes g = {'G', 'I', 'F', '8', '9', 'a', BYTE(width), BYTE(width >> 8), BYTE(height), BYTE(height >> 8), 0, 0};
    return g;
}

// SOI, APP0 (JFIF), DQT, then a frame marker of the given code, then scan data.
Bytes Jpeg(BYTE frameCode, WORD width, WORD height) {
    // JPEG segment lengths are high byte first and count themselves: 0x0010 covers the 16 bytes
    // after the APP0 marker, and 0x0043 is 2 length bytes, 1 table id and 64 values.
    Bytes j = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    j.insert(j.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});
    for (int i = 0; i < 64; ++i) j.push_back(static_cast<BYTE>(i + 1));
    // The frame holds height before width, both high byte first: 640 by 480 is written as 01 E0 02
    // 80.
    j.insert(j.end(), {0xFF, frameCode, 0x00, 0x11, 0x08, BYTE(height >> 8), BYTE(height), BYTE(width >> 8),
                       BYTE(width), 0x03, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
    j.insert(j.end(), 40, 0x55);
    return j;
}

struct Size {
    WORD width, height;
    bool operator==(const Size &) const = default;
};

// The arguments are both the starting values and the place for the results; zero stands for a
// dimension not yet known.
Size Measure(NodeList &list, WORD width = 0, WORD height = 0) {
    EXPECT_EQ(GetDimensionsFromRecords(list.head(), &width, &height), 0);
    return {width, height};
}

}  // namespace

TEST(HotspotSignatures, BeginsAndEnds) {
    for (WORD s : {0xFFA9, 0xFFAD, 0xFF7E, 0xFF74}) EXPECT_EQ(EqualsValidHotspotBegin(s), 1) << std::hex << s;
    for (WORD s : {0xAA, 0xAE, 0x7F}) EXPECT_EQ(EqualsValidHotspotEnd(s), 1) << std::hex << s;
    EXPECT_EQ(EqualsValidHotspotSignature(0xFF74), 1);
    EXPECT_EQ(EqualsValidHotspotSignature(0x7F), 1);
    // 0x7E is the low byte of the begin 0xFF7E, so the whole word has to match, not just its low
    // half.
    EXPECT_EQ(EqualsValidHotspotSignature(0xFFAC), 0);
    EXPECT_EQ(EqualsValidHotspotSignature(0x7E), 0);
    EXPECT_EQ(EqualsValidHotspotBegin(0xAA), 0);
    EXPECT_EQ(EqualsValidHotspotEnd(0xFFA9), 0);
}

TEST(ImageGeometry, WithoutImageRecordsTheSizeIsTheDefault) {
    zvtest::RecordBuilder b;
    b.Paragraph().Text("no picture");
    NodeList list(b);
    EXPECT_EQ(Measure(list), (Size{100, 100}));
    EXPECT_EQ(Measure(list, 7, 0), (Size{7, 100}));
    WORD w = 0;
    // Both output pointers are required; a missing one gives 1028, whichever it is.
    EXPECT_EQ(GetDimensionsFromRecords(list.head(), &w, nullptr), 1028);
    EXPECT_EQ(GetDimensionsFromRecords(nullptr, nullptr, &w), 1028);
}

TEST(ImageGeometry, FileBytesOfTheFirstSegmentGiveTheSize) {
    struct Case {
        const char *name;
        Bytes file;
        Size expected;
    };
    const Case cases[] = {
        {"gif", Gif(300, 200), {300, 200}},
        {"baseline jpeg", Jpeg(0xC0, 640, 480), {640, 480}},
        {"progressive jpeg", Jpeg(0xC2, 1024, 768), {1024, 768}},
        {"bmp", Bytes{'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {100, 100}},
        {"jpeg without frame", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, {100, 100}},
    };
    for (const Case &c : cases) {
        zvtest::RecordBuilder b;
        Segment(b, c.file);
        NodeList list(b);
        EXPECT_EQ(Measure(list), c.expected) << c.name;
    }
}

TEST(ImageGeometry, JpegHeadersSpanningSegmentsAreFollowed) {
    // The file is 148 bytes long. Cutting at 40 leaves 15 of the 64 table values in the first
    // segment, and the frame marker at offset 89 falls at offset 49 of the second.
    Bytes jpeg = Jpeg(0xC0, 320, 240);
    // The frame marker lies in the second segment; the quantisation table straddles both.
    Bytes first(jpeg.begin(), jpeg.begin() + 40), second(jpeg.begin() + 40, jpeg.end());
    zvtest::RecordBuilder b;
    Segment(b, first);
    Segment(b, second);
    NodeList list(b);
    EXPECT_EQ(Measure(list), (Size{320, 240}));
}

TEST(ImageGeometry, RecordsReplaceAValueWhileTheOtherIsMissing) {
    CDIMAGEHEADER header{};
    header.ImageType = 0;
    header.Width = 0;
    header.Height = 50;
    CDBITMAPHEADER bitmap{};
    bitmap.Width = 40;
    bitmap.Height = 30;
    zvtest::RecordBuilder b;
    b.Add(SIG_CD_IMAGEHEADER, header).Add(SIG_CD_BITMAPHEADER, bitmap);
    NodeList list(b);
    // The width is still zero when the bitmap header is reached, so both values are taken from it
    // and the height of 50 found earlier gives way to 30.
    EXPECT_EQ(Measure(list), (Size{40, 30}));
}

TEST(ImageGeometry, GraphicSizeCountsOnlyWhenResized) {
    CDGRAPHIC graphic{};
    graphic.DestWidth = 500;
    graphic.DestHeight = 400;
    // With Resize set, the destination size replaces even the non-zero 10 and 20 passed in;
    // without it the record has no effect.
    for (WORD resize : {0, 1}) {
        graphic.Resize = resize;
        zvtest::RecordBuilder b;
        b.Add(SIG_CD_GRAPHIC, graphic);
        NodeList list(b);
        EXPECT_EQ(Measure(list, 10, 20), resize ? (Size{500, 400}) : (Size{10, 20}));
    }
}

TEST(ImageGeometry, ImageHeaderTypeStopsTheFileScan) {
    CDIMAGEHEADER header{};
    header.ImageType = CDIMAGETYPE_PNG;
    zvtest::RecordBuilder b;
    b.Add(SIG_CD_IMAGEHEADER, header);
    // This GIF would measure 1 by 2 if it were scanned, so the default size shows that the PNG
    // type kept the scan from reading it.
    Segment(b, Gif(1, 2));
    NodeList list(b);
    EXPECT_EQ(Measure(list), (Size{100, 100}));
}

TEST(ImageGeometry, GraphicBufferReadsGifOnly) {
    Bytes gif = Gif(300, 200);
    WORD w = 0, h = 0;
    EXPECT_EQ(GetDimensionsFromGraphicBuffer(gif.data(), static_cast<DWORD>(gif.size()), &w, &h), 0);
    EXPECT_EQ((Size{w, h}), (Size{300, 200}));
    Bytes png = {0x89, 'P', 'N', 'G', 0, 0, 0, 0, 0, 0};
    w = 0, h = 9;
    EXPECT_EQ(GetDimensionsFromGraphicBuffer(png.data(), static_cast<DWORD>(png.size()), &w, &h), 0);
    EXPECT_EQ((Size{w, h}), (Size{100, 9}));
    // Ten bytes were accepted for the PNG above, so it is the null height that is refused here.
    EXPECT_EQ(GetDimensionsFromGraphicBuffer(gif.data(), 10, &w, nullptr), 1028);
}
