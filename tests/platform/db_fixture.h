// A scratch database with documents, views, folders and design notes for tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch_env.h"
#include "view_fixture.h"
#include "zvp/database.h"
#include "zvp/design.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"
#include "zvp/view.h"

namespace zvtest {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Writes test notes through the public API. Each note is created, filled with items and handed to
// Save, which stores and closes it, so callers keep ids and no note handles. Failed calls are
// reported as test failures but do not stop the helper.
class FixtureDb {
public:
    explicit FixtureDb(ScratchEnv &env, const std::string &name = "fixture.nsf") {
        EXPECT_EQ(NSFDbCreate(env.path(name).c_str()), NOERROR);
        // The bare name resolves only while the scratch folder is the data directory; the creation
        // above uses the full path.
        EXPECT_EQ(NSFDbOpen(name.c_str(), &h_), NOERROR);
    }
    // The same helpers on a database opened elsewhere, which stays open.
    explicit FixtureDb(DBHANDLE borrowed) : h_(borrowed), owned_(false) {}
    ~FixtureDb() {
        // After a failed open the handle is 0 and there is nothing to close.
        if (h_ && owned_) NSFDbClose(h_);
    }
    DBHANDLE h() const { return h_; }

    // A note of class `cls` with text items, optionally a response to `parent`.
    NOTEID Add(WORD cls, const Fields &texts, UNID *retUnid = nullptr, const UNID *parent = nullptr) {
        NOTEHANDLE n = 0;
        EXPECT_EQ(NSFNoteCreate(h_, &n), NOERROR);
        // A new note already counts as a document, so the class is set just for the others.
        if (cls != NOTE_CLASS_DOCUMENT) NSFNoteSetInfo(n, _NOTE_CLASS, &cls);
        // Lengths are passed as a WORD, so a value must stay below 65536 bytes.
        for (const auto &f : texts)
            EXPECT_EQ(NSFItemSetText(n, f.first.c_str(), f.second.data(), static_cast<WORD>(f.second.size())),
                      NOERROR);
        if (parent) AppendUnids(n, "$REF", {*parent});
        return Save(n, retUnid);
    }
    NOTEID Doc(const Fields &texts, UNID *retUnid = nullptr, const UNID *parent = nullptr) {
        return Add(NOTE_CLASS_DOCUMENT, texts, retUnid, parent);
    }
    NOTEID Design(WORD cls, const std::string &title, const std::string &flags) {
        return Add(cls, {{"$TITLE", title}, {"$Flags", flags}});
    }

    // A view (flags without 'F') or folder (flags with 'F', documents `refs`).
    NOTEID View(const std::string &title, const std::string &flags, const std::string &selection,
                const std::vector<ColumnSpec> &columns, WORD tableFlags = 0, const std::vector<UNID> &refs = {}) {
        NOTEHANDLE n = 0;
        EXPECT_EQ(NSFNoteCreate(h_, &n), NOERROR);
        WORD cls = NOTE_CLASS_VIEW;
        NSFNoteSetInfo(n, _NOTE_CLASS, &cls);
        NSFItemSetText(n, "$TITLE", title.data(), static_cast<WORD>(title.size()));
        NSFItemSetText(n, "$Flags", flags.data(), static_cast<WORD>(flags.size()));
        // Without a selection the note gets no formula item at all, rather than an empty one.
        if (!selection.empty()) {
            std::string f = Compiled(selection);
            // The 8 here and the 11 below are the lengths of the item names without a terminator,
            // and must change along with them.
            EXPECT_EQ(NSFItemAppend(n, ITEM_SUMMARY, "$FORMULA", 8, TYPE_FORMULA, f.data(), static_cast<DWORD>(f.size())),
                      NOERROR);
        }
        std::string vf = ViewFormatBytes(columns, tableFlags);
        EXPECT_EQ(NSFItemAppend(n, ITEM_SUMMARY, "$ViewFormat", 11, TYPE_VIEW_FORMAT, vf.data(),
                                static_cast<DWORD>(vf.size())),
                  NOERROR);
        if (!refs.empty()) AppendUnids(n, "$ZVFolderRefs", refs);
        return Save(n, nullptr);
    }

private:
    // Builds a reference list by hand: a 2-byte count, then the UNIDs as they lie in memory, so
    // two references make 2 + 2 * 16 = 34 bytes.
    static void AppendUnids(NOTEHANDLE n, const char *name, const std::vector<UNID> &unids) {
        std::string v;
        WORD count = static_cast<WORD>(unids.size());
        v.append(reinterpret_cast<const char *>(&count), 2);
        for (const UNID &u : unids) v.append(reinterpret_cast<const char *>(&u), sizeof u);
        EXPECT_EQ(NSFItemAppend(n, 0, name, static_cast<WORD>(strlen(name)), TYPE_NOTEREF_LIST, v.data(),
                                static_cast<DWORD>(v.size())),
                  NOERROR);
    }
    // Stores the note, reads its ids and closes it. The ids are read after the update and before
    // the close, since the handle must not be used afterwards.
    static NOTEID Save(NOTEHANDLE n, UNID *retUnid) {
        EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(n, _NOTE_ID, &id);
        if (retUnid) {
            // The UNID is the File and Note parts of the originator id, without its sequence data.
            ORIGINATORID oid{};
            NSFNoteGetInfo(n, _NOTE_OID, &oid);
            retUnid->File = oid.File;
            retUnid->Note = oid.Note;
        }
        NSFNoteClose(n);
        return id;
    }

    DBHANDLE h_ = 0;
    // False for a borrowed handle, which the destructor then leaves open for its owner.
    bool owned_ = true;
};

}  // namespace zvtest
