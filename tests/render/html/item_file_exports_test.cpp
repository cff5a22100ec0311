// An item exported to a file the caller names (a page with its picture, a message): the file
// and what is written beside it are put in place whole or not at all. A write cut at any
// byte, failing as on a full disk or killing the process, leaves the user's earlier files as
// they were; the next export clears what a killed one left and writes them whole, the
// earlier page's mode kept and given to its picture.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "render_kit.h"
#include "support/file_size_limit.h"
#include "toolkit/api/rtitem.h"

namespace {

namespace fs = std::filesystem;

const zvtest::RenderFixture kPicture{
    "picture",
    [](zvtest::RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1).Text("Picture").Image(zvtest::TinyGif(), 10, 10).Paragraph();
    },
    {},
    {}};

// Every entry below the folder, as "name" or "folder/name".
std::vector<std::string> Entries(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &e : fs::recursive_directory_iterator(folder)) names.push_back(fs::relative(e.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t ModeOf(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ItemFileExports, AFileCutAtAnyByteLeavesTheEarlierFilesAndTheNextExportWritesThemWhole) {
    for (const bool page : {true, false}) {
        SCOPED_TRACE(page ? "page" : "message");
        zvtest::RenderKit kit(kPicture);
        const std::string folder = kit.env().path(page ? "page" : "message");
        fs::create_directories(folder);
        const std::string path = folder + (page ? "/memo.html" : "/memo.eml");
        auto exportItem = [&] {
            kit.item()->last_error = kit.item()->last_status = 0;
            if (page) kit.item()->ExportToHTML(path.c_str(), "HTML", "", 0, nullptr);
            else kit.item()->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
            return kit.item()->last_error;
        };
        // What a whole export writes: the file (and, for a page, its picture).
        ASSERT_EQ(exportItem(), 0);
        const std::vector<std::string> written = Entries(folder);
        const std::string whole = zvtest::ReadFile(path);
        ASSERT_GT(whole.size(), 100u);
        ASSERT_EQ(written.size(), page ? 3u : 1u) << ::testing::PrintToString(written);  // page, folder, picture

        const std::vector<size_t> limits = {1, whole.size() / 2, whole.size() - 1};
        for (const bool killed : {false, true}) {
            for (const size_t limit : limits) {
                SCOPED_TRACE((killed ? "killed at " : "full at ") + std::to_string(limit));
                fs::remove_all(folder);
                fs::create_directories(folder);
                zvtest::WriteFile(path, "the user's");
                ASSERT_EQ(chmod(path.c_str(), 0640), 0);
                const pid_t child = zvtest::ForkWithFileSizeLimit(limit, killed);
                ASSERT_GE(child, 0);
                if (child == 0) _exit(exportItem() != 0 ? 3 : 0);
                int status = 0;
                ASSERT_EQ(waitpid(child, &status, 0), child);
                if (killed) {
                    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
                } else {
                    EXPECT_EQ(WEXITSTATUS(status), 3);
                }
                EXPECT_EQ(zvtest::ReadFile(path), "the user's");
                // The next export clears what was left and writes the file whole, its mode kept.
                ASSERT_EQ(exportItem(), 0);
                EXPECT_EQ(zvtest::ReadFile(path).size(), whole.size());
                EXPECT_EQ(Entries(folder), written);
                for (const std::string &name : written) {
                    if (!fs::is_regular_file(folder + "/" + name)) continue;
                    EXPECT_EQ(ModeOf(folder + "/" + name), 0640u) << name;
                }
            }
        }
    }
}

}  // namespace
