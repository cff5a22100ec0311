// A scratch data directory with one open database and helpers for the store tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/scratch_env.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace zvtest {

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(NSFDbCreate("test.nsf"), NOERROR);
        ASSERT_EQ(NSFDbOpen("test.nsf", &db), NOERROR);
    }
    void TearDown() override {
        if (db) NSFDbClose(db);
    }

    NOTEHANDLE NewNote() {
        NOTEHANDLE h = 0;
        EXPECT_EQ(NSFNoteCreate(db, &h), NOERROR);
        return h;
    }

    NOTEID Save(NOTEHANDLE h) {
        EXPECT_EQ(NSFNoteUpdate(h, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(h, _NOTE_ID, &id);
        return id;
    }

    static std::string Text(NOTEHANDLE h, const char *name) {
        char buf[1024];
        NSFItemConvertToText(h, name, buf, sizeof buf, ';');
        return buf;
    }

    // The bytes of a value seen through its BLOCKID (type word first).
    static std::vector<unsigned char> ValueOf(BLOCKID value, DWORD len) {
        auto *p = static_cast<unsigned char *>(OSLockObject(value.pool)) + value.block;
        std::vector<unsigned char> v(p, p + len);
        OSUnlockObject(value.pool);
        return v;
    }

    ScratchEnv env;
    DBHANDLE db = 0;
};

}  // namespace zvtest
