/*
 * Checks the text functions for distinguished names and mail addresses, which need no database or
 * environment. Tables of inputs and expected results cover the ordinary forms, and single calls
 * then cover short buffers, limited input lengths and null arguments. The two groups treat a short
 * buffer differently: the name calls report the cut, the address call cuts a long domain and still
 * succeeds.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zvp/names.h"
#include "zvp/status.h"

namespace {

using DnCall = STATUS (*)(DWORD, const char *, const char *, char *, WORD, WORD *);

// Runs either conversion with ample room. The length starts at 999, so the comparison with strlen
// proves that the call sets it and leaves out the NUL.
std::string Dn(DnCall call, const char *name, STATUS expect = NOERROR) {
    char out[256];
    WORD len = 999;
    EXPECT_EQ(call(0, nullptr, name, out, sizeof out, &len), expect) << name;
    EXPECT_EQ(len, std::strlen(out));
    return out;
}

}  // namespace

TEST(Names, AbbreviateAndCanonicalize) {
    struct Case {
        const char *canonical, *abbreviated;
    } cases[] = {
        {"CN=Alice Smith/OU=Sales/O=Acme/C=US", "Alice Smith/Sales/Acme/US"},
        {"CN=Alice Smith/O=Acme", "Alice Smith/Acme"},
        {"cn=Bob/ou=East/o=Acme", "Bob/East/Acme"},
        {"CN=Carol/OU=A/OU=B/O=Acme", "Carol/A/B/Acme"},
        {"Dave", "Dave"},
        {"", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Dn(DNAbbreviate, c.canonical), c.abbreviated);
        EXPECT_EQ(Dn(DNAbbreviate, c.abbreviated), c.abbreviated);  // no '=': unchanged
        EXPECT_EQ(Dn(DNCanonicalize, c.canonical), c.canonical);    // already canonical
    }
    EXPECT_EQ(Dn(DNCanonicalize, "Alice Smith/Acme"), "CN=Alice Smith/O=Acme");
    EXPECT_EQ(Dn(DNCanonicalize, "Carol/A/B/Acme"), "CN=Carol/OU=A/OU=B/O=Acme");
    EXPECT_EQ(Dn(DNCanonicalize, "Alice / Acme"), "CN=Alice/O=Acme");
    EXPECT_EQ(Dn(DNCanonicalize, "CN=Alice/Acme"), "CN=Alice/O=Acme");  // missing keys filled in
    EXPECT_EQ(Dn(DNCanonicalize, "Dave"), "Dave");
    // Only the first '=' ends the key, so the value "A=B" keeps its own.
    EXPECT_EQ(Dn(DNAbbreviate, "CN=A=B/O=X"), "A=B/X");
    EXPECT_EQ(Dn(DNAbbreviate, "CN=Alice Smith/ O=Acme"), "Alice Smith/Acme");

    // Cut results: never past the buffer, reported.
    char small[6];
    // Filled with 'z' so that a missing terminating NUL would show in the string comparisons.
    std::memset(small, 'z', sizeof small);
    WORD len = 0;
    // Six bytes hold five characters and the NUL: "Alice Smith/Acme" becomes "Alice", and the
    // length is that of the cut text, not the 16 of the full one.
    EXPECT_EQ(DNAbbreviate(0, nullptr, "CN=Alice Smith/O=Acme", small, sizeof small, &len), ERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(small, "Alice");
    EXPECT_EQ(len, 5);
    EXPECT_EQ(DNCanonicalize(0, nullptr, "Alice/Acme", small, sizeof small, &len), ERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(small, "CN=Al");
    // A null name still empties the buffer, which held "CN=Al" until now.
    EXPECT_EQ(DNAbbreviate(0, nullptr, nullptr, small, sizeof small, &len), ERR_BAD_ARGUMENT);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(DNCanonicalize(0, nullptr, "x", nullptr, 0, nullptr), ERR_BAD_ARGUMENT);
}

// The split is at the last '@' and nothing else is interpreted: quotes, angle brackets and display
// names stay in the parts. Without an '@' the whole text is the local part.
TEST(Names, MailAddressParts) {
    struct Case {
        const char *address, *local, *domain;
    } cases[] = {
        {"jdoe@example.com", "jdoe", "example.com"},
        {"\"a@b\"@example.org", "\"a@b\"", "example.org"},  // the last '@'
        {"John Doe <jdoe@example.com>", "John Doe <jdoe", "example.com>"},
        {"jdoe@example.com \"", "jdoe", "example.com \""},
        {"no-at-sign", "no-at-sign", ""},
        {"trailing@", "trailing", ""},
        {"@lead", "", "lead"},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        char local[64], domain[33];
        EXPECT_EQ(MailParseMailAddress(c.address, static_cast<WORD>(std::strlen(c.address)), local, sizeof local,
                                       domain, sizeof domain),
                  NOERROR);
        EXPECT_STREQ(local, c.local) << c.address;
        EXPECT_STREQ(domain, c.domain) << c.address;
    }
    // Domains longer than the room are cut to 32 characters; only `len` bytes are read.
    char domain[33];
    std::memset(domain, 'z', sizeof domain);
    const char *longAddress = "x@abcdefghij.abcdefghij.abcdefghij.example.com";
    // The domain has 44 characters; the 33-byte buffer takes 32 and the NUL. The local part is not
    // wanted here, hence null and 0.
    EXPECT_EQ(MailParseMailAddress(longAddress, 200, nullptr, 0, domain, sizeof domain), NOERROR);
    EXPECT_EQ(std::string(domain), std::string(longAddress + 2, 32));
    char local[8];
    // The first 8 bytes are "jdoe@exa", so the domain ends at "exa" although the string goes on.
    EXPECT_EQ(MailParseMailAddress("jdoe@example.com", 8, local, sizeof local, domain, sizeof domain), NOERROR);
    EXPECT_STREQ(local, "jdoe");
    EXPECT_STREQ(domain, "exa");
    EXPECT_EQ(MailParseMailAddress(nullptr, 5, local, sizeof local, domain, sizeof domain), ERR_BAD_ARGUMENT);
    EXPECT_STREQ(local, "");
}
