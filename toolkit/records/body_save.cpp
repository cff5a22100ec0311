// Writing a body back into its note: rich text as canonical records packed into items of
// bounded size; a MIME body as one item per part.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "toolkit/api/rtitem.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/canonical.h"
#include "toolkit/session/pool.h"
#include "zvp/addin.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/ods.h"
#include "zvp/status.h"

// The importer puts its rebuilder in when the program starts (RegisterHtmlImporter).
MimeHtmlPartRebuilder gRebuildMimeHtmlPart = nullptr;

namespace {

constexpr WORD kBlockType = 0x8000;
constexpr WORD kScratchMessage = 1024;

WORD NameLength(const char *name) {
    return name ? static_cast<WORD>(std::min<size_t>(std::strlen(name), MAXITEMNAME)) : 0;
}

// The items of the field in the note, in order.
std::vector<BLOCKID> FieldItems(NOTEHANDLE note, const char *name, WORD nameLength) {
    std::vector<BLOCKID> items;
    BLOCKID item{};
    STATUS status = NSFItemInfo(note, name, nameLength, &item, nullptr, nullptr, nullptr);
    while (status == NOERROR) {
        items.push_back(item);
        BLOCKID next{};
        status = NSFItemInfoNext(note, item, name, nameLength, &next, nullptr, nullptr, nullptr);
        item = next;
    }
    return items;
}

bool Contains(const std::vector<BLOCKID> &items, BLOCKID item) {
    return std::any_of(items.begin(), items.end(),
                       [&](const BLOCKID &b) { return b.pool == item.pool && b.block == item.block; });
}

// Ends a save: after a failure the items written by it are removed and the field keeps
// the items it had before; after a success those earlier items are removed.
void FinishReplace(body_context *body, const std::vector<BLOCKID> &before, STATUS status) {
    const WORD nameLength = NameLength(body->item_name);
    for (const BLOCKID &item : FieldItems(body->note, body->item_name, nameLength)) {
        bool old = Contains(before, item);
        if (status ? !old : old) NSFItemDeleteByBLOCKID(body->note, item);
    }
}

STATUS SaveRichText(body_context *body, TavixRTItem *item) {
    // Without its conversion buffers every record would look too long to store: the save
    // would drop them all and report success.
    if (body->head && !PrepareConversionBuffers(item, true)) return ERR_MEMORY;
    DHANDLE handle = NULLHANDLE;
    STATUS status = OSMemAlloc(kBlockType, BODY_SAVE_BLOCK, &handle);
    if (status) return status;
    auto *base = static_cast<BYTE *>(OSLockObject(handle));
    if (!base) {
        OSMemFree(handle);
        return ERR_MEMORY;
    }
    const WORD nameLength = NameLength(body->item_name);
    DWORD used = 0;
    status = NOERROR;
    for (record_storage *node = body->head; node; node = node->next) {
        DWORD length = node->length;
        const BYTE *canonical = item->ConvertToCanonicalData(node->data, node->signature, &length);
        if (!canonical) {
            // Longer than any item may hold a record: it cannot be stored.
            AddInLogMessageText("%s: Rich text record #%ld of type %d and length %ld left out of the saved item", 257,
                                item->session ? item->session->product_name : "", static_cast<long>(node->sequence),
                                static_cast<int>(node->signature), static_cast<long>(node->length));
            continue;
        }
        length = static_cast<WORD>(length);
        if (used > 2 && used + length > BODY_SAVE_THRESHOLD) {
            status = NSFItemAppend(body->note, 0, body->item_name, nameLength, TYPE_COMPOSITE, base, used);
            used = 0;
            if (status) break;
        }
        std::memcpy(base + used, canonical, length);
        used += length;
        if (length & 1) base[used++] = 0;
    }
    if (used && !status) status = NSFItemAppend(body->note, 0, body->item_name, nameLength, TYPE_COMPOSITE, base, used);
    OSUnlockObject(handle);
    OSMemFree(handle);
    return status;
}

// True when the header text names an HTML part ("text/html" or "text/xhtml", any case).
bool NamesHtml(std::string_view headers) {
    auto equalFold = [](char a, char b) { return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + 32) : a) == b; };
    for (std::string_view type : {std::string_view("text/html"), std::string_view("text/xhtml")})
        if (std::search(headers.begin(), headers.end(), type.begin(), type.end(), equalFold) != headers.end())
            return true;
    return false;
}

// Whether a MIME part value is an HTML part (the value holds its type word first).
bool IsHtmlPart(const item_segment *segment) {
    const WORD headerSize = ODSLength(ODS_MIME_PART);
    if (!segment->buffer || headerSize == 0 || segment->length < 2u + headerSize) return false;
    MIME_PART part{};
    void *at = segment->buffer + 2;
    ODSReadMemory(&at, ODS_MIME_PART, &part, 1);
    const DWORD headersAt = 2u + headerSize + part.BoundaryLen;
    if (headersAt >= segment->length) return false;
    const DWORD headersLength = std::min<DWORD>(part.HeadersLen, segment->length - headersAt);
    return NamesHtml(std::string_view(reinterpret_cast<const char *>(segment->buffer + headersAt), headersLength));
}

STATUS SaveMime(body_context *body, TavixRTItem *item) {
    const WORD nameLength = NameLength(body->item_name);
    STATUS status = NOERROR;
    for (const item_segment *segment = body->first_segment; segment; segment = segment->next) {
        if (!segment->buffer || segment->length < 2) continue;
        if (IsHtmlPart(segment) && gRebuildMimeHtmlPart && body->html_document) {
            BOOL abort = FALSE;
            status = gRebuildMimeHtmlPart(body, item, segment, &abort);
            if (abort || status) break;
            continue;
        }
        status = NSFItemAppend(body->note, 0, body->item_name, nameLength, TYPE_MIME_PART, segment->buffer + 2,
                               segment->length - 2);
        if (status) break;
    }
    if (status) {
        ZADLsiSession *session = item->session;
        if (session) {
            OSLoadString(NULLHANDLE, status, session->scratch1, kScratchMessage);
            TavixPostMessage(session->scratch1);
        }
    }
    return status;
}

}  // namespace

// Writes the new items before it removes the field's old ones, so that a failed save
// leaves the field as it was (callers that delete the old items first still work). Returns
// the first failing status.
STATUS SaveBodyItems(body_context *body, TavixRTItem *item) {
    if (!body || !item || !item->priv) return NOERROR;
    const std::vector<BLOCKID> before = FieldItems(body->note, body->item_name, NameLength(body->item_name));
    const bool mime = item->priv->container_type == RTITEM_CONTAINER_MIME;
    STATUS status = mime ? SaveMime(body, item) : SaveRichText(body, item);
    FinishReplace(body, before, status);
    if (status && mime) ReleaseItemsRecords(item->session, body);
    return status;
}
