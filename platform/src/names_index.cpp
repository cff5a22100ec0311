// The directory index: documents by name, refreshed by searches for notes changed since
// the previous refresh (deletion stubs included).
#include "names_index.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "db_store.h"
#include "note_model.h"
#include "text_util.h"
#include "zvp/names.h"
#include "zvp/search.h"
#include "zvp/status.h"
#include "zvp/time.h"

namespace zvp {

namespace {

struct Doc {
    DirKind kind = DirKind::None;
    std::vector<std::string> keys;  // lower case
};

// docs is the primary data and byKey is derived from it: every id in byKey must also be in docs,
// because FindDirectoryNames fetches the kind with at().
struct Index {
    // Which database the index describes: a file replaced at the same path is another one.
    std::string path;
    TIMEDATE replicaId{}, databaseId{};
    bool built = false;
    TIMEDATE until{};  // the next refresh asks for notes changed after this
    std::map<NOTEID, Doc> docs;
    std::unordered_map<std::string, std::vector<NOTEID>> byKey;
};

// Guards TheIndex. FindDirectoryNames holds it through both refresh and look-up, as a refresh on
// another thread would clear the lists being read.
std::mutex &IndexMutex() {
    static auto *m = new std::mutex;
    return *m;
}

Index &TheIndex() {
    static auto *ix = new Index;  // never destroyed: look-ups may run during exit
    return *ix;
}

bool SameTime(const TIMEDATE &a, const TIMEDATE &b) {
    return a.Innards[0] == b.Innards[0] && a.Innards[1] == b.Innards[1];
}

std::vector<std::string_view> Texts(const StoredItem &item) {
    return TextValues(item.type, item.value.data(), item.value.size());
}

// Keys of the values of every item of that name.
void AddKeys(const StoredNote &note, std::string_view item, bool nameForms, std::vector<std::string> &keys) {
    for (const StoredItem &it : note.items) {
        if (!EqualsNoCase(it.name, item)) continue;
        for (std::string_view v : Texts(it)) {
            keys.push_back(LowerAscii(v));
            if (!nameForms) continue;
            std::string name(v);
            char abbreviated[256];
            WORD len = 0;
            // A name whose abbreviated form does not fit the buffer keeps only its key as stored.
            if (DNAbbreviate(0, nullptr, name.c_str(), abbreviated, sizeof abbreviated, &len) != NOERROR) continue;
            std::string_view abbr(abbreviated, len);
            keys.push_back(LowerAscii(abbr));
            // "CN=Ann Lee/OU=Sales/O=Org" gives three keys: the whole name in lower case, "ann
            // lee/sales/org" and "ann lee". Without a slash find returns npos, substr keeps the
            // whole name and the last two keys are equal; Refresh drops such repeats.
            keys.push_back(LowerAscii(abbr.substr(0, abbr.find('/'))));
        }
    }
}

// Works out the kind from the Form item, then gathers the keys that kind is found by. A note with
// another form, or none, stays None, and Refresh leaves it out of the index.
Doc Describe(const StoredNote &note) {
    Doc d;
    for (const StoredItem &it : note.items) {
        if (!EqualsNoCase(it.name, "Form")) continue;
        std::vector<std::string_view> form = Texts(it);
        if (form.empty()) break;
        if (EqualsNoCase(form[0], "Person")) d.kind = DirKind::Person;
        else if (EqualsNoCase(form[0], "Group")) d.kind = DirKind::Group;
        else if (EqualsNoCase(form[0], "Server")) d.kind = DirKind::Server;
        break;  // the first Form item counts
    }
    switch (d.kind) {
        case DirKind::Person:
            AddKeys(note, "FullName", true, d.keys);
            AddKeys(note, "ShortName", false, d.keys);
            AddKeys(note, "InternetAddress", false, d.keys);
            break;
        case DirKind::Group:
            AddKeys(note, "ListName", false, d.keys);
            break;
        case DirKind::Server:
            AddKeys(note, "ServerName", true, d.keys);
            break;
        case DirKind::None:
            break;
    }
    return d;
}

struct Change {
    NOTEID id;
    bool deleted;
};

// Only records the id and whether it is a deletion stub; Refresh loads the notes once the search
// has ended.
STATUS CollectChange(void *ctx, SEARCH_MATCH *m, ITEM_TABLE *) {
    static_cast<std::vector<Change> *>(ctx)->push_back({m->ID.NoteID, (m->SERetFlags & SE_FSTUB) != 0});
    return NOERROR;
}

// Brings the index up to date with the directory behind hDb.
STATUS Refresh(DBHANDLE hDb, DbStore &store, Index &ix) {
    DbInfo info;
    if (STATUS st = store.ReadInfo(&info)) return st;
    TIMEDATE now{};
    OSCurrentTIMEDATE(&now);
    // A clock set back (the test clock) could hide saves from a search by time: start over.
    bool sameDb = ix.path == store.path() && SameTime(ix.replicaId, info.replicaId) &&
                  SameTime(ix.databaseId, info.databaseId);
    // The fresh Index has built false, which makes the search below run without a start time and
    // so cover all documents.
    if (!sameDb || !ix.built || TimeKey(now) < TimeKey(ix.until)) {
        ix = Index{};
        ix.path = store.path();
        ix.replicaId = info.replicaId;
        ix.databaseId = info.databaseId;
    }
    std::vector<Change> changes;
    TIMEDATE until{};
    STATUS st = NSFSearch(hDb, 0, nullptr, 0, NOTE_CLASS_DOCUMENT | NOTE_CLASS_NOTIFYDELETION,
                          ix.built ? &ix.until : nullptr, CollectChange, &changes, &until);
    for (size_t i = 0; !st && i < changes.size(); ++i) {
        // The old entry goes first in every case: the document may be deleted or no longer of an
        // indexed kind, and emplace would not overwrite an entry still there.
        ix.docs.erase(changes[i].id);
        if (changes[i].deleted) continue;
        StoredNote note;
        STATUS load = store.LoadNote(changes[i].id, &note);
        if (load == ERR_NOT_FOUND) continue;  // deleted since the search
        if (load) st = load;
        else if (Doc d = Describe(note); d.kind != DirKind::None) ix.docs.emplace(changes[i].id, std::move(d));
    }
    if (st) {
        // docs may be only partly updated by now, so the next refresh has to start from an empty
        // index.
        ix.built = false;
        return st;
    }
    // byKey is rebuilt whole from docs, which saves tracking the keys a changed document used to
    // have. With no changes the existing map is kept.
    if (!changes.empty() || !ix.built) {
        ix.byKey.clear();
        for (const auto &[id, doc] : ix.docs)  // ascending ids, so each list is ascending
            for (const std::string &k : doc.keys) {
                std::vector<NOTEID> &ids = ix.byKey[k];
                // A document's keys are handled together, so comparing with the last id is enough
                // to list it once per key, even when a short name equals the common name.
                if (ids.empty() || ids.back() != id) ids.push_back(id);
            }
    }
    // Moved forward only after success, so changes met by a failed refresh are not skipped.
    ix.until = until;
    ix.built = true;
    return NOERROR;
}

}  // namespace

// The returned views point into value, which must outlive them. A text list is a little-endian
// count, then one length word per entry, then the texts back to back: count 2 with lengths 2 and 1
// puts the texts at offset 6, so the bytes "abc" there give "ab" and "c".
std::vector<std::string_view> TextValues(WORD type, const uint8_t *value, size_t len) {
    std::vector<std::string_view> out;
    auto *text = reinterpret_cast<const char *>(value);
    if (type == TYPE_TEXT) {
        out.emplace_back(text, len);
    } else if (type == TYPE_TEXT_LIST && len >= 2) {
        WORD n = static_cast<WORD>(value[0] | value[1] << 8);
        size_t at = 2 + 2u * n;
        // The count claims more length words than the value holds, so none of them is read.
        if (at > len) return out;
        for (WORD i = 0; i < n; ++i) {
            WORD l = static_cast<WORD>(value[2 + 2 * i] | value[3 + 2 * i] << 8);
            // Later entries start after this one, so nothing beyond it can be located either.
            if (at + l > len) break;
            out.emplace_back(text + at, l);
            at += l;
        }
    }
    return out;
}

STATUS FindDirectoryNames(DBHANDLE hDirectory, const std::vector<std::string_view> &names,
                          std::vector<std::vector<DirMatch>> *out) {
    std::shared_ptr<DbStore> store;
    if (STATUS st = StoreOf(hDirectory, &store)) return st;
    std::lock_guard<std::mutex> lock(IndexMutex());
    Index &ix = TheIndex();
    if (STATUS st = Refresh(hDirectory, *store, ix)) return st;
    // Reached only when the refresh succeeded; on an earlier error *out is left untouched. A name
    // without a match keeps an empty list, so positions match those in names.
    out->assign(names.size(), {});
    for (size_t i = 0; i < names.size(); ++i) {
        // Keys are stored in lower case, so the name is lowered the same way before the exact
        // look-up.
        auto it = ix.byKey.find(LowerAscii(names[i]));
        if (it == ix.byKey.end()) continue;
        for (NOTEID id : it->second) (*out)[i].push_back({id, ix.docs.at(id).kind});
    }
    return NOERROR;
}

}  // namespace zvp
