// Bounds on the work of heavy tests (fuzz loops, large bodies, runaway formulas). Under the
// sanitizers (address and undefined behaviour, or threads) every step costs many times more,
// so there these tests do a share of their work; the normal build does all of it.
#pragma once

#include <algorithm>

namespace zvtest {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif
#else
constexpr bool kSanitizerBuild = false;
#endif

// Share of the work a heavy test does in the sanitizer build.
constexpr int kSanitizerShare = 4;

// The rounds (or elements, or bytes) a heavy test works through: all of them, or a share in
// the sanitizer build (at least one).
constexpr long Work(long all) { return kSanitizerBuild ? std::max(1L, all / kSanitizerShare) : all; }

}  // namespace zvtest
