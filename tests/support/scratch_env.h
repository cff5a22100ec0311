// A scratch data directory with its own NOTES.INI for one test.
#pragma once

#include <cstdio>
#include <map>
#include <string>

namespace zvtest {

// A fresh folder of its own under $TMPDIR for one test's files, removed with it.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const std::string &dir() const { return dir_; }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

class ScratchEnv {
public:
    // Creates a fresh directory under $TMPDIR, writes notes.ini (Directory= that folder,
    // then `iniLines`) and points the layer at it.
    explicit ScratchEnv(const std::string &iniLines = "");
    ~ScratchEnv();
    ScratchEnv(const ScratchEnv &) = delete;
    ScratchEnv &operator=(const ScratchEnv &) = delete;

    const std::string &dir() const { return dir_; }
    const std::string &ini() const { return ini_; }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    // Rewrites notes.ini whole (Directory= is kept first).
    void writeIni(const std::string &iniLines);

private:
    std::string dir_;
    std::string ini_;
};

// Reads a whole file; "" when it is missing.
std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &content);
// Every entry under folder by its path relative to it (a folder with a final '/', empty),
// with the content of each file: what a user sees there, hidden entries included.
std::map<std::string, std::string> FolderContents(const std::string &folder);

// Everything `write` writes to a temporary FILE, read back.
template <typename Write>
std::string CaptureFile(Write write) {
    FILE *file = std::tmpfile();
    write(file);
    std::fflush(file);
    std::string out;
    std::rewind(file);
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) out.append(block, n);
    std::fclose(file);
    return out;
}

}  // namespace zvtest
