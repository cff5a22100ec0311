// Text tests on the records of a paragraph.
#include "render/html/paragraph_text.h"

#include "toolkit/chunk/record_view.h"
#include "zvp/cdrecords.h"

namespace {

// A text record's characters start at byte 8 of its data, so a record of length 8 or less holds no
// text and counts as blank.
constexpr DWORD kTextHead = 8;

bool EndsParagraph(WORD s) {
    return s == SIG_CD_PABDEFINITION || s == SIG_CD_PABREFERENCE || s == SIG_CD_PARAGRAPH || s == SIG_CD_PABHIDE ||
           s == SIG_CD_PABFORMULAREF;
}

// The BEGIN or END is judged by the signature of the construct it names, not by its own.
bool AroundText(const record_storage *r) {
    if (r->signature != SIG_CD_BEGIN && r->signature != SIG_CD_END) return false;
    return IsTextRecord(NodeConstruct(r));
}

}  // namespace

int OnlySpacesAndTabs(const char *text, DWORD length) {
    for (DWORD i = 0; i < length; ++i)
        if (text[i] != ' ' && text[i] != '\t') return 0;
    return 1;
}

int OnlySpacesAndTabsToEndOfParagraph(const record_storage *record) {
    const record_storage *r = record;
    // A reference is itself a paragraph end, so without this step the loop would stop at once and
    // answer 1.
    if (r && r->signature == SIG_CD_PABREFERENCE) r = r->next;
    for (; r && !EndsParagraph(r->signature); r = r->next) {
        const WORD s = r->signature;
        if (IsTextRecord(s)) {
            if (r->length > kTextHead &&
                !OnlySpacesAndTabs(reinterpret_cast<const char *>(r->data + kTextHead), r->length - kTextHead))
                return 0;
        } else if (!IsTextEffect(s) && s != SIG_CD_COLOR && !AroundText(r)) {
            return 0;
        }
    }
    return 1;
}
