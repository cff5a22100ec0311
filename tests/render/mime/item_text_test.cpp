/*
 * Checks how GenerateBufferFromFieldValue turns a note's items into text. Each test stores items
 * on the fixture's note, calls the function with a prefix, separators and a default text, and
 * compares the output buffer. Small helpers build raw item values byte by byte, so list headers
 * and damaged values can be stored as they are. The tests cover repeated and absent items, value
 * types, and buffers too small for the text.
 */
#include "render/mime/item_text.h"

#include <string>

#include "mime_fixture.h"
#include "zvp/ods.h"
#include "zvp/time.h"

namespace {

using ItemTextTest = MimeNoteTest;

std::string Bytes(const void *data, size_t n) { return std::string(static_cast<const char *>(data), n); }

// List header of a range value: the count of single entries, then the count of pairs, with the
// values following in that order.
std::string Range(WORD entries, WORD ranges) {
    WORD header[2] = {entries, ranges};
    return Bytes(header, sizeof header);
}

std::string TimeText(const TIMEDATE &time) {
    char text[81];
    WORD n = 0;
    // Expected times come from the same conversion with default formats, so the cases hold no
    // fixed date text.
    ConvertTIMEDATEToText(nullptr, nullptr, &time, text, sizeof text, &n);
    return std::string(text, n);
}

TEST_F(ItemTextTest, EachItemAfterItsPrefix) {
    SetText("Keep", "x");
    Append("$MIMETrack", TYPE_TEXT, "Itemized by A on one");
    Append("$MIMETrack", TYPE_TEXT, "Routed by B");
    char out[4096];
    ASSERT_EQ(GenerateBufferFromFieldValue(note, "$MIMETrack", "X-MIMETrack: ", ";", "\r\n", "<Not successfully retrieved>",
                                           out, sizeof out),
              NOERROR);
    EXPECT_STREQ(out, "X-MIMETrack: Itemized by A on one\r\nX-MIMETrack: Routed by B");

    // An absent item still returns NOERROR, and neither the prefix nor the default "d" is written.
    std::strcpy(out, "untouched");
    EXPECT_EQ(GenerateBufferFromFieldValue(note, "Missing", "P: ", ";", "\r\n", "d", out, sizeof out), NOERROR);
    EXPECT_STREQ(out, "untouched");

    // The capacity holds, whatever the values.
    char small[12];
    // Twelve bytes hold 11 characters and the NUL, so the cut falls inside the prefix, before its
    // colon.
    EXPECT_EQ(GenerateBufferFromFieldValue(note, "$MIMETrack", "X-MIMETrack: ", ";", "\r\n", "d", small, sizeof small),
              NOERROR);
    EXPECT_STREQ(small, "X-MIMETrack");
}

TEST_F(ItemTextTest, ValuesByType) {
    TIMEDATE t1{{3600 * 100, 2460000}}, t2{{7200 * 100, 2460001}};
    double numbers[] = {1.5, 99};
    RFC822ITEMDESC descriptor{16, 10, 3, 12, 2, 5, 0};
    std::string rfc(16, '\0');
    void *at = rfc.data();
    ODSWriteMemory(&at, ODS_RFC822ITEMDESC, &descriptor, 1);
    // The descriptor's 3, 12, 2 and 5 are the lengths of "1.0", "MIME-Version", ": " and
    // "1.0\r\n". Appending may move the string's storage, so the descriptor is written through the
    // pointer first.
    rfc += "1.0MIME-Version: 1.0\r\n";

    struct Case {
        WORD type;
        std::string value;
        std::string expected;
    } cases[] = {
        {TYPE_TEXT, "one\r\ntwo\nthree", "one  two three"},
        {TYPE_NUMBER, Bytes(&numbers[0], 8), "1.5"},
        {TYPE_NUMBER_RANGE, Range(2, 0) + Bytes(numbers, 16), "1.5"},
        {TYPE_NUMBER_RANGE, Range(0, 0), ""},
        {TYPE_TIME, Bytes(&t1, 8), TimeText(t1)},
        {TYPE_TIME_RANGE, Range(2, 1) + Bytes(&t1, 8) + Bytes(&t2, 8) + Bytes(&t1, 8) + Bytes(&t2, 8),
         TimeText(t1) + ";" + TimeText(t2) + ";" + TimeText(t1) + " - " + TimeText(t2)},
        {TYPE_TIME_RANGE, Range(0, 1) + Bytes(&t1, 8) + Bytes(&t2, 8), TimeText(t1) + " - " + TimeText(t2)},
        {TYPE_RFC822_TEXT, rfc, "1.0"},
        {TYPE_COMPOSITE, std::string("\x81\x02", 2), "<Not successfully retrieved>"},
        // A damaged list stops where its texts end.
        {TYPE_TEXT_LIST, std::string("\x03\x00\x01\x00\x02\x00\x09\x00" "abc", 11), "a;bc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        // Items of one name add up, so the previous case's value must go first.
        NSFItemDelete(note, "V", 1);
        Append("V", c.type, c.value);
        char out[512];
        ASSERT_EQ(GenerateBufferFromFieldValue(note, "V", "", ";", "\r\n", "<Not successfully retrieved>", out,
                                               sizeof out),
                  NOERROR);
        EXPECT_EQ(std::string(out), c.expected);
    }
}

TEST_F(ItemTextTest, TextListWithinTheRoomLeft) {
    SetList("L", {"a", "bb", "c"});
    char out[64];
    ASSERT_EQ(GenerateBufferFromFieldValue(note, "L", "", "xy", "", "", out, sizeof out), NOERROR);
    EXPECT_STREQ(out, "axybbxyc");
    // Room 8 leaves out the entry that would not leave room for a separator after it.
    ASSERT_EQ(GenerateBufferFromFieldValue(note, "L", "", "xy", "", "", out, 8), NOERROR);
    // The full text has 8 characters and needs 9 bytes with its NUL; "c" is dropped together with
    // the separator before it.
    EXPECT_STREQ(out, "axybb");
}

}  // namespace
