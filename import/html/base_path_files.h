/* Files the imported HTML names on disk, read only inside the folder of the import's base
 * path: the image import's local files and the linked style sheets. */
#ifndef ZV_IMPORT_HTML_BASE_PATH_FILES_H
#define ZV_IMPORT_HTML_BASE_PATH_FILES_H

#include <string>
#include <string_view>

/* The canonical form of `path` (each '\' read as '/', symbolic links and ".." resolved)
 * when it lies below the folder `base` names (canonical too): its text, then a separator,
 * then more. Empty otherwise, and when either cannot be resolved. */
std::string PathInsideBase(std::string_view path, std::string_view base);

#endif
