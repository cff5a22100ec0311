// Linked into every test program: a test that uses the platform without a NOTES.INI of its
// own (no ScratchEnv) would take the folder the program was started from as its data
// directory and write the platform's log there, and a render without a directory of its own
// writes its pictures into the temporary directory (TEMP, else TMP, else /tmp). Before the
// tests start, the program makes a folder of its own under $TMPDIR, removed when it ends:
// NOTES_INI names a notes.ini there (the file need not exist: its folder is then the data
// directory), unless the program was started with one, and TEMP and TMP name the folder.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class DefaultDataFolder {
public:
    DefaultDataFolder() {
        const char *tmp = std::getenv("TMPDIR");
        const std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zvtest.XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!::mkdtemp(name.data())) return;
        folder_ = name.data();
        owner_ = ::getpid();
        const char *given = std::getenv("NOTES_INI");
        if (!given || !*given) ::setenv("NOTES_INI", (folder_ + "/notes.ini").c_str(), 1);
        ::setenv("TEMP", folder_.c_str(), 1);
        ::setenv("TMP", folder_.c_str(), 1);
    }
    ~DefaultDataFolder() {
        // Only the program that made it removes it, not a child that ends by exit().
        if (folder_.empty() || ::getpid() != owner_) return;
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    DefaultDataFolder(const DefaultDataFolder &) = delete;
    DefaultDataFolder &operator=(const DefaultDataFolder &) = delete;

private:
    std::string folder_;
    pid_t owner_ = 0;
};

const DefaultDataFolder kDefaultDataFolder;

}  // namespace
