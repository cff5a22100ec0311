// What an export reads of its database, and when: the pages of an htm export read no more of
// the database than those of an mht export, whatever the number of documents.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "support/record_builder.h"
#include "toolkit/session/log_capture.h"
#include "zvp/addin.h"

namespace {

class ExportReads : public zvtest::AppFixture {
protected:
    // Saves `count` rich-text memos, every other one with a picture.
    void Memos(int count) {
        for (int i = 1; i <= count; ++i) {
            NOTEHANDLE n = NewNote();
            zvtest::RecordBuilder body;
            body.PabDefinition(1).PabReference(1).Text("Memo " + std::to_string(i)).Paragraph();
            if (i % 2) body.Image(zvtest::TinyGif(), 1, 1).Paragraph();
            SentMemo(n, "Memo " + std::to_string(i), body);
            ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
        }
    }

    // Runs the task in this process with these arguments; its log lines.
    static std::vector<std::string> RunTask(std::vector<std::string> args) {
        args.insert(args.begin(), "zuvolinks");
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        LogCapture log;
        EXPECT_EQ(AddInMain(0, static_cast<int>(argv.size()), argv.data()), NOERROR);
        return log.lines;
    }
};

// Each htm page's header looks up its two pictures among the design notes (the database
// has neither, so each page looks again): those look-ups read the design notes alone, and
// the export lists the notes of the database as often as an mht export of the same pages.
TEST_F(ExportReads, AnHtmExportListsTheDatabaseAsOftenAsAnMhtExport) {
    Memos(30);
    DWORD listings[2] = {};
    const char *formats[2] = {"htm", "mht"};
    for (int f = 0; f < 2; ++f) {
        const std::string dir = env.path(formats[f]);
        const DWORD before = ZVPTestStoreListings();
        const std::vector<std::string> lines =
            RunTask({std::string("-fmt:") + formats[f], "-dir:" + dir, "-max:10", "-scope:all", "-export",
                     "mail/user.nsf"});
        listings[f] = ZVPTestStoreListings() - before;
        size_t pages = 0;
        for (const auto &entry : std::filesystem::directory_iterator(dir)) pages += entry.path().extension() == ".htm";
        EXPECT_EQ(pages, 10u) << formats[f] << ": " << ::testing::PrintToString(lines);
    }
    EXPECT_EQ(listings[0], listings[1]) << "htm against mht";
    EXPECT_GT(listings[1], 0u);
}

}  // namespace
