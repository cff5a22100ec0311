/*
 * Checks ZVPDesignFlagsMatch, which decides whether a design note's flag string satisfies a
 * pattern. A pattern is a series of runs: after '-' no listed flag may be present, after '+' at
 * least one must be, after '*' all must be. The first test runs tables of patterns over groups of
 * note kinds through CheckGroup; the second calls the matcher directly with null, empty and very
 * short input.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "zvp/design.h"

namespace {

struct Kind {
    const char *name;
    const char *flags;
};

struct PatternCase {
    const char *pattern;
    std::set<std::string> matches;  // kinds of the group that the pattern selects
};

// Compares whole sets, so a kind selected by mistake fails the case just as a missed one does.
// Names must differ within a group, since the set would merge equal ones.
void CheckGroup(const std::vector<Kind> &kinds, const std::vector<PatternCase> &cases) {
    for (const PatternCase &c : cases) {
        std::set<std::string> got;
        for (const Kind &k : kinds)
            if (ZVPDesignFlagsMatch(k.flags, c.pattern)) got.insert(k.name);
        EXPECT_EQ(got, c.matches) << "pattern " << c.pattern;
    }
}

}  // namespace

// Every pattern the system passes, against the "$Flags" each kind of design note carries.
TEST(DesignFlags, PatternsSelectTheirKinds) {
    CheckGroup({{"view", ""}, {"folder", "F"}},
               {{"-G40n^", {"view", "folder"}}, {"(+-04n*F", {"folder"}}, {"*", {"view", "folder"}}});

    const std::vector<Kind> forms = {
        {"form", ""},        {"subform", "CUA3"},  {"page", "C34WQ"},    {"frameset", "#"},
        {"image", "34CiQ"},  {"image2", "34CiQP"}, {"css", "D34C=Q"},    {"html", "345Cg>Q"},
        {"file", "345CgQ"},  {"xsp", "gK"},        {"control", "g;"},    {"theme", "~Cg,"},
    };
    // All of forms except subform and page, whose flags hold U and W.
    const std::set<std::string> loose = {"form", "frameset", "image", "image2", "css",
                                         "html", "file",     "xsp",   "control", "theme"};
    CheckGroup(forms, {
                          {"-U-W", loose},
                          {"-UW", loose},
                          {"-FQMUGXWy#i:|@0nK;g~%z^", {"form"}},
                          {"+U", {"subform"}},
                          {"(+U-40n*", {"subform"}},
                          {"(+-*W", {"page"}},
                          {"+W", {"page"}},
                          {"(+-*#", {"frameset"}},
                          {"+i", {"image", "image2"}},
                          {"(+g=-/*", {"css", "html", "file", "xsp", "control", "theme"}},
                          {"+g-K[];`,", {"html", "file"}},
                          {"+=", {"css"}},
                          {"*gK", {"xsp"}},
                          {"*g;", {"control"}},
                          {"*~Cg", {"theme"}},
                      });

    // In the last pattern s must be present and j, h and . absent, so "h" and "." already fail the
    // '+' run.
    CheckGroup({{"client", "h"}, {"server", "."}, {"script", "s"}},
               {{"+h", {"client"}}, {"+.", {"server"}}, {"(+s-jh.*", {"script"}}});
    CheckGroup({{"field", ""}}, {{"*", {"field"}}});
}

TEST(DesignFlags, EdgeCases) {
    EXPECT_TRUE(ZVPDesignFlagsMatch("", ""));
    EXPECT_TRUE(ZVPDesignFlagsMatch("abc", "("));
    EXPECT_TRUE(ZVPDesignFlagsMatch("x", "+"));     // an empty '+' run holds
    EXPECT_TRUE(ZVPDesignFlagsMatch("x", "*"));     // an empty '*' run holds
    EXPECT_FALSE(ZVPDesignFlagsMatch("", "+ab"));
    EXPECT_TRUE(ZVPDesignFlagsMatch("ba", "*ab"));
    EXPECT_FALSE(ZVPDesignFlagsMatch("a", "*ab"));
    // Null flags count as empty, so nothing barred is present; a null pattern sets no condition.
    EXPECT_TRUE(ZVPDesignFlagsMatch(nullptr, "-a"));
    EXPECT_TRUE(ZVPDesignFlagsMatch("a", nullptr));
}
