// The style block on rendered bodies: class rules from paragraph definitions, list styles,
// inline texts, and the hide decisions of hide-when flags and formulas.
#include <gtest/gtest.h>

#include <cstring>

#include "render/html/style_block.h"
#include "render_kit.h"
#include "zvp/formula.h"
#include "zvp/memory.h"

namespace {

using zvtest::RecordBuilder;
using zvtest::RenderFixture;
using zvtest::RenderKit;

// Builds one fixture from the given record callback, renders it once as HTML and returns only the
// text. The callbacks may capture locals by reference, because the kit lives and dies inside this
// call. The properties are one string of Name=Value pairs split by blanks, so a caller appends
// another pair with a leading blank.
std::string Render(std::function<void(RecordBuilder &)> build, const std::string &properties) {
    RenderKit kit(RenderFixture{"style block", std::move(build), {}, {}});
    return kit.Render("HTML", properties).text;
}

// Margins are in twips, 1440 to the inch. In the body the default left margin of 1440 is the zero
// point: 2160 gives (2160 - 1440) / 1440 = 0.50in. The first line starts at the same place as the
// rest, so the expected rules carry no indent declaration.
CDPABDEFEXT Definition(WORD id, WORD left = 1440, WORD flags = 0, WORD flags2 = 0) {
    CDPABDEFEXT d{};
    d.PABID = id;
    d.LeftMargin = left;
    d.FirstLineLeftMargin = left;
    d.Flags = flags;
    d.Flags2 = flags2;
    return d;
}

// Style moving is off here because the tests look for rules in the block; with it on, the
// declarations go to the elements and no block is written.
constexpr char kClassMode[] = "Generation=Document MoveStylesInline=No";

TEST(StyleBlock, AMarginAndSpacingGiveTheClassRuleOfTheId) {
    CDPABDEFEXT d = Definition(3, 2160);
    d.SpacingBefore = 1;
    // The same records serve all three renders, so the differences in output come from the
    // properties alone.
    const auto build = [&](RecordBuilder &b) { b.PabDefinition(d).PabReference(3).Text("x").Paragraph(); };
    // The whole style element is matched, opening and closing tag included, so the block must hold
    // this one rule and nothing else. UsePTags decides the selector: p here, div in the next
    // check.
    EXPECT_NE(Render(build, std::string(kClassMode) + " UsePTags=Yes")
                  .find("<style type=\"text/css\">p.pabid3 {margin-left: 0.50in; margin-top: 0.5em; }</style>"),
              std::string::npos);
    EXPECT_NE(Render(build, kClassMode).find("div.pabid3 {margin-left: 0.50in; margin-top: 0.5em; }"),
              std::string::npos);
    // Inline: no block, and the stored text loses its trailing blank.
    const std::string inlined = Render(build, "Generation=Document MoveStylesInline=Yes");
    EXPECT_EQ(inlined.find("<style"), std::string::npos);
    EXPECT_NE(inlined.find("style=\"margin-left: 0.50in; margin-top: 0.5em;\""), std::string::npos) << inlined;
}

TEST(StyleBlock, ARangeWithoutDefinitionsWritesNoBlock) {
    const std::string html = Render([](RecordBuilder &b) { b.Text("plain").Paragraph(); }, kClassMode);
    EXPECT_EQ(html.find("<style"), std::string::npos) << html;
    // Shows that a document was written at all; otherwise empty output would pass the check above.
    EXPECT_NE(html.find("<body>"), std::string::npos);
}

TEST(StyleBlock, DefinitionsWithEqualDeclarationsGetARuleEach) {
    const std::string html = Render(
        [](RecordBuilder &b) {
            // Alignment keeps the two apart without changing their declarations.
            CDPABDEFEXT right = Definition(7, 2880);
            // Both margins are 2880, or 1.00in past the zero point, so the two rules differ in
            // their selectors only.
            right.JustifyMode = JUSTIFY_RIGHT;
            b.PabDefinition(Definition(3, 2880)).PabDefinition(right);
            b.PabReference(3).Text("a").Paragraph().PabReference(7).Text("b").Paragraph();
        },
        kClassMode);
    EXPECT_NE(html.find("div.pabid3 {margin-left: 1.00in; }"), std::string::npos) << html;
    EXPECT_NE(html.find("div.pabid7 {margin-left: 1.00in; }"), std::string::npos) << html;
}

TEST(StyleBlock, ListDefinitionsNameTheirListStyle) {
    struct Case {
        WORD flags, flags2;
        const char *rule;
    };
    // A row checks one fragment, so rows with equal flags look at two parts of the same rule: the
    // element of the selector and the style type. The closing brace in a fragment proves that no
    // list image follows the type.
    const Case cases[] = {
        {PABFLAG_NUMBEREDLIST, 0x1802, "ol.pabid4 {"},
        {PABFLAG_NUMBEREDLIST, 0x1802, "list-style-type: lower-alpha; }"},
        {PABFLAG_NUMBEREDLIST, 0x0802, "list-style-type: upper-roman; }"},
        {PABFLAG_NUMBEREDLIST, 0x1002, "list-style-type: lower-roman; }"},
        {PABFLAG_NUMBEREDLIST, 0x1800, "list-style-type: upper-alpha; }"},
        {PABFLAG_NUMBEREDLIST, 0, "list-style-type: decimal; }"},
        {PABFLAG_BULLET, 0, "ul.pabid4 {"},
        {PABFLAG_BULLET, PABFLAG2_SQUARELIST, "list-style-type: square; }"},
        {PABFLAG_BULLET, PABFLAG2_CIRCLELIST, "list-style-type: circle; }"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule);
        const std::string html = Render(
            [&](RecordBuilder &b) { b.PabDefinition(Definition(4, 1800, c.flags, c.flags2)).PabReference(4).Text("i"); },
            kClassMode);
        EXPECT_NE(html.find(c.rule), std::string::npos) << html;
        // Holds for numbered and bulleted lists alike: the rule itself sets the outer spacing to
        // zero, in place of the browser's default list margins.
        EXPECT_NE(html.find("margin-top: 0; margin-bottom: 0; "), std::string::npos);
    }
}

TEST(StyleBlock, ACheckedListUsesTheBuiltInIconAndLaterListsClearTheImage) {
    const std::string html = Render(
        [](RecordBuilder &b) {
            // The checked list has to be defined before the numbered one, since the clearing is
            // expected on the list that follows it.
            b.PabDefinition(Definition(4, 1800, PABFLAG_BULLET, PABFLAG2_CHECKEDLIST));
            b.PabDefinition(Definition(5, 1800, PABFLAG_NUMBEREDLIST));
            b.PabReference(4).Text("done").Paragraph().PabReference(5).Text("next");
        },
        kClassMode);
    EXPECT_NE(html.find("list-style-type: disc; list-style-image: url('data:image/gif;base64,R0lGODlh"),
              std::string::npos)
        << html;
    // list-style-image is inherited in CSS, so a list nested in a checked one would show its icon
    // without the empty url. The margin is (1800 - 1440) / 1440 = 0.25in.
    EXPECT_NE(html.find("ol.pabid5 {margin-left: 0.25in; margin-top: 0; margin-bottom: 0; "
                        "list-style-type: decimal; list-style-image: url(''); }"),
              std::string::npos)
        << html;
}

// A hide-when formula record for a definition.
std::string CompiledFormula(const char *source) {
    FORMULAHANDLE formula = 0;
    WORD length = 0;
    // The source length is passed explicitly, without the terminating zero. The check is an EXPECT
    // because an ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(NSFFormulaCompile(nullptr, 0, source, static_cast<WORD>(std::strlen(source)), &formula, &length, nullptr,
                                nullptr, nullptr, nullptr, nullptr),
              0);
    // Copies by length, as compiled code is binary and may contain zero bytes. The copy is made
    // while the handle is locked; the pointer is not valid after the unlock, and the memory is
    // freed last.
    std::string bytes(static_cast<const char *>(OSLockObject(formula)), length);
    OSUnlockObject(formula);
    OSMemFree(formula);
    return bytes;
}

TEST(StyleBlock, HideFlagsAndFormulasHideTheirParagraphs) {
    struct Case {
        const char *name;
        WORD flags;
        const char *formula;  // NULL: none
        const char *properties;
        bool hidden;
    };
    // Preview mode switches the relevant flag from reading to printing, hence the opposite results
    // of the two previewed rows. A formula hides by a true number only: 0 and a text both leave
    // the paragraph shown.
    const Case cases[] = {
        {"hide when read", PABFLAG_HIDE_READ, nullptr, "RespectHiddenFormulas=Yes", true},
        {"hide when read, previewed", PABFLAG_HIDE_READ, nullptr, "RespectHiddenFormulas=Yes PreviewMode=Yes", false},
        {"hide when printed, previewed", PABFLAG_HIDE_PRINT, nullptr, "RespectHiddenFormulas=Yes PreviewMode=Yes",
         true},
        {"formula giving 1", PABFLAG_HIDE_IF, "1", "RespectHiddenFormulas=Yes", true},
        {"formula giving 0", PABFLAG_HIDE_IF, "0", "RespectHiddenFormulas=Yes", false},
        {"formula giving a text", PABFLAG_HIDE_IF, "\"yes\"", "RespectHiddenFormulas=Yes", false},
        {"hidden formulas not respected", PABFLAG_HIDE_READ, nullptr, "RespectHiddenFormulas=No", false},
    };
    // The formula's record before the definitions or after all paragraphs: the decision on
    // a definition sees the formulas of the whole range, wherever they lie.
    for (const Case &c : cases) {
        for (const bool formulaLast : {false, true}) {
            // Without a formula both orders would build the same records, so the second pass is
            // left out.
            if (formulaLast && !c.formula) continue;
            SCOPED_TRACE(std::string(c.name) + (formulaLast ? ", formula last" : ""));
            const std::string formula = c.formula ? CompiledFormula(c.formula) : "";
            const auto addFormula = [&](RecordBuilder &b) {
                // The record is tied to definition 2 by its PABID, and the compiled formula
                // follows the fixed structure as variable data.
                CDPABHIDE hide{};
                hide.PABID = 2;
                b.Add(SIG_CD_PABHIDE, hide, formula);
            };
            const std::string html = Render(
                [&](RecordBuilder &b) {
                    // Definition 1 has no hide flag and a margin of its own, so it stays a
                    // separate visible style around the one under test.
                    b.PabDefinition(Definition(1, 2880)).PabDefinition(Definition(2, 4320, c.flags));
                    if (c.formula && !formulaLast) addFormula(b);
                    b.PabReference(1).Text("shown").Paragraph();
                    b.PabReference(2).Text("secret").Paragraph();
                    b.PabReference(1).Text("after").Paragraph();
                    if (c.formula && formulaLast) addFormula(b);
                },
                std::string(kClassMode) + " " + c.properties);
            // The hidden definition gets no rule and its paragraph no element.
            EXPECT_EQ(html.find("pabid2") == std::string::npos, c.hidden) << html;
            // Comparing two booleans checks both directions: hidden text must be absent and shown
            // text must be present.
            EXPECT_EQ(html.find("secret") == std::string::npos, c.hidden) << html;
        }
    }
}

// A definition governed through a formula reference takes the nearest reference to it at
// or before three records past it, whatever came before; several definitions of one body
// ask in turn, and the last asks from the record before it.
TEST(StyleBlock, FormulaReferencesGovernTheDefinitionsAfterThem) {
    const std::string hides = CompiledFormula("1"), shows = CompiledFormula("0");
    const auto formula = [](RecordBuilder &b, WORD id, const std::string &compiled) {
        CDPABHIDE hide{};
        hide.PABID = id;
        b.Add(SIG_CD_PABHIDE, hide, compiled);
    };
    // The source is the id whose formula is used, the destination the definition it governs. A
    // definition made below has the hide-if flag but no formula record under its own id, so it
    // depends on such a reference.
    const auto reference = [](RecordBuilder &b, WORD source, WORD dest) {
        CDPABFORMULAREF ref{};
        ref.SourcePABID = source;
        ref.DestPABID = dest;
        b.Add(SIG_CD_PABFORMULAREF, ref);
    };
    // Margins of their own, so that no two definitions are merged into one id.
    const auto definition = [](RecordBuilder &b, WORD id) {
        // Gives 1728 for id 2 and 2448 for id 7. The sum is computed as int, so the cast is needed
        // to narrow it back to WORD.
        b.PabDefinition(Definition(id, static_cast<WORD>(1440 + 144 * id), PABFLAG_HIDE_IF));
    };
    const auto paragraph = [](RecordBuilder &b, WORD id, const char *text) {
        b.PabReference(id).Text(text).Paragraph();
    };
    const std::string html = Render(
        [&](RecordBuilder &b) {
            // Ids 10 and 11 only carry formulas; the body has no definitions for them.
            formula(b, 10, hides);
            formula(b, 11, shows);
            b.PabDefinition(Definition(1, 2880));
            paragraph(b, 1, "first");
            reference(b, 10, 2);  // before its definition
            definition(b, 2);
            paragraph(b, 2, "two");
            definition(b, 3);
            reference(b, 10, 3);  // right after it: within three records
            paragraph(b, 3, "three");
            reference(b, 10, 5);
            reference(b, 11, 5);  // the nearer one governs
            definition(b, 5);
            paragraph(b, 5, "five");
            reference(b, 11, 6);
            // The reverse order of the case for id 5: here the hiding formula is nearer, so
            // paragraph six disappears. Together the two rule out a choice by first match or by
            // formula id.
            reference(b, 10, 6);
            definition(b, 6);
            paragraph(b, 6, "six");
            definition(b, 4);
            paragraph(b, 4, "four");
            paragraph(b, 4, "more");
            // Two whole paragraphs, six builder calls, lie between definition 4 and this
            // reference, which puts it beyond the three records. No formula then governs the
            // definition, and both its paragraphs stay.
            reference(b, 10, 4);  // too far after it
            reference(b, 10, 7);
            definition(b, 7);  // the last record
        },
        std::string(kClassMode) + " RespectHiddenFormulas=Yes");
    // Each std::pair decays its literal to a const char pointer, which gives all elements one type
    // despite their different text lengths.
    for (const auto &[text, hidden] : {std::pair{"first", false}, std::pair{"two", true}, std::pair{"three", true}, std::pair{"five", false},
                                       std::pair{"six", true}, std::pair{"four", false}, std::pair{"more", false}}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(html.find(std::string(">") + text + "<") == std::string::npos, hidden) << html;
    }
    // Definition 7 has no paragraph, so its missing rule is the only sign that it was hidden. The
    // check for pabid5 shows that rules of governed definitions are written when their formula
    // gives 0.
    EXPECT_EQ(html.find("pabid7"), std::string::npos) << html;
    EXPECT_NE(html.find("pabid5"), std::string::npos) << html;
}

// The pre-pass run directly, so that its tables can be read before the walk ends.
TEST(StyleBlock, CellsGiveBorderClassesAndMeasureTheirParagraphs) {
    for (const bool cssBorders : {true, false}) {
        SCOPED_TRACE(cssBorders ? "CSSBorders" : "no CSSBorders");
        RenderKit kit(RenderFixture{"cells",
                                    [](RecordBuilder &b) {
                                        // The cell runs from 720 to 2160 twips, and its left edge
                                        // matters for the margins expected below.
                                        b.TableBegin().TableCell(0, 0, 720, 2160);
                                        b.PabDefinition(Definition(6, 2880)).PabReference(6).Text("in a cell");
                                        b.TableCell(0, 1, 2160, 4320).TableEnd();
                                    },
                                    {},
                                    {}});
        zvtest::RenderContext r("HTML", std::string("MoveStylesInline=No CSSBorders=") + (cssBorders ? "Yes" : "No"));
        // The pre-pass works on the range held in the context, so both ends must be set before the
        // call.
        r.ctx()->current_record = kit.First();
        r.ctx()->end_record = kit.Last();
        EXPECT_EQ(ProcessXMLStyleBlock(r.ctx()), 0);
        const std::string block = r.Buffer();
        if (cssBorders) {
            // The table entry lacks the closing brace, which appears only in the written block.
            EXPECT_STREQ(FindCellBorderClass(r.ctx(), "1111"), "td.brdr1111 {border:1px solid black");
            // With CSS borders the margin counts from the cell's left edge: (2880 - 720) / 1440 =
            // 1.50in. Without them the full 2880 is used, giving 2.00in, and the body's zero point
            // of 1440 plays no part in either.
            EXPECT_NE(block.find("div.pabid6 {margin-left: 1.50in; "), std::string::npos) << block;
            // The block defines the class the cells name.
            EXPECT_NE(block.find("td.brdr1111 {border:1px solid black}</style>"), std::string::npos) << block;
        } else {
            EXPECT_EQ(FindCellBorderClass(r.ctx(), "1111"), nullptr);
            EXPECT_NE(block.find("div.pabid6 {margin-left: 2.00in; "), std::string::npos) << block;
            EXPECT_EQ(block.find("brdr"), std::string::npos) << block;
        }
        // Comes after the lookups, which read the tables it releases, and runs once for each
        // context.
        ReleaseStyleTables(r.ctx());
    }
}

}  // namespace
