// A database's store: its notes, read whole in one transaction and written in one, their
// headers, their deletion (a stub kept) and the objects a save releases.
#include <algorithm>
#include <cstring>
#include <set>

#include "db_store.h"
#include "db_store_sql.h"
#include "zvp/status.h"
#include "zvp/time.h"

namespace zvp {

// Folds a time into one integer, so that times compare as plain numbers: the masked day part of
// Innards[1] times the ticks of a day, plus the ticks in Innards[0]. The bits outside the mask are
// dropped and cannot disturb the order. Stored as modified_key, which ListNotes compares with its
// sinceKey.
int64_t TimeKey(const TIMEDATE &t) {
    return static_cast<int64_t>(t.Innards[1] & TIMEDATE_JULIAN_MASK) * TICKS_PER_DAY + t.Innards[0];
}

// A deletion stub counts as found: the result is NOERROR with out->stub set, and the caller has to
// look at it, as DeleteNote and NoteChanged do. ERR_NOT_FOUND means no row has this id.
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

// Reads into a local header and fills the outputs after success, so a failed look-up leaves both
// untouched. Either pointer may be null. As in GetHeader, a stub is found too.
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

// Copies each item, since the view's name and value may not outlive the callback. On a failure out
// may hold the header and part of the items.
STATUS DbStore::LoadNote(NOTEID id, StoredNote *out) {
    out->items.clear();
    return LoadNote(id, &out->header, [out](const StoredItemView &v) {
        out->items.push_back(StoredItem{std::string(v.name), v.flags, v.type, {v.value.begin(), v.value.end()}});
        return NOERROR;
    });
}

STATUS DbStore::LoadNote(NOTEID id, NoteHeader *header, const std::function<STATUS(const StoredItemView &)> &each,
                         uint64_t *file) {
    // A null UNID pointer is what makes ReadNote search by id.
    return LoadNoteBy(NoteKey{id, nullptr}, header, each, file);
}

STATUS DbStore::LoadNote(const UNID &unid, NoteHeader *header,
                         const std::function<STATUS(const StoredItemView &)> &each, uint64_t *file) {
    // The key borrows the caller's UNID for the length of this call; the id of 0 beside it is not
    // looked at.
    return LoadNoteBy(NoteKey{0, &unid}, header, each, file);
}

// Two ways to read: normally items go to the callback as they are stepped, while a file read as
// unchanging has them gathered first. The callback runs with the store's lock held in both.
STATUS DbStore::LoadNoteBy(const NoteKey &key, NoteHeader *header,
                           const std::function<STATUS(const StoredItemView &)> &each, uint64_t *file) {
    auto lock = ReadLock();
    if (!unchanging_) {
        STATUS st = ReadNote(key, header, each);
        // A repeat cannot hand over an item twice, because ReadNote reports kAnotherFile before
        // its first callback. At most 100 reads are made, the first one above included; then the
        // note is reported as locked.
        for (int reads = 1; st == kAnotherFile; ++reads) {
            // Another file at the path, found before an item was handed over: that file's note.
            ReadFromPath();
            st = reads < 100 ? ReadNote(key, header, each) : ERR_LOCKED;
        }
        // Taken under the same lock, after any change of file, so it names the file the note came
        // from. Handed back later to NoteChanged, ObjectInfo or ReadObject, it shows whether the
        // store still reads that file.
        if (file) *file = generation_;
        return st;
    }
    // Read as unchanging, a read stands once no writer came while it ran: the items are
    // handed over only then.
    std::vector<StoredItem> items;
    // The read may run several times, so each run starts by emptying the items of the one before.
    STATUS st = Steadily([&]() -> STATUS {
        items.clear();
        return ReadNote(key, header, [&items](const StoredItemView &v) {
            items.push_back(StoredItem{std::string(v.name), v.flags, v.type, {v.value.begin(), v.value.end()}});
            return NOERROR;
        });
    });
    if (file) *file = generation_;
    // The first status other than NOERROR from the callback ends the hand-over and becomes the
    // result.
    for (size_t i = 0; st == NOERROR && i < items.size(); ++i)
        st = each(StoredItemView{items[i].name, items[i].flags, items[i].type, items[i].value});
    return st;
}

uint64_t DbStore::FileRead() {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return generation_;
}

// Gives NOERROR when every row was read and the callback took each item. After any other result,
// items already handed over are part of a note and the caller has to discard them.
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
    // Declared after the transaction and so destroyed before it: on an early return the statement
    // is reset first, then the transaction is rolled back.
    Statement q(*this, key.unid ? kByUnid.c_str() : kById.c_str());
    if (key.unid)
        q.Blob(1, UnidBytes(key.unid->File, key.unid->Note));
    else
        q.Int(1, key.id);
    int rc = q.Step();
    // Has to stay ahead of the first callback: LoadNoteBy reruns the read on this status and
    // relies on no item having gone out yet.
    if (ReadsAnotherFile()) return kAnotherFile;
    if (rc == SQLITE_DONE) return ERR_NOT_FOUND;
    if (rc != SQLITE_ROW) return Fail(rc, "reading a note");
    ReadHeader(q, header);
    // To a reader of items a stub is a missing note, though its header has been filled in by now.
    if (header->stub) return ERR_NOT_FOUND;
    for (; rc == SQLITE_ROW; rc = q.Step()) {
        if (q.IsNull(8)) continue;  // the row of a note without items
        StoredItemView v;
        // Name and value point into the statement's current row and end with the next step, so the
        // callback must copy what it keeps.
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

// Runs inside the caller's transaction. References by the note itself are not counted, so a
// candidate the note still uses must be left out beforehand, as WriteNote does. An id listed twice
// does no harm: the second deletion finds no row and still succeeds.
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

// Appends the ids of the note's objects to the list and removes its items and references, leaving
// the objects themselves for ReleaseObjects. Needs the caller's transaction, without which a
// failure halfway would leave the note partly emptied. The word passed as doing goes into the
// failure text.
STATUS DbStore::DropItems(NOTEID id, const char *doing, std::vector<DWORD> *objects) {
    int rc;
    {
        // Read before the deletions below, which remove the rows that hold these ids.
        Statement q(*this, "SELECT object_id FROM note_objects WHERE note_id = ?");
        q.Int(1, id);
        while ((rc = q.Step()) == SQLITE_ROW) objects->push_back(static_cast<DWORD>(q.ColInt(0)));
        if (rc != SQLITE_DONE) return Fail(rc, "reading object references");
    }
    Statement d1(*this, "DELETE FROM items WHERE note_id = ?");
    d1.Int(1, id);
    if ((rc = d1.Step()) != SQLITE_DONE) return Fail(rc, (std::string(doing) + " items").c_str());
    Statement d2(*this, "DELETE FROM note_objects WHERE note_id = ?");
    d2.Int(1, id);
    if ((rc = d2.Step()) != SQLITE_DONE) return Fail(rc, (std::string(doing) + " object references").c_str());
    return NOERROR;
}

// Replaces the whole note found by its UNID, or makes a new one. A known UNID keeps its id,
// whatever id was requested, and a stub becomes a live note again. Without items in the request
// the note ends up with none. Any return before the commit rolls everything back.
STATUS DbStore::WriteNote(const NoteWrite &w, NoteWritten *out) {
    auto lock = WriteLock();
    // The write lock is taken before the first look-up, so the sequence and the next id read below
    // cannot be changed by another process before they are written.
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
    // Still 0 when no row has the UNID: the note needs an id.
    if (id == 0) {
        Statement next(*this, "SELECT next_note_id FROM dbinfo WHERE id = 1");
        if ((rc = next.Step()) != SQLITE_ROW) return Fail(rc, "reading the next note id");
        int64_t counter = std::max<int64_t>(next.ColInt(0), kFirstNoteId);
        // A failed look-up returns false, the same as a free id, and shows only in st. Hence st is
        // checked after each use, before the id is taken.
        auto taken = [&](int64_t candidate, STATUS *st) {
            Statement t(*this, "SELECT 1 FROM notes WHERE id = ?");
            t.Int(1, candidate);
            int r = t.Step();
            if (r != SQLITE_ROW && r != SQLITE_DONE) *st = Fail(r, "looking up a note id");
            return r == SQLITE_ROW;
        };
        STATUS st = NOERROR;
        // The requested id is used if it is not 0, lacks the category bit and is free; otherwise
        // the counter supplies one.
        if (w.requestedId != 0 && (w.requestedId & NOTEID_CATEGORY) == 0 && !taken(w.requestedId, &st)) {
            if (st) return st;
            id = w.requestedId;
        } else {
            if (st) return st;
            while (taken(counter, &st)) counter += kNoteIdStep;
            if (st) return st;
            // Checked while still 64 bits wide, before the cast: ids from NOTEID_CATEGORY up are
            // not given to notes.
            if (counter >= NOTEID_CATEGORY) return ERR_IO;
            id = static_cast<NOTEID>(counter);
        }
        // The next multiple of the step above the id used, but never below the counter. With the
        // counter at 0x100, taking 0x100 gives 0x104, a requested 0x203 gives 0x204, and a
        // requested 0x40 leaves 0x100.
        int64_t after = std::max<int64_t>(counter, (static_cast<int64_t>(id) / kNoteIdStep + 1) * kNoteIdStep);
        Statement bump(*this, "UPDATE dbinfo SET next_note_id = ? WHERE id = 1");
        bump.Int(1, after);
        if ((rc = bump.Step()) != SQLITE_DONE) return Fail(rc, "writing the next note id");
    }

    TIMEDATE now{};
    // One reading of the clock serves the sequence time, the modified time and its key, so they
    // agree.
    OSCurrentTIMEDATE(&now);
    NoteWritten result;
    result.id = id;
    // A bump goes past both sides: stored 5 and given 3 make 6, stored 2 and given 7 make 8.
    // Without it the caller's sequence and time are stored as given, even if lower than the stored
    // ones.
    result.sequence = w.bumpSequence ? std::max(storedSeq, w.oid.Sequence) + 1 : w.oid.Sequence;
    result.sequenceTime = w.bumpSequence ? now : w.oid.SequenceTime;
    result.modified = now;
    {
        // An existing row is updated in place and its stub mark cleared, which is how a deleted
        // note comes back under its old id.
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
    std::vector<DWORD> before;
    // Must come before the inserts, as it deletes by note id and would take the new items too. The
    // old references are kept in before for the comparison below.
    if (const STATUS dropped = DropItems(id, "replacing", &before)) return dropped;
    std::set<DWORD> after;
    if (w.items) {
        int64_t seq = 0;
        for (const StoredItem &it : *w.items) {
            Statement q(*this, "INSERT INTO items(note_id, seq, name, flags, type, value) VALUES (?, ?, ?, ?, ?, ?)");
            // Numbered from 0 in the order given; ReadNote sorts by this number to return the
            // items in that order.
            q.Int(1, id).Int(2, seq++).Text(3, it.name).Int(4, it.flags).Int(5, it.type);
            q.Blob(6, it.value.data(), it.value.size());
            if ((rc = q.Step()) != SQLITE_DONE) return Fail(rc, "writing an item");
            DWORD obj = 0;
            // Two items that name the same object make one reference row.
            if (ObjectIdOfValue(it.type, it.value, &obj) && after.insert(obj).second) {
                Statement r(*this, "INSERT INTO note_objects(note_id, object_id) VALUES (?, ?)");
                r.Int(1, id).Int(2, obj);
                if ((rc = r.Step()) != SQLITE_DONE) return Fail(rc, "writing an object reference");
            }
        }
    }
    std::vector<DWORD> released;
    // With objects 7 and 9 before and 9 and 12 after, 7 is released and 9 stays. The caller's own
    // list passes through the same filter, so an object the new items use is kept.
    for (DWORD obj : std::set<DWORD>(before.begin(), before.end()))
        if (!after.count(obj)) released.push_back(obj);
    for (DWORD obj : w.releasedObjects)
        if (!after.count(obj)) released.push_back(obj);
    STATUS st = ReleaseObjects(id, released);
    if (st) return st;
    // A failed commit leaves the transaction active, and its destructor rolls back. The caller's
    // result is filled in after success.
    if ((rc = txn.Commit()) != SQLITE_OK) return Fail(rc, "committing a note");
    if (out) *out = result;
    return NOERROR;
}

// Turns the note into a stub: items and references go, while the row stays with its id, UNID and
// class. Deleting a stub again gives ERR_NOT_FOUND.
STATUS DbStore::DeleteNote(NOTEID id) {
    auto lock = WriteLock();
    Transaction txn(*this, true);
    if (txn.rc() != SQLITE_OK) return Fail(txn.rc(), "starting a write");
    NoteHeader h;
    STATUS st = GetHeader(id, &h);
    if (st) return st;
    if (h.stub) return ERR_NOT_FOUND;
    std::vector<DWORD> objects;
    if ((st = DropItems(id, "deleting", &objects))) return st;
    int rc;
    TIMEDATE now{};
    OSCurrentTIMEDATE(&now);
    {
        // The sequence rises by one, say from 4 to 5, so NoteChanged sees the deletion, and the
        // new modified_key brings the stub into listings made since an earlier time.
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

// Compares the class for equality, unlike the mask of ListNotes, skips stubs and takes the lowest
// id. The output is set only when a note is found.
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

// Appends to the list, ordered by note and then by item position. NOCASE ignores case for ASCII
// letters alone. Stubs add nothing, since DeleteNote removed their items.
STATUS DbStore::ItemsNamed(std::string_view name, std::vector<NamedValue> *out) {
    auto lock = ReadLock();
    const size_t before = out->size();
    return Steadily([&]() -> STATUS {
        // Cuts off what an earlier run of this read added, and keeps what the caller already had.
        out->resize(before);
        Statement q(*this,
                    "SELECT note_id, type, value FROM items WHERE name = ? COLLATE NOCASE ORDER BY note_id, seq");
        q.Text(1, name);
        int rc;
        while ((rc = q.Step()) == SQLITE_ROW) {
            NamedValue v;
            v.note = static_cast<NOTEID>(q.ColInt(0));
            v.type = static_cast<WORD>(q.ColInt(1));
            // Copied at once, as the next step invalidates the bytes.
            auto b = q.ColBlob(2);
            v.value.assign(b.begin(), b.end());
            out->push_back(std::move(v));
        }
        return rc == SQLITE_DONE ? NOERROR : Fail(rc, "looking up items");
    });
}

// Another file counts as a change at once, since the same id there may be a different note.
// Otherwise a missing note, a stub or a different sequence does. Any other failure to read the
// header returns false.
bool DbStore::NoteChanged(NOTEID id, DWORD sequence, uint64_t file) {
    auto lock = Lock();
    if (file != generation_) return true;
    NoteHeader h;
    const STATUS st = GetHeader(id, &h);
    return st == ERR_NOT_FOUND || (st == NOERROR && (h.stub || h.oid.Sequence != sequence));
}

}  // namespace zvp
