// A database's store: its objects (the bytes of attachments), made, written, read whole or
// in pieces through one handle kept from piece to piece, and freed.
#include <algorithm>
#include <climits>
#include <cstring>

#include "db_store.h"
#include "db_store_sql.h"
#include "zvp/object.h"
#include "zvp/status.h"

namespace zvp {

bool ObjectIdOfValue(WORD type, std::span<const uint8_t> value, DWORD *id) {
    if (type != TYPE_OBJECT || value.size() < FILEOBJECT_CANONICAL_SIZE) return false;
    std::memcpy(id, value.data() + 2, 4);  // canonical FILEOBJECT: object type WORD, then RRV
    return true;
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
