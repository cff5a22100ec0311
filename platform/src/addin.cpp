// Add-in runtime: status lines, the console log, idling and termination requests.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "handles.h"
#include "text_util.h"
#include "zvp/addin.h"
#include "zvp/environment.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace zvp {
namespace {

struct StatusLine : HandleObject {
    StatusLine() : HandleObject(HandleKind::StatusLine) {}
    std::string task;
    std::string text;
};

struct AddInState {
    HMODULE module = 0;
    DHANDLE defaultLine = 0;
    std::string taskName = "zuvolinks";
    bool managed = false;  // started by a manager of the same task (ZVP_MANAGED_CHILD)
    ZVPLogCapture capture = nullptr;
    void *captureCtx = nullptr;
};

AddInState &State() {
    static AddInState *s = new AddInState;
    return *s;
}

volatile sig_atomic_t g_signalled = 0;
std::atomic<bool> g_testTerminate{false};
std::atomic<bool> g_testIdlePasses{false};
std::atomic<bool> g_stoppedByFile{false};  // a termination request came from the stop file

void OnTerminationSignal(int) { g_signalled = 1; }

std::string FormatV(const char *fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    return std::string(big.data(), static_cast<size_t>(n));
}

std::string LogFilePath() {
    char buf[MAXENVVALUE];
    if (OSGetEnvironmentString("ZVPLogFile", buf, sizeof buf - 1) && buf[0]) {
        if (buf[0] == '/') return buf;
        return DataDirectory() + "/" + buf;
    }
    return DataDirectory() + "/log.txt";
}

bool WriteAll(int fd, const std::string &s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A log file that cannot be opened or written is said once, on stderr, where every line
// goes as well; the program goes on. Once for each log file named (NOTES.INI may name
// another one meanwhile).
void SayLogFailure(const std::string &path, int cause) {
    static std::string *said = new std::string;
    {
        std::lock_guard<std::recursive_mutex> lock(LayerMutex());
        if (*said == path) return;
        *said = path;
    }
    const std::string line = "The log file " + path + " cannot be written: " + std::strerror(cause) +
                             "; log lines go to stderr only\n";
    WriteAll(STDERR_FILENO, line);
}

// The line with its control characters escaped (\n, \r, \t, else \xNN): an argument that
// holds a line break cannot start a line of its own in the log.
std::string WithoutControls(const std::string &line) {
    auto control = [](unsigned char c) { return c < 0x20 || c == 0x7F; };
    if (std::none_of(line.begin(), line.end(), control)) return line;
    std::string out;
    out.reserve(line.size() + 8);
    for (unsigned char c : line) {
        if (!control(c)) {
            out.push_back(static_cast<char>(c));
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

void EmitLine(const std::string &raw) {
    const std::string line = WithoutControls(raw);
    ZVPLogCapture capture;
    void *ctx;
    {
        std::lock_guard<std::recursive_mutex> lock(LayerMutex());
        capture = State().capture;
        ctx = State().captureCtx;
    }
    if (capture) capture(line.c_str(), ctx);

    char stamp[32];
    std::time_t now = std::time(nullptr);
    struct tm tmv {};
    localtime_r(&now, &tmv);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tmv);
    std::string out = std::string(stamp) + " " + line + "\n";
    WriteAll(STDERR_FILENO, out);
    // One write with O_APPEND so that lines of several processes do not interleave.
    const std::string path = LogFilePath();
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) {
        SayLogFailure(path, errno);
        return;
    }
    errno = 0;
    if (!WriteAll(fd, out)) SayLogFailure(path, errno ? errno : EIO);
    ::close(fd);
}

// The task's stop file in the data directory; "" when the task has no name.
std::string StopFilePath() {
    std::string name;
    {
        std::lock_guard<std::recursive_mutex> lock(LayerMutex());
        name = State().taskName;
    }
    return name.empty() ? std::string() : DataDirectory() + "/" + name + ".stop";
}

bool StopFilePresent() {
    const std::string path = StopFilePath();
    if (path.empty() || ::access(path.c_str(), F_OK) != 0) return false;
    g_stoppedByFile.store(true);
    return true;
}

// Removes the stop file and says why, unless a manager started this process: the manager
// and its other children must see the file too, and the manager removes it once they
// have all ended.
void RemoveStopFile(bool endedRun) {
    std::string task;
    {
        std::lock_guard<std::recursive_mutex> lock(LayerMutex());
        if (State().managed) return;
        task = State().taskName;
    }
    const std::string path = StopFilePath();
    if (path.empty() || ::unlink(path.c_str()) != 0) return;
    if (endedRun)
        AddInLogMessageText("%s: The stop file %s ended the run and was removed", 0, task.c_str(), path.c_str());
    else
        AddInLogMessageText("%s: The stop file %s of an earlier run was removed", 0, task.c_str(), path.c_str());
}

// Uses the NOTES.INI named by a start-up argument, and hands it on to every process this
// one starts: children started by name (fork and exec, without the argument) read
// NOTES_INI, so they never fall back to a notes.ini of another data directory. The path
// is made absolute because a child may change its working directory.
void UseIniForProcessTree(const char *path) {
    std::string ini = path;
    if (ini[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd)) ini = std::string(cwd) + "/" + ini;
    }
    ZVPSetIniPath(ini.c_str());
    ::setenv("NOTES_INI", ini.c_str(), 1);
}

}  // namespace
}  // namespace zvp

using namespace zvp;

extern "C" {

void AddInQueryDefaults(HMODULE *retModule, DHANDLE *retStatusLine) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    if (retModule) *retModule = State().module;
    if (retStatusLine) *retStatusLine = State().defaultLine;
}

void AddInSetDefaults(HMODULE hModule, DHANDLE statusLine) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    State().module = hModule;
    State().defaultLine = statusLine;
}

DHANDLE AddInCreateStatusLine(const char *taskName) {
    auto line = std::make_unique<StatusLine>();
    line->task = taskName ? taskName : "";
    return AddHandle(std::move(line));
}

void AddInDeleteStatusLine(DHANDLE statusLine) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    RemoveHandle(statusLine, HandleKind::StatusLine);
    if (State().defaultLine == statusLine) State().defaultLine = 0;
}

void AddInSetStatusText(const char *fmt, ...) {
    if (!fmt) return;
    va_list ap;
    va_start(ap, fmt);
    std::string text = FormatV(fmt, ap);
    va_end(ap);
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    if (auto *line = FindAs<StatusLine>(State().defaultLine, HandleKind::StatusLine)) line->text = text;
}

void AddInLogMessageText(const char *fmt, STATUS status, ...) {
    if (!fmt) return;
    va_list ap;
    // The status is the last named argument, as the call is declared: it is promoted when
    // passed, which the language leaves undefined for va_start, while this ABI finds the
    // variable arguments by position whatever that argument's type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvarargs"
    va_start(ap, status);
#pragma GCC diagnostic pop
    std::string line = FormatV(fmt, ap);
    va_end(ap);
    if (ERR(status) != 0) {
        char text[256];
        OSLoadString(0, status, text, sizeof text);
        line += ": ";
        line += text;
    }
    EmitLine(line);
}

BOOL AddInShouldTerminate(void) {
    if (g_signalled || g_testTerminate.load()) return TRUE;
    return StopFilePresent() ? TRUE : FALSE;
}

BOOL AddInIdleDelay(DWORD ms) {
    using namespace std::chrono;
    if (g_testIdlePasses.load()) return AddInShouldTerminate();
    auto end = steady_clock::now() + milliseconds(ms);
    while (!AddInShouldTerminate()) {
        auto now = steady_clock::now();
        if (now >= end) return FALSE;
        std::this_thread::sleep_for(std::min<steady_clock::duration>(end - now, milliseconds(50)));
    }
    return TRUE;
}

BOOL AddInIdle(void) { return AddInShouldTerminate(); }

void ZVPInitialize(int *argc, char **argv, const char *taskName) {
    if (argc && argv) {
        int out = 0;
        for (int i = 0; i < *argc; ++i) {
            if (i > 0 && argv[i] && argv[i][0] == '=' && argv[i][1]) {
                UseIniForProcessTree(argv[i] + 1);
                continue;
            }
            argv[out++] = argv[i];
        }
        *argc = out;
        argv[out] = nullptr;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(LayerMutex());
        if (taskName) State().taskName = taskName;
        // Only this process was started by the manager: the mark goes no further.
        const char *mark = std::getenv(ZVP_MANAGED_CHILD);
        State().managed = mark && *mark;
        ::unsetenv(ZVP_MANAGED_CHILD);
    }
    struct sigaction sa {};
    sa.sa_handler = OnTerminationSignal;
    // The request is only noted: a write or read it lands in goes on, so that the task
    // ends its output after a whole document rather than with a cut one.
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGUSR1, &sa, nullptr);
}

void ZVPStopFileAtStart(void) { RemoveStopFile(false); }

void ZVPStopFileAtEnd(void) {
    if (g_stoppedByFile.load()) RemoveStopFile(true);
}

void ZVPTestCaptureLog(ZVPLogCapture capture, void *ctx) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    State().capture = capture;
    State().captureCtx = ctx;
}

void ZVPTestRequestTermination(BOOL request) {
    g_testTerminate.store(request != 0);
    if (!request) g_signalled = 0;
}

void ZVPTestIdleDelaysPass(BOOL pass) { g_testIdlePasses.store(pass != 0); }

}  // extern "C"
