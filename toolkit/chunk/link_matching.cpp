// The keyword-list cache of link matching: its life (construction clears it, the
// destructor and FreeLists give its memory back) and the walk over its keywords.
#include "toolkit/chunk/link_matching.h"

#include <cstring>

#include "toolkit/session/pool.h"
#include "toolkit/session/db_helpers.h"
#include "zvp/formula.h"
#include "zvp/memory.h"
#include "zvp/status.h"

namespace {

// Holds a session's keyword lists and note ids, and gives readers a walk over the packed keyword
// text and a formula evaluation that yields text. The session deletes the cache through a hook set
// during static initialisation. Deletion runs the destructor, which calls FreeLists before it
// returns the pooled arrays; FreeLists can also be called alone to empty the cache while the
// object lives on.
void DeleteLinkMatching(link_matching_info *info) { delete info; }

// The session's destructor deletes the cache through this hook.
const bool kHookSet = (gSessionHooks.delete_link_matching = DeleteLinkMatching, true);

WORD ReadWord(const BYTE *at) {
    WORD w;
    std::memcpy(&w, at, sizeof w);
    return w;
}

}  // namespace

link_matching_info::link_matching_info(ZADLsiSession *owner)
    : session(owner), lists{}, note_ids_handle(NULLHANDLE), note_ids(nullptr), matched(nullptr), shortest(0),
      match_kind(0), single_match(0), extend(0), word_start{}, first_letters(nullptr), keyword_count(0), min_length(0), word_boundaries(0) {
    (void)kHookSet;
}

link_matching_info::~link_matching_info() {
    FreeLists();
    if (first_letters) TavixDeallocatePtr(session, first_letters);
    if (matched) TavixDeallocatePtr(session, matched);
    first_letters = nullptr;
    matched = nullptr;
}

void link_matching_info::FreeLists() {
    for (DHANDLE &list : lists) {
        // The lists are filled in order, so the first empty handle ends them; ForEachLinkKeyword
        // relies on the same rule.
        if (!list) break;
        OSMemFree(list);
        list = NULLHANDLE;
    }
    for (DHANDLE &list : lists) list = NULLHANDLE;
    if (note_ids_handle) {
        // The array stays locked while the cache holds it, because note_ids points into it, so it
        // is unlocked before it is freed.
        OSUnlockObject(note_ids_handle);
        OSMemFree(note_ids_handle);
    }
    note_ids_handle = NULLHANDLE;
    note_ids = nullptr;
    keyword_count = 0;
    shortest = 0;
}

int ForEachLinkKeyword(const link_matching_info *info, LinkKeywordProc proc, void *state) {
    if (!info) return 0;
    DWORD index = 0;
    for (DHANDLE list : info->lists) {
        if (!list) break;
        const BYTE *p = static_cast<const BYTE *>(OSLockObject(list));
        if (!p) break;
        const WORD count = ReadWord(p);
        // A list is a count word, one length word per keyword, then the texts packed without
        // terminators. With two keywords of 3 and 5 bytes the texts start at 2 + 2 * 2 = 6 and the
        // second at 9.
        const BYTE *text = p + sizeof(WORD) + DWORD{count} * sizeof(WORD);
        int result = 0;
        for (WORD i = 0; i < count && !result; ++i, ++index) {
            const WORD length = ReadWord(p + sizeof(WORD) + DWORD{i} * sizeof(WORD));
            result = proc(state, index, reinterpret_cast<const char *>(text),
                          length > LM_KEYWORD_MAX ? LM_KEYWORD_MAX : length);
            // Advances by the stored length, not the capped one: a 100-byte keyword is passed as
            // 80 bytes, but the next still starts 100 bytes on.
            text += length;
        }
        OSUnlockObject(list);
        if (result) return result;
    }
    return 0;
}

int EvaluateLinkFormula(FORMULAHANDLE formula, NOTEHANDLE note, char *target, DWORD size) {
    if (!target || size == 0) return 0;
    target[0] = '\0';
    if (!formula) return 0;
    const void *compiled = OSLockObject(formula);
    HCOMPUTE compute = nullptr;
    int done = 0;
    if (compiled && NSFComputeStart(0, compiled, &compute) == NOERROR) {
        DHANDLE value = NULLHANDLE;
        WORD length = 0;
        if (NSFComputeEvaluate(compute, note, &value, &length, nullptr, nullptr, nullptr) == NOERROR && value) {
            const BYTE *bytes = static_cast<const BYTE *>(OSLockObject(value));
            FormulaValueToText(bytes, length, target, size, 0, nullptr);
            OSUnlockObject(value);
            done = 1;
        }
        // The value is freed here, after its lock is gone.
        if (value) OSMemFree(value);
        NSFComputeStop(compute);
    }
    if (compiled) OSUnlockObject(formula);
    return done;
}
