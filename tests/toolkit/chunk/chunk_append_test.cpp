// Appending other rich text into an item through the chunk: whole items between notes
// (fonts, doclinks, attachments, paragraph ids), parts of items by definition, form
// bodies, duplicated table rows in both modes, and the structure appends (tables,
// paragraphs, hotspots) with their refusals.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "scan_fixture.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/chunk/chunk_append.h"
#include "toolkit/chunk/target_types.h"
#include "toolkit/session/log_capture.h"

using namespace scantest;

namespace {

using Names = std::vector<std::string>;

struct Stored {
    WORD signature;
    std::vector<BYTE> data;
    WORD Word(size_t at) const { return at + 2 <= data.size() ? static_cast<WORD>(data[at] | (data[at + 1] << 8)) : 0; }
    std::string Text() const { return data.size() > 8 ? std::string(data.begin() + 8, data.end()) : std::string(); }
    BYTE Face() const { return data.size() > 4 ? data[4] : 0; }
};

class Appends : public ScanTest {
protected:
    // An item bound to the note's field the way callers bind it, with its default chunk.
    TavixRTItem *Bound(const char *field, NOTEHANDLE n = 0) {
        auto *item = new TavixRTItem(session.get());
        items.push_back(item);
        EXPECT_EQ(item->ConnectBackend(n ? n : note, field, 0), NOERROR);
        item->db_handle = db;
        return item;
    }
    std::vector<Stored> Records(const char *field, NOTEHANDLE n = 0) {
        TavixRTItem *reader = Item(field, n);
        std::vector<Stored> out;
        body_context *body = StoreItemsAndRecords(reader, 0, 0, nullptr, 0, 0, 0, nullptr);
        for (record_storage *r = GetNextCDRecord(body, nullptr); r; r = r->next)
            out.push_back({r->signature, std::vector<BYTE>(r->data, r->data + r->length)});
        CleanupBodyContext(session.get(), body);
        TavixDeallocatePtr(session.get(), body);
        return out;
    }
    std::vector<Stored> Only(const std::vector<Stored> &records, WORD signature) {
        std::vector<Stored> out;
        for (const Stored &r : records)
            if (r.signature == signature) out.push_back(r);
        return out;
    }
    std::vector<std::string> Texts(const char *field, NOTEHANDLE n = 0) {
        std::vector<std::string> out;
        for (const Stored &r : Only(Records(field, n), SIG_CD_TEXT)) out.push_back(r.Text());
        return out;
    }
    // Saves the note and returns its id.
    NOTEID NoteID(NOTEHANDLE n) {
        EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(n, _NOTE_ID, &id);
        return id;
    }
    static CDPABDEFEXT Definition(WORD id, WORD left) {
        CDPABDEFEXT pab{};
        pab.PABID = id;
        pab.LeftMargin = left;
        pab.FirstLineLeftMargin = left;
        pab.Tab[0] = 720;
        return pab;
    }
};

// ---- Items and chunks ----

TEST_F(Appends, AnItemFromAnotherNoteCarriesFacesLinksAttachmentsAndOwnParagraphIds) {
    NOTEHANDLE source = NewNote();
    AppendValue("$Fonts", zvtest::FontTableValue({zvtest::Face(7, 0x20, "Verdana")}), source);
    AppendValue("$Links", zvtest::NoteLinkListValue({zvtest::MakeNoteLink(1, 2, 3)}), source);
    Attach("report.pdf", "report bytes", source);
    RecordBuilder theirs;
    theirs.PabDefinition(Definition(1, 1440)).PabReference(1);
    theirs.Text("kept", FONT_MAKE(3, 0, 0, 10)).Text("mapped", FONT_MAKE(7, 0, 0, 10));
    theirs.PabDefinition(Definition(2, 2880)).PabReference(2).Text("indented");
    theirs.Link(0, "comment");
    FileHotspot(theirs, "report.pdf");
    Append("Body", theirs, 65406, source);

    AppendValue("$Fonts", zvtest::FontTableValue({zvtest::Face(7, 0x10, "Georgia")}));
    RecordBuilder ours;
    ours.PabDefinition(Definition(1, 1440)).PabReference(1).Text("ours");
    Append("Body", ours);
    TavixRTItem *target = Bound("Body");
    TavixRTItem *from = Bound("Body", source);
    target->default_chunk->AppendRTItem(from);
    EXPECT_EQ(target->default_chunk->status, NOERROR);

    const auto records = Records("Body");
    const auto texts = Only(records, SIG_CD_TEXT);
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[0].Text(), "ours");
    EXPECT_EQ(texts[1].Face(), 3);
    EXPECT_NE(texts[2].Face(), 7);  // Verdana has another id in the target's table
    EXPECT_GE(texts[2].Face(), 5);
    // The equal definition is shared; the other moves above the item's highest id.
    std::vector<WORD> ids;
    for (const Stored &r : Only(records, SIG_CD_PABREFERENCE)) ids.push_back(r.Word(2));
    EXPECT_EQ(ids, (std::vector<WORD>{1, 1, 4}));
    EXPECT_EQ(Only(records, SIG_CD_LINK).size(), 0u);
    ASSERT_EQ(Only(records, SIG_CD_LINKEXPORT2).size(), 1u);
    EXPECT_EQ(Attachments(), Names({"report.pdf"}));
    EXPECT_EQ(Attachments(source), Names({"report.pdf"}));
}

TEST_F(Appends, InsertingAnItemPutsItBeforeTheChunkAndLeavesTheFlagClear) {
    RecordBuilder theirs;
    theirs.Text("first");
    Append("Other", theirs);
    RecordBuilder ours;
    ours.Text("second");
    Append("Body", ours);
    TavixRTItem *target = Bound("Body");
    TavixRTItem *from = Bound("Other");
    target->default_chunk->InsertRTItem(from);
    EXPECT_EQ(target->default_chunk->status, NOERROR);
    EXPECT_EQ(target->default_chunk->append, 0u);
    EXPECT_EQ(Texts("Body"), (Names{"first", "second"}));

    // An item that is not connected changes nothing at all.
    TavixRTItem loose(session.get());
    target->default_chunk->status = 77;
    EXPECT_EQ(target->default_chunk->AppendRTItemInternal(&loose, 1, 0), 20017);
    EXPECT_EQ(target->default_chunk->status, 77);
}

TEST_F(Appends, TheSameItemAsSourceIsWalkedInPlaceAndLeftIntact) {
    RecordBuilder ours;
    ours.PabDefinition(Definition(3, 720)).PabReference(3).Text("self");
    Append("Body", ours);
    TavixRTItem *target = Bound("Body");
    target->default_chunk->InsertRTItem(target);
    EXPECT_EQ(target->default_chunk->status, NOERROR);
    EXPECT_EQ(Texts("Body"), (Names{"self", "self"}));
    // The original's definition and reference keep their id.
    const auto references = Only(Records("Body"), SIG_CD_PABREFERENCE);
    ASSERT_FALSE(references.empty());
    EXPECT_EQ(references.back().Word(2), 3);
}

TEST_F(Appends, APartOfAnItemByDefinition) {
    RecordBuilder theirs;
    theirs.PabDefinition(Definition(1, 2000)).PabReference(1).Text("a").Paragraph().Text("b").Paragraph().Text("c");
    Append("Body", theirs);
    RecordBuilder ours;
    ours.PabDefinition(Definition(1, 1440)).PabReference(1).Text("x");
    NOTEHANDLE target = NewNote();
    Append("Body", ours, 65406, target);
    TavixRTItem *item = Bound("Body", target);
    EXPECT_EQ(item->default_chunk->AppendRTChunk("", "scan.nsf", NoteID(note), "Body", "Text 2", 0), NOERROR);
    EXPECT_EQ(Texts("Body", target), (Names{"x", "b"}));
    EXPECT_EQ(item->default_chunk->AppendRTChunk("", "scan.nsf", NoteID(note), "Body", "Table 1", 0), 546);
    EXPECT_EQ(Texts("Body", target), (Names{"x", "b"}));
}

}  // namespace
