// The stage of an export's side files: made and locked in the output's folder, mirrored into
// that folder when the output is committed, undone from its journal when that fails or was
// cut short by a kill.
//
// A stage is the folder ".zv-<16 hex digits>.zvstage": "tree/" holds the files as the
// export's writers made them, "kept/<n>" the earlier files set aside during the publication
// and "journal" its records, each a kind letter, a path relative to the output's folder and
// a NUL: 'O' the output (its device and inode numbers and absolute path), 'D' a folder made,
// 'N' a file put where none was, 'K' an earlier file kept as "kept/<n>", n being the
// record's number. Each record is written before its step is taken, so that undoing the
// records from the last to the first puts back what the publication changed; a step a kill
// prevented has nothing to undo (a kept file that is not there, a new file still in the
// tree). Whether the output was committed is read from the file at its name: its own inode
// there means it was, and then nothing is undone.
#include "collections/export_stage.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

namespace zvcollections {

namespace {

constexpr std::string_view kPrefix = ".zv-";
constexpr std::string_view kSuffix = ".zvstage";
constexpr char kTree[] = "tree/";
constexpr char kKept[] = "kept/";
constexpr char kJournal[] = "journal";

std::atomic<void (*)(const char *)> g_stepHook{nullptr};

void Step(const char *step) {
    if (auto hook = g_stepHook.load()) hook(step);
}

bool IsStageName(std::string_view name) {
    return name.size() > kPrefix.size() + kSuffix.size() && name.substr(0, kPrefix.size()) == kPrefix &&
           name.substr(name.size() - kSuffix.size()) == kSuffix;
}

// A name no other stage has and no one can guess: 64 random bits.
std::string StageName() {
    unsigned long long bits = 0;
    if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
        static std::atomic<unsigned> counter{0};
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        bits = (static_cast<unsigned long long>(now.tv_nsec) << 32) ^ static_cast<unsigned long long>(now.tv_sec) ^
               (static_cast<unsigned long long>(::getpid()) << 16) ^ counter.fetch_add(1);
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", bits);
    return std::string(kPrefix) + text + std::string(kSuffix);
}

// A path relative to the output's folder as a record may hold it: not empty, not absolute,
// no "." or ".." part (a journal is read back only from a stage of this account's, but
// nothing it names may lie outside the folder).
bool SafeRelative(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = slash + 1;
    }
    return true;
}

std::string CurrentFolder() {
    char here[PATH_MAX];
    return ::getcwd(here, sizeof here) ? here : "";
}

// The records of a stage's journal.
std::vector<std::string> ReadJournal(const std::string &stage) {
    std::vector<std::string> records;
    const int fd = ::open((stage + "/" + kJournal).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return records;
    std::string text;
    char block[4096];
    for (ssize_t n; (n = ::read(fd, block, sizeof block)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(block, static_cast<size_t>(n));
    }
    ::close(fd);
    for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        records.push_back(text.substr(start, end - start));
    return records;
}

// Undoes the publication of these records of a stage's journal: base is the output's
// folder (ending in '/', or empty). Path operations only, no descriptor: it works where the
// system has none left to give.
void Undo(const std::vector<std::string> &records, const std::string &stage, const std::string &base) {
    // A committed output: the publication was complete.
    for (const std::string &r : records) {
        unsigned long long device = 0, inode = 0;
        int used = 0;
        if (r.empty() || r[0] != 'O' || std::sscanf(r.c_str() + 1, "%llu:%llu:%n", &device, &inode, &used) != 2)
            continue;
        struct stat st {};
        if (::lstat(r.c_str() + 1 + used, &st) == 0 && st.st_dev == device && st.st_ino == inode) return;
    }
    for (size_t i = records.size(); i-- > 0;) {
        const std::string &r = records[i];
        if (r.empty() || r[0] == 'O' || !SafeRelative(std::string_view(r).substr(1))) continue;
        const std::string final = base + r.substr(1);
        switch (r[0]) {
            case 'K': {
                const std::string kept = stage + "/" + kKept + std::to_string(i);
                struct stat st {};
                if (::lstat(kept.c_str(), &st) == 0) ::rename(kept.c_str(), final.c_str());
                break;
            }
            case 'N': {
                // Still in the tree: it was never put in place.
                struct stat st {};
                if (::lstat((stage + "/" + kTree + r.substr(1)).c_str(), &st) != 0 && errno == ENOENT)
                    ::unlink(final.c_str());
                break;
            }
            case 'D': ::rmdir(final.c_str()); break;
            default: break;
        }
    }
}

// Removes a stage's folder with all it holds, links not followed.
void RemoveStage(const std::string &stage) {
    std::error_code ec;
    std::filesystem::remove_all(stage, ec);
}

}  // namespace

namespace testing {
void SetStageStepHook(void (*hook)(const char *step)) { g_stepHook = hook; }
}  // namespace testing

ExportStage::~ExportStage() { Discard(); }

void ExportStage::Name(const std::string &folder) {
    Discard();
    folder_ = folder;
    stage_ = folder_ + StageName();
    tree_ = stage_ + "/" + kTree;
}

int ExportStage::Make() {
    if (stage_.empty()) return EINVAL;
    RemoveStaleStages(folder_);
    // The stage is this account's alone until its files are put in place.
    if (::mkdir(stage_.c_str(), 0700) != 0) return errno;
    const int fd = ::open(stage_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        ::rmdir(stage_.c_str());
        return error;
    }
    ::flock(fd, LOCK_EX | LOCK_NB);  // a sweep passes over a stage whose export lives
    lock_ = fd;
    Step("made");
    for (const char *part : {kTree, kKept})
        if (::mkdir((stage_ + "/" + part).c_str(), 0700) != 0) {
            const int error = errno;
            Discard();
            return error;
        }
    return 0;
}

std::string ExportStage::Staged(const std::string &path) const {
    if (tree_.empty()) return path;
    if (folder_.empty()) return path.empty() || path.front() == '/' ? path : tree_ + path;
    return path.compare(0, folder_.size(), folder_) == 0 ? tree_ + path.substr(folder_.size()) : path;
}

int ExportStage::Record(char kind, const std::string &relative, size_t *index) {
    std::string record(1, kind);
    record += relative;
    record += '\0';
    for (size_t done = 0; done < record.size();) {
        const ssize_t n = ::write(journal_, record.data() + done, record.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<size_t>(n);
    }
    if (index) *index = records_.size();
    records_.push_back(record.substr(0, record.size() - 1));
    Step("record");
    return 0;
}

int ExportStage::PublishEntry(const std::string &relative, bool folder) {
    const std::string final = folder_ + relative;
    struct stat st {};
    if (folder) {
        // A folder that is there (or a link to one) takes the files as it is.
        if (::stat(final.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
        if (errno != ENOENT) return errno;
        if (const int error = Record('D', relative, nullptr)) return error;
        if (::mkdir(final.c_str(), 0777) != 0) return errno;
        Step("made folder");
        return 0;
    }
    const std::string staged = tree_ + relative;
    if (::lstat(final.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return EISDIR;
        // The earlier file is kept under a second name until the output is committed.
        size_t index = 0;
        if (const int error = Record('K', relative, &index)) return error;
        if (::link(final.c_str(), (stage_ + "/" + kKept + std::to_string(index)).c_str()) != 0) return errno;
        Step("kept");
    } else if (errno != ENOENT) {
        return errno;
    } else if (const int error = Record('N', relative, nullptr)) {
        return error;
    }
    if (::rename(staged.c_str(), final.c_str()) != 0) return errno;
    Step("renamed");
    return 0;
}

int ExportStage::PublishFolder(const std::string &relative) {
    DIR *dir = ::opendir((tree_ + relative).c_str());
    if (!dir) return errno;
    std::vector<std::pair<std::string, bool>> entries;
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::lstat((tree_ + relative + name).c_str(), &st) != 0) continue;
        // A temporary a writer left while failing is no file of the export.
        if (!S_ISDIR(st.st_mode) && zvfiles::IsTemporaryName(name)) continue;
        entries.emplace_back(relative + name, S_ISDIR(st.st_mode));
    }
    ::closedir(dir);
    for (const auto &[path, folder] : entries) {
        // A folder the export left empty (the "_files" folder of an export without pictures
        // or attachments) holds nothing to put in place and is not made: an empty folder
        // made beside the output would outlast a kill that came before its removal.
        std::error_code ec;
        if (folder && std::filesystem::is_empty(tree_ + path, ec)) continue;
        if (const int error = PublishEntry(path, folder)) {
            failed_ = folder_ + path;
            return error;
        }
        if (folder)
            if (const int error = PublishFolder(path + "/")) return error;
    }
    return 0;
}

int ExportStage::Publish(zvfiles::WholeFile &output) {
    failed_.clear();
    if (!Active()) return output.Commit();
    journal_ = ::open((stage_ + "/" + kJournal).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    int error = journal_ < 0 ? errno : 0;
    // The output's file, by the inode it keeps when renamed into place (a file written
    // directly, a device or a pipe, has no commit to look for).
    struct stat st {};
    if (!error && output.WritePath() != output.Path() && ::fstat(output.Descriptor(), &st) == 0) {
        std::string path = output.Path();
        if (path.empty() || path.front() != '/') path = CurrentFolder() + "/" + path;
        char numbers[48];
        std::snprintf(numbers, sizeof numbers, "%llu:%llu:", static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        error = Record('O', numbers + path, nullptr);
    }
    if (error) failed_ = stage_;
    if (!error) error = PublishFolder("");
    Step("published");
    if (!error) {
        error = output.Commit();
        Step("committed");
    } else {
        output.Discard();
    }
    if (error) {
        Undo(records_, stage_, folder_);
        // Undone: a later sweep of a stage left behind has nothing to undo again.
        ::unlink((stage_ + "/" + kJournal).c_str());
    }
    Discard();
    return error;
}

void ExportStage::Discard() {
    if (journal_ >= 0) ::close(journal_);
    journal_ = -1;
    records_.clear();
    if (lock_ < 0) return;
    RemoveStage(stage_);
    ::close(lock_);
    lock_ = -1;
}

void RemoveStaleStages(const std::string &folder) {
    DIR *dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    const std::string base = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    std::vector<std::string> stages;
    while (const dirent *entry = ::readdir(dir))
        if (IsStageName(entry->d_name)) stages.push_back(base + entry->d_name);
    ::closedir(dir);
    for (const std::string &stage : stages) {
        const int fd = ::open(stage.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // Another account's stage is not this export's to undo; a live export holds its lock.
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            Undo(ReadJournal(stage), stage, base);
            RemoveStage(stage);
        }
        ::close(fd);
    }
}

}  // namespace zvcollections
