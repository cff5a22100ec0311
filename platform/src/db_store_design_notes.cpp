// A database's store: the listings of its notes, the index of its design notes, and the
// design notes it keeps for a file without that index, with what shows another's write to
// the file.
#include "db_store.h"
#include "db_store_sql.h"
#include "store_syscalls.h"

namespace zvp {

std::atomic<DWORD> gDocumentListings{0};

const std::string &DesignIndexSchema() {
    static const std::string sql =
        std::string("CREATE INDEX IF NOT EXISTS ") + kDesignIndexName + " ON notes(id) WHERE " + kDesignNotes + ";";
    return sql;
}

bool DbStore::AddDesignIndex() {
    // Made now or at a later open: a writer holding the file does not hold up this one.
    sqlite3_busy_timeout(db_, 0);
    designIndex_ = sqlite3_exec(db_, DesignIndexSchema().c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    return designIndex_;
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

}  // namespace zvp

extern "C" DWORD ZVPTestStoreListings(void) { return zvp::gDocumentListings.load(); }
