// Random and damaged input for the readers that take outside data: zip archives, image
// headers, Base64 text and image records. Each run is seeded, so a failure repeats; the
// sanitizer build reports any read or write outside the inputs, which are copied into
// blocks of their exact size, and works through a share of the rounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image_data.h"
#include "support/work_bound.h"
#include "toolkit/encode/base64.h"
#include "toolkit/encode/image_headers.h"
#include "toolkit/encode/images.h"
#include "toolkit/encode/md5.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/records/cd_storage_reader.h"
#include "toolkit/session/pool.h"
#include "zvp/cdrecords.h"

namespace {

// Runs body(i) for each of the count (a share of it in the sanitizer build).
template <class Body>
void ForEachRound(int count, Body body) {
    for (int i = 0; i < zvtest::Work(count); ++i) body(i);
}

// A copy in a block of exactly its size.
std::unique_ptr<BYTE[]> Exact(const std::vector<BYTE> &bytes) {
    auto copy = std::make_unique<BYTE[]>(bytes.size() ? bytes.size() : 1);
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

// Damages bytes one of four ways: cut short, bytes flipped, 32-bit values planted, or
// a run of random bytes.
std::vector<BYTE> Damage(std::vector<BYTE> bytes, std::mt19937 &gen) {
    auto pick = [&](size_t n) { return n ? size_t(gen() % n) : 0; };
    switch (gen() % 4) {
    case 0: bytes.resize(pick(bytes.size())); break;
    case 1:
        for (int k = 1 + int(gen() % 8); k > 0 && !bytes.empty(); --k) bytes[pick(bytes.size())] ^= BYTE(1 + gen() % 255);
        break;
    case 2:
        for (int k = 1 + int(gen() % 4); k > 0 && bytes.size() >= 4; --k) {
            static const DWORD kValues[] = {0, 1, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
            DWORD v = gen() % 2 ? kValues[gen() % 7] : DWORD(gen());
            std::memcpy(&bytes[pick(bytes.size() - 3)], &v, 4);
        }
        break;
    default:
        for (size_t at = pick(bytes.size()), n = pick(64); n > 0 && at < bytes.size(); --n, ++at) bytes[at] = BYTE(gen());
        break;
    }
    return bytes;
}

class HostileInput : public ::testing::Test {
protected:
    HostileInput() : session(std::make_unique<ZADLsiSession>()) {}
    std::unique_ptr<ZADLsiSession> session;
};

}  // namespace

TEST_F(HostileInput, DamagedZipArchives) {
    // A small archive with a deflated, a stored, an empty and a directory entry.
    auto w = std::make_unique<zipstorage>(session.get());
    ASSERT_EQ(TavixStartZip(w.get(), 0, nullptr), 0);
    std::string text(3000, 't');
    for (size_t i = 0; i < text.size(); i += 7) text[i] = char('a' + i % 26);
    ASSERT_EQ(TavixAddToZipFile(w.get(), "pages/index.html", text.data(), DWORD(text.size()), 1, 1, 0), 0);
    ASSERT_EQ(TavixAddToZipFile(w.get(), "images/a.gif", "GIF89a....", 10, 1, 1, 1), 0);
    ASSERT_EQ(TavixAddToZipFile(w.get(), "empty.txt", "", 0, 1, 1, 0), 0);
    ASSERT_EQ(TavixAddToZipFile(w.get(), "dir/", "", 0, 1, 1, 0), 0);
    TavixStopZip(w.get());
    const std::vector<BYTE> good(w->buffer, w->buffer + w->length);
    w.reset();

    std::mt19937 gen(20240613);
    ForEachRound(4000, [&](int) {
        std::vector<BYTE> bytes = Damage(good, gen);
        auto z = std::make_unique<zipstorage>(session.get());
        if (bytes.empty() || ReadZipFileFromBuffer(z.get(), bytes.data(), DWORD(bytes.size())) != 0) return;
        if (TavixStartUnzip(z.get()) == 0) {
            TavixCreateZipItemStorage(z.get(), 0);
            for (zip_item_storage *e = z->entries; e; e = e->next) {
                int rc = TavixUnzipFile(z.get(), e, 0, 1);
                ASSERT_TRUE(rc == 0 || rc == 1 || rc == 2) << rc;
                if (rc == 0) {
                    ASSERT_TRUE(e->flags & ZIP_ITEM_DATA);
                }
                if (e->data) {
                    ASSERT_LE(e->length, e->capacity);
                }
            }
            char path[] = "../images/A.GIF";
            TavixFindMatchingZipItem(z.get(), path);
            TavixStopUnzip(z.get());
        }
        ASSERT_EQ(z->capacity, bytes.size());  // reading never grows the archive
    });
    DWORD pooled = 0;
    TavixCheckAllocated(session.get(), nullptr, &pooled, nullptr, nullptr);
    EXPECT_LT(pooled, 16u << 20);
}

TEST_F(HostileInput, DamagedImageHeaders) {
    const std::vector<std::vector<BYTE>> seeds = {imagedata::Gif(40, 300, 200), imagedata::Jpeg(0xC2, 640, 480),
                                                  imagedata::Jpeg(0xC5, 1, 1), imagedata::Png(70000, 20)};
    std::mt19937 gen(77);
    ForEachRound(20000, [&](int i) {
        std::vector<BYTE> bytes = Damage(seeds[size_t(i) % seeds.size()], gen);
        auto data = Exact(bytes);
        const DWORD n = DWORD(bytes.size());
        WORD width = 0, height = 0;
        bool ihdr = false;
        GIFImageSize(data.get(), n, &width, &height);
        JPEGImageSize(data.get(), n, &width, &height);
        PNGImageSize(data.get(), n, &width, &height, &ihdr);
        for (WORD type : {IMAGE_TYPE_GIF, IMAGE_TYPE_JPEG, IMAGE_TYPE_PNG}) {
            record_chain chain{};
            record_output out = ChainOutput(&chain);
            GenerateCDRecordsFromGraphicBuffer(session.get(), data.get(), n, type, &out, 0, 0, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, 0);
            ReleaseRecordChain(&chain);
        }
    });
}

TEST_F(HostileInput, Base64TextOfAnyBytes) {
    std::mt19937 gen(5);
    ForEachRound(20000, [&](int) {
        std::vector<BYTE> text(gen() % 200);
        for (BYTE &c : text) c = gen() % 3 ? BYTE("ABCxyz019+/=\r\n "[gen() % 16]) : BYTE(gen());
        auto in = Exact(text);
        // The decoder is promised room for three bytes per four characters.
        std::vector<BYTE> room(text.size() * 3 / 4);
        auto out = Exact(room);
        DWORD n = B64ToBinaryL(reinterpret_cast<const char *>(in.get()), out.get(), DWORD(text.size()));
        ASSERT_LE(n, room.size());
    });
}

TEST_F(HostileInput, DamagedImageRecords) {
    // An image header, an optional second header and segments whose fields lie.
    std::mt19937 gen(99);
    ForEachRound(5000, [&](int) {
        record_chain chain{};
        CDIMAGEHEADER h{};
        h.ImageType = IMAGE_TYPE_GIF;
        h.ImageDataSize = gen() % 2 ? DWORD(gen() % 30000) : DWORD(gen());
        ZVPCDWriteHeader(reinterpret_cast<BYTE *>(&h), SIG_CD_IMAGEHEADER, sizeof h, TRUE);
        AppendRecordToChain(&chain, reinterpret_cast<BYTE *>(&h), SIG_CD_IMAGEHEADER, sizeof h);
        if (gen() % 3 == 0) {
            CDIMAGEEXT e{};
            e.DataSize = DWORD(gen() % 40000);
            ZVPCDWriteHeader(reinterpret_cast<BYTE *>(&e), SIG_CD_IMAGEEXT, sizeof e, TRUE);
            AppendRecordToChain(&chain, reinterpret_cast<BYTE *>(&e), SIG_CD_IMAGEEXT, sizeof e);
        }
        for (int k = 1 + int(gen() % 4); k > 0; --k) {
            // A record of any length up to the segment data it claims, or shorter than its header.
            DWORD claimed = gen() % (IMAGE_SEGMENT_DATA + 1);
            DWORD length = gen() % 5 == 0 ? DWORD(gen() % sizeof(CDIMAGESEGMENT)) : DWORD(sizeof(CDIMAGESEGMENT) + gen() % (claimed + 1));
            std::vector<BYTE> record(std::max<size_t>(length, sizeof(CDIMAGESEGMENT)), BYTE(gen()));
            CDIMAGESEGMENT s{};
            s.DataSize = WORD(claimed);
            s.SegSize = WORD(claimed + (claimed & 1));
            std::memcpy(record.data(), &s, sizeof s);
            ZVPCDWriteHeader(record.data(), SIG_CD_IMAGESEGMENT, length, TRUE);
            AppendRecordToChain(&chain, record.data(), SIG_CD_IMAGESEGMENT, length);
        }
        const DWORD room = Base64StreamLengthFromCDRecords(chain.head, 0, 1);
        if (room < (4u << 20)) {
            std::vector<char> text(size_t(room) + 1);
            DWORD n = GenerateBase64StreamFromCDRecords(session.get(), text.data(), chain.head, nullptr, 0, 1, nullptr);
            ASSERT_LE(n, room);
        }
        char digest[MD5_TEXT_SIZE];
        MD5HashFromCDRecords(chain.head, digest);
        ReleaseRecordChain(&chain);
    });
}

TEST_F(HostileInput, DamagedAttachedRecordFiles) {
    // Two items of image segments, as an attached-records file holds them.
    std::vector<BYTE> items[2];
    for (int i = 0; i < 2; ++i) {
        items[i] = {1, 0};  // the item's type word
        for (DWORD n : {DWORD(300 + 77 * i), DWORD(41)}) {
            std::vector<BYTE> record(sizeof(CDIMAGESEGMENT) + n, BYTE(0x30 + i));
            CDIMAGESEGMENT s{};
            s.DataSize = WORD(n);
            s.SegSize = WORD(n + (n & 1));
            std::memcpy(record.data(), &s, sizeof s);
            ZVPCDWriteHeader(record.data(), SIG_CD_IMAGESEGMENT, DWORD(record.size()), TRUE);
            if (record.size() & 1) record.push_back(0);
            items[i].insert(items[i].end(), record.begin(), record.end());
        }
    }
    std::vector<BYTE> file = {2, 0};
    for (auto &item : items) {
        file.push_back(BYTE(item.size()));
        file.push_back(BYTE(item.size() >> 8));
    }
    for (auto &item : items) file.insert(file.end(), item.begin(), item.end());

    std::vector<BYTE> image;
    for (int i = 0; i < 2; ++i)
        for (DWORD n : {DWORD(300 + 77 * i), DWORD(41)}) image.insert(image.end(), n, BYTE(0x30 + i));
    char expected[MD5_TEXT_SIZE];
    ASSERT_EQ(MD5HashFromBuffer(image.data(), DWORD(image.size()), expected), 0);

    std::mt19937 gen(31);
    ForEachRound(5000, [&](int i) {
        std::vector<BYTE> bytes = i == 0 ? file : Damage(file, gen);
        md5_context context;
        MD5HashPrepare(&context);
        context.header_pending = 1;
        // Fed in pieces of any size, each in a block of its own.
        STATUS status = 0;
        for (size_t at = 0; at < bytes.size() && !status;) {
            size_t n = std::min<size_t>(bytes.size() - at, 1 + gen() % 200);
            auto piece = Exact(std::vector<BYTE>(bytes.begin() + long(at), bytes.begin() + long(at + n)));
            status = MD5HashFromCDStorage_Fragment(piece.get(), DWORD(n), &context);
            at += n;
        }
        char digest[MD5_TEXT_SIZE];
        MD5HashFinalize(&context, digest);
        cdstorage::Release(&context);
        if (i == 0) {
            ASSERT_EQ(status, 0);
            EXPECT_STREQ(digest, expected);
        }
    });
}
