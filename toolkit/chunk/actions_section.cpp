// Section titles and pass-through HTML: reading (7) and replacing (8) the title of a
// section bar, and telling (47) or setting (48) whether a part is pass-through HTML. A
// part becomes pass-through HTML by an HTML begin record where it starts and an HTML end
// where it stops, its own markers inside dropped; it becomes ordinary rich text again by
// closing the pass-through HTML around it and reopening it after it.
#include <algorithm>
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/action_writes.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/records/record_writer.h"
#include "toolkit/session/pool.h"
#include "zvp/status.h"

namespace {

constexpr char kFileTag[] = "rtsection";
enum : WORD { kTitleGet = 7, kTitleSet = 8, kPassthruGet = 47, kPassthruSet = 48 };
constexpr DWORD kBarFixed = 12;
constexpr DWORD kBarColourFlag = 0x4000000;
constexpr DWORD kMaxRecord = 0xFFFF;

// Where the title begins: behind the fixed part and, when flagged, its colour word.
DWORD TitleOffset(const chunk_record *r) {
    return kBarFixed + ((RecordDword(r->data, r->length, 4) & kBarColourFlag) ? 2 : 0);
}

STATUS SectionTitle(chunk_context *c, chunk_record *r) {
    if (r->signature != SIG_CD_BAR) return NOERROR;
    const DWORD at = std::min(TitleOffset(r), r->length);
    if (c->action == kTitleGet) {
        if (c->found) return NOERROR;
        c->found = 1;
        const DWORD n = std::min<DWORD>(r->length - at, ZV_SCRATCH_SIZE - 1);
        std::memcpy(c->session->scratch1, r->data + at, n);
        c->session->scratch1[n] = '\0';
        return NOERROR;
    }
    // The new title with its NUL, the record padded to an even length.
    const DWORD title = c->str1 ? std::min<DWORD>(c->p2, kMaxRecord - 1 - at - 1) : 0;
    DWORD length = at + title + 1;
    length += length % 2;
    BYTE *copy = TavixAllocatePtr(c->session, __LINE__, kFileTag, static_cast<int>(length), 1);
    if (!copy) return CHUNK_STATUS_NO_MEMORY;
    std::memcpy(copy, r->data, at);
    if (title) std::memcpy(copy + at, c->str1, title);
    const WORD word = static_cast<WORD>(length);
    std::memcpy(copy + 2, &word, 2);
    r->work = copy;
    r->data = copy;
    r->length = length;
    MarkItemModified(c);
    return NOERROR;
}

// ---- Pass-through HTML ----

STATUS WriteMarker(chunk_context *c, WORD signature) {
    const BYTE record[8] = {static_cast<BYTE>(signature & 0xFF), static_cast<BYTE>(signature >> 8), 8, 0, 0, 0, 0, 0};
    MarkItemModified(c);
    return CopyCDUpdated(record, signature, sizeof record, &c->writer);
}

STATUS PassthruStart(chunk_context *c, chunk_record *r) {
    if (c->action == kPassthruGet) {
        // The nearest marker at or before the part's first record decides.
        const char *answer = "FALSE";
        for (const record_storage *n = c->node; n; n = n->prev) {
            if (n->signature == SIG_CD_HTMLBEGIN || n->signature == SIG_CD_HTMLEND) {
                answer = n->signature == SIG_CD_HTMLBEGIN ? "TRUE" : "FALSE";
                break;
            }
        }
        std::strcpy(c->session->scratch1, answer);
        return CHUNK_STATUS_DONE;
    }
    if (c->p1) {
        if (!c->writer.passthru_html && r->signature != SIG_CD_HTMLBEGIN) return WriteMarker(c, SIG_CD_HTMLBEGIN);
    } else if (c->writer.passthru_html && r->signature != SIG_CD_HTMLEND) {
        c->passthru_restart = 1;
        return WriteMarker(c, SIG_CD_HTMLEND);
    }
    return NOERROR;
}

STATUS PassthruRecord(chunk_context *c, chunk_record *r) {
    if (c->action != kPassthruSet) return NOERROR;
    const bool begin = r->signature == SIG_CD_HTMLBEGIN, end = r->signature == SIG_CD_HTMLEND;
    if (!begin && !end) return NOERROR;
    if (c->p1) {
        // The field's own outer markers stay; the ones inside go.
        const record_storage *node = c->node;
        if (begin && !(node && node->sequence == 1)) r->length = 0;
        if (end && !(node && !node->next)) r->length = 0;
    } else {
        c->passthru_restart = begin ? 1 : 0;
        r->length = 0;
    }
    return NOERROR;
}

STATUS PassthruStop(chunk_context *c, chunk_record *r) {
    if (c->action != kPassthruSet) return NOERROR;
    if (c->p1) return r->signature != SIG_CD_HTMLEND ? WriteMarker(c, SIG_CD_HTMLEND) : NOERROR;
    if (c->passthru_restart && r->signature != SIG_CD_HTMLBEGIN) return WriteMarker(c, SIG_CD_HTMLBEGIN);
    return NOERROR;
}

}  // namespace

const chunk_action_hooks kSectionTitleActions = {nullptr, nullptr, SectionTitle, nullptr};
const chunk_action_hooks kPassthruActions = {nullptr, PassthruStart, PassthruRecord, PassthruStop};
