// Rounds of a fuzz test and the guard that stops an endless round.
//
//   for (long round : zvtest::FuzzRounds(400)) {
//       zvtest::RoundGuard guard("render fuzz", round, std::chrono::seconds(60));
//       std::mt19937 random(kSeed + round);
//       ...
//   }
//
// The rounds are the given count (a share of it in the sanitizer build), or ZV_FUZZ_ROUNDS
// when set, for long runs; ZV_FUZZ_FIRST starts at another round, so that one seed can be
// replayed alone (ZV_FUZZ_FIRST=1234 ZV_FUZZ_ROUNDS=1); ZV_FUZZ_TRACE names each round as it
// starts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "support/work_bound.h"

namespace zvtest {

struct FuzzRange {
    long first, last;
    struct Iterator {
        long n;
        long operator*() const { return n; }
        Iterator &operator++() { ++n; return *this; }
        bool operator!=(const Iterator &other) const { return n != other.n; }
    };
    Iterator begin() const { return {first}; }
    Iterator end() const { return {last}; }
};

inline FuzzRange FuzzRounds(long rounds) {
    const char *count = std::getenv("ZV_FUZZ_ROUNDS");
    const char *first = std::getenv("ZV_FUZZ_FIRST");
    const long n = count && *count ? std::atol(count) : Work(rounds);
    const long from = first && *first ? std::atol(first) : 0;
    return {from, from + n};
}

// Aborts the process with the test's name and round when the round has not ended within
// the limit: a render that never returns shows up as that, not as a stalled CI job.
class RoundGuard {
public:
    RoundGuard(const char *test, long round, std::chrono::seconds limit) : test_(test), round_(round) {
        // A sanitizer report ends the process without the test's trace: with ZV_FUZZ_TRACE set
        // every round is named before it runs, so the last name is the round to replay.
        static const bool trace = std::getenv("ZV_FUZZ_TRACE") != nullptr;
        if (trace) std::fprintf(stderr, "%s: round %ld\n", test, round);
        watcher_ = std::thread([this, limit] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!ended_.wait_for(lock, limit, [this] { return done_; })) {
                std::fprintf(stderr, "%s: round %ld did not end within %lld s (replay: ZV_FUZZ_FIRST=%ld "
                             "ZV_FUZZ_ROUNDS=1)\n", test_, round_, static_cast<long long>(limit.count()), round_);
                std::abort();
            }
        });
    }
    ~RoundGuard() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ended_.notify_one();
        watcher_.join();
    }
    RoundGuard(const RoundGuard &) = delete;
    RoundGuard &operator=(const RoundGuard &) = delete;

private:
    const char *test_;
    long round_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread watcher_;
};

}  // namespace zvtest
