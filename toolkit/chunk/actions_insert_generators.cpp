// Insertion of generated content at the edges of the chunk's parts: a layer (2442), a
// table (2443), an image by storage link (2438), an image resource (2424) and a field
// (2411), each written by its record generator. Inserted before a part that starts the
// body, the content follows an opening paragraph with an empty text.
#include "toolkit/api/rtchunk.h"
#include "toolkit/chunk/action_writes.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/records/record_generators.h"
#include "zvp/status.h"

namespace {

enum : WORD { kField = 2411, kResource = 2424, kStorageLink = 2438, kLayer = 2442, kTable = 2443 };

STATUS Generate(chunk_context *c) {
    switch (c->action) {
    case kLayer: return GenerateLayer(static_cast<WORD>(c->p1), c, c->str1, c->str2);
    case kTable:
        global_hideformula_table = 0;
        return GenerateTable(static_cast<WORD>(c->p1), static_cast<WORD>(c->p2), c);
    case kStorageLink: return GenerateStorageLink(static_cast<WORD>(c->p1), c->str1, c->str2, c);
    case kResource:
        return GenerateResource(static_cast<WORD>(c->p1), static_cast<WORD>(c->p2), c->str1, c->str2, 0, c, 0, 0,
                                nullptr, nullptr, nullptr, nullptr, nullptr);
    case kField: return GenerateField(c->str1, c->str2, 1, "Add", c);
    default: return NOERROR;
    }
}

STATUS Insert(chunk_context *c, chunk_record *, bool before) {
    if (before && c->record_number == 1) {
        const BYTE paragraph[2] = {static_cast<BYTE>(SIG_CD_PARAGRAPH), 2};
        STATUS status = CopyCDUpdated(paragraph, SIG_CD_PARAGRAPH, sizeof paragraph, &c->writer);
        if (!status) status = GenerateCDText("", 0, nullptr, &c->writer);
        if (status) return status;
    }
    const STATUS status = Generate(c);
    MarkItemModified(c);
    return status;
}

}  // namespace

const chunk_action_hooks kGeneratedInsertActions = InsertionHooks<Insert>::kHooks;
