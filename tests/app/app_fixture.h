// A scratch data directory with one database and helpers for mail notes in tests of the
// application layer.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/zv_allocation.h"
#include "support/scratch_env.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"

namespace zvtest {

class AppFixture : public ::testing::Test {
protected:
    explicit AppFixture(const std::string &iniLines = "") : env(iniLines) {
        EXPECT_EQ(NSFDbCreate(env.path("mail/user.nsf").c_str()), 0);
        EXPECT_EQ(NSFDbOpen("mail/user.nsf", &db), 0);
        job.preload = &settings;
        job.db = db;
    }
    ~AppFixture() override {
        TavixZVDeallocateAndFreeAll(&job);
        for (NOTEHANDLE n : notes) NSFNoteClose(n);
        if (db) NSFDbClose(db);
    }

    // Re-reads the settings from a new NOTES.INI.
    void Configure(const std::string &iniLines) {
        env.writeIni(iniLines);
        InitializePreloadContext(&settings, 1);
    }

    // A new unsaved note in the database, closed with the fixture.
    NOTEHANDLE NewNote() {
        NOTEHANDLE n = 0;
        EXPECT_EQ(NSFNoteCreate(db, &n), 0);
        notes.push_back(n);
        return n;
    }
    static void SetText(NOTEHANDLE n, const char *name, const std::string &text) {
        EXPECT_EQ(NSFItemSetText(n, name, text.data(), static_cast<WORD>(text.size())), 0);
    }
    static void SetList(NOTEHANDLE n, const char *name, const std::vector<std::string> &entries) {
        NSFItemDelete(n, name, static_cast<WORD>(std::strlen(name)));
        for (const std::string &e : entries)
            EXPECT_EQ(NSFItemAppendTextList(n, name, e.data(), static_cast<WORD>(e.size()), TRUE), 0);
    }
    static std::string Text(NOTEHANDLE n, const char *name) {
        char buffer[512];
        NSFItemGetText(n, name, buffer, sizeof buffer);
        return buffer;
    }
    static bool Present(NOTEHANDLE n, const char *name) {
        return NSFItemIsPresent(n, name, static_cast<WORD>(std::strlen(name))) != FALSE;
    }

    ScratchEnv env;
    DBHANDLE db = 0;
    PreloadContext settings{};
    JobContext job{};
    std::vector<NOTEHANDLE> notes;
};

}  // namespace zvtest
