// One export run's hold on the folders it writes: see run_folders.h.
#include "toolkit/output_files/run_folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zvfiles {

namespace {

thread_local RunFolders *g_run = nullptr;
// The most folders a run keeps open: the folders the user named, a few.
constexpr size_t kMostFolders = 8;

// The path a folder is kept under: without a trailing '/', "." for the working folder.
std::string KeyOf(const std::string &path) {
    std::string key = path.empty() ? "." : path;
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

}  // namespace

FolderHandle::~FolderHandle() {
    if (fd >= 0) ::close(fd);
}

RunFolders::RunFolders() {
    if (g_run) return;
    g_run = this;
    active_ = true;
}

RunFolders::~RunFolders() {
    if (!active_) return;
    // The locks first (their files are named in the kept folders), then the folders.
    locks_.clear();
    folders_.clear();
    g_run = nullptr;
}

RunFolders *RunFolders::Current() { return g_run; }

void RunFolders::Keep(const std::string &path) {
    const std::string key = KeyOf(path);
    if (!active_ || folders_.size() >= kMostFolders) return;
    for (const KeptFolder &kept : folders_)
        if (kept.path == key) return;
    folders_.push_back(KeptFolder{key, nullptr});
}

std::shared_ptr<FolderHandle> RunFolders::Folder(const std::string &path) {
    const std::string key = KeyOf(path);
    for (KeptFolder &kept : folders_) {
        if (kept.path != key) continue;
        if (!kept.folder) {
            auto folder = std::make_shared<FolderHandle>();
            folder->fd = ::open(key.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder->fd < 0) return nullptr;  // tried again at the next use
            kept.folder = std::move(folder);
        }
        return kept.folder;
    }
    return nullptr;
}

HeldFolderLock *RunFolders::Lock(unsigned long long dev, unsigned long long ino) {
    for (const KeptLock &kept : locks_)
        if (kept.lock->dev == dev && kept.lock->ino == ino) return kept.lock.get();
    return nullptr;
}

HeldFolderLock *RunFolders::Lock(const std::string &path) {
    const std::string key = KeyOf(path);
    for (const KeptLock &kept : locks_)
        if (!kept.path.empty() && kept.path == key) return kept.lock.get();
    return nullptr;
}

HeldFolderLock *RunFolders::Keep(std::unique_ptr<HeldFolderLock> lock, const std::string &path) {
    locks_.push_back(KeptLock{path.empty() ? std::string() : KeyOf(path), std::move(lock)});
    return locks_.back().lock.get();
}

}  // namespace zvfiles
