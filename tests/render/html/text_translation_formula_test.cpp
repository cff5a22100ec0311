#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/db_fixture.h"
#include "render/html/text_translation.h"
#include "text_translation_fixture.h"
#include "toolkit/api/rtitem.h"
#include "zvp/formula.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"

namespace {

// Computed text: a compiled formula evaluated against the rendered item's note.
class ComputedText : public TextRenderTest {
protected:
    void SetUp() override {
        ASSERT_EQ(NSFNoteCreate(db.h(), &note), NOERROR);
        ASSERT_EQ(NSFItemSetText(note, "Subject", "Hello & bye", 11), NOERROR);
        item = new TavixRTItem(session.get());
        item->Handle = note;
        item->item_name = new char[5];
        std::memcpy(item->item_name, "Body", 5);
    }
    void TearDown() override {
        delete item;
        NSFNoteClose(note);
    }

    // The escaped value of the formula, written at the write cursor.
    std::string Render(const std::string &compiled, const char *properties = "") {
        Parse(properties);
        block->item = item;
        EXPECT_EQ(CopyTranslatedText(block, compiled.data(), static_cast<WORD>(compiled.size()), 0, 0, 1), 0);
        return output;
    }

    zvtest::FixtureDb db{env, "computed.nsf"};
    NOTEHANDLE note = 0;
    TavixRTItem *item = nullptr;
};

TEST_F(ComputedText, ValuesAreWrittenAsEscapedText) {
    struct Case {
        const char *formula;
        const char *properties;
        const char *expected;
    } cases[] = {
        {"\"a\" : \"b<\"", "", "a;b&lt;"},
        {"1.5", "", "1.5"},
        {"1:2", "", "1"},
        {"Subject", "", "Hello &amp; bye"},
        {"@If(@IsDocBeingMailed; \"mailed\"; \"not\")", "", "not"},
        {"@If(@IsDocBeingMailed; \"mailed\"; \"not\")", "FormulaTrue=mail", "mailed"},
        {"@ThisName", "FormulaTrue=this", "Body"},
    };
    for (const Case &c : cases) EXPECT_EQ(Render(CompileFormula(c.formula), c.properties), c.expected) << c.formula;
}

TEST_F(ComputedText, AFormulaThatCannotRunWritesNothing) {
    // Neither bytes that are no formula nor a formula failing at run time leave their
    // compiled bytes to be taken for the value.
    for (const std::string &compiled : {std::string("ZVF1\x03\x00@@@\x00", 10), CompileFormula("1 + \"a\"")}) {
        EXPECT_EQ(Render(compiled), "");
        EXPECT_EQ(session->text_length, 0);
    }
}

}  // namespace
