// Marking text as pass-through HTML in a loaded body (marked runs, "[<" ... ">]" runs),
// and the small note helpers: data types among items, note reference lists as text.
#include <string>
#include <vector>

#include "scan_fixture.h"
#include "toolkit/chunk/passthru_html.h"
#include "toolkit/chunk/record_helpers.h"

using namespace scantest;

namespace {

// Loads an item into a linked list of records and lets the functions rewrite that list in memory;
// Listing then shows the result as short strings. The body belongs to the fixture and is released
// while the session is still there.
class Passthru : public ScanTest {
protected:
    void TearDown() override {
        // A test that never calls Load has no body. Otherwise the contents are released before the
        // block that holds them.
        if (body) {
            CleanupBodyContext(session.get(), body);
            TavixDeallocatePtr(session.get(), body);
        }
        ScanTest::TearDown();
    }
    void Load(const RecordBuilder &b) {
        Append("Body", b);
        body = StoreItemsAndRecords(Item("Body"), 0, 0, nullptr, 0, 0, 0, nullptr);
        ASSERT_NE(body, nullptr);
    }
    // The list as one line per record: "<" and ">" for HTML begin and end, texts as they are.
    std::vector<std::string> Listing() {
        std::vector<std::string> out;
        for (record_storage *n = body->head; n; n = n->next) {
            if (n->signature == SIG_CD_HTMLBEGIN) out.push_back("<");
            else if (n->signature == SIG_CD_HTMLEND) out.push_back(">");
            else if (n->signature == SIG_CD_TEXT)
                out.emplace_back(reinterpret_cast<const char *>(n->data) + 8, n->length - 8);
            else out.push_back("#");
        }
        return out;
    }
    body_context *body = nullptr;
};

using Lines = std::vector<std::string>;

TEST_F(Passthru, AMarkedRunIsBracketedAndEscaped) {
    RecordBuilder b;
    // The second run opens in one record and closes in the next, so the state must carry across
    // records. Delimiters become square brackets, and only the text between them is escaped. An
    // empty HTML comment follows the bracket in the first run but not in the second, whose text
    // starts with a tag.
    b.Text("{{a<b & \"c\"}}").Text("x {{<p>").Text("y>}} z");
    Load(b);
    ASSERT_EQ(EncodePassthruHTML(body, session.get(), "{{", "}}"), NOERROR);
    EXPECT_EQ(Listing(), (Lines{"[<!-- -->a&lt;b &amp; &quot;c&quot;]", "x [&lt;p&gt;", "y&gt;] z"}));
    // The rewritten record's header follows its new length.
    EXPECT_EQ(body->head->data[2] | (body->head->data[3] << 8), static_cast<int>(body->head->length));
    // Without a start delimiter the call reports an error.
    EXPECT_EQ(EncodePassthruHTML(body, session.get(), nullptr, "}}"), 257);
}

TEST_F(Passthru, ARunInsidePassthroughHtmlIsTakenOutOfTheRegion) {
    RecordBuilder b;
    b.HtmlBegin().Text("<b>{{x").Text("y}}</b>").HtmlEnd();
    Load(b);
    ASSERT_EQ(EncodePassthruHTML(body, session.get(), "{{", "}}"), NOERROR);
    // The region is closed before the first record of the run and opened again after the last,
    // which adds two records. The tags outside the delimiters keep their plain form.
    EXPECT_EQ(Listing(), (Lines{"<", ">", "<b>[<!-- -->x", "y]</b>", "<", ">"}));
}

TEST_F(Passthru, DelimitedRunsAreWrappedAndAnOpenRegionIsClosedAtTheEnd) {
    RecordBuilder b;
    b.Text("[<").Text("b").Text(">]").Text("[<").Text("open");
    Load(b);
    ASSERT_EQ(MarkDelimitedHTML(nullptr, body, nullptr, nullptr), NOERROR);
    // Null markers select the default comments. Each marker takes the place of the square bracket,
    // while the angle bracket stays. The second region has no end delimiter, so it is closed after
    // the last record without an end marker.
    EXPECT_EQ(Listing(), (Lines{"<", "<!--DelimitedStart--><", "b", "><!--DelimitedEnd-->", ">", "<",
                                "<!--DelimitedStart--><", "open", ">"}));
    // A marker too long for the record is not written: the text stays.
    RecordBuilder c;
    c.Text("[<");
    ASSERT_NO_FATAL_FAILURE(Append("Other", c));
    body_context *other = StoreItemsAndRecords(Item("Other"), 0, 0, nullptr, 0, 0, 0, nullptr);
    ASSERT_EQ(MarkDelimitedHTML(nullptr, other, std::string(80, 'm').c_str(), nullptr), NOERROR);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(other->head->data) + 8, other->head->length - 8), "[<");
    // TearDown releases only body, so this second one is released here.
    CleanupBodyContext(session.get(), other);
    TavixDeallocatePtr(session.get(), other);
}

TEST_F(Passthru, NoteHelpers) {
    AppendText("Subject", "s");
    // The value starts with its type word, low byte first: 7E 00 is type 0x007E.
    AppendValue("Parts", Bytes{0x7E, 0x00, 1, 2});
    EXPECT_EQ(IncludesFieldOfType(note, 0x007E), 1);
    EXPECT_EQ(IncludesFieldOfType(note, TYPE_NUMBER), 0);
    EXPECT_EQ(IncludesFieldOfType(0, TYPE_TEXT), 0);

    Bytes list;
    Put16(list, 2);
    for (DWORD w : {1u, 2u, 3u, 4u, 0xA0u, 0xB0u, 0xC0u, 0xD0u}) {
        for (int i = 0; i < 4; ++i) list.push_back(static_cast<BYTE>(w >> (8 * i)));
    }
    char text[80];
    // Each entry is four 32-bit words, and within each pair the second is printed first: 1, 2
    // gives 00000002 00000001. Two entries of 32 hex digits and a two-character separator make 66.
    EXPECT_EQ(ExtractNoteRefList(list.data(), text, sizeof text, "; "), 66u);
    EXPECT_STREQ(text, "00000002000000010000000400000003; 000000B0000000A0000000D0000000C0");
    // An entry is written whole or not at all: the first takes 32 of the 40 bytes, and the 8 left
    // cannot hold another.
    EXPECT_EQ(ExtractNoteRefList(list.data(), text, 40, nullptr), 32u);  // the second does not fit
    Bytes none;
    Put16(none, 0);
    EXPECT_EQ(ExtractNoteRefList(none.data(), text, sizeof text, nullptr), 0u);
    EXPECT_STREQ(text, "");
}

}  // namespace
