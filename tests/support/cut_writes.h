// Writes cut at a chosen byte, as a full disk or a kill, for the tests of outputs written
// whole: each cut runs in a child process, and the test looks at what it left beside the
// user's earlier files and at what the next write does there.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <functional>
#include <map>
#include <string>

#include "support/file_size_limit.h"
#include "support/scratch_env.h"
#include "toolkit/output_files/whole_file.h"

namespace zvtest {

// Makes writers use named temporaries for one scope (or not), as where the file system
// makes no unnamed files: a kill then leaves a hidden temporary for the next writer to clear.
class NamedTemporaries {
public:
    explicit NamedTemporaries(bool named) { zvfiles::testing::RefuseUnnamedTemporaries(named); }
    ~NamedTemporaries() { zvfiles::testing::RefuseUnnamedTemporaries(false); }
    NamedTemporaries(const NamedTemporaries &) = delete;
    NamedTemporaries &operator=(const NamedTemporaries &) = delete;
};

// True for a name the writers hide files under: their temporaries and the stage folders
// of the CSV and JSON exports (".zv-NUMBER.zvstage") with their journals
// (".zv-NUMBER.zvjournal").
inline bool WritersName(const std::string &name) {
    auto staged = [&name](const std::string &suffix) {
        return name.rfind(".zv-", 0) == 0 && name.size() > suffix.size() &&
               name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return zvfiles::IsTemporaryName(name) || staged(".zvstage") || staged(".zvjournal");
}

// What a user sees in the folder and the folders in it (FolderContents), less the writers'
// hidden files and folders with all they hold.
inline std::map<std::string, std::string> VisibleContents(const std::string &folder) {
    std::map<std::string, std::string> visible;
    for (const auto &[path, content] : FolderContents(folder)) {
        bool hidden = false;
        for (size_t start = 0; start < path.size() && !hidden;) {
            size_t end = path.find('/', start);
            if (end == std::string::npos) end = path.size();
            hidden = WritersName(path.substr(start, end - start));
            start = end + 1;
        }
        if (!hidden) visible.emplace(path, content);
    }
    return visible;
}

// True when the folder, or a folder in it, holds a writer's hidden file.
inline bool HasLeftovers(const std::string &folder) { return VisibleContents(folder) != FolderContents(folder); }

// One way of cutting a write: past `limit` bytes of a file, as a full disk (the write
// fails with EFBIG) or as a kill (SIGXFSZ), with unnamed or named temporaries.
struct Cut {
    rlim_t limit;
    bool killed;
    bool named;
    std::string Name() const {
        return std::string(killed ? "killed" : "full") + " at " + std::to_string(limit) +
               (named ? ", named temporaries" : ", unnamed temporaries");
    }
};

// Calls body with every cut of a write of `size` bytes: at its first byte, its middle and
// its last byte, each as a full disk and as a kill, with unnamed and named temporaries.
template <class Body>
void ForEachCut(size_t size, Body body) {
    for (const bool named : {false, true}) {
        NamedTemporaries temporaries(named);
        for (const bool killed : {false, true}) {
            for (const rlim_t limit : {rlim_t{1}, rlim_t(size / 2), rlim_t(size - 1)}) {
                const Cut cut{limit, killed, named};
                SCOPED_TRACE(cut.Name());
                body(cut);
            }
        }
    }
}

// Runs write in a child process cut as `cut` says. A full disk must make write return
// `failed`; a kill must end the child by SIGXFSZ.
inline void RunCut(const Cut &cut, const std::function<long()> &write, long failed) {
    const pid_t child = ForkWithFileSizeLimit(cut.limit, cut.killed);
    ASSERT_GE(child, 0);
    if (child == 0) {
        const long result = write();
        _exit(result == failed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (cut.killed) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not fail with " << failed;
    }
}

}  // namespace zvtest
