// Picture check and repair: faulty and missing segments and headers mended from the image
// data, runs holding two pictures split, metafile and bitmap counts reset or given up, the
// orphan picture records of a body dropped, verify leaving the item as it was, report
// lines kept within their string, and damaged runs of every kind passed through both.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/work_bound.h"
#include "toolkit/chunk/picture_builders.h"
#include "toolkit/chunk/text_fixture.h"

namespace {

using texttest::Stored;
using zvtest::Bytes;
using zvtest::RecordBuilder;

Bytes Gif(WORD width, WORD height, size_t size) {
    Bytes b(size, 0x2C);
    std::memcpy(b.data(), "GIF89a", 6);
    b[6] = static_cast<BYTE>(width);
    b[7] = static_cast<BYTE>(width >> 8);
    b[8] = static_cast<BYTE>(height);
    b[9] = static_cast<BYTE>(height >> 8);
    return b;
}

// A segment whose segment size exceeds its data size by `slack`.
RecordBuilder &Segment(RecordBuilder &b, const Bytes &data, WORD slack = 0) {
    CDIMAGESEGMENT s{};
    s.DataSize = static_cast<WORD>(data.size());
    s.SegSize = static_cast<WORD>(data.size() + (data.size() & 1) + slack);
    Bytes tail = data;
    tail.resize(data.size() + (data.size() & 1) + slack, 0);
    return b.Add(SIG_CD_IMAGESEGMENT, &s, sizeof s, tail.data(), tail.size());
}

using picturetest::Graphic;
using picturetest::ImageHeader;

// A metafile header claiming `claimed` segments of 40 bytes, and `present` valid segments.
RecordBuilder &Metafile(RecordBuilder &b, WORD claimed, WORD present) {
    CDWINMETAHEADER h{};
    h.SegCount = claimed;
    h.MetafileSize = claimed * 40u;
    b.Add(SIG_CD_WINMETAHEADER, h);
    for (WORD i = 0; i < present; ++i) {
        CDWINMETASEG s{};
        s.DataSize = s.SegSize = 40;
        Bytes data(40, 0);
        const WORD words[] = {1, 9, 0x0300};
        std::memcpy(data.data(), words, sizeof words);
        b.Add(SIG_CD_WINMETASEG, &s, sizeof s, data.data(), data.size());
    }
    return b;
}

RecordBuilder &Bitmap(RecordBuilder &b, WORD claimed, WORD present) {
    CDBITMAPHEADER h{};
    h.Width = 8;
    h.Height = 8;
    h.BitsPerPixel = 8;
    h.SegmentCount = claimed;
    b.Add(SIG_CD_BITMAPHEADER, h);
    for (WORD i = 0; i < present; ++i) {
        CDBITMAPSEGMENT s{};
        s.DataSize = 16;
        s.ScanlineCount = 2;
        const Bytes data(16, 1);
        b.Add(SIG_CD_BITMAPSEGMENT, &s, sizeof s, data.data(), data.size());
    }
    return b;
}

class GraphicRepairTest : public texttest::TextTest {
protected:
    static void Capture(const char *line, void *ctx) { static_cast<std::vector<std::string> *>(ctx)->push_back(line); }
    void SetUp() override {
        TextTest::SetUp();
        ZVPTestCaptureLog(Capture, &log);
    }
    void TearDown() override {
        ZVPTestCaptureLog(nullptr, nullptr);
        TextTest::TearDown();
    }
    // One picture inside a paragraph: BEGIN, the records `picture` adds, END, then text.
    template <class F>
    void BindPicture(F picture) {
        RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text("before").Begin(SIG_CD_GRAPHIC, 1);
        picture(b);
        b.End(SIG_CD_GRAPHIC, 1).Text("after");
        Rebind(b);
    }
    // Runs a member over the whole item; its count, with the report lines it left.
    WORD Repair(WORD level, bool verify = false, WORD reportRoom = 0) {
        TavixRTChunk *chunk = item->DefineChunk("Everything");
        if (reportRoom) {
            const std::string room(reportRoom, ' ');
            chunk->SetEventRetString(1, room.data(), reportRoom);
        }
        const WORD count = verify ? chunk->VerifyGraphics(level) : chunk->FixupGraphics(level, nullptr);
        status = chunk->status;
        report.clear();
        if (reportRoom)
            for (const char *at = chunk->event_strings[0]; at < chunk->event_strings[0] + chunk->link_kind;
                 at += std::strlen(at) + 1)
                report.emplace_back(at);
        delete chunk;
        return count;
    }
    std::vector<Stored> Of(WORD signature) {
        std::vector<Stored> out;
        for (const Stored &r : Records())
            if (r.signature == signature) out.push_back(r);
        return out;
    }
    bool Logged(const std::string &part) const {
        for (const std::string &line : log)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    static DWORD Dword(const Stored &r, size_t at) { return r.Word(at) | (DWORD(r.Word(at + 2)) << 16); }

    std::vector<std::string> log, report;
    STATUS status = 0;
};

// A big GIF whose opening segment is damaged: the header is bounded to 1600 pixels wide
// with its proportion kept and a GIF header segment of that size takes the damaged one's
// place; the header's counts take the new segment in.
TEST_F(GraphicRepairTest, AFaultyLeadSegmentOfABigGifIsReplacedByABoundedGifHeader) {
    BindPicture([](RecordBuilder &b) {
        Graphic(b);
        ImageHeader(b, CDIMAGETYPE_GIF, 3200, 1000, 10 + 100, 2);
        Segment(b, Bytes(10, 'x'), 4);
        Segment(b, Bytes(100, 'y'));
    });
    EXPECT_GE(Repair(1), 1);
    const std::vector<Stored> header = Of(SIG_CD_IMAGEHEADER), segments = Of(SIG_CD_IMAGESEGMENT);
    ASSERT_EQ(header.size(), 1u);
    EXPECT_EQ(header[0].Word(10), 1600);
    EXPECT_EQ(header[0].Word(12), 496);
    ASSERT_EQ(segments.size(), 2u);
    const Bytes expected = {'G', 'I', 'F', '8', '9', 'a', 0x40, 0x06, 0xF0, 0x01, 0xE7, 0, 0, 0};
    EXPECT_EQ(segments[0].Word(8), 14);
    EXPECT_EQ(Bytes(segments[0].data.begin() + 12, segments[0].data.begin() + 26), expected);
    EXPECT_EQ(segments[1].data[12], 'y');
    EXPECT_EQ(Dword(header[0], 20), 2u);
    EXPECT_EQ(Dword(header[0], 16), 114u);
}

// A first segment four bytes longer than its data is dropped under both members; verify
// leaves it in the item.
TEST_F(GraphicRepairTest, AnOverlongFirstSegmentIsCountedAndDroppedOnlyByRepair) {
    BindPicture([](RecordBuilder &b) {
        Graphic(b);
        ImageHeader(b, CDIMAGETYPE_JPEG, 10, 10, 20, 1);
        Segment(b, Bytes(20, 'j'), 4);
    });
    const std::string before = Decoded();
    EXPECT_EQ(Repair(0, true), 1);
    EXPECT_EQ(Decoded(), before);
    EXPECT_GE(Repair(0), 1);
    EXPECT_TRUE(Of(SIG_CD_IMAGESEGMENT).empty());
}

// A second GIF start splits the run: an empty 10-point text, a graphic and a type-1 header
// counting the second picture's segments come before it.
TEST_F(GraphicRepairTest, ASecondGifStartBeginsAPictureOfItsOwn) {
    BindPicture([](RecordBuilder &b) {
        Graphic(b, 300, 200);
        ImageHeader(b, CDIMAGETYPE_GIF, 30, 20, 200, 2);
        Segment(b, Gif(30, 20, 100));
        Segment(b, Bytes(100, 'a'));
        Segment(b, Gif(7, 5, 60));
        Segment(b, Bytes(40, 'b'));
    });
    Repair(2);
    std::vector<WORD> expected = {SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_TEXT, SIG_CD_BEGIN,
                                  SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT, SIG_CD_IMAGESEGMENT,
                                  SIG_CD_TEXT, SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT,
                                  SIG_CD_IMAGESEGMENT, SIG_CD_END, SIG_CD_TEXT};
    EXPECT_EQ(Signatures(), expected);
    const std::vector<Stored> headers = Of(SIG_CD_IMAGEHEADER), texts = Of(SIG_CD_TEXT);
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[1].Word(8), CDIMAGETYPE_GIF);
    EXPECT_EQ(headers[1].Word(10), 7);
    EXPECT_EQ(headers[1].Word(12), 5);
    EXPECT_EQ(Dword(headers[1], 16), 100u);
    EXPECT_EQ(Dword(headers[1], 20), 2u);
    // The first picture keeps what its header claims of its own two segments.
    EXPECT_EQ(Dword(headers[0], 16), 200u);
    EXPECT_EQ(Dword(headers[0], 20), 2u);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1].data.size(), 8u);
    EXPECT_EQ(texts[1].Font(), FONT_DEFAULT);
}

// Metafile headers: with 6 of 10 segments every metafile record goes silently; with 7 the
// count is reset and the "too few" message is logged and reported at every level.
TEST_F(GraphicRepairTest, MetafileCountsAreDroppedOrResetByHowMuchIsLeft) {
    for (WORD level : {0, 2}) {
        BindPicture([](RecordBuilder &b) { Metafile(Graphic(b), 10, 6); });
        Repair(level, false, 512);
        EXPECT_TRUE(Of(SIG_CD_WINMETAHEADER).empty());
        EXPECT_TRUE(Of(SIG_CD_WINMETASEG).empty());
        EXPECT_TRUE(report.empty());

        log.clear();
        BindPicture([](RecordBuilder &b) { Metafile(Graphic(b), 10, 7); });
        Repair(level, false, 512);
        const std::vector<Stored> header = Of(SIG_CD_WINMETAHEADER);
        ASSERT_EQ(header.size(), 1u);
        EXPECT_EQ(header[0].Word(24), 7);
        EXPECT_EQ(Of(SIG_CD_WINMETASEG).size(), 7u);
        EXPECT_TRUE(Logged("Too few win meta segments at record #")) << level;
        ASSERT_EQ(report.size(), 1u);
        EXPECT_EQ(report[0].rfind("1) ", 0), 0u);
        EXPECT_NE(report[0].find("Scenario #7"), std::string::npos);
    }
}

// Bitmap headers: 5 of 9 segments resets the count; 4 of 9 is given up at level 2 (the run
// is left as it was) and only noted at level 1.
TEST_F(GraphicRepairTest, BitmapCountsAreResetOrGivenUp) {
    BindPicture([](RecordBuilder &b) { Bitmap(Graphic(b), 9, 5); });
    Repair(1);
    ASSERT_EQ(Of(SIG_CD_BITMAPHEADER).size(), 1u);
    EXPECT_EQ(Of(SIG_CD_BITMAPHEADER)[0].Word(34), 5);
    EXPECT_TRUE(Logged("Reset seg count in bitmap header at record #"));
    EXPECT_TRUE(Logged("Scenario #16"));

    for (WORD level : {1, 2}) {
        log.clear();
        BindPicture([](RecordBuilder &b) { Bitmap(Graphic(b), 9, 4); });
        EXPECT_EQ(Repair(level, false, 512), 1);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(Of(SIG_CD_BITMAPHEADER)[0].Word(34), 9);
        EXPECT_EQ(Of(SIG_CD_BITMAPSEGMENT).size(), 4u);
        EXPECT_EQ(Logged("Presumed unfixable (scenario #12)"), level == 2);
        EXPECT_EQ(report.size(), level == 2 ? 1u : 0u);
    }
}

// Bitmap segments that follow one another or the colour table stay; an image header at
// the very start of a field goes with the segments after it.
TEST_F(GraphicRepairTest, OrphanPictureRecordsGoAndValidBitmapRunsStay) {
    RecordBuilder b;
    ImageHeader(b, CDIMAGETYPE_GIF, 1, 1, 35, 1);
    Segment(b, Bytes(35, 'g'));
    b.PabDefinition(1).PabReference(1).Text("text");
    Graphic(b);
    b.Bitmap(2, 2, 8, Bytes(4, 0), Bytes(3 * 256, 0), 1);
    b.Text("after");
    Bind(b);
    EXPECT_EQ(Repair(0), 1);
    EXPECT_TRUE(Of(SIG_CD_IMAGEHEADER).empty());
    EXPECT_TRUE(Of(SIG_CD_IMAGESEGMENT).empty());
    EXPECT_EQ(Of(SIG_CD_BITMAPSEGMENT).size(), 2u);
    EXPECT_EQ(Of(SIG_CD_COLORTABLE).size(), 1u);
}

// A graphic with nothing behind it does not reach the new body; verify says nothing of it.
TEST_F(GraphicRepairTest, AnEmptyGraphicIsDroppedByRepairOnly) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("a");
    Graphic(b);
    b.Paragraph().Text("b");
    Bind(b);
    EXPECT_EQ(Repair(2, true), 0);
    EXPECT_EQ(Repair(2), 1);
    EXPECT_TRUE(Of(SIG_CD_GRAPHIC).empty());
    EXPECT_EQ(Texts(), (std::vector<std::string>{"a", "b"}));
}

// Verify: level 0 counts one defect per damaged run and logs nothing; level 2 reports each
// defect as a numbered line; nothing in the item changes.
TEST_F(GraphicRepairTest, VerifyCountsOncePerRunAndChangesNothing) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1);
    for (int i = 0; i < 2; ++i) {
        b.Begin(SIG_CD_GRAPHIC, 1);
        Graphic(b);
        ImageHeader(b, CDIMAGETYPE_JPEG, 4, 4, 999, 3);
        Segment(b, Bytes(20, 'j'));
        b.End(SIG_CD_GRAPHIC, 1).Text("t");
    }
    Bind(b);
    const std::string before = Decoded();
    EXPECT_EQ(Repair(0, true, 512), 2);
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(report.empty());
    EXPECT_EQ(Repair(2, true, 2048), 2);
    ASSERT_EQ(report.size(), 4u);  // bytes and segments, for each picture
    EXPECT_EQ(report[0].rfind("1) ", 0), 0u);
    EXPECT_NE(report[0].find("20 bytes found, 999 bytes in img header. Scenario #6"), std::string::npos);
    EXPECT_EQ(report[3].rfind("4) ", 0), 0u);
    EXPECT_NE(report[3].find("1 img segs found, 3 segs in header. Scenario #1"), std::string::npos);
    EXPECT_EQ(Decoded(), before);
}

// Report lines go into link and event string 1 only while they fit in it.
TEST_F(GraphicRepairTest, ReportLinesStayWithinTheirString) {
    BindPicture([](RecordBuilder &b) {
        Graphic(b);
        ImageHeader(b, CDIMAGETYPE_JPEG, 4, 4, 999, 3);
        Segment(b, Bytes(20, 'j'));
    });
    EXPECT_EQ(Repair(2, true, 60), 1);
    EXPECT_TRUE(report.empty());
    EXPECT_EQ(Repair(2, true, 200), 1);
    EXPECT_EQ(report.size(), 1u);
}

// Damaged runs of every kind (random picture records, cut at random points) pass through
// verify and repair without a fault; the repaired body loads again.
TEST_F(GraphicRepairTest, RandomAndTruncatedRunsPassThroughBothMembers) {
    std::mt19937 random(28);
    const WORD kinds[] = {SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER, SIG_CD_IMAGEEXT, SIG_CD_IMAGESEGMENT,
                          SIG_CD_BITMAPHEADER, SIG_CD_BITMAPSEGMENT, SIG_CD_COLORTABLE, SIG_CD_PATTERNTABLE,
                          SIG_CD_WINMETAHEADER, SIG_CD_WINMETASEG, SIG_CD_BEGIN, SIG_CD_END, SIG_CD_TEXT};
    for (long round = 0; round < zvtest::Work(120); ++round) {
        RecordBuilder b;
        b.PabDefinition(1).PabReference(1);
        const int count = 1 + static_cast<int>(random() % 14);
        for (int i = 0; i < count; ++i) {
            const WORD kind = kinds[random() % std::size(kinds)];
            Bytes fixed(40, 0);
            for (BYTE &byte : fixed) byte = static_cast<BYTE>(random() % 4 ? random() % 3 : random());
            if (kind == SIG_CD_IMAGESEGMENT && random() % 2) {
                const Bytes gif = Gif(static_cast<WORD>(random()), static_cast<WORD>(random()), 30);
                std::memcpy(fixed.data() + 12, gif.data(), 28);
            }
            size_t size = kind == SIG_CD_BEGIN || kind == SIG_CD_END ? 6 : kind == SIG_CD_IMAGEEXT ? 20 : 40;
            if (kind == SIG_CD_TEXT) size = 8;
            if (kind == SIG_CD_BEGIN || kind == SIG_CD_END) {
                const WORD construct = random() % 2 ? SIG_CD_GRAPHIC : SIG_CD_TEXT;
                std::memcpy(fixed.data() + 4, &construct, 2);
            }
            b.Add(kind, fixed.data(), size - random() % 3 * 2);
        }
        Rebind(b);
        const WORD level = static_cast<WORD>(random() % 4);
        Repair(level, true, 300);
        Repair(level, false, 300);
        Records();
    }
    log.clear();
}

}  // namespace
