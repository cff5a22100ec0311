// Graphics kept in attached files: storing a run of records in a new "$FILE" and writing
// its short replacement, and restoring such a file into record nodes.
#include "toolkit/records/cd_storage.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/encode/attachments.h"
#include "toolkit/records/cd_storage_reader.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"
#include "zvp/status.h"

namespace {

constexpr STATUS kFailed = 257;
constexpr STATUS kNoMemory = 263;
constexpr const char *kFileTag = "rtproc6.cpp";
// Highest numeric suffix tried. With the bare name this makes 1,001 candidates, and the longest,
// "Graphic999", needs 11 bytes with its terminator.
constexpr int kLastNumber = 999;
// Width and height of the replacement's bitmap header when the run holds neither a bitmap header
// nor a complete image header.
constexpr WORD kDefaultSize = 100;

// The first name the note does not hold: "Graphic", then Graphic0 ... Graphic999.
bool ChooseStorageName(ZADLsiSession *session, NOTEHANDLE note, char *name, size_t size) {
    std::snprintf(name, size, "%s", CD_STORAGE_NAME);
    // The lookup is used as a test for a free name: a nonzero status means the note has no such
    // attachment, so the name can be taken.
    if (ExternalFileNameFromInternal(note, name, 0, session->scratch2) != 0) return true;
    for (int i = 0; i <= kLastNumber; ++i) {
        std::snprintf(name, size, "%s%d", CD_STORAGE_NAME, i);
        if (ExternalFileNameFromInternal(note, name, 0, session->scratch2) != 0) return true;
    }
    return false;
}

// Stores the low byte first whatever the host's byte order. The caller must have sized the buffer
// to hold at + 2 bytes.
void Put16(std::vector<BYTE> &out, size_t at, WORD value) {
    out[at] = BYTE(value);
    out[at + 1] = BYTE(value >> 8);
}

// The file for the run: header, then the items with their records, each padded to even.
// False when the run does not fit the format (an item over 65,535 bytes, or more than
// 1,000 items).
bool BuildFile(record_storage *first, record_storage *last, std::vector<BYTE> *file) {
    // The first pass only measures. Each item starts at 2 for its type word. Records padded to
    // 40000 and 30002 bytes give 40002 + 30002 = 70004, past the limit, so the lengths become
    // 40002 and 30004.
    std::vector<DWORD> lengths{2};
    for (record_storage *n = first; n; n = n == last ? nullptr : n->next) {
        DWORD padded = n->length + (n->length & 1);
        // The test for more than 2 keeps a record that is itself over the limit from leaving an
        // empty item before it. Such a record gets an item of its own, which may pass the limit as
        // long as its length still fits a WORD.
        if (lengths.back() > 2 && lengths.back() + padded >= CD_STORAGE_ITEM_LIMIT) lengths.push_back(2);
        lengths.back() += padded;
        if (lengths.back() > 0xFFFF) return false;
    }
    if (lengths.size() > CD_STORAGE_MAX_ITEMS) return false;
    // One word for the count, one per item for its length, then the items. For items of 40002 and
    // 30004 bytes that is 2 + 4 + 70006 = 70012.
    size_t size = 2 + 2 * lengths.size();
    for (DWORD l : lengths) size += l;
    file->assign(size, 0);
    Put16(*file, 0, WORD(lengths.size()));
    for (size_t i = 0; i < lengths.size(); ++i) Put16(*file, 2 + 2 * i, WORD(lengths[i]));

    size_t at = 2 + 2 * lengths.size(), item = 0, inItem = 0;
    Put16(*file, at, TYPE_COMPOSITE);
    at += 2;
    inItem = 2;
    for (record_storage *n = first; n; n = n == last ? nullptr : n->next) {
        DWORD padded = n->length + (n->length & 1);
        // The second pass finds the item boundaries from the measured lengths instead of repeating
        // the limit test, so both passes must pad records and count the type word alike.
        if (inItem + padded > lengths[item]) {
            ++item;
            Put16(*file, at, TYPE_COMPOSITE);
            at += 2;
            inItem = 2;
        }
        if (n->length) std::memcpy(file->data() + at, n->data, n->length);
        at += padded;  // the pad byte stays zero
        inItem += padded;
    }
    return true;
}

}  // namespace

STATUS ConvertCDRecordsToCDStorage(ZADLsiSession *session, NOTEHANDLE note, record_storage *first,
                                   record_storage *last, record_output *out) {
    if (!session || !note || !first || !last || !out) return kNoMemory;
    char name[32];
    if (!ChooseStorageName(session, note, name, sizeof name)) return kFailed;
    std::vector<BYTE> file;
    // The whole file is built in memory before any object is allocated, so a run that does not fit
    // the format fails with the note unchanged.
    if (!BuildFile(first, last, &file)) return kFailed;

    // The file first: nothing names it, and nothing replaces the run, before it is whole.
    const DBHANDLE db = NoteDatabase(note);
    DWORD objectId = 0;
    STATUS status = NSFDbAllocObject(db, DWORD(file.size()), NOTE_CLASS_DOCUMENT, 0, &objectId);
    if (status) return status & ERR_MASK;
    status = WriteObjectBytes(db, objectId, 0, file.data(), DWORD(file.size()));
    if (status == NOERROR) {
        FILEOBJECT object{};
        object.ObjectType = OBJECT_FILE;
        object.RRV = objectId;
        object.HostType = HOST_CDSTORAGE;
        object.FileSize = DWORD(file.size());
        status = AppendFileItem(note, object, name);
    }
    // Reached with the object allocated but no item referring to it, so it is freed here whether
    // the write or the append failed.
    if (status) {
        NSFDbFreeObject(db, objectId);
        return status & ERR_MASK;
    }

    // The replacement: graphic and BEGIN records in run order, the storage link, a bitmap
    // header and the run's END record.
    record_storage *bitmap = nullptr, *end = nullptr, *image = nullptr;
    // Graphic and BEGIN records go out as they are met. Of bitmap headers, END records and image
    // headers just the last one is remembered, because they are needed after the link. Other
    // records live on in the file alone.
    for (record_storage *n = first; n && !status; n = n == last ? nullptr : n->next) {
        switch (n->signature) {
            case SIG_CD_BITMAPHEADER: bitmap = n; break;
            case SIG_CD_END: end = n; break;
            case SIG_CD_IMAGEHEADER: image = n; break;
            case SIG_CD_GRAPHIC:
            case SIG_CD_BEGIN: status = WriteRecord(out, n->data, n->signature, n->length); break;
            default: break;
        }
    }
    if (status) return status;

    const size_t nameLength = std::strlen(name);
    BYTE *link = reinterpret_cast<BYTE *>(session->text_buffer);
    const DWORD linkLength = DWORD(sizeof(CDSTORAGELINK) + nameLength);
    // One byte more than the link is cleared so that the pad byte of an odd length is zero. The
    // header keeps the unpadded length, while WriteRecord gets the even one.
    std::memset(link, 0, linkLength + 1);
    CDSTORAGELINK header{};
    ZVPCDWriteHeader(&header, SIG_CD_STORAGELINK, linkLength, TRUE);
    header.StorageType = 1;
    header.LoadType = 1;
    // The name is stored without a terminator, so this length is what marks its end.
    header.DataLength = WORD(nameLength);
    std::memcpy(link, &header, sizeof header);
    std::memcpy(link + sizeof header, name, nameLength);
    status = WriteRecord(out, link, SIG_CD_STORAGELINK, linkLength + (linkLength & 1));
    if (status) return status;

    if (bitmap) {
        status = WriteRecord(out, bitmap->data, bitmap->signature, bitmap->length);
    } else {
        CDBITMAPHEADER b{};
        ZVPCDWriteHeader(&b, SIG_CD_BITMAPHEADER, sizeof b, TRUE);
        b.Width = b.Height = kDefaultSize;
        // The length check keeps a truncated image header from being read past its end; the
        // default size then stands.
        if (image && image->length >= sizeof(CDIMAGEHEADER)) {
            CDIMAGEHEADER h;
            std::memcpy(&h, image->data, sizeof h);
            b.Width = h.Width;
            b.Height = h.Height;
        }
        status = WriteRecord(out, reinterpret_cast<const BYTE *>(&b), SIG_CD_BITMAPHEADER, sizeof b);
    }
    if (!status && end) status = WriteRecord(out, end->data, end->signature, end->length);
    return status;
}

STATUS CopyCDUpdatedToRec2(const BYTE *record, WORD signature, DWORD length, cdstorage_context *context) {
    record_storage *node = NewRecordNode(record, signature, length);
    if (!node) {
        AddInLogMessageText("Out of memory at %d in %s", 0, __LINE__, kFileTag);
        return kNoMemory;
    }
    // The first node has no predecessor and simply becomes the tail. The chain has no head
    // pointer, so its head is found later by walking back from the tail.
    if (context->chain_tail) context->chain_tail->InsertRecordAfter(node);
    context->chain_tail = node;
    return 0;
}

STATUS GetRecordFromCDData(cdstorage_context *context, const BYTE **position, DWORD *bytesLeft) {
    if (!context) return kFailed;
    WORD signature;
    DWORD length, padded;
    if (STATUS status = cdstorage::WholeRecordAt(position, bytesLeft, &signature, &length, &padded)) return status;
    const BYTE *p = *position;
    // The padded length is subtracted because item lengths in the file count pad bytes too: a
    // 7-byte record uses up 8.
    context->item_bytes_left = WORD(context->item_bytes_left - padded);
    if (STATUS status = CopyCDUpdatedToRec2(p, signature, length, context)) return status;
    *position = p + padded;
    *bytesLeft -= padded;
    return 0;
}

STATUS ConvertCDStorageToCDRecords_Fragment(const BYTE *data, DWORD length, void *context) {
    return cdstorage::ReadFragment(static_cast<cdstorage_context *>(context), data, length, GetRecordFromCDData,
                                   kFileTag);
}

STATUS ConvertCDStorageToCDRecords(NOTEHANDLE note, const char *name, record_storage *node, DWORD before) {
    if (!note || !name || !node) return kNoMemory;
    cdstorage_context context{};
    context.header_pending = 1;
    bool found = false;
    STATUS status = 0;
    AttachmentCursor cursor(note);
    while (cursor.Next()) {
        if (!cursor.Matches(name)) continue;
        // Without a previous node there is nothing to link the chain from, so it goes after the
        // node instead. The linking below relies on this when it uses node->prev.
        if (before && !node->prev) before = 0;
        BLOCKID item = cursor.item();
        cursor.Unlock();
        status = NSFNoteExtractWithCallback(note, item, nullptr, 0, ConvertCDStorageToCDRecords_Fragment, &context);
        // A file that ends before its last item would give half a picture: it stays.
        if (status == NOERROR && !cdstorage::Complete(&context)) status = kFailed;
        // Detaching comes after the completeness check, as the attachment is the sole copy of the
        // records until then. If detaching fails, the new nodes are released below and the list
        // stays as it was.
        if (status == NOERROR) {
            found = true;
            status = NSFNoteDetachFile(note, item);
        }
        break;
    }
    if (!found && status == 0) status = cursor.status();
    // Taken before the context is released, since the tail is the one way to reach the restored
    // nodes.
    record_storage *tail = context.chain_tail;
    cdstorage::Release(&context);
    if (found && status == NOERROR && tail) {
        record_storage *head = tail;
        while (head->prev) head = head->prev;
        if (before) {
            record_storage *previous = node->prev;
            previous->next = head;
            head->prev = previous;
            tail->next = node;
            node->prev = tail;
        } else {
            // The old successor is saved before node->next is overwritten; it is null when the
            // node ends the list.
            record_storage *following = node->next;
            head->prev = node;
            tail->next = following;
            if (following) following->prev = tail;
            node->next = head;
        }
        return 0;
    }
    // Nothing is linked: the restored nodes go again.
    for (record_storage *n = tail; n;) {
        // Read before the node is released, as its links cannot be used afterwards.
        record_storage *previous = n->prev;
        ReleaseRecordStorage(n);
        n = previous;
    }
    // A search that ends without a match is reported as ERR_NOT_FOUND, whether the cursor gave 0
    // or ERR_ITEM_NOT_FOUND.
    if (status == 0 || status == ERR_ITEM_NOT_FOUND) return found ? 0 : ERR_NOT_FOUND;
    return status;
}
