// Links, file hotspots and field controls imported and rendered again by the system's HTML
// renderer: what the renderer wrote comes back as the same construct and renders the same.
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "import/html/html_processing.h"
#include "link_fixture.h"
#include "render/html/render_kit.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/records/body_context.h"
#include "zvp/item.h"

namespace {

// WalkAndKeep is installed as a plain function and gets no fixture, so the records it copies pass
// through this global to Import, which empties it before each page.
std::vector<zvtest::NativeRecord> gWalked;

// Takes the place of the body walk: it runs RecurseOnParsedHTML with the arguments unchanged, then
// copies the context's list from its head. The copy has to be made here, before processing hands
// the records on, and it takes the bytes themselves so that gWalked does not depend on the list
// afterwards.
void WalkAndKeep(chunk_context *chunk, html_import_context *context, Node *node, WORD depth) {
    RecurseOnParsedHTML(chunk, context, node, depth);
    for (record_storage *r = context->record_head; r; r = r->next)
        gWalked.push_back({r->signature, zvtest::Bytes(r->data, r->data + r->length)});
}

// Each test goes records or HTML to page, page to records, or both, through Import and Render.
// Comparisons are made on the parts that carry the construct (href, link text, input tag, decoded
// records), not on whole pages.
class LinkRoundTrip : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        // Processing routes the writer itself and hands the records on at the end.
        RouteWriterToImport(&ctx->writer, nullptr);
    }

    // The page imported through the loader and processing; the records the walk left.
    std::vector<zvtest::NativeRecord> Import(const std::string &html) {
        // WalkAndKeep only appends, so records of an earlier page would otherwise come back with
        // this one's.
        gWalked.clear();
        FreeList();
        FreeImportDocument(import);
        gHtmlImportServices.walk_body = &WalkAndKeep;
        EXPECT_EQ(LoadInline(html), 0);
        SetUpAsTheEntry();
        import->resolve_doclinks = 1;
        import->auto_attach_files = 1;
        // A status of 1 passes as well as 0; anything greater fails the test, which still goes on
        // with whatever was walked.
        EXPECT_LE(ProcessParsedHTML("", ctx.get(), import), 1);
        return gWalked;
    }

    // The records as the note's "Body", rendered as HTML through a chunk of an item bound
    // to the note.
    std::string Render(const zvtest::RecordBuilder &body, const std::string &properties = "") {
        // One render may append several items named "Body", so deletion repeats until a call does
        // not return NOERROR. Items left behind would be rendered in front of the new records on a
        // second Render.
        while (NSFItemDelete(note, "Body", 4) == NOERROR) {
        }
        // The first two bytes of each value are left out and the type is passed as its own
        // argument: a value of 50 bytes is appended as 48. Each value must hold at least two
        // bytes, or the size wraps around.
        for (const zvtest::Bytes &v : body.Items())
            EXPECT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, v.data() + 2, static_cast<DWORD>(v.size() - 2)),
                      NOERROR);
        // The item is put together by hand around the fixture's open note and database. Both
        // handles are still needed after bound is deleted, by the next Render and by later checks,
        // hence borrowed_handles.
        auto *bound = new TavixRTItem(session.get());
        bound->priv->borrowed_handles = 1;
        bound->Handle = note;
        bound->db_handle = db;
        bound->item_name = new char[5];
        std::memcpy(bound->item_name, "Body", 5);
        // sizeof counts the closing NUL, so 11 bytes are allocated and copied. File hotspot links
        // are expected to begin with this name.
        bound->database_path = new char[sizeof "import.nsf"];
        std::memcpy(bound->database_path, "import.nsf", sizeof "import.nsf");
        bound->IsConnected = 1;
        bound->InitialFontTable();
        // Comes after the appends and after the handles and item name are set, since the body is
        // loaded from the note through them.
        bound->priv->current_body = StoreItemsAndRecords(bound, 0, 1, nullptr, 0, 0, 0, nullptr);
        auto *renderChunk = new TavixRTChunk(session.get(), bound);
        char *text = renderChunk->GenerateHTML("", "HTML", properties.c_str(), static_cast<WORD>(properties.size()),
                                               nullptr, nullptr, nullptr, nullptr, nullptr);
        // The length comes from the session, so the text is copied before anything else uses the
        // session; a null result becomes an empty page.
        std::string out = text ? std::string(text, session->text_length) : std::string();
        TavixDeallocatePtr(session.get(), text);
        // The chunk was made on bound, so it goes first.
        delete renderChunk;
        delete bound;
        rendered.push_back(out);
        return out;
    }
    // Puts definition 1 and a reference to it in front, as the hand-made bodies of the tests do,
    // then adds the records in their order.
    std::string Render(const std::vector<zvtest::NativeRecord> &records, const std::string &properties = "") {
        zvtest::RecordBuilder b;
        b.PabDefinition(1).PabReference(1);
        for (const zvtest::NativeRecord &r : records) b.Add(r.signature, r.data.data(), r.data.size());
        return Render(b, properties);
    }

    // The first a element's href and text, and the first input element, of a page.
    static std::string Href(const std::string &html) {
        // The value is returned as the page writes it, so an ampersand reads "&amp;". A page with
        // no such link gives "".
        std::smatch m;
        return std::regex_search(html, m, std::regex("<a [^>]*href=\"([^\"]*)\"")) ? m[1].str() : std::string();
    }
    // The lazy group stops at the first closing tag, and inner tags are then removed: a link
    // around <b>X</b> gives "X". The dot matches no line break, so link text broken over lines
    // gives "".
    static std::string LinkText(const std::string &html) {
        std::smatch m;
        if (!std::regex_search(html, m, std::regex("<a [^>]*>(.*?)</a>"))) return std::string();
        return std::regex_replace(m[1].str(), std::regex("<[^>]*>"), "");
    }
    static std::string InputTag(const std::string &html) {
        std::smatch m;
        return std::regex_search(html, m, std::regex("<input[^>]*>")) ? m[0].str() : std::string();
    }
    // Filters the kept copies rather than the import's list, which LinesOf reads.
    static std::vector<std::string> Of(const std::vector<zvtest::NativeRecord> &records, WORD signature) {
        std::vector<std::string> out;
        for (const zvtest::NativeRecord &r : records)
            if (r.signature == signature) out.push_back(Line(r));
        return out;
    }
    static std::string Line(const zvtest::NativeRecord &r) {
        std::string line = cddecode::DecodeCompositeRecords(r.data.data(), static_cast<DWORD>(r.data.size()));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    }

    void TearDown() override {
        // For scripts/validate-html --files: every page the test rendered.
        if (const char *keep = std::getenv("ZV_KEEP_ROUND_TRIP_PAGES")) {
            // The index follows the order of rendering: the one page of UrlLinksKeepTheirTarget
            // ends in "-0.html", and in a two-way test 0 is the first render and 1 the second.
            const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            for (size_t i = 0; i < rendered.size(); ++i)
                zvtest::WriteFile(std::string(keep) + "/html/link-" + name + "-" + std::to_string(i) + ".html",
                                  rendered[i]);
        }
        LinkTest::TearDown();
    }

    std::vector<std::string> rendered;
};

TEST_F(LinkRoundTrip, UrlLinksKeepTheirTarget) {
    const std::string html = Render(Import("<p><a href=\"https://example.com/report?id=7&amp;v=2\">Quarterly</a></p>"));
    EXPECT_EQ(Href(html), "https://example.com/report?id=7&amp;v=2") << html;
    EXPECT_EQ(LinkText(html), "Quarterly") << html;
}

TEST_F(LinkRoundTrip, DocumentLinksComeBackWithTheirIds) {
    NOTELINK link = zvtest::MakeNoteLink(0x1234, 0x5678, 0x9ABC);
    zvtest::RecordBuilder body;
    body.PabDefinition(1).PabReference(1).Text("Before ");
    body.Begin(SIG_CD_LINKEXPORT2).DocLink(link, "Budget").End(SIG_CD_LINKEXPORT2);
    const std::string properties = "LinkURLDirectory='notes://'";
    const std::string first = Render(body, properties);
    const std::string href = Href(first);
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix.
    ASSERT_EQ(href.rfind("notes://", 0), 0u) << first;

    const std::vector<zvtest::NativeRecord> records = Import(first);
    const std::vector<std::string> links = Of(records, SIG_CD_LINKEXPORT2);
    ASSERT_EQ(links.size(), 1u);
    // Holds 16 + 1 + 32 + 1 + 32 = 82 characters and the NUL. The higher-numbered half of each id
    // is written first, as in the replica id of the fixture.
    char ids[120];
    std::snprintf(ids, sizeof ids, "%.8lX%.8lX/%.8lX%.8lX%.8lX%.8lX/%.8lX%.8lX%.8lX%.8lX",
                  static_cast<unsigned long>(link.File.Innards[1]), static_cast<unsigned long>(link.File.Innards[0]),
                  static_cast<unsigned long>(link.View.File.Innards[1]),
                  static_cast<unsigned long>(link.View.File.Innards[0]),
                  static_cast<unsigned long>(link.View.Note.Innards[1]),
                  static_cast<unsigned long>(link.View.Note.Innards[0]),
                  static_cast<unsigned long>(link.Note.File.Innards[1]),
                  static_cast<unsigned long>(link.Note.File.Innards[0]),
                  static_cast<unsigned long>(link.Note.Note.Innards[1]),
                  static_cast<unsigned long>(link.Note.Note.Innards[0]));
    EXPECT_NE(links[0].find(std::string("NoteLink=") + ids), std::string::npos) << links[0];
    // An icon link as it was: no hotspot of its own.
    EXPECT_TRUE(Of(records, SIG_CD_V4HOTSPOTBEGIN).empty());
    // Rendered from the imported records alone with the same properties, so an equal href shows
    // that the import lost nothing the link needs.
    const std::string second = Render(records, properties);
    EXPECT_EQ(Href(second), href) << first << "\n" << second;
}

TEST_F(LinkRoundTrip, FileHotspotsComeBackAroundTheAttachment) {
    // 15 is the length of the sample without its NUL.
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "report.pdf", "%PDF-1.4 sample", 15), NOERROR);
    // The name stands twice, each with its NUL: 2 * 11 = 22. Without the explicit length the
    // string would end at the first NUL.
    const std::string data("report.pdf\0report.pdf\0", 22);
    zvtest::RecordBuilder body;
    body.PabDefinition(1).PabReference(1);
    body.Begin(SIG_CD_V4HOTSPOTBEGIN).HotspotBegin(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 8, data);
    body.Text("report.pdf").HotspotEnd().End(SIG_CD_V4HOTSPOTEND);
    const std::string properties = "AttachmentHandling='Default'";
    const std::string first = Render(body, properties);
    const std::string href = Href(first);
    EXPECT_EQ(href, "/import.nsf/0/" + std::string(note_unid) + "/$FILE/report.pdf") << first;

    const std::vector<zvtest::NativeRecord> records = Import(first);
    std::vector<std::string> begins = Of(records, SIG_CD_HOTSPOTBEGIN);
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_NE(begins[0].find("Type=4"), std::string::npos) << begins[0];
    EXPECT_NE(begins[0].find("report.pdf"), std::string::npos) << begins[0];
    const std::string second = Render(records, properties);
    EXPECT_EQ(Href(second), href) << first << "\n" << second;
}

TEST_F(LinkRoundTrip, FieldControlsKeepValueAndWidth) {
    // The input handed to the input import directly, as the body walk hands it on.
    auto importInput = [&](const std::string &html) {
        FreeList();
        FreeImportDocument(import);
        RouteWriterToImport(&ctx->writer, import);
        Prepare(html);
        EXPECT_EQ(ImportHTMLInput(ctx.get(), import, Find("input"), 1), 0);
        RouteWriterToImport(&ctx->writer, nullptr);
        std::vector<zvtest::NativeRecord> records;
        // Copied because the next call frees the list.
        for (record_storage *r : Records()) records.push_back({r->signature, zvtest::Bytes(r->data, r->data + r->length)});
        return records;
    };
    const std::string first = Render(importInput("<p><input type=\"text\" value=\"Q3 total\" style=\"width:50%\"></p>"));
    const std::string tag = InputTag(first);
    EXPECT_NE(tag.find("value=\"Q3 total\""), std::string::npos) << first;
    EXPECT_NE(tag.find("width:50%;"), std::string::npos) << first;
    // The whole first page goes in, and the first input element found in it is imported.
    const std::string second = Render(importInput(first));
    EXPECT_EQ(InputTag(second), tag) << first << "\n" << second;
}

}  // namespace
