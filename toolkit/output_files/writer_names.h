/* The names writers keep for their own hidden files and folders beside the outputs: a file
 * in the making (".NAME.RANDOM-WRITER.zvtmp"), an earlier file a commit set aside
 * (".NAME.RANDOM.zvold"), a commit's list (".NAME.RANDOM.zvcommit"), an export's stage
 * (".zv-DIGITS.zvstage"). The whole family is reserved: a name that begins with '.' and
 * whose last extension begins with "zv". Writers name their own files in it, and no file
 * written for a document (an attachment, a picture) is ever named in it, so that nothing a
 * sweep or a publication takes for a writer's can be a document's. */
#ifndef ZV_TOOLKIT_SESSION_WRITER_NAMES_H
#define ZV_TOOLKIT_SESSION_WRITER_NAMES_H

#include <string>
#include <string_view>

namespace zvfiles {

/* True when a folder entry's name lies in the writers' reserved family. */
bool IsWriterName(std::string_view name);
/* A plain file name for a document's file that is no writer's: a name of the reserved
 * family with its leading '.' as '_' (".c.zvcommit" becomes "_c.zvcommit"), any other name
 * as it is. The name keeps its length. */
std::string DocumentFileName(std::string_view name);
/* DocumentFileName in place, for a name in a fixed buffer. */
void MakeDocumentFileName(char *name);

}  // namespace zvfiles

#endif
