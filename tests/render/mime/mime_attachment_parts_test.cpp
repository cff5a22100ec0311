// The attachment and link-file parts of a converted message: their order, names, types
// and bytes as Python's email package reads them, the AttachmentHandling= rule of the
// file target, and the parts the in-place target stores.
#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "conversion_fixture.h"
#include "render/mime/mime_codecs.h"
#include "render/mime/mime_conversion.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/encode/attachments.h"
#include "zvp/testhooks.h"

namespace {

using Lines = std::vector<std::string>;

// Python's reading of a message: "DEFECT <kind>" for every defect of a part,
// and per attachment "ATT <type> <filename> <Content-ID> <hex of the decoded bytes>".
Lines Attachments(const std::string &path, bool strict = false) {
    static const char kScript[] =
        "import sys, email, email.policy\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
        "for p in m.walk():\n"
        "    for d in p.defects: print('DEFECT', type(d).__name__)\n"
        "    if p.get_content_disposition() == 'attachment':\n"
        "        print('ATT', p.get_content_type(), repr(p.get_filename()), repr(str(p['Content-ID'])),\n"
        "              (p.get_payload(decode=True) or b'').hex())\n";
    if (!HavePython()) return {};
    std::string script = kScript;
    if (strict) script.replace(script.find("policy.default"), 14, "policy.strict");
    Lines lines;
    std::string out = RunPythonScript("python3", script.c_str(), path);
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(out.substr(start, end - start));
    return lines;
}

// Bytes that a text-mode mistake, a lost high bit or a cut at NUL would change.
const std::string kBinary = std::string("\0\x01\xff\r\n\x80 tail", 11) + std::string(5000, '\xa5');

class AttachmentPartsTest : public ItemExportTest {
protected:
    void Attach(const char *name, const std::string &bytes) {
        ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, name, bytes.data(), static_cast<DWORD>(bytes.size())),
                  NOERROR);
    }
    // A body of text with a file hotspot per stored name (display names after a NUL).
    void BindHotspots(const std::vector<std::string> &hotspots) {
        zvtest::RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text("See");
        for (const std::string &data : hotspots)
            b.HotspotBegin(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, std::string_view(data.data(), data.size() + 1))
                .Text("file")
                .HotspotEnd(SIG_CD_HOTSPOTEND);
        b.Paragraph();
        Bind(b);
    }
    // Drops the item and the note's Body, so that another body can be bound.
    void ClearBody() {
        delete item;
        item = nullptr;
        while (NSFItemDelete(note, "Body", 4) == NOERROR) {
        }
    }
    // The files the in-place parts keep their bodies in: each part's stored name and the
    // bytes that name reads.
    std::vector<std::pair<std::string, std::string>> StoredPartFiles() {
        std::vector<std::pair<std::string, std::string>> files;
        for (const StoredPart &p : StoredParts()) {
            if (p.flags != 15) continue;
            BYTE *bytes = nullptr;
            DWORD size = 0;
            EXPECT_EQ(ExtractFileToBuffer(note, p.body.c_str(), &bytes, &size, 0), NOERROR) << p.body;
            files.emplace_back(p.body, bytes ? std::string(reinterpret_cast<char *>(bytes), size) : "");
            delete[] bytes;
        }
        return files;
    }
    // The note converted in place, bound again and exported as a message.
    std::string ExportConverted(const char *name) {
        delete item;
        item = new TavixRTItem(session.get());
        item->ConnectMimeBackend(note, "Body", 0, nullptr);
        EXPECT_TRUE(item->IsConnected);
        return Export(name);
    }
    std::string Export(const char *name = "out.eml", const char *properties2 = "", const char *properties = "") {
        const std::string path = env.path(name);
        item->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", properties, 0, properties2, 0, nullptr);
        return path;
    }
};

// A mail costs the same per attachment however many it carries: the note's items the
// conversion looks at and the bytes its line-end checks examine, per attachment of a mail
// of 400 attachments (each shown by a hotspot), are at most 1.2 x those of one of 40.
TEST_F(AttachmentPartsTest, EachAttachmentCostsTheSameWhateverTheirNumber) {
    const unsigned counts[] = {40, 400};
    double perAttachment[2][2] = {};
    for (int s = 0; s < 2; ++s) {
        ClearBody();
        while (NSFItemDelete(note, "$FILE", 5) == NOERROR) {
        }
        std::vector<std::string> hotspots;
        for (unsigned i = 0; i < counts[s]; ++i) {
            const std::string name = "figures-" + std::to_string(i) + ".csv";
            Attach(name.c_str(), "region,units\n" + std::to_string(i) + "\n");
            hotspots.push_back(name);
        }
        BindHotspots(hotspots);
        const DWORD items = ZVPTestItemsVisited();
        const size_t lineEnds = LineEndBytesExamined();
        const std::string path = Export();
        const double work[] = {static_cast<double>(ZVPTestItemsVisited() - items),
                               static_cast<double>(LineEndBytesExamined() - lineEnds)};
        for (int k = 0; k < 2; ++k) perAttachment[s][k] = work[k] / counts[s];
        const std::string message = zvtest::ReadFile(path);
        ASSERT_NE(message.find("figures-" + std::to_string(counts[s] - 1) + ".csv"), std::string::npos);
    }
    EXPECT_LE(perAttachment[1][0], 1.2 * perAttachment[0][0]) << "items visited";
    EXPECT_LE(perAttachment[1][1], 1.2 * perAttachment[0][1]) << "line-end bytes";
}

// Hotspot attachments come in the body's order, the others after them; every one decodes
// to the stored bytes; ".TXT" is text/plain whatever its case.
TEST_F(AttachmentPartsTest, HotspotOrderThenTheRestByteIdentical) {
    Attach("a.TXT", "alpha\r\nline");
    Attach("b.pdf", kBinary);
    Attach("c.bin", kBinary.substr(0, 7));
    BindHotspots({"b.pdf", "a.TXT"});
    const std::string path = Export();
    EXPECT_EQ(item->last_error, 0);
    if (!HavePython()) GTEST_SKIP() << "python3 is missing";
    EXPECT_EQ(Attachments(path), (Lines{
                                     "ATT application/pdf 'b.pdf' '<b.pdf>' " + Hex(kBinary),
                                     "ATT text/plain 'a.TXT' '<a.TXT>' " + Hex("alpha\r\nline"),
                                     "ATT application/octet-stream 'c.bin' '<c.bin>' " + Hex(kBinary.substr(0, 7)),
                                 }));
    const std::string text = zvtest::ReadFile(path);
    EXPECT_NE(text.find("Content-Type: application/pdf; name=\"b.pdf\"\nContent-Disposition: attachment; "
                        "filename=\"b.pdf\"\nContent-Transfer-Encoding: base64\nContent-ID: <b.pdf>\n\n"),
              std::string::npos)
        << text;
}

// An empty attachment is the sender's file like any other, whatever its name ends in: it
// gets its part, with no bytes, through a file hotspot and without one, and stays in the
// note. (Such a hotspot used to fail the whole message: the attachment had been dropped.)
TEST_F(AttachmentPartsTest, EmptyAttachmentsGetTheirParts) {
    Attach("=?utf-8?B?ZXZpbC50eHQ=?=", "");
    Attach("..", "");
    Attach("report.csv", "a,b\n");
    Attach("notes.7", "");
    BindHotspots({"..", "report.csv"});
    const std::string path = Export();
    EXPECT_EQ(item->last_error, 0);
    for (const char *name : {"=?utf-8?B?ZXZpbC50eHQ=?=", "..", "notes.7"})
        EXPECT_EQ(FindAttachmentItem(note, name, static_cast<WORD>(std::strlen(name)), nullptr, nullptr), NOERROR)
            << name;
    if (!HavePython()) GTEST_SKIP() << "python3 is missing";
    EXPECT_EQ(Attachments(path), (Lines{
                                     "ATT application/octet-stream 'attachment' '<attachment>' ",
                                     "ATT application/octet-stream 'report.csv' '<report.csv>' " + Hex("a,b\n"),
                                     "ATT application/octet-stream '=?utf-8?B?ZXZpbC50eHQ=?=' "
                                     "'<=3D=3Futf-8=3FB=3FZXZpbC50eHQ=3D=3F=3D>' ",
                                     "ATT application/octet-stream 'notes.7' '<notes.7>' ",
                                 }));
}

// UseAttachedImages= sends no attachment as a related part, so image attachments stay
// attachment parts in both rounds: nothing of the note is lost.
TEST_F(AttachmentPartsTest, ImageAttachmentsStayPartsWithUseAttachedImages) {
    Attach("chart.png", kBinary);
    Attach("photo.jpg", "jpeg bytes");
    BindHotspots({"chart.png"});
    const std::string path = Export("images.eml", "", "UseAttachedImages=Yes");
    EXPECT_EQ(item->last_error, 0);
    if (!HavePython()) GTEST_SKIP() << "python3 is missing";
    EXPECT_EQ(Attachments(path), (Lines{
                                     "ATT image/png 'chart.png' '<chart.png>' " + Hex(kBinary),
                                     "ATT image/jpeg 'photo.jpg' '<photo.jpg>' " + Hex("jpeg bytes"),
                                 }));
}

// A hotspot's display name is the filename. Names that are not plain ASCII, or could end
// their quotes, go out as RFC 2231 parameters (never encoded words inside quotes), names
// of paths as plain file names, and Content-IDs hold neither.
TEST_F(AttachmentPartsTest, NamesAreParametersEveryReaderDecodes) {
    Attach("r\x82sum\x82.pdf", "one");  // LMBCS e-acute
    Attach("x.pdf", "two");
    Attach("q\".txt\r\nBcc: victim@x.example", "three");
    Attach("..\\..\\up.txt", "four");
    Attach("=?utf-8?B?SGk=?=.txt", "five");
    BindHotspots({std::string("x.pdf\0Report \x82t\x82.pdf", 21)});
    const std::string path = Export();
    const std::string text = zvtest::ReadFile(path);
    EXPECT_NE(text.find("Content-Type: application/pdf; name=\"x.pdf\"\nContent-Disposition: attachment;"
                        " filename*=UTF-8''Report%20%C3%A9t%C3%A9.pdf\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("\nBcc:"), std::string::npos) << text;
    EXPECT_EQ(text.find("=?UTF-8?"), std::string::npos) << text;
    if (!HavePython()) GTEST_SKIP() << "python3 is missing";
    EXPECT_EQ(Attachments(path), (Lines{
                                     "ATT application/pdf 'Report été.pdf' '<x.pdf>' " + Hex("two"),
                                     "ATT application/pdf 'résumé.pdf' '<r=C3=A9sum=C3=A9.pdf>' " + Hex("one"),
                                     "ATT application/octet-stream 'victim@x.example' '<=20victim=40x.example>' " +
                                         Hex("three"),
                                     "ATT text/plain 'up.txt' '<up.txt>' " + Hex("four"),
                                     "ATT text/plain '=?utf-8?B?SGk=?=.txt' '<=3D=3Futf-8=3FB=3FSGk=3D=3F=3D.txt>' " +
                                         Hex("five"),
                                 }));
}

// A name longer than 255 bytes finds its attachment and goes out whole, in continued
// parameters; two attachments of one display name get two Content-IDs; an attachment the
// note does not hold gets no part and fails the conversion.
TEST_F(AttachmentPartsTest, LongNamesSharedNamesAndMissingAttachments) {
    std::string longName;
    for (int i = 0; i < 30; ++i) longName += "section-" + std::to_string(i) + "-";
    longName += "\x82nd.pdf";  // LMBCS e-acute
    ASSERT_GT(longName.size(), 255u);
    Attach(longName.c_str(), kBinary);
    Attach("a.txt", "first");
    Attach("b.txt", "second");
    BindHotspots({longName, std::string("a.txt\0same.txt", 15), std::string("b.txt\0same.txt", 15)});
    std::string path = Export();
    EXPECT_EQ(item->last_error, 0);
    std::string text = zvtest::ReadFile(path);
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        if (text.compare(start, 2, "--") != 0 && text.compare(start, 1, "<") != 0) {
            EXPECT_LE(end - start, 78u) << text.substr(start, end - start);
        }
    }
    if (!HavePython()) GTEST_SKIP() << "python3 is missing";
    const std::string utf8Name = longName.substr(0, longName.size() - 7) + "\xC3\xA9nd.pdf";
    Lines read = Attachments(path);
    ASSERT_EQ(read.size(), 3u) << ::testing::PrintToString(read);
    // The long name's Content-ID: its start and a digest, on one line of the header.
    // (Read by hand: a regular expression over a line this long recurses too deep.)
    const std::string &line = read[0];
    const std::string head = "ATT application/pdf '";
    const size_t nameEnd = line.find("' '<"), idEnd = line.find(">' ", nameEnd);
    ASSERT_TRUE(line.rfind(head, 0) == 0 && nameEnd != std::string::npos && idEnd != std::string::npos) << line;
    EXPECT_EQ(line.substr(head.size(), nameEnd - head.size()), utf8Name);
    const std::string id = line.substr(nameEnd + 4, idEnd - nameEnd - 4);
    EXPECT_EQ(id.rfind("section-0-section-1-", 0), 0u) << id;
    EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.=-"), std::string::npos)
        << id;
    ASSERT_GT(id.size(), 29u);
    EXPECT_EQ(id[id.size() - 9], '-') << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", id.size() - 8), std::string::npos) << id;
    EXPECT_EQ(line.substr(idEnd + 3), Hex(kBinary));
    const std::string longLine = read[0];
    EXPECT_EQ((Lines{read[1], read[2]}), (Lines{
                                             "ATT text/plain 'same.txt' '<a.txt>' " + Hex("first"),
                                             "ATT text/plain 'same.txt' '<b.txt>' " + Hex("second"),
                                         }));

    // The same stored name twice, and a hotspot of an attachment the note lacks.
    ClearBody();
    BindHotspots({"a.txt", "a.txt", "gone.txt"});
    path = Export("twice.eml");
    EXPECT_EQ(item->last_error, MIME_ERROR_CONVERSION);
    EXPECT_EQ(item->last_status, ERR_NOT_FOUND);
    text = zvtest::ReadFile(path);
    EXPECT_EQ(text.find("gone.txt"), std::string::npos) << text;
    EXPECT_EQ(Attachments(path), (Lines{
                                     "ATT text/plain 'a.txt' '<a.txt>' " + Hex("first"),
                                     "ATT text/plain 'a.txt' '<a-2.txt>' " + Hex("first"),
                                     longLine,
                                     "ATT text/plain 'b.txt' '<b.txt>' " + Hex("second"),
                                 }));
}

// A note holding two attachments of one stored name: each goes out once with its own
// bytes, the second as "same-2.txt", whether hotspots show both, one or none of them.
TEST_F(AttachmentPartsTest, SameStoredNameEachOnceWithItsOwnBytes) {
    const std::string first(41, 'a'), second(46, 'b');
    Attach("same.txt", first);
    Attach("same.txt", second);
    const Lines expected{
        "ATT text/plain 'same.txt' '<same.txt>' " + Hex(first),
        "ATT text/plain 'same-2.txt' '<same-2.txt>' " + Hex(second),
    };
    const std::vector<std::vector<std::string>> bodies = {{"same.txt", "same.txt"}, {"same.txt"}, {}};
    for (size_t i = 0; i < bodies.size(); ++i) {
        SCOPED_TRACE(bodies[i].size());
        ClearBody();
        BindHotspots(bodies[i]);
        const std::string path = Export(("same" + std::to_string(i) + ".eml").c_str());
        EXPECT_EQ(item->last_error, 0);
        if (!HavePython()) GTEST_SKIP() << "python3 is missing";
        EXPECT_EQ(Attachments(path), expected);
    }
}

// Into a caller's buffer an attachment goes to the session cache as a reference by stored
// name, which the cache's export resolves: the second of one name must still come out with
// its own bytes.
TEST_F(AttachmentPartsTest, CallerBufferSameStoredNameEachWithItsOwnBytes) {
    const std::string first(41, 'a'), second(46, 'b');
    Attach("same.txt", first);
    Attach("same.txt", second);
    BindHotspots({"same.txt", "same.txt"});
    BufferExport();
    EXPECT_EQ(item->last_error, 0);
    const std::string path = env.path("buffer.eml");
    FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ExportFromCache(session.get(), note, file, "ActOnText"), NOERROR);
    std::fclose(file);
    if (!HavePython()) GTEST_SKIP() << "python3 is missing";
    EXPECT_EQ(Attachments(path, true), (Lines{"ATT text/plain 'same.txt' '<same.txt>' " + Hex(first),
                                              "ATT text/plain 'same-2.txt' '<same-2.txt>' " + Hex(second)}))
        << zvtest::ReadFile(path);
}

// In place, the parts of two attachments of one stored name each reach their own file: the
// second gets a stored name of its own (the next free number when the note holds the
// numbered name already), so the converted note read back, by its stored parts and by its
// export as a message, gives every file once with its own bytes under a name of its own.
// No "$FILE" item is lost, and the first keeps its name.
TEST_F(AttachmentPartsTest, InPlaceSameStoredNameEachPartReachesItsOwnFile) {
    const std::string first(41, 'a'), second(46, 'b'), third = "taken";
    struct Case {
        std::vector<std::string> hotspots;
        bool taken;  // the note holds an attachment named "same-2.txt" as well
        std::vector<std::pair<std::string, std::string>> parts;  // stored name, bytes
    };
    const Case cases[] = {
        {{"same.txt", "same.txt"}, false, {{"same.txt", first}, {"same-2.txt", second}}},
        {{"same.txt"}, false, {{"same.txt", first}, {"same-2.txt", second}}},
        {{}, true, {{"same.txt", first}, {"same-3.txt", second}, {"same-2.txt", third}}},
    };
    int round = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(round);
        delete item;
        item = nullptr;
        NSFNoteClose(note);
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
        Attach("same.txt", first);
        Attach("same.txt", second);
        if (k.taken) Attach("same-2.txt", third);
        BindHotspots(k.hotspots);
        item->ConvertToMIME("Body", nullptr, nullptr, "HTML", nullptr, 0, nullptr, 0, nullptr);
        EXPECT_EQ(item->last_error, 0);

        // The stored parts: each names its file as its header does, and that name reaches
        // the file's bytes.
        std::vector<std::pair<std::string, std::string>> stored;
        for (const StoredPart &p : StoredParts()) {
            if (p.flags != 15) continue;
            EXPECT_NE(p.headers.find("filename=\"" + p.body + "\""), std::string::npos) << p.headers;
            BYTE *bytes = nullptr;
            DWORD size = 0;
            EXPECT_EQ(ExtractFileToBuffer(note, p.body.c_str(), &bytes, &size, 0), NOERROR) << p.body;
            stored.emplace_back(p.body, bytes ? std::string(reinterpret_cast<char *>(bytes), size) : "");
            delete[] bytes;
        }
        EXPECT_EQ(stored, k.parts);
        size_t files = 0;
        for (const std::string &name : ItemNames()) files += name == "$FILE";
        EXPECT_EQ(files, k.parts.size());

        // The converted note exported as a message, read by Python's strict policy.
        delete item;
        item = new TavixRTItem(session.get());
        item->ConnectMimeBackend(note, "Body", 0, nullptr);
        ASSERT_TRUE(item->IsConnected);
        const std::string path = Export(("converted" + std::to_string(round++) + ".eml").c_str());
        if (!HavePython()) GTEST_SKIP() << "python3 is missing";
        Lines expected;
        for (const auto &[name, bytes] : k.parts)
            expected.push_back("ATT text/plain '" + name + "' '<" + name + ">' " + Hex(bytes));
        EXPECT_EQ(Attachments(path, true), expected) << zvtest::ReadFile(path).substr(0, 3000);
    }
}

// A note holding "Report.TXT", which no hotspot shows, before the "report.txt" its hotspot
// shows: the message, written to a file or converted in place and exported again, carries
// each with its own bytes under a name of its own.
TEST_F(AttachmentPartsTest, NamesAlikeButForCaseEachGoOutWithTheirOwnBytes) {
    const std::string unshown = "not shown", shown = "shown";
    Attach("Report.TXT", unshown);
    Attach("report.txt", shown);
    BindHotspots({"report.txt"});
    const Lines expected{"ATT text/plain 'report-2.txt' '<report-2.txt>' " + Hex(shown),
                         "ATT text/plain 'Report.TXT' '<Report.TXT>' " + Hex(unshown)};
    const std::string path = Export("alike.eml");
    EXPECT_EQ(item->last_error, 0);
    if (HavePython()) {
        EXPECT_EQ(Attachments(path, true), expected);
    }

    item->ConvertToMIME("Body", nullptr, nullptr, "HTML", nullptr, 0, nullptr, 0, nullptr);
    EXPECT_EQ(item->last_error, 0);
    EXPECT_EQ(StoredPartFiles(),
              (std::vector<std::pair<std::string, std::string>>{{"report-2.txt", shown}, {"Report.TXT", unshown}}));
    const std::string converted = ExportConverted("alike-converted.eml");
    if (!HavePython()) GTEST_SKIP() << "python3 is missing";
    EXPECT_EQ(Attachments(converted, true), expected);
}

// Four files alike but for case, two shown by hotspots of their own spelling and one by a
// hotspot of a spelling no file has: each hotspot reaches the file its name finds, and
// every file goes out once with its own bytes (the one no hotspot shows too), written to a
// file and converted in place.
TEST_F(AttachmentPartsTest, EveryFileAlikeButForCaseGoesOutOnce) {
    const std::vector<std::pair<const char *, std::string>> files = {
        {"Report.TXT", "not shown"}, {"report.txt", "shown"}, {"REPORT.TXT", "capitals"}, {"Report.TXT", "second"}};
    for (const auto &[name, bytes] : files) Attach(name, bytes);
    BindHotspots({"report.txt", "rEPORT.TXT", "REPORT.TXT"});
    std::vector<std::string> expected;
    for (const auto &[name, bytes] : files) expected.push_back(Hex(bytes));
    std::sort(expected.begin(), expected.end());
    // The bytes of every attachment part, sorted, and whether their names differ folded.
    const auto partsOf = [&](const std::string &path) {
        std::vector<std::string> bytes;
        std::set<std::string> names;
        for (const std::string &line : Attachments(path, true)) {
            const size_t hex = line.rfind(' ');
            bytes.push_back(line.substr(hex + 1));
            std::string name = line.substr(0, hex);
            for (char &ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            names.insert(name);
        }
        EXPECT_EQ(names.size(), bytes.size()) << zvtest::ReadFile(path).substr(0, 3000);
        std::sort(bytes.begin(), bytes.end());
        return bytes;
    };
    const std::string written = Export("alike-all.eml");
    EXPECT_EQ(item->last_error, 0);
    item->ConvertToMIME("Body", nullptr, nullptr, "HTML", nullptr, 0, nullptr, 0, nullptr);
    EXPECT_EQ(item->last_error, 0);
    std::vector<std::string> stored;
    for (const auto &[name, bytes] : StoredPartFiles()) stored.push_back(Hex(bytes));
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, expected);
    const std::string converted = ExportConverted("alike-all-converted.eml");
    if (!HavePython()) GTEST_SKIP() << "python3 is missing";
    EXPECT_EQ(partsOf(written), expected);
    EXPECT_EQ(partsOf(converted), expected);
}

// In the JSON form an attachment is an element whose contentID has no angle brackets and
// whose data decodes to the stored bytes; the document ends with "]}". A name with a quote
// keeps the document valid and its parameters are those of the header.
TEST_F(AttachmentPartsTest, JsonElementOfAnAttachment) {
    Attach("b.pdf", kBinary);
    Attach("say \"hi\".txt", "quoted");
    BindText();
    const std::string path = Export("out.json", "", "JSON=Yes");
    const std::string text = zvtest::ReadFile(path);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "]}");
    if (!HavePython()) GTEST_SKIP() << "python3 is missing";
    static const char kScript[] =
        "import sys, json, base64\n"
        "d = json.load(open(sys.argv[1]))\n"
        "for e in d['content']:\n"
        "    if 'contentID' in e:\n"
        "        print(e['contentType'], e['contentID'], e['contentDisposition'], base64.b64decode(e['data']).hex())\n";
    EXPECT_EQ(RunPythonScript("python3", kScript, path),
              "application/pdf; name=\"b.pdf\" b.pdf attachment; filename=\"b.pdf\" " + Hex(kBinary) + "\n" +
                  "text/plain; name*=UTF-8''say%20%22hi%22.txt say=20=22hi=22.txt "
                  "attachment; filename*=UTF-8''say%20%22hi%22.txt " + Hex("quoted") + "\n")
        << text.substr(0, 1200);
}

// AttachmentHandling= in the file target: DISK keeps a hotspot attachment out of a
// message file and in other files; an attachment without a hotspot goes into both.
TEST_F(AttachmentPartsTest, AttachmentHandlingDecidesPerFileKind) {
    Attach("shown.pdf", "s");
    Attach("other.pdf", "o");
    BindHotspots({"shown.pdf"});
    struct Case {
        const char *file, *handling;
        Lines names;
    };
    const Case cases[] = {
        {"out.eml", "AttachmentHandling=DISK", {"other.pdf"}},
        {"out.htm", "AttachmentHandling=DISK", {"shown.pdf", "other.pdf"}},
        {"out.eml", "AttachmentHandling=Place", {"shown.pdf", "other.pdf"}},
        {"out.htm", "AttachmentHandling=Place", {"other.pdf"}},
        {"out.htm", "AttachmentHandling=None", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.handling);
        const std::string text = zvtest::ReadFile(Export(c.file, c.handling));
        Lines names;
        for (size_t at = 0; (at = text.find("filename=\"", at)) != std::string::npos; at += 10)
            names.push_back(text.substr(at + 10, text.find('"', at + 10) - at - 10));
        EXPECT_EQ(names, c.names);
    }
}

// In place: an attachment part refers to the stored object (flags 15, binary, the stored
// name as body); an icon attachment gets none; link files follow, then the closing.
TEST_F(AttachmentPartsTest, InPlacePartsAndLinkFiles) {
    Attach("doc.pdf", kBinary);
    Attach("logo.icon.gif", "GIF89a");
    Attach("Link1.ndl", "<ndl/>");
    Attach("Link2.ndl", "<ndl/>");
    BindText();
    item->ConvertToMIME("Body", nullptr, nullptr, "HTML", nullptr, 0, nullptr, 0, nullptr, 2, nullptr);
    EXPECT_EQ(item->last_error, 0);
    std::vector<StoredPart> attachments;
    for (const StoredPart &p : StoredParts())
        if (p.flags == 15) attachments.push_back(p);
    const auto parts = StoredParts();
    ASSERT_GE(parts.size(), 2u);
    EXPECT_EQ(parts.back().type, MIME_PART_EPILOG);
    // Link files stand alone: with them the scan writes no attachment part.
    ASSERT_EQ(attachments.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const std::string name = "Link" + std::to_string(i + 1) + ".ndl";
        EXPECT_EQ(attachments[i].type, MIME_PART_BODY);
        EXPECT_EQ(attachments[i].headers, "Content-Type: application/vnd.lotus-notes; name=\"" + name +
                                              "\"\r\nContent-Disposition: attachment; filename=\"" + name +
                                              "\"\r\nContent-Transfer-Encoding: binary\r\n\r\n");
        EXPECT_EQ(attachments[i].body.substr(0, name.size()), name);
    }
}

TEST_F(AttachmentPartsTest, InPlaceAttachmentRefersToTheObject) {
    Attach("doc.pdf", kBinary);
    Attach("logo.icon.gif", "GIF89a");
    BindText();
    item->ConvertToMIME("Body", nullptr, nullptr, "HTML", nullptr, 0, nullptr, 0, nullptr);
    EXPECT_EQ(item->last_error, 0);
    std::vector<StoredPart> attachments;
    for (const StoredPart &p : StoredParts())
        if (p.flags == 15) attachments.push_back(p);
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments[0].headers,
              "Content-Type: application/pdf; name=\"doc.pdf\"\r\nContent-Disposition: attachment; "
              "filename=\"doc.pdf\"\r\nContent-Transfer-Encoding: binary\r\nContent-ID: <doc.pdf>\r\n\r\n");
    EXPECT_EQ(attachments[0].body.substr(0, 7), "doc.pdf");
    EXPECT_EQ(StoredParts().back().type, MIME_PART_EPILOG);
}

}  // namespace

namespace {

// ---- Related image parts ----

zvtest::Bytes Picture(size_t size) {
    zvtest::Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(i * 7 + (i >> 8));
    return bytes;
}

class RelatedPartsTest : public AttachmentPartsTest {
protected:
    void BindPicture(size_t size) {
        zvtest::RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text("Picture").Image(Picture(size), 10, 10).Paragraph();
        Bind(b);
    }
    std::vector<StoredPart> ImageParts() {
        std::vector<StoredPart> images;
        for (const StoredPart &p : StoredParts())
            if (p.headers.rfind("Content-Type: image/", 0) == 0) images.push_back(p);
        return images;
    }
};

// A graphic smaller than DataImages= stays in the HTML; without the option it is a
// related part with an upper-case Content-ID and the picture's bytes.
TEST_F(RelatedPartsTest, DataImagesLimitDecidesTheGraphicPart) {
    BindPicture(5000);
    const std::string inlined = zvtest::ReadFile(Export("inline.eml", "DataImages=Yes"));
    EXPECT_EQ(inlined.find("Content-Type: image/"), std::string::npos) << inlined;
    const std::string path = Export("parts.eml", "");
    const std::string text = zvtest::ReadFile(path);
    std::smatch id;
    ASSERT_TRUE(std::regex_search(text, id, std::regex("Content-Type: image/gif\nContent-Transfer-Encoding: base64\n"
                                                        "Content-ID: <(_1_000000[0-9A-F]{6}[0-9A-F]{16})>\n\n")))
        << text;
    if (!HavePython()) GTEST_SKIP() << "python3 is missing";
    const zvtest::Bytes picture = Picture(5000);
    const std::string hex = Hex(std::string(picture.begin(), picture.end()));
    static const char kScript[] =
        "import sys, email, email.policy\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
        "for p in m.walk():\n"
        "    for d in p.defects: print('DEFECT', type(d).__name__)\n"
        "    if p.get_content_maintype() == 'image': print(p['Content-ID'], p.get_payload(decode=True).hex())\n";
    EXPECT_EQ(RunPythonScript("python3", kScript, path), "<" + id[1].str() + "> " + hex + "\n");
}

// In the JSON form a graphic is an element whose Content-ID carries the upper-cased
// suffix and whose data decodes to the picture.
TEST_F(RelatedPartsTest, JsonElementOfAGraphic) {
    BindPicture(5000);
    const std::string path = Export("out.json", "", "JSON=Yes");
    if (!HavePython()) GTEST_SKIP() << "python3 is missing";
    static const char kScript[] =
        "import sys, json, base64\n"
        "d = json.load(open(sys.argv[1]))\n"
        "for e in d['content']:\n"
        "    if 'contentID' in e: print(e['contentType'], e['contentID'], base64.b64decode(e['data']).hex())\n";
    const std::string out = RunPythonScript("python3", kScript, path);
    const zvtest::Bytes picture = Picture(5000);
    EXPECT_TRUE(std::regex_match(out, std::regex("image/gif <_1_000000[0-9A-F]{22}@LOCAL> " +
                                                 Hex(std::string(picture.begin(), picture.end())) + "\n")))
        << out.substr(0, 300);
}

// In place the Base64 text stays in the part up to 32,703 characters (23,895 bytes give
// 32,700 with their line ends); 23,898 bytes give 32,704 and go to an attachment that the
// part names.
TEST_F(RelatedPartsTest, InPlaceGraphicSpillsPastTheLimit) {
    struct Case {
        size_t bytes;
        bool spilled;
    };
    for (const Case c : {Case{23895, false}, Case{23898, true}}) {
        SCOPED_TRACE(c.bytes);
        delete item;
        item = nullptr;
        while (NSFItemDelete(note, "Body", 4) == NOERROR) {
        }
        while (NSFItemDelete(note, "$FILE", 5) == NOERROR) {
        }
        BindPicture(c.bytes);
        item->ConvertToMIME("Body", nullptr, nullptr, "HTML", nullptr, 0, nullptr, 0, nullptr);
        EXPECT_EQ(item->last_error, 0);
        const auto images = ImageParts();
        ASSERT_EQ(images.size(), 1u);
        const auto names = ItemNames();
        const bool attached = std::find(names.begin(), names.end(), "$FILE") != names.end();
        EXPECT_EQ(attached, c.spilled);
        if (c.spilled) {
            EXPECT_TRUE(images[0].flags & MIME_PART_BODY_IN_DBOBJECT);
            EXPECT_TRUE(std::regex_match(images[0].body, std::regex("mime[0-9]+_[0-9A-F]{8}\\.gif")))
                << images[0].body;
        } else {
            EXPECT_FALSE(images[0].flags & MIME_PART_BODY_IN_DBOBJECT);
            EXPECT_EQ(images[0].body.size(), 32700u);
        }
    }
}

}  // namespace
