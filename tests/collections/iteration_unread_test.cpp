// Documents the CSV and JSON exports cannot read: one the system failed to read (storage,
// a store that changed under the reader) is logged with its cause and fails the export,
// whose rows hold the others; one missing or damaged is passed over with a line. A hash
// that cannot be computed keeps its zeros, with a line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iteration_export_fixture.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace zviterationunread {

using zvtest::ExportTest;
using zvtest::CountApart;
using zvtest::RecordBuilder;
using Rows = zvtest::CsvRowList;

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

// A document one of whose fields fails to render (its body shows an attachment that cannot
// be written beside the table) is left out with a line, and the export fails; no cut value is written, and the other rows
// are whole as Python's csv and json read them, their bodies holding quotes, commas and
// line ends in every form the column takes.
TEST_F(ExportTest, ADocumentWhoseFieldFailsToRenderIsLeftOutAndFailsTheExport) {
    const std::string text = "He said \"hi\", then\nleft";
    auto memo = [&](const char *subject, bool attached) {
        NOTEHANDLE n = Open(Doc({{"Form", "Memo"}, {"Subject", subject}}));
        RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text(text).Paragraph();
        if (attached) {
            Attach(n, "notes.txt", "attached words");
            b.FileHotspot("notes.txt").Paragraph();
        }
        AppendRecords(n, "Body", b);
        Save(n);
    };
    memo("first", false);
    memo("second", true);
    memo("third", false);
    FillAll();
    const struct {
        const char *name;
        bool json;
        const char *items;
        const char *options;
    } cases[] = {
        {"csv", false, "Subject,Body", ""},
        {"csv-html", false, "Subject,Body=BodyHtml", "Separator=^"},
        {"json", true, "Subject,Body=BodyHtml", ""},
        {"json-pretty", true, "Subject,Body", "PrettyPrint=Yes IncludeUNID=No"},
    };
    std::vector<size_t> judged;
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        log.clear();
        collection.LastStatus = 0;
        const std::string file = std::string(k.name) + (k.json ? ".json" : ".csv");
        for (const bool failing : {false, true}) {
            if (failing) ZVPTestFailExtract(1, ERR_IO);
            if (k.json)
                Json(file, k.items, k.options);
            else
                Csv(file, k.items, k.options);
            ZVPTestFailExtract(0, 0);
            EXPECT_EQ(collection.LastStatus, failing ? ERR_IO : NOERROR) << ::testing::PrintToString(log);
        }
        EXPECT_TRUE(Logged("could not be rendered (its Body field) and is left out of the " +
                           std::string(k.json ? "JSON" : "CSV")))
            << ::testing::PrintToString(log);
        const std::string written = Read(file);
        EXPECT_EQ(written.find("second"), std::string::npos) << written;
        EXPECT_EQ(CountApart(written, "first") + CountApart(written, "third"), 2u) << written;
        judged.push_back(k.json ? judge.Json(written) : judge.Csv(written, k.options[0] == 'S' ? "^" : ","));
    }
    if (!judge.Run()) GTEST_SKIP() << "python3 is not available";
    for (size_t i = 0; i < judged.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        if (cases[i].json) {
            const std::string parsed = judge.JsonText(judged[i]);
            EXPECT_EQ(parsed.find("ERROR"), std::string::npos) << parsed;
            EXPECT_EQ(CountApart(parsed, "He said &quot;hi&quot;, then"), 2u) << parsed;
            continue;
        }
        const Rows rows = judge.Rows(judged[i]);
        ASSERT_EQ(rows.size(), 2u);
        for (size_t r = 0; r < rows.size(); ++r) {
            ASSERT_EQ(rows[r].size(), 2u);
            EXPECT_EQ(rows[r][0], r ? "third" : "first");
            EXPECT_NE(rows[r][1].find("He said &quot;hi&quot;, then"), std::string::npos) << rows[r][1];
        }
    }
}

}  // namespace zviterationunread
