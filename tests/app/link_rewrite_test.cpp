/*
 * Checks that the rewrite replaces links, keeps the other records of a body as they were, and
 * leaves the note alone when it stops or fails. The whole-path tests take a note from Mail, call
 * Rewrite and compare its records or body values with those read before. Three tests drive the
 * lower steps with a link_rewrite_context of their own: CopyCDUpdatedZV collects records in
 * buffers, AppendBodyItemsZV puts them into the note, and ReleaseBodyItemsZV has to follow to give
 * the buffers up.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rich_text_fixture.h"
#include "zvp/testhooks.h"

namespace {

using zvtest::Bytes;
using zvtest::RecordBuilder;

class LinkRewrite : public zvtest::RichTextFixture {};

TEST_F(LinkRewrite, ALinkFreeBodyIsRebuiltInBoundedItems) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1);
    const std::string line(2000, 'x');
    // Eighty lines of over 2,000 bytes make more than 160,000, which at 65,406 bytes a value needs
    // at least three items.
    for (int i = 0; i < 80; ++i) b.Text(line + std::to_string(i)).Paragraph();
    NOTEHANDLE n = Mail(b, {}, 30000);
    const auto before = Records(n);
    ASSERT_EQ(Rewrite(n), 0);
    const auto values = BodyValues(n);
    ASSERT_GE(values.size(), 3u);
    for (const Bytes &v : values) {
        EXPECT_LE(v.size(), 65406u);
        EXPECT_EQ(v[0] | v[1] << 8, TYPE_COMPOSITE);
    }
    ExpectRecords(n, before);
    // What the rewrite stores, it can walk again.
    EXPECT_EQ(Rewrite(n), 0);
    EXPECT_EQ(BodyValues(n), values);
}

TEST_F(LinkRewrite, GroupedAndHotspotLinksAreBothReplaced) {
    const NOTELINK inline1 = zvtest::MakeNoteLink(1, 2, 3);
    const NOTELINK listed = zvtest::MakeNoteLink(4, 5, 6);
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("See ");
    GroupedDocLink(b, inline1, "first");
    b.Text(" and ");
    LinkHotspot(b, "the report", 0);
    b.Text(" then more text").Paragraph().Text("Last line");
    // The hotspot's index 0 picks the first link of this list, which is why the second URL carries
    // the replica 852570A000000004.
    NOTEHANDLE n = Mail(b, {listed});
    ASSERT_EQ(Rewrite(n), 0);

    for (WORD gone : {WORD(SIG_CD_LINK), WORD(SIG_CD_LINKEXPORT2), WORD(0xDD), WORD(0xDE)})
        for (WORD s : Signatures(n)) EXPECT_NE(s, gone);
    EXPECT_EQ(Texts(n), "See ||| and ||the report|| then more text|Last line|");
    const std::string urls = Urls(n);
    EXPECT_EQ(urls.find("notes:///852570A000000001/"), 0u) << urls;
    EXPECT_NE(urls.find("|notes:///852570A000000004/"), std::string::npos) << urls;
    const std::string decoded = Decoded(n);
    EXPECT_EQ(decoded.find("ERROR"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("HOTSPOTBEGIN"), std::string::npos);
    // The first link had no visible text: its kind's icon stands in for it.
    EXPECT_NE(decoded.find("IMAGEHEADER"), std::string::npos);
}

TEST_F(LinkRewrite, ALinkLimitLeavesTheBodyAlone) {
    RecordBuilder b;
    b.Text("four links");
    for (int i = 0; i < 4; ++i) GroupedDocLink(b, zvtest::MakeNoteLink(i + 1, 2, 3));
    NOTEHANDLE n = Mail(b);
    const auto before = BodyValues(n);
    // Four links exceed a limit of 3: the rewrite returns 0, not an error, and leaves the count at
    // 4. A limit of 4 lets the same four pass.
    settings.doclink_limit = 3;
    EXPECT_EQ(Rewrite(n), 0);
    EXPECT_EQ(job.first_pass_link_count, 4u);
    EXPECT_EQ(BodyValues(n), before);

    settings.doclink_limit = 4;
    // The job outlives the call, so the four links counted before are cleared by hand.
    job.first_pass_link_count = 0;
    EXPECT_EQ(Rewrite(n), 0);
    EXPECT_NE(BodyValues(n), before);
}

TEST_F(LinkRewrite, ALinkIndexPastTheListKeepsTheBody) {
    RecordBuilder b;
    b.Text("before");
    LinkHotspot(b, "two", 1);
    // The list holds one link, so the hotspot's index 1 is one too far.
    NOTEHANDLE n = Mail(b, {zvtest::MakeNoteLink(1, 2, 3)});
    const auto before = BodyValues(n);
    EXPECT_EQ(Rewrite(n), ZV_ERR_LINK_INDEX);
    EXPECT_EQ(BodyValues(n), before);

    // The record rule on its own keeps the record in its place.
    link_rewrite_context context{};
    context.job = &job;
    context.note = n;
    const auto records = Records(n);
    ASSERT_EQ(CreateBodyItemZV(&context), 0);
    EXPECT_EQ(ProcessOneCDRecordZV(records[3].bytes.data(), SIG_CD_LINK, static_cast<DWORD>(records[3].bytes.size()),
                                   &context),
              ZV_ERR_LINK_INDEX);
    // Two bytes for the type word, then the record, then a pad byte if its length is odd. The
    // record is stored although the call reports an error.
    EXPECT_EQ(context.current_buffer->used, 2 + records[3].bytes.size() + (records[3].bytes.size() & 1));
    ReleaseBodyItemsZV(&context);
}

TEST_F(LinkRewrite, APreservedLinkStaysBeforeItsReplacement) {
    settings.doclink_preserve = 1;
    RecordBuilder b;
    GroupedDocLink(b, zvtest::MakeNoteLink(1, 2, 3));
    b.Text("after");
    NOTEHANDLE n = Mail(b);
    ASSERT_EQ(Rewrite(n), 0);
    const auto s = Signatures(n);
    ASSERT_GE(s.size(), 5u);
    EXPECT_EQ(s[0], 0xDD);
    EXPECT_EQ(s[1], SIG_CD_LINKEXPORT2);
    EXPECT_EQ(s[2], 0xDE);
    EXPECT_EQ(Texts(n).substr(0, 3), " ||");  // the blank, then the hotspot's empty run
    EXPECT_EQ(Urls(n).substr(0, 9), "notes:///");
}

TEST_F(LinkRewrite, VisibleTextOfTheLink) {
    // One length on either side of the limit for visible text: 120 characters stay text, while 200
    // give way to a graphic, with "Document link" in the decoded records.
    for (size_t length : {120u, 200u}) {
        RecordBuilder b;
        LinkHotspot(b, std::string(length, 'v'), 0);
        NOTEHANDLE n = Mail(b, {zvtest::MakeNoteLink(1, 2, 3)});
        ASSERT_EQ(Rewrite(n), 0);
        const std::string decoded = Decoded(n);
        if (length == 120) {
            EXPECT_NE(Texts(n).find("|" + std::string(120, 'v') + "|"), std::string::npos);
            EXPECT_EQ(decoded.find("GRAPHIC"), std::string::npos);
        } else {
            EXPECT_EQ(Texts(n).find('v'), std::string::npos);
            EXPECT_NE(decoded.find("GRAPHIC"), std::string::npos);
            EXPECT_NE(decoded.find("Document link"), std::string::npos) << decoded;
        }
    }
}

TEST_F(LinkRewrite, AnUnterminatedGroupIsWrittenBack) {
    RecordBuilder b;
    // The group is opened and never closed, so no complete link is found, and its records have to
    // come out unchanged and in order, tail included.
    b.Text("start").Begin(SIG_CD_LINKEXPORT2).DocLink(zvtest::MakeNoteLink(1, 2, 3), "c").Text("tail");
    NOTEHANDLE n = Mail(b);
    const auto before = Records(n);
    ASSERT_EQ(Rewrite(n), 0);
    ExpectRecords(n, before);
}

TEST_F(LinkRewrite, NonLinkHotspotsAndOtherContentPassThrough) {
    RecordBuilder b;
    b.Begin(SIG_CD_V4HOTSPOTBEGIN)
        .HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_URL, HOTSPOTREC_RUNFLAG_URLDATA, std::string("http://x\0", 9))
        .Text("web")
        .HotspotEnd()
        .End(SIG_CD_V4HOTSPOTBEGIN)
        .Image(zvtest::TinyGif(), 1, 1)
        .Text("end");
    NOTEHANDLE n = Mail(b);
    const auto before = Records(n);
    ASSERT_EQ(Rewrite(n), 0);
    ExpectRecords(n, before);
}

TEST_F(LinkRewrite, OutputBuffersStartANewItemForARecordThatDoesNotFit) {
    link_rewrite_context context{};
    context.job = &job;
    context.note = NewNote();
    ASSERT_EQ(CreateBodyItemZV(&context), 0);
    // The odd 65,401 bytes are padded to 65,402 and stand behind the two-byte type, which gives
    // 65,404.
    std::vector<BYTE> record(65401, 0);
    ASSERT_EQ(ZVPCDWriteHeader(record.data(), SIG_CD_TEXT, 65401, FALSE), 4);
    ASSERT_EQ(CopyCDUpdatedZV(record.data(), 65401, &context), 0);
    EXPECT_EQ(context.current_buffer->used, 65404u);  // values stay below 65,406 bytes
    BYTE small[3] = {0x81, 3, 7};
    // Three bytes pad to four, and 65,404 + 4 is above 65,406, so a second item starts: 2 + 4
    // makes 6.
    ASSERT_EQ(CopyCDUpdatedZV(small, 3, &context), 0);
    EXPECT_NE(context.current_buffer, context.first_buffer);
    EXPECT_EQ(context.current_buffer->used, 6u);
    // Padded and with the type word this would be 65,408 bytes, too many even for an empty item,
    // so it is refused and adds nothing.
    EXPECT_EQ(CopyCDUpdatedZV(record.data(), 65405, &context), ZV_ERR_NO_MEMORY);
    ASSERT_EQ(AppendBodyItemsZV(&context, "Body"), 0);
    ReleaseBodyItemsZV(&context);
    const auto values = BodyValues(context.note);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].size(), 65404u);
    EXPECT_EQ(values[1].size(), 6u);
}

TEST_F(LinkRewrite, AFailedAppendKeepsTheOldItems) {
    RecordBuilder b;
    b.Text("old body");
    NOTEHANDLE n = Mail(b);
    const auto before = BodyValues(n);
    link_rewrite_context context{};
    context.job = &job;
    context.note = n;
    const BYTE text[10] = {0x85, 0xFF, 10, 0, 1, 0, 0, 10, 'n', 'w'};
    // No item exists yet, so the first copy has to start one itself; the explicit call after it
    // forces a second.
    ASSERT_EQ(CopyCDUpdatedZV(text, sizeof text, &context), 0);
    ASSERT_EQ(CreateBodyItemZV(&context), 0);
    ASSERT_EQ(CopyCDUpdatedZV(text, sizeof text, &context), 0);
    StoreBodyItemZV(&context);
    OSMemFree(context.current_buffer->handle);  // the second new item cannot be added
    EXPECT_NE(AppendBodyItemsZV(&context, "Body"), 0);
    // The handle is already freed; zero keeps the release from freeing it twice.
    context.current_buffer->handle = 0;
    ReleaseBodyItemsZV(&context);
    // The first new item had no fault of its own, so this also shows that it does not stay behind
    // in the note.
    EXPECT_EQ(BodyValues(n), before);
}

TEST_F(LinkRewrite, MemoryFailuresLeaveTheNoteUnchanged) {
    RecordBuilder b;
    for (int i = 0; i < 40; ++i) b.Text(std::string(2000, 'a'));
    GroupedDocLink(b, zvtest::MakeNoteLink(1, 2, 3));
    NOTEHANDLE n = Mail(b, {}, 30000);
    const auto before = BodyValues(n);
    for (DWORD nth : {1u, 2u, 3u}) {
        ZVPTestFailAllocation(nth);
        const STATUS status = Rewrite(n);
        ZVPTestFailAllocation(0);
        EXPECT_EQ(status, ZV_ERR_NO_MEMORY) << nth;
        EXPECT_EQ(BodyValues(n), before) << nth;
    }
    ASSERT_EQ(Rewrite(n), 0);
    EXPECT_NE(BodyValues(n), before);
}

TEST_F(LinkRewrite, DamagedBodiesAreRefused) {
    NOTEHANDLE n = NewNote();
    const BYTE bad[] = {0x85, 0xFF, 40, 0, 1, 0, 0, 10, 'x', 'y'};  // runs past the value
    ASSERT_EQ(NSFItemAppend(n, 0, "Body", 4, TYPE_COMPOSITE, bad, sizeof bad), 0);
    EXPECT_EQ(Rewrite(n), ZV_ERR_BAD_RICH_TEXT);

    NOTEHANDLE text = NewNote();
    // A Body that is not rich text is no error: the rewrite returns 0 and leaves it as it is.
    SetText(text, "Body", "plain text body");
    EXPECT_EQ(Rewrite(text), 0);
    EXPECT_EQ(Text(text, "Body"), "plain text body");
}

TEST_F(LinkRewrite, FirstPassMarksContentAndStops) {
    // The single link is far below the limit, so the stop comes from the bitmap ahead of it. The
    // status is still 0; job.skip_mail is what tells the caller.
    settings.doclink_limit = 10;
    settings.skip_notes_bitmaps = 1;
    RecordBuilder b;
    b.Bitmap(2, 2, 8, {0, 1, 1, 0}, {0, 0, 0, 255, 255, 255});
    GroupedDocLink(b, zvtest::MakeNoteLink(1, 2, 3));
    NOTEHANDLE n = Mail(b);
    const auto before = BodyValues(n);
    EXPECT_EQ(Rewrite(n), 0);
    EXPECT_EQ(job.bitmaps, 1u);
    EXPECT_EQ(job.skip_mail, 1u);
    EXPECT_EQ(BodyValues(n), before);  // stopped before the link was seen
}

}  // namespace
