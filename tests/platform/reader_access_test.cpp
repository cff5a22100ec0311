// Reader access: names lists and database handles opened for a user.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/names.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

using zvtest::StoreTest;

// Unpacks a names list into strings. The names sit back to back after the NAMES_LIST header, each
// ended by a NUL, so the walk steps strlen + 1 bytes and trusts NumNames for the end. The block
// must therefore be a well-formed list. The caller still owns the handle and frees it.
std::vector<std::string> NamesOf(DHANDLE h) {
    std::vector<std::string> out;
    auto *p = static_cast<const char *>(OSLockObject(h));
    NAMES_LIST head;
    std::memcpy(&head, p, sizeof head);
    const char *s = p + sizeof head;
    for (WORD i = 0; i < head.NumNames; ++i, s += std::strlen(s) + 1) out.emplace_back(s);
    OSUnlockObject(h);
    return out;
}

// The expected order is canonical, abbreviated, common. For "Ann Lee/Sales/Acme" the first part
// becomes CN, the middle OU and the last O. For a flat "Bob" the three forms coincide, so the list
// has one entry.
TEST(NamesList, HoldsCanonicalAbbreviatedAndCommonNameOnce) {
    struct Case {
        const char *user;
        std::vector<std::string> names;
    } cases[] = {
        {"CN=Bob/O=Acme", {"CN=Bob/O=Acme", "Bob/Acme", "Bob"}},
        {"Ann Lee/Sales/Acme", {"CN=Ann Lee/OU=Sales/O=Acme", "Ann Lee/Sales/Acme", "Ann Lee"}},
        {"Bob", {"Bob"}},
    };
    for (const Case &c : cases) {
        DHANDLE h = 0;
        // ASSERT rather than EXPECT, because NamesOf would otherwise lock a handle that was never
        // filled in.
        ASSERT_EQ(NSFBuildNamesList(c.user, 0, &h), NOERROR) << c.user;
        EXPECT_EQ(NamesOf(h), c.names) << c.user;
        OSMemFree(h);
    }
    // Starts nonzero so that the check below proves the failing call itself cleared the handle.
    DHANDLE h = 1;
    EXPECT_EQ(NSFBuildNamesList("", 0, &h), ERR_BAD_ARGUMENT);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(NSFBuildNamesList(std::string(300, 'x').c_str(), 0, &h), ERR_BUFFER_TOO_SMALL);
}

class ReaderAccess : public StoreTest {
protected:
    // A document whose reader items hold `readers` (none: no reader item at all).
    NOTEID Doc(const std::vector<const char *> &readers, WORD flags = ITEM_READERS | ITEM_SUMMARY,
               UNID *unid = nullptr) {
        NOTEHANDLE n = NewNote();
        NSFItemSetText(n, "Subject", "hello", 5);
        if (!readers.empty()) {
            // A text list: count, lengths, then the texts.
            std::string list;
            // Worked size: two names of 13 characters take 2 bytes of count, 2 + 2 of lengths and
            // 26 of text, 32 in all.
            WORD count = static_cast<WORD>(readers.size());
            list.append(reinterpret_cast<const char *>(&count), 2);
            for (const char *r : readers) {
                WORD len = static_cast<WORD>(std::strlen(r));
                list.append(reinterpret_cast<const char *>(&len), 2);
            }
            // A second loop, since all the lengths come before the first text. The texts carry no
            // terminators; only the lengths separate them.
            for (const char *r : readers) list += r;
            NSFItemAppend(n, flags, "$Readers", 8, TYPE_TEXT_LIST, list.data(), static_cast<DWORD>(list.size()));
        }
        NOTEID id = Save(n);
        if (unid) {
            ORIGINATORID oid;
            NSFNoteGetInfo(n, _NOTE_OID, &oid);
            *unid = UNID{oid.File, oid.Note};
        }
        NSFNoteClose(n);
        return id;
    }

    // Opens test.nsf with the names list built for `user`; the caller closes the handle. The
    // checks are EXPECT because gtest's ASSERT macros can't be used in a function that returns a
    // value.
    DBHANDLE OpenAs(const char *user) {
        DHANDLE names = 0;
        EXPECT_EQ(NSFBuildNamesList(user, 0, &names), NOERROR);
        DBHANDLE h = 0;
        EXPECT_EQ(NSFDbOpenExtended("test.nsf", 0, names, &h), NOERROR);
        OSMemFree(names);  // the handle keeps its own copy
        return h;
    }
};

TEST_F(ReaderAccess, NoteOpensRefuseUnlistedUsers) {
    UNID annOnly{}, both{}, open{}, plain{};
    NOTEID idAnn = Doc({"CN=Ann/O=Acme"}, ITEM_READERS | ITEM_SUMMARY, &annOnly);
    // Bob's entry is in lower case while he opens as "CN=Bob/O=Acme", so access here depends on
    // matching without regard to case.
    NOTEID idBoth = Doc({"CN=Ann/O=Acme", "cn=bob/o=acme"}, ITEM_READERS | ITEM_SUMMARY, &both);
    NOTEID idOpen = Doc({}, 0, &open);
    // Names in an item without the readers flag restrict nothing.
    NOTEID idPlain = Doc({"CN=Ann/O=Acme"}, ITEM_SUMMARY, &plain);

    DBHANDLE bob = OpenAs("CN=Bob/O=Acme");
    struct Case {
        NOTEID id;
        UNID unid;
        STATUS want;
    } cases[] = {{idAnn, annOnly, ERR_NOACCESS}, {idBoth, both, NOERROR}, {idOpen, open, NOERROR},
                 {idPlain, plain, NOERROR}};
    // The three ways to open a note, by id, extended and by UNID, must give the same answer for
    // each document.
    for (const Case &c : cases) {
        NOTEHANDLE n = 0;
        EXPECT_EQ(NSFNoteOpen(bob, c.id, 0, &n), c.want) << c.id;
        if (n) {
            char subject[16] = "";
            NSFItemGetText(n, "Subject", subject, sizeof subject);
            EXPECT_STREQ(subject, "hello");
            NSFNoteClose(n);
        } else {
            EXPECT_NE(c.want, NOERROR);
        }
        // Reset before each open, so a nonzero handle can only come from the call that follows.
        n = 0;
        EXPECT_EQ(NSFNoteOpenExt(bob, c.id, 0, &n), c.want) << c.id;
        if (n) NSFNoteClose(n);
        n = 0;
        EXPECT_EQ(NSFNoteOpenByUNID(bob, &c.unid, 0, &n), c.want) << c.id;
        EXPECT_EQ(n == 0, c.want != NOERROR);
        if (n) NSFNoteClose(n);
    }

    // A reopened handle keeps the user; a plain handle reads everything, as before.
    DBHANDLE again = 0;
    ASSERT_EQ(NSFDbReopen(bob, &again), NOERROR);
    NOTEHANDLE n = 0;
    EXPECT_EQ(NSFNoteOpen(again, idAnn, 0, &n), ERR_NOACCESS);
    EXPECT_EQ(NSFNoteOpen(db, idAnn, 0, &n), NOERROR);
    NSFNoteClose(n);
    NSFDbClose(again);
    NSFDbClose(bob);

    // Any listed name form grants access: the common name here.
    NOTEID idCommon = Doc({"Bob"});
    // The entry "Bob" matches neither the canonical nor the abbreviated form of this user, only
    // the last name in the list.
    DBHANDLE bob2 = OpenAs("Bob/Acme");
    n = 0;
    EXPECT_EQ(NSFNoteOpen(bob2, idCommon, 0, &n), NOERROR);
    NSFNoteClose(n);
    NSFDbClose(bob2);

    char text[128];
    OSLoadString(0, ERR_NOACCESS, text, sizeof text);
    EXPECT_STREQ(text, "You are not authorized to read this document");
}

TEST_F(ReaderAccess, OpenExtendedChecksItsArguments) {
    // A nonzero start shows that the refused open sets the handle to 0.
    DBHANDLE h = 7;
    EXPECT_EQ(NSFDbOpenExtended("test.nsf", 0, 0, &h), ERR_BAD_ARGUMENT);
    EXPECT_EQ(h, 0u);
    DHANDLE notAList = 0;
    ASSERT_EQ(OSMemAlloc(0, 2, &notAList), NOERROR);
    EXPECT_EQ(NSFDbOpenExtended("test.nsf", 0, notAList, &h), ERR_BAD_ARGUMENT);
    // A count that runs past the block.
    ASSERT_EQ(OSMemRealloc(notAList, 6), NOERROR);
    auto *p = static_cast<WORD *>(OSLockObject(notAList));
    // The six bytes hold a count of 3 at the start and "ab" in bytes 4 and 5, with no NUL after
    // it, so three names can't fit.
    p[0] = 3;
    std::memcpy(p + 2, "ab", 2);
    OSUnlockObject(notAList);
    EXPECT_EQ(NSFDbOpenExtended("test.nsf", 0, notAList, &h), ERR_BAD_ARGUMENT);
    OSMemFree(notAList);

    // The list is valid this time, so the missing file is what decides the status.
    DHANDLE names = 0;
    ASSERT_EQ(NSFBuildNamesList("CN=Bob/O=Acme", 0, &names), NOERROR);
    EXPECT_EQ(NSFDbOpenExtended("missing.nsf", 0, names, &h), ERR_NOEXIST);
    OSMemFree(names);
}

}  // namespace
