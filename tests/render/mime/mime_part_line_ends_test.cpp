// The line ends of a text part are those of its message, whatever the text holds: a CR
// alone (a caption holding a file name with a CR), a LF alone and CR LF in text runs come
// out as LF in a file and as CR LF in the caller's buffer and in the note's part items,
// also when the body goes to an attachment of its own (whose lines end in LF).
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mime_fixture.h"
#include "render/mime/mime_codecs.h"
#include "support/record_builder.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/session/segment_cache.h"

namespace {

class PartLineEnds : public MimeNoteTest {
protected:
    // A body whose text runs and picture caption hold line ends of every kind; `repeat`
    // paragraphs of it.
    void Body(int repeat = 1) {
        zvtest::RecordBuilder b;
        b.PabDefinition(1).PabReference(1);
        for (int i = 0; i < repeat; ++i)
            b.Text("caption file\rname.txt, lf\nand crlf\r\nend " + std::to_string(i) + std::string(60, 'x') + "\r")
                .Paragraph();
        b.Image(zvtest::TinyGif(), 1, 1).Caption("photo\rname.gif").Paragraph();
        for (const auto &v : b.Items())
            ASSERT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, v.data() + 2, static_cast<DWORD>(v.size() - 2)),
                      NOERROR);
        item = std::make_unique<TavixRTItem>(session.get());
        ASSERT_EQ(item->ConnectBackend(note, "Body", 0), NOERROR);
    }
    // Where a CR or a LF stands that is not part of the line end (`crlf`: CR LF, else LF).
    static std::string StrayLineEnd(const std::string &text, bool crlf) {
        for (size_t at = text.find_first_of("\r\n"); at != std::string::npos; at = text.find_first_of("\r\n", at + 1)) {
            const bool ok = crlf ? (text[at] == '\r' ? at + 1 < text.size() && text[at + 1] == '\n'
                                                     : at > 0 && text[at - 1] == '\r')
                                 : text[at] == '\n';
            if (!ok) return "at " + std::to_string(at) + ": " + text.substr(at > 40 ? at - 40 : 0, 80);
        }
        return "";
    }
    std::string Attachment(const std::string &name) {
        BYTE *data = nullptr;
        DWORD size = 0;
        EXPECT_EQ(ExtractFileToBuffer(note, name.c_str(), &data, &size, 0), NOERROR) << name;
        const std::string out(reinterpret_cast<char *>(data), size);
        delete[] data;
        return out;
    }

    std::unique_ptr<TavixRTItem> item;
};

TEST_F(PartLineEnds, AFileTakesLfLinesThatPythonReads) {
    Body();
    const std::string path = env.path("out.eml");
    item->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    const std::string message = zvtest::ReadFile(path);
    ASSERT_NE(message.find("name.txt"), std::string::npos) << message;
    EXPECT_EQ(StrayLineEnd(message, false), "");
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    const std::string report = PythonEmailReport(path);
    EXPECT_EQ(report.find("DEFECT"), std::string::npos) << report;
}

TEST_F(PartLineEnds, TheCallerBufferTakesCrLfLines) {
    Body();
    std::vector<char> buffer(65406, 'x');
    DWORD used = static_cast<DWORD>(buffer.size());
    item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(), &used, nullptr, nullptr,
                                nullptr, nullptr);
    std::string cached(session->LengthOfCachedStuff("ActOnText"), '\0');
    session->CopyFromCachedStuff(static_cast<DWORD>(cached.size()), "ActOnText", cached.data());
    // The text/html part, up to the boundary that follows it.
    const size_t html = cached.find("Content-type: text/html");
    ASSERT_NE(html, std::string::npos) << cached;
    const std::string part = cached.substr(html, cached.find("\r\n--", html) + 2 - html);
    ASSERT_NE(part.find("name.txt"), std::string::npos) << part;
    EXPECT_EQ(StrayLineEnd(part, true), "");
}

// Quoted-printable keeps the text's line ends as hard breaks (RFC 2045): the decoded
// text/html part holds them, a CR alone among them, in a file, in the caller's buffer and
// in the note's items.
TEST_F(PartLineEnds, QuotedPrintableKeepsTheLineEnds) {
    const char *props = " charset='UTF-8' ContentTransferEncoding='quoted-printable' ";
    const char *header = "Content-type: text/html; charset=UTF-8  \nContent-Transfer-Encoding: quoted-printable";
    // The decoded body of the first text/html part of a message with these line ends.
    const auto decodedHtml = [](const std::string &message, const std::string &le) {
        const size_t html = message.find("Content-type: text/html");
        if (html == std::string::npos) return std::string();
        const size_t body = message.find(le + le, html) + 2 * le.size();
        return WithLineEnds(DecodeQuotedPrintableBody(message.substr(body, message.find(le + "--", body) - body)),
                            "\n");
    };
    const std::string expected = "file\nname.txt, lf\nand crlf\nend 0";
    Body();
    const std::string path = env.path("qp.eml");
    item->ExportToMIME(path.c_str(), header, nullptr, "HTML", props, 0, props, 0, nullptr);
    EXPECT_NE(decodedHtml(zvtest::ReadFile(path), "\n").find(expected), std::string::npos)
        << zvtest::ReadFile(path);

    std::vector<char> buffer(65406, 'x');
    DWORD used = static_cast<DWORD>(buffer.size());
    item->GenerateMIMEForRTItem(0, header, nullptr, "HTML", props, 0, props, 0, buffer.data(), &used, nullptr, nullptr,
                                nullptr, nullptr);
    std::string cached(session->LengthOfCachedStuff("ActOnText"), '\0');
    session->CopyFromCachedStuff(static_cast<DWORD>(cached.size()), "ActOnText", cached.data());
    EXPECT_NE(decodedHtml(cached, "\r\n").find(expected), std::string::npos) << cached;

    item->ConvertToMIME("Body", header, nullptr, "HTML", props, 0, props, 0, nullptr);
    std::string stored;
    for (const StoredPart &part : StoredParts())
        if (part.headers.find("text/html") != std::string::npos) stored = part.body;
    EXPECT_NE(WithLineEnds(DecodeQuotedPrintableBody(stored), "\n").find(expected), std::string::npos) << stored;
}

// In the note: the text/html and text/plain parts, in their items and, for a body too large
// for one, in the attachment that holds it.
TEST_F(PartLineEnds, ThePartItemsTakeCrLfLines) {
    for (const int repeat : {1, 1500}) {
        SCOPED_TRACE(repeat);
        NSFItemDelete(note, "Body", 4);
        Body(repeat);
        item->ConvertToMIME("Body", nullptr, "Content-Type: text/plain; charset=\"us-ascii\"", "HTML", "", 0, "", 0,
                            nullptr);
        int texts = 0;
        for (const StoredPart &part : StoredParts()) {
            if (part.headers.find("text/") == std::string::npos) continue;
            ++texts;
            if (part.flags & MIME_PART_BODY_IN_DBOBJECT) {
                const std::string held = Attachment(part.body.substr(0, part.body.find('\0')));
                EXPECT_NE(held.find("name.txt"), std::string::npos);
                EXPECT_EQ(StrayLineEnd(held, false), "") << part.headers;
            } else {
                EXPECT_NE(part.body.find("name.txt"), std::string::npos) << part.body;
                EXPECT_EQ(StrayLineEnd(part.body, true), "") << part.headers;
            }
        }
        EXPECT_EQ(texts, 2);
    }
}

// Every part item of a mail converted in place keeps to CR LF, its boundary, headers and
// body, also where the caller's part headers join their lines with a LF alone (as the mail
// driver's do); the HTML part's body begins with its first tag and ends with one line end.
TEST_F(PartLineEnds, EveryPartItemHasOneLineEndAndTheHtmlBodyIsBareMarkup) {
    const char *headers[] = {"Content-type: text/html; charset=iso-8859-1  \nContent-Disposition: inline",
                             "Content-type: text/html; charset=UTF-8  \nContent-Transfer-Encoding: quoted-printable"};
    for (const char *header : headers) {
        SCOPED_TRACE(header);
        NSFItemDelete(note, "Body", 4);
        Body();
        const char *props = std::strstr(header, "quoted") ? " charset='UTF-8' ContentTransferEncoding='quoted-printable' "
                                                          : " charset='iso-8859-1' ";
        item->ConvertToMIME("Body", header, "Content-type: text/plain; charset=\"us-ascii\" \nContent-Disposition: inline",
                            "HTML", props, 0, props, 0, nullptr);
        int html = 0;
        for (const StoredPart &part : StoredParts()) {
            EXPECT_EQ(StrayLineEnd(part.boundary + part.headers, true), "") << part.headers;
            if (part.flags & MIME_PART_BODY_IN_DBOBJECT) continue;
            EXPECT_EQ(StrayLineEnd(part.body, true), "") << part.headers;
            if (part.headers.find("text/html") == std::string::npos) continue;
            ++html;
            ASSERT_GE(part.body.size(), 3u);
            EXPECT_EQ(part.body[0], '<') << part.body.substr(0, 40);
            EXPECT_EQ(part.body.substr(part.body.size() - 2), "\r\n");
            EXPECT_NE(part.body.substr(part.body.size() - 3, 1), "\n") << part.body.substr(part.body.size() - 40);
        }
        EXPECT_EQ(html, 1);
    }
}

}  // namespace

namespace {

// Every line end of a text made the one asked, a text that goes on in a second piece
// included (a CR that ends the first piece and a LF that begins the second are one).
TEST(WithLineEnds, EveryLineEndBecomesTheOneAsked) {
    const struct {
        std::string text, crlf, lf;
    } cases[] = {
        {"a\rb\nc\r\nd", "a\r\nb\r\nc\r\nd", "a\nb\nc\nd"},
        {"\r\r\n\n\r", "\r\n\r\n\r\n\r\n", "\n\n\n\n"},
        {"no line end", "no line end", "no line end"},
        {"", "", ""},
        {"x\r", "x\r\n", "x\n"},
        {"\nx\r\r\ny\r\n", "\r\nx\r\n\r\ny\r\n", "\nx\n\ny\n"},
        {"a\r\nb\rc", "a\r\nb\r\nc", "a\nb\nc"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(WithLineEnds(c.text, "\r\n"), c.crlf) << c.text;
        EXPECT_EQ(WithLineEnds(c.text, "\n"), c.lf) << c.text;
        EXPECT_EQ(LineEndsAre(c.text, "\r\n"), c.text == c.crlf) << c.text;
        EXPECT_EQ(LineEndsAre(c.text, "\n"), c.text == c.lf) << c.text;
        // Cut anywhere, the two pieces give the same.
        for (size_t cut = 0; cut <= c.text.size(); ++cut) {
            bool cr = false;
            std::string joined = WithLineEnds(c.text.substr(0, cut), "\r\n", &cr);
            joined += WithLineEnds(c.text.substr(cut), "\r\n", &cr);
            if (cr) joined += "\r\n";
            EXPECT_EQ(joined, c.crlf) << c.text << " cut at " << cut;
        }
    }
}

// The first CR or LF from a place, whichever comes first.
TEST(NextLineBreak, FindsTheFirstCrOrLf) {
    const struct {
        std::string text;
        size_t at, found;
    } cases[] = {
        {"ab\ncd\re", 0, 2}, {"ab\ncd\re", 3, 5}, {"ab\rcd\ne", 0, 2}, {"ab\rcd\ne", 3, 5},
        {"abc", 0, std::string::npos}, {"ab\n", 3, std::string::npos}, {"", 0, std::string::npos},
    };
    for (const auto &c : cases) EXPECT_EQ(NextLineBreak(c.text, c.at), c.found) << c.text << " from " << c.at;
}

// The line-end checks look at each byte a bounded number of times, whatever the lines: the
// bytes examined per byte of text at 64 KB are at most 1.2 x those at 4 KB, for lines
// that end in CR LF, a CR alone, a LF alone, or not at all.
TEST(LineEndChecks, ExamineEachByteABoundedNumberOfTimes) {
    const std::string lines[] = {"text of a line\r\n", "text of a line\r", "text of a line\n", "x\r", "no line end"};
    for (const std::string &line : lines) {
        double perByte[2] = {};
        const size_t sizes[] = {4096, 65536};
        for (int s = 0; s < 2; ++s) {
            std::string text;
            while (text.size() < sizes[s]) text += line;
            const size_t before = LineEndBytesExamined();
            (void)LineEndsAre(text, "\r\n");
            (void)LineEndsAre(text, "\n");
            (void)WithLineEnds(text, "\r\n");
            (void)WithLineEnds(text, "\n");
            for (size_t at = NextLineBreak(text, 0); at != std::string::npos; at = NextLineBreak(text, at + 1)) {
            }
            perByte[s] = static_cast<double>(LineEndBytesExamined() - before) / static_cast<double>(text.size());
        }
        EXPECT_LE(perByte[1], 1.2 * perByte[0]) << line;
    }
}

}  // namespace
