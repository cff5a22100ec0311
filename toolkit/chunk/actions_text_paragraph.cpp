// Paragraph definitions of a chunk: the style of its first paragraph as property text
// (14), changing the definitions that meet a selection (2364) and widening short
// definitions to the full 92-byte form (69).
#include <algorithm>
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/action_writes.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/paragraph_defs.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/chunk/target_types.h"
#include "toolkit/records/generator_support.h"
#include "toolkit/records/record_writer.h"
#include "toolkit/session/pool.h"
#include "zvp/status.h"

namespace {

enum : WORD { kParagraphStyle = 14, kExpand = 69, kChangeParagraph = 2364 };

constexpr DWORD kFlags2 = 68;
constexpr WORD kFlags2Extended = 0x8000;
constexpr DWORD kExtMarker = 84;
constexpr DWORD kFlags3 = 88;

bool IsParagraphRecord(WORD s) { return s == SIG_CD_PABDEFINITION || s == SIG_CD_PABREFERENCE; }

// 14: the first definition or reference of the part, as paragraph property text.
STATUS ParagraphStyle(chunk_context *c, const chunk_record *r) {
    if (c->found || !IsParagraphRecord(r->signature)) return NOERROR;
    BYTE *image = c->writer.pabdef_image;
    if (r->signature == SIG_CD_PABREFERENCE) {
        BYTE found[WRITER_PABDEF_IMAGE];
        DefinitionInForce(c, RecordWord(r->data, r->length, 2), found);
        std::memcpy(image, found, sizeof found);
    }
    _CDPABDEFEXT definition{};
    const BYTE *from = r->signature == SIG_CD_PABDEFINITION ? r->data : image;
    const DWORD length = r->signature == SIG_CD_PABDEFINITION ? r->length : WRITER_PABDEF_IMAGE;
    std::memcpy(&definition, from, std::min<DWORD>(length, sizeof definition));
    char *out = c->session->scratch3;
    out[0] = '\0';
    DumpParagraph(reinterpret_cast<const CDPABDEFINITION *>(&definition), out, c->p2);
    c->found = 1;
    return NOERROR;
}

// Keeps an unchanged copy of a definition for the writer, which puts it in front of a later
// reference to its id outside the changed part.
void KeepObsoleted(chunk_context *c, const _CDPABDEFEXT &definition) {
    _internal_SESS *s = c->session->priv;
    if (s->repeat_pabdef_count >= ZV_REPEAT_PABDEFS) {
        TavixPostMessage("ORVIN: Unable to save additional obsoleted PAB definitions.");
        return;
    }
    BYTE *copy = TavixAllocatePtr(c->session, __LINE__, "rtpara", WRITER_PABDEF_IMAGE, 1);
    if (!copy) return;
    std::memcpy(copy, &definition, std::min<size_t>(sizeof definition, WRITER_PABDEF_IMAGE));
    if (!AddRepeatDefinition(c->session, copy)) TavixDeallocatePtr(c->session, copy);
}

// 2364: a definition that meets the selection is kept for later references and written
// again, changed, under a new id. Returns the new id, 0 when it did not meet it.
WORD ChangeDefinition(chunk_context *c, const BYTE *image, STATUS *status) {
    _CDPABDEFEXT definition{};
    std::memcpy(&definition, image, std::min<size_t>(sizeof definition, WRITER_PABDEF_IMAGE));
    pab_parse_fields &f = c->pab_fields;
    if (!MatchParagraph(reinterpret_cast<const CDPABDEFINITION *>(&definition), &c->pab_image[1],
                        static_cast<WORD>(f.styles[1]), static_cast<WORD>(f.styles_clear[1]), f.given[1]))
        return 0;
    KeepObsoleted(c, definition);
    ApplyParagraphChange(c, &definition);
    definition.PABID = ++c->last_pab_id;
    *status = zvgen::WriteDefinition(definition, &c->writer);
    MarkItemModified(c);
    return definition.PABID;
}

// A part that begins inside a paragraph changes the paragraph it begins in.
STATUS ChangeAtStart(chunk_context *c, chunk_record *r) {
    const WORD s = r->signature;
    if (c->chunk->last_target_type == TARGET_EVERYTHING || IsParagraphRecord(s) || s == SIG_CD_PARAGRAPH ||
        IsTableCell(s))
        return NOERROR;
    BYTE image[WRITER_PABDEF_IMAGE];
    DefinitionInForce(c, RecordWord(c->writer.pabref_image, WRITER_PABREF_IMAGE, 2), image);
    STATUS status = NOERROR;
    const WORD id = ChangeDefinition(c, image, &status);
    if (id && !status) status = zvgen::WriteReference(&c->writer, id);
    return status;
}

// Definitions and references inside the part: a changed definition replaces the walked
// one and is referenced at once; a reference takes the id of its changed definition.
STATUS ChangeInPart(chunk_context *c, chunk_record *r) {
    STATUS status = NOERROR;
    if (r->signature == SIG_CD_PABDEFINITION) {
        const WORD id = ChangeDefinition(c, r->data, &status);
        if (!id) return NOERROR;
        r->length = 0;
        return status ? status : zvgen::WriteReference(&c->writer, id);
    }
    if (r->signature != SIG_CD_PABREFERENCE || r->length < 4) return NOERROR;
    BYTE image[WRITER_PABDEF_IMAGE];
    DefinitionInForce(c, RecordWord(r->data, r->length, 2), image);
    const WORD id = ChangeDefinition(c, image, &status);
    if (!id || status) return status;
    r->length = 0;
    return zvgen::WriteReference(&c->writer, id);
}

// 69: a definition shorter than the full form becomes a 92-byte one.
STATUS Expand(chunk_context *c, chunk_record *r) {
    if (r->signature != SIG_CD_PABDEFINITION || r->length >= WRITER_PABDEF_IMAGE) return NOERROR;
    BYTE *image = c->writer.pabdef_image;
    std::memset(image, 0, WRITER_PABDEF_IMAGE);
    std::memcpy(image, r->data, r->length);
    const WORD length = WRITER_PABDEF_IMAGE;
    const WORD flags2 = static_cast<WORD>(RecordWord(image, length, kFlags2) | kFlags2Extended);
    const DWORD marker = PABEXT_FLAGS3_IN_USE, flags3 = 4;
    std::memcpy(image + 2, &length, sizeof length);
    std::memcpy(image + kFlags2, &flags2, sizeof flags2);
    std::memcpy(image + kExtMarker, &marker, sizeof marker);
    std::memcpy(image + kFlags3, &flags3, sizeof flags3);
    r->data = image;
    r->length = length;
    MarkItemModified(c);
    return NOERROR;
}

STATUS ParagraphStart(chunk_context *c, chunk_record *r) {
    return c->action == kChangeParagraph ? ChangeAtStart(c, r) : NOERROR;
}

STATUS ParagraphRecord(chunk_context *c, chunk_record *r) {
    switch (c->action) {
    case kParagraphStyle: return ParagraphStyle(c, r);
    case kChangeParagraph: return ChangeInPart(c, r);
    case kExpand: return Expand(c, r);
    default: return NOERROR;
    }
}

}  // namespace

const chunk_action_hooks kParagraphActions = {nullptr, ParagraphStart, ParagraphRecord, nullptr};
