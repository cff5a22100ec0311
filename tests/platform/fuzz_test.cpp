// Random input through the readers that take outside data: item values of every type
// through the text and value readers, and formula texts through compile and evaluate.
// Every call must return a status or a text within its buffer, never overrun or hang.
// Seeds are fixed, so a failure repeats.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/work_bound.h"
#include "store_fixture.h"
#include "zvp/formula.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace {

using Rng = std::mt19937;

// Draws uniformly from 0 to n - 1. n must be at least 1, since 0 - 1 wraps to the largest size_t.
// As a condition, Pick(rng, 2) is an even chance and Pick(rng, 3) is true two times in three.
size_t Pick(Rng &rng, size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }

void PutWord(std::vector<unsigned char> &v, WORD w) {
    v.push_back(static_cast<unsigned char>(w & 0xFF));
    v.push_back(static_cast<unsigned char>(w >> 8));
}

// A value (after its type word): random bytes, often starting with a plausible count or
// record header so that the readers get past their first checks.
std::vector<unsigned char> RandomValue(Rng &rng, WORD type) {
    std::vector<unsigned char> v;
    // One draw in four gives a very short length, 0 to 7 bytes. It is a minimum only: a header
    // written below may already exceed it and is not cut.
    const size_t len = Pick(rng, 4) == 0 ? Pick(rng, 8) : Pick(rng, 400);
    if (Pick(rng, 2)) {
        switch (type) {
            case TYPE_TEXT_LIST:
            case TYPE_NOTEREF_LIST:
            case TYPE_NUMBER_RANGE:
            case TYPE_TIME_RANGE:
                // Two times in three the first word is small, 0 to 11; otherwise it can be
                // anything up to 65535, a count that the few hundred bytes after it can seldom
                // satisfy.
                PutWord(v, static_cast<WORD>(Pick(rng, 3) ? Pick(rng, 12) : Pick(rng, 0x10000)));
                PutWord(v, static_cast<WORD>(Pick(rng, 3) ? Pick(rng, 4) : Pick(rng, 0x10000)));
                break;
            case TYPE_COMPOSITE: {
                // Records of the three header forms with random lengths.
                const WORD sigs[] = {0xFF85, 0xFFE4, 0x0081, 0x0000, 0xFF00};
                for (size_t r = Pick(rng, 6); r > 0; --r) {
                    const WORD sig = sigs[Pick(rng, std::size(sigs))];
                    if ((sig >> 8) == 0xFF) {
                        PutWord(v, sig);
                        PutWord(v, static_cast<WORD>(Pick(rng, 40)));
                    } else if ((sig >> 8) == 0) {
                        PutWord(v, sig);
                        PutWord(v, static_cast<WORD>(Pick(rng, 40)));
                        PutWord(v, static_cast<WORD>(Pick(rng, 3) ? 0 : Pick(rng, 0x10000)));
                    } else {
                        v.push_back(static_cast<unsigned char>(sig));
                        v.push_back(static_cast<unsigned char>(Pick(rng, 40)));
                    }
                    // The body of 0 to 11 bytes is drawn independently of the length in the
                    // header, so a record that claims 30 bytes may hold 5, and the next header
                    // then lies inside its claimed extent.
                    for (size_t k = Pick(rng, 12); k > 0; --k) v.push_back(static_cast<unsigned char>(Pick(rng, 256)));
                }
                break;
            }
            case TYPE_FORMULA:
                v = {'Z', 'V', 'F', '1'};
                PutWord(v, static_cast<WORD>(Pick(rng, 3) ? Pick(rng, 20) : Pick(rng, 0x10000)));
                break;
            case TYPE_RFC822_TEXT:
                PutWord(v, 16);
                PutWord(v, 10);
                PutWord(v, 0);
                PutWord(v, static_cast<WORD>(Pick(rng, 3) ? Pick(rng, 20) : Pick(rng, 0x10000)));
                break;
            default: break;
        }
    }
    while (v.size() < len) v.push_back(static_cast<unsigned char>(Pick(rng, 256)));
    return v;
}

class Fuzz : public zvtest::StoreTest {};

// Calls `read(buf, size)` into a buffer with guard bytes behind it: the result must be a
// NUL-terminated text of fewer than `size` characters, and the guard untouched.
template <class Read>
void CheckBounded(size_t size, Read read) {
    // Eight guard bytes follow the size handed to the reader. With size 1 only the NUL fits, so
    // the reader must return 0.
    std::vector<char> buf(size + 8, '\x5A');
    const WORD n = read(buf.data(), static_cast<WORD>(size));
    // Fatal on purpose of order: buf[n] below would read outside the buffer for a large n.
    ASSERT_LT(n, size);
    EXPECT_EQ(buf[n], '\0');
    for (size_t i = size; i < buf.size(); ++i) ASSERT_EQ(buf[i], '\x5A') << "written past the buffer";
}

// Each round appends one to three items named F of one type, runs the text, number, time and
// formula readers over them, and frees what they gave out. The number and time readers may refuse
// random data, so their results are not looked at. Texts must stay in bounds, evaluation must end
// in one of two statuses, and no memory handle may be left over.
TEST_F(Fuzz, RandomItemValuesReadWithinBounds) {
    Rng rng(20240501);
    const WORD types[] = {TYPE_TEXT,        TYPE_TEXT_LIST,  TYPE_NUMBER, TYPE_NUMBER_RANGE, TYPE_TIME,
                          TYPE_TIME_RANGE,  TYPE_COMPOSITE,  TYPE_OBJECT, TYPE_NOTEREF_LIST, TYPE_FORMULA,
                          TYPE_RFC822_TEXT, TYPE_MIME_PART,  0,           0x1234};
    // A field reference reads the item as a formula value.
    FORMULAHANDLE hf = 0;
    ASSERT_EQ(NSFFormulaCompile(nullptr, 0, "F", 1, &hf, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              NOERROR);
    HCOMPUTE hc = nullptr;
    ASSERT_EQ(NSFComputeStart(0, OSLockObject(hf), &hc), NOERROR);
    // Taken once the formula and its compute handle exist and compared before they are released,
    // so both counts include the same set-up.
    const DWORD handlesBefore = ZVPTestLiveMemoryHandles();
    for (long round = 0; round < zvtest::Work(3000); ++round) {
        SCOPED_TRACE(round);
        NOTEHANDLE h = NewNote();
        const WORD type = types[Pick(rng, std::size(types))];
        for (size_t parts = 1 + Pick(rng, 3); parts > 0; --parts) {
            std::vector<unsigned char> v = RandomValue(rng, type);
            ASSERT_EQ(NSFItemAppend(h, 0, "F", 1, type, v.data(), static_cast<DWORD>(v.size())), NOERROR);
        }
        const size_t size = 1 + Pick(rng, 300);
        const char sep = ";,`\n"[Pick(rng, 4)];
        CheckBounded(size, [&](char *b, WORD s) { return NSFItemConvertToText(h, "F", b, s, sep); });
        CheckBounded(size, [&](char *b, WORD s) { return NSFItemGetText(h, "f", b, s); });
        const WORD entries = NSFItemGetTextListEntries(h, "F");
        CheckBounded(size, [&](char *b, WORD s) {
            // The index runs from 0 to entries + 1, so with 3 entries both 3 and 4 lie past the
            // end. Adding 2 also keeps the range given to Pick above zero when there are no
            // entries.
            return NSFItemGetTextListEntry(h, "F", static_cast<WORD>(Pick(rng, entries + 2u)), b, s);
        });
        TIMEDATE t{};
        double d = 0;
        NSFItemGetTime(h, "F", &t);
        NSFItemGetNumber(h, "F", &d);
        DHANDLE hr = 0;
        WORD rlen = 0;
        const STATUS st = NSFComputeEvaluate(hc, h, &hr, &rlen, nullptr, nullptr, nullptr);
        EXPECT_TRUE(st == NOERROR || st == ERR_FORMULA_EVAL) << st;
        // The result is the caller's to free; one left here would show up in the count after the
        // loop.
        if (hr) OSMemFree(hr);
        NSFNoteClose(h);
    }
    EXPECT_EQ(ZVPTestLiveMemoryHandles(), handlesBefore);
    // The compute handle was started on the locked formula memory, so it is stopped before that
    // memory is freed.
    NSFComputeStop(hc);
    OSMemFree(hf);
}

// Compiles `text`; when it compiles, checks the compiled form and evaluates it on `note`.
void CompileAndEvaluate(const std::string &text, NOTEHANDLE note) {
    FORMULAHANDLE hf = 0;
    WORD len = 0, line = 0, col = 0, off = 0, elen = 0;
    STATUS err = 0;
    const STATUS st = NSFFormulaCompile(nullptr, 0, text.data(), static_cast<WORD>(text.size()), &hf, &len, &err,
                                        &line, &col, &off, &elen);
    if (st) {
        ASSERT_EQ(st, ERR_FORMULA_COMPILE);
        // A failed compile gives no handle to free. Line and column count from 1, while the offset
        // may be 0 and may also equal the length of the text, just past its last character.
        EXPECT_EQ(hf, 0u);
        EXPECT_GE(line, 1);
        EXPECT_GE(col, 1);
        EXPECT_LE(off, text.size());
        return;
    }
    ASSERT_NE(hf, 0u);
    const void *compiled = OSLockObject(hf);
    if (len > 0) {
        DHANDLE ht = 0;
        WORD tl = 0;
        ASSERT_EQ(NSFFormulaDecompile(compiled, FALSE, &ht, &tl), NOERROR);
        EXPECT_EQ(std::string(static_cast<const char *>(OSLockObject(ht)), tl), text);
        OSMemFree(ht);
    }
    HCOMPUTE hc = nullptr;
    const STATUS start = NSFComputeStart(0, compiled, &hc);
    if (len == 0) {
        EXPECT_NE(start, NOERROR);  // nothing to run: callers treat it as "always true"
    } else {
        ASSERT_EQ(start, NOERROR);
        DHANDLE hr = 0;
        WORD rlen = 0;
        const STATUS ev = NSFComputeEvaluate(hc, note, &hr, &rlen, nullptr, nullptr, nullptr);
        EXPECT_TRUE(ev == NOERROR || ev == ERR_FORMULA_EVAL) << ev;
        if (ev == NOERROR) {
            DWORD size = 0;
            ASSERT_EQ(OSMemGetSize(hr, &size), NOERROR);
            // The block must be exactly as long as the reported length, which is at least the 2
            // bytes of a type word.
            EXPECT_EQ(size, rlen);
            EXPECT_GE(rlen, 2);
            OSMemFree(hr);
        }
        NSFComputeStop(hc);
    }
    OSMemFree(hf);
}

// Random formulas from the language's grammar (most compile), with some mutated by a byte.
// Loops are left out: an endless one only runs into the step bound, which takes time.
class FormulaMaker {
public:
    explicit FormulaMaker(Rng &rng) : rng_(rng) {}

    // Joins one to three statements with semicolons; on average half are plain expressions, the
    // rest SELECT, a variable assignment or a FIELD assignment. One text in eight then loses one
    // character or gains one punctuation mark: erasing index 2 of "1 + 2" takes out the plus and
    // leaves the two numbers side by side.
    std::string Formula() {
        std::string out;
        for (size_t k = 1 + Pick(rng_, 3); k > 0; --k) {
            if (!out.empty()) out += "; ";
            switch (Pick(rng_, 6)) {
                case 0: out += "SELECT " + Expr(3); break;
                case 1: out += std::string(Pick(rng_, 2) ? "x" : "y") + " := " + Expr(3); break;
                case 2: out += "FIELD Out := " + Expr(3); break;
                default: out += Expr(4); break;
            }
        }
        if (Pick(rng_, 8) == 0 && !out.empty()) {
            const size_t at = Pick(rng_, out.size());
            if (Pick(rng_, 2)) out.erase(at, 1);
            else out.insert(at, 1, "();:\\"[Pick(rng_, 5)]);
        }
        return out;
    }

private:
    // Builds an expression by recursion. Nested calls get depth - 1 and depth 0 yields a leaf,
    // which bounds the text: Expr(1) can give "1 + x", but neither side can be split further.
    std::string Expr(int depth) {
        static const char *leaves[] = {"1",       "0",     "2.5",   "-3",     "\"a\"",      "\"b c\"", "\"\"",
                                       "Subject", "Count", "List",  "When",   "Missing",    "x",       "y",
                                       "@True",   "@No",   "@Now",  "@Today", "@Created",   "@DbName", "@NewLine",
                                       "@All",    "@ThisValue",     "[2024-01-02 10:00]",  "@IsDocBeingEdited"};
        static const char *ops[] = {" + ", " - ", " * ", " / ", " = ", " != ", " < ", " >= ", " & ", " | ", " : "};
        struct Fn {
            const char *name;
            int args;
        };
        // The number is how many arguments to write. A name listed twice, such as @If with 3 and
        // 5, is tried in both forms.
        static const Fn fns[] = {{"@If", 3},        {"@If", 5},          {"@Do", 2},          {"@Contains", 2},
                                 {"@Begins", 2},    {"@Ends", 2},        {"@Left", 2},        {"@Right", 2},
                                 {"@Middle", 3},    {"@Lowercase", 1},   {"@ProperCase", 1},  {"@Trim", 1},
                                 {"@Length", 1},    {"@Text", 1},        {"@TextToNumber", 1}, {"@Elements", 1},
                                 {"@Subset", 2},    {"@Member", 2},      {"@IsMember", 2},    {"@IsNotMember", 2},
                                 {"@Unique", 1},    {"@Explode", 2},     {"@Implode", 2},     {"@ReplaceSubstring", 3},
                                 {"@Word", 3},      {"@Date", 1},        {"@Date", 3},        {"@Set", 2}};
        if (depth <= 0 || Pick(rng_, 4) == 0) return leaves[Pick(rng_, std::size(leaves))];
        switch (Pick(rng_, 6)) {
            case 0: return "(" + Expr(depth - 1) + ")";
            case 1: return std::string(Pick(rng_, 2) ? "-" : "!") + Expr(depth - 1);
            case 2:
            case 3: return Expr(depth - 1) + ops[Pick(rng_, std::size(ops))] + Expr(depth - 1);
            case 4: return "@Name([" + std::string(Pick(rng_, 2) ? "CN" : "Abbreviate") + "]; " + Expr(depth - 1) + ")";
            default: {
                const Fn &f = fns[Pick(rng_, std::size(fns))];
                std::string out = std::string(f.name) + "(";
                for (int i = 0; i < f.args; ++i) out += (i ? "; " : "") + Expr(depth - 1);
                return out + ")";
            }
        }
    }

    Rng &rng_;
};

// Feeds generated formulas and raw bytes to CompileAndEvaluate, all against one note. The items
// set here carry names that the maker's leaves use, so field references can find a text, a number,
// a list and a time, while Missing is given no item.
TEST_F(Fuzz, RandomFormulaTextsCompileOrFailCleanly) {
    NOTEHANDLE note = NewNote();
    NSFItemSetText(note, "Subject", "Quarterly report", 16);
    double n = 3;
    NSFItemSetNumber(note, "Count", &n);
    NSFItemAppendTextList(note, "List", "a", 1, TRUE);
    NSFItemAppendTextList(note, "List", "b c", 3, TRUE);
    TIMEDATE when{{3600000, 2460311}};
    NSFItemSetTime(note, "When", &when);

    Rng rng(1789);
    FormulaMaker maker(rng);
    for (long round = 0; round < zvtest::Work(3000); ++round) {
        std::string text;
        // Rounds 3, 7, 11 and so on use raw bytes instead of the grammar, 0 to 47 of them, so an
        // empty text can turn up as well.
        if (round % 4 == 3) {
            // Raw bytes, control characters and high bytes included.
            for (size_t k = Pick(rng, 48); k > 0; --k) text.push_back(static_cast<char>(Pick(rng, 256)));
        } else {
            text = maker.Formula();
        }
        SCOPED_TRACE(text);
        CompileAndEvaluate(text, note);
        // A failed ASSERT in the helper returns only from the helper, so the loop has to ask.
        // Breaking out rather than returning still closes the note.
        if (HasFatalFailure()) break;
    }
    NSFNoteClose(note);
}

}  // namespace
