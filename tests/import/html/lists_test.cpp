// Lists of the body walk: list types, shared definitions, spacing and margins, the
// definition restored after the outermost list, lists in table cells and very deep lists.
#include <string>

#include "import/html/record_list.h"
#include "walk_fixture.h"

namespace {

const char kUncheckedImage[] =
    "data:image/gif;base64,R0lGODlhBwAHAIABAAAAAP///yH5BAEKAAEALAAAAAAHAAcAAAIMhG+hmhu9IAPuoVMAADs=";

// A definition of `id` with the given left-margin offset (twips), 92 bytes.
zvtest::Bytes Definition(WORD id, WORD leftOffset = 1440) {
    _CDPABDEFEXT d = DefaultParagraphDefinition();
    d.Header.Signature = SIG_CD_PABDEFINITION;
    d.Header.Length = sizeof d;
    d.PABID = id;
    d.LeftMarginOffset = leftOffset;
    const BYTE *b = reinterpret_cast<const BYTE *>(&d);
    return zvtest::Bytes(b, b + sizeof d);
}

}  // namespace

TEST_F(WalkTest, ListTypesFromStylesAttributesMarkersAndDepth) {
    const std::string unchecked = std::string("<ul><li>b</li><li style=\"list-style-image:url('") + kUncheckedImage + "')\">u</li></ul>";
    struct Case {
        std::string html, styles;
        DWORD editor = 0;
    } cases[] = {
        {"<ol type=\"a\"><li>x</li><li>y</li><li>z</li></ol>", "x:Lower_Alpha_List y:Lower_Alpha_List z:Lower_Alpha_List"},
        {"<ol type=\"A\"><li>x</li><li>y</li></ol>", "x:Upper_Alpha_List y:Upper_Alpha_List"},
        {"<ol type=\"i\"><li>x</li><li>y</li></ol>", "x:Lower_Roman_List y:Lower_Roman_List"},
        {"<ol type=\"I\"><li>x</li></ol>", "x:Upper_Roman_List"},
        {"<ol><li>x</li><li style=\"list-style-type:lower-latin\">y</li></ol>", "x:Numbered_List y:Lower_Alpha_List"},
        {"<ul style=\"list-style-type:square\"><li>x</li><li>y</li></ul>", "x:Square_List y:Square_List"},
        {"<ul><li>a<ul><li>b<ul><li>c</li></ul></li></ul></li><li>d</li></ul>",
         "a:Bullet b:Circle_List c:Square_List d:Bullet"},
        {"<ol type=\"a\"><li>a<ul><li>b</li></ul></li><li>c</li></ol>", "a:Lower_Alpha_List b:Circle_List c:Lower_Alpha_List"},
        // An item's own marker counts from the second item on; the first shares the list's
        // paragraph, which looks at the first item's marker only in editor mode.
        {"<ul><li>b</li><li style=\"list-style-image:url(/icons/vwicn201.gif)\">c</li></ul>", "b:Bullet c:Checked_List"},
        {"<ul><li style=\"list-style-image:url(/icons/vwicn201.gif)\">c</li></ul>", "c:Checked_List", 1},
        {unchecked, "b:Bullet u:Unchecked_List"},
        {"<ul class=\"checked\"><li>c</li><li>d</li></ul>", "c:Checked_List d:Checked_List"},
        {"<ul><li class=\"unchecked\">u</li></ul>", "u:Unchecked_List"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.html);
        NextCase();
        Prepare(c.html);
        import->editor_mode = c.editor;
        Walk();
        EXPECT_EQ(ItemStyles(), c.styles) << Listing();
        EXPECT_EQ(import->list_depth, 0);
        EXPECT_EQ(import->status, 0);
    }
}

TEST_F(WalkTest, ItemsShareTheirListsDefinition) {
    Walk("<ul><li>a</li><li>b</li><li>c</li></ul>");
    EXPECT_EQ(Count(SIG_CD_PABDEFINITION), 1) << Listing();
    EXPECT_EQ(Count(SIG_CD_PABREFERENCE), 3);
    EXPECT_EQ(ItemIds(), "a:2 b:2 c:2");
    EXPECT_EQ(ItemStyles(), "a:Bullet b:Bullet c:Bullet");
    EXPECT_EQ(item->Modified, 1);
}

TEST_F(WalkTest, ListSpacingAndMargins) {
    struct Case {
        const char *html, *field;
    } cases[] = {
        {"<ul style=\"margin-bottom:1.5em\"><li>x</li></ul>", "SpacingAfter=2 "},
        {"<ul style=\"margin-bottom:0.5em\"><li>x</li></ul>", "SpacingAfter=1 "},
        {"<div style=\"margin-bottom:0.1in\"><ul style=\"margin-bottom:0.15in\"><li>x</li></ul></div>", "SpacingAfter=2 "},
        {"<ul style=\"margin-top:0.5em\"><li>x</li></ul>", "SpacingBefore=1 "},
        {"<ul style=\"line-height:1.5em\"><li>x</li></ul>", "LineSpacing=2 "},
        {"<ul style=\"padding-left:5%; margin-left:10%\"><li>x</li></ul>", "LeftMarginPercent=15 "},
        {"<ul style=\"padding-left:5%; margin-left:10%\"><li>x</li></ul>", "FirstLineLeftMarginPercent=15 "},
        {"<ul><li>x</li></ul>", "LeftMargin=1800 "},
        {"<ul><li>x</li></ul>", "FirstLineLeftMargin=1800 "},
        {"<ul style=\"margin-left:1in\"><li>x</li></ul>", "LeftMargin=2692 "},  // 1 - 0.13 + 1 inches
        // In blocks with margins a list stands in from the nearest margin; in a quote from
        // the margins there added up.
        {"<div style=\"margin-left:0.5in\"><div style=\"margin-left:0.5in\"><ul><li>x</li></ul></div></div>",
         "LeftMargin=2520 "},
        {"<div style=\"margin-left:0.5in\"><blockquote><div style=\"margin-left:0.5in\"><ul><li>x</li></ul></div>"
         "</blockquote></div>",
         "LeftMargin=3240 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.html);
        NextCase();
        Walk(c.html);
        std::string definition;
        for (const std::string &line : Lines())
            if (line.rfind("PABDEFINITION", 0) == 0) definition = line + " ";
        EXPECT_NE(definition.find(std::string(" ") + c.field), std::string::npos) << Listing();
    }
}

TEST_F(WalkTest, TheOutermostListRestoresTheDefinitionBeforeIt) {
    Walk("<p class=\"x\">before</p><ul><li>a</li></ul>after");
    EXPECT_EQ(ItemIds(), "before:2 a:3 after:2") << Listing();
    EXPECT_EQ(ItemStyles(), "before:- a:Bullet after:-");
    const std::string kinds = Kinds();
    EXPECT_EQ(kinds.substr(kinds.size() - std::string("PARAGRAPH PABREFERENCE TEXT TEXT").size()),
              "PARAGRAPH PABREFERENCE TEXT TEXT")
        << Listing();
}

TEST_F(WalkTest, AListFirstInACellTakesOverTheCellsParagraph) {
    Prepare("<ul><li>a</li></ul>");
    const zvtest::Bytes definition = Definition(5);
    const BYTE reference[4] = {static_cast<BYTE>(SIG_CD_PABREFERENCE), 4, 5, 0};
    ASSERT_EQ(CopyCDUpdatedToRec(definition.data(), SIG_CD_PABDEFINITION, definition.size(), import), 0);
    ASSERT_EQ(CopyCDUpdatedToRec(reference, SIG_CD_PABREFERENCE, sizeof reference, import), 0);
    ASSERT_EQ(GenerateCDTextToRec("", 0, nullptr, import), 0);
    import->insert_after = import->last_record;
    import->table_level = 1;
    Walk();
    import->table_level = 0;
    EXPECT_EQ(Count(SIG_CD_PABDEFINITION), 1) << Listing();
    EXPECT_EQ(ItemStyles(), "a:Bullet") << Listing();
    EXPECT_EQ(ItemIds(), "a:5");
    EXPECT_EQ(Kinds().rfind("PABDEFINITION PABREFERENCE TEXT TEXT", 0), 0u) << Listing();  // "a" before the empty run
}

TEST_F(WalkTest, SixtyNestedListsStayInsideTheListEntries) {
    std::string html = "<p class=\"x\">p</p>";
    for (int i = 0; i < 60; ++i) html += "<ul><li>t" + std::to_string(i);
    for (int i = 0; i < 60; ++i) html += "</li></ul>";
    html += "after";
    Walk(html);
    EXPECT_EQ(import->list_depth, 0);
    const std::string styles = ItemStyles();
    int plain = 0;
    for (size_t at = styles.find(":-"); at != std::string::npos; at = styles.find(":-", at + 1)) ++plain;
    EXPECT_EQ(plain, 2) << styles;  // "p" and "after": every item is a list paragraph
    EXPECT_EQ(styles.find(":?"), std::string::npos) << styles;
    const std::string ids = ItemIds();
    EXPECT_EQ(ids.rfind("p:2", 0), 0u);
    EXPECT_EQ(ids.substr(ids.size() - 7), "after:2") << ids;
}

TEST_F(WalkTest, TextAfterAListWithNothingBeforeItIsNoListItem) {
    Walk("<ul><li>x</li></ul><div>a</div>b");
    EXPECT_EQ(ItemStyles(), "x:Bullet a:- b:-") << Listing();
}
