/* How a writer reaches the names it acts on below a folder: each name is a path relative to
 * the folder, resolved from the folder's descriptor one part at a time with no link
 * followed, no ".." and no leading '/'. */
#ifndef ZV_SESSION_FOLDER_WALK_H
#define ZV_SESSION_FOLDER_WALK_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zvfiles {

/* True for a path relative to a folder and inside it: not empty, no leading '/', no empty,
 * "." or ".." part, no NUL. */
bool InsideRelative(std::string_view path);

/* A new descriptor of the file open as fd (close-on-exec): -1 with errno EMFILE where no
 * descriptor can be had. */
int Duplicate(int fd);

/* Opens the folder that holds relative's last part, beneath the folder open as dir, one
 * part at a time without following a link (O_NOFOLLOW): its descriptor, with *name set to
 * the last part; -1 with errno set when relative is not InsideRelative or a part is missing,
 * a link or not a folder. */
int OpenParentBeneath(int dir, std::string_view relative, std::string *name);

/* Opens a folder for the writer's acts: O_DIRECTORY, no link followed at its last part; a
 * folder at or below a held folder (HeldFolder) is reached from the held one's descriptor. */
int OpenFolder(const std::string &path);

/* A folder a writer made and holds open while it writes below it (an export's stage): while
 * it is held, every path at or below held's path, as the writer names it, is reached from
 * the folder's descriptor one part at a time, no link followed, whatever another account
 * has put at that path since (renamed the folder aside, put a link or a folder of its own
 * at its name). The writers reach their names through the walks of this file, each of which
 * looks for a held folder first. The descriptor stays its holder's. */
class HeldFolder {
public:
    HeldFolder() = default;
    ~HeldFolder() { Release(); }
    HeldFolder(const HeldFolder &) = delete;
    HeldFolder &operator=(const HeldFolder &) = delete;

    void Hold(const std::string &path, int fd);
    void Release();

private:
    std::string path_;
};
/* True when path lies at or below a held folder. */
bool Held(const std::string &path);

/* The folders a user named for the files written below them (a render's attachment and
 * image folders), for owner until it names others (none: NameFolders(owner, {})). A folder
 * below one of them, and below no held folder or root a writer gives, is reached from the
 * named folder, opened by its path as named (a link there is the user's choice), one part
 * at a time by the rules of OpenFolderBelow: a link another account put below it is not
 * followed. */
void NameFolders(const void *owner, const std::vector<std::string> &folders);
/* The deepest named folder path lies strictly below, or "". */
std::string NamedFolderOf(const std::string &path);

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
/* Opens the folder at relative beneath the folder open as dir by the rules of
 * OpenFolderBelow (a link followed only where it is the writer's own), shown as shown/...
 * in a log line; relative "" opens dir itself again. */
int OpenFolderBeneath(int dir, const std::string &shown, const std::string &relative, std::string *refused);
/* The part of path below root ("" for root itself), or npos when path is not below root. */
size_t BelowRoot(const std::string &root, const std::string &path);

/* True when an account other than this process's may write the folder: a group or other
 * write bit, or another owner. A name there may have been made by that account. */
bool FolderShared(const std::string &folder);

/* Reads the names in the folder open as fd ("." and ".." left out) into *names, through a
 * descriptor of its own: false, errno set, where it cannot be read whole. */
bool FolderNames(int fd, std::vector<std::string> *names);

/* The folder part of path ("." for a bare name, "/" for a name in the root). */
std::string FolderOf(const std::string &path);
/* The last part of path. */
std::string BaseName(const std::string &path);

}  // namespace zvfiles

#endif
