// The layer's calls for a name given by path: nothing is made, opened or removed through a
// link at the name or inside a folder removed whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/scratch_env.h"
#include "toolkit/output_files/path_calls.h"

namespace {

bool PathExists(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(PathCalls, NothingIsMadeOrRemovedThroughALink) {
    zvtest::ScratchFolder scratch;
    const std::string outside = scratch.path("outside"), in = scratch.path("in");
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    zvtest::WriteFile(outside + "/kept", "the user's");
    ASSERT_EQ(::mkdir(in.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (in + "/link").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/new").c_str(), (in + "/dangling").c_str()), 0);

    // A new file where a link stands is refused, and nothing is made where it leads.
    EXPECT_EQ(zvfiles::CreateNewFile(in + "/dangling", 0600), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_FALSE(PathExists(outside + "/new"));
    // A folder made, a file made anew in it, each name removed.
    ASSERT_EQ(zvfiles::MakeFolder(in + "/sub", 0777), 0);
    EXPECT_EQ(zvfiles::MakeFolder(in + "/sub", 0777), -1);
    EXPECT_EQ(errno, EEXIST);
    const int fd = zvfiles::CreateNewFile(in + "/sub/file", 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(zvfiles::RemoveName(in + "/sub"), -1);  // not empty
    EXPECT_EQ(zvfiles::RemoveName(in + "/sub/file"), 0);
    EXPECT_EQ(zvfiles::RemoveName(in + "/sub/"), 0);
    EXPECT_FALSE(PathExists(in + "/sub"));

    // A folder removed whole takes the links in it as names: what they lead to stays.
    ASSERT_EQ(::mkdir((in + "/deep").c_str(), 0700), 0);
    zvtest::WriteFile(in + "/deep/a", "a");
    EXPECT_EQ(zvfiles::RemoveTree(in), 0);
    EXPECT_FALSE(PathExists(in));
    EXPECT_EQ(zvtest::ReadFile(outside + "/kept"), "the user's");
}

}  // namespace
