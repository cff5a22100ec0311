// The rich-text item object: construction, destruction and the session registry hooks.
#include "toolkit/api/rtitem.h"

#include <cstring>

#include "toolkit/records/body_context.h"
#include "toolkit/session/pool.h"
#include "zvp/cdrecords.h"

namespace {

TavixRTItem **ItemLink(TavixRTItem *item) { return &item->next_item; }
void DeleteItem(TavixRTItem *item) { delete item; }

void WireSessionHooks() {
    gSessionHooks.item_link = &ItemLink;
    gSessionHooks.delete_item = &DeleteItem;
}

// Releases one body of the item and returns it to the pool.
void DropBody(ZADLsiSession *session, body_context *&body) {
    if (!body) return;
    CleanupBodyContext(session, body);
    TavixDeallocatePtr(session, body);
    body = nullptr;
}

}  // namespace

void _internal_RTITEM::InitializeVariables() {
    container_type = RTITEM_CONTAINER_RICHTEXT;
    conversion_block = nullptr;
    conversion_buffer = nullptr;
    work_block = nullptr;
    work_buffer = nullptr;
    current_body = nullptr;
    output_body = nullptr;
    std::memset(&fonts, 0, sizeof fonts);
    style_list = nullptr;
    internal_style_list = nullptr;
    std::memset(text_record_template, 0, sizeof text_record_template);
}

TavixRTItem::TavixRTItem(ZADLsiSession *owner)
    : session(owner), next_item(nullptr), item_name(nullptr), Handle(NULLHANDLE), priv(new _internal_RTITEM) {
    // Text record template: 0xFF85, length 8, the default font (face 1, plain, colour 0, 10 pt).
    BYTE *t = priv->text_record_template;
    WSIG header = {SIG_CD_TEXT, 8};
    FONTID font = FONT_DEFAULT;
    std::memcpy(t, &header, sizeof header);
    std::memcpy(t + sizeof header, &font, sizeof font);
    InitializeStandardFaces(&priv->fonts);
    WireSessionHooks();
    if (session) session->AddToRTITEMList(this);
}

TavixRTItem::~TavixRTItem() {
    delete[] item_name;
    item_name = nullptr;
    if (priv) {
        ClearStyleMappings(STYLE_LIST_FIRST);
        ClearStyleMappings(STYLE_LIST_INTERNAL);
        if (priv->conversion_block) TavixDeallocate(session, priv->conversion_block);
        if (priv->work_block) TavixDeallocate(session, priv->work_block);
        priv->conversion_block = priv->work_block = nullptr;
        priv->conversion_buffer = priv->work_buffer = nullptr;
        DropBody(session, priv->current_body);
        DropBody(session, priv->output_body);
        delete priv;
        priv = nullptr;
    }
    if (session) session->RemoveFromRTITEMList(this);
}
