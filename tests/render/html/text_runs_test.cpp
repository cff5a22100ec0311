// Text runs through the stream driver: the character rules (escapes, dashes, tabs,
// blanks, line breaks, entities, automatic links), runs over several records, and long
// runs that flush as they go or stop cleanly at a full buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "render/html/stream.h"
#include "render/html/text_runs.h"
#include "render_kit.h"
#include "zvp/cdrecords.h"

namespace {

using zvtest::DrivenRender;
using zvtest::RecordBuilder;
using zvtest::ToLmbcs;

constexpr char kPlain[] = "ForceFontSize=No ForceFontFace=No MakeURLHotspots=Yes WAICompliant=No ";

// The body text that a render of these records writes after "<body>".
std::string Body(std::function<void(RecordBuilder &)> build, const std::string &properties = kPlain) {
    DrivenRender driven(std::move(build), "HTML", properties);
    EXPECT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
    const std::string text = driven.Text();
    return text.rfind("<body>", 0) == 0 ? text.substr(6) : text;
}

std::string BodyOf(const std::string &text, const std::string &properties = kPlain) {
    return Body([&](RecordBuilder &b) { b.Text(text); }, properties);
}

// Each group of texts renders under every block scan the processor has as under the
// byte-at-a-time scan; the widest scan is chosen again afterwards.
void ExpectEveryScanAlike(const std::vector<std::vector<std::string>> &groups,
                          const std::function<std::string(const std::vector<std::string> &)> &render) {
    std::vector<std::string> expected;
    ASSERT_TRUE(textruns::SelectScan(textruns::Scan::kBytes));
    for (const auto &texts : groups) expected.push_back(render(texts));
    for (textruns::Scan scan : {textruns::Scan::kSse2, textruns::Scan::kAvx2}) {
        if (!textruns::SelectScan(scan)) continue;
        for (size_t i = 0; i < groups.size(); ++i)
            EXPECT_EQ(render(groups[i]), expected[i]) << "scan " << static_cast<int>(scan) << ", group " << i;
    }
    for (textruns::Scan scan : {textruns::Scan::kAvx2, textruns::Scan::kSse2})
        if (textruns::SelectScan(scan)) break;
}

TEST(TextRuns, CharactersFollowTheRulesOfText) {
    const struct {
        std::string text;
        const char *expected;
    } cases[] = {
        {"<a & \"b\">", "&lt;a &amp; &quot;b&quot;&gt;"},
        {"3-4 a-b -5 x-5", "3&#8210;4 a-b &#8722;5 x&#8722;5"},
        {"\tA", "&#8195;&#8195;&#8195;A"},
        {"a\tb", "a&#8195;&#8195;b"},
        {"ab\tc", "ab&#8195;&#8195;&#8195;&#8195;c"},
        {"abc\td", "abc&#8195;&#8195;&#8195;d"},  // the column starts again at the tab width
        {"a  b end ", "a&nbsp;&nbsp;b end&nbsp;"},
        {"x&  y & z", "x&amp;&nbsp;&nbsp;y &amp; z"},  // a run of blanks after a reference
        // Ampersands between blocks, side by side, before a dash and last.
        {"a&&b &-5 c&", "a&amp;&amp;b &amp;&#8722;5 c&amp;"},
        {std::string("a\0b", 3), "a<br>b"},
        {ToLmbcs("a\x1F" "b\x07" "c"), "abc"},  // control characters: no markup may hold them
        // As single bytes too, U+007F and the C1 controls as well.
        {std::string("a\x19" "b\x7F" "c ") + ToLmbcs("d\xC2\x85" "e\xC2\x9F"), "abc de"},
        {"\xA9 \xFF", "&reg; &nbsp;"},
        {ToLmbcs("caf\xC3\xA9 \xE4\xB8\xAD"), "caf&eacute; &#20013;"},
        // A character beyond the Basic Multilingual Plane is one reference, not two halves.
        {ToLmbcs("Smile \xF0\x9F\x98\x80\xF0\x9F\x8E\x89 end"), "Smile &#128512;&#127881; end"},
        // The same rules past the first sixteen bytes, which are taken a block at a time.
        {"The quarterly shipments a  b 3-4 <\xA9 end ",
         "The quarterly shipments a&nbsp;&nbsp;b 3&#8210;4 &lt;&reg; end&nbsp;"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(BodyOf(c.text), c.expected);
    }
    EXPECT_EQ(BodyOf(ToLmbcs("caf\xC3\xA9 \xC2\xAE"), std::string(kPlain) + "UseXMLEntities=Yes"), "caf&#233; &#174;");
    // Characters Latin-1 leaves out that show nothing (a zero-width space, a joiner in an
    // emoji sequence) keep their value: their own bytes are no text of the page.
    EXPECT_EQ(BodyOf(ToLmbcs("zero\u200Bwidth \U0001F469\u200D\U0001F4BB"), std::string(kPlain) + "UseXMLEntities=Yes"),
              "zero&#8203;width &#128105;&#8205;&#128187;");
    EXPECT_EQ(BodyOf("a\tb", std::string(kPlain) + "PreserveTabs=No"), "a b");
}

TEST(TextRuns, UrlsBecomeAutomaticLinksWithTheirTextTwice) {
    const struct {
        const char *text;
        const char *expected;
    } cases[] = {
        {"http://a.b/?x=1&y=2 now",
         "<a href=\"http://a.b/?x=1&amp;y=2\">http://a.b/?x=1&amp;y=2</a> now"},
        {"see HTTPS://a.b/page-2<x", "see <a href=\"HTTPS://a.b/page-2\">HTTPS://a.b/page-2</a>&lt;x"},
        {"mailto:ab@c.de", "<a href=\"mailto:ab@c.de\">mailto:ab@c.de</a>"},
        {"http://a.b:80", "<a href=\"http://a.b\">http://a.b</a>:80"},
        {"http://ab", "http://ab"},        // too short to be linked
        {"x&http://a.b/c&d y", "x&amp;<a href=\"http://a.b/c&amp;d\">http://a.b/c&amp;d</a> y"},
        {"mailto:a@b", "mailto:a@b"},
        {"see http://example.com/a\x19" "b", "see <a href=\"http://example.com/a\">http://example.com/a</a>b"},  // a control ends it
        // Words full of scheme letters around links, and the blanks that end them.
        {"Ship this: http://a.b/c then mail mailto:ab@c.de, Sam",
         "Ship this: <a href=\"http://a.b/c\">http://a.b/c</a> then mail "
         "<a href=\"mailto:ab@c.de,\">mailto:ab@c.de,</a> Sam"},
        {"hhttp://a.b/c  smiles ", "h<a href=\"http://a.b/c\">http://a.b/c</a>&nbsp;&nbsp;smiles&nbsp;"},
        {"a quarterly shipment schedule: skype:sam.smith, HTTP://x.y/z",
         "a quarterly shipment schedule: <a href=\"skype:sam.smith,\">skype:sam.smith,</a> "
         "<a href=\"HTTP://x.y/z\">HTTP://x.y/z</a>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(BodyOf(c.text), c.expected);
    }
    EXPECT_EQ(BodyOf("http://a.b/c d", "MakeURLHotspots=No ForceFontSize=No ForceFontFace=No"), "http://a.b/c d");
}

// A URL that is the text of a link is that link's text: no automatic link opens inside a
// hotspot's anchor (an anchor inside an anchor is no markup a reader takes).
TEST(TextRuns, NoAutomaticLinkInsideALink) {
    const std::string html = Body([](RecordBuilder &b) {
        b.Begin(SIG_CD_V4HOTSPOTBEGIN)
            .HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_URL, HOTSPOTREC_RUNFLAG_URLDATA, "http://a.b/c")
            .Text("http://a.b/c")
            .HotspotEnd()
            .End(SIG_CD_V4HOTSPOTBEGIN)
            .Text(" then http://d.e/f");
    });
    EXPECT_EQ(html, "<a href=\"http://a.b/c\" target=\"_self\">http://a.b/c</a> then "
                    "<a href=\"http://d.e/f\">http://d.e/f</a>");
}

TEST(TextRuns, RecordsInOneFontFormOneRunAndOthersOpenTheirOwn) {
    const FONTID bold = FONT_MAKE(FONT_FACE_SANS, FONT_ATTRIB_BOLD, 0, 10);
    EXPECT_EQ(Body([&](RecordBuilder &b) { b.Text("one ", bold).Text("", bold).Text("two", bold).Text(" three"); }),
              "<b>one&nbsp;two</b> three");
    // A link open at the end of a record ends with its run.
    EXPECT_EQ(Body([&](RecordBuilder &b) { b.Text("http://a.b/c", bold).Text("d"); }),
              "<b><a href=\"http://a.b/c\">http://a.b/c</a></b>d");
}

TEST(TextRuns, AnEmptyParagraphKeepsItsLine) {
    // A lone empty record still gets its span; an empty record beside text writes nothing.
    const FONTID big = FONT_MAKE(FONT_FACE_SANS, 0, 0, 14);
    EXPECT_EQ(Body([&](RecordBuilder &b) { b.PabDefinition(1).PabReference(1).Text("", big); }),
              "<div><span style=\"font-size: 14pt; \"></span></div>");
    EXPECT_EQ(Body([&](RecordBuilder &b) { b.PabDefinition(1).PabReference(1).Text("", big).Text("x"); }),
              "<div>x</div>");
    // A line break that ends a paragraph's text: the paragraph end's break is added.
    EXPECT_EQ(Body([&](RecordBuilder &b) { b.Text(std::string("a\0", 2)).Paragraph(); }), "a<br><br>");
}

// Every block scan writes what the byte-at-a-time scan writes: texts with each byte that
// ends a block (a reference, a dash, a doubled or last blank, a scheme, a tab, a high
// byte, a NUL) at every position across the 16- and 32-byte blocks and at the text's end
// (where the last bytes are scanned padded), under each blank and scheme rule.
TEST(TextRuns, EveryBlockScanWritesWhatTheByteScanWrites) {
    const std::string filler = "The quarterly figures are attached, shipments grew by twelve pct. ";
    const std::string pieces[] = {"&", "<", "\"", ">", "-", "3-4", "  ", " ", "\t", "\xA9", std::string(1, '\0'),
                                  "http://a.b/c", "Sk", "sKype:ab.cd", "MAILTO:a@b.cd", "hT", "~\x7F", "h", "a ", "s "};
    const FONTID mono = FONT_MAKE(FONT_FACE_MONOSPACE, 0, 0, 10);
    const struct {
        std::string properties;
        FONTID font;
    } rules[] = {
        {kPlain, FONT_DEFAULT},
        {"ForceFontSize=No ForceFontFace=No MakeURLHotspots=No PreserveSpaces=Yes ", FONT_DEFAULT},
        {std::string(kPlain) + "PreserveSpaces=Yes", FONT_DEFAULT},
        {std::string(kPlain) + "PreserveSpaces=Yes", mono},
    };
    // Texts in groups, one paragraph each, one render per group.
    std::vector<std::vector<std::string>> groups(1);
    for (const std::string &piece : pieces)
        for (size_t at = 0; at <= 70; at += (at < 36 ? 1 : 7)) {
            if (groups.back().size() >= 160) groups.emplace_back();
            groups.back().push_back(filler.substr(0, at) + piece + filler.substr(at % 5, 40));
            groups.back().push_back(filler.substr(0, at) + piece);  // at the text's end
        }
    for (const auto &rule : rules) {
        SCOPED_TRACE(rule.properties);
        const auto render = [&](const std::vector<std::string> &texts) {
            return Body(
                [&](RecordBuilder &b) {
                    for (const std::string &text : texts) b.Text(text, rule.font).Paragraph();
                },
                rule.properties);
        };
        ExpectEveryScanAlike(groups, render);
    }
}

// Texts made of pieces that end blocks (ampersands alone, doubled and last, blanks, links,
// dashes, markup, a high byte) in random order: every block scan writes what the
// byte-at-a-time scan writes, in a buffer with room and in one that cuts the text.
TEST(TextRuns, RandomTextsWriteAlikeUnderEveryScan) {
    const char *const pieces[] = {"word", " ", "  ", "&", "<b>", "http://x.y", "--", "\xE9", "www.a.b", ". ", "&&"};
    unsigned seed = 42;
    const auto next = [&seed] {
        seed = seed * 1103515245 + 12345;
        return (seed >> 16) & 0x7FFF;
    };
    // Groups of texts, one paragraph each, one render per group.
    std::vector<std::vector<std::string>> groups(12);
    for (auto &texts : groups)
        for (int i = 0; i < 8; ++i) {
            std::string text;
            for (unsigned k = 0, n = 1 + next() % 100; k < n; ++k) text += pieces[next() % std::size(pieces)];
            texts.push_back(text);
        }
    const FONTID mono = FONT_MAKE(FONT_FACE_MONOSPACE, 0, 0, 10);
    const struct {
        const char *properties;
        FONTID font;
    } rules[] = {
        {"PreserveSpaces=Yes", FONT_DEFAULT},
        {"PreserveSpaces=Yes", mono},
        {"PreserveSpaces=No MakeURLHotspots=No", FONT_DEFAULT},
        {"PreserveSpaces=Yes OutputToEvent=300 AddNewlines=No", FONT_DEFAULT},
        {"PreserveSpaces=No OutputToEvent=200 AddNewlines=No", FONT_DEFAULT},
    };
    for (const auto &rule : rules) {
        SCOPED_TRACE(rule.properties);
        // The whole text written: the flushed blocks, then what stayed in the buffer.
        const auto render = [&](const std::vector<std::string> &texts) {
            DrivenRender driven(
                [&](RecordBuilder &b) {
                    for (const std::string &text : texts) b.Text(text, rule.font).Paragraph();
                },
                "HTML", std::string(kPlain) + rule.properties);
            EXPECT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
            std::string all;
            for (const std::string &block : driven.blocks) all += block;
            return all + driven.Text();
        };
        ExpectEveryScanAlike(groups, render);
    }
}

TEST(TextRuns, ALongRunFlushesAsItGoes) {
    const std::string text(20000, 'a');
    DrivenRender driven([&](RecordBuilder &b) { b.Text(text + "<"); }, "HTML",
                        std::string(kPlain) + "OutputToEvent=1000 AddNewlines=No");
    EXPECT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
    std::string all;
    for (const std::string &block : driven.blocks) {
        EXPECT_LE(block.size(), 1000u);
        all += block;
    }
    all += driven.Text();
    EXPECT_GT(driven.blocks.size(), 20u);
    EXPECT_EQ(all, "<body>" + text + "&lt;");
}

TEST(TextRuns, ALongRunWithoutAnEventBlockStopsAtTheBuffersReserve) {
    const std::string text(6000, 'a');
    DrivenRender driven([&](RecordBuilder &b) { b.Text(text).Text("after", FONT_MAKE(1, 1, 0, 10)); }, "HTML",
                        std::string(kPlain) + "OutputToEvent=No", 4000);
    EXPECT_EQ(driven.Run(XSTREAM_CONTINUED), 263);
    EXPECT_EQ(driven.Text(), "<body>" + text.substr(0, 4000 - 500 - 6));
}

}  // namespace

TEST(TextRuns, ARunClosesTheElementsOfItsFontMarkup) {
    // Each element the font markup opens is closed at the end of its run, innermost first;
    // the span and the elements around the run stay as they are.
    constexpr char kFontTags[] = "ForceFontSize=No ForceFontFace=No StandardFontTags=Yes WAICompliant=No ";
    constexpr char kAccessible[] = "ForceFontSize=No ForceFontFace=No WAICompliant=Yes ";
    struct Case {
        BYTE attrib, size;
        const char *properties;
        const char *body;
    };
    const Case cases[] = {
        {FONT_ATTRIB_BOLD | FONT_ATTRIB_ITALIC, 10, kPlain, "<b><i>x</i></b>y"},
        {FONT_ATTRIB_BOLD | FONT_ATTRIB_ITALIC, 10, kAccessible, "<strong><em>x</em></strong>y"},
        {FONT_ATTRIB_UNDERLINE | FONT_ATTRIB_STRIKEOUT, 10, kFontTags, "<u><strike>x</strike></u>y"},
        {FONT_ATTRIB_BOLD, 14, kFontTags, "<font size='4'><b>x</b></font>y"},
        {FONT_ATTRIB_SUPER, 10, kPlain, "<span style=\"font-size: 8pt; \"><sup>x</sup></span>y"},
        {FONT_ATTRIB_SUB, 10, kFontTags, "<sub>x</sub>y"},
    };
    for (const Case &c : cases) {
        const FONTID font = FONT_MAKE(FONT_FACE_SANS, c.attrib, 0, c.size);
        EXPECT_EQ(Body([&](RecordBuilder &b) { b.Text("x", font).Text("y"); }, c.properties), c.body)
            << int(c.attrib) << " " << c.properties;
    }
}
