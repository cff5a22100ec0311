// NOTES.INI: read once and kept parsed, with an index of its keys; the file is looked at
// again at most once a second and re-read when it has changed; written back atomically.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "handles.h"
#include "text_util.h"
#include "time_internal.h"
#include "zvp/addin.h"
#include "zvp/environment.h"
#include "zvp/status.h"

namespace zvp {
namespace {

struct IniLine {
    std::string raw;    // the line as read, without its line end
    std::string key;    // empty for blank, comment and section lines
    std::string value;
};

// How long a look at the file holds: settings are read many times per mail, and a stat
// of the file for each read cost more than the rest of the look-up.
constexpr auto kCheckInterval = std::chrono::seconds(1);

struct IniKey {
    std::string folded;  // the key in lower case
    size_t line;         // its first line
};

struct IniState {
    std::string explicitPath;
    std::string loadedPath;
    struct timespec mtime {};
    off_t size = -1;
    bool loaded = false;
    std::chrono::steady_clock::time_point checked;  // the last look at the file
    std::vector<IniLine> lines;
    std::vector<IniKey> index;  // sorted by folded key, one entry per key
    std::string eol = "\n";
    std::string unreadable;  // why the file could not be read ("" when it was, or is missing)
};

IniState &State() {
    static IniState *s = new IniState;
    return *s;
}

const char *IniPathText() {
    IniState &s = State();
    if (!s.explicitPath.empty()) return s.explicitPath.c_str();
    const char *env = std::getenv("NOTES_INI");
    if (env && *env) return env;
    return "notes.ini";
}

std::string IniPath() { return IniPathText(); }

IniLine ParseLine(const std::string &raw) {
    IniLine l;
    l.raw = raw;
    size_t start = raw.find_first_not_of(" \t");
    if (start == std::string::npos || raw[start] == ';' || raw[start] == '[') return l;
    size_t eq = raw.find('=', start);
    if (eq == std::string::npos) return l;
    size_t end = eq;
    while (end > start && (raw[end - 1] == ' ' || raw[end - 1] == '\t')) --end;
    l.key = raw.substr(start, end - start);
    l.value = raw.substr(eq + 1);
    if (!l.value.empty() && l.value.back() == '\r') l.value.pop_back();
    return l;
}

// A value holding a NUL or another control character (a tab aside) would be cut or read
// otherwise than it stands in the file: such a setting is refused whole.
bool HasControlCharacter(const std::string &text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
    return false;
}

// The file's content; "" with the reason in `why` when it exists but cannot be read (a
// folder, no permission).
std::string ReadIniFile(const std::string &path, const struct stat &st, std::string *why) {
    if (S_ISDIR(st.st_mode)) {
        *why = std::strerror(EISDIR);
        return std::string();
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return std::string();
    }
    std::string content;
    char block[8192];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = std::strerror(errno);
            content.clear();
            break;
        }
        if (n == 0) break;
        content.append(block, static_cast<size_t>(n));
    }
    ::close(fd);
    return content;
}

// Says once per reading of the file what in it cannot be used.
void ReportProblems(const IniState &s, const std::vector<std::string> &refused) {
    if (!s.unreadable.empty())
        AddInLogMessageText("NOTES.INI %s cannot be read: %s", 0, s.loadedPath.c_str(), s.unreadable.c_str());
    for (const std::string &key : refused)
        AddInLogMessageText("NOTES.INI %s: the value of %s holds control characters and is ignored", 0,
                            s.loadedPath.c_str(), key.c_str());
}

// -1, 0 or 1 as the folded key sorts before, with or after the name (any case).
int CompareKey(std::string_view folded, std::string_view name) {
    const size_t n = std::min(folded.size(), name.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char a = static_cast<unsigned char>(folded[i]);
        const unsigned char b = static_cast<unsigned char>(AsciiLower(name[i]));
        if (a != b) return a < b ? -1 : 1;
    }
    return folded.size() == name.size() ? 0 : folded.size() < name.size() ? -1 : 1;
}

// The key index of the lines: the first line of each key wins.
void BuildIndex(IniState &s) {
    s.index.clear();
    for (size_t i = 0; i < s.lines.size(); ++i)
        if (!s.lines[i].key.empty()) s.index.push_back({LowerAscii(s.lines[i].key), i});
    std::stable_sort(s.index.begin(), s.index.end(),
                     [](const IniKey &a, const IniKey &b) { return a.folded < b.folded; });
    s.index.erase(std::unique(s.index.begin(), s.index.end(),
                              [](const IniKey &a, const IniKey &b) { return a.folded == b.folded; }),
                  s.index.end());
}

// Loads the file when it is new or has changed since the last read. A file read less than
// a second ago is taken as it was, without looking at it.
void Refresh() {
    IniState &s = State();
    const char *path = IniPathText();
    const auto now = CoarseSteadyNow();
    const bool samePath = s.loaded && s.loadedPath == path;
    if (samePath && now - s.checked < kCheckInterval) return;
    s.checked = now;
    struct stat st {};
    bool exists = ::stat(path, &st) == 0;
    if (samePath) {
        if (!exists && s.size < 0) return;
        if (exists && st.st_mtim.tv_sec == s.mtime.tv_sec && st.st_mtim.tv_nsec == s.mtime.tv_nsec &&
            st.st_size == s.size)
            return;
    }
    s.lines.clear();
    s.index.clear();
    s.loadedPath = path;
    s.loaded = true;
    s.size = exists ? st.st_size : -1;
    s.mtime = exists ? st.st_mtim : timespec{};
    s.unreadable.clear();
    if (!exists) return;
    std::string content = ReadIniFile(s.loadedPath, st, &s.unreadable);
    s.eol = content.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    std::vector<std::string> refused;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t nl = content.find('\n', pos);
        std::string raw = content.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        s.lines.push_back(ParseLine(raw));
        if (HasControlCharacter(s.lines.back().value)) {
            refused.push_back(s.lines.back().key);
            s.lines.back().key.clear();  // kept as a line of the file, read as no setting
        }
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    BuildIndex(s);
    ReportProblems(s, refused);
}

const IniLine *Find(const char *name) {
    const IniState &s = State();
    const std::string_view key(name);
    const auto at = std::lower_bound(s.index.begin(), s.index.end(), key,
                                     [](const IniKey &k, std::string_view n) { return CompareKey(k.folded, n) < 0; });
    return at != s.index.end() && CompareKey(at->folded, key) == 0 ? &s.lines[at->line] : nullptr;
}

bool WriteFileAtomically(const std::string &path, const std::string &content) {
    std::string tmp = path + ".tmpXXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(name.data());
            return false;
        }
        done += static_cast<size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    if (::rename(name.data(), path.c_str()) != 0) {
        ::unlink(name.data());
        return false;
    }
    return true;
}

// The path made absolute against the working directory, for messages.
std::string AbsolutePath(const std::string &path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[4096];
    return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

// A NOTES.INI that exists and could be read.
bool IniFileExists() {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    Refresh();
    return State().size >= 0 && State().unreadable.empty();
}

}  // namespace

std::string DataDirectory() {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    Refresh();
    std::string dir;
    if (const IniLine *l = Find("Directory")) dir = l->value;
    if (dir.empty()) {
        std::string path = IniPath();
        size_t slash = path.find_last_of('/');
        dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
        if (dir.empty()) dir = "/";
    }
    if (dir[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd)) dir = dir == "." ? std::string(cwd) : std::string(cwd) + "/" + dir;
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

}  // namespace zvp

using namespace zvp;

extern "C" {

BOOL OSGetEnvironmentString(const char *name, char *buf, WORD maxChars) {
    if (buf) buf[0] = '\0';
    if (!name) return FALSE;
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    Refresh();
    const IniLine *l = Find(name);
    if (!l) return FALSE;
    if (buf) CopyTruncated(buf, static_cast<size_t>(maxChars) + 1, l->value);
    return TRUE;
}

LONG OSGetEnvironmentLong(const char *name) {
    char buf[MAXENVVALUE];
    if (!OSGetEnvironmentString(name, buf, sizeof buf - 1)) return 0;
    return static_cast<LONG>(std::atol(buf));
}

void OSSetEnvironmentVariable(const char *name, const char *value) {
    if (!name || !*name) return;
    if (!value) value = "";
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    Refresh();
    IniState &s = State();
    bool replaced = false;
    for (IniLine &l : s.lines) {
        if (!l.key.empty() && EqualsNoCase(l.key, name)) {
            l.raw = l.key + "=" + value;
            l.value = value;
            replaced = true;
            break;
        }
    }
    if (!replaced) s.lines.push_back(ParseLine(std::string(name) + "=" + value));
    BuildIndex(s);  // the new value holds even when the file cannot be written
    std::string content;
    for (const IniLine &l : s.lines) content += l.raw + s.eol;
    if (WriteFileAtomically(s.loadedPath, content)) {
        s.loaded = false;  // re-read on the next call so that size and time are current
        Refresh();
    }
}

WORD OSGetDataDirectory(char *buf) {
    // Without a NOTES.INI (or with one that cannot be read) there is no Directory= and no
    // folder of it: the directory is unknown (callers then stay idle), although the layer
    // itself keeps working in the folder the file would be in.
    std::string dir = IniFileExists() ? DataDirectory() : std::string();
    if (!buf) return static_cast<WORD>(dir.size());
    return static_cast<WORD>(CopyTruncated(buf, MAXPATH, dir));
}

STATUS OSPathNetConstruct(const char *, const char *server, const char *file, char *out) {
    if (!out || !file) return ERR_BAD_ARGUMENT;
    std::string s = (server && *server) ? std::string(server) + "!!" + file : std::string(file);
    if (s.size() > 256) return ERR_BUFFER_TOO_SMALL;
    CopyTruncated(out, 257, s);
    return NOERROR;
}

STATUS OSPathNetParse(const char *path, char *port, char *server, char *file) {
    if (!path) return ERR_BAD_ARGUMENT;
    std::string p(path);
    size_t sep = p.find("!!");
    std::string srv = sep == std::string::npos ? std::string() : p.substr(0, sep);
    std::string fil = sep == std::string::npos ? p : p.substr(sep + 2);
    if (port) port[0] = '\0';
    if (server) CopyTruncated(server, 257, srv);
    if (file) CopyTruncated(file, 257, fil);
    return NOERROR;
}

void ZVPSetIniPath(const char *path) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    State().explicitPath = path ? path : "";
    State().loaded = false;
}

const char *ZVPSettingsProblem(void) {
    static thread_local std::string problem;
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    Refresh();
    const IniState &s = State();
    if (!s.unreadable.empty()) {
        problem = "NOTES.INI " + s.loadedPath + " cannot be read: " + s.unreadable;
        return problem.c_str();
    }
    // Without a NOTES.INI a program would work in whatever folder it was started from.
    if (s.size < 0) {
        problem = "no NOTES.INI at " + AbsolutePath(s.loadedPath);
        return problem.c_str();
    }
    const std::string dir = DataDirectory();
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return nullptr;
    const int cause = errno;
    problem = "Data directory " + dir + " (Directory= of NOTES.INI " + s.loadedPath + "): " +
              (cause == EACCES ? std::strerror(EACCES) : "No such directory");
    return problem.c_str();
}

const char *ZVPGetIniPath(void) {
    static thread_local std::string path;
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    path = IniPath();
    return path.c_str();
}

}  // extern "C"
