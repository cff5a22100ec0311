// The item side of iteration definitions: the name list built from the documents' items,
// the item types, "$$" variables in templates, and the inline rendering sink.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "collections/collection.h"
#include "collections/iteration_definitions.h"
#include "platform/db_fixture.h"
#include "support/scratch_env.h"
#include "zvp/item.h"
#include "zvp/note.h"

namespace {

using zvtest::Fields;

// Runs the item side of the definitions against notes of a scratch database, with one shared
// context whose Main table is filled by a scan of items or by the parser and then read by the
// expectations. Scans add to what the table already holds, so a test that wants a fresh start must
// call ClearList first. Notes made through Note stay open for the whole test, because the type
// checks and variable replacement read their items through the handle. TearDown releases the
// definitions and closes those notes while session and database still exist.
class IterationItems : public ::testing::Test {
protected:
    void SetUp() override { session.InitializeProduct(); }
    void TearDown() override {
        ReleaseConvertContext13(context.get());
        for (NOTEHANDLE n : open) NSFNoteClose(n);
    }

    // The fixture keeps the handle and closes it in TearDown, so a test must not close it itself.
    NOTEHANDLE Note(const Fields &items) {
        NOTEHANDLE n = 0;
        EXPECT_EQ(NSFNoteOpen(db.h(), db.Doc(items), 0, &n), NOERROR);
        open.push_back(n);
        return n;
    }
    // Scans the items of notes made with these names, in order, into the Main table.
    std::vector<std::string> Listed(const std::vector<std::vector<std::string>> &notes) {
        // All notes go into the same table without clearing in between; that is how one call shows
        // names of several documents being merged.
        for (const auto &names : notes) {
            Fields items;
            for (const std::string &name : names) items.push_back({name, "v"});
            EXPECT_EQ(NSFItemScan(Note(items), ListOfFieldsRoutine, context.get()), NOERROR);
        }
        std::vector<std::string> out;
        for (WORD i = 0; i < context->Main.count; ++i) out.push_back(context->Main.items[i].item_name);
        return out;
    }
    // The system item switch goes back to 0 here too, so a test has to set it after this call, not
    // before.
    void ClearList() {
        ReleaseConvertContext13(context.get());
        context->include_system_items = 0;
    }

    // The order of declaration matters: db is built from env, so env must come first and is
    // destroyed after it.
    zvtest::ScratchEnv env;
    zvtest::FixtureDb db{env, "items.nsf"};
    ZADLsiSession session;
    std::unique_ptr<_ConvertContext13> context = std::make_unique<_ConvertContext13>();
    std::vector<NOTEHANDLE> open;
};

TEST_F(IterationItems, TheNameListIsOrderedWithoutCaseAndHoldsEachNameOnce) {
    // Three spellings of one name give a single entry, in the spelling met first. "alpha" arrives
    // last yet leads, although a plain byte comparison would put "Body" before it.
    EXPECT_EQ(Listed({{"Subject", "Form"}, {"subject", "Body"}, {"SUBJECT", "alpha"}}),
              (std::vector<std::string>{"alpha", "Body", "Form", "Subject"}));
    ClearList();
    // Where one name is the beginning of the other, the order of arrival stands: this case and the
    // next use the same two names and expect opposite results.
    EXPECT_EQ(Listed({{"BodyText"}, {"Body"}}), (std::vector<std::string>{"BodyText", "Body"}));
    ClearList();
    EXPECT_EQ(Listed({{"Body"}, {"BodyText"}}), (std::vector<std::string>{"Body", "BodyText"}));
    ClearList();
    // Names beginning with "$" are left out unless include_system_items is set, as the last case
    // does.
    EXPECT_EQ(Listed({{"Subject", "$Revisions"}}), std::vector<std::string>{"Subject"});
    ClearList();
    context->include_system_items = 1;
    EXPECT_EQ(Listed({{"Subject", "$Revisions"}}), (std::vector<std::string>{"$Revisions", "Subject"}));
}

TEST_F(IterationItems, TheNameListKnowsRichTextAndStopsAtFiveHundred) {
    NOTEHANDLE n = Note({{"Subject", "s"}});
    // These bytes are no real rich text; the flags expected below follow from the item's type, not
    // its content.
    const char body[] = {1, 2, 3, 4};
    ASSERT_EQ(NSFItemAppend(n, 0, "Body", 4, TYPE_COMPOSITE, body, sizeof body), NOERROR);
    ASSERT_EQ(NSFItemAppend(n, 0, "Part", 4, TYPE_MIME_PART, body, sizeof body), NOERROR);
    ASSERT_EQ(NSFItemScan(n, ListOfFieldsRoutine, context.get()), NOERROR);
    ASSERT_EQ(context->Main.count, 3);
    EXPECT_EQ(context->Main.items[0].flags, DWORD{ITER_TYPE_KNOWN | ITER_RICH_TEXT});  // Body
    EXPECT_EQ(context->Main.items[1].flags, DWORD{ITER_TYPE_KNOWN | ITER_RICH_TEXT});  // Part
    EXPECT_EQ(context->Main.items[2].flags, DWORD{ITER_TYPE_KNOWN});                   // Subject

    ClearList();
    // Calls the scan routine directly, with no note and a null value. F1000 to F1509 arrive in
    // ascending order, so the 500 kept are F1000 to F1499; the ten after them still return 0, so a
    // full table is not reported as an error.
    for (int i = 0; i < 510; ++i) {
        std::string name = "F" + std::to_string(1000 + i);
        ASSERT_EQ(ListOfFieldsRoutine(0, 0, name.data(), static_cast<WORD>(name.size()), nullptr, 0, context.get()),
                  0);
    }
    EXPECT_EQ(context->Main.count, 500);
    EXPECT_STREQ(context->Main.items[499].item_name, "F1499");
}

TEST_F(IterationItems, ItemTypesAreAskedUntilKnown) {
    // The parser gets a writable buffer, and the entries keep the order of the text, unlike the
    // sorted list of a scan. The indexes used below depend on that.
    std::string text = "Body, Subject, Missing, Sel[Everything]";
    ASSERT_EQ(ParseIterItemDefinitions(&session, 0, text.data(), &context->Main.count, context->Main.items, nullptr),
              0);
    NOTEHANDLE first = Note({{"Subject", "s"}});
    const char body[] = {1, 2};
    ASSERT_EQ(NSFItemAppend(first, 0, "Body", 4, TYPE_COMPOSITE, body, sizeof body), NOERROR);
    EXPECT_EQ(CheckItemsForTypes(first, context.get()), 0);
    // Points into the context's own table, so the same pointer shows the flags after the second
    // check as well.
    const _ITER_ITEM *e = context->Main.items;
    EXPECT_EQ(e[0].flags, DWORD{ITER_TYPE_KNOWN | ITER_RICH_TEXT});
    EXPECT_EQ(e[1].flags, DWORD{ITER_TYPE_KNOWN});
    EXPECT_EQ(e[2].flags, 0u);  // missing here: a later document decides
    EXPECT_EQ(e[3].flags, DWORD{ITER_TYPE_KNOWN | ITER_RICH_TEXT | ITER_CHUNK});

    // Body changes to text here to prove that the first answer stays, while Missing gets its type
    // from the first note that has it.
    NOTEHANDLE later = Note({{"Body", "now text"}, {"Missing", "m"}});
    EXPECT_EQ(CheckItemsForTypes(later, context.get()), 0);
    EXPECT_EQ(e[0].flags, DWORD{ITER_TYPE_KNOWN | ITER_RICH_TEXT});  // known: not asked again
    EXPECT_EQ(e[2].flags, DWORD{ITER_TYPE_KNOWN});
}

TEST_F(IterationItems, TemplateVariables) {
    // Each item holds characters that one kind of escaping must treat: tab, quote, newline, slash,
    // backslash and control bytes.
    NOTEHANDLE n = Note({{"Name", "Ann"}, {"$$Greeting", "Hi\tthere"}, {"Tabbed", "a\tb"}, {"Quoted", "say \"x\""},
                         {"Lines", "one\ntwo"}, {"Path", "a/b\\c\x01"}, {"Controls", "a\x0b\x1f"}});
    struct Case {
        std::string text;
        WORD format;
        int plain;
        std::string want;
    } cases[] = {
        {"Hello $$Name!", 0, 0, "Hello Ann!"},
        {"$$ and $$! stay", 0, 0, "$$ and $$! stay"},
        {"[$$Nobody]", 0, 0, "[]"},
        {"$$Name$$Name", 0, 0, "AnnAnn"},
        {"$$Tabbed", 0, 0, "a\\\\tb"},
        {"$$Quoted", 0, 0, "say \\\"x\\\""},
        {"$$Lines", 0, 0, "one<br>two"},
        {"$$Lines", 0, 1, "one\\\\ntwo"},
        {"$$Path", 0, 0, "a\\/b\\\\c"},
        {"$$Controls", 0, 0, "a\\u000b\\u001f"},  // as a JSON reader requires
        {"$$Tabbed", ITER_FORMAT_HTML, 0, "a\tb"},   // not escaped for HTML
        {"$$Quoted", ITER_FORMAT_PLAIN, 0, "say \"x\""},
        {"$$Greeting", 0, 0, "Hi\tthere"},           // the "$$" item, as it is
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        // Replacement happens in place and can lengthen the text, so the buffer has spare room;
        // its zero fill also terminates the copied template.
        std::vector<char> text(200, '\0');
        std::copy(k.text.begin(), k.text.end(), text.begin());
        EXPECT_EQ(ReplaceIterVars(&session, n, text.data(), 200, k.format, k.plain), k.want.size());
        EXPECT_EQ(std::string(text.data()), k.want);
    }
}

TEST_F(IterationItems, TemplateVariablesNeverReachTheLimit) {
    NOTEHANDLE n = Note({{"Name", "Annabel"}});
    // Fifteen characters and their terminator fill the buffer exactly; with a limit of 15 the text
    // must come back untouched.
    std::vector<char> text(16, '\0');
    const std::string full(15, 'x');
    std::copy(full.begin(), full.end(), text.begin());
    text[15] = '\0';
    EXPECT_EQ(ReplaceIterVars(&session, n, text.data(), 15, 0, 0), 15);  // length equals the limit
    EXPECT_EQ(std::string(text.data()), full);

    // The input has 16 characters, and "Annabel" is one longer than "$$Name". Under a limit of 17
    // the full value would make 17 characters, so one letter is dropped. Under 21 both values fit:
    // 3 + 7 + 1 + 7 = 18.
    std::vector<char> room(32, '\0');
    const std::string input = "ab $$Name $$Name";
    std::copy(input.begin(), input.end(), room.begin());
    // The first value is cut so that the text has 16 characters; the second variable stays.
    EXPECT_EQ(ReplaceIterVars(&session, n, room.data(), 17, 0, 0), 16);
    EXPECT_EQ(std::string(room.data()), "ab Annabe $$Name");
    std::fill(room.begin(), room.end(), '\0');
    std::copy(input.begin(), input.end(), room.begin());
    EXPECT_EQ(ReplaceIterVars(&session, n, room.data(), 21, 0, 0), 18);
    EXPECT_EQ(std::string(room.data()), "ab Annabel Annabel");

    EXPECT_EQ(ReplaceIterVars(&session, n, nullptr, 15, 0, 0), 0);
    std::string some = "$$Name";
    EXPECT_EQ(ReplaceIterVars(&session, 0, some.data(), 15, 0, 0), 6);  // no note: unchanged
    EXPECT_EQ(some, "$$Name");
}

TEST_F(IterationItems, InlineRenderingGathersIntoTheActOnTextCache) {
    // The collection shares the fixture's session, and the hook stores the text there; that is why
    // it can be read back from session under the name "ActOnText".
    TavixCollection c(&session);
    c.ActOnText = ActOnTextGenerateMIME;
    c.RaiseActOnText("<p>one", 6);
    c.RaiseActOnText("</p>", 4);
    char read[64] = {};
    // Two raises of 6 and 4 bytes are joined in order, and the count returned is 10, without a
    // terminator.
    EXPECT_EQ(session.CopyFromCachedStuff(sizeof read, "ActOnText", read), 10u);
    EXPECT_EQ(std::string(read, 10), "<p>one</p>");
    // Without a collection the hook returns 0.
    EXPECT_EQ(ActOnTextGenerateMIME(nullptr, "x", 1), 0);
}

}  // namespace
