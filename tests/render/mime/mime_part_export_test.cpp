/*
 * Builds MIME items on a note part by part and checks what the exporter writes from them, to a
 * file and to the session's cache. The tests append parts in message order, since prologs, bodies
 * and epilogs carry their own boundary lines, and then compare the captured text exactly or hand
 * it to Python's email parser. Full export has to give a message that parses back to the original
 * bytes, while HTML-only export gives just the decoded page. The last test feeds random item
 * values to both export paths.
 */
#include "render/mime/mime_part_export.h"

#include <random>
#include <string>

#include "mime_fixture.h"
#include "render/mime/mime_parts.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/encode/attachments.h"
#include "zvp/note.h"

namespace {

using namespace std::string_literals;

constexpr DWORD kBoundaryAndHeaders = MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS;

class ExportTest : public MimeNoteTest {
protected:
    // An export error fails the test here, yet the captured text is still returned for the
    // caller's own checks.
    std::string ToFile(int htmlOnly = 0) {
        return CaptureFile([&](FILE *file) {
            EXPECT_EQ(ExportMimePartsToFile(session.get(), note, "Body", file, htmlOnly), NOERROR);
        });
    }
    // Python's report on the exported message behind a few top-level header lines.
    std::string Report(const std::string &exported) {
        // The added lines end without a blank line, so the exported text's leading Content-type
        // continues the same header block. A blank line between them would turn the exported
        // headers into body text.
        const std::string path = env.path("message.eml");
        zvtest::WriteFile(path, "From: a@x.example\nSubject: test\nMIME-Version: 1.0\n" + exported);
        return PythonEmailReport(path);
    }

    // The s suffix keeps the NUL bytes, which a plain literal would end at. CRLF, a lone CR and
    // bytes above 0x7F are mixed in so that any newline or text conversion of this body would
    // show.
    const std::string binary = "\x00\x01\r\n\xFF\xFE text\r\x00\n"s + std::string(300, '\x7F');
    const std::string pdf = "%PDF-1.4\r\n" + std::string(200, '\x00') + "\xE2\x82\xAC end";
};

// The message as the writer stores it: mixed (alternative (plain, html), binary, pdf).
TEST_F(ExportTest, StoredMessageComesOutWhole) {
    // The PDF part below stores only the name a.pdf as its body, so the attachment of that name
    // has to be on the note before the export.
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "a.pdf", pdf.data(), static_cast<DWORD>(pdf.size())),
              NOERROR);
    AddPart(MIME_PART_HAS_HEADERS, MIME_PART_PROLOG, "", "Content-type: multipart/mixed;\r\n\tboundary=\"=_mix 1\"\r\n\r\n",
         "");
    AddPart(kBoundaryAndHeaders, MIME_PART_PROLOG, "--=_mix 1\r\n",
         "Content-type: multipart/alternative; \r\n\tBoundary=\"=_alt 1\"\r\n", "\r\n");
    AddPart(kBoundaryAndHeaders, MIME_PART_BODY, "\r\n--=_alt 1\r\n",
         "Content-type: text/plain; charset=\"us-ascii\"\r\n\r\n", "Hello plain\r\nline two\r\n");
    AddPart(kBoundaryAndHeaders, MIME_PART_BODY, "\r\n--=_alt 1\r\n", "Content-type: text/html; charset=\"UTF-8\"\r\n\r\n",
         "<p>Hi</p>\r\n");
    // Closes the inner alternative, so the parts that follow belong to the outer mixed level
    // again.
    AddPart(MIME_PART_HAS_BOUNDARY, MIME_PART_EPILOG, "\r\n--=_alt 1--\r\n", "", "");
    AddPart(kBoundaryAndHeaders, MIME_PART_BODY, "\r\n--=_mix 1\r\n",
         "Content-Type: application/octet-stream\r\ncontent-transfer-encoding: binary\r\n\r\n", binary);
    AddPart(kBoundaryAndHeaders | MIME_PART_BODY_IN_DBOBJECT | MIME_PART_SHARED_DBOBJECT, MIME_PART_BODY,
         "\r\n--=_mix 1\r\n",
         "Content-Type: application/pdf; name=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"a.pdf\"\r\n\r\n",
         "a.pdf");
    AddPart(MIME_PART_HAS_BOUNDARY, MIME_PART_EPILOG, "\r\n--=_mix 1--\r\n", "", "");

    const std::string exported = ToFile();
    // The binary body itself contains CRs, so this holds only if that body is encoded as well as
    // the line ends reduced to LF.
    EXPECT_EQ(exported.find('\r'), std::string::npos);
    EXPECT_EQ(exported.rfind("Content-type: multipart/mixed;\n\tboundary=\"=_mix 1\"\n\n--=_mix 1\n", 0), 0u);
    // The part was stored as binary, and the header value now has to read base64. AAEN is the
    // encoding of the body's first three bytes, 00 01 0D.
    EXPECT_NE(exported.find("content-transfer-encoding: base64\n\nAAEN"), std::string::npos);

    // Through the cache, and the cache's own export, the same message comes out.
    ASSERT_EQ(ExportMimePartsToCache(session.get(), note, "Body", 0), NOERROR);
    const std::string cached = CaptureFile([&](FILE *file) { ExportFromCache(session.get(), note, file, "ActOnText"); });
    EXPECT_EQ(cached, exported);

    if (!HavePython()) GTEST_SKIP() << "python3 is missing";
    const std::string report = Report(exported);
    // Only the part lines ahead of the first HEADER are compared. Text parts come back with LF
    // line ends, but the binary and PDF parts must match byte for byte, CRs and NULs included.
    EXPECT_EQ(report.substr(0, report.find("HEADER")),
              "text/plain|" + Hex("Hello plain\nline two\n") + "\n" + "text/html|" + Hex("<p>Hi</p>\n") + "\n" +
                  "application/octet-stream|" + Hex(binary) + "\n" + "application/pdf|" + Hex(pdf) + "\n");
}

TEST_F(ExportTest, LoneBodyPartIsWrappedAndClosedOnItsOwnLine) {
    // A NUL is embedded in both a header and the body; the expected text below has a space in
    // place of each.
    AddPart(MIME_PART_HAS_HEADERS, MIME_PART_BODY, "", "Content-Type: text/html; charset=\"UTF-8\"\r\nX-A: a\0b\r\n\r\n"s,
         "<p>only\0one</p>"s);
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    char boundary[40];
    // The expected boundary comes from the note's originator ID: the second Innards word, then the
    // first, each as eight hex digits. That makes 23 characters, well within the buffer.
    std::snprintf(boundary, sizeof boundary, "_alt1 %.8X%.8X_", oid.Note.Innards[1], oid.Note.Innards[0]);
    const std::string b = boundary;

    const std::string exported = ToFile();
    // The body has no line end of its own, so a newline must be added before the closing delimiter
    // or the parser would not recognise it.
    EXPECT_EQ(exported, "Content-type: multipart/alternative; \n\tBoundary=\"" + b + "\"\n\n--" + b +
                            "\nContent-Type: text/html; charset=\"UTF-8\"\nX-A: a b\n\n<p>only one</p>\n--" + b +
                            "--\n");
    if (!HavePython()) GTEST_SKIP() << "python3 is missing";
    const std::string report = Report(exported);
    EXPECT_EQ(report.find("DEFECT"), std::string::npos) << report;
    EXPECT_NE(report.find("text/html|" + Hex("<p>only one</p>") + "\n"), std::string::npos) << report;
}

TEST_F(ExportTest, HtmlOnlyCopiesTheHtmlBody) {
    AddPart(MIME_PART_HAS_HEADERS, MIME_PART_PROLOG, "", "Content-type: multipart/alternative; boundary=\"b\"\r\n", "\r\n");
    AddPart(kBoundaryAndHeaders, MIME_PART_BODY, "--b\r\n", "Content-Type: text/plain\r\n\r\n", "plain\r\n");
    // With only a plain part on the note, HTML-only export succeeds and writes nothing.
    EXPECT_EQ(ToFile(1), "");
    AddPart(kBoundaryAndHeaders, MIME_PART_BODY, "--b\r\n", "Content-Type: TEXT/HTML\r\n\r\n", "<b>x</b>\r\n");
    // The type matches regardless of case, and neither headers nor boundary lines are written.
    EXPECT_EQ(ToFile(1), "<b>x</b>\n");

    // A note without the item exports nothing.
    EXPECT_EQ(CaptureFile([&](FILE *file) { ExportMimePartsToFile(session.get(), note, "Other", file, 0); }), "");
}

// The HTML export writes the HTML itself: the part's transfer encoding undone (an
// attachment holds a Base64 body's bytes), a part of blanks only left out; the MIME
// writer copies the stored bytes.
TEST_F(ExportTest, HtmlOnlyDecodesTheTransferEncoding) {
    // In the first case the soft break "=\r\n" vanishes and joins "&nb" to "sp;", while =A1
    // becomes a lone byte that passes through although it is not valid UTF-8. Held bodies differ
    // by encoding: the base64 one is taken as it is, the quoted-printable one is still decoded,
    // a=3Db giving a=b.
    const struct {
        const char *encoding;
        std::string body;
        bool held;  // the body kept in an attachment
        std::string page;
    } cases[] = {
        {"quoted-printable", "<p style=3D\"a\">=A1caf=C3=A9 &nb=\r\nsp;x</p>\r\n", false,
         "<p style=\"a\">\xA1" "caf\xC3\xA9 &nbsp;x</p>\n"},
        {"base64", "PHA+Y2Fmw6k8L3A+\r\n", false, "<p>caf\xC3\xA9</p>"},
        {"base64", "<p>held</p>", true, "<p>held</p>"},
        {"quoted-printable", "<p>a=3Db</p>", true, "<p>a=b</p>"},
        {"7bit", "\r\n \t\r\n", false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + (c.held ? " held" : ""));
        NSFItemDelete(note, "Body", 4);
        std::string body = c.body;
        DWORD flags = kBoundaryAndHeaders;
        if (c.held) {
            // The item then holds this name instead of the content. Naming it after the encoding
            // keeps the two held cases apart, as only the Body item is deleted between cases.
            body = std::string(c.encoding) + ".htm";
            ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, body.c_str(), c.body.data(),
                                                        static_cast<DWORD>(c.body.size())),
                      NOERROR);
            flags |= MIME_PART_BODY_IN_DBOBJECT;
        }
        const std::string headers =
            "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: " + std::string(c.encoding) + "\r\n\r\n";
        AddPart(flags, MIME_PART_BODY, "--b\r\n", headers, body);
        EXPECT_EQ(ToFile(1), c.page);
        // The full export must still contain the encoded form: the first 12 stored bytes, such as
        // <p style=3D" with its escape intact.
        if (!c.held && !c.page.empty()) {
            EXPECT_NE(ToFile(0).find(c.body.substr(0, 12)), std::string::npos);
        }
    }
}

TEST_F(ExportTest, DamagedValuesExportWithinThemselves) {
    // The fixed seed repeats the same 200 values, of 20 to 99 bytes, on each run, so a failure can
    // be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        NSFItemDelete(note, "Body", 4);
        std::string value(20 + random() % 80, '\0');
        for (char &c : value) c = static_cast<char>(random());
        value[0] = 2;  // plausible version; everything else random, lengths included
        Append("Body", TYPE_MIME_PART, value, MIME_PART_ITEM_FLAGS);
        // The text is ignored, but ToFile still expects NOERROR, so damaged values must not make
        // the file export report an error.
        ToFile();
        ExportMimePartsToCache(session.get(), note, "Body", 0);
        session->CleanUpCachedStuff("ActOnText");
    }
}

}  // namespace
