// One HTML import as the benchmarks run it: a note in a scratch database, and a fresh item,
// chunk and chunk writer for each import, which loads the page with the in-memory loader
// and lets processing walk the body into records and copy them into the writer.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "import/html/html_loaders.h"
#include "import/html/html_processing.h"
#include "import/html/import_context.h"
#include "import_store.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/session.h"
#include "zvp/database.h"
#include "zvp/note.h"

namespace zvbench {

struct ImportTarget : ImportStore {
    NOTEHANDLE note = 0;
    explicit ImportTarget(const char *database) : ImportStore(database) {
        gSession_ = session.get();
        NSFNoteCreate(db, &note);
    }
    ~ImportTarget() { NSFNoteClose(note); }

    // Imports the page once; the processing status (0, or 1 after warnings).
    STATUS Import(const std::string &html) {
        auto *item = new TavixRTItem(session.get());
        item->priv->borrowed_handles = 1;
        item->Handle = note;
        item->db_handle = db;
        auto *chunk = new TavixRTChunk(session.get(), item);
        auto ctx = std::make_unique<chunk_context>();
        ctx->session = session.get();
        ctx->chunk = chunk;
        ctx->writer.session = session.get();
        ctx->writer.item = item;
        ctx->writer.note = note;
        auto *context = static_cast<html_import_context *>(std::calloc(1, sizeof(html_import_context)));
        context->session = session.get();
        STATUS status =
            LoadAndParseHTMLInline(html.data(), static_cast<DWORD>(html.size()), "indent", context, ctx.get());
        if (!status) status = ProcessParsedHTML("", ctx.get(), context);
        FreeImportDocument(context);
        TavixDeallocatePtr(context->session, context->doclink_text);
        std::free(context);
        CleanupBodyItems(&ctx->writer, 0);
        delete chunk;
        delete item;
        return status;
    }
};

}  // namespace zvbench
