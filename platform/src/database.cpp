// Databases: open, close, paths, identities, information and note look-ups.
#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "db_path.h"
#include "note_model.h"
#include "test_countdown.h"
#include "text_util.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/note.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"
#include "zvp/time.h"

namespace zvp {

namespace {

// Test hook: the n-th NSFDbCopyNote from now fails with the armed status.
Countdown g_failCopyNote;

// Test hook: the open calls per database file (absolute path).
std::map<std::string, DWORD> &OpenCounts() {
    // Allocated once and never deleted, so the map stays usable by code that runs while static
    // objects are being destroyed. Callers hold LayerMutex while they use the reference.
    static auto *m = new std::map<std::string, DWORD>;
    return *m;
}

// Called with the resolved path before the open is attempted, so a failed open and the open of a
// directory count too. NSFDbReopen and the replica search do not come through here.
void CountOpen(const std::string &absolute) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    ++OpenCounts()[absolute];
}

// The tracked handles are bare numbers without their kind. The set is never deleted, because
// CloseEverything needs it at shutdown. Access it under LayerMutex.
std::set<uint32_t> &OpenHandles() {
    static auto *s = new std::set<uint32_t>;
    return *s;
}

// Runs at shutdown, registered by TrackOpenHandle. The set does not record kinds, so each number
// is tried as a note first and then as a database and a directory.
void CloseEverything() {
    std::set<uint32_t> handles;
    {
        std::lock_guard<std::recursive_mutex> lock(LayerMutex());
        // Swapping empties the shared set and leaves a private copy. The loops below run without
        // the lock, and an UntrackOpenHandle during a removal cannot invalidate their iterators.
        handles.swap(OpenHandles());
    }
    // Notes first: they keep their databases open.
    for (uint32_t h : handles) RemoveHandle(h, HandleKind::Note);
    for (uint32_t h : handles) {
        RemoveHandle(h, HandleKind::Database);
        RemoveHandle(h, HandleKind::Directory);
    }
}

// stat follows symbolic links, so a link to a directory counts as one. A path that cannot be
// examined gives false and goes on to DbStore, which then reports the error.
bool IsDirectory(const std::string &p) {
    struct stat sb {};
    return ::stat(p.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// `file`: the file the handle reads, as the store numbers them; 0 for the one the store
// read last (a new handle's).
DBHANDLE AddDatabaseHandle(std::shared_ptr<DbStore> store, STATUS *st, bool readerChecked = false,
                           std::vector<std::string> readerNames = {}, uint64_t file = 0) {
    auto h = std::make_unique<DatabaseHandle>();
    // FileRead must be asked before the store is moved into the handle on the next line;
    // afterwards `store` is null.
    h->file = file ? file : store->FileRead();
    h->store = std::move(store);
    h->readerChecked = readerChecked;
    h->readerNames = std::move(readerNames);
    DBHANDLE id = AddHandle(std::move(h));
    *st = id ? NOERROR : ERR_MEMORY;
    // A handle that was not created is returned as 0 with ERR_MEMORY and is not tracked, so the
    // callers can store the result in *retHandle in either case.
    if (id) TrackOpenHandle(id);
    return id;
}

bool HasDbExtension(const std::filesystem::path &p) {
    // Lowercasing first lets MAIL.NSF match as well as mail.nsf. extension() includes the dot,
    // hence the dots in the comparison.
    std::string ext = LowerAscii(p.extension().string());
    return ext == ".nsf" || ext == ".ntf" || ext == ".box";
}

// Splits at every newline and keeps empty fields: "A\n\nB" gives "A", "", "B", and an empty text
// gives one empty field. The result therefore has at least one element, but may have more or fewer
// than four.
std::vector<std::string> SplitInfo(const char *info) {
    std::vector<std::string> fields;
    // strnlen bounds the scan to NSF_INFO_SIZE bytes, so a buffer of that size without a
    // terminator is not read past its end.
    std::string_view s(info, strnlen(info, NSF_INFO_SIZE));
    size_t pos = 0;
    while (true) {
        size_t nl = s.find('\n', pos);
        fields.emplace_back(s.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return fields;
}

}  // namespace

void TrackOpenHandle(uint32_t h) {
    static std::once_flag once;
    // The shutdown routine is registered with the first tracked handle, so a process that opens
    // nothing registers nothing, and later calls do not register it twice.
    std::call_once(once, [] { RegisterShutdown(CloseEverything); });
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    OpenHandles().insert(h);
}

void UntrackOpenHandle(uint32_t h) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    OpenHandles().erase(h);
}

// Builds the id from two halves: File is random, and Note is the current time, pushed forward
// where needed so that it strictly increases within this process. Sequence starts at 0, and
// SequenceTime keeps the unadjusted clock, so Note can be ahead of it.
void NewOriginatorId(ORIGINATORID *oid) {
    static int64_t lastKey = 0;
    TIMEDATE now{};
    OSCurrentTIMEDATE(&now);
    DWORD random[2] = {0, 0};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // No entropy source: fall back to the clock and the process id; still unique enough.
        random[0] = now.Innards[0] ^ static_cast<DWORD>(::getpid());
        random[1] = now.Innards[1] ^ static_cast<DWORD>(reinterpret_cast<uintptr_t>(oid));
    }
    TIMEDATE note = now;
    {
        std::lock_guard<std::recursive_mutex> lock(LayerMutex());
        int64_t key = TimeKey(now);
        // Two calls within one clock tick, or a clock set back, would repeat a key, so the last
        // one plus 1 is used. If lastKey is the last tick of day 100, the next key is 101 *
        // TICKS_PER_DAY, which splits below into day 101 and tick 0.
        if (key <= lastKey) key = lastKey + 1;
        lastKey = key;
        // Only the day bits are replaced; the remaining bits of the word are kept from the current
        // time.
        note.Innards[1] = (now.Innards[1] & ~TIMEDATE_JULIAN_MASK) | static_cast<DWORD>(key / TICKS_PER_DAY);
        note.Innards[0] = static_cast<DWORD>(key % TICKS_PER_DAY);
    }
    oid->File.Innards[0] = random[0];
    oid->File.Innards[1] = random[1];
    oid->Note = note;
    oid->Sequence = 0;
    oid->SequenceTime = now;
}

}  // namespace zvp

using namespace zvp;

extern "C" {

STATUS NSFDbCreate(const char *path) {
    // An empty path is refused here because it would resolve to the data directory itself.
    if (!path || !*path) return ERR_BAD_ARGUMENT;
    std::string abs;
    // Resolution fails when a relative path climbs out of the data directory: "sub/../a.nsf" is
    // accepted, "../a.nsf" is not.
    if (!ResolveDbPath(path, &abs)) return ERR_BAD_ARGUMENT;
    if (IsDirectory(abs)) return ERR_IO;
    return DbStore::Create(abs);
}

// Opens a database or a directory, and the kind of handle depends on what the path names. An empty
// path resolves to the data directory and so gives a directory handle. *retHandle is 0 after any
// failure.
STATUS NSFDbOpen(const char *path, DBHANDLE *retHandle) {
    if (retHandle) *retHandle = 0;
    if (!path || !retHandle) return ERR_BAD_ARGUMENT;
    std::string abs;
    if (!ResolveDbPath(path, &abs)) return ERR_NOEXIST;  // no such database in the data directory
    CountOpen(abs);
    if (IsDirectory(abs)) {
        auto dir = std::make_unique<DirectoryHandle>();
        dir->path = abs;
        DBHANDLE h = AddHandle(std::move(dir));
        if (!h) return ERR_MEMORY;
        TrackOpenHandle(h);
        *retHandle = h;
        return NOERROR;
    }
    std::shared_ptr<DbStore> store;
    STATUS st = DbStore::Open(abs, &store);
    if (st) return st;
    *retHandle = AddDatabaseHandle(std::move(store), &st);
    return st;
}

STATUS NSFDbOpenExtended(const char *path, WORD, DHANDLE hNames, DBHANDLE *retHandle) {
    if (retHandle) *retHandle = 0;
    if (!path || !retHandle) return ERR_BAD_ARGUMENT;
    std::vector<std::string> names;
    // The names are read before the path is resolved, so a bad list fails without being counted as
    // an open.
    STATUS st = NamesOfList(hNames, &names);
    if (st) return st;
    std::string abs;
    if (!ResolveDbPath(path, &abs)) return ERR_NOEXIST;
    CountOpen(abs);
    // Unlike NSFDbOpen, this call gives no directory handles, as reader names apply to a database.
    if (IsDirectory(abs)) return ERR_DIRECTORY_HANDLE;
    std::shared_ptr<DbStore> store;
    if ((st = DbStore::Open(abs, &store))) return st;
    *retHandle = AddDatabaseHandle(std::move(store), &st, true, std::move(names));
    return st;
}

STATUS NSFDbClose(DBHANDLE hDb) {
    // The caller's handle may be of either kind, so both are tried. A number that is neither, such
    // as a note's, is reported as invalid and stays tracked.
    if (RemoveHandle(hDb, HandleKind::Database) || RemoveHandle(hDb, HandleKind::Directory)) {
        UntrackOpenHandle(hDb);
        return NOERROR;
    }
    return ERR_INVALID_HANDLE;
}

// Gives a second, independently closed handle on the same store. It takes over the reader names
// and their checked flag, so reopening does not change whose access applies.
STATUS NSFDbReopen(DBHANDLE hDb, DBHANDLE *retHandle) {
    if (!retHandle) return ERR_BAD_ARGUMENT;
    *retHandle = 0;
    std::shared_ptr<DbStore> store;
    STATUS st = StoreOf(hDb, &store);
    if (st) return st;
    bool checked = false;
    std::vector<std::string> names;
    if ((st = ReaderNamesOf(hDb, &checked, &names))) return st;
    // The same database as the handle's: the file it was opened on.
    uint64_t file = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(LayerMutex());
        // The handle is looked up again under the lock because another thread may have closed it
        // since StoreOf. `file` then stays 0, and AddDatabaseHandle uses the file the store read
        // last.
        if (const auto *db = FindAs<DatabaseHandle>(hDb, HandleKind::Database)) file = db->file;
    }
    *retHandle = AddDatabaseHandle(std::move(store), &st, checked, std::move(names), file);
    return st;
}

STATUS NSFDbPathGet(DBHANDLE hDb, char *canonical, char *expanded) {
    std::shared_ptr<DbStore> store;
    STATUS st = StoreOf(hDb, &store);
    if (st) return st;
    std::string rel = CanonicalDbPath(store->path());
    if (canonical) CopyTruncated(canonical, MAXPATH, rel);
    if (expanded) {
        // CanonicalDbPath gives a path without a leading slash for a file inside the data
        // directory and the absolute path otherwise. "mail/a.nsf" gets the directory put in front;
        // "/other/a.nsf" is used as it is.
        std::string full = rel.empty() || rel[0] != '/' ? DataDirectory() + "/" + rel : rel;
        CopyTruncated(expanded, MAXPATH, full);
    }
    return NOERROR;
}

STATUS NSFDbReplicaInfoGet(DBHANDLE hDb, DBREPLICAINFO *retInfo) {
    if (!retInfo) return ERR_BAD_ARGUMENT;
    std::shared_ptr<DbStore> store;
    STATUS st = StoreOf(hDb, &store);
    if (st) return st;
    DbInfo info;
    if ((st = store->ReadInfo(&info))) return st;
    // Only the ID is filled in below; clearing the structure first makes the other fields read as
    // zero instead of leftover memory.
    std::memset(retInfo, 0, sizeof *retInfo);
    retInfo->ID = info.replicaId;
    return NOERROR;
}

STATUS NSFDbIDGet(DBHANDLE hDb, DBID *retId) {
    if (!retId) return ERR_BAD_ARGUMENT;
    std::shared_ptr<DbStore> store;
    STATUS st = StoreOf(hDb, &store);
    if (st) return st;
    DbInfo info;
    if ((st = store->ReadInfo(&info))) return st;
    *retId = info.databaseId;
    return NOERROR;
}

STATUS NSFDbInfoGet(DBHANDLE hDb, char *infoBuf) {
    if (!infoBuf) return ERR_BAD_ARGUMENT;
    infoBuf[0] = '\0';
    std::shared_ptr<DbStore> store;
    STATUS st = StoreOf(hDb, &store);
    if (st) return st;
    DbInfo info;
    if ((st = store->ReadInfo(&info))) return st;
    // The four lines are in the order that SplitInfo, NSFDbInfoSet and NSFDbInfoParse count them:
    // title 0, categories 1, class 2, design class 3. A text too long for the buffer loses its
    // end, so the design class goes first.
    CopyTruncated(infoBuf, NSF_INFO_SIZE,
                  info.title + "\n" + info.categories + "\n" + info.dbClass + "\n" + info.designClass);
    return NOERROR;
}

STATUS NSFDbInfoSet(DBHANDLE hDb, const char *info) {
    if (!info) return ERR_BAD_ARGUMENT;
    std::shared_ptr<DbStore> store;
    STATUS st = StoreOf(hDb, &store);
    if (st) return st;
    std::vector<std::string> f = SplitInfo(info);
    // Brings the list to exactly four fields: missing ones become empty and extra ones are
    // dropped. The text "Sales" alone thus sets the title and passes empty categories and classes.
    f.resize(4);
    return store->SetInfoText(f[0], f[1], f[2], f[3]);
}

void NSFDbInfoParse(const char *info, WORD what, char *out, WORD max) {
    if (!out || max == 0) return;
    out[0] = '\0';
    if (!info) return;
    std::vector<std::string> f = SplitInfo(info);
    // `what` is the zero-based field number. A field that the text lacks leaves `out` as the empty
    // string set above.
    if (what < f.size()) CopyTruncated(out, max, f[what]);
}

// Walks the whole data directory and opens candidates until one has the wanted replica id. The
// handle is checked for validity but does not narrow the search, even when it stands for a
// subdirectory.
STATUS NSFDbLocateByReplicaID(DBHANDLE hDir, const TIMEDATE *replicaId, char *path, WORD max) {
    if (!replicaId || !path || max == 0) return ERR_BAD_ARGUMENT;
    path[0] = '\0';
    {
        std::lock_guard<std::recursive_mutex> lock(LayerMutex());
        if (!FindHandle(hDir, HandleKind::Directory) && !FindHandle(hDir, HandleKind::Database))
            return ERR_INVALID_HANDLE;
    }
    std::vector<std::string> files;
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(
        DataDirectory(), std::filesystem::directory_options::skip_permission_denied, ec);
    // An error while advancing ends the walk, and the files gathered so far are still searched.
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code fec;
        if (it->is_regular_file(fec) && HasDbExtension(it->path())) files.push_back(it->path().string());
    }
    // The directory order is unspecified; sorting makes the answer repeatable when several
    // replicas exist, namely the first path in byte order.
    std::sort(files.begin(), files.end());
    for (const std::string &f : files) {
        std::shared_ptr<DbStore> store;
        // A file that cannot be opened or read is passed over, so one damaged database does not
        // stop the search.
        if (DbStore::Open(f, &store) != NOERROR) continue;
        DbInfo info;
        if (store->ReadInfo(&info) != NOERROR) continue;
        if (info.replicaId.Innards[0] != replicaId->Innards[0] || info.replicaId.Innards[1] != replicaId->Innards[1])
            continue;
        std::string rel = CanonicalDbPath(f);
        // The terminator needs a byte too: a path of 10 characters needs max of at least 11. The
        // search ends here rather than returning a cut path or going on to another replica.
        if (rel.size() >= max) return ERR_BUFFER_TOO_SMALL;
        CopyTruncated(path, max, rel);
        return NOERROR;
    }
    return ERR_NOT_FOUND;
}

STATUS NSFDbGenerateOID(DBHANDLE hDb, ORIGINATORID *retOid) {
    if (!retOid) return ERR_BAD_ARGUMENT;
    std::shared_ptr<DbStore> store;
    STATUS st = StoreOf(hDb, &store);
    if (st) return st;
    // The database is not used for the id; the handle is only required to be valid.
    NewOriginatorId(retOid);
    return NOERROR;
}

STATUS NSFDbGetNoteInfo(DBHANDLE hDb, NOTEID id, ORIGINATORID *retOid, TIMEDATE *retModified, WORD *retClass) {
    std::shared_ptr<DbStore> store;
    STATUS st = StoreOf(hDb, &store);
    if (st) return st;
    NoteHeader h;
    // Only "not found" goes through NoteNotFound, which gets the handle and the file just read to
    // choose the status; other errors pass unchanged.
    if ((st = store->GetHeader(id, &h))) return st == ERR_NOT_FOUND ? NoteNotFound(hDb, store->FileRead()) : st;
    if (retOid) *retOid = h.oid;
    if (retModified) *retModified = h.modified;
    // A deletion stub is reported as a success, with the NOTIFYDELETION bit added to its class, so
    // callers must test that bit to tell it from a live note.
    if (retClass) *retClass = static_cast<WORD>(h.noteClass | (h.stub ? NOTE_CLASS_NOTIFYDELETION : 0));
    return NOERROR;
}

STATUS NSFDbGetNoteInfoByUNID(DBHANDLE hDb, const UNID *unid, NOTEID *retId, ORIGINATORID *retOid,
                              TIMEDATE *retModified, WORD *retClass) {
    if (!unid) return ERR_BAD_ARGUMENT;
    std::shared_ptr<DbStore> store;
    STATUS st = StoreOf(hDb, &store);
    if (st) return st;
    NoteHeader h;
    NOTEID id = 0;
    // The same rules as in NSFDbGetNoteInfo, but the note is found by its UNID, and its id in this
    // database is returned as well.
    if ((st = store->GetHeaderByUnid(*unid, &id, &h)))
        return st == ERR_NOT_FOUND ? NoteNotFound(hDb, store->FileRead()) : st;
    if (retId) *retId = id;
    if (retOid) *retOid = h.oid;
    if (retModified) *retModified = h.modified;
    if (retClass) *retClass = static_cast<WORD>(h.noteClass | (h.stub ? NOTE_CLASS_NOTIFYDELETION : 0));
    return NOERROR;
}

STATUS NSFDbGetSpecialNoteID(DBHANDLE hDb, WORD which, NOTEID *retId) {
    if (!retId) return ERR_BAD_ARGUMENT;
    *retId = 0;
    std::shared_ptr<DbStore> store;
    STATUS st = StoreOf(hDb, &store);
    if (st) return st;
    if (!(which & SPECIAL_ID_NOTE)) return ERR_BAD_ARGUMENT;
    WORD noteClass = which & NOTE_CLASS_ALL;
    // The default form and view are recorded in the database information, so they are compared as
    // whole values before the class look-up at the end, which handles the other special ids.
    if (which == SPECIAL_ID_DEFAULT_FORM || which == SPECIAL_ID_DEFAULT_VIEW) {
        DbInfo info;
        if ((st = store->ReadInfo(&info))) return st;
        NOTEID id = which == SPECIAL_ID_DEFAULT_FORM ? info.defaultForm : info.defaultView;
        NoteHeader h;
        // The recorded id can outlast its note: an unset id, an unreadable header and a deletion
        // stub all give ERR_NOT_FOUND.
        if (id == 0 || store->GetHeader(id, &h) != NOERROR || h.stub) return ERR_NOT_FOUND;
        *retId = id;
        return NOERROR;
    }
    return store->FirstNoteOfClass(noteClass, retId);
}

STATUS NSFDbCopyNote(DBHANDLE hSrc, const DBID *, const TIMEDATE *, NOTEID id, DBHANDLE hDst, const DBID *,
                     const TIMEDATE *, WORD, NOTEID *retId, WORD *retClass) {
    std::shared_ptr<DbStore> src, dst;
    STATUS st = StoreOf(hSrc, &src);
    if (st) return st;
    if ((st = StoreOf(hDst, &dst))) return st;
    // Ticks after both handles have proved valid, so a bad handle does not use up the countdown,
    // and before anything is read or written.
    if (const STATUS injected = g_failCopyNote.Tick()) return injected;
    StoredNote note;
    if ((st = src->LoadNote(id, &note))) return st;
    // Must come before the write: it works on the same items vector that w.items points to. Within
    // one store the objects are already there, so the step is left out.
    if (src != dst && (st = CopyAttachmentObjects(*src, *dst, &note.items))) return st;
    NoteWrite w;
    w.oid = note.header.oid;
    w.noteClass = note.header.noteClass;
    w.flags = note.header.flags;
    // With the originator id kept and the sequence not raised, the copy stays the same revision of
    // the same note instead of counting as an edit.
    w.bumpSequence = false;
    w.items = &note.items;
    NoteWritten written;
    if ((st = dst->WriteNote(w, &written))) return st;
    if (retId) *retId = written.id;
    if (retClass) *retClass = note.header.noteClass;
    return NOERROR;
}

STATUS ZVPDbSetTitle(DBHANDLE hDb, const char *title) {
    std::shared_ptr<DbStore> store;
    STATUS st = StoreOf(hDb, &store);
    if (st) return st;
    // A null title is taken as an empty one, not as an error.
    return store->SetTitle(title ? title : "");
}

STATUS ZVPDbSetReplicaID(DBHANDLE hDb, const TIMEDATE *replicaId) {
    if (!replicaId) return ERR_BAD_ARGUMENT;
    std::shared_ptr<DbStore> store;
    STATUS st = StoreOf(hDb, &store);
    if (st) return st;
    return store->SetReplicaId(*replicaId);
}

STATUS ZVPDbSetSpecialNote(DBHANDLE hDb, WORD which, NOTEID id) {
    std::shared_ptr<DbStore> store;
    STATUS st = StoreOf(hDb, &store);
    if (st) return st;
    return store->SetSpecial(which, id);
}

}  // extern "C"

void ZVPTestFailDbCopyNote(DWORD n, STATUS status) {
    zvp::g_failCopyNote.Arm(n, status);
}

DWORD ZVPTestDbOpenCount(const char *path) {
    std::string abs;
    if (!path || !ResolveDbPath(path, &abs)) return 0;
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    // find is used instead of the index operator so that asking about a path never opened does not
    // add an entry for it. The path is resolved as for an open, so relative and absolute spellings
    // share one count.
    const auto at = OpenCounts().find(abs);
    return at == OpenCounts().end() ? 0 : at->second;
}
