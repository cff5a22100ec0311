// The conditions behind failed file operations of nsftool, found by looking at the path.
#include "path_problems.h"

#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "zvp/environment.h"

namespace nsftool {

std::string DatabaseFile(const std::string &dbPath) {
    std::string path = dbPath;
    if (size_t bang = path.find("!!"); bang != std::string::npos) path.erase(0, bang + 2);
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!path.empty() && path[0] == '/') return path;
    char dir[MAXPATH + 1] = "";
    OSGetDataDirectory(dir);
    return std::string(dir) + "/" + path;
}

std::string PathProblem(const std::string &path, bool mayExist) {
    if (path.size() >= PATH_MAX) return "name too long";
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end - start > NAME_MAX) return "name too long";
        start = end + 1;
    }
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return "is a directory";
        if (!mayExist) return "already exists";
        return access(path.c_str(), W_OK) == 0 ? "" : std::strerror(errno);
    }
    // A folder on the way that is missing or is a file, or one that may not be written
    // (by permission or a read-only mount): the system's own words for it.
    size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "no such folder";
    if (access(folder.c_str(), W_OK) != 0) return std::strerror(errno);
    return "";
}

std::string SourceProblem(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "no such file";
    if (S_ISDIR(st.st_mode)) return "is a directory";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    // Files of the kernel's own file systems pass for regular ones but report no size.
    struct statfs fs;
    if (statfs(path.c_str(), &fs) == 0 && (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC))
        return "not a regular file";
    return "";
}

std::string WithFolder(const std::string &path) {
    if (path.empty() || path.find('/') != std::string::npos) return path;
    return "./" + path;
}

bool HasControlCharacter(const std::string &text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        unsigned char u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

}  // namespace nsftool
