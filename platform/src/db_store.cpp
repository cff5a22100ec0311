// SQLite storage of a database: schema, notes, items and objects.
#include "db_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <set>
#include <unordered_map>
#include <unordered_set>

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
constexpr int kBusyTimeoutMs = 5000;
// How long a reader that may not write the file waits for the owner's log index to be ready.
constexpr int kLogReadyWaitMs = 2000;
constexpr NOTEID kFirstNoteId = 0x100;
constexpr NOTEID kNoteIdStep = 4;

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

// Design notes (every class but documents) have an index of their own, so that a look-up of
// a form, a view or an image resource reads none of the documents, however many they are.
// Files made before it get it with the first write of a process that may write them: the layout
// version stays, and earlier builds read and write such a file as before (the storage keeps
// the index whoever writes). A file without it (one only read here) is read whole for them.
// The listing's condition is the index's, word for word: that is how the storage knows the
// index serves it.
constexpr const char *kDesignNotes = "(class & 1) = 0";
constexpr const char *kDesignIndexName = "notes_design";
const std::string &DesignIndexSchema() {
    static const std::string sql =
        std::string("CREATE INDEX IF NOT EXISTS ") + kDesignIndexName + " ON notes(id) WHERE " + kDesignNotes + ";";
    return sql;
}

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

void PutTime(uint8_t *p, const TIMEDATE &t) {
    std::memcpy(p, &t.Innards[0], 4);
    std::memcpy(p + 4, &t.Innards[1], 4);
}

TIMEDATE GetTime(std::span<const uint8_t> b) {
    TIMEDATE t{};
    if (b.size() >= 8) {
        std::memcpy(&t.Innards[0], b.data(), 4);
        std::memcpy(&t.Innards[1], b.data() + 4, 4);
    }
    return t;
}

std::array<uint8_t, 8> TimeBytes(const TIMEDATE &t) {
    std::array<uint8_t, 8> b{};
    PutTime(b.data(), t);
    return b;
}

std::array<uint8_t, 16> UnidBytes(const TIMEDATE &file, const TIMEDATE &note) {
    std::array<uint8_t, 16> b{};
    PutTime(b.data(), file);
    PutTime(b.data() + 8, note);
    return b;
}

STATUS StatusOf(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_OK:
        case SQLITE_DONE:
        case SQLITE_ROW:
            return NOERROR;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return ERR_LOCKED;
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            return ERR_NOT_DATABASE;
        case SQLITE_NOMEM:
            return ERR_MEMORY;
        case SQLITE_TOOBIG:
            return ERR_ITEM_TOO_LARGE;
        case SQLITE_CANTOPEN:
            return ERR_NOEXIST;
        case SQLITE_READONLY:  // a write to a file opened for reading only
            return ERR_DB_NOT_WRITABLE;
        default:
            return ERR_IO;
    }
}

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

// Listings that read every note of a file, documents included (for the tests).
std::atomic<DWORD> gDocumentListings{0};

std::string RealPath(const std::string &path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return buf;
    return path;
}

}  // namespace

int64_t TimeKey(const TIMEDATE &t) {
    return static_cast<int64_t>(t.Innards[1] & TIMEDATE_JULIAN_MASK) * TICKS_PER_DAY + t.Innards[0];
}

bool ObjectIdOfValue(WORD type, std::span<const uint8_t> value, DWORD *id) {
    if (type != TYPE_OBJECT || value.size() < FILEOBJECT_CANONICAL_SIZE) return false;
    std::memcpy(id, value.data() + 2, 4);  // canonical FILEOBJECT: object type WORD, then RRV
    return true;
}

// The storage's failures of a reader whose log index is not ready for it yet.
bool IndexNotReady(int rc) {
    return rc == SQLITE_READONLY_RECOVERY || rc == SQLITE_READONLY_CANTINIT || rc == SQLITE_READONLY_CANTLOCK ||
           rc == SQLITE_BUSY_RECOVERY || rc == SQLITE_PROTOCOL;
}

// A cached prepared statement, reset and unbound when it goes out of scope.
class Statement {
public:
    Statement(DbStore &s, const char *sql) : st_(s.Prepare(sql)) {}
    ~Statement() {
        if (st_) {
            sqlite3_reset(st_);
            sqlite3_clear_bindings(st_);
        }
    }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool ok() const { return st_ != nullptr; }
    Statement &Int(int i, int64_t v) {
        if (st_) sqlite3_bind_int64(st_, i, v);
        return *this;
    }
    Statement &Text(int i, std::string_view v) {
        if (st_) sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement &Blob(int i, const void *p, size_t n) {
        // A zero-length blob still binds as a blob, never as NULL.
        static const uint8_t kEmpty = 0;
        if (st_) sqlite3_bind_blob(st_, i, n ? p : &kEmpty, static_cast<int>(n), SQLITE_TRANSIENT);
        return *this;
    }
    template <size_t N>
    Statement &Blob(int i, const std::array<uint8_t, N> &a) {
        return Blob(i, a.data(), N);
    }
    // A reader that may not write the file maps the owner's log index for reading only, and
    // the start of its read meets the index while the owner (re)builds it: the step is
    // tried again for a while. Such failures come only as a read begins, before anything
    // of it was read.
    int Step() {
        if (!st_) return SQLITE_MISUSE;
        int rc = sqlite3_step(st_);
        for (int waited = 0; IndexNotReady(rc) && waited < kLogReadyWaitMs; waited += 5) {
            sqlite3_reset(st_);
            ::usleep(5000);
            rc = sqlite3_step(st_);
        }
        return rc;
    }
    int64_t ColInt(int c) { return sqlite3_column_int64(st_, c); }
    bool IsNull(int c) { return sqlite3_column_type(st_, c) == SQLITE_NULL; }
    std::span<const uint8_t> ColBlob(int c) {
        const void *p = sqlite3_column_blob(st_, c);
        int n = sqlite3_column_bytes(st_, c);
        return {static_cast<const uint8_t *>(p), p ? static_cast<size_t>(n) : 0};
    }
    // Valid until the next step or reset.
    std::string_view ColTextView(int c) {
        const unsigned char *p = sqlite3_column_text(st_, c);
        int n = sqlite3_column_bytes(st_, c);
        return p ? std::string_view(reinterpret_cast<const char *>(p), static_cast<size_t>(n)) : std::string_view();
    }
    std::string ColText(int c) { return std::string(ColTextView(c)); }

private:
    sqlite3_stmt *st_;
};

// A transaction; rolled back unless committed. Writers take the write lock at once
// (BEGIN IMMEDIATE) so that two processes never both read and then both write.
class Transaction {
public:
    Transaction(DbStore &s, bool write) : s_(s) {
        rc_ = Run(write ? "BEGIN IMMEDIATE" : "BEGIN");
        active_ = rc_ == SQLITE_OK;
    }
    ~Transaction() {
        if (active_) Run("ROLLBACK");
    }
    int rc() const { return rc_; }
    int Commit() {
        int rc = Run("COMMIT");
        if (rc == SQLITE_OK) active_ = false;
        return rc;
    }

private:
    // The statement from the connection's cache: every note read is a transaction, and
    // compiling its two statements each time cost about as much as running them.
    int Run(const char *sql) {
        if (!s_.db_) return SQLITE_MISUSE;
        sqlite3_stmt *st = s_.Prepare(sql);
        if (!st) return sqlite3_exec(s_.db_, sql, nullptr, nullptr, nullptr);
        const int rc = sqlite3_step(st);
        sqlite3_reset(st);
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    }

    DbStore &s_;
    int rc_ = SQLITE_OK;
    bool active_ = false;
};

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
// Internal: a read found another file at the path and runs again (never returned).
constexpr STATUS kAnotherFile = 0x3FFE;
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

// A log beside the file, empty or not: a process has the database open for writing, or
// one that had it left its log.
bool HasLog(const std::string &path) {
    struct stat st {};
    return StoreStat((path + "-wal").c_str(), &st) == 0;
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

// The identity, size and time of change of a file as its status gives them.
template <class Stamp>
Stamp StampOfStatus(const struct stat &st) {
    Stamp s;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.changed = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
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

template <class Read>
STATUS DbStore::Steadily(Read &&read) {
    // How many times a read runs again, each after a writer came during the one before.
    constexpr int kMostReads = 100;
    for (int reads = 1;; ++reads) {
        const STATUS st = read();
        if (st == kAnotherFile || ReadsAnotherFile()) {
            // Another file at the path: the read runs again, from that file.
            if (reads == kMostReads) return ERR_LOCKED;
            ReadFromPath();
            continue;
        }
        if (!unchanging_ || !HasLog(path_)) return st;
        if (reads == kMostReads) return ERR_LOCKED;
        Watch();  // the writer's log is read from now on
    }
}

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

bool DbStore::AddDesignIndex() {
    // Made now or at a later open: a writer holding the file does not hold up this one.
    sqlite3_busy_timeout(db_, 0);
    designIndex_ = sqlite3_exec(db_, DesignIndexSchema().c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    return designIndex_;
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

namespace {
constexpr const char *kHeaderColumns =
    "SELECT id, unid, sequence, sequence_time, class, modified, stub, flags FROM notes ";

void ReadHeader(Statement &q, NoteHeader *h) {
    h->id = static_cast<NOTEID>(q.ColInt(0));
    auto unid = q.ColBlob(1);
    if (unid.size() == 16) {
        h->oid.File = GetTime(unid.subspan(0, 8));
        h->oid.Note = GetTime(unid.subspan(8, 8));
    }
    h->oid.Sequence = static_cast<DWORD>(q.ColInt(2));
    h->oid.SequenceTime = GetTime(q.ColBlob(3));
    h->noteClass = static_cast<WORD>(q.ColInt(4));
    h->modified = GetTime(q.ColBlob(5));
    h->stub = q.ColInt(6) != 0;
    h->flags = static_cast<WORD>(q.ColInt(7));
}
}  // namespace

STATUS DbStore::GetHeader(NOTEID id, NoteHeader *out) {
    auto lock = ReadLock();
    return Steadily([&]() -> STATUS {
        static const std::string sql = std::string(kHeaderColumns) + "WHERE id = ?";
        Statement q(*this, sql.c_str());
        q.Int(1, id);
        int rc = q.Step();
        if (rc == SQLITE_DONE) return ERR_NOT_FOUND;
        if (rc != SQLITE_ROW) return Fail(rc, "reading a note");
        ReadHeader(q, out);
        return NOERROR;
    });
}

STATUS DbStore::GetHeaderByUnid(const UNID &unid, NOTEID *id, NoteHeader *out) {
    auto lock = ReadLock();
    NoteHeader h;
    const STATUS st = Steadily([&]() -> STATUS {
        static const std::string sql = std::string(kHeaderColumns) + "WHERE unid = ?";
        Statement q(*this, sql.c_str());
        q.Blob(1, UnidBytes(unid.File, unid.Note));
        int rc = q.Step();
        if (rc == SQLITE_DONE) return ERR_NOT_FOUND;
        if (rc != SQLITE_ROW) return Fail(rc, "reading a note");
        ReadHeader(q, &h);
        return NOERROR;
    });
    if (st) return st;
    if (id) *id = h.id;
    if (out) *out = h;
    return NOERROR;
}

STATUS DbStore::LoadNote(NOTEID id, StoredNote *out) {
    out->items.clear();
    return LoadNote(id, &out->header, [out](const StoredItemView &v) {
        out->items.push_back(StoredItem{std::string(v.name), v.flags, v.type, {v.value.begin(), v.value.end()}});
        return NOERROR;
    });
}

STATUS DbStore::LoadNote(NOTEID id, NoteHeader *header, const std::function<STATUS(const StoredItemView &)> &each,
                         uint64_t *file) {
    return LoadNoteBy(NoteKey{id, nullptr}, header, each, file);
}

STATUS DbStore::LoadNote(const UNID &unid, NoteHeader *header,
                         const std::function<STATUS(const StoredItemView &)> &each, uint64_t *file) {
    return LoadNoteBy(NoteKey{0, &unid}, header, each, file);
}

STATUS DbStore::LoadNoteBy(const NoteKey &key, NoteHeader *header,
                           const std::function<STATUS(const StoredItemView &)> &each, uint64_t *file) {
    auto lock = ReadLock();
    if (!unchanging_) {
        STATUS st = ReadNote(key, header, each);
        for (int reads = 1; st == kAnotherFile; ++reads) {
            // Another file at the path, found before an item was handed over: that file's note.
            ReadFromPath();
            st = reads < 100 ? ReadNote(key, header, each) : ERR_LOCKED;
        }
        if (file) *file = generation_;
        return st;
    }
    // Read as unchanging, a read stands once no writer came while it ran: the items are
    // handed over only then.
    std::vector<StoredItem> items;
    STATUS st = Steadily([&]() -> STATUS {
        items.clear();
        return ReadNote(key, header, [&items](const StoredItemView &v) {
            items.push_back(StoredItem{std::string(v.name), v.flags, v.type, {v.value.begin(), v.value.end()}});
            return NOERROR;
        });
    });
    if (file) *file = generation_;
    for (size_t i = 0; st == NOERROR && i < items.size(); ++i)
        st = each(StoredItemView{items[i].name, items[i].flags, items[i].type, items[i].value});
    return st;
}

uint64_t DbStore::FileRead() {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return generation_;
}

STATUS DbStore::ReadNote(const NoteKey &key, NoteHeader *header,
                         const std::function<STATUS(const StoredItemView &)> &each) {
    // One read transaction, ended before the call returns: nothing of the note is read
    // later, and no lock stays taken while the caller writes its outputs.
    Transaction txn(*this, false);
    if (txn.rc() != SQLITE_OK) return Fail(txn.rc(), "starting a read");
    // The header and the items in one statement: the header's columns on every row, and
    // one row without an item for a note that has none.
    static const std::string kColumns =
        "SELECT n.id, n.unid, n.sequence, n.sequence_time, n.class, n.modified, n.stub, n.flags, i.name, i.flags, "
        "i.type, i.value FROM notes n LEFT JOIN items i ON i.note_id = n.id ";
    static const std::string kById = kColumns + "WHERE n.id = ? ORDER BY i.seq";
    static const std::string kByUnid = kColumns + "WHERE n.unid = ? ORDER BY i.seq";
    Statement q(*this, key.unid ? kByUnid.c_str() : kById.c_str());
    if (key.unid)
        q.Blob(1, UnidBytes(key.unid->File, key.unid->Note));
    else
        q.Int(1, key.id);
    int rc = q.Step();
    if (ReadsAnotherFile()) return kAnotherFile;
    if (rc == SQLITE_DONE) return ERR_NOT_FOUND;
    if (rc != SQLITE_ROW) return Fail(rc, "reading a note");
    ReadHeader(q, header);
    if (header->stub) return ERR_NOT_FOUND;
    for (; rc == SQLITE_ROW; rc = q.Step()) {
        if (q.IsNull(8)) continue;  // the row of a note without items
        StoredItemView v;
        v.name = q.ColTextView(8);
        v.flags = static_cast<WORD>(q.ColInt(9));
        v.type = static_cast<WORD>(q.ColInt(10));
        v.value = q.ColBlob(11);
        if (const STATUS st = each(v)) return st;
    }
    if (rc != SQLITE_DONE) return Fail(rc, "reading items");
    txn.Commit();
    return NOERROR;
}

STATUS DbStore::ReleaseObjects(NOTEID note, const std::vector<DWORD> &candidates) {
    // An object goes when no stored note refers to it any more (a copied note may share it).
    for (DWORD obj : candidates) {
        Statement used(*this, "SELECT 1 FROM note_objects WHERE object_id = ? AND note_id <> ? LIMIT 1");
        used.Int(1, obj).Int(2, note);
        int rc = used.Step();
        if (rc == SQLITE_ROW) continue;
        if (rc != SQLITE_DONE) return Fail(rc, "checking object use");
        Statement del(*this, "DELETE FROM objects WHERE id = ?");
        del.Int(1, obj);
        rc = del.Step();
        if (rc != SQLITE_DONE) return Fail(rc, "freeing an object");
    }
    return NOERROR;
}

STATUS DbStore::WriteNote(const NoteWrite &w, NoteWritten *out) {
    auto lock = WriteLock();
    Transaction txn(*this, true);
    if (txn.rc() != SQLITE_OK) return Fail(txn.rc(), "starting a write");
    auto unid = UnidBytes(w.oid.File, w.oid.Note);
    NOTEID id = 0;
    DWORD storedSeq = 0;
    int rc;
    {
        Statement q(*this, "SELECT id, sequence FROM notes WHERE unid = ?");
        q.Blob(1, unid);
        rc = q.Step();
        if (rc == SQLITE_ROW) {
            id = static_cast<NOTEID>(q.ColInt(0));
            storedSeq = static_cast<DWORD>(q.ColInt(1));
        } else if (rc != SQLITE_DONE) {
            return Fail(rc, "looking up a note");
        }
    }
    if (id == 0) {
        Statement next(*this, "SELECT next_note_id FROM dbinfo WHERE id = 1");
        if ((rc = next.Step()) != SQLITE_ROW) return Fail(rc, "reading the next note id");
        int64_t counter = std::max<int64_t>(next.ColInt(0), kFirstNoteId);
        auto taken = [&](int64_t candidate, STATUS *st) {
            Statement t(*this, "SELECT 1 FROM notes WHERE id = ?");
            t.Int(1, candidate);
            int r = t.Step();
            if (r != SQLITE_ROW && r != SQLITE_DONE) *st = Fail(r, "looking up a note id");
            return r == SQLITE_ROW;
        };
        STATUS st = NOERROR;
        if (w.requestedId != 0 && (w.requestedId & NOTEID_CATEGORY) == 0 && !taken(w.requestedId, &st)) {
            if (st) return st;
            id = w.requestedId;
        } else {
            if (st) return st;
            while (taken(counter, &st)) counter += kNoteIdStep;
            if (st) return st;
            if (counter >= NOTEID_CATEGORY) return ERR_IO;
            id = static_cast<NOTEID>(counter);
        }
        int64_t after = std::max<int64_t>(counter, (static_cast<int64_t>(id) / kNoteIdStep + 1) * kNoteIdStep);
        Statement bump(*this, "UPDATE dbinfo SET next_note_id = ? WHERE id = 1");
        bump.Int(1, after);
        if ((rc = bump.Step()) != SQLITE_DONE) return Fail(rc, "writing the next note id");
    }

    TIMEDATE now{};
    OSCurrentTIMEDATE(&now);
    NoteWritten result;
    result.id = id;
    result.sequence = w.bumpSequence ? std::max(storedSeq, w.oid.Sequence) + 1 : w.oid.Sequence;
    result.sequenceTime = w.bumpSequence ? now : w.oid.SequenceTime;
    result.modified = now;
    {
        Statement q(*this,
                    "INSERT INTO notes(id, unid, sequence, sequence_time, class, modified, modified_key, stub, flags) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?) ON CONFLICT(id) DO UPDATE SET unid = excluded.unid, "
                    "sequence = excluded.sequence, sequence_time = excluded.sequence_time, class = excluded.class, "
                    "modified = excluded.modified, modified_key = excluded.modified_key, stub = 0, "
                    "flags = excluded.flags");
        q.Int(1, id).Blob(2, unid).Int(3, result.sequence).Blob(4, TimeBytes(result.sequenceTime));
        q.Int(5, w.noteClass & ~NOTE_CLASS_NOTIFYDELETION).Blob(6, TimeBytes(now)).Int(7, TimeKey(now));
        q.Int(8, w.flags);
        if ((rc = q.Step()) != SQLITE_DONE) return Fail(rc, "writing a note");
    }
    std::set<DWORD> before, after;
    {
        Statement q(*this, "SELECT object_id FROM note_objects WHERE note_id = ?");
        q.Int(1, id);
        while ((rc = q.Step()) == SQLITE_ROW) before.insert(static_cast<DWORD>(q.ColInt(0)));
        if (rc != SQLITE_DONE) return Fail(rc, "reading object references");
    }
    {
        Statement d1(*this, "DELETE FROM items WHERE note_id = ?");
        d1.Int(1, id);
        if ((rc = d1.Step()) != SQLITE_DONE) return Fail(rc, "replacing items");
        Statement d2(*this, "DELETE FROM note_objects WHERE note_id = ?");
        d2.Int(1, id);
        if ((rc = d2.Step()) != SQLITE_DONE) return Fail(rc, "replacing object references");
    }
    if (w.items) {
        int64_t seq = 0;
        for (const StoredItem &it : *w.items) {
            Statement q(*this, "INSERT INTO items(note_id, seq, name, flags, type, value) VALUES (?, ?, ?, ?, ?, ?)");
            q.Int(1, id).Int(2, seq++).Text(3, it.name).Int(4, it.flags).Int(5, it.type);
            q.Blob(6, it.value.data(), it.value.size());
            if ((rc = q.Step()) != SQLITE_DONE) return Fail(rc, "writing an item");
            DWORD obj = 0;
            if (ObjectIdOfValue(it.type, it.value, &obj) && after.insert(obj).second) {
                Statement r(*this, "INSERT INTO note_objects(note_id, object_id) VALUES (?, ?)");
                r.Int(1, id).Int(2, obj);
                if ((rc = r.Step()) != SQLITE_DONE) return Fail(rc, "writing an object reference");
            }
        }
    }
    std::vector<DWORD> released;
    for (DWORD obj : before)
        if (!after.count(obj)) released.push_back(obj);
    for (DWORD obj : w.releasedObjects)
        if (!after.count(obj)) released.push_back(obj);
    STATUS st = ReleaseObjects(id, released);
    if (st) return st;
    if ((rc = txn.Commit()) != SQLITE_OK) return Fail(rc, "committing a note");
    if (out) *out = result;
    return NOERROR;
}

STATUS DbStore::DeleteNote(NOTEID id) {
    auto lock = WriteLock();
    Transaction txn(*this, true);
    if (txn.rc() != SQLITE_OK) return Fail(txn.rc(), "starting a write");
    NoteHeader h;
    STATUS st = GetHeader(id, &h);
    if (st) return st;
    if (h.stub) return ERR_NOT_FOUND;
    std::vector<DWORD> objects;
    int rc;
    {
        Statement q(*this, "SELECT object_id FROM note_objects WHERE note_id = ?");
        q.Int(1, id);
        while ((rc = q.Step()) == SQLITE_ROW) objects.push_back(static_cast<DWORD>(q.ColInt(0)));
        if (rc != SQLITE_DONE) return Fail(rc, "reading object references");
    }
    {
        Statement d1(*this, "DELETE FROM items WHERE note_id = ?");
        d1.Int(1, id);
        if ((rc = d1.Step()) != SQLITE_DONE) return Fail(rc, "deleting items");
        Statement d2(*this, "DELETE FROM note_objects WHERE note_id = ?");
        d2.Int(1, id);
        if ((rc = d2.Step()) != SQLITE_DONE) return Fail(rc, "deleting object references");
    }
    TIMEDATE now{};
    OSCurrentTIMEDATE(&now);
    {
        Statement q(*this,
                    "UPDATE notes SET stub = 1, sequence = sequence + 1, sequence_time = ?, modified = ?, "
                    "modified_key = ? WHERE id = ?");
        q.Blob(1, TimeBytes(now)).Blob(2, TimeBytes(now)).Int(3, TimeKey(now)).Int(4, id);
        if ((rc = q.Step()) != SQLITE_DONE) return Fail(rc, "writing a deletion stub");
    }
    if ((st = ReleaseObjects(id, objects))) return st;
    if ((rc = txn.Commit()) != SQLITE_OK) return Fail(rc, "committing a deletion");
    return NOERROR;
}

STATUS DbStore::ListNotes(int64_t sinceKey, WORD classMask, std::vector<NoteHeader> *out) {
    auto lock = ReadLock();
    const WORD classes = classMask & NOTE_CLASS_ALL;
    if (classes == 0) return NOERROR;
    static const std::string condition = "(class & ?1) <> 0 AND modified_key > ?2 ORDER BY id";
    static const std::string all = std::string(kHeaderColumns) + "WHERE " + condition;
    static const std::string design = std::string(kHeaderColumns) + "WHERE " + kDesignNotes + " AND " + condition;
    // Design notes alone are read through their index (when the file has it).
    const bool documents = (classes & NOTE_CLASS_DOCUMENT) != 0;
    if (!documents && !designIndex_) return ListDesignNotesKept(sinceKey, classes, out);
    if (documents) gDocumentListings.fetch_add(1, std::memory_order_relaxed);
    const size_t before = out->size();
    return Steadily([&]() -> STATUS {
        out->resize(before);
        Statement q(*this, documents ? all.c_str() : design.c_str());
        q.Int(1, classes).Int(2, sinceKey);
        int rc;
        while ((rc = q.Step()) == SQLITE_ROW) {
            NoteHeader h;
            ReadHeader(q, &h);
            out->push_back(h);
        }
        return rc == SQLITE_DONE ? NOERROR : Fail(rc, "listing notes");
    });
}

STATUS DbStore::ListDesignNotesKept(int64_t sinceKey, WORD classes, std::vector<NoteHeader> *out) {
    const size_t before = out->size();
    return Steadily([&]() -> STATUS {
        out->resize(before);
        int64_t version = 0;
        {
            Statement q(*this, "PRAGMA data_version");
            const int rc = q.Step();
            if (rc != SQLITE_ROW) return Fail(rc, "listing notes");
            version = q.ColInt(0);
        }
        // A connection that may only read goes by what a write shows where the data version
        // moves without one (see WriteMarks): taken before the listing, so that a write
        // after them shows as a change at the next one.
        const bool reader = !unchanging_ && sqlite3_db_readonly(db_, "main") == 1;
        const bool unchanged =
            designNotesKept_ && (version == designNotesVersion_ ||
                                 (reader && designNotesMarks_.known && MarksOfWrites() == designNotesMarks_));
        if (unchanged) {
            designNotesVersion_ = version;
        } else {
            const WriteMarks marks = reader ? MarksOfWrites() : WriteMarks{};
            designNotesKept_ = false;
            designNotes_.clear();
            gDocumentListings.fetch_add(1, std::memory_order_relaxed);
            static const std::string sql = "SELECT id, unid, sequence, sequence_time, class, modified, stub, flags, "
                                           "modified_key FROM notes WHERE " +
                                           std::string(kDesignNotes) + " ORDER BY id";
            Statement q(*this, sql.c_str());
            int rc;
            while ((rc = q.Step()) == SQLITE_ROW) {
                KeptDesignNote kept;
                ReadHeader(q, &kept.header);
                kept.modifiedKey = q.ColInt(8);
                designNotes_.push_back(kept);
            }
            if (rc != SQLITE_DONE) {
                designNotes_.clear();
                return Fail(rc, "listing notes");
            }
            // Read after the version: a write in between shows as a change at the next listing.
            designNotesKept_ = true;
            designNotesVersion_ = version;
            designNotesMarks_ = marks;
        }
        for (const KeptDesignNote &kept : designNotes_)
            if ((kept.header.noteClass & classes) != 0 && kept.modifiedKey > sinceKey) out->push_back(kept.header);
        return NOERROR;
    });
}

DbStore::WriteMarks DbStore::MarksOfWrites() const {
    WriteMarks m;
    struct stat st {};
    if (StoreStat(path_.c_str(), &st) != 0) return m;
    m.file = StampOfStatus<FileStamp>(st);
    if ((m.logRead = StoreReadHead((path_ + "-wal").c_str(), m.logHead, sizeof m.logHead, &st)) < 0) return {};
    m.log = StampOfStatus<FileStamp>(st);
    if ((m.indexRead = StoreReadHead((path_ + "-shm").c_str(), m.indexHead, sizeof m.indexHead, &st)) < 0) return {};
    m.known = true;
    return m;
}

STATUS DbStore::FirstNoteOfClass(WORD noteClass, NOTEID *out) {
    auto lock = ReadLock();
    return Steadily([&]() -> STATUS {
        Statement q(*this, "SELECT id FROM notes WHERE class = ? AND stub = 0 ORDER BY id LIMIT 1");
        q.Int(1, noteClass);
        int rc = q.Step();
        if (rc == SQLITE_DONE) return ERR_NOT_FOUND;
        if (rc != SQLITE_ROW) return Fail(rc, "looking up a note by class");
        *out = static_cast<NOTEID>(q.ColInt(0));
        return NOERROR;
    });
}

STATUS DbStore::ItemsNamed(std::string_view name, std::vector<NamedValue> *out) {
    auto lock = ReadLock();
    const size_t before = out->size();
    return Steadily([&]() -> STATUS {
        out->resize(before);
        Statement q(*this,
                    "SELECT note_id, type, value FROM items WHERE name = ? COLLATE NOCASE ORDER BY note_id, seq");
        q.Text(1, name);
        int rc;
        while ((rc = q.Step()) == SQLITE_ROW) {
            NamedValue v;
            v.note = static_cast<NOTEID>(q.ColInt(0));
            v.type = static_cast<WORD>(q.ColInt(1));
            auto b = q.ColBlob(2);
            v.value.assign(b.begin(), b.end());
            out->push_back(std::move(v));
        }
        return rc == SQLITE_DONE ? NOERROR : Fail(rc, "looking up items");
    });
}

STATUS DbStore::AllocObject(DWORD size, WORD objClass, WORD privileges, DWORD *id) {
    if (size > static_cast<DWORD>(INT_MAX)) return ERR_OBJECT_RANGE;
    auto lock = WriteLock();
    Statement q(*this, "INSERT INTO objects(class, privileges, data) VALUES (?, ?, zeroblob(?))");
    q.Int(1, objClass).Int(2, privileges).Int(3, size);
    int rc = q.Step();
    if (rc != SQLITE_DONE) return Fail(rc, "allocating an object");
    int64_t rowid = sqlite3_last_insert_rowid(db_);
    if (rowid <= 0 || rowid > 0xFFFFFFFFll) return ERR_IO;
    *id = static_cast<DWORD>(rowid);
    return NOERROR;
}

STATUS DbStore::CreateObject(std::span<const uint8_t> bytes, WORD objClass, WORD compression, DWORD *id) {
    if (bytes.size() > static_cast<size_t>(INT_MAX)) return ERR_OBJECT_RANGE;
    auto lock = WriteLock();
    Statement q(*this, "INSERT INTO objects(class, privileges, compression, data) VALUES (?, 0, ?, ?)");
    q.Int(1, objClass).Int(2, compression).Blob(3, bytes.data(), bytes.size());
    int rc = q.Step();
    if (rc != SQLITE_DONE) return Fail(rc, "writing an object");
    int64_t rowid = sqlite3_last_insert_rowid(db_);
    if (rowid <= 0 || rowid > 0xFFFFFFFFll) return ERR_IO;
    *id = static_cast<DWORD>(rowid);
    return NOERROR;
}

STATUS DbStore::WriteObject(DWORD id, DWORD offset, std::span<const uint8_t> bytes) {
    auto lock = WriteLock();
    sqlite3_blob *blob = nullptr;
    if (!db_) return Fail(SQLITE_MISUSE, "opening an object");
    int rc = sqlite3_blob_open(db_, "main", "objects", "data", id, 1, &blob);
    if (rc != SQLITE_OK) {
        sqlite3_blob_close(blob);
        return (rc & 0xFF) == SQLITE_ERROR ? ERR_INVALID_OBJECT : Fail(rc, "opening an object");
    }
    uint64_t size = static_cast<uint64_t>(sqlite3_blob_bytes(blob));
    if (static_cast<uint64_t>(offset) + bytes.size() > size) {
        sqlite3_blob_close(blob);
        return ERR_OBJECT_RANGE;
    }
    rc = SQLITE_OK;
    if (!bytes.empty())
        rc = sqlite3_blob_write(blob, bytes.data(), static_cast<int>(bytes.size()), static_cast<int>(offset));
    int rc2 = sqlite3_blob_close(blob);
    if (rc != SQLITE_OK) return Fail(rc, "writing an object");
    if (rc2 != SQLITE_OK) return Fail(rc2, "writing an object");
    return NOERROR;
}

STATUS DbStore::ReadObject(DWORD id, DWORD offset, DWORD length, std::vector<uint8_t> *out) {
    return ReadObject(id, offset, length, [out](size_t n) {
        out->resize(n);
        return out->data();
    });
}

STATUS DbStore::ReadObject(DWORD id, DWORD offset, DWORD length, const std::function<uint8_t *(size_t)> &place,
                           DWORD *size, uint64_t file) {
    Held lock(*this, Held::kObjectRead);
    if (!unchanging_) {
        STATUS st = ReadObjectBytes(id, offset, length, place, size);
        for (int reads = 1; st == kAnotherFile; ++reads) {
            ReadFromPath();
            st = reads < 100 ? ReadObjectBytes(id, offset, length, place, size) : ERR_LOCKED;
        }
        // An object of a note read from a file no longer at the path: not of the new one's.
        if (file && file != generation_) return ERR_NOTE_CHANGED;
        return st;
    }
    if (file && file != generation_) return ERR_NOTE_CHANGED;
    // Read as unchanging: the bytes are handed over once the read stands (see LoadNote).
    std::vector<uint8_t> bytes;
    const STATUS st = Steadily([&]() -> STATUS {
        return ReadObjectBytes(id, offset, length, [&bytes](size_t n) {
            bytes.resize(n);
            return bytes.data();
        }, size);
    });
    // A read run again after a writer came may have found another file at the path.
    if (file && file != generation_) return ERR_NOTE_CHANGED;
    if (st) return st;
    uint8_t *to = place(bytes.size());
    if (!to && !bytes.empty()) return ERR_MEMORY;
    if (!bytes.empty()) std::memcpy(to, bytes.data(), bytes.size());
    return NOERROR;
}

bool DbStore::NoteChanged(NOTEID id, DWORD sequence, uint64_t file) {
    auto lock = Lock();
    if (file != generation_) return true;
    NoteHeader h;
    const STATUS st = GetHeader(id, &h);
    return st == ERR_NOT_FOUND || (st == NOERROR && (h.stub || h.oid.Sequence != sequence));
}

void DbStore::EndObjectRead() {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    EndObjectReading();
}

void DbStore::EndObjectReading() {
    if (readingBlob_) sqlite3_blob_close(readingBlob_);
    readingBlob_ = nullptr;
    readingId_ = 0;
}

STATUS DbStore::ReadObjectBytes(DWORD id, DWORD offset, DWORD length, const std::function<uint8_t *(size_t)> &place,
                                DWORD *size) {
    // The next piece of the object being read in pieces: through the handle kept, which
    // reads the file the read began on (no check of the path: no transaction begins).
    if (readingBlob_ && readingId_ == id) {
        sqlite3_blob *blob = readingBlob_;
        readingBlob_ = nullptr;
        return ReadThroughHandle(blob, id, offset, length, place, size);
    }
    EndObjectReading();
    if (offset == 0) {
        // A read of a whole object (the common case: an attachment encoded into a message)
        // goes through a kept statement, where opening a blob handle compiles one on every
        // call. The bytes are fetched only when the read covers the whole object.
        Statement q(*this,
                    "SELECT length(data), CASE WHEN ?2 >= length(data) THEN data END FROM objects WHERE id = ?1");
        q.Int(1, id).Int(2, length);
        const int rc = q.Step();
        if (ReadsAnotherFile()) return kAnotherFile;
        if (rc == SQLITE_DONE) return ERR_INVALID_OBJECT;
        if (rc != SQLITE_ROW) return Fail(rc, "reading an object");
        if (size) *size = static_cast<DWORD>(q.ColInt(0));
        if (static_cast<uint64_t>(q.ColInt(0)) <= length) {
            const std::span<const uint8_t> bytes = q.ColBlob(1);
            uint8_t *to = place(bytes.size());
            if (!to && !bytes.empty()) return ERR_MEMORY;
            if (!bytes.empty()) std::memcpy(to, bytes.data(), bytes.size());
            return NOERROR;
        }
    }
    // A piece of an object: read through a blob handle, which copies only the piece.
    sqlite3_blob *blob = nullptr;
    if (!db_) return Fail(SQLITE_MISUSE, "opening an object");
    int rc = sqlite3_blob_open(db_, "main", "objects", "data", id, 0, &blob);
    if (ReadsAnotherFile()) {
        sqlite3_blob_close(blob);
        return kAnotherFile;
    }
    if (rc != SQLITE_OK) {
        sqlite3_blob_close(blob);
        return (rc & 0xFF) == SQLITE_ERROR ? ERR_INVALID_OBJECT : Fail(rc, "opening an object");
    }
    return ReadThroughHandle(blob, id, offset, length, place, size);
}

STATUS DbStore::ReadThroughHandle(sqlite3_blob *blob, DWORD id, DWORD offset, DWORD length,
                                  const std::function<uint8_t *(size_t)> &place, DWORD *size) {
    const uint64_t whole = static_cast<uint64_t>(sqlite3_blob_bytes(blob));
    if (size) *size = static_cast<DWORD>(whole);
    if (offset > whole) {
        sqlite3_blob_close(blob);
        return ERR_OBJECT_RANGE;
    }
    uint64_t n = std::min<uint64_t>(length, whole - offset);
    uint8_t *to = place(n);
    if (!to && n) {
        sqlite3_blob_close(blob);
        return ERR_MEMORY;
    }
    const int rc = n ? sqlite3_blob_read(blob, to, static_cast<int>(n), static_cast<int>(offset)) : SQLITE_OK;
    if (rc == SQLITE_OK && offset + n < whole) {
        // Short of the end: kept for the next piece.
        readingBlob_ = blob;
        readingId_ = id;
        return NOERROR;
    }
    sqlite3_blob_close(blob);
    return rc == SQLITE_OK ? NOERROR : Fail(rc, "reading an object");
}

STATUS DbStore::ObjectInfo(DWORD id, DWORD *size, WORD *objClass, WORD *privileges, uint64_t file) {
    auto lock = ReadLock();
    const STATUS st = Steadily([&]() -> STATUS {
        Statement q(*this, "SELECT length(data), class, privileges FROM objects WHERE id = ?");
        q.Int(1, id);
        int rc = q.Step();
        if (rc == SQLITE_DONE) return ERR_INVALID_OBJECT;
        if (rc != SQLITE_ROW) return Fail(rc, "reading an object");
        if (size) *size = static_cast<DWORD>(q.ColInt(0));
        if (objClass) *objClass = static_cast<WORD>(q.ColInt(1));
        if (privileges) *privileges = static_cast<WORD>(q.ColInt(2));
        return NOERROR;
    });
    // An object of a note read from a file no longer at the path: not of the new one's.
    return file && file != generation_ ? ERR_NOTE_CHANGED : st;
}

bool DbStore::ObjectExists(DWORD id) { return ObjectInfo(id, nullptr, nullptr, nullptr) == NOERROR; }

STATUS DbStore::FreeObject(DWORD id) {
    auto lock = WriteLock();
    Statement q(*this, "DELETE FROM objects WHERE id = ?");
    q.Int(1, id);
    int rc = q.Step();
    if (rc != SQLITE_DONE) return Fail(rc, "freeing an object");
    return sqlite3_changes(db_) ? NOERROR : ERR_INVALID_OBJECT;
}

}  // namespace zvp

extern "C" DWORD ZVPTestStoreListings(void) { return zvp::gDocumentListings.load(); }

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
