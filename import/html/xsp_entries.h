/* The import entries of the XPages dependency scan (xsp_scan.h): XPages source text with
 * a source database and, optionally, a target database into which the dependencies that
 * the target also holds are copied; or an XPages source file with a source database only,
 * whose scan only posts result texts.
 *
 * Properties: Overwrite=Yes (compared without case) replaces dependencies the target holds;
 * Exclude= is kept with the scan's state and has no effect. */
#ifndef ZV_IMPORT_HTML_XSP_ENTRIES_H
#define ZV_IMPORT_HTML_XSP_ENTRIES_H

#include "toolkit/session/session.h"
#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* Scans `length` bytes of source text (0: up to its NUL). target 0 means no target; with a
 * target, its database id and replica id must be given (else 257). The ids are handed to
 * the platform's note copy. Returns 0 after a scan (also of a source that is not
 * well-formed, which is not walked), 259 for a NULL text, 263 without memory, 14409 for a
 * source nested too deep, 257 after parser errors. */
STATUS FindDependenciesInXSPInline(ZADLsiSession *session, DBHANDLE source, DBHANDLE target,
                                   TIMEDATE *sourceReplica, DBID *targetId, TIMEDATE *targetReplica,
                                   const char *text, DWORD length, const char *properties);
/* The same for a file (259 when it does not open), without a target. */
STATUS FindDependenciesInXSPFile(ZADLsiSession *session, DBHANDLE source, const char *path,
                                 const char *properties);

ZVP_END_DECLS

#endif
