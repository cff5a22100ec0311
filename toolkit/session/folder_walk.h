/* How a writer reaches the names it acts on below a folder: each name is a path relative to
 * the folder, resolved from the folder's descriptor one part at a time with no link
 * followed, no ".." and no leading '/'. */
#ifndef ZV_SESSION_FOLDER_WALK_H
#define ZV_SESSION_FOLDER_WALK_H

#include <string>
#include <string_view>

namespace zvfiles {

/* True for a path relative to a folder and inside it: not empty, no leading '/', no empty,
 * "." or ".." part, no NUL. */
bool InsideRelative(std::string_view path);

/* Opens the folder that holds relative's last part, beneath the folder open as dir, one
 * part at a time without following a link (O_NOFOLLOW): its descriptor, with *name set to
 * the last part; -1 with errno set when relative is not InsideRelative or a part is missing,
 * a link or not a folder. */
int OpenParentBeneath(int dir, std::string_view relative, std::string *name);

/* Opens a folder for the writer's acts: O_DIRECTORY, no link followed at its last part. */
int OpenFolder(const std::string &path);

/* True when an account other than this process's may write the folder: a group or other
 * write bit, or another owner. A name there may have been made by that account. */
bool FolderShared(const std::string &folder);

/* The folder part of path ("." for a bare name, "/" for a name in the root). */
std::string FolderOf(const std::string &path);
/* The last part of path. */
std::string BaseName(const std::string &path);

}  // namespace zvfiles

#endif
