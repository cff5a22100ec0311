// Evaluating a parsed formula against an environment, within bounds on steps,
// list sizes and value sizes.
#pragma once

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
};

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
    // Truth of a number value (its first element); a text or time fails.
    bool Truth(const Value &v) const;

    // Temporary variables shadow fields; FIELD assignments are seen by later reads.
    Value Read(const std::string &name);
    bool IsAvailable(const std::string &name);
    void SetVariable(const std::string &name, Value v);

private:
    Value Binary(Op op, const Value &a, const Value &b) const;
    Value Unary(Op op, const Value &a) const;
    Value ListOf(const Node &n);

    FormulaEnv &env_;
    Limits limits_;
    uint64_t steps_ = 0;
    std::unordered_map<std::string, Value> vars_;    // by lower-case name
    std::unordered_map<std::string, Value> written_; // FIELD assignments, by lower-case name
    EvalResult result_;
};

// Compares two texts without regard to ASCII case: <0, 0, >0.
int CompareNoCase(std::string_view a, std::string_view b);

}  // namespace zvp::formula
