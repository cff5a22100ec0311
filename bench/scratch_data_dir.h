// A data directory of its own for a benchmark program: a fresh folder under /tmp with a
// NOTES.INI that names it, in use while the object lives and removed afterwards.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "zvp/environment.h"

namespace zvbench {

class ScratchDataDir {
public:
    ScratchDataDir() {
        char pattern[] = "/tmp/zvbench.XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        dir_ = pattern;
        std::ofstream(dir_ + "/notes.ini") << "Directory=" << dir_ << "\n";
        ZVPSetIniPath((dir_ + "/notes.ini").c_str());
    }
    ~ScratchDataDir() {
        ZVPSetIniPath(nullptr);
        std::error_code error;
        std::filesystem::remove_all(dir_, error);
    }
    const std::string &path() const { return dir_; }
    ScratchDataDir(const ScratchDataDir &) = delete;
    ScratchDataDir &operator=(const ScratchDataDir &) = delete;

private:
    std::string dir_;
};

}  // namespace zvbench
