// The CD files the toolkit writes (a 16-bit word 1, then canonical records), and the
// document import and export steps, which this build does not offer. A CD file is written
// whole: it is put under its name only when every byte is in it, and a write that fails
// leaves the earlier file of the name as it was and is said by its cause.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "toolkit/api/rtitem.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/encode/image_headers.h"
#include "toolkit/output_files/caller_output.h"
#include "toolkit/output_files/whole_file.h"
#include "toolkit/session/input_files.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/ods.h"
#include "zvp/status.h"

namespace {

constexpr STATUS kFailed = 257;
constexpr WORD kNotRichText = 20026;  // the item's last error for a value that is not rich text
constexpr long kLargestTemplate = 16L * 1024 * 1024;

struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool ReadWhole(FILE *f, std::vector<BYTE> *out) {
    if (fseek(f, 0, SEEK_END) != 0) return false;
    long size = ftell(f);
    if (size < 0 || size > kLargestTemplate || fseek(f, 0, SEEK_SET) != 0) return false;
    out->resize(size_t(size));
    return fread(out->data(), 1, out->size(), f) == out->size();
}

// A canonical record: its fixed part from the native struct, the length patched in.
template <class T>
std::vector<BYTE> CanonicalRecord(WORD signature, WORD odsType, const T &native, const BYTE *tail, size_t tailLength) {
    std::vector<BYTE> out(ODSLength(odsType) + tailLength);
    void *at = out.data();
    ODSWriteMemory(&at, odsType, &native, 1);
    ZVPCDWriteHeader(out.data(), signature, DWORD(out.size()), FALSE);
    if (tailLength) std::memcpy(static_cast<BYTE *>(at), tail, tailLength);
    if (out.size() & 1) out.push_back(0);
    return out;
}

// Writes the composite value without its type word; 257 for a value of another type.
STATUS WriteCompositeValue(FILE *file, BLOCKID value, DWORD length) {
    const BYTE *bytes = OSLockBlock(BYTE, value);
    if (!bytes || length < 2) {
        if (bytes) OSUnlockBlock(value);
        return kFailed;
    }
    WORD type;
    std::memcpy(&type, bytes, 2);
    STATUS status = type == TYPE_COMPOSITE ? 0 : kFailed;
    if (!status && fwrite(bytes + 2, 1, length - 2, file) != length - 2) status = kFailed;
    OSUnlockBlock(value);
    return status;
}

// The word 1, the value of "$Fonts" and the values of the item, each without its type word.
STATUS WriteItemValues(TavixRTItem *item, FILE *file) {
    const WORD one = 1;
    if (fwrite(&one, 1, sizeof one, file) != sizeof one) return kFailed;
    BLOCKID current, value;
    DWORD length = 0;
    STATUS status = NSFItemInfo(item->Handle, "$Fonts", 6, &current, nullptr, &value, &length);
    if (status == NOERROR) {
        if ((status = WriteCompositeValue(file, value, length))) return status;
    } else if (status != ERR_ITEM_NOT_FOUND) {
        return status & ERR_MASK;
    }
    const char *name = item->item_name;
    const WORD nameLength = WORD(strnlen(name, 0xFFFF));
    WORD type = 0;
    status = NSFItemInfo(item->Handle, name, nameLength, &current, &type, &value, &length);
    while (status == NOERROR) {
        if (type != TYPE_COMPOSITE) {
            item->last_error = kNotRichText;
            return kFailed;
        }
        if ((status = WriteCompositeValue(file, value, length))) return status;
        BLOCKID previous = current;
        status = NSFItemInfoNext(item->Handle, previous, name, nameLength, &current, &type, &value, &length);
    }
    return status == ERR_ITEM_NOT_FOUND ? 0 : status;
}

// Ends a CD file: in place when written whole (status 0), else removed. A write the file
// system refused gives its cause's status, whatever else failed.
STATUS EndCDFile(zvfiles::CallerOutput *output, FILE *file, STATUS status) {
    if (status && !ferror(file)) {
        output->Close(false);
        return status;
    }
    const int error = output->Close(true);
    return error ? OSStatusFromErrno(error) : status;
}

}  // namespace

STATUS CopyRTItemToFile(TavixRTItem *item, const char *path) {
    if (!item || !item->Handle || !item->item_name || !path) return kFailed;
    zvfiles::CallerOutput output;
    int error = 0;
    FILE *file = output.Open(path, &error);
    if (!file) return kFailed;
    return EndCDFile(&output, file, WriteItemValues(item, file));
}

STATUS GenerateCDFileFromGraphicFile(const char *imagePath, const char *templatePath, const char *outputPath,
                                     WORD imageType) {
    if (!imagePath || !templatePath || !outputPath) return ERR_NOT_FOUND;
    File image(OpenInputFile(imagePath));
    File templ(OpenInputFile(templatePath));
    if (!image || !templ) return ERR_NOT_FOUND;
    std::vector<BYTE> bytes, model;
    if (!ReadWhole(image.get(), &bytes) || bytes.empty() || !ReadWhole(templ.get(), &model) || model.size() < 2)
        return ERR_NOT_FOUND;

    // The template: its leading word, its graphic record, the size of its bitmap.
    std::vector<BYTE> graphic;
    WORD width = 0, height = 0;
    for (size_t at = 2; at + 2 <= model.size();) {
        CDHEADERINFO h;
        if (!ZVPCDReadHeader(model.data() + at, DWORD(model.size() - at), FALSE, &h) || h.Length < h.HeaderSize ||
            h.Length > model.size() - at)
            break;
        const BYTE *record = model.data() + at;
        if (h.Signature == SIG_CD_GRAPHIC && graphic.empty() && h.Length >= ODSLength(ODS_CDGRAPHIC)) {
            graphic.assign(record, record + h.Length);
            graphic[offsetof(CDGRAPHIC, Version) - (CD_LSIG_NATIVE_SIZE - CD_LSIG_SIZE)] = 2;
            if (graphic.size() & 1) graphic.push_back(0);
        } else if (h.Signature == SIG_CD_BITMAPHEADER && h.Length >= ODSLength(ODS_CDBITMAPHEADER)) {
            CDBITMAPHEADER header;
            void *p = const_cast<BYTE *>(record);
            ODSReadMemory(&p, ODS_CDBITMAPHEADER, &header, 1);
            width = header.Width;
            height = header.Height;
        }
        at += h.Length + (h.Length & 1);
    }

    zvfiles::CallerOutput output;
    int error = 0;
    FILE *out = output.Open(outputPath, &error);
    if (!out) return ERR_NOT_FOUND;
    fwrite(model.data(), 1, 2, out);
    if (!graphic.empty()) fwrite(graphic.data(), 1, graphic.size(), out);
    CDIMAGEHEADER header{};
    header.ImageType = imageType;
    header.Width = width;
    header.Height = height;
    header.ImageDataSize = DWORD(bytes.size());
    header.SegCount = ImageSegmentCount(DWORD(bytes.size()));
    auto record = CanonicalRecord(SIG_CD_IMAGEHEADER, ODS_CDIMAGEHEADER, header, nullptr, 0);
    fwrite(record.data(), 1, record.size(), out);
    for (size_t at = 0; at < bytes.size() && !ferror(out); at += IMAGE_SEGMENT_DATA) {
        size_t n = std::min<size_t>(IMAGE_SEGMENT_DATA, bytes.size() - at);
        CDIMAGESEGMENT segment{};
        segment.DataSize = WORD(n);
        segment.SegSize = WORD(n + (n & 1));
        std::vector<BYTE> data(bytes.begin() + long(at), bytes.begin() + long(at + n));
        data.resize(segment.SegSize, 0);
        record = CanonicalRecord(SIG_CD_IMAGESEGMENT, ODS_CDIMAGESEGMENT, segment, data.data(), data.size());
        fwrite(record.data(), 1, record.size(), out);
    }
    return EndCDFile(&output, out, 0);
}

STATUS ImportFile(writer_context *writer, const char *, const char *) {
    ZADLsiSession *session = writer ? writer->session : nullptr;
    AddInLogMessageText("%s: Import functionality unavailable in Linux version", 0,
                        session ? session->product_name : ATTACHMENT_MESSAGE_PRODUCT);
    return kFailed;
}

STATUS ExportFile(ZADLsiSession *session, const char *, const char *) {
    AddInLogMessageText("%s: Export functionality unavailable in Linux version", 0,
                        session ? session->product_name : ATTACHMENT_MESSAGE_PRODUCT);
    return kFailed;
}
