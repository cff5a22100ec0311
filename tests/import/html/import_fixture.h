// What a load and its processing run in: a session, a note in a scratch database with a
// rich-text item bound to its "Body", a chunk of that item, the chunk operation's context
// with its record writer, and a zeroed import context. The log is captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "import/html/html_loaders.h"
#include "import/html/html_processing.h"
#include "import/html/import_services.h"
#include "import/html/parser.h"
#include "import/html/tree_queries.h"
#include "parse_fixture.h"
#include "support/record_builder.h"
#include "support/scratch_env.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/record_writer.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/session.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

class ImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        options_ = gLumbrixOptions;
        session = std::make_unique<ZADLsiSession>();
        session->InitializeProduct();
        ASSERT_EQ(NSFDbCreate("import.nsf"), NOERROR);
        ASSERT_EQ(NSFDbOpen("import.nsf", &db), NOERROR);
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
        item = new TavixRTItem(session.get());
        item->priv->borrowed_handles = 1;
        item->Handle = note;
        item->db_handle = db;
        item->item_name = new char[5];
        std::memcpy(item->item_name, "Body", 5);
        chunk = new TavixRTChunk(session.get(), item);
        ctx = std::make_unique<chunk_context>();
        ctx->session = session.get();
        ctx->chunk = chunk;
        ctx->writer.session = session.get();
        ctx->writer.item = item;
        ctx->writer.note = note;
        import = static_cast<html_import_context *>(std::calloc(1, sizeof(html_import_context)));
        import->session = session.get();
        ZVPTestCaptureLog([](const char *line, void *lines) { static_cast<Lines *>(lines)->push_back(line); }, &log);
    }
    void TearDown() override {
        ZVPTestCaptureLog(nullptr, nullptr);
        FreeImportDocument(import);
        TavixDeallocatePtr(session.get(), import->doclink_text);
        std::free(import);
        delete chunk;
        delete item;
        if (note) NSFNoteClose(note);
        if (db) NSFDbClose(db);
        gLumbrixOptions = options_;  // a load's options outlive it
        debug_level = 0;
    }

    // The in-memory loader over the text.
    STATUS LoadInline(const std::string &html, const char *options = "indent") {
        return LoadAndParseHTMLInline(html.c_str(), static_cast<DWORD>(html.size()), options, import, ctx.get());
    }
    // The file loader over the text written to a file.
    STATUS LoadFile(const std::string &html, const char *options = "indent") {
        const std::string path = env.path("page.htm");
        zvtest::WriteFile(path, html);
        return LoadAndParseHTML(path.c_str(), options, import);
    }
    // The body loader over the text held in one text record of the note's "Body".
    STATUS LoadBody(const std::string &html, const char *options = "indent") {
        zvtest::RecordBuilder b;
        b.Text(html);
        return LoadBody(b, options);
    }
    STATUS LoadBody(const zvtest::RecordBuilder &records, const char *options) {
        for (const zvtest::Bytes &v : records.Items())
            EXPECT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, v.data() + 2, static_cast<DWORD>(v.size() - 2)),
                      NOERROR);
        body_context *body = StoreItemsAndRecords(item, 0, 1, nullptr, 0, 0, 0, nullptr);
        EXPECT_NE(body, nullptr);
        item->priv->current_body = body;
        return LoadAndParseHTMLFromBodyContext(body, nullptr, options, import);
    }

    Node *Document() const { return import->document; }
    Node *Body() const { return FindBody(import->document); }
    // The first element of that name in document order.
    Node *Find(const char *name, int nth = 0) const {
        for (Node *n = import->document; n; n = NextNodeBelow(import->document, n, 0))
            if (NodeIsElement(n) && n->element && std::strcmp(n->element, name) == 0 && nth-- == 0) return n;
        return nullptr;
    }
    std::string Text(const Node *n) const {
        DWORD length = 0;
        const char *text = NodeText(import->lexer, n, &length);
        return text ? std::string(text, length) : std::string();
    }
    // The children of a node as one line (htmltest::TreeShape).
    std::string Shape(const Node *n) const { return htmltest::TreeShape(import->lexer, n); }
    bool Logged(const std::string &text) const {
        for (const std::string &line : log)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    using Lines = std::vector<std::string>;
    zvtest::ScratchEnv env;
    std::unique_ptr<ZADLsiSession> session;
    DBHANDLE db = 0;
    NOTEHANDLE note = 0;
    TavixRTItem *item = nullptr;
    TavixRTChunk *chunk = nullptr;
    std::unique_ptr<chunk_context> ctx;
    html_import_context *import = nullptr;
    Lines log;

private:
    lumbrix_options options_{};
};
