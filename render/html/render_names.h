/* The namer through which a render names the files it writes beside its output: the
 * archive's, in a render into an archive's entry (a book's page); the running export's
 * (the session's), so that the renders of one export never give one name twice; else one
 * of the render's own. And the stem of the rendered note's names. */
#ifndef ZV_RENDER_HTML_RENDER_NAMES_H
#define ZV_RENDER_HTML_RENDER_NAMES_H

#include <string>

#include "toolkit/output_files/output_names.h"
#include "toolkit/session/render_options.h"

zvfiles::OutputNames &RenderOutputNames(xml_properties *ctx);

/* The stem of the names of the rendered note's files, for its UNID text: the UNID, or the
 * numbered stem the run gives a second document of that UNID (another database's). The
 * note is the render's evaluation note, and its database is the one it was read from. */
std::string RenderNoteStem(xml_properties *ctx, const char *unid);

/* The path of the file the render writes for an image resource (the database and the name
 * it is read by) as the run's namer gives it: `path`, or the path numbered before its
 * extension where another file of the run took it; the same resource of the same
 * database is one file. "" when no name is free (logged). */
std::string RenderResourcePath(xml_properties *ctx, const std::string &database, const std::string &resource,
                               const std::string &path);

#endif
