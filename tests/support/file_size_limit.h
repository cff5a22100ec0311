// A child process whose writes stop at a file size: the way the tests cut an output at a
// chosen byte, as a full disk (the write fails) or a kill (SIGXFSZ ends the process) would.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

namespace zvtest {

// Forks; in the child (0 returned) a write past `limit` bytes of a file fails with EFBIG
// when `killed` is false, and ends the child by SIGXFSZ when it is true; no core file is
// written. The parent gets the child's pid, or -1.
inline pid_t ForkWithFileSizeLimit(rlim_t limit, bool killed) {
    const pid_t child = fork();
    if (child == 0) {
        const rlimit none{0, 0}, size{limit, limit};
        setrlimit(RLIMIT_CORE, &none);
        setrlimit(RLIMIT_FSIZE, &size);
        if (!killed) signal(SIGXFSZ, SIG_IGN);
    }
    return child;
}

}  // namespace zvtest
