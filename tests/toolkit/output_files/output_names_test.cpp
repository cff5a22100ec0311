// The run's namer: names compared as case-insensitive disks and archive readers compare
// them, the first owner keeping its name and a later one numbered, an owner asking again
// given its own, sets of names taken together, and the stems of documents by database.
#include "toolkit/output_files/output_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zvfiles::OutputNames;

TEST(OutputNames, NamesReadersTakeForOneAreOne) {
    const struct {
        const char *a, *b;
        bool one;
    } cases[] = {
        {"o/Notes.txt", "o/notes.txt", true},
        {"o/NOTES.TXT", "o/notes.txt", true},
        {"o/\xC3\x89t\xC3\xA9.txt", "o/\xC3\xA9T\xC3\x89.TXT", true},  // É and é
        {"o/e\xCC\x81.txt", "o/\xC3\xA9.txt", true},                   // e and a combining accent, é composed
        {"o/Stra\xC3\x9F" "e.txt", "o/STRASSE.txt", true},              // ß folds as "ss"
        {"o/./a.txt", "o//a.txt", true},
        {"o/.zv-123.zvstage/t_files/a.txt", "o/t_files/A.txt", true},  // the stage is no part of a name
        {"o/a.txt", "o/a.txt.", false},
        {"o/a\xFF.txt", "o/a\xFE.txt", false},  // no UTF-8: its bytes stay apart
        {"o/a-2.txt", "o/a.txt", false},
        {"o/UNID/a.txt", "o/UNID_a.txt", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zvfiles::FoldedOutputName(c.a) == zvfiles::FoldedOutputName(c.b), c.one) << c.a << " " << c.b;
}

TEST(OutputNames, TheFirstKeepsItsNameAndALaterOneIsNumbered) {
    OutputNames names;
    EXPECT_EQ(names.Give("report 1", "o/report.csv"), "o/report.csv");
    EXPECT_EQ(names.Give("report 2", "o/Report.CSV"), "o/Report-2.CSV");
    // A file whose own name is another's numbered name is numbered after it.
    EXPECT_EQ(names.Give("own report-2", "o/report-2.csv"), "o/report-2-2.csv");
    EXPECT_EQ(names.Give("report 3", "o/report.csv"), "o/report-3.csv");
    // Asking again gives the owner its own name, also where another name was free since.
    EXPECT_EQ(names.Give("report 2", "o/Report.CSV"), "o/Report-2.CSV");
    EXPECT_EQ(names.Give("own report-2", "o/report-2.csv"), "o/report-2-2.csv");
    // A number to start from: the second file of a name wants its "-2" first.
    EXPECT_EQ(names.Give("second of two", "o/same.txt", 2), "o/same-2.txt");
    EXPECT_EQ(names.Give("first of two", "o/same.txt"), "o/same.txt");
    EXPECT_EQ(*names.OwnerOf("o/REPORT-3.csv"), "report 3");
    EXPECT_EQ(names.OwnerOf("o/report-4.csv"), nullptr);
}

// A document's output and the folder beside it are named together: a set is given only
// where every name of it is free.
TEST(OutputNames, ASetTakesTheFirstNumberFreeForAllItsNames) {
    OutputNames names;
    auto page = [](const std::string &stem) {
        return [stem](unsigned n) {
            const std::string numbered = n > 1 ? stem + "-" + std::to_string(n) : stem;
            return std::vector<std::string>{"o/" + numbered + ".htm", "o/" + numbered};
        };
    };
    EXPECT_EQ(names.Give("a file named like a folder", "o/PAGE"), "o/PAGE");
    EXPECT_EQ(names.Give("page", page("page")), 2u);
    EXPECT_EQ(names.Give("another page", page("page")), 3u);
    EXPECT_EQ(names.Give("page", page("page")), 2u);
}

TEST(OutputNames, NamesThatNoNumberChangesAreNoneOfTheirOwn) {
    OutputNames names;
    auto same = [](unsigned) { return std::vector<std::string>{"o/a-very-long-name.txt"}; };
    EXPECT_EQ(names.Give("one", same), 1u);
    EXPECT_EQ(names.Give("two", same), 0u);
    EXPECT_EQ(names.Give("one", same), 1u);
}

// Many files of one name cost a try each, past the numbers tried for one file.
TEST(OutputNames, ManyFilesOfOneNameAreNumberedInTurn) {
    OutputNames names;
    int tries = 0;
    for (unsigned i = 1; i <= 3 * OutputNames::kMostNumbers; ++i) {
        const unsigned given = names.Give("file " + std::to_string(i), [&tries](unsigned n) {
            ++tries;
            return std::vector<std::string>{"o/image-" + std::to_string(n) + ".png"};
        });
        ASSERT_EQ(given, i);
    }
    EXPECT_LE(tries, 2 * 3 * static_cast<int>(OutputNames::kMostNumbers));  // its first names, then its own
}

TEST(OutputNames, ADocumentIsKnownByItsDatabaseAndUnid) {
    OutputNames names;
    const std::string unid = "0123456789ABCDEF0123456789ABCDEF";
    EXPECT_EQ(names.Stem("/data/a.nsf", unid), unid);
    EXPECT_EQ(names.Stem("/data/b.nsf", unid), unid + "-2");
    EXPECT_EQ(names.Stem("/data/c.nsf", unid), unid + "-3");
    EXPECT_EQ(names.Stem("/data/b.nsf", unid), unid + "-2");
    EXPECT_EQ(names.Stem("/data/b.nsf", "FEDCBA9876543210FEDCBA9876543210"), "FEDCBA9876543210FEDCBA9876543210");
    EXPECT_EQ(*names.DatabaseOfStem(unid), "/data/a.nsf");
    EXPECT_EQ(*names.DatabaseOfStem(unid + "-3"), "/data/c.nsf");
    EXPECT_EQ(names.DatabaseOfStem(unid + "-4"), nullptr);
}

}  // namespace
