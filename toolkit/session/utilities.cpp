// Small shared utilities: quoting, case changes, replacement patterns, the debug level,
// directory creation, URL form of paths and hexadecimal tests.
#include "toolkit/session/utilities.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "toolkit/output_files/path_calls.h"
#include "toolkit/output_files/whole_file.h"
#include "zvp/addin.h"
#include "zvp/environment.h"

namespace {

constexpr size_t kMaxDirectoryPath = 256;

bool Exists(const char *path) { return ::access(path, F_OK) == 0; }

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// atoi over the text after a '$': blanks, a sign, digits; saturates instead of overflowing.
long GroupNumber(const char *s) {
    while (*s == ' ' || (*s >= 9 && *s <= 13)) ++s;
    bool negative = *s == '-';
    if (*s == '-' || *s == '+') ++s;
    long n = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        if (n < 100000) n = n * 10 + (*s - '0');
    return negative ? -n : n;
}

// Appends to a bounded target, keeping room for the NUL.
struct Output {
    char *target;
    DWORD size;
    DWORD length = 0;
    void put(const char *s, size_t n) {
        if (length + 1 >= size) return;
        size_t room = size - 1 - length;
        if (n > room) n = room;
        std::memcpy(target + length, s, n);
        length += static_cast<DWORD>(n);
        target[length] = '\0';
    }
};

}  // namespace

void FormatUnidText(const TIMEDATE &file, const TIMEDATE &note, char text[33]) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const DWORD words[4] = {file.Innards[1], file.Innards[0], note.Innards[1], note.Innards[0]};
    for (int w = 0; w < 4; ++w)
        for (int d = 0; d < 8; ++d) text[w * 8 + d] = kDigits[(words[w] >> (28 - 4 * d)) & 0xF];
    text[32] = '\0';
}

char ChooseDelimiter(const char *value, int length) {
    size_t n = (value && length > 0) ? strnlen(value, static_cast<size_t>(length)) : 0;
    if (n == 0) return '\'';
    for (char q : {'\'', '"', '|'})
        if (!std::memchr(value, q, n)) return q;
    return '~';
}

char *strlwr(char *text) {
    for (char *p = text; *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = char(*p - 'A' + 'a');
    return text;
}

char *strupr(char *text) {
    for (char *p = text; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = char(*p - 'a' + 'A');
    return text;
}

DWORD GenerateBufferFromRegexPattern_s(char *target, DWORD targetSize, const char *source, WORD, WORD,
                                       const LONG *groups, int count, const char *pattern) {
    if (!target || targetSize == 0) return 0;
    target[0] = '\0';
    Output out{target, targetSize};
    size_t sourceLen = source ? std::strlen(source) : 0;
    auto putGroup = [&](long g) {
        if (!groups || !source) return;
        LONG start = groups[2 * g];
        LONG end = groups[2 * g + 1];
        if (start < 0 || end < start || size_t(end) > sourceLen) return;
        out.put(source + start, size_t(end - start));
    };
    if (!pattern || !*pattern) {
        putGroup(0);
        return out.length;
    }
    for (size_t i = 0; pattern[i]; ++i) {
        char c = pattern[i];
        if (c == '$' && pattern[i + 1] && (i == 0 || pattern[i - 1] != '\\')) {
            long g = GroupNumber(pattern + i + 1);
            if (g >= 0 && g <= REGEX_GROUP_MAX && g <= count) {
                putGroup(g);
                i += g > 9 ? 2 : 1;  // a '$' before a non-digit swallows that character
                if (!pattern[i]) break;
                continue;
            }
        }
        out.put(&c, 1);
    }
    return out.length;
}

DWORD GenerateBufferFromRegexPattern(char *target, const char *source, WORD unused1, WORD unused2,
                                     const LONG *groups, int count, const char *pattern) {
    return GenerateBufferFromRegexPattern_s(target, REGEX_TARGET_SIZE, source, unused1, unused2, groups, count,
                                            pattern);
}

WORD CheckDebugLevel(void) { return static_cast<WORD>(OSGetEnvironmentLong("ZuvoDebug")); }

namespace {

// Makes one folder; a folder made for the files of an export's current set goes with the
// set when it fails.
int MakeOneDirectory(const char *path) {
    // Recorded before it is made, so that the sweep after a kill removes it when empty.
    if (const int error = zvfiles::NoteFolderMaking(path)) {
        errno = error;
        return -1;
    }
    const int rc = zvfiles::MakeFolder(path, 0777);
    if (rc == 0) zvfiles::NoteFolderMade(path);
    return rc;
}

// The end of a folder that could not be made: one the system did not let be made (no room,
// no access) fails the current set, whose files that were to go into it are lost to the
// output; errno is left at the cause, for the caller's message.
int DirectoryFailed(int error) {
    if (zvfiles::SystemError(error)) zvfiles::FailCurrentSet(error);
    errno = error ? error : EIO;
    return 0;
}

}  // namespace

int MakeDirectoryIfNecessary(const char *path) {
    if (!path || !*path) {
        errno = EINVAL;
        return 0;
    }
    // Below the current set's root (the output's folder) or a folder a writer holds (an
    // export's stage), every part is reached from that folder's descriptor: no folder is made
    // through a link another account may have put.
    // So is a folder below one the user named (a render's attachment or image folder),
    // which is itself made as named.
    std::string root = zvfiles::CurrentRoot();
    if (root.empty() || zvfiles::BelowRoot(root, path) == std::string::npos) {
        root = zvfiles::NamedFolderOf(path);
        if (!root.empty() && !MakeDirectoryIfNecessary(root.c_str())) return 0;
    }
    if (zvfiles::Held(path) || (!root.empty() && zvfiles::BelowRoot(root, path) != std::string::npos)) {
        std::string refused;
        int fd = -1;
        // Tried twice, as a path is made at once and then part by part: only the last
        // failure counts.
        for (int tries = 0; tries < 2 && fd < 0 && (tries == 0 || errno != ELOOP); ++tries)
            fd = zvfiles::MakeFolderBelow(root.empty() ? path : root, path, &refused, [](const std::string &folder, bool done) {
                if (done) zvfiles::NoteFolderMade(folder);
                return done ? 0 : zvfiles::NoteFolderMaking(folder);
            });
        if (fd >= 0) {
            ::close(fd);
            return 1;
        }
        const int error = errno;
        // A link another account may have put, or something that is no folder (a file, a
        // pipe) at a folder's name: the files that were to go there are lost, and the output
        // is not whole.
        if (error == ELOOP || error == ENOTDIR) zvfiles::FailCurrentSet(error);
        AddInLogMessageText("Directory '%s' inaccessible", 0, path);
        return DirectoryFailed(error);
    }
    // A first try that fails is tried again below: only the last failure counts. Something
    // that is no folder at the name takes no files.
    struct stat st {};
    if (::stat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) return 1;
        AddInLogMessageText("Directory '%s' inaccessible", 0, path);
        zvfiles::FailCurrentSet(ENOTDIR);
        return DirectoryFailed(ENOTDIR);
    }
    if (MakeOneDirectory(path) == 0) return 1;
    if (std::strlen(path) > kMaxDirectoryPath) {
        AddInLogMessageText("Failed to create directory '%s' as it exceeded length allowed", 0, path);
        return DirectoryFailed(ENAMETOOLONG);
    }
    std::string prefix;
    for (const char *slash = std::strchr(path, '/'); slash; slash = std::strchr(slash + 1, '/')) {
        prefix.assign(path, slash);
        if (prefix.empty() || Exists(prefix.c_str())) continue;  // the root of an absolute path
        int rc = MakeOneDirectory(prefix.c_str());
        if (rc != 0) {
            const int error = errno;
            AddInLogMessageText("Failed to create directory '%s' with error code %d", 0, prefix.c_str(), rc);
            return DirectoryFailed(error);
        }
    }
    if (!Exists(path) && MakeOneDirectory(path) != 0) {
        const int error = errno;
        AddInLogMessageText("Directory '%s' inaccessible", 0, path);
        return DirectoryFailed(error);
    }
    return 1;
}

void URLizePath(char *path, size_t size) {
    if (!path || size == 0) return;
    size_t len = strnlen(path, size - 1);
    path[len] = '\0';
    if (len == 0) return;
    static constexpr char kFileScheme[] = "file:///";
    constexpr size_t kSchemeLength = sizeof kFileScheme - 1;
    if (len >= 2 && path[1] == ':' && size > kSchemeLength + 2) {
        size_t keep = std::min(len, size - 1 - kSchemeLength);  // cut what no longer fits
        std::memmove(path + kSchemeLength, path, keep);
        std::memcpy(path, kFileScheme, kSchemeLength);
        len = kSchemeLength + keep;
        path[len] = '\0';
    }
    if (len > 0 && (path[len - 1] == '\\' || path[len - 1] == '/')) path[--len] = '\0';
    for (char *p = path; (p = std::strchr(p, '\\')) != nullptr; ++p) *p = '/';
}

int IsAllHex(const char *text, WORD length) {
    if (!text) return 0;
    for (size_t i = 0; (length == 0 || i < length) && text[i]; ++i)
        if (!IsHexDigit(text[i])) return 0;
    return 1;
}
