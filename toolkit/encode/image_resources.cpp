// Image resources: loading one for reading; its Base64, its size and digest; its bytes as
// a zip entry; and storing an image run as a new image resource design note.
#include <cstring>
#include <new>
#include <vector>

#include "toolkit/api/rtitem.h"
#include "toolkit/encode/base64.h"
#include "toolkit/encode/image_resource.h"
#include "toolkit/encode/images.h"
#include "toolkit/encode/md5.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/session/db_helpers.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/view_selection.h"
#include "zvp/cdrecords.h"
#include "zvp/database.h"
#include "zvp/design.h"
#include "zvp/environment.h"
#include "zvp/item.h"
#include "zvp/status.h"

namespace {

constexpr STATUS kNoMemory = 263;
// Text needing more than this many bytes, spare and prefix included, comes from new[] when the
// caller can be told so through the heap flag.
constexpr DWORD kHeapThreshold = 64893;
constexpr DWORD kSpare = 512;
constexpr WORD kTemplatePathMax = 255;

// The most characters the Base64 of n bytes takes in the layout: every letter escaped in
// mode 3, with each line's ends (escaped in mode 3; LF and space in mode 2).
uint64_t LaidOutSize(DWORD n, WORD mode, DWORD breaks) {
    // Each started group of 3 bytes gives 4 letters: 100 bytes make 34 groups and 136 letters, or
    // 272 characters when each letter is counted twice for mode 3. The sum is kept in 64 bits so
    // that a large n cannot wrap before the caller tests the limit.
    uint64_t letters = 4 * ((uint64_t(n) + 2) / 3);
    bool json = mode == B64_MODE_JSON;
    uint64_t size = json ? 2 * letters : letters;
    if (!breaks) return size;
    uint64_t lineChars = mode == B64_MODE_ICAL ? B64_ICAL_LINE_CHARS : B64_LINE_CHARS;
    // Rounded up, so a partial last line is also given room for its ends.
    uint64_t lines = (letters + lineChars - 1) / lineChars;
    uint64_t ends = json ? 4 : (mode == B64_MODE_CRLF || mode == B64_MODE_ICAL) ? 2 : 1;
    return size + lines * ends;
}

}  // namespace

// Data bytes of a segment record (image 0x7C or file 0x60) and where they start.
bool SegmentBytes(const record_storage *node, const BYTE **bytes, DWORD *count) {
    WORD dataSize;
    DWORD start;
    // The record must be long enough for its fixed part before DataSize is read from it. This also
    // keeps node->length - start from wrapping when the stated size is cut to the bytes the record
    // really has.
    if (node->signature == SIG_CD_IMAGESEGMENT && node->length >= sizeof(CDIMAGESEGMENT)) {
        std::memcpy(&dataSize, node->data + offsetof(CDIMAGESEGMENT, DataSize), 2);
        start = sizeof(CDIMAGESEGMENT);
    } else if (node->signature == SIG_CD_FILESEGMENT && node->length >= sizeof(CDFILESEGMENT)) {
        std::memcpy(&dataSize, node->data + offsetof(CDFILESEGMENT, DataSize), 2);
        start = sizeof(CDFILESEGMENT);
    } else {
        return false;
    }
    *bytes = node->data + start;
    *count = dataSize <= node->length - start ? dataSize : node->length - start;
    return true;
}

namespace {

// Adds the data of the segments (of one signature) that follow header as one entry.
// A resource the system failed to read (storage, memory, descriptors, a store that changed
// under the reader) keeps that cause; one missing or damaged is "not found".
bool SystemFailure(STATUS status) {
    // The named statuses are matched one by one; the last test takes a range that leaves out
    // ERR_SYSTEM itself but includes ERR_SYSTEM_LAST.
    return status == ERR_IO || status == ERR_MEMORY || status == ERR_DISK_FULL || status == ERR_ACCESS_DENIED ||
           status == ERR_INVALID_OBJECT || status == ERR_LOCKED || status == ERR_NOTE_CHANGED ||
           (status > ERR_SYSTEM && status <= ERR_SYSTEM_LAST);
}

// Serves both the image and the file resource entry points, which differ only in design flags
// pattern, item name and record signatures. The loaded resource lives until the function returns,
// so the segment bytes handed to the archive stay valid throughout the loop.
STATUS AddSegmentsToZip(ZADLsiSession *session, zipstorage *archive, const char *entry, const char *server,
                        const char *database, const char *name, const char *pattern, const char *itemName,
                        WORD headerSignature, WORD segmentSignature) {
    LoadedResource resource(session);
    STATUS status = resource.LoadFromPath(server, database, name, pattern, itemName);
    if (status == kNoMemory) return kNoMemory;
    if (status) return SystemFailure(status) ? status : ERR_NOT_FOUND;
    record_storage *header = resource.First(headerSignature);
    if (!header || !header->next || header->next->signature != segmentSignature) return ERR_NOT_FOUND;
    for (record_storage *s = header->next; s && s->signature == segmentSignature; s = s->next) {
        const BYTE *bytes;
        DWORD count;
        if (!SegmentBytes(s, &bytes, &count)) break;
        // Tells the archive where the entry starts and ends: three segments give first = 1, 0, 0
        // and last = 0, 0, 1, while a single segment sets both.
        bool first = s == header->next;
        bool last = !s->next || s->next->signature != segmentSignature;
        TavixAddToZipFile(archive, entry, bytes, count, first, last, 0);
    }
    return 0;
}

}  // namespace

// Releases in the reverse order of acquisition: the records, the item they were read through, the
// note, then the database. Members still zero or null were not acquired, so a load may stop at any
// step. A database handle given to Load by the caller is not closed here, only one kept in
// openedDb_.
LoadedResource::~LoadedResource() {
    if (body_) {
        CleanupBodyContext(session_, body_);
        TavixDeallocatePtr(session_, body_);
    }
    delete item_;
    if (note_) NSFNoteClose(note_);
    if (openedDb_) NSFDbClose(openedDb_);
}

// Meant to be called once per object: a second call would overwrite the note, item and records
// held from the first without releasing them.
STATUS LoadedResource::Load(DBHANDLE db, const char *name, const char *pattern, const char *itemName,
                            bool useTemplate) {
    if (!name || !*name) return ERR_NOT_FOUND;
    NOTEID id = 0;
    STATUS status = NIFFindDesignNoteExt(db, name, NOTE_CLASS_FORM, pattern, &id, 0);
    // Any failure of the first look-up leads to the template, not just a missing note. If the
    // environment names no template, the status of that first look-up is returned.
    if (status && useTemplate) {
        char path[kTemplatePathMax + 1];
        if (OSGetEnvironmentString("ZUVOMailTemplate", path, kTemplatePathMax) && path[0]) {
            STATUS opened = NSFDbOpen(path, &openedDb_);
            if (opened) {
                // Cleared so that the destructor does not close a database that did not open;
                // note_ is cleared below for the same reason.
                openedDb_ = 0;
                return opened;
            }
            // The note id found next belongs to the template database, so the note must be opened
            // there and not in the caller's database.
            db = openedDb_;
            status = NIFFindDesignNoteExt(db, name, NOTE_CLASS_FORM, pattern, &id, 0);
        }
    }
    if (status) return status;
    if ((status = NSFNoteOpenExt(db, id, 0, &note_))) {
        note_ = 0;
        return status;
    }
    item_ = new (std::nothrow) TavixRTItem(session_);
    if (!item_) return kNoMemory;
    body_ = StoreItemsAndRecords(item_, 0, 0, nullptr, 0, 0, note_, itemName);
    // A body without records counts as a missing item, but it stays in body_ and is still cleaned
    // up by the destructor.
    return body_ && body_->head ? 0 : ERR_ITEM_NOT_FOUND;
}

STATUS LoadedResource::LoadFromPath(const char *server, const char *path, const char *name, const char *pattern,
                                    const char *itemName) {
    STATUS status = OpenDB(session_, server, path, &openedDb_);
    if (status) {
        openedDb_ = 0;
        return status;
    }
    // The template is switched off here, as opening it would overwrite openedDb_ and leave the
    // database just opened without an owner.
    return Load(openedDb_, name, pattern, itemName, false);
}

record_storage *LoadedResource::First(WORD signature) const {
    for (record_storage *n = body_ ? body_->head : nullptr; n; n = n->next)
        if (n->signature == signature) return n;
    return nullptr;
}

DWORD Base64StreamLengthFromImageResource(ZADLsiSession *session, DBHANDLE db, const char *name, WORD lf,
                                          DWORD breaks) {
    LoadedResource resource(session);
    // Testing the session after the constructor is in time, since the constructor only stores the
    // pointer and the destructor uses it only once records were loaded. Every failure to load
    // gives length 0.
    if (!session || resource.Load(db, name, IMAGE_RESOURCE_PATTERN, IMAGE_RESOURCE_ITEM, true)) return 0;
    return Base64StreamLengthFromCDRecords(resource.First(SIG_CD_IMAGEHEADER), lf, breaks);
}

// Works in two ways. With a file, prefix and text are written to it and the result is null even on
// success, so the caller must look at length. Without one, the text is returned in a new buffer:
// heap set to 1 means it came from new[] and needs delete[], 0 means it came from the session's
// pool.
char *GenerateBase64streamFromImageResource(ZADLsiSession *session, DBHANDLE db, const char *name, FILE *file,
                                            DWORD *length, DWORD *heap, const char *prefix, WORD mode, DWORD breaks,
                                            xml_properties *context) {
    // Cleared before the first exit, so the flag is defined on each return, including failures.
    if (heap) *heap = 0;
    LoadedResource resource(session);
    if (!session || !name || resource.Load(db, name, IMAGE_RESOURCE_PATTERN, IMAGE_RESOURCE_ITEM, true)) return nullptr;
    record_storage *header = resource.First(SIG_CD_IMAGEHEADER);
    if (!header) return nullptr;
    const size_t prefixLength = prefix ? std::strlen(prefix) : 0;
    if (file) {
        if (prefixLength) fwrite(prefix, 1, prefixLength, file);
        DWORD n = GenerateBase64StreamFromCDRecords(session, nullptr, header, file, mode, breaks, context);
        if (length) *length = n;
        return nullptr;
    }
    // Room for the text as laid out (the length formula leaves out the spaces of mode 2
    // and the escapes of mode 3), the prefix and the spare bytes.
    DWORD dataSize = 0;
    if (!ImageRunData(header, &dataSize, nullptr) || dataSize == 0) return nullptr;
    uint64_t size = LaidOutSize(dataSize, mode, breaks) + kSpare + prefixLength;
    // The pool allocator is given the size as an int, so a larger sum would turn negative in the
    // cast.
    if (size > 0x7FFFFFFF) return nullptr;
    char *buffer;
    // A caller that passes no heap flag could not learn that delete[] is needed, so its buffer
    // comes from the pool whatever the size.
    if (size > kHeapThreshold && heap) {
        buffer = new (std::nothrow) char[size_t(size)];
        if (!buffer) return nullptr;
        *heap = 1;
    } else {
        buffer = reinterpret_cast<char *>(TavixAllocatePtr(session, __LINE__, "tavixb64", int(size), 0));
        if (!buffer) return nullptr;
    }
    if (prefixLength) std::memcpy(buffer, prefix, prefixLength);
    // Ends the string after the prefix before the generator runs, so the buffer is a valid string
    // even if no text is added.
    buffer[prefixLength] = '\0';
    DWORD n = GenerateBase64StreamFromCDRecords(session, buffer + prefixLength, header, nullptr, mode, breaks, context);
    // This is the count the generator returned; the prefix in front of the text is not added to
    // it.
    if (length) *length = n;
    return buffer;
}

STATUS MD5HashFromImageResource(ZADLsiSession *session, DBHANDLE db, const char *name, char *output) {
    if (!name || !*name || !output) return 257;
    LoadedResource resource(session);
    STATUS status = resource.Load(db, name, IMAGE_RESOURCE_PATTERN, IMAGE_RESOURCE_ITEM, true);
    // Both of these, like a resource without an image header below, are reported as
    // ERR_ITEM_NOT_FOUND. Failures of the look-up or of opening the note keep their own status.
    if (status == kNoMemory || status == ERR_ITEM_NOT_FOUND) return ERR_ITEM_NOT_FOUND;
    if (status) return status;
    record_storage *header = resource.First(SIG_CD_IMAGEHEADER);
    if (!header) return ERR_ITEM_NOT_FOUND;
    return MD5HashFromCDRecords(header, output);
}

STATUS TavixAddImageResourceToZipFile(ZADLsiSession *session, zipstorage *archive, const char *entry,
                                      const char *server, const char *database, const char *name) {
    return AddSegmentsToZip(session, archive, entry, server, database, name, IMAGE_RESOURCE_PATTERN,
                            IMAGE_RESOURCE_ITEM, SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT);
}

STATUS TavixAddFileResourceToZipFile(ZADLsiSession *session, zipstorage *archive, const char *entry,
                                     const char *server, const char *database, const char *name) {
    return AddSegmentsToZip(session, archive, entry, server, database, name, FILE_RESOURCE_PATTERN,
                            FILE_RESOURCE_ITEM, SIG_CD_FILEHEADER, SIG_CD_FILESEGMENT);
}

STATUS GenerateImageResourceFromCDRecords(ZADLsiSession *session, const char *name, record_storage *node,
                                          DBHANDLE db, int replace) {
    // The tests run left to right, so each next pointer is known to be set before its signature is
    // read. The run must start as graphic, image header, segment, with nothing in between.
    if (!session || !name || !*name || !node || node->signature != SIG_CD_GRAPHIC || !node->next ||
        node->next->signature != SIG_CD_IMAGEHEADER || !node->next->next ||
        node->next->next->signature != SIG_CD_IMAGESEGMENT)
        return ERR_NOT_FOUND;
    NOTEID existing = 0;
    if (NIFFindDesignNoteExt(db, name, NOTE_CLASS_FORM, IMAGE_RESOURCE_PATTERN, &existing, 0) == NOERROR) {
        // An existing resource of that name is left as it is unless replace is exactly 1, and the
        // call then still counts as a success.
        if (replace != 1) return 0;
        if (STATUS status = NSFNoteDelete(db, existing, UPDATE_FORCE)) return status;
    }
    NOTEHANDLE note = 0;
    STATUS status = NSFNoteCreate(db, &note);
    if (status) return status;
    const double one = 1.0, zero = 0.0;
    // The limit keeps the length within a WORD; a longer name is cut at 65,535 bytes instead of
    // wrapping to a short length.
    const WORD nameLength = WORD(strnlen(name, 0xFFFF));
    // From here on each step runs only while status is 0, so the first failure is the one returned
    // and the note is closed at a single place below.
    if (!status) status = NSFItemSetText(note, "$TITLE", name, nameLength);
    if (!status) status = NSFItemSetText(note, "$ImageNames", name, nameLength);
    // The 6 is the number of letters in the literal and has to change with it.
    if (!status) status = NSFItemSetText(note, DESIGN_FLAGS_ITEM, "34CiQP", 6);
    if (!status) status = NSFItemSetNumber(note, "$ImagesWide", &one);
    if (!status) status = NSFItemSetNumber(note, "$ImagesHigh", &one);
    if (!status) status = NSFItemSetNumber(note, "$ImagesColorize", &zero);

    // The run in canonical form, in items of at most 49,022 bytes (type word included).
    TavixRTItem converter(session);
    // The two leading bytes stand for the type word, so item.size() can be compared directly with
    // the limit that includes it. They are not passed on when the item is appended, because the
    // type is a separate argument there.
    std::vector<BYTE> item{BYTE(TYPE_COMPOSITE), 0};
    auto flush = [&]() -> STATUS {
        STATUS s = NSFItemAppend(note, 0, IMAGE_RESOURCE_ITEM, WORD(sizeof(IMAGE_RESOURCE_ITEM) - 1), TYPE_COMPOSITE,
                                 item.data() + 2, DWORD(item.size() - 2));
        // Keeps the type word and drops the records, so a size above 2 means that something is
        // waiting to be written.
        item.resize(2);
        return s;
    };
    for (record_storage *n = node; n && !status; n = n->next) {
        if (n->signature != SIG_CD_GRAPHIC && n->signature != SIG_CD_IMAGEHEADER &&
            n->signature != SIG_CD_IMAGESEGMENT)
            break;
        // The copy lets the graphic's size fields be cleared, and the data be converted, without
        // changing the caller's records.
        std::vector<BYTE> native(n->data, n->data + n->length);
        if (n->signature == SIG_CD_GRAPHIC && native.size() >= sizeof(CDGRAPHIC)) {
            CDGRAPHIC g;
            std::memcpy(&g, native.data(), sizeof g);
            g.DestWidth = g.DestHeight = 0;
            g.Resize = 0;
            std::memcpy(native.data(), &g, sizeof g);
        }
        DWORD length = n->length;
        // Length goes in as the native size and comes back as the canonical one, which may differ;
        // the padding below must use the new value.
        BYTE *canonical = converter.ConvertToCanonicalData(native.data(), n->signature, &length);
        if (!canonical) {
            status = kNoMemory;
            break;
        }
        DWORD padded = length + (length & 1);
        // The test comes before the record is added, so a record is not split between items. With
        // 41,000 bytes collected, a record of 10,250 would make 51,250, above 49,022, so the item
        // is written first and the new one then holds 10,252. An empty item takes its first record
        // without this test.
        if (item.size() > 2 && item.size() + padded > IMAGE_RESOURCE_ITEM_MAX) status = flush();
        if (status) break;
        item.insert(item.end(), canonical, canonical + length);
        if (length & 1) item.push_back(0);
    }
    // Writes the records collected since the last full item; without it the end of the run would
    // be lost.
    if (!status && item.size() > 2) status = flush();
    if (!status) {
        // The look-ups in these functions search by the form class, so the class has to be on the
        // note before it is saved.
        WORD noteClass = NOTE_CLASS_FORM;
        NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
        status = NSFNoteUpdate(note, 0);
    }
    NSFNoteClose(note);
    // Reached with status 0 only after the note was saved, so a failed store does not touch the
    // design collection.
    if (!status) RefreshDesignCollection(db);
    return status;
}
