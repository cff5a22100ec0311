// The formula parser: recursive descent over the tokens, building the node tree.
// Precedence from loosest to tightest: | & ! comparisons + - * / unary - and the
// list operator ':'.
#include <algorithm>

#include "formula_ast.h"
#include "formula_functions.h"
#include "formula_lexer.h"
#include "text_util.h"

namespace zvp::formula {

namespace {

using NodePtr = std::unique_ptr<Node>;

// Reads a time constant "YYYY-MM-DD[ HH:MM[:SS]]" or "MM/DD/YYYY[ HH:MM[:SS]]";
// false when the text is not one (then it is a keyword).
bool ParseTimeConstant(std::string_view s, CivilTime *out, bool *hasTime) {
    // Only blanks are trimmed; a tab makes the text a keyword.
    auto trim = [](std::string_view v) {
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
        return v;
    };
    s = trim(s);
    // Numbers separated by single separators; returns the count read.
    auto numbers = [](std::string_view v, char sep, int *vals, int max) {
        // The whole text must be used up by at most `max` numbers, otherwise the result is -1.
        // "2024-05-01" gives 3, while "2024-05-" and "1-2-3-4" both give -1.
        int n = 0;
        size_t i = 0;
        while (n < max) {
            if (i >= v.size() || v[i] < '0' || v[i] > '9') return -1;
            // At most five digits are taken, so `x` cannot overflow; a sixth digit is then not the
            // separator and fails the text.
            int x = 0, digits = 0;
            while (i < v.size() && v[i] >= '0' && v[i] <= '9' && digits < 5) x = x * 10 + (v[i++] - '0'), ++digits;
            vals[n++] = x;
            if (i == v.size()) return n;
            if (v[i] != sep) return -1;
            ++i;
        }
        return -1;
    };
    std::string_view datePart = s, timePart;
    size_t sp = s.find(' ');
    if (sp != std::string_view::npos) {
        datePart = s.substr(0, sp);
        timePart = trim(s.substr(sp + 1));
    }
    int d[3] = {0, 0, 0};
    CivilTime c;
    // A failed attempt may leave some of `d` written, which does no harm because a result of 3
    // means all three were set again. "05/01/2024" fails here after one number and is then read as
    // month, day, year.
    if (numbers(datePart, '-', d, 3) == 3) {
        c.year = d[0], c.month = d[1], c.day = d[2];
    } else if (numbers(datePart, '/', d, 3) == 3) {
        c.month = d[0], c.day = d[1], c.year = d[2];
    } else {
        return false;
    }
    *hasTime = false;
    if (!timePart.empty()) {
        int t[3] = {0, 0, 0};
        int n = numbers(timePart, ':', t, 3);
        // Hours alone are not a time: "2024-05-01 12" gives 1 and is refused, "12:30" gives 2 and
        // leaves the seconds at 0.
        if (n < 2) return false;
        c.hour = t[0], c.minute = t[1], c.second = n == 3 ? t[2] : 0;
        *hasTime = true;
    }
    TIMEDATE check;
    // The conversion is run only for its range checks. 2024-02-30 has the right shape but comes
    // back as a day in March, so it is refused and treated as a keyword.
    if (!TimeFromCivil(c, &check)) return false;
    *out = c;
    return true;
}

// Holds the state of one parse. The constructor runs the lexer, so it can already throw
// CompileError. The token vector does not change afterwards, which is why the methods may keep
// references to tokens while `pos_` moves on.
class Parser {
public:
    explicit Parser(std::string_view src) : src_(src), toks_(Lex(src)) {}

    Program Run() {
        Program p;
        for (;;) {
            // Empty statements are skipped, so leading, doubled and trailing semicolons are
            // allowed.
            if (Peek().kind == Tok::Semi) {
                ++pos_;
                continue;
            }
            if (Peek().kind == Tok::End) break;
            p.statements.push_back(Statement());
            if (Peek().kind == Tok::Semi) continue;
            if (Peek().kind != Tok::End) Fail("';' expected", Peek());
        }
        // This has to wait until everything is parsed: a keyword is noted when it is read, before
        // the call around it can claim it. What is left at the end was claimed by no call, and the
        // first one is reported with its two brackets counted in the length.
        if (!strayKeywords_.empty()) {
            const Node *k = strayKeywords_.front();
            throw CompileError("a [keyword] is only allowed as the first argument of @Command or @Name", k->offset,
                               static_cast<uint32_t>(k->text.size() + 2));
        }
        return p;
    }

private:
    // Counts nesting on the way down so deep input fails cleanly instead of exhausting the stack.
    struct Nest {
        // Bounds the recursion of the parser itself. Each method that can re-enter itself without
        // passing through Expr needs its own Nest; a parenthesis costs one level, a call with an
        // argument two.
        explicit Nest(Parser &p) : p_(p) {
            if (++p_.nesting_ > kMaxNesting) p_.Fail("formula nested too deeply", p_.Peek());
        }
        ~Nest() { --p_.nesting_; }
        Parser &p_;
    };

    // Looking past the end gives the final Tok::End, so callers can peek two tokens ahead without
    // a bounds check.
    const Token &Peek(size_t ahead = 0) const { return toks_[std::min(pos_ + ahead, toks_.size() - 1)]; }
    const Token &Take() {
        const Token &t = Peek();
        // The end token is never consumed; taking it again returns it again.
        if (pos_ < toks_.size() - 1) ++pos_;
        return t;
    }
    [[noreturn]] void Fail(const std::string &what, const Token &at) {
        // A token without length, such as a default one, is reported as one byte so that the range
        // is not empty.
        throw CompileError(what, at.offset, at.length ? at.length : 1);
    }
    void Expect(Tok kind, const char *what) {
        if (Peek().kind != kind) Fail(std::string(what) + " expected", Peek());
        ++pos_;
    }

    NodePtr Make(NodeKind kind, const Token &at) {
        auto n = std::make_unique<Node>();
        n->kind = kind;
        n->offset = at.offset;
        return n;
    }
    // Attaches `kid` and keeps the subtree height within bounds.
    void Adopt(Node &parent, NodePtr kid, const Token &at) {
        // Height is tracked apart from Nest because operator chains grow in a loop, without
        // recursion: 1+2+3 becomes (1+2)+3, and each further term puts one more level on top. The
        // limit protects code that walks or destroys the tree recursively.
        if (kid->depth + 1 > parent.depth) parent.depth = static_cast<uint16_t>(kid->depth + 1);
        if (parent.depth > kMaxTreeDepth) Fail("formula too complex", at);
        parent.kids.push_back(std::move(kid));
    }

    static bool IsWord(const Token &t, std::string_view word) { return t.kind == Tok::Name && EqualsNoCase(t.text, word); }

    NodePtr Statement() {
        const Token &t = Peek();
        if (IsWord(t, "SELECT")) {
            ++pos_;
            auto n = Make(NodeKind::Select, t);
            Adopt(*n, Expr(), t);
            return n;
        }
        // Without this full pattern FIELD gets no special treatment here: "FIELD := 3" assigns a
        // temporary variable of that name, and other uses fail in Primary.
        if (IsWord(t, "FIELD") && Peek(1).kind == Tok::Name && Peek(2).kind == Tok::Assign) {
            pos_ += 3;
            auto n = Make(NodeKind::FieldAssign, t);
            // After the jump over three tokens, the field name is the middle one, two places back.
            n->text = toks_[pos_ - 2].text;
            Adopt(*n, Expr(), t);
            return n;
        }
        return Argument();
    }

    // An expression, or an assignment to a temporary variable.
    NodePtr Argument() {
        const Token &t = Peek();
        // Call arguments come through here too, so they may contain assignments. The right side is
        // an Expr, so "a := b := 1" stops at the second ":=".
        if (t.kind == Tok::Name && Peek(1).kind == Tok::Assign) {
            pos_ += 2;
            auto n = Make(NodeKind::Assign, t);
            n->text = t.text;
            Adopt(*n, Expr(), t);
            return n;
        }
        return Expr();
    }

    NodePtr Expr() {
        Nest nest(*this);
        return OrExpr();
    }

    // Parses one left-associative precedence level: `next` reads the operands of the tighter
    // level, and each operator found wraps what has been read so far. 10-4-3 therefore becomes
    // (10-4)-3, which is 3 and not 9.
    NodePtr BinaryChain(NodePtr (Parser::*next)(), std::initializer_list<std::pair<Tok, Op>> ops) {
        NodePtr left = (this->*next)();
        for (;;) {
            const Token &t = Peek();
            auto it = std::find_if(ops.begin(), ops.end(), [&](const auto &p) { return p.first == t.kind; });
            if (it == ops.end()) return left;
            ++pos_;
            auto n = Make(NodeKind::Binary, t);
            n->op = it->second;
            // The node starts where its left operand starts, while a complexity error still points
            // at the operator.
            n->offset = left->offset;
            Adopt(*n, std::move(left), t);
            Adopt(*n, (this->*next)(), t);
            left = std::move(n);
        }
    }

    NodePtr OrExpr() { return BinaryChain(&Parser::AndExpr, {{Tok::Or, Op::Or}}); }
    NodePtr AndExpr() { return BinaryChain(&Parser::NotExpr, {{Tok::And, Op::And}}); }
    NodePtr NotExpr() {
        // Since the operand is read at this level again, "!a = b" means !(a = b), and "!!a" is
        // accepted.
        if (Peek().kind == Tok::Not) {
            const Token &t = Take();
            Nest nest(*this);
            auto n = Make(NodeKind::Unary, t);
            n->op = Op::Not;
            Adopt(*n, NotExpr(), t);
            return n;
        }
        return Comparison();
    }
    NodePtr Comparison() {
        return BinaryChain(&Parser::Additive, {{Tok::Eq, Op::Eq},
                                               {Tok::Ne, Op::Ne},
                                               {Tok::Lt, Op::Lt},
                                               {Tok::Gt, Op::Gt},
                                               {Tok::Le, Op::Le},
                                               {Tok::Ge, Op::Ge}});
    }
    NodePtr Additive() { return BinaryChain(&Parser::Multiplicative, {{Tok::Plus, Op::Add}, {Tok::Minus, Op::Sub}}); }
    NodePtr Multiplicative() { return BinaryChain(&Parser::Signed, {{Tok::Star, Op::Mul}, {Tok::Slash, Op::Div}}); }
    NodePtr Signed() {
        if (Peek().kind == Tok::Minus || Peek().kind == Tok::Plus) {
            const Token &t = Take();
            Nest nest(*this);
            auto n = Make(NodeKind::Unary, t);
            n->op = t.kind == Tok::Minus ? Op::Neg : Op::Pos;
            // The sign applies to a whole list but binds tighter than a product: -1:2 is -(1:2),
            // and -a*b is (-a)*b.
            Adopt(*n, Signed(), t);
            return n;
        }
        return ListExpr();
    }
    // a : b : c is one node with all elements, so long constant lists stay shallow.
    NodePtr ListExpr() {
        NodePtr first = Primary();
        if (Peek().kind != Tok::Colon) return first;
        auto n = Make(NodeKind::List, Peek());
        n->offset = first->offset;
        Adopt(*n, std::move(first), Peek());
        while (Peek().kind == Tok::Colon) {
            const Token &t = Take();
            // Elements are primaries, so a signed one needs parentheses, as in 1 : (-2).
            Adopt(*n, Primary(), t);
        }
        return n;
    }

    NodePtr Primary() {
        const Token &t = Take();
        switch (t.kind) {
            case Tok::Number: {
                auto n = Make(NodeKind::Number, t);
                n->number = t.number;
                return n;
            }
            case Tok::String: {
                auto n = Make(NodeKind::Text, t);
                n->text = t.text;
                return n;
            }
            case Tok::Bracket: {
                auto n = Make(NodeKind::Time, t);
                // Brackets are tried as a time first; anything that is not a valid one becomes a
                // keyword and stays on the stray list until a call claims it.
                if (ParseTimeConstant(t.text, &n->time, &n->hasTime)) return n;
                n->kind = NodeKind::Keyword;
                n->text = t.text;
                strayKeywords_.push_back(n.get());
                return n;
            }
            case Tok::Name: {
                if (IsWord(t, "SELECT") || IsWord(t, "FIELD")) Fail("'" + t.text + "' must start a statement", t);
                auto n = Make(NodeKind::Name, t);
                n->text = t.text;
                return n;
            }
            case Tok::LParen: {
                // Parentheses leave no node behind, so "(Subject)" still counts as a plain name
                // where a function needs a field name.
                NodePtr inner = Expr();
                Expect(Tok::RParen, "')'");
                return inner;
            }
            case Tok::AtName: return Call(t);
            case Tok::End: Fail("unexpected end of formula", t);
            default: Fail("unexpected '" + std::string(src_.substr(t.offset, t.length)) + "'", t);
        }
    }

    NodePtr Call(const Token &t) {
        uint16_t index = 0;
        const FunctionInfo *fi = FindFunction(t.text, &index);
        if (!fi) Fail("unknown function @" + t.text, t);
        auto n = Make(NodeKind::Call, t);
        n->func = index;
        // The parentheses are optional: a bare @Name and one followed by "()" both have no
        // arguments. An empty argument, as in "(a;)", is an error because one must follow each
        // semicolon.
        if (Peek().kind == Tok::LParen) {
            ++pos_;
            Nest nest(*this);
            if (Peek().kind != Tok::RParen) {
                for (;;) {
                    Adopt(*n, Argument(), t);
                    if (Peek().kind == Tok::Semi) {
                        ++pos_;
                        continue;
                    }
                    break;
                }
            }
            Expect(Tok::RParen, "')'");
        }
        const size_t count = n->kids.size();
        // A maxArgs of 255 means no upper limit. With kOddArgs, 3 arguments pass and 4 are
        // refused.
        if (count < fi->minArgs || (fi->maxArgs != 255 && count > fi->maxArgs) ||
            ((fi->flags & kOddArgs) && count % 2 == 0))
            Fail("wrong number of arguments for @" + std::string(fi->name), t);
        // Both flags read the first argument unchecked, so a function that carries one must have a
        // minArgs of at least 1.
        if (fi->flags & kFirstArgName) {
            if (n->kids[0]->kind != NodeKind::Name) Fail("@" + std::string(fi->name) + " needs a field name", t);
        }
        if (fi->flags & kFirstArgKeyword) {
            Node *k = n->kids[0].get();
            if (k->kind != NodeKind::Keyword) Fail("@" + std::string(fi->name) + " needs a [keyword]", t);
            strayKeywords_.erase(std::remove(strayKeywords_.begin(), strayKeywords_.end(), k), strayKeywords_.end());
        }
        return n;
    }

    // Used only to quote source bytes in messages. The text is not copied and must outlive the
    // parser.
    std::string_view src_;
    std::vector<Token> toks_;
    size_t pos_ = 0;
    int nesting_ = 0;
    // Points into nodes owned by the tree. Moving a NodePtr does not move its node, so the
    // addresses stay valid while the tree is built.
    std::vector<const Node *> strayKeywords_;
};

}  // namespace

// Throws CompileError for lexer and parser errors alike. A source that is empty or holds only
// semicolons gives a program without statements.
Program Parse(std::string_view src) { return Parser(src).Run(); }

}  // namespace zvp::formula
