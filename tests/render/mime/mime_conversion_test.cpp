#include "render/mime/mime_conversion.h"

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "conversion_fixture.h"
#include "render/mime/mime_part_export.h"
#include "render/mime/mime_parts.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/session/segment_cache.h"
#include "zvp/memory.h"

namespace {

using Tree = std::vector<std::string>;

constexpr char kPlainHeader[] = "Content-type: text/plain; charset=\"us-ascii\"";
const std::string kHtmlLeaf = "PART text/html <p>Hello &amp; welcome</p>";

class MimeConversionTest : public ItemExportTest {
protected:
    using Part = StoredPart;
    std::vector<Part> Parts() { return StoredParts(); }
    // The in-place message as the export of stored parts writes it, read by Python.
    Tree StoredTree() {
        const std::string path = env.path("stored.eml");
        zvtest::WriteFile(path, "Subject: stored\n" + CaptureFile([&](FILE *file) {
                                    ExportMimePartsToFile(session.get(), note, "Body", file, 0);
                                }));
        return MessageTree(path);
    }
    // Exports to a file and returns its text.
    std::string Export(const char *properties = "", const char *altHeader = nullptr, const char *name = "out.eml") {
        const std::string path = env.path(name);
        item->ExportToMIME(path.c_str(), nullptr, altHeader, "HTML", properties, 0, properties, 0, nullptr);
        return zvtest::ReadFile(path);
    }
    // What follows the header block, whose last line is X-MimeOLE.
    static std::string AfterHeaderBlock(const std::string &text) {
        const size_t at = text.find("\nX-MimeOLE: ");
        return at == std::string::npos ? text : text.substr(text.find('\n', at + 1) + 1);
    }
    Tree ExportTree(const char *properties = "", const char *altHeader = nullptr) {
        Export(properties, altHeader);
        return MessageTree(env.path("out.eml"));
    }
};

// In place with an alternative header: the marker items around one prolog, the two text
// parts and the closing, in this order; the note is left unsaved.
TEST_F(MimeConversionTest, InPlaceWritesTheItemsInOrderAndDoesNotSave) {
    BindText();
    ASSERT_EQ(NSFNoteUpdate(note, UPDATE_FORCE), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);

    item->ConvertToMIME("Body", nullptr, kPlainHeader, "HTML", nullptr, 0, nullptr, 0, nullptr);
    EXPECT_EQ(item->last_error, 0);
    EXPECT_EQ(ItemNames(), (std::vector<std::string>{"MIME_Version", "$MessageID", "Body", "Body", "Body", "Body",
                                                      "$NoteHasNativeMIME", "$MsgTrackFlags", "$MIMETrack"}));
    const auto parts = Parts();
    ASSERT_EQ(parts.size(), 4u);
    const std::vector<std::pair<BYTE, DWORD>> kinds = {{MIME_PART_PROLOG, 3}, {MIME_PART_BODY, 3}, {MIME_PART_BODY, 3},
                                                       {MIME_PART_EPILOG, 1}};
    for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].type, kinds[i].first) << i;
        EXPECT_EQ(parts[i].flags, kinds[i].second) << i;
    }
    EXPECT_EQ(parts[0].boundary, "");
    EXPECT_EQ(parts[1].headers, std::string(kPlainHeader) + "\r\n\r\n");
    EXPECT_EQ(parts[1].body, "\r\nHello and welcome");
    EXPECT_EQ(item->GetContainerType(), RTITEM_CONTAINER_MIME);
    EXPECT_EQ(gRender.formats, (std::vector<std::string>{"Plain Text", "HTML"}));

    NOTEHANDLE stored = 0;
    ASSERT_EQ(NSFNoteOpen(db, id, 0, &stored), NOERROR);
    WORD type = 0;
    EXPECT_EQ(NSFItemInfo(stored, "Body", 4, nullptr, &type, nullptr, nullptr), NOERROR);
    EXPECT_EQ(type, TYPE_COMPOSITE);
    NSFNoteClose(stored);

    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    EXPECT_EQ(StoredTree(), (Tree{"MULTI multipart/alternative", "PART text/plain Hello and welcome", kHtmlLeaf}));
}

// Without an alternative header a plain body is one text/html part; SkipHTML=Yes leaves
// it out.
TEST_F(MimeConversionTest, InPlaceSinglePart) {
    BindText();
    item->ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    auto parts = Parts();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].flags, DWORD{MIME_PART_HAS_HEADERS});
    EXPECT_EQ(parts[0].headers, "Content-type: text/html; charset=\"us-ascii\"\r\n\r\n");
    EXPECT_EQ(parts[0].body, "<p>Hello &amp; welcome</p>\r\n");  // the markup and one line end

    delete item;
    item = nullptr;
    NSFItemDelete(note, "Body", 4);
    BindText();
    item->ConvertToMIME("Body", nullptr, nullptr, "HTML", "SkipHTML=Yes", 0, "", 0, nullptr);
    EXPECT_TRUE(Parts().empty());
}

// The form and the options decide the levels in place: an invitation gets an alternative
// level (and an appointment its calendar part) unless ZUVOInviteHandling is negative;
// MultiPart=Yes asks for the multipart layout; AltMimeField= renders the text/plain
// alternative from another item.
TEST_F(MimeConversionTest, InPlaceLevelsFromFormAndOptions) {
    struct Case {
        const char *form;
        const char *ini;
        const char *properties;
        std::vector<BYTE> types;
    };
    const std::vector<Case> cases = {
        {"Memo", "", "", {MIME_PART_BODY}},
        {"Task", "", "", {MIME_PART_PROLOG, MIME_PART_BODY, MIME_PART_EPILOG}},
        {"Task", "ZUVOInviteHandling=-1\n", "", {MIME_PART_BODY}},
        {"Appointment", "", "", {MIME_PART_PROLOG, MIME_PART_BODY, MIME_PART_BODY, MIME_PART_EPILOG}},
        {"Memo", "", "MultiPart=Yes", {MIME_PART_BODY}},
        {"Memo", "", "AltMimeField=Plain", {MIME_PART_PROLOG, MIME_PART_BODY, MIME_PART_BODY, MIME_PART_EPILOG}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.form) + " " + c.ini + c.properties);
        env.writeIni(c.ini);
        delete item;
        item = nullptr;
        NSFItemDelete(note, "Body", 4);
        NSFItemDelete(note, "Plain", 5);
        SetText("Form", c.form);
        BindText();
        zvtest::RecordBuilder plain;
        plain.PabDefinition(1).PabReference(1).Text("Plain words").Paragraph();
        for (const auto &v : plain.Items())
            ASSERT_EQ(NSFItemAppend(note, 0, "Plain", 5, TYPE_COMPOSITE, v.data() + 2, static_cast<DWORD>(v.size() - 2)),
                      NOERROR);
        gRender = StandInRender{};
        item->ConvertToMIME("Body", nullptr, nullptr, "HTML", c.properties, 0, c.properties, 0, nullptr);
        std::vector<BYTE> types;
        for (const Part &p : Parts()) types.push_back(static_cast<BYTE>(p.type));
        EXPECT_EQ(types, c.types);
    }
    // The last case: the alternative came from the item AltMimeField= names.
    EXPECT_EQ(gRender.items, (std::vector<std::string>{"Plain", "Body"}));
    EXPECT_NE(Parts()[1].headers.find("text/plain"), std::string::npos);
}

// A body already held as MIME goes to a file as its stored parts, and one that is not
// rich text as its text; the caller's length reads 0.
TEST_F(MimeConversionTest, BodyThatIsNotRichTextGoesOutAsItIs) {
    AddPart(MIME_PART_HAS_HEADERS, MIME_PART_BODY, "", "Content-type: text/html\r\n\r\n", "<p>stored</p>");
    item = new TavixRTItem(session.get());
    ASSERT_EQ(item->ConnectMimeBackend(note, "Body", 0, nullptr), NOERROR);
    const std::string expected = CaptureFile([&](FILE *f) { ExportMimePartsToFile(session.get(), note, "Body", f, 0); });
    DWORD length = 99;
    const std::string written = CaptureFile([&](FILE *f) {
        item->GenerateMIMEForRTItem(-1, nullptr, nullptr, "HTML", "", 0, "", 0, nullptr, &length, nullptr, nullptr, f,
                                    nullptr, nullptr);
    });
    // The header block comes first, the stored message after it.
    EXPECT_EQ(written.rfind("From ", 0), 0u) << written;
    EXPECT_EQ(AfterHeaderBlock(written), expected);
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(gRender.formats.empty());
    EXPECT_EQ(Text("$NoteHasNativeMIME"), "");

    delete item;
    item = nullptr;
    NSFItemDelete(note, "Body", 4);
    SetText("Body", "plain words");
    // The rich-text binding would turn a text item into rich text; the MIME binding keeps it.
    item = new TavixRTItem(session.get());
    item->ConnectMimeBackend(note, "Body", 0, nullptr);
    EXPECT_EQ(AfterHeaderBlock(CaptureFile([&](FILE *f) {
                  item->GenerateMIMEForRTItem(-1, nullptr, nullptr, "HTML", "", 0, "", 0, nullptr, nullptr, nullptr,
                                              nullptr, f, nullptr, nullptr);
              })),
              "plain words");
}

// AttachedFile= attaches the file under its name without the directory.
TEST_F(MimeConversionTest, AttachedFileIsAttachedUnderItsName) {
    BindText();
    zvtest::WriteFile(env.path("report.txt"), "report");
    const std::string properties = "AttachedFile='" + env.path("report.txt") + "'";
    item->ConvertToMIME("Body", nullptr, nullptr, "HTML", properties.c_str(), 0, "", 0, nullptr);
    BYTE *data = nullptr;
    DWORD size = 0;
    ASSERT_EQ(ExtractFileToBuffer(note, "report.txt", &data, &size, 0), NOERROR);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), size), "report");
    delete[] data;
}

// Output the renderer could not place in the part lies in an attachment the part names.
TEST_F(MimeConversionTest, InPlaceBodyInAnAttachment) {
    BindText();
    gRender.spill = "$MIME_PART_7";
    item->ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    auto parts = Parts();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].flags, DWORD{MIME_PART_HAS_HEADERS | MIME_PART_BODY_IN_DBOBJECT});
    EXPECT_EQ(parts[0].body, "$MIME_PART_7");
}

// The levels a body needs, as the file export nests them: mixed, related, alternative.
TEST_F(MimeConversionTest, FileExportNestsTheLevelsTheBodyNeeds) {
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    struct Case {
        const char *name;
        std::function<void(zvtest::RecordBuilder &)> body;
        bool attachment;
        Tree tree;
        const char *level;  // the top level and its boundary prefix
    };
    const Tree related = {"MULTI multipart/related", "MULTI multipart/alternative", kHtmlLeaf};
    const std::vector<Case> cases = {
        {"text", [](auto &) {}, false, {"MULTI multipart/alternative", kHtmlLeaf}, "alternative; \n\tboundary=\"=_alt1"},
        {"image", [](auto &b) { b.Image(zvtest::TinyGif(), 1, 1); }, false,
         {"MULTI multipart/related", "MULTI multipart/alternative", kHtmlLeaf, "PART image/gif GIF89a\x1"},
         "related; \n\tboundary=\"=_rel0"},
        {"doclink", [](auto &b) { b.DocLink(zvtest::MakeNoteLink(1, 2, 3), "link"); }, false, related,
         "related; \n\tboundary=\"=_rel0"},
        {"attachment",
         [](auto &) {},
         true,
         {"MULTI multipart/mixed", "MULTI multipart/related", "MULTI multipart/alternative", kHtmlLeaf,
          "PART text/plain abc"},
         "mixed; \n\tboundary=\"=_mix2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        delete item;
        item = nullptr;
        NSFItemDelete(note, "Body", 4);
        while (NSFItemDelete(note, "$FILE", 5) == NOERROR) {
        }
        if (c.attachment) {
            ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "a.txt", "abc", 3), NOERROR);
        }
        zvtest::RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text("Hello");
        c.body(b);
        b.Paragraph();
        Bind(b);
        EXPECT_EQ(ExportTree(), c.tree);
        EXPECT_EQ(item->last_error, 0);
        // The top level quotes its boundary, which holds a blank.
        // The top level follows the header block.
        const std::string file = zvtest::ReadFile(env.path("out.eml"));
        const std::string text = file.substr(file.find("\nContent-type: ") + 1);
        const std::string top = std::string("Content-type: multipart/") + c.level;
        EXPECT_EQ(text.rfind(top, 0), 0u) << text;
        EXPECT_TRUE(std::regex_search(text.substr(top.size()), std::regex("^ [0-9A-F]{16}_\"; \n type=\"text/html\"\n\n")))
            << text;
    }
}

// A journal envelope: the journal header part, then the message rendered earlier, as
// message/rfc822 inside a mixed level that says so.
TEST_F(MimeConversionTest, EnvelopeWrapsTheMessage) {
    BindText();
    const std::string header = "Sender: a@x.example\r\nSubject: journal\r\n";
    const std::string inner = "From: b@x.example\r\nSubject: inner\r\n\r\nInner body\r\n";
    session->CopyToCachedStuff(static_cast<DWORD>(header.size()), "JournalHeader", header.data(), 0);
    session->CopyToCachedStuff(static_cast<DWORD>(inner.size()), "ActOnText", inner.data(), 0);
    const std::string text = Export("Envelope=1 UseCachedFile='msg.eml'", kPlainHeader);
    EXPECT_NE(text.find("type=\"message/rfc822\""), std::string::npos) << text;
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    EXPECT_EQ(MessageTree(env.path("out.eml")),
              (Tree{"MULTI multipart/mixed", "PART text/plain Sender: a@x.example|Subject: journal",
                    "MULTI message/rfc822", "PART text/plain Inner body"}));
}

// What the handler of a caller-buffer conversion was handed.
std::string gHandled;
WORD Collect(TavixRTChunk *, const char *text, WORD length) {
    gHandled.append(text, length);
    return 0;
}

// The journal envelope in a caller buffer: its content type follows MIME-Version, once,
// the preamble opens the body, and the parts read as the file form's do.
TEST_F(MimeConversionTest, EnvelopeInTheCallerBufferIsOneCleanMessage) {
    BindText();
    SetText("Subject", "Quarterly");
    for (const char *mode : {"1", "2"}) {
        SCOPED_TRACE(mode);
        const std::string header = "Sender: a@x.example\r\nSubject: journal\r\n";
        const std::string inner = "From: b@x.example\r\nSubject: inner\r\n\r\nInner body\r\n";
        session->CleanUpCachedStuff("JournalHeader");
        session->CleanUpCachedStuff("ActOnText");
        session->CopyToCachedStuff(static_cast<DWORD>(header.size()), "JournalHeader", header.data(), 0);
        session->CopyToCachedStuff(static_cast<DWORD>(inner.size()), "ActOnText", inner.data(), 0);
        const std::string props = std::string("Envelope=") + mode + " UseCachedFile='msg.eml'";
        std::vector<char> buffer(65406, 'x');
        DWORD used = static_cast<DWORD>(buffer.size());
        gHandled.clear();
        item->GenerateMIMEForRTItem(0, nullptr, kPlainHeader, "HTML", props.c_str(), 0, props.c_str(), 0,
                                    buffer.data(), &used, Collect, nullptr, nullptr, nullptr, nullptr);
        const std::string &text = gHandled;
        const size_t version = text.find("\r\nMIME-Version: 1.0\r\n");
        ASSERT_NE(version, std::string::npos) << text;
        EXPECT_EQ(text.find("Content-type: multipart/mixed;"), version + 21) << text;
        EXPECT_EQ(text.find("Content-type: multipart/mixed;", version + 22), std::string::npos) << text;
        const std::string path = env.path("envelope.eml");
        zvtest::WriteFile(path, text);
        if (!HavePython()) GTEST_SKIP() << "python3 missing";
        EXPECT_EQ(MessageTree(path), (Tree{"MULTI multipart/mixed", "PART text/plain Sender: a@x.example|Subject: journal",
                                           "MULTI message/rfc822", "PART text/plain Inner body"}));
        EXPECT_EQ(RunPythonScript("python3",
                                  "import sys, email, email.policy\n"
                                  "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
                                  "print(m['Subject'], '|', m.preamble.strip(), sep='')\n",
                                  path),
                  "Quarterly|This is a multipart message in MIME format.\n");
    }
}

// The header of the text/html part when the caller gives none; the encoding the
// conversion adds for a charset reaches the renderer but never the caller's text.
TEST_F(MimeConversionTest, HtmlPartHeaderFromTheOptions) {
    BindText();
    struct Case {
        const char *properties;
        const char *header;
        bool added;
    };
    const Case cases[] = {
        {"", "Content-type: text/html; charset=\"us-ascii\"\n\n", false},
        {"QuotedPrintable=Yes charset=utf-8",
         "Content-type: text/html; charset=\"utf-8\"\nContent-Transfer-Encoding: quoted-printable\n\n", false},
        {"ContentTransferEncoding=base64",
         "Content-type: text/html; charset=\"us-ascii\"\nContent-Transfer-Encoding: base64\n\n", false},
        {"ContentTransferEncoding=yes charset=iso-8859-1",
         "Content-type: text/html; charset=\"iso-8859-1\"\nContent-Transfer-Encoding: quoted-printable\n\n", false},
        {"charset=utf-8", "Content-type: text/html; charset=\"utf-8\"\nContent-Transfer-Encoding: quoted-printable\n\n",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.properties);
        char caller[64];
        std::snprintf(caller, sizeof caller, "%s", c.properties);
        gRender = StandInRender{};
        const std::string path = env.path("out.eml");
        item->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", caller, 0, caller, 0, nullptr);
        EXPECT_STREQ(caller, c.properties);
        const std::string text = zvtest::ReadFile(path);
        EXPECT_NE(text.find(std::string("_\n") + c.header + "<p>"), std::string::npos) << text;
        ASSERT_EQ(gRender.properties.size(), 1u);
        const bool added = gRender.properties[0].find("ContentTransferEncoding='quoted-printable'") != std::string::npos;
        EXPECT_EQ(added, c.added);
    }
}

// The JSON form is one JSON document, its content type strings closed.
TEST_F(MimeConversionTest, JsonFormIsJson) {
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    BindText();
    Export("JSON=Yes charset=utf-8", nullptr, "out.json");
    const std::string path = env.path("out.json");
    const std::string command = "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                                "print(d[\"type\"], len(d[\"content\"]), d[\"content\"][1][\"contentTransferEncoding\"])' '" +
                                path + "' 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    char line[512] = "";
    std::fgets(line, sizeof line, pipe);
    pclose(pipe);
    EXPECT_STREQ(line, "multipart 2 quoted-printable\n") << zvtest::ReadFile(path);
}

// The caller's buffer: without a handler every block goes to the session cache, and
// the note is marked as the buffer target without a file asks.
TEST_F(MimeConversionTest, CallerBufferGoesToTheCache) {
    BindText();
    DWORD length = 1;
    const std::string cached = BufferExport(&length);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(cached.rfind("From ", 0), 0u) << cached;
    EXPECT_NE(cached.find("\r\nContent-type: multipart/alternative; \r\n\tboundary="), std::string::npos) << cached;
    EXPECT_EQ(Text("$NoteHasNativeMIME"), "1");
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    zvtest::WriteFile(env.path("cached.eml"), cached);
    EXPECT_EQ(MessageTree(env.path("cached.eml")), (Tree{"MULTI multipart/alternative", kHtmlLeaf}));
}

// A caller's buffer never takes more than it holds: with a handler it is emptied as it
// fills, without one the message is cut and the conversion fails with 263.

TEST_F(MimeConversionTest, SmallCallerBufferIsNeverPassed) {
    BindText();
    for (ActOnTextProc handler : {Collect, static_cast<ActOnTextProc>(nullptr)}) {
        SCOPED_TRACE(handler ? "handler" : "no handler");
        gHandled.clear();
        item->last_error = item->last_status = 0;
        std::vector<char> buffer(128 + 16, '#');
        DWORD length = 128;
        item->SaveAsMimeInternal("0", nullptr, nullptr, "HTML", "", 0, "", 0, buffer.data(), &length, 1, 0, nullptr,
                                 handler, nullptr, nullptr, 0);
        EXPECT_EQ(std::string(buffer.data() + 128, 16), std::string(16, '#'));
        if (handler) {
            EXPECT_EQ(item->last_error, 0);
            EXPECT_NE(gHandled.find("<p>Hello &amp; welcome</p>\r\n\r\n"), std::string::npos) << gHandled;
            EXPECT_NE(gHandled.find("--\r\n\r\n"), std::string::npos);
        } else {
            EXPECT_EQ(item->last_error, 20014);
            EXPECT_EQ(item->last_status, 263);
        }
    }
}

// Standard output is written and left open; the caller's FILE likewise, with LF lines.
TEST_F(MimeConversionTest, StandardOutputAndCallerFileStayOpen) {
    BindText();
    const std::string path = env.path("stdout.txt");
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    item->ExportToMIME("<STDOUT>.eml", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    const bool open = std::fputs("after\n", stdout) >= 0 && std::fflush(stdout) == 0;
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_TRUE(open);
    const std::string written = zvtest::ReadFile(path);
    EXPECT_NE(written.find("\nContent-type: multipart/alternative;"), std::string::npos) << written;
    EXPECT_NE(written.find("<p>Hello &amp; welcome</p>"), std::string::npos);
    EXPECT_EQ(written.substr(written.size() - 6), "after\n");

    FILE *file = std::tmpfile();
    item->GenerateMIMEForRTItem(-1, nullptr, nullptr, "HTML", "", 0, "", 0, nullptr, nullptr, nullptr, nullptr, file,
                                nullptr, nullptr);
    EXPECT_GE(std::fputs("still open", file), 0);
    std::rewind(file);
    std::string text(4096, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), file));
    std::fclose(file);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_NE(text.find("still open"), std::string::npos);
}

// With the toolkit's own renderer: the in-place parts and the exported file are whole
// messages.
TEST_F(MimeConversionTest, ToolkitRendererMakesWholeMessages) {
    SetExportRenderer(nullptr);
    BindText();
    Export();
    EXPECT_EQ(item->last_error, 0);
    item->ConvertToMIME("Body", nullptr, kPlainHeader, "HTML", "", 0, "", 0, nullptr);
    EXPECT_EQ(item->last_error, 0);
    EXPECT_EQ(Parts().size(), 4u);
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    // The file holds the text/html part; in place the text/plain alternative comes first
    // and decodes to the body's text.
    const Tree file = MessageTree(env.path("out.eml"));
    const Tree stored = StoredTree();
    ASSERT_EQ(file.size(), 2u) << ::testing::PrintToString(file);
    ASSERT_EQ(stored.size(), 3u) << ::testing::PrintToString(stored);
    EXPECT_EQ(file[0], "MULTI multipart/alternative");
    EXPECT_EQ(stored[0], "MULTI multipart/alternative");
    EXPECT_EQ(stored[1], "PART text/plain Hello");
    for (const std::string &leaf : {file[1], stored[2]}) EXPECT_EQ(leaf.rfind("PART text/html <html>", 0), 0u) << leaf;
}

// An appointment's message carries its calendar as a text/calendar part beside the HTML,
// in the file and in place.
TEST_F(MimeConversionTest, AppointmentCarriesItsCalendar) {
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    SetText("Form", "Appointment");
    SetText("Subject", "Planning");
    BindText();
    Export();
    const Tree file = MessageTree(env.path("out.eml"));
    ASSERT_EQ(file.size(), 3u) << ::testing::PrintToString(file);
    EXPECT_EQ(file[2].rfind("PART text/calendar BEGIN:VCALENDAR|", 0), 0u) << file[2];
    EXPECT_NE(file[2].find("SUMMARY:Planning"), std::string::npos) << file[2];
    EXPECT_EQ(file[2].substr(file[2].size() - 13), "END:VCALENDAR");

    item->ConvertToMIME("Body", nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    const Tree stored = StoredTree();
    ASSERT_EQ(stored.size(), 3u) << ::testing::PrintToString(stored);
    EXPECT_EQ(stored[2].rfind("PART text/calendar BEGIN:VCALENDAR|", 0), 0u) << stored[2];
}

// The failures the item reports: no records, a file that does not open.
TEST_F(MimeConversionTest, FailuresLeftInTheItem) {
    item = new TavixRTItem(session.get());
    item->ConnectBackend(note, "Body", 0);
    item->ExportToMIME(env.path("x.eml").c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    EXPECT_EQ(item->last_error, 20014);
    EXPECT_EQ(item->last_status, 263);

    delete item;
    item = nullptr;
    BindText();
    item->last_status = 7;
    item->ExportToMIME(env.path("missing/dir/x.eml").c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
    EXPECT_EQ(item->last_error, 546);
    EXPECT_EQ(item->last_status, 7);
}

}  // namespace

namespace {

// What `write` wrote through a conversion whose target is a caller's file.
template <class Write>
std::string WrittenToFile(Write write) {
    char *data = nullptr;
    size_t size = 0;
    FILE *file = open_memstream(&data, &size);
    if (!file) return "(no stream)";
    mime_conversion c{};
    c.target = MIME_TARGET_CALLER_FILE;
    c.out_file = file;
    write(&c);
    std::fclose(file);
    std::string text(data, size);
    std::free(data);
    return text;
}

}  // namespace

// Formatted writes give the whole text, whether it fits the stack buffer or not.
TEST(MimeWriteFormat, WritesTextsOfEveryLengthWhole) {
    for (size_t length : {0, 1, 508, 509, 510, 4000}) {  // 508 + 3 is the last that fits
        const std::string value(length, 'v');
        const std::string written =
            WrittenToFile([&](mime_conversion *c) { EXPECT_EQ(MimeWriteFormat(c, "<%s>%d", value.c_str(), 7), 0); });
        EXPECT_EQ(written, "<" + value + ">7") << length;
    }
}

// Formats of texts and %s are joined without the library's formatter: the same bytes as
// it writes, for texts short and long (past the stack buffer), empty, null and %%, and
// the same cut into a small buffer.
TEST(MimeWriteFormat, JoinsTextsAsTheLibraryFormats) {
    const char *formats[] = {"%s--%s%s", "--%s\nContent-type: multipart/related;\n\tboundary=\"%s\"\n\n%s",
                             "100%% %s%%%s", "", "plain", "%s", "%%%s%%"};
    const std::string longText(600, 'L');
    const char *nothing = nullptr;
    const std::vector<std::vector<const char *>> argSets = {
        {"a", "", "\r\n"}, {"", "", ""}, {longText.c_str() + 100, "x", "yz"}, {longText.c_str(), "1", "2"},
        {nothing, "n", nothing}};
    for (const char *format : formats) {
        for (const auto &args : argSets) {
            const std::string written = WrittenToFile(
                [&](mime_conversion *c) { MimeWriteFormat(c, format, args[0], args[1], args[2]); });
            const int n = std::snprintf(nullptr, 0, format, args[0], args[1], args[2]);
            std::string want(static_cast<size_t>(n) + 1, '\0');
            std::snprintf(want.data(), want.size(), format, args[0], args[1], args[2]);
            want.resize(static_cast<size_t>(n));
            EXPECT_EQ(written, want) << format << " " << (args[0] ? std::strlen(args[0]) : 0);
            // Into a buffer of any size: cut with a NUL, the whole length returned.
            for (size_t room : {size_t{0}, size_t{1}, size_t{4}, want.size(), want.size() + 1}) {
                std::vector<char> got(room + 1, '#');
                EXPECT_EQ(FormatTexts(got.data(), room, format, args[0], args[1], args[2]), n);
                if (room) {
                    EXPECT_EQ(std::string(got.data()), want.substr(0, room - 1)) << format << " in " << room;
                }
                EXPECT_EQ(got[room], '#');
            }
        }
    }
}
