// The storage's system calls, counted; the process's id, kept.
#include "store_syscalls.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <mutex>

#include "zvp/testhooks.h"

namespace zvp {

namespace {

// A plain total that orders no other data, so relaxed access is enough.
std::atomic<uint64_t> gCalls{0};

void Count() { gCalls.fetch_add(1, std::memory_order_relaxed); }

// The storage's call of each name as it was before it was replaced.
enum Call { kOpen, kClose, kAccess, kStat, kFstat, kLstat, kFtruncate, kFcntl, kRead, kPread, kPread64, kWrite,
            kPwrite, kPwrite64, kFchmod, kFallocate, kUnlink, kMkdir, kRmdir, kFchown, kMmap, kMunmap, kMremap,
            kReadlink, kIoctl, kCallCount };
// Indexed by Call. An entry stays null where the storage has no call of that name or refused the
// replacement.
sqlite3_syscall_ptr gOriginal[kCallCount] = {};

// The storage keeps its calls under one generic function type. F must be the call's real
// signature, as calling through another type is undefined.
template <class F>
F Original(Call c) {
    return reinterpret_cast<F>(gOriginal[c]);
}

// One counting call per signature the storage uses; a call forwards its arguments as given.
template <Call C, class R, class... A>
R Counted(A... a) {
    Count();
    return Original<R (*)(A...)>(C)(a...);
}

// The storage calls these with a third argument of a pointer or an integer, or none (the
// register's value is then passed on, and ignored by the call).
int CountedFcntl(int fd, int op, ...) {
    va_list ap;
    va_start(ap, op);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    Count();
    return Original<int (*)(int, int, ...)>(kFcntl)(fd, op, arg);
}

int CountedIoctl(int fd, int request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    Count();
    return Original<int (*)(int, int, ...)>(kIoctl)(fd, request, arg);
}

void *CountedMremap(void *old, size_t oldSize, size_t newSize, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    void *to = va_arg(ap, void *);
    va_end(ap);
    Count();
    return Original<void *(*)(void *, size_t, size_t, int, ...)>(kMremap)(old, oldSize, newSize, flags, to);
}

// Relaxed access suffices because the hook is to be set before the first connection.
std::atomic<FstatHook> gFstatHook{nullptr};
// A test's watcher of the stores' looks at files (ZVPTestWatchStoreLooks), and its context.
std::atomic<ZVPStoreLook> gLook{nullptr};
std::atomic<void *> gLookContext{nullptr};
// Kept per thread, so files opened by other threads do not overwrite the slot. The int it points
// to must outlive the setting, or be dropped with KeepOpenedDescriptor(nullptr).
thread_local int *tOpenedSlot = nullptr;

// An answer from the hook returns before Count, so the total holds only calls that are really
// made.
int CountedFstat(int fd, struct stat *out) {
    int rc = 0;
    const FstatHook hook = gFstatHook.load(std::memory_order_relaxed);
    if (hook && hook(fd, out, &rc)) return rc;
    Count();
    return Original<int (*)(int, struct stat *)>(kFstat)(fd, out);
}

// A failed open leaves the slot as it was. When several files are opened while it is set, the last
// descriptor remains.
int CountedOpen(const char *path, int flags, int mode) {
    Count();
    const int fd = Original<int (*)(const char *, int, int)>(kOpen)(path, flags, mode);
    if (fd >= 0 && tOpenedSlot) *tOpenedSlot = fd;
    return fd;
}

struct Replacement {
    Call call;
    const char *name;
    sqlite3_syscall_ptr counted;
};

template <class F>
sqlite3_syscall_ptr Ptr(F f) {
    return reinterpret_cast<sqlite3_syscall_ptr>(f);
}

// The Call in a row's first field must be the one its wrapper uses: the first chooses where the
// original is saved, the second which original is called.
const Replacement kReplacements[] = {
    {kOpen, "open", Ptr(&CountedOpen)},
    {kClose, "close", Ptr(&Counted<kClose, int, int>)},
    {kAccess, "access", Ptr(&Counted<kAccess, int, const char *, int>)},
    {kStat, "stat", Ptr(&Counted<kStat, int, const char *, struct stat *>)},
    {kFstat, "fstat", Ptr(&CountedFstat)},
    {kLstat, "lstat", Ptr(&Counted<kLstat, int, const char *, struct stat *>)},
    {kFtruncate, "ftruncate", Ptr(&Counted<kFtruncate, int, int, off_t>)},
    {kFcntl, "fcntl", Ptr(&CountedFcntl)},
    {kRead, "read", Ptr(&Counted<kRead, ssize_t, int, void *, size_t>)},
    {kPread, "pread", Ptr(&Counted<kPread, ssize_t, int, void *, size_t, off_t>)},
    {kPread64, "pread64", Ptr(&Counted<kPread64, ssize_t, int, void *, size_t, off_t>)},
    {kWrite, "write", Ptr(&Counted<kWrite, ssize_t, int, const void *, size_t>)},
    {kPwrite, "pwrite", Ptr(&Counted<kPwrite, ssize_t, int, const void *, size_t, off_t>)},
    {kPwrite64, "pwrite64", Ptr(&Counted<kPwrite64, ssize_t, int, const void *, size_t, off_t>)},
    {kFchmod, "fchmod", Ptr(&Counted<kFchmod, int, int, mode_t>)},
    {kFallocate, "fallocate", Ptr(&Counted<kFallocate, int, int, off_t, off_t>)},
    {kUnlink, "unlink", Ptr(&Counted<kUnlink, int, const char *>)},
    {kMkdir, "mkdir", Ptr(&Counted<kMkdir, int, const char *, mode_t>)},
    {kRmdir, "rmdir", Ptr(&Counted<kRmdir, int, const char *>)},
    {kFchown, "fchown", Ptr(&Counted<kFchown, int, int, uid_t, gid_t>)},
    {kMmap, "mmap", Ptr(&Counted<kMmap, void *, void *, size_t, int, int, int, off_t>)},
    {kMunmap, "munmap", Ptr(&Counted<kMunmap, int, void *, size_t>)},
    {kMremap, "mremap", Ptr(&CountedMremap)},
    {kReadlink, "readlink", Ptr(&Counted<kReadlink, ssize_t, const char *, char *, size_t>)},
    {kIoctl, "ioctl", Ptr(&CountedIoctl)},
};

std::atomic<pid_t> gPid{0};

// Runs in the child after a fork, which would otherwise go on with the parent's id copied from its
// memory.
void ForkedChild() { gPid.store(::getpid(), std::memory_order_relaxed); }

}  // namespace

// Works on the default VFS. Interface versions below 3 have no system call methods, so nothing is
// replaced there, and call_once does not try again.
void CountStorageSystemCalls() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_vfs *vfs = sqlite3_vfs_find(nullptr);
        if (!vfs || vfs->iVersion < 3 || !vfs->xGetSystemCall || !vfs->xSetSystemCall) return;
        for (const Replacement &r : kReplacements) {
            // A call this build of the storage does not make (or names otherwise) stays as it is.
            const sqlite3_syscall_ptr was = vfs->xGetSystemCall(vfs, r.name);
            if (!was) continue;
            // Saved before the replacement goes in, because the counted call may be used as soon
            // as it is installed and needs the original by then.
            gOriginal[r.call] = was;
            if (vfs->xSetSystemCall(vfs, r.name, r.counted) != SQLITE_OK) gOriginal[r.call] = nullptr;
        }
    });
}

void HookStorageFstat(FstatHook hook) { gFstatHook.store(hook, std::memory_order_relaxed); }

void KeepOpenedDescriptor(int *slot) { tOpenedSlot = slot; }

int StoreStat(const char *path, struct stat *out) {
    Count();
    const int rc = ::stat(path, out);
    // The acquire load pairs with the release store in ZVPTestWatchStoreLooks, so whoever sees the
    // watcher also sees the context set before it.
    if (const ZVPStoreLook look = gLook.load(std::memory_order_acquire)) {
        const int error = errno;  // the caller's to read, whatever the watcher does
        look(path, rc == 0, gLookContext.load(std::memory_order_acquire));
        errno = error;
    }
    return rc;
}

// Counts one call for the open, one for the status and one for the read, stopping at the step that
// fails. *out is untouched when the open fails.
long StoreReadHead(const char *path, void *bytes, size_t size, struct stat *out) {
    Count();
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the S_ISREG
    // test then turns such a file away.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    Count();
    long got = ::fstat(fd, out) == 0 && S_ISREG(out->st_mode) ? 0 : -1;
    if (got == 0) {
        Count();
        // A single read at offset 0: a 40-byte file asked for 100 bytes gives 40, and an empty one
        // gives 0, not -1.
        const ssize_t n = ::pread(fd, bytes, size, 0);
        got = n < 0 ? -1 : static_cast<long>(n);
    }
    ::close(fd);
    return got;
}

uint64_t StoreSystemCalls() { return gCalls.load(std::memory_order_relaxed); }

// Zero in gPid means not read yet. After the first call the answer is a single atomic load.
pid_t CurrentProcess() {
    pid_t pid = gPid.load(std::memory_order_relaxed);
    if (pid) return pid;
    static std::once_flag once;
    // The fork handler is registered before the id is stored. In the other order, a fork between
    // the two steps would leave the child with its parent's id.
    std::call_once(once, [] {
        ::pthread_atfork(nullptr, nullptr, ForkedChild);
        gPid.store(::getpid(), std::memory_order_relaxed);
    });
    return gPid.load(std::memory_order_relaxed);
}

}  // namespace zvp

// Cut to a DWORD, so a test should compare the difference of two readings rather than rely on the
// total.
extern "C" DWORD ZVPTestStoreSystemCalls(void) { return static_cast<DWORD>(zvp::StoreSystemCalls()); }

// The watcher is cleared before the context changes and set last, so a look that loads the new
// watcher finds its context in place. A null look ends the watch.
extern "C" void ZVPTestWatchStoreLooks(ZVPStoreLook look, void *ctx) {
    zvp::gLook.store(nullptr, std::memory_order_release);
    zvp::gLookContext.store(ctx, std::memory_order_release);
    zvp::gLook.store(look, std::memory_order_release);
}
