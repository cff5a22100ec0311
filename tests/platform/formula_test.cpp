#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/src/formula_engine.h"
#include "platform/src/formula_eval.h"
#include "platform/src/formula_functions.h"
#include "support/work_bound.h"
#include "zvp/formula.h"
#include "zvp/memory.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

using namespace zvp::formula;

namespace {

// The civil time is taken as GMT whatever the process time zone: one hour east, @Text(When) shows
// 11:30 for the 10:30 stored here.
TIMEDATE At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    CivilTime c;
    c.year = y, c.month = mo, c.day = d, c.hour = h, c.minute = mi, c.second = s;
    TIMEDATE t{};
    EXPECT_TRUE(TimeFromCivil(c, &t));
    return t;
}

// An in-memory note: fields by name, fixed times, clock and user.
class FixtureEnv : public FormulaEnv {
public:
    explicit FixtureEnv(bool withNote = true) : note_(withNote) {
        // Without a note there are no fields, and Created and Modified report failure.
        if (!withNote) return;
        Set("Subject", Value::Text("Quarterly report"));
        Set("Form", Value::Text("Memo"));
        Set("SendTo", Value::TextList({"Alice Smith/Acme", "bob@example.com"}));
        Set("Count", Value::Number(3));
        Set("Scores", Value::NumberList({1, 2, 3}));
        Set("Empty", Value::Text(""));
        Set("When", Value::Time(At(2024, 5, 1, 10, 30, 0)));
        Set("Name", Value::Text("CN=Alice Smith/OU=Sales/O=Acme/C=US"));
        Set("NaN", Value::Number(std::nan("")));  // a stored number may hold any bits
    }
    void Set(const std::string &name, Value v) { fields_[Key(name)] = std::move(v); }
    const Value *Get(const std::string &name) const {
        auto it = fields_.find(Key(name));
        return it == fields_.end() ? nullptr : &it->second;
    }

    bool HasNote() const override { return note_; }
    // Counts the call before looking the name up, so reads of absent fields are counted too. An
    // absent field gives nullopt, which is not the same as a field holding empty text.
    std::optional<Value> ReadField(std::string_view name) override {
        ++reads[Key(std::string(name))];
        if (const Value *v = Get(std::string(name))) return *v;
        return std::nullopt;
    }
    STATUS WriteField(std::string_view name, const Value &v) override {
        Set(std::string(name), v);
        return 0;
    }
    // Returning false, with `out` untouched, is what makes @Created an evaluation error when there
    // is no note.
    bool Created(TIMEDATE *out) override {
        if (note_) *out = At(2024, 1, 15, 8, 0, 0);
        return note_;
    }
    bool Modified(TIMEDATE *out) override {
        if (note_) *out = At(2024, 2, 20, 9, 15, 0);
        return note_;
    }
    // The first of the two elements is empty, so @DbName renders as "T:|mail/test.nsf".
    std::vector<std::string> DbName() override { return {"", "mail/test.nsf"}; }
    std::string UserName() override { return "CN=Alice Smith/O=Acme"; }
    TIMEDATE Now() override { return At(2024, 6, 1, 15, 45, 0); }

    std::map<std::string, int> reads;  // ReadField calls by lower-case name

private:
    static std::string Key(std::string s) {
        // The cast matters: tolower is undefined for negative values, which a plain char can hold.
        for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return s;
    }
    bool note_;
    std::map<std::string, Value> fields_;
};

std::string TimeString(const TIMEDATE &t) {
    CivilTime c = CivilFromTime(t);
    char buf[40];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
    return buf;
}

// Renders a result block as "T:a|b", "N:1|2" or "D:2024-05-01 10:30:00".
std::string Render(const unsigned char *p, WORD len) {
    WORD type;
    // Copied with memcpy, as are the other values here, because their offsets in the block need
    // not suit their alignment.
    std::memcpy(&type, p, 2);
    std::string out;
    // Puts a bar before a value once `out` is longer than its two-character prefix. That works for
    // numbers and times, whose text is not empty; the text list goes by index instead, because its
    // first element may be empty.
    auto join = [&](const std::string &s) { out += (out.size() > 2 ? "|" : "") + s; };
    auto number = [](double d) { return NumberText(d); };
    switch (type) {
        case TYPE_TEXT:
            return "T:" + std::string(reinterpret_cast<const char *>(p + 2), len - 2);
        case TYPE_TEXT_LIST: {
            out = "T:";
            WORD n;
            std::memcpy(&n, p + 2, 2);
            // The layout is type, count, one length word per element, then the texts without
            // separators. With two elements the texts start at 4 + 4 = 8.
            size_t off = 4 + 2u * n;
            for (WORD i = 0; i < n; ++i) {
                WORD l;
                std::memcpy(&l, p + 4 + 2 * i, 2);
                out += (i ? "|" : "") + std::string(reinterpret_cast<const char *>(p + off), l);
                off += l;
            }
            // The lengths must account for the whole block, with nothing left over.
            EXPECT_EQ(off, len);
            return out;
        }
        case TYPE_NUMBER: {
            double d;
            std::memcpy(&d, p + 2, 8);
            EXPECT_EQ(len, 10);
            return "N:" + number(d);
        }
        case TYPE_NUMBER_RANGE: {
            out = "N:";
            WORD n, r;
            std::memcpy(&n, p + 2, 2);
            std::memcpy(&r, p + 4, 2);
            // The second word counts ranges, and formula results hold none.
            EXPECT_EQ(r, 0);
            // Three numbers, for example, take 6 + 24 = 30 bytes.
            EXPECT_EQ(len, 6 + 8 * n);
            for (WORD i = 0; i < n; ++i) {
                double d;
                std::memcpy(&d, p + 6 + 8 * i, 8);
                join(number(d));
            }
            return out;
        }
        case TYPE_TIME: {
            TIMEDATE t;
            std::memcpy(&t, p + 2, 8);
            return "D:" + TimeString(t);
        }
        case TYPE_TIME_RANGE: {
            out = "D:";
            WORD n;
            std::memcpy(&n, p + 2, 2);
            for (WORD i = 0; i < n; ++i) {
                TIMEDATE t;
                std::memcpy(&t, p + 6 + 8 * i, 8);
                join(TimeString(t));
            }
            return out;
        }
    }
    // An unexpected type shows up by number in the failed comparison.
    return "?type " + std::to_string(type);
}

// The status is that of the first step to fail: compile, start or evaluate. The value stays empty
// unless the evaluation succeeded.
struct Outcome {
    STATUS status = 0;
    std::string value;
    BOOL matches = FALSE;
    BOOL modified = FALSE;
};

// Compiles and evaluates `src` against `env`, checking on the way that the compiled form
// decompiles to the same text and recompiles to the same bytes.
Outcome Evaluate(const std::string &src, FormulaEnv &env) {
    Outcome o;
    FORMULAHANDLE hf = 0;
    WORD flen = 0;
    STATUS err = 0;
    o.status = NSFFormulaCompile(nullptr, 0, src.data(), static_cast<WORD>(src.size()), &hf, &flen, &err, nullptr,
                                 nullptr, nullptr, nullptr);
    // Nothing to free here, since a failed compile hands out no handle.
    if (o.status) return o;
    auto *compiled = static_cast<unsigned char *>(OSLockObject(hf));

    DHANDLE htext = 0;
    WORD tlen = 0;
    EXPECT_EQ(NSFFormulaDecompile(compiled, FALSE, &htext, &tlen), NOERROR);
    std::string text(static_cast<char *>(OSLockObject(htext)), tlen);
    EXPECT_EQ(text, src);
    FORMULAHANDLE hf2 = 0;
    WORD flen2 = 0;
    EXPECT_EQ(NSFFormulaCompile(nullptr, 0, text.data(), tlen, &hf2, &flen2, nullptr, nullptr, nullptr, nullptr,
                                nullptr),
              NOERROR);
    EXPECT_EQ(flen2, flen);
    EXPECT_EQ(std::memcmp(OSLockObject(hf2), compiled, flen), 0);
    OSMemFree(hf2);
    OSMemFree(htext);

    HCOMPUTE hc = nullptr;
    o.status = NSFComputeStart(0, compiled, &hc);
    if (o.status == 0) {
        DHANDLE hr = 0;
        WORD rlen = 0;
        // Takes the environment where NSFComputeEvaluate takes a note handle, which is how the
        // in-memory fields reach the formula.
        o.status = ComputeEvaluateWith(hc, env, &hr, &rlen, &o.matches, nullptr, &o.modified);
        if (o.status == 0) {
            o.value = Render(static_cast<unsigned char *>(OSLockObject(hr)), rlen);
            OSMemFree(hr);
        } else {
            // A failed evaluation must leave no result handle, or it would leak, as nothing frees
            // it here.
            EXPECT_EQ(hr, 0u);
        }
        EXPECT_EQ(NSFComputeStop(hc), NOERROR);
    }
    OSMemFree(hf);
    return o;
}

struct Case {
    const char *formula;
    const char *expected;  // rendered result, or nullptr for an evaluation error
};

void RunTable(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.formula);
        // A new environment for each case, so that no assignment or field write carries over to
        // the next.
        FixtureEnv env;
        Outcome o = Evaluate(c.formula, env);
        if (!c.expected) {
            // The exact status matters: a formula that fails to compile does not pass as an
            // evaluation error.
            EXPECT_EQ(o.status, ERR_FORMULA_EVAL);
            continue;
        }
        // An unexpected error ends the table here, and the cases after it are not run.
        ASSERT_EQ(o.status, NOERROR);
        EXPECT_EQ(o.value, c.expected);
    }
}

// Times in these tests are GMT unless a test sets another zone.
class Formula : public ::testing::Test {
protected:
    void SetUp() override { ZVPTestSetTimeZone(0, FALSE); }
    void TearDown() override { ZVPTestClearTimeZone(); }
};

}  // namespace

// Operators work element by element, and the shorter list repeats its last element: Scores + (10 :
// 20) is 1+10, 2+20, 3+20. Comparisons of text ignore case, so "a" is less than "B", and = holds
// if one pair matches. Times count in seconds: When, at 10:30, less midnight is 10.5 * 3600 =
// 37800. A name assigned in the formula hides the field of that name.
TEST_F(Formula, ConstantsOperatorsAndNames) {
    // The error cases mix text with numbers, divide by zero or use text as a truth value; they
    // compile and fail when evaluated.
    RunTable({
        {"1 + 2 * 3", "N:7"},
        {"(1 + 2) * 3", "N:9"},
        {"10 / 4", "N:2.5"},
        {"-Count", "N:-3"},
        {".5 + 1E1", "N:10.5"},
        {"\"a\" : \"b\" : \"c\"", "T:a|b|c"},
        {"'single'", "T:single"},
        {"{brace \"q\"}", "T:brace \"q\""},
        {"\"esc\\\"aped\"", "T:esc\"aped"},
        {"Scores * 2", "N:2|4|6"},
        {"Scores + (10 : 20)", "N:11|22|23"},
        {"\"x\" + (\"a\" : \"b\")", "T:xa|xb"},
        {"Subject + \"!\"", "T:Quarterly report!"},
        {"Form = \"memo\"", "N:1"},
        {"Form != \"Memo\"", "N:0"},
        {"Form <> \"Reply\"", "N:1"},
        {"SendTo = \"BOB@example.com\"", "N:1"},
        {"SendTo = \"carol@example.com\"", "N:0"},
        {"\"a\" < \"B\"", "N:1"},
        {"Count >= 3 & Count <= 3", "N:1"},
        {"Count > 5 | Form = \"Memo\"", "N:1"},
        {"!Count = 3", "N:0"},
        {"!(Count = 4)", "N:1"},
        {"Missing", "T:"},
        {"missing = \"\"", "N:1"},
        {"x := 5; x * 2", "N:10"},
        {"Subject := \"shadow\"; subject", "T:shadow"},
        {"[2024-05-01] < When", "N:1"},
        {"When - [05/01/2024]", "N:37800"},
        {"When + 60", "D:2024-05-01 10:31:00"},
        {"When - 3600 = [2024-05-01 09:30]", "N:1"},
        {"1;;2;", "N:2"},
        {"1 + \"a\"", nullptr},
        {"Form > 3", nullptr},
        {"1 / 0", nullptr},
        {"\"a\" * 2", nullptr},
        {"1 : \"a\"", nullptr},
        {"Form & 1", nullptr},
        {"SELECT Form", nullptr},
    });
}

// @If takes pairs of condition and value and then a default. @For takes start, condition, step and
// body, so i runs through 1, 2 and 3 and s becomes "123". @DoWhile runs its body before its
// condition, which comes last: n reaches 3, 3 < 3 fails and the loop ends.
TEST_F(Formula, ControlAndStateFunctions) {
    RunTable({
        {"@If(Count = 3; \"three\"; \"other\")", "T:three"},
        {"@If(0; \"a\"; 0; \"b\"; \"c\")", "T:c"},
        {"@If(\"text\"; 1; 2)", nullptr},
        {"@All", "N:1"},
        {"@True : @Yes", "N:1|1"},
        {"@False : @No", "N:0|0"},
        {"@IsAvailable(Subject) : @IsAvailable(Nope) : @IsUnavailable(Nope)", "N:1|0|1"},
        {"@IsDocBeingEdited + @isdocbeingmailed + @IsDocBeingLoaded + @IsDocBeingSaved", "N:0"},
        {"@IsDocBeingRecalculated : @IsNewDoc", "N:0|0"},
        {"@ThisName + @ThisValue", "T:"},
        {"@NewLine", "T:\r\n"},
        {"@Command([Compose]; \"Memo\")", "N:1"},
        {"@Do(x := 2; x + 1)", "N:3"},
        {"@Set(\"y\"; 4); y", "N:4"},
        {"s := \"\"; @For(i := 1; i <= 3; i := i + 1; s := s + @Text(i)); s", "T:123"},
        {"n := 0; @While(n < 5; n := n + 1); n", "N:5"},
        {"n := 0; @DoWhile(n := n + 1; n < 3); n", "N:3"},
    });
}

// Offsets count from 0: @Middle(Subject; 4; 5) takes "terly" out of "Quarterly report", and a
// count of -2 takes the two characters before offset 4, "ar". Unlike =, @Contains minds case.
// @Word counts from 1, or from the end if negative, and gives empty text when out of range.
TEST_F(Formula, TextFunctions) {
    // @ReplaceSubstring does not replace its own output: "cat dog" with the two words swapped
    // gives "dog cat", where one replacement after the other would turn both words into "cat".
    RunTable({
        {"@Contains(Subject; \"report\")", "N:1"},
        {"@Contains(Subject; \"Report\")", "N:0"},
        {"@Contains(SendTo; \"example\")", "N:1"},
        {"@Contains(Subject; \"zz\" : \"port\")", "N:1"},
        {"@Contains(Empty; \"x\")", "N:0"},
        {"@Contains(Count; \"3\")", nullptr},
        {"@Begins(Subject; \"Quart\") : @Ends(Subject; \"report\") : @Begins(Empty; \"\")", "N:1|1|1"},
        {"@Begins(SendTo; \"bob\") : @Ends(Subject; \"Quarterly\")", "N:1|0"},
        {"@Left(Subject; 9)", "T:Quarterly"},
        {"@Left(Subject; \" \")", "T:Quarterly"},
        {"@Left(Subject; 100)", "T:Quarterly report"},
        {"@Left(Empty; 3)", "T:"},
        {"@Left(\"abc\" : \"defg\"; 2)", "T:ab|de"},
        {"@Right(Subject; 6)", "T:report"},
        {"@Right(Subject; \" \")", "T:report"},
        {"@Right(Subject; \"zz\")", "T:"},
        {"@Right(\"abc\" : \"de\"; 1)", "T:c|e"},
        {"@Middle(Subject; 4; 5)", "T:terly"},
        {"@Middle(Subject; 4; -2)", "T:ar"},
        {"@Middle(Subject; \"Q\"; \"ly\")", "T:uarter"},
        {"@Middle(Subject; \"none\"; 3)", "T:"},
        {"@Middle(Empty; 0; 3)", "T:"},
        {"@Lowercase(Subject)", "T:quarterly report"},
        {"@UpperCase(\"a\" : \"b1\")", "T:A|B1"},
        {"@ProperCase(\"hello wORLD\")", "T:Hello World"},
        {"@Trim(\"  a   b  \")", "T:a b"},
        {"@Trim(\" x \" : \"\" : \"  \" : \" y\")", "T:x|y"},
        {"@Trim(\"\")", "T:"},
        {"@Length(\"abc\" : \"\")", "N:3|0"},
        {"@Text(Count)", "T:3"},
        {"@Text(2.5) : @Text(-0.125)", "T:2.5|-0.125"},
        {"@Text(Scores)", "T:1|2|3"},
        {"@Text(When)", "T:2024-05-01 10:30:00"},
        {"@Text(\"t\")", "T:t"},
        {"@TextToNumber(\"42\")", "N:42"},
        {"@TextToNumber(\" 1.5 \" : \"2\")", "N:1.5|2"},
        {"@TextToNumber(\"abc\")", nullptr},
        {"@TextToNumber(Empty)", nullptr},
        {"@ReplaceSubstring(\"a-b-c\"; \"-\"; \"+\")", "T:a+b+c"},
        {"@ReplaceSubstring(\"cat dog\"; \"cat\" : \"dog\"; \"dog\" : \"cat\")", "T:dog cat"},
        {"@ReplaceSubstring(\"\" : \"aa\"; \"a\"; \"bb\")", "T:|bbbb"},
        {"@ReplaceSubstring(\"abc\"; \"\"; \"x\")", "T:abc"},
        {"@Word(\"a,b,c\"; \",\"; 2)", "T:b"},
        {"@Word(\"a,b,c\"; \",\"; -1)", "T:c"},
        {"@Word(\"a,b,c\"; \",\"; 5)", "T:"},
        {"@Word(\"x y\" : \"p q\"; \" \"; 1)", "T:x|p"},
        {"@Word(Empty; \" \"; 1)", "T:"},
    });
}

// @Member counts from 1, gives 0 when nothing matches and minds case. Empty text and a missing
// field both count 0 elements. @IsMember needs each value of its first list to be in the second.
// @Explode splits at space, comma and semicolon by default, at line ends even if another separator
// is given, and drops empty pieces unless its third argument is 1.
TEST_F(Formula, ListFunctions) {
    // NaN compares false with any number, so a range check written as n < 1 would let it through
    // to an integer conversion that is undefined. The functions that take a count or a date part
    // must refuse it.
    RunTable({
        {"@Elements(SendTo) : @Elements(Empty) : @Elements(Missing) : @Elements(Scores)", "N:2|0|0|3"},
        {"@Subset(Scores; 2)", "N:1|2"},
        {"@Subset(SendTo; -1)", "T:bob@example.com"},
        {"@Subset(Scores; 10)", "N:1|2|3"},
        {"@Subset(Empty; 1)", "T:"},
        {"@Subset(Scores; 0)", nullptr},
        {"@Subset(Scores; NaN)", nullptr},
        {"@Left(Subject; NaN) : @Right(Subject; NaN)", nullptr},
        {"@Middle(Subject; 1; NaN)", nullptr},
        {"@Word(Subject; \" \"; NaN)", nullptr},
        {"@Date(2024; NaN; 1)", nullptr},
        {"@Member(\"b\"; \"a\" : \"b\")", "N:2"},
        {"@Member(\"z\"; \"a\")", "N:0"},
        {"@Member(\"B\"; \"a\" : \"b\")", "N:0"},
        {"@Member(2; Scores)", "N:2"},
        {"@IsMember(\"a\" : \"b\"; \"a\" : \"b\" : \"c\") : @IsMember(\"a\" : \"z\"; \"a\")", "N:1|0"},
        {"@IsNotMember(\"z\"; \"a\" : \"b\") : @IsNotMember(\"a\"; \"a\")", "N:1|0"},
        {"@Unique(\"a\" : \"b\" : \"a\")", "T:a|b"},
        {"@Unique(Scores : Scores)", "N:1|2|3"},
        {"@Explode(\"a b,c;d\")", "T:a|b|c|d"},
        {"@Explode(\"a,,b\"; \",\"; 1)", "T:a||b"},
        {"@Explode(\"a,,b\"; \",\")", "T:a|b"},
        {"@Explode(\"\")", "T:"},
        {"@Explode(\"a b\" : \"c\")", "T:a|b|c"},
        {"@Explode(\"x\r\ny\"; \",\")", "T:x|y"},
        {"@Implode(\"a\" : \"b\" : \"c\"; \", \")", "T:a, b, c"},
        {"@Implode(\"a\" : \"b\")", "T:a b"},
        {"@Implode(Empty)", "T:"},
        {"@Implode(Scores)", nullptr},
    });
}

// A date that does not exist, such as 29 February 2023, is an error and does not roll over into
// March. @Name([Canonicalize]) labels the first part CN, the last O and those between OU. A part
// that the name lacks gives empty text, while an unknown part name is an error.
TEST_F(Formula, TimeNameAndDatabaseFunctions) {
    RunTable({
        {"@Created", "D:2024-01-15 08:00:00"},
        {"@Modified > @Created", "N:1"},
        {"@Now", "D:2024-06-01 15:45:00"},
        {"@Today", "D:2024-06-01 00:00:00"},
        {"@Date(2024; 2; 29)", "D:2024-02-29 00:00:00"},
        {"@Date(2024; 1; 2; 3; 4; 5)", "D:2024-01-02 03:04:05"},
        {"@Date(When)", "D:2024-05-01 00:00:00"},
        {"@Date(When : @Created)", "D:2024-05-01 00:00:00|2024-01-15 00:00:00"},
        {"@Date(2023; 2; 29)", nullptr},
        {"@Date(2024; 1)", nullptr},
        {"@Date(Subject)", nullptr},
        {"@Name([CN]; Name)", "T:Alice Smith"},
        {"@Name([Abbreviate]; Name)", "T:Alice Smith/Sales/Acme/US"},
        {"@Name([Canonicalize]; \"Bob Jones/Acme\")", "T:CN=Bob Jones/O=Acme"},
        {"@Name([Canonicalize]; \"Bob Jones/Sales/Acme\")", "T:CN=Bob Jones/OU=Sales/O=Acme"},
        {"@Name([O]; Name) : @Name([OU1]; Name) : @Name([C]; Name)", "T:Acme|Sales|US"},
        {"@Name([OU2]; Name)", "T:"},
        {"@Name([CN]; SendTo)", "T:Alice Smith|bob@example.com"},
        {"@Name([CN]; Empty)", "T:"},
        {"@Name([Bogus]; Name)", nullptr},
        {"@UserName", "T:CN=Alice Smith/O=Acme"},
        {"@DbName", "T:|mail/test.nsf"},
    });
}

// Dates are local: one hour east of GMT, local midnight is 23:00 GMT the day before.
TEST_F(Formula, DatesFollowTheProcessTimeZone) {
    // The zone counts hours west of GMT, so -1 is one hour east. Render prints GMT: When is 11:30
    // local, its local midnight is 2024-05-01 00:00, and that shows as 2024-04-30 23:00.
    ZVPTestSetTimeZone(-1, FALSE);
    RunTable({
        {"@Date(2024; 1; 2)", "D:2024-01-01 23:00:00"},
        {"@Today", "D:2024-05-31 23:00:00"},
        {"@Date(When)", "D:2024-04-30 23:00:00"},
        {"[2024-01-02 10:00]", "D:2024-01-02 09:00:00"},
        {"@Text([2024-01-02 10:00])", "T:2024-01-02 10:00:00"},
        {"@Text(When)", "T:2024-05-01 11:30:00"},
    });
}

TEST_F(Formula, SelectFieldAndNoNote) {
    FixtureEnv env;
    Outcome o = Evaluate("SELECT Form = \"Memo\"", env);
    ASSERT_EQ(o.status, NOERROR);
    EXPECT_TRUE(o.matches);
    o = Evaluate("select Form = 'Reply'; \"\"", env);
    ASSERT_EQ(o.status, NOERROR);
    // The SELECT sets the match and the last expression sets the value, each without touching the
    // other.
    EXPECT_FALSE(o.matches);
    EXPECT_EQ(o.value, "T:");
    o = Evaluate("\"no select\"", env);
    // A formula without SELECT matches.
    EXPECT_TRUE(o.matches);
    EXPECT_FALSE(o.modified);

    o = Evaluate("FIELD Subject := \"new\" + \" text\"; Subject", env);
    ASSERT_EQ(o.status, NOERROR);
    EXPECT_TRUE(o.modified);
    EXPECT_EQ(o.value, "T:new text");
    ASSERT_NE(env.Get("Subject"), nullptr);
    // The write reached the environment through WriteField, and not just the formula's own
    // variables.
    EXPECT_EQ(env.Get("Subject")->texts[0], "new text");

    FixtureEnv none(false);
    EXPECT_EQ(Evaluate("@Created", none).status, ERR_FORMULA_EVAL);
    EXPECT_EQ(Evaluate("@IsDocBeingEdited", none).value, "N:0");
    // With no note a field reads as missing, which is empty text; functions that need a note's
    // times fail instead.
    EXPECT_EQ(Evaluate("Subject", none).value, "T:");
}

// In the sanitizer build, where each step costs many times more, the runaway tests run under
// a share of the bounds.
class SanitizerBounds {
public:
    SanitizerBounds() {
        if (zvtest::kSanitizerBuild) {
            const Limits limits;
            ZVPTestSetFormulaLimits(static_cast<DWORD>(zvtest::Work(static_cast<long>(limits.maxSteps))),
                                    static_cast<DWORD>(zvtest::Work(static_cast<long>(limits.maxWork))));
        }
    }
    // Runs even if an assertion leaves the test early; the zeros end the override, so later tests
    // get the usual bounds.
    ~SanitizerBounds() { ZVPTestSetFormulaLimits(0, 0); }
};

TEST_F(Formula, RunawayFormulasStopWithAnError) {
    SanitizerBounds bounds;
    FixtureEnv env;
    // Evaluate frees what it allocates, so a higher count at the end means that an aborted run
    // left a handle behind.
    DWORD before = ZVPTestLiveMemoryHandles();
    // Endless loops.
    EXPECT_EQ(Evaluate("@While(1; x := 1)", env).status, ERR_FORMULA_EVAL);
    // The condition stays true, so nothing but a bound on the evaluation can end the loop.
    EXPECT_EQ(Evaluate("@For(i := 0; 1; i := i + 1; \"\")", env).status, ERR_FORMULA_EVAL);
    // A list that doubles without end, and a text that does.
    EXPECT_EQ(Evaluate("x := \"a\" : \"a\"; @For(i := 0; i < 40; i := i + 1; x := x : x); x", env).status,
              ERR_FORMULA_EVAL);
    // Forty doublings would need 10 * 2^40 bytes, about 11 TB, so the run has to stop long before
    // the loop does.
    EXPECT_EQ(Evaluate("x := \"0123456789\"; @For(i := 0; i < 40; i := i + 1; x := x + x); x", env).status,
              ERR_FORMULA_EVAL);
    // A result that does not fit one value (over 65,535 bytes) fails; a smaller one does not.
    EXPECT_EQ(Evaluate("x := \"0123456789\"; @For(i := 0; i < 13; i := i + 1; x := x + x); x", env).status,
              ERR_FORMULA_EVAL);
    // Twelve doublings give 10 * 4,096 = 40,960 bytes, which fits; the thirteenth gives 81,920,
    // which does not.
    EXPECT_EQ(Evaluate("x := \"0123456789\"; @For(i := 0; i < 12; i := i + 1; x := x + x); @Length(x)", env).value,
              "N:40960");
    EXPECT_EQ(ZVPTestLiveMemoryHandles(), before);
}

// Formulas well within the step bound whose values or functions still take far too much
// work: copying a large value over and over, growing a list one element at a time, and
// functions that compare every pair of two long lists or search long texts.
TEST_F(Formula, WorkIsBoundedWhateverTheSteps) {
    SanitizerBounds bounds;
    // 16 bytes doubled 17 times are 2,097,152. Copying that 200 times takes few steps but moves
    // about 400 MB.
    const std::string big = "x := \"0123456789abcdef\"; @For(i := 0; i < 17; i := i + 1; x := x + x); ";  // 2 MB
    // The lists have no element in common, so a comparison cannot stop early: 16,384 * 16,384 is
    // about 268 million pairs.
    const std::string lists =
        "s := \"b \"; t := \"c \"; @For(i := 0; i < 14; i := i + 1; s := s + s; t := t + t); "
        "l := @Explode(s); m := @Explode(t); ";  // 16,384 elements each
    // The temporary strings behind c_str() live until the whole RunTable call ends, so the
    // pointers in the cases stay valid. Growing a list to 5,000 elements copies about 12.5 million
    // on the way, and to 500 only about 125,000. In the 2 MB text "ab" occurs 131,072 times and
    // "f0", at the seams, 131,071 times; each match shrinks by one byte, which leaves 1,835,009.
    RunTable({
        {(big + "@For(i := 0; i < 200; i := i + 1; y := x); 1").c_str(), nullptr},
        {"l := \"\"; @For(i := 0; i < 5000; i := i + 1; l := l : \"b\"); @Elements(l)", nullptr},
        {(lists + "@IsNotMember(l; m)").c_str(), nullptr},
        {(lists + "@Contains(l; m)").c_str(), nullptr},
        {(lists + "@Length(@ReplaceSubstring(@Implode(l); m; \"z\"))").c_str(), nullptr},
        // Work of an ordinary size is fine.
        {(lists + "@Elements(@Unique(l : m)) + @IsNotMember(\"z\"; l)").c_str(), "N:3"},
        {(big + "@Length(@ReplaceSubstring(x; \"ab\" : \"f0\"; \"-\"))").c_str(), "N:1835009"},
        {"l := \"\"; @For(i := 0; i < 500; i := i + 1; l := l : \"b\"); @Elements(l)", "N:501"},
    });
}

// A field is read from the note once per run, however often the formula names it.
TEST_F(Formula, EachFieldIsReadOncePerRun) {
    FixtureEnv env;
    Outcome o = Evaluate("@For(i := 0; i < 50; i := i + 1; x := Subject + Missing + @Text(@IsAvailable(Nope))); x",
                         env);
    ASSERT_EQ(o.status, NOERROR);
    // Subject, then nothing for Missing, then the 0 of @IsAvailable(Nope).
    EXPECT_EQ(o.value, "T:Quarterly report0");
    // Fifty rounds cause one read for each name, and that includes the two absent fields: the
    // answer that a field is missing is remembered as well.
    EXPECT_EQ(env.reads, (std::map<std::string, int>{{"missing", 1}, {"nope", 1}, {"subject", 1}}));
    // A FIELD assignment is seen by the reads after it.
    o = Evaluate("a := Subject; FIELD Subject := \"new\"; a + \"/\" + Subject", env);
    // The variable keeps the value from before the assignment, although the later read of the same
    // field gives the new one.
    EXPECT_EQ(o.value, "T:Quarterly report/new");
}

TEST_F(Formula, DeepOrLongInputIsBounded) {
    FixtureEnv env;
    // Deep nesting fails to compile rather than exhausting the stack.
    std::string deep(20000, '(');
    // The whole text is 40,001 bytes, which still fits the WORD length that Evaluate passes, so
    // the depth makes it fail and not the length.
    deep += "1";
    deep += std::string(20000, ')');
    EXPECT_EQ(Evaluate(deep, env).status, ERR_FORMULA_COMPILE);
    std::string chain = "1";
    // No parentheses, yet 5,000 left-associative additions nest as deeply as if each were written
    // inside the next.
    for (int i = 0; i < 5000; ++i) chain += "+1";
    EXPECT_EQ(Evaluate(chain, env).status, ERR_FORMULA_COMPILE);
    // Each minus takes the rest as its operand, so this nests 5,000 deep too.
    std::string negs(5000, '-');
    EXPECT_EQ(Evaluate(negs + "1", env).status, ERR_FORMULA_COMPILE);
    // A long constant list is one flat node and is fine.
    std::string list = "\"k0\"";
    for (int i = 1; i < 3000; ++i) list += ":\"k" + std::to_string(i) + "\"";
    list = "@Elements(" + list + ")";
    EXPECT_EQ(Evaluate(list, env).value, "N:3000");
    // Moderate nesting still compiles.
    std::string nested(50, '(');
    nested += "2" + std::string(50, ')') + " * 3";
    EXPECT_EQ(Evaluate(nested, env).value, "N:6");
}

// Lines and columns count from 1 and point at the start of the offending piece: an unclosed string
// at its opening quote, a wrong argument count at the function name. When the text ends too soon,
// the column is one past the end: 4 for "1 +".
TEST_F(Formula, SyntaxErrorsGiveStatusPositionAndNoHandle) {
    struct Bad {
        const char *text;
        WORD line, col;
    };
    const Bad bad[] = {
        {"\"unterminated", 1, 1},
        {"1 +", 1, 4},
        {"@If(1; 2)", 1, 1},
        {"@NoSuchFunction", 1, 1},
        {"(1", 1, 3},
        {"a b", 1, 3},
        {"[Compose]", 1, 1},
        {"@IsAvailable(\"x\")", 1, 1},
        {"@Command(\"x\")", 1, 1},
        {"1 )", 1, 3},
        {"@", 1, 1},
        {"x := 1;\n  y := #", 2, 8},
        {"'a' ; 3 3", 1, 9},
        {"SELECT SELECT 1", 1, 8},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.text);
        // The handle and length start out nonzero to show that a failed compile clears both.
        FORMULAHANDLE h = 77;
        WORD len = 9, line = 0, col = 0, off = 0, elen = 0;
        STATUS err = 0;
        EXPECT_EQ(NSFFormulaCompile(nullptr, 0, b.text, static_cast<WORD>(strlen(b.text)), &h, &len, &err, &line,
                                    &col, &off, &elen),
                  ERR_FORMULA_COMPILE);
        EXPECT_EQ(h, 0u);
        EXPECT_EQ(len, 0);
        EXPECT_EQ(err, ERR_FORMULA_COMPILE);
        EXPECT_EQ(line, b.line);
        EXPECT_EQ(col, b.col);
        // The error length is at least 1 even at the end of the text, where no character is left
        // to mark.
        EXPECT_GE(elen, 1);
    }
}

TEST_F(Formula, CompiledFormLengthsAndHandles) {
    // Every formula the system's own code compiles.
    const char *accepted[] = {
        "SELECT @All",
        "SELECT Form = 'Memo'; \"\"",
        "@IsDocBeingEdited",
        "\"a\":\"b\"",
        "3.5",
        "@Created",
        "First-Name",
        "@Command([EditGoToField]; \"Subject\")",
        "@Command([EditInsertText]; \"text\")",
        "br := @NewLine; \"<meta name=\\\"x\\\">\" + br + @If(@IsDocBeingEdited; \"e\"; \"r\")",
        "@If(@IsNewDoc | @isdocbeingsaved; @ThisValue; @ThisName)",
    };
    for (const char *text : accepted) {
        SCOPED_TRACE(text);
        FORMULAHANDLE h = 0;
        WORD len = 0;
        ASSERT_EQ(NSFFormulaCompile(nullptr, 0, text, static_cast<WORD>(strlen(text)), &h, &len, nullptr, nullptr,
                                    nullptr, nullptr, nullptr),
                  NOERROR);
        size_t n = strlen(text);
        // A 6-byte header, the text and a padding byte if its length is odd: "3.5" takes 6 + 3 + 1
        // = 10 bytes, "@Created" 6 + 8 = 14.
        EXPECT_EQ(len, 6 + n + (n & 1));
        WORD size = 0;
        EXPECT_EQ(NSFFormulaGetSize(h, &size), NOERROR);
        EXPECT_EQ(size, len);
        auto *p = static_cast<const char *>(OSLockObject(h));
        EXPECT_EQ(std::memcmp(p, "ZVF1", 4), 0);
        EXPECT_EQ(std::string(p + 6, n), text);
        OSMemFree(h);
    }

    // Blank text compiles to length 0; the handle is still freed normally.
    FORMULAHANDLE h = 0;
    WORD len = 5;
    ASSERT_EQ(NSFFormulaCompile(nullptr, 0, "  \r\n ", 5, &h, &len, nullptr, nullptr, nullptr, nullptr, nullptr),
              NOERROR);
    EXPECT_EQ(len, 0);
    WORD size = 9;
    EXPECT_EQ(NSFFormulaGetSize(h, &size), NOERROR);
    EXPECT_EQ(size, 0);
    // Its (empty) bytes are no formula to run or decompile, and are read no further.
    HCOMPUTE empty = nullptr;
    DHANDLE emptyText = 0;
    EXPECT_EQ(NSFComputeStart(0, OSLockObject(h), &empty), ERR_BAD_VALUE);
    EXPECT_EQ(NSFFormulaDecompile(OSLockObject(h), FALSE, &emptyText, nullptr), ERR_BAD_VALUE);
    EXPECT_EQ(OSMemFree(h), NOERROR);

    // Decompiled text is NUL-terminated.
    ASSERT_EQ(NSFFormulaCompile(nullptr, 0, "1", 1, &h, &len, nullptr, nullptr, nullptr, nullptr, nullptr), NOERROR);
    DHANDLE ht = 0;
    WORD tl = 0;
    ASSERT_EQ(NSFFormulaDecompile(OSLockObject(h), FALSE, &ht, &tl), NOERROR);
    EXPECT_EQ(tl, 1);
    // The terminator is not counted in the length of 1 above.
    EXPECT_STREQ(static_cast<char *>(OSLockObject(ht)), "1");
    OSMemFree(ht);
    OSMemFree(h);

    // Bytes that are not a compiled formula are refused.
    const char junk[16] = "not a formula";
    HCOMPUTE hc = nullptr;
    EXPECT_EQ(NSFComputeStart(0, junk, &hc), ERR_BAD_VALUE);
    EXPECT_EQ(NSFFormulaDecompile(junk, FALSE, &ht, &tl), ERR_BAD_VALUE);
}

TEST_F(Formula, ComputeHandlesAndResultLayout) {
    FORMULAHANDLE h = 0;
    WORD len = 0;
    const char text[] = "\"a\" : \"bc\"";
    ASSERT_EQ(NSFFormulaCompile(nullptr, 0, text, sizeof text - 1, &h, &len, nullptr, nullptr, nullptr, nullptr,
                                nullptr),
              NOERROR);
    HCOMPUTE hc = nullptr;
    ASSERT_EQ(NSFComputeStart(0, OSLockObject(h), &hc), NOERROR);
    OSMemFree(h);  // the compute keeps what it needs

    DHANDLE hr = 0;
    WORD rlen = 0;
    // The two flags start as TRUE to show that the evaluation writes FALSE to them.
    BOOL matches = FALSE, del = TRUE, mod = TRUE;
    // Note handle 0 evaluates without a note, which is enough for constants.
    ASSERT_EQ(NSFComputeEvaluate(hc, 0, &hr, &rlen, &matches, &del, &mod), NOERROR);
    // The type word, low byte first, then the count 2, the lengths 1 and 2, and the texts run
    // together: 2 + 2 + 4 + 3 = 11 bytes.
    const unsigned char expected[] = {0x01, 0x05, 2, 0, 1, 0, 2, 0, 'a', 'b', 'c'};
    ASSERT_EQ(rlen, sizeof expected);
    EXPECT_EQ(std::memcmp(OSLockObject(hr), expected, sizeof expected), 0);
    // There is no SELECT in the formula, so it matches.
    EXPECT_TRUE(matches);
    EXPECT_FALSE(del);
    EXPECT_FALSE(mod);
    OSMemFree(hr);

    // The same compute evaluates again; without a result handle nothing is allocated.
    DWORD before = ZVPTestLiveMemoryHandles();
    EXPECT_EQ(NSFComputeEvaluate(hc, 0, nullptr, nullptr, &matches, nullptr, nullptr), NOERROR);
    EXPECT_EQ(ZVPTestLiveMemoryHandles(), before);

    EXPECT_EQ(NSFComputeStop(hc), NOERROR);
    // Stopping twice is refused with a status, as is evaluating after the stop.
    EXPECT_EQ(NSFComputeStop(hc), ERR_INVALID_HANDLE);
    EXPECT_EQ(NSFComputeEvaluate(hc, 0, &hr, &rlen, nullptr, nullptr, nullptr), ERR_INVALID_HANDLE);
    // Until this call `hr` still held the handle freed above; a refused evaluation clears it, so
    // the caller cannot free it again by mistake.
    EXPECT_EQ(hr, 0u);
    EXPECT_EQ(NSFComputeStop(nullptr), ERR_INVALID_HANDLE);
}
