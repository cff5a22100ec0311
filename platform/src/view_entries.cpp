// Reading a collection: positions, navigators, read masks and paging, and finding rows
// by key.
#include <algorithm>
#include <cstring>

#include "formula_engine.h"
#include "formula_functions.h"
#include "memory_block.h"
#include "view_model.h"
#include "zvp/search.h"
#include "zvp/status.h"

namespace zvp::view {

namespace {

// Serves reads and key lookups over an open collection's flat list of rows. The entry points find
// the collection by its handle and hold its lock while they work on row indexes, turning a
// COLLECTIONPOSITION into a tumbler path on the way in and a row's path into a position on the way
// out. NIFReadEntries moves from the caller's position, picks rows and packs the requested fields
// into a memory block. Both find calls hand their own test to FindRows, whose resulting position
// can then start a read.
std::vector<DWORD> PathOf(const COLLECTIONPOSITION &pos) {
    // Level counts from 0 and comes from the caller, so it is capped to keep the copy inside
    // Tumbler.
    const size_t levels = std::min<size_t>(pos.Level, MAXTUMBLERLEVELS - 1) + 1;
    return std::vector<DWORD>(pos.Tumbler, pos.Tumbler + levels);
}

// The path needs at least one number, since Level is its size less one: {2, 1} gives Level 1,
// Tumbler[0] = 2 and Tumbler[1] = 1.
void SetPosition(COLLECTIONPOSITION *pos, const std::vector<DWORD> &path) {
    std::memset(pos, 0, sizeof *pos);
    pos->Level = static_cast<WORD>(path.size() - 1);
    pos->MinLevel = 0;
    pos->MaxLevel = static_cast<BYTE>(path.size() - 1);
    std::copy(path.begin(), path.end(), pos->Tumbler);
}

// Rows are in tumbler order, so a position is found by binary search: the index of the
// first row at or after it, and whether that row is exactly the position.
size_t Locate(const Collection &c, const std::vector<DWORD> &path, bool *exact) {
    // Paths compare number by number and a prefix sorts first, so {2} < {2, 1} < {3} and a row's
    // descendants directly follow it.
    auto it = std::lower_bound(c.rows.begin(), c.rows.end(), path,
                               [](const Row &r, const std::vector<DWORD> &p) { return r.path < p; });
    *exact = it != c.rows.end() && it->path == path;
    return static_cast<size_t>(it - c.rows.begin());
}

// The size test excludes the base itself and keeps std::equal from running past a shorter path:
// {2, 1} lies under {2}, {2} does not.
bool IsDescendant(const Row &r, const Row &base) {
    return r.path.size() > base.path.size() && std::equal(base.path.begin(), base.path.end(), r.path.begin());
}

// Text of a key value's first element, as NIFFindByName compares it.
std::string KeyText(const formula::Value &v, formula::FormulaEnv &env) {
    switch (v.type) {
        case formula::ValueType::Text: return v.texts[0];
        case formula::ValueType::Number: return formula::NumberText(v.numbers[0]);
        case formula::ValueType::Time: return env.TimeText(v.times[0]);
    }
    return std::string();
}

// Position and count of the keyed rows that `match` accepts: from the first to the last.
template <class Match>
STATUS FindRows(HCOLLECTION h, COLLECTIONPOSITION *retPos, DWORD *retCount, Match match) {
    if (retCount) *retCount = 0;
    std::shared_ptr<Collection> c = FindCollection(h);
    if (!c) return ERR_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(c->lock);
    size_t first = c->rows.size(), last = 0;
    for (size_t i = 0; i < c->rows.size(); ++i) {
        const Row &r = c->rows[i];
        if (!r.keyed || !match(r)) continue;
        if (first == c->rows.size()) first = i;
        last = i;
    }
    if (first == c->rows.size()) return ERR_NOT_FOUND;
    if (retPos) SetPosition(retPos, c->rows[first].path);
    // The count spans everything between the two ends, matching or not: matches at indexes 3 and 6
    // give 4.
    if (retCount) *retCount = static_cast<DWORD>(last - first + 1);
    return NOERROR;
}

}  // namespace

}  // namespace zvp::view

using namespace zvp;
using namespace zvp::view;

extern "C" {

// When rows are returned, pos becomes the last of them, so a caller reads on by passing it back
// with a forward skip of 1.
STATUS NIFReadEntries(HCOLLECTION hCollection, COLLECTIONPOSITION *pos, WORD skipNav, DWORD skipCount,
                      WORD returnNav, DWORD returnCount, DWORD readMask, DHANDLE *retBuffer, WORD *retBufferLen,
                      DWORD *retSkipped, DWORD *retReturned, WORD *retSignal) {
    if (retBuffer) *retBuffer = 0;
    if (retBufferLen) *retBufferLen = 0;
    if (retSkipped) *retSkipped = 0;
    if (retReturned) *retReturned = 0;
    if (retSignal) *retSignal = 0;
    if (!pos) return ERR_BAD_ARGUMENT;
    std::shared_ptr<Collection> c = FindCollection(hCollection);
    if (!c) return ERR_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(c->lock);
    const std::vector<Row> &rows = c->rows;

    // Where the read starts: the position's row, moved by the skip. A position between rows
    // (such as Tumbler[0] = 0, before the first) counts as just before the next row.
    bool exact = false;
    const size_t at = Locate(*c, PathOf(*pos), &exact);
    size_t start = at;
    DWORD skipped = 0;
    if (skipNav != NAVIGATE_CURRENT && skipCount > 0) {
        // With 10 rows and the position exactly on index 3, a skip of 2 gives firstStep 4, avail 6
        // and start 5. A skip of 9 runs out: skipped is 6, start is 10 and nothing is returned.
        // From a position before the first row, a skip of 1 lands on index 0.
        const size_t firstStep = exact ? at + 1 : at;  // the row the first step lands on
        const size_t avail = rows.size() > firstStep ? rows.size() - firstStep : 0;
        skipped = static_cast<DWORD>(std::min<size_t>(skipCount, avail));
        start = skipped == skipCount ? firstStep + skipCount - 1 : rows.size();
    }
    if (retSkipped) *retSkipped = skipped;

    // The rows to return.
    const DWORD page = ReadPageSize();
    const DWORD limit = std::min(returnCount, page);
    std::vector<size_t> picked;
    bool more = false;
    if (start < rows.size() && returnCount > 0) {
        if (returnNav == NAVIGATE_CURRENT) {
            picked.push_back(start);
        } else if (returnNav == NAVIGATE_DESCENDANTS) {
            const Row &base = rows[start];
            size_t i = start + 1;
            // Descendants are contiguous, so the first row outside the base's subtree ends the
            // scan; the base itself is not returned.
            for (; i < rows.size() && IsDescendant(rows[i], base) && picked.size() < limit; ++i) picked.push_back(i);
            // Set only for a read cut short by the page size: with 60 descendants and a page of
            // 40, returnCount 100 sets it and returnCount 40 does not.
            more = picked.size() < returnCount && i < rows.size() && IsDescendant(rows[i], base);
        } else {
            for (size_t i = start; i < rows.size() && picked.size() < limit; ++i) picked.push_back(i);
            more = picked.size() < returnCount && start + picked.size() < rows.size();
        }
    }

    // All three fields make 22 bytes per entry. With none of them requested no buffer is made, yet
    // the position still moves and retReturned still counts the rows.
    const size_t entrySize = ((readMask & READ_MASK_NOTEID) ? 4 : 0) + ((readMask & READ_MASK_NOTEUNID) ? 16 : 0) +
                             ((readMask & READ_MASK_INDENTLEVELS) ? 2 : 0);
    if (!picked.empty() && entrySize && retBuffer) {
        std::string buf;
        buf.reserve(picked.size() * entrySize);
        for (size_t i : picked) {
            const Row &r = rows[i];
            // The fields go in packed, in this fixed order and without padding; a reader needs the
            // same mask to step through them.
            if (readMask & READ_MASK_NOTEID) buf.append(reinterpret_cast<const char *>(&r.id), 4);
            if (readMask & READ_MASK_NOTEUNID) buf.append(reinterpret_cast<const char *>(&r.unid), 16);
            if (readMask & READ_MASK_INDENTLEVELS) buf.append(reinterpret_cast<const char *>(&r.indent), 2);
        }
        if (buf.size() > 0xFFFF) return ERR_BAD_ARGUMENT;  // cannot happen with the page bound
        STATUS st = NOERROR;
        DHANDLE h = NewMemBlock(buf.data(), static_cast<DWORD>(buf.size()), &st);
        // Returning here leaves pos where it was, so the same read can be repeated.
        if (!h) return st;
        *retBuffer = h;
        if (retBufferLen) *retBufferLen = static_cast<WORD>(buf.size());
    }
    // A returnCount of 0 still moves the position to the row the skip reached; a skip past the end
    // leaves it alone.
    if (!picked.empty()) SetPosition(pos, rows[picked.back()].path);
    else if (start < rows.size() && skipped) SetPosition(pos, rows[start].path);
    if (retReturned) *retReturned = static_cast<DWORD>(picked.size());
    if (retSignal && more) *retSignal = SIGNAL_MORE_TO_DO;
    return NOERROR;
}

// Compares the key with the first sorted column only, as whole text: "Smith" does not find
// "Smithson", while a number matches through its text form.
STATUS NIFFindByName(HCOLLECTION hCollection, const char *key, WORD flags, COLLECTIONPOSITION *retPos,
                     DWORD *retCount) {
    if (!key) return ERR_BAD_ARGUMENT;
    const std::string want(key);
    std::unique_ptr<formula::FormulaEnv> env = formula::MakeNoteEnv(0);
    return FindRows(hCollection, retPos, retCount, [&](const Row &r) {
        if (r.keys.empty()) return false;
        const std::string have = KeyText(r.keys[0], *env);
        return (flags & FIND_CASE_INSENSITIVE) ? formula::CompareNoCase(have, want) == 0 : have == want;
    });
}

// Keys are matched against the leading sorted columns in order, so a buffer with fewer keys than
// columns selects by those alone; the item names in it are skipped.
STATUS NIFFindByKey(HCOLLECTION hCollection, const void *keyBuffer, WORD flags, COLLECTIONPOSITION *retPos,
                    DWORD *retCount) {
    if (!keyBuffer) return ERR_BAD_ARGUMENT;
    // ITEM_TABLE, then per key {WORD name length, WORD value length}, then names and values.
    const auto *p = static_cast<const unsigned char *>(keyBuffer);
    ITEM_TABLE table;
    std::memcpy(&table, p, sizeof table);
    const size_t total = table.Length;
    if (total < sizeof table + 4u * table.Items || table.Items == 0) return ERR_BAD_VALUE;
    std::vector<formula::Value> keys;
    size_t off = sizeof table + 4u * table.Items;
    for (WORD i = 0; i < table.Items; ++i) {
        WORD nameLen, valueLen;
        std::memcpy(&nameLen, p + sizeof table + 4 * i, 2);
        std::memcpy(&valueLen, p + sizeof table + 4 * i + 2, 2);
        off += nameLen;
        // off already includes the name, so one test covers both name and value. valueLen counts
        // the type word: the text "Bob" has a valueLen of 5.
        if (valueLen < 2 || off + valueLen > total) return ERR_BAD_VALUE;
        WORD type;
        std::memcpy(&type, p + off, 2);
        const unsigned char *v = p + off + 2;
        const size_t n = valueLen - 2u;
        if (type == TYPE_TEXT) {
            keys.push_back(formula::Value::Text(std::string(reinterpret_cast<const char *>(v), n)));
        } else if (type == TYPE_NUMBER && n >= 8) {
            double d;
            std::memcpy(&d, v, 8);
            keys.push_back(formula::Value::Number(d));
        } else if (type == TYPE_TIME && n >= 8) {
            TIMEDATE t;
            std::memcpy(&t, v, 8);
            keys.push_back(formula::Value::Time(t));
        } else {
            return ERR_BAD_VALUE;
        }
        off += valueLen;
    }
    return FindRows(hCollection, retPos, retCount, [&](const Row &r) {
        if (r.keys.size() < keys.size()) return false;
        for (size_t k = 0; k < keys.size(); ++k) {
            const formula::Value &have = r.keys[k], &want = keys[k];
            // Types are not converted here, unlike in NIFFindByName: the text "5" does not match
            // the number 5.
            if (have.type != want.type) return false;
            switch (want.type) {
                case formula::ValueType::Text:
                    if ((flags & FIND_CASE_INSENSITIVE) ? formula::CompareNoCase(have.texts[0], want.texts[0]) != 0
                                                        : have.texts[0] != want.texts[0])
                        return false;
                    break;
                case formula::ValueType::Number:
                    if (have.numbers[0] != want.numbers[0]) return false;
                    break;
                case formula::ValueType::Time:
                    if (formula::TimeTicks(have.times[0]) != formula::TimeTicks(want.times[0])) return false;
                    break;
            }
        }
        return true;
    });
}

}  // extern "C"
