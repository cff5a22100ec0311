// Output files seen whole or not at all: the final name holds the earlier content (or
// nothing) until the new one is complete, a writer killed meanwhile leaves only its
// temporary, and the next writer or sweep clears that.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/scratch_env.h"
#include "toolkit/session/whole_file.h"

namespace {

namespace fs = std::filesystem;
using zvfiles::WholeFile;

std::string Write(WholeFile &file, const std::string &text) {
    FILE *stream = file.Stream();
    EXPECT_NE(stream, nullptr);
    if (stream) std::fwrite(text.data(), 1, text.size(), stream);
    return text;
}

TEST(WholeFile, TheFinalNameShowsTheOldContentUntilTheNewIsComplete) {
    zvtest::ScratchFolder folder;
    const std::string path = folder.path("out.eml");
    zvtest::WriteFile(path, "old");
    {
        WholeFile file;
        ASSERT_EQ(file.Begin(path), 0);
        Write(file, std::string(200000, 'x'));  // more than the stream's buffer
        EXPECT_EQ(zvtest::ReadFile(path), "old");
        ASSERT_EQ(file.Commit(), 0);
    }
    EXPECT_EQ(zvtest::ReadFile(path), std::string(200000, 'x'));
    EXPECT_FALSE(fs::exists(zvfiles::TemporaryName(path)));

    // Discarded (or dropped unfinished): the old content stays, no temporary is left.
    for (bool discard : {true, false}) {
        {
            WholeFile file;
            ASSERT_EQ(file.Begin(path), 0);
            Write(file, "half");
            if (discard) file.Discard();
        }
        EXPECT_EQ(zvtest::ReadFile(path), std::string(200000, 'x'));
        EXPECT_EQ(fs::directory_iterator(folder.dir())->path().filename(), "out.eml");
    }
}

TEST(WholeFile, TemporaryNamesStayWithinTheNameLimit) {
    EXPECT_EQ(zvfiles::TemporaryName("/a/b/c.csv"), "/a/b/.c.csv.zvtmp");
    EXPECT_EQ(zvfiles::TemporaryName("c.csv"), ".c.csv.zvtmp");
    const std::string longName(255, 'n');
    const std::string temporary = zvfiles::TemporaryName("/a/" + longName);
    EXPECT_EQ(temporary.size() - 3, 255u);
    EXPECT_TRUE(zvfiles::IsTemporaryName(temporary.substr(3)));
    for (const char *name : {"c.csv", ".zvtmp", ".c.csv", "c.csv.zvtmp"}) EXPECT_FALSE(zvfiles::IsTemporaryName(name));
}

// A writer killed after some of its bytes: nothing under the final name; the next writer
// replaces the temporary, and a sweep of the folder removes it, but never the temporary of
// a live writer.
TEST(WholeFile, AKilledWriterLeavesOnlyItsTemporary) {
    zvtest::ScratchFolder folder;
    const std::string path = folder.path("book.epub");
    const std::string temporary = zvfiles::TemporaryName(path);
    for (size_t bytes : {size_t{0}, size_t{1}, size_t{70000}}) {
        SCOPED_TRACE(bytes);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            WholeFile file;
            if (file.Begin(path) != 0) _exit(1);
            Write(file, std::string(bytes, 'b'));
            std::fflush(file.Stream());
            raise(SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(fs::file_size(temporary), bytes);
        if (bytes == 1) {
            zvfiles::RemoveLeftovers(folder.dir());
            EXPECT_FALSE(fs::exists(temporary));
        }
    }
    WholeFile next;
    ASSERT_EQ(next.Begin(path), 0);  // the leftover is replaced
    Write(next, "whole");
    WholeFile other;  // a second writer of the same file while the first lives
    EXPECT_EQ(other.Begin(path), EBUSY);
    zvfiles::RemoveLeftovers(folder.dir());
    ASSERT_EQ(next.Commit(), 0);
    EXPECT_EQ(zvtest::ReadFile(path), "whole");
}

// A device is written directly; a full disk is named as such and fails the commit.
TEST(WholeFile, AFullDiskFailsTheCommitAndSaysSo) {
    WholeFile file;
    ASSERT_EQ(file.Begin("/dev/full"), 0);
    EXPECT_EQ(file.WritePath(), "/dev/full");
    Write(file, std::string(100000, 'x'));
    EXPECT_EQ(file.Commit(), ENOSPC);
    EXPECT_EQ(zvfiles::WriteErrorText(ENOSPC), "the disk is full");
    EXPECT_EQ(zvfiles::WriteErrorText(EACCES), std::strerror(EACCES));
}

// A link to a file: the file it names is made anew and the link stays a link.
TEST(WholeFile, ALinkToAFileIsFollowed) {
    zvtest::ScratchFolder folder;
    zvtest::WriteFile(folder.path("target.csv"), "old");
    ASSERT_EQ(symlink("target.csv", folder.path("link.csv").c_str()), 0);
    WholeFile file;
    ASSERT_EQ(file.Begin(folder.path("link.csv")), 0);
    Write(file, "new");
    ASSERT_EQ(file.Commit(), 0);
    EXPECT_TRUE(fs::is_symlink(folder.path("link.csv")));
    EXPECT_EQ(zvtest::ReadFile(folder.path("target.csv")), "new");
}

}  // namespace
