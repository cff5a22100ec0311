// A Python peer timed on the same data as a benchmark: the script reads the file named by
// its first argument, repeats its work for a while and prints the seconds one run takes and
// a count of its own (bytes written, rules read).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace zvbench {

// The interpreter of the Python peers: Debian's, which has the packages they use
// (whatever other python3 comes first on PATH).
constexpr char kPython[] = "/usr/bin/python3";

// Runs `script` with `python` (kPython as a rule) over a scratch file holding `input`.
// False when the interpreter, its packages or a scratch directory are missing (nothing
// usable printed).
inline bool TimePython(const char *python, const char *script, const std::string &input, double *seconds,
                       size_t *count) {
    *seconds = 0;
    *count = 0;
    char dir[] = "/tmp/zvbench-py.XXXXXX";
    if (!mkdtemp(dir)) return false;
    const std::string data = std::string(dir) + "/input", program = std::string(dir) + "/peer.py";
    std::ofstream(data, std::ios::binary) << input;
    std::ofstream(program) << script;
    if (FILE *pipe = popen((std::string(python) + " '" + program + "' '" + data + "' 2>/dev/null").c_str(), "r")) {
        if (std::fscanf(pipe, "%lf %zu", seconds, count) != 2) *seconds = 0;
        pclose(pipe);
    }
    std::remove(data.c_str());
    std::remove(program.c_str());
    rmdir(dir);
    return *seconds > 0;
}

}  // namespace zvbench
