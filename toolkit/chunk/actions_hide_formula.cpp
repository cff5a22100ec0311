// The paragraph hide-formula and style actions: reading the hide-when formula (24), the
// paragraph-definition id (26) and the style name (27) found first in the chunk, and
// setting the hide-when formula of the chunk's paragraphs (25).
//
// A paragraph is hidden by a formula when its definition (0xFF82) carries flag 0x0800 and
// a hide-when record (0xFFBB) with the definition's id holds the compiled formula; another
// definition uses that formula through a formula reference (0xBC). Setting a formula on a
// part of the item gives the part definitions of its own, so that paragraphs outside keep
// theirs: a definition inside the part takes a new id and its old form is kept in the
// session's list of obsoleted definitions, which the record writer repeats in front of a
// later reference to the old id. The compiled formula is the session's pending hide-when
// formula (length 0: no formula, which clears the flag).
#include <algorithm>
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/property_actions.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/generator_support.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/records/record_writer.h"
#include "toolkit/session/pool.h"
#include "zvp/status.h"

namespace {

constexpr char kFileTag[] = "rtprochf";
constexpr DWORD kPabIdOffset = 4;
constexpr DWORD kPabFlagsOffset = 62;
constexpr DWORD kStyleIdOffset = 8;
constexpr DWORD kStyleNameOffset = 10;
constexpr WORD kRetrieveOneId = 13;       // backwards from the current record, first match
constexpr WORD kRetrievedIdOffset = 1000; // added to the ids of definitions loaded for a reference


bool HasFormula(const chunk_context *context) { return !zvgen::PendingHideFormula(context).empty(); }
bool WholeItem(const chunk_context *context) { return context->chunk->last_target_type == 0; }
void MarkModified(chunk_context *context) { context->chunk->item->Modified = 1; }

// Sets or clears the hide flag of a definition image of `length` bytes.
void ApplyFormula(BYTE *definition, DWORD length, bool formula) {
    if (length < kPabFlagsOffset + 2) return;
    const WORD flags = LoadWord(definition + kPabFlagsOffset);
    StoreWord(definition + kPabFlagsOffset,
        static_cast<WORD>(formula ? flags | PAB_HIDE_IF_FORMULA : flags & ~PAB_HIDE_IF_FORMULA));
}

// Length of a definition image: its header's, within the sizes a definition can have.
DWORD ImageLength(const BYTE *definition) {
    return std::clamp<DWORD>(LoadWord(definition + 2), CDPABDEFINITION_SIZE, CHUNK_PAB_IMAGE);
}

// A new id for a definition of the part: above every id of the item and of the definitions
// this operation has already made or obsoleted.
WORD NewPabId(const chunk_context *context) {
    return static_cast<WORD>(context->last_pab_id + context->session->priv->repeat_pabdef_count + 2);
}

STATUS WriteDefinition(chunk_context *context, const BYTE *definition) {
    return CopyCDUpdated(definition, SIG_CD_PABDEFINITION, ImageLength(definition), &context->writer);
}

STATUS WriteReference(chunk_context *context, WORD id) {
    BYTE reference[4] = {static_cast<BYTE>(SIG_CD_PABREFERENCE), 4, 0, 0};
    StoreWord(reference + 2, id);
    return CopyCDUpdated(reference, SIG_CD_PABREFERENCE, sizeof reference, &context->writer);
}

// The hide-when record of a definition id with the pending formula.
STATUS WriteHideFormula(chunk_context *context, WORD id) {
    return zvgen::WriteHideFormula(context, id, zvgen::PendingHideFormula(context));
}

STATUS WriteFormulaReference(chunk_context *context, WORD source, WORD destination) {
    BYTE record[6] = {static_cast<BYTE>(SIG_CD_PABFORMULAREF), 6, 0, 0, 0, 0};
    StoreWord(record + 2, source);
    StoreWord(record + 4, destination);
    return CopyCDUpdated(record, SIG_CD_PABFORMULAREF, sizeof record, &context->writer);
}

// Takes the output's last record back when it has the signature (and, for a text record,
// is empty) and something stands before it.
bool TakeBack(chunk_context *context, WORD signature) {
    body_context *output = context->chunk->item->priv->output_body;
    record_storage *last = output ? output->last_node : nullptr;
    if (!last || !last->prev || last->signature != signature) return false;
    if (signature == SIG_CD_TEXT && last->length != 8) return false;
    writer_context &writer = context->writer;
    const DWORD padded = last->length + (last->length & 1);
    if (writer.item_open) writer.used -= std::min<DWORD>(padded, writer.used);
    ConsumeRecord(output, last);
    writer.last_text_kind = WRITER_TEXT_OTHER;
    return true;
}

// The obsoleted definitions of this operation: 1 when one has the id.
bool Obsoleted(const chunk_context *context, WORD id) {
    const _internal_SESS *s = context->session->priv;
    const int count = static_cast<int>(s->repeat_pabdef_count);
    for (int i = 0; i < count; ++i) {
        const BYTE *d = static_cast<const BYTE *>(s->repeat_pabdefs[i]);
        if (d && LoadWord(d + kPabIdOffset) == id) return true;
    }
    return false;
}

// Keeps a copy of a definition under its old id in the session's growing list; false
// when memory runs out.
bool KeepObsoleted(chunk_context *context, const BYTE *definition, DWORD length) {
    ZADLsiSession *session = context->session;
    BYTE *copy = TavixAllocatePtr(session, __LINE__, kFileTag, CHUNK_PAB_IMAGE, 1);
    if (!copy) return false;
    std::memcpy(copy, definition, std::min<DWORD>(length, CHUNK_PAB_IMAGE));
    if (!AddRepeatDefinition(session, copy)) {
        TavixDeallocatePtr(session, copy);
        return false;
    }
    return true;
}

// A new definition for the paragraph in force, from the walk's current definition: the
// formula applied, a new id (which becomes the writer's and the formula's), written; then
// the hide-when record when there is a formula. Returns the new id in *id.
STATUS WriteNewCurrentDefinition(chunk_context *context, WORD *id) {
    BYTE *image = context->writer.pabdef_image;
    ApplyFormula(image, CHUNK_PAB_IMAGE, HasFormula(context));
    *id = NewPabId(context);
    StoreWord(image + kPabIdOffset, *id);
    context->hide_formula_pab_id = *id;
    STATUS status = WriteDefinition(context, image);
    if (!status && HasFormula(context)) status = WriteHideFormula(context, *id);
    MarkModified(context);
    return status;
}

// 24: the compiled formula of the first hide-when record.
STATUS HideFormulaGet(chunk_context *context, chunk_record *record) {
    if (record->signature != SIG_CD_PABHIDE || record->length < HIDE_FORMULA_FIXED) return NOERROR;
    const DWORD length = std::min<DWORD>(record->length - HIDE_FORMULA_FIXED, PROPERTY_RESULT_SIZE - 1);
    std::memcpy(context->session->text_buffer, record->data + HIDE_FORMULA_FIXED, length);
    context->session->text_buffer[length] = 0;
    context->session->text_length = static_cast<WORD>(length);
    context->found = 1;
    return CHUNK_STATUS_DONE;
}

// 26: the id of the first definition, reference or style name.
STATUS PabIdGet(chunk_context *context, chunk_record *record) {
    DWORD offset = 0;
    switch (record->signature) {
    case SIG_CD_PABDEFINITION: offset = kPabIdOffset; break;
    case SIG_CD_PABREFERENCE: offset = 2; break;
    case SIG_CD_STYLENAME: offset = kStyleIdOffset; break;
    default: return NOERROR;
    }
    context->session->priv->pabid_result = RecordWord(record->data, record->length, offset);
    context->found = 1;
    return CHUNK_STATUS_DONE;
}

// 27: the name of the first style name record into the first scratch string.
STATUS StyleNameGet(chunk_context *context, chunk_record *record) {
    if (record->signature != SIG_CD_STYLENAME || record->length <= kStyleNameOffset) return NOERROR;
    const char *name = reinterpret_cast<const char *>(record->data) + kStyleNameOffset;
    const size_t length = strnlen(name, std::min<size_t>(record->length - kStyleNameOffset, ZV_SCRATCH_SIZE - 1));
    std::memcpy(context->session->scratch1, name, length);
    context->session->scratch1[length] = 0;
    context->found = 1;
    return CHUNK_STATUS_DONE;
}

// 25 where a part begins: a part that does not begin with its own paragraph gets a
// definition of its own in front of its first record.
STATUS HideFormulaStart(chunk_context *context, chunk_record *record) {
    const WORD signature = record->signature;
    if (signature == SIG_CD_PARAGRAPH) return NOERROR;
    const bool formula = HasFormula(context);
    if (!formula && (signature == SIG_CD_PABFORMULAREF || signature == SIG_CD_PABHIDE ||
                     signature == SIG_CD_PABDEFINITION))
        return NOERROR;  // the record work clears or drops them

    writer_context &writer = context->writer;
    STATUS status = NOERROR;
    if (IsTableCell(signature)) {
        const LONG level = std::clamp<LONG>(writer.table_level, 0, WRITER_LEVELS - 1);
        writer.level_row[level] = RecordByte(record->data, record->length, 2);
        writer.level_column[level] = RecordByte(record->data, record->length, 3);
    } else if (signature != SIG_CD_PABDEFINITION) {
        // A table or a hotspot keeps the paragraph it stands in: the records that opened a
        // new one just before it are taken back.
        if (signature == SIG_CD_TABLEBEGIN) {
            TakeBack(context, SIG_CD_PARAGRAPH);
        } else if (signature == SIG_CD_HOTSPOTBEGIN || signature == SIG_CD_V4HOTSPOTBEGIN) {
            TakeBack(context, SIG_CD_TEXT);
            TakeBack(context, SIG_CD_PABREFERENCE);
        }
        // The walk keeps the definition in force current inside tables as well, so the
        // image is the definition of the part's paragraph wherever it lies.
        if (!writer.last_pabid) writer.last_pabid = 1;
        context->replaced_pab_id = signature == SIG_CD_PABREFERENCE ? RecordWord(record->data, record->length, 2)
                                                                    : writer.last_pabid;
        if (!context->last_pab_id) context->last_pab_id = 2;
        WORD id = 0;
        status = WriteNewCurrentDefinition(context, &id);
        if (!status && signature != SIG_CD_PABREFERENCE) {
            StoreWord(writer.pabref_image + 2, id);
            status = WriteReference(context, id);
            if (!status) status = GenerateCDText("", 0, context->chunk->item->priv->text_record_template, &writer);
        }
    }
    ++context->last_pab_id;
    return status;
}

// 25 on a definition of the part: renumbered (outside the whole item) and written with the
// formula's flag; the first one also gets the hide-when record.
STATUS HideFormulaDefinition(chunk_context *context, chunk_record *record) {
    const DWORD length = std::min<DWORD>(record->length, CHUNK_PAB_IMAGE);
    if (length < CDPABDEFINITION_SIZE) return NOERROR;  // too short to be a definition: copied as it is
    BYTE definition[CHUNK_PAB_IMAGE] = {};
    std::memcpy(definition, record->data, length);
    if (!WholeItem(context)) {
        if (KeepObsoleted(context, definition, length)) {
            const WORD id = NewPabId(context);
            StoreWord(definition + kPabIdOffset, id);
            context->renumbered_pab_id = id;
        } else {
            TavixPostMessage("ORVIN: Unable to save additional obsoleted PAB definitions.");
        }
    }
    ApplyFormula(definition, length, HasFormula(context));
    STATUS status = CopyCDUpdated(definition, SIG_CD_PABDEFINITION, length, &context->writer);
    if (status) return status;
    MarkModified(context);
    record->length = 0;
    if (!context->hide_formula_written && HasFormula(context))
        return WriteHideFormula(context, context->writer.last_pabid);
    return NOERROR;
}

// 25 on a reference of the part.
STATUS HideFormulaReference(chunk_context *context, chunk_record *record) {
    WORD id = RecordWord(record->data, record->length, 2);
    STATUS status = NOERROR;
    if (context->hide_formula_written) {
        if (!WholeItem(context)) {
            const _internal_SESS *s = context->session->priv;
            if (Obsoleted(context, id) || (s->repeat_pabdef_count > 0 && id == context->replaced_pab_id)) {
                id = context->renumbered_pab_id ? context->renumbered_pab_id
                                                : static_cast<WORD>(id + context->last_pab_id);
            } else {
                // A definition from before the part: a copy of it with the formula.
                RetrievePABDEF(id, kRetrieveOneId, context);
                id = static_cast<WORD>(id + context->last_pab_id + kRetrievedIdOffset);
                StoreWord(context->saved_pabdef + kPabIdOffset, id);
                ApplyFormula(context->saved_pabdef, CHUNK_PAB_IMAGE, HasFormula(context));
                status = WriteDefinition(context, context->saved_pabdef);
            }
        }
        if (!status) status = WriteReference(context, id);
        if (status) return status;
        MarkModified(context);
        record->length = 0;
        if (HasFormula(context) && id != context->hide_formula_pab_id)
            return WriteFormulaReference(context, context->hide_formula_pab_id, id);
        return NOERROR;
    }
    if (WholeItem(context)) return NOERROR;
    WORD newId = 0;
    context->replaced_pab_id = id;
    status = WriteNewCurrentDefinition(context, &newId);
    context->writer.last_pabid = newId;
    if (!status) status = WriteReference(context, newId);
    if (status) return status;
    record->length = 0;
    ++context->last_pab_id;
    return NOERROR;
}

STATUS HideFormulaRecord(chunk_context *context, chunk_record *record) {
    switch (record->signature) {
    case SIG_CD_PABDEFINITION: return HideFormulaDefinition(context, record);
    case SIG_CD_PABREFERENCE: return HideFormulaReference(context, record);
    case SIG_CD_PABHIDE:
    case SIG_CD_PABFORMULAREF:
        record->length = 0;  // the part's formulas are those this operation writes
        return NOERROR;
    default: return NOERROR;
    }
}

}  // namespace

const chunk_action_hooks kHideFormulaGetActions = {nullptr, nullptr, HideFormulaGet, nullptr};
const chunk_action_hooks kHideFormulaSetActions = {nullptr, HideFormulaStart, HideFormulaRecord, nullptr};
const chunk_action_hooks kPabIdActions = {nullptr, nullptr, PabIdGet, nullptr};
const chunk_action_hooks kStyleNameActions = {nullptr, nullptr, StyleNameGet, nullptr};
