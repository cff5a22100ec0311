// Documents the CSV and JSON exports cannot read: one the system failed to read (storage,
// a store that changed under the reader) is logged with its cause and fails the export,
// whose rows hold the others; one missing or damaged is passed over with a line. A hash
// that cannot be computed keeps its zeros, with a line.
#include <gtest/gtest.h>

#include <string>

#include "iteration_export_fixture.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace zviterationunread {

using zvtest::ExportTest;

TEST_F(ExportTest, ADocumentThatCannotBeReadIsLoggedAndFailsTheExportOnlyForTheSystem) {
    Doc({{"Form", "Memo"}, {"Subject", "first"}});
    const NOTEID unread = Doc({{"Form", "Memo"}, {"Subject", "second"}});
    Doc({{"Form", "Memo"}, {"Subject", "third"}});
    FillAll();
    const struct {
        STATUS open;     // what opening the second document gives
        STATUS outcome;  // the export's status
    } cases[] = {
        {ERR_IO, ERR_IO},
        {ERR_SYSTEM + 24, ERR_SYSTEM + 24},  // no descriptors left
        {ERR_INVALID_OBJECT, ERR_INVALID_OBJECT},
        {ERR_NOT_FOUND, NOERROR},  // deleted meanwhile
        {ERR_BAD_VALUE, NOERROR},  // damaged
    };
    for (const auto &k : cases)
        for (const bool json : {false, true}) {
            SCOPED_TRACE(std::to_string(k.open) + (json ? " JSON" : " CSV"));
            log.clear();
            collection.LastStatus = 0;
            ZVPTestFailNoteOpen(unread, k.open);
            const std::string file = json ? "out.json" : "out.csv";
            if (json)
                Json(file, "Subject", "");
            else
                Csv(file, "Subject", "");
            ZVPTestFailNoteOpen(0, 0);
            EXPECT_EQ(collection.LastStatus, k.outcome);
            EXPECT_TRUE(Logged("could not be read and is left out of the " + std::string(json ? "JSON" : "CSV")))
                << ::testing::PrintToString(log);
            const std::string text = Read(file);
            EXPECT_NE(text.find("first"), std::string::npos) << text;
            EXPECT_NE(text.find("third"), std::string::npos) << text;
            EXPECT_EQ(text.find("second"), std::string::npos) << text;
        }
}

TEST_F(ExportTest, AHashThatCannotBeComputedIsZerosWithALine) {
    const NOTEID id = Doc({{"Form", "Memo"}, {"Subject", "with a file"}});
    NOTEHANDLE n = 0;
    ASSERT_EQ(NSFNoteOpen(db.h(), id, 0, &n), NOERROR);
    Attach(n, "notes.txt", "abc");
    ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
    NSFNoteClose(n);
    FillAll();
    ZVPTestFailExtract(1, ERR_IO);
    Csv("hash.csv", "Subject", "RepeatBy=Attachments IncludeHash=Yes");
    ZVPTestFailExtract(0, 0);
    EXPECT_NE(Read("hash.csv").find(std::string(32, '0')), std::string::npos) << Read("hash.csv");
    EXPECT_TRUE(Logged("'notes.txt'") && Logged("could not be read for its hash")) << ::testing::PrintToString(log);
}

}  // namespace zviterationunread
