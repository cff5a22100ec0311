// Items of an open note: walk, query, append, replace, delete and copy.
#include <cstring>

#include "memory_block.h"
#include "note_model.h"
#include "test_countdown.h"
#include "text_util.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace zvp {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Test hook: the n-th NSFItemAppend from now fails with the armed status.
Countdown g_failAppend;

// Fills just the outputs the caller asked for. The reported length includes the two-byte type word
// at the start of the value.
void Report(const Item &it, BLOCKID *retItem, WORD *retType, BLOCKID *retValue, DWORD *retValueLen) {
    if (retItem) *retItem = BLOCKID{it.id, 0};
    if (retType) *retType = ValueType(it);
    if (retValue) *retValue = BLOCKID{it.value, 0};
    if (retValueLen) *retValueLen = static_cast<DWORD>(ValueBytes(it).size());
}

// Serves the NSFItemSet functions: every item of that name goes and one new item is appended, so
// the result has a new identity, unlike NSFItemAppendTextList, which rewrites in place.
STATUS ReplaceWith(NOTEHANDLE hNote, std::string_view name, WORD flags, WORD type,
                   std::span<const uint8_t> value) {
    Lock lock(LayerMutex());
    Note *n = FindNote(hNote);
    if (!n) return ERR_INVALID_HANDLE;
    // Name and size are checked before the delete, so a refused call leaves the old items as they
    // were.
    if (name.empty() || name.size() > MAXITEMNAME) return ERR_BAD_ARGUMENT;
    // The 2 is the type word that is stored ahead of the value.
    if (value.size() + 2 > MAXONESEGSIZE) return ERR_ITEM_TOO_LARGE;
    DeleteItemsNamed(*n, name);
    return AppendItemTyped(*n, name, flags, type, value, nullptr);
}

// A null pointer gives an empty span, whatever n says.
std::span<const uint8_t> Bytes(const void *p, size_t n) { return {static_cast<const uint8_t *>(p), p ? n : 0}; }

}  // namespace

}  // namespace zvp

using namespace zvp;

extern "C" {

STATUS NSFItemInfo(NOTEHANDLE hNote, const char *name, WORD nameLen, BLOCKID *retItem, WORD *retType,
                   BLOCKID *retValue, DWORD *retValueLen) {
    Lock lock(LayerMutex());
    Note *n = FindNote(hNote);
    if (!n) return ERR_INVALID_HANDLE;
    auto it = NextItem(*n, n->items.begin(), name, nameLen);
    if (it == n->items.end()) return ERR_ITEM_NOT_FOUND;
    Report(*it, retItem, retType, retValue, retValueLen);
    return NOERROR;
}

// Continues from the retItem of NSFItemInfo or of an earlier call here. An id that this note does
// not hold, such as one from another note, gives ERR_INVALID_HANDLE.
STATUS NSFItemInfoNext(NOTEHANDLE hNote, BLOCKID prevItem, const char *name, WORD nameLen, BLOCKID *retItem,
                       WORD *retType, BLOCKID *retValue, DWORD *retValueLen) {
    Lock lock(LayerMutex());
    Note *n = FindNote(hNote);
    if (!n) return ERR_INVALID_HANDLE;
    auto pos = n->byId.find(prevItem.pool);
    if (pos == n->byId.end()) return ERR_INVALID_HANDLE;
    // Starting one past the previous item keeps it from being found again.
    auto it = NextItem(*n, std::next(pos->second), name, nameLen);
    if (it == n->items.end()) return ERR_ITEM_NOT_FOUND;
    Report(*it, retItem, retType, retValue, retValueLen);
    return NOERROR;
}

STATUS NSFItemQuery(NOTEHANDLE hNote, BLOCKID item, char *name, WORD nameMax, WORD *retNameLen, WORD *retFlags,
                    WORD *retType, BLOCKID *retValue, DWORD *retValueLen) {
    Lock lock(LayerMutex());
    Note *n = FindNote(hNote);
    if (!n) return ERR_INVALID_HANDLE;
    Item *it = FindItem(*n, item);
    if (!it || it->deleted()) return ERR_ITEM_NOT_FOUND;
    if (name && nameMax) CopyTruncated(name, nameMax, it->name);
    // This is the full length of the name, even when the copy in the caller's buffer was cut
    // short.
    if (retNameLen) *retNameLen = static_cast<WORD>(it->name.size());
    if (retFlags) *retFlags = it->flags;
    Report(*it, nullptr, retType, retValue, retValueLen);
    return NOERROR;
}

// The callback runs with the layer's lock held. The mutex is recursive, so it may call back into
// the layer on the same thread, but other threads wait until the scan ends.
STATUS NSFItemScan(NOTEHANDLE hNote, NSFITEMSCANPROC callback, void *ctx) {
    if (!callback) return ERR_BAD_ARGUMENT;
    Lock lock(LayerMutex());
    Note *n = FindNote(hNote);
    if (!n) return ERR_INVALID_HANDLE;
    // Items are never unlinked while the note is open, so the walk survives a callback
    // that appends or deletes items.
    for (auto it = n->items.begin(); it != n->items.end(); ++it) {
        if (it->deleted()) continue;
        auto v = ValueBytes(*it);
        // The callback gets its own copy of the name, so changing that buffer does not touch the
        // item.
        std::string name = it->name;
        STATUS st = callback(0, it->flags, name.data(), static_cast<WORD>(name.size()), v.data(),
                             static_cast<DWORD>(v.size()), ctx);
        if (st) return st;
        // Closing the note frees the list that the iterator walks, so this test must come before
        // the loop advances. Handles are not reused, so a hit is still the same note.
        if (!FindNote(hNote)) return NOERROR;  // closed by the callback
    }
    return NOERROR;
}

BOOL NSFItemIsPresent(NOTEHANDLE hNote, const char *name, WORD nameLen) {
    if (!name) return FALSE;
    Lock lock(LayerMutex());
    Note *n = FindNote(hNote);
    if (!n) return FALSE;
    return NextItem(*n, n->items.begin(), name, nameLen) != n->items.end() ? TRUE : FALSE;
}

STATUS NSFItemAppend(NOTEHANDLE hNote, WORD flags, const char *name, WORD nameLen, WORD type, const void *value,
                     DWORD valueLen) {
    if (!name || (valueLen && !value)) return ERR_BAD_ARGUMENT;
    // The 2 is taken from the limit, not added to valueLen, where a length near the DWORD maximum
    // would wrap round to a small number.
    if (valueLen > MAXONESEGSIZE - 2) return ERR_ITEM_TOO_LARGE;
    // Calls refused by the checks above do not use up the test countdown; a bad note handle, found
    // later, does.
    if (STATUS injected = g_failAppend.Tick()) return injected;
    Lock lock(LayerMutex());
    Note *n = FindNote(hNote);
    if (!n) return ERR_INVALID_HANDLE;
    return AppendItemTyped(*n, std::string_view(name, nameLen), flags, type, Bytes(value, valueLen), nullptr);
}

// The value must already begin with its type word, which is why lengths below 2 are refused. On
// success the caller's block belongs to the layer: it is either taken over as the item's value or
// copied and freed.
STATUS NSFItemAppendByBLOCKID(NOTEHANDLE hNote, WORD flags, const char *name, WORD nameLen, BLOCKID value,
                              DWORD valueLen, BLOCKID *retItem) {
    if (!name) return ERR_BAD_ARGUMENT;
    if (valueLen > MAXONESEGSIZE) return ERR_ITEM_TOO_LARGE;
    if (valueLen < 2) return ERR_BAD_VALUE;
    if (nameLen > MAXITEMNAME) return ERR_BAD_ARGUMENT;
    Lock lock(LayerMutex());
    Note *n = FindNote(hNote);
    if (!n) return ERR_INVALID_HANDLE;
    MemBlock *b = FindMemBlock(value.pool);
    if (!b) return ERR_INVALID_HANDLE;
    // The sum is made in 64 bits so that it cannot wrap. With offset 100 and length 50, a block of
    // 120 bytes is refused.
    if (static_cast<uint64_t>(value.block) + valueLen > b->size) return ERR_BAD_VALUE;
    std::string_view nm(name, nameLen);
    if (value.block != 0) {
        // The value does not start the block: keep a copy and release the caller's block.
        STATUS st = AppendItemBytes(*n, nm, flags, Bytes(b->data + value.block, valueLen), retItem);
        // The block is freed only after a successful append; on failure the caller still owns it.
        if (!st) RemoveHandle(value.pool, HandleKind::Memory);
        return st;
    }
    // The same block may not stand for two items.
    for (const Item &it : n->items)
        if (it.value == value.pool) return ERR_BAD_VALUE;
    // The block is cut down to the value first, so no spare bytes at its end become part of the
    // item.
    if (valueLen < b->size && OSMemRealloc(value.pool, valueLen) != NOERROR) return ERR_MEMORY;
    return AppendItemBlock(*n, nm, flags, value.pool, retItem);
}

// A list value is a type word, an entry count, one length word per entry and then the texts run
// together. The stored value is unpacked into entries, extended and packed again.
STATUS NSFItemAppendTextList(NOTEHANDLE hNote, const char *name, const char *text, WORD textLen,
                             BOOL allowDuplicates) {
    if (!name || (textLen && !text)) return ERR_BAD_ARGUMENT;
    Lock lock(LayerMutex());
    Note *n = FindNote(hNote);
    if (!n) return ERR_INVALID_HANDLE;
    std::string_view nm(name);
    std::string_view entry(text ? text : "", textLen);
    Item *it = FirstItemNamed(*n, nm);
    if (!it) {
        // This buffer starts at the count because AppendItemTyped gets the type separately: "ab"
        // gives count 1, length 2 and two text bytes, six in all.
        std::vector<uint8_t> v(4 + entry.size());
        WORD one = 1, len = textLen;
        std::memcpy(v.data(), &one, 2);
        std::memcpy(v.data() + 2, &len, 2);
        if (!entry.empty()) std::memcpy(v.data() + 4, entry.data(), entry.size());
        return AppendItemTyped(*n, nm, ITEM_SUMMARY, TYPE_TEXT_LIST, v, nullptr);
    }
    auto cur = ValueBytes(*it);
    WORD type = ValueType(*it);
    std::vector<std::string_view> entries;
    // A plain text item is turned into a list, with its old text as the first entry.
    if (type == TYPE_TEXT) {
        entries.emplace_back(reinterpret_cast<const char *>(cur.data() + 2), cur.size() - 2);
    } else if (type == TYPE_TEXT_LIST && cur.size() >= 4) {
        WORD count;
        std::memcpy(&count, cur.data() + 2, 2);
        // The texts start after the length words: with three entries, at 4 + 6 = 10. This and each
        // entry's end are checked against the stored size before they are used.
        size_t textAt = 4 + static_cast<size_t>(count) * 2;
        if (textAt > cur.size()) return ERR_BAD_VALUE;
        for (WORD i = 0; i < count; ++i) {
            WORD len;
            std::memcpy(&len, cur.data() + 4 + i * 2, 2);
            if (textAt + len > cur.size()) return ERR_BAD_VALUE;
            entries.emplace_back(reinterpret_cast<const char *>(cur.data() + textAt), len);
            textAt += len;
        }
    } else {
        return ERR_BAD_VALUE;
    }
    // Entries are compared byte for byte, so case matters. A match leaves the item untouched and
    // still reports success.
    if (!allowDuplicates)
        for (std::string_view e : entries)
            if (e == entry) return NOERROR;
    entries.push_back(entry);
    size_t total = 4 + entries.size() * 2;
    for (std::string_view e : entries) total += e.size();
    // The count is stored in a 16-bit word, so it has a limit of its own besides the total size.
    if (total > MAXONESEGSIZE || entries.size() > 0xFFFF) return ERR_ITEM_TOO_LARGE;
    // The new value is built in a separate buffer because the entries point into the item's block,
    // which the realloc below may move.
    std::vector<uint8_t> v(total);
    WORD typeList = TYPE_TEXT_LIST, count = static_cast<WORD>(entries.size());
    std::memcpy(v.data(), &typeList, 2);
    std::memcpy(v.data() + 2, &count, 2);
    // For "ab" and "cde" the total is 13 bytes, with the texts at offsets 8 and 10.
    size_t at = 4 + entries.size() * 2;
    for (size_t i = 0; i < entries.size(); ++i) {
        WORD len = static_cast<WORD>(entries[i].size());
        std::memcpy(v.data() + 4 + i * 2, &len, 2);
        if (len) std::memcpy(v.data() + at, entries[i].data(), len);
        at += len;
    }
    // Same block, same BLOCKIDs: the item keeps its identity.
    STATUS st = OSMemRealloc(it->value, static_cast<DWORD>(total));
    if (st) return st;
    // The block is looked up again because its data may have moved.
    std::memcpy(FindMemBlock(it->value)->data, v.data(), total);
    return NOERROR;
}

STATUS NSFItemDelete(NOTEHANDLE hNote, const char *name, WORD nameLen) {
    if (!name) return ERR_BAD_ARGUMENT;
    Lock lock(LayerMutex());
    Note *n = FindNote(hNote);
    if (!n) return ERR_INVALID_HANDLE;
    return DeleteItemsNamed(*n, std::string_view(name, nameLen)) ? NOERROR : ERR_ITEM_NOT_FOUND;
}

STATUS NSFItemDeleteByBLOCKID(NOTEHANDLE hNote, BLOCKID item) {
    Lock lock(LayerMutex());
    Note *n = FindNote(hNote);
    if (!n) return ERR_INVALID_HANDLE;
    Item *it = FindItem(*n, item);
    if (!it || it->deleted()) return ERR_ITEM_NOT_FOUND;
    DeleteItem(*n, *it);
    return NOERROR;
}

// Only the destination is passed in; the source note is found through the item's own handle, whose
// token names it.
STATUS NSFItemCopy(NOTEHANDLE hDest, BLOCKID item) {
    // Shares its countdown with NSFItemAppend, so copies and appends use up the same count.
    if (STATUS injected = g_failAppend.Tick()) return injected;
    Lock lock(LayerMutex());
    Note *dest = FindNote(hDest);
    if (!dest) return ERR_INVALID_HANDLE;
    auto *tok = FindAs<ItemToken>(item.pool, HandleKind::Item);
    Note *src = tok ? FindNote(tok->note) : nullptr;
    Item *it = src ? FindItem(*src, item) : nullptr;
    if (!it || it->deleted()) return ERR_ITEM_NOT_FOUND;
    auto v = ValueBytes(*it);
    std::vector<uint8_t> copy(v.begin(), v.end());  // the source may be the destination
    std::string name = it->name;
    const ObjectSource source = it->source;
    // The copied bytes still carry their type word, so they go in as raw bytes, not through
    // AppendItemTyped.
    const STATUS st = AppendItemBytes(*dest, name, it->flags, copy, nullptr, it->origin);
    if (st == NOERROR) {
        // The append put the new item last, so back() is the copy. Its source is set before
        // PinObject is called on it.
        dest->items.back().source = source;
        PinObject(*dest, dest->items.back());
    }
    return st;
}

STATUS NSFItemSetText(NOTEHANDLE hNote, const char *name, const char *text, WORD textLen) {
    if (!name || (textLen && !text)) return ERR_BAD_ARGUMENT;
    return ReplaceWith(hNote, name, ITEM_SUMMARY, TYPE_TEXT, Bytes(text, textLen));
}

STATUS NSFItemSetTextSummary(NOTEHANDLE hNote, const char *name, const char *text, BOOL summary) {
    if (!name) return ERR_BAD_ARGUMENT;
    // Null text is stored as an empty string here, while NSFItemSetText accepts null only with a
    // zero length.
    if (!text) text = "";
    return ReplaceWith(hNote, name, summary ? ITEM_SUMMARY : 0, TYPE_TEXT, Bytes(text, std::strlen(text)));
}

STATUS NSFItemSetNumber(NOTEHANDLE hNote, const char *name, const double *number) {
    if (!name || !number) return ERR_BAD_ARGUMENT;
    // The eight bytes of the double are stored just as they lie in memory.
    return ReplaceWith(hNote, name, ITEM_SUMMARY, TYPE_NUMBER, Bytes(number, sizeof *number));
}

STATUS NSFItemSetTime(NOTEHANDLE hNote, const char *name, const TIMEDATE *time) {
    if (!name || !time) return ERR_BAD_ARGUMENT;
    return ReplaceWith(hNote, name, ITEM_SUMMARY, TYPE_TIME, Bytes(time, sizeof *time));
}

}  // extern "C"

// Covers NSFItemAppend and NSFItemCopy; the NSFItemSet functions, NSFItemAppendTextList and
// NSFItemAppendByBLOCKID do not tick this countdown.
void ZVPTestFailItemAppend(DWORD n, STATUS status) {
    zvp::g_failAppend.Arm(n, status);
}

// Reads the count without ticking it, so a test can look without changing which call fails.
DWORD ZVPTestPendingItemAppendFailure(void) { return zvp::g_failAppend.n.load(); }
