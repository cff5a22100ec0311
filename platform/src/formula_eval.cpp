// The formula evaluator: statements, names, operators with list semantics, and the
// bounds that stop a runaway formula.
#include "formula_eval.h"

#include <algorithm>
#include <cmath>

#include "formula_functions.h"
#include "text_util.h"

namespace zvp::formula {

// Evaluates a parsed program by walking its trees, turning each node into a Value. Eval is the
// gate for nodes: it counts a step before the work and charges the result's size after it, which
// is what ends runaway loops. EvalNode dispatches on the node kind and hands lists, operators and
// function calls to their own routines. Names are looked up in the temporary variables, then the
// FIELD assignments, then the cached fields of the environment. Failures leave as EvalError
// through Fail. Counters and name maps live as long as the Evaluator, since Run resets only the
// result.
int CompareNoCase(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Compared as unsigned, so bytes from 0x80 up sort after ASCII even where char is signed.
        auto x = static_cast<unsigned char>(AsciiLower(a[i]));
        auto y = static_cast<unsigned char>(AsciiLower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    // With an equal common part the shorter text sorts first: "ab" comes before "ABC".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The 32 units per element make long lists of tiny or empty texts cost something too. With the
// default limits, a value of the full 4 MiB can be produced at most 63 times in the 256 MiB
// budget.
uint64_t WorkOf(const Value &v) { return 32u * static_cast<uint64_t>(v.size()) + v.bytes(); }

namespace {

// Turns a three-way result into the answer of one comparison operator. Binary calls it only for
// the six operators listed, so the default is not reached from there.
bool CompareHolds(Op op, int c) {
    switch (op) {
        case Op::Eq: return c == 0;
        case Op::Ne: return c != 0;
        case Op::Lt: return c < 0;
        case Op::Gt: return c > 0;
        case Op::Le: return c <= 0;
        case Op::Ge: return c >= 0;
        default: return false;
    }
}

// Gives the sign through < alone; subtracting instead could overflow for tick counts and lose
// small differences between doubles.
template <class T>
int Cmp(T x, T y) {
    return x < y ? -1 : (y < x ? 1 : 0);
}

const char *TypeName(ValueType t) {
    switch (t) {
        case ValueType::Text: return "text";
        case ValueType::Number: return "number";
        case ValueType::Time: return "time";
    }
    return "?";
}

}  // namespace

// The value of the run is that of the last statement; an empty program yields a default Value with
// `matches` still true.
EvalResult Evaluator::Run(const Program &program) {
    result_ = EvalResult{};
    Value last;
    for (const auto &st : program.statements) last = Eval(*st);
    result_.value = std::move(last);
    return std::move(result_);
}

// Hands back the same object, not a copy, so that callers can check and move in one expression.
Value &Evaluator::Check(Value &v) const {
    if (v.size() > limits_.maxEntries) Fail("list has too many elements");
    if (v.bytes() > limits_.maxBytes) Fail("value too large");
    return v;
}

void Evaluator::Charge(uint64_t units) {
    // Written as a subtraction because `work_ + units` could wrap when an estimate has saturated
    // at UINT64_MAX. It cannot underflow, since work_ never passes maxWork. With 100 units left, a
    // charge of 100 passes and 101 fails.
    if (units > limits_.maxWork - work_) Fail("formula takes too much work");
    work_ += units;
}

// Only the first element decides: 0:1 is false and 1:0 is true. A number value must therefore hold
// at least one element.
bool Evaluator::Truth(const Value &v) const {
    if (!v.isNumber()) Fail(std::string("number expected, found ") + TypeName(v.type));
    return v.numbers[0] != 0;
}

// Absent fields are cached as nullopt too, so asking again does not go back to the environment.
// The key is the lower-case name, while the environment gets the name as spelled. The returned
// reference stays valid when more fields are added, because unordered_map does not move its
// elements on a rehash.
const std::optional<Value> &Evaluator::Field(const std::string &key, const std::string &name) {
    if (auto it = fields_.find(key); it != fields_.end()) return it->second;
    std::optional<Value> v = env_.ReadField(name);
    // Bounds and work are settled before the value enters the cache; a field that fails here is
    // not stored.
    if (v) {
        Check(*v);
        Charge(WorkOf(*v));
    }
    return fields_.emplace(key, std::move(v)).first->second;
}

Value Evaluator::Read(const std::string &name) {
    const std::string key = LowerAscii(name);
    // The lookup order is the shadowing rule: a temporary variable hides a field of the same name,
    // and a value assigned by FIELD hides the one cached before the assignment.
    if (auto it = vars_.find(key); it != vars_.end()) return it->second;
    if (auto it = written_.find(key); it != written_.end()) return it->second;
    const std::optional<Value> &v = Field(key, name);
    return v ? *v : Value();
}

// Temporary variables are left out on purpose of the rule: `x := 1` does not make a field x
// available, although Read would return 1.
bool Evaluator::IsAvailable(const std::string &name) {
    const std::string key = LowerAscii(name);
    if (written_.count(key)) return true;
    return Field(key, name).has_value();
}

void Evaluator::SetVariable(const std::string &name, Value v) { vars_[LowerAscii(name)] = std::move(v); }

Value Evaluator::Eval(const Node &n) {
    // Counted before the node runs, so nested nodes and loop bodies draw on the same count. With
    // the default limit the 1,000,000th node still runs and the next one fails.
    if (++steps_ > limits_.maxSteps) Fail("formula runs too long");
    Value v = EvalNode(n);
    Charge(WorkOf(v));
    return v;
}

Value Evaluator::EvalNode(const Node &n) {
    switch (n.kind) {
        case NodeKind::Number: return Value::Number(n.number);
        case NodeKind::Text: return Value::Text(n.text);
        case NodeKind::Keyword: return Value::Text(n.text);
        // The constant is kept as local time and becomes an instant only here, so the environment
        // of this run decides the time zone.
        case NodeKind::Time: {
            TIMEDATE t;
            if (!env_.FromLocal(n.time, &t)) Fail("time constant out of range");
            return Value::Time(t);
        }
        case NodeKind::Name: return Read(n.text);
        case NodeKind::Unary: {
            Value r = Unary(n.op, Eval(*n.kids[0]));
            // Check returns an lvalue reference, so without the move the whole value would be
            // copied on return.
            return std::move(Check(r));
        }
        case NodeKind::Binary: {
            // The right side is evaluated only when the left has not settled the answer, so its
            // assignments and errors do not occur otherwise.
            if (n.op == Op::And) return Value::Bool(Truth(Eval(*n.kids[0])) && Truth(Eval(*n.kids[1])));
            if (n.op == Op::Or) return Value::Bool(Truth(Eval(*n.kids[0])) || Truth(Eval(*n.kids[1])));
            // Separate statements fix the order left to right, which matters because an operand
            // may assign a variable that the other reads.
            Value a = Eval(*n.kids[0]);
            Value b = Eval(*n.kids[1]);
            Value r = Binary(n.op, a, b);
            return std::move(Check(r));
        }
        case NodeKind::List: return ListOf(n);
        case NodeKind::Call: {
            // The function receives the node with its arguments unevaluated and decides itself
            // which of them to run, and how often.
            Value r = FunctionAt(n.func).impl(*this, n);
            return std::move(Check(r));
        }
        case NodeKind::Assign: {
            Value v = Eval(*n.kids[0]);
            SetVariable(n.text, v);
            return v;
        }
        case NodeKind::FieldAssign: {
            Value v = Eval(*n.kids[0]);
            // The environment is written first; the maps and `modified` change only after it
            // reports success.
            if (env_.WriteField(n.text, v) != 0) Fail("field " + n.text + " cannot be written");
            // Read looks at variables first, so an old one would hide the new field value. After
            // `x := 1; FIELD x := 2`, reading x gives 2.
            vars_.erase(LowerAscii(n.text));
            written_[LowerAscii(n.text)] = v;
            result_.modified = true;
            return v;
        }
        case NodeKind::Select: {
            Value v = Eval(*n.kids[0]);
            // SELECT only records its truth. Statements after it still run, and a later SELECT
            // overwrites it.
            result_.matches = Truth(v);
            return v;
        }
    }
    Fail("bad formula");
}

// The first element fixes the type of the list, so 1:2:"a" fails at the third element. Elements
// may be lists themselves and are joined flat.
Value Evaluator::ListOf(const Node &n) {
    Value out = Eval(*n.kids[0]);
    size_t bytes = out.bytes();  // kept as elements are added: a long list is not summed again each time
    for (size_t i = 1; i < n.kids.size(); ++i) {
        Value v = Eval(*n.kids[i]);
        if (v.type != out.type)
            Fail(std::string("list of ") + TypeName(out.type) + " cannot take " + TypeName(v.type));
        // Both limits are tested before the insertion, so `out` does not grow past them.
        if (out.size() + v.size() > limits_.maxEntries) Fail("list has too many elements");
        bytes += v.bytes();
        if (bytes > limits_.maxBytes) Fail("value too large");
        switch (v.type) {
            case ValueType::Text:
                out.texts.insert(out.texts.end(), std::make_move_iterator(v.texts.begin()),
                                 std::make_move_iterator(v.texts.end()));
                break;
            case ValueType::Number: out.numbers.insert(out.numbers.end(), v.numbers.begin(), v.numbers.end()); break;
            case ValueType::Time: out.times.insert(out.times.end(), v.times.begin(), v.times.end()); break;
        }
    }
    return out;
}

// Works element by element: Not turns 0:5:-2 into 1:0:0. Pos falls through both tests and leaves
// the numbers as they are.
Value Evaluator::Unary(Op op, const Value &a) const {
    if (!a.isNumber()) Fail(std::string("number expected, found ") + TypeName(a.type));
    Value r = a;
    for (double &d : r.numbers) {
        if (op == Op::Neg) d = -d;
        else if (op == Op::Not) d = d == 0 ? 1 : 0;
    }
    return r;
}

// Lists pair element by element; the shorter list repeats its last element.
// A comparison holds when any pair compares true.
Value Evaluator::Binary(Op op, const Value &a, const Value &b) const {
    // The index helpers below compute size() - 1, which would wrap for an empty operand.
    if (a.size() == 0 || b.size() == 0) Fail("empty value");
    const size_t n = std::max(a.size(), b.size());
    // Clamping the index repeats the last element: for (1:2:3) + (10:20) the third pair is 3 and
    // 20, so the sum is 11:22:23.
    auto ia = [&](size_t i) { return std::min(i, a.size() - 1); };
    auto ib = [&](size_t i) { return std::min(i, b.size() - 1); };
    const bool compare = op == Op::Eq || op == Op::Ne || op == Op::Lt || op == Op::Gt || op == Op::Le || op == Op::Ge;
    if (compare) {
        if (a.type != b.type) Fail(std::string("cannot compare ") + TypeName(a.type) + " with " + TypeName(b.type));
        for (size_t i = 0; i < n; ++i) {
            int c = 0;
            switch (a.type) {
                case ValueType::Text: c = CompareNoCase(a.texts[ia(i)], b.texts[ib(i)]); break;
                case ValueType::Number: c = Cmp(a.numbers[ia(i)], b.numbers[ib(i)]); break;
                case ValueType::Time: c = Cmp(TimeTicks(a.times[ia(i)]), TimeTicks(b.times[ib(i)])); break;
            }
            // One matching pair is enough, so = and <> are not opposites on lists: (1:2) compared
            // with (1:3) satisfies both.
            if (CompareHolds(op, c)) return Value::Bool(true);
        }
        return Value::Bool(false);
    }
    if (op == Op::Add && a.isText() && b.isText()) {
        std::vector<std::string> out(n);
        size_t total = 0;
        for (size_t i = 0; i < n; ++i) {
            const std::string &x = a.texts[ia(i)], &y = b.texts[ib(i)];
            total += x.size() + y.size();
            // Tested while building, since a repeated last element multiplies. Joining a 1 MiB
            // text to a long list stops at the fifth pair at the latest under the default limit.
            if (total > limits_.maxBytes) Fail("value too large");
            out[i].reserve(x.size() + y.size());
            out[i].append(x).append(y);
        }
        return Value::TextList(std::move(out));
    }
    if (a.isNumber() && b.isNumber()) {
        std::vector<double> out(n);
        for (size_t i = 0; i < n; ++i) {
            double x = a.numbers[ia(i)], y = b.numbers[ib(i)], r = 0;
            switch (op) {
                case Op::Add: r = x + y; break;
                case Op::Sub: r = x - y; break;
                case Op::Mul: r = x * y; break;
                case Op::Div:
                    if (y == 0) Fail("division by zero");
                    r = x / y;
                    break;
                default: Fail("bad operator");
            }
            // Stops overflow such as 1e308 * 10, and NaN coming in from a stored number.
            if (!std::isfinite(r)) Fail("number out of range");
            out[i] = r;
        }
        return Value::NumberList(std::move(out));
    }
    // Time arithmetic: time ± seconds is a time, time - time is seconds.
    if (op == Op::Sub && a.isTime() && b.isTime()) {
        // Ticks are hundredths of a second, hence the division: an hour apart is 360,000 ticks, or
        // 3600 seconds.
        std::vector<double> out(n);
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<double>(TimeTicks(a.times[ia(i)]) - TimeTicks(b.times[ib(i)])) / 100.0;
        return Value::NumberList(std::move(out));
    }
    // A number may stand before a time only for addition; number - time falls through to the
    // failure at the end.
    if ((op == Op::Add || op == Op::Sub) && ((a.isTime() && b.isNumber()) || (op == Op::Add && a.isNumber() && b.isTime()))) {
        const Value &tv = a.isTime() ? a : b;
        const Value &nv = a.isTime() ? b : a;
        const bool timeFirst = a.isTime();
        std::vector<TIMEDATE> out(n);
        for (size_t i = 0; i < n; ++i) {
            // The index helper must follow the operand, not its role, because ia is clamped to the
            // size of `a` and ib to that of `b`.
            const TIMEDATE &t = tv.times[timeFirst ? ia(i) : ib(i)];
            double secs = nv.numbers[timeFirst ? ib(i) : ia(i)];
            if (op == Op::Sub) secs = -secs;
            double ticks = static_cast<double>(TimeTicks(t)) + secs * 100.0;
            // The negated form also rejects NaN, for which both comparisons are false. It has to
            // precede llround, whose result is unspecified for values out of range.
            if (!(ticks >= 0 && ticks < 16777216.0 * kTicksPerDay)) Fail("time out of range");
            out[i] = TimeFromTicks(static_cast<int64_t>(std::llround(ticks)), t);
        }
        return Value::TimeList(std::move(out));
    }
    Fail(std::string("operator does not apply to ") + TypeName(a.type) + " and " + TypeName(b.type));
}

}  // namespace zvp::formula
