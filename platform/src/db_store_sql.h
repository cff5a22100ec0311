// What the files of a database's store share: the statements and transactions of its
// connection, the stored forms of times and UNIDs, the storage's results as statuses, the
// columns of a note's header, and the read that runs again where the file changed under it.
// For the store's own files (db_store*.cpp) alone.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "db_store.h"
#include "zvp/status.h"

namespace zvp {

inline constexpr int kBusyTimeoutMs = 5000;
// How long a reader that may not write the file waits for the owner's log index to be ready.
inline constexpr int kLogReadyWaitMs = 2000;
inline constexpr NOTEID kFirstNoteId = 0x100;
inline constexpr NOTEID kNoteIdStep = 4;
// Internal: a read found another file at the path and runs again (never returned).
inline constexpr STATUS kAnotherFile = 0x3FFE;

// Design notes (every class but documents) have an index of their own, so that a look-up of
// a form, a view or an image resource reads none of the documents, however many they are.
// Files made before it get it with the first write of a process that may write them: the layout
// version stays, and earlier builds read and write such a file as before (the storage keeps
// the index whoever writes). A file without it (one only read here) is read whole for them.
// The listing's condition is the index's, word for word: that is how the storage knows the
// index serves it.
inline constexpr const char *kDesignNotes = "(class & 1) = 0";
inline constexpr const char *kDesignIndexName = "notes_design";
// The statement that makes that index (where it is missing).
const std::string &DesignIndexSchema();

inline void PutTime(uint8_t *p, const TIMEDATE &t) {
    std::memcpy(p, &t.Innards[0], 4);
    std::memcpy(p + 4, &t.Innards[1], 4);
}

inline TIMEDATE GetTime(std::span<const uint8_t> b) {
    TIMEDATE t{};
    if (b.size() >= 8) {
        std::memcpy(&t.Innards[0], b.data(), 4);
        std::memcpy(&t.Innards[1], b.data() + 4, 4);
    }
    return t;
}

inline std::array<uint8_t, 8> TimeBytes(const TIMEDATE &t) {
    std::array<uint8_t, 8> b{};
    PutTime(b.data(), t);
    return b;
}

inline std::array<uint8_t, 16> UnidBytes(const TIMEDATE &file, const TIMEDATE &note) {
    std::array<uint8_t, 16> b{};
    PutTime(b.data(), file);
    PutTime(b.data() + 8, note);
    return b;
}

inline STATUS StatusOf(int rc) {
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

// The storage's failures of a reader whose log index is not ready for it yet.
inline bool IndexNotReady(int rc) {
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

// The columns of a note's header, and the header read from them.
inline constexpr const char *kHeaderColumns =
    "SELECT id, unid, sequence, sequence_time, class, modified, stub, flags FROM notes ";

inline void ReadHeader(Statement &q, NoteHeader *h) {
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

// A log beside the file, empty or not: a process has the database open for writing, or
// one that had it left its log.
bool HasLog(const std::string &path);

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

// Listings that read every note of a file, documents included (for the tests).
extern std::atomic<DWORD> gDocumentListings;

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

}  // namespace zvp
