/* The layer's calls for a name a caller gives by its path, for the writers that are no
 * output of their own: a folder made (the -dir: folder, an unzipped archive's folders), a
 * name removed (a file a command made and takes back, a file another call left in the
 * temporary folder), a folder removed with all it holds, and new files and private folders
 * made exclusively (the spill files handed to the platform by path). Each reaches the name's
 * folder by the walk of folder_walk.h (from a held folder, the current set's root or a
 * folder the user named, one part at a time; else as named) and acts on the last part from
 * that folder's descriptor, never through a link at it. Every other call outside this layer
 * that makes, opens for writing, renames, links or removes a file goes through a writer of
 * the layer (whole_file.h, side_files.h, export_stage.h); scripts/check-file-calls holds
 * the rest of the build to it. */
#ifndef ZV_OUTPUT_FILES_PATH_CALLS_H
#define ZV_OUTPUT_FILES_PATH_CALLS_H

#include <sys/types.h>

#include <string>

namespace zvfiles {

/* Makes the folder at path (its parent must be there) with mode less the umask: 0, or -1
 * with errno set (EEXIST when something stands there), as mkdir. */
int MakeFolder(const std::string &path, mode_t mode);
/* Removes the name at path: a file, a link (not followed) or an empty folder. 0, or -1 with
 * errno set, as remove. */
int RemoveName(const std::string &path);
/* Removes the folder at path with everything in it, no link followed (a link is removed as
 * a name): 0, or -1 with errno set. */
int RemoveTree(const std::string &path);

/* Creates a new file at path, where nothing may stand (a link there is not followed), open
 * for reading and writing with mode less the umask: its descriptor, or -1 with errno set
 * (EEXIST when the name is taken). */
int CreateNewFile(const std::string &path, mode_t mode);
/* Makes a new private folder (mode 0700) from pattern, a path ending in "XXXXXX" that is
 * changed to the folder's name, as mkdtemp: false with errno set when none can be made. */
bool MakePrivateFolder(char *pattern);
inline bool MakePrivateFolder(std::string &pattern) { return MakePrivateFolder(pattern.data()); }
/* Makes a new private file (mode 0600) from pattern, a path ending in "XXXXXX" that is
 * changed to the file's name, as mkstemp: its descriptor, or -1 with errno set. */
int MakePrivateFile(std::string &pattern);

}  // namespace zvfiles

#endif
