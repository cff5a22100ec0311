/* What a writer may touch of a folder it writes into, and how it proves what it made.
 *
 * A writer removes, replaces or puts back only a file it made itself or kept aside itself,
 * known by the identity (device and inode) it recorded when it made or kept it, and only
 * inside the folder it writes: each name it acts on is a path relative to that folder,
 * resolved from the folder's descriptor one part at a time with no link followed, no ".."
 * and no leading '/'. Anything else at any name is the user's and stays as it is.
 * The walk to a name is folder_walk.h's; the proof that a writer made a file is a journal
 * (journal.h). Used by the commits of the files beside a page (side_files.h) and by the
 * export stage of collections (the files beside a table). */
#ifndef ZV_SESSION_OWNED_FILES_H
#define ZV_SESSION_OWNED_FILES_H

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "toolkit/output_files/folder_walk.h"

namespace zvfiles {

/* The device and inode of a file, with its birth time where the file system keeps one: an
 * inode number freed and given to a new file later names another file, which its birth
 * time tells apart. With them, what shows a change of the file's content: its size and
 * modification time (nanoseconds), which a link or rename leaves as they are. Two
 * identities are of the same file (==) by device, inode and birth; a file recorded as made
 * or kept is still that file, unchanged, only where its content markers are the same too
 * (Unchanged): a file the user wrote in place since, or a new file on a file system without
 * birth times that took a freed inode, is the user's. */
struct Identity {
    unsigned long long dev = 0, ino = 0, birth = 0;
    unsigned long long size = 0, mtime = 0;
    bool Known() const { return dev != 0 || ino != 0; }
    bool operator==(const Identity &other) const {
        return dev == other.dev && ino == other.ino && birth == other.birth;
    }
};
/* True when now is the file recorded, its content as recorded. */
bool Unchanged(const Identity &recorded, const Identity &now);
/* Device and inode alone (no birth time): for comparing two stat results. */
Identity IdentityOf(const struct stat &st);
/* "<dev> <ino> <birth>", as a journal's header names the journal itself. */
std::string IdentityText(Identity id);
/* "<dev> <ino> <birth> <size> <mtime>", as lists and journals record a file made or kept. */
std::string MadeText(Identity id);
/* The identity of the file open as fd; an unknown one when fstat fails. */
Identity IdentityOfFd(int fd);
/* The identity of what stands at name in the folder dir, not followed; unknown when
 * nothing does (or it cannot be seen). */
Identity IdentityAt(int dir, const std::string &name);

/* Removes name in dir when it holds the file of identity made, unchanged: true when it did,
 * or when nothing stands there; false when another file (or the file changed since) stands
 * there (left as it is) or the removal failed. The file is first moved aside without
 * replacing anything (renameat2 RENAME_NOREPLACE) and looked at there, so that a file the
 * user puts at the name meanwhile goes back and stays; where the kernel or the file system
 * cannot, the name is removed as it was seen. */
bool RemoveMade(int dir, const std::string &name, Identity made);
/* Puts an earlier file kept aside (keptName in keptDir, of identity kept) back at name in
 * dir, where the commit that kept it put the file of identity made: over that file, only
 * while it is unchanged; where the name holds the kept file itself (kept, not yet replaced),
 * another writer's file replaced this commit's or the user changed it, the kept name alone
 * goes; where nothing stands, the kept file is linked back. false when what was to be done
 * failed (the kept file is then still there). The kept file is exchanged with the name's
 * (renameat2 RENAME_EXCHANGE) and what came out looked at, so that a file the user puts at
 * the name meanwhile is exchanged back and stays; where the kernel or the file system
 * cannot, the kept file is renamed over the name as it was seen. */
bool PutBack(int keptDir, const std::string &keptName, Identity kept, int dir, const std::string &name,
             Identity made);

/* Removes everything in the folder open as fd, no link followed (a link is removed as a
 * name): true when it is empty. */
bool EmptyFolder(int fd);
/* Removes the folder name in dir with all it holds, only while name is the folder of
 * identity id, its content reached from the folder's own descriptor: true when nothing of
 * it is left at name. */
bool RemoveFolderTree(int dir, const std::string &name, Identity id);

/* Locks fd for this writer without waiting (flock LOCK_EX|LOCK_NB): 0, or the errno
 * (EWOULDBLOCK: another holds it; ENOLCK and the like: the file system takes no locks, which
 * NoLocks tells). */
int TryLock(int fd);
bool NoLocks(int error);

namespace testing {
/* Makes every lock fail with ENOLCK, as on a file system that takes none. */
void RefuseLocks(bool refuse);
/* Makes renameat2's flags fail, as on a kernel or file system without them. */
void RefuseRenameFlags(bool refuse);
}  // namespace testing

}  // namespace zvfiles

#endif
