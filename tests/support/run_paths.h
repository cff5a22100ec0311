// The paths the tests use of the clone and of its build (the fixtures, the source folder, the
// programs they run), read when first asked from zvtest_paths.txt, a file the build writes
// beside the test programs. Compiled in, they made every test object differ from one clone
// to another, so that a clone at another path missed the compiler cache.
//
// tests/CMakeLists.txt (zv_test_paths) defines each name a test program uses, such as
// ZV_NSFTOOL_PROGRAM, as ZV_RUN_PATH(ZV_NSFTOOL_PROGRAM), and makes this header the first
// one each of its sources reads. The name is used as the string literal it once was: joined
// to literals on either side (" -l " ZV_HOOK_LIBRARY " "), made a std::string or a path, or
// passed where a C string is expected (access(ZV_ZUVOLINKS_PROGRAM, X_OK)).
#pragma once

#include <optional>
#include <string>

namespace zvtest {

class RunPath : public std::string {
public:
    explicit RunPath(std::string text) : std::string(std::move(text)) {}
    // The text as a C string that stays valid until the program ends: a call such as
    // access(ZV_ZUVOLINKS_PROGRAM, X_OK) takes it from a temporary.
    operator const char *() const;
};

RunPath operator+(const char *before, const RunPath &path);
RunPath operator+(const RunPath &path, const char *after);

// The value of `name` in zvtest_paths.txt beside the running program. A file or a name that
// is missing ends the program with a message: no test can run without its paths.
RunPath BuildPath(const char *name);
// The value of `name`, or nothing when the file or the name is missing.
std::optional<std::string> OptionalBuildPath(const char *name);

}  // namespace zvtest

// The empty literals on either side join the literals a use puts beside the name.
#define ZV_RUN_PATH(name) "" + ::zvtest::BuildPath(#name) + ""
