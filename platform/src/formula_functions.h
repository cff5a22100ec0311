// The @functions the formula language knows: name, argument counts and implementation.
#pragma once

#include <cstdint>
#include <string_view>

#include "formula_ast.h"
#include "formula_value.h"

namespace zvp::formula {

class Evaluator;

enum FunctionFlags : uint8_t {
    kFirstArgName = 0x01,     // the first argument is a field name, not evaluated (@IsAvailable)
    kFirstArgKeyword = 0x02,  // the first argument is a [keyword] (@Command, @Name)
    kOddArgs = 0x04,          // an odd number of arguments (@If)
};

struct FunctionInfo {
    const char *name;  // without '@'
    uint8_t minArgs;
    uint8_t maxArgs;   // 255: no upper bound
    uint8_t flags;
    Value (*impl)(Evaluator &ev, const Node &call);
};

// The function named `name` (without '@', any case) and its index; nullptr when unknown.
const FunctionInfo *FindFunction(std::string_view name, uint16_t *index);
const FunctionInfo &FunctionAt(uint16_t index);

// Text of a number as @Text writes it: integers without decimals, else up to 15 digits.
std::string NumberText(double d);

}  // namespace zvp::formula
