// The programs' signal handler. Termination signals become the platform's termination
// request, so the task finishes its cycle and cleans up; faults are logged and end the
// process, since returning would run the faulting instruction again.
#include <signal.h>
#include <unistd.h>

#include "app/context.h"
#include "app/zv_helpers.h"
#include "zvp/addin.h"

namespace {

constexpr unsigned kFaultLogSeconds = 5;
volatile sig_atomic_t g_inFault = 0;

// Ends the process by the signal's default action.
[[noreturn]] void EndBySignal(int sig) {
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

[[noreturn]] void EndOnFault(int sig) {
    if (!g_inFault) {
        g_inFault = 1;
        // A logger that the fault left stuck must not keep the process alive.
        signal(SIGALRM, SIG_DFL);
        alarm(kFaultLogSeconds);
        AddInLogMessageText("%s: Fatal signal %d received; ending the process", 0, gProgramName, sig);
    }
    EndBySignal(sig);
}

// The platform takes termination requests on SIGUSR1 as well; without its handler the
// signal ends the process as it would have without ours.
void RequestTermination(int sig) {
    struct sigaction current {};
    sigaction(SIGUSR1, nullptr, &current);
    const bool handled = (current.sa_flags & SA_SIGINFO) ||
                         (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    if (!handled) EndBySignal(sig);
    raise(SIGUSR1);
}

}  // namespace

void ZVSignalHandler(int sig) {
    switch (sig) {
    case SIGSEGV:
    case SIGFPE:
    case SIGILL:
        EndOnFault(sig);
    case SIGTERM:
    case SIGINT:
        signal(sig, ZVSignalHandler);
        RequestTermination(sig);
        return;
    default:
        signal(sig, ZVSignalHandler);
        return;
    }
}
