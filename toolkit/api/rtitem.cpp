// The rich-text item object: construction with its defaults, destruction, detaching from a
// note (CleanupTraces) and the session registry hooks. An item closes only the note and
// database it opened itself; before it does, it detaches every item that borrows them.
#include "toolkit/api/rtitem.h"

#include <cstring>

#include "import/html/importer_registration.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/chunk/chunk_definition.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/pool.h"
#include "zvp/cdrecords.h"
#include "zvp/database.h"
#include "zvp/note.h"

const char ConstDarkGreenUnderline[] = "DARKGREEN +UNDERLINE";
const char ConstBlueUnderline[] = "BLUE +UNDERLINE";
const char ConstRedBold[] = "RED +BOLD";
const char ConstBlueBold[] = "BLUE +BOLD";
const char ConstHighlight[] = "Highlight";
const char ConstDefaultCD[] = "default.cd";

namespace {

TavixRTItem **ItemLink(TavixRTItem *item) { return &item->next_item; }
void DeleteItem(TavixRTItem *item) { delete item; }

void WireSessionHooks() {
    gSessionHooks.item_link = &ItemLink;
    gSessionHooks.delete_item = &DeleteItem;
}

// The importer's entries and MIME part rebuilder, which the chunk engine and the record
// store reach through tables, are registered when the program starts: every program that
// makes an item links this file, and a static library drops a file nothing names.
const bool kImporterRegistered = (RegisterHtmlImporter(), true);

// Releases one body of the item and returns it to the pool.
void DropBody(ZADLsiSession *session, body_context *&body) {
    if (!body) return;
    CleanupBodyContext(session, body);
    TavixDeallocatePtr(session, body);
    body = nullptr;
}

// Frees a style text unless it is the shared constant it started as.
void FreeStyleText(const char *&text, const char *constant) {
    if (text && text != constant) delete[] const_cast<char *>(text);
    text = constant;
}

void FreeText(char *&text) {
    delete[] text;
    text = nullptr;
}

// Deletes every chunk of the session whose item is `owner`.
void DeleteOwnedChunks(ZADLsiSession *session, TavixRTItem *owner) {
    if (!session) return;
    TavixRTChunk *chunk = session->chunk_list;
    while (chunk) {
        TavixRTChunk *next = chunk->next_chunk;
        if (chunk->item == owner) delete chunk;
        chunk = next;
    }
}

}  // namespace

void _internal_RTITEM::InitializeVariables() {
    container_type = RTITEM_CONTAINER_RICHTEXT;
    borrowed_handles = 0;
    conversion_block = nullptr;
    conversion_buffer = nullptr;
    work_block = nullptr;
    work_buffer = nullptr;
    current_body = nullptr;
    output_body = nullptr;
    html_import_bodies[0] = html_import_bodies[1] = nullptr;
    std::memset(&fonts, 0, sizeof fonts);
    style_list = nullptr;
    internal_style_list = nullptr;
    ForceToWindow = 0;
    std::memset(text_record_template, 0, sizeof text_record_template);
    current_font = 0;
    design_note = 0;
    design_kind = RTITEM_DESIGN_NONE;
    ClientPreference = 1;
    record_filter = 0;
    attachment_chain = nullptr;
    never_saved = 0;
}

void _internal_RTITEM::CleanUpAttachmentChain() {
    FreeAttachmentChain(attachment_chain);
    attachment_chain = nullptr;
}

TavixRTItem::TavixRTItem(ZADLsiSession *owner)
    : session(owner), next_item(nullptr), default_chunk(nullptr), server_name(nullptr), database_path(nullptr),
      item_name(nullptr), db_handle(NULLHANDLE), design_db(NULLHANDLE), note_id(0), Handle(NULLHANDLE),
      evaluation_note(NULLHANDLE), ActionHotspotFont(ConstDarkGreenUnderline), AutoDecrypt(1), AutoMergeText(0),
      AutoSave(0), CacheRecords(0), CacheLinkMatching(1), ImportNativeImages(1), URLFont(ConstBlueUnderline),
      HyperlinkFont(ConstBlueUnderline), HighlightFont(ConstRedBold), PermanentPenFont(ConstBlueBold),
      PopUpFont(ConstHighlight), PermanentPen(0), ImportExportFile(ConstDefaultCD), SuppressMessages(1),
      default_font{10, 0, 0, FONT_FACE_SANS}, DefaultTableWidth(8640), IsConnected(0), Modified(0), last_status(0),
      last_error(0), attachment_key{}, priv(new _internal_RTITEM) {
    // Text record template: 0xFF85, length 8, the default font as a FONTID.
    const WSIG header = {SIG_CD_TEXT, 8};
    const FONTID font = FONT_MAKE(default_font[3], default_font[2], default_font[1], default_font[0]);
    std::memcpy(priv->text_record_template, &header, sizeof header);
    std::memcpy(priv->text_record_template + sizeof header, &font, sizeof font);
    priv->current_font = font;
    GlobalSuppressMessages = SuppressMessages;
    priv->ClientPreference = 0;
    global_client_preference = priv->ClientPreference;
    InitializeStandardFaces(&priv->fonts);
    priv->record_filter = 1;
    WireSessionHooks();
    if (session) session->AddToRTITEMList(this);
}

void TavixRTItem::ReleaseBodies(bool conversionBuffers) {
    if (!priv) return;
    ClearStyleMappings(STYLE_LIST_FIRST);
    ClearStyleMappings(STYLE_LIST_INTERNAL);
    if (conversionBuffers) {
        if (priv->conversion_block) TavixDeallocate(session, priv->conversion_block);
        if (priv->work_block) TavixDeallocate(session, priv->work_block);
        priv->conversion_block = priv->work_block = nullptr;
        priv->conversion_buffer = priv->work_buffer = nullptr;
    }
    DropBody(session, priv->current_body);
    DropBody(session, priv->output_body);
}

TavixRTItem::~TavixRTItem() {
    FreeText(server_name);
    FreeText(database_path);
    FreeText(item_name);
    if (priv) {
        ReleaseBodies(true);
        priv->fonts.count = FONT_TABLE_STANDARD;
    }
    FreeStyleText(ActionHotspotFont, ConstDarkGreenUnderline);
    FreeStyleText(URLFont, ConstBlueUnderline);
    FreeStyleText(HyperlinkFont, ConstBlueUnderline);
    FreeStyleText(HighlightFont, ConstRedBold);
    FreeStyleText(PermanentPenFont, ConstBlueBold);
    FreeStyleText(PopUpFont, ConstHighlight);
    FreeStyleText(ImportExportFile, ConstDefaultCD);

    const bool owns = !priv || !priv->borrowed_handles;
    if (Handle && owns) {
        // Items that borrow this note are detached first: they must not keep a closed handle.
        for (TavixRTItem *other = session ? session->item_list : nullptr; other; other = other->next_item) {
            if (other != this && other->priv && other->priv->borrowed_handles && other->Handle == Handle &&
                other->db_handle == db_handle)
                other->CleanupTraces();
        }
        NSFNoteClose(Handle);
    }
    Handle = NULLHANDLE;
    if (db_handle && owns) NSFDbClose(db_handle);
    db_handle = NULLHANDLE;

    delete default_chunk;  // its destructor clears the member
    default_chunk = nullptr;
    DeleteOwnedChunks(session, this);
    delete priv;
    priv = nullptr;
    evaluation_note = NULLHANDLE;
    if (session) session->RemoveFromRTITEMList(this);
}

void TavixRTItem::CleanupTraces() {
    IsConnected = 0;
    FreeText(server_name);
    FreeText(database_path);
    ReleaseBodies(true);
    FreeText(item_name);
    const bool owns = !priv || !priv->borrowed_handles;
    if (Handle && owns) NSFNoteClose(Handle);
    Handle = NULLHANDLE;
    if (db_handle && owns) NSFDbClose(db_handle);
    db_handle = NULLHANDLE;
    if (default_chunk && default_chunk->item) {
        // The default chunk stays the item's, detached: it no longer names an owner.
        TavixRTChunk *chunk = default_chunk;
        chunk->item = nullptr;
        if (chunk->priv) {
            FreeChunkDefinition(session, chunk->priv->chain);
            chunk->priv->chain = nullptr;
        }
        FreeText(chunk->definition);
        FreeText(chunk->zoom_out_definition);
        for (WORD slot = 1; slot <= RTCHUNK_EVENT_STRINGS; ++slot) chunk->CleanupEventRetString(slot);
    }
    DeleteOwnedChunks(session, this);
}

WORD TavixRTItem::GetContainerType() const { return priv ? priv->container_type : RTITEM_CONTAINER_RICHTEXT; }
