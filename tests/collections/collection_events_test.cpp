// The collection's hooks: link questions with their identifiers read from text, export
// names, items, output text collected in the session, and the renderer's output reaching
// the collection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collection_fixture.h"
#include "support/record_builder.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/session/pool.h"
#include "zvp/status.h"

namespace {

// What the hooks saw; one collection's owner at a time.
struct Seen {
    TavixCollection *collection = nullptr;
    WORD kind = 0;
    std::string linkText;
    // Slot 0 holds the link text's length and slots 1 to 3 those of the three further texts, in
    // the order the hook receives them.
    LONG lengths[4] = {};
    TIMEDATE replica{};
    UNID view{}, note{};
    // SeeLink and SeeNames replace this list, while SeeText appends to it, so a run of output
    // blocks is kept in order of arrival.
    std::vector<std::string> texts;
    TavixRTItem *item = nullptr;
};
// The hooks are plain functions with no argument for test data, so they reach the running test's
// record through this pointer. It is set between SetUp and TearDown, and a hook must not run
// outside that span because it dereferences the pointer unchecked.
Seen *gSeen = nullptr;

// Records a null text as "<null>", which keeps it apart from an empty one. The three identifiers
// are dereferenced without a check, so the caller has to pass readable values even where no
// identifier could be read. Setting AnswerKind lets the test see that a hook can leave its answer
// in the collection.
WORD SeeLink(TavixCollection *c, WORD kind, const char *linkText, LONG linkLength, const TIMEDATE *replica,
             const UNIVERSALNOTEID *view, const UNIVERSALNOTEID *note, const char *t1, LONG l1, const char *t2,
             LONG l2, const char *t3, LONG l3) {
    gSeen->collection = c;
    gSeen->kind = kind;
    gSeen->linkText = linkText ? linkText : "<null>";
    gSeen->lengths[0] = linkLength;
    gSeen->lengths[1] = l1;
    gSeen->lengths[2] = l2;
    gSeen->lengths[3] = l3;
    gSeen->replica = *replica;
    gSeen->view = *view;
    gSeen->note = *note;
    gSeen->texts = {t1 ? t1 : "<null>", t2 ? t2 : "<null>", t3 ? t3 : "<null>"};
    c->AnswerKind = 2;
    return 0;
}

// Takes the block by its length and not by a terminator, so a shorter length than the text must
// cut it.
WORD SeeText(TavixCollection *c, const char *text, WORD length) {
    gSeen->collection = c;
    gSeen->texts.emplace_back(text, length);
    return 99;  // carries nothing
}

WORD SeeNames(TavixCollection *c, const char *descriptor, const char *file, const char *exportName) {
    gSeen->collection = c;
    gSeen->texts = {descriptor, file, exportName};
    return 0;
}

// Keeps the bare pointer and never looks into the item.
WORD SeeItem(TavixCollection *c, TavixRTItem *item) {
    gSeen->collection = c;
    gSeen->item = item;
    return 0;
}

class CollectionEvents : public zvtest::CollectionTest {
protected:
    // The base SetUp comes first because it prepares the session and the documents; after that the
    // hooks get this test's own record.
    void SetUp() override {
        CollectionTest::SetUp();
        gSeen = &seen;
    }
    void TearDown() override { gSeen = nullptr; }
    Seen seen;
};

TEST_F(CollectionEvents, LinkQuestionsCarryTheIdentifiersReadFromTheirTexts) {
    // The first eight digits are expected in Innards[1] and the last eight in Innards[0]. Digits
    // of either case count, alone or between two underscores and ".nsf". A colon, a fifteenth
    // digit as the last one, or another leading character leaves both halves zero.
    struct Case {
        const char *linkText;
        DWORD high, low;
    } cases[] = {
        {"0123456789ABCDEF", 0x01234567, 0x89ABCDEF},
        {"__0123456789ABCDEF.nsf", 0x01234567, 0x89ABCDEF},
        {"0123456789abcdef", 0x01234567, 0x89ABCDEF},
        {"a:b", 0, 0},
        {"0123456789ABC:EF", 0, 0},
        {"__0123456789AB:DEF.nsf", 0, 0},
        {"0123456789ABCDE", 0, 0},
        {"x0123456789ABCDEF.nsf", 0, 0},
        {nullptr, 0, 0},
    };
    TavixCollection c(&session);
    c.QueryLinkData = &SeeLink;
    // Eight digits for each of the four words. The distinct values 1 to 4 show up any swap between
    // the File and Note halves or inside them.
    const std::string viewText = "00000001000000020000000300000004";
    for (const Case &k : cases) {
        SCOPED_TRACE(k.linkText ? k.linkText : "<null>");
        // Without this reset a hook that was not called would pass on the values of the case
        // before.
        seen = Seen{};
        // The first two arguments have no counterpart among the hook's parameters. "short" stands
        // where the note's identifier text goes; it is not 32 digits long, so the hook gets an
        // all-zero UNID.
        c.RaiseQueryLinkData("unused", 9, 0, k.linkText, viewText.c_str(), "short", "comment", nullptr, "anchor");
        EXPECT_EQ(seen.collection, &c);
        EXPECT_EQ(seen.replica.Innards[1], k.high);
        EXPECT_EQ(seen.replica.Innards[0], k.low);
        EXPECT_EQ(seen.lengths[0], k.linkText ? static_cast<LONG>(std::strlen(k.linkText)) : 0);
    }
    // The record now holds the last case, the one with a null link text. The view and note texts
    // were the same in all cases, so one look after the loop is enough.
    EXPECT_EQ(seen.view.File.Innards[1], 1u);
    EXPECT_EQ(seen.view.File.Innards[0], 2u);
    EXPECT_EQ(seen.view.Note.Innards[1], 3u);
    EXPECT_EQ(seen.view.Note.Innards[0], 4u);
    EXPECT_TRUE(zvtest::SameUnid(seen.note, UNID{}));
    EXPECT_EQ(seen.texts, (std::vector<std::string>{"comment", "<null>", "anchor"}));
    EXPECT_EQ(seen.lengths[1], 7);
    EXPECT_EQ(seen.lengths[2], 0);
    EXPECT_EQ(seen.lengths[3], 6);
    EXPECT_EQ(c.AnswerKind, 2);

    // A length is the text's length taken in 16 bits.
    const std::string longText(70000, 'x');
    // 70000 wraps to 4464 in 16 bits. The null identifier texts still reach the hook as values it
    // can read.
    c.RaiseQueryLinkData(nullptr, 0, 2, longText.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(seen.kind, 2);
    EXPECT_EQ(seen.lengths[0], 70000 - 65536);
}

TEST_F(CollectionEvents, HooksAreCalledOnlyWhenSet) {
    TavixCollection c(&session);
    c.RaiseQueryLinkData(nullptr, 0, 0, "0123456789ABCDEF", nullptr, nullptr, nullptr, nullptr, nullptr);
    c.RaiseQueryExportNames("Image,gif", "a.gif", "a.gif");
    EXPECT_EQ(c.RaiseActOnText("x", 1), 0);
    // This address is no item. It serves as a non-null pointer that must not be followed while no
    // hook is set.
    c.RaiseActOnResult(reinterpret_cast<TavixRTItem *>(&seen));
    EXPECT_EQ(seen.collection, nullptr);

    c.QueryExportNames = &SeeNames;
    c.RaiseQueryExportNames("File,pdf", "report.pdf", "Report.pdf");
    EXPECT_EQ(seen.texts, (std::vector<std::string>{"File,pdf", "report.pdf", "Report.pdf"}));
    c.ActOnResult = &SeeItem;
    c.RaiseActOnResult(nullptr);
    EXPECT_EQ(seen.item, nullptr);
    TavixRTItem item(&session);
    c.RaiseActOnResult(&item);
    EXPECT_EQ(seen.item, &item);
    c.ActOnText = &SeeText;
    // Two of the three characters are passed on, and the hook's own return value comes back to the
    // caller.
    EXPECT_EQ(c.RaiseActOnText("abc", 2), 99);
    EXPECT_EQ(seen.texts.back(), "ab");
}

TEST_F(CollectionEvents, OverflowTextIsCollectedUntilABlockDoesNotFit) {
    TavixCollection c(&session);
    // Points straight into the session's buffer, so each check below sees what all the calls
    // before it have collected.
    const char *area = reinterpret_cast<const char *>(session.priv->overflow_buffer);
    // There is no terminator here, so the copy must go by the length: five bytes come in, the
    // leading backslash and quote go, and "abc" stays.
    const char first[5] = {'\\', '"', 'a', 'b', 'c'};
    EXPECT_EQ(TavixCollection::OverflowActOnText(&c, first, sizeof first), 0);
    EXPECT_STREQ(area, "abc");
    // The escaped quote is dropped only in front of the first text.
    TavixCollection::OverflowActOnText(&c, first, 2);
    EXPECT_STREQ(area, "abc\\\"");

    const std::string fill(65000 - 5, 'f');
    TavixCollection::OverflowActOnText(&c, fill.data(), static_cast<WORD>(fill.size()));
    ASSERT_EQ(std::strlen(area), 65000u);
    // 65000 + 341 characters do not fit. After that even the single "s" is left out, so the
    // collected text ends at the last block that fitted, without a gap.
    TavixCollection::OverflowActOnText(&c, std::string(341, 'r').data(), 341);
    TavixCollection::OverflowActOnText(&c, "s", 1);
    EXPECT_EQ(std::strlen(area), 65000u);
    EXPECT_EQ(std::string(area, 5), "abc\\\"");

    // Nothing without text, length, collection or session.
    TavixCollection::OverflowActOnText(nullptr, "x", 1);
    TavixCollection::OverflowActOnText(&c, nullptr, 1);
    TavixCollection::OverflowActOnText(&c, "x", 0);
}

TEST_F(CollectionEvents, ABlockThatFillsTheAreaExactlyIsKept) {
    TavixCollection c(&session);
    // The limit itself still counts as fitting. strlen finding the full size shows that the
    // terminator has its place behind the last character.
    const std::string block(COLL_OVERFLOW_LIMIT, 'k');
    TavixCollection::OverflowActOnText(&c, block.data(), static_cast<WORD>(block.size()));
    EXPECT_EQ(std::strlen(reinterpret_cast<const char *>(session.priv->overflow_buffer)), block.size());
}

// ---- The renderer's output ----

class CollectionRender : public CollectionEvents {
protected:
    // A note whose Body holds `text` in runs of 10,000 characters, and a chunk over it.
    TavixRTChunk *BodyChunk(const std::string &text) {
        zvtest::RecordBuilder b;
        b.PabDefinition(1).PabReference(1);
        for (size_t at = 0; at < text.size(); at += 10000) b.Text(text.substr(at, 10000));
        b.Paragraph();
        // EXPECT is used here because the ASSERT macros return without a value, which a function
        // returning a pointer cannot do.
        EXPECT_EQ(NSFNoteCreate(db.h(), &note), NOERROR);
        // The type goes to NSFItemAppend as its own argument, and the first two bytes of each
        // value are left out of both pointer and length.
        for (const zvtest::Bytes &value : b.Items())
            EXPECT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, value.data() + 2,
                                    static_cast<DWORD>(value.size() - 2)),
                      NOERROR);
        // Held in the fixture so that it outlives the use of the returned chunk; TearDown deletes
        // it.
        item = new TavixRTItem(&session);
        EXPECT_EQ(item->ConnectBackend(note, "Body", 0), NOERROR);
        return item->DefineChunk("Everything");
    }
    // The item goes before the note it is connected to. Both members start empty, so a test that
    // ends early is cleaned up as well.
    void TearDown() override {
        delete item;
        if (note) NSFNoteClose(note);
        CollectionEvents::TearDown();
    }
    TavixRTItem *item = nullptr;
    NOTEHANDLE note = 0;
};

TEST_F(CollectionRender, OutputEventsOfARenderGoToTheCollectionsHook) {
    TavixRTChunk *chunk = BodyChunk("hello collection");
    ASSERT_NE(chunk, nullptr);
    TavixCollection c(&session);
    c.ActOnText = &SeeText;
    // The collection is passed along as the receiver of the output. The returned text belongs to
    // the caller and goes back through TavixDeallocatePtr with the same session, also after a
    // failed render.
    char *kept = chunk->GenerateHTML("", "HTML", "OutputToEvent=100 OutputAllToEvent=Yes", 0, &c,
                                     static_cast<FILE *>(nullptr), nullptr, nullptr);
    EXPECT_EQ(chunk->status, 0);
    EXPECT_EQ(seen.collection, &c);
    // The blocks are joined before the search, since the text may be split across two of them.
    std::string all;
    for (const std::string &block : seen.texts) all += block;
    EXPECT_NE(all.find("hello collection"), std::string::npos) << all;
    TavixDeallocatePtr(&session, kept);

    // Without a hook the blocks have nowhere to go: the render fails.
    TavixCollection silent(&session);
    kept = chunk->GenerateHTML("", "HTML", "OutputToEvent=100", 0, &silent, static_cast<FILE *>(nullptr), nullptr,
                               nullptr);
    EXPECT_EQ(chunk->status, 257);
    TavixDeallocatePtr(&session, kept);
}

TEST_F(CollectionRender, ACsvValueCutAtTheFieldLimitLeavesItsCodeInTheCollection) {
    TavixRTChunk *chunk = BodyChunk(std::string(40000, 'v'));
    ASSERT_NE(chunk, nullptr);
    TavixCollection c(&session);
    char *kept = chunk->GenerateHTML("", "Plain Text", "CSV='Yes'", 0, &c, static_cast<FILE *>(nullptr), nullptr,
                                     nullptr);
    // The cut is reported through the collection. The text still comes back, with fewer than 33000
    // of the 40000 characters.
    EXPECT_EQ(c.LastToolkitStatus, 20034);
    ASSERT_NE(kept, nullptr);
    EXPECT_LT(std::strlen(kept), 33000u);
    TavixDeallocatePtr(&session, kept);

    // A fresh collection, so the 20034 from the first render cannot be mistaken for a result of
    // this one.
    TavixCollection unlimited(&session);
    kept = chunk->GenerateHTML("", "Plain Text", "CSV='Yes' CSVFieldSizeLimit='No'", 0, &unlimited,
                               static_cast<FILE *>(nullptr), nullptr, nullptr);
    EXPECT_EQ(unlimited.LastToolkitStatus, 0);
    TavixDeallocatePtr(&session, kept);
}

}  // namespace
