// Rendering a document into its form (action 88): each field of the part becomes the
// document's value as text, a keyword field also a keyword control showing which of its
// choices the value selects. Rich-text fields and fields right behind a section bar stay as
// they are. The field's further records carry the removal mark and are dropped when the
// walk reaches them; when the field has an END the walk resumes right after it.
#include <cstring>
#include <string_view>
#include <vector>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/action_writes.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/computed_field.h"
#include "toolkit/chunk/field_records.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/records/record_writer.h"
#include "zvp/status.h"

namespace {

constexpr WORD kSectionBar = 0xFFAC;
constexpr WORD kKeywordBegin = 0xFFAD;
constexpr WORD kKeywordRecord = 0xFF8F;
constexpr WORD kHotspotEnd = 0xAE;
constexpr WORD kControlHotspot = 28;
constexpr DWORD kControlFlags = 8;
constexpr WORD kRichText = 1, kMimePart = 25;
constexpr WORD kKeywordFlags = 0x0200, kKeywordMask = 0x0200 | 0x4000 | 0x8000, kCheckboxFlag = 0x8000;
constexpr DWORD kExtFrameFlag = 0x10000000, kExtBorderFlag = 0x20000000;
constexpr DWORD kKeywordFixed = 12;

// The records of one field found from its first record forward.
struct field_set {
    record_storage *first = nullptr;
    record_storage *field = nullptr;
    record_storage *control = nullptr;
    record_storage *ext = nullptr;
    record_storage *ext2 = nullptr;
    record_storage *end = nullptr;
};

bool IsFieldConstruct(WORD construct) { return construct == SIG_CD_FIELD || construct == SIG_CD_EMBEDDEDCTL; }
bool IsFieldBracket(const record_storage *n, WORD signature) {
    return n->signature == signature && IsFieldConstruct(NodeConstruct(n));
}
bool StartsField(const record_storage *n) {
    return n->signature == SIG_CD_FIELD || n->signature == SIG_CD_EXTFIELD || n->signature == SIG_CD_EXT2FIELD ||
           IsFieldBracket(n, SIG_CD_BEGIN);
}
bool EndsSearch(WORD s) { return IsTextRecord(s) || s == SIG_CD_PARAGRAPH; }

field_set Collect(record_storage *first) {
    field_set f;
    f.first = first;
    for (record_storage *n = first; n; n = n->next) {
        if (IsFieldBracket(n, SIG_CD_END)) {
            f.end = n;
            break;
        }
        if (EndsSearch(n->signature)) break;
        switch (n->signature) {
        case SIG_CD_FIELD: f.field = n; break;
        case SIG_CD_EMBEDDEDCTL: f.control = n; break;
        case SIG_CD_EXTFIELD: f.ext = n; break;
        case SIG_CD_EXT2FIELD: f.ext2 = n; break;
        default: break;
        }
    }
    return f;
}

bool IsRunRecord(const record_storage *n) {
    return IsFieldBracket(n, SIG_CD_BEGIN) || n->signature == SIG_CD_FIELD || n->signature == SIG_CD_EMBEDDEDCTL ||
           n->signature == SIG_CD_EXTFIELD || n->signature == SIG_CD_EXT2FIELD;
}

// The last node of a field left as it is: its END, else the run of field records from the
// first one (an END that closes the run included).
record_storage *KeptThrough(const field_set &f) {
    if (f.end) return f.end;
    record_storage *last = f.first;
    for (record_storage *n = f.first->next; n; n = n->next) {
        if (IsFieldBracket(n, SIG_CD_END)) return n;
        if (!IsRunRecord(n)) break;
        last = n;
    }
    return last;
}

// Moves the walk on to `last`, so that it resumes after it; the record numbers keep
// counting the nodes passed, and each one passed is copied when `copy` is set.
STATUS ResumeAfter(chunk_context *c, record_storage *last, bool copy) {
    STATUS status = NOERROR;
    for (record_storage *n = c->node; n && n != last;) {
        n = n->next;
        if (!n) break;
        ++c->record_number;
        // The nesting the walk keeps follows the brackets passed over.
        if (n->signature == SIG_CD_BEGIN && c->begin_depth < CHUNK_BEGIN_STACK)
            c->begin_stack[c->begin_depth++] = NodeConstruct(n);
        else if (n->signature == SIG_CD_END && c->begin_depth > 0)
            --c->begin_depth;
        if (copy && !status) status = CopyCDUpdated(n->data, n->signature, n->length, &c->writer);
        c->node = n;
    }
    return status;
}

// Entry `index` of a text list of `list` bytes; false when the list ends first.
bool ListEntry(std::string_view list, WORD count, WORD index, std::string_view *entry) {
    const DWORD lengthsEnd = 2 + 2 * DWORD{count};
    if (list.size() < lengthsEnd) return false;
    DWORD at = lengthsEnd;
    for (WORD i = 0; i <= index; ++i) {
        const WORD size = RecordWord(reinterpret_cast<const BYTE *>(list.data()), lengthsEnd, 2 + 2 * DWORD{i});
        if (at + size > list.size()) return false;
        if (i == index) *entry = list.substr(at, size);
        at += size;
    }
    return true;
}

// The choice an entry shows: the part after its first '|', else the whole entry.
std::string_view Choice(std::string_view entry) {
    const size_t bar = entry.find('|');
    return bar == std::string_view::npos ? entry : entry.substr(bar + 1);
}

// The keyword control record (0xFF8F) of a keyword field for the value in the session's
// text buffer.
STATUS WriteKeywordRecord(chunk_context *c, const record_storage *field, const record_storage *ext) {
    ZADLsiSession *s = c->session;
    const std::string_view values = FieldTextValues(field->data, field->length);
    const WORD count = RecordWord(reinterpret_cast<const BYTE *>(values.data()), static_cast<DWORD>(values.size()), 0);
    const std::string_view value(s->text_buffer, s->text_length);

    WORD flags = 0;
    const DWORD extFlags = NodeDword(ext, 4);
    if (extFlags & kExtFrameFlag) flags |= 0x0010;
    if (extFlags & kExtBorderFlag) flags |= 0x0020;
    if (NodeWord(field, kFieldFlagsAt) & kCheckboxFlag) flags |= 0x0001;

    std::vector<BYTE> record(kKeywordFixed);
    const auto put16 = [&record](DWORD at, WORD v) { std::memcpy(record.data() + at, &v, 2); };
    put16(0, kKeywordRecord);
    std::memcpy(record.data() + 4, c->chunk->item->priv->text_record_template + 4, 4);
    put16(10, flags);
    if (count == 0) {
        // No choices: the value is shown as the one selected choice.
        const WORD size = static_cast<WORD>(value.size());
        put16(8, 1);
        record.push_back('1');
        const WORD head[2] = {1, size};
        record.insert(record.end(), reinterpret_cast<const BYTE *>(head), reinterpret_cast<const BYTE *>(head) + 4);
        record.insert(record.end(), value.begin(), value.end());
    } else {
        put16(8, count);
        const size_t states = record.size();
        record.insert(record.end(), count, '0');
        for (WORD i = 0; i < count && !value.empty(); ++i) {
            std::string_view entry;
            if (!ListEntry(values, count, i, &entry)) break;
            if (entry.size() >= value.size() && Choice(entry).substr(0, value.size()) == value) {
                record[states + i] = '1';
                break;
            }
        }
        record.insert(record.end(), values.begin(), values.end());
        s->text_length = 0;
        s->text_buffer[0] = '\0';
    }
    if (record.size() % 2) record.push_back(0);
    if (record.size() > 0xFFFF) return CHUNK_STATUS_FAILED;
    put16(2, static_cast<WORD>(record.size()));
    return CopyCDUpdated(record.data(), kKeywordRecord, static_cast<DWORD>(record.size()), &c->writer);
}

// The keyword control: BEGIN, the control hotspot, the choices (when the field lists them)
// and the hotspot's end.
STATUS WriteKeywordControl(chunk_context *c, const field_set &f) {
    writer_context *w = &c->writer;
    STATUS status = GenerateCDBegin(kKeywordBegin, 0, w);
    if (!status) status = GenerateHotspot(kControlHotspot, kControlFlags, "", 0, "", 0, c);
    const bool listed = (NodeWord(f.field, kFieldFlagsAt) & kKeywordFlags) &&
                        !FieldTextValues(f.field->data, f.field->length).empty();
    if (!status && listed) status = WriteKeywordRecord(c, f.field, f.ext);
    if (!status) {
        const BYTE end[2] = {static_cast<BYTE>(kHotspotEnd), 2};
        status = CopyCDUpdated(end, kHotspotEnd, 2, w);
    }
    if (!status) status = GenerateCDEnd(kHotspotEnd, 0, w);
    return status;
}

void Mark(record_storage *n) {
    if (n) n->flags |= RECORD_FLAG_REMOVE;
}

STATUS RenderField(chunk_context *c, chunk_record *r) {
    record_storage *node = c->node;
    if (!node || (node->flags & RECORD_FLAG_REMOVE)) {
        r->length = 0;  // a record of a field rendered earlier
        return NOERROR;
    }
    if (!StartsField(node)) return NOERROR;
    const field_set f = Collect(node);
    ZADLsiSession *s = c->session;
    s->text_length = 0;
    s->text_buffer[0] = '\0';
    if (!f.field) return NOERROR;
    if (node->prev && node->prev->signature == SIG_CD_END && NodeConstruct(node->prev) == kSectionBar) {
        // A field that titles a section stays as it is.
        STATUS status = CopyCDUpdated(r->data, r->signature, r->length, &c->writer);
        r->length = 0;
        if (!status) status = ResumeAfter(c, KeptThrough(f), true);
        return status;
    }
    const WORD type = NodeWord(f.field, kFieldTypeAt);
    if (type == kRichText || type == kMimePart) return NOERROR;

    const NOTEHANDLE document = s->priv->render_note ? s->priv->render_note : static_cast<NOTEHANDLE>(c->p2);
    STATUS status = ComputeFieldValueToFormulaString(c, document, f.field, f.ext, f.ext2, f.control, 1);
    if (status) return status;
    if ((NodeWord(f.field, kFieldFlagsAt) & kKeywordMask) && f.ext) {
        status = WriteKeywordControl(c, f);
        if (status) return status;
    }
    r->length = 0;
    TavixRTItem *item = c->chunk->item;
    const FONTID font = NodeDword(f.field, kFieldFontAt);
    std::memcpy(item->priv->text_record_template + 4, &font, 4);
    status = GenerateCDText(s->text_buffer, s->text_length, item->priv->text_record_template, &c->writer);
    MarkItemModified(c);
    for (record_storage *n : {f.first, f.field, f.control, f.ext, f.ext2, f.end}) Mark(n);
    if (f.end && !status) ResumeAfter(c, f.end, false);
    return status;
}

// Marks left by an earlier operation that failed must not drop records now.
STATUS ClearMarks(chunk_context *c, chunk_record *) {
    body_context *body = c->chunk->item->priv->current_body;
    for (record_storage *n = body ? GetNextCDRecord(body, nullptr) : nullptr; n; n = n->next)
        n->flags &= ~RECORD_FLAG_REMOVE;
    return NOERROR;
}

}  // namespace

const chunk_action_hooks kRenderNoteActions = {ClearMarks, nullptr, RenderField, nullptr};
