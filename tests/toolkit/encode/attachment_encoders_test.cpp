// Base64 and MD5 of attachments and of attached files of records.
#include <cstring>
#include <string>

#include "attachment_fixture.h"
#include "support/record_builder.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/encode/base64.h"
#include "toolkit/encode/md5.h"
#include "toolkit/session/log_capture.h"

namespace {

std::string Data(size_t n) {
    std::string out(n, '\0');
    // The low byte of i * 97 + (i >> 9): as 97 is odd, the bytes at 0 to 255 take every value
    // once, NUL and bytes above 127 included. The shift adds one for each further 512 bytes, so
    // neighbouring blocks of 512 differ.
    for (size_t i = 0; i < n; ++i) out[i] = char(i * 97 + (i >> 9));
    return out;
}

// The attachment layout: every line a space then 68 characters in mode 2.
std::string Expected(const std::string &data, WORD mode) {
    // The letters are fetched unbroken and cut into lines here, so the expected text does not lean
    // on the encoder's own layout for this mode. 51 bytes give 68 letters, one full line; 58 bytes
    // give 80 letters, a line of 68 and one of 12.
    if (mode == B64_MODE_ICAL) {
        std::string letters(data.size() * 2 + 8, '\0');
        letters.resize(GenerateBase64StreamFromBuffer(nullptr, letters.data(),
                                                      reinterpret_cast<const BYTE *>(data.data()), DWORD(data.size()),
                                                      nullptr, 0, 0));
        std::string out;
        for (size_t at = 0; at < letters.size(); at += 68) out += " " + letters.substr(at, 68) + "\n";
        return out;
    }
    // Base64 takes 4 letters for 3 bytes, so three times the size leaves room for the line ends,
    // and the 64 cover very short input. The result is the count written, to which the string is
    // cut.
    std::string out(data.size() * 3 + 64, '\0');
    out.resize(GenerateBase64StreamFromBuffer(nullptr, out.data(), reinterpret_cast<const BYTE *>(data.data()),
                                              DWORD(data.size()), nullptr, mode, 1));
    return out;
}

class AttachmentEncoders : public AttachmentTest {
protected:
    std::string Encode(const char *name, WORD mode) {
        std::string out(200000, '\0');
        DWORD n = GenerateBase64StreamFromAttachment(session.get(), note, out.data(), name, nullptr, nullptr, mode);
        // The result is either a count of letters or a status. One that is not below the buffer's
        // size cannot be a count, so it gives empty text and the caller's comparison fails.
        out.resize(n < out.size() ? n : 0);
        return out;
    }
};

}  // namespace

TEST_F(AttachmentEncoders, StoredAndCompressedAttachmentsGiveTheSameText) {
    // The sizes lie around line ends: 51 bytes fill a line of 68 letters and 57 bytes one of 76,
    // while 58 need another line. The large ones make the encoder carry its state over many
    // pieces.
    for (size_t size : {1u, 50u, 51u, 57u, 58u, 5000u, 40000u}) {
        std::string data = Data(size);
        Attach("plain.bin", data);
        Attach("packed.bin", data, COMPRESS_HUFF);
        for (WORD mode : {0, 1, 2, 3}) {
            std::string expected = Expected(data, mode);
            EXPECT_EQ(Encode("plain.bin", mode), expected) << size << " mode " << mode;
            for (DWORD fragment : {0u, 1u, 7u, 100u}) {
                // Pieces of 1, 7 or 100 bytes are not multiples of 3, so the encoder must keep
                // left-over bytes from one piece to the next. The name in capitals also shows that
                // case does not matter.
                ZVPTestSetExtractFragmentSize(fragment);
                EXPECT_EQ(Encode("PACKED.BIN", mode), expected) << size << " mode " << mode << " fragment " << fragment;
            }
            ZVPTestSetExtractFragmentSize(0);
            FILE *f = tmpfile();
            // With no output buffer and a file given, the same text goes to the file.
            GenerateBase64StreamFromAttachment(session.get(), note, nullptr, "plain.bin", nullptr, f, mode);
            rewind(f);
            // Ten bytes more than expected, so that surplus text in the file is read too and fails
            // the comparison.
            std::string written(expected.size() + 10, '\0');
            written.resize(fread(written.data(), 1, written.size(), f));
            fclose(f);
            EXPECT_EQ(written, expected);
        }
        // Both are removed before the next size, since a look-up takes the first attachment of a
        // name and would find the old content again. The name is passed in an array because the
        // call can write a name into it.
        char name[256] = "plain.bin";
        RemoveAttachmentByInternal(note, name, 0);
        std::strcpy(name, "packed.bin");
        RemoveAttachmentByInternal(note, name, 0);
    }
}

TEST_F(AttachmentEncoders, MissingEmptyAndUnreadableAttachments) {
    Attach("empty.txt", "");
    Attach("data.bin", "abc");
    std::string out(64, '\0');
    // An attachment not found is a status, while an empty one below is a count of 0; callers have
    // to tell the two apart by value.
    EXPECT_EQ(GenerateBase64StreamFromAttachment(session.get(), note, out.data(), "missing", nullptr, nullptr, 0),
              ERR_NOT_FOUND);
    EXPECT_EQ(GenerateBase64StreamFromAttachment(session.get(), note, out.data(), "empty.txt", nullptr, nullptr, 0), 0u);

    // An object that cannot be read is an error, not empty text.
    LogCapture log;
    ZVPTestFailAllocation(1);
    DWORD result = GenerateBase64StreamFromAttachment(session.get(), note, out.data(), "data.bin", nullptr, nullptr, 0);
    EXPECT_EQ(result, ERR_MEMORY);
    EXPECT_EQ(log.with(": Error reading attached file data.bin in ").size(), 1u);
}

TEST_F(AttachmentEncoders, EachFailingAllocationGivesItsStatusNeverShortText) {
    const std::string data = Data(30000);
    Attach("plain.bin", data);
    Attach("packed.bin", data, COMPRESS_HUFF);
    const std::string expected = Expected(data, B64_MODE_CRLF);
    LogCapture quiet;
    DWORD failures = 0;  // the stored one's read fails; the streamed one takes no platform memory
    for (const char *name : {"plain.bin", "packed.bin"}) {
        // Each round fails one allocation later than the last. The loop ends at the first n the
        // call never reaches, where the whole text must come out.
        for (DWORD n = 1;; ++n) {
            SCOPED_TRACE(std::string(name) + ", allocation " + std::to_string(n));
            std::string out(100000, '\0');
            ZVPTestFailAllocation(n);
            DWORD result = GenerateBase64StreamFromAttachment(session.get(), note, out.data(), name, nullptr, nullptr, 0);
            // Nothing pending means the failure was used up during the call. It is read before the
            // next line disarms the hook, which would otherwise stay set for later allocations.
            const bool reached = ZVPTestPendingAllocationFailure() == 0;
            ZVPTestFailAllocation(0);
            if (!reached) {
                EXPECT_EQ(out.substr(0, result), expected);
                break;
            }
            ++failures;
            EXPECT_EQ(result, ERR_MEMORY);
        }
    }
    // Without this, the test would also pass if no allocation were ever reached.
    EXPECT_GT(failures, 0u);
}

TEST_F(AttachmentEncoders, ADamagedCompressedAttachmentIsRepairedThroughAPrivateFile) {
    const std::string content = Data(3000);
    FILEOBJECT object{};
    object.CompressionType = COMPRESS_HUFF;
    // The size is that of the plain bytes and equals the stored length, although the object claims
    // to be compressed.
    object.FileSize = DWORD(content.size());
    AttachRaw("damaged.bin", content, object);  // "compressed" but holding the plain bytes
    LogCapture log;
    for (WORD mode : {0, 2}) {
        EXPECT_EQ(Encode("damaged.bin", mode), Expected(content, mode)) << mode;
    }
    // One message of each kind per mode: the second read meets the defect again, so the first
    // repair did not change the stored attachment.
    EXPECT_EQ(log.with("Defect detected! Attachment with incorrect compression size.").size(), 2u);
    EXPECT_EQ(log.with("Defect corrected! Attachment compression size fixed.").size(), 2u);
}

TEST_F(AttachmentEncoders, StreamingToTheCacheUsesTheStandardLayout) {
    const std::string data = Data(200);
    Attach("a.bin", data, COMPRESS_LZ1);
    for (WORD mode : {0, 2, 3}) {
        std::string expected(1000, '\0');
        // Mode 2 is expected in the encoder's own layout here, not in the lines of 68 that
        // Expected() builds for the direct call.
        expected.resize(GenerateBase64StreamFromBuffer(nullptr, expected.data(),
                                                       reinterpret_cast<const BYTE *>(data.data()), DWORD(data.size()),
                                                       nullptr, mode, 1));
        EXPECT_EQ(GenerateBase64StreamFromAttachmentToCache(session.get(), note, "B64", "a.bin", nullptr, mode),
                  expected.size());
        std::string cached(session->LengthOfCachedStuff("B64"), '\0');
        session->CopyFromCachedStuff(DWORD(cached.size()), "B64", cached.data());
        // The cache is emptied after each mode, so that its length counts one run only.
        session->CleanUpCachedStuff("B64");
        EXPECT_EQ(cached, expected) << mode;
    }
    EXPECT_EQ(GenerateBase64StreamFromAttachmentToCache(session.get(), note, "B64", "b.bin", nullptr, 0),
              ERR_NOT_FOUND);
}

TEST_F(AttachmentEncoders, DigestsOfAttachments) {
    const std::string data = Data(70000);
    Attach("big.bin", data, COMPRESS_HUFF);
    char digest[33], expected[33];
    MD5HashFromBuffer(data.data(), DWORD(data.size()), expected);
    // 70000 bytes in pieces of 333 must give the digest of the whole buffer, so the sum has to be
    // carried from piece to piece.
    ZVPTestSetExtractFragmentSize(333);
    ASSERT_EQ(MD5HashFromAttachment(note, digest, "BIG.bin", nullptr), 0);
    EXPECT_STREQ(digest, expected);
    EXPECT_EQ(MD5HashFromAttachment(note, digest, "big.bi", nullptr), ERR_NOT_FOUND);
    EXPECT_EQ(MD5HashFromAttachment(note, nullptr, "big.bin", nullptr), 257);
}

TEST_F(AttachmentEncoders, DigestsOfRecordFilesHashTheirImageBytes) {
    // An attached records file of two items: a picture split over them.
    std::string image = Data(30000);
    zvtest::RecordBuilder b;
    b.Image(zvtest::Bytes(image.begin(), image.end()), 8, 8, CDIMAGETYPE_GIF, 9999);
    std::vector<zvtest::Bytes> items(2);
    const auto &records = b.Records();
    for (size_t i = 0; i < records.size(); ++i) {
        // The first half of the records goes to item 0 and the rest to item 1, so the picture's
        // bytes can only be collected by reading on into the second item.
        zvtest::Bytes &item = items[i < records.size() / 2 ? 0 : 1];
        if (item.empty()) item = {1, 0};
        item.insert(item.end(), records[i].data.begin(), records[i].data.end());
        // Records start at even offsets: one of odd length is followed by a filler byte, which
        // must not enter the digest.
        if (records[i].data.size() & 1) item.push_back(0);
    }
    // The file is a count of items, then the length of each item, then the items themselves. Count
    // and lengths are 16-bit words, low byte first.
    zvtest::Bytes file{2, 0};
    for (const auto &item : items) {
        file.push_back(BYTE(item.size()));
        file.push_back(BYTE(item.size() >> 8));
    }
    for (const auto &item : items) file.insert(file.end(), item.begin(), item.end());
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "Graphic", file.data(), DWORD(file.size())), 0);

    char digest[33], expected[33];
    MD5HashFromBuffer(image.data(), DWORD(image.size()), expected);
    // Pieces this small cut through the count, the lengths and the record headers, so the reader
    // has to resume in the middle of each of them.
    for (DWORD fragment : {0u, 1u, 2u, 3u, 5u, 8u, 13u, 64u, 4097u}) {
        ZVPTestSetExtractFragmentSize(fragment);
        ASSERT_EQ(MD5HashFromCDStorage(note, digest, "graphic"), 0) << fragment;
        EXPECT_STREQ(digest, expected) << fragment;
    }
    EXPECT_EQ(MD5HashFromCDStorage(note, digest, "Graphi"), ERR_NOT_FOUND);

    // Three files that are refused with 257: a count of 0, a count of 0x03E9 = 1001, and the good
    // file short of its last three bytes.
    zvtest::Bytes none{0, 0}, many{0xE9, 0x03}, cut(file.begin(), file.end() - 3);
    // 1001 lengths of two bytes each, all zero, follow the count, so this file is complete and
    // only its number of items can be the reason for refusal.
    many.resize(2 + 2002, 0);
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "none", none.data(), 2), 0);
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "many", many.data(), DWORD(many.size())), 0);
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "cut", cut.data(), DWORD(cut.size())), 0);
    EXPECT_EQ(MD5HashFromCDStorage(note, digest, "none"), 257);
    EXPECT_EQ(MD5HashFromCDStorage(note, digest, "many"), 257);
    EXPECT_EQ(MD5HashFromCDStorage(note, digest, "cut"), 257);
}
