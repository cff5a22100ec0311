// The image copy: an item copied like CopyRTItem, but with every image framed as a
// paragraph of its own and, when a list is given, only the images kept, each listed with
// the web address under which a web server delivers that image of the saved item. And the
// list of a note's image attachments.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/item_copy.h"
#include "toolkit/chunk/item_copy_support.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/encode/base64.h"
#include "toolkit/encode/images.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/records/record_output.h"
#include "toolkit/records/record_writer.h"
#include "toolkit/session/pool.h"
#include "zvp/cdrecords.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

// Copies an item's records while keeping a running byte offset, and builds each image's web
// address from it. CopyRTImages shares the start, walk and end of CopyRTItem but passes its own
// callback, which tracks in in_image whether the current record belongs to an image. With a list,
// the caller's own images are written first and the walk then appends nodes to the same list.
// Writes and their additions to the offset must stay in step, or later addresses shift.
// UseAttachmentImages and FreeImageList handle the same kind of list without copying an item.
constexpr const char *kFileTag = "rtproc5";
constexpr STATUS kNoList = 1028;
constexpr DWORD kBase64At = 15;  // a data text's Base64 image data starts at its 16th character
// Bytes the running offset counts for the records the copy writes itself.
constexpr LONG kParagraphBytes = 2, kReferenceBytes = 4, kEmptyTextBytes = 8, kGraphicBytes = 32,
               kImageRecordBytes = 52;
constexpr const char *kUrlFormat = "%s%d.%x?OpenElement&amp;FieldElemFormat=%s";

// The address of one image: the prefix, then "0." and the offset in hexadecimal. Cut to the
// room of a node's name.
void WriteImageUrl(char *name, const char *prefix, LONG offset, const char *format) {
    // Offset 420 with "gif" gives the prefix followed by
    // "0.1a4?OpenElement&amp;FieldElemFormat=gif". snprintf cuts and terminates an address that is
    // too long; a negative result is an encoding error and leaves an empty name.
    if (std::snprintf(name, IMAGE_LIST_NAME_SIZE, kUrlFormat, prefix, 0, static_cast<unsigned>(offset), format) < 0)
        name[0] = '\0';
}

const BYTE kParagraph[2] = {static_cast<BYTE>(SIG_CD_PARAGRAPH), 2};
const BYTE kReferenceToFirst[4] = {static_cast<BYTE>(SIG_CD_PABREFERENCE), 4, 1, 0};

STATUS Write(item_copy_context *copy, const BYTE *record, WORD signature, DWORD length) {
    const STATUS status = CopyCDUpdated(record, signature, length, copy->writer);
    if (!status) ++copy->written;
    return status;
}

STATUS WriteEmptyText(item_copy_context *copy) {
    const STATUS status = GenerateCDText("", 0, nullptr, copy->writer);
    if (!status) ++copy->written;
    return status;
}

// The address prefix of the target's images: "/" and the database path without the data
// directory, '\' as '/', then "/0/", the note's universal id, and the item name.
void BuildUrlPrefix(item_copy_context *copy) {
    TavixRTItem *target = copy->target;
    char expanded[1024] = "", directory[1024] = "";
    DBHANDLE db = target->db_handle;
    if (!db) NSFNoteGetInfo(target->Handle, _NOTE_DB, &db);
    NSFDbPathGet(db, nullptr, expanded);
    OSGetDataDirectory(directory);
    const std::string full = std::string("/") + expanded;
    std::string_view path = full;
    const size_t dirLength = std::strlen(directory);
    // The path has a "/" put in front, so an absolute one matches one character in: with the
    // directory "/data", "//data/mail/a.nsf" matches at 1 and leaves "/mail/a.nsf". Position 0
    // serves a path that came without its leading slash.
    for (size_t at : {size_t{0}, size_t{1}}) {
        if (dirLength && path.size() >= at + dirLength && strncasecmp(path.data() + at, directory, dirLength) == 0) {
            path.remove_prefix(at + dirLength);
            break;
        }
    }
    // A directory that ends in a separator takes that separator with it, so a slash is put back:
    // "mail\a.nsf" ends up as "/mail/a.nsf".
    std::string web = path.empty() || (path[0] != '/' && path[0] != '\\') ? "/" : "";
    web += path;
    for (char &c : web)
        if (c == '\\') c = '/';
    ORIGINATORID oid{};
    NSFNoteGetInfo(target->Handle, _NOTE_OID, &oid);
    std::snprintf(copy->url_prefix, sizeof copy->url_prefix, "%s/0/%.8lX%.8lX%.8lX%.8lX/%s/", web.c_str(),
                  static_cast<unsigned long>(oid.File.Innards[1]), static_cast<unsigned long>(oid.File.Innards[0]),
                  static_cast<unsigned long>(oid.Note.Innards[1]), static_cast<unsigned long>(oid.Note.Innards[0]),
                  target->item_name);
}

// The caller's own images, each written from its Base64 data (decoded into a buffer sized
// for it) and followed by an empty text; the node gets the image's address.
STATUS WriteListedImages(item_copy_context *copy) {
    STATUS status = Write(copy, kReferenceToFirst, SIG_CD_PABREFERENCE, sizeof kReferenceToFirst);
    copy->offset += kReferenceBytes;
    for (_Image_Offset_Info *node = copy->head; node && !status; node = node->next) {
        if (!node->data) continue;
        const size_t textLength = std::strlen(node->data);
        if (textLength <= kBase64At) continue;
        const DWORD encoded = static_cast<DWORD>(textLength - kBase64At);
        // Every 4 characters give 3 bytes, and the extra 3 cover a remainder: 10 characters get 9
        // bytes of room and need at most 7.
        BYTE *bytes = TavixAllocatePtr(copy->session, __LINE__, kFileTag, static_cast<int>(encoded / 4 * 3 + 3), 0);
        if (!bytes) return ERR_MEMORY;
        const DWORD count = B64ToBinaryL(node->data + kBase64At, bytes, encoded);
        if (count) {
            record_output out = WriterOutput(copy->writer);
            status = GenerateCDRecordsFromGraphicBuffer(copy->session, bytes, count, IMAGE_TYPE_GIF, &out, 0, 0,
                                                        nullptr, nullptr, nullptr, nullptr, nullptr, 1);
            if (!status) status = WriteEmptyText(copy);
            // The offset starts at 2, the reference makes it 6, and the first image's address uses
            // 38, hex 26. If that image has 101 bytes, 101 + 52 + 1 for the odd byte move the
            // offset to 192, so the next address uses 224, hex e0.
            copy->offset += kGraphicBytes;
            WriteImageUrl(node->name, copy->url_prefix, copy->offset, "gif");
            copy->offset += static_cast<LONG>(count) + kImageRecordBytes + static_cast<LONG>(count & 1);
        }
        TavixDeallocatePtr(copy->session, bytes);
    }
    return status;
}

// A graphic record is not among these: one that follows an image directly starts its own paragraph
// with no empty text in between.
bool ClosesImage(WORD signature) {
    switch (signature) {
        case SIG_CD_TEXT:
        case SIG_CD_RTLTEXT:
        case SIG_CD_PARAGRAPH:
        case SIG_CD_BEGIN:
        case SIG_CD_END:
        case SIG_CD_ALTTEXT:
        case SIG_CD_IDNAME:
        case SIG_CD_BORDERINFO: return true;
        default: return false;
    }
}

// Appends a node for an image header met while copying with a list.
STATUS ListImage(item_copy_context *copy, const BYTE *header, DWORD length) {
    auto *node = new (std::nothrow) _Image_Offset_Info{};
    if (!node) return ERR_MEMORY;
    // The counter already includes this record, so subtracting 1 gives its zero-based position:
    // the third source record gets 2.
    node->record_index = static_cast<LONG>(copy->records) - 1;
    // Bytes 8 and 9 hold the type, low byte first. A header too short for them counts as type 0,
    // and every type but JPEG is addressed as gif.
    const WORD type = length >= 10 ? static_cast<WORD>(header[8] | (header[9] << 8)) : 0;
    WriteImageUrl(node->name, copy->url_prefix, copy->offset, type == IMAGE_TYPE_JPEG ? "jpeg" : "gif");
    _Image_Offset_Info **link = &copy->head;
    while (*link) link = &(*link)->next;
    *link = node;
    copy->found = 1;
    return NOERROR;
}

bool IsImageName(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view extension = name.substr(dot);
    for (const char *image : {".jpg", ".jpeg", ".gif", ".png"})
        if (extension.size() == std::strlen(image) && strncasecmp(extension.data(), image, extension.size()) == 0)
            return true;
    return false;
}

}  // namespace

STATUS CopyRTImages_OneCDRecord(char *record, WORD signature, DWORD length, void *context) {
    auto *copy = static_cast<item_copy_context *>(context);
    ++copy->records;
    STATUS status = NOERROR;
    BYTE *native = ConvertCopiedRecord(copy->target, record, signature, &length, &status, &copy->writer->detail_code);
    if (!native) return status;
    // Closing comes first, so the empty text lands before the record that ends the image. With a
    // list, that record itself is then dropped below.
    if (copy->in_image && ClosesImage(signature)) {
        copy->in_image = 0;
        if ((status = WriteEmptyText(copy))) return status;
        copy->offset += kEmptyTextBytes;
    }
    if (signature == SIG_CD_GRAPHIC) {
        status = Write(copy, kParagraph, SIG_CD_PARAGRAPH, sizeof kParagraph);
        if (!status) status = Write(copy, kReferenceToFirst, SIG_CD_PABREFERENCE, sizeof kReferenceToFirst);
        if (status) return status;
        copy->offset += kParagraphBytes + kReferenceBytes;
        copy->in_image = 1;
    }
    if (copy->list_switch && !copy->in_image) return NOERROR;
    // Listed before the write, while the offset is still the start of the header itself.
    if (copy->list_switch && signature == SIG_CD_IMAGEHEADER && (status = ListImage(copy, native, length)))
        return status;
    if ((status = Write(copy, native, signature, length))) return status;
    copy->offset += static_cast<LONG>(length);
    return NOERROR;
}

STATUS CopyRTImages(TavixRTItem *source, TavixRTItem *target, DWORD sameNote, int *listed,
                    _Image_Offset_Info **list) {
    item_copy_context copy{};
    STATUS status = BeginItemCopy(&copy, source, target, sameNote);
    if (status) return status;
    BuildUrlPrefix(&copy);
    copy.offset = 2;
    copy.list_switch = list ? 1 : 0;
    copy.head = list ? *list : nullptr;
    if (list) status = WriteListedImages(&copy);
    if (!status) status = CopySourceItems(&copy, CopyRTImages_OneCDRecord);
    // Handed back even after a failure: nodes added during the walk belong to the caller, who
    // could not free them otherwise.
    if (list) *list = copy.head;
    status = FinishItemCopy(&copy, status, false);
    // Never reset to 0 here, and set only for nodes added by the walk, not for images written from
    // the caller's list. The caller must clear it first.
    if (listed && copy.found) *listed = 1;
    return status;
}

STATUS UseAttachmentImages(NOTEHANDLE note, int *added, _Image_Offset_Info **list) {
    if (!list) return kNoList;
    _Image_Offset_Info **link = list;
    while (*link) link = &(*link)->next;
    AttachmentCursor cursor(note);
    while (cursor.Next()) {
        if (!cursor.valid()) continue;
        std::string_view name = cursor.name();
        // The cut comes before the check of the extension: 130 letters plus ".gif" are cut to end
        // in the bare dot, so that attachment is not listed.
        if (name.size() > IMAGE_LIST_NAME_MAX) name = name.substr(0, IMAGE_LIST_NAME_MAX);
        if (!IsImageName(name)) continue;
        auto *node = new (std::nothrow) _Image_Offset_Info{};
        // One check covers both allocations: data is NULL also when the node could not be had, and
        // deleting a null node does nothing.
        char *data = node ? new (std::nothrow) char[name.size() + 1] : nullptr;
        if (!data) {
            delete node;
            return ERR_MEMORY;
        }
        std::memcpy(data, name.data(), name.size());
        data[name.size()] = '\0';
        node->data = data;
        node->size = cursor.object().FileSize;
        *link = node;
        link = &node->next;
        if (added) *added = 1;
    }
    return cursor.status();
}

// An empty list is fine. The caller's own pointer is left dangling and must not be used again.
void FreeImageList(_Image_Offset_Info *list) {
    while (list) {
        _Image_Offset_Info *next = list->next;
        delete[] list->data;
        delete list;
        list = next;
    }
}
