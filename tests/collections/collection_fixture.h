// A documents database with plain, categorised, empty, thread and folder views, a session,
// and helpers to look at what a collection holds and how a walk goes over it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "collections/collection.h"
#include "platform/db_fixture.h"
#include "support/record_builder.h"
#include "support/scratch_env.h"
#include "toolkit/session/session.h"
#include "zvp/cdrecords.h"
#include "zvp/database.h"
#include "zvp/design.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/view.h"

namespace zvtest {

inline bool SameUnid(const UNID &a, const UNID &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// 32 hexadecimal digits in the platform's text order.
inline std::string UnidText(const UNID &u) {
    char text[33];
    std::snprintf(text, sizeof text, "%.8X%.8X%.8X%.8X", u.File.Innards[1], u.File.Innards[0], u.Note.Innards[1],
                  u.Note.Innards[0]);
    return text;
}

inline UNID UnidOf(DBHANDLE db, NOTEID id) {
    ORIGINATORID oid{};
    NSFDbGetNoteInfo(db, id, &oid, nullptr, nullptr);
    return UNID{oid.File, oid.Note};
}

inline DBID IdOf(DBHANDLE db) {
    DBID id{};
    NSFDbIDGet(db, &id);
    return id;
}

// The UNIDs a walk delivers (GetNext(1) on the head, then GetNext(0) on each entry), and
// the entries it returned.
struct Walked {
    std::vector<UNID> unids;
    std::vector<tavix_collection *> entries;
};

inline Walked Walk(TavixCollection &c, int single = 1) {
    Walked w;
    tavix_collection *e = c.EntryHead ? c.EntryHead->GetNext(1, single) : nullptr;
    for (int guard = 0; e && guard < 10000; ++guard, e = e->GetNext(0, single)) {
        w.unids.push_back(e->link.Note);
        w.entries.push_back(e);
    }
    return w;
}

inline bool SameUnids(const std::vector<UNID> &a, const std::vector<UNID> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!SameUnid(a[i], b[i])) return false;
    return true;
}

// The UNIDs of the collection's entries in list order.
inline std::vector<UNID> EntryUnids(const TavixCollection &c) {
    std::vector<UNID> out;
    for (const tavix_collection *e = c.EntryHead; e; e = e->next) out.push_back(e->link.Note);
    return out;
}

// Gives a form a page colour ("$Info": a document record with the paper colour).
inline void ColourForm(DBHANDLE db, NOTEID id, BYTE red, BYTE green, BYTE blue) {
    NOTEHANDLE form = 0;
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &form), NOERROR);
    CDDOCUMENT info{};
    info.PaperColor = 1;
    info.PaperColorValue = COLOR_VALUE{COLOR_VALUE_FLAGS_ISRGB, red, green, blue, 0};
    RecordBuilder builder;
    builder.Add(SIG_CD_DOCUMENT, info);
    const Bytes value = builder.Canonical();
    EXPECT_EQ(NSFItemAppend(form, 0, "$Info", 5, TYPE_COMPOSITE, value.data(), value.size()), NOERROR);
    EXPECT_EQ(NSFNoteUpdate(form, 0), NOERROR);
    NSFNoteClose(form);
}

// Writes "$Links": the declared count (the number of links unless given), then the links.
inline void SetLinks(DBHANDLE db, NOTEID id, const std::vector<NOTELINK> &links, int declared = -1) {
    NOTEHANDLE n = 0;
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &n), NOERROR);
    std::string value;
    const WORD count = static_cast<WORD>(declared < 0 ? links.size() : static_cast<size_t>(declared));
    value.append(reinterpret_cast<const char *>(&count), sizeof count);
    for (const NOTELINK &l : links) value.append(reinterpret_cast<const char *>(&l), sizeof l);
    NSFItemDelete(n, "$Links", 6);
    ASSERT_EQ(NSFItemAppend(n, 0, "$Links", 6, TYPE_NOTELINK_LIST, value.data(), static_cast<DWORD>(value.size())),
              NOERROR);
    ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
    NSFNoteClose(n);
}

// Five documents a-e (categories A, A, A, B, B), a memo, a thread T1 > R1 > N1 and a topic T2,
// and the views over them:
//   Five      the five documents by Subject          Three  the documents of category A
//   Cats      categorised by Category, then Subject  Empty  no documents
//   Threads   topics with their responses            ($InBox) a folder holding the memo
//   "SELECT Form" a view whose name looks like a formula, holding the memo
class CollectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        session.InitializeProduct();
        const char *subjects[5] = {"a", "b", "c", "d", "e"};
        const char *categories[5] = {"A", "A", "A", "B", "B"};
        for (int i = 0; i < 5; ++i)
            docs[i] = db.Doc({{"Form", "Doc"}, {"Subject", subjects[i]}, {"Category", categories[i]}}, &unids[i]);
        memo = db.Doc({{"Form", "Memo"}, {"Subject", "budget review"}}, &memoUnid);
        t1 = db.Doc({{"Form", "Topic"}, {"Subject", "A"}}, &t1Unid);
        r1 = db.Doc({{"Form", "Reply"}, {"Subject", "A.1"}}, &r1Unid, &t1Unid);
        n1 = db.Doc({{"Form", "Reply"}, {"Subject", "A.1.1"}}, &n1Unid, &r1Unid);
        t2 = db.Doc({{"Form", "Topic"}, {"Subject", "B"}}, &t2Unid);

        const std::vector<ColumnSpec> bySubject = {{"Subject", "", 0x1, "Subject"}};
        db.View("Five", "", "SELECT Form = \"Doc\"", bySubject);
        db.View("Three", "", "SELECT Form = \"Doc\" & Category = \"A\"", bySubject);
        db.View("Cats", "", "SELECT Form = \"Doc\"",
                {{"Category", "", 0x3, "Category"}, {"Subject", "", 0x1, "Subject"}});
        db.View("Empty", "", "SELECT Form = \"None\"", bySubject);
        db.View("Threads", "", "SELECT Form = \"Topic\"", bySubject, 0x1);
        db.View("($InBox)", "F", "", bySubject, 0, {memoUnid});
        db.View("SELECT Form", "", "SELECT Form = \"Memo\"", bySubject);
    }

    // An open view collection of the fixture database (the caller or an entry closes it).
    HCOLLECTION OpenView(const char *name) {
        NOTEID viewId = 0;
        EXPECT_EQ(NIFFindDesignNoteExt(db.h(), name, NOTE_CLASS_VIEW, "*", &viewId, 0), NOERROR);
        HCOLLECTION view = 0;
        EXPECT_EQ(NIFOpenCollection(db.h(), db.h(), viewId, 0, 0, &view, nullptr, nullptr, nullptr, nullptr),
                  NOERROR);
        return view;
    }

    // A link to a document of the fixture database under its database ID.
    NOTELINK LinkTo(const UNID &unid) {
        NOTELINK link{};
        link.File = IdOf(db.h());
        link.Note = unid;
        return link;
    }

    std::vector<UNID> Docs(std::initializer_list<int> which) {
        std::vector<UNID> out;
        for (int i : which) out.push_back(unids[i]);
        return out;
    }

    ScratchEnv env;
    FixtureDb db{env, "docs.nsf"};
    ZADLsiSession session;
    NOTEID docs[5] = {}, memo = 0, t1 = 0, r1 = 0, n1 = 0, t2 = 0;
    UNID unids[5] = {}, memoUnid{}, t1Unid{}, r1Unid{}, n1Unid{}, t2Unid{};
};

}  // namespace zvtest
