// Rendering a document through its form into one rich-text item: by the platform's compound
// text, or assembled here (the form's body copied and flattened, the document's rich-text
// fields poured into their placeholders, every other field evaluated by the engine's render
// action), and then the form's link tables copied when the note has none. Also the step of
// AppendRenderedNote that turns an appended form into the document's values, its rich-text
// fields poured in as for the assembled rendering.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "toolkit/api/rendered_note.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/records/record_writer.h"
#include "toolkit/session/properties.h"
#include "zvp/addin.h"
#include "zvp/compound.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

constexpr WORD kRenderNote = 88;
constexpr DWORD kRenderCode = 2829;
constexpr WORD kErrorNoContext = 20033;
constexpr size_t kFieldNameMax = 131;

// The form item, "$Body" of the form note, and the link tables.
constexpr char kFormBody[] = "$Body";
constexpr char kLinks[] = "$Links";
constexpr char kFormLinks[] = "$FormLinks";

bool Contains(const char *text, const char *word) { return strcasestr(text, word) != nullptr; }

bool HasItem(NOTEHANDLE note, const char *name) {
    return note && NSFItemIsPresent(note, name, static_cast<WORD>(std::strlen(name)));
}

// Appends to `target` a copy of each item of the name in `source`, in order; a failing
// append ends the copy.
void CopyItems(NOTEHANDLE source, NOTEHANDLE target, const char *name) {
    const WORD nameLength = static_cast<WORD>(std::strlen(name));
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    for (STATUS s = NSFItemInfo(source, name, nameLength, &item, &type, &value, &length); s == NOERROR;
         s = NSFItemInfoNext(source, item, name, nameLength, &item, &type, &value, &length)) {
        if (length < 2) continue;
        const BYTE *data = static_cast<const BYTE *>(OSLockObject(value.pool));
        if (!data) break;
        const STATUS appended = NSFItemAppend(target, 0, name, nameLength, type, data + value.block + 2, length - 2);
        OSUnlockObject(value.pool);
        if (appended) break;
    }
}

// The link tables, only for a connected item whose note has none: the document's "$Links"
// (then the form's "$FormLinks" too), else the form's "$FormLinks".
void CopyLinkTables(TavixRTItem *item, NOTEHANDLE document, NOTEHANDLE form) {
    if (!item->IsConnected || item->last_status || !item->Handle || HasItem(item->Handle, kLinks)) return;
    if (HasItem(document, kLinks)) CopyItems(document, item->Handle, kLinks);
    if (HasItem(form, kFormLinks)) CopyItems(form, item->Handle, kFormLinks);
}

// The platform renders the note through the form into the item; any failure leaves an
// empty item.
void RenderNatively(TavixRTItem *item, NOTEHANDLE document, NOTEHANDLE form) {
    const char *product = item->session->product_name;
    HANDLE context = NULLHANDLE;
    STATUS status = CompoundTextCreate(item->Handle, item->item_name, &context);
    if (status) {
        AddInLogMessageText("%s: Failed to create context to render note.", status, product);
        item->last_status = status;
        item->last_error = kErrorNoContext;
    } else {
        status = CompoundTextAddRenderedNote(context, document, form, 0);
        if (status) {
            item->last_status = status;
            AddInLogMessageText("%s: Failed to render note.", status, product);
        }
        const STATUS closed = CompoundTextClose(context, nullptr, nullptr, nullptr, 0);
        if (closed) {
            // Nothing was written: the failure is the result, not a success with no item.
            CompoundTextDiscard(context);
            if (!item->last_status) item->last_status = closed;
            AddInLogMessageText("%s: Failed to render note.", closed, product);
        }
    }
    if (item->last_status) item->CreateBlankRichTextItem();
    item->ReconnectBackendInternal();
}

// Keeps the first failure of the rendering in the item's last_status.
void Failed(TavixRTItem *item, STATUS status) {
    if (status && !item->last_status) item->last_status = status;
}

// The document's item of the field's name appended after the placeholder, which is then
// removed. False when the field could not be filled; a copy that failed part way leaves
// its status in the item's last_status, since the rendering then lacks the document's
// value.
bool FillField(TavixRTChunk *paragraph, TavixRTChunk *&placeholder, NOTEHANDLE document, const char *name) {
    // The item being rendered into cannot hold itself: its own field stays a placeholder
    // (poured in, the item would copy its whole content, the form included, into itself).
    const TavixRTItem *target = paragraph->item;
    if (target && target->Handle == document && target->item_name && strcasecmp(target->item_name, name) == 0)
        return false;
    auto *field = new (std::nothrow) TavixRTItem(paragraph->session);
    if (!field) return false;
    field->ConnectBackend(document, name, 0);
    bool filled = false;
    if (field->IsConnected) {
        if (!field->default_chunk) field->default_chunk = field->DefineChunk("Everything");
        placeholder->status = 0;
        const STATUS copied = placeholder->AppendRTItemInternal(field, 1, 0);
        if (copied == WRITER_STATUS_STRUCTURE) {
            // The record writer refuses the value's structure (a table whose first cell
            // follows other records, a cell outside a table) and appended nothing: the
            // placeholder stays, and the render shows the document's value as stored, as a
            // page of the document shows it.
            delete field;
            return false;
        }
        if (copied && paragraph->item) Failed(paragraph->item, copied);
        delete placeholder;
        placeholder = nullptr;
        bool removed = false;
        for (const char *definition : {"EndsWith RTField 1", "RTField 1"}) {
            TavixRTChunk *target = paragraph->DefineSubChunk(definition);
            const bool exists = target && target->Exists();
            if (exists) removed = target->Remove() == NOERROR;
            delete target;
            if (exists) break;
        }
        // A placeholder that stays would match again: the walk moves on past it instead.
        filled = removed;
    }
    delete field;
    return filled;
}

// The field name of the chunk's target, at most kFieldNameMax characters.
void TargetFieldName(TavixRTChunk *chunk, char *name) {
    const char *text = chunk->GetTargetProperties("FIELD", "FieldName");
    std::snprintf(name, kFieldNameMax + 1, "%s", text ? text : "");
}

// Each rich-text field placeholder of the item receives the document's item of its name.
void PourRichTextFields(TavixRTItem *item, NOTEHANDLE document) {
    TavixRTChunk *paragraph = item->DefineChunk("PreRTFieldParagraph 1");
    while (paragraph && paragraph->Exists()) {
        char name[kFieldNameMax + 1];
        TargetFieldName(paragraph, name);
        TavixRTChunk *placeholder = paragraph->DefineSubChunk("RTField 1");
        if (!name[0] && placeholder) TargetFieldName(placeholder, name);
        const bool filled = name[0] && placeholder && FillField(paragraph, placeholder, document, name);
        delete placeholder;
        if (!filled && !paragraph->GetNextTarget(0)) break;
    }
    delete paragraph;
}

// The assembled rendering: the form's body, its rich-text fields filled, its other fields
// evaluated against the document. A step that fails leaves its status in last_status: the
// rendering then lacks part of the form or of the document.
void RenderAssembled(TavixRTItem *item, TavixRTItem *&formItem, NOTEHANDLE document, NOTEHANDLE form,
                     const char *properties) {
    const STATUS copied = item->CopyFromBackend(form, kFormBody, 0);
    item->ReconnectBackendInternal();
    delete formItem;
    formItem = nullptr;
    if (copied) return Failed(item, copied);
    PourRichTextFields(item, document);
    if (!item->default_chunk) item->default_chunk = item->DefineChunk("Everything");
    Failed(item, CommitRecords(item));

    _internal_SESS *s = item->session->priv;
    s->render_note = document;
    s->render_db = NULLHANDLE;
    if (document) NSFNoteGetInfo(document, _NOTE_DB, &s->render_db);
    s->pending_font_table_id = static_cast<DWORD>(document);
    item->evaluation_note = document;
    char *value = item->session->scratch1;
    const DWORD mask = ExtractProperty(properties, "FormulaTrue=", value) ? FormulaTrueMask(value) : 0;
    if (TavixRTChunk *chunk = item->default_chunk) {
        chunk->status = 0;
        const STATUS rendered = chunk->AlterRichText(kRenderNote, kRenderCode, static_cast<DWORD>(document), mask, 0,
                                                     nullptr, nullptr, nullptr, nullptr);
        if (rendered != RTITEM_STATUS_READ_ONLY) Failed(item, rendered);  // read-only: nothing to evaluate
    }
    Failed(item, CommitRecords(item));
}

}  // namespace

DWORD FormulaTrueMask(const char *value) {
    if (!value) return 0;
    if (strcasecmp(value, "all") == 0) return 0xbf;
    if (strcasecmp(value, "none") == 0) return 1;
    DWORD mask = 1;
    if (Contains(value, "new")) mask |= 2;
    if (Contains(value, "load")) mask |= 4;
    if (Contains(value, "calc") || Contains(value, "comput")) mask |= 8;
    if (Contains(value, "mail")) mask |= 16;
    if (Contains(value, "save")) mask |= 32;
    if (Contains(value, "edit")) mask |= 48;
    if (Contains(value, "this")) mask |= 128;
    return mask;
}

STATUS TavixRTItem::RenderNoteBackend(NOTEHANDLE document, NOTEHANDLE form, const char *properties) {
    last_status = 0;
    auto *formItem = new (std::nothrow) TavixRTItem(session);
    if (formItem) {
        formItem->ConnectBackend(form, kFormBody, 1);
        formItem->FlattenForm(document);
        formItem->Commit();
    }
    char *value = session->scratch1;
    const bool native = ExtractPropertyBOOL(properties, "NativeRender=", value, 0) != 0;
    if (native)
        RenderNatively(this, document, form);
    else
        RenderAssembled(this, formItem, document, form, properties);
    delete formItem;
    CopyLinkTables(this, document, form);
    return last_status;
}

STATUS RenderAppendedForm(TavixRTChunk *chunk, NOTEHANDLE note, const char *form) {
    if (!chunk || !chunk->session) return RTITEM_STATUS_NOT_FOUND;
    // The render action leaves rich-text fields alone: without their content poured in
    // first, the document's rich text would be missing from the rendering.
    if (note && chunk->item) PourRichTextFields(chunk->item, note);

    _internal_SESS *s = chunk->session->priv;
    s->copy_db = NULLHANDLE;
    if (note) NSFNoteGetInfo(note, _NOTE_DB, &s->copy_db);
    s->copy_note = note;
    s->copy_item = form;
    s->render_note = note;
    s->render_db = s->copy_db;
    s->pending_font_table_id = static_cast<DWORD>(note);
    chunk->status = 0;
    chunk->AlterRichText(kRenderNote, kRenderCode, static_cast<DWORD>(note), 0, 0, form, nullptr, nullptr, nullptr);
    s->copy_db = NULLHANDLE;
    s->copy_note = NULLHANDLE;
    s->copy_item = nullptr;
    return NOERROR;
}
