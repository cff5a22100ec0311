// Which process wrote a list or journal: see writer_identity.h.
#include "toolkit/output_files/writer_identity.h"

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace zvfiles {

namespace {

constexpr size_t kBootIdSize = 36;
constexpr size_t kBootMarkSize = 12;  // hexadecimal digits of the boot id a name carries
constexpr long long kUndecidedAge = 24 * 60 * 60;
std::atomic<long long> g_undecidedAge{-1};

// The text of a small file under /proc, or "" where it cannot be read.
std::string ReadSmall(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string text;
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > 8192) break;
    }
    ::close(fd);
    return text;
}

bool BootIdCharacters(std::string_view text) {
    return text.size() == kBootIdSize && text.find_first_not_of("0123456789abcdef-") == std::string_view::npos;
}

std::string BootId() {
    std::string id = ReadSmall("/proc/sys/kernel/random/boot_id");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return BootIdCharacters(id) ? id : "";
}

// The boot id's hexadecimal digits, without its dashes.
std::string BootDigits(std::string_view boot) {
    std::string digits;
    for (const char c : boot)
        if (c != '-') digits.push_back(c);
    return digits;
}

// True when the boot a writer names is the machine's boot now: the whole id, or the first
// digits a name carries.
bool SameBoot(const std::string &named, const std::string &now) {
    if (named.size() == kBootIdSize) return named == now;
    return named.size() == kBootMarkSize && BootDigits(now).compare(0, kBootMarkSize, named) == 0;
}

// The start time of process pid (field 22 of its stat line, after the name in parentheses,
// which may hold anything); 0 where it has none (no such process) or it cannot be read;
// *gone is set where /proc says there is no such process, or it has ended.
unsigned long long StartTime(unsigned long long pid, bool *gone) {
    *gone = false;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *gone = errno == ENOENT || errno == ESRCH;
        return 0;
    }
    ::close(fd);
    const std::string text = ReadSmall(path);
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos) {
        *gone = text.empty();  // the process ended between the open and the read
        return 0;
    }
    // After ") ": field 3 (the state) onwards, blank-separated; field 22 is the 20th of them.
    // A process that ended and waits for its parent to be told (a zombie) runs no more.
    if (paren + 2 < text.size() && (text[paren + 2] == 'Z' || text[paren + 2] == 'X')) {
        *gone = true;
        return 0;
    }
    size_t at = paren + 1;
    for (int field = 3; field < 22; ++field) {
        at = text.find(' ', at + 1);
        if (at == std::string::npos) return 0;
    }
    unsigned long long value = 0;
    size_t digits = 0;
    for (size_t i = at + 1; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 20; ++i, ++digits)
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    return digits ? value : 0;
}

// The inode of this process's PID namespace ("pid:[INODE]" under /proc), or 0.
unsigned long long PidNamespace() {
    char text[64];
    const ssize_t n = ::readlink("/proc/self/ns/pid", text, sizeof text - 1);
    if (n <= 0) return 0;
    const std::string_view link(text, static_cast<size_t>(n));
    const size_t open = link.find('['), close = link.rfind(']');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open + 1) return 0;
    unsigned long long value = 0;
    for (size_t i = open + 1; i < close; ++i) {
        if (link[i] < '0' || link[i] > '9' || i - open > 20) return 0;
        value = value * 10 + static_cast<unsigned>(link[i] - '0');
    }
    return value;
}

Writer Find() {
    Writer self;
    bool gone = false;
    self.pid = static_cast<unsigned long long>(::getpid());
    self.start = StartTime(self.pid, &gone);
    self.boot = BootId();
    self.pidns = PidNamespace();
    return self;
}

// Counts the forks of this process, so that a child reads itself again (it is another
// process) without asking the system which process it is on every call.
std::atomic<unsigned long long> g_forks{1};
void Forked() { g_forks.fetch_add(1); }
const bool g_watchingForks = ::pthread_atfork(nullptr, nullptr, Forked) == 0;

}  // namespace

const Writer &ThisWriter() {
    static thread_local Writer cached;
    static thread_local unsigned long long read = 0;
    const unsigned long long forks = g_forks.load();
    if (read != forks || (!g_watchingForks && cached.pid != static_cast<unsigned long long>(::getpid()))) {
        cached = Find();
        read = forks;
    }
    return cached;
}

std::string WriterText(const Writer &writer) {
    return std::to_string(writer.pid) + " " + std::to_string(writer.start) + " " +
           (writer.boot.empty() ? std::string("-") : writer.boot) +
           (writer.pidns ? " " + std::to_string(writer.pidns) : std::string());
}

namespace {

// Reads "<pid><separator><start><separator>" from the front of text, taking it off.
bool ReadProcess(std::string_view *text, char separator, Writer *writer) {
    auto number = [text](unsigned long long *value) {
        size_t n = 0;
        *value = 0;
        while (n < text->size() && n < 20 && (*text)[n] >= '0' && (*text)[n] <= '9')
            *value = *value * 10 + static_cast<unsigned>((*text)[n++] - '0');
        text->remove_prefix(n);
        return n > 0;
    };
    auto separated = [text, separator]() {
        if (text->empty() || text->front() != separator) return false;
        text->remove_prefix(1);
        return true;
    };
    return number(&writer->pid) && separated() && number(&writer->start) && separated();
}

// Reads "<separator><pidns>" from the front of text where it stands there, taking it off:
// false where a separator is followed by anything but a namespace.
bool ReadNamespace(std::string_view *text, char separator, Writer *writer) {
    writer->pidns = 0;
    if (text->empty() || text->front() != separator) return true;
    size_t n = 1;
    unsigned long long value = 0;
    while (n < text->size() && n <= 20 && (*text)[n] >= '0' && (*text)[n] <= '9')
        value = value * 10 + static_cast<unsigned>((*text)[n++] - '0');
    if (n == 1 || value == 0) return false;
    writer->pidns = value;
    text->remove_prefix(n);
    return true;
}

}  // namespace

bool ReadWriter(std::string_view *text, Writer *writer) {
    if (!ReadProcess(text, ' ', writer)) return false;
    if (!text->empty() && text->front() == '-') {
        writer->boot.clear();
        text->remove_prefix(1);
    } else {
        if (text->size() < kBootIdSize || !BootIdCharacters(text->substr(0, kBootIdSize))) return false;
        writer->boot.assign(text->substr(0, kBootIdSize));
        text->remove_prefix(kBootIdSize);
    }
    return ReadNamespace(text, ' ', writer);
}

std::string WriterMark(const Writer &writer) {
    if (!writer.Known()) return "";
    return std::to_string(writer.pid) + "-" + std::to_string(writer.start) + "-" +
           BootDigits(writer.boot).substr(0, kBootMarkSize) +
           (writer.pidns ? "-" + std::to_string(writer.pidns) : std::string());
}

bool ReadWriterMark(std::string_view text, Writer *writer) {
    if (!ReadProcess(&text, '-', writer) || writer->pid == 0 || writer->start == 0) return false;
    if (text.size() < kBootMarkSize ||
        text.substr(0, kBootMarkSize).find_first_not_of("0123456789abcdef") != std::string_view::npos)
        return false;
    writer->boot.assign(text.substr(0, kBootMarkSize));
    text.remove_prefix(kBootMarkSize);
    return ReadNamespace(&text, '-', writer) && text.empty();
}

WriterState StateOf(const Writer &writer) {
    if (!writer.Known()) return WriterState::kUnknown;
    const std::string boot = BootId();
    if (boot.empty()) return WriterState::kUnknown;
    if (!SameBoot(writer.boot, boot)) {
        // Another machine (a network folder) as likely as this one before it started again:
        // nothing tells. A writer named as before namespaces were recorded: as then, ended.
        return writer.pidns ? WriterState::kUnknown : WriterState::kEnded;
    }
    // A process of another PID namespace (a container sharing the folder) has another id
    // there, or none, under this process's /proc: nothing tells.
    if (writer.pidns && writer.pidns != ThisWriter().pidns) return WriterState::kUnknown;
    bool gone = false;
    const unsigned long long start = StartTime(writer.pid, &gone);
    if (gone) return WriterState::kEnded;
    if (start == 0) return WriterState::kUnknown;
    // Another process under the same id started later: the writer ended.
    return start == writer.start ? WriterState::kRuns : WriterState::kEnded;
}

long long UndecidedAge() {
    const long long age = g_undecidedAge.load();
    return age >= 0 ? age : kUndecidedAge;
}

WriterState StateOfFile(const Writer &writer, long long changed) {
    const WriterState state = StateOf(writer);
    if (state != WriterState::kUnknown || !writer.pidns) return state;
    const long long now = static_cast<long long>(::time(nullptr));
    return now - changed >= UndecidedAge() ? WriterState::kEnded : WriterState::kUnknown;
}

namespace testing {
void SetUndecidedAge(long long seconds) { g_undecidedAge = seconds; }
}  // namespace testing

}  // namespace zvfiles
