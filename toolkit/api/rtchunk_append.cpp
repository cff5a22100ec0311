// Appending whole pieces of rich text to a chunk: another item's body (given as an item or
// opened by server, path and note id), part of another item selected by a chunk
// definition, the body of a form, subform or page, and a form rendered with a document's
// values. Before a copy the methods ask the engine for the item's paragraph-definition
// base, so that the incoming definitions are renumbered above the item's own.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <cstring>

#include "toolkit/api/rendered_note.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/session/db_helpers.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

enum : WORD {
    kLocate = 1,
    kPabBase = 37,
    kOtherChunk = 2356,
    kItem = 2357,
    kSubform = 2358,
    kForm = 2808,
    kPage = 2809,
};

constexpr STATUS kNoMemory = 263;
constexpr STATUS kNotFound = 546;
constexpr STATUS kBadArgument = 1028;
constexpr WORD kErrorRequest = 20017;
constexpr WORD kErrorImport = 20014;
constexpr WORD kBaseCode = 2;
constexpr WORD kFormNameMax = 131;

// The item's paragraph-definition base, computed by the engine on the chunk.
WORD PabBase(TavixRTChunk *chunk) {
    chunk->AlterRichText(kPabBase, kBaseCode, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    return chunk->session->priv->pabid_base;
}

void SetSource(_internal_SESS *s, DBHANDLE db, NOTEHANDLE note, const char *item) {
    s->copy_db = db;
    s->copy_note = note;
    s->copy_item = item;
}

// `keepFieldNames` asks the engine to write the body's fields under their own names even
// where the note already has items of those names.
STATUS AppendDesignBody(TavixRTChunk *chunk, WORD action, const char *name, DWORD flag, DWORD keepFieldNames = 0) {
    if (!name || !name[0]) return NOERROR;
    const WORD base = PabBase(chunk);
    chunk->status = 0;
    return chunk->AlterRichText(action, base, 0, flag, keepFieldNames, name, nullptr, nullptr, chunk);
}

}  // namespace

STATUS TavixRTChunk::AppendRTItemInternal(TavixRTItem *source, DWORD appendFlag, WORD base) {
    if (!source || !source->IsConnected || !source->db_handle || !source->Handle || !source->item_name)
        return kErrorRequest;
    _internal_SESS *s = session->priv;
    if (!base) {
        TavixRTChunk *own = item && item->default_chunk ? item->default_chunk : this;
        base = PabBase(own);
    }
    SetSource(s, source->db_handle, source->Handle, source->item_name);
    append = appendFlag;
    status = 0;
    AlterRichText(kItem, base, 1, 0, 0, source->item_name, nullptr, nullptr, nullptr);
    SetSource(s, NULLHANDLE, NULLHANDLE, nullptr);
    return status;
}

void TavixRTChunk::AppendRTItem(TavixRTItem *source) { AppendRTItemInternal(source, 1, 0); }

void TavixRTChunk::InsertRTItem(TavixRTItem *source) { AppendRTItemInternal(source, 0, 0); }

STATUS TavixRTChunk::AppendRTItem(const char *server, const char *path, NOTEID noteId, const char *itemName) {
    if (!path || !path[0] || !itemName || !itemName[0]) return kErrorRequest;
    _internal_SESS *s = session->priv;
    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    alignas(8) BYTE key[RTITEM_KEY_SIZE] = {};
    STATUS result = OpenNote(session, server, path, noteId, nullptr, nullptr, nullptr, &db, &note, 0,
                             item ? item->AutoDecrypt : 0, reinterpret_cast<ENCRYPTION_KEY *>(key));
    if (result) return result;
    BLOCKID found{}, value{};
    WORD type = 0;
    DWORD length = 0;
    const WORD nameLength = static_cast<WORD>(strnlen(itemName, MAXITEMNAME));
    if (NSFItemInfo(note, itemName, nameLength, &found, &type, &value, &length) == NOERROR) {
        const WORD base = PabBase(this);
        SetSource(s, db, note, itemName);
        status = 0;
        result = AlterRichText(kItem, base, 0, 0, 0, itemName, nullptr, nullptr, nullptr);
        if (result && !error_detail) error_detail = kErrorImport;
        SetSource(s, NULLHANDLE, NULLHANDLE, nullptr);
    } else {
        result = kBadArgument;
    }
    CloseNote(db, note);
    return result;
}

STATUS TavixRTChunk::AppendRTChunk(const char *server, const char *path, NOTEID noteId, const char *itemName,
                                   const char *definition, DWORD baseKept) {
    auto *sourceItem = new (std::nothrow) TavixRTItem(session);
    if (!sourceItem) return kNoMemory;
    STATUS result = sourceItem->Connect(server, path, noteId, itemName, 0, nullptr);
    if (!result && !sourceItem->IsConnected) result = kNotFound;
    if (result) {
        delete sourceItem;
        return result;
    }
    TavixRTChunk *sourceChunk = sourceItem->DefineChunk(definition);
    if (!sourceChunk) {
        delete sourceItem;
        return kNoMemory;
    }
    _internal_SESS *s = session->priv;
    link_kind = 0;
    s->stat_first = s->stat_second = 0;
    const WORD base = baseKept ? s->pabid_base : PabBase(this);
    sourceChunk->AlterRichText(kLocate, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    status = 0;
    if (s->stat_first)
        AlterRichText(kOtherChunk, base, baseKept, 0, 0, nullptr, nullptr, nullptr, sourceChunk);
    else
        status = kNotFound;
    delete sourceChunk;
    delete sourceItem;
    return status;
}

STATUS TavixRTChunk::AppendFormBody(const char *form) { return AppendDesignBody(this, kForm, form, 0); }

STATUS TavixRTChunk::AppendSubformBody(const char *subform, DWORD flag) {
    return AppendDesignBody(this, kSubform, subform, flag);
}

STATUS TavixRTChunk::AppendPageBody(const char *page) { return AppendDesignBody(this, kPage, page, 0); }

STATUS TavixRTChunk::AppendRenderedNote(NOTEHANDLE note, const char *form, const char *) {
    link_kind = 0;
    char name[kFormNameMax + 1] = "";
    if (form && form[0]) {
        std::snprintf(name, sizeof name, "%s", form);
    } else if (NOTEHANDLE document = note ? note : item ? item->Handle : NULLHANDLE) {
        // The note's own form, else the database's default form (its title before any alias).
        if (!NSFItemGetText(document, "Form", name, kFormNameMax + 1) || !name[0]) {
            char title[ZV_FORM_NAME_SIZE] = "";
            if (item && GetDefaultFormName(item->db_handle, title) == NOERROR) {
                title[std::strcspn(title, "|")] = '\0';
                std::snprintf(name, sizeof name, "%s", title);
            }
        }
    }
    const char *formName = name[0] ? name : nullptr;
    // The fields keep the form's names, which the rendering looks the note's values up by;
    // renamed to stay unique in the target note (the note itself, say) they would show
    // nothing.
    AppendDesignBody(this, kForm, formName, 0, 1);
    return RenderAppendedForm(this, note, formName);
}
