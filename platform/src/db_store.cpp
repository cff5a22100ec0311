// A database's store: opening its file (and the file put at the path since), the log beside
// it, the move to the current layout, creating a database and its info. Its notes, its
// objects and the design notes it keeps are in files of their own (db_store_*.cpp).
#include "db_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "db_store_sql.h"
#include "handles.h"
#include "store_syscalls.h"
#include "text_util.h"
#include "zvp/addin.h"
#include "zvp/object.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"
#include "zvp/time.h"

namespace zvp {

namespace {

constexpr int kSchemaVersion = 2;

// The schema of version 2, in two parts: the items' table and indexes, which the move
// from version 1 makes again, and the rest. Static text: nothing from outside ever
// reaches it.
constexpr const char *kSchema = R"SQL(
CREATE TABLE dbinfo(
  id INTEGER PRIMARY KEY CHECK (id = 1),
  title TEXT NOT NULL DEFAULT '',
  categories TEXT NOT NULL DEFAULT '',
  class TEXT NOT NULL DEFAULT '',
  design_class TEXT NOT NULL DEFAULT '',
  replica_id BLOB NOT NULL,
  database_id BLOB NOT NULL,
  default_form INTEGER NOT NULL DEFAULT 0,
  default_view INTEGER NOT NULL DEFAULT 0,
  next_note_id INTEGER NOT NULL DEFAULT 256
);
CREATE TABLE notes(
  id INTEGER PRIMARY KEY,
  unid BLOB NOT NULL UNIQUE,
  sequence INTEGER NOT NULL,
  sequence_time BLOB NOT NULL,
  class INTEGER NOT NULL,
  modified BLOB NOT NULL,
  modified_key INTEGER NOT NULL,
  stub INTEGER NOT NULL DEFAULT 0,
  flags INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX notes_modified ON notes(modified_key);
CREATE TABLE objects(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  class INTEGER NOT NULL,
  privileges INTEGER NOT NULL,
  compression INTEGER NOT NULL DEFAULT 0,
  data BLOB NOT NULL
);
CREATE TABLE note_objects(
  note_id INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  object_id INTEGER NOT NULL,
  PRIMARY KEY (note_id, object_id)
) WITHOUT ROWID;
CREATE INDEX note_objects_object ON note_objects(object_id);
)SQL";

// Items live in an ordinary rowid table found through a unique index on (note, sequence).
// Version 1 kept them in a table without row ids keyed the same way, where every value lay
// in the search tree itself: values over about a kilobyte spilled into overflow pages that
// every key search read. The version is the file's.
constexpr const char *kItemsSchema = R"SQL(
CREATE TABLE items(
  note_id INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  name TEXT NOT NULL,
  flags INTEGER NOT NULL,
  type INTEGER NOT NULL,
  value BLOB NOT NULL
);
CREATE UNIQUE INDEX items_note ON items(note_id, seq);
CREATE INDEX items_name ON items(name COLLATE NOCASE);
PRAGMA user_version = 2;
)SQL";

// Version 1 to 2: the old table set aside, the new one made, the items copied over in note
// order. Run in one write transaction once that transaction has found the file still of
// version 1 (another process may have moved it meanwhile).
constexpr const char *kItemsSetAside = R"SQL(
ALTER TABLE items RENAME TO items_v1;
DROP INDEX items_name;
)SQL";
constexpr const char *kItemsCopied = R"SQL(
INSERT INTO items(note_id, seq, name, flags, type, value)
  SELECT note_id, seq, name, flags, type, value FROM items_v1 ORDER BY note_id, seq;
DROP TABLE items_v1;
)SQL";

// A failure of the system (storage, descriptors, memory) behind a file that could not be
// opened or read: its own text names the cause, whatever the file holds or its modes allow.
bool SystemCause(int error) {
    return error == EIO || error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOSPC ||
           error == EDQUOT;
}

// The status of an open of the file itself that failed with error: a file that is gone is
// missing; any other failure is said by the system's text.
STATUS OpenFailure(int error) { return error == ENOENT ? ERR_NOEXIST : OSStatusFromErrno(error); }

// Registers vfs as a storage interface named name that opens files through open and makes
// every other call as the platform's own interface does (kept in *base): true when done.
bool RegisterOpeningVfs(sqlite3_vfs *vfs, const char *name,
                        int (*open)(sqlite3_vfs *, const char *, sqlite3_file *, int, int *), sqlite3_vfs **base) {
    *base = sqlite3_vfs_find(nullptr);
    if (!*base) return false;
    *vfs = **base;
    vfs->zName = name;
    vfs->pNext = nullptr;
    vfs->xOpen = open;
    return sqlite3_vfs_register(vfs, 0) == SQLITE_OK;
}

// The storage opens a file that it cannot open for writing for reading instead, and says
// no more. The stores' connections go through a storage interface of their own that keeps
// why (the system's error of that open, still in errno as the storage's open returns: only
// calls that succeeded came after it), so that a write to a file whose modes let this
// process write it names the failure that left it read-only.
constexpr char kStoreVfs[] = "zvp-store";
sqlite3_vfs *gStoreBase = nullptr;
thread_local int tReadOnlyErrno = 0;

// The descriptor of the database file the last open through that interface on this thread
// opened, -1 when it opened none (the storage took one it kept from an earlier connection).
thread_local int tMainDescriptor = -1;

int OpenForStore(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags) {
    int out = 0;
    int opened = -1;
    const bool main = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    if (main) KeepOpenedDescriptor(&opened);
    const int rc = gStoreBase->xOpen(gStoreBase, name, file, flags, &out);
    const int error = errno;
    if (main) {
        KeepOpenedDescriptor(nullptr);
        tMainDescriptor = rc == SQLITE_OK ? opened : -1;
    }
    if (rc == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB) && (flags & SQLITE_OPEN_READWRITE) &&
        (out & SQLITE_OPEN_READONLY))
        tReadOnlyErrno = error;
    if (outFlags) *outFlags = out;
    return rc;
}

// The name of that interface, or nullptr (the storage's own) where it cannot be registered.
const char *StoreVfs() {
    CountStorageSystemCalls();
    static sqlite3_vfs store;
    static const bool ready = RegisterOpeningVfs(&store, kStoreVfs, OpenForStore, &gStoreBase);
    return ready ? kStoreVfs : nullptr;
}

struct Registry {
    std::unordered_map<std::string, std::weak_ptr<DbStore>> open;
};

Registry &TheRegistry() {
    static Registry *r = new Registry;
    return *r;
}

std::string RealPath(const std::string &path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return buf;
    return path;
}

}  // namespace


DbStore::~DbStore() {
    // A connection inherited through fork() belongs to the parent: leave it alone.
    if (pid_ != CurrentProcess()) return;
    if (db_ && FileAt(path_) != file_) LetGo();
    CloseConnection();
}

DbStore::FileId DbStore::ConnectedFile() const {
    struct stat sb {};
    if (!db_ || mainFd_ < 0 || ::fstat(mainFd_, &sb) != 0) return {};
    return {sb.st_dev, sb.st_ino};
}

DbStore::FileId DbStore::FileAt(const std::string &path) {
    struct stat sb {};
    if (StoreStat(path.c_str(), &sb) != 0) return {};
    return {sb.st_dev, sb.st_ino};
}

void DbStore::LetGo() {
    // The storage moves a file's log into it, and removes the log, as the last connection
    // closes only while the file is still the one at its path. Here it is not, yet the log
    // lies beside the path: whoever opened the path next would read the new file through
    // it, and the next to close it would move it into the new file. So the log is emptied
    // into its own file first (a reader's log is the owner's to move).
    if (db_ && !unchanging_ && sqlite3_db_readonly(db_, "main") == 0)
        sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    CloseConnection();
}

void DbStore::CloseConnection() {
    EndObjectReading();
    mainFd_ = -1;
    designNotesKept_ = false;
    designNotes_.clear();
    for (auto &e : stmts_) sqlite3_finalize(e.second);
    stmts_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    if (guard_ >= 0) ::close(guard_);  // ends its read lock
    guard_ = -1;
    unchanging_ = false;
}

sqlite3_stmt *DbStore::Prepare(const char *sql) {
    if (!db_) return nullptr;  // no file to read (see Watch): every call fails
    auto it = stmts_.find(sql);
    if (it != stmts_.end()) return it->second;
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return nullptr;
    }
    stmts_.emplace(sql, st);
    return st;
}

namespace {
// The store whose call this thread runs (its lock held), for the storage's look at a file.
thread_local DbStore *tCalling = nullptr;
}  // namespace

DbStore::Held::Held(DbStore &s, Kind kind) : lock_(s.mu_), previous_(tCalling) {
    tCalling = &s;
    s.BeginCall(kind);
}

DbStore::Held::~Held() { tCalling = previous_; }

DbStore::Held DbStore::Lock() { return Held(*this, Held::kCall); }

DbStore::Held DbStore::ReadLock() { return Held(*this, Held::kRead); }

DbStore::Held DbStore::WriteLock() { return Held(*this, Held::kWrite); }

void DbStore::BeginCall(Held::Kind kind) {
    // A call that is no read of an object ends a read in pieces: nothing else runs while its
    // handle holds a read of the file (a write would find it, and another's snapshot).
    if (kind != Held::kObjectRead) EndObjectReading();
    // Within another's transaction (a write that reads the note's header): its file.
    if (db_ && !sqlite3_get_autocommit(db_)) return;
    // Once per transaction: a read whose file's descriptor is known checks as it begins.
    if ((kind == Held::kRead || kind == Held::kObjectRead) && db_ && !unchanging_ && mainFd_ >= 0) {
        checked_ = replaced_ = false;
        return;
    }
    Watch();
    checked_ = true;
    replaced_ = false;
    if (kind != Held::kWrite || !db_) return;
    // The store's own write: the design notes kept are read again after it.
    designNotesKept_ = false;
    if (layoutMovePending_) {
        layoutMovePending_ = false;
        MigrateToVersion2();
    }
    if (designIndexPending_) {
        designIndexPending_ = false;
        if (AddDesignIndex())
            AddInLogMessageText("Database %s: the index of design notes added with its first write (earlier versions "
                                "of the program read and write it as before)",
                                0, path_.c_str());
    }
}

bool DbStore::ReadsAnotherFile() {
    if (checked_) return replaced_;
    checked_ = true;
    replaced_ = pid_ == CurrentProcess() && db_ && FileAt(path_) != file_;
    return replaced_;
}

void DbStore::ReadFromPath() {
    Watch();
    checked_ = true;
    replaced_ = false;
}

bool DbStore::AnswerFstat(int fd, struct stat *out, int *rc) {
    DbStore *s = tCalling;
    if (!s || s->checked_ || fd != s->mainFd_ || !s->db_ || s->pid_ != CurrentProcess()) return false;
    s->checked_ = true;
    struct stat at {};
    if (StoreStat(s->path_.c_str(), &at) == 0 && FileId{at.st_dev, at.st_ino} == s->file_) {
        // The file at the path is the one the descriptor reads, looked at after the read
        // began: its size is the one asked for.
        *out = at;
        *rc = 0;
        return true;
    }
    s->replaced_ = true;
    return false;
}


STATUS DbStore::Fail(int rc, const char *what) {
    if (!db_) return lost_ ? lost_ : ERR_IO;
    STATUS st = StatusOf(rc);
    if (st == NOERROR) st = ERR_IO;
    // A file opened for reading only because the system failed its open for writing: the
    // write is refused for that failure.
    if (st == ERR_DB_NOT_WRITABLE && read_only_errno_) st = OSStatusFromErrno(read_only_errno_);
    if (st == ERR_IO || st == ERR_NOT_DATABASE)
        AddInLogMessageText("Database %s: %s failed (%s)", st, path_.c_str(), what, sqlite3_errmsg(db_));
    return st;
}

bool HasLog(const std::string &path) {
    struct stat st {};
    return StoreStat((path + "-wal").c_str(), &st) == 0;
}

namespace {

// A file this process may not read: its open fails for want of permission, not of a file.
bool Unreadable(const std::string &path) { return ::access(path.c_str(), R_OK) != 0 && errno == EACCES; }

// A file this process may read but not write, or whose folder it may not write: even its
// reading needs the log files beside it (made in the folder, written by every reader),
// which it cannot make or write.
bool MayNotWrite(const std::string &p) { return ::access(p.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS); }

std::string FolderOfFile(const std::string &path) {
    const std::filesystem::path file(path);
    return file.has_parent_path() ? file.parent_path().string() : ".";
}

bool NotWritable(const std::string &path) { return MayNotWrite(path) || MayNotWrite(FolderOfFile(path)); }

// The file's write-ahead log beside it holds changes not yet in the file itself.
bool HasPendingLog(const std::string &path) {
    struct stat st {};
    return StoreStat((path + "-wal").c_str(), &st) == 0 && st.st_size > 0;
}


// A log with changes beside the file that this process can never read: the log or its index
// may not be read, or there is no index and the folder may not be written to make one. Its
// owner's account alone reads the file until the log is moved into it.
bool LogOfAnother(const std::string &path) {
    if (!HasPendingLog(path)) return false;
    if (::access((path + "-wal").c_str(), R_OK) != 0) return true;
    const std::string index = path + "-shm";
    if (::access(index.c_str(), F_OK) != 0) return errno == ENOENT && MayNotWrite(FolderOfFile(path));
    return ::access(index.c_str(), R_OK) != 0;
}

// A log with changes beside the file that this process may not read whatever its owner
// does next: the log or its index may not be read. (A log without its index, in a folder
// this process may not write, may be that of a writer closing the file, which removes the
// index just before the log.)
bool UnreadableLog(const std::string &path) {
    if (!HasPendingLog(path)) return false;
    if (::access((path + "-wal").c_str(), R_OK) != 0) return true;
    const std::string index = path + "-shm";
    return ::access(index.c_str(), F_OK) == 0 && ::access(index.c_str(), R_OK) != 0;
}

// The file's header marks it as kept in log mode (the storage's write-ahead log).
bool InLogMode(int fd) {
    unsigned char versions[2] = {};
    return ::pread(fd, versions, sizeof versions, 18) == static_cast<ssize_t>(sizeof versions) && versions[0] == 2 &&
           versions[1] == 2;
}

// The storage's lock bytes of a file: readers hold read locks in this range, and a
// process that checkpoints its log into the file as it closes it needs the whole range.
constexpr off_t kSharedLockFirst = 0x40000000 + 2;
constexpr off_t kSharedLockSize = 510;

// Takes a read lock on the storage's shared range through `fd`, as a reader of the storage
// does, waiting a moment for a writer that holds it whole. The lock belongs to the open
// file, so no other descriptor of this process on the file ends it.
bool TakeReadLock(int fd, int waitMs) {
    struct flock lk {};
    lk.l_type = F_RDLCK;
    lk.l_whence = SEEK_SET;
    lk.l_start = kSharedLockFirst;
    lk.l_len = kSharedLockSize;
    for (int waited = 0;; waited += 5) {
        if (::fcntl(fd, F_OFD_SETLK, &lk) == 0) return true;
        if ((errno != EAGAIN && errno != EACCES) || waited >= waitMs) return false;
        ::usleep(5000);
    }
}

// The name of the file seen by the storage's log files would pass the file system's limit.
bool CompanionNameTooLong(const std::string &path) {
    const long most = ::pathconf(FolderOfFile(path).c_str(), _PC_NAME_MAX);
    return most > 0 && std::filesystem::path(path).filename().string().size() + std::strlen("-wal") >
                           static_cast<size_t>(most);
}

// The disk of the file's folder has no room left for this process.
bool DiskFull(const std::string &path) {
    struct statvfs fs {};
    return ::statvfs(FolderOfFile(path).c_str(), &fs) == 0 && fs.f_blocks > 0 && fs.f_bavail == 0;
}

// The storage's name for the file opened as unchanging: read without locks and without the
// log's index, which a reader otherwise keeps in a file beside the database. Every byte of
// the path but the plain ones is escaped, so that no part of it reads as a parameter.
std::string ImmutableUri(const std::string &path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(kHex[c >> 4]);
            uri.push_back(kHex[c & 15]);
        }
    }
    return uri + "?immutable=1";
}

// Why the first read of an opened file failed (rc: the storage's result; sysErrno: the
// system's error behind it, 0 when none).
STATUS FirstReadFailure(const std::string &path, int rc, int sysErrno) {
    if (Unreadable(path)) return ERR_ACCESS_DENIED;
    const STATUS status = StatusOf(rc);
    if (status == ERR_LOCKED) return ERR_LOCKED;
    if ((rc & 0xFF) == SQLITE_NOTADB || (rc & 0xFF) == SQLITE_CORRUPT) return ERR_NOT_DATABASE;
    // The reading of a file in log mode makes and writes the files beside it first.
    if (sysErrno == ENOSPC || (rc & 0xFF) == SQLITE_FULL || DiskFull(path)) return ERR_DISK_FULL;
    if (sysErrno == ENAMETOOLONG || CompanionNameTooLong(path)) return ERR_NAME_TOO_LONG;
    // The system's error of a file that did not open or read (the storage keeps it for
    // those failures alone).
    const int failed = rc & 0xFF;
    const int error = failed == SQLITE_CANTOPEN || failed == SQLITE_IOERR ? sysErrno : 0;
    if (SystemCause(error)) return OSStatusFromErrno(error);
    // A journal of an unfinished write that only its writer's account may roll back is
    // such a log as well.
    if (NotWritable(path))
        return LogOfAnother(path) || rc == SQLITE_READONLY_ROLLBACK ? ERR_LOG_OF_ANOTHER : ERR_DB_NOT_WRITABLE;
    // Neither the file's content nor its modes: the system's error says why.
    return error ? OSStatusFromErrno(error) : ERR_NOT_DATABASE;
}

// The same of the file at the path; a zero stamp when it cannot be read.
template <class Stamp>
Stamp StampOf(const std::string &path) {
    struct stat st {};
    return StoreStat(path.c_str(), &st) == 0 ? StampOfStatus<Stamp>(st) : Stamp{};
}

// A database is built under "<path>.creating-XXXXXX" (with SQLite's "-wal" and "-shm"
// beside it while it is open); its creator holds a lock on that file until it is done.
constexpr char kCreatingMark[] = ".creating-";
// How old a build file must be before it counts as left behind: a creator that has just
// made its file may not hold the lock on it yet.
constexpr time_t kStaleCreationSeconds = 10;

// Removes what a creation of this path that did not end left behind (a process killed
// while it built the database): build files no one holds the lock of.
void RemoveStaleCreations(const std::string &path) {
    const std::filesystem::path target(path);
    const std::string prefix = target.filename().string() + kCreatingMark;
    std::error_code ec;
    std::filesystem::directory_iterator folder(target.has_parent_path() ? target.parent_path() : ".", ec);
    if (ec) return;
    std::set<std::string> builds;  // the main build files, by name
    for (const auto &entry : folder) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        std::string main = name;
        for (const char *suffix : {"-wal", "-shm", "-journal"})
            if (main.size() > prefix.size() + std::strlen(suffix) &&
                main.compare(main.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
                main.resize(main.size() - std::strlen(suffix));
        builds.insert(main);
    }
    const time_t now = ::time(nullptr);
    for (const std::string &main : builds) {
        const std::string file = (target.parent_path() / main).string();
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            struct stat st {};
            const bool stale = ::fstat(fd, &st) == 0 && now - st.st_mtime >= kStaleCreationSeconds &&
                               ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            ::close(fd);
            if (!stale) continue;
        }
        for (const char *suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((file + suffix).c_str());
    }
}

// Paths whose leftovers this process has looked for on opening them.
std::unordered_set<std::string> &CleanedPaths() {
    static auto *paths = new std::unordered_set<std::string>;
    return *paths;
}

}  // namespace

// A log beside the file, empty or not: a process has the database open for writing, or
// one that had it left its log.
STATUS DbStore::Open(const std::string &path, std::shared_ptr<DbStore> *out) {
    struct stat sb {};
    // A file behind a folder this process may not enter is no missing file.
    if (::stat(path.c_str(), &sb) != 0) return errno == EACCES ? ERR_ACCESS_DENIED : ERR_NOEXIST;
    if (!S_ISREG(sb.st_mode)) return ERR_NOT_DATABASE;
    std::string key = RealPath(path);
    std::shared_ptr<DbStore> kept;
    {
        std::lock_guard<std::recursive_mutex> lock(LayerMutex());
        if (CleanedPaths().insert(key).second) RemoveStaleCreations(path);
        auto it = TheRegistry().open.find(key);
        if (it != TheRegistry().open.end()) kept = it->second.lock();
    }
    if (kept && kept->pid_ == CurrentProcess()) {
        // The path's store, which lets go of a file since replaced at the path (renamed away,
        // another put in its place) before anything reads the new one. Outside the layer's
        // lock: a call on a store may log, which takes that lock.
        auto hold = kept->Lock();
        if (kept->db_ && kept->file_ == FileId{sb.st_dev, sb.st_ino}) {
            *out = kept;
            return NOERROR;
        }
    }
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    std::shared_ptr<DbStore> s(new DbStore);
    s->path_ = path;
    s->pid_ = CurrentProcess();
    s->file_ = {sb.st_dev, sb.st_ino};
    if (const STATUS st = s->Attach()) return st;
    // The file the connection opened, which another renamed over the path may have replaced
    // since the look at the path.
    if (const FileId opened = s->ConnectedFile(); opened != FileId{}) s->file_ = opened;
    TheRegistry().open[key] = s;
    *out = std::move(s);
    return NOERROR;
}

STATUS DbStore::Attach() {
    int64_t version = 0;
    bool opened = false;
    const int rc = Connect(&version, &opened);
    if (!opened || open_errno_) {
        if (Unreadable(path_)) return ERR_ACCESS_DENIED;
        if (open_errno_) return OpenFailure(open_errno_);
        return StatusOf(rc) == ERR_NOEXIST ? ERR_NOEXIST : ERR_IO;
    }
    if (rc != SQLITE_OK) return FirstReadFailure(path_, rc, failure_errno_);
    if (version > kSchemaVersion) {
        AddInLogMessageText("Database %s was made by a newer version of the program (storage layout %lld; this "
                            "version reads layouts up to %d)",
                            ERR_NOT_DATABASE, path_.c_str(), static_cast<long long>(version), kSchemaVersion);
        return ERR_NOT_DATABASE;
    }
    if (version < 1) return ERR_NOT_DATABASE;
    // A file of version 1 moves to the current layout with the first write of a process that
    // may write it; until then (and in a process that may only read it) it is read on its old
    // layout, whose queries are the same, and its bytes stay as they are.
    const bool writable = sqlite3_db_readonly(db_, "main") == 0;
    layoutMovePending_ = version == 1 && writable;
    designIndexPending_ = writable && !designIndex_;
    return NOERROR;
}

int DbStore::Connect(int64_t *version, bool *opened) {
    HookStorageFstat(&DbStore::AnswerFstat);
    CloseConnection();
    *opened = false;
    failure_errno_ = open_errno_ = read_only_errno_ = 0;
    tReadOnlyErrno = 0;
    // Every open goes through the stores' interface, which tells the descriptor of the file
    // opened: the connection holds it open until it closes, so no other file takes its number.
    // The connection is used under the store's lock alone (one user at a time), so it takes
    // no lock of its own on each of the storage's calls (every column read would take one).
    const auto open = [&](const std::string &name, int flags) {
        tMainDescriptor = -1;
        const int result = sqlite3_open_v2(name.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, StoreVfs());
        mainFd_ = result == SQLITE_OK ? tMainDescriptor : -1;
        return result;
    };
    int rc = open(path_, SQLITE_OPEN_READWRITE);
    if (rc != SQLITE_OK) {
        // A file this process may only read is still opened, for reading.
        CloseConnection();
        rc = open(path_, SQLITE_OPEN_READONLY);
        if (rc != SQLITE_OK) {
            const int error = db_ ? sqlite3_system_errno(db_) : 0;
            CloseConnection();
            if (error != ENOENT) open_errno_ = error;  // why, where the system says so
            return rc;
        }
    } else if (tReadOnlyErrno && !NotWritable(path_)) {
        // Opened for reading only although its modes let it be written: the system failed
        // the open for writing.
        read_only_errno_ = tReadOnlyErrno;
    }
    *opened = true;
    const auto firstRead = [&] {
        const int result = ReadVersion(version);
        if (result != SQLITE_OK) failure_errno_ = sqlite3_system_errno(db_);
        return result;
    };
    rc = firstRead();
    const int failed = rc & 0xFF;
    if (failed == SQLITE_OK || failed == SQLITE_NOTADB || failed == SQLITE_CORRUPT || failed == SQLITE_LOCKED ||
        !NotWritable(path_))
        return rc;
    // A reader that may not write the file or its folder cannot make the log's index beside
    // it. While a log is there the owner may be writing: the file is read through the log,
    // with the storage's locks, whose index the reader then maps for reading only. As the
    // owner starts or ends the index may not be ready for such a reader (a writer closing
    // the file removes the index before the log): it tries again for a while.
    const auto started = std::chrono::steady_clock::now();
    const auto late = [&] {
        return std::chrono::steady_clock::now() - started > std::chrono::milliseconds(kLogReadyWaitMs);
    };
    for (;;) {
        // Whether the last look found a log. A read that failed with none there goes on to
        // read the file alone below, which looks again once it holds its lock: a log that
        // shows only after that look (a writer opening the file just then) is read through
        // from there, never taken for a refusal of the file.
        bool logSeen = true;
        while (rc != SQLITE_OK && (logSeen = HasLog(path_)) && !UnreadableLog(path_) && !late()) {
            ::usleep(20 * 1000);
            CloseConnection();
            if (open(path_, SQLITE_OPEN_READONLY) != SQLITE_OK) continue;
            rc = firstRead();
        }
        if (rc == SQLITE_OK || (logSeen && HasPendingLog(path_))) return rc;
        // No log holds changes: a file in log mode is then the whole database. It is read
        // as unchanging, which needs nothing beside it, while a read lock on it keeps a
        // log that shows there until this store connects again (a writer removes its log
        // only as it closes the file holding all of its locks); a log that shows (a writer
        // came) ends this reading, also within a read (Steadily), and so does another file
        // at the path (Watch). A file in the other mode failed for another cause (a journal
        // of an unfinished write only its writer may roll back): it stays unread.
        CloseConnection();
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            open_errno_ = errno;
            return rc;
        }
        if (!InLogMode(fd)) {
            ::close(fd);
            return rc;
        }
        if (TakeReadLock(fd, kBusyTimeoutMs) && !HasLog(path_)) {
            const FileStamp stamp = StampOf<FileStamp>(path_);
            if (open(ImmutableUri(path_), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI) != SQLITE_OK) {
                ::close(fd);
                const int error = db_ ? sqlite3_system_errno(db_) : 0;
                CloseConnection();
                if (error) open_errno_ = error;
                return rc;
            }
            // The lock holds the file read only if both opens found the same file at the path
            // (another may have been renamed over it between them): else they open again.
            // (Where the storage did not tell which descriptor it opened, as before.)
            struct stat locked {};
            const FileId opened = ConnectedFile();
            if (opened == FileId{} || (::fstat(fd, &locked) == 0 && FileId{locked.st_dev, locked.st_ino} == opened)) {
                stamp_ = stamp;
                guard_ = fd;
                break;
            }
            CloseConnection();
        }
        ::close(fd);
        // A writer came meanwhile: its log is read from now on.
        if (late()) return SQLITE_BUSY;
        rc = SQLITE_BUSY;
    }
    unchanging_ = true;
    rc = firstRead();
    if (rc != SQLITE_OK) CloseConnection();
    return rc;
}

void DbStore::Watch() {
    if (pid_ != CurrentProcess()) return;
    const FileId at = FileAt(path_);
    if (at != file_) {
        // Another file at the path (renamed over it, or put back), or none: this store lets
        // go of its file before anything reads the new one, and reads the new one.
        info_kept_ = false;
        LetGo();
        file_ = at;
        ++generation_;
    } else if (db_) {
        if (!unchanging_ || (!HasLog(path_) && StampOf<FileStamp>(path_) == stamp_)) return;
        // Read as unchanging until now, and a writer came: its log is read from now on.
        info_kept_ = false;
        CloseConnection();
    }
    // Connects (again) to the file at the path; while that fails, every call fails and the
    // next one tries again.
    const STATUS was = lost_;
    lost_ = file_ == FileId{} ? ERR_NOEXIST : Attach();
    if (lost_ == NOERROR) {
        // Another file renamed over the path since the look at it: the one opened is read.
        if (const FileId opened = ConnectedFile(); opened != FileId{} && opened != file_) {
            file_ = opened;
            ++generation_;
        }
        return;
    }
    CloseConnection();
    if (lost_ != was && lost_ != ERR_NOEXIST)
        AddInLogMessageText("Database %s: reading it again after a change failed", lost_, path_.c_str());
}

int DbStore::ReadVersion(int64_t *version) {
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_exec(db_, "PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    {
        Statement q(*this, "PRAGMA user_version");
        if (!q.ok()) return sqlite3_extended_errcode(db_);
        const int step = q.Step();
        if (step != SQLITE_ROW) return step;
        *version = q.ColInt(0);
    }
    Statement index(*this, "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?");
    index.Text(1, kDesignIndexName);
    const int step = index.Step();
    if (step != SQLITE_ROW && step != SQLITE_DONE) return step;
    designIndex_ = step == SQLITE_ROW;
    return SQLITE_OK;
}

namespace {

// How long after a failed move of a file to the current layout its opens leave it as it
// is: the move copies every item, and what made it fail (a full disk) seldom passes within
// minutes. The time of the failure is kept in the file, in a table older builds never read.
constexpr int64_t kMoveRetrySeconds = 24 * 60 * 60;
constexpr const char *kMoveFailedSchema =
    "CREATE TABLE IF NOT EXISTS layout_move(id INTEGER PRIMARY KEY CHECK (id = 1), failed INTEGER NOT NULL)";

// Transient files of the move (the storage's journal of each statement, as big as the item
// data) are made beside the database, on the disk that must hold the moved file anyway,
// not in the system's temporary folder. A storage interface of its own, used only by the
// move's connection, names them; the folder is this thread's while it moves a file.
constexpr char kBesideVfs[] = "zvp-move";
sqlite3_vfs *gBaseVfs = nullptr;
// The names of the transient files, alive while the files are open (a deque keeps them in place).
thread_local std::deque<std::string> *tMoveFiles = nullptr;
thread_local const std::string *tMoveFolder = nullptr;

int OpenBeside(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags) {
    if (name || !tMoveFolder || !tMoveFiles)
        return gBaseVfs->xOpen(gBaseVfs, name, file, flags, outFlags);
    unsigned char random[8];
    sqlite3_randomness(sizeof random, random);
    static const char kHex[] = "0123456789abcdef";
    std::string path = *tMoveFolder + "/.zvp-move-";
    for (unsigned char c : random) {
        path.push_back(kHex[c >> 4]);
        path.push_back(kHex[c & 15]);
    }
    tMoveFiles->push_back(std::move(path));
    // Made anew and removed at once: the file lives only as long as it is open.
    return gBaseVfs->xOpen(gBaseVfs, tMoveFiles->back().c_str(), file,
                           flags | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE | SQLITE_OPEN_DELETEONCLOSE, outFlags);
}

bool BesideVfsReady() {
    static sqlite3_vfs beside;
    static const bool ready = RegisterOpeningVfs(&beside, kBesideVfs, OpenBeside, &gBaseVfs);
    return ready;
}

// The result of a move that found the file moved by another process meanwhile.
constexpr int kMovedMeanwhile = -1;

// Moves the items of a file of layout 1 to layout 2 in one transaction of a connection of
// its own; on failure the file stays as it was. *why: the storage's message.
int MoveItems(const std::string &path, std::string *why) {
    if (!BesideVfsReady()) {
        *why = "no storage interface for the move";
        return SQLITE_ERROR;
    }
    const std::string folder = FolderOfFile(path);
    std::deque<std::string> names;
    tMoveFolder = &folder;
    tMoveFiles = &names;
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, kBesideVfs);
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        rc = sqlite3_exec(db, "PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL; BEGIN IMMEDIATE", nullptr,
                          nullptr, nullptr);
    }
    if (rc == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        int64_t version = 0;
        if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            version = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        if (version != 1) rc = kMovedMeanwhile;
    }
    if (rc == SQLITE_OK) {
        const std::string move =
            std::string(kItemsSetAside) + kItemsSchema + kItemsCopied + "DROP TABLE IF EXISTS layout_move; COMMIT";
        rc = sqlite3_exec(db, move.c_str(), nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK && rc != kMovedMeanwhile) *why = db ? sqlite3_errmsg(db) : "out of memory";
    if (db && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);  // closes the transient files, while their names live
    tMoveFolder = nullptr;
    tMoveFiles = nullptr;
    return rc;
}

}  // namespace

void DbStore::MigrateToVersion2() {
    const int64_t now = static_cast<int64_t>(::time(nullptr));
    {
        // A table the file of layout 1 has only after a failed move.
        sqlite3_stmt *st = nullptr;
        int64_t failed = -1;
        if (sqlite3_prepare_v2(db_, "SELECT failed FROM layout_move WHERE id = 1", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            failed = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        if (failed >= 0 && failed <= now && now - failed < kMoveRetrySeconds) return;
    }
    std::string why;
    const int rc = MoveItems(path_, &why);
    if (rc == kMovedMeanwhile) return;
    if (rc == SQLITE_OK) {
        AddInLogMessageText("Database %s moved to storage layout %d: earlier versions of the program cannot open it",
                            0, path_.c_str(), kSchemaVersion);
        return;
    }
    // Another process writing it holds the file: the next open tries again.
    if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED) {
        AddInLogMessageText("Database %s: not moved to storage layout %d now (%s); it is used as it is", 0,
                            path_.c_str(), kSchemaVersion, why.c_str());
        return;
    }
    AddInLogMessageText("Database %s: its move to storage layout %d failed (%s); it is used as it is and the move is "
                        "tried again in a day",
                        0, path_.c_str(), kSchemaVersion, why.c_str());
    const std::string record = std::string(kMoveFailedSchema) +
                               "; INSERT OR REPLACE INTO layout_move(id, failed) VALUES (1, " + std::to_string(now) +
                               ")";
    sqlite3_exec(db_, record.c_str(), nullptr, nullptr, nullptr);
}

namespace {

// A new database's ID: its creation time, to the hundredth of a second. A database created
// in a hundredth whose ID this process has given already (or under a fixed test clock)
// takes the next free hundredth, so no two databases this process creates share an ID,
// which callers use to tell databases apart.
TIMEDATE NewDatabaseId() {
    constexpr DWORD kTicksPerDay = 8640000;
    constexpr DWORD kDayMask = 0x00FFFFFF;
    static std::unordered_set<uint64_t> given;  // day and ticks, under the layer's lock
    TIMEDATE id{};
    OSCurrentTIMEDATE(&id);
    uint64_t key = (static_cast<uint64_t>(id.Innards[1] & kDayMask) << 32) | id.Innards[0];
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    while (!given.insert(key).second) {
        ++key;
        if ((key & 0xFFFFFFFFu) >= kTicksPerDay) key = ((key >> 32) + 1) << 32;
    }
    id.Innards[0] = static_cast<DWORD>(key & 0xFFFFFFFFu);
    id.Innards[1] = (id.Innards[1] & ~kDayMask) | (static_cast<DWORD>(key >> 32) & kDayMask);
    return id;
}

}  // namespace

STATUS DbStore::Create(const std::string &path) {
    std::error_code ec;
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
    RemoveStaleCreations(path);
    if (::access(path.c_str(), F_OK) == 0) return ERR_IO;
    // The database is built under a temporary name and linked into place only when complete,
    // so that a thread or process opening the path meanwhile never sees a half-made file.
    // The lock on it tells others that its build goes on.
    std::string tmp = path + kCreatingMark + "XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return errno == EACCES ? ERR_ACCESS_DENIED : ERR_IO;
    ::flock(fd, LOCK_EX);
    sqlite3 *db = nullptr;
    auto fail = [&](STATUS st) {
        if (db) sqlite3_close_v2(db);
        ::unlink(tmp.c_str());
        ::close(fd);
        return st;
    };
    if (sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return fail(ERR_IO);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(ERR_IO);
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(ERR_IO);
    if (sqlite3_exec(db, (std::string(kSchema) + DesignIndexSchema() + kItemsSchema).c_str(), nullptr, nullptr,
                     nullptr) != SQLITE_OK)
        return fail(ERR_IO);
    TIMEDATE replica{};
    if (::getrandom(&replica, sizeof replica, 0) != static_cast<ssize_t>(sizeof replica)) return fail(ERR_IO);
    const TIMEDATE created = NewDatabaseId();
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO dbinfo(id, replica_id, database_id, next_note_id) VALUES (1, ?, ?, ?)",
                           -1, &st, nullptr) != SQLITE_OK)
        return fail(ERR_IO);
    auto rb = TimeBytes(replica), cb = TimeBytes(created);
    sqlite3_bind_blob(st, 1, rb.data(), 8, SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 2, cb.data(), 8, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 3, kFirstNoteId);
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return fail(ERR_IO);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return fail(ERR_IO);
    // Closing the only connection checkpoints the log into the file and removes it.
    if (sqlite3_close_v2(db) != SQLITE_OK) {
        db = nullptr;
        return fail(ERR_IO);
    }
    db = nullptr;
    // link() fails when the path exists meanwhile: whoever created it first wins.
    if (::link(tmp.c_str(), path.c_str()) != 0) return fail(ERR_IO);
    ::unlink(tmp.c_str());
    ::close(fd);
    return NOERROR;
}

// Every render asks for the replica id, and each query is a read transaction of its own
// (locks taken and released on the shared-memory file). The info is kept and read again
// when the copy is a second old; a write through this store forgets the copy, so a change
// made in this process shows at once and one made by another process within a second.
STATUS DbStore::ReadInfo(DbInfo *info) {
    // The kept copy is of the file at the path: another file there is read.
    auto lock = Lock();
    const auto now = std::chrono::steady_clock::now();
    if (info_kept_ && now - info_read_ < std::chrono::seconds(1)) {
        *info = info_;
        return NOERROR;
    }
    const STATUS st = Steadily([&]() -> STATUS {
        Statement q(*this,
                    "SELECT title, categories, class, design_class, replica_id, database_id, default_form, "
                    "default_view FROM dbinfo WHERE id = 1");
        int rc = q.Step();
        if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? ERR_NOT_DATABASE : Fail(rc, "reading the database info");
        info->title = q.ColText(0);
        info->categories = q.ColText(1);
        info->dbClass = q.ColText(2);
        info->designClass = q.ColText(3);
        info->replicaId = GetTime(q.ColBlob(4));
        info->databaseId = GetTime(q.ColBlob(5));
        info->defaultForm = static_cast<NOTEID>(q.ColInt(6));
        info->defaultView = static_cast<NOTEID>(q.ColInt(7));
        return NOERROR;
    });
    if (st) return st;
    info_ = *info;
    info_read_ = now;
    info_kept_ = true;
    return NOERROR;
}

STATUS DbStore::SetInfoText(const std::string &title, const std::string &categories, const std::string &dbClass,
                            const std::string &designClass) {
    auto lock = WriteLock();
    info_kept_ = false;
    Statement q(*this, "UPDATE dbinfo SET title = ?, categories = ?, class = ?, design_class = ? WHERE id = 1");
    q.Text(1, title).Text(2, categories).Text(3, dbClass).Text(4, designClass);
    int rc = q.Step();
    return rc == SQLITE_DONE ? NOERROR : Fail(rc, "writing the database info");
}

STATUS DbStore::SetTitle(const std::string &title) {
    auto lock = WriteLock();
    info_kept_ = false;
    Statement q(*this, "UPDATE dbinfo SET title = ? WHERE id = 1");
    q.Text(1, title);
    int rc = q.Step();
    return rc == SQLITE_DONE ? NOERROR : Fail(rc, "writing the title");
}

STATUS DbStore::SetReplicaId(const TIMEDATE &id) {
    auto lock = WriteLock();
    info_kept_ = false;
    Statement q(*this, "UPDATE dbinfo SET replica_id = ? WHERE id = 1");
    q.Blob(1, TimeBytes(id));
    int rc = q.Step();
    return rc == SQLITE_DONE ? NOERROR : Fail(rc, "writing the replica id");
}

STATUS DbStore::SetSpecial(WORD which, NOTEID id) {
    auto lock = WriteLock();
    info_kept_ = false;
    const char *sql = nullptr;
    if (which == (0x8000 | NOTE_CLASS_FORM)) sql = "UPDATE dbinfo SET default_form = ? WHERE id = 1";
    else if (which == (0x8000 | NOTE_CLASS_VIEW)) sql = "UPDATE dbinfo SET default_view = ? WHERE id = 1";
    else return ERR_BAD_ARGUMENT;
    Statement q(*this, sql);
    q.Int(1, id);
    int rc = q.Step();
    return rc == SQLITE_DONE ? NOERROR : Fail(rc, "writing a special note id");
}

}  // namespace zvp

extern "C" STATUS ZVPTestCheckDatabase(const char *path, char *result, WORD resultSize) {
    if (!path || !result || resultSize == 0) return ERR_BAD_ARGUMENT;
    result[0] = '\0';
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return ERR_NOEXIST;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt *st = nullptr;
    STATUS status = ERR_IO;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char *text = sqlite3_column_text(st, 0);
        zvp::CopyTruncated(result, resultSize, text ? reinterpret_cast<const char *>(text) : "");
        status = NOERROR;
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return status;
}
