// The system calls an export makes for each page (htm) and for each document of a CSV table
// with extraction, counted by strace at two sizes of one database: the same at both (nothing
// grows with the run), and within what the figures of bench/export_system_calls_bench.cpp
// allow beside the build before the output files' rules (5249765).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "support/epub_check.h"
#include "support/export_system_calls.h"
#include "support/work_bound.h"

namespace {

// Per page of an htm export at 5249765 (the second size's, 40 to 80 pages), and what this
// build may add: 2 %.
constexpr double kHtmPageBefore = 115.10;
constexpr double kHtmShare = 1.02;
// Per document of the CSV export at 5249765, and what this build adds to it: 21.1 calls, 42
// for each document whose attachment the table's stage puts in place (every other one). The
// stage is reached from its own descriptor and from the output folder's, never by a path
// another account may have changed meanwhile: each way to a document's folder in the stage's
// tree or in the output folder is a copy of a descriptor, an open of each part on the way and
// their closes, where 5249765 named the path in one call (six such ways for a document: about
// 30 calls); a staged folder is listed through a descriptor opened anew (4); the published
// file keeps a hidden second name in the stage while the journal may be read, linked and then
// removed (2); and the stage is emptied through its descriptor, folder by folder (6).
constexpr double kCsvDocumentBefore = 23.77;
constexpr double kCsvAdded = 21.1;
constexpr double kCsvShare = 1.01;  // the room counts leave between runs

// True when the checkers' setup has completed here: strace must run then.
bool SetupDone() {
    const std::string where =
        zvtest::RunCommand(zvtest::ShellQuote(std::string(ZV_SOURCE_DIR) + "/scripts/setup") + " --where");
    return where.find("setup_done=yes") != std::string::npos;
}

TEST(ExportSystemCalls, APageAndADocumentCostTheSameAtTwoSizesAndNoMoreThanAllowed) {
    // The figures are the release build's: under the sanitizers their runtime makes calls of
    // its own in every process, and the program's calls are counted there by no figure.
    if (zvtest::kSanitizerBuild) GTEST_SKIP() << "system calls are counted in the release build";
    if (!zvtest::StraceRuns()) {
        if (SetupDone()) FAIL() << "strace does not run, though scripts/setup --checkers has completed";
        GTEST_SKIP() << "no strace (scripts/setup --checkers installs it)";
    }
    zvtest::ExportSystemCalls calls(ZV_ZUVOLINKS_PROGRAM, ZV_NSFTOOL_PROGRAM, ZV_DEMODATA_PROGRAM);
    ASSERT_EQ(calls.Prepare({20, 40, 80}), "");

    const long htm20 = calls.Htm(80, 20), htm40 = calls.Htm(80, 40), htm80 = calls.Htm(80, 80);
    ASSERT_GT(htm20, 0);
    ASSERT_GT(htm40, htm20);
    ASSERT_GT(htm80, htm40);
    const double pageFirst = (htm40 - htm20) / 20.0, page = (htm80 - htm40) / 40.0;
    EXPECT_LE(std::fabs(page - pageFirst), 0.03 * page) << pageFirst << " and " << page << " per page";
    EXPECT_LE(page, kHtmShare * kHtmPageBefore) << page << " per page";

    const long csv20 = calls.Csv(20), csv40 = calls.Csv(40), csv80 = calls.Csv(80);
    ASSERT_GT(csv20, 0);
    ASSERT_GT(csv40, csv20);
    ASSERT_GT(csv80, csv40);
    const double documentFirst = (csv40 - csv20) / 20.0, document = (csv80 - csv40) / 40.0;
    EXPECT_LE(std::fabs(document - documentFirst), 0.03 * document)
        << documentFirst << " and " << document << " per document";
    EXPECT_LE(document, kCsvShare * (kCsvDocumentBefore + kCsvAdded)) << document << " per document";
}

}  // namespace
