// The renderers' side of the collection hooks: each helper asks the collection of the
// render through gRenderCollectionHooks, and does nothing for a render without one.
#include "render/html/collection_hooks.h"

#include "toolkit/api/rtchunk.h"
#include "toolkit/session/utilities.h"

// Routes the renderers' questions to whoever runs the collection, through a table of function
// pointers that starts out empty. Each helper tests both the collection and its own hook before
// calling, so a partly filled table works, and a missing answer comes back as 0, false or -1.
// Export names are the exception: a render without a collection asks its chunk instead.
RenderCollectionHooks gRenderCollectionHooks = {};

DWORD RenderDocumentNumber(const xml_properties *ctx, const UNIVERSALNOTEID &unid) {
    if (!ctx->collection || !gRenderCollectionHooks.document_number) return 0;
    return gRenderCollectionHooks.document_number(ctx->collection, &unid);
}

// The caller's href changes only when the hook succeeds, so a value set beforehand survives a
// false result.
bool RenderDocumentHref(const xml_properties *ctx, const UNIVERSALNOTEID &unid, std::string &href) {
    if (!ctx->collection || !gRenderCollectionHooks.document_href) return false;
    char text[ZV_SCRATCH_SIZE];
    if (!gRenderCollectionHooks.document_href(ctx->collection, &unid, text, sizeof text)) return false;
    href = text;
    return true;
}

bool RenderQueryLinkData(const xml_properties *ctx, WORD linkKind, const char *linkText, const char *viewText,
                         const char *noteText, const char *text1, const char *text2, const char *text3,
                         RenderLinkAnswer *answer) {
    if (!ctx->collection || !gRenderCollectionHooks.query_link_data) return false;
    return gRenderCollectionHooks.query_link_data(ctx->collection, linkKind, linkText, viewText, noteText, text1,
                                                  text2, text3, answer);
}

namespace {

// A collection without this hook gives false and does not fall through to the chunk. On the
// chunk's path both strings stay as passed in, and the result is true.
bool RaiseExportNames(xml_properties *ctx, const char *descriptor, std::string &fileName, std::string &exportName) {
    if (ctx->collection) {
        if (!gRenderCollectionHooks.query_export_names) return false;
        const char *file = nullptr, *name = nullptr;
        if (!gRenderCollectionHooks.query_export_names(ctx->collection, descriptor, fileName.c_str(),
                                                       exportName.c_str(), &file, &name))
            return false;
        // A null pointer from the hook means that name is kept, so it may replace one name, both
        // or neither.
        if (file) fileName = file;
        if (name) exportName = name;
        return true;
    }
    if (!ctx->chunk) return false;
    ctx->chunk->RaiseQueryExportNames(descriptor, fileName.c_str(), exportName.c_str());
    return true;
}

}  // namespace

bool RenderExportNames(xml_properties *ctx, const char *descriptor, std::string &fileName, std::string &exportName) {
    if (!RaiseExportNames(ctx, descriptor, fileName, exportName)) return false;
    // Every folder on the way to the file exists.
    for (size_t slash = fileName.find('/', 1); slash != std::string::npos; slash = fileName.find('/', slash + 1))
        MakeDirectoryIfNecessary(fileName.substr(0, slash).c_str());
    return true;
}

bool RenderOwnsMarkup(const xml_properties *ctx, const char *markup, size_t length) {
    return ctx->collection && gRenderCollectionHooks.owns_markup &&
           gRenderCollectionHooks.owns_markup(ctx->collection, markup, length);
}

// An empty anchor reaches the hook as null, so the hook must accept null; -1 means there was
// nobody to ask.
int RenderBookPage(const xml_properties *ctx, const std::string &entry, const std::string &anchor) {
    if (!ctx->collection || !gRenderCollectionHooks.book_page) return -1;
    return gRenderCollectionHooks.book_page(ctx->collection, entry.c_str(), anchor.empty() ? nullptr : anchor.c_str());
}
