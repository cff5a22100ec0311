// The clean-up pass that runs before link matching, appended text and the pass-through
// HTML setting: empty text records beside other text, empty pass-through HTML blocks and
// (with the item's AutoMergeText) text brackets that hold only an empty text go.
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/records/body_context.h"
#include "zvp/status.h"

namespace {

bool EmptyText(const record_storage *n) { return n && n->signature == SIG_CD_TEXT && n->length == 8; }
bool Text(const record_storage *n) { return n && n->signature == SIG_CD_TEXT; }
bool Is(const record_storage *n, WORD signature) { return n && n->signature == signature; }

record_storage *Ahead(record_storage *n, int steps) {
    while (n && steps-- > 0) n = n->next;
    return n;
}

// A text bracket holding only an empty text, next to other text: from its BEGIN up to and
// including the next END.
bool RedundantBracket(const record_storage *begin) {
    const record_storage *text = begin->next;
    if (!EmptyText(text) || !text->next || Text(text->next)) return false;
    const record_storage *before = begin->prev;
    const record_storage *fourth = Ahead(const_cast<record_storage *>(begin), 4);
    return Text(before) || (Is(before, SIG_CD_END) && NodeConstruct(before) == SIG_CD_TEXT) || Text(fourth) ||
           NodeIsBegin(fourth, SIG_CD_TEXT);
}

}  // namespace

STATUS RunCleanupPass(chunk_context *context) {
    TavixRTItem *item = context->chunk ? context->chunk->item : nullptr;
    body_context *body = item && item->priv ? item->priv->current_body : nullptr;
    if (!body) return NOERROR;
    DWORD &passthru = context->writer.passthru_html;
    passthru = 0;
    for (record_storage *n = body->head; n;) {
        if (NodeIsBegin(n, SIG_CD_TEXT) && n->next && item->AutoMergeText && RedundantBracket(n)) {
            while (n && n->signature != SIG_CD_END) n = ConsumeRecord(body, n);
            n = ConsumeRecord(body, n);
            continue;
        }
        if (Text(n) && Text(n->next)) {
            if (EmptyText(n)) {
                n = ConsumeRecord(body, n);
            } else if (EmptyText(n->next)) {
                ConsumeRecord(body, n->next);  // n is tested again against its new successor
            } else {
                n = n->next;
            }
            continue;
        }
        if (n->signature == SIG_CD_HTMLBEGIN) {
            record_storage *next = n->next;
            if (passthru || !next) {
                n = ConsumeRecord(body, n);
            } else if (Is(next, SIG_CD_HTMLEND)) {
                ConsumeRecord(body, next);
                n = ConsumeRecord(body, n);
            } else if (EmptyText(next) && !next->next) {
                n = ConsumeRecord(body, n);
            } else if (EmptyText(next) && Is(next->next, SIG_CD_HTMLEND)) {
                ConsumeRecord(body, next->next);
                n = ConsumeRecord(body, n);
            } else {
                passthru = 1;
                n = next;
            }
            continue;
        }
        if (n->signature == SIG_CD_HTMLEND) {
            const bool inside = passthru != 0;
            passthru = 0;
            n = inside ? n->next : ConsumeRecord(body, n);
            continue;
        }
        n = n->next;
    }
    passthru = 0;
    return NOERROR;
}
