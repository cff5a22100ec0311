#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/directory_fixture.h"
#include "support/other_user.h"
#include "support/scratch_env.h"
#include "zvp/addin.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/names.h"
#include "zvp/status.h"
#include "zvp/note.h"
#include "zvp/testhooks.h"
#include "zvp/time.h"

using zvtest::DirectoryFixture;
using zvtest::ScratchEnv;

namespace {

// Packs strings NUL-terminated one after another, as the look-up takes them.
std::string Pack(const std::vector<std::string> &parts) {
    std::string out;
    for (const std::string &p : parts) out += p + '\0';
    return out;
}

// One look-up, its buffer locked for the life of the object.
struct Lookup {
    Lookup(const std::string &space, const std::vector<std::string> &names, const std::vector<std::string> &items)
        : Lookup(std::vector<std::string>{space}, names, items) {}
    Lookup(const std::vector<std::string> &spaces, const std::vector<std::string> &names,
           const std::vector<std::string> &items) {
        std::string s = Pack(spaces), n = Pack(names), i = Pack(items);
        status = NAMELookup2(nullptr, 0, static_cast<WORD>(spaces.size()), s.data(), static_cast<WORD>(names.size()),
                             n.data(), static_cast<WORD>(items.size()), i.data(), &handle);
        if (status == 0) buffer = OSLockObject(handle);
    }
    ~Lookup() {
        if (handle) {
            OSUnlockObject(handle);
            OSMemFree(handle);
        }
    }
    // The match entries of the n-th name.
    std::vector<void *> Matches(int n) {
        void *name = nullptr;
        WORD count = 0;
        for (int i = 0; i <= n; ++i) name = NAMELocateNextName2(buffer, name, &count);
        std::vector<void *> out;
        for (void *m = NAMELocateNextMatch2(buffer, name, nullptr); m; m = NAMELocateNextMatch2(buffer, name, m))
            out.push_back(m);
        EXPECT_EQ(out.size(), count);
        return out;
    }
    STATUS status = 0;
    DHANDLE handle = 0;
    void *buffer = nullptr;
};

std::string Text(void *match, WORD item, WORD value = 0) {
    char buf[300];
    return NAMEGetTextItem2(match, item, value, buf, sizeof buf) == 0 ? std::string(buf) : std::string("<none>");
}

class NamesLookup : public ::testing::Test {
protected:
    void SetUp() override {
        alice = dir.AddPerson({"CN=Alice Smith/OU=Sales/O=Acme", "Alice Smith", "asmith"}, "alice@acme.example",
                              {"ally"});
        sales = dir.AddGroup("Sales Team", {"CN=Alice Smith/OU=Sales/O=Acme", "bob@partner.example"});
        mail1 = dir.AddServer("CN=Mail1/O=Acme", "mail1.acme.example");
        dir.Add("Memo", {{"FullName", {"Alice Smith"}}});  // not a directory form
    }
    ScratchEnv env;
    DirectoryFixture dir;
    NOTEID alice = 0, sales = 0, mail1 = 0;
};

}  // namespace

TEST_F(NamesLookup, PersonIsFoundByEveryFormOfItsNames) {
    for (const char *key : {"CN=Alice Smith/OU=Sales/O=Acme", "alice smith/sales/acme", "ALICE SMITH", "asmith",
                            "Ally", "Alice@Acme.Example"}) {
        SCOPED_TRACE(key);
        Lookup l("$Users", {key}, {"Form", "InternetAddress"});
        ASSERT_EQ(l.status, 0);
        std::vector<void *> m = l.Matches(0);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(Text(m[0], 0), "Person");
        EXPECT_EQ(Text(m[0], 1), "alice@acme.example");
    }
}

TEST_F(NamesLookup, GroupsAndServersAndTheServerNameSpace) {
    Lookup group("$Users", {"sales team"}, {"Form", "Members"});
    std::vector<void *> g = group.Matches(0);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(Text(g[0], 0), "Group");
    EXPECT_EQ(Text(g[0], 1, 0), "CN=Alice Smith/OU=Sales/O=Acme");
    EXPECT_EQ(Text(g[0], 1, 1), "bob@partner.example");
    EXPECT_EQ(Text(g[0], 1, 2), "<none>");

    for (const char *key : {"CN=Mail1/O=Acme", "Mail1/Acme", "mail1"}) {
        SCOPED_TRACE(key);
        Lookup users("$Users", {key}, {"SMTPFullHostDomain"});
        ASSERT_EQ(users.Matches(0).size(), 1u);
        Lookup servers("($ServersLookup)", {key}, {"SMTPFullHostDomain"});
        std::vector<void *> s = servers.Matches(0);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(Text(s[0], 0), "mail1.acme.example");
    }
    // Persons and groups are not servers.
    EXPECT_TRUE(Lookup("($ServersLookup)", {"asmith"}, {"Form"}).Matches(0).empty());
    EXPECT_TRUE(Lookup("($ServersLookup)", {"Sales Team"}, {"Form"}).Matches(0).empty());
}

TEST_F(NamesLookup, SeveralNamesMatchesInNoteIdOrderAndNoMatch) {
    NOTEID second = dir.AddPerson({"CN=Alice Smith/O=Other"}, "alice@other.example");
    Lookup l("$Users", {"nobody", "Alice Smith"}, {"InternetAddress"});
    ASSERT_EQ(l.status, 0);
    EXPECT_TRUE(l.Matches(0).empty());
    std::vector<void *> m = l.Matches(1);
    ASSERT_EQ(m.size(), 2u);  // both persons' common name is "Alice Smith"
    EXPECT_LT(alice, second);
    EXPECT_EQ(Text(m[0], 0), "alice@acme.example");
    EXPECT_EQ(Text(m[1], 0), "alice@other.example");
    // Past the last name.
    void *n1 = NAMELocateNextName2(l.buffer, nullptr, nullptr);
    void *n2 = NAMELocateNextName2(l.buffer, n1, nullptr);
    WORD count = 7;
    EXPECT_EQ(NAMELocateNextName2(l.buffer, n2, &count), nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(NamesLookup, FirstNameSpaceWithAMatchAnswers) {
    Lookup l(std::vector<std::string>{"($ServersLookup)", "$Users"}, {"asmith", "mail1"}, {"Form"});
    ASSERT_EQ(l.status, 0);
    EXPECT_EQ(l.Matches(0).size(), 1u);  // not a server: found in "$Users"
    EXPECT_EQ(l.Matches(1).size(), 1u);  // found once, in the server name space
}

TEST_F(NamesLookup, ItemsMissingValuesAndRawValues) {
    Lookup l("$Users", {"asmith"}, {"Form", "JobTitle", "FullName"});
    std::vector<void *> m = l.Matches(0);
    ASSERT_EQ(m.size(), 1u);
    char buf[8];
    EXPECT_EQ(NAMEGetTextItem2(m[0], 1, 0, buf, sizeof buf), ERR_NOT_FOUND);  // no such item
    EXPECT_EQ(NAMEGetTextItem2(m[0], 3, 0, buf, sizeof buf), ERR_NOT_FOUND);  // no such index
    EXPECT_EQ(NAMEGetTextItem2(m[0], 0, 1, buf, sizeof buf), ERR_NOT_FOUND);  // one value only
    EXPECT_EQ(NAMEGetTextItem2(m[0], 2, 0, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "CN=Alic");  // cut to the buffer
    char form[8];
    EXPECT_EQ(NAMEGetTextItem2(m[0], 0, 0, form, 7), 0);
    EXPECT_STREQ(form, "Person");

    WORD type = 0, size = 0;
    EXPECT_EQ(NAMELocateItem2(m[0], 1, &type, &size), nullptr);
    auto *value = static_cast<const BYTE *>(NAMELocateItem2(m[0], 2, &type, &size));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(type, TYPE_TEXT_LIST);
    EXPECT_EQ(value[0] | value[1] << 8, TYPE_TEXT_LIST);
    EXPECT_EQ(value[2] | value[3] << 8, 3);  // three entries
    EXPECT_GT(size, 2 + 2 + 3 * 2);
}

TEST_F(NamesLookup, FailuresAndNoLeaks) {
    DWORD live = ZVPTestLiveMemoryHandles();
    EXPECT_EQ(Lookup("People", {"asmith"}, {"Form"}).status, ERR_BAD_VALUE);
    EXPECT_EQ(NAMELookup2(nullptr, 0, 1, "$Users", 1, "asmith", 0, "", nullptr), ERR_BAD_ARGUMENT);
    { Lookup l("$Users", {"asmith"}, {"Form"}); }
    EXPECT_EQ(ZVPTestLiveMemoryHandles(), live);
    // Walks refuse pointers that are not look-up entries.
    char junk[64] = {};
    EXPECT_EQ(NAMELocateNextName2(junk, nullptr, nullptr), nullptr);
    EXPECT_EQ(NAMELocateNextMatch2(junk, junk, nullptr), nullptr);
    EXPECT_EQ(NAMEGetTextItem2(junk, 0, 0, junk, sizeof junk), ERR_NOT_FOUND);
}

TEST_F(NamesLookup, SeesChangesSinceThePreviousLookup) {
    auto count = [](const char *key) { return Lookup("$Users", {key}, {"Form"}).Matches(0).size(); };
    EXPECT_EQ(count("ally"), 1u);
    NOTEHANDLE note = 0;
    ASSERT_EQ(NSFNoteOpen(dir.db(), alice, 0, &note), 0);
    ASSERT_EQ(NSFItemSetText(note, "ShortName", "al", 2), 0);
    ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
    NSFNoteClose(note);
    EXPECT_EQ(count("ally"), 0u);
    EXPECT_EQ(count("al"), 1u);

    EXPECT_EQ(count("sales team"), 1u);
    ASSERT_EQ(NSFNoteDelete(dir.db(), sales, 0), 0);
    EXPECT_EQ(count("sales team"), 0u);

    // A clock set back must not hide later saves.
    TIMEDATE past{};
    ZVPMakeTIMEDATE(2001, 1, 1, 0, 0, 0, 0, &past);
    ZVPTestFixClock(&past);
    dir.AddPerson({"CN=Carol Jones/O=Acme"}, "carol@acme.example");
    EXPECT_EQ(count("carol jones"), 1u);
    ZVPTestFixClock(nullptr);
    EXPECT_EQ(count("carol jones"), 1u);
}

TEST(NamesLookupDirectory, MissingDirectoryFails) {
    ScratchEnv env;
    DHANDLE h = 0;
    EXPECT_EQ(NAMELookup2("", 0, 1, "$Users", 1, "x", 1, "Form", &h), ERR_NOEXIST);
    EXPECT_EQ(h, 0u);
}

// The directory stays open from one look-up to the next, and still answers with what
// another process saved in it meanwhile; once it is gone the look-up says so.
TEST(NamesLookupDirectory, KeptOpenBetweenLookUpsYetCurrent) {
    ScratchEnv env;
    { DirectoryFixture dir; dir.AddPerson({"CN=Alice Smith/O=Acme"}, "alice@acme.example"); }
    const std::string path = env.path("names.nsf");
    auto address = [](const char *key) {
        Lookup l("$Users", {key}, {"InternetAddress"});
        std::vector<void *> m = l.status ? std::vector<void *>() : l.Matches(0);
        return m.size() == 1 ? Text(m[0], 0) : "<" + std::to_string(m.size()) + " matches>";
    };
    const DWORD before = ZVPTestDbOpenCount(path.c_str());
    EXPECT_EQ(address("alice smith"), "alice@acme.example");
    EXPECT_EQ(address("Alice Smith/Acme"), "alice@acme.example");

    const pid_t child = fork();
    if (child == 0) {
        { DirectoryFixture dir; dir.AddPerson({"CN=Bob Jones/O=Acme"}, "bob@acme.example"); }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(address("bob jones"), "bob@acme.example");
    EXPECT_EQ(ZVPTestDbOpenCount(path.c_str()) - before, 1u);

    // No directory at all: the look-up says so.
    ASSERT_EQ(unlink(path.c_str()), 0);
    DHANDLE h = 0;
    EXPECT_EQ(NAMELookup2("", 0, 1, "$Users", 1, "x", 1, "Form", &h), ERR_NOEXIST);
}

// While the look-up keeps the directory open, another process changes it in place (its
// change stays in the directory's log), then the file is replaced by a copy edited
// elsewhere: the look-up answers from the new file, which keeps what was put in it.
TEST(NamesLookupDirectory, ReplacedFileIsReadWithoutTheOldLog) {
    ScratchEnv env;
    NOTEID alice = 0;
    {
        DirectoryFixture dir;
        alice = dir.AddPerson({"CN=Alice Smith/O=Acme"}, "alice@first.example");
    }
    auto address = [] {
        Lookup l("$Users", {"alice smith"}, {"InternetAddress"});
        std::vector<void *> m = l.status ? std::vector<void *>() : l.Matches(0);
        return m.size() == 1 ? Text(m[0], 0) : "<" + std::to_string(m.size()) + " matches>";
    };
    EXPECT_EQ(address(), "alice@first.example");
    ASSERT_EQ(zvtest::SetTextElsewhere("names.nsf", alice, "InternetAddress", "alice@in-place.example"), "");
    EXPECT_EQ(address(), "alice@in-place.example");

    // The copy holds what the file itself holds (the change in place is still in the log),
    // edited and closed by another process, then renamed over the directory.
    std::filesystem::copy_file(env.path("names.nsf"), env.path("copy.nsf"));
    ASSERT_EQ(zvtest::SetTextElsewhere("copy.nsf", alice, "InternetAddress", "alice@replaced.example"), "");
    ASSERT_FALSE(std::filesystem::exists(env.path("copy.nsf-wal")));
    ASSERT_EQ(rename(env.path("copy.nsf").c_str(), env.path("names.nsf").c_str()), 0);
    EXPECT_EQ(address(), "alice@replaced.example");

    // Another process reads the new file as it was put there, and so does this one once it
    // has closed everything and opens the file again.
    EXPECT_EQ(zvtest::InAnotherProcess([alice]() -> std::string {
        DBHANDLE db = 0;
        NOTEHANDLE note = 0;
        char text[64] = "";
        if (NSFDbOpen("names.nsf", &db) || NSFNoteOpen(db, alice, 0, &note)) return "not read";
        NSFItemGetText(note, "InternetAddress", text, sizeof text);
        return text;
    }),
              "alice@replaced.example");
    ZVPTerminate();
    EXPECT_EQ(address(), "alice@replaced.example");
    ZVPTerminate();
    char check[64] = "";
    EXPECT_EQ(ZVPTestCheckDatabase(env.path("names.nsf").c_str(), check, sizeof check), NOERROR);
    EXPECT_STREQ(check, "ok");
    DBHANDLE db = 0;
    NOTEHANDLE note = 0;
    ASSERT_EQ(NSFDbOpen("names.nsf", &db), NOERROR);
    ASSERT_EQ(NSFNoteOpen(db, alice, 0, &note), NOERROR);
    char text[64] = "";
    NSFItemGetText(note, "InternetAddress", text, sizeof text);
    EXPECT_STREQ(text, "alice@replaced.example");
    NSFNoteClose(note);
    NSFDbClose(db);
}
