// Record walks over a composite item value in memory and over a CD file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cd_walk.h"
#include "memory_block.h"
#include "zvp/ods.h"
#include "zvp/status.h"

namespace zvp {
namespace {

STATUS Walk(std::span<uint8_t> records, CDRECORDCALLBACK callback, void *ctx) {
    return WalkRecords(records, [&](const RecordView &r) {
        return callback(reinterpret_cast<char *>(r.data), r.signature, r.length, ctx);
    });
}

}  // namespace
}  // namespace zvp

using namespace zvp;

extern "C" {

STATUS EnumCompositeBuffer(BLOCKID value, DWORD valueLen, CDRECORDCALLBACK callback, void *ctx) {
    if (!callback) return ERR_BAD_ARGUMENT;
    uint8_t *base = nullptr;
    {
        // The lock covers only the block lookup and the bounds check; the walk and the callback
        // run without it.
        std::lock_guard<std::recursive_mutex> lock(LayerMutex());
        MemBlock *b = FindMemBlock(value.pool);
        if (!b) return ERR_INVALID_HANDLE;
        // The offset is tested first so that the subtraction cannot wrap below zero. With a block
        // of 100 bytes and an offset of 90, a length of 20 is refused because only 10 bytes are
        // left.
        if (value.block > b->size || valueLen > b->size - value.block) return ERR_BAD_VALUE;
        base = b->data + value.block;
    }
    // The block stays where it is while the caller holds the item (blocks never move).
    if (valueLen < 2) return ERR_BAD_VALUE;
    // The offset may be odd, so the type word is copied out instead of read through a WORD
    // pointer.
    WORD type;
    std::memcpy(&type, base, 2);
    if (type != TYPE_COMPOSITE) return ERR_BAD_VALUE;
    return Walk(std::span<uint8_t>(base + 2, valueLen - 2), callback, ctx);
}

STATUS EnumCompositeFile(const char *path, CDRECORDCALLBACK callback, void *ctx) {
    if (!path || !callback) return ERR_BAD_ARGUMENT;
    FILE *f = std::fopen(path, "rb");
    if (!f) return errno == ENOENT ? ERR_NOEXIST : ERR_IO;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart, so a
    // partly read file is never walked.
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return ERR_IO;
    if (bytes.size() < 2 || bytes[0] != TYPE_COMPOSITE || bytes[1] != 0) return ERR_BAD_VALUE;
    // The bytes live only for this call, so a callback must copy what it wants to keep.
    return Walk(std::span<uint8_t>(bytes.data() + 2, bytes.size() - 2), callback, ctx);
}

}  // extern "C"
