// The rules of a page's sheets that hide or show an element on every screen: the top-level
// rules and those of @media blocks for all media or the screen without conditions, each
// kept only when it declares display. Blocks are matched brace for brace, quoted strings
// and comments passed over whole, so that a rule of a conditional block is never taken for
// a top-level one. Their selectors are read with names holding '-' and '_' too, as pages
// write the classes that hide (".mobile-hide"), which the importer's styling rules pass over.
#include "import/html/css_display_rules.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string_view>

#include "import/html/import_context.h"
#include "toolkit/css/css_rules.h"

namespace {

class Filter {
public:
    Filter(const char *text, size_t length) : t_(text), n_(length) {}

    std::string Run() {
        Rules(0, n_);
        return std::move(out_);
    }

private:
    // Past a comment or quoted string starting at p; p itself when none starts there.
    size_t Skip(size_t p) const {
        if (p + 1 < n_ && t_[p] == '/' && t_[p + 1] == '*') {
            const char *close = static_cast<const char *>(memmem(t_ + p + 2, n_ - p - 2, "*/", 2));
            return close ? static_cast<size_t>(close - t_) + 2 : n_;
        }
        if (t_[p] == '"' || t_[p] == '\'') {
            size_t q = p + 1;
            while (q < n_ && t_[q] != t_[p] && t_[q] != '\n') q += t_[q] == '\\' ? 2 : 1;
            return q < n_ ? q + 1 : n_;
        }
        return p;
    }

    // The first of the characters `stops` at or after p, outside comments and strings,
    // before `end`; `end` when none.
    size_t Find(size_t p, size_t end, const char *stops) const {
        while (p < end) {
            const size_t s = Skip(p);
            if (s != p) {
                p = s;
                continue;
            }
            if (std::strchr(stops, t_[p])) return p;
            ++p;
        }
        return end;
    }

    // The position of the '}' closing the block whose '{' is at open; `end` when unclosed.
    size_t Close(size_t open, size_t end) const {
        int depth = 0;
        for (size_t p = open; p < end;) {
            const size_t s = Skip(p);
            if (s != p) {
                p = s;
                continue;
            }
            if (t_[p] == '{') ++depth;
            if (t_[p] == '}' && --depth == 0) return p;
            ++p;
        }
        return end;
    }

    static bool Blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

    // A media query list every screen matches: media types all or screen (with "only"),
    // separated by commas, and no condition.
    static bool EveryScreen(std::string_view prelude) {
        bool any = false;
        size_t at = 0;
        while (at <= prelude.size()) {
            size_t comma = prelude.find(',', at);
            if (comma == std::string_view::npos) comma = prelude.size();
            std::string_view query = prelude.substr(at, comma - at);
            auto trim = [](std::string_view v) {
                while (!v.empty() && Blank(v.front())) v.remove_prefix(1);
                while (!v.empty() && Blank(v.back())) v.remove_suffix(1);
                return v;
            };
            query = trim(query);
            if (query.size() > 5 && strncasecmp(query.data(), "only", 4) == 0 && Blank(query[4]))
                query = trim(query.substr(5));
            const bool plain = (query.size() == 3 && strncasecmp(query.data(), "all", 3) == 0) ||
                               (query.size() == 6 && strncasecmp(query.data(), "screen", 6) == 0);
            if (!plain) return false;
            any = true;
            at = comma + 1;
        }
        return any;
    }

    // The rules between begin and end (the top level, or the inside of an @media block).
    void Rules(size_t begin, size_t end) {
        size_t p = begin;
        while (p < end) {
            const size_t s = Skip(p);
            if (s != p) {
                p = s;
                continue;
            }
            if (Blank(t_[p]) || t_[p] == '}' || t_[p] == ';') {
                ++p;
                continue;
            }
            // The markers of an HTML comment around a sheet are no part of its rules.
            if (end - p >= 4 && std::memcmp(t_ + p, "<!--", 4) == 0) {
                p += 4;
                continue;
            }
            if (end - p >= 3 && std::memcmp(t_ + p, "-->", 3) == 0) {
                p += 3;
                continue;
            }
            if (t_[p] == '@') {
                p = AtRule(p, end);
                continue;
            }
            const size_t open = Find(p, end, "{};");
            if (open >= end) return;
            if (t_[open] != '{') {  // no block: on past it
                p = open + 1;
                continue;
            }
            const size_t close = Close(open, end);
            if (close >= end) return;  // an unclosed block is no rule
            const std::string_view block(t_ + open + 1, close - open - 1);
            if (HoldsDisplay(block)) {
                out_.append(t_ + p, open - p);
                out_ += '{';
                out_.append(block);
                out_ += "}\n";
            }
            p = close + 1;
        }
    }

    static bool HoldsDisplay(std::string_view block) {
        for (size_t i = 0; i + 7 <= block.size(); ++i)
            if (strncasecmp(block.data() + i, "display", 7) == 0) return true;
        return false;
    }

    // An at-rule at p: an @media block for every screen has its rules read; every other
    // at-rule is passed over, its block whole or up to its ';'.
    size_t AtRule(size_t p, size_t end) {
        const size_t stop = Find(p, end, "{;");
        if (stop >= end) return end;
        if (t_[stop] == ';') return stop + 1;
        const size_t close = Close(stop, end);
        const bool media = stop - p > 6 && strncasecmp(t_ + p, "@media", 6) == 0 && Blank(t_[p + 6]);
        if (media && EveryScreen(std::string_view(t_ + p + 7, stop - p - 7))) Rules(stop + 1, close);
        return close < end ? close + 1 : end;
    }

    const char *t_;
    size_t n_;
    std::string out_;
};

}  // namespace

std::string UnconditionalDisplayRules(const char *text, size_t length) {
    if (!text || !length) return {};
    return Filter(text, length).Run();
}

STATUS LoadDisplayRules(html_import_context *context, const char *text, size_t length) {
    if (!context) return 0;
    const std::string rules = UnconditionalDisplayRules(text, length);
    if (rules.empty()) return 0;
    // The store takes a text of at most 0xFFFF bytes at a time; each piece whole rules.
    for (size_t at = 0; at < rules.size();) {
        const size_t rest = rules.size() - at;
        size_t piece = rest < 0xFFFF ? rest : 0xFFFF;
        if (piece < rest) {
            const size_t line = rules.rfind('\n', at + piece - 1);
            if (line != std::string::npos && line >= at) piece = line + 1 - at;
        }
        LoadCSSRulesWithDashes(&context->css_display_rules, rules.data() + at, static_cast<WORD>(piece));
        at += piece;
    }
    return 0;
}
