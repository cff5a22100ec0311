// Buttons, form fields, keyword lists, embedded views and embedded controls, rendered as
// inert controls.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "markup_check.h"
#include "platform/db_fixture.h"
#include "render/html/form_fields.h"
#include "render/html/stream.h"
#include "render_kit.h"
#include "toolkit/api/rtitem.h"
#include "zvp/cdrecords.h"

namespace {

using zvtest::DrivenRender;
using zvtest::MarkupFault;
using zvtest::RecordBuilder;

// The checks are EXPECTs, so a failed run or unbalanced markup is reported and the text still goes
// back to the caller, whose own checks then run as well.
std::string Rendered(DrivenRender &d) {
    EXPECT_EQ(d.Run(XSTREAM_CONTINUED), 0);
    const std::string html = d.Text();
    EXPECT_EQ(MarkupFault(html), "") << html;
    return html;
}

// Puts the records of one test between a paragraph definition with its reference and a closing
// paragraph, so `build` adds just what is under test. The render is gone when this returns; a test
// that needs its context or records makes its own DrivenRender.
std::string Body(std::function<void(RecordBuilder &)> build, const std::string &properties = "") {
    DrivenRender d(
        [&](RecordBuilder &b) {
            b.PabDefinition(1).PabReference(1);
            build(b);
            b.Paragraph();
        },
        "HTML", properties);
    return Rendered(d);
}

// The colour record goes inside the hotspot, after the button, to act as the button's background.
// The builder is returned with the hotspot closed, so text chained to it lies outside the button.
RecordBuilder &ButtonHotspot(RecordBuilder &b, std::string_view label, bool background) {
    b.Begin(SIG_CD_V4HOTSPOTBEGIN).HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_BUTTON, 0).Button(label);
    if (background) b.Color(200, 200, 200, SIG_CD_BACKGROUNDCOLOR);
    return b.HotspotEnd().End(SIG_CD_V4HOTSPOTBEGIN);
}

// The background record decides the form. With it the label becomes a disabled button element, or
// a styled div under TextButtons=Yes; without it just the label and the note are written. The div
// is expected in e4e4e4, not in the record's 200,200,200, which would read c8c8c8.
TEST(FormControls, ButtonsAreDisabledAndNoteIt) {
    const struct {
        const char *name;
        // A std::string, because one label holds a NUL: "Go", the NUL and "hidden" make the 9
        // bytes passed with it, and the page must stop after "Go".
        std::string label;
        bool background;
        const char *properties;
        std::vector<const char *> parts;
    } cases[] = {
        {"no label", "", true, "", {"<button disabled=\"disabled\" type=\"button\"", "><i>(disabled button)</i></button>"}},
        {"escaped label", "A & B <C>", true, "", {"A &amp; B &lt;C&gt;<i> (disabled)</i></button>"}},
        {"label cut at NUL", std::string("Go\0hidden", 9), true, "", {">Go<i> (disabled)</i></button>"}},
        {"without background", "Send", false, "", {"Send<i> (disabled)</i>"}},
        {"text button", "Send", true, "TextButtons=Yes",
         {"<div class='buttonbg' bgcolor='#e4e4e4'><span style=\"background-color:#e4e4e4;",
          ">[Send<i> (disabled)</i>]</span></div>"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string html = Body([&](RecordBuilder &b) { ButtonHotspot(b, c.label, c.background).Text("after"); },
                                      c.properties);
        for (const char *part : c.parts) EXPECT_NE(html.find(part), std::string::npos) << part << "\n" << html;
        EXPECT_EQ(html.find("hidden"), std::string::npos) << html;
        // Finding the label and note is not enough here, since a button element would contain the
        // same text.
        if (!c.background) {
            EXPECT_EQ(html.find("<button"), std::string::npos) << html;
        }
    }
}

// The text follows the fixed part of the record without a terminator, and its byte count goes into
// the length field. An empty text gives a record with length 0.
RecordBuilder &Hint(RecordBuilder &b, std::string_view text) {
    CDFIELDHINT hint{};
    hint.HintTextLength = static_cast<WORD>(text.size());
    return b.Add(SIG_CD_FIELDHINT, hint, text);
}

// A hint counts when it comes directly after its field; with the run "x" in between, the input
// gets no placeholder. An empty hint leaves the attribute out instead of writing an empty one.
// Names and hints are both escaped for the attribute.
TEST(FormControls, TextFieldsBecomeEmptyInputs) {
    const struct {
        const char *name;
        std::function<void(RecordBuilder &)> build;
        const char *expected;
    } cases[] = {
        {"with hint", [](RecordBuilder &b) { Hint(b.Field("Subject"), "Enter a subject"); },
         "<input name=\"Subject\" placeholder=\"Enter a subject\" value=\"\">"},
        {"text before the hint", [](RecordBuilder &b) { Hint(b.Field("Subject").Text("x"), "late"); },
         "<input name=\"Subject\" value=\"\">"},
        {"empty hint", [](RecordBuilder &b) { Hint(b.Field("Subject"), ""); }, "<input name=\"Subject\" value=\"\">"},
        {"escaped", [](RecordBuilder &b) { Hint(b.Field("a\"b"), "<x>"); },
         "<input name=\"a&quot;b\" placeholder=\"&lt;x&gt;\" value=\"\">"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string html = Body(c.build);
        EXPECT_NE(html.find(c.expected), std::string::npos) << html;
    }
    // A rich text field gets no input element, whatever its name.
    EXPECT_EQ(Body([](RecordBuilder &b) { b.Field("Body", TYPE_COMPOSITE); }).find("<input"), std::string::npos);
}

// A keyword list: entries with their selection, radio buttons with flag 1.
RecordBuilder &Keywords(RecordBuilder &b, const std::vector<std::pair<std::string, bool>> &entries, WORD flags = 0) {
    CDKEYWORD k{};
    k.FontID = FONT_DEFAULT;
    k.Count = static_cast<WORD>(entries.size());
    k.Flags = flags;
    // The variable part is one selection digit per entry, the count, one length per entry, then
    // the texts without separators. {"Yes|1", false}, {"No|0", true} gives "01", 2, 5, 4,
    // "Yes|1No|0".
    std::string tail;
    // The selections are the characters '0' and '1', not bytes of value 0 and 1.
    for (const auto &e : entries) tail += e.second ? '1' : '0';
    const WORD count = k.Count;
    tail.append(reinterpret_cast<const char *>(&count), 2);
    for (const auto &e : entries) {
        // The length covers the whole entry with its bar and alias, since the texts are later told
        // apart by these lengths alone.
        const WORD n = static_cast<WORD>(e.first.size());
        tail.append(reinterpret_cast<const char *>(&n), 2);
    }
    for (const auto &e : entries) tail += e.first;
    return b.Add(SIG_CD_KEYWORD, k, tail);
}

TEST(FormControls, KeywordListsShowTheirChoices) {
    // The part after the bar becomes the value and the part before it the visible text, so "No|0"
    // is shown as "No" with value "0".
    const std::string boxes = Body([](RecordBuilder &b) { Keywords(b, {{"Yes|1", false}, {"No|0", true}}); });
    const size_t yes = boxes.find("<input disabled=\"disabled\" type=\"checkbox\" name=\"option1\" value=\"1\">");
    const size_t no = boxes.find("<input disabled=\"disabled\" type=\"checkbox\" name=\"option2\" value=\"0\" checked=\"checked\">");
    ASSERT_NE(yes, std::string::npos) << boxes;
    ASSERT_NE(no, std::string::npos) << boxes;
    // Searching from the first box and comparing with the second proves that "Yes" stands between
    // the two, beside its own box.
    EXPECT_LT(boxes.find("Yes ", yes), no) << boxes;
    EXPECT_NE(boxes.find("No ", no), std::string::npos) << boxes;

    // Built without Body because the group name depends on a record's sequence number, which has
    // to be read from the render afterwards.
    DrivenRender radio([](RecordBuilder &b) { Keywords(b.PabDefinition(1).PabReference(1), {{"A|1", false}, {"B", true}}, 1); });
    const std::string html = Rendered(radio);
    // Records 0 and 1 are the paragraph definition and reference, so record 2 is the keyword list.
    // Its buttons share one name, which makes them exclude each other in a browser.
    const std::string group = "grp" + std::to_string(radio.Records()[2]->sequence);
    EXPECT_NE(html.find("type=\"radio\" name=\"" + group + "\" value=\"1\">"), std::string::npos) << html;
    EXPECT_NE(html.find("type=\"radio\" name=\"" + group + "\" value=\"B\" checked>"), std::string::npos) << html;
}

// Spaces around the bar are dropped, so "A | 1" has value "1". With nothing before the bar, "|x"
// is both text and value; with nothing after it, "B|" shows "B" but keeps "B|" as its value.
TEST(FormControls, EntriesSplitIntoTextAndAlias) {
    const std::string html = Body([](RecordBuilder &b) {
        Keywords(b, {{"A | 1", false}, {"", false}, {"|x", false}, {"B|", false}, {"<i>|\"q\"", false}});
    });
    for (const char *part : {"name=\"option1\" value=\"1\">", "A ", "name=\"option3\" value=\"|x\">", "|x ",
                             "name=\"option4\" value=\"B|\">", "B ", "value=\"&quot;q&quot;\">", "&lt;i&gt; "})
        EXPECT_NE(html.find(part), std::string::npos) << part << "\n" << html;
    // The empty entry is not written but still uses up its number, which is why "|x" is option3.
    EXPECT_EQ(html.find("option2"), std::string::npos) << html;
    EXPECT_EQ(html.find("<i>"), std::string::npos) << html;
}

TEST(FormControls, AnEmbeddedViewShowsItsColumnTitles) {
    DrivenRender d([](RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1);
        b.Begin(SIG_CD_V4HOTSPOTBEGIN).HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_EMBEDDEDVIEW, 0, "Mail");
        CDEMBEDDEDVIEW view{};
        CDPLACEHOLDER placeholder{};
        // The markup expected for this placeholder is a div 99% wide, although its width is 100.
        placeholder.Flags = 0x1;
        placeholder.Width = 100;
        b.Add(SIG_CD_EMBEDDEDVIEW, view).Add(SIG_CD_PLACEHOLDER, placeholder).HotspotEnd().End(SIG_CD_V4HOTSPOTBEGIN);
        b.Text("after").Paragraph();
    });
    // Declared after the render, so it is destroyed first, while the environment it was made in
    // still exists.
    zvtest::FixtureDb db(const_cast<zvtest::ScratchEnv &>(d.kit().env()), "views.nsf");
    // The view's name has to match the "Mail" in the hotspot's data.
    db.View("Mail", "", "SELECT @All", {{"Date", "", 0, "Date"}, {"Subject", "", 0, "Subject"}, {"Size", "", 0, "Size"}});
    // The item must refer to this database before the run, since the column titles come from the
    // view's design and not from the records.
    d.item()->db_handle = db.h();
    const std::string html = Rendered(d);
    // Cleared before the fixture closes the database, so that the render's item is not left with a
    // stale handle when it is destroyed.
    d.item()->db_handle = 0;
    EXPECT_NE(html.find("<div style=\"width:99%;\"><table"), std::string::npos) << html;
    for (const char *title : {"Date", "Subject", "Size"})
        EXPECT_NE(html.find(std::string("bgcolor='#e0ffbf'>") + title + "</td>"), std::string::npos) << title << html;
    EXPECT_NE(html.find("after"), std::string::npos) << html;
}

// Captures by value, so the returned function can be kept in a table of cases and run after this
// call has ended.
std::function<void(RecordBuilder &)> Control(WORD type, DWORD flags, bool keyword) {
    return [=](RecordBuilder &b) {
        b.Begin(SIG_CD_V4HOTSPOTBEGIN).HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_FORMINPUT, 0);
        if (keyword) Keywords(b, {{"Red", true}, {"Blue", false}});
        CDEMBEDDEDCTL control{};
        control.ControlType = type;
        control.Flags = flags;
        CDPLACEHOLDER placeholder{};
        // Sizes are in 1440ths of an inch: 7200 / 1440 gives the width of 5.00in and 2880 / 1440
        // the height of 2.00in in the expected styles.
        placeholder.Width = 7200;
        placeholder.Height = 2880;
        placeholder.Flags = 0x4000;
        placeholder.TextColor.Flags = COLOR_VALUE_FLAGS_ISRGB | COLOR_VALUE_FLAGS_SYSTEMCOLOR;
        // Two lines: a line break in the value is a NUL byte.
        b.Add(SIG_CD_EMBEDDEDCTL, control).Add(SIG_CD_PLACEHOLDER, placeholder);
        // The length is given because a plain literal would end at the NUL: 11 bytes up to the
        // closing quote, the NUL, and 5 for "again" make 17.
        b.Text(std::string_view("Hello \"you\"\0again", 17));
        b.HotspotEnd().End(SIG_CD_V4HOTSPOTBEGIN).Text("after");
    };
}

// Type 0 is a text area with flag 1 and an input without it, and both take their value from the
// text run. Types 1 and 2 take theirs from the keyword record: the combo box shows the selected
// entry, the list box turns its entries into check boxes.
TEST(FormControls, EmbeddedControlsAreInert) {
    const struct {
        const char *name;
        WORD type;
        DWORD flags;
        bool keyword;
        const char *expected;
    } cases[] = {
        {"text area", 0, 1, false,
         "<textarea readonly=\"readonly\" rows=\"1\" cols=\"60\" style=\"width:5.00in;height:2.00in;\">Hello "
         "&quot;you&quot;&#10;again</textarea>"},
        {"input", 0, 0, false,
         "<input type=\"text\" disabled=\"disabled\" style=\"width:5.00in;height:2.00in;\" value=\"Hello "
         "&quot;you&quot;&#10;again\" />"},
        {"combo box", 1, 0, true, "<input disabled=\"disabled\" type=\"text\" name=\"option1\" value=\"Red\"> "},
        {"list box, selected", 2, 0, true, "name=\"option1\" value=\"Red\" checked=\"checked\">"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string html = Body(Control(c.type, c.flags, c.keyword));
        EXPECT_NE(html.find(c.expected), std::string::npos) << html;
        // The text run inside the hotspot is used up as the control's value; this shows that text
        // after the hotspot's end is written normally again.
        EXPECT_NE(html.find("after"), std::string::npos) << html;
    }
    // A list box without its keyword record writes nothing.
    const std::string none = Body(Control(2, 0, false));
    EXPECT_EQ(none.find("<input"), std::string::npos) << none;
    // The value text must not turn up as ordinary text when the control itself is left out.
    EXPECT_EQ(none.find("Hello"), std::string::npos) << none;
}

// A page of an item's book (EPUB 2, whose pages hold no form controls) shows a control's
// text in its place: a text area's and an input's value, a button's label, each a word of
// its own apart from the text before and after it (as the control stands apart on a page).
TEST(FormControls, AnItemsBookShowsTheTextOfControls) {
    const struct {
        const char *name;
        std::function<void(RecordBuilder &)> build;
        const char *text;
        const char *start, *end;  // the page's text (tags left out) where the control begins and ends
    } cases[] = {
        {"text area", Control(0, 1, false), "Hello &quot;you&quot;&#10;again", "before Hello", "again after"},
        {"input", Control(0, 0, false), "Hello &quot;you&quot;&#10;again", "before Hello", "again after"},
        {"button", [](RecordBuilder &b) { ButtonHotspot(b, "Send", true).Text("after"); }, "Send<i> (disabled)</i>",
         "before Send", "(disabled) after"},
        {"combo box", Control(1, 0, true), "Red", "before Red", "Red after"},
        {"list box", Control(2, 0, true), "&#x2611;", "before &#x2611; Red", "Blue after"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DrivenRender d(
            [&](RecordBuilder &b) {
                // No space follows "before", and "after" has none in front, so a gap found in the
                // page was put there by the renderer.
                b.PabDefinition(1).PabReference(1).Text("before");
                c.build(b);
                b.Paragraph();
            },
            "XHTML");
        // Set between construction and Run, so the whole render takes the package's rules.
        // Rendered is not used, because its balance check would meet a page whose frame is still
        // open.
        d.ctx->feature_flags |= XFEATURE_PACKAGE;
        ASSERT_EQ(d.Run(XSTREAM_CONTINUED), 0);
        const std::string page = d.Text();  // the page's frame closes with the render entry
        EXPECT_NE(page.find(c.text), std::string::npos) << page;
        // Tags are replaced by nothing, so a tag alone does not count as a gap: "before<b>Send"
        // would read "beforeSend". White space is folded afterwards, because removing a tag can
        // bring two spaces together.
        const std::string shown = std::regex_replace(std::regex_replace(page, std::regex("<[^>]*>"), ""),
                                                     std::regex("\\s+"), " ");
        for (const char *edge : {c.start, c.end}) EXPECT_NE(shown.find(edge), std::string::npos) << edge << "\n" << page;
        // Searched in the page itself, since the tags are already gone from `shown`.
        for (const char *control : {"<input", "<textarea", "<button"})
            EXPECT_EQ(page.find(control), std::string::npos) << control << "\n" << page;
    }
}

}  // namespace
