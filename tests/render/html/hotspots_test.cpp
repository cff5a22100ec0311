// Hotspots through the stream driver: URL links and their targets, popups, computed text,
// script notes, continued hotspots, and anchors that stay balanced when nested content
// closes them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "markup_check.h"
#include "render/html/hotspots.h"
#include "render/html/stream.h"
#include "render_kit.h"
#include "zvp/cdrecords.h"
#include "zvp/formula.h"
#include "zvp/memory.h"

namespace {

using zvtest::DrivenRender;
using zvtest::MarkupFault;
using zvtest::RecordBuilder;

// The markup without the font spans of text runs.
std::string Plain(std::string html) {
    // Each search goes on from the place of the last removal, because the following text has moved
    // up to it. Tags with attributes go too, as the match is on "<span" and the cut runs to the
    // next '>'.
    for (size_t at = html.find("<span"); at != std::string::npos; at = html.find("<span", at))
        html.erase(at, html.find('>', at) - at + 1);
    for (size_t at = html.find("</span>"); at != std::string::npos; at = html.find("</span>", at)) html.erase(at, 7);
    return html;
}

// A V4 hotspot as stored: inside a BEGIN and END of its own.
RecordBuilder &V4(RecordBuilder &b, WORD type, DWORD flags, std::string_view data = {}) {
    return b.Begin(SIG_CD_V4HOTSPOTBEGIN).HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, type, flags, data);
}
// Closes in the reverse order of V4: first the hotspot, then the BEGIN around it. Each V4 needs
// one V4End.
RecordBuilder &V4End(RecordBuilder &b) { return b.HotspotEnd().End(SIG_CD_V4HOTSPOTBEGIN); }

// The balance check comes before Plain, so the font spans are checked as well and are removed just
// from the text that the tests compare.
std::string Body(std::function<void(RecordBuilder &)> build, const std::string &properties = "",
                 const char *format = "HTML") {
    DrivenRender driven(std::move(build), format, properties);
    EXPECT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
    std::string text = driven.Text();
    // A search backwards from position 0 can match at the very start alone, so a "<body>" further
    // on would stay in the text.
    if (text.rfind("<body>", 0) == 0) text.erase(0, 6);
    EXPECT_EQ(MarkupFault(text), "") << text;
    return Plain(text);
}

// The name follows the fixed part without a terminator; the length field holds its byte count.
RecordBuilder &Target(RecordBuilder &b, std::string_view name) {
    CDTARGET target{};
    target.TargetLength = static_cast<WORD>(name.size());
    return b.Add(SIG_CD_TARGET, target, name);
}

// A URL hotspot around "text", with target records.
std::function<void(RecordBuilder &)> UrlHotspot(std::string url, std::vector<std::string> targets = {}) {
    // Copies the URL and the targets, so the function outlives the arguments. "see" and " after"
    // touch the link without extra spaces, which lets a test check both edges of the anchor
    // exactly.
    return [=](RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1).Text("see");
        V4(b, HOTSPOTREC_TYPE_URL, HOTSPOTREC_RUNFLAG_URLDATA, url);
        // The targets come before the linked text, as they end up in the anchor's start tag.
        for (const std::string &t : targets) Target(b, t);
        V4End(b.Text("text")).Text(" after");
    };
}

// Without a usable target the link gets "_self"; so does "_new", which has the underscore of a
// reserved name but is not a known one. "_BLANK" is accepted and keeps its capitals. The ampersand
// is escaped under both settings, while the space becomes %20 only with URLEncodeFilenames=Yes.
TEST(Hotspots, AUrlLinkKeepsItsHrefAndGetsItsTargets) {
    const struct {
        const char *name;
        std::vector<std::string> targets;
        const char *properties;
        const char *format;
        const char *anchor;
    } cases[] = {
        {"no target", {}, "URLEncodeFilenames=No", "HTML", "<a href=\"docs/a b&amp;c.htm\" target=\"_self\">text</a>"},
        {"encoded names", {}, "URLEncodeFilenames=Yes", "HTML",
         "<a href=\"docs/a%20b&amp;c.htm\" target=\"_self\">text</a>"},
        {"reserved name in capitals", {"_BLANK"}, "URLEncodeFilenames=No", "HTML",
         "<a href=\"docs/a b&amp;c.htm\" target=\"_BLANK\">text</a>"},
        {"frame name", {"main"}, "URLEncodeFilenames=No", "HTML", "<a href=\"docs/a b&amp;c.htm\" target=\"main\">text</a>"},
        {"unknown reserved name", {"_new"}, "URLEncodeFilenames=No", "HTML",
         "<a href=\"docs/a b&amp;c.htm\" target=\"_self\">text</a>"},
        {"two targets", {"_top", "main"}, "URLEncodeFilenames=No", "HTML",
         "<a href=\"docs/a b&amp;c.htm\" target=\"_top\" target=\"main\">text</a>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string html = Body(UrlHotspot("docs/a b&c.htm", c.targets), c.properties, c.format);
        // Matching the anchor together with its neighbours shows that no space or markup slips in
        // between them.
        EXPECT_NE(html.find(std::string("see") + c.anchor + " after"), std::string::npos) << html;
    }
}

// A URL beyond ASCII is written in ASCII whatever the output (a later translation of the
// buffer, Translation=Yes or a MIME part's, then has nothing left to change): its host in
// IDNA form, every other character percent-encoded as UTF-8, and the rest of ASCII under
// the rules of "URLEncodeFilenames=".
TEST(Hotspots, AUrlBeyondAsciiIsWrittenInAscii) {
    // Converted first, because the hotspot's data holds text in LMBCS, not UTF-8.
    const std::string url = zvtest::ToLmbcs("https://\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444/"
                                            "caf\u00e9 \u65e5&q=\u00fc#\u00e4");
    // The two results differ only in the ASCII space, which stays or becomes %20. The accented e,
    // U+00E9, is C3 A9 in UTF-8 and so %C3%A9 in both, while '=' and '#' keep their place as
    // separators.
    const struct {
        const char *properties, *href;
    } cases[] = {
        {"URLEncodeFilenames=No", "https://xn--e1afmkfd.xn--p1ai/caf%C3%A9 %E6%97%A5&amp;q=%C3%BC#%C3%A4"},
        {"URLEncodeFilenames=Yes", "https://xn--e1afmkfd.xn--p1ai/caf%C3%A9%20%E6%97%A5&amp;q=%C3%BC#%C3%A4"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.properties);
        const std::string html = Body(UrlHotspot(url), c.properties);
        EXPECT_NE(html.find(std::string("<a href=\"") + c.href + "\" target=\"_self\">text</a>"), std::string::npos)
            << html;
    }
}

// The target record must leave no trace either, and the text must close up to its neighbours as if
// there were no hotspot.
TEST(Hotspots, SuppressedLinksWriteTheTextOnly) {
    const std::string html = Body(UrlHotspot("https://example.com/", {"_blank"}), "SuppressLinks=Yes");
    EXPECT_EQ(html.find("<a"), std::string::npos) << html;
    EXPECT_NE(html.find("seetext after"), std::string::npos) << html;
}

// With file name encoding off, the quotes are left to the attribute's own escaping: both become
// &quot;, so the href runs on to the real end of the URL and no second attribute starts.
TEST(Hotspots, QuotesInAUrlCannotLeaveTheAttribute) {
    const std::string html = Body(UrlHotspot("x\" onmouseover=\"alert(1)"), "URLEncodeFilenames=No");
    EXPECT_NE(html.find("<a href=\"x&quot; onmouseover=&quot;alert(1)\" target=\"_self\">"), std::string::npos) << html;
}

// The length decides, not a terminator: "_blank" cut to 5 is "_blan", an unknown reserved name,
// and "_blankx" is refused although it begins with a known one. Case does not matter for reserved
// names, and an empty name is not valid.
TEST(Hotspots, TargetNamesAreCheckedOverTheirLength) {
    zvtest::RenderContext r("HTML", "");
    const struct {
        const char *text;
        WORD length;
        int valid;
    } cases[] = {{"_blank", 6, 1}, {"_SELF", 5, 1}, {"_parent", 7, 1}, {"_top", 4, 1}, {"_blankx", 7, 0},
                 {"_blank", 5, 0}, {"_new", 4, 0},   {"main", 4, 1},    {"", 0, 0}};
    for (const auto &c : cases) EXPECT_EQ(IsValidTarget(r.ctx(), c.text, c.length), c.valid) << c.text;
    // A null pointer is refused even with a length that would fit a valid name.
    EXPECT_EQ(IsValidTarget(r.ctx(), nullptr, 4), 0);
    r.ctx()->feature_flags |= XFEATURE_PACKAGE;  // EPUB pages drop frame names
    EXPECT_EQ(IsValidTarget(r.ctx(), "main", 4), 0);
    // The reserved names stay valid under the same flag that has just turned "main" down.
    EXPECT_EQ(IsValidTarget(r.ctx(), "_top", 4), 1);
}

// Uses the older begin and end signatures, which have to match each other and stand without a
// BEGIN and END around them.
std::function<void(RecordBuilder &)> PopupHotspot(DWORD flags) {
    return [=](RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1);
        // The 13 bytes are the 12 visible ones and the NUL written in the literal; the expected
        // titles end before that NUL.
        b.HotspotBegin(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_POPUP, flags, std::string_view("Say \"hi\" <b>\0", 13));
        b.Text("word").HotspotEnd(SIG_CD_HOTSPOTEND).Text(" rest");
    };
}

// A plain popup gets a border, a highlighted one a yellow background in its place. With the
// no-border flag and standard font tags nothing but the title is left.
TEST(Hotspots, APopupWritesItsTitleAndStyle) {
    const struct {
        const char *name;
        DWORD flags;
        const char *properties;
        const char *start;
    } cases[] = {
        {"plain", 0, "",
         "<acronym bgcolor=\"#c0c0c0\" title=\"Say &quot;hi&quot; &lt;b&gt;\" style=\"text-decoration: none;border:1px "
         "solid black;\">"},
        {"highlighted", HOTSPOTREC_RUNFLAG_HIGHLIGHT, "",
         "<acronym bgcolor=\"#ffff00\" title=\"Say &quot;hi&quot; &lt;b&gt;\" style=\"text-decoration: "
         "none;background-color:#ffff00;\">"},
        {"no border, standard tags", HOTSPOTREC_RUNFLAG_NOBORDER, "StandardFontTags=Yes",
         "<acronym title=\"Say &quot;hi&quot; &lt;b&gt;\">"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string html = Body(PopupHotspot(c.flags), c.properties);
        const size_t at = html.find(c.start);
        ASSERT_NE(at, std::string::npos) << html;
        // The popup's word has to lie inside the element, and the text after the hotspot directly
        // behind its end tag.
        EXPECT_LT(html.find("word", at), html.find("</acronym> rest", at)) << html;
    }
}

// The event record comes before the text, so the note about the script is held back until the run
// "Run" has been written.
TEST(Hotspots, AScriptHotspotNotesItsLanguageAfterTheNextRun) {
    const std::string html = Body([](RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1);
        V4(b, HOTSPOTREC_TYPE_ACTION, HOTSPOTREC_RUNFLAG_JAVASCRIPT);
        CDEVENT event{};
        event.ActionType = 4;
        V4End(b.Add(SIG_CD_EVENT, event).Text("Run")).Text(" then");
    });
    EXPECT_EQ(html.find("<a"), std::string::npos) << html;
    EXPECT_NE(html.find("Run<i> (disabled JavaScript script)</i>"), std::string::npos) << html;
    // The note is written once: the next run, outside the hotspot, must not get it again.
    EXPECT_EQ(html.find("then<i>"), std::string::npos) << html;
}

// The begin record carries no URL and the run in it is empty, so no anchor may appear. The depth
// must still return to 0, which shows that begin and end were counted as a pair.
TEST(Hotspots, AContinuationWithNothingInItIsDropped) {
    DrivenRender driven([](RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1).Text("before");
        b.HotspotBegin(SIG_CD_HOTSPOTBEGIN_FF7E, HOTSPOTREC_TYPE_URL, 0).Text("").HotspotEnd().Text(" after");
    });
    EXPECT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
    EXPECT_EQ(driven.Text().find("<a"), std::string::npos) << driven.Text();
    EXPECT_EQ(driven.ctx->hotspot_depth, 0);
}

// An anchor may not span two paragraphs, so the break closes it and the next text inside the
// hotspot opens it again with the same href and target.
TEST(Hotspots, AnAnchorClosedByAParagraphBreakOpensAgain) {
    const std::string html = Body([](RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1);
        V4(b, HOTSPOTREC_TYPE_URL, HOTSPOTREC_RUNFLAG_URLDATA, "u.htm");
        V4End(b.Text("one").Paragraph().PabReference(1).Text("two")).Text(" out").Paragraph();
    });
    // Both pieces of the hotspot's text are linked; the text after it is not.
    const size_t one = html.find("one</a>"), two = html.find("two</a>");
    EXPECT_NE(one, std::string::npos) << html;
    // An ASSERT, because the position is used for arithmetic next.
    ASSERT_NE(two, std::string::npos) << html;
    // The start tag is 31 characters long, so the last one before "two" must begin exactly 31
    // places earlier, with nothing between tag and text.
    EXPECT_EQ(html.rfind("<a href=\"u.htm\" target=\"_self\">", two), two - 31) << html;
    // Neither the break nor the hotspot's end may leave an anchor without text behind.
    EXPECT_EQ(html.find("<a href=\"u.htm\" target=\"_self\"></a>"), std::string::npos) << html;
    EXPECT_EQ(html.find("<a", html.find(" out")), std::string::npos) << html;
}

// From 49 the begin leaves the depth at 49 and the end takes it to 48, whereas from 0 a pair goes
// to 1 and back to 0. The text in the hotspot is still written.
TEST(Hotspots, ABeginAtDepth49StaysThereAndItsEndLowersIt) {
    DrivenRender driven([](RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1);
        V4End(V4(b, 99, 0).Text("a")).Text(" out");
    });
    // Set by hand before the run, which saves nesting 49 real hotspots.
    driven.ctx->hotspot_depth = 49;
    EXPECT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
    EXPECT_NE(Plain(driven.Text()).find("a out"), std::string::npos) << driven.Text();
    EXPECT_EQ(driven.ctx->hotspot_depth, 48);
}

TEST(Hotspots, ComputedTextReplacesTheFirstTextRecord) {
    // Stands first, so that the environment is there before the formula is compiled.
    zvtest::ScratchEnv env;
    FORMULAHANDLE handle = 0;
    WORD length = 0;
    ASSERT_EQ(NSFFormulaCompile(nullptr, 0, "3.5", 3, &handle, &length, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // Copied with its length, since compiled code is binary and may hold NULs. The copy lets the
    // handle be unlocked and then freed before the render starts.
    const std::string compiled(static_cast<const char *>(OSLockObject(handle)), length);
    OSUnlockObject(handle);
    OSMemFree(handle);
    const std::string html = Body([&](RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1);
        b.HotspotBegin(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_POPUP, HOTSPOTREC_RUNFLAG_FORMULA | 0x40000, compiled);
        b.Text("placeholder").HotspotEnd(SIG_CD_HOTSPOTEND).Text(" after");
    });
    // "3.5" is the result of the formula and takes the place of the stored run; " after" lies
    // outside the hotspot and is kept.
    EXPECT_NE(html.find("3.5 after"), std::string::npos) << html;
    EXPECT_EQ(html.find("placeholder"), std::string::npos) << html;
}

}  // namespace

namespace {

// The property asks for an event on each link, but nothing here answers it, so the URL from the
// record has to come through unchanged.
TEST(Hotspots, ALinkEventWithoutAnAnswerLinksTheUrlItself) {
    const std::string html = Body(UrlHotspot("https://example.com/"), "RaiseLinkEvent=All");
    EXPECT_NE(html.find("<a href=\"https://example.com/\" target=\"_self\">text</a>"), std::string::npos) << html;
}

// The bar becomes the section's heading, and what follows up to the hotspot's end goes into its
// body.
TEST(Hotspots, ASectionHotspotWrapsItsContents) {
    const std::string html = Body([](RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1).Text("intro").Paragraph().PabReference(1);
        V4(b, 12, 0).Bar("Title", 0x2);
        b.Text("body").Paragraph();
        V4End(b).PabReference(1).Text("after").Paragraph();
    });
    // The end tags are searched from the body text on, so the pair found is the one that closes
    // around it; it must come before "after".
    const size_t bar = html.find("id='sctn1h'"), body = html.find("body"), close = html.find("</div></div>", body);
    ASSERT_NE(bar, std::string::npos) << html;
    EXPECT_LT(bar, body);
    EXPECT_NE(html.find("<div class='sctnc"), std::string::npos) << html;
    EXPECT_LT(close, html.find("after")) << html;
}

TEST(Hotspots, AnchorsBalanceAcrossFlushes) {
    // Small event blocks flush the output many times while the hotspot is open.
    DrivenRender driven(
        [](RecordBuilder &b) {
            b.PabDefinition(1).PabReference(1);
            V4(b, HOTSPOTREC_TYPE_URL, HOTSPOTREC_RUNFLAG_URLDATA, "u.htm");
            // 200 runs of 60 letters give 12000 characters of text, each in a paragraph of its
            // own, so the anchor is also closed and reopened at each break.
            for (int i = 0; i < 200; ++i) b.Text(std::string(60, 'a' + i % 26)).Paragraph().PabReference(1);
            V4End(b.Text("end")).Text(" out").Paragraph();
        },
        "HTML", "OutputToEvent=1");
    ASSERT_EQ(driven.Run(XSTREAM_DOCUMENT), 0);
    std::string all;
    // The blocks come first, in the order they were sent, and then what is left in the buffer;
    // only the joined text can be checked for balance.
    for (const std::string &block : driven.blocks) all += block;
    all += driven.Text();
    // Without several flushes the test would prove nothing about anchors that stay open across
    // them.
    ASSERT_GT(driven.blocks.size(), 3u);
    // Line breaks are taken out so that one between a start and an end tag cannot hide an empty
    // anchor from the search below.
    for (const std::string crlf : {"\r", "\n"})
        for (size_t at = all.find(crlf); at != std::string::npos; at = all.find(crlf)) all.erase(at, 1);
    EXPECT_EQ(MarkupFault(all), "") << all;
    EXPECT_EQ(Plain(all).find("<a href=\"u.htm\" target=\"_self\"></a>"), std::string::npos) << all;
}

}  // namespace

namespace {

// The inner section's end must close that section alone: "Outer again" still belongs to the outer
// one, and "After" to neither. A mix-up would lose text or unbalance the markup.
TEST(Hotspots, NestedSectionsKeepTheirBodies) {
    DrivenRender driven([](RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1).Text("Before").Paragraph();
        // Opens a section and leaves it open; a V4End has to follow for each call, the innermost
        // section first.
        auto open = [&b](std::string_view title) {
            V4(b, 12, HOTSPOTREC_RUNFLAG_NOBORDER);
            b.Begin(SIG_CD_BAR).Bar(title, 0x2).End(SIG_CD_BAR);
        };
        open("Outer");
        b.PabReference(1).Text("Outer body").Paragraph();
        open("Inner");
        b.PabReference(1).Text("Inner body").Paragraph();
        V4End(b);
        b.PabReference(1).Text("Outer again").Paragraph();
        V4End(b);
        b.PabReference(1).Text("After");
    });
    ASSERT_EQ(driven.Run(XSTREAM_DOCUMENT), 0);
    const std::string html = Plain(driven.Text());
    for (const char *text : {"Before", "Outer body", "Inner body", "Outer again", "After"})
        EXPECT_NE(html.find(text), std::string::npos) << text << "\n" << html;
    // Checked on the full text, because Plain has already removed the spans from `html`.
    EXPECT_EQ(MarkupFault(driven.Text()), "") << driven.Text();
}

}  // namespace
