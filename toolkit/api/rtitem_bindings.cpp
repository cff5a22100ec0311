// Binding an item to an item of a note: of a note the caller holds open (the caller keeps
// the handle), of the note another item holds (borrowed), again to the same item, or of a
// note the item opens itself. A binding records where the item is, decides whether it
// exists in a form the toolkit works on, creates or converts it when asked and, for the
// bindings to an open note, makes the default chunk "Everything". It never loads records.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_definition.h"
#include "toolkit/chunk/paragraph_defs.h"
#include "toolkit/session/db_helpers.h"
#include "zvp/addin.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/ods.h"
#include "zvp/status.h"

namespace {

constexpr WORD kBlockType = 0x8000;
constexpr WORD kTextConversionMax = 64830;  // bytes of a value converted to text
constexpr WORD kAppendTextAction = 2361;

bool ValidName(const char *name) { return name && *name && std::strlen(name) <= RTITEM_NAME_MAX; }

}  // namespace

void TavixRTItem::StoreText(char *&member, const char *text) {
    if (member == text) return;
    delete[] member;
    member = nullptr;
    if (!text) return;
    const size_t n = std::strlen(text);
    member = new char[n + 1];
    std::memcpy(member, text, n + 1);
}

STATUS TavixRTItem::StoreItemName(const char *name) {
    if (!ValidName(name)) {
        last_error = RTITEM_ERROR_BAD_NAME;
        return RTITEM_STATUS_FAILED;
    }
    // A name refused earlier bound nothing: its error does not stay on an accepted one.
    if (last_error == RTITEM_ERROR_BAD_NAME) last_error = 0;
    if (!item_name || std::strcmp(item_name, name) != 0) StoreText(item_name, name);
    return NOERROR;
}

int TavixRTItem::NoteHasItem(WORD *type) const {
    if (type) *type = 0;
    if (!Handle || !item_name) return 0;
    WORD found = 0;
    if (NSFItemInfo(Handle, item_name, static_cast<WORD>(std::strlen(item_name)), nullptr, &found, nullptr,
                    nullptr) != NOERROR)
        return 0;
    if (type) *type = found;
    return 1;
}

namespace {

// Database handle, note id, empty server name and the database path of an open note.
void RecordNoteLocation(TavixRTItem *item, NOTEHANDLE note) {
    item->Handle = note;
    DBHANDLE db = NULLHANDLE;
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_DB, &db);
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    item->db_handle = db;
    item->note_id = id;
    TavixRTItem::StoreText(item->server_name, "");
    char path[MAXPATH] = {0};
    if (db && NSFDbPathGet(db, path, nullptr) == NOERROR && path[0])
        TavixRTItem::StoreText(item->database_path, path);
    else
        TavixRTItem::StoreText(item->database_path, nullptr);
}

// The first steps of the bindings to a caller's open note. The name is checked first, so
// that a refused name leaves an earlier binding as it was.
STATUS RecordCallersNote(TavixRTItem *item, NOTEHANDLE note, const char *name, WORD container) {
    if (!ValidName(name)) return item->StoreItemName(name);
    RecordNoteLocation(item, note);
    item->StoreItemName(name);
    item->priv->container_type = container;
    item->priv->borrowed_handles = 1;
    item->IsConnected = 0;
    return NOERROR;
}

// The default chunk is reset to this item and to "Everything".
void ResetDefaultChunk(TavixRTItem *item) {
    TavixRTChunk *chunk = item->default_chunk;
    if (!chunk || !chunk->priv) return;
    chunk->item = item;
    FreeChunkDefinition(item->session, chunk->priv->chain);
    chunk->priv->chain = nullptr;
    DWORD single = 0;
    chunkdef_info *chain = ParseDefinition(item->session, 0, nullptr, "Everything", &single);
    if (!chain) {
        chunk->item = nullptr;
        return;
    }
    chunk->AdoptChain(chain, single);
}

// The last status, else 257 for a last error, else 0 (the finishing rule of every binding).
STATUS BindingResult(const TavixRTItem *item) {
    if (item->last_status) return item->last_status;
    return item->last_error ? RTITEM_STATUS_FAILED : NOERROR;
}

}  // namespace

STATUS TavixRTItem::CreateBlankRichTextItem() {
    if (!Handle || !item_name) return RTITEM_STATUS_FAILED;
    const WORD pabLength = static_cast<WORD>(ODSLength(ODS_CDPABDEFINITION) + 12);
    const DWORD size = 2 + pabLength + ODSLength(ODS_CDPABREFERENCE) + ODSLength(ODS_CDTEXT);
    DHANDLE block = NULLHANDLE;
    STATUS status = OSMemAlloc(kBlockType, size, &block);
    if (status) return status;
    void *at = OSLockObject(block);
    if (!at) {
        OSMemFree(block);
        return RTITEM_STATUS_NO_MEMORY;
    }
    const WORD type = TYPE_COMPOSITE;
    const CDPABDEFEXT full = DefaultParagraphDefinition();
    CDPABDEFINITION pab;
    std::memcpy(&pab, &full, sizeof pab);
    pab.Header.Length = pabLength;
    const WORD extension[6] = {full.LeftMarginOffset,          full.LeftMarginPercent, full.FirstLineLeftMarginOffset,
                               full.FirstLineLeftMarginPercent, full.RightMarginOffset, full.RightMarginPercent};
    CDPABREFERENCE reference{};
    reference.Header = {static_cast<BYTE>(SIG_CD_PABREFERENCE), 4};
    reference.PABID = 1;
    CDTEXT text{};
    std::memcpy(&text, priv->text_record_template, sizeof text);
    ODSWriteMemory(&at, ODS_WORD, &type, 1);
    ODSWriteMemory(&at, ODS_CDPABDEFINITION, &pab, 1);
    ODSWriteMemory(&at, ODS_WORD, extension, 6);
    ODSWriteMemory(&at, ODS_CDPABREFERENCE, &reference, 1);
    ODSWriteMemory(&at, ODS_CDTEXT, &text, 1);

    const WORD nameLength = static_cast<WORD>(std::strlen(item_name));
    if (NoteHasItem()) NSFItemDelete(Handle, item_name, nameLength);
    OSUnlockObject(block);
    BLOCKID value = {block, 0};
    status = NSFItemAppendByBLOCKID(Handle, 0, item_name, nameLength, value, size, nullptr);
    if (status) OSMemFree(block);
    return status;
}

STATUS TavixRTItem::CreateBackend(NOTEHANDLE note, const char *name, DWORD replace) {
    if (STATUS bad = RecordCallersNote(this, note, name, RTITEM_CONTAINER_RICHTEXT)) return bad;
    if (replace || !NoteHasItem()) CreateBlankRichTextItem();
    if (NoteHasItem()) IsConnected = 1;
    if (IsConnected) InitialFontTable();
    if (STATUS result = BindingResult(this)) return result;
    if (IsConnected && !default_chunk) default_chunk = DefineChunk("Everything");
    return NOERROR;
}

STATUS TavixRTItem::ConnectBackend(NOTEHANDLE note, const char *name, DWORD create) {
    if (STATUS bad = RecordCallersNote(this, note, name, RTITEM_CONTAINER_RICHTEXT)) return bad;
    WORD type = 0;
    if (!NoteHasItem(&type)) {
        if (create && CreateBlankRichTextItem() == NOERROR) IsConnected = 1;
    } else if (type == TYPE_COMPOSITE) {
        IsConnected = 1;
    } else if (type == TYPE_MIME_PART) {
        STATUS converted = ConvertFromMIMEBackend(note, item_name, "", 0, "", 0);
        if (converted == RTITEM_STATUS_UNSUPPORTED) {
            last_status = RTITEM_STATUS_UNSUPPORTED;
            return RTITEM_STATUS_UNSUPPORTED;
        }
        NoteHasItem(&type);
        if (type != TYPE_COMPOSITE) return NOERROR;
        IsConnected = 1;
    } else {
        ConnectBackendInternal(this, item_name);
        return last_status;
    }
    if (IsConnected) InitialFontTable();
    if (STATUS result = BindingResult(this)) return result;
    if (IsConnected && !default_chunk) default_chunk = DefineChunk("Everything");
    return NOERROR;
}

STATUS TavixRTItem::ConnectMimeBackend(NOTEHANDLE note, const char *name, DWORD, const char *) {
    if (STATUS bad = RecordCallersNote(this, note, name, RTITEM_CONTAINER_MIME)) return bad;
    WORD type = 0;
    if (NoteHasItem(&type) && type == TYPE_MIME_PART) IsConnected = 1;
    if (IsConnected) InitialFontTable();
    if (STATUS result = BindingResult(this)) return result;
    // A default chunk the item had stays the item's (deleted with it) but is no longer its default.
    default_chunk = DefineChunk("Everything");
    return NOERROR;
}

void TavixRTItem::ConnectBackendInternal(TavixRTItem *other, const char *name) {
    ConnectBackendInternalExt(other, name, RTITEM_CONTAINER_RICHTEXT);
}

void TavixRTItem::ConnectBackendInternalExt(TavixRTItem *other, const char *name, WORD mode) {
    const bool knownMode = mode == RTITEM_CONTAINER_RICHTEXT || mode == RTITEM_CONTAINER_MIME;
    if (!knownMode) {
        IsConnected = 0;
        last_status = RTITEM_STATUS_FAILED;
    }
    const NOTEHANDLE note = other ? other->Handle : NULLHANDLE;
    if (!note) {
        IsConnected = 0;
        last_status = RTITEM_STATUS_NO_NOTE;
        return;
    }
    if (!ValidName(name)) {
        StoreItemName(name);
        return;
    }
    // The other item may be this one: its name is the very text given.
    RecordNoteLocation(this, note);
    StoreItemName(name);
    priv->design_kind = RTITEM_DESIGN_NONE;
    if (strcasecmp(name, "$ImageData") == 0) {
        priv->design_note = 1;
        priv->design_kind = RTITEM_DESIGN_IMAGE_RESOURCE;
    } else {
        priv->design_note = strncasecmp(name, "$Body", 5) == 0 ? 1 : 0;
    }
    priv->container_type = mode;
    priv->borrowed_handles = 1;
    IsConnected = 0;

    WORD type = 0;
    WORD textLength = 0;
    char *text = session && session->priv ? reinterpret_cast<char *>(session->priv->field_text) : nullptr;
    if (NoteHasItem(&type)) {
        if ((type == TYPE_COMPOSITE && mode == RTITEM_CONTAINER_RICHTEXT) ||
            (type == TYPE_MIME_PART && mode == RTITEM_CONTAINER_MIME)) {
            IsConnected = 1;
        } else if (type == TYPE_MIME_PART && mode == RTITEM_CONTAINER_RICHTEXT) {
            ConvertFromMIMEBackend(note, item_name, "", 0, "", 0);
            NoteHasItem(&type);
            if (type == TYPE_COMPOSITE) IsConnected = 1;
        } else if (text && ChunkActionAvailable(kAppendTextAction)) {
            // The value is kept as text and appended to an empty rich-text item below.
            textLength = NSFItemConvertToText(note, item_name, text, kTextConversionMax + 1, ',');
            NSFItemDelete(note, item_name, static_cast<WORD>(std::strlen(item_name)));
            CreateBlankRichTextItem();
            IsConnected = 1;
        }
        if (!IsConnected) {
            NoteHasItem(&type);
            char message[96];
            std::snprintf(message, sizeof message, "Cannot connect to item of type %ld.  Not rich text",
                          static_cast<long>(type));
            TavixPostMessage(message);
            AddInLogMessageText("%s", 0, message);
        }
    }
    if (IsConnected && mode == RTITEM_CONTAINER_RICHTEXT && knownMode) {
        InitialFontTable();
        if (!default_chunk) default_chunk = DefineChunk("Everything");
        ResetDefaultChunk(this);
    }
    if (textLength && default_chunk && default_chunk->item)
        default_chunk->AlterRichText(kAppendTextAction, 0, textLength, 0, 0, text, nullptr, nullptr, nullptr);
}

void TavixRTItem::ReconnectBackendInternal() {
    delete default_chunk;
    default_chunk = nullptr;
    IsConnected = 0;
    if (NoteHasItem() || CreateBlankRichTextItem() == NOERROR) {
        IsConnected = 1;
        InitialFontTable();
        default_chunk = DefineChunk("Everything");
        ResetDefaultChunk(this);
    }
}

namespace {

// Server, path, note id and name of a binding that opens the note itself. 257 with last
// error 20012 for an empty or too long path or name (nothing opened).
STATUS StoreOpenLocation(TavixRTItem *item, const char *server, const char *path, NOTEID noteId,
                         const char *name) {
    const bool serverOk = server && *server && std::strlen(server) <= RTITEM_NAME_MAX + 1;
    TavixRTItem::StoreText(item->server_name, serverOk ? server : "");
    TavixRTItem::StoreText(item->database_path, path);
    item->note_id = noteId;
    const bool pathOk = path && *path && std::strlen(path) <= RTITEM_NAME_MAX + 1;
    STATUS status = item->StoreItemName(name);
    if (!pathOk) {
        item->last_error = RTITEM_ERROR_BAD_NAME;
        return RTITEM_STATUS_FAILED;
    }
    return status;
}

STATUS OpenItemNote(TavixRTItem *item) {
    item->Handle = NULLHANDLE;
    STATUS status = OpenNote(item->session, item->server_name, item->database_path, item->note_id, nullptr, nullptr,
                             nullptr, &item->db_handle, &item->Handle, 0, item->AutoDecrypt,
                             reinterpret_cast<ENCRYPTION_KEY *>(item->attachment_key));
    item->last_status = status;
    item->IsConnected = 0;
    return status;
}

}  // namespace

STATUS TavixRTItem::Create(const char *server, const char *path, NOTEID noteId, const char *name, DWORD replace,
                           const char *) {
    if (STATUS bad = StoreOpenLocation(this, server, path, noteId, name)) return bad;
    if (STATUS status = OpenItemNote(this)) return status;
    if (replace || !NoteHasItem()) CreateBlankRichTextItem();
    if (NoteHasItem()) {
        IsConnected = 1;
        InitialFontTable();
    }
    return BindingResult(this);
}

STATUS TavixRTItem::Connect(const char *server, const char *path, NOTEID noteId, const char *name, DWORD create,
                            const char *) {
    if (STATUS bad = StoreOpenLocation(this, server, path, noteId, name)) return bad;
    if (STATUS status = OpenItemNote(this)) return status;
    if (!NoteHasItem() && create) CreateBlankRichTextItem();
    if (NoteHasItem()) {
        IsConnected = 1;
        last_status = InitialFontTable();
    }
    return BindingResult(this);
}

STATUS TavixRTItem::CopyItem(const char *, const char *path, NOTEID noteId, const char *name, DWORD) {
    if (!path || !*path) return RTITEM_ERROR_BAD_NAME;
    note_id = noteId;
    if (!name || !*name) return RTITEM_ERROR_BAD_NAME;
    priv->container_type = RTITEM_CONTAINER_RICHTEXT;
    if (STATUS status = OpenItemNote(this)) return status;
    return BindingResult(this);
}
