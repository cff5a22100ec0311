// Creating a design element and handing back an item bound to its content: the design
// note is made (or overwritten) by the session's design helpers, then the item binds to
// it and, for a resource, takes its content from the source the properties name.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/session/db_helpers.h"
#include "toolkit/session/properties.h"
#include "zvp/status.h"

namespace {

using Binder = STATUS (TavixRTItem::*)(const char *, const char *, const char *, const char *);

struct DesignKind {
    const char *kind;
    Binder bind;
};

constexpr DesignKind kKinds[] = {
    {"Form", &TavixRTItem::ConnectForm},
    {"Image Resource", &TavixRTItem::ConnectImageResource},
    {"Page", &TavixRTItem::ConnectPage},
    {"Shared Field", &TavixRTItem::ConnectSharedField},
    {"Subform", &TavixRTItem::ConnectSubform},
    {"File Resource", &TavixRTItem::ConnectFileResource},
};

const DesignKind *FindKind(const char *kind) {
    for (const DesignKind &k : kKinds)
        if (kind && strcasecmp(kind, k.kind) == 0) return &k;
    return nullptr;
}

// The content source of a resource: a property text without '=' is itself the path;
// otherwise SourceFile= names it (the path is left in `path`, empty when there is none).
bool ResourceSource(const char *properties, char *path) {
    path[0] = '\0';
    if (!properties || !*properties) return false;
    if (!std::strchr(properties, '=')) {
        std::snprintf(path, ZV_SCRATCH_SIZE, "%s", properties);
        return true;
    }
    return ExtractProperty(properties, "SourceFile=", path) && path[0];
}

// An image resource takes its picture from the file: a picture it holds already is
// removed first, and a bitmap file's picture is converted afterwards.
STATUS FillImageResource(TavixRTItem *item, const char *name, const char *properties, const char *path) {
    const bool sourceFile = std::strchr(properties, '=') != nullptr;
    STATUS status = NOERROR;
    if (TavixRTChunk *graphic = item->DefineChunk("Graphic 1")) {
        if (graphic->Exists()) status = graphic->Remove();
        delete graphic;
    }
    if (status) return status;
    TavixRTChunk *everything = item->DefineChunk("Everything");
    if (!everything) return CHUNK_STATUS_UNAVAILABLE;
    status = everything->AppendGraphic("File", path, sourceFile ? properties : nullptr);
    if (!status && sourceFile && std::strstr(path, ".bmp") && !(name && std::strstr(name, ".bmp"))) {
        everything->ConvertBitmaps("");
        status = everything->status;
    }
    delete everything;
    return status;
}

}  // namespace

TavixRTItem *ZADLsiSession::CreateDesignElement(const char *kind, const char *server, const char *database,
                                                char *name, const char *properties) {
    auto *item = new TavixRTItem(this);
    STATUS status = CreateDesignElementNote(this, kind, server, database, name, properties, nullptr, nullptr);
    const DesignKind *row = FindKind(kind);
    if (!status && row) status = (item->*row->bind)(server, database, name, nullptr);
    char *source = scratch2;
    if (!status && row && ResourceSource(properties, source)) {
        if (row->bind == &TavixRTItem::ConnectImageResource) {
            status = FillImageResource(item, name, properties, source);
        } else if (row->bind == &TavixRTItem::ConnectFileResource && item->IsConnected) {
            const char *dot = name ? std::strrchr(name, '.') : nullptr;
            status = item->CreateFileResourceRichTextItem(dot ? dot + 1 : "txt", source);
            char work[16];
            if (!status && !ExtractPropertyBOOL(properties, "OverrideSave=", work, 0)) status = item->Save();
        }
    }
    if (status || !row) {
        delete item;
        return nullptr;
    }
    return item;
}
