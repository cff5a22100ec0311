// Throughput of the image record paths on a 1 MB image, next to a memcpy of the same size:
// cutting a buffer into image records, Base64 and MD5 read back from the records, and
// reading an attached-records file in the platform's extraction pieces. A summary gives
// each one's MB/s (image bytes; 1 MB = 1,000,000 bytes) and its share of memcpy's speed.
#include <benchmark/benchmark.h>

#include "bench_summary.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "toolkit/encode/base64.h"
#include "toolkit/encode/images.h"
#include "toolkit/encode/md5.h"
#include "toolkit/records/cd_storage.h"
#include "toolkit/records/cd_storage_reader.h"
#include "zvp/cdrecords.h"

namespace {

constexpr size_t kSize = 1 << 20;
constexpr DWORD kExtractPiece = 16384;  // the platform's extraction fragment

const std::vector<BYTE> &Data() {
    static const std::vector<BYTE> data = [] {
        std::mt19937 gen(11);
        std::vector<BYTE> d(kSize);
        for (auto &b : d) b = BYTE(gen());
        // The signature, then width and height 16 as little-endian words; the rest stays random.
        // The length 10 is given outright because the literal contains zero bytes.
        std::memcpy(d.data(), "GIF89a\x10\x00\x10\x00", 10);
        return d;
    }();
    return data;
}

// Every path is credited with the image's size per iteration, whatever it reads or writes, which
// keeps the rates comparable with memcpy's.
void Processed(benchmark::State &state) { state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize)); }

// The image as records: graphic, image header, segments.
struct ImageRecords {
    record_chain chain{};
    // Points into the chain and is not owned; it is valid only until the destructor releases the
    // chain.
    record_storage *header = nullptr;
    ImageRecords() {
        record_output out = ChainOutput(&chain);
        GenerateCDRecordsFromGraphicBuffer(nullptr, Data().data(), kSize, IMAGE_TYPE_GIF, &out, 0, 0, "", "", "", "",
                                           "", 0);
        // Finds the image header record, from which the Base64 and MD5 benchmarks start reading.
        // It stays null if the chain holds none.
        for (record_storage *n = chain.head; n; n = n->next)
            if (n->signature == SIG_CD_IMAGEHEADER) header = n;
    }
    ~ImageRecords() { ReleaseRecordChain(&chain); }
};

// One chain shared by the benchmarks that read records. Hand it on by reference: a copied
// ImageRecords would release the same chain a second time.
const ImageRecords &Records() {
    static const ImageRecords records;
    return records;
}

// The records in the attached-records file format, in items below the item limit.
const std::vector<BYTE> &RecordsFile() {
    static const std::vector<BYTE> file = [] {
        // Each item opens with the two bytes 1, 0, so a size of 2 means that it holds no record
        // yet.
        std::vector<std::vector<BYTE>> items(1, std::vector<BYTE>{1, 0});
        for (record_storage *n = Records().chain.head; n; n = n->next) {
            // Records take an even number of bytes: one of 7 bytes counts as 8 here and gets a
            // zero byte after it below.
            DWORD padded = n->length + (n->length & 1);
            // A new item starts when the padded record would bring this one to the limit or past
            // it. The test for more than 2 bytes lets an item without records take one of any
            // size, so no item is left with its prefix alone.
            if (items.back().size() > 2 && items.back().size() + padded >= CD_STORAGE_ITEM_LIMIT)
                items.push_back(std::vector<BYTE>{1, 0});
            items.back().insert(items.back().end(), n->data, n->data + n->length);
            if (n->length & 1) items.back().push_back(0);
        }
        // The file starts with the item count, then one size per item, all 16-bit little-endian,
        // then the items back to back. With two items the table takes 2 + 2 * 2 = 6 bytes, and the
        // first item starts at offset 6.
        std::vector<BYTE> f{BYTE(items.size()), BYTE(items.size() >> 8)};
        for (const auto &i : items) {
            f.push_back(BYTE(i.size()));
            f.push_back(BYTE(i.size() >> 8));
        }
        for (const auto &i : items) f.insert(f.end(), i.begin(), i.end());
        return f;
    }();
    return file;
}

void BM_Memcpy(benchmark::State &state) {
    std::vector<BYTE> out(kSize);
    for (auto _ : state) {
        std::memcpy(out.data(), Data().data(), kSize);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    Processed(state);
}

void BM_ImageRecords_FromBuffer(benchmark::State &state) {
    for (auto _ : state) {
        // A fresh chain for each iteration, released at its end, so the time covers both building
        // and freeing the records.
        record_chain chain{};
        record_output out = ChainOutput(&chain);
        GenerateCDRecordsFromGraphicBuffer(nullptr, Data().data(), kSize, IMAGE_TYPE_GIF, &out, 0, 0, "", "", "", "",
                                           "", 0);
        benchmark::DoNotOptimize(chain.count);
        ReleaseRecordChain(&chain);
    }
    Processed(state);
}

void BM_Base64_FromImageRecords(benchmark::State &state) {
    // Base64 of 1,048,576 bytes is 1,398,104 characters before line ends; three times the image
    // size leaves ample room for those too.
    std::vector<char> out(kSize * 3);
    for (auto _ : state) {
        DWORD n = GenerateBase64StreamFromCDRecords(nullptr, out.data(), Records().header, nullptr, B64_MODE_CRLF, 1,
                                                    nullptr);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    Processed(state);
}

void BM_Md5_FromImageRecords(benchmark::State &state) {
    char digest[MD5_TEXT_SIZE];
    for (auto _ : state) {
        MD5HashFromCDRecords(Records().header, digest);
        benchmark::DoNotOptimize(digest);
    }
    Processed(state);
}

void BM_RecordsFile_Restore(benchmark::State &state) {
    const std::vector<BYTE> &file = RecordsFile();
    for (auto _ : state) {
        cdstorage_context context{};
        // Set before the first piece because the feed starts at the file's table of count and
        // sizes, not at a record.
        context.header_pending = 1;
        // Pieces are cut at fixed offsets without regard to table, item or record boundaries, so
        // the context has to carry the state from call to call. The last piece is whatever
        // remains, hence the min.
        for (size_t at = 0; at < file.size(); at += kExtractPiece)
            ConvertCDStorageToCDRecords_Fragment(file.data() + at, DWORD(std::min<size_t>(kExtractPiece, file.size() - at)),
                                                 &context);
        cdstorage::Release(&context);
        // The restored records are still reached through the context after the release above, and
        // are freed here from the tail backwards. The previous link is read first, since the node
        // is gone after its release.
        for (record_storage *n = context.chain_tail; n;) {
            record_storage *previous = n->prev;
            ReleaseRecordStorage(n);
            n = previous;
        }
    }
    Processed(state);
}

void BM_Md5_FromRecordsFile(benchmark::State &state) {
    const std::vector<BYTE> &file = RecordsFile();
    char digest[MD5_TEXT_SIZE];
    for (auto _ : state) {
        md5_context context;
        // The context is declared without an initializer, so this call must come first; the
        // pending flag is set only afterwards.
        MD5HashPrepare(&context);
        context.header_pending = 1;
        for (size_t at = 0; at < file.size(); at += kExtractPiece)
            MD5HashFromCDStorage_Fragment(file.data() + at, DWORD(std::min<size_t>(kExtractPiece, file.size() - at)),
                                          &context);
        // Releases the reader's state once all pieces are in; the digest is still taken from the
        // same context afterwards.
        cdstorage::Release(&context);
        MD5HashFinalize(&context, digest);
        benchmark::DoNotOptimize(digest);
    }
    Processed(state);
}

}  // namespace

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_ImageRecords_FromBuffer);
BENCHMARK(BM_Base64_FromImageRecords);
BENCHMARK(BM_Md5_FromImageRecords);
BENCHMARK(BM_RecordsFile_Restore);
BENCHMARK(BM_Md5_FromRecordsFile);

int main(int argc, char **argv) { return zvbench::RunWithSummary(argc, argv, "path (1 MB image)"); }
