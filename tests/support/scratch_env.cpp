/*
 * Gives a test a private folder, optionally with a notes.ini the platform is pointed at, and reads
 * or writes whole files. Both classes get their folder from one mkdtemp helper and delete it on
 * destruction. Destroying a ScratchEnv passes a null ini path, even while another is alive.
 */
#include "support/scratch_env.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "zvp/environment.h"

namespace zvtest {

namespace {

// A new folder under $TMPDIR that no other test or checkout uses.
std::string MakeScratchFolder() {
    const char *tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, or the folder would land in the root.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zvtest.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    // mkdtemp fills in the X's in place, so it needs a writable, NUL-ended copy.
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) std::abort();
    return buf.data();
}

}  // namespace

ScratchFolder::ScratchFolder() : dir_(MakeScratchFolder()) {}

ScratchFolder::~ScratchFolder() {
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

ScratchEnv::ScratchEnv(const std::string &iniLines) {
    dir_ = MakeScratchFolder();
    ini_ = dir_ + "/notes.ini";
    // Needs dir_ and ini_ already set.
    writeIni(iniLines);
    ZVPSetIniPath(ini_.c_str());
}

ScratchEnv::~ScratchEnv() {
    ZVPSetIniPath(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void ScratchEnv::writeIni(const std::string &iniLines) {
    WriteFile(ini_, "Directory=" + dir_ + "\n" + iniLines);
    // Make the change visible even within the same second of the last write.
    ZVPSetIniPath(ini_.c_str());
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::map<std::string, std::string> FolderContents(const std::string &folder) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> all;
    for (const auto &e : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(e.path(), folder).string();
        // is_directory follows links, so a link to a folder needs the second test and gets "<not a
        // file>".
        if (e.is_directory() && !e.is_symlink())
            all[name + "/"] = "";
        else
            all[name] = e.is_regular_file() ? ReadFile(e.path().string()) : "<not a file>";
    }
    return all;
}

}  // namespace zvtest
