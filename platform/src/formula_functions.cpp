// The @functions. Text functions work on every element of a list and compare with
// regard to case; positions and lengths count bytes.
#include "formula_functions.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "formula_eval.h"
#include "text_util.h"

namespace zvp::formula {

// Implements the built-in functions and the table through which they are found. FindFunction turns
// a name into a row index, the node keeps it, and the evaluator calls the row's implementation
// with the unevaluated call node. Each implementation fetches the arguments it wants through Arg,
// which lets control functions skip or repeat them. The helpers for texts and numbers check types
// and fail with the function's name. Functions that search texts, look up elements or convert
// lists of times charge an estimate before they start. Implementations index the arguments
// directly, relying on the counts in the table.
std::string NumberText(double d) {
    char buf[40];
    // Whole numbers below 1e15 print in full, without an exponent, and -0 is replaced so that it
    // prints as "0". Others get 15 significant digits, which hides binary rounding: 0.1 + 0.2
    // gives "0.3", and 1e15 gives "1e+15".
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
        std::snprintf(buf, sizeof buf, "%.0f", d == 0 ? 0.0 : d);
    else
        std::snprintf(buf, sizeof buf, "%.15g", d);
    return buf;
}

namespace {

using Texts = std::vector<std::string>;

// Evaluates the argument afresh on each call, with its side effects, steps and work. Fetch an
// argument once and keep the value unless repetition is wanted, as in the loops.
Value Arg(Evaluator &ev, const Node &call, size_t i) { return ev.Eval(*call.kids[i]); }

// Work estimates (see Limits::maxWork), saturating so that a huge one fails rather than wraps.
uint64_t Times(uint64_t a, uint64_t b) { return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b; }

// The extra 1 per element keeps a list of empty texts from counting as free: "ab" and "" make 3 +
// 1 = 4.
uint64_t TextBytes(const std::vector<std::string> &texts) {
    uint64_t n = 0;
    for (const auto &t : texts) n += t.size() + 1;
    return n;
}

// Searching every element of `in` for a text of `needle` bytes (at worst each position
// compares the whole needle).
void ChargeSearch(Evaluator &ev, const std::vector<std::string> &in, size_t needle) {
    // An empty needle counts as one byte, so the pass over the texts is still charged. One text of
    // 999 bytes and a needle of 20 cost 1000 * 20 = 20,000 units.
    ev.Charge(Times(TextBytes(in), std::max<size_t>(needle, 1)));
}

// Looking up each of `count` elements in `list` one by one.
void ChargeLookups(Evaluator &ev, size_t count, const Value &list) {
    // The whole list is charged for each lookup, the worst case in which nothing matches.
    ev.Charge(Times(count, WorkOf(list)));
}

// Per element: converting a time to or from local time, formatting a number, splitting a name.
constexpr uint64_t kTimeConversionWork = 2000;
constexpr uint64_t kNumberTextWork = 200;
constexpr uint64_t kNameWork = 200;

const char *NameOf(const Node &call) { return FunctionAt(call.func).name; }

// Returns a reference into `v`, so the value must outlive its use. Callers either hold it in a
// variable or copy an element before the statement ends.
const Texts &TextArg(Evaluator &ev, const Node &call, const Value &v) {
    if (!v.isText()) ev.Fail(std::string("@") + NameOf(call) + ": text expected");
    return v.texts;
}

// Takes the first element of a list and ignores the rest.
double NumberArg(Evaluator &ev, const Node &call, const Value &v) {
    if (!v.isNumber()) ev.Fail(std::string("@") + NameOf(call) + ": number expected");
    return v.numbers[0];
}

// A whole number argument, clamped to a range that cannot overflow. A stored number may be
// NaN, which has no whole value (converting it is undefined).
long IntArg(Evaluator &ev, const Node &call, const Value &v) {
    double d = NumberArg(ev, call, v);
    if (std::isnan(d)) ev.Fail(std::string("@") + NameOf(call) + ": not a number");
    // The limits fit a 32-bit long, so the conversion is defined and the result can be negated
    // without overflow.
    d = std::clamp(d, -1e9, 1e9);
    // The cast cuts towards zero: 2.9 becomes 2 and -2.9 becomes -2.
    return static_cast<long>(d);
}

// Gives one result per element in the same order, so the list keeps its length. The size of the
// finished value is checked by the evaluator once the function returns.
template <class F>
Value MapTexts(Evaluator &ev, const Node &call, const Value &v, F f) {
    const Texts &in = TextArg(ev, call, v);
    Texts out;
    out.reserve(in.size());
    for (const auto &s : in) out.push_back(f(s));
    return Value::TextList(std::move(out));
}

std::string Lower(std::string s) {
    for (char &c : s) c = AsciiLower(c);
    return s;
}
// Only a to z change; other bytes, including those of multi-byte characters, pass through
// untouched.
std::string Upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// Line breaks do not count as blanks, so trimming keeps them.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Leading and trailing blanks removed, inner runs of blanks made one.
std::string TrimText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool pendingBlank = false;
    for (char c : s) {
        if (IsBlank(c)) {
            // A blank is only remembered, and only once text has been written. Leading blanks thus
            // leave no trace, and trailing ones stay pending and are not output: "  a  b " becomes
            // "a b".
            pendingBlank = !out.empty();
            continue;
        }
        if (pendingBlank) out.push_back(' ');
        pendingBlank = false;
        out.push_back(c);
    }
    return out;
}

// Elements [from, from + count) of any value.
Value Slice(const Value &v, size_t from, size_t count) {
    // The caller must keep from + count within the size; FnSubset does so by capping the count
    // first.
    switch (v.type) {
        case ValueType::Text:
            return Value::TextList(Texts(v.texts.begin() + from, v.texts.begin() + from + count));
        case ValueType::Number:
            return Value::NumberList(std::vector<double>(v.numbers.begin() + from, v.numbers.begin() + from + count));
        case ValueType::Time:
            return Value::TimeList(std::vector<TIMEDATE>(v.times.begin() + from, v.times.begin() + from + count));
    }
    return Value();
}

// Looks at the type of `a` only, so both values must already have the same type. Texts are
// compared by exact bytes here, unlike the = operator: "A" = "a" holds, but "A" is not a member of
// "a".
bool ElementEquals(const Value &a, size_t i, const Value &b, size_t j) {
    switch (a.type) {
        case ValueType::Text: return a.texts[i] == b.texts[j];
        case ValueType::Number: return a.numbers[i] == b.numbers[j];
        case ValueType::Time: return TimeTicks(a.times[i]) == TimeTicks(b.times[j]);
    }
    return false;
}

// 1-based position of element i of `a` in `list`, 0 when absent.
size_t PositionIn(const Value &a, size_t i, const Value &list) {
    // Different types mean absent, not an error: looking for 1 in a text list gives 0. The test
    // also protects ElementEquals, which would index the wrong vector.
    if (a.type != list.type) return 0;
    for (size_t j = 0; j < list.size(); ++j)
        if (ElementEquals(a, i, list, j)) return j + 1;
    return 0;
}

// Goes through local time so that the result is midnight in the environment's zone, not midnight
// GMT.
TIMEDATE DateOnly(Evaluator &ev, const TIMEDATE &t) {
    CivilTime c = ev.env().ToLocal(t);
    c.hour = c.minute = c.second = c.hundredth = 0;
    TIMEDATE out;
    if (!ev.env().FromLocal(c, &out)) ev.Fail("date out of range");
    return out;
}

// ---- constants and document state

Value FnOne(Evaluator &, const Node &) { return Value::Number(1); }
Value FnZero(Evaluator &, const Node &) { return Value::Number(0); }
Value FnEmpty(Evaluator &, const Node &) { return Value::Text(std::string()); }
Value FnNewLine(Evaluator &, const Node &) { return Value::Text("\r\n"); }

// ---- control

Value FnIf(Evaluator &ev, const Node &call) {
    // Arguments are condition and value pairs with the else value last, which is why the table
    // asks for an odd count. With five, 0 and 2 are conditions and 4 is the else. Only the chosen
    // value is evaluated, so assignments in the other branches do not happen.
    const size_t n = call.kids.size();
    for (size_t i = 0; i + 1 < n; i += 2)
        if (ev.Truth(Arg(ev, call, i))) return Arg(ev, call, i + 1);
    return Arg(ev, call, n - 1);
}

// The arguments run in order for their effects, and the value of the last one is the result.
Value FnDo(Evaluator &ev, const Node &call) {
    Value last;
    for (size_t i = 0; i < call.kids.size(); ++i) last = Arg(ev, call, i);
    return last;
}

Value FnSet(Evaluator &ev, const Node &call) {
    // The name is an evaluated text, unlike in `name := value`, so it can be computed. It is
    // copied because the argument's value is gone after this statement.
    const std::string name = TextArg(ev, call, Arg(ev, call, 0))[0];
    if (name.empty()) ev.Fail("@Set: empty variable name");
    Value v = Arg(ev, call, 1);
    ev.SetVariable(name, v);
    return v;
}

// Has no iteration limit of its own. Each test of the condition goes through Eval and uses at
// least one step, so the evaluator's bounds end an endless loop. The result is 1 however often the
// body ran.
Value FnWhile(Evaluator &ev, const Node &call) {
    while (ev.Truth(Arg(ev, call, 0)))
        for (size_t i = 1; i < call.kids.size(); ++i) Arg(ev, call, i);
    return Value::Number(1);
}

Value FnDoWhile(Evaluator &ev, const Node &call) {
    // The condition is the last argument and everything before it is the body, which runs at least
    // once.
    const size_t last = call.kids.size() - 1;
    do {
        for (size_t i = 0; i < last; ++i) Arg(ev, call, i);
    } while (ev.Truth(Arg(ev, call, last)));
    return Value::Number(1);
}

// Arguments are start, condition, step, then the body. The body begins at index 3 but runs before
// the step at index 2.
Value FnFor(Evaluator &ev, const Node &call) {
    for (Arg(ev, call, 0); ev.Truth(Arg(ev, call, 1)); Arg(ev, call, 2))
        for (size_t i = 3; i < call.kids.size(); ++i) Arg(ev, call, i);
    return Value::Number(1);
}

// ---- fields

Value FnIsAvailable(Evaluator &ev, const Node &call) { return Value::Bool(ev.IsAvailable(call.kids[0]->text)); }
// Uses the name in the node without evaluating it; evaluation would give the field's content
// instead of the field.
Value FnIsUnavailable(Evaluator &ev, const Node &call) { return Value::Bool(!ev.IsAvailable(call.kids[0]->text)); }

// ---- text tests

// Every pair of an element of the first argument and one of the second; `search` when the
// test looks for the second anywhere in the first, else only at one place.
template <class Test>
Value AnyPair(Evaluator &ev, const Node &call, bool search, Test test) {
    // Both values stay in local variables because the references taken below point into them.
    Value a = Arg(ev, call, 0), b = Arg(ev, call, 1);
    const Texts &s = TextArg(ev, call, a), &sub = TextArg(ev, call, b);
    // The work is charged for all pairs up front, although the loops stop at the first match. For
    // a test at one place, each element costs at most the bytes of the second argument.
    ev.Charge(search ? Times(TextBytes(s), TextBytes(sub)) : Times(s.size(), TextBytes(sub)));
    for (const auto &x : s)
        for (const auto &y : sub)
            if (test(std::string_view(x), std::string_view(y))) return Value::Number(1);
    return Value::Number(0);
}

// An empty second text is found in any text, so @Contains("abc"; "") gives 1. The same holds for
// @Begins and @Ends.
Value FnContains(Evaluator &ev, const Node &call) {
    return AnyPair(ev, call, true, [](std::string_view s, std::string_view sub) { return s.find(sub) != s.npos; });
}
Value FnBegins(Evaluator &ev, const Node &call) {
    // substr shortens the piece when the text is too short, so the comparison then simply fails.
    return AnyPair(ev, call, false,
                   [](std::string_view s, std::string_view sub) { return s.substr(0, sub.size()) == sub; });
}
Value FnEnds(Evaluator &ev, const Node &call) {
    return AnyPair(ev, call, false, [](std::string_view s, std::string_view sub) {
        // The size test must come first: the subtraction would wrap for a longer `sub`, and substr
        // would throw.
        return s.size() >= sub.size() && s.substr(s.size() - sub.size()) == sub;
    });
}

// ---- text pieces

Value FnLeft(Evaluator &ev, const Node &call) {
    Value s = Arg(ev, call, 0), k = Arg(ev, call, 1);
    // The type of the second argument selects the meaning: a text cuts before its first
    // occurrence, a number takes that many bytes.
    if (k.isText()) {
        const std::string sub = k.texts[0];
        ChargeSearch(ev, TextArg(ev, call, s), sub.size());
        return MapTexts(ev, call, s, [&](const std::string &x) {
            size_t p = x.find(sub);
            // A text without the separator gives an empty result, not the whole text.
            return p == x.npos ? std::string() : x.substr(0, p);
        });
    }
    // A negative count becomes 0 and so gives an empty text; a count beyond the end gives the
    // whole text.
    long n = std::max(0L, IntArg(ev, call, k));
    return MapTexts(ev, call, s, [&](const std::string &x) { return x.substr(0, std::min<size_t>(n, x.size())); });
}

Value FnRight(Evaluator &ev, const Node &call) {
    Value s = Arg(ev, call, 0), k = Arg(ev, call, 1);
    if (k.isText()) {
        const std::string sub = k.texts[0];
        ChargeSearch(ev, TextArg(ev, call, s), sub.size());
        return MapTexts(ev, call, s, [&](const std::string &x) {
            // Cuts at the first occurrence, not the last: @Right("a/b/c"; "/") gives "b/c".
            size_t p = x.find(sub);
            return p == x.npos ? std::string() : x.substr(p + sub.size());
        });
    }
    long n = std::max(0L, IntArg(ev, call, k));
    return MapTexts(ev, call, s, [&](const std::string &x) {
        // Capped at the length so that the start position below cannot wrap.
        size_t take = std::min<size_t>(n, x.size());
        return x.substr(x.size() - take);
    });
}

// @Middle(text; offset or start text; count or end text).
Value FnMiddle(Evaluator &ev, const Node &call) {
    Value s = Arg(ev, call, 0), from = Arg(ev, call, 1), len = Arg(ev, call, 2);
    const bool fromText = from.isText(), lenText = len.isText();
    const std::string startSub = fromText ? from.texts[0] : std::string();
    const std::string endSub = lenText ? len.texts[0] : std::string();
    // A number is converted only when the argument is not a text, because IntArg fails on texts.
    const long offset = fromText ? 0 : IntArg(ev, call, from);
    const long count = lenText ? 0 : IntArg(ev, call, len);
    if (fromText) ChargeSearch(ev, TextArg(ev, call, s), startSub.size());
    if (lenText) ChargeSearch(ev, TextArg(ev, call, s), endSub.size());
    return MapTexts(ev, call, s, [&](const std::string &x) -> std::string {
        size_t start;
        if (fromText) {
            size_t p = x.find(startSub);
            if (p == x.npos) return std::string();
            start = p + startSub.size();
        } else {
            // The offset counts from 0 and is held within the text, since substr throws for a
            // start past the end. @Middle("abcdef"; 2; 3) gives "cde".
            start = static_cast<size_t>(std::clamp<long>(offset, 0, static_cast<long>(x.size())));
        }
        if (lenText) {
            // The search starts behind the start text, so an earlier end text is ignored. If there
            // is none, the result runs to the end.
            size_t e = x.find(endSub, start);
            return x.substr(start, e == x.npos ? x.npos : e - start);
        }
        if (count >= 0) return x.substr(start, static_cast<size_t>(count));
        // A negative count takes the bytes before the start, at most as many as there are:
        // @Middle("abcdef"; 4; -2) steps back 2 and gives "cd".
        size_t back = std::min(start, static_cast<size_t>(-count));
        return x.substr(start - back, back);
    });
}

Value FnLowercase(Evaluator &ev, const Node &call) { return MapTexts(ev, call, Arg(ev, call, 0), Lower); }
Value FnUppercase(Evaluator &ev, const Node &call) { return MapTexts(ev, call, Arg(ev, call, 0), Upper); }
Value FnProperCase(Evaluator &ev, const Node &call) {
    return MapTexts(ev, call, Arg(ev, call, 0), [](std::string x) {
        bool start = true;
        for (char &c : x) {
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (letter) c = start ? (c >= 'a' ? static_cast<char>(c - 32) : c) : AsciiLower(c);
            // Digits and apostrophes do not begin a new word, other non-letters do: "o'neil 3RD-b"
            // becomes "O'neil 3rd-B".
            start = !letter && !(c >= '0' && c <= '9') && c != '\'';
        }
        return x;
    });
}

// @Trim: each element trimmed; in a list, empty elements are dropped.
Value FnTrim(Evaluator &ev, const Node &call) {
    Value v = Arg(ev, call, 0);
    const Texts &in = TextArg(ev, call, v);
    Texts out;
    for (const auto &s : in) {
        std::string t = TrimText(s);
        // A single text is kept even when it trims to nothing, so a blank text gives one empty
        // text.
        if (!t.empty() || in.size() == 1) out.push_back(std::move(t));
    }
    return Value::TextList(std::move(out));
}

Value FnLength(Evaluator &ev, const Node &call) {
    Value v = Arg(ev, call, 0);
    const Texts &in = TextArg(ev, call, v);
    std::vector<double> out;
    // Each element gets its own length, so a list of texts gives a list of numbers.
    for (const auto &s : in) out.push_back(static_cast<double>(s.size()));
    return Value::NumberList(std::move(out));
}

// ---- conversions

Value FnText(Evaluator &ev, const Node &call) {
    Value v = Arg(ev, call, 0);
    if (call.kids.size() > 1) Arg(ev, call, 1);  // format texts are accepted and not applied
    switch (v.type) {
        // Texts come back unchanged and cost nothing beyond their evaluation.
        case ValueType::Text: return v;
        case ValueType::Number: {
            ev.Charge(Times(v.numbers.size(), kNumberTextWork));
            Texts out;
            for (double d : v.numbers) out.push_back(NumberText(d));
            return Value::TextList(std::move(out));
        }
        case ValueType::Time: {
            ev.Charge(Times(v.times.size(), kTimeConversionWork));
            Texts out;
            for (const TIMEDATE &t : v.times) out.push_back(ev.env().TimeText(t));
            return Value::TextList(std::move(out));
        }
    }
    return v;
}

Value FnTextToNumber(Evaluator &ev, const Node &call) {
    Value v = Arg(ev, call, 0);
    if (v.isNumber()) return v;
    std::vector<double> out;
    for (const auto &s : TextArg(ev, call, v)) {
        std::string t = TrimText(s);
        char *end = nullptr;
        double d = t.empty() ? 0 : std::strtod(t.c_str(), &end);
        // The empty test must stay first, because `end` is still null when strtod was not called.
        // The end test demands that the whole text was used, so "12abc" fails while "1e3" gives
        // 1000. The last test rejects "inf", "nan" and overflow such as "1e999". One bad element
        // fails the whole call.
        if (t.empty() || *end != '\0' || !std::isfinite(d)) ev.Fail("@TextToNumber: '" + t + "' is not a number");
        out.push_back(d);
    }
    return Value::NumberList(std::move(out));
}

// ---- lists

Value FnElements(Evaluator &ev, const Node &call) {
    Value v = Arg(ev, call, 0);
    // A single empty text counts as no elements, while empty texts in a longer list do count:
    // "":"" has 2.
    if (v.isText() && v.size() == 1 && v.texts[0].empty()) return Value::Number(0);
    return Value::Number(static_cast<double>(v.size()));
}

Value FnSubset(Evaluator &ev, const Node &call) {
    Value v = Arg(ev, call, 0);
    long n = IntArg(ev, call, Arg(ev, call, 1));
    // Rejected because 0 names neither end of the list and would leave no elements.
    if (n == 0) ev.Fail("@Subset: the count must not be 0");
    const size_t take = std::min<size_t>(static_cast<size_t>(std::labs(n)), v.size());
    // A positive count takes from the front, a negative one from the end: for a:b:c and -2, take
    // is 2 and the slice starts at 1, giving b:c.
    return Slice(v, n > 0 ? 0 : v.size() - take, take);
}

// Only the first element of the first argument is looked up. The result is its position from 1, so
// it also works as a truth value.
Value FnMember(Evaluator &ev, const Node &call) {
    Value a = Arg(ev, call, 0), list = Arg(ev, call, 1);
    ChargeLookups(ev, 1, list);
    return Value::Number(static_cast<double>(PositionIn(a, 0, list)));
}

// True only when each element of the first argument is in the list.
Value FnIsMember(Evaluator &ev, const Node &call) {
    Value a = Arg(ev, call, 0), list = Arg(ev, call, 1);
    ChargeLookups(ev, a.size(), list);
    for (size_t i = 0; i < a.size(); ++i)
        if (!PositionIn(a, i, list)) return Value::Number(0);
    return Value::Number(1);
}

// Not the negation of @IsMember: it holds when no element is in the list. For "a":"z" and the list
// "a":"b" both functions give 0.
Value FnIsNotMember(Evaluator &ev, const Node &call) {
    Value a = Arg(ev, call, 0), list = Arg(ev, call, 1);
    ChargeLookups(ev, a.size(), list);
    for (size_t i = 0; i < a.size(); ++i)
        if (PositionIn(a, i, list)) return Value::Number(0);
    return Value::Number(1);
}

// The set only tells what has been seen; results are added in input order, so the first of several
// equal elements is kept.
Value FnUnique(Evaluator &ev, const Node &call) {
    Value v = Arg(ev, call, 0);
    ev.Charge(Times(WorkOf(v), 17));  // a set: about log2(65,536) comparisons per element
    switch (v.type) {
        case ValueType::Text: {
            // The views point into v.texts, so those strings must not be moved or changed while
            // the set is in use. That is why the results are copied.
            std::set<std::string_view> seen;
            Texts out;
            for (const auto &s : v.texts)
                if (seen.insert(s).second) out.push_back(s);
            return Value::TextList(std::move(out));
        }
        case ValueType::Number: {
            std::set<double> seen;
            std::vector<double> out;
            for (double d : v.numbers)
                if (seen.insert(d).second) out.push_back(d);
            return Value::NumberList(std::move(out));
        }
        case ValueType::Time: {
            // Times are told apart by their ticks alone, the same measure as in comparisons.
            std::set<int64_t> seen;
            std::vector<TIMEDATE> out;
            for (const TIMEDATE &t : v.times)
                if (seen.insert(TimeTicks(t)).second) out.push_back(t);
            return Value::TimeList(std::move(out));
        }
    }
    return v;
}

// @Explode(text; separators " ,;"; keep empty entries 0; new lines separate 1).
Value FnExplode(Evaluator &ev, const Node &call) {
    Value v = Arg(ev, call, 0);
    std::string seps = " ,;";
    bool keepEmpty = false, newlines = true;
    // Each byte of this text is a separator by itself, not the text as a whole, and only the first
    // element of a list is used.
    if (call.kids.size() > 1) seps = TextArg(ev, call, Arg(ev, call, 1))[0];
    if (call.kids.size() > 2) keepEmpty = ev.Truth(Arg(ev, call, 2));
    if (call.kids.size() > 3) newlines = ev.Truth(Arg(ev, call, 3));
    if (newlines) seps += "\r\n";
    ChargeSearch(ev, TextArg(ev, call, v), seps.size());
    Texts out;
    size_t total = 0;
    for (const auto &s : TextArg(ev, call, v)) {
        size_t start = 0;
        // Runs one step past the end so that the last piece is closed by the same code as the
        // others.
        for (size_t i = 0; i <= s.size(); ++i) {
            if (i < s.size() && seps.find(s[i]) == std::string::npos) continue;
            // CR LF is one separator.
            if (i < s.size() && s[i] == '\n' && i > 0 && s[i - 1] == '\r' && newlines && start == i) {
                // Moves the start past the LF without adding a piece. In "a\r\nb" the CR closes
                // "a", the LF is skipped and "b" follows; otherwise keepEmpty would put an empty
                // entry between them.
                start = i + 1;
                continue;
            }
            // Neighbouring separators leave a piece of length 0: "a,,b" gives two entries, or
            // three with keepEmpty.
            if (i > start || keepEmpty) {
                out.emplace_back(s, start, i - start);
                total += i - start + 2;
            }
            start = i + 1;
        }
        // These bounds equal the defaults in Limits but are constants of their own, so an
        // evaluator with other limits does not change them.
        if (out.size() > 65535 || total > (4u << 20)) ev.Fail("@Explode: result too large");
    }
    return Value::TextList(std::move(out));
}

Value FnImplode(Evaluator &ev, const Node &call) {
    Value v = Arg(ev, call, 0);
    std::string sep = " ";
    if (call.kids.size() > 1) sep = TextArg(ev, call, Arg(ev, call, 1))[0];
    const Texts &in = TextArg(ev, call, v);
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        // The separator goes between elements only, so a list of one comes back without it.
        if (i) out += sep;
        out += in[i];
        // Tested while joining, because a long separator repeated over many elements can outgrow
        // the inputs by far.
        if (out.size() > (4u << 20)) ev.Fail("@Implode: result too large");
    }
    return Value::Text(std::move(out));
}

// @ReplaceSubstring(text; from list; to list): one left-to-right pass; at each position
// the first matching `from` entry is replaced by its `to` entry (the last when `to` is shorter).
Value FnReplaceSubstring(Evaluator &ev, const Node &call) {
    Value s = Arg(ev, call, 0), fromV = Arg(ev, call, 1), toV = Arg(ev, call, 2);
    const Texts &from = TextArg(ev, call, fromV), &to = TextArg(ev, call, toV);
    // At each position every `from` entry may be compared whole.
    ev.Charge(Times(TextBytes(TextArg(ev, call, s)), TextBytes(from)));
    return MapTexts(ev, call, s, [&](const std::string &x) {
        std::string out;
        size_t i = 0;
        // The pass continues behind what it replaced and does not look at the inserted text again.
        // With from "a":"b" and to "b":"c", "aab" becomes "bbc", not "ccc".
        while (i < x.size()) {
            size_t k = 0;
            // Entries are tried in list order, so "a" before "ab" wins on the text "ab". Empty
            // entries are passed over: they would match everywhere and leave the position where it
            // is, and the loop would not end.
            for (; k < from.size(); ++k)
                if (!from[k].empty() && x.compare(i, from[k].size(), from[k]) == 0) break;
            if (k == from.size()) {
                out.push_back(x[i++]);
                continue;
            }
            out += to[std::min(k, to.size() - 1)];
            i += from[k].size();
            // Needed only after a replacement, since copying single bytes cannot make the result
            // longer than the input.
            if (out.size() > (4u << 20)) ev.Fail("@ReplaceSubstring: result too large");
        }
        return out;
    });
}

// @Word(text; separator; n): the n-th word (from 1; negative counts from the end).
Value FnWord(Evaluator &ev, const Node &call) {
    Value s = Arg(ev, call, 0), sepV = Arg(ev, call, 1);
    const std::string sep = TextArg(ev, call, sepV)[0];
    const long n = IntArg(ev, call, Arg(ev, call, 2));
    ChargeSearch(ev, TextArg(ev, call, s), sep.size());
    return MapTexts(ev, call, s, [&](const std::string &x) -> std::string {
        Texts words;
        // An empty separator is found at the start position each time without moving on, so the
        // text is taken as one word instead of being searched.
        if (sep.empty()) {
            words.push_back(x);
        } else {
            size_t start = 0, p;
            while ((p = x.find(sep, start)) != x.npos) {
                // Words between neighbouring separators are empty but still count: the third word
                // of "a,,b" with separator "," is "b".
                words.emplace_back(x, start, p - start);
                start = p + sep.size();
            }
            words.emplace_back(x, start);
        }
        const long count = static_cast<long>(words.size());
        // For "a,b,c" the count is 3: n = 1 gives index 0, n = -1 gives 2, and n = 4 or -4 falls
        // outside and yields an empty text, as does n = 0.
        long idx = n > 0 ? n - 1 : count + n;
        if (n == 0 || idx < 0 || idx >= count) return std::string();
        return words[static_cast<size_t>(idx)];
    });
}

// ---- times

Value FnNow(Evaluator &ev, const Node &) { return Value::Time(ev.env().Now()); }
// The current instant reduced to midnight of the local day.
Value FnToday(Evaluator &ev, const Node &) { return Value::Time(DateOnly(ev, ev.env().Now())); }

Value FnCreated(Evaluator &ev, const Node &) {
    TIMEDATE t;
    // Fails instead of returning a default, because `t` is not set when the environment has no
    // time to give.
    if (!ev.env().Created(&t)) ev.Fail("@Created needs a note");
    return Value::Time(t);
}
Value FnModified(Evaluator &ev, const Node &) {
    TIMEDATE t;
    if (!ev.env().Modified(&t)) ev.Fail("@Modified needs a note");
    return Value::Time(t);
}

// @Date(time) or @Date(year; month; day) or @Date(year; month; day; hour; minute; second).
Value FnDate(Evaluator &ev, const Node &call) {
    const size_t n = call.kids.size();
    if (n == 1) {
        Value t = Arg(ev, call, 0);
        if (!t.isTime()) ev.Fail("@Date: time expected");
        ev.Charge(Times(t.times.size(), kTimeConversionWork));
        std::vector<TIMEDATE> out;
        for (const TIMEDATE &x : t.times) out.push_back(DateOnly(ev, x));
        return Value::TimeList(std::move(out));
    }
    // The table can only state the range 1 to 6, so the counts 2, 4 and 5 are turned away here.
    if (n != 3 && n != 6) ev.Fail("@Date takes 1, 3 or 6 arguments");
    // Starts at zero, so the form with three arguments means midnight of that day.
    std::array<long, 6> parts{};
    for (size_t i = 0; i < n; ++i) parts[i] = IntArg(ev, call, Arg(ev, call, i));
    CivilTime c;
    c.year = static_cast<int>(parts[0]), c.month = static_cast<int>(parts[1]), c.day = static_cast<int>(parts[2]);
    c.hour = static_cast<int>(parts[3]), c.minute = static_cast<int>(parts[4]), c.second = static_cast<int>(parts[5]);
    TIMEDATE t;
    // The ranges of month, day and time are left to the conversion. IntArg has already limited the
    // parts to a billion either way, so they fit an int.
    if (!ev.env().FromLocal(c, &t)) ev.Fail("@Date: not a valid date");
    return Value::Time(t);
}

// ---- names

// Components of a hierarchical name in canonical form ("CN=a/OU=b/O=c").
std::vector<std::pair<std::string, std::string>> NameParts(const std::string &name) {
    std::vector<std::string> comps;
    size_t start = 0, p;
    while ((p = name.find('/', start)) != std::string::npos) {
        comps.push_back(name.substr(start, p - start));
        start = p + 1;
    }
    comps.push_back(name.substr(start));
    std::vector<std::pair<std::string, std::string>> out;
    // One '=' anywhere makes the whole name count as canonical; a component without its own '='
    // then gets an empty key.
    if (name.find('=') != std::string::npos) {
        for (auto &c : comps) {
            size_t eq = c.find('=');
            if (eq == std::string::npos) out.emplace_back("", c);
            else out.emplace_back(Upper(TrimText(c.substr(0, eq))), c.substr(eq + 1));
        }
        return out;
    }
    // Abbreviated: common name, units, organisation last.
    for (size_t i = 0; i < comps.size(); ++i) {
        // The position gives the key: a/b/c becomes CN, OU, O and a/c becomes CN, O.
        const char *key = i == 0 ? "CN" : (i + 1 == comps.size() ? "O" : "OU");
        out.emplace_back(key, comps[i]);
    }
    return out;
}

Value FnName(Evaluator &ev, const Node &call) {
    // The action is read from the keyword node itself, and upper case makes its spelling
    // irrelevant.
    const std::string action = Upper(TrimText(call.kids[0]->text));
    Value v = Arg(ev, call, 1);
    ev.Charge(Times(v.size(), kNameWork));
    return MapTexts(ev, call, v, [&](const std::string &name) -> std::string {
        // A name with neither '/' nor '=' has no components. It is its own common name, and both
        // whole-name forms return it unchanged.
        if (name.find('/') == std::string::npos && name.find('=') == std::string::npos)
            return action == "CN" || action == "ABBREVIATE" || action == "CANONICALIZE" ? name : std::string();
        auto parts = NameParts(name);
        std::string out;
        if (action == "ABBREVIATE" || action == "CANONICALIZE") {
            for (size_t i = 0; i < parts.size(); ++i) {
                if (i) out += '/';
                // The two whole-name forms differ only in this prefix, so CN=a/O=c gives "a/c"
                // when abbreviated and "a/c" becomes CN=a/O=c in canonical form.
                if (action == "CANONICALIZE" && !parts[i].first.empty()) out += parts[i].first + "=";
                out += parts[i].second;
            }
            return out;
        }
        std::string key = action;
        int ouIndex = 0;
        // OU1 to OU4 share the key OU, and the digit says which unit is meant, counted from the
        // left.
        if (action.size() == 3 && action.compare(0, 2, "OU") == 0 && action[2] >= '1' && action[2] <= '4') {
            key = "OU";
            ouIndex = action[2] - '0';
        } else if (action != "CN" && action != "O" && action != "C") {
            ev.Fail("@Name: unknown action [" + call.kids[0]->text + "]");
        }
        for (const auto &p : parts) {
            if (p.first != key) continue;
            // Passes over units until the wanted one is next. For OU2 in CN=a/OU=b/OU=c/O=d, b
            // lowers the index to 1 and c is returned.
            if (ouIndex > 1) {
                --ouIndex;
                continue;
            }
            return p.second;
        }
        // A component that the name does not have gives an empty text, not an error.
        return std::string();
    });
}

Value FnUserName(Evaluator &ev, const Node &) { return Value::Text(ev.env().UserName()); }
Value FnDbName(Evaluator &ev, const Node &) { return Value::TextList(ev.env().DbName()); }

// Stands as the maximum for functions that take an open number of arguments.
constexpr uint8_t kAny = 255;

// A row's position is the index stored in Node::func, so it holds only for this table. Compiled
// formulas carry source text, not indexes, so rows may be moved or added. Each count range must
// match what the implementation indexes in `kids`. Functions sharing FnOne, FnZero or FnEmpty do
// not evaluate their arguments.
const FunctionInfo kFunctions[] = {
    {"All", 0, 0, 0, FnOne},
    {"True", 0, 0, 0, FnOne},
    {"Yes", 0, 0, 0, FnOne},
    {"False", 0, 0, 0, FnZero},
    {"No", 0, 0, 0, FnZero},
    {"If", 3, kAny, kOddArgs, FnIf},
    {"Do", 1, kAny, 0, FnDo},
    {"Set", 2, 2, 0, FnSet},
    {"While", 1, kAny, 0, FnWhile},
    {"DoWhile", 1, kAny, 0, FnDoWhile},
    {"For", 3, kAny, 0, FnFor},
    {"IsAvailable", 1, 1, kFirstArgName, FnIsAvailable},
    {"IsUnavailable", 1, 1, kFirstArgName, FnIsUnavailable},
    // Nothing is ever being edited, mailed, loaded or saved where the layer evaluates.
    {"IsDocBeingEdited", 0, 0, 0, FnZero},
    {"IsDocBeingMailed", 0, 0, 0, FnZero},
    {"IsDocBeingLoaded", 0, 0, 0, FnZero},
    {"IsDocBeingRecalculated", 0, 0, 0, FnZero},
    {"IsDocBeingSaved", 0, 0, 0, FnZero},
    {"IsNewDoc", 0, 0, 0, FnZero},
    {"ThisName", 0, 0, 0, FnEmpty},
    {"ThisValue", 0, 0, 0, FnEmpty},
    {"NewLine", 0, 0, 0, FnNewLine},
    // UI commands compile and do nothing.
    {"Command", 1, kAny, kFirstArgKeyword, FnOne},
    {"PostedCommand", 1, kAny, kFirstArgKeyword, FnOne},
    {"Contains", 2, 2, 0, FnContains},
    {"Begins", 2, 2, 0, FnBegins},
    {"Ends", 2, 2, 0, FnEnds},
    {"Left", 2, 2, 0, FnLeft},
    {"Right", 2, 2, 0, FnRight},
    {"Middle", 3, 3, 0, FnMiddle},
    {"Lowercase", 1, 1, 0, FnLowercase},
    {"Uppercase", 1, 1, 0, FnUppercase},
    {"ProperCase", 1, 1, 0, FnProperCase},
    {"Trim", 1, 1, 0, FnTrim},
    {"Length", 1, 1, 0, FnLength},
    {"Text", 1, 2, 0, FnText},
    {"TextToNumber", 1, 1, 0, FnTextToNumber},
    {"Elements", 1, 1, 0, FnElements},
    {"Subset", 2, 2, 0, FnSubset},
    {"Member", 2, 2, 0, FnMember},
    {"IsMember", 2, 2, 0, FnIsMember},
    {"IsNotMember", 2, 2, 0, FnIsNotMember},
    {"Unique", 1, 1, 0, FnUnique},
    {"Explode", 1, 4, 0, FnExplode},
    {"Implode", 1, 2, 0, FnImplode},
    {"ReplaceSubstring", 3, 3, 0, FnReplaceSubstring},
    {"Word", 3, 3, 0, FnWord},
    {"Created", 0, 0, 0, FnCreated},
    {"Modified", 0, 0, 0, FnModified},
    {"Now", 0, 0, 0, FnNow},
    {"Today", 0, 0, 0, FnToday},
    {"Date", 1, 6, 0, FnDate},
    {"Name", 2, 2, kFirstArgKeyword, FnName},
    {"UserName", 0, 0, 0, FnUserName},
    {"DbName", 0, 0, 0, FnDbName},
};

}  // namespace

// Names are matched without regard to case and are listed without the "@". The result is null for
// an unknown name, and `index` may be null when only the row is wanted.
const FunctionInfo *FindFunction(std::string_view name, uint16_t *index) {
    for (size_t i = 0; i < std::size(kFunctions); ++i) {
        if (EqualsNoCase(name, kFunctions[i].name)) {
            if (index) *index = static_cast<uint16_t>(i);
            return &kFunctions[i];
        }
    }
    return nullptr;
}

// An index outside the table falls back to row 0, so the reference is valid for any value of
// Node::func.
const FunctionInfo &FunctionAt(uint16_t index) { return kFunctions[index < std::size(kFunctions) ? index : 0]; }

}  // namespace zvp::formula
