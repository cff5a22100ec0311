// A rich-text body in a note of a scratch database, with an item bound to it and the whole
// body loaded once, for the render benchmarks to render again and again; and the ActOnText
// sink that counts the bytes a render delivers.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "bench_field.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_engine.h"

namespace zvbench {

constexpr WORD kWalkOnly = 74;  // a read-only action whose only work is the walk

// The bytes delivered to CountDelivered since the caller last cleared it.
inline size_t gDelivered = 0;
inline WORD CountDelivered(TavixRTChunk *, const char *, WORD length) {
    gDelivered += length;
    return 0;
}

struct RenderBody {
    RenderBody(std::vector<BYTE> records, size_t count, const char *database)
        : recordCount(count), field(std::move(records), database) {
        session = std::make_unique<ZADLsiSession>();
        session->InitializeProduct();
        item = new TavixRTItem(session.get());
        item->ConnectBackend(field.note, "Body", 0);
        chunk = item->DefineChunk("Everything");
        ProcessChunk(chunk, field.note, kWalkOnly, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);  // loads once
    }
    ~RenderBody() {
        delete chunk;
        delete item;
    }
    RenderBody(const RenderBody &) = delete;
    RenderBody &operator=(const RenderBody &) = delete;

    size_t recordCount = 0;
    BenchField field;
    std::unique_ptr<ZADLsiSession> session;
    TavixRTItem *item = nullptr;
    TavixRTChunk *chunk = nullptr;
};

}  // namespace zvbench
