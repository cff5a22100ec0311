// Database path resolution (relative to the data directory, case-insensitive fallback).
#include "db_path.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "text_util.h"

namespace zvp {

namespace {

bool Exists(const std::string &p) {
    struct stat sb {};
    return ::stat(p.c_str(), &sb) == 0;
}

// Appends the components of `p` to `parts`, "." dropped and ".." taking one back; false
// when a ".." would take back more than the first `floor` components.
bool Split(const std::string &p, size_t floor, std::vector<std::string> *parts) {
    size_t pos = 0;
    while (pos <= p.size()) {
        size_t slash = p.find('/', pos);
        if (slash == std::string::npos) slash = p.size();
        std::string part = p.substr(pos, slash - pos);
        if (part == "..") {
            if (parts->size() <= floor) {
                if (floor > 0) return false;
            } else {
                parts->pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts->push_back(part);
        }
        pos = slash + 1;
    }
    return true;
}

// The entry of `dir` whose name equals `name` without regard to case (first in name order).
bool FindNoCase(const std::string &dir, const std::string &name, std::string *found) {
    DIR *d = ::opendir(dir.empty() ? "/" : dir.c_str());
    if (!d) return false;
    bool any = false;
    while (struct dirent *e = ::readdir(d)) {
        std::string_view entry(e->d_name);
        if (EqualsNoCase(entry, name) && (!any || entry < *found)) {
            found->assign(entry);
            any = true;
        }
    }
    ::closedir(d);
    return any;
}

std::string RealOrSame(const std::string &p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : p;
}

// The path of `parts`; when it does not exist as written, each component that does not
// exist is matched without regard to case. Nothing matching: the path as written.
std::string Resolve(const std::vector<std::string> &parts) {
    std::string written;
    for (const std::string &part : parts) {
        written.push_back('/');
        written.append(part);
    }
    if (written.empty()) written.push_back('/');
    if (Exists(written)) return written;
    std::string resolved;
    for (const std::string &part : parts) {
        std::string next = resolved;
        next.push_back('/');
        next.append(part);
        std::string match;
        if (Exists(next)) {
            resolved.swap(next);
        } else if (FindNoCase(resolved, part, &match)) {
            resolved.push_back('/');
            resolved.append(match);
        } else {
            return written;
        }
    }
    return resolved;
}

}  // namespace

bool ResolveDbPath(const std::string &given, std::string *out) {
    std::string p = given;
    size_t bang = p.find("!!");
    if (bang != std::string::npos) p = p.substr(bang + 2);
    std::replace(p.begin(), p.end(), '\\', '/');
    std::vector<std::string> parts;
    if (!p.empty() && p[0] == '/') {
        Split(p, 0, &parts);  // an absolute path reaches any file, as its caller means it to
    } else {
        Split(DataDirectory(), 0, &parts);
        if (!Split(p, parts.size(), &parts)) return false;
    }
    *out = Resolve(parts);
    return true;
}

std::string CanonicalDbPath(const std::string &absolute) {
    std::string dataDir = DataDirectory();
    auto under = [](const std::string &path, const std::string &dir) -> std::string {
        if (dir.empty() || dir == "/") return path.size() > 1 ? path.substr(1) : std::string();
        if (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/')
            return path.substr(dir.size() + 1);
        return std::string();
    };
    std::string rel = under(absolute, dataDir);
    if (rel.empty()) {
        // The data directory may be reached through a symbolic link.
        std::string realDir = RealOrSame(dataDir), realPath = RealOrSame(absolute);
        rel = under(realPath, realDir);
    }
    return rel.empty() ? absolute : rel;
}

}  // namespace zvp
