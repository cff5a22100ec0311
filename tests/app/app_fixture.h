// A scratch data directory with one database and helpers for mail notes in tests of the
// application layer.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/context.h"
#include "app/hold_mail.h"
#include "app/zv_allocation.h"
#include "platform/view_fixture.h"
#include "support/note_items.h"
#include "support/record_builder.h"
#include "support/scratch_env.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/search.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"
#include "zvp/time.h"

namespace zvtest {

// Marks a mail in a box as held for the task, as the library holds it.
inline void HoldForTask(NOTEHANDLE n) {
    JobContext holder{};
    PreloadContext preload{};
    holder.preload = &preload;
    stop_mail_in_mailbox(&holder, n, 1);
}

class AppFixture : public ::testing::Test {
protected:
    explicit AppFixture(const std::string &iniLines = "") : env(iniLines) {
        EXPECT_EQ(NSFDbCreate(env.path("mail/user.nsf").c_str()), 0);
        EXPECT_EQ(NSFDbOpen("mail/user.nsf", &db), 0);
        job.preload = &settings;
        job.db = db;
    }
    ~AppFixture() override {
        ZVPTestFailNoteUpdate(0, 0);
        TavixZVDeallocateAndFreeAll(&job);
        for (NOTEHANDLE n : notes) NSFNoteClose(n);
        for (DBHANDLE d : databases) NSFDbClose(d);
        if (db) NSFDbClose(db);
    }

    // A further new database under the data directory, closed with the fixture.
    DBHANDLE NewDatabase(const std::string &path) {
        DBHANDLE d = 0;
        EXPECT_EQ(NSFDbCreate(env.path(path).c_str()), 0);
        EXPECT_EQ(NSFDbOpen(path.c_str(), &d), 0);
        databases.push_back(d);
        return d;
    }

    // Re-reads the settings from a new NOTES.INI.
    void Configure(const std::string &iniLines) {
        env.writeIni(iniLines);
        InitializePreloadContext(&settings, 1);
    }

    // A view "title" of every document sorted by Subject, saved in the database.
    void SubjectView(const char *title = "BySubject") {
        NOTEHANDLE v = NewNote();
        WORD viewClass = NOTE_CLASS_VIEW;
        NSFNoteSetInfo(v, _NOTE_CLASS, &viewClass);
        SetText(v, "$TITLE", title);
        SetText(v, "$Flags", "");
        const std::string format = zvtest::ViewFormatBytes({{"Subject", "", 0x1}}, 0);
        ASSERT_EQ(NSFItemAppend(v, ITEM_SUMMARY, "$ViewFormat", 11, TYPE_VIEW_FORMAT, format.data(),
                                static_cast<DWORD>(format.size())),
                  0);
        ASSERT_EQ(NSFNoteUpdate(v, 0), 0);
    }

    // Makes the note a sent memo from Ann to Bob with the Subject and this rich-text Body.
    static void SentMemo(NOTEHANDLE n, const std::string &subject, const zvtest::RecordBuilder &body) {
        SetText(n, "Form", "Memo");
        SetText(n, "Subject", subject);
        SetText(n, "From", "CN=Ann Lee/O=Acme");
        SetText(n, "SendTo", "bob@example.com");
        TIMEDATE posted;
        OSCurrentTIMEDATE(&posted);
        EXPECT_EQ(NSFItemSetTime(n, "PostedDate", &posted), NOERROR);
        for (const zvtest::Bytes &value : body.Items())
            EXPECT_EQ(NSFItemAppend(n, 0, "Body", 4, TYPE_COMPOSITE, value.data() + 2,
                                    static_cast<DWORD>(value.size() - 2)),
                      NOERROR);
    }

    // A new unsaved note in the database, closed with the fixture.
    NOTEHANDLE NewNote() {
        NOTEHANDLE n = 0;
        EXPECT_EQ(NSFNoteCreate(db, &n), 0);
        notes.push_back(n);
        return n;
    }
    static void HoldForTask(NOTEHANDLE n) { zvtest::HoldForTask(n); }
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

    // The saved documents of a database, opened (closed with the fixture).
    std::vector<NOTEHANDLE> Documents(DBHANDLE database) {
        std::vector<NOTEID> ids;
        NSFSearch(
            database, NULLHANDLE, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr,
            [](void *ctx, SEARCH_MATCH *match, ITEM_TABLE *) -> STATUS {
                static_cast<std::vector<NOTEID> *>(ctx)->push_back(match->ID.NoteID);
                return NOERROR;
            },
            &ids, nullptr);
        std::vector<NOTEHANDLE> documents;
        for (NOTEID id : ids) {
            NOTEHANDLE n = 0;
            EXPECT_EQ(NSFNoteOpen(database, id, 0, &n), 0);
            notes.push_back(n);
            documents.push_back(n);
        }
        return documents;
    }

    // The text of every item of the name, in order (a list as its entries joined by ';').
    static std::vector<std::string> ItemTexts(NOTEHANDLE n, const char *name) {
        std::vector<std::string> out;
        for (const std::string &value : ItemValues(n, name)) {
            WORD type = 0;
            if (value.size() >= 2) std::memcpy(&type, value.data(), 2);
            std::string text;
            if (type == TYPE_TEXT) text = value.substr(2);
            const void *list = value.data();
            for (WORD i = 0; type == TYPE_TEXT_LIST && i < ListGetNumEntries(list, TRUE); ++i) {
                char *entry = nullptr;
                WORD entryLength = 0;
                ListGetText(list, TRUE, i, &entry, &entryLength);
                text += (i ? ";" : "") + std::string(entry, entryLength);
            }
            out.push_back(text);
        }
        return out;
    }

    ScratchEnv env;
    DBHANDLE db = 0;
    PreloadContext settings{};
    JobContext job{};
    std::vector<NOTEHANDLE> notes;
    std::vector<DBHANDLE> databases;
};

}  // namespace zvtest
