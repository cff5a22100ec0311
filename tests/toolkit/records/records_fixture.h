// A session and an unbound rich-text item for record-store tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "support/record_builder.h"
#include "support/scratch_env.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/session/session.h"

// Builds two layered test fixtures: the base owns a session and an item, and the derived one binds
// that item to a note in a scratch database. Tests store raw values with AppendValues, turn them
// into a record list with Load, then inspect it through Nodes and Segments or read the stored
// bytes back with Values. TearDown closes the note and database before the base destructor deletes
// the item.
class RecordsTest : public ::testing::Test {
protected:
    RecordsTest() : session(std::make_unique<ZADLsiSession>()) {
        session->InitializeProduct();
        item = new TavixRTItem(session.get());
    }
    ~RecordsTest() override {
        // Runs before the members are destroyed, so the session the item was built on still exists
        // here.
        delete item;
        debug_level = 0;
    }

    // Declared first, so it is set up before the session and outlives it.
    zvtest::ScratchEnv env;
    std::unique_ptr<ZADLsiSession> session;
    TavixRTItem *item;
};

inline zvtest::Bytes AsBytes(const BYTE *data, DWORD length) { return zvtest::Bytes(data, data + length); }

#include <cstring>
#include <string>
#include <vector>

#include "toolkit/records/body_context.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/status.h"

// A note in a scratch database with the item bound to its "Body".
class BodyTest : public RecordsTest {
protected:
    void SetUp() override {
        ASSERT_EQ(NSFDbCreate("records.nsf"), NOERROR);
        ASSERT_EQ(NSFDbOpen("records.nsf", &db), NOERROR);
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
        item->Handle = note;
        item->item_name = new char[5];
        std::memcpy(item->item_name, "Body", 5);
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when an assertion stops SetUp, so a handle still zero is
        // skipped.
        if (note) NSFNoteClose(note);
        if (db) NSFDbClose(db);
    }

    // Appends item values as written by the builder (type word first).
    void AppendValues(const std::vector<zvtest::Bytes> &values, const char *name = "Body", WORD type = TYPE_COMPOSITE) {
        // The type travels as an argument, so the leading two bytes are dropped: a 10-byte value
        // stores 8. A value shorter than two bytes would wrap the length.
        for (const auto &v : values)
            ASSERT_EQ(NSFItemAppend(note, 0, name, static_cast<WORD>(std::strlen(name)), type, v.data() + 2,
                                    static_cast<DWORD>(v.size() - 2)),
                      NOERROR);
    }

    // Loads the item's field as the item's current body (freed with the item).
    body_context *Load(DWORD drop = 0, DWORD plainView = 0, DWORD convertedView = 0) {
        body_context *body = StoreItemsAndRecords(item, drop, 1, nullptr, plainView, convertedView, 0, nullptr);
        // An earlier body is not released here; SaveAndReload cleans up the old one before calling
        // Load.
        item->priv->current_body = body;
        return body;
    }

    // Every value of the field, type word first.
    std::vector<zvtest::Bytes> Values(const char *name = "Body") {
        std::vector<zvtest::Bytes> out;
        BLOCKID itemId{}, value{};
        DWORD length = 0;
        WORD nameLength = static_cast<WORD>(std::strlen(name));
        STATUS s = NSFItemInfo(note, name, nameLength, &itemId, nullptr, &value, &length);
        while (s == NOERROR) {
            auto *p = static_cast<BYTE *>(OSLockObject(value.pool)) + value.block;
            // Copied while locked, because the pointer is only good until the unlock.
            out.emplace_back(p, p + length);
            OSUnlockObject(value.pool);
            s = NSFItemInfoNext(note, itemId, name, nameLength, &itemId, nullptr, &value, &length);
        }
        return out;
    }

    static std::vector<record_storage *> Nodes(body_context *body) {
        std::vector<record_storage *> out;
        // Passing null asks for the first record.
        for (record_storage *n = GetNextCDRecord(body, nullptr); n; n = GetNextCDRecord(body, n)) out.push_back(n);
        return out;
    }

    static std::vector<item_segment *> Segments(body_context *body) {
        std::vector<item_segment *> out;
        for (item_segment *s = body->first_segment; s; s = s->next) out.push_back(s);
        return out;
    }

    DBHANDLE db = 0;
    NOTEHANDLE note = 0;
};
