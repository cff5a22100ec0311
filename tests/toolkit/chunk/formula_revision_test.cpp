#include "toolkit/chunk/formula_revision.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/html/text_translation_fixture.h"
#include "zvp/formula.h"
#include "zvp/memory.h"
#include "zvp/status.h"

namespace {

constexpr const char *kStateFunctions =
    "@IsNewDoc:@IsDocBeingLoaded:@IsDocBeingRecalculated:@IsDocBeingMailed:@IsDocBeingSaved:@IsDocBeingEdited";

class FormulaRevision : public TextRenderTest {
protected:
    // Compiles text into the buffer; its length.
    WORD Compile(const std::string &text) {
        const std::string bytes = CompileFormula(text);
        std::memcpy(buffer, bytes.data(), bytes.size());
        return static_cast<WORD>(bytes.size());
    }
    std::string Source(const char *compiled) {
        DHANDLE text = 0;
        WORD length = 0;
        EXPECT_EQ(NSFFormulaDecompile(compiled, FALSE, &text, &length), NOERROR);
        std::string source(static_cast<const char *>(OSLockObject(text)), length);
        // The text is copied into the string first, because the pointer is good only while the
        // handle is locked.
        OSUnlockObject(text);
        OSMemFree(text);
        return source;
    }
    // The formula revised with the bits of a FormulaTrue= value.
    std::string Revise(const std::string &formula, const char *formulaTrue, const char *name = "Body") {
        Parse(std::string("FormulaTrue=") + formulaTrue);
        WORD length = Compile(formula);
        ReviseCompiledFormula(name, block->formula_true, FALSE, buffer, length, sizeof buffer);
        return Source(buffer);
    }

    // Much larger than the formulas compiled here, because a revised formula can grow when a name
    // replaces a function.
    char buffer[4096];
};

TEST_F(FormulaRevision, DocumentStateFunctionsBecomeConstants) {
    struct Case {
        const char *formulaTrue;
        const char *expected;
    } cases[] = {
        {"mail", "@No:@No:@No:@Yes:@No:@Yes"},
        {"edit", "@No:@No:@No:@Yes:@Yes:@Yes"},
        {"none", "@No:@No:@No:@No:@No:@No"},
        {"all", "@Yes:@Yes:@Yes:@Yes:@Yes:@Yes"},
        {"new,calc", "@Yes:@No:@Yes:@No:@No:@No"},
    };
    // Some words switch on more than one function: mail also makes @IsDocBeingEdited true, and
    // edit covers saving and mailing too. The word none still revises, giving @No throughout,
    // unlike a block without FormulaTrue=.
    for (const Case &c : cases) EXPECT_EQ(Revise(kStateFunctions, c.formulaTrue), c.expected) << c.formulaTrue;
    EXPECT_EQ(Revise("@isnewdoc | @ISDOCBEINGSAVED", "new"), "@Yes | @No");
}

TEST_F(FormulaRevision, ThisNameAndThisValueBecomeTheItemsName) {
    // Asking for this alone still settles the state functions, so @IsNewDoc turns into @No. The
    // name becomes a quoted string for @ThisName but a field reference for @ThisValue.
    EXPECT_EQ(Revise("@ThisName + @ThisValue + @IsNewDoc", "this"), "\"Body\" + Body + @No");
    // The name stays one string whatever it holds.
    Parse("FormulaTrue=this");
    // A quote and a backslash in the name would break a string pasted into source text, so the
    // formula is evaluated and its value compared.
    WORD length = Compile("@ThisName");
    length = ReviseCompiledFormula("a\"b\\", block->formula_true, FALSE, buffer, length, sizeof buffer);
    HCOMPUTE compute = nullptr;
    ASSERT_EQ(NSFComputeStart(0, buffer, &compute), NOERROR);
    DHANDLE value = 0;
    WORD valueLength = 0;
    ASSERT_EQ(NSFComputeEvaluate(compute, 0, &value, &valueLength, nullptr, nullptr, nullptr), NOERROR);
    const char *bytes = static_cast<const char *>(OSLockObject(value));
    // The value starts with a two-byte data type, which is skipped to reach the text.
    EXPECT_EQ(std::string(bytes + 2, valueLength - 2), "a\"b\\");
    OSUnlockObject(value);
    OSMemFree(value);
    NSFComputeStop(compute);
}

TEST_F(FormulaRevision, FormulasStayAsStoredWhenNothingIsToChangeOrItCannotBeDone) {
    struct Case {
        const char *formula;
        DWORD bits;
        const char *name;
        WORD room;  // 0: the whole buffer
    } cases[] = {
        {"Subject + \"!\"", XTRUE_REVISED | XTRUE_MAILED | XTRUE_THIS, "Body", 0},
        {kStateFunctions, 0, "Body", 0},                          // no FormulaTrue=
        {"@ThisName", XTRUE_REVISED | XTRUE_THIS, "", 0},         // no name
        {"@ThisName", XTRUE_REVISED | XTRUE_THIS, nullptr, 0},
        {"@ThisName", XTRUE_REVISED | XTRUE_THIS, "AVeryLongItemName", 16},  // no room for it
    };
    for (const Case &c : cases) {
        const WORD length = Compile(c.formula);
        // The snapshot takes in the whole buffer, so a stray write behind the formula also fails
        // the test.
        const std::vector<char> before(buffer, buffer + sizeof buffer);
        // The room is only the size the function is told. With 16 it must refuse the long name,
        // although the real buffer could hold it.
        EXPECT_EQ(ReviseCompiledFormula(c.name, c.bits, FALSE, buffer, length, c.room ? c.room : sizeof buffer),
                  length)
            << c.formula;
        EXPECT_EQ(std::vector<char>(buffer, buffer + sizeof buffer), before) << c.formula;
    }
    // Bytes that are no compiled formula are left alone.
    std::memcpy(buffer, "garbage!", 8);
    EXPECT_EQ(ReviseCompiledFormula("Body", XTRUE_REVISED | XTRUE_MAILED, FALSE, buffer, 8, sizeof buffer), 8);
    EXPECT_EQ(std::string(buffer, 8), "garbage!");
}

}  // namespace
