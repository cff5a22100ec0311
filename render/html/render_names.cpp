// The namer of a render's files and the stem of its note's names.
#include "render/html/render_names.h"

#include "render/html/hotspots.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/session/session.h"
#include "zvp/addin.h"
#include "zvp/note.h"

// Both naming functions below get their namer here on each call, so the stems and resource paths
// of one render come from the same record of names.
zvfiles::OutputNames &RenderOutputNames(xml_properties *ctx) {
    // A render into an archive's entry names the archive's entries.
    if (ctx->zip_archive) return ctx->zip_archive->names;
    if (ctx->session && ctx->session->priv && ctx->session->priv->output_names)
        return *ctx->session->priv->output_names;
    // Made on first need and kept in the block, since a new namer per call would forget the names
    // already given.
    if (!ctx->render_names) ctx->render_names = new zvfiles::OutputNames();
    return *ctx->render_names;
}

// Without an evaluation note the stem is asked for with a null database handle.
std::string RenderNoteStem(xml_properties *ctx, const char *unid) {
    const NOTEHANDLE note = hotspot::EvaluationNote(ctx);
    DBHANDLE db = NULLHANDLE;
    if (note) NSFNoteGetInfo(note, _NOTE_DB, &db);
    return RenderOutputNames(ctx).Stem(db, unid ? unid : "");
}

std::string RenderResourcePath(xml_properties *ctx, const std::string &database, const std::string &resource,
                               const std::string &path) {
    // The line breaks keep keys apart: "ab" with "c" differs from "a" with "bc".
    const std::string given = RenderOutputNames(ctx).Give("image resource\n" + database + "\n" + resource, path);
    if (given.empty())
        AddInLogMessageText("Image resource not written: no name of its own is left beside '%s'", 0, path.c_str());
    return given;
}
