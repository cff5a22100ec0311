// NSFSearch: the notes of a database in ascending id, by class mask and modification time.
#include <atomic>
#include <vector>

#include "note_model.h"
#include "search_selector.h"
#include "zvp/search.h"
#include "zvp/status.h"
#include "zvp/time.h"

namespace zvp {

namespace {
std::atomic<SearchSelector> g_selector{nullptr};
}

void SetSearchSelector(SearchSelector selector) { g_selector = selector; }

}  // namespace zvp

using namespace zvp;

extern "C" {

STATUS NSFSearch(DBHANDLE hDb, FORMULAHANDLE formula, const char *, WORD, WORD classMask, const TIMEDATE *since,
                 NSFSEARCHPROC callback, void *ctx, TIMEDATE *retUntil) {
    if (!callback) return ERR_BAD_ARGUMENT;
    std::shared_ptr<DbStore> store;
    STATUS st = StoreOf(hDb, &store);
    if (st) return st;
    SearchSelector selector = g_selector.load();
    if (formula && !selector) return ERR_FORMULA_EVAL;
    // The next search picks up from one hundredth before this one started: a note saved
    // in that same hundredth by another process is reported again rather than missed.
    TIMEDATE started{};
    OSCurrentTIMEDATE(&started);
    int64_t untilKey = TimeKey(started) - 1;
    started.Innards[1] = (started.Innards[1] & ~TIMEDATE_JULIAN_MASK) | static_cast<DWORD>(untilKey / TICKS_PER_DAY);
    started.Innards[0] = static_cast<DWORD>(untilKey % TICKS_PER_DAY);
    int64_t sinceKey = since && (since->Innards[0] || since->Innards[1]) ? TimeKey(*since) : -1;
    std::vector<NoteHeader> notes;
    if ((st = store->ListNotes(sinceKey, classMask, &notes))) return st;
    // Callbacks run without any lock held: they open notes and write to databases.
    ITEM_TABLE summary{sizeof(ITEM_TABLE), 0};
    for (const NoteHeader &h : notes) {
        if (!(h.noteClass & classMask & NOTE_CLASS_ALL)) continue;
        SEARCH_MATCH m{};
        if (h.stub) {
            if (!(classMask & NOTE_CLASS_NOTIFYDELETION)) continue;
            m.SERetFlags = SE_FSTUB;
        } else {
            if (formula) {
                BOOL matches = FALSE;
                if ((st = selector(hDb, formula, h.id, &matches))) return st;
                if (!matches) continue;
            }
            m.SERetFlags = SE_FMATCH;
        }
        m.ID.File = h.oid.File;
        m.ID.Note = h.oid.Note;
        m.ID.NoteID = h.id;
        m.OriginatorID = h.oid;
        m.NoteClass = static_cast<WORD>(h.noteClass | (h.stub ? NOTE_CLASS_NOTIFYDELETION : 0));
        if ((st = callback(ctx, &m, &summary))) return st;
    }
    if (retUntil) *retUntil = started;
    return NOERROR;
}

}  // extern "C"
