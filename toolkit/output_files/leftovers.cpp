// The sweep of what writers left in a folder, and the recovery of a commit a kill cut
// short (see side_files.cpp for the steps of a commit). A list that the sweep finds unlocked
// and can prove it made (journal.h) is a commit a kill (or a failure) left: when it is
// marked done, or the anchor's name holds the recorded new file, the commit stood and its
// settling is completed (the kept earlier files, the new files' hidden names, then the
// list, removed); otherwise it is undone: each kept file put back over the new file of this
// commit while it is unchanged (where another writer's file stands there, or the user wrote
// into it, that file stays and the kept one goes), the new files that had no earlier one
// removed where their names still hold them unchanged. On a file system without locks, a
// list is taken only once the writer it names has ended (journal.h), and a temporary only
// once the writer its name carries has (hidden_names.h). A list without its end line
// renamed nothing: only its folders go (when empty). A list the sweep cannot prove it made,
// that does not parse or that names a path outside its folder (or through a link) is left
// as it is and logged.
#include "toolkit/output_files/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "toolkit/output_files/commit_list.h"
#include "toolkit/output_files/folder_lock.h"
#include "toolkit/output_files/folder_walk.h"
#include "toolkit/output_files/hidden_file.h"
#include "toolkit/output_files/hidden_names.h"
#include "toolkit/output_files/journal.h"
#include "toolkit/output_files/owned_files.h"
#include "toolkit/output_files/writer_identity.h"

namespace zvfiles {

namespace {

// True when the temporary open as fd, named name, at path, was left by a writer that has
// ended, on a file system without locks: the writer its name carries no longer runs, and
// the file is this account's. A name that carries no writer, or one whose writer nothing
// tells, stays (the names a commit keeps are in its list, which its sweep removes); one of a
// writer this process cannot see stays, with a line, until the age.
bool WriterEnded(const std::string &path, std::string_view name, int fd) {
    Writer writer;
    struct stat st {};
    if (!WriterOfTemporary(name, &writer) || ::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) return false;
    const WriterState state = StateOfFile(writer, st.st_ctime);
    if (state == WriterState::kUnknown && writer.pidns) LogLeft(path, UnseenWriterText().c_str());
    return state == WriterState::kEnded;
}

// Removes the temporary name in the folder open as dir (path: its path, for the log) when
// no writer holds it; true when it is gone.
bool RemoveWhenUnheld(int dir, const std::string &path, const std::string &name) {
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT;
    const int locked = TryLock(fd);
    const bool unheld = locked == 0 || (NoLocks(locked) && WriterEnded(path + name, name, fd));
    // Only the file this lock is on: a name that meanwhile names another stays.
    if (unheld) RemoveIfOwn(dir, name, fd);
    ::close(fd);
    return unheld;
}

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

// Removes the hidden names of the writer's form that still name a new file of the list, in
// the folders of its files.
void RemoveHiddenNames(int dir, const ListRecords &list, bool *finished) {
    std::vector<std::string> folders;
    std::vector<Identity> made;
    for (const ListEntry &e : list.entries) {
        made.push_back(e.made);
        const size_t slash = e.path.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : e.path.substr(0, slash);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    for (const std::string &folder : folders) {
        std::string leaf;
        const int at = folder.empty() ? ::fcntl(dir, F_DUPFD_CLOEXEC, 0) : OpenParentBeneath(dir, folder + "/x", &leaf);
        if (at < 0) continue;
        if (!RemoveHiddenNamesOf(at, made)) *finished = false;
        ::close(at);
    }
}

// Completes or undoes the commit whose list is name in the folder open as dir (path: the
// folder's path, for the log): see the top of the file. A list a live commit holds is left;
// one the writer cannot prove it wrote, that does not parse or that names anything outside
// its folder is left as it is and logged, never acted on.
void Recover(int dir, const std::string &path, const std::string &name) {
    std::string text;
    Left left = Left::kNone;
    const int fd = ReadProvenJournal(dir, name, kListMagic, &text, &left);
    if (fd < 0) {
        if (left == Left::kForeign) LogLeft(path + name, "not a list of files this writer made");
        if (left == Left::kUndecided) LogLeft(path + name, "no lock here, and nothing tells whether its writer still runs");
        if (left == Left::kUnseen) LogLeft(path + name, UnseenWriterText().c_str());
        return;
    }
    ListRecords list;
    if (!ReadList(text, &list) || !Reachable(dir, list)) {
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
    // The new files' hidden names go once nothing is left to do: the one the list names and
    // any other of the writer's form that still names a new file (the further name a rename
    // takes from), so that no lock is needed to tell them a killed writer's.
    if (finished) RemoveHiddenNames(dir, list, &finished);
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
        const HiddenKind kind = KindOfName(name);
        if (kind == HiddenKind::kList)
            lists.push_back(entry->d_name);
        else if (entry->d_type != DT_DIR && Sweepable(name))
            temporaries.push_back(entry->d_name);
        else if (inside && kind == HiddenKind::kNone && (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN))
            folders.push_back(entry->d_name);
    }
    ::closedir(entries);
    RemoveStaleFolderLock(dir);
    for (const std::string &list : lists) Recover(dir, path, list);
    for (const std::string &temporary : temporaries) RemoveWhenUnheld(dir, path, temporary);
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

bool RemoveHiddenNamesOf(int dir, const std::vector<Identity> &made) {
    std::vector<std::string> names;
    // A listing of its own: a copy of dir would share the position a listing of it left.
    if (const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); listing >= 0) {
        if (DIR *entries = ::fdopendir(listing)) {
            while (const dirent *entry = ::readdir(entries))
                if (entry->d_type != DT_DIR && Sweepable(entry->d_name)) names.push_back(entry->d_name);
            ::closedir(entries);
        } else {
            ::close(listing);
        }
    }
    bool removed = true;
    for (const std::string &name : names) {
        const Identity there = IdentityAt(dir, name);
        if (there.Known() && std::find(made.begin(), made.end(), there) != made.end() &&
            ::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT)
            removed = false;
    }
    return removed;
}

void RemoveLeftovers(const std::string &folder, bool inside) { Sweep(folder.empty() ? "." : folder, inside); }

void RemoveLeftoversBeside(const std::string &path) { Sweep(FolderOf(path), false); }

}  // namespace zvfiles
