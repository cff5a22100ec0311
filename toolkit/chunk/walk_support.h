/* Helpers the walk and the target tests share: the target groups, the row of a target
 * type, the occurrence test of a clause and the top of the walk's BEGIN stack. */
#ifndef ZV_TOOLKIT_CHUNK_WALK_SUPPORT_H
#define ZV_TOOLKIT_CHUNK_WALK_SUPPORT_H

#include "toolkit/chunk/chunk_context.h"
#include "toolkit/chunk/target_types.h"

/* Paragraph-like targets: a paragraph begins at a CDPARAGRAPH and the body's first
 * paragraph has none. */
inline bool IsParagraphTarget(WORD type) {
    switch (type) {
    case TARGET_PARAGRAPH:
    case TARGET_PARAGRAPHLIST:
    case TARGET_TEXTPARAGRAPH:
    case TARGET_BULLETLIST:
    case TARGET_NUMBERLIST:
    case TARGET_PRESECTIONPARAGRAPH:
    case TARGET_PRETABLEPARAGRAPH:
    case TARGET_PRERTFIELDPARAGRAPH: return true;
    default: return false;
    }
}

inline bool IsRowOrColumn(WORD type) { return type == TARGET_ROW || type == TARGET_COLUMN; }

/* The recognition row of a target type; NULL for Everything and unknown types. */
inline const target_parameter *TargetRow(WORD type) {
    return type >= 1 && type < TARGET_TYPE_COUNT ? &target_parameter_table[type - 1] : nullptr;
}

/* 1 when the clause's indexes select occurrence `count` (no indexes: every one). */
inline bool IndexSelected(const chunkdef_info *clause, DWORD count) {
    if (clause->index_count == 0) return true;
    const DWORD n = clause->index_count < CHUNKDEF_MAX_INDEXES ? clause->index_count : CHUNKDEF_MAX_INDEXES;
    for (DWORD i = 0; i < n; ++i) {
        const DWORD start = clause->index_start[i], end = clause->index_end[i];
        if (end == 0 || end <= start) {
            if (count == start) return true;
        } else if (count >= start && count <= end) {
            return true;
        }
    }
    return false;
}

/* Construct of the innermost open BEGIN, 0 when none is open. */
inline WORD TopOfBeginStack(const chunk_context *context) {
    const LONG depth = context->begin_depth;
    return depth > 0 && depth <= CHUNK_BEGIN_STACK ? context->begin_stack[depth - 1] : 0;
}

#endif
