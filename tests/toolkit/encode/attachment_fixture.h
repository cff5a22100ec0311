// A database with one open note to attach files to, and a toolkit session.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/scratch_env.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/session/session.h"
#include "zvp/database.h"
#include "zvp/note.h"
#include "zvp/object.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

class AttachmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(NSFDbCreate("att.nsf"), NOERROR);
        ASSERT_EQ(NSFDbOpen("att.nsf", &db), NOERROR);
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
        session->InitializeProduct();
    }
    void TearDown() override {
        ZVPTestSetExtractFragmentSize(0);
        if (note) NSFNoteClose(note);
        if (db) NSFDbClose(db);
    }

    // Attaches content through the platform (encoding: host type | compression).
    void Attach(const std::string &name, const std::string &content, WORD encoding = 0, NOTEHANDLE to = 0) {
        zvtest::WriteFile(env.path("attach.tmp"), content);
        ASSERT_EQ(NSFNoteAttachFile(to ? to : note, "$FILE", 5, env.path("attach.tmp").c_str(), name.c_str(), encoding),
                  NOERROR);
    }

    // Attaches stored bytes under a file object of the test's making (RRV and name length
    // are filled in here).
    void AttachRaw(const std::string &name, const std::string &stored, FILEOBJECT object) {
        DWORD id = 0;
        ASSERT_EQ(NSFDbAllocObject(db, DWORD(stored.size()), NOTE_CLASS_DOCUMENT, 0, &id), NOERROR);
        ASSERT_EQ(WriteObjectBytes(db, id, 0, stored.data(), DWORD(stored.size())), NOERROR);
        object.RRV = id;
        ASSERT_EQ(AppendFileItem(note, object, name), NOERROR);
    }

    // Stored names of the note's attachments in item order.
    std::vector<std::string> Names(NOTEHANDLE of = 0) {
        std::vector<std::string> out;
        AttachmentCursor cursor(of ? of : note);
        while (cursor.Next())
            if (cursor.valid()) out.emplace_back(cursor.name());
        return out;
    }

    // Content of an attachment as the platform extracts it ("" when missing).
    std::string Content(const std::string &name, NOTEHANDLE of = 0) {
        BLOCKID item;
        if (FindAttachmentItem(of ? of : note, name.c_str(), WORD(name.size()), &item, nullptr)) return "";
        std::string path = env.path("extracted.tmp");
        if (NSFNoteExtractFile(of ? of : note, item, path.c_str(), nullptr)) return "";
        return zvtest::ReadFile(path);
    }

    zvtest::ScratchEnv env;
    std::unique_ptr<ZADLsiSession> session = std::make_unique<ZADLsiSession>();
    DBHANDLE db = 0;
    NOTEHANDLE note = 0;
};
