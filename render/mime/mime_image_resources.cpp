// Image resource parts of the related section: a resource record that names a shared
// image (directly or by a name formula) gives one part per name, its data fetched from
// the database the record's replica id chooses and Base64-encoded for the target. Large
// in-place data spills to an attachment made in a private temporary directory.
#include <strings.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "render/mime/header_encoding.h"
#include "render/mime/mime_collection_hooks.h"
#include "render/mime/mime_image_resources.h"
#include "render/mime/mime_parts.h"
#include "render/mime/mime_related_parts.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/encode/base64.h"
#include "toolkit/session/db_helpers.h"
#include "toolkit/session/pool.h"
#include "zvp/cdrecords.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/formula.h"
#include "zvp/item.h"
#include "zvp/addin.h"
#include "zvp/memory.h"
#include "zvp/status.h"

namespace {

constexpr DWORD kReplicaIdSize = 8;    // the replica id before the name
constexpr DWORD kNameTextMax = 65342;  // longest name a formula may give
constexpr DWORD kBufferReserve = 132;  // room kept free in the caller's buffer
constexpr DWORD kMailFileReplica = 0xE00;
constexpr DWORD kAddressBookReplica = 0xE01;
constexpr DWORD kHeadlinesReplica = 0xE02;
constexpr DWORD kBookmarksReplica = 0xE03;

bool IsImageResource(const record_storage *node) {
    return node->length >= sizeof(CDRESOURCE) &&
           NodeWord(node, offsetof(CDRESOURCE, Type)) == CDRESOURCE_TYPE_NAMEDELEMENT &&
           NodeWord(node, offsetof(CDRESOURCE, ResourceClass)) == CDRESOURCE_CLASS_SHAREDIMAGE &&
           NodeWord(node, offsetof(CDRESOURCE, Length1)) != 0;
}

// The value of the compiled name formula on the item's evaluation note, as text.
std::string ComputedName(TavixRTItem *item, const BYTE *formula, DWORD length) {
    std::string compiled(reinterpret_cast<const char *>(formula), length);
    compiled.resize(length + 16, '\0');  // the evaluator never reads past the formula
    HCOMPUTE compute = nullptr;
    if (NSFComputeStart(0, compiled.data(), &compute) != NOERROR) return "";
    const NOTEHANDLE note = item->evaluation_note ? item->evaluation_note : item->Handle;
    DHANDLE result = NULLHANDLE;
    WORD resultLength = 0;
    std::string name;
    if (NSFComputeEvaluate(compute, note, &result, &resultLength, nullptr, nullptr, nullptr) == NOERROR && result) {
        if (const void *value = OSLockObject(result)) {
            name.resize(kNameTextMax + 1);
            name.resize(FormulaValueToText(static_cast<const BYTE *>(value), resultLength, name.data(),
                                           static_cast<DWORD>(name.size()), -1, nullptr));
            OSUnlockObject(result);
        }
    }
    if (result) OSMemFree(result);
    NSFComputeStop(compute);
    return name;
}

// The resource's name: separators made '_', cut at an alias bar.
std::string ResourceName(TavixRTItem *item, const record_storage *node, DWORD nameAt) {
    const DWORD stated = NodeWord(node, offsetof(CDRESOURCE, Length1));
    const DWORD length = nameAt < node->length ? std::min(stated, node->length - nameAt) : 0;
    const BYTE *bytes = node->data + std::min(nameAt, node->length);
    std::string name;
    if (NodeDword(node, offsetof(CDRESOURCE, Flags)) & CDRESOURCE_FLAGS_FORMULA) {
        name = ComputedName(item, bytes, length);
    } else {
        const void *nul = std::memchr(bytes, 0, length);
        name.assign(reinterpret_cast<const char *>(bytes),
                    nul ? static_cast<const BYTE *>(nul) - bytes : static_cast<std::ptrdiff_t>(length));
    }
    name.resize(std::min(name.find('|'), name.size()));
    std::replace(name.begin(), name.end(), '\\', '_');
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

// The image kind its name gives; nullptr for bitmaps and vector images, which get no part.
const char *KindOfName(const std::string &name) {
    const auto has = [&name](const char *ext) { return strcasestr(name.c_str(), ext) != nullptr; };
    if (has(".gif")) return "gif";
    if (has(".jpg") || has(".jpeg")) return "jpeg";
    if (has(".png")) return "png";
    if (has(".bmp") || has(".svg")) return nullptr;
    return "gif";
}

// The database the resource comes from: borrowed (an open handle of the item, the
// collection or a marker) or opened here and closed by the destructor. `failed` when an
// open this step tried did not succeed.
struct resource_database {
    DBHANDLE db = NULLHANDLE;
    bool opened = false;
    bool failed = false;
    STATUS open_status = NOERROR;  // the status of an open that failed
    resource_database() = default;
    resource_database(const resource_database &) = delete;
    resource_database &operator=(const resource_database &) = delete;
    ~resource_database() {
        if (opened) NSFDbClose(db);
    }
    void Open(const std::string &path) {
        open_status = NSFDbOpen(path.c_str(), &db);
        if (open_status == NOERROR) {
            opened = true;
        } else {
            db = NULLHANDLE;
            failed = true;
        }
    }
};

std::string Setting(const char *name) {
    char value[256] = "";
    if (!OSGetEnvironmentString(name, value, sizeof value - 1)) return "";
    return value;
}

// Where a conversion looks for an image resource: the item, the collection and its
// database slot, the database of the last collection marker, and whether a failing open
// of the note's source database is logged (once per message, by the writer of its parts).
struct resource_lookup {
    TavixRTItem *item = nullptr;
    TavixCollection *collection = nullptr;
    WORD db_slot = 0;
    DBHANDLE marker_db = NULLHANDLE;
    const char *product = nullptr;  // logs failures when set
};

void ChooseDatabase(const resource_lookup &l, const record_storage *node, DWORD replicaAt, resource_database *out) {
    TIMEDATE replica{};
    if (replicaAt + kReplicaIdSize <= node->length) std::memcpy(&replica, node->data + replicaAt, sizeof replica);
    TavixRTItem *item = l.item;
    switch (replica.Innards[0]) {
        case 0: {
            if (item->design_db) {
                out->db = item->design_db;
                return;
            }
            const NOTEHANDLE note = item->evaluation_note ? item->evaluation_note : item->Handle;
            char source[256] = "";
            if (note && NSFItemGetText(note, "$SourceDbPath", source, sizeof source) && source[0]) {
                const char *bang = std::strstr(source, "!!");
                out->Open(bang ? bang + 2 : source);
                if (out->failed && l.product && debug_level >= 1)
                    AddInLogMessageText("%s: Failed to open remote database '%s' to resolve image resource",
                                        out->open_status, l.product, source);
                return;
            }
            if (l.marker_db) {
                out->db = l.marker_db;
                return;
            }
            if (l.collection && l.db_slot && gMimeCollectionHooks.slot_database) {
                out->db = gMimeCollectionHooks.slot_database(l.collection, l.db_slot);
                if (out->db) return;
            }
            out->db = item->db_handle;
            return;
        }
        case kMailFileReplica: {
            const std::string file = Setting("MailFile");
            if (file.empty()) return;
            const std::string server = Setting("MailServer");
            out->Open(server.empty() ? file : server + "!!" + file);
            return;
        }
        case kAddressBookReplica: out->Open("names.nsf"); return;
        case kHeadlinesReplica: out->Open("Headline.nsf"); return;
        case kBookmarksReplica: out->Open("bookmark.nsf"); return;
        default: break;
    }
    const WORD serverHint = NodeWord(node, offsetof(CDRESOURCE, ServerHintLength));
    const WORD fileHint = NodeWord(node, offsetof(CDRESOURCE, FileHintLength));
    if (fileHint) {
        const DWORD at = sizeof(CDRESOURCE) + serverHint;
        if (at + fileHint > node->length) return;
        out->Open(std::string(reinterpret_cast<const char *>(node->data + at), fileHint).c_str());
        return;
    }
    char path[256] = "";
    char dataDir[256] = "";
    OSGetDataDirectory(dataDir);
    DBHANDLE dir = NULLHANDLE;
    if (NSFDbOpen(dataDir, &dir) == NOERROR) {
        if (NSFDbLocateByReplicaID(dir, &replica, path, sizeof path - 1) != NOERROR) path[0] = '\0';
        NSFDbClose(dir);
    }
    if (!path[0])
        std::snprintf(path, sizeof path, "__%.8X%.8X.nsf", replica.Innards[1], replica.Innards[0]);
    out->Open(path);
}

// The name of the image resource a resource record names; empty for a record that names
// none.
std::string ImageResourceName(TavixRTItem *item, const record_storage *node) {
    if (!IsImageResource(node)) return "";
    const DWORD replicaAt = sizeof(CDRESOURCE) + NodeWord(node, offsetof(CDRESOURCE, ServerHintLength)) +
                            NodeWord(node, offsetof(CDRESOURCE, FileHintLength));
    return ResourceName(item, node, replicaAt + kReplicaIdSize);
}

// The named resource where the message finds it: its kind, the database that holds it
// and the Base64 length of its data (0: no data). False for a bitmap or vector image, or
// a database that cannot be opened.
struct resource_part {
    const char *kind = nullptr;
    resource_database source;
    DBHANDLE db = NULLHANDLE;
    DWORD length = 0;
};

bool FindResource(ZADLsiSession *session, const resource_lookup &l, const record_storage *node,
                  const std::string &name, resource_part *r) {
    r->kind = name.empty() ? nullptr : KindOfName(name);
    if (!r->kind) return false;
    const DWORD replicaAt = sizeof(CDRESOURCE) + NodeWord(node, offsetof(CDRESOURCE, ServerHintLength)) +
                            NodeWord(node, offsetof(CDRESOURCE, FileHintLength));
    ChooseDatabase(l, node, replicaAt, &r->source);
    if (r->source.failed) return false;
    r->db = r->source.db ? r->source.db : l.item->db_handle;
    r->length = Base64StreamLengthFromImageResource(session, r->db, name.c_str(), B64_MODE_CRLF, 1);
    return true;
}

std::string UnidTail(const mime_conversion *c) {
    const size_t n = std::strlen(c->unid_text);
    return c->unid_text + (n > 8 ? n - 8 : 0);
}

// The data as Base64 text in the given line mode, from the buffer the encoder returns.
std::string EncodedData(mime_conversion *c, DBHANDLE db, const std::string &name, WORD mode) {
    DWORD length = 0;
    DWORD heap = 0;
    char *data = GenerateBase64streamFromImageResource(c->session, db, name.c_str(), nullptr, &length, &heap, "",
                                                       mode, 1, nullptr);
    if (!data) return "";
    std::string text(data, length);
    if (heap) delete[] data;
    else TavixDeallocatePtr(c->session, data);
    return text;
}

void WriteInPlace(mime_conversion *c, const record_storage *node, DBHANDLE db, const std::string &name,
                  const std::string &id, const char *kind, DWORD length) {
    mime_part_builder part(c, MIME_PART_BODY);
    part.Boundary("--%s\r\n", c->related_boundary);
    part.Headers("Content-Type: image/%s\r\nContent-ID: %s\r\nContent-Transfer-Encoding: base64\r\n\r\n", kind,
                 id.c_str());
    if (c->stream_flag || length <= MIME_IN_PLACE_BASE64_LIMIT) {
        part.BodyBytes(EncodedData(c, db, name, B64_MODE_CRLF));
        part.Append();
        return;
    }
    char file[64];
    std::snprintf(file, sizeof file, "mime%ld_%s", static_cast<long>(node->sequence), UnidTail(c).c_str());
    spill_file spill(file);
    if (!spill.file()) {
        c->status = ERR_NOEXIST;
        return;
    }
    DWORD written = 0;
    GenerateBase64streamFromImageResource(c->session, db, name.c_str(), spill.file(), &written, nullptr, "",
                                          B64_MODE_LF, 1, nullptr);
    if (const STATUS status = spill.Attach(c->item->Handle, file)) {
        c->status = static_cast<WORD>(status);
        return;
    }
    part.BodyInAttachment(file);
    part.Append();
}

void WriteJson(mime_conversion *c, DBHANDLE db, const std::string &name, const char *kind) {
    const char *le = c->line_end;
    if (!c->first_json_part) MimeWriteFormat(c, ",%s", le);
    MimeWriteFormat(c, " {%s \"contentType\":\"image\\/%s\",%s \"contentID\":\"<%s>\",%s", le, kind, le,
                    NameContentId(name).c_str(), le);
    MimeWriteFormat(c, " \"contentTransferEncoding\":\"base64\",%s \"data\":\"", le);
    std::fflush(c->out_file);
    DWORD written = 0;
    GenerateBase64streamFromImageResource(c->session, db, name.c_str(), c->out_file, &written, nullptr, "",
                                          B64_MODE_JSON, 1, nullptr);
    MimeWriteFormat(c, "\",%s \"boundary\":\"%s\"%s }", le, c->related_boundary, le);
}

}  // namespace

void WriteImageResourcePart(mime_conversion *c, const record_storage *node, related_walk *w) {
    resource_lookup lookup;
    lookup.item = c->item;
    lookup.collection = c->call->collection;
    lookup.db_slot = c->call->db_slot;
    lookup.marker_db = w->marker_note ? w->marker_db : NULLHANDLE;
    lookup.product = c->session->product_name;
    const std::string name = ImageResourceName(c->item, node);
    if (name.empty() || std::find(w->resources.begin(), w->resources.end(), name) != w->resources.end()) return;
    resource_part r;
    if (!FindResource(c->session, lookup, node, name, &r)) return;
    const char *kind = r.kind;
    const DBHANDLE db = r.db;
    const DWORD length = r.length;
    const bool json = c->json_mode && MimeFileTarget(c);
    if (!length && !json) return;
    // The renderer's "cid:" reference to the resource is made from its name the same way.
    const std::string id = "<" + NameContentId(name) + ">";
    switch (c->target) {
        case MIME_TARGET_IN_PLACE: WriteInPlace(c, node, db, name, id, kind, length); break;
        case MIME_TARGET_BUFFER: {
            if (c->part_number != 0 || length + c->out_used + kBufferReserve >= c->out_capacity) return;
            const std::string data = EncodedData(c, db, name, B64_MODE_CRLF);
            if (data.empty()) return;
            const char *le = c->line_end;
            MimeWriteFormat(c, "--%s%sContent-Type: image/%s%sContent-Transfer-Encoding: base64%sContent-ID: %s%s%s",
                            c->related_boundary, le, kind, le, le, id.c_str(), le, le);
            MimeHandlerFlush(c);
            MimeWrite(c, data);
            MimeHandlerFlush(c);
            break;
        }
        default:
            if (json) {
                WriteJson(c, db, name, kind);
            } else {
                const char *le = c->line_end;
                MimeWriteFormat(c, "--%s%sContent-Type: image/%s%sContent-Transfer-Encoding: base64%sContent-ID: %s%s%s",
                                c->related_boundary, le, kind, le, le, id.c_str(), le, le);
                std::fflush(c->out_file);
                DWORD written = 0;
                GenerateBase64streamFromImageResource(c->session, db, name.c_str(), c->out_file, &written, nullptr,
                                                      "", B64_MODE_LF, 1, nullptr);
            }
            std::fflush(c->out_file);
            break;
    }
    w->resources.push_back(name);
    MimeNoteContentId(c, NameContentId(name));
    ++w->part_counter;
    if (c->status) MimeRecordStatus(c, c->status);
}

bool ImageResourceAvailable(TavixRTItem *item, const record_storage *node, TavixCollection *collection, WORD dbSlot) {
    if (!item || !node) return false;
    resource_lookup lookup;
    lookup.item = item;
    lookup.collection = collection;
    lookup.db_slot = dbSlot;
    resource_part r;
    return FindResource(item->session, lookup, node, ImageResourceName(item, node), &r) && r.length != 0;
}
