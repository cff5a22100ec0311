/* The lock that lets one commit at a time put files in place in a folder. It is a file of
 * the writer's account in that folder, ".zv-UID.zvlock", that only that account may open
 * (mode 0600, made without following a link): no other account can take it, hold it or
 * make a writer wait on it. Writers of different accounts into one folder do not wait for
 * each other; their commits hold apart by the identity rules alone, as on a file system
 * that takes no locks (owned_files.h). A name held by anything else (another account's
 * file, a link, a pipe) gives no lock, and the commit goes on without.
 *
 * The wait is bounded: a writer of the same account that holds the folder longer (stopped,
 * say) fails the output with "another export holds the folder …"; a stop request ends the
 * wait at once. The holder removes the file when it lets go (a waiter that then finds the
 * name gone or naming another file takes the lock again on what stands there); one a killed
 * holder left is taken and removed by the next commit, or by the next sweep. */
#ifndef ZV_SESSION_FOLDER_LOCK_H
#define ZV_SESSION_FOLDER_LOCK_H

#include <string>
#include <string_view>

namespace zvfiles {

class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock() { Release(); }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    /* Takes this account's lock on folder, waiting at most the bound: 0 when taken, or when
     * none can be had (no locks on the file system, a name not this account's lock, a folder
     * that cannot be opened: the commit goes on without); EBUSY when another export held it
     * for the whole bound (logged); ECANCELED when stop() said to stop meanwhile. */
    int Take(const std::string &folder, bool (*stop)());
    /* Lets go: the file goes, then the lock. */
    void Release();
    bool Held() const { return fd_ >= 0; }

private:
    int dir_ = -1;
    int fd_ = -1;
};

/* The name of this account's lock file. */
std::string FolderLockName();
/* True for a lock file's name of any account, ".zv-DIGITS.zvlock". */
bool IsFolderLockName(std::string_view name);
/* For a sweep of the folder open as dir: removes this account's lock file when no writer
 * holds it (a killed holder's). */
void RemoveStaleFolderLock(int dir);

namespace testing {
/* The longest wait for a folder's lock, in milliseconds (0: the default, 10 s). */
void SetFolderLockBound(long milliseconds);
}  // namespace testing

}  // namespace zvfiles

#endif
