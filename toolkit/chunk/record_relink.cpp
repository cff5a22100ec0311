// Making copied records valid in another note: doclinks and note resources stored as
// numbers into the source note's link lists become self-contained, and the OLE objects and
// attachments the records show are attached again to the target note, or, for a target
// that is never saved, shared with the source note so that nothing is written.
#include "toolkit/chunk/record_relink.h"

#include <unistd.h>

#include <cstring>

#include "toolkit/chunk/notelink_lookup.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/output_files/path_calls.h"
#include "toolkit/records/record_writer.h"
#include "toolkit/session/pool.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/object.h"
#include "zvp/status.h"

namespace {

constexpr const char *kFileTag = "relink";
constexpr STATUS kFailed = 257;
constexpr STATUS kNoMemory = 263;
constexpr WORD kErrorMemory = 20021;
constexpr DWORD kLinkFixed = 6;          // link by number: header and link number
constexpr DWORD kLinkExportFixed = 44;   // link with its NOTELINK
constexpr DWORD kResourceFixed = 28;
constexpr DWORD kNoteLinkSize = 40;
constexpr DWORD kOleFixed = 20;
constexpr DWORD kHotspotFixed = 16;
constexpr WORD kHotspotFile = 4, kHotspotFileOld = 10;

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
BYTE *NewRecord(const relink_source &from, WORD signature, DWORD *length) {
    *length += *length & 1;
    BYTE *record = TavixAllocatePtr(from.session, __LINE__, kFileTag, static_cast<int>(*length), 1);
    if (record) {
        PutWord(record, 0, signature);
        PutWord(record, 2, static_cast<WORD>(*length));
    }
    return record;
}

STATUS NoMemory(const relink_source &from) {
    if (!GlobalSuppressMessages) TavixPostMessage("ORVIN: Memory allocation error");
    if (from.writer) from.writer->detail_code = kErrorMemory;
    return kNoMemory;
}

STATUS WriteAndFree(const relink_source &from, BYTE *record, WORD signature, DWORD length) {
    const STATUS status = CopyCDUpdated(record, signature, length, from.writer);
    TavixDeallocatePtr(from.session, record);
    return status;
}

// A private file in the temporary directory, removed with the object.
class ScratchFile {
public:
    ScratchFile() : path_(std::string(temp_directory) + "ZVXXXXXX") {
        const int fd = zvfiles::MakePrivateFile(path_);
        if (fd < 0) path_.clear();
        else close(fd);
    }
    ~ScratchFile() {
        if (!path_.empty()) zvfiles::RemoveName(path_);
    }
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;
    const char *path() const { return path_.empty() ? nullptr : path_.c_str(); }

private:
    std::string path_;
};

// Names of objects are names, never paths.
bool SafeObjectName(const std::string &name) {
    return name.find_first_of("/\\") == std::string::npos && name.find("..") == std::string::npos;
}

// The source's attachment item copied into a target that is never saved: the copy names
// the source's object, which is valid only within the one database.
STATUS ShareObject(const relink_source &from, BLOCKID item) {
    DBID source{}, target{};
    if (NSFDbIDGet(NoteDatabase(from.source), &source) != NOERROR ||
        NSFDbIDGet(NoteDatabase(from.target), &target) != NOERROR ||
        std::memcmp(&source, &target, sizeof source) != 0)
        return ERR_INVALID_OBJECT;
    return NSFItemCopy(from.target, item);
}

STATUS ReattachOle(const relink_source &from, const std::string &name) {
    if (from.share_objects) {
        BLOCKID item{};
        const STATUS found =
            FindAttachmentItem(from.source, name.c_str(), static_cast<WORD>(name.size()), &item, nullptr);
        if (found == ERR_ITEM_NOT_FOUND) return NOERROR;
        return found ? found : ShareObject(from, item);
    }
    ScratchFile file;
    if (!file.path()) return kFailed;
    STATUS status = NSFNoteExtractOLE2Object(from.source, name.c_str(), file.path());
    if (status == ERR_ITEM_NOT_FOUND) return from.strict ? status : NOERROR;
    if (!status) status = NSFNoteAttachOLE2Object(from.target, name.c_str(), file.path());
    return status;
}

STATUS ReattachFile(const relink_source &from, const std::string &name) {
    BLOCKID item{};
    FILEOBJECT object{};
    STATUS status =
        FindAttachmentItem(from.source, name.c_str(), static_cast<WORD>(name.size()), &item, &object);
    if (status == ERR_ITEM_NOT_FOUND) return from.strict && !from.share_objects ? status : NOERROR;
    if (status) return status;
    if (from.share_objects) return ShareObject(from, item);
    ScratchFile file;
    if (!file.path()) return kFailed;
    status = NSFNoteExtractFile(from.source, item, file.path(), nullptr);
    if (!status)
        status =
            NSFNoteAttachFile(from.target, ITEM_NAME_ATTACHMENT, 5, file.path(), name.c_str(), COMPRESS_NONE);
    return status;
}

}  // namespace

STATUS RelinkLink(const relink_source &from, const BYTE *link, DWORD length) {
    NOTELINK noteLink;
    const WORD number = RecordWord(link, length, 4);
    if (length < kLinkFixed) return CopyCDUpdated(link, SIG_CD_LINK, length, from.writer);
    if (const STATUS status = GetNotelinkUsingLinkID(from.source, &noteLink, number, from.links, from.form_links))
        return from.strict ? status : CopyCDUpdated(link, SIG_CD_LINK, length, from.writer);
    const DWORD tail = length - kLinkFixed;
    DWORD size = kLinkExportFixed + tail;
    BYTE *record = NewRecord(from, SIG_CD_LINKEXPORT2, &size);
    if (!record) return NoMemory(from);
    std::memcpy(record + 4, &noteLink, kNoteLinkSize);
    std::memcpy(record + kLinkExportFixed, link + kLinkFixed, tail);
    return WriteAndFree(from, record, SIG_CD_LINKEXPORT2, size);
}

bool IsResourceByNumber(const BYTE *record, WORD signature, DWORD length) {
    return IsResourceRecord(signature) && length >= kResourceFixed &&
           RecordWord(record, length, 8) == CDRESOURCE_TYPE_NOTELINK &&
           !(RecordWord(record, length, 4) & CDRESOURCE_FLAGS_NOTELINKINLINE);
}

bool RelinkResource(const relink_source &from, const BYTE *resource, WORD signature, DWORD length, STATUS *status) {
    if (!IsResourceByNumber(resource, signature, length)) return false;
    const DWORD hints = DWORD{RecordWord(resource, length, 14)} + RecordWord(resource, length, 16);
    const DWORD indexAt = kResourceFixed + hints;
    NOTELINK noteLink;
    if (indexAt + 2 > length) return false;
    if (const STATUS found =
            GetNotelinkUsingLinkID(from.source, &noteLink, RecordWord(resource, length, indexAt), from.links,
                                   from.form_links)) {
        if (!from.strict) return false;
        *status = found;
        return true;
    }
    const DWORD stated = RecordWord(resource, length, 12);
    const DWORD tail = stated < length - indexAt - 2 ? stated : length - indexAt - 2;
    DWORD size = indexAt + kNoteLinkSize + tail;
    BYTE *record = NewRecord(from, signature, &size);
    if (!record) {
        *status = NoMemory(from);
        return true;
    }
    std::memcpy(record + 4, resource + 4, indexAt - 4);
    PutWord(record, 4, static_cast<WORD>(RecordWord(resource, length, 4) | CDRESOURCE_FLAGS_NOTELINKINLINE));
    std::memcpy(record + indexAt, &noteLink, kNoteLinkSize);
    std::memcpy(record + indexAt + kNoteLinkSize, resource + indexAt + 2, tail);
    *status = WriteAndFree(from, record, signature, size);
    return true;
}

char ShownObject(const BYTE *record, WORD signature, DWORD length, std::string *name) {
    if (signature == SIG_CD_OLEBEGIN && length >= kOleFixed) {
        const DWORD stated = RecordWord(record, length, 14);
        name->assign(reinterpret_cast<const char *>(record + kOleFixed),
                     stated < length - kOleFixed ? stated : length - kOleFixed);
        return RELINK_OLE;
    }
    if ((signature == SIG_CD_HOTSPOTBEGIN || signature == SIG_CD_V4HOTSPOTBEGIN) && length > kHotspotFixed &&
        (RecordWord(record, length, 4) == kHotspotFile || RecordWord(record, length, 4) == kHotspotFileOld)) {
        const char *data = reinterpret_cast<const char *>(record + kHotspotFixed);
        name->assign(data, strnlen(data, length - kHotspotFixed));
        return RELINK_FILE;
    }
    return RELINK_NONE;
}

STATUS ReattachObject(const relink_source &from, char kind, const std::string &name) {
    if (kind == RELINK_NONE || name.empty()) return NOERROR;
    // A shared object is looked up by its name and nothing is written under it: any name
    // will do. One attached again takes the name as its own, which must then be plain.
    if (!from.share_objects && !SafeObjectName(name)) {
        AddInLogMessageText("%s: An object whose name is not a plain name was not attached again", 0,
                            from.session ? from.session->product_name : "");
        return from.strict ? ERR_ITEM_NOT_FOUND : NOERROR;
    }
    return kind == RELINK_OLE ? ReattachOle(from, name) : ReattachFile(from, name);
}
