// What a writer may touch of a folder it writes into: see owned_files.h.
#include "toolkit/output_files/owned_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>

#include <atomic>
#include <cerrno>

#include "toolkit/output_files/hidden_names.h"
#include "toolkit/output_files/writer_steps.h"

namespace zvfiles {

namespace {

std::atomic<bool> g_refuseLocks{false};

unsigned long long Nanoseconds(const struct statx_timestamp &t) {
    return static_cast<unsigned long long>(t.tv_sec) * 1000000000ull + t.tv_nsec;
}

// The identity statx gives for name in dir (flags: AT_SYMLINK_NOFOLLOW, or AT_EMPTY_PATH for
// dir itself).
Identity Statx(int dir, const char *name, int flags) {
    struct statx st {};
    if (::statx(dir, name, flags, STATX_INO | STATX_BTIME | STATX_SIZE | STATX_MTIME, &st) != 0) return Identity{};
    Identity id{(static_cast<unsigned long long>(st.stx_dev_major) << 32) | st.stx_dev_minor, st.stx_ino, 0};
    if (st.stx_mask & STATX_BTIME) id.birth = Nanoseconds(st.stx_btime);
    id.size = st.stx_size;
    id.mtime = Nanoseconds(st.stx_mtime);
    return id;
}

}  // namespace

bool Unchanged(const Identity &recorded, const Identity &now) {
    return recorded == now && recorded.size == now.size && recorded.mtime == now.mtime;
}

std::string MadeText(Identity id) {
    return IdentityText(id) + " " + std::to_string(id.size) + " " + std::to_string(id.mtime);
}

Identity IdentityOf(const struct stat &st) {
    return Identity{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

std::string IdentityText(Identity id) {
    return std::to_string(id.dev) + " " + std::to_string(id.ino) + " " + std::to_string(id.birth);
}

Identity IdentityOfFd(int fd) { return fd >= 0 ? Statx(fd, "", AT_EMPTY_PATH) : Identity{}; }

Identity IdentityAt(int dir, const std::string &name) { return Statx(dir, name.c_str(), AT_SYMLINK_NOFOLLOW); }

namespace {

std::atomic<bool> g_refuseRenameFlags{false};

// renameat2 with flags, or -1 with ENOSYS where the kernel or the file system lacks it
// (EINVAL: the flags are not taken there).
int RenameWith(int fromDir, const std::string &from, int toDir, const std::string &to, unsigned int flags) {
    if (g_refuseRenameFlags.load()) {
        errno = ENOSYS;
        return -1;
    }
    if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), flags) == 0) return 0;
    if (errno == EINVAL) errno = ENOSYS;
    return -1;
}

// A name of the kept kind beside name, which no sweep takes: a file that lands there stays
// for the user.
std::string AsideName(const std::string &name) { return BaseName(HiddenName(name, HiddenKind::kKept)); }

}  // namespace

bool RemoveMade(int dir, const std::string &name, Identity made) {
    const Identity now = IdentityAt(dir, name);
    if (!now.Known()) return true;
    if (!Unchanged(made, now)) return false;
    Step("checked");
    // The file is moved aside to a new name, and looked at there: a file the user put at the
    // name since the look above is what moved, and it goes back. Where the kernel cannot
    // move without replacing, the name is removed as it was seen.
    const std::string aside = AsideName(name);
    if (RenameWith(dir, name, dir, aside, RENAME_NOREPLACE) != 0) {
        if (errno == ENOENT) return true;
        if (errno != ENOSYS) return false;
        return ::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT;
    }
    if (Unchanged(made, IdentityAt(dir, aside))) return ::unlinkat(dir, aside.c_str(), 0) == 0;
    // Another file (the user's) was moved: back under its name, or, where yet another came
    // there, left under the aside name, which no sweep takes.
    RenameWith(dir, aside, dir, name, RENAME_NOREPLACE);
    return false;
}

bool PutBack(int keptDir, const std::string &keptName, Identity kept, int dir, const std::string &name,
             Identity made) {
    const Identity there = IdentityAt(keptDir, keptName);
    if (!there.Known()) return true;        // never kept, or back already
    if (kept.Known() && !(there == kept)) return true;  // not the file kept: left as it is
    Identity now = IdentityAt(dir, name);
    // Only over the file this commit made, as it made it: a file another writer put there,
    // or one the user changed, stays.
    if (now.Known() && Unchanged(made, now) && !(now == there)) {
        Step("checked");
        // The kept file and the name's are exchanged, and what came out is looked at: a file
        // the user put at the name since the look above goes back, and the kept one with it.
        if (RenameWith(keptDir, keptName, dir, name, RENAME_EXCHANGE) == 0) {
            if (Unchanged(made, IdentityAt(keptDir, keptName)))
                return ::unlinkat(keptDir, keptName.c_str(), 0) == 0 || errno == ENOENT;
            if (RenameWith(keptDir, keptName, dir, name, RENAME_EXCHANGE) != 0) return false;
        } else if (errno == ENOSYS) {
            return ::renameat(keptDir, keptName.c_str(), dir, name.c_str()) == 0;
        } else if (errno == ENOENT) {
            now = IdentityAt(dir, name);  // gone meanwhile: the kept file goes back below
        } else {
            return false;
        }
    }
    // Nothing there: the kept file goes back under its name (a link, which fails when a
    // file came meanwhile, the kept file then staying for the next sweep).
    if (!now.Known() && ::linkat(keptDir, keptName.c_str(), dir, name.c_str(), 0) != 0) return false;
    // Kept but not replaced (the name holds the same file), put back just now, or
    // replaced by another writer, whose file stays: the kept name alone goes.
    return !(IdentityAt(keptDir, keptName) == there) || ::unlinkat(keptDir, keptName.c_str(), 0) == 0 ||
           errno == ENOENT;
}

bool EmptyFolder(int fd) {
    std::vector<std::string> names;
    bool empty = FolderNames(fd, &names);
    for (const std::string &name : names) {
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const bool emptied = sub >= 0 && EmptyFolder(sub);
            if (sub >= 0) ::close(sub);
            if (!emptied || ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) empty = false;
        } else if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
            empty = false;
        }
    }
    return empty;
}

bool RemoveFolderTree(int dir, const std::string &name, Identity id) {
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    const bool emptied = IdentityOfFd(fd) == id && EmptyFolder(fd);
    ::close(fd);
    if (emptied && IdentityAt(dir, name) == id) ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    return !(IdentityAt(dir, name) == id);
}

int TryLock(int fd) {
    if (g_refuseLocks.load()) return ENOLCK;
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
}

bool NoLocks(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL; }

namespace testing {
void RefuseLocks(bool refuse) { g_refuseLocks = refuse; }
void RefuseRenameFlags(bool refuse) { g_refuseRenameFlags = refuse; }
}  // namespace testing

}  // namespace zvfiles
