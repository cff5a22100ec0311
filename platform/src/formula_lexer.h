// Tokens of the formula language.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zvp::formula {

enum class Tok : uint8_t {
    End,
    Number,   // 3.5
    String,   // "text", 'text', {text}: `text` holds the value
    Bracket,  // [Compose], [2024-05-01]: `text` holds what is inside
    Name,     // Subject, $Flags, First_Name
    AtName,   // @If: `text` holds the name without '@'
    Assign,   // :=
    Colon,    // :
    Semi,     // ;
    LParen,
    RParen,
    Eq,       // =
    Ne,       // != or <>
    Lt,
    Gt,
    Le,
    Ge,
    And,      // &
    Or,       // |
    Not,      // !
    Plus,
    Minus,
    Star,
    Slash,
};

struct Token {
    Tok kind = Tok::End;
    std::string text;
    double number = 0;
    uint32_t offset = 0;  // byte offset in the source
    uint32_t length = 0;
};

// A syntax error at a byte range of the source.
struct CompileError : std::runtime_error {
    CompileError(const std::string &what, uint32_t off, uint32_t len)
        : std::runtime_error(what), offset(off), length(len) {}
    uint32_t offset;
    uint32_t length;
};

// Splits `src` into tokens ending with Tok::End; throws CompileError on a bad character
// or an unterminated string.
std::vector<Token> Lex(std::string_view src);

}  // namespace zvp::formula
