// Binding an item to the content item of a design element, found by its name and a
// design-flag pattern. The item opens the database and the note itself and owns both.
#include <cstring>
#include <string>
#include <strings.h>

#include "toolkit/api/rtitem.h"
#include "toolkit/session/db_helpers.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

// An empty copy name becomes null, so both open calls get a single form of "no copy name".
const char *CopyNameOrNull(const char *copyName) { return copyName && *copyName ? copyName : nullptr; }

// Item name, kind and container of a design binding; 20012 for a name that cannot be kept.
STATUS PrepareDesignBinding(TavixRTItem *item, const char *itemName) {
    // Set before the name is checked, so it stays set when the name is refused. Save reads it to
    // decide whether to unsign and compile the note and refresh the design collection.
    item->priv->design_note = 1;
    // A name of exactly RTITEM_NAME_MAX bytes still passes. A refusal comes before the open call,
    // so no handle is acquired.
    if (!itemName || !*itemName || std::strlen(itemName) > RTITEM_NAME_MAX) return RTITEM_ERROR_BAD_NAME;
    TavixRTItem::StoreText(item->item_name, itemName);
    // The comparison ignores case, so "$imagedata" also gives the image resource kind, while
    // "$Body" and "$FileData" give none. CopyWithDependencies later picks its lookup in the
    // destination by this kind.
    item->priv->design_kind =
        strcasecmp(itemName, "$ImageData") == 0 ? RTITEM_DESIGN_IMAGE_RESOURCE : RTITEM_DESIGN_NONE;
    item->priv->container_type = RTITEM_CONTAINER_RICHTEXT;
    return NOERROR;
}

// After the element opened: connected when its content item exists or can be written.
STATUS FinishDesignBinding(TavixRTItem *item, STATUS status) {
    // IsConnected is not touched on this path; the status is both kept in last_status and
    // returned.
    if (status) {
        item->last_status = status;
        return status;
    }
    // Read back from the open note, because CopyWithDependencies names the note to copy by this
    // id.
    NSFNoteGetInfo(item->Handle, _NOTE_ID, &item->note_id);
    item->IsConnected = 0;
    // The blank item is created only when the note has none, so existing content is kept.
    if (item->NoteHasItem() || item->CreateBlankRichTextItem() == NOERROR) {
        item->IsConnected = 1;
        return item->InitialFontTable();
    }
    // The element is open here but has no content item. The status alone does not show this;
    // IsConnected stays 0.
    return NOERROR;
}

// XPages and custom controls are looked up with their ".xsp" ending.
std::string WithXspEnding(const char *name) {
    std::string full = name ? name : "";
    // "Home" becomes "Home.xsp" and "Home.XSP" stays as it is. The size test keeps the pointer
    // inside the string, and a bare ".xsp" counts as a name without ending.
    const bool ends = full.size() > 4 && strcasecmp(full.c_str() + full.size() - 4, ".xsp") == 0;
    return ends ? full : full + ".xsp";
}

}  // namespace

// Server and path are stored before the item name is checked, so they change even when the binding
// is refused.
STATUS TavixRTItem::ConnectFormBody(const char *server, const char *path, const char *element,
                                    const char *copyName, const char *pattern, const char *itemName) {
    StoreText(server_name, server ? server : "");
    StoreText(database_path, path ? path : "");
    if (STATUS bad = PrepareDesignBinding(this, itemName)) return bad;
    const STATUS status = OpenNote(session, server_name, database_path, note_id, element, pattern,
                                   CopyNameOrNull(copyName), &db_handle, &Handle, 0, AutoDecrypt,
                                   reinterpret_cast<ENCRYPTION_KEY *>(attachment_key));
    return FinishDesignBinding(this, status);
}

// Works on the db_handle already held and leaves server_name and database_path alone; the DWORD
// argument is ignored.
STATUS TavixRTItem::ConnectFormBodyInDB(DWORD, const char *element, const char *copyName, const char *pattern,
                                        const char *itemName) {
    if (STATUS bad = PrepareDesignBinding(this, itemName)) return bad;
    const STATUS status = OpenNoteInDB(session, db_handle, note_id, element, pattern, CopyNameOrNull(copyName),
                                       &Handle, 0, AutoDecrypt, reinterpret_cast<ENCRYPTION_KEY *>(attachment_key));
    return FinishDesignBinding(this, status);
}

// Forms, subforms, pages and shared fields all bind to "$Body", so only the pattern tells them
// apart in the lookup.
STATUS TavixRTItem::ConnectForm(const char *server, const char *path, const char *name, const char *copyName) {
    return ConnectFormBody(server, path, name, copyName, "-U-W", "$Body");
}
STATUS TavixRTItem::ConnectSubform(const char *server, const char *path, const char *name, const char *copyName) {
    return ConnectFormBody(server, path, name, copyName, "+U", "$Body");
}
STATUS TavixRTItem::ConnectPage(const char *server, const char *path, const char *name, const char *copyName) {
    return ConnectFormBody(server, path, name, copyName, "(+-*W", "$Body");
}
STATUS TavixRTItem::ConnectSharedField(const char *server, const char *path, const char *name,
                                       const char *copyName) {
    return ConnectFormBody(server, path, name, copyName, "*", "$Body");
}
STATUS TavixRTItem::ConnectFrameSet(const char *server, const char *path, const char *name, const char *copyName) {
    return ConnectFormBody(server, path, name, copyName, "(+-*#", "$FrameSet");
}
// The item name passed here is what makes PrepareDesignBinding choose the image resource kind.
STATUS TavixRTItem::ConnectImageResource(const char *server, const char *path, const char *name,
                                         const char *copyName) {
    return ConnectFormBody(server, path, name, copyName, "+i", "$ImageData");
}
STATUS TavixRTItem::ConnectFileResource(const char *server, const char *path, const char *name,
                                        const char *copyName) {
    return ConnectFormBody(server, path, name, copyName, "(+g=-/*", "$FileData");
}
STATUS TavixRTItem::ConnectXPage(const char *server, const char *path, const char *name, const char *copyName) {
    // The temporary string lives until the call returns, so its pointer must not be kept beyond
    // that.
    return ConnectFormBody(server, path, WithXspEnding(name).c_str(), copyName, "*gK", "$FileData");
}
STATUS TavixRTItem::ConnectCustomControl(const char *server, const char *path, const char *name,
                                         const char *copyName) {
    // Differs from ConnectXPage only in the pattern.
    return ConnectFormBody(server, path, WithXspEnding(name).c_str(), copyName, "*g;", "$FileData");
}
