// Removal actions and the removal members: everything in a part with the paragraph it
// leaves behind, removed paragraph definitions repeated for later references, and links,
// hotspots, sections and fields removed around the content they wrap.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/chunk/text_fixture.h"

namespace {

using texttest::Stored;
using zvtest::RecordBuilder;

// The length is spelled out because the zero byte belongs to the link data: 18 characters and the
// terminator make 19. Built from the literal alone, the view would stop before the zero.
constexpr std::string_view kUrl("http://example.com\0", 19);

class RemoveActionsTest : public texttest::TextTest {
protected:
    // Runs one removal member on a chunk of its own and deletes the chunk before the test looks at
    // the records. If the definition gives no chunk, the call is skipped and 0xFFFF comes back,
    // which fails a caller's check for NOERROR instead of using a null pointer.
    STATUS Member(const char *definition, const std::function<STATUS(TavixRTChunk *)> &call) {
        TavixRTChunk *chunk = item->DefineChunk(definition);
        EXPECT_NE(chunk, nullptr) << definition;
        if (!chunk) return 0xFFFF;
        const STATUS status = call(chunk);
        delete chunk;
        return status;
    }
    // The records after the first one of the signature.
    std::vector<WORD> After(WORD signature) {
        const std::vector<WORD> all = Signatures();
        auto at = std::find(all.begin(), all.end(), signature);
        // An absent signature gives an empty list, so comparing with an expected sequence fails
        // cleanly instead of reading past the end.
        return at == all.end() ? std::vector<WORD>{} : std::vector<WORD>(at + 1, all.end());
    }
    // A URL hotspot around its text, and a bracketed doclink.
    static RecordBuilder &UrlLink(RecordBuilder &b, const char *text, DWORD flags = HOTSPOTREC_RUNFLAG_URLDATA) {
        return b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_URL, flags, kUrl).Text(text).HotspotEnd();
    }
    // The link record sits between a begin and an end record, so a complete removal has to take
    // out three records, not one.
    static RecordBuilder &Doclink(RecordBuilder &b) {
        return b.Begin(SIG_CD_LINKEXPORT2).DocLink(enginetest::Link(10), "popup").End(SIG_CD_LINKEXPORT2);
    }
    static int Count(const std::vector<WORD> &s, WORD signature) {
        return static_cast<int>(std::count(s.begin(), s.end(), signature));
    }
};

TEST_F(RemoveActionsTest, ARemoveEndingAtATableEndWritesAParagraphAndAReference) {
    Bind(RecordBuilder()
             .Text("before")
             .Paragraph()
             .TableBegin()
             .TableCell(0, 0, 0, 1440)
             .Text("in")
             .TableEnd()
             .Text("after"));
    ASSERT_EQ(Member("Table 1", [](TavixRTChunk *c) { return c->Remove(); }), NOERROR);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"before", "after"}));
    // The search stops at the paragraph the builder placed after "before". The second paragraph
    // and the reference behind it therefore come from the removal, which has to close the line
    // where the table stood before "after" follows.
    EXPECT_EQ(After(SIG_CD_PARAGRAPH),
              (std::vector<WORD>{SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE, SIG_CD_TEXT}));
    EXPECT_EQ(Count(Signatures(), SIG_CD_TABLECELL), 0);
}

// More definitions than the usual list holds are all kept for the references after the part.
TEST_F(RemoveActionsTest, EveryRemovedDefinitionStaysForALaterReference) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("keep").Paragraph();
    // These are 1100 definitions, ids 2 to 1101, all inside the part to be removed. The later
    // reference uses id 1050, near the end of the run, so a list cut off at a lower limit would
    // lose it. They are centred so that the check can tell a kept definition from a blank one of
    // the same id.
    for (WORD id = 2; id <= 1101; ++id) b.PabDefinition(id, JUSTIFY_CENTER);
    b.Text("gone").Paragraph().PabReference(1050).Text("after");
    Bind(b);
    ASSERT_EQ(Member("Paragraph 2", [](TavixRTChunk *c) { return c->Remove(); }), NOERROR);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"keep", "after"}));
    const std::vector<Stored> records = Records();
    auto reference = std::find_if(records.begin(), records.end(), [](const Stored &r) {
        // The paragraph id is the word at offset 2 in a reference but at offset 4 in a definition,
        // as the definition's record header is two bytes longer.
        return r.signature == SIG_CD_PABREFERENCE && r.Word(2) == 1050;
    });
    ASSERT_NE(reference, records.end());
    // The record ahead of the reference is read next, so the reference must not be the first
    // record.
    ASSERT_NE(reference, records.begin());
    // The definition has to stand directly ahead of the reference that needs it, with its id and
    // its justification unchanged.
    const Stored &definition = *(reference - 1);
    ASSERT_EQ(definition.signature, SIG_CD_PABDEFINITION);
    EXPECT_EQ(definition.Word(4), 1050);
    EXPECT_EQ(definition.Word(6), JUSTIFY_CENTER);
}

TEST_F(RemoveActionsTest, RemoveLinksKeepsTheLinkTextAndWithTheFlagKeepsURLLinks) {
    RecordBuilder b;
    b.Text("a ");
    UrlLink(b, "site");
    b.Text(" b ");
    Doclink(b);
    b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_BUTTON, 0).Text("button").HotspotEnd();
    for (WORD flag : {0, 1}) {
        // Both flag values need the complete body, so it is bound afresh for each pass; the first
        // pass has already removed the links from the earlier one.
        Rebind(b);
        ASSERT_EQ(Member("Everything", [flag](TavixRTChunk *c) { return c->RemoveLinks(flag); }), NOERROR);
        const std::vector<WORD> s = Signatures();
        EXPECT_EQ(Texts(), (std::vector<std::string>{"a ", "site", " b ", "button"})) << flag;
        EXPECT_EQ(Count(s, SIG_CD_LINKEXPORT2), 0) << flag;
        // Just the doclink brought begin and end records into this body, so a sum above zero means
        // its wrapper outlived it. The flag spares URL hotspots and makes no difference here.
        EXPECT_EQ(Count(s, SIG_CD_BEGIN) + Count(s, SIG_CD_END), 0) << flag;
        // The button stays whole; the URL hotspot goes unless the flag keeps it.
        EXPECT_EQ(Count(s, SIG_CD_V4HOTSPOTBEGIN), flag ? 2 : 1) << flag;
        EXPECT_EQ(Count(s, SIG_CD_V4HOTSPOTEND), flag ? 2 : 1) << flag;
    }
}

TEST_F(RemoveActionsTest, RemoveHotspotsKeepsTheirContent) {
    RecordBuilder b;
    b.Text("a ");
    UrlLink(b, "site");
    b.Button("push");
    Doclink(b);
    b.Text("z");
    Bind(b);
    ASSERT_EQ(Member("Everything", [](TavixRTChunk *c) { return c->RemoveHotspots(); }), NOERROR);
    // Three text records and nothing else remain. The URL hotspot gives up its begin and end
    // records but leaves "site", while the button goes completely, its label "push" included, and
    // the doclink goes with its wrapper.
    EXPECT_EQ(Signatures(), (std::vector<WORD>{SIG_CD_TEXT, SIG_CD_TEXT, SIG_CD_TEXT}));
    EXPECT_EQ(Texts(), (std::vector<std::string>{"a ", "site", "z"}));
}

TEST_F(RemoveActionsTest, RemoveSectionsKeepsTitleAndContent) {
    RecordBuilder b;
    b.Text("before")
        .Begin(SIG_CD_V4HOTSPOTBEGIN)
        .HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, 12, 0)
        .Bar("title")
        .Text("title text")
        .Paragraph()
        .Text("content")
        .HotspotEnd()
        .End(SIG_CD_V4HOTSPOTEND)
        .Text("after");
    Bind(b);
    ASSERT_EQ(Member("Everything", [](TavixRTChunk *c) { return c->RemoveSections(); }), NOERROR);
    const std::vector<WORD> s = Signatures();
    // The title text that stays is the text record inside the hotspot. The bar record with its own
    // "title" is part of the section's frame and goes with the begin and end records.
    EXPECT_EQ(Texts(), (std::vector<std::string>{"before", "title text", "content", "after"}));
    for (WORD gone : {SIG_CD_BEGIN, SIG_CD_END, SIG_CD_V4HOTSPOTBEGIN, SIG_CD_V4HOTSPOTEND, SIG_CD_BAR})
        EXPECT_EQ(Count(s, gone), 0) << std::hex << gone;
}

TEST_F(RemoveActionsTest, RemoveFieldsByWholeNamePatternOrAll) {
    RecordBuilder b;
    b.Field("AddressLine").Text("1").Field("addrBook").Text("2").Field("HomeAddr").Text("3");
    const auto fieldNames = [this] {
        std::vector<std::string> names;
        // The name is cut out of the raw field record: its length is the word at offset 32 and its
        // bytes start at offset 40. The records are read again at each call, so the same helper
        // serves after both removals.
        for (const Stored &r : Records())
            if (r.signature == SIG_CD_FIELD) names.emplace_back(r.data.begin() + 40, r.data.begin() + 40 + r.Word(32));
        return names;
    };
    Bind(b);
    // The pattern is matched from the start of the name and without regard to case: AddressLine
    // and addrBook go, while HomeAddr, which has Addr at its end, stays.
    ASSERT_EQ(Member("Everything", [](TavixRTChunk *c) { return c->RemoveFields("Addr*", 0); }), NOERROR);
    EXPECT_EQ(fieldNames(), (std::vector<std::string>{"HomeAddr"}));
    EXPECT_EQ(Texts(), (std::vector<std::string>{"1", "2", "3"}));
    // A null name stands for all fields. This call works on what the first one left, so HomeAddr
    // is the one field still there to remove.
    ASSERT_EQ(Member("Everything", [](TavixRTChunk *c) { return c->RemoveFields(nullptr, 0); }), NOERROR);
    EXPECT_TRUE(fieldNames().empty());
}

}  // namespace
