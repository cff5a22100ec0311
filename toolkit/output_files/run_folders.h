/* One export run's hold on the folders it writes: while a RunFolders object lives on a
 * thread, the writers of that thread keep what they would otherwise take again for every file:
 *   - each output folder the user named (-dir:, the folder of an output file), once the
 *     export names it (Keep), is opened once, as named, and its descriptor kept: the files
 *     and folders below it are reached from that descriptor for the whole run, also where
 *     the name comes to name another folder meanwhile (the folders below it, which a run
 *     makes and removes, are reached anew each time);
 *   - each folder's commit lock (folder_lock.h) is taken at the run's first commit into it
 *     and kept until the run ends, its wait bounded once for the run.
 * A run ends with the object (at the end of the export, or at its stop); everything kept is
 * let go then. Without one (a single file a caller writes), each commit takes and lets go of
 * what it needs. Runs do not nest: a run made while another lives on the thread keeps
 * nothing of its own. */
#ifndef ZV_SESSION_RUN_FOLDERS_H
#define ZV_SESSION_RUN_FOLDERS_H

#include <memory>
#include <string>
#include <vector>

#include "toolkit/output_files/folder_lock.h"

namespace zvfiles {

/* A folder's descriptor, closed when its last holder lets go of it (a file that outlives
 * its run keeps the folder it was begun in). */
struct FolderHandle {
    int fd = -1;
    FolderHandle() = default;
    FolderHandle(const FolderHandle &) = delete;
    FolderHandle &operator=(const FolderHandle &) = delete;
    ~FolderHandle();
};

class RunFolders {
public:
    RunFolders();
    ~RunFolders();
    RunFolders(const RunFolders &) = delete;
    RunFolders &operator=(const RunFolders &) = delete;

    /* The run of this thread, or nullptr. */
    static RunFolders *Current();

    /* Keeps the folder at path, one the user named, open for the rest of the run from its
     * first use on (on the thread's run, when there is one). */
    void Keep(const std::string &path);
    static void KeepFolder(const std::string &path) {
        if (RunFolders *run = Current()) run->Keep(path);
    }
    /* The folder at path where the run keeps it, opened as named (a link followed) at its
     * first use; nullptr for a folder the run does not keep, or one that cannot be opened
     * (the caller then opens it itself). */
    std::shared_ptr<FolderHandle> Folder(const std::string &path);
    /* The lock kept for the folder of identity dev and ino, or nullptr. */
    HeldFolderLock *Lock(unsigned long long dev, unsigned long long ino);
    /* The lock kept for the folder the run keeps for path, or nullptr. */
    HeldFolderLock *Lock(const std::string &path);
    /* Keeps lock, the lock of the folder the run keeps for path, for the rest of the run. */
    HeldFolderLock *Keep(std::unique_ptr<HeldFolderLock> lock, const std::string &path);

private:
    struct KeptFolder {
        std::string path;
        std::shared_ptr<FolderHandle> folder;
    };
    struct KeptLock {
        std::string path;
        std::unique_ptr<HeldFolderLock> lock;
    };
    std::vector<KeptFolder> folders_;
    std::vector<KeptLock> locks_;
    bool active_ = false;  // this is the thread's run (not one inside another)
};

}  // namespace zvfiles

#endif
