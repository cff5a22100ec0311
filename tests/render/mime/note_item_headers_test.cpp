/*
 * Checks how the items of a note are written as header lines. A name starting with "X_" becomes
 * the header's own name with dashes for underscores; another name goes into a name parameter of
 * X-Notes-Item. The expected text follows the order in which the items were appended.
 */
#include "render/mime/note_item_headers.h"

#include <string>

#include "mime_fixture.h"

namespace {

using NoteItemHeadersTest = MimeNoteTest;

TEST_F(NoteItemHeadersTest, ItemsOfTheNoteAsHeaderLines) {
    SetText("Subject", "left out");
    // Differs from the skipped "Subject" by one letter, so names must be compared whole.
    SetText("Subjects", "kept");
    Append("X_Cost_Center", TYPE_TEXT, "42", ITEM_SUMMARY);
    Append("X_Flagged", TYPE_TEXT, "yes", ITEM_SUMMARY | ITEM_SIGN);
    Append("Body", TYPE_COMPOSITE, std::string("\x81\x02", 2));
    Append("Received", TYPE_TEXT, "from x");
    double count = 3.5;
    ASSERT_EQ(NSFItemSetNumber(note, "Count", &count), NOERROR);
    SetList("Tags", {"a", "b"});
    Append("Secret", TYPE_TEXT, "v", ITEM_SEAL);
    // The line break comes out as two spaces, so the value cannot start a header line of its own.
    Append("Injected", TYPE_TEXT, "x\r\nBcc: spy@x.example");
    // 72 characters, cut to 64 in the output: "X-" and 62 letters.
    const std::string longName = "X_" + std::string(70, 'n');
    Append(longName.c_str(), TYPE_TEXT, "long");
    // Of the 300 characters 200 are written.
    Append("Long", TYPE_TEXT, std::string(300, 'v'));

    std::string text = CaptureFile([&](FILE *file) { EXPECT_EQ(DumpFieldsToMIME(note, file), NOERROR); });
    EXPECT_EQ(text, "X-Notes-Item: kept;\n name=Subjects\n"
                    "X-Cost-Center: 42\n"
                    "X-Flagged: yes;\n flags=1\n"
                    "X-Notes-Item: 3.5;\n name=Count\n"
                    "X-Notes-Item: a,b;\n name=Tags\n"
                    "X-Notes-Item: v;\n flags=2; name=Secret\n"
                    "X-Notes-Item: x  Bcc: spy@x.example;\n name=Injected\n"
                    "X-" + std::string(62, 'n') + ": long\n"
                    "X-Notes-Item: " + std::string(200, 'v') + ";\n name=Long\n");
}

TEST_F(NoteItemHeadersTest, NoteWithoutItemsWritesNothing) {
    std::string text = CaptureFile([&](FILE *file) { EXPECT_EQ(DumpFieldsToMIME(note, file), NOERROR); });
    EXPECT_EQ(text, "");
}

}  // namespace
