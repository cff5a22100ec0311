// Processing of a loaded document: character set, head walk (title, meta data, style
// sheets), results, and the copy of the import's records into the chunk's writer. The
// later stages (style sheets, text runs, body walk) are stood in for by recorders.
#include <string>
#include <vector>

#include "import/html/element_slots.h"
#include "import_fixture.h"
#include "toolkit/session/charsets.h"
#include "zvp/charset.h"

namespace {

// What processing handed to the later stages.
struct ServiceCalls {
    std::vector<std::string> css;      // texts given to the style-sheet loader
    std::vector<std::string> texts;    // texts of the nodes given to the text-run importer
    std::vector<std::string> walks;    // element names where body walks started
    std::vector<zvtest::NativeRecord> emit;  // records the body walk writes through the chunk's writer
    bool out_of_memory = false;        // the body walk marks lost records
};
ServiceCalls *gCalls = nullptr;

STATUS RecordCss(html_import_context *, xml_properties *, const char *text, WORD length) {
    gCalls->css.emplace_back(text, length);
    return 0;
}

STATUS RecordText(chunk_context *, html_import_context *context, Node *node) {
    DWORD length = 0;
    const char *text = NodeText(context->lexer, node, &length);
    gCalls->texts.emplace_back(text ? text : "", length);
    return 0;
}

void RecordWalk(chunk_context *chunk, html_import_context *context, Node *node, WORD) {
    gCalls->walks.emplace_back(node->element ? node->element : "#document");
    for (const zvtest::NativeRecord &r : gCalls->emit)
        context->status = CopyCDUpdated(r.data.data(), r.signature, static_cast<DWORD>(r.data.size()), &chunk->writer);
    if (gCalls->out_of_memory) context->out_of_memory = 1;
}

// The writer's route to an import: a copy of the record appended to the import's list.
STATUS AppendToImportList(html_import_context *import, const void *record, WORD signature, DWORD length) {
    auto *node = new record_storage;
    node->signature = signature;
    node->length = length;
    node->flags = RECORD_FLAG_OWNS_DATA;
    node->data = new BYTE[length + (length & 1)]();
    std::memcpy(node->data, record, length);
    if (import->record_tail) {
        import->record_tail->InsertRecordAfter(node);
    } else {
        import->record_head = node;
    }
    import->record_tail = import->last_record = node;
    return 0;
}

std::vector<record_storage *> Nodes(body_context *body) {
    std::vector<record_storage *> out;
    for (record_storage *n = GetNextCDRecord(body, nullptr); n; n = GetNextCDRecord(body, n)) out.push_back(n);
    return out;
}

// A text record's text, by the length its header gives (the node holds it padded to even).
std::string TextOfRecord(const record_storage *r) {
    if (r->signature != SIG_CD_TEXT) return "";
    const WORD length = static_cast<WORD>(r->data[2] | (r->data[3] << 8));
    return std::string(reinterpret_cast<const char *>(r->data) + 8, length - 8);
}

}  // namespace

class ProcessTest : public ImportTest {
protected:
    void SetUp() override {
        ImportTest::SetUp();
        saved_ = gHtmlImportServices;
        gHtmlImportServices = {&RecordCss, &RecordText, &RecordWalk};
        gCalls = &calls;
    }
    void TearDown() override {
        gHtmlImportServices = saved_;
        gHtmlImportHooks = {};
        gCalls = nullptr;
        ImportTest::TearDown();
    }

    // Loads the text in memory and processes it; the result of processing.
    STATUS Import(const std::string &html, const char *properties = "", const char *options = "indent") {
        properties_ = properties;
        import->properties = properties_.data();
        EXPECT_EQ(LoadInline(html, options), 0);
        const STATUS result = ProcessParsedHTML("indent", ctx.get(), import);
        EXPECT_EQ(import->lexer, nullptr);
        EXPECT_EQ(import->document, nullptr);
        return result;
    }
    std::string ItemText(const char *name) {
        char text[2048] = "";
        const WORD length = NSFItemGetText(note, name, text, sizeof text);
        return std::string(text, length);
    }
    std::vector<std::string> ListEntries(const char *name) {
        std::vector<std::string> out;
        char entry[256];
        for (WORD i = 0, n = NSFItemGetTextListEntries(note, name); i < n; ++i) {
            const WORD length = NSFItemGetTextListEntry(note, name, i, entry, sizeof entry);
            out.emplace_back(entry, length);
        }
        return out;
    }

    void CopyIntoTheWriter(DWORD startsWithBlock);

    ServiceCalls calls;
    std::string properties_;

private:
    html_import_services saved_{};
};

// Every input reaches the tree as UTF-8 (translated on its way in when it is in another
// set), so the document's texts are UTF-8 whatever set its meta data or the caller names;
// raw input alone is the platform's own.
TEST_F(ProcessTest, TheDocumentsTextsAreUtf8WhateverCharsetItNames) {
    struct Case {
        const char *head;
        const char *properties;
        const char *options;
        WORD csid;
    } const cases[] = {
        {"<meta name=\"content-type\" content=\"text/html; charset=iso-8859-1\">", "", "indent", NLS_CS_UTF8},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">", "", "indent", NLS_CS_UTF8},
        {"", "charset=iso-8859-1", "indent", NLS_CS_UTF8},
        {"", "", "indent", NLS_CS_UTF8},
        {"<meta name=\"content-type\" content=\"text/html; charset=utf-8\">", "", "indent CharEncoding='raw'",
         NLS_CS_LMBCS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.head);
        Import(std::string("<html><head>") + c.head + "</head><body><p>x</p></body></html>", c.properties, c.options);
        EXPECT_EQ(import->csid, c.csid);
    }
    EXPECT_FLOAT_EQ(import->pixel_multiplier, 15);
    EXPECT_FLOAT_EQ(import->em_multiplier, 0.15f);
    EXPECT_FLOAT_EQ(import->cm_factor, 0.3937f);
    EXPECT_FLOAT_EQ(import->mm_factor, 0.03937f);
    EXPECT_FLOAT_EQ(import->pt_factor, 1.0f / 72);
}

TEST_F(ProcessTest, TheTitleGoesIntoTheItemTitleFieldNames) {
    Import("<title>Hello</title><p>x</p>", "TitleField=Subject");
    EXPECT_EQ(ItemText("Subject"), "Hello");
    Import("<title>" + std::string(1500, 't') + "</title><p>x</p>", "TitleField=Subject");
    EXPECT_EQ(ItemText("Subject"), std::string(1024, 't'));
    Import("<title></title><p>x</p>", "TitleField=Subject");
    EXPECT_TRUE(NSFItemIsPresent(note, "Subject", 7));
    EXPECT_EQ(ItemText("Subject"), "");
    // A UTF-8 title is stored in the platform's character set.
    Import("<title>Caf\xC3\xA9</title><p>x</p>", "TitleField=Subject");
    char utf8[16];
    const std::string stored = ItemText("Subject");
    const WORD length = ConvertFromLMBCS(nullptr, stored.data(), static_cast<WORD>(stored.size()), utf8, sizeof utf8,
                                         NLS_CS_UTF8, 0);
    EXPECT_EQ(std::string(utf8, length), "Caf\xC3\xA9");
    // Without TitleField= nothing is written.
    Import("<title>Other</title><p>x</p>");
    EXPECT_EQ(ItemText("Subject"), stored);
}

TEST_F(ProcessTest, NamedMetaDataIsStoredAsTextLists) {
    Import("<head><meta name=\"keywords\" content=\"a\"><meta name=\"keywords\" content=\"b\">"
           "<meta name=\"author\" content=\"\"><meta name=\"robots\"><meta name=\"empty\" content>"
           "<meta content=\"nameless\"></head><p>x</p>",
           "StoreMetaData=Yes");
    EXPECT_EQ(ListEntries("keywords"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ListEntries("author"), (std::vector<std::string>{""}));
    EXPECT_FALSE(NSFItemIsPresent(note, "robots", 6));
    EXPECT_TRUE(NSFItemIsPresent(note, "empty", 5));
    EXPECT_EQ(ItemText("empty"), "");
    // Without StoreMetaData=Yes nothing is stored.
    Import("<head><meta name=\"other\" content=\"a\"></head><p>x</p>");
    EXPECT_FALSE(NSFItemIsPresent(note, "other", 5));
}

TEST_F(ProcessTest, MetaDataNeverChoosesItemsThatRouteOrAddressTheNote) {
    const double number = 5;
    ASSERT_EQ(NSFItemSetNumber(note, "Score", &number), NOERROR);
    debug_level = 4;
    const char *const refused[] = {"$Readers", "Form", "SendTo", "sendto", "From", "Principal", "CopyTo",
                                   "BlindCopyTo", "Recipients", "ReplyTo", "Body", "1st", "my item", "a/b"};
    std::string head = "<head>";
    for (const char *name : refused) head += "<meta name=\"" + std::string(name) + "\" content=\"x@example.com\">";
    head += "<meta name=\"Score\" content=\"7\"><meta name=\"Dublin.Core_x-1\" content=\"ok\"></head><p>x</p>";
    Import(head, "StoreMetaData=Yes");
    for (const char *name : refused) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(NSFItemIsPresent(note, name, static_cast<WORD>(std::strlen(name))));
        EXPECT_TRUE(Logged(std::string("did not store the meta data item '") + name + "'"));
    }
    double score = 0;
    ASSERT_TRUE(NSFItemGetNumber(note, "Score", &score));
    EXPECT_EQ(score, 5);
    EXPECT_EQ(ListEntries("Dublin.Core_x-1"), (std::vector<std::string>{"ok"}));
    // Refusals are logged above debug level 3 only.
    log.clear();
    debug_level = 3;
    Import(head, "StoreMetaData=Yes");
    EXPECT_FALSE(Logged("did not store"));
}

TEST_F(ProcessTest, StyleSheetsOfTheChunkAndOfTextCssStyleElementsAreLoaded) {
    Import("<head><style type=\"text/plain\">p{color:red}</style></head><p>x</p>");
    EXPECT_TRUE(calls.css.empty());
    EXPECT_TRUE(calls.texts.empty());  // the text lies in the head
    const char sheet[] = "h1{x:y}";
    chunk->priv->style_text = sheet;
    chunk->priv->style_text_length = 7;
    Import("<head><style>p{color:red}</style><style type=\"TEXT/CSS\">b{c:d}</style>"
           "<script>var s = \"<p>\";</script><!-- c --></head><p>x</p>");
    EXPECT_EQ(calls.css, (std::vector<std::string>{"h1{x:y}", "p{color:red}", "b{c:d}"}));
    EXPECT_TRUE(calls.texts.empty());
    chunk->priv->style_text = nullptr;
    chunk->priv->style_text_length = 0;
}

TEST_F(ProcessTest, WithoutHeadOrBodyBothWalksStartAtTheDocument) {
    ASSERT_EQ(LoadInline("<p>x</p>"), 0);
    // Text outside the head is imported by the head walk, up to the body.
    FreeNode(FindHead(Document()));
    InsertNodeBefore(Body(), NewTextNode(import->lexer, "t", 1));
    ASSERT_EQ(ProcessParsedHTML("indent", ctx.get(), import), PROCESS_RESULT_WARNINGS);
    EXPECT_EQ(calls.texts, (std::vector<std::string>{"t"}));
    EXPECT_EQ(calls.walks, (std::vector<std::string>{"body"}));

    ASSERT_EQ(LoadInline("<p>x</p>"), 0);
    Node *html = Body()->parent;
    ReplaceNodeByChildren(Body());
    FreeNode(FindHead(Document()));
    ReplaceNodeByChildren(html);
    ProcessParsedHTML("indent", ctx.get(), import);
    EXPECT_EQ(calls.walks.back(), "#document");
    EXPECT_EQ(calls.texts.back(), "x");  // no head to stay in: the head walk takes the text too
}

// Records already in the writer's output, then an import whose body walk writes four
// records through the writer's route; checks what reached the output.
void ProcessTest::CopyIntoTheWriter(DWORD startsWithBlock) {
    zvtest::RecordBuilder before, emitted;
    before.PabDefinition(1).PabReference(1).Text("x");
    emitted.PabReference(1).Text("a").PabReference(1).Text("bc");
    for (const zvtest::NativeRecord &r : before.Records())
        ASSERT_EQ(CopyCDUpdated(r.data.data(), r.signature, static_cast<DWORD>(r.data.size()), &ctx->writer), 0);
    calls.emit = emitted.Records();
    gHtmlImportHooks.copy_record = &AppendToImportList;
    ctx->writer.import = import;
    item->AutoMergeText = 1;
    ASSERT_EQ(LoadInline("<p>x</p>"), 0);
    import->body_starts_with_block = startsWithBlock;
    EXPECT_EQ(ProcessParsedHTML("indent", ctx.get(), import), PROCESS_RESULT_WARNINGS);

    const std::vector<record_storage *> out = Nodes(item->priv->output_body);
    ASSERT_EQ(out.size(), 7u);
    const WORD order[] = {SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_TEXT, SIG_CD_PABREFERENCE,
                          SIG_CD_TEXT,          SIG_CD_PABREFERENCE, SIG_CD_TEXT};
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i]->signature, order[i]) << i;
        EXPECT_EQ(out[i]->sequence, i + 1) << i;
        // Only what was in the output before the first copied record is marked.
        EXPECT_EQ(out[i]->flags & RECORD_FLAG_REMOVE, i < 3 && startsWithBlock ? RECORD_FLAG_REMOVE : 0) << i;
    }
    EXPECT_EQ(TextOfRecord(out[4]), "a");
    EXPECT_EQ(TextOfRecord(out[6]), "bc");
    EXPECT_EQ(ctx->writer.mark_existing, 0u);
    EXPECT_EQ(item->AutoMergeText, 0);
    EXPECT_EQ(import->record_head, nullptr);

    // The route is gone: a record written now reaches the writer.
    EXPECT_EQ(ctx->writer.import, nullptr);
    const zvtest::NativeRecord &late = before.Records()[2];
    ASSERT_EQ(CopyCDUpdated(late.data.data(), late.signature, static_cast<DWORD>(late.data.size()), &ctx->writer), 0);
    EXPECT_EQ(Nodes(item->priv->output_body).size(), 8u);
    EXPECT_EQ(import->record_head, nullptr);
}

TEST_F(ProcessTest, RecordsReachTheWriterInOrderTheFirstMarkingWhatWasThere) { CopyIntoTheWriter(1); }

TEST_F(ProcessTest, RecordsReachTheWriterInOrderMarkingNothingAfterAnInlineStart) {
    CopyIntoTheWriter(0);
    // Without records the item's text merging is switched off all the same.
    calls.emit.clear();
    item->AutoMergeText = 1;
    Import("<p>x</p>");
    EXPECT_EQ(item->AutoMergeText, 0);
}

TEST_F(ProcessTest, ResultsFollowParseErrorsThenWarningsThenTheStatus) {
    // An attribute missing its closing quote: nothing walked, nothing copied.
    EXPECT_EQ(Import("<p title=\"abc>q</p>"), PROCESS_RESULT_ERRORS);
    EXPECT_TRUE(calls.walks.empty());
    EXPECT_EQ(Import("<p>x</b></p>"), PROCESS_RESULT_WARNINGS);
    EXPECT_EQ(calls.walks.size(), 1u);
    // The option word errors imports nothing from a good document.
    EXPECT_EQ(Import("<p>x</p>", "", "indent errors"), PROCESS_RESULT_WARNINGS);
    EXPECT_EQ(calls.walks.size(), 1u);
    // Without warnings the walk's status is the result: here the missing link import's 257.
    const std::string clean =
        "<!DOCTYPE html><html><head><title>t</title></head><body><p><a href=\"x.html\">x</a></p></body></html>";
    EXPECT_EQ(Import(clean), 0);
    gHtmlImportServices = {&ParseAndLoadCSS, &ImportHTMLText, &RecurseOnParsedHTML};
    const html_element_slots saved = gHtmlElementSlots;
    gHtmlElementSlots.import_hotspot = nullptr;
    const STATUS status = Import(clean);
    gHtmlElementSlots = saved;
    EXPECT_EQ(status, 257);
    EXPECT_TRUE(Logged("Link import is not available in this build"));
}

TEST_F(ProcessTest, LostRecordsFailTheImportWhateverItsWarnings) {
    // An emitter that ran out of memory marks the context.
    calls.out_of_memory = true;
    EXPECT_EQ(Import("<p>x</p>"), 263);
    calls.out_of_memory = false;
    // The copy into the writer runs out of memory.
    zvtest::RecordBuilder emitted;
    emitted.PabReference(1).Text("a");
    calls.emit = emitted.Records();
    gHtmlImportHooks.copy_record = &AppendToImportList;
    properties_.clear();
    import->properties = nullptr;
    ASSERT_EQ(LoadInline("<p>x</p>"), 0);
    ASSERT_GT(import->lexer->warnings, 0u);
    ctx->writer.import = import;
    ZVPTestFailAllocation(1);
    const STATUS result = ProcessParsedHTML("indent", ctx.get(), import);
    const DWORD pending = ZVPTestPendingAllocationFailure();
    ZVPTestFailAllocation(0);
    ASSERT_EQ(pending, 0u);  // the copy met the failure
    EXPECT_EQ(result, 263);
    // Other writer statuses leave the result alone.
    zvtest::RecordBuilder orphan;
    orphan.TableCell(0, 0, 0, 1440);  // a cell outside a table: a structural failure
    calls.emit = orphan.Records();
    ctx->writer.import = import;
    EXPECT_EQ(Import("<p>x</p>"), PROCESS_RESULT_WARNINGS);
}
