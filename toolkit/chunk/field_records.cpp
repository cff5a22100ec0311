// Matching a form field's name against the pattern an operation gives (the field removal
// and the field rewrite share it).
#include <algorithm>
#include <cstring>

#include "toolkit/chunk/field_records.h"
#include "toolkit/chunk/text_search.h"

bool FieldNameMatches(chunk_context *c, const BYTE *data, DWORD length) {
    if (!c->str1) return false;
    const DWORD at = FieldNameOffset(data, length);
    const DWORD nameLength = RecordWord(data, length, kFieldNameAt);
    if (at + nameLength > length) return false;
    char *name = c->session->scratch1;
    const DWORD n = std::min<DWORD>(nameLength, ZV_SCRATCH_SIZE - 1);
    std::memcpy(name, data + at, n);
    name[n] = '\0';
    const WORD patternLength = static_cast<WORD>(c->p1 ? c->p1 : std::strlen(c->str1));
    WORD matched = 0;
    const int found = SearchBuffer(name, static_cast<WORD>(n), c->str1, patternLength, 1, 0, 0, 0, &matched,
                                   c->session->priv->lmbcs_cls);
    return found == 0 && matched == n;
}
