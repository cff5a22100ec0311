// The files written beside one output or one document, put in place together.
//
// The files of a SideFiles set are committed so that a kill at any step leaves each output
// with its own files, all earlier or all new, and no file of the user's lost or changed. The
// commit acts only on what it made or kept aside, known by its identity (owned_files.h), and
// only inside the folder of its list; one commit of an account at a time puts files in
// place in a folder (the account's lock there, folder_lock.h), so two writers of one page
// leave one writer's whole set.
//   0. A set with an output records each folder made for its files in its list before the
//      folder is made ("D"), so that the sweep after a kill removes it again when empty.
//   1. The commit's list (a journal whose header names its own identity,
//      made whole and locked before its name shows) is written in the folder of the file
//      renamed last (the anchor: the output, else the set's last file) or, for a set alone,
//      the folder that holds all its files: per file its path relative to the list's
//      folder, the identity of its new content and, where a file was at its name, the
//      hidden name the earlier file is kept under meanwhile (".NAME.RANDOM.zvold" beside
//      it), and the hidden name of its own the new file then gets, which keeps its inode
//      its own until the commit settles; then an end line.
//   2. For each side file in turn the earlier file's identity is recorded ("k"), the file
//      linked under its kept name and the new one renamed over the final name.
//   3. The anchor is renamed into place: from here on the commit stands.
//   4. The kept files are removed, then the new files' hidden names, then the list.
// A failure on the way puts each kept file back over the new file of this commit while it
// is unchanged (where another writer's file stands there, or the user wrote into it, that
// file stays and the kept one goes), removes the new files that had no earlier one where
// their names still hold them unchanged, and removes the list. What step 4 or such a failure cannot do keeps the list, marked "done" after its end
// line where the commit stands, and the next sweep finishes the work. A list that
// RemoveLeftovers finds unlocked and can prove it made is a commit a kill (or such a
// failure) left: when it is marked done, or the anchor's name holds the recorded new file,
// step 3 was done and step 4 is completed; otherwise it is undone by the same rules. A list
// without its end line renamed nothing: only its folders go (when empty). A list the sweep
// cannot prove it made, that does not parse or that names a path outside its folder (or
// through a link) is left as it is and logged. A set of one file needs no list, nor keeps
// its earlier file: its rename is whole by itself.
#include "toolkit/output_files/side_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "toolkit/output_files/commit_list.h"
#include "toolkit/output_files/folder_walk.h"
#include "toolkit/output_files/hidden_file.h"
#include "toolkit/output_files/hidden_names.h"
#include "toolkit/output_files/whole_file.h"
#include "toolkit/output_files/writer_steps.h"
#include "zvp/addin.h"

namespace zvfiles {

namespace {
thread_local SideFiles *g_current = nullptr;
}  // namespace

int NoteFolderMaking(const std::string &folder) {
    SideFiles *set = g_current;
    return set ? set->RecordFolder(folder) : 0;
}

void NoteFolderMade(const std::string &folder) {
    if (SideFiles *set = g_current) set->folders_.push_back(folder);
}

std::string CurrentRoot() { return g_current ? g_current->Root() : std::string(); }

void FailCurrentSet(int error) {
    if (SideFiles *set = g_current)
        if (!set->failed_) set->failed_ = error ? error : EIO;
}


SideFiles::SideFiles(mode_t mode) : mode_(mode) {}

SideFiles::~SideFiles() {
    Discard();
    if (g_current == this) g_current = nullptr;
}

SideFiles *SideFiles::Current() { return g_current; }

SideFiles::Scope::Scope(SideFiles *files) : previous_(g_current) { g_current = files; }

SideFiles::Scope::~Scope() { g_current = previous_; }

mode_t SideFiles::Mode() const {
    if (owner_ && mode_ == WholeFile::kNewFile) mode_ = owner_->Mode();
    return mode_;
}

std::string SideFiles::Root() const { return owner_ ? FolderOf(owner_->path_) : root_; }

void SideFiles::Share(WholeFile &file, const std::string &path) const {
    file.root_ = Root();
    const std::string folder = FolderOf(path);
    if (owner_ && owner_->folder_ && owner_->folder_->path == folder) file.folder_ = owner_->folder_;
    for (const auto &other : files_)
        if (!file.folder_ && other->folder_ && other->folder_->path == folder) file.folder_ = other->folder_;
}

WholeFile *SideFiles::Add(const std::string &path, int *error) {
    Drop(path);
    auto file = std::make_unique<WholeFile>();
    Share(*file, path);
    const int made = file->BeginReplacing(path, Mode());
    if (error) *error = made;
    // A link another account may have put on the way, or something that is no folder at a
    // folder's name: the output is not whole.
    if ((made == ELOOP || made == ENOTDIR) && !failed_) failed_ = made;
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
    if (::fstatat(file->At(), BaseName(path).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    file->path_ = path;
    file->name_ = BaseName(path);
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
    // The output's folder as its file reached it, else the folder as named.
    const bool owners = owner_ && owner_->folder_ && owner_->folder_->path == folder;
    const int dir = owners ? owner_->At() : OpenFolder(folder);
    if (dir < 0) return errno;
    int error = EEXIST;
    for (int attempt = 0; attempt < kHiddenNameAttempts && error == EEXIST; ++attempt)
        error = list_.Make(dir, folder, BaseName(HiddenName(anchorPath, HiddenKind::kList)), kListMagic, text);
    if (!owners) ::close(dir);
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
    const std::string record = ListFolderRecord(relative);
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
        text += ListFileRecord(IdentityOfFd(file.fd_), path, earlier.empty() ? "" : BaseName(earlier),
                               hidden.empty() ? "" : BaseName(hidden));
        return true;
    };
    bool listed = true;
    for (size_t i = 0; i < files_.size() && listed; ++i) listed = add(*files_[i], kept[i], alive[i]);
    if (anchor && listed) listed = add(*anchor, "", alive[files_.size()]);
    // A file outside the list's folder cannot be listed: the commit goes without a list, and
    // a kill leaves each earlier file under its kept name, for the user.
    if (!listed) return 0;
    text += kListEnd;
    if (list_.Open()) {
        if (const int error = list_.Append(text)) return error;
        Step("list");
        return 0;
    }
    return OpenList(folder, anchorPath, text);
}

void SideFiles::KeepList(bool committed) {
    if (!list_.Open()) return;
    if (committed) list_.Append(kListDone);  // unwritten, the anchor's name tells it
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
    // One commit of this account at a time in a folder: two writers of one page into it each
    // put their whole set in place, the later after the earlier, never a mix of the two. The
    // lock is the account's own (folder_lock.h), waited for at most its bound or until a
    // stop; where none can be had, the commit goes on without, on the identity rules.
    checked_ = false;
    if (listed) {
        const std::string folder = ListFolder(anchor);
        const int error = owner_ && owner_->folder_ && owner_->folder_->path == folder
                              ? commitLock_.Take(owner_->At(), folder, StopRequested)
                              : commitLock_.Take(folder, StopRequested);
        if (error) return error;
        Step("commit locked");
        // Where no lock keeps every other writer apart (another account may write a folder of
        // the set, or the file system takes no locks), the set is checked once in place.
        checked_ = !commitLock_.Exclusive();
        // A writer that failed before this one's commit removed the folders it had made once
        // they were empty, and an unnamed file keeps no folder from looking so: such a folder
        // is made again, as this set's own.
        const WholeFile::OpenedFolder *looked = nullptr;
        for (auto &file : files_) {
            struct stat st {};
            if (!file->folder_ || file->folder_.get() == looked || ::fstat(file->At(), &st) != 0) continue;
            looked = file->folder_.get();
            if ((st.st_mode & (S_IWGRP | S_IWOTH)) || st.st_uid != ::geteuid()) checked_ = true;
            if (file->named_ || st.st_nlink != 0) continue;
            // Removed: made again from the root, part by part, and the file's folder with it.
            const std::string folder = file->folder_->path;
            std::string refused;
            const int fd = MakeFolderBelow(file->root_.empty() ? folder : file->root_, folder, &refused,
                                           [this](const std::string &made, bool done) {
                                               if (done) folders_.push_back(made);
                                               return 0;
                                           });
            if (fd < 0) continue;  // its link then fails, and the commit with it
            auto opened = std::make_shared<WholeFile::OpenedFolder>();
            opened->fd = fd;
            opened->path = folder;
            for (auto &other : files_)
                if (other->folder_ && other->folder_->path == folder) other->folder_ = opened;
        }
    }
    std::vector<std::string> kept(files_.size());
    for (size_t i = 0; i < files_.size(); ++i) {
        WholeFile &file = *files_[i];
        if (file.new_) continue;  // replaces nothing: its link fails when something came
        struct stat st {};
        const bool exists = ::fstatat(file.At(), file.name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        file.fresh_ = !exists && errno == ENOENT;
        if (exists && listed) kept[i] = HiddenName(file.name_, HiddenKind::kKept);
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
            const Identity earlier = IdentityAt(file.At(), file.name_);
            if (earlier.Known() && list_.Open())
                if (const int error = list_.Append(ListKeptRecord(i, earlier)))
                    return error;
            if (earlier.Known() && ::linkat(file.At(), file.name_.c_str(), file.At(), kept[i].c_str(), 0) == 0) {
                done.earlier = kept[i];
                done.kept = earlier;
                if (!(IdentityAt(file.At(), kept[i]) == earlier)) {
                    // Another file came at the name meanwhile: it is not what was recorded.
                    ::unlinkat(file.At(), kept[i].c_str(), 0);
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
    if (file.named_ && !NamesFile(file.At(), file.Hidden(), file.fd_)) return ESTALE;
    const std::string from = file.named_ ? file.Hidden() : ProcPath(file.fd_);
    // The name the list records (in the file's own folder): one taken (80 random bits, so
    // only by a hand that read the list) fails the commit, which then leaves that file as it is.
    std::string hidden = BaseName(name);
    if (::linkat(file.named_ ? file.At() : AT_FDCWD, from.c_str(), file.At(), hidden.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return errno;
    alive_.push_back(Alive{std::move(hidden), file.fd_, file.At()});
    return 0;
}

void SideFiles::Restore() {
    for (auto it = renamed_.rbegin(); it != renamed_.rend(); ++it) {
        const WholeFile &file = *it->file;
        const Identity made = IdentityOfFd(file.fd_);
        if (it->earlier.empty()) {
            // Only this commit's file goes: another writer's at the name, or the user's
            // changes of it, stay.
            if (!RemoveMade(file.At(), file.name_, made))
                unsettled_ = unsettled_ || Unchanged(made, IdentityAt(file.At(), file.name_));
        } else if (!PutBack(file.At(), it->earlier, it->kept, file.At(), file.name_, made)) {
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
        if (!done.earlier.empty() && IdentityAt(done.file->At(), done.earlier) == done.kept &&
            ::unlinkat(done.file->At(), done.earlier.c_str(), 0) != 0 && errno != ENOENT)
            unsettled_ = true;
    renamed_.clear();
    if (list_.Open()) Step("settled");
    // What could not be removed or put back keeps the list, for the next sweep to finish.
    // The new files' hidden names go before the list; a name that stays is the sweep's.
    for (const Alive &alive : alive_) RemoveIfOwn(alive.dir, alive.name, alive.fd);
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
    const int mixed = error ? 0 : CheckPlaced(nullptr);
    Settle(!error);
    return error ? error : mixed;
}

int ForeignInSet(const std::string &file, const std::string &output) {
    AddInLogMessageText("%s is no longer the file this export put in place with %s: another writer's or another "
                        "account's file stands there",
                        0, file.c_str(), output.c_str());
    return kForeignInSet;
}

int SideFiles::CheckPlaced(const WholeFile *anchor) const {
    if (!checked_) return 0;
    std::vector<const WholeFile *> set;
    for (const auto &file : files_) set.push_back(file.get());
    if (anchor) set.push_back(anchor);
    if (set.empty()) return 0;
    const std::string &output = set.back()->path_;
    std::vector<const WholeFile::OpenedFolder *> reached;
    for (const WholeFile *file : set) {
        // The file this commit put there, in the folder its output names: that folder
        // reached from the set's root again, part by part, is the folder it went into.
        bool here = IdentityAt(file->At(), file->name_) == IdentityOfFd(file->fd_);
        const WholeFile::OpenedFolder *folder = file->folder_.get();
        if (here && folder && !file->root_.empty() && folder->path != file->root_ &&
            std::find(reached.begin(), reached.end(), folder) == reached.end()) {
            const int fd = OpenFolderBelow(file->root_, folder->path, nullptr);
            struct stat now {}, put {};
            // Where no descriptor can be had to look, the folder is taken as it was.
            here = fd >= 0 ? ::fstat(fd, &now) == 0 && ::fstat(folder->fd, &put) == 0 && now.st_dev == put.st_dev &&
                                 now.st_ino == put.st_ino
                           : errno == EMFILE || errno == ENFILE || errno == ENOMEM;
            if (fd >= 0) ::close(fd);
            reached.push_back(folder);
        }
        if (!here) return ForeignInSet(file->path_, output);
    }
    return 0;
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
    const std::string root = Root();
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
        // Reached from the root as it was made, where it lies below it (or below a held
        // folder), else from its folder as named.
        const std::string folder = FolderOf(*it);
        const int parent = OpenFolderBelow(root.empty() ? folder : root, folder, nullptr);
        if (parent < 0) {
            // No descriptor to be had (the commit's lock holds some): by the path the set
            // made it at, which removes only an empty folder.
            if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) ::rmdir(it->c_str());
            continue;
        }
        ::unlinkat(parent, BaseName(*it).c_str(), AT_REMOVEDIR);
        ::close(parent);
    }
    folders_.clear();
}

// ---------------------------------------------------------------------------------------
// SideFile: a producer's file, in the current set or alone

SideFile::~SideFile() {
    if (file_) Finish(false);
}

int SideFile::Descriptor() const { return file_ ? file_->Descriptor() : -1; }

FILE *SideFile::Stream() { return file_ ? file_->Stream() : nullptr; }

int SideFile::Begin(const std::string &path) {
    if (file_) Finish(false);
    set_ = SideFiles::Current();
    if (set_) {
        int error = 0;
        file_ = set_->Add(path, &error);
        // A file the output needs cannot be made: the output is not whole.
        if (error && (SystemError(error) || error == ELOOP) && !set_->failed_) set_->failed_ = error;
        return error;
    }
    if (!alone_) alone_ = std::make_unique<WholeFile>();
    const int error = alone_->BeginReplacing(path, 0600);
    if (!error) file_ = alone_.get();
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
    if (set_) set_->Share(*file, path);
    const int error = file->BeginNew(path, set_ ? set_->Mode() : mode);
    if (error) {
        // A file the output needs cannot be made: the output is not whole.
        if (set_ && (SystemError(error) || error == ELOOP) && !set_->failed_) set_->failed_ = error;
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

}  // namespace zvfiles
