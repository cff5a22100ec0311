#include <cstring>
#include <string>

#include "records_fixture.h"
#include "toolkit/session/log_capture.h"
#include "toolkit/session/pool.h"
#include "zvp/charset.h"

using zvtest::Bytes;
using zvtest::RecordBuilder;

namespace {

std::string Lmbcs(const char *utf8) {
    char out[256];
    WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8, static_cast<WORD>(std::strlen(utf8)), out, sizeof out);
    return std::string(out, n);
}

const text_view *View(const record_storage *n) { return static_cast<const text_view *>(n->side); }
std::string ViewText(const record_storage *n) { return std::string(View(n)->text, View(n)->length); }

}  // namespace

TEST_F(BodyTest, FieldOfSeveralItemsLoadsEveryRecordInOrder) {
    RecordBuilder b;
    for (int i = 0; i < 40; ++i) b.PabReference(static_cast<WORD>(i)).Text("run " + std::to_string(i)).Paragraph();
    std::vector<Bytes> values = b.Items(120);
    ASSERT_GT(values.size(), 5u);
    AppendValues(values);

    body_context *body = Load();
    ASSERT_NE(body, nullptr);
    auto nodes = Nodes(body);
    ASSERT_EQ(nodes.size(), b.Records().size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(nodes[i]->sequence, i + 1);
        EXPECT_EQ(nodes[i]->signature, b.Records()[i].signature);
        EXPECT_EQ(AsBytes(nodes[i]->data, nodes[i]->length), b.Records()[i].data);
        EXPECT_EQ(nodes[i]->flags, RECORD_FLAG_IN_BLOCK);  // freed with the body, not alone
        EXPECT_EQ(nodes[i]->side, nullptr);
    }
    auto segments = Segments(body);
    ASSERT_EQ(segments.size(), values.size());
    DWORD expectedFirst = 1;
    for (size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i]->item_index, i);
        EXPECT_EQ(AsBytes(segments[i]->buffer, segments[i]->length), values[i]);
        EXPECT_EQ(segments[i]->first_record, expectedFirst);
        EXPECT_GE(segments[i]->last_record, segments[i]->first_record);
        expectedFirst = segments[i]->last_record + 1;
    }
    EXPECT_EQ(segments.back()->last_record, nodes.size());
    EXPECT_EQ(body->value_type, TYPE_COMPOSITE);
}

TEST_F(BodyTest, TextFieldBecomesOneTextRecordWithTheItemFont) {
    const char list[] = "alpha";
    ASSERT_EQ(NSFItemSetText(note, "Body", list, 5), NOERROR);
    ASSERT_EQ(NSFItemAppendTextList(note, "Body", "beta", 4, TRUE), NOERROR);
    item->priv->text_record_template[4] = 4;  // a monospace default face
    body_context *body = Load();
    auto nodes = Nodes(body);
    ASSERT_EQ(nodes.size(), 1u);
    const std::string expected = "alpha;beta";
    EXPECT_EQ(nodes[0]->signature, SIG_CD_TEXT);
    EXPECT_EQ(nodes[0]->length, 8 + expected.size());
    WSIG header;
    std::memcpy(&header, nodes[0]->data, sizeof header);
    EXPECT_EQ(header.Signature, SIG_CD_TEXT);
    EXPECT_EQ(header.Length, 8 + expected.size());
    EXPECT_EQ(nodes[0]->data[4], 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(nodes[0]->data + 8), expected.size()), expected);
    ASSERT_EQ(Segments(body).size(), 1u);
    EXPECT_EQ(body->first_segment->length, 8 + expected.size());
}

TEST_F(BodyTest, ATextFieldLoadedIntoABodyWithRecordsGoesBehindThem) {
    RecordBuilder b;
    b.Paragraph().Text("kept");
    AppendValues(b.Items());
    body_context *body = Load();
    ASSERT_EQ(Nodes(body).size(), 2u);
    NSFItemDelete(note, "Body", 4);
    ASSERT_EQ(NSFItemSetText(note, "Body", "plain", 5), NOERROR);
    ASSERT_EQ(StoreBodyRecords(item, 0, 0, 0, body), 0);
    auto nodes = Nodes(body);
    ASSERT_EQ(nodes.size(), 3u);  // the earlier records are neither lost nor leaked
    EXPECT_EQ(nodes[2]->signature, SIG_CD_TEXT);
    EXPECT_EQ(nodes[2]->sequence, 3u);
    EXPECT_EQ(nodes[2]->prev, nodes[1]);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(nodes[2]->data + 8), 5), "plain");
}

TEST_F(BodyTest, MimePartsOfAMimeItemStayRaw) {
    item->priv->container_type = RTITEM_CONTAINER_MIME;
    Bytes part1 = {25, 0, 1, 2, 3, 4, 5}, part2 = {25, 0, 9, 8};
    AppendValues({part1, part2}, "Body", TYPE_MIME_PART);
    body_context *body = Load();
    EXPECT_TRUE(Nodes(body).empty());
    auto segments = Segments(body);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(AsBytes(segments[0]->buffer, segments[0]->length), part1);
    EXPECT_EQ(AsBytes(segments[1]->buffer, segments[1]->length), part2);
}

TEST_F(BodyTest, OddRecordsKeepTheirLengthAndAZeroPadByte) {
    RecordBuilder b;
    b.Text("odd").Paragraph();
    AppendValues(b.Items());
    auto nodes = Nodes(Load());
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0]->length, 11u);
    EXPECT_EQ(nodes[0]->data[11], 0);
    EXPECT_EQ(nodes[1]->signature, SIG_CD_PARAGRAPH);
}

TEST_F(BodyTest, GraphicsAndBitmapsRecordWhereTheyLie) {
    CDGRAPHIC graphic{};
    CDBITMAPHEADER bitmap{};
    RecordBuilder first, second;
    first.Paragraph().Add(SIG_CD_GRAPHIC, graphic).Paragraph().Add(SIG_CD_GRAPHIC, graphic);
    second.Add(SIG_CD_BITMAPHEADER, bitmap);
    AppendValues({first.Items()[0], second.Items()[0]});
    auto nodes = Nodes(Load());
    ASSERT_EQ(nodes.size(), 5u);
    auto position = [](record_storage *n) { return *static_cast<image_position *>(n->side); };
    // Inside its item: the offset of the byte behind it (type word 2, paragraph 2, graphic 30).
    EXPECT_EQ(position(nodes[1]).offset, 34u);
    EXPECT_EQ(position(nodes[1]).item_index, 0);
    // Last in its item: the picture continues in the next item.
    EXPECT_EQ(position(nodes[3]).offset, 34u);
    EXPECT_EQ(position(nodes[3]).item_index, 1);
    EXPECT_EQ(position(nodes[4]).offset, 2u);
    EXPECT_EQ(position(nodes[4]).item_index, 1);
}

TEST_F(BodyTest, TableCellsLinkToTheirInnermostTable) {
    CDPRETABLEBEGIN pretable{};
    RecordBuilder b;
    b.TableCell(0, 0, 0, 100);                                          // 0: outside any table
    b.Add(SIG_CD_PRETABLEBEGIN, pretable).TableBegin();                 // 1, 2
    b.TableCell(0, 0, 0, 100).TableCell(0, 1, 100, 200).TableCell(1, 0, 0, 100);  // 3, 4, 5
    b.Add(SIG_CD_NESTEDTABLEBEGIN, CDTABLEBEGIN{});                     // 6
    b.Add(SIG_CD_NESTEDTABLECELL, CDTABLECELL{});                       // 7
    b.Add(SIG_CD_NESTEDTABLEEND, CDTABLEEND{});                         // 8
    b.TableCell(1, 1, 100, 200).TableEnd();                            // 9, 10
    AppendValues(b.Items());
    auto nodes = Nodes(Load());
    ASSERT_EQ(nodes.size(), 11u);
    EXPECT_EQ(nodes[0]->signature, SIG_CD_TABLECELL);
    EXPECT_EQ(nodes[0]->side, nullptr);
    auto links = [](record_storage *n) { return *static_cast<cell_links *>(n->side); };
    EXPECT_EQ(links(nodes[3]).pretable, nodes[1]);
    EXPECT_EQ(links(nodes[3]).table_begin, nodes[2]);
    EXPECT_EQ(links(nodes[7]).table_begin, nodes[6]);
    EXPECT_EQ(links(nodes[7]).pretable, nullptr);
    EXPECT_EQ(links(nodes[9]).table_begin, nodes[2]);
    auto size = [](record_storage *n) { return *static_cast<table_size *>(n->side); };
    EXPECT_EQ(size(nodes[2]).rows, 2);
    EXPECT_EQ(size(nodes[2]).columns, 2);
    EXPECT_EQ(size(nodes[6]).rows, 1);
    EXPECT_EQ(nodes[10]->side, nullptr);
}

// The release reads past the nodes that go back with the record blocks; whatever a node
// came to own after the load is still freed (the sanitizer build reports it otherwise): a
// heap node linked in, a loaded node given data of its own, and one given side data and a
// text buffer from the heap.
TEST_F(BodyTest, ReleaseFreesWhatNodesCameToOwnAfterTheLoad) {
    RecordBuilder b;
    b.Text("one").Text("two").Paragraph();
    AppendValues(b.Items());
    body_context *body = Load();
    auto nodes = Nodes(body);
    ASSERT_EQ(nodes.size(), 3u);

    auto *inserted = new record_storage;
    inserted->data = new BYTE[8]();
    inserted->flags = RECORD_FLAG_OWNS_DATA;
    nodes[0]->InsertRecordAfter(inserted);

    nodes[1]->data = new BYTE[8]();
    nodes[1]->flags |= RECORD_FLAG_OWNS_DATA;

    auto *view = new text_view{new char[4](), 3, nullptr};
    nodes[2]->side = view;
    nodes[2]->flags |= RECORD_FLAG_OWNS_TEXT;

    EXPECT_EQ(ReleaseItemsRecords(session.get(), body), 0);
    EXPECT_EQ(body->head, nullptr);
    EXPECT_EQ(body->record_blocks, nullptr);
    EXPECT_EQ(body->first_segment, nullptr);
}

TEST_F(BodyTest, SideDataFromDirtyRecordBlocksStartsZeroAndGoesWithTheBody) {
    // Pool blocks of the record blocks' size, filled with a pattern and freed: the side data
    // taken from them must still start zero (the table's column count grows from it).
    for (int i = 0; i < 4; ++i) {
        BYTE *dirty = TavixAllocatePtr(session.get(), __LINE__, "test", 65406, 0);
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xA5, 65406);
        TavixDeallocatePtr(session.get(), dirty);
    }
    RecordBuilder b;
    b.TableBegin().TableCell(0, 0, 0, 100).TableCell(0, 1, 100, 200).TableEnd();
    b.Text("caf\xE9 ok").Paragraph();
    AppendValues(b.Items());
    auto nodes = Nodes(Load(0, 0, 1));
    ASSERT_EQ(nodes.size(), 6u);
    const auto &size = *static_cast<table_size *>(nodes[0]->side);
    EXPECT_EQ(size.rows, 1);
    EXPECT_EQ(size.columns, 2);
    for (record_storage *n : nodes)
        EXPECT_EQ(n->flags & RECORD_FLAG_SIDE_IN_BLOCK, n->side ? RECORD_FLAG_SIDE_IN_BLOCK : 0);
    // Released with the body (a heap free of block memory would fail under the sanitizers).
    EXPECT_EQ(ReleaseItemsRecords(session.get(), item->priv->current_body), 0);
}

// Large long-form records are left out of their item's copy and read from the stored
// value: picture segments that convert (more of them in one item than the copy leaves
// out), and an odd record of a signature the conversion does not know, which loads as it
// is stored. With the pool's memory dirtied first, a record read from the copy where it
// left the record out would show the pattern; the stored values stay as they were.
TEST_F(BodyTest, LargeRecordsLoadWholeFromTheStoredValue) {
    Bytes picture(30001);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<BYTE>(i * 7 + i / 251);
    RecordBuilder b;
    b.Text("before").Image(picture, 40, 30, CDIMAGETYPE_GIF, 2101).Text("after");
    ASSERT_GT(b.Records().size(), size_t(RECORD_COPY_GAPS) + 4);
    std::vector<Bytes> values = b.Items();
    ASSERT_EQ(values.size(), 1u);

    Bytes unknown(3001);
    for (size_t i = 0; i < unknown.size(); ++i) unknown[i] = static_cast<BYTE>(0x31 + i % 61);
    unknown[0] = 0x50;  // long form: signature byte, 0, 32-bit length
    unknown[1] = 0x00;
    const DWORD unknownLength = static_cast<DWORD>(unknown.size());
    std::memcpy(&unknown[2], &unknownLength, sizeof unknownLength);
    RecordBuilder tail;
    tail.Text("tail");
    Bytes second = tail.Items()[0];
    second.insert(second.begin() + 2, unknown.begin(), unknown.end());
    second.insert(second.begin() + 2 + static_cast<long>(unknown.size()), BYTE(0));  // pad byte
    values.push_back(second);
    AppendValues(values);

    for (const Bytes &v : values) {
        std::vector<BYTE *> dirty;
        for (int i = 0; i < 4; ++i) {
            const int size = static_cast<int>(v.size()) + 16;
            dirty.push_back(TavixAllocatePtr(session.get(), __LINE__, "test", size, 0));
            ASSERT_NE(dirty.back(), nullptr);
            std::memset(dirty.back(), 0xA5, static_cast<size_t>(size));
        }
        for (BYTE *d : dirty) TavixDeallocatePtr(session.get(), d);
    }

    auto nodes = Nodes(Load());
    ASSERT_EQ(nodes.size(), b.Records().size() + 1 + tail.Records().size());
    for (size_t i = 0; i < b.Records().size(); ++i)
        EXPECT_EQ(AsBytes(nodes[i]->data, nodes[i]->length), b.Records()[i].data) << i;
    const record_storage *loaded = nodes[b.Records().size()];
    EXPECT_EQ(loaded->signature, 0x50);
    EXPECT_EQ(AsBytes(loaded->data, loaded->length), unknown);
    EXPECT_EQ(loaded->data[loaded->length], 0);  // its pad byte
    EXPECT_EQ(AsBytes(nodes.back()->data, nodes.back()->length), tail.Records()[0].data);
    EXPECT_EQ(Values(), values);
    // The large records' data lies apart: each node follows the one before it closely.
    for (size_t i = 1; i < nodes.size(); ++i) {
        const auto gap = reinterpret_cast<uintptr_t>(nodes[i]) - reinterpret_cast<uintptr_t>(nodes[i - 1]);
        EXPECT_LT(gap, 256u) << i;
    }
}

TEST_F(BodyTest, TenthNestedTableTakesOverTheNinthLevel) {
    RecordBuilder b;
    for (int i = 0; i < 10; ++i) b.TableBegin();
    b.TableCell(0, 0, 0, 10);  // 10: in the tenth table
    b.TableEnd();              // closes the ninth level
    b.TableCell(0, 3, 0, 10);  // 12: now in the eighth table
    AppendValues(b.Items());
    auto nodes = Nodes(Load());
    ASSERT_EQ(nodes.size(), 13u);
    EXPECT_EQ(static_cast<cell_links *>(nodes[10]->side)->table_begin, nodes[9]);
    EXPECT_EQ(static_cast<cell_links *>(nodes[12]->side)->table_begin, nodes[7]);
    EXPECT_EQ(static_cast<table_size *>(nodes[7]->side)->columns, 4);
}

TEST_F(BodyTest, TextViews) {
    const std::string wide = Lmbcs("a\xE6\x97\xA5" "b");  // a, U+65E5, b
    ASSERT_GT(wide.size(), 3u);
    RecordBuilder b;
    b.Text("plain").Text(wide);
    AppendValues(b.Items());

    auto plain = Nodes(Load(0, 1, 0));
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(ViewText(plain[0]), "plain");
    EXPECT_EQ(View(plain[0])->text, reinterpret_cast<char *>(plain[0]->data + 8));
    EXPECT_EQ(plain[0]->flags & RECORD_FLAG_OWNS_TEXT, 0);
    EXPECT_EQ(ViewText(plain[1]), wide);

    // The converted view decides when both are asked for.
    body_context *converted = StoreItemsAndRecords(item, 0, 0, nullptr, 1, 1, 0, nullptr);
    auto nodes = Nodes(converted);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0]->side, nullptr);
    ASSERT_NE(nodes[1]->side, nullptr);
    EXPECT_EQ(ViewText(nodes[1]), "a&#26085;b");
    EXPECT_NE(nodes[1]->flags & RECORD_FLAG_OWNS_TEXT, 0);
    CleanupBodyContext(session.get(), converted);
    TavixDeallocatePtr(session.get(), converted);
}

TEST_F(BodyTest, DroppingHighlightEnvelopes) {
    RecordBuilder b;
    b.Begin(SIG_CD_TEXT).Color(255, 0, 0).Text("red").End(SIG_CD_TEXT).Begin(SIG_CD_V4HOTSPOTBEGIN).Paragraph();
    AppendValues(b.Items());
    auto nodes = Nodes(Load(1));
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0]->signature, SIG_CD_TEXT);
    EXPECT_EQ(nodes[1]->signature, SIG_CD_BEGIN);
    EXPECT_EQ(nodes[2]->sequence, 3u);
    EXPECT_EQ(item->priv->current_body->first_segment->last_record, 6u);  // dropped records count
}

namespace {

// Overwrites the stored 16-bit length of the word-form record at `offset` of a value.
void SetWordLength(Bytes &value, size_t offset, WORD length) {
    value[offset + 2] = static_cast<BYTE>(length);
    value[offset + 3] = static_cast<BYTE>(length >> 8);
}

}  // namespace

class DamagedBody : public BodyTest {
protected:
    void SetUp() override {
        BodyTest::SetUp();
        ASSERT_EQ(NSFItemSetText(note, "Subject", "Quarterly figures", 17), NOERROR);
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteGetInfo(note, _NOTE_ID, &noteId);
        // Each value: paragraph (at 2), text "abc" (at 4, 11 bytes + pad), paragraph (at 16).
        RecordBuilder b;
        b.Paragraph().Text("abc").Paragraph();
        value = b.Items()[0];
    }

    std::vector<WORD> LoadedSignatures() {
        std::vector<WORD> out;
        for (record_storage *n : Nodes(Load())) out.push_back(n->signature);
        return out;
    }

    NOTEID noteId = 0;
    Bytes value;
};

TEST_F(DamagedBody, CorruptRecordDropsTheRestOfItsItem) {
    Bytes damaged = value;
    SetWordLength(damaged, 4, 200);
    AppendValues({damaged, value});
    LogCapture log;
    EXPECT_EQ(LoadedSignatures(), (std::vector<WORD>{0x81, 0x81, 0xFF85, 0x81}));
    auto corrupt = log.with("Corrupt rich text record #1 of length 200 in NoteID=" + std::to_string(noteId));
    ASSERT_EQ(corrupt.size(), 1u);
    EXPECT_EQ(corrupt[0].rfind(std::string(session->product_name) + ": ", 0), 0u);
    EXPECT_EQ(log.with("[INF} Subject='Quarterly figures'").size(), 1u);
}

TEST_F(DamagedBody, CorruptRecordInALaterItemIsHandledAlike) {
    Bytes damaged = value;
    SetWordLength(damaged, 4, 200);
    AppendValues({value, damaged, value});
    LogCapture log;
    EXPECT_EQ(LoadedSignatures(), (std::vector<WORD>{0x81, 0xFF85, 0x81, 0x81, 0x81, 0xFF85, 0x81}));
    EXPECT_EQ(log.with("Corrupt rich text record #4 of length 200").size(), 1u);
}

TEST_F(DamagedBody, RecordOfLengthOneIsInvalid) {
    Bytes damaged = value;
    damaged[5] = 0x01;  // the text record's header now reads as byte form: signature 0x85, length 1
    AppendValues({damaged});
    LogCapture log;
    EXPECT_EQ(LoadedSignatures(), (std::vector<WORD>{0x81}));
    EXPECT_EQ(log.with("Invalid rich text record #1 of length 1 in NoteID=").size(), 1u);
}

TEST_F(DamagedBody, RecordShorterThanItsHeaderIsInvalid) {
    // A long-form record claiming 3 bytes ends its item; were it kept, the saved field would
    // put the next item's paragraph inside its 32-bit length and lose it on the next load.
    const Bytes shortLong = {TYPE_COMPOSITE, 0, 0x81, 0x02, 0x02, 0x00, 0x03, 0x00};
    const Bytes paragraph = {TYPE_COMPOSITE, 0, 0x81, 0x02};
    AppendValues({shortLong, paragraph});
    LogCapture log;
    EXPECT_EQ(LoadedSignatures(), (std::vector<WORD>{0x81, 0x81}));
    EXPECT_EQ(log.with("Invalid rich text record #1 of length 3 in NoteID=").size(), 1u);

    // The word form likewise (a 16-bit length below 4), in a later item.
    NSFItemDelete(note, "Body", 4);
    CleanupBodyContext(session.get(), item->priv->current_body);
    TavixDeallocatePtr(session.get(), item->priv->current_body);
    AppendValues({value, {TYPE_COMPOSITE, 0, 0x85, 0xFF, 0x03, 0x00, 0x81, 0x02}});
    EXPECT_EQ(LoadedSignatures(), (std::vector<WORD>{0x81, 0xFF85, 0x81}));
    EXPECT_EQ(log.with("Invalid rich text record #3 of length 3 in NoteID=").size(), 1u);
}

TEST_F(DamagedBody, RejectedHeaderEndsTheFieldInTheFirstItemAndTheItemLater) {
    Bytes zero = value;
    SetWordLength(zero, 4, 0);
    AppendValues({zero, value});
    // The load fails as a whole: the paragraph read before the rejected header must not
    // pass for the field.
    EXPECT_EQ(Load(), nullptr);
    body_context body{};
    body.note = note;
    body.item_name = "Body";
    EXPECT_EQ(StoreBodyRecords(item, 0, 0, 0, &body), 546);
    EXPECT_NE(body.head, nullptr);  // what the loader read before it stopped
    CleanupBodyContext(session.get(), &body);

    NSFItemDelete(note, "Body", 4);
    CleanupBodyContext(session.get(), item->priv->current_body);
    TavixDeallocatePtr(session.get(), item->priv->current_body);
    AppendValues({value, zero, value});
    EXPECT_EQ(LoadedSignatures(), (std::vector<WORD>{0x81, 0xFF85, 0x81, 0x81, 0x81, 0xFF85, 0x81}));
}

TEST_F(DamagedBody, RecordTooLongToConvertIsLeftOut) {
    RecordBuilder b;
    b.Text(std::string(64492, 'x')).Paragraph();  // a 64,500-byte text record
    AppendValues(b.Items());
    LogCapture log;
    EXPECT_EQ(LoadedSignatures(), (std::vector<WORD>{0x81}));
    EXPECT_EQ(log.with("Rich text record #1 of type 65413 and length 64500").size(), 1u);
}

TEST_F(DamagedBody, RecordLongerThanAnyStoredRecordIsSkippedWhole) {
    // A long-form record of 65,420 bytes between two paragraphs: its length is above what
    // a stored record may have, so it is reported and skipped whole, and the paragraph
    // behind it is still read (not bytes from inside it).
    Bytes big(2 + 2 + 65420 + 2, 0);
    big[0] = 0x01;  // type word TYPE_COMPOSITE
    big[2] = 0x81;
    big[3] = 0x02;  // paragraph, byte form, length 2
    const size_t at = 4;
    big[at] = 0x99;  // graphic record, long form
    big[at + 2] = static_cast<BYTE>(65420 & 0xFF);
    big[at + 3] = static_cast<BYTE>(65420 >> 8);
    for (size_t i = at + 6; i < at + 65420; ++i) big[i] = 0x81;  // looks like records if misread
    big[at + 65420] = 0x81;
    big[at + 65421] = 0x02;
    AppendValues({big});
    LogCapture log;
    EXPECT_EQ(LoadedSignatures(), (std::vector<WORD>{0x81, 0x81}));
    EXPECT_EQ(log.with("Corrupt rich text record #1 of length 65420 in NoteID=").size(), 1u);
    EXPECT_EQ(log.with("[INF} Subject='Quarterly figures'").size(), 1u);
}

TEST_F(BodyTest, LoadingNeedsAnItemANoteAndAName) {
    EXPECT_EQ(StoreItemsAndRecords(nullptr, 0, 0, nullptr, 0, 0, note, "Body"), nullptr);
    TavixRTItem unbound(session.get());
    EXPECT_EQ(StoreItemsAndRecords(&unbound, 0, 0, nullptr, 0, 0, 0, nullptr), nullptr);
    EXPECT_EQ(StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, note, nullptr), nullptr);
    EXPECT_EQ(StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, note, "0Body"), nullptr);
    // A missing field loads as an empty body.
    body_context *body = Load();
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->head, nullptr);
    EXPECT_EQ(body->first_segment, nullptr);
}

TEST_F(BodyTest, ReleasingABodyReturnsEveryBlockToThePool) {
    RecordBuilder b;
    for (int i = 0; i < 30; ++i) b.Text(std::string(1000, 'a' + i % 26)).Paragraph();
    AppendValues(b.Items(8000));
    Load(0, 1, 0);  // conversion buffers now allocated
    auto inUse = [&] {
        DWORD n = 0;
        TavixCheckAllocated(session.get(), nullptr, nullptr, &n, nullptr);
        return n;
    };
    const DWORD withBody = inUse();
    body_context *second = StoreItemsAndRecords(item, 0, 0, nullptr, 1, 0, 0, nullptr);
    EXPECT_GT(inUse(), withBody);
    EXPECT_EQ(CleanupBodyContext(session.get(), second), 0);
    TavixDeallocatePtr(session.get(), second);
    EXPECT_EQ(inUse(), withBody);
    // A released body can be loaded again.
    EXPECT_EQ(ReleaseItemsRecords(session.get(), item->priv->current_body), 0);
    EXPECT_EQ(StoreBodyRecords(item, 0, 0, 0, item->priv->current_body), 0);
    EXPECT_EQ(Nodes(item->priv->current_body).size(), 60u);
}

TEST_F(BodyTest, RecordBlocksServeAnySizeAndGoBackWhole) {
    auto inUse = [&] {
        DWORD n = 0;
        TavixCheckAllocated(session.get(), nullptr, nullptr, &n, nullptr);
        return n;
    };
    const DWORD before = inUse();
    body_context body{};
    auto *a = static_cast<BYTE *>(TakeFromRecordBlocks(session.get(), &body, 10));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
    // Larger than a block: a block of its own, and the block being filled goes on.
    auto *big = static_cast<BYTE *>(TakeFromRecordBlocks(session.get(), &body, 100000));
    ASSERT_NE(big, nullptr);
    std::memset(big, 0x5A, 100000);
    auto *b = static_cast<BYTE *>(TakeFromRecordBlocks(session.get(), &body, 10));
    EXPECT_EQ(b, a + 16);
    EXPECT_EQ(inUse(), before + 2);
    // Record data: small beside the nodes, large in a block of its own kind, so that the
    // next node still follows the last one.
    auto *small = static_cast<BYTE *>(TakeRecordDataFromBlocks(session.get(), &body, 40));
    EXPECT_EQ(small, b + 16);
    auto *large = static_cast<BYTE *>(TakeRecordDataFromBlocks(session.get(), &body, 20000));
    ASSERT_NE(large, nullptr);
    std::memset(large, 0x5A, 20000);
    auto *large2 = static_cast<BYTE *>(TakeRecordDataFromBlocks(session.get(), &body, 20000));
    EXPECT_EQ(large2, large + 20000);
    EXPECT_EQ(TakeFromRecordBlocks(session.get(), &body, 48), small + 40);
    EXPECT_NE(body.record_data_blocks, nullptr);
    EXPECT_EQ(inUse(), before + 3);
    ReleaseRecordBlocks(session.get(), &body);
    EXPECT_EQ(body.record_blocks, nullptr);
    EXPECT_EQ(body.record_data_blocks, nullptr);
    EXPECT_EQ(inUse(), before);
}
