#include <string>

#include "records_fixture.h"
#include "toolkit/session/pool.h"
#include "zvp/odslayout.h"
#include "zvp/testhooks.h"

using zvtest::Bytes;
using zvtest::RecordBuilder;

namespace {

// Index of the first differing byte, for readable failures.
size_t FirstDifference(const Bytes &a, const Bytes &b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

// A MIME part value: type word, canonical part header, boundary, headers, body.
Bytes MimePart(const std::string &boundary, const std::string &headers, const std::string &body) {
    MIME_PART part{};
    part.Version = 2;
    part.Flags = MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS;
    part.PartType = MIME_PART_BODY;
    part.BoundaryLen = static_cast<WORD>(boundary.size());
    part.HeadersLen = static_cast<WORD>(headers.size());
    part.ByteCount = static_cast<WORD>(boundary.size() + headers.size() + body.size());
    Bytes value(2 + ODSLength(ODS_MIME_PART));
    value[0] = TYPE_MIME_PART;
    void *at = value.data() + 2;
    ODSWriteMemory(&at, ODS_MIME_PART, &part, 1);
    for (const std::string *s : {&boundary, &headers, &body}) value.insert(value.end(), s->begin(), s->end());
    return value;
}

}  // namespace

class SaveTest : public BodyTest {
protected:
    // Loads the field, deletes its items and writes the body back.
    STATUS Resave() {
        body_context *body = Load();
        EXPECT_NE(body, nullptr);
        NSFItemDelete(note, "Body", 4);
        return SaveBodyItems(body, item);
    }
};

TEST_F(SaveTest, EmptyBodyWritesNoItem) {
    body_context *body = Load();
    EXPECT_EQ(SaveBodyItems(body, item), 0);
    EXPECT_TRUE(Values().empty());
    EXPECT_EQ(SaveBodyItems(nullptr, item), 0);
}

TEST_F(SaveTest, SingleParagraphMakesOneTwoByteItem) {
    RecordBuilder b;
    b.Paragraph();
    AppendValues(b.Items());
    EXPECT_EQ(Resave(), 0);
    EXPECT_EQ(Values(), (std::vector<Bytes>{{1, 0, 0x81, 0x02}}));
}

TEST_F(SaveTest, ItemsCloseBeforeTheyPassTheThreshold) {
    RecordBuilder b;
    b.Text(std::string(30000 - 8, 'a')).Text(std::string(30000 - 8, 'b')).Text(std::string(10000 - 8, 'c'));
    AppendValues(b.Items(65000));
    EXPECT_EQ(Resave(), 0);
    auto values = Values();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].size(), 2u + 30000);
    EXPECT_EQ(values[1].size(), 2u + 30000 + 10000);
    EXPECT_EQ(values[1][2 + 8], 'b');
    EXPECT_EQ(values[1][2 + 30000 + 8], 'c');
}

TEST_F(SaveTest, OddRecordsArePaddedToEvenOffsets) {
    RecordBuilder b;
    b.Text("odd").Paragraph();
    AppendValues(b.Items());
    EXPECT_EQ(Resave(), 0);
    const Bytes expected = {1, 0, 0x85, 0xFF, 11, 0, 1, 0, 0, 10, 'o', 'd', 'd', 0, 0x81, 0x02};
    EXPECT_EQ(Values(), std::vector<Bytes>{expected});
}

TEST_F(SaveTest, EverySignatureSurvivesLoadAndSaveUnchanged) {
    // All inside a table, so that cells keep their signatures; the table records close it.
    RecordBuilder b;
    b.TableBegin();
    for (WORD i = 0; const CDSIGNATUREINFO *info = ZVPCDSignatureAt(i); ++i) {
        WORD s = info->Signature;
        if (s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN || s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND)
            continue;
        Bytes fixed(info->NativeSize);
        for (size_t k = 0; k < fixed.size(); ++k) fixed[k] = static_cast<BYTE>(k * 13 + i);
        if (s == SIG_CD_PABDEFINITION) fixed.resize(CDPABDEFINITION_EXT2_SIZE, 0x11);
        Bytes tail(info->Form == CD_HEADER_BYTE && fixed.size() + 7 > 254 ? 0 : 7, 0xC3);
        b.Add(s, fixed.data(), fixed.size(), tail.data(), tail.size());
    }
    b.Add(SIG_CD_NESTEDTABLEBEGIN, CDTABLEBEGIN{}).Add(SIG_CD_NESTEDTABLEEND, CDTABLEEND{}).TableEnd();
    const std::vector<Bytes> original = b.Items();
    ASSERT_EQ(original.size(), 1u);
    AppendValues(original);
    EXPECT_EQ(Resave(), 0);
    auto saved = Values();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].size(), original[0].size());
    EXPECT_EQ(FirstDifference(saved[0], original[0]), original[0].size());
}

TEST_F(SaveTest, LargeBodyReloadsAsTheSameRecords) {
    RecordBuilder b;
    for (int i = 0; i < 400; ++i) b.PabReference(static_cast<WORD>(i % 7)).Text(std::string(300 + i, 'x')).Paragraph();
    AppendValues(b.Items(20000));
    EXPECT_EQ(Resave(), 0);
    auto values = Values();
    EXPECT_GT(values.size(), 2u);
    for (const Bytes &v : values) EXPECT_LE(v.size(), 2u + BODY_SAVE_THRESHOLD);
    CleanupBodyContext(session.get(), item->priv->current_body);
    TavixDeallocatePtr(session.get(), item->priv->current_body);
    auto nodes = Nodes(Load());
    ASSERT_EQ(nodes.size(), b.Records().size());
    for (size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(AsBytes(nodes[i]->data, nodes[i]->length), b.Records()[i].data);
}

TEST_F(SaveTest, TheLongestLongFormRecordsSaveAsTheyLoaded) {
    // Long-form records are 2 bytes longer in native form: a stored graphic of 64,381 or
    // 64,382 bytes is 64,383 or 64,384 bytes in memory, and must still go back as it came.
    for (size_t tail : {64382u - 30u, 64381u - 30u}) {
        CDGRAPHIC graphic{};
        graphic.DestWidth = 10;
        Bytes data(tail, 0x42);
        RecordBuilder b;
        b.Paragraph().Add(SIG_CD_GRAPHIC, &graphic, sizeof graphic, data.data(), data.size()).Paragraph();
        const std::vector<Bytes> original = b.Items();
        AppendValues(original);
        EXPECT_EQ(Resave(), 0);
        EXPECT_EQ(Values().size(), 2u) << tail;  // the last paragraph in an item of its own
        CleanupBodyContext(session.get(), item->priv->current_body);
        TavixDeallocatePtr(session.get(), item->priv->current_body);
        auto nodes = Nodes(Load());
        ASSERT_EQ(nodes.size(), 3u) << tail;
        EXPECT_EQ(AsBytes(nodes[1]->data, nodes[1]->length), b.Records()[1].data);
        CleanupBodyContext(session.get(), item->priv->current_body);
        TavixDeallocatePtr(session.get(), item->priv->current_body);
        item->priv->current_body = nullptr;
        NSFItemDelete(note, "Body", 4);
    }
}

TEST_F(SaveTest, NoBlockNoItems) {
    RecordBuilder b;
    b.Paragraph();
    AppendValues(b.Items());
    body_context *body = Load();
    DWORD length = 2;
    item->ConvertToCanonicalData(body->head->data, SIG_CD_PARAGRAPH, &length);  // buffers in place
    NSFItemDelete(note, "Body", 4);
    ZVPTestFailAllocation(1);
    EXPECT_EQ(SaveBodyItems(body, item), ERR_MEMORY);
    ZVPTestFailAllocation(0);
    EXPECT_TRUE(Values().empty());
}

namespace {

int rebuilt = 0;

STATUS CountingRebuilder(body_context *body, TavixRTItem *, const item_segment *, BOOL *) {
    ++rebuilt;
    const Bytes marker = {'r', 'e', 'b', 'u', 'i', 'l', 't'};
    return NSFItemAppend(body->note, 0, body->item_name, 4, TYPE_MIME_PART, marker.data(),
                         static_cast<DWORD>(marker.size()));
}

}  // namespace

TEST_F(SaveTest, MimePartsAreWrittenBackPartByPart) {
    item->priv->container_type = RTITEM_CONTAINER_MIME;
    const std::vector<Bytes> parts = {
        MimePart("--b1\r\n", "Content-Type: text/plain\r\n\r\n", "hello"),
        MimePart("--b1\r\n", "Content-Type: TEXT/HTML; charset=UTF-8\r\n\r\n", "<p>hello</p>"),
        MimePart("--b1\r\n", "Content-Type: image/gif\r\n\r\n", "GIF89a"),
    };
    AppendValues(parts, "Body", TYPE_MIME_PART);

    // Without a parsed tree every part goes back as it was loaded.
    EXPECT_EQ(Resave(), 0);
    EXPECT_EQ(Values(), parts);

    // With one, the HTML parts are rebuilt by the importer's hook.
    const MimeHtmlPartRebuilder importers = gRebuildMimeHtmlPart;
    gRebuildMimeHtmlPart = &CountingRebuilder;
    rebuilt = 0;
    int tree = 0;
    body_context *body = item->priv->current_body;
    body->html_document = &tree;
    NSFItemDelete(note, "Body", 4);
    EXPECT_EQ(SaveBodyItems(body, item), 0);
    gRebuildMimeHtmlPart = importers;
    body->html_document = nullptr;
    EXPECT_EQ(rebuilt, 1);
    auto values = Values();
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0], parts[0]);
    EXPECT_EQ(values[1], (Bytes{25, 0, 'r', 'e', 'b', 'u', 'i', 'l', 't'}));
    EXPECT_EQ(values[2], parts[2]);
}

TEST_F(SaveTest, FailedMimeSaveReportsItsStatusAndReleasesTheBody) {
    item->priv->container_type = RTITEM_CONTAINER_MIME;
    AppendValues({MimePart("", "Content-Type: text/plain\r\n\r\n", "x")}, "Body", TYPE_MIME_PART);
    body_context *body = Load();
    ASSERT_NE(body->first_segment, nullptr);
    body->note = 0x7FFFFFF0;  // a handle the platform does not know
    EXPECT_EQ(SaveBodyItems(body, item), ERR_INVALID_HANDLE);
    EXPECT_EQ(body->first_segment, nullptr);
}

TEST_F(SaveTest, SaveReplacesTheFieldAndAFailedSaveLeavesItAsItWas) {
    RecordBuilder b;
    b.Text(std::string(29992, 'a')).Text(std::string(29992, 'b')).Text(std::string(29992, 'c'));
    AppendValues(b.Items(30000));
    body_context *body = Load();
    ASSERT_NE(body, nullptr);

    // Saved without deleting the old items first: the field is replaced, not doubled.
    ASSERT_EQ(SaveBodyItems(body, item), NOERROR);
    const std::vector<Bytes> saved = Values();
    ASSERT_EQ(saved.size(), 3u);  // 30,000-byte records: each would pass 49,022 with the next

    // The save's block, its first item, then the second item fails: the first failing
    // status comes back and the field keeps exactly its earlier items.
    ZVPTestFailAllocation(3);
    EXPECT_EQ(SaveBodyItems(body, item), ERR_MEMORY);
    ZVPTestFailAllocation(0);
    EXPECT_EQ(Values(), saved);
}

TEST_F(SaveTest, ByteFormRecordWhoseNativeLengthPassesItsLengthByteIsLeftOut) {
    // A graphic (0x99, converted with the 8-byte native long header) stored in the byte
    // form: its native form is 2 bytes longer, which a length byte of 253 or 254 cannot
    // hold without turning into a word-form or long-form header. Such a record is left out
    // rather than saved as a header that misreads everything behind it; 252 still fits.
    for (BYTE length : {BYTE(253), BYTE(254), BYTE(252)}) {
        Bytes value = {TYPE_COMPOSITE, 0, 0x81, 0x02, 0x99, length};
        value.resize(4 + length, 0x33);
        if (length & 1) value.push_back(0);
        value.insert(value.end(), {0x81, 0x02});
        AppendValues({value});
        EXPECT_EQ(Resave(), 0);
        body_context *reloaded = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, 0, nullptr);
        std::vector<WORD> signatures;
        for (record_storage *n : Nodes(reloaded)) signatures.push_back(n->signature);
        if (length == 252) {
            EXPECT_EQ(Values(), std::vector<Bytes>{value});
        } else {
            EXPECT_EQ(signatures, (std::vector<WORD>{0x81, 0x81})) << int(length);
        }
        CleanupBodyContext(session.get(), reloaded);
        TavixDeallocatePtr(session.get(), reloaded);
        CleanupBodyContext(session.get(), item->priv->current_body);
        TavixDeallocatePtr(session.get(), item->priv->current_body);
        item->priv->current_body = nullptr;
        NSFItemDelete(note, "Body", 4);
    }
}

TEST_F(SaveTest, ThousandsOfRecordsLoadAndSaveByteIdentical) {
    RecordBuilder b;
    for (int i = 0; i < 1500; ++i) {
        b.PabReference(static_cast<WORD>(i % 9)).Text(std::string(40 + (i * 37) % 500, char('a' + i % 26)));
        b.Paragraph();
    }
    const std::vector<Bytes> original = b.Items(2 + BODY_SAVE_THRESHOLD);  // packed as the save packs
    ASSERT_GT(original.size(), 5u);
    AppendValues(original);
    ASSERT_NE(Load(), nullptr);
    EXPECT_EQ(SaveBodyItems(item->priv->current_body, item), NOERROR);
    const std::vector<Bytes> saved = Values();
    ASSERT_EQ(saved.size(), original.size());
    for (size_t i = 0; i < saved.size(); ++i)
        EXPECT_EQ(FirstDifference(saved[i], original[i]), original[i].size()) << "item " << i;
}
