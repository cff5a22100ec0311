// The storage of one database: a SQLite file in WAL mode shared by every
// handle of this process that opens it (and by other processes through
// SQLite's own locking). All SQL goes through prepared statements with bound
// parameters; a note is written in one transaction.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zvp/types.h"

namespace zvp {

// An item as it is stored: the value without its type word.
struct StoredItem {
    std::string name;
    WORD flags = 0;
    WORD type = 0;
    std::vector<uint8_t> value;
};

// An item as a read hands it over: views into the row being read, valid only during the call.
struct StoredItemView {
    std::string_view name;
    WORD flags = 0;
    WORD type = 0;
    std::span<const uint8_t> value;
};

// A note's identity and header as stored.
struct NoteHeader {
    NOTEID id = 0;
    ORIGINATORID oid{};
    WORD noteClass = 0;
    TIMEDATE modified{};
    bool stub = false;
    WORD flags = 0;
};

struct StoredNote {
    NoteHeader header;
    std::vector<StoredItem> items;
};

struct DbInfo {
    std::string title, categories, dbClass, designClass;
    TIMEDATE replicaId{};
    TIMEDATE databaseId{};
    NOTEID defaultForm = 0;
    NOTEID defaultView = 0;
};

// How NSFNoteUpdate and NSFDbCopyNote write a note.
struct NoteWrite {
    NOTEID requestedId = 0;  // 0: a new id unless the UNID is already stored
    ORIGINATORID oid{};
    WORD noteClass = 0;
    WORD flags = 0;
    bool bumpSequence = true;            // an update; a copy keeps the source's sequence
    const std::vector<StoredItem> *items = nullptr;
    std::vector<DWORD> releasedObjects;  // objects of attachments detached since the last save
};

struct NoteWritten {
    NOTEID id = 0;
    DWORD sequence = 0;
    TIMEDATE sequenceTime{};
    TIMEDATE modified{};
};

// Comparable form of a TIMEDATE (Julian day and hundredths; zone bits ignored).
int64_t TimeKey(const TIMEDATE &t);

class DbStore {
public:
    ~DbStore();
    DbStore(const DbStore &) = delete;
    DbStore &operator=(const DbStore &) = delete;

    // The process's store of the database file at `path` (absolute), opened when needed.
    // ERR_NOEXIST, ERR_NOT_DATABASE or ERR_IO on failure.
    static STATUS Open(const std::string &path, std::shared_ptr<DbStore> *out);
    // Creates a new database file (parent folders included); an existing file: ERR_IO.
    static STATUS Create(const std::string &path);

    const std::string &path() const { return path_; }

    STATUS ReadInfo(DbInfo *info);
    STATUS SetInfoText(const std::string &title, const std::string &categories, const std::string &dbClass,
                       const std::string &designClass);
    STATUS SetTitle(const std::string &title);
    STATUS SetReplicaId(const TIMEDATE &id);
    STATUS SetSpecial(WORD which, NOTEID id);

    // Header of a note (stubs included). ERR_NOT_FOUND when absent.
    STATUS GetHeader(NOTEID id, NoteHeader *out);
    STATUS GetHeaderByUnid(const UNID &unid, NOTEID *id, NoteHeader *out);
    // A live note with its items. ERR_NOT_FOUND for an unknown id or a deletion stub.
    STATUS LoadNote(NOTEID id, StoredNote *out);
    // The same read handing each item to `each` in order, without copying it; a status
    // other than NOERROR from `each` ends the read with it. ERR_NOT_FOUND for a stub.
    // Every read of the store is whole before it returns: one version of the note, as one
    // transaction saw it, and nothing left open (no lock stays taken while the caller
    // writes its outputs; only an object read in pieces keeps its handle between them, see
    // EndObjectRead). The note's objects are read later, each in a read of its own:
    // an object is never rewritten once a saved note refers to it (an attachment changed is
    // a new object), so it holds what that version of the note refers to, or is gone
    // (ERR_INVALID_OBJECT) when a later save or a deletion released it.
    // *file: which file at the path the note was read from (see ReadObject).
    STATUS LoadNote(NOTEID id, NoteHeader *header, const std::function<STATUS(const StoredItemView &)> &each,
                    uint64_t *file = nullptr);
    // The same read of the note of that UNID: one read finds and reads it.
    STATUS LoadNote(const UNID &unid, NoteHeader *header, const std::function<STATUS(const StoredItemView &)> &each,
                    uint64_t *file = nullptr);
    STATUS WriteNote(const NoteWrite &w, NoteWritten *out);
    // Deletes a live note's items and objects and keeps a deletion stub.
    STATUS DeleteNote(NOTEID id);
    // Every note (stubs included) of a class in `classMask` modified after `sinceKey`, in
    // ascending id. A mask without documents reads the design notes alone.
    STATUS ListNotes(int64_t sinceKey, WORD classMask, std::vector<NoteHeader> *out);
    // Lowest live note id of a class; ERR_NOT_FOUND when none.
    STATUS FirstNoteOfClass(WORD noteClass, NOTEID *out);
    // Every stored item of that name (names compare without regard to case), by note id.
    struct NamedValue {
        NOTEID note = 0;
        WORD type = 0;
        std::vector<uint8_t> value;
    };
    STATUS ItemsNamed(std::string_view name, std::vector<NamedValue> *out);

    // Objects: byte arrays addressed by a 32-bit id.
    STATUS AllocObject(DWORD size, WORD objClass, WORD privileges, DWORD *id);
    // A new object holding `bytes` (one transaction).
    STATUS CreateObject(std::span<const uint8_t> bytes, WORD objClass, WORD compression, DWORD *id);
    STATUS WriteObject(DWORD id, DWORD offset, std::span<const uint8_t> bytes);
    STATUS ReadObject(DWORD id, DWORD offset, DWORD length, std::vector<uint8_t> *out);
    // The same read into the bytes `place(n)` returns for the n bytes read (null for n > 0:
    // ERR_MEMORY; an empty object reads as 0 bytes, whatever `place(0)` returns).
    // *size: the whole object's size. A `file` other than 0 (as LoadNote gave it) reads the
    // object of a note from the file the note was read from: where another file has been put
    // at the path since, ERR_NOTE_CHANGED, never an object of the same id from the new file.
    STATUS ReadObject(DWORD id, DWORD offset, DWORD length, const std::function<uint8_t *(size_t)> &place,
                      DWORD *size = nullptr, uint64_t file = 0);
    // A read of a piece of an object that ends short of the object's end keeps the storage's
    // handle of the object, and the next read of that object reads through it: an object
    // read in pieces costs what one read of it costs (a new handle finds a piece by walking
    // the object's pages from its first), whatever its size. The handle holds a read of the
    // file (a snapshot) while it is kept: until the read of the object's last byte, the
    // next call on the store that is no read of that object, or EndObjectRead.
    void EndObjectRead();
    // Which file at the path the store read last, numbered as LoadNote's *file: a number of
    // its own for each other file put at the path. (Read as it stands: no look at the path.)
    uint64_t FileRead();
    // True when the note read from `file` at `sequence` is no longer what the store holds:
    // another file at the path, or the note saved again or deleted since.
    bool NoteChanged(NOTEID id, DWORD sequence, uint64_t file);
    // `file` as for ReadObject.
    STATUS ObjectInfo(DWORD id, DWORD *size, WORD *objClass, WORD *privileges, uint64_t file = 0);
    STATUS FreeObject(DWORD id);
    bool ObjectExists(DWORD id);

private:
    DbStore() = default;
    friend class Statement;
    friend class Transaction;

    sqlite3_stmt *Prepare(const char *sql);
    // The store's lock, held by a call, and the store whose calls this thread's storage
    // makes while it is held (for the check of the file at the path, below).
    class Held {
    public:
        // kObjectRead: a read of an object, which keeps the handle of one read in pieces.
        enum Kind { kCall, kRead, kWrite, kObjectRead };
        Held(DbStore &s, Kind kind);
        ~Held();
        Held(const Held &) = delete;
        Held &operator=(const Held &) = delete;

    private:
        std::unique_lock<std::recursive_mutex> lock_;
        DbStore *previous_;
    };
    // The store's lock, taken by every call. A call that starts a transaction reads the file
    // now at the path (Watch) first; one within another's transaction reads that one's file.
    Held Lock();
    // The same for a read that checks the file at the path once its transaction has begun
    // (ReadsAnotherFile), and reads again if another is there: the check then takes the
    // place of the storage's own look at the file's size where the storage makes one.
    Held ReadLock();
    // The same for a write, which first moves a file of the first layout to the current one
    // (MigrateToVersion2) and adds what the file's layout lacks (AddDesignIndex).
    Held WriteLock();
    void BeginCall(Held::Kind kind);
    // Once a read's transaction has begun: true when the file at the path is not the one
    // read (the read is then run again, from the file now there: ReadFromPath).
    bool ReadsAnotherFile();
    void ReadFromPath();
    // The storage's look at a file's size (fstat) on this thread: for the file of the store
    // whose call is running, a stat of the path answers it when it finds that file there,
    // which is the check of the transaction. The descriptor is the one the store's
    // connection opened the file with (kept as the storage opened it).
    static bool AnswerFstat(int fd, struct stat *out, int *rc);
    // Runs a read; one of the file read as unchanging stands only if no writer came while it
    // ran, else it runs again through the writer's log. Reading as unchanging takes no lock
    // of the storage's, and the writer may move its log into the file meanwhile; but a log
    // shows beside the file from a writer's first open, and the read lock held on the file
    // keeps it there until this store connects again (a writer removes it only as it
    // closes the file holding all of its locks). No log at the end of a read means that none
    // was there while it ran, and the file did not change.
    template <class Read>
    STATUS Steadily(Read &&read);
    // A note named by its id, or by its UNID where `unid` is given.
    struct NoteKey {
        NOTEID id = 0;
        const UNID *unid = nullptr;
    };
    STATUS LoadNoteBy(const NoteKey &key, NoteHeader *header, const std::function<STATUS(const StoredItemView &)> &each,
                      uint64_t *file);
    STATUS ReadNote(const NoteKey &key, NoteHeader *header, const std::function<STATUS(const StoredItemView &)> &each);
    STATUS ReadObjectBytes(DWORD id, DWORD offset, DWORD length, const std::function<uint8_t *(size_t)> &place,
                           DWORD *size);
    // The piece of the object through its open handle; the handle is kept while the piece
    // ends short of the object's end, else closed.
    STATUS ReadThroughHandle(sqlite3_blob *blob, DWORD id, DWORD offset, DWORD length,
                             const std::function<uint8_t *(size_t)> &place, DWORD *size);
    // Closes the handle kept for a read in pieces, if any.
    void EndObjectReading();
    STATUS Fail(int rc, const char *what);
    STATUS ReleaseObjects(NOTEID note, const std::vector<DWORD> &candidates);
    // Within a write: the objects the note refers to into *objects, then its items and those
    // references deleted. `doing` ("replacing", "deleting") names the write in a failure.
    STATUS DropItems(NOTEID id, const char *doing, std::vector<DWORD> *objects);
    // Sets up a newly opened connection and reads the file's schema version: the first read
    // of the file. The storage's result.
    int ReadVersion(int64_t *version);
    // Opens the connection to the file and reads its schema version; *opened is false when
    // not even the open succeeded. A reader that may not write the file or its folder reads
    // through the owner's log with the storage's locks while a log is there, else (a file in
    // log mode) the file alone as unchanging, holding a read lock on it (see Watch, Steadily).
    int Connect(int64_t *version, bool *opened);
    // Connects to the file at the path and checks its layout (noting, where this process may
    // write it, a file of the first layout to move and a missing index of design notes to add
    // with the first write).
    STATUS Attach();
    void CloseConnection();
    // Ends the connection to a file that is no longer the one at the path, its log emptied
    // into that file first (see Watch).
    void LetGo();
    // Before each call. A store whose file is no longer the one at its path (another was
    // renamed over it, or it was removed) lets go of it, and reads the file now there; one
    // reading its file as unchanging connects again once a log shows beside the file: from
    // then on the owner may change it. Without a file to read, each call tries again, and
    // fails with the cause while it cannot.
    void Watch();
    // Moves a file of schema version 1 to version 2 in one transaction, and logs it; on
    // failure the file stays as it was (and is used as it is), and the first writes of the
    // opens within a day of the failure do not try again.
    void MigrateToVersion2();
    // Adds the index of design notes to a file that lacks it, unless a writer holds the file;
    // true when added.
    bool AddDesignIndex();
    // A listing of design notes alone (classes without documents) in a file without their
    // index: from the design notes kept since the first such listing, while no other
    // connection has written the file (its data version unchanged, or, read through a log,
    // what a write shows unchanged: WriteMarks) and this one has not either; else every
    // note's row is read once more, and its design notes kept.
    STATUS ListDesignNotesKept(int64_t sinceKey, WORD classes, std::vector<NoteHeader> *out);
    // What shows a write to a file read through its log, for a connection that may only read:
    // the identity, size and time of change of the file and of its log, the log's header and
    // that of the log's index, which the storage rewrites with every transaction written. A
    // reader that may not write the index reads the log afresh at every transaction, and its
    // data version moves at each one, written or not; these do not. Not `known` where the log
    // or its index cannot be read (no log: the data version tells).
    struct WriteMarks;
    WriteMarks MarksOfWrites() const;

    std::string path_;
    sqlite3 *db_ = nullptr;
    bool designIndex_ = false;  // the file has the index of design notes
    // A file without it that this process may write gets it with its first write through
    // the store: an open, a read, an export leave the file's bytes as they were.
    bool designIndexPending_ = false;
    // A file of the first layout that this process may write moves to the current one with
    // its first write through the store, in the same way.
    bool layoutMovePending_ = false;
    struct KeptDesignNote {
        NoteHeader header;
        int64_t modifiedKey = 0;
    };
    std::vector<KeptDesignNote> designNotes_;
    bool designNotesKept_ = false;
    int64_t designNotesVersion_ = 0;  // the file's data version they were read at
    // Reading the file as unchanging: the descriptor holding its read lock, and the file's
    // identity, size and time of change when it was opened so.
    bool unchanging_ = false;
    int guard_ = -1;
    struct FileStamp {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        int64_t changed = 0;
        bool operator==(const FileStamp &) const = default;
    } stamp_;
    struct WriteMarks {
        bool known = false;
        FileStamp file, log;
        long logRead = 0, indexRead = 0;
        unsigned char logHead[32] = {}, indexHead[48] = {};
        bool operator==(const WriteMarks &) const = default;
    };
    WriteMarks designNotesMarks_;  // what showed the writes to the file when the design notes were read
    int failure_errno_ = 0;  // the system's error of the last failed first read
    // The system's error of an open of the file itself that failed (the connection's, or
    // the reader's own for its lock), 0 when none did.
    int open_errno_ = 0;
    // Why the file, which its modes let this process write, was opened for reading only (a
    // failure of the system at its open for writing), 0 when it was not: a write names it.
    int read_only_errno_ = 0;
    pid_t pid_ = 0;
    // The identity of a file; a zero one for none.
    struct FileId {
        dev_t dev = 0;
        ino_t ino = 0;
        bool operator==(const FileId &) const = default;
    };
    static FileId FileAt(const std::string &path);
    // The identity of the file the connection opened; a zero one when it is not known.
    FileId ConnectedFile() const;
    FileId file_;           // the file this store reads (opened at the path)
    uint64_t generation_ = 1;  // counts the files read at the path: one more for each other file
    int mainFd_ = -1;          // the connection's descriptor of the file, when known
    bool checked_ = true;      // the running transaction has checked the file at the path
    bool replaced_ = false;    // and found another one there
    STATUS lost_ = 0;  // why no file is read: none at the path, or one that cannot be read
    std::recursive_mutex mu_;  // one user of the connection at a time
    // The handle of the object being read in pieces (none: null), and the object's id.
    sqlite3_blob *readingBlob_ = nullptr;
    DWORD readingId_ = 0;
    std::map<const char *, sqlite3_stmt *> stmts_;
    // The database info as last read (ReadInfo), while it is fresh.
    DbInfo info_;
    std::chrono::steady_clock::time_point info_read_;
    bool info_kept_ = false;
};

// Reads a FILEOBJECT's object id from a stored $FILE value (type word excluded).
bool ObjectIdOfValue(WORD type, std::span<const uint8_t> value, DWORD *id);

}  // namespace zvp
