/* What the HTML renderer takes from the document collection a render belongs to: the
 * position of a linked document in the collection and the output the running export
 * writes for it, the collection's QueryLinkData and QueryExportNames hooks with their
 * answers, its database slots, and whether a bracketed text run is a marker the running
 * export wrote. The collection subsystem fills gRenderCollectionHooks when it is set up;
 * render/html never reaches into a collection itself. An unset entry means that the
 * collection offers nothing of that kind: no position, no hook, no slot, no marker.
 *
 * The Render* helpers below are what the renderers call; each takes the render context and
 * does nothing (false, 0) for a render without a collection. */
#ifndef ZV_RENDER_HTML_COLLECTION_HOOKS_H
#define ZV_RENDER_HTML_COLLECTION_HOOKS_H

#include <stddef.h>

#include <string>

#include "toolkit/session/render_options.h"

/* The answer of a collection's QueryLinkData hook: its answer kind (RENDER_NO_ANSWER when
 * the hook set none) and its first three answer texts (NULL when not set). */
constexpr WORD RENDER_NO_ANSWER = 0xFFFF;
struct RenderLinkAnswer {
    WORD kind = RENDER_NO_ANSWER;
    const char *text[3] = {nullptr, nullptr, nullptr};
};

struct RenderCollectionHooks {
    /* Position (from 1, counting every entry of the list) of the first document entry whose
     * document has this UNID; 0 when the collection holds none. */
    DWORD (*document_number)(TavixCollection *collection, const UNIVERSALNOTEID *unid);
    /* The href of the output the running export writes for that document, relative to the
     * output being rendered, into out (size bytes); false when no running export writes
     * one (the renderer then builds the link itself). */
    bool (*document_href)(TavixCollection *collection, const UNIVERSALNOTEID *unid, char *out, size_t size);
    /* Raises the QueryLinkData hook (link kind, link text, view and document UNID texts,
     * texts 1 to 3; any may be NULL) and fills answer; false when the collection has none. */
    bool (*query_link_data)(TavixCollection *collection, WORD linkKind, const char *linkText, const char *viewText,
                            const char *noteText, const char *text1, const char *text2, const char *text3,
                            RenderLinkAnswer *answer);
    /* Raises the QueryExportNames hook; false when the collection has none. Otherwise the
     * hook's new file name and export name (NULL where it gave none). */
    bool (*query_export_names)(TavixCollection *collection, const char *descriptor, const char *fileName,
                               const char *exportName, const char **newFileName, const char **newExportName);
    /* Database slots in use; the server, path and open handle of a slot counted from 1
     * (false for a slot beyond them). */
    WORD (*database_count)(TavixCollection *collection);
    bool (*database_slot)(TavixCollection *collection, WORD slot, const char **server, const char **path,
                          DBHANDLE *handle);
    /* Non-zero when the text between "[" and "]" of a text run is a marker that the running
     * export wrote (length bytes, not NUL-terminated). */
    int (*owns_markup)(TavixCollection *collection, const char *markup, size_t length);
    /* Whether the entry (an entry name of the running EPUB book) is the page of a document
     * of the book, written or still to come: 1 when it is and, given an anchor (UTF-8, may
     * be NULL), its document holds an anchor of that name; 0 when it is but that anchor is
     * missing; -1 when it is no document's page (or no book runs). */
    int (*book_page)(TavixCollection *collection, const char *entry, const char *anchor);
};
extern RenderCollectionHooks gRenderCollectionHooks;

/* The collection's position of the linked document; 0 without a collection or when the
 * document is not in it. */
DWORD RenderDocumentNumber(const xml_properties *ctx, const UNIVERSALNOTEID &unid);
/* The href the running export gives the document's output; false without one. */
bool RenderDocumentHref(const xml_properties *ctx, const UNIVERSALNOTEID &unid, std::string &href);
/* The collection's QueryLinkData hook; false without a collection or hook. */
bool RenderQueryLinkData(const xml_properties *ctx, WORD linkKind, const char *linkText, const char *viewText,
                         const char *noteText, const char *text1, const char *text2, const char *text3,
                         RenderLinkAnswer *answer);
/* The export names event of a render: on its collection when it has one, else on its
 * chunk. The collection's answers replace fileName and exportName; then every folder on
 * the way to a non-empty fileName is made. True when an event was raised. */
bool RenderExportNames(xml_properties *ctx, const char *descriptor, std::string &fileName, std::string &exportName);
/* Whether the markup between the brackets of a text run is a marker of the running export. */
bool RenderOwnsMarkup(const xml_properties *ctx, const char *markup, size_t length);
/* The running EPUB book's answer about a page (book_page); -1 without a collection. */
int RenderBookPage(const xml_properties *ctx, const std::string &entry, const std::string &anchor);

#endif
