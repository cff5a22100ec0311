// Output files made whole before their name shows them. Where the file system makes unnamed
// files (and /proc can link them), the content goes into an unnamed file in the output's
// folder: nothing else can open, take over or sweep it, and a writer killed meanwhile leaves
// nothing. At commit it is linked straight to the final name when nothing was there at the
// start (atomic: the link fails if a file came meanwhile); otherwise it is linked under a
// hidden name, locked first so that a sweep passes it over, and renamed into place.
// Elsewhere the file is made under a hidden name of its own, ".NAME.RANDOM.zvtmp", created
// exclusively and never through a link (a name that is taken, by chance or by something
// planted there, is passed over for another), and locked (flock) while its writer lives, so
// that a temporary found unlocked was left by a writer that ended before its rename and may
// be removed. The random part leaves nothing to guess: nothing planted beforehand can block
// an output or redirect it.
//
// The files of a SideFiles set are committed so that a kill at any step leaves each output
// with its own files, all earlier or all new, and no file of the user's lost or changed. The
// commit acts only on what it made or kept aside, known by its identity (owned_files.h), and
// only inside the folder of its list; one commit at a time puts files in place in a folder
// (a lock on the folder), so two writers of one page leave one writer's whole set.
//   0. A set with an output records each folder made for its files in its list before the
//      folder is made ("D"), so that the sweep after a kill removes it again when empty.
//   1. Each new file gets a hidden name of its own, which keeps its inode its own until the
//      commit settles. The commit's list (a journal whose header names its own identity,
//      made whole and locked before its name shows) is written in the folder of the file
//      renamed last (the anchor: the output, else the set's last file) or, for a set alone,
//      the folder that holds all its files: per file its path relative to the list's
//      folder, the identity of its new content and, where a file was at its name, the
//      hidden name the earlier file is kept under meanwhile (".NAME.RANDOM.zvold" beside
//      it); then an end line.
//   2. For each side file in turn the earlier file's identity is recorded ("k"), the file
//      linked under its kept name and the new one renamed over the final name.
//   3. The anchor is renamed into place: from here on the commit stands.
//   4. The kept files are removed, then the new files' hidden names, then the list.
// A failure on the way puts each kept file back over the new file of this commit (where
// another writer's file stands there, that file stays and the kept one goes), removes the
// new files that had no earlier one where their names still hold them, and removes the
// list. What step 4 or such a failure cannot do keeps the list, marked "done" after its end
// line where the commit stands, and the next sweep finishes the work. A list that
// RemoveLeftovers finds unlocked and can prove it made is a commit a kill (or such a
// failure) left: when it is marked done, or the anchor's name holds the recorded new file,
// step 3 was done and step 4 is completed; otherwise it is undone by the same rules. A list
// without its end line renamed nothing: only its folders go (when empty). A list the sweep
// cannot prove it made, that does not parse or that names a path outside its folder (or
// through a link) is left as it is and logged. A set of one file needs no list, nor keeps
// its earlier file: its rename is whole by itself.
#include "toolkit/session/whole_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "toolkit/session/folder_lock.h"
#include "toolkit/session/owned_files.h"
#include "zvp/addin.h"

namespace zvfiles {

namespace {

constexpr std::string_view kTemporary = ".zvtmp";  // a file in the making
constexpr std::string_view kKept = ".zvold";       // an earlier file a commit set aside
constexpr std::string_view kList = ".zvcommit";    // the list of a commit
constexpr std::string_view kRandomAlphabet = "abcdefghijklmnopqrstuvwxyz234567";
constexpr size_t kRandomChars = 16;  // 80 bits
constexpr size_t kNameMax = NAME_MAX;
constexpr int kNameAttempts = 16;
constexpr size_t kStreamBuffer = 1 << 16;
constexpr long kPipePollNanoseconds = 20 * 1000 * 1000;
constexpr mode_t kNewFile = ~mode_t{0};  // mode_ of a new file until it is made

std::atomic<bool (*)()> g_stop{nullptr};
std::atomic<void (*)(const char *)> g_stepHook{nullptr};
std::atomic<bool> g_refuseUnnamed{false};
std::atomic<unsigned long long> g_counter{0};
thread_local SideFiles *g_current = nullptr;

void Step(const char *step) {
    if (auto hook = g_stepHook.load()) hook(step);
}

bool StopAsked() {
    if (auto stop = g_stop.load()) return stop();
    return AddInShouldTerminate() != 0;
}

std::string FolderOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// True when the name at path is the file open as fd.
bool NamesFile(const std::string &path, int fd) {
    struct stat named {}, open {};
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

// True when an account other than this process's may write the folder: a group or other
// write bit, or another owner. A name there may have been made by that account.
bool FolderShared(const std::string &folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return true;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || st.st_uid != ::geteuid();
}

// Locks fd for this writer; false when another holds it (a sweep looking at the name).
// A file system without such locks leaves the file unlocked, as it leaves every other.
bool Lock(int fd) { return TryLock(fd) != EWOULDBLOCK; }

// Removes the temporary at path when no writer holds it; true when it is gone.
bool RemoveWhenUnheld(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT;
    // Without locks nothing tells a live writer's from a killed one's: it stays (the names
    // a commit keeps are in its list, which its sweep removes).
    const bool unheld = TryLock(fd) == 0;
    // Only the file this lock is on: a name that meanwhile names another stays.
    if (unheld && NamesFile(path, fd)) ::unlink(path.c_str());
    ::close(fd);
    return unheld;
}

// Removes path when it still names the file open as fd.
void RemoveIfOwn(const std::string &path, int fd) {
    if (fd >= 0 && NamesFile(path, fd)) ::unlink(path.c_str());
}

// The name under /proc of the file open as fd, for linking it.
std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// True when output files are made unnamed: the file system decides per folder, but linking
// one into place needs /proc, looked for once.
bool UnnamedFiles() {
    static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
    return proc && !g_refuseUnnamed.load();
}


// The random part of a hidden name: 80 bits from the system, in base 32. Without the
// system's source (never on Linux since 3.17), a mix of what differs between calls.
std::string RandomPart() {
    unsigned char bytes[kRandomChars];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < sizeof bytes) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long long x = (static_cast<unsigned long long>(::getpid()) << 40) ^ g_counter.fetch_add(1) ^
                               static_cast<unsigned long long>(now.tv_nsec) ^
                               (static_cast<unsigned long long>(now.tv_sec) << 20);
        for (unsigned char &b : bytes) {
            x += 0x9E3779B97F4A7C15ull;  // splitmix64
            unsigned long long z = x;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            b = static_cast<unsigned char>(z ^ (z >> 31));
        }
    }
    std::string out(kRandomChars, 'a');
    for (size_t i = 0; i < kRandomChars; ++i) out[i] = kRandomAlphabet[bytes[i] & 31];
    return out;
}

// ".<name>.<random><suffix>" beside path; a name too long for the file system's limit is
// cut before the character that would pass it, never inside one.
std::string HiddenName(const std::string &path, std::string_view suffix) {
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::string name = path.substr(start);
    const size_t room = kNameMax - 2 - kRandomChars - suffix.size();
    if (name.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return path.substr(0, start) + "." + name + "." + RandomPart() + std::string(suffix);
}

enum class Kind { kNone, kTemporary, kKept, kList };

Kind KindOf(std::string_view name) {
    if (name.size() < 2 || name[0] != '.') return Kind::kNone;
    const std::pair<std::string_view, Kind> kinds[] = {
        {kTemporary, Kind::kTemporary}, {kKept, Kind::kKept}, {kList, Kind::kList}};
    for (const auto &[suffix, kind] : kinds)
        if (name.size() > 1 + suffix.size() && EndsWith(name, suffix)) return kind;
    return Kind::kNone;
}

// True for a temporary a sweep may remove once no writer holds it: one this writer makes,
// ".NAME.RANDOM.zvtmp", whose 80 random bits no other file's name has unless copied from a
// temporary. Every other name of that kind, the temporaries of earlier versions among them
// (".NAME.zvtmp", ".NAME.DIGITS.zvtmp"), is nothing the sweep can prove it made, and
// stays for the user: it may hold the user's only copy of an earlier file.
bool Sweepable(std::string_view name) {
    if (KindOf(name) != Kind::kTemporary) return false;
    const std::string_view stem = name.substr(1, name.size() - 1 - kTemporary.size());
    const size_t dot = stem.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view mark = stem.substr(dot + 1);
    return mark.size() == kRandomChars && mark.find_first_not_of(kRandomAlphabet) == std::string_view::npos;
}

// ---- The list of a commit ----

constexpr std::string_view kListMagic = "zvcommit 3";

struct ListEntry {
    std::string path;  // relative to the list's folder, inside it
    std::string kept;  // the name the earlier file is kept under, in the path's folder, or ""
    std::string alive; // the hidden name the new file keeps until the commit settles, or ""
    Identity made;     // the new file, with its content markers
    Identity keptId;   // the kept file, once recorded
};

// path as the list names it: relative to the list's folder, inside it; "" for a path
// outside it, which no list may name.
std::string ListPath(const std::string &folder, const std::string &path) {
    std::string relative;
    if (FolderOf(path) == folder) {
        relative = BaseName(path);
    } else if (folder == ".") {
        relative = path;
    } else {
        const std::string prefix = folder == "/" ? "/" : folder + "/";
        if (path.compare(0, prefix.size(), prefix) == 0) relative = path.substr(prefix.size());
    }
    while (relative.compare(0, 2, "./") == 0) relative.erase(0, 2);
    return InsideRelative(relative) ? relative : "";
}

void PutField(std::string &text, std::string_view field) {
    text += std::to_string(field.size());
    text += ':';
    text += field;
}

std::string IdText(Identity id) { return IdentityText(id); }

// A list's text after its header, one record a line:
//   D <path>                      a folder about to be made for the set's files
//   E <id> <path> <kept> <alive>  a file and its new content (written at the commit, all at
//                                 once): its identity (device, inode, birth, size, mtime), the
//                                 name its earlier file is kept under, its own hidden name
//   end                           every file is listed: the renames may begin
//   k <n> <dev> <ino>             the earlier file of the n-th file kept under its kept name
//   done                          the commit stands
// A last line its write did not finish is no record. Anything else refuses the list whole.
struct ListRecords {
    std::vector<std::string> folders;
    std::vector<ListEntry> entries;
    bool end = false, done = false;
};

class ListReader : public JournalScanner {
public:
    explicit ListReader(std::string_view text) : JournalScanner(text) {}

    bool Read(ListRecords *list) {
        while (!rest_.empty()) {
            const size_t newline = rest_.find('\n');
            if (newline == std::string_view::npos) return true;  // cut: not written
            if (list->done) return false;
            if (Literal("D ") && !list->end && list->entries.empty()) {
                std::string path;
                if (!Field(&path) || !Literal("\n") || !InsideRelative(path)) return false;
                list->folders.push_back(std::move(path));
            } else if (Literal("E ") && !list->end) {
                ListEntry e;
                if (!Made(&e.made) || !Literal(" ") || !Field(&e.path) || !Literal(" ") || !Field(&e.kept) ||
                    !Literal(" ") || !Field(&e.alive) || !Literal("\n"))
                    return false;
                // Only what a commit writes: a path inside the list's folder, and a kept name
                // of the path's own folder.
                if (!InsideRelative(e.path)) return false;
                if (!e.kept.empty() && (e.kept.find('/') != std::string::npos || KindOf(e.kept) != Kind::kKept))
                    return false;
                if (!e.alive.empty() && (e.alive.find('/') != std::string::npos || !Sweepable(e.alive)))
                    return false;
                list->entries.push_back(std::move(e));
            } else if (Literal("end\n") && !list->end) {
                if (list->entries.empty()) return false;
                list->end = true;
            } else if (Literal("k ") && list->end) {
                unsigned long long n = 0;
                Identity id;
                if (!Number(&n) || !Literal(" ") || !Id(&id) || !Literal("\n") || n >= list->entries.size() ||
                    list->entries[n].kept.empty())
                    return false;
                list->entries[n].keptId = id;
            } else if (Literal("done\n") && list->end) {
                list->done = true;
            } else {
                return false;
            }
        }
        return true;
    }

};

// Removes the folder at relative beneath dir when it is empty (and a folder, no link).
void RemoveFolderBeneath(int dir, const std::string &relative) {
    std::string name;
    const int parent = OpenParentBeneath(dir, relative, &name);
    if (parent < 0) return;
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    ::close(parent);
}

// Completes or undoes the commit whose list is name in the folder open as dir (path: the
// folder's path, for the log): see the top of the file. A list a live commit holds is left;
// one the writer cannot prove it wrote, that does not parse or that names anything outside
// its folder is left as it is and logged, never acted on.
// True when every path a list names can be reached inside its folder, or is gone: a link
// or a file on the way refuses the list whole.
bool Reachable(int dir, const ListRecords &list) {
    std::vector<std::string> paths = list.folders;
    for (const ListEntry &e : list.entries) paths.push_back(e.path);
    for (const std::string &path : paths) {
        std::string leaf;
        const int parent = OpenParentBeneath(dir, path, &leaf);
        if (parent >= 0) ::close(parent);
        else if (errno == ELOOP || errno == ENOTDIR || errno == EINVAL) return false;
    }
    return true;
}

void Recover(int dir, const std::string &path, const std::string &name) {
    std::string text;
    Left left = Left::kNone;
    const int fd = ReadProvenJournal(dir, name, kListMagic, &text, &left);
    if (fd < 0) {
        if (left == Left::kForeign) LogLeft(path + name, "not a list of files this writer made");
        if (left == Left::kUndecided) LogLeft(path + name, "no lock here, and nothing tells whether its writer still runs");
        return;
    }
    ListRecords list;
    if (!ListReader(text).Read(&list) || !Reachable(dir, list)) {
        LogLeft(path + name, "a list that does not parse or names a file outside its folder");
        ::close(fd);
        return;
    }
    bool finished = true;
    // Without its end line the commit renamed nothing: only the folders made for it go.
    bool committed = false;
    if (list.end) {
        const ListEntry &anchor = list.entries.back();
        std::string leaf;
        const int parent = OpenParentBeneath(dir, anchor.path, &leaf);
        committed = list.done || (parent >= 0 && IdentityAt(parent, leaf) == anchor.made);
        if (parent >= 0) ::close(parent);
        for (size_t i = list.entries.size(); i-- > 0;) {
            const ListEntry &e = list.entries[i];
            const int at = OpenParentBeneath(dir, e.path, &leaf);
            if (at < 0) continue;  // its folder is gone or no longer a folder: nothing of it to act on
            if (!e.kept.empty()) {
                const Identity kept = IdentityAt(at, e.kept);
                if (!kept.Known()) {
                } else if (committed) {
                    // The earlier file kept aside goes: only the file recorded as kept.
                    if (e.keptId.Known() && kept == e.keptId && ::unlinkat(at, e.kept.c_str(), 0) != 0)
                        finished = false;
                } else if (!e.keptId.Known()) {
                    // Never recorded, so never kept by this commit: nothing of it.
                } else if (!PutBack(at, e.kept, e.keptId, at, leaf, e.made)) {
                    finished = false;
                }
            } else if (!committed && !RemoveMade(at, leaf, e.made)) {
                // Another file at the name (another writer's, the user's, or the user's
                // changes of this one) stays: nothing to undo.
                if (Unchanged(e.made, IdentityAt(at, leaf))) finished = false;
            }
            ::close(at);
        }
    }
    // The new files' hidden names go once nothing is left to do: only while each still
    // names its new file (the user's content, if changed, stays under its final name).
    if (finished)
        for (const ListEntry &e : list.entries) {
            if (e.alive.empty()) continue;
            std::string leaf;
            const int at = OpenParentBeneath(dir, e.path, &leaf);
            if (at < 0) continue;
            if (IdentityAt(at, e.alive) == e.made && ::unlinkat(at, e.alive.c_str(), 0) != 0 && errno != ENOENT)
                finished = false;
            ::close(at);
        }
    if (!committed)
        for (auto it = list.folders.rbegin(); it != list.folders.rend(); ++it) RemoveFolderBeneath(dir, *it);
    // What could not be done stays listed for the next sweep.
    if (finished && IdentityAt(dir, name) == IdentityOfFd(fd)) ::unlinkat(dir, name.c_str(), 0);
    ::close(fd);
}

// Sweeps the folder open as dir (path: its path, ending in '/'); inside: the folders
// directly in it as well, opened beneath it without following a link.
void Sweep(int dir, const std::string &path, bool inside) {
    const int listing = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    DIR *entries = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!entries) {
        if (listing >= 0) ::close(listing);
        return;
    }
    std::vector<std::string> lists, temporaries, folders;
    while (const dirent *entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const Kind kind = KindOf(name);
        if (kind == Kind::kList)
            lists.push_back(entry->d_name);
        else if (entry->d_type != DT_DIR && Sweepable(name))
            temporaries.push_back(entry->d_name);
        else if (inside && kind == Kind::kNone && (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN))
            folders.push_back(entry->d_name);
    }
    ::closedir(entries);
    RemoveStaleFolderLock(dir);
    for (const std::string &list : lists) Recover(dir, path, list);
    for (const std::string &temporary : temporaries) RemoveWhenUnheld(path + temporary);
    for (const std::string &name : folders) {
        const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        Sweep(sub, path + name + "/", false);
        ::close(sub);
    }
}

void Sweep(const std::string &folder, bool inside) {
    const int dir = OpenFolder(folder);
    if (dir < 0) return;
    Sweep(dir, folder.back() == '/' ? folder : folder + "/", inside);
    ::close(dir);
}

}  // namespace

std::string TemporaryName(const std::string &path) { return HiddenName(path, kTemporary); }

bool IsTemporaryName(std::string_view name) { return KindOf(name) != Kind::kNone; }

void RemoveLeftovers(const std::string &folder, bool inside) { Sweep(folder.empty() ? "." : folder, inside); }

void RemoveLeftoversBeside(const std::string &path) { Sweep(FolderOf(path), false); }

std::string WriteErrorText(int error) {
    if (error == ENOSPC) return "the disk is full";
    if (error == EDQUOT) return "the disk quota is used up";
    if (error == ESTALE) return "another writer took over its temporary file";
    if (error == EBUSY) return "another export holds the folder";
    return std::strerror(error ? error : EIO);
}

bool SystemError(int error) {
    switch (error) {
        case EIO:
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
        case EMFILE:
        case ENFILE:
        case ENOMEM:
        case EROFS:
        case EACCES:
        case EPERM:
            return true;
        default:
            return false;
    }
}

int NoteFolderMaking(const std::string &folder) {
    SideFiles *set = g_current;
    return set ? set->RecordFolder(folder) : 0;
}

void NoteFolderMade(const std::string &folder) {
    if (SideFiles *set = g_current) set->folders_.push_back(folder);
}

void FailCurrentSet(int error) {
    if (SideFiles *set = g_current)
        if (!set->failed_) set->failed_ = error ? error : EIO;
}

mode_t NewFileMode() {
    // umask can only be read by setting it; this sets it back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

void SetStopCheck(bool (*stop)()) { g_stop = stop; }

namespace testing {
void SetStepHook(void (*hook)(const char *step)) { g_stepHook = hook; }
void RefuseUnnamedTemporaries(bool refuse) {
    g_refuseUnnamed = refuse;
    RefuseUnnamedJournals(refuse);
}
}  // namespace testing

// ---------------------------------------------------------------------------------------
// WholeFile

WholeFile::WholeFile() = default;

WholeFile::~WholeFile() { Discard(); }

int WholeFile::Begin(const std::string &path) { return Start(path, false, 0); }

int WholeFile::BeginReplacing(const std::string &path, mode_t mode) { return Start(path, true, mode); }

int WholeFile::BeginNew(const std::string &path, mode_t mode) {
    const int error = Start(path, true, mode);
    new_ = error == 0;
    return error;
}

int WholeFile::Start(const std::string &path, bool replacing, mode_t mode) {
    Discard();
    beside_.reset();
    path_ = path;
    error_ = 0;
    direct_ = false;
    fresh_ = false;
    new_ = false;
    if (replacing) {
        mode_ = mode & 07777;
        return MakeTemporary();
    }
    mode_ = kNewFile;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        fresh_ = errno == ENOENT;  // a new file: its mode is read only when asked for
        return MakeTemporary();
    }
    if (S_ISREG(st.st_mode)) {
        // A replaced file keeps its permissions (not a set-id bit, which would now be the
        // writer's).
        mode_ = st.st_mode & 0777;
        return MakeTemporary();
    }
    if (!S_ISLNK(st.st_mode)) return OpenDirect(true, S_ISFIFO(st.st_mode));  // a device or a pipe
    // A link: in a folder another account may write, it may be theirs, aimed at a file of
    // this user's; the link itself is then replaced and nothing outside the folder written.
    if (FolderShared(FolderOf(path))) return MakeTemporary();
    if (::stat(path.c_str(), &st) != 0) return MakeTemporary();  // a link to nothing
    if (!S_ISREG(st.st_mode)) return OpenDirect(false, S_ISFIFO(st.st_mode));
    // A link to a file: the file it names is made anew, the link stays.
    if (char *target = ::realpath(path.c_str(), nullptr)) {
        path_ = target;
        ::free(target);
    }
    mode_ = st.st_mode & 0777;
    return MakeTemporary();
}

int WholeFile::OpenDirect(bool noFollow, bool pipe) {
    // Opened without waiting: a pipe with no reader yet is tried again until one comes or
    // the run is asked to stop (a signal's handler restarts a blocked open, which would
    // otherwise wait for ever).
    const int flags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (noFollow ? O_NOFOLLOW : 0);
    int fd;
    while ((fd = ::open(path_.c_str(), flags)) < 0) {
        if (!(pipe && errno == ENXIO) && errno != EINTR) return errno;
        if (StopAsked()) return ECANCELED;
        const timespec pause{0, kPipePollNanoseconds};
        ::nanosleep(&pause, nullptr);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode)) {
        // Made a regular file meanwhile: it is replaced whole like any other.
        ::close(fd);
        mode_ = S_ISREG(st.st_mode) ? st.st_mode & 0777 : mode_;
        return MakeTemporary();
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);  // writes wait for the reader
    if (mode_ == kNewFile) mode_ = NewFileMode();  // for the files written beside it
    fd_ = fd;
    direct_ = true;
    active_ = true;
    return 0;
}

int WholeFile::MakeTemporary() {
    named_ = false;
    if (UnnamedFiles()) {
        // A new file is made with 0666 less the umask by the open itself; a replaced file's
        // mode is set here, the file being out of every other process's reach meanwhile.
        const mode_t made = mode_ == kNewFile ? 0666 : 0600;
        const int fd = ::open(FolderOf(path_).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, made);
        if (fd >= 0) {
            Step("open");
            if (mode_ != kNewFile && ::fchmod(fd, mode_) != 0) {
                const int error = errno;
                ::close(fd);
                return error;
            }
            fd_ = fd;
            temporary_ = ProcPath(fd);
            active_ = true;
            return 0;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    }
    return MakeNamed();
}

int WholeFile::MakeNamed() {
    // A new file is made with 0666 less the umask by the open itself.
    const mode_t made = mode_ == kNewFile ? 0666 : 0600;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = TemporaryName(path_);
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, made);
        if (fd < 0) {
            if (errno == EEXIST) continue;  // taken: another name
            return errno;
        }
        Step("open");
        const bool locked = Lock(fd);
        Step("lock");
        if (!locked || !NamesFile(name, fd)) {
            // A sweep took the file before it was locked: made again.
            ::close(fd);
            continue;
        }
        struct stat st {};
        if (mode_ == kNewFile && ::fstat(fd, &st) == 0) mode_ = st.st_mode & 0777;
        if (mode_ == kNewFile || (made != 0666 && ::fchmod(fd, mode_) != 0)) {
            const int error = errno;
            RemoveIfOwn(name, fd);
            ::close(fd);
            return error;
        }
        Step("mode");
        fd_ = fd;
        temporary_ = name;
        named_ = true;
        active_ = true;
        return 0;
    }
    return EEXIST;
}

mode_t WholeFile::Mode() const {
    if (mode_ == kNewFile) {
        struct stat st {};
        mode_ = fd_ >= 0 && ::fstat(fd_, &st) == 0 ? st.st_mode & 0777 : NewFileMode();
    }
    return mode_;
}

int WholeFile::Publish() {
    if (new_) return PublishNew();
    if (named_) return PublishNamed();
    // Nothing was at the final name: the file is linked there, unless one came meanwhile.
    if (fresh_) {
        if (::linkat(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
        if (errno != EEXIST) return errno;
    }
    // A file to replace: the file gets a hidden name, locked before so that a sweep of the
    // folder leaves it, and that name is renamed over the final one.
    Lock(fd_);
    Step("lock");
    int error = EEXIST;
    for (int tries = 0; tries < kNameAttempts && error == EEXIST; ++tries) {
        own_ = TemporaryName(path_);
        error = ::linkat(AT_FDCWD, temporary_.c_str(), AT_FDCWD, own_.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    }
    if (error) {
        own_.clear();
        return error;
    }
    Step("link");
    // Gone meanwhile: only another account or a hand could have removed it.
    if (::rename(own_.c_str(), path_.c_str()) != 0) return errno == ENOENT ? ESTALE : errno;
    own_.clear();
    return 0;
}

int WholeFile::TakeFurtherName() {
    // The hidden name is first moved to a further new one and checked there: had another
    // account put a file of its own under the hidden name, the file now under the further
    // name is the other's and goes back, and this writer's document counts as failed.
    own_ = TemporaryName(path_);
    if (::rename(temporary_.c_str(), own_.c_str()) != 0) {
        own_.clear();
        return errno == ENOENT ? ESTALE : errno;
    }
    if (!NamesFile(own_, fd_)) {
        ::rename(own_.c_str(), temporary_.c_str());
        own_.clear();
        return ESTALE;
    }
    Step("check");
    return 0;
}

int WholeFile::PublishNamed() {
    if (const int error = TakeFurtherName()) return error;
    if (::rename(own_.c_str(), path_.c_str()) != 0) return errno;
    own_.clear();
    return 0;
}

int WholeFile::PublishNew() {
    // An unnamed file is linked at its name; the link fails when the name is taken.
    if (!named_)
        return ::linkat(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    // A named one takes a further name as for PublishNamed; that name, the file's from then
    // on, is linked at the final one (the link fails when the name is taken, the file then
    // kept under it) and removed.
    if (const int error = TakeFurtherName()) return error;
    temporary_.swap(own_);
    own_.clear();
    if (::link(temporary_.c_str(), path_.c_str()) != 0) return errno;
    Step("link");
    RemoveIfOwn(temporary_, fd_);
    return 0;
}

void WholeFile::RemoveNames() {
    if (named_) RemoveIfOwn(temporary_, fd_);
    if (!own_.empty()) RemoveIfOwn(own_, fd_);
    own_.clear();
}

ssize_t WholeFile::WriteCookie(void *cookie, const char *data, size_t size) {
    WholeFile *file = static_cast<WholeFile *>(cookie);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(file->fd_, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (!file->error_) file->error_ = n < 0 ? errno : EIO;
            errno = file->error_;
            return done ? static_cast<ssize_t>(done) : -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int WholeFile::SeekCookie(void *cookie, off64_t *offset, int whence) {
    const off64_t at = ::lseek64(static_cast<WholeFile *>(cookie)->fd_, *offset, whence);
    if (at < 0) return -1;
    *offset = at;
    return 0;
}

FILE *WholeFile::Stream() {
    if (stream_ || !active_) return stream_;
    stream_ = ::fopencookie(this, "w", cookie_io_functions_t{nullptr, WriteCookie, SeekCookie, nullptr});
    if (stream_) ::setvbuf(stream_, nullptr, _IOFBF, kStreamBuffer);
    return stream_;
}

void WholeFile::Close() {
    if (stream_) {
        // The cookie has no close of its own: the descriptor is closed below.
        if (std::fflush(stream_) != 0 && !error_) error_ = errno ? errno : EIO;
        if (std::ferror(stream_) && !error_) error_ = EIO;
        std::fclose(stream_);
        stream_ = nullptr;
    }
}

SideFiles &WholeFile::Beside() {
    if (!beside_) {
        // Its mode is this file's, read when the first file joins it.
        beside_ = std::make_unique<SideFiles>(kNewFile);
        beside_->owner_ = this;
    }
    return *beside_;
}

int WholeFile::Commit() {
    if (!active_) return EINVAL;
    Close();
    Step("close");
    int error = error_;
    if (!error && beside_) error = beside_->failed_;  // a file of this output was lost
    const bool sides = beside_ && !beside_->Empty();
    // The files beside go first, this file's rename completing their commit; a file
    // written directly cannot wait for them, and the last of them completes it.
    if (!error && sides) error = beside_->Rename(direct_ ? nullptr : this);
    if (!error && !direct_) error = Publish();
    Step("rename");
    if (beside_) {
        if (error && sides) beside_->Restore();
        beside_->Settle(!error);
    }
    if (error && !direct_) RemoveNames();
    if (fd_ >= 0 && ::close(fd_) != 0 && !error) error = errno;
    fd_ = -1;
    active_ = false;
    return error;
}

int WholeFile::CommitNew(const std::string &path) {
    const std::string target = path.empty() ? path_ : path;
    if (!active_ || !new_ || FolderOf(target) != FolderOf(path_)) return EINVAL;
    Close();
    int error = error_;
    if (!error) {
        path_ = target;
        error = PublishNew();
        Step("rename");
        if (error == EEXIST) return error;  // kept whole for another name
    }
    if (error) RemoveNames();
    if (::close(fd_) != 0 && !error) error = errno;
    fd_ = -1;
    active_ = false;
    return error;
}

void WholeFile::Discard() {
    if (beside_) beside_->Discard();
    if (!active_) return;
    Close();
    if (!direct_) RemoveNames();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    active_ = false;
}

// ---------------------------------------------------------------------------------------
// SideFiles

SideFiles::SideFiles(mode_t mode) : mode_(mode) {}

SideFiles::~SideFiles() {
    Discard();
    if (g_current == this) g_current = nullptr;
}

SideFiles *SideFiles::Current() { return g_current; }

SideFiles::Scope::Scope(SideFiles *files) : previous_(g_current) { g_current = files; }

SideFiles::Scope::~Scope() { g_current = previous_; }

mode_t SideFiles::Mode() const {
    if (owner_ && mode_ == kNewFile) mode_ = owner_->Mode();
    return mode_;
}

WholeFile *SideFiles::Add(const std::string &path, int *error) {
    Drop(path);
    auto file = std::make_unique<WholeFile>();
    const int made = file->BeginReplacing(path, Mode());
    if (error) *error = made;
    if (made) return nullptr;
    files_.push_back(std::move(file));
    return files_.back().get();
}

void SideFiles::Drop(const std::string &path) {
    for (auto it = files_.begin(); it != files_.end(); ++it)
        if ((*it)->Path() == path) {
            files_.erase(it);  // its destructor removes the temporary
            return;
        }
}

bool SideFiles::Holds(const std::string &path) const {
    for (const auto &file : files_)
        if (file->path_ == path) return true;
    return false;
}

int SideFiles::Claim(std::unique_ptr<WholeFile> &file, const std::string &path) {
    if (!file || FolderOf(path) != FolderOf(file->path_)) return EINVAL;
    if (Holds(path)) return EEXIST;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    file->path_ = path;
    files_.push_back(std::move(file));
    return 0;
}

std::string SideFiles::ListFolder(const WholeFile *anchor) const {
    if (owner_) return FolderOf(owner_->path_);
    std::string folder = anchor ? FolderOf(anchor->path_) : files_.empty() ? "." : FolderOf(files_.back()->path_);
    // The folder that holds every file of the set: the list names each inside it.
    for (const auto &file : files_)
        while (ListPath(folder, file->path_).empty() && folder != "." && folder != "/") folder = FolderOf(folder);
    return folder;
}

int SideFiles::OpenList(const std::string &folder, const std::string &anchorPath, std::string_view text) {
    const int dir = OpenFolder(folder);
    if (dir < 0) return errno;
    int error = EEXIST;
    for (int attempt = 0; attempt < kNameAttempts && error == EEXIST; ++attempt)
        error = list_.Make(dir, folder, BaseName(HiddenName(anchorPath, kList)), kListMagic, text);
    ::close(dir);
    if (!error) {
        listFolder_ = folder;
        Step("list");
    }
    return error;
}

int SideFiles::RecordFolder(const std::string &folder) {
    // Only a set with an output knows, before its commit, the folder its list goes in.
    if (!owner_ || failed_) return 0;
    const std::string listFolder = FolderOf(owner_->path_);
    const std::string relative = ListPath(listFolder, folder);
    if (relative.empty()) return 0;
    std::string record = "D ";
    PutField(record, relative);
    record += '\n';
    const int error = list_.Open() ? list_.Append(record) : OpenList(listFolder, owner_->path_, record);
    // A folder that cannot be recorded cannot be made: a kill would leave it for good.
    if (error && !failed_) failed_ = error;
    return error;
}

int SideFiles::WriteList(const WholeFile *anchor, const std::vector<std::string> &kept,
                         const std::vector<std::string> &alive) {
    if (files_.size() + (anchor ? 1 : 0) < 2) return 0;
    const std::string &anchorPath = anchor ? anchor->path_ : files_.back()->path_;
    const std::string folder = list_.Open() ? listFolder_ : ListFolder(anchor);
    std::string text;
    auto add = [&](const WholeFile &file, const std::string &earlier, const std::string &hidden) {
        const std::string path = ListPath(folder, file.path_);
        if (path.empty()) return false;
        text += "E " + MadeText(IdentityOfFd(file.fd_)) + " ";
        PutField(text, path);
        text += ' ';
        PutField(text, earlier.empty() ? "" : BaseName(earlier));
        text += ' ';
        PutField(text, hidden.empty() ? "" : BaseName(hidden));
        text += '\n';
        return true;
    };
    bool listed = true;
    for (size_t i = 0; i < files_.size() && listed; ++i) listed = add(*files_[i], kept[i], alive[i]);
    if (anchor && listed) listed = add(*anchor, "", alive[files_.size()]);
    // A file outside the list's folder cannot be listed: the commit goes without a list, and
    // a kill leaves each earlier file under its kept name, for the user.
    if (!listed) return 0;
    text += "end\n";
    if (list_.Open()) {
        if (const int error = list_.Append(text)) return error;
        Step("list");
        return 0;
    }
    return OpenList(folder, anchorPath, text);
}

void SideFiles::KeepList(bool committed) {
    if (!list_.Open()) return;
    if (committed) list_.Append("done\n");  // unwritten, the anchor's name tells it
    list_.Close();  // unlocked: a sweep takes it
}

void SideFiles::RemoveList() { list_.Remove(); }

int SideFiles::Rename(const WholeFile *anchor) {
    renamed_.clear();
    if (failed_) return failed_;
    // Every file is finished and checked before the first rename.
    for (auto &file : files_) {
        file->Close();
        if (file->error_) return file->error_;
        if (file->named_ && !NamesFile(file->temporary_, file->fd_)) return ESTALE;
    }
    Step("sides checked");
    // An earlier file of a name is kept under a hidden name of its own until all are in
    // place, so that a failure, or the sweep after a kill, can put it back.
    // A single file's rename needs nothing kept: it is whole by itself.
    const bool listed = files_.size() + (anchor ? 1 : 0) >= 2;
    // One commit at a time in a folder: two writers of one page into it each put their
    // whole set in place, the later after the earlier, never a mix of the two. Where the
    // folder cannot be locked, the commit goes on without.
    if (listed) {
        // This account's lock, waited for at most its bound: another account can neither
        // hold it nor make this writer wait.
        if (const int error = commitLock_.Take(ListFolder(anchor), StopAsked)) return error;
        Step("commit locked");
        // A writer that failed before this one's commit removed the folders it had made once
        // they were empty, and an unnamed file keeps no folder from looking so: such a folder
        // is made again, as this set's own.
        for (auto &file : files_) {
            if (file->named_) continue;
            std::vector<std::string> missing;
            for (auto folder = std::filesystem::path(file->path_).parent_path();
                 !folder.empty() && ::access(folder.c_str(), F_OK) != 0 && errno == ENOENT;
                 folder = folder.parent_path())
                missing.push_back(folder.string());
            for (auto it = missing.rbegin(); it != missing.rend(); ++it)
                if (::mkdir(it->c_str(), 0777) == 0) folders_.push_back(*it);
        }
    }
    std::vector<std::string> kept(files_.size());
    for (size_t i = 0; i < files_.size(); ++i) {
        WholeFile &file = *files_[i];
        if (file.new_) continue;  // replaces nothing: its link fails when something came
        struct stat st {};
        const bool exists = ::lstat(file.path_.c_str(), &st) == 0;
        file.fresh_ = !exists && errno == ENOENT;
        if (exists && listed) kept[i] = HiddenName(file.path_, kKept);
    }
    // Each new file keeps a hidden name of its own while the commit's list may be read, so
    // that its inode, recorded in the list, is given to no other file meanwhile (which a
    // sweep would take for this commit's): named in the list, linked once it is written,
    // removed when the commit settles, or by the sweep after the list is done with (also
    // where no lock tells a sweep that the writer lives).
    std::vector<std::string> alive(files_.size() + 1);
    if (listed) {
        for (size_t i = 0; i < files_.size(); ++i) alive[i] = TemporaryName(files_[i]->path_);
        if (anchor) alive[files_.size()] = TemporaryName(anchor->path_);
    }
    if (const int error = WriteList(anchor, kept, alive)) return error;
    if (listed) {
        for (size_t i = 0; i < files_.size(); ++i)
            if (const int error = KeepAlive(*files_[i], alive[i])) return error;
        if (anchor)
            if (const int error = KeepAlive(*anchor, alive[files_.size()])) return error;
    }
    for (size_t i = 0; i < files_.size(); ++i) {
        WholeFile &file = *files_[i];
        Renamed done{&file, std::string(), Identity{}};
        if (!kept[i].empty()) {
            // The earlier file is recorded before it is kept: a sweep puts back, or removes,
            // only the file it kept.
            const Identity earlier = IdentityAt(AT_FDCWD, file.path_);
            if (earlier.Known() && list_.Open())
                if (const int error = list_.Append("k " + std::to_string(i) + " " + IdText(earlier) + "\n"))
                    return error;
            if (earlier.Known() && ::link(file.path_.c_str(), kept[i].c_str()) == 0) {
                done.earlier = kept[i];
                done.kept = earlier;
                if (!(IdentityAt(AT_FDCWD, kept[i]) == earlier)) {
                    // Another file came at the name meanwhile: it is not what was recorded.
                    ::unlink(kept[i].c_str());
                    return ESTALE;
                }
                Step("kept");
            } else if (earlier.Known() && errno != ENOENT) {  // gone meanwhile: nothing to keep
                return errno;
            }
        }
        // Listed before its rename: a failed one leaves a kept name for Restore to clear.
        renamed_.push_back(std::move(done));
        if (const int error = file.Publish()) return error;
        Step("placed");
    }
    return 0;
}

int SideFiles::KeepAlive(const WholeFile &file, const std::string &name) {
    Lock(file.fd_);  // a sweep passes the name over while this writer lives
    // Had another account put a file of its own under the hidden name, it is not this one.
    if (file.named_ && !NamesFile(file.temporary_, file.fd_)) return ESTALE;
    const std::string from = file.named_ ? file.temporary_ : ProcPath(file.fd_);
    // The name the list records: one taken (80 random bits, so only by a hand that read the
    // list) fails the commit, which then leaves that file as it is.
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
    alive_.emplace_back(name, file.fd_);
    return 0;
}

void SideFiles::Restore() {
    for (auto it = renamed_.rbegin(); it != renamed_.rend(); ++it) {
        const WholeFile &file = *it->file;
        const Identity made = IdentityOfFd(file.fd_);
        if (it->earlier.empty()) {
            // Only this commit's file goes: another writer's at the name, or the user's
            // changes of it, stay.
            if (!RemoveMade(AT_FDCWD, file.path_, made))
                unsettled_ = unsettled_ || Unchanged(made, IdentityAt(AT_FDCWD, file.path_));
        } else if (!PutBack(AT_FDCWD, it->earlier, it->kept, AT_FDCWD, file.path_, made)) {
            unsettled_ = true;
        }
    }
    renamed_.clear();
}

void SideFiles::Settle(bool committed) {
    if (committed) {
        made_ = Made{{}, folders_, false};
        for (const Renamed &done : renamed_)
            if (done.earlier.empty()) made_.files.push_back(done.file->path_);
            else made_.replaced = true;
    }
    for (const Renamed &done : renamed_)
        if (!done.earlier.empty() && IdentityAt(AT_FDCWD, done.earlier) == done.kept &&
            ::unlink(done.earlier.c_str()) != 0 && errno != ENOENT)
            unsettled_ = true;
    renamed_.clear();
    if (list_.Open()) Step("settled");
    // What could not be removed or put back keeps the list, for the next sweep to finish.
    // The new files' hidden names go before the list; a name that stays is the sweep's.
    for (const auto &[name, fd] : alive_) RemoveIfOwn(name, fd);
    alive_.clear();
    if (unsettled_) KeepList(committed);
    unsettled_ = false;
    if (committed) folders_.clear();  // they hold the committed files
    Discard();  // the temporaries, then the folders made for the set, then the list
    commitLock_.Release();  // the next writer's commit may begin
}

int SideFiles::Commit() {
    const int error = Rename(nullptr);
    if (error) Restore();
    Settle(!error);
    return error;
}

void SideFiles::Discard() {
    for (auto &file : files_) file->Discard();  // a renamed file's temporary is gone already
    files_.clear();
    failed_ = 0;
    RemoveFolders();
    RemoveList();
}

void SideFiles::RemoveFolders() {
    // The latest first: a folder made inside another goes before it. One that holds
    // anything (another writer's files) stays.
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) ::rmdir(it->c_str());
    folders_.clear();
}

// ---------------------------------------------------------------------------------------
// SideFile

SideFile::~SideFile() {
    if (file_) Finish(false);
}

int SideFile::Begin(const std::string &path) {
    if (file_) Finish(false);
    set_ = SideFiles::Current();
    if (set_) {
        int error = 0;
        file_ = set_->Add(path, &error);
        // A file the output needs cannot be made: the output is not whole.
        if (error && SystemError(error) && !set_->failed_) set_->failed_ = error;
        return error;
    }
    const int error = alone_.BeginReplacing(path, 0600);
    if (!error) file_ = &alone_;
    return error;
}

int SideFile::Finish(bool written) {
    if (new_ && file_ == new_.get()) {
        if (written) return FinishNew(new_->Path());
        file_ = nullptr;
        new_.reset();  // its destructor removes the temporary
        return 0;
    }
    WholeFile *file = file_;
    file_ = nullptr;
    if (!file) return EINVAL;
    if (!set_) {
        if (written) return file->Commit();
        file->Discard();
        return 0;
    }
    if (!written) set_->Drop(file->Path());
    return 0;
}

int SideFile::Write(const void *data, size_t size) {
    if (!file_) return EBADF;
    return WriteAll(file_->Descriptor(), std::string_view(static_cast<const char *>(data), size));
}

int SideFile::BeginNew(const std::string &path, mode_t mode) {
    if (file_) Finish(false);
    set_ = SideFiles::Current();
    auto file = std::make_unique<WholeFile>();
    const int error = file->BeginNew(path, set_ ? set_->Mode() : mode);
    if (error) {
        // A file the output needs cannot be made: the output is not whole.
        if (set_ && SystemError(error) && !set_->failed_) set_->failed_ = error;
        return error;
    }
    new_ = std::move(file);
    file_ = new_.get();
    return 0;
}

int SideFile::FinishNew(const std::string &path) {
    if (!new_ || file_ != new_.get()) return EINVAL;
    const int error = set_ ? set_->Claim(new_, path) : new_->CommitNew(path);
    if (error == EEXIST) return error;  // kept for another name
    file_ = nullptr;
    new_.reset();  // committed or claimed; else its destructor removes the temporary
    return error;
}

// ---- CallerOutput ----

FILE *CallerOutput::Open(const std::string &path, int *error) {
    Close(false);
    RemoveLeftoversBeside(path);
    file_ = std::make_unique<WholeFile>();
    errno = 0;
    int failed = file_->Begin(path);
    FILE *stream = failed ? nullptr : file_->Stream();
    if (!stream) {
        *error = failed ? failed : errno ? errno : EIO;
        file_.reset();
        return nullptr;
    }
    scope_ = std::make_unique<SideFiles::Scope>(&file_->Beside());
    return stream;
}

int CallerOutput::Close(bool keep) {
    scope_.reset();
    if (!file_) return 0;
    int error = 0;
    if (keep) error = file_->Commit();
    else file_->Discard();
    file_.reset();
    return error;
}

}  // namespace zvfiles
