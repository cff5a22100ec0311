// Field, section and render actions: fields switched to the web editor and away from MIME
// storage, a document rendered into its form (values, keyword controls, fields left alone),
// a field written anew, event code read, section titles and pass-through HTML.
#include <algorithm>
#include <string>
#include <vector>

#include "toolkit/chunk/text_fixture.h"

namespace {

using texttest::Stored;
using zvtest::RecordBuilder;

// Builds small bodies of field, section and script records, runs one operation over a chunk of
// them, and compares the stored records afterwards. Rendering and the script codes go through
// Send(), while the editor, MIME and property calls are made on a chunk that the test defines and
// deletes itself. Records() supplies the stored result, and the checks pick fields out of it by
// signature and byte offset. Rendering also needs the note set in the session before the call.
constexpr WORD kRender = 88;
constexpr DWORD kRenderCode = 2829;

// A field record with a text-values list (16-bit count, 16-bit lengths, the texts).
RecordBuilder &ListField(RecordBuilder &b, std::string_view name, WORD flags, const std::vector<std::string> &values) {
    // Count and lengths come first and the texts follow in the same order. For "Red|r", "Green|g",
    // "Blue|b" the head is 2 + 2 * 3 = 8 bytes and the texts add 5 + 7 + 6, 26 in total. An empty
    // list is just the two zero bytes of its count.
    std::string list(2 + 2 * values.size(), '\0');
    list[0] = static_cast<char>(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        // Only the low byte of each 16-bit length is set, so a text, like the count above, has to
        // stay below 256.
        list[2 + 2 * i] = static_cast<char>(values[i].size());
        list += values[i];
    }
    CDFIELD f{};
    f.Flags = flags;
    f.DataType = TYPE_TEXT;
    f.FontID = FONT_MAKE(FONT_FACE_SANS, 0, 0, 12);
    f.NameLength = static_cast<WORD>(name.size());
    // The list sits directly behind the name, so the two lengths together tell a reader where it
    // starts and ends. They must match the tail built below.
    f.TextValueLength = static_cast<WORD>(list.size());
    std::string tail(name);
    tail += list;
    return b.Add(SIG_CD_FIELD, f, tail);
}

// The record holding the two extra flag words. The tests that use it put it in front of its field,
// inside the same begin and end pair.
RecordBuilder &ExtField(RecordBuilder &b, DWORD flags1 = 0, DWORD flags2 = 0) {
    CDEXTFIELD e{};
    e.Flags1 = flags1;
    e.Flags2 = flags2;
    return b.Add(SIG_CD_EXTFIELD, e);
}

// Adds to the text fixture a search by signature, the render call and a reader for keyword
// controls.
class FieldActionsTest : public texttest::TextTest {
protected:
    // Returns the first match, or null. The pointer leads into the vector passed in, so the caller
    // has to keep that vector in a variable for as long as it uses the result.
    const Stored *Find(const std::vector<Stored> &records, WORD signature) {
        auto at = std::find_if(records.begin(), records.end(), [&](const Stored &r) { return r.signature == signature; });
        return at == records.end() ? nullptr : &*at;
    }
    // Renders the item's fields with the note's values.
    STATUS Render() {
        // The note is handed over through the session as well as in the last argument, and the
        // session part has to be set before the call.
        session->priv->render_note = note;
        session->priv->pending_font_table_id = static_cast<DWORD>(note);
        return Send("Everything", kRender, kRenderCode, static_cast<DWORD>(note));
    }
    // The keyword control a rendered keyword field leaves: its count and on/off characters.
    std::string KeywordStates() {
        const std::vector<Stored> records = Records();
        const Stored *k = Find(records, SIG_CD_KEYWORD);
        // A word of its own for a missing control, so that it cannot be confused with a control
        // that has no choices.
        if (!k) return "none";
        // The number of choices is the word at offset 8 and the on/off characters start at offset
        // 12, one for each choice.
        return std::string(k->data.begin() + 12, k->data.begin() + 12 + k->Word(8));
    }
};

TEST_F(FieldActionsTest, AKeywordFieldMarksTheChoiceItsValueStartsWith) {
    struct Case {
        std::vector<std::string> values;
        const char *value;
        const char *states;
    };
    // A choice is compared by the part behind its bar when it has one. It is marked when it begins
    // with the value, and the first such choice wins: "g" marks Green|g, "gr" marks nothing
    // because "g" is shorter, and "Green" marks Greenish ahead of Green. An empty value marks
    // nothing. Without a list the value itself becomes the one choice, switched on.
    const Case cases[] = {
        {{"Red|r", "Green|g", "Blue|b"}, "g", "010"},
        {{"Red|r", "Green|g", "Blue|b"}, "gr", "000"},
        {{"Red", "Greenish", "Green"}, "Green", "010"},
        {{"Red|r", "Green|g"}, "", "00"},
        {{}, "free", "1"},
    };
    for (const Case &c : cases) {
        // Replaces the value of the previous turn; the body is rebuilt for the same reason.
        NSFItemSetText(note, "Color", c.value, static_cast<WORD>(std::strlen(c.value)));
        RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Begin(SIG_CD_FIELD);
        ExtField(b);
        ListField(b, "Color", 0x0200, c.values).End(SIG_CD_FIELD).Text("after");
        Rebind(b);
        ASSERT_EQ(Render(), NOERROR) << c.value;
        EXPECT_EQ(KeywordStates(), c.states) << c.value;
        const std::vector<Stored> records = Records();
        // The field record itself must be gone, with the control in its place.
        EXPECT_EQ(Find(records, SIG_CD_FIELD), nullptr);
        const std::vector<std::string> texts = Texts();
        // The value stays as text only when the control shows it as its one choice.
        EXPECT_EQ(texts.front(), c.values.empty() ? c.value : "") << c.value;
        EXPECT_EQ(texts.back(), "after");
    }
}

TEST_F(FieldActionsTest, RenderingWritesValuesAndLeavesRichTextAndSectionTitleFieldsAlone) {
    NSFItemSetText(note, "Subject", "Hello", 5);
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("Subject: ");
    b.Begin(SIG_CD_FIELD).Field("Subject").End(SIG_CD_FIELD).Paragraph();
    b.Begin(SIG_CD_FIELD).Field("Body", 1).End(SIG_CD_FIELD).Paragraph();
    // The closing 0xFFAC record directly before the field is what sets "Title" apart from
    // "Subject", which is otherwise built the same way and does get rendered.
    b.End(0xFFAC).Begin(SIG_CD_FIELD).Field("Title").End(SIG_CD_FIELD).Text("end");
    Bind(b);
    ASSERT_EQ(Render(), NOERROR);
    const std::vector<std::string> texts = Texts();
    // "Hello" stands between the label and the end text, exactly where the field was.
    EXPECT_EQ(texts, (std::vector<std::string>{"Subject: ", "Hello", "end"}));
    std::vector<std::string> names;
    for (const Stored &r : Records())
        if (r.signature == SIG_CD_FIELD) names.emplace_back(r.data.begin() + 40, r.data.end());
    // The rich text field and the title field are still fields, in their old order.
    EXPECT_EQ(names, (std::vector<std::string>{"Body", "Title"}));
    // The value takes the field's font.
    EXPECT_EQ(TextRecords()[1].Font(), FONT_DEFAULT);
}

TEST_F(FieldActionsTest, TheEditorSwitchRenamesFieldsWithExactNameLengths) {
    // Flag 0 runs first and must leave the name and the editor bit as they were; flag 1 renames
    // the field and clears the bits.
    for (WORD flag : {0, 1}) {
        RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Begin(SIG_CD_FIELD);
        // Sets two bits of the second flag word, one in its upper half and one in its low byte,
        // which are looked at separately below.
        ExtField(b, 0, 0x00010000 | 0x40);
        b.Field("Body", 1).End(SIG_CD_FIELD).Text("x");
        Rebind(b);
        // Removes the list that an earlier turn may have left, so the check sees only what this
        // call writes.
        NSFItemDelete(note, "$Fields", 7);
        TavixRTChunk *chunk = item->DefineChunk("Everything");
        char result[257] = "";
        ASSERT_EQ(chunk->SwitchRTFieldsToHTMLEditor(flag, nullptr, result), NOERROR);
        delete chunk;
        const std::vector<Stored> records = Records();
        const Stored *field = Find(records, SIG_CD_FIELD);
        const Stored *ext = Find(records, SIG_CD_EXTFIELD);
        ASSERT_TRUE(field && ext);
        // The name starts at offset 40 and its length is the word at offset 32. Reading by that
        // length catches a rename that forgot to update it.
        const std::string name(field->data.begin() + 40, field->data.begin() + 40 + field->Word(32));
        char listed[64] = "";
        NSFItemGetText(note, "$Fields", listed, sizeof listed);
        if (flag) {
            EXPECT_EQ(name, "Body_EF");
            // 40 bytes in front of the name and 7 for "Body_EF" make 47. The record length stays
            // odd, as it is not rounded up.
            EXPECT_EQ(field->Word(2), 47);
            EXPECT_EQ(field->data.size(), 47u);
            EXPECT_STREQ(result, "Body_EF");
            EXPECT_STREQ(listed, "Body_EF");
            // One entry and not a joined text, which the comparison above could not tell apart.
            EXPECT_EQ(NSFItemGetTextListEntries(note, "$Fields"), 1);
            // The second flag word starts at offset 8, so its upper half is the word at 10, where
            // 0x00010000 appears as bit 0.
            EXPECT_EQ(ext->Word(10) & 1, 0);  // the editor bit of the second flag word
            EXPECT_EQ(ext->data[8] & 0x40, 0);
        } else {
            EXPECT_EQ(name, "Body");
            // The field name is reported even though nothing was renamed.
            EXPECT_STREQ(result, "Body");
            EXPECT_STREQ(listed, "");
            EXPECT_EQ(ext->Word(10) & 1, 1);
        }
    }
}

TEST_F(FieldActionsTest, OnlyTheNamedMimeFieldBecomesRichText) {
    RecordBuilder b;
    // Three near matches for "body": the same name in another case, a longer name that starts
    // alike, and the same name with a type that is not 25.
    b.PabDefinition(1).PabReference(1).Field("Body", 25).Field("Bodies", 25).Field("BODY", TYPE_TEXT).Text("x");
    Bind(b);
    TavixRTChunk *chunk = item->DefineChunk("Everything");
    ASSERT_EQ(chunk->SwitchRTFieldToNotSaveAsMIME("body"), NOERROR);
    // An empty name is refused with a status of its own and does not act as a match for any field.
    EXPECT_EQ(chunk->SwitchRTFieldToNotSaveAsMIME(""), 1028);
    delete chunk;
    std::vector<WORD> types;
    for (const Stored &r : Records())
        if (r.signature == SIG_CD_FIELD) types.push_back(r.Word(6));
    // The name is compared whole and without regard to case, and only type 25 is turned into 1. So
    // "Bodies" keeps 25 and the text field keeps its type.
    EXPECT_EQ(types, (std::vector<WORD>{1, 25, TYPE_TEXT}));
}

TEST_F(FieldActionsTest, SectionTitlesAreReadAndReplacedWithEvenLengths) {
    struct Case {
        DWORD flags;
        const char *title;
        WORD length;
    };
    // "Intro" gives 18 bytes; one more character gives 20 and not 19, because the length is
    // rounded up to even. With the flag set, the same "Intro" takes two bytes more.
    for (const Case &c : {Case{0, "Intro", 18}, Case{0, "Intro2", 20}, Case{0x04000000, "Intro", 20}}) {
        Rebind(RecordBuilder().PabDefinition(1).PabReference(1).Bar("Old title", c.flags).Text("x"));
        TavixRTChunk *chunk = item->DefineChunk("Everything");
        char title[64] = "";
        chunk->GetPropertyText("SectionTitle", title, sizeof title - 1);
        EXPECT_STREQ(title, "Old title");
        // Setting a property answers 1 for success, unlike the action calls, where success is 0.
        ASSERT_EQ(chunk->SetPropertyText("SectionTitle", c.title, static_cast<WORD>(std::strlen(c.title))), 1);
        chunk->GetPropertyText("SectionTitle", title, sizeof title - 1);
        EXPECT_STREQ(title, c.title);
        delete chunk;
        const std::vector<Stored> records = Records();
        const Stored *bar = Find(records, SIG_CD_BAR);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->Word(2), c.length) << c.title;
        // The title is followed by at least one zero byte, whichever way the length came out.
        EXPECT_EQ(bar->data[bar->data.size() - 1], 0);
    }
}

TEST_F(FieldActionsTest, PassthruHtmlIsToldByTheNearestEarlierMarker) {
    Bind(RecordBuilder().PabDefinition(1).PabReference(1).Text("a").HtmlBegin().Text("b").HtmlEnd().Text("c"));
    // The text records carry no mark themselves. "Text 1" has no marker before it, "Text 2" has a
    // begin marker and "Text 3" has the end marker as its nearest one, which gives 0, 1, 0.
    for (auto [definition, expected] : {std::pair{"Text 1", 0.0}, std::pair{"Text 2", 1.0}, std::pair{"Text 3", 0.0}}) {
        TavixRTChunk *chunk = item->DefineChunk(definition);
        EXPECT_EQ(chunk->GetPropertyNumber("PassthruHTML"), expected) << definition;
        delete chunk;
    }
}

TEST_F(FieldActionsTest, PassthruHtmlSetWrapsThePartAndClearReopensAfterIt) {
    Bind(RecordBuilder().PabDefinition(1).PabReference(1).Text("a").Text("b").Text("c"));
    TavixRTChunk *chunk = item->DefineChunk("Text 2");
    ASSERT_EQ(chunk->SetPropertyNumber("PassthruHTML", 1), 1);
    delete chunk;
    std::vector<WORD> after = Signatures();
    // Drops the paragraph definition and reference, so that only texts and markers are compared.
    after.erase(after.begin(), after.begin() + 2);
    EXPECT_EQ(after, (std::vector<WORD>{SIG_CD_TEXT, SIG_CD_HTMLBEGIN, SIG_CD_TEXT, SIG_CD_HTMLEND, SIG_CD_TEXT}));

    // Here one pair of markers spans three texts, and the middle one is to be taken out of it.
    Rebind(RecordBuilder().PabDefinition(1).PabReference(1).HtmlBegin().Text("a").Text("b").Text("c").HtmlEnd());
    chunk = item->DefineChunk("Text 2");
    ASSERT_EQ(chunk->SetPropertyNumber("PassthruHTML", 0), 1);
    delete chunk;
    after = Signatures();
    after.erase(after.begin(), after.begin() + 2);
    // An end marker goes in before "b" and a new begin marker after it. The old end marker then
    // closes the reopened span, so "a" and "c" stay pass-through and the markers remain paired.
    EXPECT_EQ(after, (std::vector<WORD>{SIG_CD_HTMLBEGIN, SIG_CD_TEXT, SIG_CD_HTMLEND, SIG_CD_TEXT, SIG_CD_HTMLBEGIN,
                                        SIG_CD_TEXT, SIG_CD_HTMLEND}));
}

TEST_F(FieldActionsTest, EventCodeIsTheFirstBlobOfItsOwner) {
    // Adds a code record that names the kind of event it belongs to. The length is taken from the
    // code, so the two cannot disagree.
    auto blob = [](RecordBuilder &b, WORD signature, WORD owner, std::string_view code) -> RecordBuilder & {
        CDBLOBPART p{};
        p.OwnerSig = owner;
        p.Length = static_cast<WORD>(code.size());
        return b.Add(signature, p, code);
    };
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1);
    blob(b, SIG_CD_BLOBPART_FF65, SIG_CD_EVENT_FF66, "common();");
    blob(b, SIG_CD_BLOBPART, SIG_CD_EVENT, "alert(1);");
    blob(b, SIG_CD_BLOBPART, SIG_CD_EVENT, "second();");
    b.Text("x");
    Bind(b);
    // Code 63 passes over the "common();" record, which has another signature and owner, and
    // returns the first of its own two. Code 61 finds that other record, and code 62 finds nothing
    // and must leave the text empty.
    for (auto [code, expected] : {std::pair{63, "alert(1);"}, std::pair{61, "common();"}, std::pair{62, ""}}) {
        // The buffer belongs to the session and still holds the previous code's text, which would
        // be taken for a result when a code finds nothing.
        session->text_length = 0;
        session->text_buffer[0] = '\0';
        Send("Everything", static_cast<WORD>(code));
        EXPECT_EQ(std::string(session->text_buffer, session->text_length), expected) << code;
    }
}

TEST_F(FieldActionsTest, ModifyWritesTheNamedFieldAnewWithItsScript) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Begin(SIG_CD_FIELD).Field("Subject");
    CDEVENT event{};
    event.EventType = 1;
    event.ActionType = 4;
    b.Add(SIG_CD_EVENT, event);
    CDBLOBPART part{};
    part.OwnerSig = SIG_CD_EVENT;
    // Has to equal the length of the script text added below, "go(1);//", which is 8 bytes.
    part.Length = 8;
    b.Add(SIG_CD_BLOBPART, part, "go(1);//").End(SIG_CD_FIELD);
    b.Begin(SIG_CD_FIELD).Field("Other").End(SIG_CD_FIELD).Text("x");
    Bind(b);
    ASSERT_EQ(Send("Everything", 2416, 0, 0, 0, 0, "Subject", nullptr), NOERROR);
    // The blob holds only the script; the words in front of it are not stored there, so they have
    // to come from the event record.
    EXPECT_EQ(std::string(session->text_buffer, session->text_length), "JavaScript:OnClick:go(1);//");
    std::vector<std::string> names;
    for (const Stored &r : Records())
        if (r.signature == SIG_CD_FIELD) names.emplace_back(r.data.begin() + 40, r.data.begin() + 40 + r.Word(32));
    // The rewritten field appears once and still stands before "Other", which was not named and is
    // left in place.
    EXPECT_EQ(names, (std::vector<std::string>{"Subject", "Other"}));
}

}  // namespace
