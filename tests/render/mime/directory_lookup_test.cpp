#include "render/mime/directory_lookup.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "mime_fixture.h"
#include "render/mime/directory_answers.h"
#include "support/directory_fixture.h"
#include "zvp/charset.h"
#include "zvp/status.h"

namespace {

class LookupTest : public MimeNoteTest {
protected:
    void SetUp() override {
        MimeNoteTest::SetUp();
        std::strcpy(session->priv->internet_domain, "acme.example");
        dir.AddPerson({"CN=Alice Smith/O=Acme"}, "alice@acme.example");
        dir.AddPerson({"CN=Carol Jones/O=Acme"}, "carol@acme.example");
        dir.AddPerson({"CN=Erin Bare/O=Acme"}, "");
        dir.AddPerson({"CN=Frank Mail/O=Acme"}, "Frank.Mail@acme.example");
    }

    // The SendTo item through the look-up with the given switches.
    std::string Field(const std::vector<std::string> &entries, WORD level, int groups, const char *header,
                      int journal = 0, int commonName = 0, WORD capacity = 1024, int *flag = nullptr) {
        SetList("SendTo", entries);
        // A dirty buffer: the length returned must cover only what the look-up wrote
        // (callers read back that many bytes and do not clear the buffer first).
        char out[1024];
        std::memset(out, '#', sizeof out - 1);
        out[sizeof out - 1] = '\0';
        int local = -1;
        WORD n = LookupItemForMultipleUsersInField(session.get(), nullptr, "$Users", note, "SendTo", "InternetAddress",
                                                   out, capacity, level, groups, 0, commonName, journal, header,
                                                   nullptr, flag ? flag : &local);
        EXPECT_EQ(n, std::strlen(out));
        return out;
    }

    zvtest::DirectoryFixture dir;
};

TEST_F(LookupTest, RecipientItemAsOneHeaderLine) {
    int flag = 0;
    EXPECT_EQ(Field({"CN=Alice Smith/O=Acme", "bob@example.com"}, 1, 0, "To", 0, 0, 1024, &flag),
              "To: alice@acme.example,bob@example.com");
    EXPECT_EQ(flag, 1);

    struct Case {
        std::vector<std::string> entries;
        WORD level;
        const char *expected;
    } cases[] = {
        // Level 0 only abbreviates canonical names.
        {{"CN=Alice Smith/O=Acme", "x@y.example"}, 0, "To: Alice Smith/Acme,x@y.example"},
        // Level 2 looks up dotted Internet addresses too; undotted ones stay as written.
        {{"frank.mail@ACME.example", "carol@localhost"}, 2, "To: Frank.Mail@acme.example,carol@localhost"},
        {{"frank.mail@ACME.example"}, 1, "To: frank.mail@ACME.example"},
        // Unknown names, and persons without an address, stay as written.
        {{"CN=Nobody Known/O=Acme", "CN=Erin Bare/O=Acme"}, 1, "To: CN=Nobody Known/O=Acme,CN=Erin Bare/O=Acme"},
        // Line breaks inside an entry cannot start a header line of their own.
        {{"evil@x.example\r\nBcc: spy@x.example"}, 0, "To: evil@x.example  Bcc: spy@x.example"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(Field(c.entries, c.level, 0, "To"), c.expected);
    }
}

// A text list whose value is cut short gives the entries that fit and reads nothing past
// its end: lengths running past the value, a count with no lengths, no count at all.
TEST_F(LookupTest, CutTextListsGiveTheEntriesThatFit) {
    struct Case {
        std::string value;  // after the type word
        const char *expected;
    } const cases[] = {
        {std::string("\x02\x00\x03\x00\x32\x00" "abc", 9), "To: abc"},
        {std::string("\x05\x00", 2), ""},
        {std::string("\x01", 1), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        NSFItemDelete(note, "SendTo", 6);
        Append("SendTo", TYPE_TEXT_LIST, c.value);
        char out[256] = "";
        const WORD n = LookupItemForMultipleUsersInField(session.get(), nullptr, "$Users", note, "SendTo",
                                                         "InternetAddress", out, sizeof out, 0, 0, 0, 0, 0, "To",
                                                         nullptr, nullptr);
        EXPECT_EQ(std::string(out, n), c.expected);
    }
}

// An entry longer than 256 bytes is cut at 256 bytes, at the start of a character: the
// entry's text read back holds whole characters only, from a text list and a text alike,
// whatever the width of its characters and wherever the 256th byte falls.
TEST_F(LookupTest, ALongEntryIsCutBetweenCharacters) {
    for (const std::string word : {"Привет", "日本語"}) {
        for (const size_t lead : {0, 1, 2}) {
            std::string utf8(lead, 'a');
            while (utf8.size() < 600) utf8 += word;
            char lmbcs[1024];
            const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(), static_cast<WORD>(utf8.size()), lmbcs,
                                       sizeof lmbcs);
            const std::string entry(lmbcs, n);
            for (const bool list : {true, false}) {
                SCOPED_TRACE(word + " after " + std::to_string(lead) + (list ? ", list" : ", text"));
                NSFItemDelete(note, "SendTo", 6);
                if (list)
                    SetList("SendTo", {entry});
                else
                    SetText("SendTo", entry);
                char out[1024] = "";
                int flag = 0;
                const WORD length = LookupItemForMultipleUsersInField(session.get(), nullptr, "$Users", note, "SendTo",
                                                                      "InternetAddress", out, sizeof out, 0, 0, 0, 0,
                                                                      0, "To", nullptr, &flag);
                // The entry is written in UTF-8: the characters of its first 256 LMBCS bytes.
                ASSERT_EQ(std::string(out, 4), "To: ");
                const std::string text(out + 4, length - 4);
                EXPECT_GT(text.size(), 200u);
                EXPECT_LT(text.size(), utf8.size());
                EXPECT_EQ(utf8.compare(0, text.size(), text), 0) << text;
                EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << text;
            }
        }
    }
}

TEST_F(LookupTest, ListAndCommonNameForms) {
    EXPECT_EQ(Field({"CN=Alice Smith/O=Acme", "Bob Jones <bob@x.example>"}, 0, 0, nullptr, 0, 1),
              "Alice Smith/Acme, Bob Jones");
    // Without a header name the list form opens with a blank, then ",".
    EXPECT_EQ(Field({"a@x.example", "b@x.example"}, 0, 0, nullptr), " a@x.example,b@x.example");
    // An entry that does not fit ends the list; the entries before it stay.
    EXPECT_EQ(Field({"a@x.example", std::string(60, 'z') + "@x.example", "b@x.example"}, 0, 0, "To", 0, 0, 60),
              "To: a@x.example");
    // A missing item leaves the output alone.
    char out[32] = "untouched";
    EXPECT_EQ(LookupItemForMultipleUsersInField(session.get(), nullptr, "$Users", note, "CopyTo", "InternetAddress",
                                                out, sizeof out, 1, 0, 0, 0, 0, "Cc", nullptr, nullptr),
              0);
    EXPECT_STREQ(out, "untouched");
}

TEST_F(LookupTest, CyclicGroupsInJournalModeGiveEachMemberOnce) {
    dir.AddGroup("Sales", {"CN=Alice Smith/O=Acme", "dave@ext.example", "Sales Inner"}, "sales@acme.example");
    dir.AddGroup("Sales Inner", {"CN=Carol Jones/O=Acme", "Sales", "CN=Nobody Known/O=Acme"});
    EXPECT_EQ(Field({"Sales"}, 1, 1, "Recipient", 1),
              "Recipient: alice@acme.example, Expanded: sales@acme.example\r\n"
              "Recipient: dave@ext.example, Expanded: sales@acme.example\r\n"
              "Recipient: carol@acme.example, Expanded: Sales_Inner@acme.example\r\n"
              "Recipient: CN=Nobody Known/O=Acme, Expanded: Sales_Inner@acme.example\r\n");

    // Straight to a FILE: every line goes there with LF line ends.
    SetList("SendTo", {"Sales"});
    int flag = 0;
    char out[512];
    std::string written = CaptureFile([&](FILE *file) {
        EXPECT_EQ(LookupItemForMultipleUsersInField(session.get(), nullptr, "$Users", note, "SendTo",
                                                    "InternetAddress", out, sizeof out, 1, 1, 0, 0, 1, "Recipient",
                                                    file, &flag),
                  0);
    });
    EXPECT_EQ(written,
              "Recipient: alice@acme.example, Expanded: sales@acme.example\n"
              "Recipient: dave@ext.example, Expanded: sales@acme.example\n"
              "Recipient: carol@acme.example, Expanded: Sales_Inner@acme.example\n"
              "Recipient: CN=Nobody Known/O=Acme, Expanded: Sales_Inner@acme.example\n"
              "\n");
}

TEST_F(LookupTest, GroupsInOneHeaderLine) {
    dir.AddGroup("Team", {"CN=Alice Smith/O=Acme", "dave@ext.example"});
    // A plain group name with the group switch gives its members.
    EXPECT_EQ(Field({"Team", "bob@example.com"}, 1, 1, "To"), "To: alice@acme.example,dave@ext.example,bob@example.com");
    // Reached through a qualifying name it gives no text, and the next entry still opens
    // the line with the header name.
    dir.AddGroup("Crew", {"CN=Carol Jones/O=Acme"});
    int flag = 0;
    EXPECT_EQ(Field({"CN=Crew", "bob@example.com"}, 1, 1, "To", 0, 0, 1024, &flag), "To: bob@example.com");
    EXPECT_EQ(flag, 1);
}

TEST_F(LookupTest, DeepNestingEnds) {
    // g0 contains g1 contains g2 ... each with one direct member.
    const int depth = 60;
    for (int i = 0; i < depth; ++i)
        dir.AddGroup("g" + std::to_string(i), {"m" + std::to_string(i) + "@x.example", "g" + std::to_string(i + 1)});
    SetList("SendTo", {"g0"});
    char out[256];
    int flag = 0;
    std::string written = CaptureFile([&](FILE *file) {
        LookupItemForMultipleUsersInField(session.get(), nullptr, "$Users", note, "SendTo", "InternetAddress", out,
                                          sizeof out, 0, 1, 0, 0, 1, "Recipient", file, &flag);
    });
    EXPECT_NE(written.find("Recipient: m0@x.example, Expanded: g0@acme.example\n"), std::string::npos);
    EXPECT_NE(written.find("Recipient: m23@x.example, Expanded: g23@acme.example\n"), std::string::npos);
    // Past the depth bound a group is left as written instead of expanded.
    EXPECT_NE(written.find("Recipient: g24, Expanded: g23@acme.example\n"), std::string::npos);
    EXPECT_EQ(written.find("m24@"), std::string::npos);
}

TEST_F(LookupTest, SingleNameStatuses) {
    char out[256];
    int flag = 0;
    EXPECT_EQ(LookupItemForUser(session.get(), nullptr, "$Users", "CN=Alice Smith/O=Acme", "InternetAddress", out,
                                sizeof out, 0, 0, 0, 0, "From", nullptr, nullptr, &flag, nullptr),
              LOOKUP_DONE);
    EXPECT_STREQ(out, "From: alice@acme.example");
    EXPECT_EQ(flag, 1);

    EXPECT_EQ(LookupItemForUser(session.get(), nullptr, "$Users", "CN=Nobody/O=Acme", "InternetAddress", out,
                                sizeof out, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              LOOKUP_NOT_RESOLVED);
    EXPECT_STREQ(out, " CN=Nobody/O=Acme");

    EXPECT_EQ(LookupItemForUser(session.get(), nullptr, "$Users", "CN=Alice Smith/O=Acme", "InternetAddress", out,
                                20, 0, 0, 0, 0, "From", nullptr, nullptr, nullptr, nullptr),
              LOOKUP_NO_ROOM);
    // Journal mode keeps the bare address of a mailbox.
    EXPECT_EQ(LookupItemForUser(session.get(), nullptr, "$Users", "\"Smith\" <x@y.example>", "InternetAddress", out,
                                sizeof out, 0, 0, 0, 1, "Sender", nullptr, nullptr, nullptr, nullptr),
              LOOKUP_NOT_RESOLVED);
    EXPECT_STREQ(out, "Sender: x@y.example\r\n");
}

// A name the directory does not hold is told from a directory that cannot be read (names.nsf
// replaced by a file that is no database): the first is 1028, the second the platform's
// status of the failure; both leave the name as written.
using DirectoryFailureTest = MimeNoteTest;

TEST_F(DirectoryFailureTest, ADirectoryThatCannotBeReadIsToldFromANameOutsideIt) {
    {
        zvtest::DirectoryFixture dir;
        dir.AddPerson({"CN=Alice Smith/O=Acme"}, "alice@acme.example");
    }
    char out[256];
    EXPECT_EQ(LookupItemForUser(session.get(), nullptr, "$Users", "CN=Nobody/O=Acme", "InternetAddress", out,
                                sizeof out, 0, 1, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              LOOKUP_NOT_RESOLVED);
    const std::string names = env.path("names.nsf");
    zvtest::WriteFile(names + ".new", std::string(8192, 'x'));
    ASSERT_EQ(std::rename((names + ".new").c_str(), names.c_str()), 0);
    ForgetDirectoryAnswers();  // a new run: the answers of the readable directory are not its
    for (const char *name : {"CN=Alice Smith/O=Acme", "CN=Nobody/O=Acme"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(LookupItemForUser(session.get(), nullptr, "$Users", name, "InternetAddress", out, sizeof out, 0, 1,
                                    0, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
                  ERR_NOT_DATABASE);
        EXPECT_STREQ(out, name);
    }
}

}  // namespace
