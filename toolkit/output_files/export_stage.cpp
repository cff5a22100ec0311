// The stage of an export's side files: made in the output's folder, mirrored into that
// folder when the output is committed, undone from its journal when that fails or was cut
// short by a kill.
//
// A stage is the folder ".zv-<16 hex digits>.zvstage": "tree/" holds the files as the
// export's writers made them, "kept/<n>" the earlier files set aside during the publication,
// "alive/<n>" a second name of each file put in place, so that no other file can take its
// inode (and so its recorded identity) while the journal may be read: they go with the
// stage once the publication settles.
// Its journal, ".zv-<same digits>.zvjournal" beside it, is made whole and locked before its
// name shows (toolkit/output_files/owned_files.h), its header naming the journal's own identity,
// and stays locked while the export lives; the stage is made after it, so no sweep ever
// takes a stage before its export holds the lock. Its records, one a line, each written
// before its step is taken (paths relative to the output's folder, inside it):
//   S <dev> <ino>              the stage folder, as made
//   O <dev> <ino> <path>       the output, by the identity its rename keeps
//   D <path>                   a folder about to be made
//   N <id> <path>              a file about to be put where none was
//   K <n> <id> <path>          an earlier file about to be kept as "kept/<n>" and replaced
// (<id>: the new file's device, inode, birth time, size and modification time).
//   C                          the output was committed: the publication is done
// Undoing the records from the last to the first puts back what the publication changed,
// and touches only what it made: a new file is removed, or a kept one put back over it,
// only where the name still holds the new file by its identity, unchanged; where another
// writer or the user put a file of their own there, or the user changed it, that file stays
// (and the kept one goes). A
// publication whose output was committed ("C", or the output's identity at its name) is
// never undone.
#include "toolkit/output_files/export_stage.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "toolkit/output_files/folder_lock.h"
#include "toolkit/output_files/folder_walk.h"
#include "toolkit/output_files/hidden_names.h"
#include "toolkit/output_files/journal.h"
#include "toolkit/output_files/leftovers.h"
#include "toolkit/output_files/owned_files.h"
#include "toolkit/output_files/writer_steps.h"

namespace zvfiles {

namespace {


constexpr std::string_view kPrefix = ".zv-";
constexpr std::string_view kSuffix = ".zvstage";
constexpr std::string_view kJournalSuffix = ".zvjournal";
constexpr std::string_view kMagic = "zvstage 3";
constexpr char kTree[] = "tree/";
constexpr char kKept[] = "kept/";
constexpr char kAlive[] = "alive/";
constexpr size_t kDigits = 16;


// The base of a journal's name (".zv-<16 hex digits>"), or "" for any other name.
std::string JournalBase(std::string_view name) {
    if (name.size() != kPrefix.size() + kDigits + kJournalSuffix.size() || name.substr(0, kPrefix.size()) != kPrefix ||
        name.substr(kPrefix.size() + kDigits) != kJournalSuffix)
        return "";
    const std::string_view digits = name.substr(kPrefix.size(), kDigits);
    if (digits.find_first_not_of("0123456789abcdef") != std::string_view::npos) return "";
    return std::string(name.substr(0, kPrefix.size() + kDigits));
}

// A name no other stage has and no one can guess: 64 random bits.
std::string StageBase() {
    unsigned long long bits = 0;
    RandomBytes(&bits, sizeof bits);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", bits);
    return std::string(kPrefix) + text;
}


// One record of a journal, as read back.
struct Entry {
    char kind = 0;
    Identity id;
    unsigned long long n = 0;
    std::string path;
};

class Reader : public JournalScanner {
public:
    explicit Reader(std::string_view text) : JournalScanner(text) {}

    // false for a journal that does not parse or names anything outside the folder: it is
    // refused whole. A last line its write did not finish is no record.
    bool Read(std::vector<Entry> *entries) {
        while (!rest_.empty()) {
            if (rest_.find('\n') == std::string_view::npos) return true;
            Entry e;
            if (rest_.empty()) return false;
            e.kind = rest_[0];
            rest_.remove_prefix(1);
            bool ok = false;
            switch (e.kind) {
                case 'C': ok = true; break;
                case 'S': ok = Literal(" ") && Id(&e.id); break;
                case 'O': ok = Literal(" ") && Id(&e.id) && Literal(" ") && Path(&e.path); break;
                case 'N': ok = Literal(" ") && Made(&e.id) && Literal(" ") && Path(&e.path); break;
                case 'D': ok = Literal(" ") && Path(&e.path); break;
                case 'K': ok = Literal(" ") && Number(&e.n) && Literal(" ") && Made(&e.id) && Literal(" ") && Path(&e.path); break;
                default: break;
            }
            if (!ok || !Literal("\n")) return false;
            entries->push_back(std::move(e));
        }
        return true;
    }

private:
    // A sized field naming a path inside the folder.
    bool Path(std::string *path) { return Field(path) && InsideRelative(*path); }
};

// Where the undo finds a path of the output's folder and a kept file of the stage: from the
// folder's descriptor, beneath it and following no link (a sweep, which reads a journal
// back), or from the descriptors the export holds (a failed publication, undone at once from
// its own records even where no file can be opened any more).
class Places {
public:
    virtual ~Places() = default;
    // The folder holding path's last part (dir, to be closed when owned) and that part.
    virtual bool Parent(const std::string &path, int *dir, std::string *name, bool *owned) = 0;
    virtual bool Kept(int *dir, bool *owned) = 0;
};

class OwnPlaces : public Places {
public:
    OwnPlaces(int folder, const std::string &shown, int stage) : folder_(folder), shown_(shown), stage_(stage) {}
    // From the folder's descriptor as the publication went; where no descriptor can be had
    // any more, by the path below the folder's descriptor the export holds.
    bool Parent(const std::string &path, int *dir, std::string *name, bool *owned) override {
        const size_t slash = path.rfind('/');
        *owned = false;
        *name = path;
        *dir = folder_;
        if (slash == std::string::npos) return folder_ >= 0;
        const int parent = OpenFolderBeneath(folder_, shown_, path.substr(0, slash), nullptr);
        if (parent >= 0) {
            *dir = parent;
            *name = path.substr(slash + 1);
            *owned = true;
            return true;
        }
        // Its folder gone, or a link: nothing of the export's there.
        return folder_ >= 0 && (errno == EMFILE || errno == ENFILE || errno == ENOMEM);
    }
    // The kept files are named from the stage's own descriptor ("kept/N"): no other is needed.
    bool Kept(int *dir, bool *owned) override {
        *dir = stage_;
        *owned = false;
        return stage_ >= 0;
    }
    static std::string KeptName(unsigned long long n) { return std::string(kKept) + std::to_string(n); }

private:
    int folder_;
    std::string shown_;
    int stage_;
};

class Beneath : public Places {
public:
    Beneath(int folder, std::string stage, Identity stageId) : folder_(folder), stage_(std::move(stage)), stageId_(stageId) {}
    bool Parent(const std::string &path, int *dir, std::string *name, bool *owned) override {
        if (path.find('/') == std::string::npos) {
            *dir = folder_;
            *name = path;
            *owned = false;
            return true;
        }
        *dir = OpenParentBeneath(folder_, path, name);
        *owned = true;
        return *dir >= 0;
    }
    bool Kept(int *dir, bool *owned) override {
        // The stage as made (its recorded identity), then its kept folder, no link followed.
        *owned = true;
        if (!stageId_.Known() || !(IdentityAt(folder_, stage_) == stageId_)) return false;
        std::string name;
        *dir = OpenParentBeneath(folder_, stage_ + "/" + kKept + "x", &name);
        return *dir >= 0;
    }

private:
    int folder_;
    std::string stage_;
    Identity stageId_;
};

// Undoes the publication of a journal's records unless it was done: true when nothing is
// left to undo. kept: the name of the n-th kept file in the kept folder Places gives.
bool Undo(const std::vector<Entry> &records, Places &places, const std::function<std::string(unsigned long long)> &kept) {
    for (const Entry &e : records)
        if (e.kind == 'C') return true;
    // The output committed, its record not yet written: the publication was done.
    for (const Entry &e : records) {
        if (e.kind != 'O') continue;
        int dir = -1;
        bool owned = false;
        std::string name;
        if (!places.Parent(e.path, &dir, &name, &owned)) continue;
        const bool committed = IdentityAt(dir, name) == e.id;
        if (owned) ::close(dir);
        if (committed) return true;
    }
    bool finished = true;
    int keptDir = -1;
    bool keptOwned = false, keptOpen = false;
    for (auto r = records.rbegin(); r != records.rend(); ++r) {
        if (r->kind != 'K' && r->kind != 'N' && r->kind != 'D') continue;
        int dir = -1;
        bool owned = false;
        std::string name;
        if (!places.Parent(r->path, &dir, &name, &owned)) {
            // Its folder gone, or a link or no folder now: nothing of this export's is there.
            if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) finished = false;
            continue;
        }
        switch (r->kind) {
            case 'K':
                if (!keptOpen) keptOpen = places.Kept(&keptDir, &keptOwned);
                if (keptOpen && !PutBack(keptDir, kept(r->n), Identity{}, dir, name, r->id)) finished = false;
                break;
            case 'N':
                if (!RemoveMade(dir, name, r->id) && Unchanged(r->id, IdentityAt(dir, name)))
                    finished = false;
                break;
            case 'D': {
                struct stat st {};
                if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
                    ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
                break;
            }
            default: break;
        }
        if (owned) ::close(dir);
    }
    if (keptOpen && keptOwned) ::close(keptDir);
    return finished;
}

std::vector<Entry> Parse(const std::vector<std::string> &records) {
    std::string text;
    for (const std::string &r : records) text += r;
    std::vector<Entry> entries;
    Reader(text).Read(&entries);
    return entries;
}

}  // namespace

ExportStage::~ExportStage() { Discard(); }

void ExportStage::Name(const std::string &folder) {
    Discard();
    folder_ = folder;
    base_ = StageBase();
    stage_ = folder_ + base_ + std::string(kSuffix);
    tree_ = stage_ + "/" + kTree;
}

int ExportStage::Make() {
    if (stage_.empty()) return EINVAL;
    RemoveStaleStages(folder_);
    // The output's folder, held for the stage's life: the stage and every name it publishes
    // are reached from it.
    dir_ = OpenFolder(folder_);
    if (dir_ < 0) return errno;
    // The journal first, locked before its name shows: a sweep never takes a live stage.
    int error = journal_.Make(dir_, folder_, base_ + std::string(kJournalSuffix), kMagic, "");
    if (!error) {
        Step("journal");
        // The stage is this account's alone until its files are put in place; from here on
        // it is reached from its own descriptor, whatever another account puts at its name.
        const std::string name = StageName();
        if (::mkdirat(dir_, name.c_str(), 0700) != 0) {
            error = errno;
        } else {
            // Recorded as made (no descriptor needed: a sweep finds it by the record), then
            // opened: what the name holds by then must be that folder.
            active_ = true;
            stageId_ = IdentityAt(dir_, name);
            error = stageId_.Known() ? Record("S " + JournalId(stageId_) + "\n") : (errno ? errno : EIO);
            if (!error) stageFd_ = ::openat(dir_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (!error && stageFd_ < 0) error = errno;
            struct stat st {};
            // Not the folder made: another account's folder put at the name meanwhile.
            if (!error && (!(IdentityOfFd(stageFd_) == stageId_) || ::fstat(stageFd_, &st) != 0 ||
                           st.st_uid != ::geteuid() || (st.st_mode & 077) != 0))
                error = ESTALE;
        }
    }
    if (!error) {
        Step("made");
        for (const char *part : {kTree, kKept, kAlive})
            if (::mkdirat(stageFd_, std::string(part, std::strlen(part) - 1).c_str(), 0700) != 0) {
                error = errno;
                break;
            }
    }
    if (!error) held_.Hold(stage_, stageFd_);
    if (error) Discard();
    return error;
}

std::string ExportStage::StageName() const { return base_ + std::string(kSuffix); }

std::string ExportStage::Staged(const std::string &path) const {
    if (tree_.empty()) return path;
    if (folder_.empty()) return path.empty() || path.front() == '/' ? path : tree_ + path;
    return path.compare(0, folder_.size(), folder_) == 0 ? tree_ + path.substr(folder_.size()) : path;
}

int ExportStage::Record(const std::string &record) {
    if (const int error = journal_.Append(record)) return error;
    records_.push_back(record);
    Step("record");
    return 0;
}

// The folder of relative (a path inside the output's folder) opened from the folder's
// descriptor part by part: a link another account may have put on the way is refused
// (ELOOP, logged naming it). A descriptor to close, or -1 with errno set.
int ExportStage::ParentBelow(const std::string &relative) const {
    const size_t slash = relative.rfind('/');
    return OpenFolderBeneath(dir_, folder_, slash == std::string::npos ? "" : relative.substr(0, slash), nullptr);
}

// The folder of relative inside the stage ("tree/...", "kept/N"), from the stage's
// descriptor, no link followed; *name its last part.
int ExportStage::ParentInStage(const std::string &relative, std::string *name) const {
    return OpenParentBeneath(stageFd_, relative, name);
}

int ExportStage::PublishEntry(const std::string &relative, bool folder) {
    const int parent = ParentBelow(relative);
    if (parent < 0) return errno;
    const std::string name = BaseName(relative);
    const int error = folder ? PublishFolderEntry(parent, name, relative) : PublishFileEntry(parent, name, relative);
    ::close(parent);
    return error;
}

int ExportStage::PublishFolderEntry(int parent, const std::string &name, const std::string &relative) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // A folder that is there takes the files as it is; a link only where it is the
        // user's own (the walk to the files below it decides, and refuses any other).
        if (S_ISDIR(st.st_mode)) return 0;
        if (!S_ISLNK(st.st_mode)) return ENOTDIR;
        const int below = OpenFolderBeneath(dir_, folder_, relative, nullptr);
        if (below < 0) return errno;
        ::close(below);
        return 0;
    }
    if (errno != ENOENT) return errno;
    if (const int error = Record("D " + JournalField(relative) + "\n")) return error;
    if (::mkdirat(parent, name.c_str(), 0777) != 0) return errno;
    Step("made folder");
    return 0;
}

int ExportStage::PublishFileEntry(int parent, const std::string &name, const std::string &relative) {
    std::string stagedName;
    const int stagedParent = ParentInStage(kTree + relative, &stagedName);
    if (stagedParent < 0) return errno;
    int error = 0;
    const Identity made = IdentityAt(stagedParent, stagedName);
    const std::string id = made.Known() ? JournalMade(made) : std::string();
    const size_t index = records_.size();
    const std::string number = std::to_string(index);
    struct stat st {};
    if (!made.Known()) {
        error = errno ? errno : ENOENT;
    } else if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // The earlier file is kept under a second name until the output is committed.
        if (S_ISDIR(st.st_mode)) error = EISDIR;
        else error = Record("K " + number + " " + id + " " + JournalField(relative) + "\n");
        if (!error && ::linkat(parent, name.c_str(), stageFd_, (kKept + number).c_str(), 0) != 0) error = errno;
        if (!error) Step("kept");
    } else if (errno != ENOENT) {
        error = errno;
    } else {
        error = Record("N " + id + " " + JournalField(relative) + "\n");
    }
    // A hidden second name in the stage keeps the new file's inode its own while the
    // journal may be read, as the files of a page's commit keep theirs.
    if (!error && ::linkat(stagedParent, stagedName.c_str(), stageFd_, (kAlive + number).c_str(), 0) != 0)
        error = errno;
    if (!error && ::renameat(stagedParent, stagedName.c_str(), parent, name.c_str()) != 0) error = errno;
    ::close(stagedParent);
    if (!error) Step("renamed");
    return error;
}

int ExportStage::PublishFolder(const std::string &relative) {
    std::string leaf;
    const int dir = ParentInStage(kTree + relative + "x", &leaf);
    if (dir < 0) return errno;
    std::vector<std::string> names;
    if (!FolderNames(dir, &names)) {
        const int error = errno ? errno : EIO;
        ::close(dir);
        return error;
    }
    std::vector<std::pair<std::string, bool>> entries;
    for (const std::string &name : names) {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // A temporary a writer left while failing is no file of the export.
        if (!S_ISDIR(st.st_mode) && IsTemporaryName(name)) continue;
        // A folder the export left empty (the "_files" folder of an export without pictures
        // or attachments) holds nothing to put in place and is not made: an empty folder
        // made beside the output would outlast a kill that came before its removal.
        if (S_ISDIR(st.st_mode)) {
            // (One that cannot be read is published, and its own listing then fails.)
            std::vector<std::string> inside;
            const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const bool empty = sub >= 0 && FolderNames(sub, &inside) && inside.empty();
            if (sub >= 0) ::close(sub);
            if (empty) continue;
        }
        entries.emplace_back(relative + name, S_ISDIR(st.st_mode));
    }
    ::close(dir);
    for (const auto &[path, folder] : entries) {
        if (const int error = PublishEntry(path, folder)) {
            failed_ = folder_ + path;
            return error;
        }
        if (folder)
            if (const int error = PublishFolder(path + "/")) return error;
    }
    return 0;
}

int ExportStage::CheckPublished(const std::string &output) const {
    if (dir_ < 0) return 0;
    for (const Entry &e : Parse(records_)) {
        if (e.kind != 'N' && e.kind != 'K' && e.kind != 'O') continue;
        std::string name;
        const int parent = OpenParentBeneath(dir_, e.path, &name);
        // Where no descriptor can be had to look, the file is taken as it was put.
        const bool here = parent >= 0 ? IdentityAt(parent, name) == e.id
                                      : errno == EMFILE || errno == ENFILE || errno == ENOMEM;
        if (parent >= 0) ::close(parent);
        if (!here) return ForeignInSet(folder_ + e.path, output);
    }
    return 0;
}

int ExportStage::Publish(WholeFile &output) {
    failed_.clear();
    if (!Active()) return output.Commit();
    // The output's file, by the identity it keeps when renamed into place (a file written
    // directly, a device or a pipe, has no commit to look for), named inside the folder.
    int error = 0;
    std::string path = output.Path();
    while (path.compare(0, 2, "./") == 0) path.erase(0, 2);
    const std::string relative =
        folder_.empty() ? path : path.compare(0, folder_.size(), folder_) == 0 ? path.substr(folder_.size()) : "";
    const Identity made = IdentityOfFd(output.Descriptor());
    if (output.WritePath() != output.Path() && made.Known() && InsideRelative(relative))
        error = Record("O " + JournalId(made) + " " + JournalField(relative) + "\n");
    if (error) failed_ = stage_;
    // One publication or page commit of this account at a time puts files in place in the
    // folder: two runs of one table leave one run's whole set, the later after the earlier.
    FolderLock lock;
    if (!error) error = lock.Take(folder_, StopRequested);
    if (!error) Step("publication locked");
    if (!error) error = PublishFolder("");
    Step("published");
    if (!error) {
        error = output.Commit();
        Step("committed");
        // Done: from here on nothing undoes it (a record that cannot be written leaves the
        // output's identity to tell it).
        if (!error) journal_.Append("C\n");
        // Where no lock keeps every other writer apart (another account may write the
        // folder, or the file system takes no locks), the files it put in place are looked at
        // once more, and another writer's file among them fails the output, named.
        if (!error && !lock.Exclusive()) error = CheckPublished(output.Path());
    } else {
        output.Discard();
    }
    if (error) {
        OwnPlaces places(dir_, folder_, stageFd_);
        const bool undone = Undo(Parse(records_), places, &OwnPlaces::KeptName);
        // What could not be undone stays, with the journal, for the next export's sweep.
        if (!undone) {
            journal_.Close();
            active_ = false;
        }
    }
    Discard();
    return error;
}

void ExportStage::Discard() {
    records_.clear();
    held_.Release();
    if (active_) {
        // Emptied through its own descriptor; its name used again only to remove it, and
        // only while that name still holds the stage. A stage that another account moved
        // aside is emptied where it is; one that could not be emptied keeps its journal,
        // for the next export's sweep to remove it.
        const bool emptied = stageFd_ < 0 || EmptyFolder(stageFd_);
        const std::string name = StageName();
        if (emptied && stageId_.Known() && IdentityAt(dir_, name) == stageId_) ::unlinkat(dir_, name.c_str(), AT_REMOVEDIR);
        if (emptied && !(IdentityAt(dir_, name) == stageId_)) journal_.Remove();
        else journal_.Close();
    } else {
        journal_.Remove();
    }
    if (stageFd_ >= 0) ::close(stageFd_);
    if (dir_ >= 0) ::close(dir_);
    stageFd_ = dir_ = -1;
    stageId_ = Identity{};
    active_ = false;
}

void RemoveStaleStages(const std::string &folder) {
    const int dir = OpenFolder(folder);
    if (dir < 0) return;
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    std::vector<std::string> names, journals;
    FolderNames(dir, &names);
    for (const std::string &name : names)
        if (!JournalBase(name).empty()) journals.push_back(name);
    for (const std::string &name : journals) {
        std::string text;
        Left left = Left::kNone;
        const int fd = ReadProvenJournal(dir, name, kMagic, &text, &left);
        if (fd < 0) {
            // A live export's, or nothing the writer can prove it made: left as it is.
            if (left == Left::kForeign) LogLeft(base + name, "not a journal of an export's stage");
            if (left == Left::kUndecided)
                LogLeft(base + name, "no lock here, and nothing tells whether its export still runs");
            if (left == Left::kUnseen) LogLeft(base + name, UnseenWriterText().c_str());
            continue;
        }
        std::vector<Entry> records;
        bool reachable = Reader(text).Read(&records);
        for (const Entry &e : records) {
            // A link or a file on the way to a path it names refuses the journal whole.
            std::string leaf;
            const int parent = e.path.empty() ? -2 : OpenParentBeneath(dir, e.path, &leaf);
            if (parent >= 0) ::close(parent);
            else if (parent == -1 && (errno == ELOOP || errno == ENOTDIR)) reachable = false;
        }
        if (!reachable) {
            LogLeft(base + name, "a journal that does not parse or names a file outside its folder");
            ::close(fd);
            continue;
        }
        const std::string stage = JournalBase(name) + std::string(kSuffix);
        Identity stageId;
        for (const Entry &e : records)
            if (e.kind == 'S') stageId = e.id;
        Beneath places(dir, stage, stageId);
        // The output's further hidden name, where a kill came between its link and its
        // rename, names the output's file: no lock tells it a killed export's.
        std::vector<Identity> output;
        for (const Entry &e : records)
            if (e.kind == 'O') output.push_back(e.id);
        if (Undo(records, places, [](unsigned long long n) { return std::to_string(n); }) &&
            RemoveHiddenNamesOf(dir, output)) {
            // The stage it made, by its identity; without one recorded, only an empty folder
            // (made, not yet recorded).
            if (stageId.Known()) RemoveFolderTree(dir, stage, stageId);
            else if (!stageId.Known()) ::unlinkat(dir, stage.c_str(), AT_REMOVEDIR);
            if (IdentityAt(dir, name) == IdentityOfFd(fd)) ::unlinkat(dir, name.c_str(), 0);
        }
        ::close(fd);
    }
    ::close(dir);
}

}  // namespace zvfiles
