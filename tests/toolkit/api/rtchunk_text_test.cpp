// The chunk's text members: appending and inserting text, line breaks, links, setting the
// text of a target; and its queries: text, counts, statistics, digests and the position
// searches.
#include <cstring>
#include <string>

#include "toolkit/chunk/text_fixture.h"

using texttest::TextTest;
using zvtest::RecordBuilder;

namespace {

// Each test builds a small body out of records, binds it to an item, calls the item's chunk and
// then reads the stored records back, so what a call reports and what it wrote are checked apart.
// The two can differ: a link with a malformed replica id returns 0 and leaves its error only in
// the chunk's status. Digests come back through the session's text buffer, which the next digest
// overwrites.
class ChunkText : public TextTest {
protected:
    // Each string becomes a run closed by its own paragraph, so the second string is the target
    // "Text 2".
    void BindText(std::initializer_list<const char *> texts) {
        RecordBuilder b;
        b.PabDefinition(1).PabReference(1);
        for (const char *t : texts) b.Text(t).Paragraph();
        Bind(b);
    }
    // Read through the item on every call, because a test may delete the item and connect a new
    // one.
    TavixRTChunk *chunk() { return item->default_chunk; }
};

TEST_F(ChunkText, AppendedTextKeepsTheLengthGivenAndInsertedTextGoesFirst) {
    BindText({"body"});
    const char line[] = "line";
    // sizeof gives 5, the four letters and the NUL: the length passed decides what is stored, not
    // the terminator.
    EXPECT_EQ(chunk()->AppendText(line, sizeof line, nullptr), 0);  // with its NUL: a line break
    EXPECT_EQ(Texts().back(), std::string("line\0", 5));
    EXPECT_EQ(chunk()->InsertText("first", 5, nullptr), 0);
    // Each insert goes before everything already there, so two inserts end up in reverse order of
    // their calls.
    EXPECT_EQ(chunk()->InsertText("second", 6, nullptr), 0);
    EXPECT_EQ(chunk()->append, 0u);
    const auto texts = Texts();
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 3),
              (std::vector<std::string>{"second", "first", "body"}));
}

TEST_F(ChunkText, ThePermanentPenWritesNewTextInItsFont) {
    BindText({"x"});
    item->PermanentPen = 1;
    EXPECT_EQ(chunk()->AppendText("pen", 3, nullptr), 0);
    const FONTID pen = TextRecords().back().Font();
    EXPECT_TRUE(texttest::Bold(pen));
    // Forty line breaks do not fit one run: the last run holds 32 NULs, one per break, and still
    // carries the pen's font.
    EXPECT_EQ(chunk()->AppendNewLines(40, 0), 0);
    EXPECT_EQ(Texts().back(), std::string(32, '\0'));
    EXPECT_EQ(TextRecords().back().Font(), pen);
}

TEST_F(ChunkText, ALinkWithoutATargetIsRefusedAndABadReplicaIdChangesNothing) {
    BindText({"x"});
    const std::string before = Decoded();
    EXPECT_EQ(chunk()->AppendLink("text", 4, "", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0), 1028);
    // Fifteen digits, one short of a replica id. The call still returns 0, so only the status of
    // 257 tells that no link was written.
    EXPECT_EQ(chunk()->AppendLink("text", 4, "0123456789ABCDE", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0),
              0);
    EXPECT_EQ(chunk()->status, 257);
    EXPECT_EQ(Decoded(), before);
    for (const char *s : chunk()->event_strings) EXPECT_EQ(s, nullptr);
    // The kind is set even though the link was refused: 3 for a replica id, 4 for the URL below.
    EXPECT_EQ(chunk()->link_kind, 3);
    chunk()->AppendLink(nullptr, 0, "http://example.com/", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
    EXPECT_EQ(chunk()->link_kind, 4);
}

TEST_F(ChunkText, LinksAndAnchorsAreWritten) {
    BindText({"x"});
    // A 32-digit note id without a view id is not used: a database link.
    const char *replica = "0123456789ABCDEF";
    const char *noteId = "00000001000000020000000300000004";
    EXPECT_EQ(chunk()->AppendLink(nullptr, 0, replica, "", noteId, nullptr, 0, "*none*", 0, nullptr, 0), 0);
    EXPECT_EQ(chunk()->status, 0);
    const auto links = [this] {
        std::vector<texttest::Stored> out;
        for (const auto &r : Records())
            if (r.signature == SIG_CD_LINKEXPORT2) out.push_back(r);
        return out;
    };
    const auto found = links();
    ASSERT_EQ(found.size(), 1u);
    NOTELINK link;
    // The link follows 4 bytes of record header and takes 40 bytes itself, so the strings after it
    // start at byte 44.
    std::memcpy(&link, found[0].data.data() + 4, sizeof link);
    // The first eight digits of the replica id land in Innards[1] and the last eight in
    // Innards[0].
    EXPECT_EQ(link.File.Innards[1], 0x01234567u);
    EXPECT_EQ(link.File.Innards[0], 0x89ABCDEFu);
    EXPECT_EQ(link.Note.File.Innards[0], 0u);
    EXPECT_EQ(link.View.File.Innards[0], 0u);
    // The popup text by default, and no server hint.
    const std::string texts(found[0].data.begin() + 44, found[0].data.end());
    EXPECT_EQ(texts.substr(0, texts.find('\0')), "Click here to view...");
    EXPECT_EQ(texts[texts.find('\0') + 1], '\0');

    EXPECT_EQ(chunk()->AppendLink("site", 4, "http://example.com/", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0),
              0);
    EXPECT_EQ(chunk()->status, 0);
    EXPECT_EQ(Texts().back(), "site");

    EXPECT_EQ(chunk()->AppendAnchor("here", 4), 0);
    const auto records = Records();
    ASSERT_EQ(records.back().signature, SIG_CD_ANCHOR);
    EXPECT_EQ(std::string(records.back().data.begin() + 12, records.back().data.end()), "here");
    // The anchor's text is a run of its own directly before the anchor record.
    EXPECT_EQ(records[records.size() - 2].signature, SIG_CD_TEXT);
}

TEST_F(ChunkText, SetTextReplacesTheTargetsTextByCharacters) {
    BindText({"one", "two"});
    // Length 0 without a target leaves both runs as they were, as the comparison below shows.
    EXPECT_EQ(chunk()->SetText(nullptr, "x", 0, nullptr), 0);
    // The length counts characters, not bytes: d, e, u, x and the three-byte sequence make 5, so 7
    // bytes are stored and the z is left out.
    EXPECT_EQ(chunk()->SetText("Text 2", "deux\x10\x01\x41z", 5, nullptr), 0);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"one", "deux\x10\x01\x41"}));
    // Null text empties the run but does not remove it.
    EXPECT_EQ(chunk()->SetText("Text 1", nullptr, 0, nullptr), 0);
    EXPECT_EQ(Texts().front(), "");
}

TEST_F(ChunkText, GetTextJoinsTheRunsOrGivesTheFirstWithinTheBuffer) {
    BindText({"one", "two", "three"});
    char buffer[64];
    // 3 + 1 + 3 + 1 + 5 = 13: the separators count, the closing NUL does not.
    EXPECT_EQ(chunk()->GetText("Everything", buffer, sizeof buffer, 1, " "), 13);
    EXPECT_STREQ(buffer, "one two three");
    EXPECT_EQ(chunk()->GetText("Text 2", buffer, sizeof buffer, 0, nullptr), 3);
    EXPECT_STREQ(buffer, "two");
    // A buffer of one byte has room for the NUL alone.
    EXPECT_EQ(chunk()->GetText("Everything", buffer, 1, 1, " "), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(chunk()->GetText("Text 9", buffer, sizeof buffer, 0, nullptr), 0);
}

TEST_F(ChunkText, CountsOfTargetsAndOfWords) {
    RecordBuilder b;
    b.Text("ab cd, 12").Paragraph();
    for (int t = 0; t < 3; ++t) b.TableBegin().TableCell(0, 0, 0, 1440).Text("cell").TableEnd().Paragraph();
    Bind(b);
    EXPECT_EQ(chunk()->GetCount("Table"), 3);
    EXPECT_EQ(chunk()->GetCount("Graphic"), 0);
    // An unknown target name gives -1, while a known one with no match gives 0.
    EXPECT_EQ(chunk()->GetCount("Nonsense"), -1);
    EXPECT_STREQ(chunk()->definition, "Everything");
    TavixRTChunk *first = item->DefineChunk("Text 1");
    // "ab", "cd" and "12" make 3, so digits count as a word; the 9 below is the whole run with its
    // spaces and comma.
    EXPECT_EQ(first->GetRichTextStat(3), 3);
    EXPECT_EQ(first->GetRichTextStat(1), 9);
    delete first;
}

TEST_F(ChunkText, TheRichTextDigestDoesNotDependOnParagraphNumbers) {
    const auto body = [](WORD id) {
        RecordBuilder b;
        b.PabDefinition(id).PabReference(id).Text("same");
        return b;
    };
    Bind(body(1));
    EXPECT_EQ(chunk()->GetRichTextMD5(nullptr), 0);
    // Copied at once, since the next digest is left in the same buffer.
    const std::string first(session->text_buffer, session->text_length);
    EXPECT_EQ(chunk()->GetTextMD5(nullptr), 0);
    const std::string text(session->text_buffer, session->text_length);
    Rebind(body(12));
    EXPECT_EQ(chunk()->GetRichTextMD5(nullptr), 0);
    EXPECT_EQ(std::string(session->text_buffer, session->text_length), first);
    EXPECT_NE(first, text);
}

TEST_F(ChunkText, PositionSearchesFindRunsAndNamedTablesInSimpleChunks) {
    RecordBuilder b;
    // Runs 1 to 3. Both "beta" and "betamax" start with "beta", and the search answers with the
    // earlier one, 2.
    b.Text("alpha").Paragraph().Text("beta").Paragraph().Text("betamax");
    b.Begin(SIG_CD_PRETABLEBEGIN, 1).PreTableBegin(1, 1, 0).IdName("prices").End(SIG_CD_PRETABLEBEGIN);
    b.TableBegin().TableCell(0, 0, 0, 1440).Text("x").TableEnd();
    Bind(b);
    // Answers count text runs, and tables, from the body's first.
    EXPECT_EQ(chunk()->FindTextChunk(1, "beta", 4, "Starts", nullptr), 2u);
    EXPECT_EQ(chunk()->FindTextChunk(1, "max", 3, "Ends", nullptr), 3u);
    EXPECT_EQ(chunk()->FindTextChunk(1, "gamma", 5, "Substr", nullptr), 0u);
    // The name is matched against the one in the record before the table, not against the cell's
    // text.
    EXPECT_EQ(chunk()->FindNamedChunk(1, "Table", "prices", 6, "Exact"), 1u);
    EXPECT_EQ(chunk()->FindNamedChunk(1, "Table", "other", 5, "Exact"), 0u);

    TavixRTChunk *many = item->DefineChunk("Text *");
    // 0 also means not found, so the status is what shows that a chunk of several runs cannot be
    // searched by position.
    EXPECT_EQ(many->FindTextChunk(1, "beta", 4, "Starts", nullptr), 0u);
    EXPECT_EQ(many->status, 20017);
    delete many;
}

}  // namespace

namespace {

// An append either writes its text and line break or reports that it did not: after a
// tabbed table the text follows the table; a Body whose only value holds no records has
// no part for the chunk, so nothing is written, the Body stays as it was and both calls
// fail.
TEST_F(ChunkText, AnAppendWritesItsTextOrFails) {
    RecordBuilder tabbed;
    tabbed.PabDefinition(1).PabReference(1).Text("x").Paragraph();
    tabbed.Begin(SIG_CD_PRETABLEBEGIN, 1).PreTableBegin(1, 1, 4, 0x0080, "Tabs");
    tabbed.TableBegin(0).TableCell(0, 0, 0, 4320).PabReference(1).Text("cell").TableEnd().End(SIG_CD_PRETABLEBEGIN, 1);
    Rebind(tabbed);
    EXPECT_EQ(chunk()->AppendText("after", 5, nullptr), 0);
    // No line breaks and one paragraph: this adds the empty run at the end of the list below.
    EXPECT_EQ(chunk()->AppendNewLines(0, 1), 0);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"x", "cell", "after", ""}));

    delete item;
    // Cleared so that an assertion leaving the test early does not leave a dangling pointer
    // behind.
    item = nullptr;
    // A body can be stored as several items of the same name, so delete until none is left.
    while (NSFItemDelete(note, "Body", 4) == NOERROR) {
    }
    // The item exists with a value of length 0, so connecting succeeds and it is the appends that
    // must report the failure.
    ASSERT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, "", 0), NOERROR);
    item = new TavixRTItem(session.get());
    ASSERT_EQ(item->ConnectBackend(note, "Body", 0), NOERROR);
    const std::string before = Decoded();
    EXPECT_EQ(chunk()->AppendText("after", 5, nullptr), CHUNK_STATUS_NO_CHUNK);
    EXPECT_EQ(chunk()->AppendNewLines(0, 1), CHUNK_STATUS_NO_CHUNK);
    EXPECT_EQ(Decoded(), before);
}

}  // namespace
