// The document collection: construction and destruction, its database slots, the duplicate
// test, and the tables through which the session, the view selections and the renderers
// reach collections.
#include "collections/collection.h"

#include <cstring>

#include "render/html/output_flush.h"
#include "toolkit/session/collection_sink.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

constexpr WORD kLocatePathSize = 1024;
constexpr STATUS kNotDelivered = 257;

// A null text gives an empty string, so the result is never null. The copy comes from new[] and is
// released through FreeText.
char *OwnedCopy(const char *text) {
    const size_t n = text ? std::strlen(text) : 0;
    char *copy = new char[n + 1];
    if (n) std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

// Takes the pointer by reference and clears it, so a slot text freed twice, or one that was not
// set, does no harm.
void FreeText(char *&text) {
    delete[] text;
    text = nullptr;
}

bool SameId(const TIMEDATE &a, const TIMEDATE &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---- What the session's registry and destructor need ----

TavixCollection **CollectionLink(TavixCollection *collection) { return &collection->NextInSession; }

// The destructor calls back into the session to unregister the collection, so the session's list
// changes during this call.
void DeleteCollection(TavixCollection *collection) { delete collection; }

// ---- What the view selections need ----

DWORD SinkDocCount(TavixCollection *c) { return c->DocCount; }
DWORD SinkMaxToAdd(TavixCollection *c) { return c->MaxToAdd; }
DWORD SinkMaxDocs(TavixCollection *c) { return c->MaxDocs; }
DWORD SinkSkipInitial(TavixCollection *c) { return c->SkipInitial; }
void SinkResetProcessed(TavixCollection *c) { c->ProcessedCount = 0; }
void SinkCountProcessed(TavixCollection *c) { ++c->ProcessedCount; }

int SinkExists(TavixCollection *c, const UNIVERSALNOTEID *unid) { return c->ExistsInCollection(unid) != nullptr; }

// The entry's constructor appends it to the collection, which then owns it; that is why the
// pointer is not kept here. Only an inert entry, which is in no list, may be deleted at once.
void SinkAddDocument(TavixCollection *c, const NOTELINK *link, WORD indentLevel) {
    auto *entry = new tavix_collection(c, link, 0);
    if (!entry->flags) {
        delete entry;
        return;
    }
    entry->indent_level = indentLevel;
}

// Relies on CurrentSlot, so the slot has to be selected first. With no database registered, 0 >= 0
// holds and the caller's id stays untouched.
int SinkDatabaseId(TavixCollection *c, DBID *id) {
    if (c->CurrentSlot >= c->DatabaseCount || c->CurrentSlot >= COLL_DATABASE_SLOTS) return 0;
    *id = c->DatabaseIds[c->CurrentSlot];
    return 1;
}

// The result tells who closes the view: after 1 the entry owns it and closes it when destroyed,
// after 0 the caller still has to.
int SinkAddViewCursor(TavixCollection *c, HCOLLECTION view, const char *key, const DWORD *start,
                      const NOTELINK *link, const char *restrictForm) {
    auto *entry = new tavix_collection(c, view, key, start, link, restrictForm);
    if (entry->flags) return 1;
    delete entry;  // inert: the view is still the caller's
    return 0;
}

// ---- What the renderers' output needs ----

// A block with no ActOnText hook to go to has not been delivered; the hook's own result
// carries nothing.
STATUS RenderActOnText(TavixCollection *collection, const char *text, WORD length) {
    if (!collection || !collection->ActOnText) return kNotDelivered;
    collection->RaiseActOnText(text, length);
    return NOERROR;
}

// The pointer leads into the collection itself, so it must not be used after the collection is
// deleted.
WORD *RenderCollectionStatus(TavixCollection *collection) {
    return collection ? &collection->LastToolkitStatus : nullptr;
}

}  // namespace

// Plain assignments of the same function addresses, so running it again for each new collection
// changes nothing.
void WireCollectionHooks() {
    gSessionHooks.collection_link = &CollectionLink;
    gSessionHooks.delete_collection = &DeleteCollection;

    TavixCollectionSink &sink = gCollectionSink;
    sink.doc_count = &SinkDocCount;
    sink.max_to_add = &SinkMaxToAdd;
    sink.max_docs = &SinkMaxDocs;
    sink.skip_initial = &SinkSkipInitial;
    sink.reset_processed = &SinkResetProcessed;
    sink.count_processed = &SinkCountProcessed;
    sink.exists = &SinkExists;
    sink.add_document = &SinkAddDocument;
    sink.add_view_cursor = &SinkAddViewCursor;
    sink.database_id = &SinkDatabaseId;

    gRenderOutputHooks.collection_act_on_text = &RenderActOnText;
    gRenderOutputHooks.collection_status = &RenderCollectionStatus;
    WireCollectionRenderHooks();
}

TavixCollection::TavixCollection(ZADLsiSession *session)
    : LastStatus(0), LastToolkitStatus(0), Session(session), NextInSession(nullptr), ServerNames{},
      DatabasePaths{}, DocCount(0), MaxToAdd(COLL_NO_LIMIT), SkipInitial(0), MaxDocs(COLL_NO_LIMIT),
      ProcessedCount(0), CurrentSlot(0), CategoryHead(nullptr), CategoryTail(nullptr), DatabaseHandles{},
      DatabaseIds{}, DatabaseCount(0), FormCache{}, RenderWithForm(nullptr), AnswerKind(0), AnswerText{},
      EntryHead(nullptr), EntryTail(nullptr), ActOnResult(nullptr), ActOnText(nullptr), QueryLinkData(nullptr),
      QueryExportNames(nullptr), ExportErrorState(0), LogFile(nullptr), LogLevel(0) {
    WireCollectionHooks();
}

TavixCollection::~TavixCollection() {
    // Registered or not: an owner that deletes its collection leaves nothing for the
    // session's destructor to delete again.
    if (Session) Session->RemoveFromCOLLList(this);
    // Form caches go first because they hold form notes open in the databases, whose handles are
    // closed only at the end.
    for (WORD i = 0; i < DatabaseCount && i < COLL_DATABASE_SLOTS; ++i) {
        FreeText(DatabasePaths[i]);
        FreeText(ServerNames[i]);
        FreeFormCache(i);
    }
    while (collection_category *category = CategoryHead) {
        CategoryHead = category->next;
        delete category;
    }
    CategoryTail = nullptr;
    while (tavix_collection *entry = EntryHead) {
        // The head moves on before the delete, since the entry's next pointer cannot be read
        // afterwards.
        EntryHead = entry->next;
        delete entry;
    }
    EntryTail = nullptr;
    // Comes after the entries: a view-cursor entry closes its view when destroyed, and that view
    // should go before the database it was opened in.
    CloseAllDatabases();
}

int TavixCollection::MakeDatabaseAvailable(const TIMEDATE *id) {
    if (!id) return 0;
    // A known identifier leaves CurrentSlot as it was, so a caller that wants that slot selected
    // must call GetAvailableDatabase.
    for (WORD i = 0; i < DatabaseCount && i < COLL_DATABASE_SLOTS; ++i)
        if (SameId(DatabaseIds[i], *id)) return 1;
    if (DatabaseCount >= COLL_MAX_DATABASES) return 0;
    // The old count is the new slot's index: with 3 databases registered the new one gets slot 3
    // and the count becomes 4. At 14 the test above refuses, so the highest index given out is 13.
    const WORD slot = DatabaseCount++;
    DatabaseIds[slot] = *id;
    DatabaseHandles[slot] = 0;
    ServerNames[slot] = nullptr;
    DatabasePaths[slot] = nullptr;
    FormCache[slot] = nullptr;
    CurrentSlot = slot;
    return 1;
}

int TavixCollection::GetAvailableDatabase(const TIMEDATE *id, int open) {
    // A null id skips the loop and ends like an unknown one.
    for (WORD i = 0; id && i < DatabaseCount && i < COLL_DATABASE_SLOTS; ++i) {
        if (!SameId(DatabaseIds[i], *id)) continue;
        // The outcome is dropped on purpose of the return value: 1 means the slot exists, not that
        // it is open. Callers must test DatabaseHandles[CurrentSlot] before using it.
        if (open && !DatabaseHandles[i]) OpenSlot(i, true);
        CurrentSlot = i;
        return 1;
    }
    CurrentSlot = 0;
    return 0;
}

void TavixCollection::OpenAllDatabases() {
    for (WORD i = 0; i < DatabaseCount && i < COLL_DATABASE_SLOTS; ++i)
        if (!DatabaseHandles[i] && OpenSlot(i, false) == SlotOpen::NoPath) return;
}

void TavixCollection::CloseAllDatabases() {
    for (WORD i = 0; i < DatabaseCount && i < COLL_DATABASE_SLOTS; ++i) {
        // The cached form notes belong to this database, so they are released while its handle is
        // still valid.
        FreeFormCache(i);
        if (DatabaseHandles[i]) NSFDbClose(DatabaseHandles[i]);
        DatabaseHandles[i] = 0;
    }
    CurrentSlot = 0;
}

// Opens a slot's database from its server and path, or, without a path, finds the
// database with the slot's identifier in the local data directory (and with rememberPath
// keeps its server and path).
TavixCollection::SlotOpen TavixCollection::OpenSlot(WORD slot, bool rememberPath) {
    // Declared outside the branch below because path may point into it until the open and
    // KeepServerAndPath are done.
    char located[kLocatePathSize];
    const char *path = nullptr;
    // An empty path counts as none and leads to the search by identifier.
    const bool hasPath = DatabasePaths[slot] && DatabasePaths[slot][0];
    if (hasPath) {
        // The network path is built in the session's shared scratch2, which overwrites what was
        // there. Without a session such a slot cannot be opened and gives NoPath.
        char *network = Session ? Session->scratch2 : nullptr;
        if (!network ||
            OSPathNetConstruct(nullptr, ServerNames[slot] ? ServerNames[slot] : "", DatabasePaths[slot], network))
            return SlotOpen::NoPath;
        path = network;
    } else {
        char directory[MAXPATH];
        if (!OSGetDataDirectory(directory)) return SlotOpen::NoPath;
        DBHANDLE dir = 0;
        if (NSFDbOpen(directory, &dir)) return SlotOpen::NoPath;
        const STATUS status = NSFDbLocateByReplicaID(dir, &DatabaseIds[slot], located, sizeof located);
        // The directory handle serves only the search, so it is closed before the status is
        // tested, on success and failure alike.
        NSFDbClose(dir);
        if (status) return SlotOpen::NoPath;
        path = located;
    }
    DBHANDLE db = 0;
    if (NSFDbOpen(path, &db)) return SlotOpen::NotOpened;
    // Stored only after a successful open, so a failed attempt leaves 0 and a later call can try
    // again.
    DatabaseHandles[slot] = db;
    if (rememberPath && !hasPath) KeepServerAndPath(slot, path);
    return SlotOpen::Opened;
}

void TavixCollection::KeepServerAndPath(WORD slot, const char *path) {
    char server[MAXPATH + 1], file[MAXPATH + 1];
    // Parsing into local buffers comes before the frees, so a path that cannot be parsed leaves
    // the slot's present texts in place.
    if (!path || OSPathNetParse(path, nullptr, server, file)) return;
    FreeText(ServerNames[slot]);
    FreeText(DatabasePaths[slot]);
    ServerNames[slot] = OwnedCopy(server);
    DatabasePaths[slot] = OwnedCopy(file);
}

// Copies the two 8-byte halves as they lie in memory. The numbers serve hashing and equality only;
// their order means nothing.
TavixCollection::UnidKey TavixCollection::KeyOfUnid(const UNIVERSALNOTEID &unid) {
    static_assert(sizeof unid == 2 * sizeof(uint64_t), "a UNID is 16 bytes");
    UnidKey key{};
    std::memcpy(&key.high, &unid, sizeof key.high);
    std::memcpy(&key.low, reinterpret_cast<const char *>(&unid) + sizeof key.high, sizeof key.low);
    return key;
}

void TavixCollection::IndexEntryUnid(tavix_collection *entry) {
    if (!entry) return;
    UnidHolders &holders =
        entries_by_unid_.try_emplace(KeyOfUnid(entry->link.Note), UnidHolders{nullptr, 0}).first->second;
    // The first holder of a UNID is remembered: count goes 0 to 1 and only is the entry. A second
    // makes count 2 and clears only, since the first in list order must then be found by a walk.
    holders.only = holders.count++ == 0 ? entry : nullptr;
}

// Looks the entry up by its present Note, so it must run before that Note changes, with
// IndexEntryUnid after. Otherwise the count under the old UNID stays too high.
void TavixCollection::UnindexEntryUnid(tavix_collection *entry) {
    if (!entry) return;
    const auto found = entries_by_unid_.find(KeyOfUnid(entry->link.Note));
    if (found == entries_by_unid_.end()) return;
    // The one left is found by a list walk, which then remembers it.
    if (--found->second.count == 0) entries_by_unid_.erase(found);
    else found->second.only = nullptr;
}

tavix_collection *TavixCollection::ExistsInCollection(const UNIVERSALNOTEID *unid) {
    if (!unid) return nullptr;
    const auto found = entries_by_unid_.find(KeyOfUnid(*unid));
    // A UNID no entry holds is answered here without walking the list, which keeps the duplicate
    // test cheap in large fills.
    if (found == entries_by_unid_.end()) return nullptr;
    // One entry holds it: that one. Several (view rows, documents added twice): the first
    // of them in the list's present order, which a sort may have changed.
    UnidHolders &holders = found->second;
    // The Note is compared again, so a remembered entry whose Note has since changed is not
    // returned; the walk below decides instead.
    if (holders.only && std::memcmp(&holders.only->link.Note, unid, sizeof *unid) == 0) return holders.only;
    for (tavix_collection *entry = EntryHead; entry; entry = entry->next) {
        if (std::memcmp(&entry->link.Note, unid, sizeof *unid) != 0) continue;
        // After two holders drop to one, count is 1 but only is still null. The first look-up
        // walks the list and stores the entry, and the next returns it directly.
        if (holders.count == 1) holders.only = entry;  // the one left of several
        return entry;
    }
    return nullptr;
}
