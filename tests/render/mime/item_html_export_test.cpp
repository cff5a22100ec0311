// The item's HTML export (SaveAsHTMLInternal and its entry points, Export) and the memo
// header block of mail (WrapMailFields).
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "conversion_fixture.h"
#include "support/image_resources.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/encode/images.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/segment_cache.h"
#include "zvp/memory.h"

namespace {

using namespace std::string_literals;

class HtmlExportTest : public ItemExportTest {
protected:
    // The value of a note item without its type word.
    std::string Value(const char *name) {
        BLOCKID id{}, value{};
        DWORD length = 0;
        if (NSFItemInfo(note, name, static_cast<WORD>(std::strlen(name)), &id, nullptr, &value, &length) != NOERROR)
            return {};
        auto *p = static_cast<const char *>(OSLockObject(value.pool)) + value.block;
        std::string text(p + 2, length - 2);
        OSUnlockObject(value.pool);
        return text;
    }
    std::string Cached() {
        std::string text(session->LengthOfCachedStuff("ActOnText"), '\0');
        session->CopyFromCachedStuff(static_cast<DWORD>(text.size()), "ActOnText", text.data());
        return text;
    }
};

// CreateRTItem=No stores the text as one composite value: a text record, inside the
// HTML-begin and HTML-end records with PassthruHTML=Yes; an odd text gains a pad byte.
TEST_F(HtmlExportTest, TextItemWithAndWithoutPassthrough) {
    BindText();
    gRender.html = "<b>odd</b>";  // 10 characters: 18-byte record
    item->ConvertToHTML("Out", "HTML", "CreateRTItem=No PassthruHTML=Yes", 0, nullptr);
    EXPECT_EQ(item->last_error, 0);
    const std::string begin = "\xCC\xFF\x08\0\0\0\0\0"s, end = "\xCD\xFF\x08\0\0\0\0\0"s;
    std::string value = Value("Out");
    ASSERT_EQ(value.size(), 8u + 8 + 10 + 8);
    EXPECT_EQ(value.substr(0, 8), begin);
    EXPECT_EQ(value.substr(8, 4), "\x85\xFF\x12\0"s);
    EXPECT_EQ(value.substr(16, 10), gRender.html);
    EXPECT_EQ(value.substr(26), end);

    gRender.html = "<b>odd</b>!";
    item->ConvertToHTML("Out", "HTML", "CreateRTItem=No Overwrite=Yes", 0, nullptr);
    value = Value("Out");
    ASSERT_EQ(value.size(), 8u + 11 + 1);
    EXPECT_EQ(value.substr(0, 4), "\x85\xFF\x14\0"s);
    EXPECT_EQ(value.substr(8), gRender.html + "\0"s);
}

// An existing target item is replaced only with Overwrite=Yes; the item's own name is
// the target when none is given.
TEST_F(HtmlExportTest, ExistingTargetNeedsOverwrite) {
    BindText();
    const std::string body = Value("Body");
    item->ConvertToHTML("", "HTML", "CreateRTItem=No", 0, nullptr);
    EXPECT_EQ(item->last_error, 20014);
    EXPECT_EQ(item->last_status, 260);
    EXPECT_EQ(Value("Body"), body);
    EXPECT_TRUE(gRender.formats.empty());
}

// By default the rendered text goes into a new rich-text item of the note: the blocks the
// renderer hands to the event and the text it leaves in the buffer, each once.
TEST_F(HtmlExportTest, ConvertToHtmlWritesANewRichTextItem) {
    SetExportRenderer(nullptr);
    BindText("Hello there");
    for (const char *properties : {"", "OutputToEvent=Yes OutputAllToEvent=Yes"}) {
        SCOPED_TRACE(properties);
        NSFItemDelete(note, "Out", 3);
        item->ConvertToHTML("Out", "Plain Text", properties, 0, nullptr);
        EXPECT_EQ(item->last_error, 0);
        EXPECT_EQ(session->priv->conversion_target, nullptr);
        TavixRTItem out(session.get());
        ASSERT_EQ(out.ConnectBackend(note, "Out", 0), NOERROR);
        ASSERT_TRUE(out.IsConnected);
        char text[256] = "";
        out.default_chunk->GetText(nullptr, text, sizeof text, 1, "|");
        EXPECT_EQ(std::string(text).rfind("Hello there"), 0u) << text;
        EXPECT_EQ(std::string(text).find("Hello", 1), std::string::npos) << text;
    }
}

TEST_F(HtmlExportTest, FileTargets) {
    BindText();
    const std::string path = env.path("out.htm");
    item->ExportToHTML(path.c_str(), "HTML", "", 0, nullptr);
    EXPECT_EQ(zvtest::ReadFile(path), gRender.html);
    EXPECT_EQ(item->last_error, 0);

    item->last_status = 9;
    item->ExportToHTML(env.path("missing/out.htm").c_str(), "HTML", "", 0, nullptr);
    EXPECT_EQ(item->last_error, 546);
    EXPECT_EQ(item->last_status, 9);

    FILE *file = std::tmpfile();
    item->GenerateHTMLForRTItem(65535, "XHTML", "", 0, nullptr, nullptr, nullptr, nullptr, file, nullptr, nullptr);
    EXPECT_GE(std::fputs("|open", file), 0);
    std::rewind(file);
    char text[256] = "";
    text[std::fread(text, 1, sizeof text - 1, file)] = '\0';
    std::fclose(file);
    EXPECT_EQ(std::string(text), gRender.html + "|open");
    EXPECT_EQ(ItemNames(), std::vector<std::string>{"Body"});
}

// MarkDelimitedHTML=Yes renders every "[<" and ">]" of the body in bold black, and the
// item's highlight settings are its own again afterwards.
TEST_F(HtmlExportTest, MarkDelimitedHtmlHighlightsTheDelimiters) {
    SetExportRenderer(nullptr);
    BindText("Before [<b>x</b>] after");
    item->SetPropertyText("HighlightFont", "Italic", 6);
    item->AutoMergeText = 1;
    const std::string path = env.path("marked.htm");
    LogCapture log;
    item->ExportToHTML(path.c_str(), "HTML", "MarkDelimitedHTML=Yes", 0, nullptr);
    EXPECT_EQ(item->last_error, 0);
    const std::string html = zvtest::ReadFile(path);
    EXPECT_NE(html.find("<strong>[&lt;</strong>"), std::string::npos) << html;
    EXPECT_NE(html.find("<strong>&gt;]</strong>"), std::string::npos) << html;
    // Only the delimiters: what lies between them and around them stays plain.
    EXPECT_EQ(html.find("<strong>", html.find("<strong>") + 1), html.rfind("<strong>")) << html;
    EXPECT_NE(html.find(">b&gt;x&lt;/b<"), std::string::npos) << html;
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
    EXPECT_STREQ(item->HighlightFont, "Italic");
    EXPECT_EQ(item->AutoMergeText, 1);
}

// Without a handler the output is collected in "ActOnText", emptied first for part 0;
// the counts are filled only when both are asked for.
TEST_F(HtmlExportTest, BufferCacheAndCounts) {
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("Hello").Image(zvtest::TinyGif(), 1, 1);
    b.HotspotBegin(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, "a.txt\0a.txt\0"s).Text("a.txt").HotspotEnd(SIG_CD_HOTSPOTEND);
    b.Paragraph();
    Bind(b);
    session->CopyToCachedStuff(3, "ActOnText", "old", 0);
    std::vector<char> buffer(65406);
    DWORD length = static_cast<DWORD>(buffer.size());
    WORD attachments = 9, images = 9;
    item->GenerateHTMLForRTItem(1, "HTML", "", 0, buffer.data(), &length, nullptr, nullptr, &attachments, &images);
    EXPECT_EQ(Cached(), "old");
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(attachments, 1);
    EXPECT_EQ(images, 1);
    EXPECT_EQ(std::string(buffer.data() + 8), gRender.html);

    item->GenerateHTMLForRTItem(0, "HTML", "", 0, buffer.data(), &length, nullptr, nullptr, nullptr, &images);
    EXPECT_EQ(Cached(), "");
    EXPECT_EQ(images, 0);
}

TEST_F(HtmlExportTest, AttachmentOrTextItem) {
    BindText();
    item->ExportToHTMLAttachment("page.htm", "HTML", "", 0, nullptr);
    BYTE *data = nullptr;
    DWORD size = 0;
    ASSERT_EQ(ExtractFileToBuffer(note, "page.htm", &data, &size, 0), NOERROR);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), size), gRender.html);
    delete[] data;

    item->ExportToHTMLAttachment("page2.htm", "HTML", "IncludeAsField=Yes", 0, nullptr);
    EXPECT_EQ(Text("HTML"), gRender.html);
}

// A body already MIME gives its HTML parts to "ActOnText" when there is no stream.
TEST_F(HtmlExportTest, MimeBodyWithoutStreamGoesToTheCache) {
    AddPart(MIME_PART_HAS_HEADERS, MIME_PART_BODY, "", "Content-type: text/html\r\n\r\n", "<p>stored</p>");
    item = new TavixRTItem(session.get());
    ASSERT_EQ(item->ConnectMimeBackend(note, "Body", 0, nullptr), NOERROR);
    const std::string path = env.path("mime.htm");
    item->ExportToHTML(path.c_str(), "HTML", "", 0, nullptr);
    EXPECT_EQ(zvtest::ReadFile(path), "");
    EXPECT_NE(Cached().find("<p>stored</p>"), std::string::npos);
    EXPECT_TRUE(gRender.formats.empty());
}

// Export writes a CD file under the caller's name as given, and a filter's failure is
// the caller's.
TEST_F(HtmlExportTest, ExportReportsTheFilterAndKeepsTheName) {
    BindText();
    char name[256];
    std::snprintf(name, sizeof name, "%s", env.path("item.cd").c_str());
    const std::string given = name;
    EXPECT_EQ(item->Export(name, nullptr), 0);
    EXPECT_EQ(std::string(name), given);
    EXPECT_FALSE(zvtest::ReadFile(given).empty());

    EXPECT_EQ(item->Export(env.path("item.txt").c_str(), nullptr), 0);
    EXPECT_TRUE(zvtest::ReadFile(env.path("item.txt")).empty());

    // The filter gets the item as a CD work file first.
    const std::string work = env.path("work.cd");
    item->ImportExportFile = std::strcpy(new char[work.size() + 1], work.c_str());
    env.writeIni("EDITEXP1=Word,0,_XW,Word,.doc,\n");
    std::snprintf(name, sizeof name, "%s", env.path("item.doc").c_str());
    EXPECT_EQ(item->Export(name, nullptr), 257);
    EXPECT_EQ(std::string(name), env.path("item.doc"));
    EXPECT_FALSE(zvtest::ReadFile(work).empty());

    // A file resource's "$FileData" is written as the file it holds (here none: empty).
    TavixRTItem resource(session.get());
    resource.ConnectBackend(note, "$FileData", 0);
    const std::string file = env.path("resource.bin");
    EXPECT_EQ(resource.Export(file.c_str(), nullptr), 0);
    EXPECT_EQ(access(file.c_str(), F_OK), 0);
}

class MailHeaderTest : public HtmlExportTest {
protected:
    // An image resource of that name in the note's database, from a one-pixel GIF.
    void AddImageResource(const char *name) { zvtest::AddImageResource(session.get(), db, name); }
    std::string Header(const char *base, int withHead = 0) {
        std::vector<char> out(65406);
        const WORD n = item->WrapMailFields(base, out.data(), out.size(), nullptr, withHead);
        EXPECT_EQ(n, std::strlen(out.data()));
        return out.data();
    }
    static bool Exists(const std::string &path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0;
    }
};

TEST_F(MailHeaderTest, DefaultLogoIsWrittenAndReferred) {
    BindText();
    AddImageResource("StdNotesLtr25");
    mkdir(env.path("out").c_str(), 0700);
    const std::string html = Header(env.path("out/mail.htm").c_str());
    EXPECT_NE(html.find("background=\"StdNotesLtr25.gif\" style=\"background-image: url(StdNotesLtr25.gif);"),
              std::string::npos);
    EXPECT_EQ(zvtest::ReadFile(env.path("out/StdNotesLtr25.gif")),
              std::string(zvtest::TinyGif().begin(), zvtest::TinyGif().end()));
    // The spacer has no image resource here: a picture that was not written is not named.
    EXPECT_FALSE(Exists(env.path("out/spacer.gif")));
    EXPECT_EQ(html.find("spacer.gif"), std::string::npos);
    AddImageResource("Calendar - Spacer One");
    EXPECT_NE(Header(env.path("out/mail.htm").c_str()).find("<img src='spacer.gif' alt=''"), std::string::npos);
    EXPECT_TRUE(Exists(env.path("out/spacer.gif")));
}

// The Logo item names a file inside the image directory, never a path, and reaches the
// HTML only percent-encoded.
TEST_F(MailHeaderTest, LogoNeverSteersAPath) {
    BindText();
    const char *logo = "../../x\"onmouseover=alert(1) y";
    SetText("Logo", logo);
    AddImageResource(logo);
    mkdir(env.path("out").c_str(), 0700);
    const std::string html = Header(env.path("out/mail.htm").c_str());
    EXPECT_EQ(html.find("\"onmouseover"), std::string::npos);
    EXPECT_NE(html.find("background=\"x%22onmouseover%3Dalert%281%29%20y.gif\""), std::string::npos) << html;
    EXPECT_TRUE(Exists(env.path("out/x\"onmouseover=alert(1) y.gif")));
    EXPECT_FALSE(Exists(env.path("x\"onmouseover=alert(1) y.gif")));
}

TEST_F(MailHeaderTest, ValuesAreEscapedAndRowsFollowTheItems) {
    BindText();
    SetText("Subject", "Q3 <script>alert(1)</script> & more");
    SetText("From", "Eve <eve@x.example>");
    SetList("SendTo", {"alice@x.example"});
    SetList("CopyTo", {"undisclosed-recipients:;"});
    SetList("BlindCopyTo", {"carol@x.example"});
    const std::string html = Header("", 1);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(html.find("<head><meta charset=\"utf-8\"><title>Q3 &lt;script&gt;alert(1)&lt;/script&gt; &amp; more"
                        "</title></head><body>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<strong>Eve</strong>"), std::string::npos);
    EXPECT_NE(html.find("Eve &lt;eve@x.example&gt;"), std::string::npos);
    EXPECT_NE(html.find("alice@x.example"), std::string::npos);
    EXPECT_EQ(html.find("cc:&nbsp;"), std::string::npos);
    EXPECT_EQ(html.find(">Cc:<"), std::string::npos);
    EXPECT_NE(html.find(">Bcc:<"), std::string::npos);
    EXPECT_NE(html.find(" (mm/dd/yyyy)"), std::string::npos);
    // Texts beyond ASCII are references: the page is UTF-8 whatever the items hold.
    SetText("From", "CN=Zo\x89 \x8Fstr\x94m/O=Acme");  // platform text of "Zoë Åström"
    const std::string named = Header("");
    EXPECT_NE(named.find("<strong>Zo&#235; &#197;str&#246;m</strong>"), std::string::npos) << named;
    for (const char c : named) EXPECT_LT(static_cast<unsigned char>(c), 0x80);

    NSFItemDelete(note, "From", 4);
    EXPECT_NE(Header("").find("<strong>Not retrieved</strong>"), std::string::npos);
}

// The renderer's "WrapMailFields=" puts the header at the start of the document.
TEST_F(MailHeaderTest, RendererWrapsTheMailFields) {
    SetExportRenderer(nullptr);
    BindText();
    SetText("Subject", "Wrapped");
    const std::string path = env.path("wrapped.htm");
    item->ExportToHTML(path.c_str(), "HTML", "WrapMailFields=Yes", 0, nullptr);
    const std::string html = zvtest::ReadFile(path);
    EXPECT_EQ(html.rfind("<html><head><meta charset=\"utf-8\"><title>Wrapped</title></head><body>", 0), 0u) << html;
    EXPECT_NE(html.find("id='memoReadTable'"), std::string::npos);
    // One head and one body: the document's own skeleton opens none after the header.
    EXPECT_EQ(html.find("<body"), html.rfind("<body"));
    EXPECT_EQ(html.find("<head"), html.rfind("<head"));
}

// A short buffer is filled and cut, never passed; with a stream the header goes there.
TEST_F(MailHeaderTest, BoundedBufferAndStream) {
    BindText();
    std::vector<char> out(200, '#');
    EXPECT_EQ(item->WrapMailFields("", out.data(), 100, nullptr, 0), 99);
    EXPECT_EQ(std::string(out.data() + 100, 100), std::string(100, '#'));

    const std::string whole = Header("");
    std::vector<char> buffer(65406);
    const std::string streamed = CaptureFile([&](FILE *file) {
        item->WrapMailFields("", buffer.data(), buffer.size(), file, 0);
    });
    EXPECT_EQ(streamed, whole);
    EXPECT_EQ(buffer[0], '\0');
}

}  // namespace
