// Evaluating a parsed formula against an environment, within bounds on steps,
// list sizes and value sizes.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "formula_ast.h"
#include "formula_env.h"
#include "formula_value.h"

namespace zvp::formula {

struct Limits {
    uint64_t maxSteps = 1000000;       // nodes evaluated in one run
    size_t maxEntries = 65535;         // elements of one list
    size_t maxBytes = 4u * 1024 * 1024;  // bytes of one value
    // Work of one run, in units of about a byte touched: every value produced counts its
    // bytes and 32 per element, and functions that search texts or compare many pairs
    // count what they do. Bounds the time a formula can take, whatever its steps do.
    uint64_t maxWork = 256u * 1024 * 1024;
};

// Work units of producing (or copying) a value.
uint64_t WorkOf(const Value &v);

// A failed evaluation (type mismatch, a bound reached, ...).
struct EvalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct EvalResult {
    Value value;
    bool matches = true;   // the last SELECT's truth (true without SELECT)
    bool modified = false; // a FIELD assignment changed the note
};

class Evaluator {
public:
    explicit Evaluator(FormulaEnv &env, Limits limits = {}) : env_(env), limits_(limits) {}

    // Runs every statement; throws EvalError.
    EvalResult Run(const Program &program);

    Value Eval(const Node &n);
    FormulaEnv &env() { return env_; }
    [[noreturn]] void Fail(const std::string &why) const { throw EvalError(why); }
    // Throws when `v` is beyond the list or size bounds; returns it otherwise.
    Value &Check(Value &v) const;
    // Counts work against the run's bound; throws once the bound is passed.
    void Charge(uint64_t units);
    // Truth of a number value (its first element); a text or time fails.
    bool Truth(const Value &v) const;

    // Temporary variables shadow fields; FIELD assignments are seen by later reads.
    Value Read(const std::string &name);
    bool IsAvailable(const std::string &name);
    void SetVariable(const std::string &name, Value v);

private:
    Value EvalNode(const Node &n);
    const std::optional<Value> &Field(const std::string &key, const std::string &name);
    Value Binary(Op op, const Value &a, const Value &b) const;
    Value Unary(Op op, const Value &a) const;
    Value ListOf(const Node &n);

    FormulaEnv &env_;
    Limits limits_;
    uint64_t steps_ = 0;
    uint64_t work_ = 0;
    std::unordered_map<std::string, Value> vars_;    // by lower-case name
    std::unordered_map<std::string, Value> written_; // FIELD assignments, by lower-case name
    // Fields as read from the environment, by lower-case name (nullopt: absent). Each field
    // is read once per run: a read walks the note's items, which a loop must not repeat.
    std::unordered_map<std::string, std::optional<Value>> fields_;
    EvalResult result_;
};

// Compares two texts without regard to ASCII case: <0, 0, >0.
int CompareNoCase(std::string_view a, std::string_view b);

}  // namespace zvp::formula
