// The clone's and the build's paths of the tests, read from zvtest_paths.txt beside the
// running program (run_paths.h).
#include "support/run_paths.h"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace zvtest {

namespace {

std::mutex g_lock;

[[noreturn]] void Missing(const std::string &what) {
    std::fprintf(stderr, "zvtest: %s (the build writes zvtest_paths.txt beside the test programs)\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// NAME=VALUE lines of the file beside the program, read once; empty when there is no such
// file (then `readable` is false).
struct PathFile {
    std::map<std::string, std::string> values;
    bool readable = false;
    std::string name;
};

const PathFile &Paths() {
    static const PathFile paths = [] {
        PathFile read;
        char self[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return read;
        read.name = std::string(self, static_cast<size_t>(n));
        read.name = read.name.substr(0, read.name.find_last_of('/') + 1) + "zvtest_paths.txt";
        std::ifstream in(read.name);
        read.readable = static_cast<bool>(in);
        for (std::string line; std::getline(in, line);)
            if (const size_t eq = line.find('='); eq != std::string::npos)
                read.values[line.substr(0, eq)] = line.substr(eq + 1);
        return read;
    }();
    return paths;
}

}  // namespace

RunPath::operator const char *() const {
    // Kept in a set: its elements never move, so the pointer outlives the temporary it came from.
    static std::set<std::string> kept;
    std::lock_guard<std::mutex> lock(g_lock);
    return kept.insert(*this).first->c_str();
}

RunPath operator+(const char *before, const RunPath &path) { return RunPath(before + static_cast<const std::string &>(path)); }

RunPath operator+(const RunPath &path, const char *after) { return RunPath(static_cast<const std::string &>(path) + after); }

RunPath BuildPath(const char *name) {
    const PathFile &paths = Paths();
    if (paths.name.empty()) Missing("cannot find the running program");
    if (!paths.readable) Missing("cannot read " + paths.name);
    const auto found = paths.values.find(name);
    if (found == paths.values.end()) Missing(std::string("no path ") + name + " in zvtest_paths.txt");
    return RunPath(found->second);
}

std::optional<std::string> OptionalBuildPath(const char *name) {
    const PathFile &paths = Paths();
    const auto found = paths.values.find(name);
    if (found == paths.values.end()) return std::nullopt;
    return found->second;
}

}  // namespace zvtest
