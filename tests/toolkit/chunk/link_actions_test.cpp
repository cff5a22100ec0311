// Link and hotspot actions: the doclink properties and their text forms, the doclink
// rewrite (ids of the call only), anchors, buttons, borders, target frames and text turned
// into links.
#include <algorithm>
#include <string>
#include <vector>

#include "toolkit/chunk/text_fixture.h"
#include "toolkit/records/record_generators.h"

namespace {

using texttest::Stored;
using zvtest::RecordBuilder;

// The command that reads a link property; the codes below choose which one. The replica and note
// codes are also used with the rewrite command 2362, to name the id to replace.
constexpr WORD kLinkProperty = 15;
constexpr DWORD kNoteUnid = 2322, kReplicaId = 2323, kViewUnid = 2324, kAnchorText = 2338, kHint = 2339,
                kPopup = 2340, kURL = 2341;

// Tests here bind a small body, send a numbered command to a chunk such as "Everything", and then
// look either at the session's result buffers or at the stored records.
class LinkActionsTest : public texttest::TextTest {
protected:
    // The value begins with its two-byte type, which NSFItemAppend takes as an argument of its
    // own, so the data is passed from offset 2.
    void AddLinks(const std::vector<NOTELINK> &links) {
        const zvtest::Bytes v = zvtest::NoteLinkListValue(links);
        ASSERT_EQ(NSFItemAppend(note, 0, "$Links", 6, TYPE_NOTELINK_LIST, v.data() + 2, static_cast<DWORD>(v.size() - 2)),
                  NOERROR);
    }
    // The answer is left in scratch3, which is emptied first so that the result of an earlier call
    // cannot pass for this one. An empty string thus means that the command succeeded but found
    // nothing.
    std::string Property(DWORD code, const char *definition = "Everything") {
        session->scratch3[0] = '\0';
        EXPECT_EQ(Send(definition, kLinkProperty, code), NOERROR);
        return session->scratch3;
    }
    // a and b become the replica id. The view and note ids are fixed and differ in one word only
    // (0x33 against 0x55), so a mix-up of the two shows in the last digits.
    static NOTELINK Ids(DWORD a, DWORD b) {
        NOTELINK link{};
        link.File.Innards[0] = a;
        link.File.Innards[1] = b;
        link.View.File.Innards[0] = 0x11;
        link.View.File.Innards[1] = 0x22;
        link.View.Note.Innards[0] = 0x33;
        link.View.Note.Innards[1] = 0x44;
        link.Note = link.View;
        link.Note.Note.Innards[0] = 0x55;
        return link;
    }
    // Skips the four bytes of record header. The NOTELINK is 40 bytes long, so the texts start at
    // 44.
    static NOTELINK LinkIn(const Stored &r) {
        NOTELINK link{};
        std::memcpy(&link, r.data.data() + 4, sizeof link);
        return link;
    }
    // The record texts behind a CDLINKEXPORT2's NOTELINK.
    static std::string TextsOf(const Stored &r) { return std::string(r.data.begin() + 44, r.data.end()); }
};

TEST_F(LinkActionsTest, LinkPropertiesAndTheirTextForms) {
    AddLinks({Ids(0xAAAA0001, 0xBBBB0002)});
    RecordBuilder b;
    b.Text("see ").Link(0, "the popup", "server/hint", "anchor name");
    Bind(b);
    // Ids are printed with the second word first: the words AAAA0001 and BBBB0002 read as
    // BBBB0002AAAA0001.
    EXPECT_EQ(Property(kReplicaId), "BBBB0002AAAA0001");
    EXPECT_EQ(Property(kViewUnid), "00000022000000110000004400000033");
    EXPECT_EQ(Property(kNoteUnid), "00000022000000110000004400000055");
    EXPECT_EQ(Property(kPopup), "the popup");
    EXPECT_EQ(Property(kHint), "server/hint");
    EXPECT_EQ(Property(kAnchorText), "anchor name");
}

// The popup text is stored in the link record itself, so number 3 needs no entry for it. The ids
// do need one, and its absence gives empty text, not an error status.
TEST_F(LinkActionsTest, PopupTextNeedsNoLinkEntryWhileTheIdsDo) {
    RecordBuilder b;  // no "$Links" at all
    b.Link(3, "comment only");
    Bind(b);
    EXPECT_EQ(Property(kPopup), "comment only");
    EXPECT_EQ(Property(kReplicaId), "");
    EXPECT_EQ(Property(kHint), "");
}

TEST_F(LinkActionsTest, LinkURLOfAURLHotspot) {
    RecordBuilder b;
    // 21 is the 20 characters of the address plus the zero that ends it; the property comes back
    // without that zero.
    b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_URL, HOTSPOTREC_RUNFLAG_URLDATA,
                   std::string_view("http://example.com/x\0", 21))
        .Text("site")
        .HotspotEnd();
    Bind(b);
    EXPECT_EQ(Property(kURL), "http://example.com/x");
}

TEST_F(LinkActionsTest, RewriteWithNoValueMakesEveryDoclinkSelfContained) {
    AddLinks({Ids(1, 2), Ids(3, 4)});
    RecordBuilder b;
    // The links are numbered against the order of the list, and only the first one has a BEGIN/END
    // pair. A rewrite that paired links by position would be noticed.
    b.Begin(SIG_CD_LINK).Link(1, "pop", "hint", "anc").End(SIG_CD_LINK).Text("x").Link(0, "p2", "h2");
    Bind(b);
    ASSERT_EQ(Send("Everything", 2362), NOERROR);
    const std::vector<Stored> records = Records();
    std::vector<Stored> links;
    for (const Stored &r : records) {
        EXPECT_NE(r.signature, SIG_CD_LINK);
        // A BEGIN or END names the kind of record it encloses, so it must change together with the
        // link or the pair would no longer match its content.
        if (r.signature == SIG_CD_BEGIN || r.signature == SIG_CD_END) {
            EXPECT_EQ(r.Word(4), SIG_CD_LINKEXPORT2);
        }
        if (r.signature == SIG_CD_LINKEXPORT2) links.push_back(r);
    }
    ASSERT_EQ(links.size(), 2u);
    // Number 1 is the second entry, Ids(3, 4), so the first link in the body carries 3 and the
    // second one 1.
    EXPECT_EQ(LinkIn(links[0]).File.Innards[0], 3u);
    // Popup, hint and anchor follow each other, each with its zero: 4 + 5 + 4 = 13 bytes. Only
    // these are compared, whatever comes behind them.
    EXPECT_EQ(TextsOf(links[0]).substr(0, 13), std::string("pop\0hint\0anc\0", 13));
    EXPECT_EQ(LinkIn(links[1]).File.Innards[0], 1u);
    EXPECT_EQ(TextsOf(links[1]).substr(0, 6), std::string("p2\0h2\0", 6));
}

// A doclink written for an earlier document leaves process-wide ids behind; the rewrite
// of another document uses only what its own call gives.
TEST_F(LinkActionsTest, RewriteUsesTheIdsOfItsOwnCallOnly) {
    RecordBuilder first;
    first.Text("first");
    Bind(first);
    TavixRTChunk *chunk = item->DefineChunk("Everything");
    // Writes a link with ids of its own into the first document. None of them may turn up in the
    // second document, which is bound below.
    ASSERT_EQ(chunk->AppendLink("other", 0, "0123456789ABCDEF", "00000000000000000000000000000001",
                                "00000000000000000000000000000002", nullptr, 0, nullptr, 0, nullptr, 0),
              NOERROR);
    delete chunk;

    Rebind(RecordBuilder().DocLink(Ids(7, 8), "mine"));
    ASSERT_EQ(Send("Everything", 2362), NOERROR);
    EXPECT_EQ(Property(kReplicaId), "0000000800000007");

    // A code with a value replaces that one id and leaves the others, so the new replica id is
    // still there after the note id is changed as well.
    ASSERT_EQ(Send("Everything", 2362, kReplicaId, 0, 0, 0, "00000009000000AB"), NOERROR);
    EXPECT_EQ(Property(kReplicaId), "00000009000000AB");
    ASSERT_EQ(Send("Everything", 2362, kNoteUnid, 0, 0, 0, "000000010000000200000003000000FF"), NOERROR);
    EXPECT_EQ(Property(kNoteUnid), "000000010000000200000003000000FF");
    EXPECT_EQ(Property(kReplicaId), "00000009000000AB");
}

// A replica id is 16 hexadecimal digits. The three values are too short, wrong in the last digit,
// and empty; each is refused before the link is touched.
TEST_F(LinkActionsTest, RewriteRefusesAnIdThatIsNotHexadecimal) {
    Bind(RecordBuilder().DocLink(Ids(7, 8), "mine"));
    for (const char *bad : {"0123", "0123456789ABCDEZ", ""})
        EXPECT_EQ(Send("Everything", 2362, kReplicaId, 0, 0, 0, bad), 20017) << bad;
    EXPECT_EQ(Property(kReplicaId), "0000000800000007");
}

TEST_F(LinkActionsTest, ResourceReferenceBecomesOneHoldingItsLink) {
    AddLinks({Ids(5, 6)});
    // Resource of type 2 pointing at $Links entry 0, with server hint, file hint and anchor.
    std::string tail("srv");
    // The parts follow without separators: "srv", "file", two bytes for entry 0, then "anc". Only
    // the lengths in the fixed part (3, 4 and 3) tell where each ends, and the two index bytes are
    // not counted in them.
    tail += "file";
    tail += std::string("\0\0", 2);
    tail += "anc";
    BYTE fixed[28] = {};
    fixed[8] = CDRESOURCE_TYPE_NOTELINK;
    fixed[10] = 2;
    fixed[12] = 3;  // data length: the anchor text after the index
    fixed[14] = 3;
    fixed[16] = 4;
    RecordBuilder b;
    b.Add(SIG_CD_RESOURCE, fixed, sizeof fixed, tail.data(), tail.size());
    Bind(b);
    ASSERT_EQ(Send("Everything", 2362), NOERROR);
    const std::vector<Stored> records = Records();
    const Stored *resource = nullptr;
    for (const Stored &r : records)
        if (r.signature == SIG_CD_RESOURCE) resource = &r;
    ASSERT_NE(resource, nullptr);
    // The flag tells readers that the tail now holds a NOTELINK where the number was. Without it
    // the link's bytes would be taken for a number and an anchor.
    EXPECT_EQ(resource->Word(4) & CDRESOURCE_FLAGS_NOTELINKINLINE, CDRESOURCE_FLAGS_NOTELINKINLINE);
    EXPECT_EQ(Property(kReplicaId), "0000000600000005");
    // For a resource the popup property is answered from the file hint and the hint property from
    // the server hint.
    EXPECT_EQ(Property(kPopup), "file");
    EXPECT_EQ(Property(kHint), "srv");
    EXPECT_EQ(Property(kAnchorText), "anc");
}

// Command 16 reads the anchor and 17 sets it. With two anchors in the body the first is the one
// read, and a text that is too long is refused without losing the earlier name.
TEST_F(LinkActionsTest, AnchorTextReadsTheFirstAndSetsItBounded) {
    Bind(RecordBuilder().Anchor("one").Text("t").Anchor("two"));
    ASSERT_EQ(Send("Everything", 16), NOERROR);
    EXPECT_EQ(std::string(session->text_buffer, session->text_length), "one");
    ASSERT_EQ(Send("Everything", 17, 0, 0, 0, 0, "renamed"), NOERROR);
    ASSERT_EQ(Send("Everything", 16), NOERROR);
    EXPECT_EQ(std::string(session->text_buffer), "renamed");
    const std::string tooLong(5000, 'a');
    EXPECT_NE(Send("Everything", 17, 0, 0, 0, 0, tooLong.c_str()), NOERROR);
    ASSERT_EQ(Send("Everything", 16), NOERROR);
    EXPECT_EQ(std::string(session->text_buffer), "renamed");
}

TEST_F(LinkActionsTest, ButtonTextSetOnEveryButtonKeepingItsFields) {
    Bind(RecordBuilder().Button("first", 2000).Text("x").Button("second", 3000));
    ASSERT_EQ(Send("Everything", 23, 0, 3, 0, 0, "New"), NOERROR);
    std::vector<Stored> buttons;
    for (const Stored &r : Records())
        if (r.signature == SIG_CD_BUTTON) buttons.push_back(r);
    ASSERT_EQ(buttons.size(), 2u);
    // The button's text starts 16 bytes into the record. The word at offset 6 is the number given
    // to the builder and must outlive the change of text.
    EXPECT_EQ(std::string(buttons[0].data.begin() + 16, buttons[0].data.end()).substr(0, 3), "New");
    EXPECT_EQ(buttons[0].Word(6), 2000);
    EXPECT_EQ(buttons[1].Word(6), 3000);
    ASSERT_EQ(Send("Everything", 22), NOERROR);
    EXPECT_EQ(std::string(session->text_buffer, session->text_length), "New");
}

TEST_F(LinkActionsTest, HotspotBorderReadsTheNoBorderFlag) {
    // The stored flag says "no border" and the answer says whether there is one, so a set flag
    // reads as "FALSE".
    for (auto [flags, expected] : {std::pair<DWORD, const char *>{HOTSPOTREC_RUNFLAG_NOBORDER, "FALSE"}, {0, "TRUE"}}) {
        Rebind(RecordBuilder().HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, 1, flags).Text("p").HotspotEnd());
        ASSERT_EQ(Send("Everything", 18), NOERROR);
        EXPECT_STREQ(session->scratch1, expected);
    }
}

TEST_F(LinkActionsTest, TargetFrameWrittenBeforeTheHotspotEndOrChangedInPlace) {
    Bind(RecordBuilder()
             .HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_URL, HOTSPOTREC_RUNFLAG_URLDATA,
                           std::string_view("http://a\0", 9))
             .Text("link")
             .HotspotEnd());
    // 5 is the length of "_self". "_top_" below is just as long, so a second record, not a change
    // of size, is what the count at the end would catch.
    ASSERT_EQ(Send("Hotspot 1", 44, 0, 5, 0, 0, "_self"), NOERROR);
    const std::vector<WORD> signatures = Signatures();
    const auto target = std::find(signatures.begin(), signatures.end(), SIG_CD_TARGET);
    // Must stop the test when nothing is found, since the next line reads the element behind the
    // match.
    ASSERT_NE(target, signatures.end());
    EXPECT_EQ(*(target + 1), SIG_CD_V4HOTSPOTEND);
    ASSERT_EQ(Send("Hotspot 1", 44, 0, 5, 0, 0, "_top_"), NOERROR);
    ASSERT_EQ(Send("Hotspot 1", 43), NOERROR);
    EXPECT_STREQ(session->scratch1, "_top_");
    const std::vector<WORD> after = Signatures();
    EXPECT_EQ(std::count(after.begin(), after.end(), SIG_CD_TARGET), 1);
}

TEST_F(LinkActionsTest, TextToLinksSplitsTheRunAroundEachMatch) {
    Bind(RecordBuilder().Text("a Foo b foo c"));
    TavixRTChunk *chunk = item->DefineChunk("Everything");
    // The address for the new links is handed over before the command runs; 18 is its length.
    chunk->SetEventRetString(1, "http://example.com", 18);
    // Looks for "foo" without regard to case, so "Foo" matches too. "a Foo b foo c" is cut into
    // five runs, and the blanks around each match stay with the plain text.
    ASSERT_EQ(chunk->AlterRichText(2385, 0, 3, 0, 0, nullptr, "foo", nullptr, nullptr), NOERROR);
    delete chunk;
    std::vector<std::string> kinds;
    for (const Stored &r : Records()) {
        if (r.signature == SIG_CD_TEXT) kinds.push_back("text:" + r.Text());
        if (r.signature == SIG_CD_V4HOTSPOTBEGIN) kinds.push_back("link");
    }
    // The link texts are the matches as found in the record.
    EXPECT_EQ(kinds, (std::vector<std::string>{"text:a ", "link", "text:Foo", "text: b ", "link", "text:foo",
                                               "text: c"}));
}

}  // namespace
