// The armed failure of a test hook: the n-th call from now fails with the armed status.
#pragma once

#include <atomic>

#include "zvp/types.h"

namespace zvp {

struct Countdown {
    std::atomic<DWORD> n{0};
    std::atomic<STATUS> status{0};
    // Arms the countdown (n 0 disarms).
    void Arm(DWORD calls, STATUS failure) {
        status = failure;
        n = calls;
    }
    // The status to fail with when this call is the armed one, else 0.
    STATUS Tick() {
        DWORD cur = n.load();
        while (cur != 0)
            if (n.compare_exchange_weak(cur, cur - 1)) return cur == 1 ? status.load() : 0;
        return 0;
    }
};

}  // namespace zvp
