// Font styling: the span and font-element markup of text runs against the document's
// default font (10-point default sans serif), with the options that shape it.
#include <gtest/gtest.h>

#include "render/html/font_styling.h"
#include "render/html/markup.h"
#include "render/html/text_translation.h"
#include "render_kit.h"
#include "zvp/cdrecords.h"

namespace {

using zvtest::DrivenRender;
using zvtest::RecordBuilder;

// A render block over a one-record body, ready for font markup calls.
struct Fonts {
    explicit Fonts(const std::string &properties, std::vector<CDFACE> faces = {})
        : driven([](RecordBuilder &b) { b.Text("x"); }, "HTML", properties, ZV_SEGMENT_SIZE, "", std::move(faces)) {
        // Runs are measured against this font; one that matches it needs no markup unless an
        // option forces it.
        driven.ctx->default_font = FONT_DEFAULT;
    }
    // The markup one call appends.
    std::string Markup(FONTID font, const BYTE *extended = nullptr, int rtl = 0) {
        // Only the text added by this call is returned, so a "</span>" that closes an earlier
        // run's span shows up at the front of the result.
        const size_t before = driven.Text().size();
        EXPECT_EQ(CalculateXMLFontString(&font, extended, nullptr, driven.ctx, 0, 0, rtl, 0, 0), 0);
        // The context has to remember the font just written, since the next call depends on it to
        // keep or close the open span.
        EXPECT_EQ(driven.ctx->current_font, font);
        return driven.Text().substr(before);
    }
    // Tests reach through this to the context between calls, to pop open elements or set fields by
    // hand.
    DrivenRender driven;
};

// Turns off the forced size and face, so that a case shows only what its font changes. The
// trailing space lets further options be appended directly.
constexpr char kPlain[] = "ForceFontSize=No ForceFontFace=No ";

// Raised and lowered text is written at four fifths of its size, 10 to 8 and 20 to 16 points.
// Relative sizes are taken against the 10-point default, so 12 points becomes 1.2em or 120%.
TEST(FontStyling, SizesFollowTheirOptions) {
    const struct {
        std::string properties;
        FONTID font;
        const char *expected;
    } cases[] = {
        {kPlain, FONT_DEFAULT, ""},  // the default font needs nothing
        {kPlain, FONT_MAKE(FONT_FACE_SANS, FONT_ATTRIB_SUPER, 0, 10), "<span style=\"font-size: 8pt; \"><sup>"},
        {kPlain, FONT_MAKE(FONT_FACE_SANS, FONT_ATTRIB_SUB, 0, 20), "<span style=\"font-size: 16pt; \"><sub>"},
        {kPlain, FONT_MAKE(FONT_FACE_SANS, 0, 0, 9), "<span style=\"font-size: 9pt; \">"},  // one digit, two, three
        {kPlain, FONT_MAKE(FONT_FACE_SANS, 0, 0, 99), "<span style=\"font-size: 99pt; \">"},
        {kPlain, FONT_MAKE(FONT_FACE_SANS, 0, 0, 100), "<span style=\"font-size: 100pt; \">"},
        {std::string(kPlain) + "RelativePtSize=Yes", FONT_MAKE(FONT_FACE_SANS, 0, 0, 12),
         "<span style=\"font-size: 1.2em; \">"},
        {std::string(kPlain) + "RelativePtSize=P", FONT_MAKE(FONT_FACE_SANS, 0, 0, 12),
         "<span style=\"font-size: 120%; \">"},
        {std::string(kPlain) + "StandardFontTags=Yes", FONT_MAKE(FONT_FACE_SANS, 0, 0, 12), "<font size='3'>"},
        {std::string(kPlain) + "StandardFontTags=Yes", FONT_MAKE(FONT_FACE_SANS, 0, 0, 9), ""},  // also size 2
        {"SuppressFonts=all", FONT_MAKE(FONT_FACE_MONOSPACE, FONT_ATTRIB_BOLD, 2, 14), ""},
        {std::string(kPlain) + "WAICompliant=Yes", FONT_MAKE(FONT_FACE_SANS, FONT_ATTRIB_BOLD | FONT_ATTRIB_ITALIC, 0, 10),
         "<strong><em>"},
        {std::string(kPlain) + "WAICompliant=No", FONT_MAKE(FONT_FACE_SANS, FONT_ATTRIB_UNDERLINE, 0, 10),
         "<span style=\"text-decoration: underline; \">"},
        {"", FONT_DEFAULT, "<span style=\"font-size: 10pt; font-family: sans-serif; \">"},  // forced by default
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.properties);
        // A new render for each case, or the span left open by one would put a "</span>" before
        // the next one's markup.
        Fonts fonts(c.properties);
        EXPECT_EQ(fonts.Markup(c.font), c.expected);
    }
    // Suppressing sizes leaves the other styling alone: 14 points goes unstated while the forced
    // face is still written.
    Fonts sizeOff("SuppressFonts=size ForceFontFace=Yes");
    EXPECT_EQ(sizeOff.Markup(FONT_MAKE(FONT_FACE_SANS, 0, 0, 14)), "<span style=\"font-family: sans-serif; \">");
}

TEST(FontStyling, AnOpenSpanInTheSameFontIsKeptAndADifferentOneClosed) {
    Fonts fonts(kPlain);
    const FONTID big = FONT_MAKE(FONT_FACE_SANS, 0, 0, 14);
    EXPECT_EQ(fonts.Markup(big), "<span style=\"font-size: 14pt; \">");
    // Nothing is appended, because the span already open has this font.
    EXPECT_EQ(fonts.Markup(big), "");
    EXPECT_EQ(fonts.Markup(FONT_MAKE(FONT_FACE_SANS, 0, 0, 16)), "</span><span style=\"font-size: 16pt; \">");
}

// One right-to-left run changes what follows: later runs are called with rtl 0 and yet state
// "direction: ltr", even after the first span has been closed.
TEST(FontStyling, AfterARightToLeftRunLaterRunsStateTheirDirection) {
    Fonts fonts(kPlain);
    EXPECT_EQ(fonts.Markup(FONT_DEFAULT, nullptr, 1), "<span style=\"direction: rtl;\">");
    // Closes the open span before the next measurement starts, so its end tag does not count as
    // part of the next run's markup.
    PopXMLStack(fonts.driven.ctx, 0, "*", 1, 0, 0, 0, 0);
    EXPECT_EQ(fonts.Markup(FONT_MAKE(FONT_FACE_SANS, 0, 0, 12)), "<span style=\"font-size: 12pt; direction: ltr;\">");
    PopXMLStack(fonts.driven.ctx, 0, "*", 1, 0, 0, 0, 0);
    // A run in the default font now needs a span for its direction alone.
    EXPECT_EQ(fonts.Markup(FONT_DEFAULT), "<span style=\"direction: ltr;\">");
}

TEST(FontStyling, HighlightsAndRgbColoursAreStated) {
    Fonts fonts(kPlain);
    // The last three bytes are red, green and blue. With the highlight set, only the background is
    // stated and 1, 2, 3 do not appear as a text colour.
    const BYTE yellow[] = {0x01, 0x80, 1, 2, 3};  // RGB flag and the yellow highlight
    EXPECT_EQ(fonts.Markup(FONT_DEFAULT, yellow), "<span style=\"background: #ffffc2;\">");
    PopXMLStack(fonts.driven.ctx, 0, "*", 1, 0, 0, 0, 0);
    const BYTE teal[] = {0x01, 0x00, 0, 128, 128};
    // The font also carries palette index 5, but the RGB value from the record is the one written.
    EXPECT_EQ(fonts.Markup(FONT_MAKE(FONT_FACE_SANS, 0, 5, 10), teal), "<span style=\"color: rgb(0,128,128); \">");
    PopXMLStack(fonts.driven.ctx, 0, "*", 1, 0, 0, 0, 0);
    // A colour record beside the default palette index (0) still colours the text.
    const BYTE blue[] = {0x01, 0x00, 0, 0, 255};
    EXPECT_EQ(fonts.Markup(FONT_DEFAULT, blue), "<span style=\"color: rgb(0,0,255); \">");
    PopXMLStack(fonts.driven.ctx, 0, "*", 1, 0, 0, 0, 0);
    Fonts tags("StandardFontTags=Yes");
    // The font element takes the colour in hexadecimal, 0, 0, 255 becoming #0000ff. Only that part
    // is searched for, as other attributes may stand beside it.
    EXPECT_NE(tags.Markup(FONT_DEFAULT, blue).find("color='#0000ff'"), std::string::npos);
}

TEST(FontStyling, FacesAreLookedUpAndSymbolFontsReplaced) {
    // The first number is the face id that FONT_MAKE refers to, so a font with face 5 is looked up
    // here as "Wingdings 2".
    const std::vector<CDFACE> faces = {zvtest::Face(5, 0, "Wingdings 2"), zvtest::Face(6, 0, "Verdana")};
    Fonts fonts("ReplaceWingdings=Yes SymbolFont=fantasy ForceFontSize=No", faces);
    EXPECT_EQ(fonts.Markup(FONT_MAKE(5, 0, 0, 10)), "<span style=\"font-family: fantasy; \">");
    // The kind is kept apart from the markup, since "fantasy" no longer tells which symbol font
    // the run had.
    EXPECT_EQ(fonts.driven.ctx->symbol_font_kind, SYMBOL_FONT_WINGDINGS2);
    EXPECT_EQ(fonts.Markup(FONT_MAKE(6, 0, 0, 10)), "</span><span style=\"font-family: Verdana; \">");
    // An ordinary face must clear the kind, or its text would still count as symbols.
    EXPECT_EQ(fonts.driven.ctx->symbol_font_kind, SYMBOL_FONT_NONE);
}

// Runs in one font take the markup built for the run before them: what that markup left
// (the symbol font, the improvements counted) comes again with it, and a change around the
// run (an anchor opened, an RGB colour) makes it anew.
TEST(FontStyling, RunsInTheSameFontRepeatTheirMarkupAndWhatItLeft) {
    const std::vector<CDFACE> faces = {zvtest::Face(5, 0, "Wingdings 2")};
    Fonts fonts("ReplaceWingdings=Yes SymbolFont=fantasy ForceFontSize=No ForceFontFace=No LogImprovements=Yes", faces);
    xml_properties *ctx = fonts.driven.ctx;
    const FONTID symbols = FONT_MAKE(5, FONT_ATTRIB_EMBOSS, 0, 10);
    const std::string first = fonts.Markup(symbols);
    EXPECT_EQ(first, "<span style=\"text-shadow: 1px 0px 1px rgba(0,0,0,.2); font-family: fantasy; \">");
    // Baseline after the first run; each repeat must add one more, giving +1 and then +2.
    const WORD improvements = ctx->improvement_count;
    for (int i = 0; i < 2; ++i) {
        PopXMLStack(ctx, 0, "*", 1, 0, 0, 0, 0);
        // Cleared by hand, so that the check below passes only if the repeated markup sets the
        // kind again.
        ctx->symbol_font_kind = SYMBOL_FONT_NONE;
        EXPECT_EQ(fonts.Markup(symbols), first);
        EXPECT_EQ(ctx->symbol_font_kind, SYMBOL_FONT_WINGDINGS2);
        EXPECT_EQ(ctx->improvement_count, improvements + i + 1);
    }
    // Another font must not inherit the symbol font left by the runs before it.
    const FONTID big = FONT_MAKE(FONT_FACE_SANS, 0, 0, 14);
    PopXMLStack(ctx, 0, "*", 1, 0, 0, 0, 0);
    EXPECT_EQ(fonts.Markup(big), "<span style=\"font-size: 14pt; \">");
    EXPECT_EQ(ctx->symbol_font_kind, SYMBOL_FONT_NONE);
    PopXMLStack(ctx, 0, "*", 1, 0, 0, 0, 0);
    // The font is the same as in the last run, so only the open anchor can account for the added
    // "text-decoration: none".
    ctx->anchor_open = 1;
    EXPECT_EQ(fonts.Markup(big), "<span style=\"font-size: 14pt; text-decoration: none; \">");
    PopXMLStack(ctx, 0, "*", 1, 0, 0, 0, 0);
    // Reset first, so that the next run differs from the plain one by its colour alone.
    ctx->anchor_open = 0;
    const BYTE teal[] = {0x01, 0x00, 0, 128, 128};
    EXPECT_EQ(fonts.Markup(big, teal), "<span style=\"font-size: 14pt; color: rgb(0,128,128); \">");
    PopXMLStack(ctx, 0, "*", 1, 0, 0, 0, 0);
    // Back to the plain markup: neither the anchor's decoration nor the colour may linger from the
    // runs between.
    EXPECT_EQ(fonts.Markup(big), "<span style=\"font-size: 14pt; \">");
}

TEST(FontStyling, StandardFacesAreReplacedWhateverTheirCaseAndOnlyWhenSpeltWhole) {
    const std::vector<CDFACE> faces = {zvtest::Face(5, 0, "Default Serif"), zvtest::Face(6, 0, "dEFAULT sERIF"),
                                       zvtest::Face(7, 0, "Default Seri"), zvtest::Face(8, 0, "Default Serifs")};
    // Each face gets its own render, so that the results can be compared as whole strings without
    // end tags from earlier runs.
    const auto markup = [&](BYTE face) {
        Fonts fonts("ForceFontSize=No", faces);
        return fonts.Markup(FONT_MAKE(face, 0, 0, 10));
    };
    // The replacement is not spelt out here: it must lack the word "Default", and the name in
    // other letter case must give the same markup.
    const std::string standard = markup(5);
    EXPECT_EQ(standard.find("Default"), std::string::npos) << standard;
    EXPECT_EQ(markup(6), standard);
    // One letter too few or too many makes it an ordinary face name, which is written as it
    // stands.
    EXPECT_EQ(markup(7), "<span style=\"font-family: Default Seri; \">");
    EXPECT_EQ(markup(8), "<span style=\"font-family: Default Serifs; \">");
}

TEST(FontStyling, HtmlSizesFollowTheirThresholds) {
    Fonts fonts("StandardFontTags=Yes Font1=6");
    // Pairs of point size and HTML size. Neighbours show where a step falls: with Font1=6, 6
    // points is still size 1 and 7 is size 2, while 24 gives 6 and 25 gives 7.
    const WORD expected[][2] = {{6, 1}, {7, 2}, {10, 2}, {12, 3}, {14, 4}, {18, 5}, {24, 6}, {25, 7}};
    for (const auto &e : expected) EXPECT_EQ(HTMLSizeFromPointSize(fonts.driven.ctx, e[0]), e[1]) << e[0];
}

}  // namespace
