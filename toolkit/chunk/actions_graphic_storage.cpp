// Where a picture's data is kept and what becomes of it: where it is stored (67), moved
// between the body and an attached file (68), old bitmaps turned into GIF image records
// (2807), and the part's first picture written to a file (2367).
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/graphic_records.h"
#include "toolkit/encode/images.h"
#include "toolkit/records/cd_storage.h"
#include "toolkit/records/record_output.h"
#include "zvp/addin.h"
#include "zvp/status.h"

using namespace graphic_records;

namespace {

enum : WORD { kStorageGet = 67, kStorageSet = 68, kExportGraphic = 2367, kConvertBitmaps = 2807 };

TavixRTItem *Item(const chunk_context *c) { return c->chunk ? c->chunk->item : nullptr; }

bool Stops(WORD s) { return s == SIG_CD_GRAPHIC || s == SIG_CD_TEXT || s == SIG_CD_HOTSPOTEND; }

// The first record after a graphic that tells where its picture lies.
const record_storage *StorageRecord(const record_storage *from, bool withExt) {
    for (const record_storage *n = from; n; n = n->next) {
        const WORD s = n->signature;
        if (s == SIG_CD_STORAGELINK || s == SIG_CD_IMAGESEGMENT || s == SIG_CD_BITMAPSEGMENT || Stops(s) ||
            IsResourceLink(s) || (withExt && s == SIG_CD_IMAGEEXT))
            return n;
    }
    return nullptr;
}

// 67: where the first graphic's picture is kept, in the first scratch string.
STATUS StorageGet(chunk_context *c, chunk_record *r) {
    if (c->found || r->signature != SIG_CD_GRAPHIC || !c->node) return NOERROR;
    c->found = 1;
    const record_storage *n = StorageRecord(c->node->next, false);
    const char *answer = "Undetermined";
    if (!n || Stops(n->signature)) {
        answer = "Undetermined";
    } else if (IsSharedImageLink(n)) {
        answer = ResourceFormula(n) ? "Image Resource (formula)" : "Image Resource";
    } else if (n->signature == SIG_CD_IMAGESEGMENT || n->signature == SIG_CD_BITMAPSEGMENT) {
        answer = "Inline";
    } else if (n->signature == SIG_CD_STORAGELINK) {
        const WORD type = NodeWord(n, 4);
        answer = type == kStorageAttachment ? "Storage Link Attachment" : type == kStorageURL ? "Storage Link URL"
                                                                                             : "Storage Link";
    } else {
        answer = "Unknown";
    }
    std::snprintf(c->session->scratch1, ZV_SCRATCH_SIZE, "%s", answer);
    return NOERROR;
}

// The restored records are walked next: they take the storage link's place in the
// sequence so that the walk copies them.
void NumberRestored(record_storage *graphic, record_storage *link) {
    for (record_storage *n = graphic->next; n && n != link; n = n->next)
        if (!n->sequence) n->sequence = link->sequence;
}

// 68 "inline": a picture kept in an attached file comes back into the body.
STATUS Restore(chunk_context *c, chunk_record *r) {
    record_storage *graphic = c->node;
    auto *link = const_cast<record_storage *>(StorageRecord(graphic->next, true));
    if (!link || link->signature != SIG_CD_STORAGELINK || NodeWord(link, 4) != kStorageAttachment) return NOERROR;
    const std::string name = StorageLinkName(link);
    std::snprintf(c->session->scratch2, ZV_SCRATCH_SIZE, "%s", name.c_str());
    const STATUS status = ConvertCDStorageToCDRecords(c->writer.note, c->session->scratch2, link, 1);
    if (status) return status;
    NumberRestored(graphic, link);
    r->length = 0;  // the restored records hold the graphic
    link->flags |= RECORD_FLAG_REMOVE;
    if (link->next && link->next->signature == SIG_CD_BITMAPHEADER) link->next->flags |= RECORD_FLAG_REMOVE;
    return NOERROR;
}

bool MovesToStorage(WORD s) {
    return s == SIG_CD_IMAGEHEADER || s == SIG_CD_IMAGESEGMENT || s == SIG_CD_IMAGEEXT || s == SIG_CD_BITMAPHEADER ||
           s == SIG_CD_BITMAPSEGMENT || s == SIG_CD_WINMETAHEADER || s == SIG_CD_METAFILE_OLD;
}

// 68 "storage": a picture held in the body goes into an attached file; the converter
// writes the graphic, a storage link and a bitmap header giving the size in its place.
STATUS Store(chunk_context *c, chunk_record *r) {
    record_storage *graphic = c->node;
    const record_storage *first = StorageRecord(graphic->next, true);
    if (!first || (first->signature != SIG_CD_IMAGESEGMENT && first->signature != SIG_CD_BITMAPSEGMENT &&
                   first->signature != SIG_CD_IMAGEEXT))
        return NOERROR;
    record_storage *last = graphic;
    for (record_storage *n = graphic->next; n && MovesToStorage(n->signature); n = n->next) {
        // The picture's own bitmap header goes too: the converter writes the one that
        // stays with the storage link.
        n->flags |= RECORD_FLAG_REMOVE;
        if (n->signature == SIG_CD_BITMAPHEADER) c->found = 1;
        last = n;
    }
    record_output out = WriterOutput(&c->writer);
    const STATUS status = ConvertCDRecordsToCDStorage(c->session, c->writer.note, graphic, last, &out);
    if (!status) r->length = 0;
    return status;
}

STATUS StorageSet(chunk_context *c, chunk_record *r) {
    record_storage *node = c->node;
    if (node && (node->flags & RECORD_FLAG_REMOVE)) {
        r->length = 0;
        return NOERROR;
    }
    if (r->signature != SIG_CD_GRAPHIC || !node || !c->str1) return NOERROR;
    if (strcasecmp(c->str1, "inline") == 0) return Restore(c, r);
    if (strcasecmp(c->str1, "storage") == 0) return Store(c, r);
    return NOERROR;
}

// 2807: a bitmap becomes GIF image records; its own records go.
STATUS ConvertBitmap(chunk_context *c, chunk_record *r) {
    const WORD s = r->signature;
    if (s == SIG_CD_BITMAPSEGMENT || s == SIG_CD_COLORTABLE || s == SIG_CD_PATTERNTABLE ||
        s == SIG_CD_TRANSPARENTTABLE) {
        r->length = 0;
        return NOERROR;
    }
    record_storage *node = c->node;
    if (s != SIG_CD_BITMAPHEADER || !node) return NOERROR;
    if (node->prev && node->prev->signature == SIG_CD_STORAGELINK) return NOERROR;
    record_output out = WriterOutput(&c->writer);
    const STATUS status = GenerateGIFRecordsFromBitmapRecords(Item(c), node, &out);
    if (status) {
        AddInLogMessageText("Unable to convert bitmap graphic", status);
        return status;
    }
    r->length = 0;
    return NOERROR;
}

bool ContainsNoCase(const std::string &text, const char *part) {
    const size_t n = std::strlen(part);
    for (size_t i = 0; i + n <= text.size(); ++i)
        if (strncasecmp(text.c_str() + i, part, n) == 0) return true;
    return false;
}

// The file name of an export: the path as it is when it names an image file, else the path
// (or the item's import/export file before its ".cd") with the image's extension.
std::string ExportName(const chunk_context *c, bool bitmap, WORD imageType) {
    std::string path = c->str1 ? c->str1 : "";
    const bool named = bitmap ? ContainsNoCase(path, ".gif")
                              : ContainsNoCase(path, ".gif") || ContainsNoCase(path, ".jpg") ||
                                    ContainsNoCase(path, ".jpeg") || ContainsNoCase(path, ".png");
    if (named) return path;
    if (path.empty()) {
        const TavixRTItem *item = Item(c);
        path = item && item->ImportExportFile ? item->ImportExportFile : "default.cd";
        for (size_t i = 0; i + 3 <= path.size(); ++i) {
            if (strncasecmp(path.c_str() + i, ".cd", 3) == 0) {
                path.resize(i);
                break;
            }
        }
    }
    const char *extension = bitmap || imageType == CDIMAGETYPE_GIF ? "gif" : imageType == CDIMAGETYPE_JPEG ? "jpg"
                                                                                                        : "png";
    return path + "." + extension;
}

// 2367: the part's first picture written to a file.
STATUS Export(chunk_context *c, chunk_record *r) {
    if (c->found || !c->node) return NOERROR;
    const WORD s = r->signature;
    if (s != SIG_CD_IMAGEHEADER && s != SIG_CD_BITMAPHEADER) return NOERROR;
    c->found = 1;
    const bool bitmap = s == SIG_CD_BITMAPHEADER;
    const std::string name = ExportName(c, bitmap, RecordWord(r->data, r->length, 8));
    return bitmap ? GenerateGIFFileFromBitmapRecords(Item(c), name.c_str(), c->node)
                  : GenerateGraphicFileFromCDRecords(Item(c), name.c_str(), c->node);
}

STATUS StorageRecordHook(chunk_context *c, chunk_record *r) {
    switch (c->action) {
    case kStorageGet: return StorageGet(c, r);
    case kStorageSet: return StorageSet(c, r);
    case kConvertBitmaps: return ConvertBitmap(c, r);
    case kExportGraphic: return Export(c, r);
    default: return NOERROR;
    }
}

}  // namespace

const chunk_action_hooks kGraphicStorageActions = {nullptr, nullptr, StorageRecordHook, nullptr};
