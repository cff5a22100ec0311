// The session pool: allocating and releasing one block while 100, 10,000 or 100,000 blocks
// of mixed sizes are in use. The time of a pair must not grow with the blocks held.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "toolkit/session/pool.h"

namespace {

constexpr const char *kTag = "poolbench";

// A session holding `live` blocks of mixed sizes (small classes, a few heap blocks).
struct Held {
    explicit Held(size_t live) : session(std::make_unique<ZADLsiSession>()) {
        std::mt19937 gen(5);
        const int sizes[] = {20, 100, 200, 700, 3000, 9000, 20000, 60000, 90000};
        for (size_t i = 0; i < live; ++i) {
            int size = sizes[gen() % (i % 50 == 0 ? std::size(sizes) : 6)];
            blocks.push_back(TavixAllocatePtr(session.get(), __LINE__, kTag, size, 0));
        }
    }
    ~Held() {
        for (BYTE *b : blocks) TavixDeallocatePtr(session.get(), b);
    }
    std::unique_ptr<ZADLsiSession> session;
    std::vector<BYTE *> blocks;
};

void BM_AllocateAndRelease(benchmark::State &state) {
    Held held(size_t(state.range(0)));
    ZADLsiSession *session = held.session.get();
    int round = 0;
    for (auto _ : state) {
        const int size = (round++ & 1) ? 300 : 90000;  // a pooled class and a heap block
        BYTE *p = TavixAllocatePtr(session, __LINE__, kTag, size, 0);
        benchmark::DoNotOptimize(p);
        TavixDeallocatePtr(session, p);
    }
}

BENCHMARK(BM_AllocateAndRelease)->Arg(100)->Arg(10000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
