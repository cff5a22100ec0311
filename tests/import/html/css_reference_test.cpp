// Declaration lists and style sheets read beside Python's tinycss2: generated texts of the
// subset the importer reads must give the declarations and rules tinycss2 reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "css_fixture.h"
#include "import/html/style_lookup.h"
#include "support/python_script.h"
#include "support/scratch_env.h"

using csstest::Context;

namespace {

// The probe and the real run share this path, so the skip decision is about the same interpreter
// that runs the script.
const char kPython[] = "/usr/bin/python3";

// The shell runs the probe once per process and the static keeps its answer. A missing interpreter
// and a missing module both give a nonzero status, so either one makes the test skip.
bool HaveTinycss2() {
    static const bool have = std::system((std::string(kPython) + " -c 'import tinycss2' >/dev/null 2>&1").c_str()) == 0;
    return have;
}

// Reads {"decls": [...], "sheets": [...]} and prints, per declaration text, "=== D<n>" and
// "name<TAB>value" for the first declaration of each name; per sheet "=== S<n>" and one
// "RULE <selector><TAB>name=value..." line per top-level rule (names sorted).
const char kScript[] = R"(
import sys, json, tinycss2
data = json.load(open(sys.argv[1]))
def first(decls):
    out = {}
    for d in decls:
        if d.type != 'declaration':
            print('UNEXPECTED', d.type)
        elif d.name not in out:
            out[d.name] = tinycss2.serialize(d.value).strip()
    return out
for i, text in enumerate(data['decls']):
    print('=== D%d' % i)
    for name, value in first(tinycss2.parse_declaration_list(text, skip_comments=True, skip_whitespace=True)).items():
        print(name + '\t' + value)
for i, text in enumerate(data['sheets']):
    print('=== S%d' % i)
    for r in tinycss2.parse_stylesheet(text, skip_comments=True, skip_whitespace=True):
        if r.type != 'qualified-rule':
            continue
        decls = first(tinycss2.parse_declaration_list(r.content, skip_comments=True, skip_whitespace=True))
        selector = ' '.join(tinycss2.serialize(r.prelude).split())
        print('RULE ' + selector + '\t' + '\t'.join(k + '=' + decls[k] for k in sorted(decls)))
)";

// Escapes just the quote, the backslash, the line end and the tab. A generated text holding
// another control character would need a case here, since a JSON string may not contain one raw.
std::string Json(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\', out += c;
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else out += c;
    }
    return out + "\"";
}

// Blanks inside the text stay: " thin  dotted\n" gives "thin  dotted". A text of blanks alone
// gives an empty string.
std::string Trim(std::string s) {
    const char *blanks = " \t\n\r";
    s.erase(0, s.find_first_not_of(blanks));
    const size_t end = s.find_last_not_of(blanks);
    s.erase(end == std::string::npos ? 0 : end + 1);
    return s;
}

// One engine with a fixed seed serves every draw, so adding, removing or reordering a draw changes
// all the texts after it.
class Generator {
public:
    std::string Pick(const std::vector<std::string> &from) { return from[Next(from.size())]; }
    // The distribution includes both ends, hence n - 1. n must be at least 1, because 0 would wrap
    // round to the largest size_t.
    size_t Next(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

    // Declarations with blanks, tabs and line ends around names and values, names repeated.
    std::string Declarations() {
        static const std::vector<std::string> names = {"color", "margin", "margin-left", "font-size", "border",
                                                       "border-left", "background", "padding", "text-align", "x1",
                                                       "line-height", "z-index"};
        // No value holds a semicolon or a brace, so the separators written below are the only ones
        // in a list.
        static const std::vector<std::string> values = {
            "red", "#ff0000", "1px", "1px 2px", "1px solid #00ff00", "url(a.png) no-repeat", "rgb(1, 2, 3)",
            "12pt", "1.5em", "50%", "0", "center", "bold italic", "thin  dotted", "-3px", "a-b c_d"};
        static const std::vector<std::string> blanks = {"", " ", "  ", "\t", "\n", " \n "};
        std::string out;
        const size_t count = 1 + Next(5);
        for (size_t i = 0; i < count; ++i) {
            if (i) out += ";";
            // C++ leaves the order of these Pick calls open, so another toolchain may build other
            // texts from the same seed. The test still holds, as both readers get the same text.
            out += Pick(blanks) + Pick(names) + Pick(blanks) + ":" + Pick(blanks) + Pick(values) + Pick(blanks);
        }
        // A closing semicolon adds no declaration, so the expected count stays the same with or
        // without it.
        if (Next(2)) out += ";" + Pick(blanks);
        return out;
    }

    // Rules of distinct selectors, comments between them and an @media block.
    std::string Sheet() {
        // The two blanks in "ol  #x9" check that spacing between steps is ignored: the script
        // joins the parts with one space, as RuleText does.
        std::vector<std::string> selectors = {"p",    "h1",    "div",  "span2",  "em",     "#top",    "#a1", ".note",
                                              ".c2",  "div .note", "#a1 p", "ul li", "div p", "p .c2", "ol  #x9"};
        std::shuffle(selectors.begin(), selectors.end(), random_);
        // Keeps 3 to 10 of the shuffled selectors, so no sheet is without rules.
        selectors.resize(3 + Next(8));
        std::string out;
        // The block's place runs from 0 to the number of selectors. The loop below therefore takes
        // one extra turn, which can write the block after the last rule and then stops.
        const size_t media = Next(selectors.size() + 1);
        for (size_t i = 0; i <= selectors.size(); ++i) {
            if (i == media) out += "@media print { p { color: red } }\n";
            if (i == selectors.size()) break;
            out += Next(2) ? "/* rule " + std::to_string(i) + " */\n" : std::string(Next(3), ' ');
            out += selectors[i] + (Next(2) ? " " : "") + "{" + Declarations() + "}" + (Next(2) ? "\n" : "");
        }
        return out;
    }

private:
    std::mt19937 random_{20261215};
};

// tinycss2's report, split by item: "D0" -> lines.
std::map<std::string, std::vector<std::string>> Reference(const std::vector<std::string> &decls,
                                                          const std::vector<std::string> &sheets) {
    zvtest::ScratchEnv env;
    std::string json = "{\"decls\": [";
    for (size_t i = 0; i < decls.size(); ++i) json += (i ? "," : "") + Json(decls[i]);
    json += "], \"sheets\": [";
    for (size_t i = 0; i < sheets.size(); ++i) json += (i ? "," : "") + Json(sheets[i]);
    json += "]}";
    zvtest::WriteFile(env.path("cases.json"), json);
    const std::string text = RunPythonScript(kPython, kScript, env.path("cases.json"));
    std::map<std::string, std::vector<std::string>> out;
    std::istringstream lines(text);
    std::string line, item;
    while (std::getline(lines, line)) {
        // A header only sets the current item; the map entry appears with its first line. An item
        // reported without lines is thus absent from the map, which the size check in the test
        // notices.
        if (line.rfind("=== ", 0) == 0)
            item = line.substr(4);
        else
            out[item].push_back(line);
    }
    return out;
}

}  // namespace

TEST(CssReference, DeclarationsAndRulesAsTinycss2ReadsThem) {
    if (!HaveTinycss2()) GTEST_SKIP() << "Python's tinycss2 is not installed";
    Generator g;
    std::vector<std::string> decls, sheets;
    for (int i = 0; i < 300; ++i) decls.push_back(g.Declarations());
    for (int i = 0; i < 60; ++i) sheets.push_back(g.Sheet());
    auto reference = Reference(decls, sheets);
    // Every list has at least one declaration and every sheet at least three rules, so 300 + 60
    // texts must give 360 entries. A script that printed nothing gives 0 and stops the test here.
    ASSERT_EQ(reference.size(), decls.size() + sheets.size()) << "tinycss2 did not report every text";

    for (size_t i = 0; i < decls.size(); ++i) {
        SCOPED_TRACE(decls[i]);
        StyleProp *props = CreateProps(nullptr, decls[i].c_str());
        size_t listed = 0;
        for (const StyleProp *p = props; p; p = p->next) ++listed;
        const std::vector<std::string> &expected = reference["D" + std::to_string(i)];
        // The script keeps the first declaration of a name, so "color:red;color:0" must list one
        // property, with the value red. The count catches extra properties and the lookups below
        // catch missing or wrong ones.
        EXPECT_EQ(listed, expected.size());
        for (const std::string &line : expected) {
            const size_t tab = line.find('\t');
            ASSERT_NE(tab, std::string::npos) << line;
            const std::string name = line.substr(0, tab);
            BOOL copied = 0;
            const char *value = FindStyleValueInternal(props, name.c_str(), &copied, nullptr);
            ASSERT_NE(value, nullptr) << name;
            EXPECT_EQ(copied, 0);
            EXPECT_EQ(Trim(value), line.substr(tab + 1)) << name;
        }
        FreeStyleProps(props);
    }

    for (size_t i = 0; i < sheets.size(); ++i) {
        SCOPED_TRACE(sheets[i]);
        Context c;
        c.Load(sheets[i]);
        std::vector<std::string> filed;
        for (_CSSRules *list : {c.rules()->ids, c.rules()->classes, c.rules()->others}) {
            for (_CSSRules *r = list; r; r = r->next) {
                std::string text = csstest::RuleText(r);
                std::string line = "RULE " + text.substr(0, text.find('{')) + "\t";
                bool firstDeclaration = true;
                // The line is built in list order while the script sorts by name, so the
                // comparison also requires Declarations() to give the names sorted, "margin"
                // before "margin-left".
                for (const StyleProp *p = r->Declarations(); p; p = p->next) {
                    line += (firstDeclaration ? "" : "\t") + std::string(p->name) + "=" + Trim(p->value);
                    firstDeclaration = false;
                }
                filed.push_back(line);
            }
        }
        std::vector<std::string> expected = reference["S" + std::to_string(i)];
        // Walking the three lists loses the order of the sheet, so both sides are sorted and rule
        // order is not compared. The script skips at-rules, so a rule filed from the @media block
        // would show up as an extra line.
        std::sort(filed.begin(), filed.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(filed, expected);
    }
}
