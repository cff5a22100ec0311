// Whole iteration exports over the writer tests' scratch database: documents made with
// items, bodies and attachments, a collection filled with every document, the server log
// captured, TEMP pointed into the scratch folder, and Python's csv and json reading what
// was written.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "collections/collection.h"
#include "collections/iteration_definitions.h"
#include "iteration_fixture.h"
#include "toolkit/session/session.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/object.h"
#include "zvp/testhooks.h"

namespace zvtest {

inline bool Exists(const std::string &path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

inline size_t CountApart(const std::string &text, const std::string &piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
}

// A rich-text item of the builder's records.
inline void AppendRecords(NOTEHANDLE n, const char *name, RecordBuilder &b) {
    for (const Bytes &value : b.Items())
        ASSERT_EQ(NSFItemAppend(n, 0, name, static_cast<WORD>(std::strlen(name)), TYPE_COMPOSITE, value.data() + 2,
                                static_cast<DWORD>(value.size() - 2)),
                  NOERROR);
}

// A document of the export's collection with its attached files, each shown in its Body.
struct AttachedMemo {
    std::string subject;
    std::vector<std::pair<std::string, std::string>> files;  // stored name, content
};

// The database "export.nsf", session, collection and judge of IterationTest, for whole exports.
class ExportTest : public IterationTest {
protected:
    void SetUp() override {
        IterationTest::SetUp();
        ZVPTestCaptureLog(&Capture, this);
        const char *temp = std::getenv("TEMP");
        savedTemp = temp ? temp : "";
        hadTemp = temp != nullptr;
        ::setenv("TEMP", (env.dir() + "/temp").c_str(), 1);
        ::mkdir((env.dir() + "/temp").c_str(), 0700);
    }
    void TearDown() override {
        ZVPTestCaptureLog(nullptr, nullptr);
        ControlBreak = nullptr;
        if (hadTemp)
            ::setenv("TEMP", savedTemp.c_str(), 1);
        else
            ::unsetenv("TEMP");
        IterationTest::TearDown();
    }

    // ---- Documents ----

    NOTEID Doc(const Fields &texts, UNID *unid = nullptr, const UNID *parent = nullptr) {
        return db.Doc(texts, unid, parent);
    }
    // A file attached under a stored name.
    void Attach(NOTEHANDLE n, const std::string &stored, const std::string &content) {
        const std::string file = env.path("attachment.tmp");
        WriteFile(file, content);
        ASSERT_EQ(NSFNoteAttachFile(n, "$FILE", 5, file.c_str(), stored.c_str(), 0), NOERROR);
    }

    // Ten memos, all in the collection, whose files are named alike: six with one
    // "report.csv" each, one with two, one with a "REPORT.CSV", and two with a file named
    // as the writers name their hidden files; every file's content is its own.
    std::vector<AttachedMemo> SameNamedReports() {
        std::vector<AttachedMemo> memos;
        for (int i = 1; i <= 6; ++i) {
            const std::string n = std::to_string(i);
            memos.push_back({"Memo " + n, {{"report.csv", "region,units\nNorth," + n + "\n"}}});
        }
        memos.push_back({"Twice", {{"report.csv", "first of two\n"}, {"report.csv", "second of two\n"}}});
        memos.push_back({"Capitals", {{"REPORT.CSV", "capitals\n"}}});
        for (const char *subject : {"Hidden 1", "Hidden 2"})
            memos.push_back({subject, {{".report.zvtmp", std::string(subject) + "\n"}}});
        for (const AttachedMemo &m : memos) {
            NOTEHANDLE n = Open(Doc({{"Subject", m.subject}}));
            RecordBuilder b;
            b.PabDefinition(1).PabReference(1);
            for (const auto &[name, content] : m.files) {
                Attach(n, name, content);
                b.FileHotspot(name);
            }
            AppendRecords(n, "Body", b.Paragraph());
            Save(n);
        }
        FillAll();
        return memos;
    }
    // The files of the memos together.
    static size_t FileCount(const std::vector<AttachedMemo> &memos) {
        size_t n = 0;
        for (const AttachedMemo &m : memos) n += m.files.size();
        return n;
    }

    // The collection of every document of the database, in note order.
    void FillAll() {
        collection.AddByFormula("", "export.nsf", "SELECT @All", "");
        ASSERT_GT(collection.DocCount, 0u);
    }

    // ---- Running ----

    std::string Path(const std::string &name) const { return env.path(name); }
    void Csv(const std::string &file, const char *items, const std::string &options) {
        collection.ExportToCSV(Path(file).c_str(), "XHTML", items, nullptr, options.c_str(), 0, nullptr);
    }
    void Json(const std::string &file, const char *items, const std::string &options) {
        collection.ExportToJSON(Path(file).c_str(), "XHTML", items, nullptr, options.c_str(), 0, nullptr);
    }
    std::string Read(const std::string &file) const { return ReadFile(Path(file)); }

    // A server log line holding the text.
    bool Logged(const std::string &text) const {
        for (const std::string &line : log)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    std::vector<std::string> log;

private:
    static void Capture(const char *line, void *self) { static_cast<ExportTest *>(self)->log.push_back(line); }
    std::string savedTemp;
    bool hadTemp = false;
};

}  // namespace zvtest
