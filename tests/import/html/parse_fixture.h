// Parsing a text into the importer's tree for a test, and reading the tree back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/html/input_stream.h"
#include "import/html/parse_tree.h"
#include "import/html/parser.h"
#include "tests/support/scratch_env.h"
#include "toolkit/session/log_capture.h"

namespace htmltest {

// One parse: stream, lexer and tree, freed together.
class Parsed {
public:
    // Parses `html` as HTML (or XML) in `encoding`, with the options of a load.
    explicit Parsed(const std::string &html, int encoding = ENC_UTF8, bool xml = false) : html_(html) {
        InitLumbrix(1);
        InitLumbrix(0);
        gLumbrixOptions.char_encoding = encoding;
        in_ = OpenInputFromText(html_.data(), static_cast<DWORD>(html_.size()));
        lexer_ = NewLexer(in_);
        root_ = xml ? ParseXMLDocument(lexer_) : ParseDocument(lexer_);
        gLumbrixOptions.char_encoding = ENC_UTF8;
    }
    ~Parsed() {
        FreeNode(root_);
        FreeLexer(lexer_);
        FreeInputStream(in_);
    }
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;

    Node *root() const { return root_; }
    Lexer *lexer() const { return lexer_; }

    // The first element of that name in document order.
    Node *Find(const std::string &name, int nth = 0) const {
        for (Node *n = root_; n; n = NextNodeBelow(root_, n, 0))
            if (n->element && name == n->element && nth-- == 0) return n;
        return nullptr;
    }
    std::string Text(const Node *n) const {
        DWORD length;
        const char *text = NodeText(lexer_, n, &length);
        return text ? std::string(text, length) : std::string();
    }
    // The texts of a node's children, one entry per text child; elements as "<name>".
    std::vector<std::string> Children(const Node *n) const {
        std::vector<std::string> out;
        for (const Node *c = n ? n->content : nullptr; c; c = c->next)
            out.push_back(c->type == TextNode ? Text(c) : "<" + std::string(c->element ? c->element : "?") + ">");
        return out;
    }
    // Every text below a node, joined.
    std::string AllText(const Node *n) const {
        std::string out;
        for (const Node *c = n; c; c = NextNodeBelow(n, c, 0))
            if (c->type == TextNode) out += Text(c);
        return out;
    }

private:
    std::string html_;
    StreamIn *in_ = nullptr;
    Lexer *lexer_ = nullptr;
    Node *root_ = nullptr;
};

// The children of a node as one line: elements "name[attr=value,flag](children)", texts
// quoted, other nodes "#kind".
inline std::string TreeShape(const Lexer *lexer, const Node *n) {
    std::string out;
    for (const Node *c = n ? n->content : nullptr; c; c = c->next) {
        if (!out.empty()) out += ' ';
        if (c->type == TextNode) {
            DWORD length = 0;
            const char *text = NodeText(lexer, c, &length);
            out += '"' + (text ? std::string(text, length) : std::string()) + '"';
            continue;
        }
        if (!NodeIsElement(c)) {
            out += "#" + std::to_string(c->type);
            continue;
        }
        out += c->element ? c->element : "?";
        if (c->attributes) {
            out += '[';
            for (const AttVal *a = c->attributes; a; a = a->next) {
                if (a != c->attributes) out += ',';
                out += a->attribute;
                if (a->value) out += "=" + std::string(a->value);
            }
            out += ']';
        }
        if (c->content) out += "(" + TreeShape(lexer, c) + ")";
    }
    return out;
}

inline std::string Shape(const Parsed &p, const Node *n) { return TreeShape(p.lexer(), n); }

// Trees built with the tree's operations: a text node holding `text`, or an element, linked
// at the end of `parent`.
inline Node *AddText(Lexer *lexer, Node *parent, const std::string &text) {
    Node *t = NewTextNode(lexer, text.data(), static_cast<DWORD>(text.size()));
    InsertNodeAtEnd(parent, t);
    return t;
}
inline Node *AddElement(Node *parent, const char *name) {
    Node *e = NewNode(StartTag, name, 0);
    InsertNodeAtEnd(parent, e);
    return e;
}

// The log lines written while it lives, in a scratch data directory of its own.
struct LogLines {
    zvtest::ScratchEnv env;
    LogCapture capture;
    std::vector<std::string> &lines = capture.lines;
    // Lines that contain `text`.
    int Count(const std::string &text) const { return static_cast<int>(capture.with(text).size()); }
};

}  // namespace htmltest
