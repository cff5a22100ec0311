/* The lock that lets one commit at a time put files in place in a folder. It is two lock
 * files of the writer's account, each made without following a link, mode 0600, that only
 * that account may open:
 *   - the account's own, in a folder of the account's where no other account may write (its
 *     runtime folder, $XDG_RUNTIME_DIR/zuvolinks, else its cache folder,
 *     $XDG_CACHE_HOME or ~/.cache, /zuvolinks/locks), named by the output folder's device
 *     and inode ("DEV-INO.zvlock"): no other account can remove, replace or hold it, so the
 *     account's writers on this machine are always kept apart;
 *   - one in the folder itself, ".zv-UID.zvlock", where it can be had: it keeps apart the
 *     account's writers on other machines that write the folder (a network file system
 *     with locks). Another account may put or lock something at that name, or remove the
 *     file: that takes away only this second lock, and never makes a writer wait.
 * Writers of different accounts into one folder do not wait for each other; their commits
 * hold apart by the identity rules alone, as on a file system that takes no locks
 * (owned_files.h), and a commit that is not kept apart from every other writer checks its
 * set once it is in place (Exclusive).
 *
 * The wait is bounded: a writer of the same account that holds the folder longer (stopped,
 * say) fails the output with "another export holds the folder …"; a stop request ends the
 * wait at once. The holder removes each file when it lets go (a waiter that then finds the
 * name gone or naming another file takes the lock again on what stands there); one a killed
 * holder left is taken and removed by the next commit, or by the next sweep of the folder.
 *
 * Within an export run (run_folders.h) the lock of a folder the run keeps open (one the user
 * named) is taken at the run's first commit into it and kept until the run ends; the wait
 * for it is bounded once for the run, so that a run that found the folder held fails each
 * later commit that needs it at once. Any other folder's lock is taken for each commit. */
#ifndef ZV_SESSION_FOLDER_LOCK_H
#define ZV_SESSION_FOLDER_LOCK_H

#include <string>
#include <string_view>

namespace zvfiles {

/* The lock files taken on one folder, and what they keep apart. */
struct HeldFolderLock {
    HeldFolderLock() = default;
    HeldFolderLock(const HeldFolderLock &) = delete;
    HeldFolderLock &operator=(const HeldFolderLock &) = delete;
    unsigned long long dev = 0, ino = 0;  // the folder's
    int dir = -1;          // the folder, for its lock file's name
    int own = -1;          // the account's own lock file, locked, or -1
    int beside = -1;       // the lock file in the folder, locked, or -1
    std::string ownName;   // the account's own lock file's name in its folder
    bool shared = false;   // another account may write the folder
    long long deadline = 0;  // when the wait for it ends (a run's, once it began)
    bool Held() const { return own >= 0 || beside >= 0; }
    /* Lets go of both: each file goes, then its lock. */
    void Release();
    ~HeldFolderLock() { Release(); }
};

class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock() { Release(); }
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    /* Takes this account's lock on folder, waiting at most the bound: 0 when taken, or when
     * none can be had (no locks on the file system, a folder that cannot be opened: the
     * commit goes on without); EBUSY when another export held it for the whole bound
     * (logged); ECANCELED when stop() said to stop meanwhile. */
    int Take(const std::string &folder, bool (*stop)());
    /* Take for the folder open as dir (folder: its path, for the log and the run's keeping). */
    int Take(int dir, const std::string &folder, bool (*stop)());
    /* Lets go (the run's lock stays the run's until it ends). */
    void Release();
    /* The account's writers of this machine are kept apart. */
    bool Held() const { return lock_ && lock_->Held(); }
    /* Every writer that may write the folder is kept apart from this one: both lock files
     * held, and no other account may write the folder. A commit without it checks its set
     * once in place. */
    bool Exclusive() const { return lock_ && lock_->own >= 0 && lock_->beside >= 0 && !lock_->shared; }

private:
    HeldFolderLock *lock_ = nullptr;  // owned_ or the run's
    HeldFolderLock *owned_ = nullptr;
};

/* The name of this account's lock file in a folder. */
std::string FolderLockName();
/* True for a lock file's name of any account, ".zv-DIGITS.zvlock". */
bool IsFolderLockName(std::string_view name);
/* For a sweep of the folder open as dir: removes this account's lock files of the folder
 * (in it, and the account's own) when no writer holds them (a killed holder's). */
void RemoveStaleFolderLock(int dir);

namespace testing {
/* The longest wait for a folder's lock, in milliseconds (0: the default, 10 s). */
void SetFolderLockBound(long milliseconds);
/* The folder the account's own lock files go in ("": the default), for tests that look
 * at them; it is taken only where no other account may write it, as the default is. */
void SetAccountLockFolder(const std::string &folder);
}  // namespace testing

}  // namespace zvfiles

#endif
