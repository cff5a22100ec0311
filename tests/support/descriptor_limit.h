// No descriptor left to open: the way the tests make an open fail for want of descriptors
// (EMFILE), as in a process that holds as many files as it may.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace zvtest {

// While it lives, the process may hold no more descriptors than those it holds now.
class NoFreeDescriptor {
public:
    NoFreeDescriptor() {
        const int lowest = ::dup(0);
        if (lowest >= 0) ::close(lowest);
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
        const rlimit none{rlim_t(lowest < 0 ? 0 : lowest), saved_.rlim_max};
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    }
    ~NoFreeDescriptor() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    NoFreeDescriptor(const NoFreeDescriptor &) = delete;
    NoFreeDescriptor &operator=(const NoFreeDescriptor &) = delete;

private:
    rlimit saved_{};
};

}  // namespace zvtest
