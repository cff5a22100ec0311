/*
 * Checks the helpers that turn user, group and server names into mail address text, comparing
 * return values and the exact characters left in the buffer. StripToAddress, CompressGroupName and
 * FixUpLtGt rewrite the caller's buffer, so every case starts from a writable copy and not from a
 * literal. The name tests need no surroundings. The host name tests do: GetServerHostName takes a
 * server name from the settings in ScratchEnv and its host from the directory that
 * DirectoryFixture fills.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "render/mime/address_text.h"
#include "support/directory_fixture.h"
#include "support/scratch_env.h"

using zvtest::DirectoryFixture;
using zvtest::ScratchEnv;

TEST(AddressText, AbbreviateAndCommonName) {
    // With a null destination the name is shortened in place, and the result is the new length: 11
    // for "Alice Smith", 1 for the slash, 4 for "Acme".
    char name[256] = "CN=Alice Smith/O=Acme";
    EXPECT_EQ(AbbreviateName(name, nullptr, sizeof name), 16);
    EXPECT_STREQ(name, "Alice Smith/Acme");

    char dest[256];
    char canonical[] = "CN=Alice Smith/OU=Sales/O=Acme/C=US";
    EXPECT_EQ(CommonName(canonical, dest, sizeof dest), 11);
    EXPECT_STREQ(dest, "Alice Smith");
    EXPECT_STREQ(canonical, "CN=Alice Smith/OU=Sales/O=Acme/C=US");  // source kept
    char plain[] = "Alice Smith";
    EXPECT_EQ(CommonName(plain, dest, sizeof dest), 11);
    EXPECT_STREQ(dest, "Alice Smith");

    // The result holds at most size - 1 characters.
    char small[6];
    char other[] = "CN=Alice Smith/O=Acme";
    EXPECT_EQ(AbbreviateName(other, small, sizeof small), 5);
    EXPECT_STREQ(small, "Alice");

    // A null source and a zero size both return 0 without writing even a terminator, so the old
    // text must survive both calls.
    std::strcpy(dest, "keep");
    EXPECT_EQ(AbbreviateName(nullptr, dest, sizeof dest), 0);
    EXPECT_EQ(AbbreviateName(other, dest, 0), 0);
    EXPECT_STREQ(dest, "keep");
}

TEST(AddressText, QuotedStringsAndBlanksAsPythonReadsThem) {
    // Expected values as Python's email.utils.parseaddr gives them: the display name for
    // mode 1, the address for mode 0.
    struct Case {
        const char *text, *name, *address;
    } cases[] = {
        {R"("Alice \"The Boss\" Smith" <a@b.c>)", R"(Alice "The Boss" Smith)", "a@b.c"},
        {R"("a<b" <x@y.z>)", "a<b", "x@y.z"},
        {"Alice < a@b.c >", "Alice", "a@b.c"},
        {R"("a\\b" <c@d.e>)", R"(a\b)", "c@d.e"},
        {R"("Alice \"x<y\"" <a@b.c>)", R"(Alice "x<y")", "a@b.c"},
        {R"("Doe <sales>" <jdoe@acme.example>)", "Doe <sales>", "jdoe@acme.example"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Each mode destroys the text it reads, so name and address are taken from separate
        // copies.
        char name[256], address[256];
        std::strcpy(name, c.text);
        std::strcpy(address, c.text);
        EXPECT_EQ(StripToAddress(name, 1), 1);
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(StripToAddress(address, 0), 1);
        EXPECT_STREQ(address, c.address);
    }
}

TEST(AddressText, StripToAddress) {
    struct Case {
        const char *text;
        int mode;
        int result;
        const char *after;
    } cases[] = {
        {"John Doe <jdoe@acme.example>", 0, 1, "jdoe@acme.example"},
        {"jdoe@acme.example", 0, 0, "jdoe@acme.example"},
        {"\"Doe <sales>\" <jdoe@acme.example>", 0, 1, "jdoe@acme.example"},
        {"\"John Doe\"<jdoe@acme.example>", 0, 1, "jdoe@acme.example"},
        {"<jdoe@acme.example>", 0, 1, "jdoe@acme.example"},
        {"a <first> b <second>", 0, 1, "first"},
        {"\"unterminated <x@y>", 0, 0, "\"unterminated <x@y>"},
        {"\"John Doe\" <jdoe@acme.example>", 1, 1, "John Doe"},
        {"  John Doe  <jdoe@acme.example>", 1, 1, "John Doe"},
        {"jdoe@acme.example", 1, 1, "jdoe"},
        {"@acme.example", 1, 1, "@acme.example"},
        {"<jdoe@acme.example> ", 1, 1, "<jdoe@acme.example>"},
        {" <jdoe@acme.example>", 1, 0, " <jdoe@acme.example>"},
        {"<jdoe@acme.example>", 1, 1, "<jdoe@acme.example>"},
        {"\"Doe, John; Sales\" <j@d.example>", 1, 1, "Doe, John  Sales"},
        {"\"Doe; John\" <j@d.example>", 1, 1, "Doe; John"},
        {"\"  \" <j@d.example>", 1, 0, "\"  \" <j@d.example>"},
        {"jdoe>rest", 1, 1, "jdoe"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " mode " + std::to_string(c.mode));
        char buf[256];
        std::strcpy(buf, c.text);
        EXPECT_EQ(StripToAddress(buf, c.mode), c.result);
        EXPECT_STREQ(buf, c.after);
    }
    char empty[1] = "";
    EXPECT_EQ(StripToAddress(empty, 1), 0);
    EXPECT_EQ(StripToAddress(nullptr, 0), 0);
    // Six characters replace six, so the length stays 255, the longest text that is still handled.
    std::string longText(255, 'a');
    longText.replace(0, 6, "x <y> ");
    std::string tooLong = longText + "a";
    EXPECT_EQ(StripToAddress(longText.data(), 0), 1);  // 255 characters: handled
    EXPECT_EQ(StripToAddress(tooLong.data(), 0), 0);   // 256: left alone
    EXPECT_EQ(tooLong.size(), 256u);
}

TEST(AddressText, CompressGroupName) {
    char name[] = "Sales Team's";
    EXPECT_EQ(CompressGroupName(name), name);
    EXPECT_STREQ(name, "Sales_Teams");
    // Blanks become underscores; hyphens, digits and underscores stay; the ampersand, the
    // parentheses and the byte above ASCII are dropped.
    char mixed[] = "R&D-West (EU) \x82quipe_2";
    EXPECT_STREQ(CompressGroupName(mixed), "RD-West_EU_quipe_2");
    EXPECT_EQ(CompressGroupName(nullptr), nullptr);
    std::string longName(300, 'g');
    EXPECT_EQ(std::strlen(CompressGroupName(longName.data())), 256u);
}

TEST(AddressText, FixUpLtGt) {
    // The text grows in place and no size is passed, so the caller must provide the room: 23
    // characters become 39 here, as each quote adds 5 and each bracket adds 3.
    char buf[64] = "John \"JD\" <j@d.example>";
    EXPECT_EQ(FixUpLtGt(buf), buf);
    EXPECT_STREQ(buf, "John &quot;JD&quot; &lt;j@d.example&gt;");
    // An ampersand is not escaped.
    char amp[16] = "a & b";
    EXPECT_STREQ(FixUpLtGt(amp), "a & b");
    char edge[16] = "<>";
    EXPECT_STREQ(FixUpLtGt(edge), "&lt;&gt;");
    char empty[1] = "";
    EXPECT_STREQ(FixUpLtGt(empty), "");
    EXPECT_EQ(FixUpLtGt(nullptr), nullptr);
}

TEST(AddressText, ServerHostName) {
    ScratchEnv env("ServerName=CN=Mail1/O=Acme\nMailServer=CN=Hub/O=Acme\n");
    DirectoryFixture dir;
    dir.AddServer("CN=Mail1/O=Acme", "mail1.acme.example");
    dir.AddServer("CN=Hub/O=Acme", "hub.acme.example");
    dir.AddServer("CN=Bare/O=Acme", "");

    char host[256] = "keep";
    EXPECT_EQ(GetServerHostName(host, sizeof host), 1);
    EXPECT_STREQ(host, "mail1.acme.example");
    // A host that does not fit is cut to size - 1 characters and still counts as found.
    char small[6];
    EXPECT_EQ(GetServerHostName(small, sizeof small), 1);
    EXPECT_STREQ(small, "mail1");

    // KitType=1 makes MailServer the source instead of ServerName, and the rewritten settings take
    // effect on the next call.
    env.writeIni("KitType=1\nServerName=CN=Mail1/O=Acme\nMailServer=CN=Hub/O=Acme\n");
    EXPECT_EQ(GetServerHostName(host, sizeof host), 1);
    EXPECT_STREQ(host, "hub.acme.example");

    // Four ways to find no host: a server with an empty host, one the directory lacks, KitType=1
    // without MailServer, and no settings. Each must leave the buffer alone.
    for (const char *ini : {"ServerName=CN=Bare/O=Acme\n", "ServerName=CN=Unknown/O=Acme\n", "KitType=1\n", ""}) {
        SCOPED_TRACE(ini);
        env.writeIni(ini);
        std::strcpy(host, "keep");
        EXPECT_EQ(GetServerHostName(host, sizeof host), 0);
        EXPECT_STREQ(host, "keep");
    }
}

TEST(AddressText, ServerHostNameWithoutDirectory) {
    // The server is configured but no directory is set up, so the look-up returns 0 and keeps the
    // buffer.
    ScratchEnv env("ServerName=CN=Mail1/O=Acme\n");
    char host[64] = "keep";
    EXPECT_EQ(GetServerHostName(host, sizeof host), 0);
    EXPECT_STREQ(host, "keep");
}
