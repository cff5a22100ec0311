// Copying a rich-text item into another item, record by record: the source's stored
// records go through the record writer in plain-copy mode into a new body that replaces
// the target's field. Between notes the font tables are merged and the OLE objects and
// attachments the records show are re-attached; doclinks that are numbers into the source
// note's link lists become self-contained links.
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/attachment_removal.h"
#include "toolkit/chunk/item_copy.h"
#include "toolkit/chunk/item_copy_support.h"
#include "toolkit/chunk/notelink_lookup.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/canonical.h"
#include "toolkit/records/record_writer.h"
#include "toolkit/session/pool.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/object.h"
#include "zvp/status.h"

namespace {

constexpr const char *kFileTag = "rtproc5";
constexpr STATUS kFailed = 257;
constexpr STATUS kNoMemory = 263;
constexpr WORD kErrorNotRichText = 20026;
constexpr WORD kErrorMemory = 20021;
constexpr DWORD kLinkFixed = 6;          // link by number: header and link number
constexpr DWORD kLinkExportFixed = 44;   // link with its NOTELINK
constexpr DWORD kResourceFixed = 28;
constexpr DWORD kNoteLinkSize = 40;
constexpr DWORD kOleFixed = 20;
constexpr DWORD kHotspotFixed = 16;
constexpr WORD kHotspotFile = 4, kHotspotFileOld = 10;
constexpr BYTE kMappedFaceLimit = 200;

void PutWord(BYTE *record, DWORD at, WORD value) {
    record[at] = static_cast<BYTE>(value);
    record[at + 1] = static_cast<BYTE>(value >> 8);
}

bool IsResourceRecord(WORD signature) {
    return signature == SIG_CD_RESOURCE || signature == SIG_CD_RESOURCE_FF71 || signature == SIG_CD_RESOURCE_FF78 ||
           signature == SIG_CD_BACKGROUNDRESOURCE;
}

// A word-form record of `length` bytes (rounded up to even) in a pooled block; the caller
// fills it from offset 4 and frees it. NULL without memory.
BYTE *NewRecord(ZADLsiSession *session, WORD signature, DWORD *length) {
    *length += *length & 1;
    BYTE *record = TavixAllocatePtr(session, __LINE__, kFileTag, static_cast<int>(*length), 1);
    if (record) {
        PutWord(record, 0, signature);
        PutWord(record, 2, static_cast<WORD>(*length));
    }
    return record;
}

STATUS WriteAndFree(item_copy_context *copy, BYTE *record, WORD signature, DWORD length) {
    const STATUS status = CopyCDUpdated(record, signature, length, copy->writer);
    TavixDeallocatePtr(copy->session, record);
    return status;
}

// A link by number becomes a link carrying its NOTELINK, followed by the link's texts. One
// whose number the source note does not resolve is written as it is.
STATUS WriteLink(item_copy_context *copy, const BYTE *link, DWORD length) {
    NOTELINK noteLink;
    const WORD number = RecordWord(link, length, 4);
    if (length < kLinkFixed || GetNotelinkUsingLinkID(copy->source->Handle, &noteLink, number, 1, 1))
        return CopyCDUpdated(link, SIG_CD_LINK, length, copy->writer);
    const DWORD tail = length - kLinkFixed;
    DWORD size = kLinkExportFixed + tail;
    BYTE *record = NewRecord(copy->session, SIG_CD_LINKEXPORT2, &size);
    if (!record) return kNoMemory;
    std::memcpy(record + 4, &noteLink, kNoteLinkSize);
    std::memcpy(record + kLinkExportFixed, link + kLinkFixed, tail);
    return WriteAndFree(copy, record, SIG_CD_LINKEXPORT2, size);
}

// A resource that points to a note by link number takes the NOTELINK in place of the
// number (flag 0x02 set). Returns false when the record is not such a resource or the
// number does not resolve (it is then written as it is).
bool ResolveResourceLink(item_copy_context *copy, const BYTE *resource, WORD signature, DWORD length,
                         STATUS *status) {
    if (!IsResourceRecord(signature) || length < kResourceFixed ||
        RecordWord(resource, length, 8) != CDRESOURCE_TYPE_NOTELINK ||
        (RecordWord(resource, length, 4) & CDRESOURCE_FLAGS_NOTELINKINLINE))
        return false;
    const DWORD hints = DWORD{RecordWord(resource, length, 14)} + RecordWord(resource, length, 16);
    const DWORD indexAt = kResourceFixed + hints;
    NOTELINK noteLink;
    if (indexAt + 2 > length ||
        GetNotelinkUsingLinkID(copy->source->Handle, &noteLink, RecordWord(resource, length, indexAt), 1, 1))
        return false;
    const DWORD stated = RecordWord(resource, length, 12);
    const DWORD tail = stated < length - indexAt - 2 ? stated : length - indexAt - 2;
    DWORD size = indexAt + kNoteLinkSize + tail;
    BYTE *record = NewRecord(copy->session, signature, &size);
    if (!record) {
        *status = kNoMemory;
        return true;
    }
    std::memcpy(record + 4, resource + 4, indexAt - 4);
    PutWord(record, 4, static_cast<WORD>(RecordWord(resource, length, 4) | CDRESOURCE_FLAGS_NOTELINKINLINE));
    std::memcpy(record + indexAt, &noteLink, kNoteLinkSize);
    std::memcpy(record + indexAt + kNoteLinkSize, resource + indexAt + 2, tail);
    *status = WriteAndFree(copy, record, signature, size);
    return true;
}

// A private file in the temporary directory, removed with the object.
class ScratchFile {
public:
    ScratchFile() : path_(std::string(temp_directory) + "ZVXXXXXX") {
        const int fd = mkstemp(path_.data());
        if (fd < 0) path_.clear();
        else close(fd);
    }
    ~ScratchFile() {
        if (!path_.empty()) unlink(path_.c_str());
    }
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;
    const char *path() const { return path_.empty() ? nullptr : path_.c_str(); }

private:
    std::string path_;
};

// The OLE object an OLE begin record names, extracted from the source note and attached to
// the target's under the same name. The name travels only as the object's name: the bytes
// pass through a private file of the toolkit's own. An object the source does not hold is
// passed over.
STATUS ReattachOleObject(item_copy_context *copy, const std::string &name) {
    if (name.empty()) return NOERROR;
    ScratchFile file;
    if (!file.path()) return kFailed;
    STATUS status = NSFNoteExtractOLE2Object(copy->source->Handle, name.c_str(), file.path());
    if (status == ERR_ITEM_NOT_FOUND) return NOERROR;
    if (!status) status = NSFNoteAttachOLE2Object(copy->target->Handle, name.c_str(), file.path());
    return status;
}

// The attachment a file hotspot names, copied from the source note to the target's.
STATUS ReattachFile(item_copy_context *copy, const std::string &name) {
    if (name.empty()) return NOERROR;
    BLOCKID item{};
    FILEOBJECT object{};
    STATUS status = FindAttachmentItem(copy->source->Handle, name.c_str(), static_cast<WORD>(name.size()), &item,
                                       &object);
    if (status == ERR_ITEM_NOT_FOUND) return NOERROR;
    if (status) return status;
    ScratchFile file;
    if (!file.path()) return kFailed;
    status = NSFNoteExtractFile(copy->source->Handle, item, file.path(), nullptr);
    if (!status)
        status = NSFNoteAttachFile(copy->target->Handle, ITEM_NAME_ATTACHMENT, 5, file.path(), name.c_str(),
                                   COMPRESS_NONE);
    return status;
}

// What a record shows that must follow it to another note: the OLE object's or the
// attached file's name; 0 for neither.
char ShownObject(const BYTE *record, WORD signature, DWORD length, std::string *name) {
    if (signature == SIG_CD_OLEBEGIN && length >= kOleFixed) {
        const DWORD stated = RecordWord(record, length, 14);
        name->assign(reinterpret_cast<const char *>(record + kOleFixed),
                     stated < length - kOleFixed ? stated : length - kOleFixed);
        return 'O';
    }
    if ((signature == SIG_CD_HOTSPOTBEGIN || signature == SIG_CD_V4HOTSPOTBEGIN) && length > kHotspotFixed &&
        (RecordWord(record, length, 4) == kHotspotFile || RecordWord(record, length, 4) == kHotspotFileOld)) {
        const char *data = reinterpret_cast<const char *>(record + kHotspotFixed);
        name->assign(data, strnlen(data, length - kHotspotFixed));
        return 'F';
    }
    return 0;
}

bool SameItem(const TavixRTItem *a, const TavixRTItem *b) {
    return a->Handle == b->Handle && a->item_name && b->item_name && strcasecmp(a->item_name, b->item_name) == 0;
}

}  // namespace

BYTE *ConvertCopiedRecord(TavixRTItem *item, const char *record, WORD signature, DWORD *length, STATUS *status,
                          WORD *detail) {
    *status = NOERROR;
    if (!PrepareConversionBuffers(item, false)) {
        if (!GlobalSuppressMessages) TavixPostMessage("ORVIN: Memory allocation error");
        *detail = kErrorMemory;
        *status = ERR_MEMORY;
        return nullptr;
    }
    const DWORD stored = *length;
    BYTE *native = item->ConvertFromCanonicalData(reinterpret_cast<const BYTE *>(record), signature, length);
    if (!native)
        AddInLogMessageText("%s: Rich text record of type %d and length %ld is too long to copy and was left out", 0,
                            item->session ? item->session->product_name : "", static_cast<int>(signature),
                            static_cast<long>(stored));
    return native;
}

void MapTextFace(ZADLsiSession *session, BYTE *record, WORD signature, DWORD length) {
    const _internal_SESS *map = session->priv;
    if (signature != SIG_CD_TEXT || length < 8 || !map->face_map_marker) return;
    const BYTE face = record[4];
    if (face < FONT_FACE_FIRST_TABLE) return;
    const WORD entries = map->face_map_marker < FONT_FACE_MAP_SIZE ? map->face_map_marker : FONT_FACE_MAP_SIZE;
    for (WORD i = 0; i < entries; ++i) {
        if (map->face_map_from[i] == face && map->face_map_to[i] < kMappedFaceLimit) {
            record[4] = map->face_map_to[i];
            return;
        }
    }
}

STATUS BeginItemCopy(item_copy_context *copy, TavixRTItem *source, TavixRTItem *target, DWORD sameNote) {
    if (!source || !target || !source->Handle || !target->Handle || !target->priv || !target->session ||
        !target->item_name)
        return kFailed;
    copy->session = target->session;
    copy->source = source;
    copy->target = target;
    copy->same_note = sameNote;
    if (!sameNote) target->MergeFontTables(source->Handle);
    copy->writer = reinterpret_cast<writer_context *>(
        TavixAllocatePtr(copy->session, __LINE__, kFileTag, static_cast<int>(sizeof(writer_context)), 1));
    if (!copy->writer) return kNoMemory;
    writer_context *w = copy->writer;
    w->session = copy->session;
    w->skip_structure_checks = 1;
    w->note = target->Handle;
    w->item_name = target->item_name;
    w->item = target;
    const STATUS status = CreateBodyItem(w);
    if (status) FinishItemCopy(copy, status, false);
    return status;
}

STATUS CopySourceItems(item_copy_context *copy, CDRECORDCALLBACK callback) {
    TavixRTItem *source = copy->source;
    if (!source->item_name) return NOERROR;
    const WORD nameLength = static_cast<WORD>(strnlen(source->item_name, MAXITEMNAME));
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    STATUS status = NSFItemInfo(source->Handle, source->item_name, nameLength, &item, &type, &value, &length);
    while (status == NOERROR) {
        if (type != TYPE_COMPOSITE) {
            source->last_error = kErrorNotRichText;
            return kFailed;
        }
        status = EnumCompositeBuffer(value, length, callback, copy);
        if (status) break;
        const BLOCKID previous = item;
        status =
            NSFItemInfoNext(source->Handle, previous, source->item_name, nameLength, &item, &type, &value, &length);
    }
    return status == ERR_ITEM_NOT_FOUND || status == 1540 ? NOERROR : status;
}

STATUS FinishItemCopy(item_copy_context *copy, STATUS status, bool removeOld) {
    TavixRTItem *target = copy->target;
    writer_context *w = copy->writer;
    if (!status && w) {
        StoreBodyItem(w);
        const char *name = target->item_name;
        const WORD nameLength = static_cast<WORD>(strnlen(name, MAXITEMNAME));
        if (target->NoteHasItem()) {
            // What the old field shows goes with it, unless the copy is of the field itself.
            if (removeOld && !SameItem(copy->source, target)) RemoveAttachmentsFromItem(target);
            status = NSFItemDelete(target->Handle, name, nameLength);
            if (status == ERR_ITEM_NOT_FOUND) status = NOERROR;
        }
        if (!status && target->priv->output_body) status = SaveBodyItems(target->priv->output_body, target);
    }
    if (body_context *body = target->priv->output_body) {
        CleanupBodyContext(copy->session, body);
        TavixDeallocatePtr(copy->session, body);
        target->priv->output_body = nullptr;
    }
    if (w) {
        if (status) CleanupBodyItems(w, 0);
        TavixDeallocatePtr(copy->session, w);
        copy->writer = nullptr;
    }
    return status;
}

STATUS CopyRTItem_OneCDRecord(char *record, WORD signature, DWORD length, void *context) {
    auto *copy = static_cast<item_copy_context *>(context);
    ++copy->records;
    STATUS status = NOERROR;
    BYTE *native = ConvertCopiedRecord(copy->target, record, signature, &length, &status, &copy->writer->detail_code);
    if (!native) {
        if (status) copy->target->last_error = kErrorMemory;
        return status;
    }
    std::string shown;
    const char kind = copy->same_note ? 0 : ShownObject(native, signature, length, &shown);
    if (signature == SIG_CD_LINK) {
        status = WriteLink(copy, native, length);
    } else if (!ResolveResourceLink(copy, native, signature, length, &status)) {
        if (!copy->same_note) MapTextFace(copy->session, native, signature, length);
        status = CopyCDUpdated(native, signature, length, copy->writer);
    }
    if (status) return status;
    if (kind == 'O') return ReattachOleObject(copy, shown);
    if (kind == 'F') return ReattachFile(copy, shown);
    return NOERROR;
}

STATUS CopyRTItem(TavixRTItem *source, TavixRTItem *target, DWORD sameNote) {
    item_copy_context copy{};
    STATUS status = BeginItemCopy(&copy, source, target, sameNote);
    if (status) return status;
    status = CopySourceItems(&copy, CopyRTItem_OneCDRecord);
    return FinishItemCopy(&copy, status, true);
}
