// Removing the attachments and OLE objects that rich text shows: a whole field, a range of
// a chunk's records, and attachments by the end of their names.
#include <memory>
#include <string>
#include <vector>

#include "scan_fixture.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/chunk/attachment_removal.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_context.h"

using namespace scantest;

namespace {

using Names = std::vector<std::string>;

class Removal : public ScanTest {
protected:
    // Paragraph and text first, so that the first item is longer than 120 bytes.
    RecordBuilder Lead() {
        RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text("The attachments of this memo are listed below.");
        return b;
    }
    // Two attachments, each shown by a file hotspot of "Body".
    void TwoFileHotspots() {
        Attach("first.txt", "1");
        Attach("second.txt", "2");
        RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text("x");
        FileHotspot(b, "first.txt");
        FileHotspot(b, "second.txt");
        Append("Body", b);
    }
};

TEST_F(Removal, WhatTheFieldShowsGoesAndNothingElse) {
    Attach("keep.txt", "k");
    Attach("Report.PDF", "r");
    Attach("data.csv", "d");
    AttachOle("EXT0001");
    RecordBuilder b = Lead();
    b.HotspotBegin(SIG_CD_HOTSPOTBEGIN, 3, 0x10, "button formula").Text("press").HotspotEnd(SIG_CD_HOTSPOTEND);
    FileHotspot(b, "report.pdf");  // another case than the stored name
    FileHotspot(b, "gone.zip");    // an attachment that is not there
    OleObject(b, "EXT0001");
    OleObject(b, "EXT0404");       // an object that is not there
    FileHotspot(b, "DATA.csv");
    Append("Body", b);
    EXPECT_EQ(RemoveAttachmentsFromItem(Item("Body")), NOERROR);
    EXPECT_EQ(Attachments(), Names({"keep.txt"}));
}

TEST_F(Removal, ALaterItemGoesOnAfterHotspotsThatNameNothing) {
    Attach("a.txt", "a");
    Attach("b.txt", "b");
    RecordBuilder first = Lead();
    FileHotspot(first, "a.txt");
    Append("Body", first);
    RecordBuilder second;
    second.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, 11, 0x1000, "http://example.com/").HotspotEnd();
    FileHotspot(second, "b.txt");
    Append("Body", second);
    EXPECT_EQ(RemoveAttachmentsFromItem(Item("Body")), NOERROR);
    EXPECT_EQ(Attachments(), Names{});
}

TEST_F(Removal, SmallFieldsAndLaterItemsOfAnotherTypeStopTheRemoval) {
    Attach("a.txt", "a");
    RecordBuilder small;
    FileHotspot(small, "a.txt");  // the whole first item is 120 bytes or fewer
    Append("Small", small);
    EXPECT_EQ(RemoveAttachmentsFromItem(Item("Small")), NOERROR);
    EXPECT_EQ(Attachments(), Names({"a.txt"}));

    RecordBuilder lead = Lead();
    Append("Mixed", lead);
    AppendText("Mixed", "plain");
    RecordBuilder third = Lead();
    FileHotspot(third, "a.txt");
    Append("Mixed", third);
    EXPECT_EQ(RemoveAttachmentsFromItem(Item("Mixed")), 257);
    EXPECT_EQ(Attachments(), Names({"a.txt"}));
    EXPECT_EQ(RemoveAttachmentsFromItem(Item("Missing")), NOERROR);
}

TEST_F(Removal, AChunkRemovesOnlyWhatItsRangeShows) {
    Attach("first.txt", "1");
    Attach("second.txt", "2");
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("x");  // records 1-3
    FileHotspot(b, "first.txt");                   // 4-6
    FileHotspot(b, "second.txt");                  // 7-9
    Append("Body", b, 60);                         // over several items: numbers run on
    TavixRTItem *item = Item("Body");
    TavixRTChunk *chunk = item->DefineChunk("Everything");
    ASSERT_NE(chunk, nullptr);
    chunk->error_detail = 99;
    auto context = std::make_unique<chunk_context>();
    context->session = session.get();
    context->writer.item = item;
    context->range_first = 7;
    context->range_last = 9;
    EXPECT_EQ(RemoveAttachmentsFromChunk(chunk, context.get()), NOERROR);
    EXPECT_EQ(chunk->error_detail, 0);
    EXPECT_EQ(Attachments(), Names({"first.txt"}));
    delete chunk;
}

TEST_F(Removal, TheRemoveActionTakesTheAttachmentsOfTheRangeLocatedBefore) {
    TwoFileHotspots();
    TavixRTItem *item = Item("Body");
    TavixRTChunk *chunk = item->DefineChunk("Everything");
    // The remove action's own work (dropping the records) is another part's; the walk
    // alone stands in for it here.
    const chunk_action_hooks *previous = SetChunkActionHooks(2366, &kChunkWalkOnly);
    session->priv->stat_first = 4;  // what a locate for removal leaves
    session->priv->stat_second = 6;
    chunk->AlterRichText(2366, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    SetChunkActionHooks(2366, previous);
    EXPECT_EQ(Attachments(), Names({"second.txt"}));
    delete chunk;
}

TEST_F(Removal, AttachmentsGoByTheEndOfTheirNames) {
    for (const char *name : {"a.pdf", "B.PDF", "notes.txt", ".pdf", "c.pdf"}) Attach(name, "x");
    EXPECT_EQ(RemoveAttachmentByLastPart(note, ".Pdf"), NOERROR);
    EXPECT_EQ(Attachments(), Names({"notes.txt", ".pdf"}));  // a name equal to the ending stays
    EXPECT_EQ(RemoveAttachmentByLastPart(note, ""), 1028);
    EXPECT_EQ(RemoveAttachmentByLastPart(note, nullptr), 1028);
}

}  // namespace

namespace {

TEST_F(Removal, RemovingAChunkTakesTheAttachmentsOfItsFileHotspots) {
    TwoFileHotspots();
    TavixRTChunk *chunk = Item("Body")->DefineChunk("Hotspot 1");
    EXPECT_EQ(chunk->Remove(), NOERROR);
    delete chunk;
    EXPECT_EQ(Attachments(), Names({"second.txt"}));
}

}  // namespace
