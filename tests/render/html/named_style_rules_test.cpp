// The render's CSS rules: named paragraph styles in a store of the render's own, and the
// rules of "UseStyleSheet=" in the render-options block's store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "toolkit/css/css_rules.h"
#include "render_kit.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/render_options.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

using zvtest::Bytes;
using zvtest::RecordBuilder;
using zvtest::RenderFixture;
using zvtest::RenderKit;

CDPABDEFEXT Definition(WORD id) {
    CDPABDEFEXT d{};
    d.PABID = id;
    d.LeftMargin = d.FirstLineLeftMargin = WORD(1440 * (id + 1));
    return d;
}

// Renders another body in the kit's session: a note of its own in the kit's database, an
// item bound to it and a chunk over the whole item, as a later mail of the same session.
std::string RenderInSession(RenderKit &kit, const RecordBuilder &records, const std::string &properties) {
    DBHANDLE db = 0;
    NOTEHANDLE note = 0;
    EXPECT_EQ(NSFDbOpen("render.nsf", &db), NOERROR);
    EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
    for (const Bytes &value : records.Items())
        EXPECT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, value.data() + 2, DWORD(value.size() - 2)), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    ZADLsiSession *session = kit.session();
    auto *item = new TavixRTItem(session);
    item->Handle = note;
    item->item_name = new char[5];
    std::memcpy(item->item_name, "Body", 5);
    item->IsConnected = 1;
    item->InitialFontTable();
    item->priv->current_body = StoreItemsAndRecords(item, 0, 1, nullptr, 0, 0, 0, nullptr);
    auto *chunk = new TavixRTChunk(session, item);
    char *text = chunk->GenerateHTML("", "HTML", properties.c_str(), WORD(properties.size()), nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
    std::string out = text ? std::string(text, session->text_length) : std::string();
    TavixDeallocatePtr(session, text);
    delete chunk;
    delete item;
    NSFNoteClose(note);
    NSFDbClose(db);
    return out;
}

}  // namespace

TEST(NamedStyleRules, ANamedStyleStaysWithItsOwnRender) {
    RenderKit kit(RenderFixture{"named style", [](RecordBuilder &b) {
                                    b.PabDefinition(Definition(1)).PabDefinition(Definition(2)).StyleName(2, "h2.title");
                                    b.PabReference(1).Text("plain").Paragraph();
                                    b.PabReference(2).Text("heading").Paragraph();
                                },
                                {},
                                {}});
    const std::string properties = "CacheContext=Yes RestoreCSSRefs=Yes MoveStylesInline=No";
    const std::string first = kit.Render("HTML", properties).text;
    EXPECT_NE(first.find("<h2 class=\"title\""), std::string::npos) << first;
    ASSERT_NE(kit.session()->priv->cached_render_options, nullptr);
    // The named styles are gone with the render; the cached block keeps no rule of them.
    EXPECT_EQ(kit.session()->priv->cached_render_options->named_style_rules, nullptr);

    RecordBuilder second;
    second.PabDefinition(Definition(1)).PabDefinition(Definition(2));
    second.PabReference(1).Text("one").Paragraph();
    second.PabReference(2).Text("two").Paragraph();
    const std::string html = RenderInSession(kit, second, properties);
    EXPECT_NE(html.find("two"), std::string::npos) << html;
    EXPECT_EQ(html.find("<h2"), std::string::npos) << html;
    EXPECT_EQ(html.find("title"), std::string::npos) << html;
    EXPECT_NE(html.find("class=\"pabid2\">"), std::string::npos) << html;
    kit.session()->CleanupXMLProperties(nullptr);
}

TEST(NamedStyleRules, StyleSheetRulesLiveInTheBlockUntilItIsCleanedUp) {
    RenderKit kit(RenderFixture{"style sheet", [](RecordBuilder &b) { b.Text("x"); }, {}, {}});
    char name[] = "site.css";
    TavixRTItem *sheet = kit.session()->CreateDesignElement("File Resource", "", "render.nsf", name, "");
    ASSERT_NE(sheet, nullptr);
    const std::string css = "p{color:red}";
    for (const Bytes &value : RecordBuilder().FileData(css, DWORD(css.size())).Items())
        ASSERT_EQ(NSFItemAppend(sheet->Handle, 0, "$FileData", 9, TYPE_COMPOSITE, value.data() + 2,
                                DWORD(value.size() - 2)),
                  NOERROR);
    ASSERT_EQ(NSFNoteUpdate(sheet->Handle, 0), NOERROR);
    delete sheet;

    // A render that reuses the cached block loads the sheet for itself: the block holds its
    // rules once, as after the first render.
    for (int render = 1; render <= 2; ++render) {
        SCOPED_TRACE(render);
        EXPECT_EQ(kit.Render("HTML", "CacheContext=Yes UseStyleSheet=site.css").status, 0);
        xml_properties *block = kit.session()->priv->cached_render_options;
        ASSERT_NE(block, nullptr);
        ASSERT_NE(block->css_rules, nullptr);
        const _CSSRules *rule = block->css_rules->others;
        ASSERT_NE(rule, nullptr);
        EXPECT_STREQ(rule->chain->name, "p");
        EXPECT_STREQ(rule->style, "color:red");
        EXPECT_EQ(rule->next, nullptr);
        EXPECT_EQ(block->css_rules->ids, nullptr);
        EXPECT_EQ(block->css_rules->classes, nullptr);
    }
    // The rules are freed with the block (the sanitizer build reports any left over).
    kit.session()->CleanupXMLProperties(nullptr);
    EXPECT_EQ(kit.session()->priv->cached_render_options, nullptr);
}
