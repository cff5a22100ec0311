/*
 * Checks the items a note gets when its mail is stored as native MIME: the version item byte for
 * byte, the message id and the source of its domain, the replaced body, the marker and tracking
 * items, and the layout of one body part. The settings in the scratch ini decide the id's domain
 * and the tracking text, so a test writes the ini before the call that is to read it. Raw values
 * are compared with their type word in front, so the expected bytes start there.
 */
#include "render/mime/native_mime_items.h"

#include <regex>
#include <set>
#include <string>

#include "mime_fixture.h"
#include "render/mime/mime_parts.h"
#include "support/directory_fixture.h"
#include "zvp/memory.h"

namespace {

class NativeItemsTest : public MimeNoteTest {
protected:
    // The first value of the item, type word first.
    std::string Value(const char *name, WORD *flags = nullptr) {
        // A missing item gives an empty string and leaves flags as the caller set them.
        BLOCKID item{}, value{};
        DWORD length = 0;
        if (NSFItemInfo(note, name, static_cast<WORD>(std::strlen(name)), &item, nullptr, &value, &length))
            return "";
        if (flags) NSFItemQuery(note, item, nullptr, 0, nullptr, flags, nullptr, nullptr, nullptr);
        // The value lies at an offset in its memory pool, and the address holds only while the
        // pool is locked, so the bytes are copied out before the unlock.
        auto *base = static_cast<const char *>(OSLockObject(value.pool));
        std::string out(base + value.block, length);
        OSUnlockObject(value.pool);
        return out;
    }
    // Formats an id straight into a buffer, not through the "$MessageID" item. Envelope 1 gives an
    // id that ends in the journal domain.
    std::string MessageId(int envelope = 0) {
        char id[MIME_MESSAGE_ID_SIZE];
        FormatMimeMessageId(session.get(), note, envelope, id, sizeof id);
        return id;
    }
};

TEST_F(NativeItemsTest, MimeVersionIsTheRfc822Item) {
    SetText("MIME_Version", "old");
    ASSERT_EQ(ReplaceMimeVersionItem(note), NOERROR);
    WORD flags = 0;
    const std::string value = Value("MIME_Version", &flags);
    // The explicit lengths keep the zero bytes, at which a plain literal would end. The lengths
    // count the text behind them: 3 for "1.0", then 12 for "MIME-Version", 2 for ": " and 5 for
    // "1.0" with its line end. These 22 characters and the 16 bytes before them make the 38
    // checked below, next to the type word's 2.
    const std::string expected = std::string("\x02\x05", 2) +                               // type 0x0502
                                 std::string("\x10\x00\x0A\x00\x00\x00\x03\x00", 8) +      // version, flags, native
                                 std::string("\x0C\x00\x02\x00\x05\x00\x00\x00", 8) +      // name, delimiter, body
                                 "1.0MIME-Version: 1.0\r\n";
    EXPECT_EQ(value.size(), 2u + 38);
    EXPECT_EQ(Hex(value), Hex(expected));
    EXPECT_EQ(flags, ITEM_SUMMARY);
}

TEST_F(NativeItemsTest, MessageIdNamesTheDomainAndIsUniquePerConversion) {
    // Both settings name a domain; the id must take ZUVOInternetDomain over Domain.
    env.writeIni("ZUVOInternetDomain=acme.example\nDomain=AcmeDomain\n");
    ASSERT_EQ(ReplaceMessageIdItem(session.get(), note, 0, 1), NOERROR);
    const std::string first = Text("$MessageID");
    EXPECT_TRUE(std::regex_match(first, std::regex("<OF[0-9A-F]{8}\\.[0-9A-F]{8}-ON[0-9A-F]{8}\\.[0-9A-F]+@acme\\.example>")))
        << first;
    EXPECT_STREQ(session->priv->internet_domain, "acme.example");

    // Kept unless asked to regenerate; every generated id differs, also within one hundredth.
    ASSERT_EQ(ReplaceMessageIdItem(session.get(), note, 0, 0), NOERROR);
    EXPECT_EQ(Text("$MessageID"), first);
    // A set drops duplicates, so a size of 200 means that no id came twice.
    std::set<std::string> ids;
    for (int i = 0; i < 200; ++i) ids.insert(MessageId());
    EXPECT_EQ(ids.size(), 200u);

    const std::string journal = MessageId(1);
    // The 2 counts the "@" before the domain and the ">" after it.
    EXPECT_EQ(journal.substr(journal.size() - std::strlen(MIME_JOURNAL_ID_DOMAIN) - 2),
              "@" MIME_JOURNAL_ID_DOMAIN ">");
}

TEST_F(NativeItemsTest, MessageIdDomainFallbacks) {
    struct Case {
        const char *ini;
        const char *ending;
    } cases[] = {
        {"Domain=AcmeDomain\n", "@AcmeDomain>"},
        {"", "@ZuvoLinks>"},
        {"ServerName=CN=Mail1/O=Acme\n", "@mail1.acme.example>"},
    };
    // The server entry is there in all three cases, but its host name is expected only where the
    // ini names that server.
    zvtest::DirectoryFixture dir;
    dir.AddServer("CN=Mail1/O=Acme", "mail1.acme.example");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ini);
        env.writeIni(c.ini);
        // Overwrites the domain the case before left in the session, so the ending matches only if
        // this case's ini was read anew.
        std::strcpy(session->priv->internet_domain, "xxx");
        ForgetServerHostName();  // each case a run of its own
        PrepareInternetDomain(session.get());
        const std::string id = MessageId();
        EXPECT_EQ(id.substr(id.size() - std::strlen(c.ending)), c.ending);
    }
}

TEST_F(NativeItemsTest, BeginReplacesTheBody) {
    SetText("Body", "rich text");
    // The two calls differ only in the last argument: with 1 the old body stays, with 0 it is
    // removed.
    ASSERT_EQ(BeginNativeMimeItems(session.get(), note, "Body", 0, 1, 1), NOERROR);
    EXPECT_TRUE(NSFItemIsPresent(note, "Body", 4));
    EXPECT_TRUE(NSFItemIsPresent(note, "$MessageID", 10));
    ASSERT_EQ(BeginNativeMimeItems(session.get(), note, "Body", 0, 1, 0), NOERROR);
    EXPECT_FALSE(NSFItemIsPresent(note, "Body", 4));
    EXPECT_TRUE(NSFItemIsPresent(note, "MIME_Version", 12));
}

TEST_F(NativeItemsTest, MarkersAndTracking) {
    env.writeIni("ZVPUserName=CN=Admin/O=Acme\n");
    ASSERT_EQ(WriteNativeMimeMarkers(note, "ProcName=router"), NOERROR);
    EXPECT_EQ(Text("$NoteHasNativeMIME"), "1");
    EXPECT_EQ(Text("$MsgTrackFlags"), "0");
    const std::string track = Text("$MIMETrack");
    const std::regex expected("Itemized by " + std::string(version_string_long) +
                              " in 'router' on Admin/Acme at \\d\\d:\\d\\d:\\d\\d\\.\\d\\d");
    EXPECT_TRUE(std::regex_match(track, expected)) << track;

    char text[MIME_TRACK_SIZE];
    // Searching backwards from position 0 can match only at the start, so this compares the prefix
    // and leaves out the time, which varies. Without a ProcName the "in" part is missing.
    FormatMimeTrack("", text, sizeof text);
    EXPECT_EQ(std::string(text).rfind("Itemized by " + std::string(version_string_long) + " on Admin/Acme at ", 0), 0u);
    env.writeIni("");
    // With no user name in the ini the process name is left out too, though ProcName is given.
    FormatMimeTrack("ProcName=router", text, sizeof text);
    EXPECT_EQ(std::string(text).rfind("Itemized by " + std::string(version_string_long) + " at ", 0), 0u);

    // Removes the item the first call wrote; otherwise its presence would say nothing about the
    // second call.
    NSFItemDelete(note, "$MIMETrack", 10);
    ASSERT_EQ(WriteNativeMimeMarkers(note, "MimeTrack=No"), NOERROR);
    EXPECT_FALSE(NSFItemIsPresent(note, "$MIMETrack", 10));
}

TEST_F(NativeItemsTest, PartItemLayout) {
    ASSERT_EQ(AppendMimePartItem(note, "Body", MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS, MIME_PART_BODY,
                                 "--b\r\n", "Content-Type: text/plain\r\n\r\n", "hello"),
              NOERROR);
    WORD flags = 0;
    // The byte count of 38 is the sum of boundary 5, headers 28 and body 5 ("hello"). Words are
    // stored low byte first, so 38 shows as "2600".
    const std::string value = Value("Body", &flags);
    EXPECT_EQ(flags, ITEM_SIGN | ITEM_SEAL);
    // Type 25; version 2; flags 3; part type 2; byte count 38; boundary 5; headers 28.
    EXPECT_EQ(Hex(value.substr(0, 22)), "1900" "0200" "03000000" "0200" "2600" "0500" "1c00" "0000" "00000000");
    mime_part_view part{};
    ASSERT_TRUE(ReadMimePartValue(reinterpret_cast<const BYTE *>(value.data()), value.size(), &part));
    EXPECT_EQ(part.boundary, "--b\r\n");
    EXPECT_EQ(part.headers, "Content-Type: text/plain\r\n\r\n");
    EXPECT_EQ(part.body, "hello");

    // A value claiming more than it holds reads only what is there.
    std::string damaged = value.substr(0, value.size() - 3);
    // The header still claims 38 bytes but 35 are left, so the loss falls on the body, which comes
    // last.
    ASSERT_TRUE(ReadMimePartValue(reinterpret_cast<const BYTE *>(damaged.data()), damaged.size(), &part));
    EXPECT_EQ(part.body, "he");
    // Ten bytes do not hold the 22 of type word and header, so there is nothing to read.
    EXPECT_FALSE(ReadMimePartValue(reinterpret_cast<const BYTE *>(damaged.data()), 10, &part));

    // The body alone is as large as the part buffer, so header and headers cannot fit beside it.
    EXPECT_EQ(AppendMimePartItem(note, "Body", MIME_PART_HAS_HEADERS, MIME_PART_BODY, "", "h",
                                 std::string(MIME_PART_BUFFER_SIZE, 'x')),
              ERR_ITEM_TOO_LARGE);
}

}  // namespace
