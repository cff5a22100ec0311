// The parsed form of a formula: a list of statements, each a tree of nodes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "formula_value.h"

namespace zvp::formula {

enum class NodeKind : uint8_t {
    Number,       // number
    Text,         // text
    Time,         // time constant [2024-05-01 10:30]: `time`, `hasTime`
    Keyword,      // [Compose] as the first argument of @Command, @Name, ...
    Name,         // a temporary variable or a field: `text`
    Unary,        // op, kids[0]
    Binary,       // op, kids[0], kids[1]
    List,         // a : b : c ... (kids)
    Call,         // @function `func` with kids as arguments
    Assign,       // text := kids[0] (temporary variable)
    FieldAssign,  // FIELD text := kids[0]
    Select,       // SELECT kids[0]
};

enum class Op : uint8_t { None, Neg, Pos, Not, Add, Sub, Mul, Div, Eq, Ne, Lt, Gt, Le, Ge, And, Or };

struct Node {
    NodeKind kind = NodeKind::Number;
    Op op = Op::None;
    uint16_t func = 0;      // index into the function table
    uint16_t depth = 1;     // height of the subtree (bounded by the parser)
    uint32_t offset = 0;    // where the node starts in the source
    double number = 0;
    std::string text;       // text constant, name or keyword
    CivilTime time;         // time constant (local time)
    bool hasTime = false;
    std::vector<std::unique_ptr<Node>> kids;
};

struct Program {
    std::vector<std::unique_ptr<Node>> statements;
};

// Parses a formula source; throws CompileError (formula_lexer.h) for a syntax error.
Program Parse(std::string_view src);

// Bounds the parser keeps so that evaluating and freeing a tree cannot exhaust the stack.
constexpr int kMaxNesting = 200;   // parentheses, function arguments, unary operators
constexpr int kMaxTreeDepth = 400; // height of any statement's tree

}  // namespace zvp::formula
