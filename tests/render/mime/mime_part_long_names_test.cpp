// A mail converted in place whose attachment is stored under a name longer than 255 bytes:
// its stored parts name that attachment whole, and their export carries its bytes.
#include <string>

#include "conversion_fixture.h"
#include "render/mime/mime_part_export.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/session/charsets.h"
#include "zvp/charset.h"

namespace {

// The explicit length keeps the NUL inside the literal, which a plain C string would end at; with
// the filler the attachment has 2017 bytes.
const std::string kBytes = std::string("id;name\r\n1;\xC3\xA9\0tail", 17) + std::string(2000, 'x');

class LongStoredNames : public ItemExportTest {};

TEST_F(LongStoredNames, ConvertedMailExportsTheAttachmentWhole) {
    std::string utf8;
    // 42 emoji of 4 bytes and ".csv" make 172 bytes of UTF-8, so the name passes 255 only once
    // converted to LMBCS.
    for (int i = 0; i < 42; ++i) utf8 += "\xF0\x9F\x98\x80";  // 😀
    utf8 += ".csv";
    std::string stored(utf8.size() * 3 + 1, '\0');
    // Starts with room for 3 bytes per UTF-8 byte, then shrinks to the length the conversion
    // returned, so no padding stays in the name.
    stored.resize(ConvertToLMBCS(nullptr, utf8.data(), static_cast<WORD>(utf8.size()), stored.data(),
                                 static_cast<WORD>(stored.size()), NLS_CS_UTF8));
    ASSERT_GT(stored.size(), 255u);
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, stored.c_str(), kBytes.data(),
                                                static_cast<DWORD>(kBytes.size())),
              NOERROR);
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("See");
    // The size plus one takes in the string's terminating NUL, so the record holds the name ended.
    b.HotspotBegin(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, std::string_view(stored.data(), stored.size() + 1))
        .Text("file")
        .HotspotEnd(SIG_CD_HOTSPOTEND);
    b.Paragraph();
    Bind(b);
    item->ConvertToMIME("Body", nullptr, nullptr, "HTML", nullptr, 0, nullptr, 0, nullptr);
    ASSERT_EQ(item->last_error, 0);

    const std::string path = env.path("converted.eml");
    FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // No blank line ends these headers: the exported parts continue the header block.
    std::fputs("From: a@x.example\nSubject: converted\nMIME-Version: 1.0\n", file);
    EXPECT_EQ(ExportMimePartsToFile(session.get(), note, "Body", file, 0), NOERROR);
    // Closing flushes the buffered output before Python opens the file.
    std::fclose(file);
    if (!HavePython()) GTEST_SKIP() << "no python3";
    static const char kScript[] =
        "import sys, email, email.policy\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
        "for p in m.walk():\n"
        "    if p.get_content_disposition() == 'attachment':\n"
        "        print(p.get_filename(), (p.get_payload(decode=True) or b'').hex())\n";
    std::string hex;
    // Unsigned, so that 0xC3 indexes digits 12 and 3 and not a negative place.
    for (const unsigned char c : kBytes) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    // Comparing the whole output also proves that there is exactly one attachment.
    EXPECT_EQ(RunPythonScript("python3", kScript, path), utf8 + " " + hex + "\n");
}

}  // namespace
