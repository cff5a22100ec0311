/*
 * Stores hand-built MIME parts as "Body" items of a note, has them decoded, and compares the
 * resulting text byte for byte. AddPart must run before each extraction, and NSFItemDelete between
 * cases, because parts under one item name accumulate. Extract wraps ExtractMimePart and owns its
 * buffer, while the rich-text tests call ExtractMimeTextPart directly and free the buffer
 * themselves. Besides text and status, a decode leaves its charset note in the global
 * replacementproperties, so that is checked right after the extraction it belongs to.
 */
#include "render/mime/mime_extract.h"

#include <random>
#include <string>

#include "mime_fixture.h"
#include "toolkit/session/charsets.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/encode/attachments.h"
#include "zvp/memory.h"

namespace {

using namespace std::string_literals;

constexpr DWORD kHeaders = MIME_PART_HAS_HEADERS;

class ExtractTest : public MimeNoteTest {
protected:
    // The decoded text of the note's body for the type; "" when nothing was decoded.
    std::string Extract(const char *type, STATUS *status = nullptr) {
        // Starts null because a call can succeed and still hand back no buffer; the pointer, not
        // the status, tells whether text was decoded.
        char *text = nullptr;
        DWORD length = 0;
        STATUS s = ExtractMimePart(note, "Body", type, &text, &length, nullptr);
        if (status) *status = s;
        // Built from the reported length, since decoded text holds NUL bytes as line breaks and a
        // C-string copy would stop at the first one.
        std::string out = text ? std::string(text, length) : "";
        if (text) {
            // The terminator lies just past the counted length, so the decoder has to allocate at
            // least length + 1 bytes.
            EXPECT_EQ(text[length], '\0');
        }
        // The buffer passes to the caller and is released with delete[], which also accepts the
        // null left when nothing was decoded.
        delete[] text;
        return out;
    }
};

// Asking for HTML when only plain text exists converts it: the line end becomes " <br />" with no
// NUL after it, and the tab becomes three &nbsp;. A type that no part can supply, such as
// image/png, gives ERR_NOT_FOUND.
TEST_F(ExtractTest, HtmlAskedFromPlainTextGivesLineBreaks) {
    AddPart(kHeaders, MIME_PART_PROLOG, "", "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n", "");
    AddPart(MIME_PART_HAS_BOUNDARY | kHeaders, MIME_PART_BODY, "--b\r\n",
            "Content-Type: text/plain; charset=us-ascii\r\n\r\n", "Line one\r\nLine two\tend");
    AddPart(MIME_PART_HAS_BOUNDARY, MIME_PART_EPILOG, "--b--\r\n", "", "");
    // Non-zero at first, so NOERROR below can only have come from the call.
    STATUS status = 1;
    EXPECT_EQ(Extract("text/html", &status), "Line one <br />Line two&nbsp;&nbsp;&nbsp;end");
    EXPECT_EQ(status, NOERROR);
    EXPECT_STREQ(replacementproperties, "Charset='us-ascii'");
    EXPECT_EQ(Extract("image/png", &status), "");
    EXPECT_EQ(status, ERR_NOT_FOUND);
}

TEST_F(ExtractTest, TransferEncodingsAndCharsets) {
    struct Case {
        const char *name;
        std::string headers;
        std::string body;
        // Literals with an embedded NUL need the s suffix, or the string would end at that NUL. In
        // the first case a literal CRLF becomes space plus NUL, an encoded =0D=0A a bare NUL and a
        // tab three spaces; =C3=A9 stays as UTF-8, while the lone =E9 turns into &eacute; and =85
        // into &#133;.
        std::string text;
        // Expected replacementproperties: the part's own charset when its bytes are kept, utf-8
        // when they were translated, and empty when no charset was named or the name was not
        // passed on.
        const char *properties;
    } cases[] = {
        {"utf-8 quoted-printable", "Content-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n",
         "caf=C3=A9 =E9 =85 soft=\r\nbreak=0D=0Anext\r\nline\t.", "caf\xC3\xA9 &eacute; &#133; softbreak\0next \0line   ."s,
         "Charset='UTF-8'"},
        {"no charset counts as utf-8", "Content-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n",
         "=EF=BB=BFx=C3=A9", "x\xC3\xA9", ""},
        {"latin-1 translated", "Content-Type: text/html; charset=ISO-8859-1; format=flowed\r\n"
                               "Content-Transfer-Encoding: quoted-printable\r\n\r\n",
         "caf=E9", "caf\xC3\xA9", "Charset='utf-8'"},
        // So does a set the platform's table does not name (UTF-16 without a mark is
        // big-endian).
        {"utf-16 translated", "Content-Type: text/html; charset=\"utf-16\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n",
         "=00=E9=00a=00=0D=00=0A=00b", "\xC3\xA9" "a \0\0b"s, "Charset='utf-8'"},
        {"koi8-r translated", "Content-Type: text/html; charset=csKOI8R\r\n\r\n", "\xF0\xD2", "\xD0\x9F\xD1\x80",
         "Charset='utf-8'"},
        {"long charset name not passed on",
         "Content-Type: text/html; charset=x-a-charset-name-of-thirty\r\n\r\n", "a\xE9", "a\xE9", ""},
        {"base64 text", "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n",
         "SGVsbG8NCldvcmxkCSE=\r\n", "Hello <br />\0World\t!"s, ""},
        {"binary", "Content-Type: text/html\r\nContent-Transfer-Encoding: binary\r\n\r\n", "a\r\nb\xE9", "a\0b\xE9"s,
         ""},
        {"8-bit html", "Content-Type: text/html; charset=utf-8\r\n\r\n", "\xEF\xBB\xBFhi\r\n\xE9\xC3\xA9\x85",
         "hi \0&eacute;\xC3\xA9&#133;"s, "Charset='utf-8'"},
        // Only the transfer-encoding field decides, not a later header that names a word.
        {"encoding read from its own field", "Content-Transfer-Encoding: 7bit\r\nContent-Type: text/html; name=binary\r\n\r\n",
         "a\r\nb", "a \0b"s, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the previous case's part would still be in the note and could answer
        // instead. The 4 is the length of "Body".
        NSFItemDelete(note, "Body", 4);
        AddPart(kHeaders, MIME_PART_BODY, "", c.headers, c.body);
        // Only the base64 case is plain text. Asked for as text/plain, its line end gives " <br
        // />" followed by a NUL, and its tab is kept.
        EXPECT_EQ(Hex(Extract(c.headers.find("text/plain") != std::string::npos ? "text/plain" : "text/html")),
                  Hex(c.text));
        EXPECT_STREQ(replacementproperties, c.properties);
    }
}

// A plain-text part as rich text takes it: line breaks (NUL) for line ends of any kind,
// tabs kept, no markup, every character set translated into LMBCS.
TEST_F(ExtractTest, PlainTextAsRichText) {
    struct Case {
        const char *name;
        std::string headers;
        std::string body;
        // Expected bytes are LMBCS, where é is 0x82 and ü is 0x81 whichever charset they came
        // from. Unlike the HTML path, a literal line end leaves no space before its NUL.
        std::string text;
    } cases[] = {
        {"line ends and tabs", "Content-Type: text/plain; charset=us-ascii\r\n\r\n", "a\r\nb\rc\nd\te<br>&amp;",
         "a\0b\0c\0d\te<br>&amp;"s},
        {"utf-8 without charset, its mark dropped", "Content-Type: text/plain\r\n\r\n", "\xEF\xBB\xBF" "caf\xC3\xA9",
         "caf\x82"},
        {"utf-8 in an ascii part", "Content-Type: text/plain; charset=ascii\r\n\r\n", "\xC3\xBC", "\x81"},
        {"quoted-printable latin-1", "Content-Type: text/plain; charset=ISO-8859-1\r\nContent-Transfer-Encoding: "
                                     "quoted-printable\r\n\r\n",
         "caf=E9 so=\r\nft=0D=0Anext", "caf\x82 soft\0next"s},
        {"binary windows-1252", "Content-Type: text/plain; charset=windows-1252\r\nContent-Transfer-Encoding: binary\r\n\r\n",
         "\xE9\r\n\xFC", "\x82\0\x81"s},
        {"headerless", "", "x\r\ny", "x\0y"s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NSFItemDelete(note, "Body", 4);
        // An empty header string also drops the flag, giving a part with no headers at all, which
        // is still accepted as plain text.
        AddPart(c.headers.empty() ? 0 : kHeaders, MIME_PART_BODY, "", c.headers, c.body);
        char *text = nullptr;
        DWORD length = 0;
        ASSERT_EQ(ExtractMimeTextPart(note, "Body", &text, &length), NOERROR);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(Hex(std::string(text, length)), Hex(c.text));
        delete[] text;
    }
    // Only a plain-text part serves.
    NSFItemDelete(note, "Body", 4);
    AddPart(kHeaders, MIME_PART_BODY, "", "Content-Type: text/html\r\n\r\n", "<p>x</p>");
    char *text = nullptr;
    DWORD length = 0;
    EXPECT_EQ(ExtractMimeTextPart(note, "Body", &text, &length), ERR_NOT_FOUND);
    EXPECT_EQ(text, nullptr);
}

// Text whose characters take more room in LMBCS, through which the platform translates,
// than in their own set is kept whole: a character outside the basic plane is four bytes
// of GB18030 and six of LMBCS.
TEST_F(ExtractTest, TranslatedTextIsKeptWhole) {
    const std::string smile = "\x95\x32\x82\x36";  // U+20000 in GB18030
    char one[16];
    // Checks the premise first: if the character did not grow in LMBCS, the rest would prove
    // nothing.
    ASSERT_GT(ConvertToLMBCS(nullptr, smile.data(), 4, one, sizeof one, 27), 4);
    std::string text, utf8;
    // 2000 characters make 8000 bytes of GB18030 and 8000 of UTF-8 but about 12000 of LMBCS in
    // between, so a middle buffer sized from either end would cut the text short.
    for (int i = 0; i < 2000; ++i) {
        text += smile;
        utf8 += "\xF0\xA0\x80\x80";
    }
    AddPart(kHeaders, MIME_PART_BODY, "", "Content-Type: text/html; charset=GB18030\r\n\r\n", text);
    EXPECT_EQ(Extract("text/html"), utf8);
    EXPECT_STREQ(replacementproperties, "Charset='utf-8'");
}

TEST_F(ExtractTest, WhatTheItemsAnswer) {
    STATUS status = 1;
    char *text = nullptr;
    // An arbitrary marker: with no Body item the call succeeds and leaves both outputs untouched,
    // so length must still be 7.
    DWORD length = 7;
    EXPECT_EQ(ExtractMimePart(note, "Body", "text/html", &text, &length, nullptr), NOERROR);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(length, 7u);

    // A Body that exists but is not MIME is reported as ERR_NOT_FOUND, unlike a missing one, which
    // gives NOERROR.
    SetText("Body", "rich text stand-in");
    EXPECT_EQ(Extract("text/html", &status), "");
    EXPECT_EQ(status, ERR_NOT_FOUND);

    // A body kept in an attachment is read from it, and the attachment stays.
    NSFItemDelete(note, "Body", 4);
    const std::string stored = "from the attachment\r\nsecond";
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "part1.htm", stored.data(), stored.size()), NOERROR);
    // With this flag the part's body holds the attachment's file name instead of the content.
    AddPart(kHeaders | MIME_PART_BODY_IN_DBOBJECT, MIME_PART_BODY, "", "Content-Type: text/html\r\n\r\n", "part1.htm");
    EXPECT_EQ(Extract("text/html"), "from the attachment \0second"s);
    EXPECT_EQ(Extract("text/html"), "from the attachment \0second"s);
    char name[256] = "part1.htm";
    EXPECT_EQ(FileAttachmentExistsFromInternal(note, name, 0, 0), 1);
}

TEST_F(ExtractTest, StrayHighBytesStayWithinTheOutput) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(11);
    std::string stray(65000, '\0');
    for (char &c : stray) c = static_cast<char>(0x80 | (random() & 0x7F));
    AddPart(kHeaders, MIME_PART_BODY, "", "Content-Type: text/html; charset=UTF-8\r\n\r\n", stray);
    const std::string text = Extract("text/html");
    // Only growth is checked, because some random neighbours may form valid UTF-8 and stay as they
    // are, while stray bytes expand into entities.
    EXPECT_GT(text.size(), stray.size());

    NSFItemDelete(note, "Body", 4);
    std::string escapes;
    for (int i = 0; i < 21000; ++i) escapes += "=E9";
    AddPart(kHeaders, MIME_PART_BODY, "", "Content-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n",
            escapes);
    // Each three-byte "=E9" decodes to a stray byte and then to the eight characters of &eacute;,
    // so 63000 stored bytes become 168000.
    EXPECT_EQ(Extract("text/html").size(), 21000u * 8);
}

// Random and mutated part values through the decoder: no read or write outside them.
TEST_F(ExtractTest, FuzzedParts) {
    // Pieces are joined without separators, so fields run together, quotes stay open, and the
    // blank line ending the headers may be missing or come early.
    const std::string headerPieces[] = {"Content-Type: text/html",
                                        "Content-Type: text/plain; charset=",
                                        "charset=\"ISO-8859-1",
                                        "charset=utf-16",
                                        "charset='windows-1252'",
                                        "Content-Transfer-Encoding: quoted-printable",
                                        "Content-transfer-encoding:\r\n base64",
                                        "Content-Transfer-Encoding: binary",
                                        "\r\n",
                                        "\r\n\r\n"};
    const std::string bodyPieces[] = {"=", "=C3", "=\r\n", "=0D=0A", "\r", "\n", "\t", "\xEF\xBB\xBF", "\xE9",
                                      "\xF4\x80", "SGVsbG8=", "==", "abc", "\0"s};
    std::mt19937 random(3);
    // Results are not compared here; the rounds exist to drive the decoder through malformed
    // input, which a memory checker can watch.
    for (int round = 0; round < 3000; ++round) {
        std::string headers, body;
        for (int i = random() % 5; i > 0; --i) headers += headerPieces[random() % std::size(headerPieces)];
        for (int i = random() % 40; i > 0; --i) body += bodyPieces[random() % std::size(bodyPieces)];
        NSFItemDelete(note, "Body", 4);
        AddPart(kHeaders, MIME_PART_BODY, "", headers, body);
        // Every other round the stored counts are damaged as well.
        if (round % 2) {
            BLOCKID item{}, value{};
            DWORD length = 0;
            ASSERT_EQ(NSFItemInfo(note, "Body", 4, &item, nullptr, &value, &length), NOERROR);
            // The item value is changed in place, so the pool is locked for the write and unlocked
            // before the decoder reads it.
            auto *bytes = static_cast<BYTE *>(OSLockObject(value.pool)) + value.block;
            // Skips the two-byte item type and the eight bytes of the part structure ahead of its
            // counts, then overwrites one of the six bytes holding the total, boundary and header
            // lengths. These may then disagree with the real size.
            bytes[2 + 8 + random() % 6] = static_cast<BYTE>(random());
            OSUnlockObject(value.pool);
        }
        for (const char *type : {"text/html", "text/plain", ""}) {
            // Reset for every type, so a call that yields nothing cannot lead to a second delete
            // of the previous buffer.
            char *text = nullptr;
            DWORD length = 0;
            ExtractMimePart(note, "Body", type, &text, &length, nullptr);
            delete[] text;
        }
        char *text = nullptr;
        DWORD length = 0;
        // The same part, damaged or not, also goes through the rich-text path.
        ExtractMimeTextPart(note, "Body", &text, &length);
        delete[] text;
    }
}

}  // namespace
