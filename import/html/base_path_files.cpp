// Where a file the HTML names really lies, checked against the base path's folder: both
// paths canonical, so that neither a ".." segment nor a symbolic link leads out of it, and
// a separator right after the folder, so that a sibling whose name begins with the
// folder's name is not taken for it.
#include "import/html/base_path_files.h"

#include <filesystem>
#include <system_error>

namespace {

std::filesystem::path Canonical(std::string_view text, std::error_code &error) {
    std::string path(text);
    for (char &c : path)
        if (c == '\\') c = '/';
    return std::filesystem::weakly_canonical(std::filesystem::path(path), error);
}

}  // namespace

std::string PathInsideBase(std::string_view path, std::string_view base) {
    std::error_code error;
    const std::string resolved = Canonical(path, error).string();
    if (error) return {};
    const std::string root = Canonical(base, error).string();
    if (error || root.empty()) return {};
    // weakly_canonical keeps a trailing separator of the folder's own text.
    const size_t n = root.back() == '/' ? root.size() - 1 : root.size();
    if (resolved.size() <= n + 1 || resolved.compare(0, n, root, 0, n) != 0 || resolved[n] != '/') return {};
    return resolved;
}
