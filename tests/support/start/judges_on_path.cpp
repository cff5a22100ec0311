// Linked into every test program: before the tests start, the folder that holds the judges'
// Python (ZV_JUDGES_BIN in zvtest_paths.txt, the build's judges/python3 link, made by the
// rule of scripts/judges-python) is put first on PATH, so that every "python3" a test runs,
// and every program those tests start, is the one scripts/test judges with, whichever
// python3 comes first on the PATH the tests were started with.
#include <cstdlib>
#include <string>

#include "support/run_paths.h"

namespace {

const bool kJudgesFirst = [] {
    const std::optional<std::string> folder = zvtest::OptionalBuildPath("ZV_JUDGES_BIN");
    if (!folder || folder->empty()) return false;
    const char *path = std::getenv("PATH");
    const std::string joined = *folder + (path && *path ? ":" + std::string(path) : std::string());
    return setenv("PATH", joined.c_str(), 1) == 0;
}();

}  // namespace
