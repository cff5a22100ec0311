// The batch export benchmarks' pieces: a database of generated memos, made once per program
// under the data directory (a Subject, a sender, one recipient, a posted date and a plain
// text Body each), and the add-in task's batch export of a database into a folder of its own.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/context.h"
#include "app/run_job.h"
#include "app/zv_allocation.h"
#include "toolkit/session/session.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"
#include "zvp/time.h"

namespace zvbench {

// Whether the database at `path` (relative to the data directory) is there: a benchmark
// makes its databases once and then finds them again.
inline bool DatabaseExists(const std::string &path) {
    DBHANDLE db = 0;
    if (NSFDbOpen(path.c_str(), &db) != NOERROR) return false;
    NSFDbClose(db);
    return true;
}

// The `i`th memo of a generated database, new in `db` with its Form and Subject; open, for
// the caller to fill, update and close.
inline NOTEHANDLE NewMemo(DBHANDLE db, int i) {
    NOTEHANDLE note = 0;
    NSFNoteCreate(db, &note);
    const std::string subject = "Mail " + std::to_string(i);
    NSFItemSetText(note, "Form", "Memo", 4);
    NSFItemSetText(note, "Subject", subject.data(), static_cast<WORD>(subject.size()));
    return note;
}

// The database of `count` memos at `path` (relative to the data directory), made when
// missing; the path.
inline std::string MemoDatabase(const std::string &path, int count) {
    if (DatabaseExists(path)) return path;
    NSFDbCreate(path.c_str());
    DBHANDLE db = 0;
    NSFDbOpen(path.c_str(), &db);
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    for (int i = 0; i < count; ++i) {
        NOTEHANDLE note = NewMemo(db, i);
        NSFItemSetText(note, "SendTo", "jdoe@example.com", 16);
        NSFItemSetText(note, "From", "CN=Alice Smith/O=Acme", 21);
        NSFItemSetTime(note, "PostedDate", &now);
        const char body[] = "Hello John, here are the figures of the quarter, as promised.";
        NSFItemSetText(note, "Body", body, sizeof body - 1);
        NSFNoteUpdate(note, 0);
        NSFNoteClose(note);
    }
    NSFDbClose(db);
    return path;
}

// The task's settings (read from NOTES.INI as the object is made) and session, and a new
// folder under /tmp for the files, removed with the object.
class BatchExport {
public:
    BatchExport() {
        InitializePreloadContext(&settings_, 0);
        session_.InitializeProduct();
        gSession_ = &session_;
        made_ = mkdtemp(folder_) != nullptr;
    }
    ~BatchExport() {
        gSession_ = nullptr;
        std::error_code error;
        if (made_) std::filesystem::remove_all(folder_, error);
    }
    BatchExport(const BatchExport &) = delete;
    BatchExport &operator=(const BatchExport &) = delete;

    bool ready() const { return made_; }
    // Exports the database's documents in `format` (ZV_EXPORT_...), the first `most` of them
    // (0: all), as a -scope:all run does.
    void Run(const std::string &path, WORD format, DWORD most = 0) {
        JobContext job{};
        job.session = &session_;
        job.preload = &settings_;
        job.job_mode = ZV_JOB_EXPORT;
        job.export_format = format;
        job.scope = 1;
        job.max_documents = most;
        std::snprintf(job.output_directory, sizeof job.output_directory, "%s/", folder_);
        run_job(&job, path.c_str());
        TavixZVDeallocateAndFreeAll(&job);
    }

private:
    PreloadContext settings_{};
    ZADLsiSession session_;
    char folder_[32] = "/tmp/zvbench-export.XXXXXX";
    bool made_ = false;
};

}  // namespace zvbench
