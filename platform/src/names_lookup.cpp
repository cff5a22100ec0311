// Directory look-up over names.nsf: Person, Group and Server documents found by name in
// the name spaces "$Users" and "($ServersLookup)", returned in one memory block.
//
// Result block layout (little-endian, every entry 4-byte aligned):
//   LookupHeader, then per name a NameEntry followed by its matches;
//   each match a MatchEntry followed by one ItemEntry per requested item, each with its
//   value (type word first, as stored in the note) padded to 4 bytes.
// Entry sizes count the entry's header and everything that belongs to it, so the walks
// step from one entry to the next without leaving the block.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "text_util.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/names.h"
#include "zvp/names_lookup.h"
#include "zvp/note.h"
#include "zvp/search.h"
#include "zvp/status.h"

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

enum class DocKind { None, Person, Group, Server };

// Which kinds of document a name space lists.
struct NameSpace {
    bool persons, groups, servers;
};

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

// The texts of a stored text or text-list value (type word first); empty for other types.
std::vector<std::string_view> TextValues(const BYTE *value, DWORD len) {
    std::vector<std::string_view> out;
    if (!value || len < 2) return out;
    WORD type;
    std::memcpy(&type, value, 2);
    const char *body = reinterpret_cast<const char *>(value) + 2;
    DWORD bodyLen = len - 2;
    if (type == TYPE_TEXT) {
        out.emplace_back(body, bodyLen);
    } else if (type == TYPE_TEXT_LIST && bodyLen >= 2) {
        WORD n;
        std::memcpy(&n, body, 2);
        DWORD lengths = 2, text = 2 + 2u * n;
        if (text > bodyLen) return out;
        for (WORD i = 0; i < n; ++i, lengths += 2) {
            WORD l;
            std::memcpy(&l, body + lengths, 2);
            if (text + l > bodyLen) break;
            out.emplace_back(body + text, l);
            text += l;
        }
    }
    return out;
}

// A copy of the first item of that name (type word first); empty when the note lacks it.
std::string RawItem(NOTEHANDLE hNote, std::string_view name) {
    WORD type = 0;
    BLOCKID value{};
    DWORD len = 0;
    std::string item(name);
    if (NSFItemInfo(hNote, item.c_str(), static_cast<WORD>(item.size()), nullptr, &type, &value, &len) != 0)
        return {};
    std::string out;
    if (auto *p = static_cast<const char *>(OSLockObject(value.pool))) {
        out.assign(p + value.block, len);
        OSUnlockObject(value.pool);
    }
    return out;
}

std::vector<std::string> ItemTexts(NOTEHANDLE hNote, std::string_view name) {
    std::string raw = RawItem(hNote, name);
    std::vector<std::string> out;
    for (std::string_view v : TextValues(reinterpret_cast<const BYTE *>(raw.data()), raw.size()))
        out.emplace_back(v);
    return out;
}

// Adds a name as stored, abbreviated and as its common name.
void AddNameForms(const std::string &name, std::vector<std::string> &keys) {
    keys.push_back(zvp::LowerAscii(name));
    char abbreviated[256];
    WORD len = 0;
    if (DNAbbreviate(0, nullptr, name.c_str(), abbreviated, sizeof abbreviated, &len) != 0) return;
    std::string_view abbr(abbreviated, len < sizeof abbreviated ? len : sizeof abbreviated - 1);
    keys.push_back(zvp::LowerAscii(abbr));
    keys.push_back(zvp::LowerAscii(abbr.substr(0, abbr.find('/'))));
}

// One directory document: its kind and the keys it is found by (lower case).
struct DirectoryDoc {
    NOTEID id = 0;
    DocKind kind = DocKind::None;
    std::vector<std::string> keys;
};

DocKind KindOf(NOTEHANDLE hNote) {
    char form[64];
    NSFItemGetText(hNote, "Form", form, sizeof form);
    if (zvp::EqualsNoCase(form, "Person")) return DocKind::Person;
    if (zvp::EqualsNoCase(form, "Group")) return DocKind::Group;
    if (zvp::EqualsNoCase(form, "Server")) return DocKind::Server;
    return DocKind::None;
}

DirectoryDoc ReadDoc(NOTEHANDLE hNote, NOTEID id) {
    DirectoryDoc doc;
    doc.id = id;
    doc.kind = KindOf(hNote);
    switch (doc.kind) {
        case DocKind::Person:
            for (const std::string &n : ItemTexts(hNote, "FullName")) AddNameForms(n, doc.keys);
            for (const std::string &n : ItemTexts(hNote, "ShortName")) doc.keys.push_back(zvp::LowerAscii(n));
            for (const std::string &n : ItemTexts(hNote, "InternetAddress")) doc.keys.push_back(zvp::LowerAscii(n));
            break;
        case DocKind::Group:
            for (const std::string &n : ItemTexts(hNote, "ListName")) doc.keys.push_back(zvp::LowerAscii(n));
            break;
        case DocKind::Server:
            for (const std::string &n : ItemTexts(hNote, "ServerName")) AddNameForms(n, doc.keys);
            break;
        case DocKind::None:
            break;
    }
    return doc;
}

bool Lists(const NameSpace &ns, DocKind kind) {
    return (kind == DocKind::Person && ns.persons) || (kind == DocKind::Group && ns.groups) ||
           (kind == DocKind::Server && ns.servers);
}

bool HasKey(const DirectoryDoc &doc, const std::string &key) {
    for (const std::string &k : doc.keys)
        if (k == key) return true;
    return false;
}

STATUS CollectNoteId(void *ctx, SEARCH_MATCH *match, ITEM_TABLE *) {
    if (match->SERetFlags & SE_FMATCH) static_cast<std::vector<NOTEID> *>(ctx)->push_back(match->ID.NoteID);
    return NOERROR;
}

void Append(std::string &out, const void *bytes, size_t n) { out.append(static_cast<const char *>(bytes), n); }

void PadTo4(std::string &out) { out.append((4 - out.size() % 4) % 4, '\0'); }

// A match entry with the requested items of the note.
std::string MatchBytes(NOTEHANDLE hNote, NOTEID id, const std::vector<std::string_view> &items) {
    std::string out(sizeof(MatchEntry), '\0');
    for (std::string_view item : items) {
        std::string raw = RawItem(hNote, item);
        ItemEntry e{static_cast<DWORD>(raw.size()), 0, 0};
        if (raw.size() >= 2) std::memcpy(&e.type, raw.data(), 2);
        Append(out, &e, sizeof e);
        out += raw;
        PadTo4(out);
    }
    MatchEntry m{kMatchMagic, static_cast<DWORD>(out.size()), id, static_cast<WORD>(items.size()), 0};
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

}  // namespace

extern "C" {

STATUS NAMELookup2(const char *, DWORD, WORD nNameSpaces, const char *nameSpaces, WORD nNames, const char *names,
                   WORD nItems, const char *items, DHANDLE *retBuffer) {
    if (!retBuffer) return ERR_BAD_ARGUMENT;
    *retBuffer = NULLHANDLE;
    if (nNameSpaces == 0 || !nameSpaces || (nNames && !names) || (nItems && !items)) return ERR_BAD_VALUE;
    std::vector<NameSpace> spaces;
    for (std::string_view s : Unpack(nameSpaces, nNameSpaces)) {
        NameSpace ns;
        if (!FindNameSpace(s, ns)) return ERR_BAD_VALUE;
        spaces.push_back(ns);
    }
    std::vector<std::string> keys;
    for (std::string_view n : Unpack(names, nNames)) keys.push_back(zvp::LowerAscii(n));
    std::vector<std::string_view> itemNames = Unpack(items, nItems);

    DBHANDLE hDb = NULLHANDLE;
    if (STATUS st = NSFDbOpen(kDirectory, &hDb)) return st;
    std::vector<NOTEID> ids;
    STATUS st = NSFSearch(hDb, 0, nullptr, 0, NOTE_CLASS_DOCUMENT, nullptr, CollectNoteId, &ids, nullptr);

    // matches[name][space]: the match entries of each name in each name space.
    std::vector<std::vector<std::string>> matches(keys.size() * spaces.size());
    for (size_t d = 0; st == NOERROR && d < ids.size(); ++d) {
        NOTEHANDLE hNote = NULLHANDLE;
        if (NSFNoteOpen(hDb, ids[d], 0, &hNote) != NOERROR) continue;  // deleted meanwhile
        DirectoryDoc doc = ReadDoc(hNote, ids[d]);
        if (doc.kind != DocKind::None) {
            for (size_t k = 0; k < keys.size(); ++k) {
                if (!HasKey(doc, keys[k])) continue;
                for (size_t s = 0; s < spaces.size(); ++s)
                    if (Lists(spaces[s], doc.kind))
                        matches[k * spaces.size() + s].push_back(MatchBytes(hNote, doc.id, itemNames));
            }
        }
        NSFNoteClose(hNote);
    }
    NSFDbClose(hDb);
    if (st != NOERROR) return st;

    std::string block(sizeof(LookupHeader), '\0');
    for (size_t k = 0; k < keys.size(); ++k) {
        // The first name space in which the name has a match answers for it.
        const std::vector<std::string> *found = nullptr;
        for (size_t s = 0; s < spaces.size() && !found; ++s)
            if (!matches[k * spaces.size() + s].empty()) found = &matches[k * spaces.size() + s];
        size_t start = block.size();
        block.append(sizeof(NameEntry), '\0');
        WORD count = 0;
        if (found) {
            for (const std::string &m : *found) {
                if (count == 0xFFFF) break;
                block += m;
                ++count;
            }
        }
        NameEntry e{kNameMagic, static_cast<DWORD>(block.size() - start), count, 0};
        std::memcpy(block.data() + start, &e, sizeof e);
    }
    LookupHeader h{kLookupMagic, static_cast<DWORD>(block.size()), nNames, nItems};
    std::memcpy(block.data(), &h, sizeof h);

    DHANDLE hBuffer = NULLHANDLE;
    if (STATUS ast = OSMemAlloc(MEM_SHARE, static_cast<DWORD>(block.size()), &hBuffer)) return ast;
    void *p = OSLockObject(hBuffer);
    std::memcpy(p, block.data(), block.size());
    OSUnlockObject(hBuffer);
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
    std::vector<std::string_view> values = TextValues(reinterpret_cast<const BYTE *>(e + 1), e->size);
    if (valueIndex >= values.size()) return ERR_NOT_FOUND;
    zvp::CopyTruncated(buf, bufSize, values[valueIndex]);
    return NOERROR;
}

}  // extern "C"
