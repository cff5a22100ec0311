// Directory look-up over names.nsf: Person, Group and Server documents found by name in
// the name spaces "$Users" and "($ServersLookup)", returned in one memory block.
//
// Result block layout (little-endian, every entry 4-byte aligned):
//   LookupHeader, then per name a NameEntry followed by its matches;
//   each match a MatchEntry followed by one ItemEntry per requested item, each with its
//   value (type word first, as stored in the note) padded to 4 bytes.
// Entry sizes count the entry's header and everything that belongs to it, so the walks
// step from one entry to the next without leaving the block. The documents are found
// through the directory index (names_index.h); only those returned are read.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "db_path.h"
#include "db_store.h"
#include "memory_block.h"
#include "names_index.h"
#include "note_model.h"
#include "text_util.h"
#include "zvp/database.h"
#include "zvp/names.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace {

constexpr DWORD kLookupMagic = 0x4C4E565Au;  // "ZVNL"
constexpr DWORD kNameMagic = 0x4E4E565Au;    // "ZVNN"
constexpr DWORD kMatchMagic = 0x4D4E565Au;   // "ZVNM"

struct LookupHeader {
    DWORD magic;
    DWORD size;  // whole block
    WORD names;
    WORD items;
};

struct NameEntry {
    DWORD magic;
    DWORD size;  // this entry and its matches
    WORD matches;
    WORD spare;
};

struct MatchEntry {
    DWORD magic;
    DWORD size;  // this entry and its items
    NOTEID noteId;
    WORD items;
    WORD spare;
};

struct ItemEntry {
    DWORD size;  // value bytes, type word included; 0 when the document lacks the item
    WORD type;
    WORD spare;
};

constexpr const char *kDirectory = "names.nsf";

// Which kinds of document a name space lists.
struct NameSpace {
    bool persons, groups, servers;
};

bool Lists(const NameSpace &ns, zvp::DirKind kind) {
    return (kind == zvp::DirKind::Person && ns.persons) || (kind == zvp::DirKind::Group && ns.groups) ||
           (kind == zvp::DirKind::Server && ns.servers);
}

bool FindNameSpace(std::string_view name, NameSpace &ns) {
    if (zvp::EqualsNoCase(name, "$Users")) {
        ns = {true, true, true};
        return true;
    }
    if (zvp::EqualsNoCase(name, "($ServersLookup)")) {
        ns = {false, false, true};
        return true;
    }
    return false;
}

// `count` NUL-terminated strings packed one after another.
std::vector<std::string_view> Unpack(const char *packed, WORD count) {
    std::vector<std::string_view> out;
    if (!packed) return out;
    for (WORD i = 0; i < count; ++i) {
        std::string_view s(packed);
        out.push_back(s);
        packed += s.size() + 1;
    }
    return out;
}

void Append(std::string &out, const void *bytes, size_t n) { out.append(static_cast<const char *>(bytes), n); }

void PadTo4(std::string &out) { out.append((4 - out.size() % 4) % 4, '\0'); }

// A match entry with the requested items of a stored note (the first item of each name).
std::string MatchBytes(const zvp::StoredNote &note, const std::vector<std::string_view> &items) {
    std::string out(sizeof(MatchEntry), '\0');
    for (std::string_view name : items) {
        const zvp::StoredItem *found = nullptr;
        for (const zvp::StoredItem &it : note.items)
            if (zvp::EqualsNoCase(it.name, name)) {
                found = &it;
                break;
            }
        // Item values in a note stay within 65,535 bytes, type word included.
        size_t valueLen = found ? std::min<size_t>(found->value.size(), 0xFFFD) : 0;
        ItemEntry e{found ? static_cast<DWORD>(valueLen + 2) : 0, found ? found->type : WORD{0}, 0};
        Append(out, &e, sizeof e);
        if (found) {
            Append(out, &found->type, 2);
            Append(out, found->value.data(), valueLen);
        }
        PadTo4(out);
    }
    MatchEntry m{kMatchMagic, static_cast<DWORD>(out.size()), note.header.id, static_cast<WORD>(items.size()), 0};
    std::memcpy(out.data(), &m, sizeof m);
    return out;
}

// The look-up block behind a caller's pointer, when it is one.
const LookupHeader *AsLookup(const void *lookup) {
    auto *h = static_cast<const LookupHeader *>(lookup);
    return h && h->magic == kLookupMagic ? h : nullptr;
}

const MatchEntry *AsMatch(const void *match) {
    auto *m = static_cast<const MatchEntry *>(match);
    return m && m->magic == kMatchMagic ? m : nullptr;
}

// The entry of item `index` of a match, or nullptr.
const ItemEntry *FindItem(const MatchEntry *m, WORD index) {
    if (!m || index >= m->items) return nullptr;
    const char *base = reinterpret_cast<const char *>(m);
    DWORD at = sizeof(MatchEntry);
    for (WORD i = 0;; ++i) {
        if (at + sizeof(ItemEntry) > m->size) return nullptr;
        auto *e = reinterpret_cast<const ItemEntry *>(base + at);
        if (at + sizeof(ItemEntry) + e->size > m->size) return nullptr;
        if (i == index) return e;
        at += sizeof(ItemEntry) + ((e->size + 3) & ~3u);
    }
}

std::atomic<DWORD> gLookups{0};  // NAMELookup2 calls, for the tests

// The directory, kept open from one look-up to the next: a conversion looks up each
// recipient, and opening the database for each cost more than the look-up. Reads of the
// open database see what is saved in it meanwhile; a file replaced at its path, a
// different data directory, or a handle closed by others is opened anew. The store of a
// replaced file lets go of it, its log emptied into it, before the new file is read (see
// DbStore::Watch): the new file is never read through the old one's log.
struct KeptDirectory {
    std::mutex lock;  // one look-up at a time uses the handle
    DBHANDLE handle = NULLHANDLE;
    std::weak_ptr<zvp::DbStore> store;
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    pid_t pid = 0;
};

KeptDirectory &TheKeptDirectory() {
    static auto *kept = new KeptDirectory;
    return *kept;
}

// The open directory (callers hold kept.lock), opened when it is not or no longer the one
// at its path.
STATUS OpenDirectory(KeptDirectory &kept, DBHANDLE *out) {
    std::string path;
    struct stat sb {};
    const bool there = zvp::ResolveDbPath(kDirectory, &path) && ::stat(path.c_str(), &sb) == 0;
    if (kept.handle && kept.pid == ::getpid() && there && path == kept.path && sb.st_dev == kept.dev &&
        sb.st_ino == kept.ino) {
        std::shared_ptr<zvp::DbStore> store;
        if (zvp::StoreOf(kept.handle, &store) == NOERROR && store == kept.store.lock()) {
            *out = kept.handle;
            return NOERROR;
        }
        kept.handle = NULLHANDLE;  // closed by others (the layer's end): not ours to close
    }
    // A handle inherited through fork() is left to the parent's process.
    if (kept.handle && kept.pid == ::getpid()) NSFDbClose(kept.handle);
    kept.handle = NULLHANDLE;
    DBHANDLE h = NULLHANDLE;
    if (STATUS st = NSFDbOpen(kDirectory, &h)) return st;
    std::shared_ptr<zvp::DbStore> store;
    zvp::StoreOf(h, &store);
    kept.handle = h;
    kept.store = store;
    kept.path = path;
    kept.dev = sb.st_dev;
    kept.ino = sb.st_ino;
    kept.pid = ::getpid();
    *out = h;
    return NOERROR;
}

}  // namespace

extern "C" {

STATUS NAMELookup2(const char *, DWORD, WORD nNameSpaces, const char *nameSpaces, WORD nNames, const char *names,
                   WORD nItems, const char *items, DHANDLE *retBuffer) {
    ++gLookups;
    if (!retBuffer) return ERR_BAD_ARGUMENT;
    *retBuffer = NULLHANDLE;
    if (nNameSpaces == 0 || !nameSpaces || (nNames && !names) || (nItems && !items)) return ERR_BAD_VALUE;
    std::vector<NameSpace> spaces;
    for (std::string_view s : Unpack(nameSpaces, nNameSpaces)) {
        NameSpace ns;
        if (!FindNameSpace(s, ns)) return ERR_BAD_VALUE;
        spaces.push_back(ns);
    }
    std::vector<std::string_view> keys = Unpack(names, nNames);
    std::vector<std::string_view> itemNames = Unpack(items, nItems);

    KeptDirectory &kept = TheKeptDirectory();
    std::lock_guard<std::mutex> hold(kept.lock);
    DBHANDLE hDb = NULLHANDLE;
    if (STATUS st = OpenDirectory(kept, &hDb)) return st;
    std::shared_ptr<zvp::DbStore> store;
    std::vector<std::vector<zvp::DirMatch>> found;
    STATUS st = zvp::StoreOf(hDb, &store);
    if (!st) st = zvp::FindDirectoryNames(hDb, keys, &found);

    std::string block(sizeof(LookupHeader), '\0');
    std::map<NOTEID, std::string> loaded;  // match entries of the notes read so far
    for (size_t k = 0; !st && k < keys.size(); ++k) {
        // The first name space in which the name has a match answers for it.
        std::vector<NOTEID> matches;
        for (size_t s = 0; s < spaces.size() && matches.empty(); ++s)
            for (const zvp::DirMatch &m : found[k])
                if (Lists(spaces[s], m.kind)) matches.push_back(m.id);
        size_t start = block.size();
        block.append(sizeof(NameEntry), '\0');
        WORD count = 0;
        for (NOTEID id : matches) {
            if (count == 0xFFFF) break;
            auto it = loaded.find(id);
            if (it == loaded.end()) {
                zvp::StoredNote note;
                if (store->LoadNote(id, &note) != NOERROR || !(note.header.noteClass & NOTE_CLASS_DOCUMENT))
                    continue;
                it = loaded.emplace(id, MatchBytes(note, itemNames)).first;
            }
            block += it->second;
            ++count;
        }
        NameEntry e{kNameMagic, static_cast<DWORD>(block.size() - start), count, 0};
        std::memcpy(block.data() + start, &e, sizeof e);
    }
    if (st) return st;
    LookupHeader h{kLookupMagic, static_cast<DWORD>(block.size()), nNames, nItems};
    std::memcpy(block.data(), &h, sizeof h);

    DHANDLE hBuffer = zvp::NewMemBlock(block.data(), static_cast<DWORD>(block.size()), &st);
    if (!hBuffer) return st;
    *retBuffer = hBuffer;
    return NOERROR;
}

void *NAMELocateNextName2(void *lookup, void *prevName, WORD *retMatches) {
    if (retMatches) *retMatches = 0;
    const LookupHeader *h = AsLookup(lookup);
    if (!h) return nullptr;
    const char *base = static_cast<const char *>(lookup);
    DWORD at = sizeof(LookupHeader);
    if (prevName) {
        const char *prev = static_cast<const char *>(prevName);
        if (prev < base + at || prev + sizeof(NameEntry) > base + h->size) return nullptr;
        auto *p = reinterpret_cast<const NameEntry *>(prev);
        if (p->magic != kNameMagic) return nullptr;
        at = static_cast<DWORD>(prev - base) + p->size;
    }
    if (at + sizeof(NameEntry) > h->size) return nullptr;
    auto *e = reinterpret_cast<const NameEntry *>(base + at);
    if (e->magic != kNameMagic || at + e->size > h->size) return nullptr;
    if (retMatches) *retMatches = e->matches;
    return const_cast<char *>(base + at);
}

void *NAMELocateNextMatch2(void *lookup, void *name, void *prevMatch) {
    const LookupHeader *h = AsLookup(lookup);
    auto *n = static_cast<const NameEntry *>(name);
    if (!h || !n || n->magic != kNameMagic) return nullptr;
    const char *nameBase = static_cast<const char *>(name);
    DWORD at = sizeof(NameEntry);
    if (prevMatch) {
        const char *prev = static_cast<const char *>(prevMatch);
        if (prev < nameBase + at || prev + sizeof(MatchEntry) > nameBase + n->size) return nullptr;
        const MatchEntry *m = AsMatch(prevMatch);
        if (!m) return nullptr;
        at = static_cast<DWORD>(prev - nameBase) + m->size;
    }
    if (at + sizeof(MatchEntry) > n->size) return nullptr;
    auto *m = reinterpret_cast<const MatchEntry *>(nameBase + at);
    if (m->magic != kMatchMagic || at + m->size > n->size) return nullptr;
    return const_cast<char *>(nameBase + at);
}

void *NAMELocateItem2(void *match, WORD itemIndex, WORD *retType, WORD *retSize) {
    if (retType) *retType = 0;
    if (retSize) *retSize = 0;
    const ItemEntry *e = FindItem(AsMatch(match), itemIndex);
    if (!e || e->size == 0) return nullptr;
    if (retType) *retType = e->type;
    if (retSize) *retSize = static_cast<WORD>(e->size);
    return const_cast<ItemEntry *>(e + 1);
}

STATUS NAMEGetTextItem2(void *match, WORD itemIndex, WORD valueIndex, char *buf, WORD bufSize) {
    if (buf && bufSize) buf[0] = '\0';
    const ItemEntry *e = FindItem(AsMatch(match), itemIndex);
    if (!e || e->size == 0) return ERR_NOT_FOUND;
    auto *value = reinterpret_cast<const BYTE *>(e + 1);
    std::vector<std::string_view> values = zvp::TextValues(e->type, value + 2, e->size - 2);
    if (valueIndex >= values.size()) return ERR_NOT_FOUND;
    zvp::CopyTruncated(buf, bufSize, values[valueIndex]);
    return NOERROR;
}

DWORD ZVPTestNameLookupCount(void) { return gLookups.load(); }

}  // extern "C"
