// Every way the platform and the toolkit read an attachment's bytes gives the bytes stored:
// an empty file as 0 bytes (never a failure), a file of several read pieces whole, stored
// as it is or compressed.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "attachment_fixture.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/encode/base64.h"
#include "toolkit/encode/md5.h"
#include "zvp/memory.h"

namespace {

using AttachmentReads = AttachmentTest;

// Bytes of every value but CR (a stream export writes CR LF as LF), in no repeating order.
std::string ReadsContent(size_t size) {
    std::string bytes(size, '\0');
    // The start value must not be 0: shifts and exclusive-ors of 0 stay 0, and every byte would be
    // the same.
    uint32_t x = 2463534242u;
    for (char &c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // The top eight bits of each new state become the byte.
        c = static_cast<char>(x >> 24);
        if (c == '\r') c = 'r';
    }
    return bytes;
}

std::string ReadsDigest(const std::string &bytes) {
    // The whole content is hashed in a single step, as the measure for the digests that are built
    // from an attachment's pieces.
    md5_context context;
    MD5HashPrepare(&context);
    MD5HashProcessPartial(&context, bytes.data(), static_cast<DWORD>(bytes.size()));
    char text[33] = {};
    MD5HashFinalize(&context, text);
    return text;
}

// A failed read returns this text in place of the bytes, so it fails the comparison and the
// message shows the status.
std::string ReadsStatus(STATUS status) { return "status " + std::to_string(status); }

// The bytes of a memory block the platform handed over, freed.
std::string ReadsBlock(DHANDLE block) {
    // The size must be asked and the bytes copied while the block exists; unlock and free follow
    // in that order, and the handle is of no use to the caller afterwards.
    DWORD size = 0;
    OSMemGetSize(block, &size);
    const auto *p = static_cast<const char *>(OSLockObject(block));
    std::string bytes = p ? std::string(p, size) : "no address";
    OSUnlockObject(block);
    OSMemFree(block);
    return bytes;
}

}  // namespace

TEST_F(AttachmentReads, EveryReadGivesTheBytesStored) {
    // Names of one attachment each, so that a read by name finds the one meant; 600,000
    // bytes take three of the platform's read pieces and many of the copies'.
    const struct {
        const char *name;
        std::string content;
        WORD encoding;
    } files[] = {
        {"empty.bin", "", COMPRESS_NONE},
        {"empty-deflated.bin", "", COMPRESS_HUFF},
        {"large.bin", ReadsContent(600000), COMPRESS_NONE},
        {"large-deflated.bin", ReadsContent(600000), COMPRESS_HUFF},
    };
    // All are attached before any is read, so each read has to pick its file from among the four.
    for (const auto &f : files) Attach(f.name, f.content, f.encoding);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);

    const std::string path = env.path("read.out");
    using Read = std::function<std::string(const char *name, BLOCKID item, const FILEOBJECT &object)>;
    const struct {
        const char *way;
        bool storedBytes;  // reads the object as stored: of uncompressed attachments only
        Read read;
    } ways[] = {
        {"NSFDbReadObject, whole", true,
         [&](const char *, BLOCKID, const FILEOBJECT &object) {
             DHANDLE block = NULLHANDLE;
             // The largest DWORD as length asks for everything from offset 0 to the end of the
             // object.
             const STATUS status = NSFDbReadObject(db, object.RRV, 0, 0xFFFFFFFFu, &block);
             return status ? ReadsStatus(status) : ReadsBlock(block);
         }},
        {"NSFDbReadObject, in pieces", true,
         [&](const char *, BLOCKID, const FILEOBJECT &object) {
             // It starts at 1, so a call that leaves it unset for the empty file is not taken for
             // a size of 0.
             DWORD size = 1;
             if (const STATUS status = NSFDbGetObjectSize(db, object.RRV, OBJECT_FILE, &size, nullptr, nullptr))
                 return ReadsStatus(status);
             std::string bytes;
             // An empty object runs no round and gives no bytes. 600,000 bytes take 37 reads: 36
             // of 16384 and a last one of 10176.
             for (DWORD offset = 0; offset < size;) {
                 DHANDLE block = NULLHANDLE;
                 const DWORD piece = std::min<DWORD>(16384, size - offset);
                 if (const STATUS status = NSFDbReadObject(db, object.RRV, offset, piece, &block))
                     return ReadsStatus(status);
                 bytes += ReadsBlock(block);
                 offset += piece;
             }
             return bytes;
         }},
        {"NSFNoteExtractFile", false,
         [&](const char *, BLOCKID item, const FILEOBJECT &) {
             const STATUS status = NSFNoteExtractFile(note, item, path.c_str(), nullptr);
             return status ? ReadsStatus(status) : zvtest::ReadFile(path);
         }},
        {"NSFNoteExtractFileExt, tolerant", false,
         [&](const char *, BLOCKID item, const FILEOBJECT &) {
             const STATUS status = NSFNoteExtractFileExt(note, item, path.c_str(), nullptr, EXTRACT_TOLERANT);
             return status ? ReadsStatus(status) : zvtest::ReadFile(path);
         }},
        {"NSFNoteExtractWithCallback", false,
         [&](const char *, BLOCKID item, const FILEOBJECT &) {
             std::string bytes;
             // The lambda captures nothing, so the string to fill travels through the pointer that
             // the platform passes back with each piece.
             const auto append = [](const BYTE *p, DWORD n, void *to) -> STATUS {
                 static_cast<std::string *>(to)->append(reinterpret_cast<const char *>(p), n);
                 return NOERROR;
             };
             const STATUS status = NSFNoteExtractWithCallback(note, item, nullptr, 0, append, &bytes);
             return status ? ReadsStatus(status) : bytes;
         }},
        {"ReadAttachmentContent", false,
         [&](const char *name, BLOCKID item, const FILEOBJECT &object) {
             std::vector<BYTE> bytes;
             const STATUS status = ReadAttachmentContent(note, name, item, object, &bytes);
             return status ? ReadsStatus(status) : std::string(bytes.begin(), bytes.end());
         }},
        {"ExtractFileToBuffer", false,
         [&](const char *name, BLOCKID, const FILEOBJECT &) {
             BYTE *buffer = nullptr;
             DWORD size = 1;
             const STATUS status = ExtractFileToBuffer(note, name, &buffer, &size, 0);
             // Success without a buffer counts as a failure too: it gives "status 0", so an empty
             // file must also come with a buffer.
             const std::string bytes = status || !buffer ? ReadsStatus(status)
                                                         : std::string(reinterpret_cast<char *>(buffer), size);
             // The buffer belongs to the caller and was made with new[]. The bytes were copied
             // above, and deleting a null pointer does nothing.
             delete[] buffer;
             return bytes;
         }},
        {"ExtractFileGivenName", false,
         [&](const char *name, BLOCKID, const FILEOBJECT &) {
             const STATUS status = ExtractFileGivenName(note, name, path.c_str());
             return status ? ReadsStatus(status) : zvtest::ReadFile(path);
         }},
        {"ExtractFileBeside", false,
         [&](const char *, BLOCKID item, const FILEOBJECT &) {
             const STATUS status = ExtractFileBeside(note, item, path.c_str());
             return status ? ReadsStatus(status) : zvtest::ReadFile(path);
         }},
        {"ExportStreamFromAttachment", false,
         [&](const char *name, BLOCKID, const FILEOBJECT &) {
             STATUS status = 0;
             const std::string bytes =
                 zvtest::CaptureFile([&](FILE *file) { status = ExportStreamFromAttachment(note, name, nullptr, file); });
             return status ? ReadsStatus(status) : bytes;
         }},
        {"GenerateBase64StreamFromAttachmentItem, decoded", false,
         [&](const char *name, BLOCKID item, const FILEOBJECT &object) {
             // Its result counts the letters written, or is a status: the text tells.
             const std::string text = zvtest::CaptureFile([&](FILE *file) {
                 GenerateBase64StreamFromAttachmentItem(session.get(), note, item, object, name, nullptr, nullptr,
                                                        file, 0);
             });
             // Decoding gives at most 3 bytes for 4 letters, so the length of the text is room
             // enough; the string is then cut to the count returned.
             std::string bytes(text.size(), '\0');
             bytes.resize(B64ToBinaryL(text.data(), reinterpret_cast<BYTE *>(bytes.data()),
                                       static_cast<DWORD>(text.size())));
             return bytes;
         }},
        {"CopyAttachmentBackend, the copy extracted", false,
         [&](const char *name, BLOCKID, const FILEOBJECT &) {
             NOTEHANDLE target = 0;
             if (const STATUS status = NSFNoteCreate(db, &target)) return ReadsStatus(status);
             char copied[256] = {};
             const STATUS status = CopyAttachmentBackend(db, note, target, name, copied);
             // The copy is read while the target note is still open, and under the name the call
             // chose, which can differ from the source's.
             const std::string bytes = status ? ReadsStatus(status) : Content(copied, target);
             NSFNoteClose(target);
             return bytes;
         }},
    };

    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        BLOCKID item{};
        FILEOBJECT object{};
        // The item and its file object are looked up once and handed to every way, so the ways
        // that take an item and those that take a name must reach the same attachment.
        ASSERT_EQ(FindAttachmentItem(note, f.name, WORD(std::strlen(f.name)), &item, &object), NOERROR);
        for (const auto &way : ways) {
            // The bytes of a compressed object are not the content, so the two raw object reads
            // would rightly differ.
            if (way.storedBytes && f.encoding != COMPRESS_NONE) continue;
            const std::string bytes = way.read(f.name, item, object);
            // The size is compared first and the start of the result printed, which shows a status
            // text in full.
            EXPECT_EQ(bytes.size(), f.content.size()) << way.way << ": " << bytes.substr(0, 40);
            // A plain truth test, because EXPECT_EQ would print both strings of 600,000 bytes when
            // they differ.
            EXPECT_TRUE(bytes == f.content) << way.way;
        }
        // The digests: of the name's attachment and of the item's.
        char byName[33] = {}, byItem[33] = {};
        EXPECT_EQ(MD5HashFromAttachment(note, byName, f.name, nullptr), NOERROR);
        EXPECT_EQ(MD5HashFromAttachmentItem(note, item, byItem, nullptr), NOERROR);
        // An empty file also has a digest, that of no bytes, and must not end in an error.
        EXPECT_EQ(byName, ReadsDigest(f.content));
        EXPECT_EQ(byItem, ReadsDigest(f.content));
    }
}
