// Field actions: switching rich-text fields to a web editor (71, optionally renaming each
// to a "_EF" companion listed in "$Fields"), storing a MIME field as rich text (72),
// writing a field anew from its records (2416), and reading a field event's code (61, 63).
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/action_writes.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/field_records.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/session/pool.h"
#include "zvp/item.h"
#include "zvp/status.h"

namespace {

// Changes field records or reads event code, through three hook tables that each act record by
// record. EditorRecord either turns one named MIME field into rich text or pairs an editor
// extension with the field after it, carrying the match in pending_field. ModifyField gathers a
// field's companion records in the chunk's buffers as they pass, so they must come before the
// field record, which is then dropped and generated again. EventCode copies the first matching
// blob into the session's text buffer. Changed records live in pooled copies that replace the
// record's data.
constexpr char kFileTag[] = "rtfield";
enum : WORD { kFieldEvent = 61, kEventCode = 63, kSwitchToEditor = 71, kNotSaveAsMIME = 72 };
constexpr DWORD kEditorField = 0x00010000, kEditorExtra = 0x00000040;
constexpr DWORD kExtFlags2At = 8;
constexpr WORD kMimePart = 25, kRichText = 1;
constexpr char kSuffix[] = "_EF";
constexpr WORD kSuffixLength = 3;
constexpr DWORD kMaxRecord = 0xFFFF;
constexpr WORD kJavaScript = 4;
constexpr DWORD kEventTypeAt = 8, kEventActionAt = 10;
constexpr DWORD kBlobFixed = 18, kBlobOwnerAt = 4, kBlobLengthAt = 6;
constexpr DWORD kEventTextMax = 65340;
constexpr DWORD kFieldBufferSize = 65406;

// A changed copy of the record in a pooled buffer the frame returns afterwards.
BYTE *Rewrite(chunk_context *c, chunk_record *r, DWORD length) {
    BYTE *copy = TavixAllocatePtr(c->session, __LINE__, kFileTag, static_cast<int>(length + 1), 1);
    if (!copy) return nullptr;
    // Copies no more than the old record has, so a larger length leaves the added bytes for the
    // caller to fill. The length word in the record's own header is not adjusted here; a caller
    // that changes the size must write it too.
    std::memcpy(copy, r->data, std::min(length, r->length));
    r->work = copy;
    r->data = copy;
    r->length = length;
    return copy;
}

// Copying bytes rather than storing through a WORD pointer lets the target sit at an odd address.
void Put16(BYTE *at, WORD v) { std::memcpy(at, &v, 2); }

// ---- Web editor (71) and MIME storage (72) ----

STATUS SwitchExtension(chunk_context *c, chunk_record *r) {
    DWORD flags = RecordDword(r->data, r->length, kExtFlags2At);
    // Taken from the flags as they came in, before the switch below clears them, because
    // EditorRecord needs it to tell whether the next field record belongs to an editor extension.
    c->pending_field = (flags & kEditorField) ? 1 : 0;
    if (c->p1) flags &= ~(kEditorField | kEditorExtra);
    // A copy is made just when a flag really changes; an extension with neither flag passes
    // through with its own data.
    if (flags != RecordDword(r->data, r->length, kExtFlags2At)) {
        BYTE *copy = Rewrite(c, r, r->length);
        if (!copy) return CHUNK_STATUS_NO_MEMORY;
        std::memcpy(copy + kExtFlags2At, &flags, 4);
    }
    MarkItemModified(c);
    return NOERROR;
}

// The field after an editor extension: with the switch flag renamed to its "_EF" companion
// (the name's length counts the three added characters, and "$Fields" lists the new name),
// then set up for the web editor; its name goes back in the first scratch string.
STATUS SwitchField(chunk_context *c, chunk_record *r) {
    // Cleared before anything can fail, so that one extension switches one field at most.
    c->pending_field = 0;
    const DWORD at = FieldNameOffset(r->data, r->length);
    std::string_view name = FieldName(r->data, r->length);
    ZADLsiSession *s = c->session;
    TavixRTItem *item = c->chunk->item;
    char *extended = s->scratch1;
    // Room is kept for the three suffix characters and the terminator, even when p1 asks for no
    // suffix. A longer name is cut in the scratch string, not in the record.
    WORD nameLength = static_cast<WORD>(std::min<size_t>(name.size(), ZV_SCRATCH_SIZE - 1 - kSuffixLength));
    std::memcpy(extended, name.data(), nameLength);
    extended[nameLength] = '\0';
    if (c->p1) {
        if (name.size() != RecordWord(r->data, r->length, kFieldNameAt) ||
            r->length + kSuffixLength > kMaxRecord)
            return CHUNK_STATUS_FAILED;  // a name cut short by the record's end
        // The suffix goes between the end of the name and whatever follows it, so the rest of the
        // record moves up by 3 bytes. A field "Body" in a 60-byte record becomes "Body_EF", with a
        // name length of 7 and a record length of 63.
        const DWORD tail = at + name.size();
        const BYTE *original = r->data;
        const DWORD originalLength = r->length;
        BYTE *copy = TavixAllocatePtr(s, __LINE__, kFileTag, static_cast<int>(originalLength + kSuffixLength + 1), 1);
        if (!copy) return CHUNK_STATUS_NO_MEMORY;
        std::memcpy(copy, original, tail);
        std::memcpy(copy + tail, kSuffix, kSuffixLength);
        std::memcpy(copy + tail + kSuffixLength, original + tail, originalLength - tail);
        const DWORD length = originalLength + kSuffixLength;
        // Both stored lengths must grow with the data: the record's own in the header and the
        // name's. Readers find the end of the name, and what follows it, from them.
        Put16(copy + 2, static_cast<WORD>(length));
        Put16(copy + kFieldNameAt, static_cast<WORD>(name.size() + kSuffixLength));
        r->work = copy;
        r->data = copy;
        r->length = length;
        // One byte more than the suffix is copied to bring its terminator along.
        std::memcpy(extended + nameLength, kSuffix, kSuffixLength + 1);
        nameLength = static_cast<WORD>(nameLength + kSuffixLength);
        // A failing append returns here, before the item is marked modified and before the editor
        // is set up.
        if (STATUS status = NSFItemAppendTextList(item->Handle, "$Fields", extended, nameLength, FALSE)) return status;
    }
    MarkItemModified(c);
    return item->SetupAlternateEditor("CKeditor", extended, nameLength, "AppsKalvexDefault");
}

STATUS NotSaveAsMIME(chunk_context *c, chunk_record *r) {
    if (r->signature != SIG_CD_FIELD || RecordWord(r->data, r->length, kFieldTypeAt) != kMimePart) return NOERROR;
    const std::string_view name = FieldName(r->data, r->length);
    // p1 is the length of the name in str1. It must equal both the name as read and the length the
    // record declares, so a name cut short by the record's end never matches; case is ignored.
    if (!c->str1 || name.size() != c->p1 || RecordWord(r->data, r->length, kFieldNameAt) != c->p1 ||
        strncasecmp(name.data(), c->str1, name.size()) != 0)
        return NOERROR;
    BYTE *copy = Rewrite(c, r, r->length);
    if (!copy) return CHUNK_STATUS_NO_MEMORY;
    Put16(copy + kFieldTypeAt, kRichText);
    MarkItemModified(c);
    return NOERROR;
}

STATUS EditorRecord(chunk_context *c, chunk_record *r) {
    if (c->action == kNotSaveAsMIME) return NotSaveAsMIME(c, r);
    if (r->signature == SIG_CD_EXTFIELD) return SwitchExtension(c, r);
    // A field with no editor extension before it is left as it is.
    if (r->signature == SIG_CD_FIELD && c->pending_field) return SwitchField(c, r);
    return NOERROR;
}

// ---- Writing a field anew (2416) ----

const char *EventName(WORD type) {
    static const char *const kNames[] = {"OnClick",   "OnDblClick", "OnMouseDown", "OnMouseUp", "OnMouseOver",
                                         "OnMouseMove", "OnMouseOut", "OnKeyPress", "OnKeyDown", "OnKeyUp",
                                         "OnFocus",   "OnBlur",     "OnLoad",      "OnUnload",  "Header",
                                         "OnSubmit",  "OnReset",    "OnChange",    "OnError",   "OnHelp",
                                         "OnSelect"};
    // Types count from 1: type 1 gives "OnClick" and type 21 "OnSelect", while 0 and 22 fall
    // outside the table.
    return type >= 1 && type <= std::size(kNames) ? kNames[type - 1] : "UNDEFINED_EVENT";
}

void SaveInto(BYTE *buffer, const chunk_record *r) {
    // A missing buffer means that the record is not kept. A longer record is cut to the buffer's
    // size.
    if (buffer) std::memcpy(buffer, r->data, std::min<DWORD>(r->length, kFieldBufferSize));
}

// The JavaScript of the field's events into the text buffer: "JavaScript:<event>:<code>".
void CollectScripts(chunk_context *c) {
    ZADLsiSession *s = c->session;
    for (const record_storage *n = c->node ? c->node->next : nullptr; n && n->signature == SIG_CD_EVENT; n = n->next) {
        const record_storage *blob = n->next;
        if (NodeWord(n, kEventActionAt) != kJavaScript || !blob || blob->signature != SIG_CD_BLOBPART) continue;
        const char *name = EventName(NodeWord(n, kEventTypeAt));
        // The blob's declared length is cut to the bytes behind its 18-byte fixed part, and a
        // shorter record gives 0 instead of a wrapped difference.
        const DWORD size = std::min<DWORD>(NodeWord(blob, kBlobLengthAt),
                                           blob->length > kBlobFixed ? blob->length - kBlobFixed : 0);
        std::string text = std::string("JavaScript:") + name + ":";
        text.append(reinterpret_cast<const char *>(blob->data + kBlobFixed), size);
        // The limit covers the prefix as well as the code. Event type 1 with the code alert(1)
        // gives "JavaScript:OnClick:alert(1)", 27 characters.
        const size_t length = std::min<size_t>(text.size(), kEventTextMax);
        std::memcpy(s->text_buffer, text.data(), length);
        s->text_buffer[length] = '\0';
        s->text_length = static_cast<WORD>(length);
    }
}

bool IsFieldConstruct(WORD construct) {
    return construct == SIG_CD_FIELD || construct == SIG_CD_EMBEDDEDCTL || construct == SIG_CD_EXTFIELD ||
           construct == SIG_CD_EXT2FIELD;
}

STATUS ModifyField(chunk_context *c, chunk_record *r) {
    _internal_RTCHUNK *p = c->chunk->priv;
    switch (r->signature) {
    case SIG_CD_FIELD:
        if (!p->field_record) return NOERROR;
        // Without a name in str1 every field record is taken.
        if (c->str1 && !FieldNameMatches(c, r->data, r->length)) return NOERROR;
        // The copy must come before the length is set to 0, since SaveInto copies as many bytes as
        // the record's length says.
        SaveInto(p->field_record, r);
        CollectScripts(c);
        r->length = 0;
        MarkItemModified(c);
        return GenerateField(c->str1, c->str2, 1, "Modify", c);
    case SIG_CD_EXTFIELD: SaveInto(p->extfield_record, r); break;
    case SIG_CD_EXT2FIELD: SaveInto(p->ext2field_record, r); break;
    case SIG_CD_EMBEDDEDCTL: SaveInto(p->control_record, r); break;
    case SIG_CD_IDNAME: SaveInto(p->idname_record, r); break;
    case SIG_CD_BEGIN:
    case SIG_CD_END:
        // The brackets around field records go too, so that no BEGIN or END is left around a
        // record that was dropped.
        if (IsFieldConstruct(RecordConstruct(r->data, r->length))) r->length = 0;
        return NOERROR;
    default: return NOERROR;
    }
    // A companion record kept for the field's new records goes from the output.
    const BYTE *kept = r->signature == SIG_CD_EXTFIELD    ? p->extfield_record
                       : r->signature == SIG_CD_EXT2FIELD ? p->ext2field_record
                       : r->signature == SIG_CD_EMBEDDEDCTL ? p->control_record
                                                            : p->idname_record;
    // A companion with no buffer to hold it stays in the output, as its contents would otherwise
    // be lost.
    if (kept) r->length = 0;
    return NOERROR;
}

// ---- Field event code (61, 63) ----

STATUS EventCode(chunk_context *c, chunk_record *r) {
    if (c->found || (c->action != kFieldEvent && c->action != kEventCode)) return NOERROR;
    const bool events = c->action == kEventCode;
    // Action 63 looks for one pair of blob and owner signatures, action 61 for the other. The
    // owner is tested as well because a blob part's signature alone does not tell which kind of
    // record it continues.
    const WORD blob = events ? SIG_CD_BLOBPART : SIG_CD_BLOBPART_FF65;
    const WORD owner = events ? SIG_CD_EVENT : SIG_CD_EVENT_FF66;
    if (r->signature != blob || RecordWord(r->data, r->length, kBlobOwnerAt) != owner) return NOERROR;
    ZADLsiSession *s = c->session;
    const DWORD available = r->length > kBlobFixed ? r->length - kBlobFixed : 0;
    // The smallest of the declared length, the bytes present and the text limit is copied. A
    // matching blob with no code still sets found and gives an empty text.
    const DWORD size = std::min<DWORD>({RecordWord(r->data, r->length, kBlobLengthAt), available, kEventTextMax});
    std::memcpy(s->text_buffer, r->data + kBlobFixed, size);
    s->text_buffer[size] = '\0';
    s->text_length = static_cast<WORD>(size);
    c->found = 1;
    return NOERROR;
}

}  // namespace

const chunk_action_hooks kFieldEditorActions = {nullptr, nullptr, EditorRecord, nullptr};
const chunk_action_hooks kFieldModifyActions = {nullptr, nullptr, ModifyField, nullptr};
const chunk_action_hooks kFieldEventActions = {nullptr, nullptr, EventCode, nullptr};
