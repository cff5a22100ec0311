// The import record list: node layout, the append rule with an insertion point, BEGIN and
// END records, lost allocations, the record store's writer routed into the list, and
// element properties as property text.
#include <new>
#include <string>
#include <vector>

#include "emit_fixture.h"
#include "toolkit/records/record_generators.h"

namespace {

// The record interfaces take BYTE pointers while the test data is written as string literals; the
// cast copies nothing, so the result lives as long as the literal.
const BYTE *Bytes(const char *text) { return reinterpret_cast<const BYTE *>(text); }

}  // namespace

using RecordListTest = EmitTest;

// Two records are made from one template, one of odd length and one with no text, so that the
// unpadded length, the padded buffer and the paragraph's byte count can be told apart.
TEST_F(RecordListTest, TextRecordsKeepOddLengthsPaddedAndCountTowardsTheParagraph) {
    Load("<p>x</p>");
    import->paragraph_text_bytes = 5;
    BYTE templ[8] = {};
    const FONTID font = FONT_MAKE(FONT_FACE_MONOSPACE, FONT_ATTRIB_BOLD, 2, 14);
    // The font id goes to offset 4 of the template, behind the signature word and the length word,
    // which stay zero here because the generator fills them in for the new record.
    std::memcpy(templ + 4, &font, sizeof font);
    ASSERT_EQ(GenerateCDTextToRec("abc", 3, templ, import), 0);
    ASSERT_EQ(GenerateCDTextToRec("", 0, templ, import), 0);
    const std::vector<record_storage *> r = Records();
    ASSERT_EQ(r.size(), 2u);
    // The length is 8 bytes of header and font plus 3 of text. It stays odd; only the buffer
    // behind it is rounded up, to 12 bytes.
    EXPECT_EQ(r[0]->length, 11u);
    EXPECT_EQ(r[0]->flags & RECORD_FLAG_DATA_BEHIND, RECORD_FLAG_DATA_BEHIND);
    EXPECT_EQ(Word(r[0]->data), SIG_CD_TEXT);
    EXPECT_EQ(Word(r[0]->data + 2), 11);
    EXPECT_EQ(r[0]->data[11], 0);  // the pad byte of the even-sized buffer
    EXPECT_EQ(TextOf(r[0]), "abc");
    EXPECT_EQ(r[1]->length, 8u);
    EXPECT_EQ(FontOf(r[1]), font);
    // Each record adds its own length plus 12 to the count: 11 + 12 = 23 for "abc" and 8 + 12 = 20
    // for the empty text, on top of the 5 set above.
    EXPECT_EQ(import->paragraph_text_bytes, 5 + 23 + 20);
    EXPECT_EQ(import->last_record, r[1]);

    // Without a template: face 1 at the base size; right to left gives 0xFFE4.
    FreeList();
    import->base_point_size = 12;
    import->right_to_left = 1;
    // The null template makes the generator take the font from the import's own state, so the base
    // size 12 set above shows up as the last number of the summary.
    ASSERT_EQ(GenerateCDTextToRec("a", 1, nullptr, import), 0);
    EXPECT_EQ(Summary(), (std::vector<std::string>{"RTL 1/00/0/12 a"}));
}

// The insertion point has to move on to each new record. If it stayed on "2", the three new texts
// would come out as c, b, a.
TEST_F(RecordListTest, AppendsAfterTheInsertionPointInOrderAndKeepTheTail) {
    Load("<p>x</p>");
    for (const char *t : {"1", "2", "3", "4"}) ASSERT_EQ(GenerateCDTextToRec(t, 1, nullptr, import), 0);
    record_storage *second = import->record_head->next;
    record_storage *fourth = import->record_tail;
    import->insert_after = second;
    for (const char *t : {"a", "b", "c"}) ASSERT_EQ(GenerateCDTextToRec(t, 1, nullptr, import), 0);
    std::vector<std::string> texts;
    for (const record_storage *r : Records()) texts.push_back(TextOf(r));
    EXPECT_EQ(texts, (std::vector<std::string>{"1", "2", "a", "b", "c", "3", "4"}));
    // Inserting in the middle must leave the tail alone, while last_record follows the newest
    // record and so differs from the tail here.
    EXPECT_EQ(import->record_tail, fourth);
    EXPECT_EQ(TextOf(import->insert_after), "c");
    EXPECT_EQ(import->last_record, import->insert_after);
    // The list stays linked both ways.
    for (record_storage *r = import->record_head; r->next; r = r->next) EXPECT_EQ(r->next->prev, r);
}

TEST_F(RecordListTest, BeginAndEndAreSixByteRecordsNamingTheConstruct) {
    Load("<p>x</p>");
    ASSERT_EQ(GenerateCDBeginToRec(SIG_CD_TEXT, 0, import), 0);
    ASSERT_EQ(GenerateCDEndToRec(SIG_CD_TEXT, 0, import), 0);
    const std::vector<record_storage *> r = Records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]->signature, SIG_CD_BEGIN);
    EXPECT_EQ(r[1]->signature, SIG_CD_END);
    // Both records are the signature byte, the length 6, a zero word and then SIG_CD_TEXT as
    // 0xFF85 with its low byte first. Only the first byte tells BEGIN from END.
    const BYTE begin[6] = {0xDD, 0x06, 0x00, 0x00, 0x85, 0xFF}, end[6] = {0xDE, 0x06, 0x00, 0x00, 0x85, 0xFF};
    ASSERT_EQ(r[0]->length, 6u);
    EXPECT_EQ(std::memcmp(r[0]->data, begin, 6), 0);
    EXPECT_EQ(std::memcmp(r[1]->data, end, 6), 0);
}

// The list holds one good record before the failures, so a half-linked node would show in the
// head, the tail, last_record or the next pointer of that record.
TEST_F(RecordListTest, ALostAllocationIsLoggedMarkedAndLinksNothing) {
    Load("<p>x</p>");
    ASSERT_EQ(GenerateCDTextToRec("a", 1, nullptr, import), 0);
    record_storage *only = import->record_head;
    gImportRecordFailures = 1;
    EXPECT_EQ(GenerateCDTextToRec("b", 1, nullptr, import), 263);
    // The failure count is set again so that the copying path fails as well as the text generator.
    // It is put back to 0 afterwards because it is global and would reach later tests.
    gImportRecordFailures = 1;
    EXPECT_EQ(CopyCDUpdatedToRec(Bytes("\xDD\x06\x00\x00\x85\xFF"), SIG_CD_BEGIN, 6, import), 263);
    gImportRecordFailures = 0;
    EXPECT_TRUE(Logged("Out of memory at"));
    EXPECT_TRUE(Logged(" in html"));
    EXPECT_EQ(import->out_of_memory, 1u);
    EXPECT_EQ(import->record_head, only);
    EXPECT_EQ(import->record_tail, only);
    EXPECT_EQ(import->last_record, only);
    EXPECT_EQ(only->next, nullptr);
}

TEST_F(RecordListTest, TheRoutedWriterAppendsEveryGeneratorsRecordsToTheList) {
    Load("<p>x</p>");
    ASSERT_EQ(GenerateCDTextToRec("1", 1, nullptr, import), 0);
    ASSERT_EQ(GenerateCDTextToRec("2", 1, nullptr, import), 0);
    import->insert_after = import->record_head;
    // From here the writer's records go into the import's list, behind insert_after, until it is
    // routed to null again. The generators called in between know only the writer.
    RouteWriterToImport(&ctx->writer, import);
    ASSERT_EQ(GenerateCDText("routed", 6, nullptr, &ctx->writer), 0);
    ASSERT_EQ(GenerateLinkEnd(ctx.get(), SIG_CD_TEXT), 0);
    RouteWriterToImport(&ctx->writer, nullptr);
    const std::vector<std::string> s = Summary();
    // Two records were there before and three came through the writer. They sit between "1" and
    // "2", since the insertion point was the head.
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0], "TEXT 1/00/0/10 1");
    EXPECT_EQ(s[1], "TEXT 1/00/0/10 routed");
    EXPECT_EQ(s[3], "END FF85");
    EXPECT_EQ(s[4], "TEXT 1/00/0/10 2");
    EXPECT_EQ(import->record_tail, Records().back());
    // Routed records must not reach the item's own body as well, or the output would hold them
    // twice.
    EXPECT_TRUE(item->priv->output_body == nullptr || item->priv->output_body->head == nullptr);
}

TEST_F(RecordListTest, PropertiesStringWritesWholeQuotedPairsOnly) {
    Load("<div id=a style=\"left:10px\">x</div><div id=b style=\"left:O'Neil\">x</div>"
         "<div id=c style='left:a\"b&apos;c'>x</div><div id=d style='top:1px; left:a\"b&apos;c|d'>x</div>"
         "<div id=e style=\"left:1234567890px; top:1234567890px; width:1234567890px\">x</div>");
    const char *const names[] = {"left", "top", nullptr};
    // The quote is the first of ', \" and | that the value does not contain, so the value needs no
    // escaping. The last case has all three in left, and top is still written.
    struct Case {
        int nth;
        std::string expected;
    } const cases[] = {
        {0, "left='10px' "},
        {1, "left=\"O'Neil\" "},
        {2, "left=|a\"b'c| "},
        {3, "top='1px' "},  // a value holding every quote character is left out
    };
    for (const Case &c : cases) {
        char out[256] = "";
        CreatePropertiesStringFromArgs(Find("div", c.nth), names, import->css_rules, import->css_rules_extra, out,
                                       sizeof out);
        EXPECT_EQ(std::string(out), c.expected) << c.nth;
    }
    // A 60-byte output takes whole pairs only, after what it held.
    const char *const three[] = {"left", "top", "width", nullptr};
    // After "x " the left pair takes 20 characters and the top pair 19, which makes 41. The width
    // pair needs 21 more, and 62 do not fit into 60 bytes with the terminator.
    char out[60] = "x ";
    CreatePropertiesStringFromArgs(Find("div", 4), three, nullptr, nullptr, out, sizeof out);
    EXPECT_EQ(std::string(out), "x left='1234567890px' top='1234567890px' ");
}

TEST_F(RecordListTest, ARecordLaidOutInAScratchAreaIsCopiedIntoTheList) {
    Load("<p>x</p>");
    alignas(record_storage) BYTE scratch[sizeof(record_storage) + 16];
    // The fill value makes visible which bytes CreateRecordData clears: byte 5 must turn 0 and
    // byte 6 must keep 0xAA.
    std::memset(scratch, 0xAA, sizeof scratch);
    auto *node = reinterpret_cast<record_storage *>(scratch);
    new (node) record_storage;
    ASSERT_EQ(node->CreateRecordData(SIG_CD_BEGIN, 6, 6), node);
    // The data starts directly behind the node in the same memory, so the scratch area has to be
    // large enough for both.
    EXPECT_EQ(node->data, scratch + sizeof(record_storage));
    EXPECT_EQ(node->data[5], 0);
    EXPECT_EQ(node->data[6], 0xAA);  // only the bytes asked for are cleared
    const BYTE begin[6] = {0xDD, 0x06, 0x00, 0x00, 0x85, 0xFF};
    std::memcpy(node->data, begin, sizeof begin);
    ASSERT_EQ(CopyCDUpdatedToRec(node->data, node->signature, node->length, import), 0);
    EXPECT_EQ(Summary(), (std::vector<std::string>{"BEGIN FF85"}));
    // The list's record needs bytes of its own, because the scratch area is on the stack and ends
    // with this test.
    EXPECT_NE(import->record_head->data, node->data);
}
