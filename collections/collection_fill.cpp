// Filling a collection: the documents named in "$Links" items, selected by a formula, a
// full-text query or a view, listed in an ID table, or named one at a time. Each fill
// registers the database it draws from in a slot and returns how many documents it added.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "collections/collection.h"
#include "collections/collection_log.h"
#include "toolkit/records/generator_support.h"
#include "toolkit/session/db_helpers.h"
#include "toolkit/session/helper_text.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/view_selection.h"
#include "zvp/addin.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/search.h"
#include "zvp/status.h"

using zvcollections::PostAndLog;
using zvhelpers::StartsWithNoCase;

namespace {

constexpr WORD kNumberDigits = 31;
constexpr size_t kUnidDigits = 32;
constexpr const char *kAllDocuments = "SELECT @All";

bool Empty(const char *text) { return !text || !*text; }

// A note id in hexadecimal; a text beginning with 'N' has a two-letter prefix ("NT")
// before the digits, skipped as far as the text goes.
NOTEID HexNoteId(const char *text) {
    if (text[0] == 'N') text += text[1] ? 2 : 1;
    return static_cast<NOTEID>(std::strtoul(text, nullptr, 16));
}

UNID UnidOfNote(NOTEHANDLE note) {
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    return UNID{oid.File, oid.Note};
}

}  // namespace

// ---- Shared steps of the fills ----

// The database of a fill gets a slot: its own when registered before, else a new one with
// its server and path. False when 14 databases are registered already.
bool TavixCollection::RegisterDatabase(DBHANDLE db, const DBID &id) {
    if (GetAvailableDatabase(&id, 0)) return true;
    if (!MakeDatabaseAvailable(&id)) return false;
    char canonical[MAXPATH + 1];
    if (NSFDbPathGet(db, canonical, nullptr) == NOERROR) KeepServerAndPath(CurrentSlot, canonical);
    return true;
}

// MaxToAdd= of the properties, fitted to the room MaxDocs leaves in a collection that
// already holds documents.
void TavixCollection::ReadMaxToAdd(const char *properties) {
    char value[kNumberDigits + 1];
    if (!ExtractProperty_s(properties, "MaxToAdd=", value, kNumberDigits) || !value[0]) return;
    MaxToAdd = static_cast<DWORD>(std::atol(value));
    if (static_cast<DWORD>(MaxToAdd + DocCount) <= MaxToAdd) return;  // empty, or no limit to fit
    char text[128];
    if (DocCount >= MaxDocs) {
        std::snprintf(text, sizeof text, "Collection already has %ld documents set in MaxDocs property",
                      static_cast<long>(MaxDocs));
        PostAndLog(text);
    } else if (DocCount + MaxToAdd >= MaxDocs) {
        MaxToAdd = MaxDocs - DocCount;
        std::snprintf(text, sizeof text, "Adjusting MaxToAdd to %ld due to your MaxDocs limit of %ld",
                      static_cast<long>(MaxToAdd), static_cast<long>(MaxDocs));
        PostAndLog(text);
    }
}

// Opens the database of a fill; a failure leaves its status in LastStatus.
DBHANDLE TavixCollection::OpenFillDatabase(const char *server, const char *path) {
    DBHANDLE db = 0;
    const STATUS status = OpenDB(Session, server, path, &db);
    if (status) {
        LastStatus = status;
        return 0;
    }
    return db;
}

// A selection into the collection over the database of a fill, which it registers first.
// MaxToAdd= is read before registering for a formula, after it for a view (with
// SkipInitial=); a full-text fill has read it before opening the database. Afterwards the collection
// keeps the database in the current slot when documents came and the slot has no handle;
// otherwise a database the fill opened itself is closed.
DWORD TavixCollection::SelectInto(DBHANDLE db, bool ownDb, FillKind kind, const char *selection, const char *key,
                                  const NOTEID *thread, int fullText, const char *properties) {
    if (kind == FillKind::Formula) ReadMaxToAdd(properties);
    DBID id{};
    NSFDbIDGet(db, &id);
    if (!RegisterDatabase(db, id)) {
        if (ownDb) NSFDbClose(db);
        return 0;
    }
    const DWORD start = DocCount;
    if (kind == FillKind::View) {
        ReadMaxToAdd(properties);
        char value[kNumberDigits + 1];
        if (ExtractProperty_s(properties, "SkipInitial=", value, kNumberDigits) && value[0])
            SkipInitial = static_cast<DWORD>(std::atol(value));
    }
    ViewSelectionToCollection(Session, this, db, selection, key, thread, fullText, properties);
    if (DocCount != start && !DatabaseHandles[CurrentSlot]) DatabaseHandles[CurrentSlot] = db;
    else if (ownDb) NSFDbClose(db);
    return DocCount - start;
}

// A document entry for link unless an entry holds its UNID already.
bool TavixCollection::AddUnique(const NOTELINK &link) {
    if (ExistsInCollection(&link.Note)) return false;
    new tavix_collection(this, &link, 0);
    return true;
}

// ---- The fills ----

DWORD TavixCollection::AddLinked(const char *) {
    if (DocCount >= MaxDocs || !EntryHead) return 0;
    const DWORD start = DocCount;
    auto room = [&] { return DocCount < MaxDocs && DocCount - start < MaxToAdd; };
    auto held = [&](const NOTELINK &link) {
        for (const tavix_collection *e = EntryHead; e; e = e->next)
            if (std::memcmp(&e->link.File, &link.File, sizeof link.File) == 0 &&
                std::memcmp(&e->link.Note, &link.Note, sizeof link.Note) == 0)
                return true;
        return false;
    };

    // Entries appended here are walked too, so the documents they link to follow.
    for (tavix_collection *entry = EntryHead; entry && room(); entry = entry->next) {
        if (!GetAvailableDatabase(&entry->link.File, 1)) continue;
        const WORD entrySlot = CurrentSlot;
        const DBHANDLE db = DatabaseHandles[entrySlot];
        if (!db) continue;
        NOTEHANDLE note = 0;
        if (NSFNoteOpenByUNID(db, &entry->link.Note, 0, &note)) continue;
        BLOCKID value{};
        WORD type = 0;
        DWORD length = 0;
        if (NSFItemInfo(note, "$Links", 6, nullptr, &type, &value, &length) || type != TYPE_NOTELINK_LIST) {
            NSFNoteClose(note);
            continue;
        }
        // Type word, link count, then the links: never more than the value holds.
        if (auto *base = static_cast<const BYTE *>(OSLockObject(value.pool))) {
            const BYTE *bytes = base + value.block;
            WORD count = 0;
            if (length >= 4) std::memcpy(&count, bytes + 2, sizeof count);
            const DWORD fits = length >= 4 ? (length - 4) / sizeof(NOTELINK) : 0;
            for (DWORD i = 0; i < count && i < fits && room(); ++i) {
                NOTELINK link;
                std::memcpy(&link, bytes + 4 + i * sizeof(NOTELINK), sizeof link);
                const bool usable = MakeDatabaseAvailable(&link.File) && GetAvailableDatabase(&link.File, 1) &&
                                    DatabaseHandles[CurrentSlot];
                CurrentSlot = entrySlot;
                if (!usable || held(link)) continue;
                auto *added = new tavix_collection(this, &link, 1);
                static_cast<collection_annotation *>(added->data)->linked_from = entry;
            }
            OSUnlockObject(value.pool);
        }
        NSFNoteClose(note);
    }
    return DocCount - start;
}

DWORD TavixCollection::AddByFormulaInternal(DBHANDLE db, const char *formula, const char *properties) {
    if (!db) return 0;
    return SelectInto(db, false, FillKind::Formula, Empty(formula) ? kAllDocuments : formula, nullptr, nullptr, 0,
                      properties);
}

DWORD TavixCollection::AddByFormula(const char *server, const char *path, const char *formula,
                                    const char *properties) {
    if (Empty(path)) return 0;
    const DBHANDLE db = OpenFillDatabase(server, path);
    if (!db) return 0;
    return SelectInto(db, true, FillKind::Formula, Empty(formula) ? kAllDocuments : formula, nullptr, nullptr, 0,
                      properties);
}

DWORD TavixCollection::AddByFTSearch(const char *server, const char *path, const char *query,
                                     const char *properties) {
    if (Empty(path) || Empty(query)) return 0;
    ReadMaxToAdd(properties);
    const DBHANDLE db = OpenFillDatabase(server, path);
    if (!db) return 0;
    return SelectInto(db, true, FillKind::FullText, query, nullptr, nullptr, 1, properties);
}

DWORD TavixCollection::AddByView(const char *server, const char *path, const char *view, const char *key,
                                 const char *properties) {
    if (Empty(path) || Empty(view)) return 0;
    const DBHANDLE db = OpenFillDatabase(server, path);
    if (!db) return 0;
    if (std::strlen(view) >= 4 && StartsWithNoCase(view, "FT:"))
        return SelectInto(db, true, FillKind::View, view + 3, nullptr, nullptr, 1, properties);
    if (key && std::strlen(key) >= 4 && StartsWithNoCase(key, "ID:")) {
        const NOTEID thread = HexNoteId(key + 3);
        return SelectInto(db, true, FillKind::View, view, ZV_THREAD_KEY, &thread, 0, properties);
    }
    return SelectInto(db, true, FillKind::View, view, Empty(key) ? nullptr : key, nullptr, 0, properties);
}

DWORD TavixCollection::AddIDTable(DBHANDLE db, DHANDLE table) {
    if (!db) return 0;
    DBHANDLE own = 0;
    if (NSFDbReopen(db, &own)) return 0;
    DBID id{};
    NSFDbIDGet(own, &id);
    DWORD added = 0;
    if (RegisterDatabase(own, id) && table) {
        NOTELINK link{};
        link.File = id;
        NOTEID noteId = 0;
        for (BOOL first = TRUE; IDScan(table, first, &noteId); first = FALSE) {
            NOTEHANDLE note = 0;
            if (NSFNoteOpen(own, noteId, 0, &note)) break;
            link.Note = UnidOfNote(note);
            NSFNoteClose(note);
            if (AddUnique(link)) ++added;
        }
    }
    NSFDbClose(own);
    return added;
}

DWORD TavixCollection::AddDoc(const char *server, const char *path, const char *document) {
    if (Empty(path) || !document) return 0;
    // A database AddDoc opened before is used through its slot's handle while that is open:
    // opening a database costs many times what adding one document does.
    const std::string texts = std::string(server ? server : "") + '\0' + path;
    const auto known = add_doc_slots_.find(texts);
    if (known != add_doc_slots_.end() && DatabaseHandles[known->second]) {
        CurrentSlot = known->second;
    } else {
        DBHANDLE db = 0;
        const STATUS status = OpenDB(Session, server, path, &db);
        if (status) {
            LastStatus = status;
            AddInLogMessageText("Failed to open database %s on %s", status, path, Empty(server) ? "Local" : server);
            return 0;
        }
        DBID id{};
        NSFDbIDGet(db, &id);
        if (!RegisterDatabase(db, id)) {
            NSFDbClose(db);
            return 0;
        }
        // The slot keeps the handle (the collection closes it), or the one it has already.
        if (!DatabaseHandles[CurrentSlot]) DatabaseHandles[CurrentSlot] = db;
        else NSFDbClose(db);
        add_doc_slots_[texts] = CurrentSlot;
    }
    const DBHANDLE db = DatabaseHandles[CurrentSlot];
    NOTELINK link{};
    link.File = DatabaseIds[CurrentSlot];
    if (std::strlen(document) == kUnidDigits) {
        zvgen::ReadUnid(document, &link.Note);
    } else {
        NOTEHANDLE note = 0;
        if (NSFNoteOpen(db, HexNoteId(document), 0, &note)) return 0;
        link.Note = UnidOfNote(note);
        NSFNoteClose(note);
    }
    return AddUnique(link) ? 1 : 0;
}

DWORD TavixCollection::AddDocBackend(NOTEHANDLE note) {
    if (!note) {
        LastStatus = LastToolkitStatus = COLL_ERR_NO_NOTE;
        return 0;
    }
    DBHANDLE db = 0;
    NSFNoteGetInfo(note, _NOTE_DB, &db);
    DBID id{};
    NSFDbIDGet(db, &id);
    if (!RegisterDatabase(db, id)) return 0;
    NOTELINK link{};
    link.File = id;
    link.Note = UnidOfNote(note);
    return AddUnique(link) ? 1 : 0;
}
