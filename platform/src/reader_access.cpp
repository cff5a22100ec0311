// Reader access: the names a user is known by, and whether they may read a note
// whose reader items restrict it.
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "memory_block.h"
#include "note_model.h"
#include "text_util.h"
#include "zvp/mail.h"
#include "zvp/names.h"
#include "zvp/status.h"

namespace zvp {

namespace {

// Entries of a text or text-list value (after its type word); empty when damaged.
std::vector<std::string_view> TextEntries(WORD type, std::span<const uint8_t> v) {
    std::vector<std::string_view> out;
    const char *p = reinterpret_cast<const char *>(v.data());
    if (type == TYPE_TEXT) {
        out.emplace_back(p, v.size());
        return out;
    }
    if (type != TYPE_TEXT_LIST || v.size() < 2) return out;
    WORD n;
    std::memcpy(&n, p, 2);
    // The texts follow the count and the n lengths: for n = 3 they start at 2 + 2 * 3 = 8.
    size_t off = 2 + 2u * n;
    if (off > v.size()) return {};
    for (WORD i = 0; i < n; ++i) {
        WORD len;
        std::memcpy(&len, p + 2 + 2u * i, 2);
        if (off + len > v.size()) return {};
        out.emplace_back(p + off, len);
        off += len;
    }
    return out;
}

}  // namespace

// One match between any reader entry and any of the user's names is enough. Without a match the
// note is readable only if no reader item yielded a non-empty entry.
bool MayRead(const std::vector<std::string> &names, const std::vector<StoredItemView> &items) {
    bool restricted = false;
    for (const StoredItemView &it : items) {
        if (!(it.flags & ITEM_READERS)) continue;
        for (std::string_view entry : TextEntries(it.type, it.value)) {
            // An empty entry names nobody, so by itself it does not restrict the note.
            if (entry.empty()) continue;
            restricted = true;
            for (const std::string &n : names)
                if (EqualsNoCase(entry, n)) return true;
        }
    }
    return !restricted;
}

// Reads back the block NSFBuildNamesList makes: a NAMES_LIST head, then NumNames NUL-terminated
// texts. Names are appended to *names, and those read before a failure stay there. The lock is
// held until the last one is copied, as p points into the block.
STATUS NamesOfList(DHANDLE hNames, std::vector<std::string> *names) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    MemBlock *b = hNames ? FindMemBlock(hNames) : nullptr;
    if (!b || b->size < sizeof(NAMES_LIST)) return ERR_BAD_ARGUMENT;
    NAMES_LIST head;
    std::memcpy(&head, b->data, sizeof head);
    const char *p = reinterpret_cast<const char *>(b->data) + sizeof head;
    const char *end = reinterpret_cast<const char *>(b->data) + b->size;
    for (WORD i = 0; i < head.NumNames; ++i) {
        // The search is bounded by the block's end, so a NumNames larger than the texts present
        // ends in ERR_BAD_ARGUMENT instead of a read past the block.
        const void *nul = std::memchr(p, '\0', static_cast<size_t>(end - p));
        if (!nul) return ERR_BAD_ARGUMENT;
        names->emplace_back(p, static_cast<const char *>(nul));
        p = static_cast<const char *>(nul) + 1;
    }
    return NOERROR;
}

}  // namespace zvp

using namespace zvp;

extern "C" {

STATUS NSFBuildNamesList(const char *userName, DWORD, DHANDLE *retNamesList) {
    if (retNamesList) *retNamesList = 0;
    if (!userName || !*userName || !retNamesList) return ERR_BAD_ARGUMENT;
    // The length must stay below MAXUSERNAME to leave room for the terminating NUL.
    if (std::strlen(userName) >= MAXUSERNAME) return ERR_BUFFER_TOO_SMALL;
    char canonical[MAXUSERNAME], abbreviated[MAXUSERNAME];
    STATUS st = DNCanonicalize(0, nullptr, userName, canonical, sizeof canonical, nullptr);
    if (!st) st = DNAbbreviate(0, nullptr, canonical, abbreviated, sizeof abbreviated, nullptr);
    if (st) return st;
    std::string common(abbreviated);
    // The part before the first slash: "User/Unit/Org" gives "User". Without a slash, find returns
    // npos and the whole name is kept.
    common = common.substr(0, common.find('/'));

    std::vector<std::string> names;
    for (std::string n : {std::string(canonical), std::string(abbreviated), common}) {
        // An empty form counts as seen and is dropped. Forms that differ only in ASCII case are
        // stored once, the earliest winning, so the canonical name comes first.
        bool seen = n.empty();
        for (const std::string &m : names) seen = seen || EqualsNoCase(m, n);
        if (!seen) names.push_back(std::move(n));
    }
    std::string bytes(sizeof(NAMES_LIST), '\0');
    NAMES_LIST head{static_cast<WORD>(names.size()), 0};
    std::memcpy(bytes.data(), &head, sizeof head);
    // Each name carries its own NUL, which is what NamesOfList splits on.
    for (const std::string &n : names) bytes.append(n).push_back('\0');
    DHANDLE h = NewMemBlock(bytes.data(), static_cast<DWORD>(bytes.size()), &st);
    if (!h) return st;
    *retNamesList = h;
    return NOERROR;
}

}  // extern "C"
