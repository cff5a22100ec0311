// The chunk operation driver: read-only and rewriting operations, the invalid-record check,
// the catalogue's refusals and rewrite decision, the set-up steps, the clean-up pass and an
// operation from the bound note to the saved one.
#include <string>

#include "engine_fixture.h"
#include "toolkit/chunk/row_sort.h"
#include "toolkit/session/log_capture.h"

using namespace enginetest;
using zvtest::RecordBuilder;

namespace {

// Runs chunk operations against an item bound to a real note and compares the stored body, the
// loaded records, the status and the log with what is expected. Tests build a body with
// RecordBuilder, bind it, and replace an action code's hooks through HookScope, so the driver's
// own steps run around a small test action. A read-only run leaves the loaded records in
// current_body, while a successful rewrite commits and leaves it null; a failed rewrite keeps the
// old records and drops output_body. AppendLoaded depends on this, since it adds records that
// exist in memory and not in the note.
class Driver : public EngineTest {
protected:
    // A small body: a paragraph with two texts.
    void BindSmall() {
        // Gives four records: definition 1, reference 2, texts 3 and 4. Tests that append a record
        // count on it becoming number 5.
        RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text("Hello").Text(" world");
        Bind(b);
    }
    // Appends a record of any length and signature to the item's loaded records.
    void AppendLoaded(WORD signature, DWORD length) {
        // Taken by reference, so a body loaded here stays with the item and the next operation
        // walks the appended records too.
        body_context *&body = item->priv->current_body;
        if (!body) body = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, 0, nullptr);
        auto *node = new record_storage;
        node->signature = signature;
        node->length = length;
        node->data = new BYTE[length + 1]();
        node->flags = RECORD_FLAG_OWNS_DATA;
        // The search for the tail starts at the head without a null check, so the bound body must
        // hold at least one record.
        record_storage *last = body->head;
        while (last->next) last = last->next;
        node->sequence = last->sequence + 1;
        last->InsertRecordAfter(node);
    }
};

// A record whose length is set to 0 is left out of the output; returning 0 lets the walk go on to
// the next one.
STATUS DropEverything(chunk_context *, chunk_record *r) {
    r->length = 0;
    return 0;
}

// Calls the driver directly first and then through AlterRichText, because the two report a
// read-only run differently: ProcessChunk leaves CHUNK_STATUS_READ_ONLY in the chunk's status, and
// AlterRichText ends with 0 there.
TEST_F(Driver, AReadOnlyOperationLeaves1298AndTheGatewayTurnsItIntoSuccess) {
    BindSmall();
    const std::string before = Decoded();
    TavixRTChunk *chunk = item->default_chunk;
    chunk->status = 0;
    EXPECT_EQ(ProcessChunk(chunk, note, kReadOnlyCode, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(chunk->status, CHUNK_STATUS_READ_ONLY);
    EXPECT_NE(item->priv->current_body, nullptr);  // loaded, not committed
    EXPECT_EQ(chunk->AlterRichText(kReadOnlyCode, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(chunk->status, 0);
    // The records are still loaded after both runs, so they are committed here to show that a
    // round trip leaves the stored body as it was.
    item->Commit();
    EXPECT_EQ(Decoded(), before);
}

// With each record dropped the output would be empty, yet the stored item must still hold one text
// record.
TEST_F(Driver, ARewriteWithoutOutputLeavesOneEmptyTextRecord) {
    BindSmall();
    const chunk_action_hooks drop = {nullptr, nullptr, DropEverything, nullptr};
    HookScope hooks(kRewriteCode, &drop);
    EXPECT_EQ(Run("Everything", kRewriteCode), 0);
    EXPECT_EQ(item->priv->current_body, nullptr);  // committed
    EXPECT_EQ(item->Modified, 1);
    EXPECT_EQ(StoredSignatures(), std::vector<WORD>{SIG_CD_TEXT});
    // Length 8 is the bare text record, a 4-byte header and a 4-byte font id with no characters.
    // The space after the 8 keeps lengths such as 80 from matching.
    EXPECT_NE(Decoded().find("TEXT 0xFF85 len=8 "), std::string::npos);
}

TEST_F(Driver, ARewriteStopsAtAnInvalidRecordAndAReadOnlyWalkPassesIt) {
    BindSmall();
    // 65537 is two more than a WORD can hold, so this length fits the DWORD of a loaded record but
    // not a 16-bit record length.
    AppendLoaded(SIG_CD_IMAGESEGMENT, 65537);
    HookScope hooks(kReadOnlyCode, &kRecorder);
    EXPECT_EQ(Run("Everything"), 0);
    EXPECT_EQ(gCalls.back(), (Call{'E', 5, SIG_CD_TEXT}));  // the long record was walked

    const std::string before = Decoded();
    {
        LogCapture log;
        EXPECT_EQ(Run("Everything", kRewriteCode), 257);
        ASSERT_EQ(log.with("Invalid RT record length of 65537").size(), 1u);
    }
    // Becomes record 6. 0x51 is 81 in decimal, the number the log line below shows.
    AppendLoaded(0x51, 4);
    {
        LogCapture log;
        // Four steps from the head reach record 5. With its length valid again the rewrite gets
        // past it and stops at the type of record 6 instead.
        item->priv->current_body->head->next->next->next->next->length = 12;  // the long one made short again
        EXPECT_EQ(Run("Everything", kRewriteCode), 257);
        EXPECT_EQ(log.with("Invalid RT record type of 81").size(), 1u);
    }
    EXPECT_EQ(item->priv->output_body, nullptr);
    // The failed rewrites kept the altered records loaded, so they are released by hand and the
    // pointer is cleared, which keeps the item from using released memory.
    ReleaseItemsRecords(session.get(), item->priv->current_body);
    item->priv->current_body = nullptr;
    EXPECT_EQ(Decoded(), before);  // nothing was committed
}

TEST_F(Driver, ARecordShorterThanItsFieldsIsReadWithinItsBytes) {
    BindSmall();
    AppendLoaded(SIG_CD_BEGIN, 2);  // no room for the construct it should carry
    AppendLoaded(SIG_CD_PABDEFINITION, 6);
    HookScope hooks(kReadOnlyCode, &kRecorder);
    EXPECT_EQ(Run("Everything"), 0);
    // Both short records count in the walk: four from the small body and two appended give 6.
    EXPECT_EQ(gCalls.back(), (Call{'E', 6, SIG_CD_TEXT}));
    EXPECT_EQ(Run("Everything", kRewriteCode), 0);  // copied as they stand
    EXPECT_EQ(item->priv->current_body, nullptr);
}

// The action fails at record 3 of 4, when two records have already been passed. The partly built
// body must go, and both the loaded records and the stored item must stay as they were.
TEST_F(Driver, AFailingActionDiscardsTheNewBodyAndKeepsTheOldOne) {
    BindSmall();
    const std::string before = Decoded();
    const chunk_action_hooks failing = {nullptr, nullptr,
                                        [](chunk_context *c, chunk_record *) -> STATUS {
                                            return c->record_number == 3 ? 263 : 0;
                                        },
                                        nullptr};
    HookScope hooks(kRewriteCode, &failing);
    // The chunk is held by the test here, because its status has to be read after the call and
    // before the delete.
    TavixRTChunk *chunk = item->DefineChunk("Everything");
    EXPECT_EQ(chunk->AlterRichText(kRewriteCode, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), 263);
    EXPECT_EQ(chunk->status, 263);
    delete chunk;
    EXPECT_EQ(item->priv->output_body, nullptr);
    ASSERT_NE(item->priv->current_body, nullptr);
    EXPECT_EQ(item->priv->current_body->head->signature, SIG_CD_PABDEFINITION);
    EXPECT_EQ(Decoded(), before);
}

TEST_F(Driver, TheRewriteDecisionFollowsTheCatalogue) {
    // Code, and whether it rewrites, as the catalogue lists them.
    const struct {
        WORD code;
        WORD rewrites;
    } cases[] = {{1, 0},    {6, 1},    {9, 0},    {10, 1},   {37, 0},   {49, 1},   {55, 1},   {74, 0},
                 {88, 1},   {2304, 0}, {2315, 0}, {2330, 0}, {2351, 1}, {2366, 1}, {2367, 0}, {2368, 0},
                 {2385, 1}, {2398, 0},  {2405, 1}, {2407, 0}, {2414, 0}, {2419, 0}, {2421, 0}, {2436, 0},
                 {2437, 1}, {2601, 0},  {2644, 0}, {2807, 1}, {2823, 0}, {2825, 0}, {2826, 0}, {2828, 1}};
    for (const auto &c : cases) EXPECT_EQ(ActionRewrites(c.code, 0), c.rewrites) << c.code;
    EXPECT_EQ(ActionRewrites(2386, 2804), 0);
    EXPECT_EQ(ActionRewrites(2819, 2818), 0);
    EXPECT_EQ(action_parameter_table[0][0], 2351u);
    // These checks pin rows by position: one row added or removed before index 99 would shift 2801
    // and fail here.
    EXPECT_EQ(action_parameter_table[99][0], 2801u);
    EXPECT_EQ(action_parameter_table[127][0], 2829u);

    WORD count = 0;
    const chunk_action *rows = ChunkActionTable(&count);
    // Codes must rise strictly from row to row, so a duplicate code fails as well as a wrong
    // order.
    for (WORD i = 1; i < count; ++i) EXPECT_LT(rows[i - 1].code, rows[i].code);
    EXPECT_EQ(FindChunkAction(3), nullptr);
    EXPECT_TRUE(ChunkActionAvailable(1) && ChunkActionAvailable(2419) && ChunkActionAvailable(2315));
}

// Code 3 has no row in the catalogue, as the test above shows. The refusal must come before the
// records are loaded, which is why current_body is still null afterwards.
TEST_F(Driver, AnUnknownActionIsRefusedBeforeTheItemIsTouched) {
    BindSmall();
    for (WORD code : {WORD(3), WORD(2900)}) {
        // A new capture for each code, so that the count of one log line holds for that code
        // alone.
        LogCapture log;
        TavixRTChunk *chunk = item->DefineChunk("Everything");
        EXPECT_EQ(chunk->AlterRichText(code, 0, 0, 0, 0, "x", nullptr, nullptr, nullptr), CHUNK_STATUS_UNAVAILABLE);
        EXPECT_EQ(chunk->status, CHUNK_STATUS_UNAVAILABLE);
        EXPECT_EQ(item->priv->current_body, nullptr);
        EXPECT_EQ(log.with("is not available").size(), 1u) << code;
        delete chunk;
    }
}

TEST_F(Driver, AnItemWhoseRichTextItemIsMissingIsAFailure) {
    BindSmall();
    // The item object stays bound while its stored item goes, so the operation finds nothing to
    // load and must not create a new Body.
    NSFItemDelete(note, "Body", 4);
    TavixRTChunk *chunk = item->default_chunk;
    EXPECT_EQ(chunk->AlterRichText(kRewriteCode, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
              CHUNK_STATUS_NO_CHUNK);
    EXPECT_EQ(chunk->status, CHUNK_STATUS_NO_CHUNK);
    EXPECT_FALSE(NSFItemIsPresent(note, "Body", 4));  // nothing was written
}

TEST_F(Driver, TheParagraphIdBaseIsTheHighestIdOrFifty) {
    BindSmall();
    // Cleared first, so that the 1 expected below can only come from this run.
    session->priv->pabid_base = 0;
    EXPECT_EQ(Run("Everything", 37), 0);
    EXPECT_EQ(session->priv->pabid_base, 1);
    delete item;
    NSFItemDelete(note, "Body", 4);
    RecordBuilder b;
    b.Text("no definitions");
    Bind(b);
    EXPECT_EQ(Run("Everything", 37), 0);
    // The base was 1 before this run, so 50 shows that a body without definitions sets the value
    // anew and doesn't keep the old one.
    EXPECT_EQ(session->priv->pabid_base, 50);
    delete item;
    NSFItemDelete(note, "Body", 4);
    RecordBuilder c;
    // The higher id comes first, so the expected 7 is the maximum and not the last id read. It
    // also replaces the larger 50 of the run before.
    c.PabDefinition(7).PabDefinition(3).PabReference(3).Text("x");
    Bind(c);
    EXPECT_EQ(Run("Everything", 37), 0);
    EXPECT_EQ(session->priv->pabid_base, 7);
}

std::string gWikiOpen, gWikiClose, gSorted;
// Copies the values into globals, as the tests compare them after the operation has returned.
// Clearing gSorted first keeps a repeated call from adding the rows twice.
STATUS Capture(chunk_context *c, chunk_record *) {
    gWikiOpen = c->wiki_open;
    gWikiClose = c->wiki_close;
    gSorted.clear();
    for (WORD i = 0; i < c->sort_count; ++i) gSorted += std::string(c->sort_entries[i].text) + "|";
    return 0;
}

TEST_F(Driver, WikiDelimitersComeFromExactlyFourCharacters) {
    BindSmall();
    const chunk_action_hooks capture = {nullptr, Capture, nullptr, nullptr};
    HookScope hooks(kReadOnlyCode, &capture);
    // Four characters split in the middle, "[[" and "]]". Three or five leave both delimiters
    // empty, with no partial result.
    const struct {
        const char *options, *open, *close;
    } cases[] = {{"WikiDelimiters=[[]]", "[[", "]]"}, {"WikiDelimiters=[[]", "", ""}, {"WikiDelimiters=[[]]]", "", ""},
                 {nullptr, "", ""}};
    for (const auto &c : cases) {
        session->priv->call_options = c.options;
        EXPECT_EQ(Run("Everything"), 0);
        EXPECT_EQ(gWikiOpen, c.open) << (c.options ? c.options : "none");
        EXPECT_EQ(gWikiClose, c.close);
    }
    // The options belong to the session and not to one chunk, so they are taken away again after
    // the last case.
    session->priv->call_options = nullptr;
}

// Row entries as a collecting action leaves them in the chunk.
void GiveRows(ZADLsiSession *session, TavixRTChunk *chunk, std::vector<const char *> texts) {
    // Uses the session's allocator for the array and for each text, because the chunk takes them
    // over and releases them itself.
    auto *entries = reinterpret_cast<row_sort_entry *>(
        TavixAllocatePtr(session, __LINE__, "test", static_cast<int>(texts.size() * sizeof(row_sort_entry)), 1));
    for (size_t i = 0; i < texts.size(); ++i) {
        entries[i].first = entries[i].last = static_cast<DWORD>(i + 1);
        entries[i].text = TavixAllocatePtrAndCopy(session, __LINE__, "test", texts[i], 0);
        entries[i].text_length = static_cast<WORD>(std::strlen(texts[i]));
    }
    chunk->priv->sort_entries = entries;
    chunk->priv->sort_count = static_cast<WORD>(texts.size());
}

TEST_F(Driver, TheRowSortNeedsTwoKeyedRowsAndKeepsEqualKeysInTableOrder) {
    BindSmall();
    const chunk_action_hooks capture = {nullptr, Capture, nullptr, nullptr};
    // The hook sits on the sort code itself, so Capture sees the rows after the driver has put
    // them in order.
    HookScope hooks(2396, &capture);
    TavixRTChunk *chunk = item->DefineChunk("Everything");
    GiveRows(session.get(), chunk, {"b"});
    EXPECT_EQ(chunk->AlterRichText(2396, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), CHUNK_STATUS_NOTHING_TO_SORT);
    delete chunk;  // the entries stay the chunk's and go with it
    chunk = item->DefineChunk("Everything");
    // Two rows are enough by count, but neither has a key text, so there is still nothing to sort.
    GiveRows(session.get(), chunk, {"", ""});
    EXPECT_EQ(chunk->AlterRichText(2396, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), CHUNK_STATUS_NOTHING_TO_SORT);
    delete chunk;

    const struct {
        // The numeric case returns c, a1, b, a2 in the order given: none of these texts starts
        // with a number, so they compare as equal and keep their places.
        const char *options, *order;
    } cases[] = {{nullptr, "a1|a2|b|c|"}, {"reverse", "c|b|a2|a1|"}, {"Numeric", "c|a1|b|a2|"}};
    for (const auto &c : cases) {
        chunk = item->DefineChunk("Everything");
        // Rows are given again for each case because a successful sort takes them from the chunk,
        // as the null check below shows.
        GiveRows(session.get(), chunk, {"c", "a1", "b", "a2"});
        EXPECT_EQ(chunk->AlterRichText(2396, 0, 0, 0, 0, c.options, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(gSorted, c.order) << (c.options ? c.options : "none");
        EXPECT_EQ(chunk->priv->sort_entries, nullptr);
        delete chunk;
    }
    chunk = item->DefineChunk("Everything");
    GiveRows(session.get(), chunk, {"same", "other", "same", "same"});
    EXPECT_EQ(chunk->AlterRichText(2396, 0, 0, 0, 0, "REVERSE", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(gSorted, "same|same|same|other|");
    delete chunk;
}

TEST_F(Driver, TheCleanUpPassDropsEmptyTextsAndEmptyPassthroughBlocks) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("").Text("a").Text("").Text("");
    CDHTMLBEGIN begin{};
    CDHTMLEND end{};
    b.Add(SIG_CD_HTMLBEGIN, begin).Add(SIG_CD_HTMLEND, end).Paragraph();
    b.Add(SIG_CD_HTMLBEGIN, begin).Text("").Add(SIG_CD_HTMLEND, end).Paragraph();
    b.Add(SIG_CD_HTMLBEGIN, begin).Text("<b>").Add(SIG_CD_HTMLEND, end).Add(SIG_CD_HTMLEND, end);
    Bind(b);
    EXPECT_EQ(Run("Everything", 49), 0);
    // The empty texts around "a" go, and so does the first block. The second block loses its begin
    // and end, but a text record remains between the two paragraphs. The third block has content
    // and stays, while the extra end after it is dropped.
    EXPECT_EQ(StoredSignatures(),
              (std::vector<WORD>{SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_TEXT, SIG_CD_PARAGRAPH, SIG_CD_TEXT,
                                 SIG_CD_PARAGRAPH, SIG_CD_HTMLBEGIN, SIG_CD_TEXT, SIG_CD_HTMLEND}));
}

TEST_F(Driver, ARewriteOfTheSecondTableIsSavedWithExactlyTheExpectedRecords) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("intro");
    for (const char *cell : {"first", "second"}) b.TableBegin().TableCell(0, 0, 0, 1440).Text(cell).TableEnd();
    b.Text("end");
    Bind(b);
    HookScope hooks(kRewriteCode, &kRecorder);
    // Texts are dropped just inside the selected part, so "intro", "first" and "end" must survive
    // and "second" must not.
    gDropped = {SIG_CD_TEXT};
    EXPECT_EQ(Run("Table 2", kRewriteCode), 0);
    ASSERT_EQ(item->Save(), 0);
    NSFNoteClose(note);
    note = 0;
    // The id is read before the item is deleted. Reopening the note by it shows that the records
    // reached the database and not just the open note.
    NOTEID id = item->note_id;
    delete item;
    item = nullptr;
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &note), NOERROR);
    const std::string decoded = Decoded();
    std::vector<std::string> kinds;
    for (size_t at = 0; at < decoded.size();) {
        const size_t end = decoded.find('\n', at);
        const std::string line = decoded.substr(at, end - at);
        // Skips the six characters in front of the record name and stops before the length, which
        // leaves for example "TEXT 0xFF85".
        kinds.push_back(line.substr(6, line.find(" len=") - 6));
        // A last line without a line break gives npos, and npos + 1 would wrap to 0 and start the
        // loop again from the top, so that case jumps to the end.
        at = end == std::string::npos ? decoded.size() : end + 1;
    }
    // The record writer puts a paragraph in front of each table it copies.
    EXPECT_EQ(kinds, (std::vector<std::string>{"PABDEFINITION 0xFF82", "PABREFERENCE 0x83", "TEXT 0xFF85",
                                               "PARAGRAPH 0x81", "TABLEBEGIN 0xA3", "TABLECELL 0xA4", "TEXT 0xFF85",
                                               "TABLEEND 0xA5", "PARAGRAPH 0x81", "TABLEBEGIN 0xA3", "TABLECELL 0xA4",
                                               "TABLEEND 0xA5", "TEXT 0xFF85"}))
        << decoded;
    EXPECT_NE(decoded.find("text=\"first\""), std::string::npos);
    EXPECT_EQ(decoded.find("text=\"second\""), std::string::npos);
}

}  // namespace
