// Loading a paragraph definition of the loaded records into the operation's retrieved-
// definition image, starting from the default definition.
#include <algorithm>
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/records/body_context.h"
#include "zvp/ods.h"
#include "zvp/status.h"

namespace {

// As the wanted id this turns off the id comparison in Take; the rule that ids may not fall still
// applies.
constexpr WORD kAnyId = 4095;
constexpr BYTE kBackwards = 1;
constexpr BYTE kForwards = 2;
constexpr BYTE kFromCurrent = 4;
constexpr BYTE kFirstMatch = 8;

// Lays the default over the image through a local copy, so fields not assigned here keep what the
// image held. The id 0 matters to the search: no WORD is below it, so the first wanted definition
// is accepted.
void SetDefault(BYTE *image) {
    CDPABDEFINITION pab;
    std::memcpy(&pab, image, sizeof pab);
    pab.Header = {SIG_CD_PABDEFINITION, static_cast<WORD>(ODSLength(ODS_CDPABDEFINITION))};
    pab.PABID = 0;
    pab.JustifyMode = 0;
    pab.LineSpacing = 0;
    pab.SpacingBefore = 0;
    pab.SpacingAfter = 0;
    pab.LeftMargin = 1440;
    pab.RightMargin = 0;
    pab.FirstLineLeftMargin = 1440;
    pab.Tabs = 0;
    pab.Tab[0] = 720;
    pab.Flags = 0;
    std::memcpy(image, &pab, sizeof pab);
}

// Takes the definition when its id is wanted and not below the one held; true when taken.
bool Take(const record_storage *node, WORD wanted, BYTE *image) {
    if (node->signature != SIG_CD_PABDEFINITION) return false;
    const WORD id = NodeWord(node, 4);
    if (wanted != kAnyId && id != wanted) return false;
    // An equal id passes, so the one visited last wins. With kAnyId and ids 3, 7, 5 in visiting
    // order, 3 is taken, 7 replaces it and 5 is refused.
    if (id < RecordWord(image, CHUNK_PAB_IMAGE, 4)) return false;
    // Cleared first so that a shorter record leaves no bytes of the one it replaces.
    std::memset(image, 0, CHUNK_PAB_IMAGE);
    std::memcpy(image, node->data, std::min<DWORD>(node->length, CHUNK_PAB_IMAGE));
    return true;
}

}  // namespace

STATUS RetrievePABDEF(WORD wantedId, BYTE flags, chunk_context *context) {
    context->wanted_pab_id = wantedId;
    BYTE *image = context->saved_pabdef;
    SetDefault(image);
    TavixRTItem *item = context->chunk ? context->chunk->item : nullptr;
    body_context *body = item && item->priv ? item->priv->current_body : nullptr;
    if (!body) return NOERROR;
    const bool firstMatch = flags & kFirstMatch;
    if (flags & kBackwards) {
        record_storage *node = (flags & kFromCurrent) ? context->node : nullptr;
        // Without a current node the backward walk starts at the last record, found by running
        // down the list.
        if (!node)
            for (node = body->head; node && node->next; node = node->next) {
            }
        for (; node; node = node->prev)
            if (Take(node, wantedId, image) && firstMatch) break;
    }
    // After a first-match search backwards, a nonzero id in the image means a definition was
    // taken, and the forward walk is skipped.
    if ((flags & kForwards) && !(firstMatch && RecordWord(image, CHUNK_PAB_IMAGE, 4) != 0)) {
        record_storage *node = (flags & kFromCurrent) ? context->node : body->head;
        for (; node; node = node->next)
            if (Take(node, wantedId, image) && firstMatch) break;
    }
    return NOERROR;
}
