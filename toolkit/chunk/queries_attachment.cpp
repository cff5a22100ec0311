// Questions about the attached files of a part, read from its file hotspots and storage
// links: a file's stored or shown name (12), its MD5 digest (79), the total size of the
// files (66) or of their stored objects (70), a file's dates (65) and its compression
// (85). Answers go to the session places the chunk properties read.
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/graphic_records.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/encode/md5.h"
#include "zvp/status.h"

using namespace graphic_records;

namespace {

enum : WORD { kFileName = 12, kAttachmentMD5 = 79, kFileDate = 65, kFileSize = 66, kStoredSize = 70, kCompression = 85 };
constexpr DWORD kOriginalName = 2621;
constexpr DWORD kCreated = 2627;
constexpr DWORD kStorageFile = 6;
constexpr WORD kUnknownCompression = 99;

DBHANDLE Db(const chunk_context *c) {
    const TavixRTItem *item = c->chunk ? c->chunk->item : nullptr;
    return item ? item->db_handle : NULLHANDLE;
}

void Put(char *area, const std::string &text) { std::snprintf(area, ZV_SCRATCH_SIZE, "%s", text.c_str()); }

// 12: the name of the first file hotspot or storage link.
STATUS FileName(chunk_context *c, chunk_record *r) {
    if (c->found) return NOERROR;
    char *out = c->session->scratch1;
    const FileHotspot file = ReadFileHotspot(r->data, r->signature, r->length);
    if (file.is_file) {
        if (!file.data_length) {
            out[0] = 0;
            return NOERROR;
        }
        Put(out, c->p1 == kOriginalName && file.has_shown ? file.shown : file.stored);
        c->found = 1;
        return NOERROR;
    }
    if (r->signature != SIG_CD_STORAGELINK || !c->node) return NOERROR;
    const WORD type = RecordWord(r->data, r->length, 4);
    const std::string name = StorageLinkName(c->node);
    if ((type == kStorageAttachment || type == kStorageFile) && !name.empty()) {
        Put(out, name);
        c->found = 1;
    } else {
        out[0] = 0;
    }
    return NOERROR;
}

// 79: the digest of the first file hotspot's attachment.
STATUS AttachmentMD5(chunk_context *c, chunk_record *r) {
    if (c->found) return NOERROR;
    const FileHotspot file = ReadFileHotspot(r->data, r->signature, r->length);
    if (!file.is_file) return NOERROR;
    if (!file.data_length) {
        c->session->scratch1[0] = 0;
        return NOERROR;
    }
    c->found = 1;
    Put(c->session->scratch2, file.stored);
    return MD5HashFromAttachment(c->writer.note, c->session->scratch1, c->session->scratch2, nullptr);
}

// 66 and 70: sizes added up over the part, in the third scratch string.
STATUS FileSize(chunk_context *c, chunk_record *r) {
    const FileHotspot file = ReadFileHotspot(r->data, r->signature, r->length);
    if (!file.is_file || !file.data_length) return NOERROR;
    DWORD size = 0;
    if (FileSizeFromInternal(Db(c), c->writer.note, file.stored.c_str(), &size, c->action == kStoredSize ? 1 : 0))
        size = 0;
    char *out = c->session->scratch3;
    const long total = std::strtol(out, nullptr, 10) + static_cast<long>(size);
    std::snprintf(out, ZV_SCRATCH_SIZE, "%ld", total);
    return NOERROR;
}

// 65: the first file hotspot's created or modified time, in the session's private block.
STATUS FileDate(chunk_context *c, chunk_record *r) {
    if (c->found) return NOERROR;
    const FileHotspot file = ReadFileHotspot(r->data, r->signature, r->length);
    if (!file.is_file || !file.data_length) return NOERROR;
    c->found = 1;
    TIMEDATE *when = &c->session->priv->action_datetime;
    const STATUS status = FileTimeDatesSizeFromInternal(c->writer.note, file.stored.c_str(),
                                                        c->p1 == kCreated ? when : nullptr,
                                                        c->p1 == kCreated ? nullptr : when, nullptr);
    return status == CHUNK_STATUS_DONE ? NOERROR : status;
}

// 85: the compression of the part's last file hotspot.
STATUS Compression(chunk_context *c, chunk_record *r) {
    if (r->signature != SIG_CD_HOTSPOTBEGIN && r->signature != SIG_CD_V4HOTSPOTBEGIN) return NOERROR;
    char *out = c->session->scratch1;
    Put(out, "Unknown");
    const FileHotspot file = ReadFileHotspot(r->data, r->signature, r->length);
    if (!file.is_file || !file.data_length) return NOERROR;
    WORD type = kUnknownCompression;
    const std::string &name = c->p1 == kOriginalName && file.has_shown ? file.shown : file.stored;
    if (FileCompressionFromInternal(Db(c), c->writer.note, name.c_str(), &type)) type = kUnknownCompression;
    static const char *const kNames[] = {"None", "Huffman", "LZ1", "Huffman recompressed"};
    if (type < std::size(kNames)) Put(out, kNames[type]);
    return NOERROR;
}

STATUS AttachmentRecord(chunk_context *c, chunk_record *r) {
    switch (c->action) {
    case kFileName: return FileName(c, r);
    case kAttachmentMD5: return AttachmentMD5(c, r);
    case kFileSize:
    case kStoredSize: return FileSize(c, r);
    case kFileDate: return FileDate(c, r);
    case kCompression: return Compression(c, r);
    default: return NOERROR;
    }
}

}  // namespace

const chunk_action_hooks kAttachmentQueryActions = {nullptr, nullptr, AttachmentRecord, nullptr};
