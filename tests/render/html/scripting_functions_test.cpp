// The script functions and tab style sheet written after "<body>" for the tabbed tables,
// sections and caption tables a document holds.
#include <gtest/gtest.h>

#include "render/html/stream.h"
#include "render_kit.h"
#include "toolkit/session/pool.h"

namespace {

using zvtest::RenderContext;

// A default-built value stands for a document with none of the three constructs, so a test names
// only the ones it needs.
struct Present {
    bool tabs = false, sections = false, captions = false;
};

// The script text for a property string and the constructs present.
std::string Script(const std::string &properties, Present present) {
    // The function is called directly and not through the driver, so the buffer returned below
    // holds the script text alone, with no "<body>" in front of it.
    RenderContext r("HTML", properties);
    xml_properties *ctx = r.ctx();
    ctx->properties = TavixAllocatePtrAndCopy(r.session(), __LINE__, "scripttest", properties.c_str(), 0);
    ctx->tabbed_tables_present = present.tabs;
    ctx->collapsible_sections_present = present.sections;
    ctx->caption_tables_present = present.captions;
    EXPECT_EQ(AddScriptingFunctions(ctx), 0);
    return r.Buffer();
}

// The search resumes one character after each match, so overlapping matches count separately: "aa"
// is found twice in "aaa".
size_t Count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Two tests compare this text as a whole, so a changed blank or line end fails both. The ids it
// builds, such as 'sctn1c' for the content and 'sctnc1c' for the marker when i is 1, must stay the
// ones the section renderer writes, or a click finds no element.
constexpr char kSectionsOnly[] =
    "\n"
    "<script type=\"text/javascript\">\n"
    "<!--\n"
    "function expandCollapseSection(i){\n"
    " if (document.getElementById){\n"
    "  if (document.getElementById('sctn'+i+'c').style.display == 'none'){\n"
    "   document.getElementById('sctn'+i+'c').style.display='block';\n"
    "   document.getElementById('sctnc'+i+'c').innerHTML='&#x25BC;'\n"
    "  } else {\n"
    "   document.getElementById('sctn'+i+'c').style.display='none';\n"
    "   document.getElementById('sctnc'+i+'c').innerHTML='&#x25B6;'\n"
    " }}\n"
    "}\n"
    "//-->\n"
    "</script>\n";

}  // namespace

TEST(ScriptingFunctions, OnlyTheConstructsPresentAndSwitchedOnGetTheirScript) {
    const Present all{true, true, true};
    // A script needs both its construct and a property that switches it on; this line and the next
    // each leave out one of the two.
    EXPECT_EQ(Script("UseJavaScript=Yes", {}), "");
    EXPECT_EQ(Script("", all), "");  // no construct is switched to its scripted form
    EXPECT_EQ(Script("SectionsInCSS=Yes", {.sections = true}), kSectionsOnly);

    // One property switches on all three constructs, and their functions share a single script
    // element. Counting each part, instead of only finding it, also catches a part written twice.
    const std::string everything = Script("UseJavaScript=Yes", all);
    EXPECT_EQ(Count(everything, "<script"), 1u);
    EXPECT_EQ(Count(everything, "</script>"), 1u);
    for (const char *part : {"ul#tabnav {", "function switchTab(numberOfTabs, tbl, i){",
                             "function expandCollapseSection(i){", "function switchCaption(numberOfCaptions, tbl, i){",
                             "style.background='#e0e0e0';", "style.color='#0e0e0e';", "style.background='#f7f7f7';",
                             "style.color='#000000';", "style.background='#c0c0c0';", "style.background='#f0f0f0';"})
        EXPECT_EQ(Count(everything, part), 1u) << part;
}

TEST(ScriptingFunctions, HeadersColoursAndThePseudoScriptMode) {
    // A header text replaces the tab style and its function.
    EXPECT_EQ(Script("TabbedTablesInCSS=Yes TabbedCSSHeader=\"<style>mine</style>\"", {.tabs = true}),
              "<style>mine</style>");
    const std::string coloured =
        Script("TabbedTablesInCSS=Yes CSSTabSelTextColor=red CSSTabNoSelBackgroundColor=#123456", {.tabs = true});
    // The fragments include the index variable because the value alone would not show which
    // element gets the colour: the selected text colour goes with i, the parameter of switchTab,
    // the unselected background with f.
    EXPECT_NE(coloured.find("'+i).style.color='red';"), std::string::npos);
    EXPECT_NE(coloured.find("'+f).style.background='#123456';"), std::string::npos);
    // The pseudo script mode keeps the tab style but writes no script.
    const std::string pseudo = Script("UseJavaScript=Pseudo", {true, true, true});
    EXPECT_NE(pseudo.find("ul#tabnav {"), std::string::npos);
    EXPECT_EQ(pseudo.find("<script"), std::string::npos);
}

TEST(ScriptingFunctions, TheDriverWritesThemAfterBodyOnlyWhenSwitchedOn) {
    for (bool on : {false, true}) {
        RenderContext r("HTML", "SectionsInCSS=Yes Generation=Fragment");
        r.ctx()->collapsible_sections_present = 1;
        // Without this flag the driver leaves the script out, although the property and the
        // section are both there.
        if (on) r.ctx()->feature_flags |= XFEATURE_SCRIPTING;
        EXPECT_EQ(ProcessXMLStream(r.ctx(), 0, 0, XSTREAM_CONTINUED), 0);
        EXPECT_EQ(r.Buffer(), on ? std::string("<body>") + kSectionsOnly : "<body>");
    }
}
