// A scratch data directory for a benchmark program: a new folder under /tmp with a
// NOTES.INI that names it, the platform's settings for as long as it lives.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "zvp/environment.h"

namespace zvbench {

struct ScratchDirectory {
    ScratchDirectory() {
        char pattern[] = "/tmp/zvbench.XXXXXX";
        dir = mkdtemp(pattern);
        std::ofstream(dir + "/notes.ini") << "Directory=" << dir << "\n";
        ZVPSetIniPath((dir + "/notes.ini").c_str());
    }
    ~ScratchDirectory() {
        ZVPSetIniPath(nullptr);
        std::filesystem::remove_all(dir);
    }
    ScratchDirectory(const ScratchDirectory &) = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;

    std::string dir;
};

}  // namespace zvbench
