/* How a writer reaches the names it acts on below a folder: each name is a path relative to
 * the folder, resolved from the folder's descriptor one part at a time with no link
 * followed, no ".." and no leading '/'. */
#ifndef ZV_SESSION_FOLDER_WALK_H
#define ZV_SESSION_FOLDER_WALK_H

#include <functional>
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

/* Opens folder (a path) for a writer's acts below root, a folder the user named or the
 * folder of the output the files go beside. root is opened by its path as the user named
 * it, a link followed (the user chose it); each part of folder below root is then opened
 * from its parent's descriptor one at a time: a link there is followed only where the link
 * and the folder that holds it are this account's own and no other account may write that
 * folder (the user's own link), any other is refused. A folder that is not below root is
 * opened by its path. The descriptor, or -1 with errno set: ELOOP with *refused set to the
 * path of a link that is not followed (and a log line naming it). With make, a missing part
 * is made (mode 0777 under the umask) as the walk comes to it, made(part's path) told
 * before (0 or an errno that keeps it from being made) and after (a second call with
 * done true). */
int OpenFolderBelow(const std::string &root, const std::string &folder, std::string *refused);
int MakeFolderBelow(const std::string &root, const std::string &folder, std::string *refused,
                    const std::function<int(const std::string &path, bool done)> &made);
/* The part of path below root ("" for root itself), or npos when path is not below root. */
size_t BelowRoot(const std::string &root, const std::string &path);

/* True when an account other than this process's may write the folder: a group or other
 * write bit, or another owner. A name there may have been made by that account. */
bool FolderShared(const std::string &folder);

/* The folder part of path ("." for a bare name, "/" for a name in the root). */
std::string FolderOf(const std::string &path);
/* The last part of path. */
std::string BaseName(const std::string &path);

}  // namespace zvfiles

#endif
