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

#include <pthread.h>
#include <time.h>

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

// Processor time used so far by the clock's thread (or process). Unlike the wall clock it
// does not grow while the machine is busy with other work, so a bound on it holds on a
// loaded machine.
inline std::chrono::nanoseconds CpuTime(clockid_t clock = CLOCK_THREAD_CPUTIME_ID) {
    timespec now{};
    clock_gettime(clock, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// How many times more a step costs in the sanitizer build than in the normal one: the
// guards below scale their bounds by it.
constexpr int kSanitizerSlowdown = kSanitizerBuild ? 10 : 1;

// Aborts the process with the test's name and round when the round has used more processor
// time than the limit: a render that never returns shows up as that, not as a stalled CI
// job. The limit only catches an endless loop, so it is set far above any round's cost; it
// counts the guarded thread's processor time, not the wall clock, so that a machine busy
// with other work never trips it (a round that waits for nothing uses no processor time,
// and ctest's own timeout ends a program that waits forever). A limit given in the normal
// build's terms is scaled by the sanitizer build's slowdown; one measured in the same run
// (kMeasured) is taken as it is.
enum class LimitFrom { kNormalBuild, kMeasured };

class RoundGuard {
public:
    template <class Rep, class Period>
    RoundGuard(const char *test, long round, std::chrono::duration<Rep, Period> limit,
               LimitFrom from = LimitFrom::kNormalBuild)
        : test_(test), round_(round),
          limit_(std::chrono::duration_cast<std::chrono::nanoseconds>(limit) *
                 (from == LimitFrom::kNormalBuild ? kSanitizerSlowdown : 1)) {
        // A sanitizer report ends the process without the test's trace: with ZV_FUZZ_TRACE set
        // every round is named before it runs, so the last name is the round to replay.
        static const bool trace = std::getenv("ZV_FUZZ_TRACE") != nullptr;
        if (trace) std::fprintf(stderr, "%s: round %ld\n", test, round);
        if (pthread_getcpuclockid(pthread_self(), &clock_) != 0) return;  // no such clock: no guard
        start_ = Now();
        watcher_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            while (!ended_.wait_for(lock, std::chrono::milliseconds(200), [this] { return done_; })) {
                if (Now() - start_ <= limit_) continue;
                std::fprintf(stderr, "%s: round %ld used more than %lld s of processor time (replay: "
                             "ZV_FUZZ_FIRST=%ld ZV_FUZZ_ROUNDS=1)\n", test_, round_,
                             static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limit_).count()),
                             round_);
                std::abort();
            }
        });
    }
    ~RoundGuard() {
        if (!watcher_.joinable()) return;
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
    // The guarded thread's processor time, read from the watcher.
    std::chrono::nanoseconds Now() const { return CpuTime(clock_); }

    const char *test_;
    long round_;
    std::chrono::nanoseconds limit_;
    clockid_t clock_{};
    std::chrono::nanoseconds start_{};
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread watcher_;
};

}  // namespace zvtest
