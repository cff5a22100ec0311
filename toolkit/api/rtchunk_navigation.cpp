// Moving a chunk's target: the last clause of its definition steps from occurrence to
// occurrence, and the existence query (action 1 with the Exists code) tells whether the
// new target is there.
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_definition.h"
#include "zvp/status.h"

namespace {

constexpr WORD kLocate = 1;
constexpr DWORD kExistsCode = 2315;

chunkdef_info *LastClause(const TavixRTChunk *chunk) {
    chunkdef_info *clause = chunk->priv ? chunk->priv->chain : nullptr;
    while (clause && clause->next) clause = clause->next;
    return clause;
}

DWORD UsedIndexes(const chunkdef_info *clause) {
    return clause->index_count < CHUNKDEF_MAX_INDEXES ? clause->index_count : CHUNKDEF_MAX_INDEXES;
}

// Prints the chain again as the chunk's definition text.
void Reprint(TavixRTChunk *chunk) { chunk->AdoptChain(chunk->priv->chain, chunk->priv->single_target); }

// The existence query: 1 when the first statistic word names a record.
int Query(TavixRTChunk *chunk) {
    _internal_SESS *s = chunk->session->priv;
    s->stat_first = s->stat_second = 0;
    chunk->AlterRichText(kLocate, kExistsCode, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    return s->stat_first != 0;
}

}  // namespace

int TavixRTChunk::GetNextTarget(DWORD, DWORD) {
    chunkdef_info *clause = LastClause(this);
    if (!clause || !clause->index_count) return 0;
    for (DWORD i = 0; i < UsedIndexes(clause); ++i) {
        ++clause->index_start[i];
        if (clause->index_end[i] >= clause->index_start[i]) ++clause->index_end[i];
    }
    Reprint(this);
    return Query(this);
}

int TavixRTChunk::GetPreviousTarget(DWORD, DWORD) {
    chunkdef_info *clause = LastClause(this);
    if (!clause || !clause->index_count) return 0;
    for (DWORD i = 0; i < UsedIndexes(clause); ++i) {
        if (clause->index_start[i]) --clause->index_start[i];
        if (clause->index_end[i] && clause->index_end[i] >= clause->index_start[i]) --clause->index_end[i];
    }
    Reprint(this);
    return Query(this);
}

int TavixRTChunk::GetLastTarget(DWORD, DWORD) {
    chunkdef_info *clause = LastClause(this);
    if (!clause || !clause->index_count) return 0;
    const DWORD used = UsedIndexes(clause);
    const auto step = [&](int delta) {
        for (DWORD i = 0; i < used; ++i) clause->index_start[i] += static_cast<DWORD>(delta);
    };
    do step(1);
    while (Query(this));
    int found = 0;
    for (;;) {
        step(-1);
        session->priv->stat_first = session->priv->stat_second = 0;
        if (clause->index_start[0] == 0) break;
        if ((found = Query(this))) break;
    }
    Reprint(this);
    return found;
}

int TavixRTChunk::Exists() {
    const int found = Query(this);
    status = 0;
    return found;
}
