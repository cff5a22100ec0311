// Shared steps of the view selections: finding a view, compiling a selection formula,
// positioning in a collection by key or thread, and reading its rows page by page.
#pragma once

#include <cstring>
#include <string_view>

#include "toolkit/session/session.h"
#include "zvp/memory.h"
#include "zvp/status.h"
#include "zvp/view.h"

namespace zvhelpers {

constexpr const char *kViewPattern = "-G40n^";  // views and folders
constexpr DWORD kReadAll = 0xFFFFFFFF;

// One row of a read; fields not asked for by the read mask stay zero.
struct ViewRow {
    NOTEID id = 0;
    UNID unid{};
    WORD indent = 0;
    // A category row: its note id has the category bit, or its UNID starts with zero.
    bool IsCategory(DWORD mask) const {
        if (mask & READ_MASK_NOTEID) return (id & NOTEID_CATEGORY) != 0;
        return unid.File.Innards[0] == 0;
    }
};

enum class Next { Continue, Stop };

// The view or folder named `name` in db; the platform's status when there is none.
STATUS FindView(DBHANDLE db, const char *name, NOTEID *retView);

// "SELECT @All" (any case) needs no formula: 0 and *retFormula 0. Any other selection is
// compiled followed by "; \"\""; a failure posts "<product>: Selection formula '<selection>'
// does not compile" and returns the compiler's status.
STATUS CompileSelection(ZADLsiSession *session, const char *selection, FORMULAHANDLE *retFormula);
// Posts "<product>: <status text> with formula '<selection>'".
void PostSearchFailure(ZADLsiSession *session, STATUS status, const char *selection);

// Where the rows of a selection start.
struct ViewStart {
    enum Kind { All, Key, Thread, NotFound } kind = All;
    COLLECTIONPOSITION pos{};  // All: before the first row; Key: first match; Thread: the thread's row
    DWORD count = kReadAll;    // rows a key matches
    ViewRow thread;            // the thread's row (id, UNID and indent level)
};

// Positions for a key: none or empty reads everything; "<Thread>" with a note id finds that
// note's row (NotFound when the view lacks it); any other key is looked up case-insensitively
// (NotFound when it matches nothing). Other failures return their status.
STATUS PositionByKey(HCOLLECTION collection, const char *key, const NOTEID *thread, ViewStart *start);

// Reads rows from pos page by page: the first call skips skipCount rows with skipNav and
// returns with returnNav, later calls go on from the last row returned. At most `total` rows.
// Descendants (NAVIGATE_DESCENDANTS) are followed past a page by their indent level, which
// must then be greater than baseIndent. Stops when visit returns Next::Stop.
template <class Visit>
STATUS ReadRows(HCOLLECTION collection, COLLECTIONPOSITION pos, WORD skipNav, DWORD skipCount, WORD returnNav,
                DWORD total, DWORD mask, WORD baseIndent, Visit &&visit) {
    const bool descendants = returnNav == NAVIGATE_DESCENDANTS;
    if (descendants) mask |= READ_MASK_INDENTLEVELS;
    const DWORD entrySize = ((mask & READ_MASK_NOTEID) ? 4 : 0) + ((mask & READ_MASK_NOTEUNID) ? 16 : 0) +
                            ((mask & READ_MASK_INDENTLEVELS) ? 2 : 0);
    DWORD remaining = total;
    bool first = true;
    while (remaining > 0) {
        DHANDLE buffer = 0;
        WORD bufferLength = 0;
        DWORD returned = 0;
        WORD signal = 0;
        WORD navigate = first ? returnNav : (descendants ? static_cast<WORD>(NAVIGATE_NEXT) : returnNav);
        STATUS status = NIFReadEntries(collection, &pos, first ? skipNav : static_cast<WORD>(NAVIGATE_NEXT),
                                       first ? skipCount : 1, navigate, remaining, mask, &buffer, &bufferLength,
                                       nullptr, &returned, &signal);
        if (status) {
            if (buffer) OSMemFree(buffer);
            return status;
        }
        bool stop = false;
        const BYTE *bytes = buffer ? static_cast<const BYTE *>(OSLockObject(buffer)) : nullptr;
        for (DWORD i = 0; bytes && entrySize && i < returned && (i + 1) * entrySize <= bufferLength; ++i) {
            const BYTE *at = bytes + i * entrySize;
            ViewRow row;
            if (mask & READ_MASK_NOTEID) std::memcpy(&row.id, at, 4), at += 4;
            if (mask & READ_MASK_NOTEUNID) std::memcpy(&row.unid, at, 16), at += 16;
            if (mask & READ_MASK_INDENTLEVELS) std::memcpy(&row.indent, at, 2);
            if (descendants && !first && row.indent <= baseIndent) {
                stop = true;
                break;
            }
            if (visit(row) == Next::Stop) {
                stop = true;
                break;
            }
        }
        if (bytes) OSUnlockObject(buffer);
        if (buffer) OSMemFree(buffer);
        if (total != kReadAll) remaining = returned < remaining ? remaining - returned : 0;
        first = false;
        if (stop || returned == 0 || !(signal & SIGNAL_MORE_TO_DO)) break;
    }
    return NOERROR;
}

}  // namespace zvhelpers
