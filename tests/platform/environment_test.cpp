#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/scratch_env.h"
#include "zvp/environment.h"
#include "zvp/status.h"

using zvtest::ReadFile;
using zvtest::ScratchEnv;

TEST(Environment, PresentEmptyAbsentAndCase) {
    ScratchEnv env("ZUVODebug=3\nZUVOForceRC=\n; ZUVOComment=1\n[Section]\nzuvodup=first\nZUVODUP=second\n");
    char buf[256];
    EXPECT_TRUE(OSGetEnvironmentString("zuvodebug", buf, sizeof buf - 1));
    EXPECT_STREQ(buf, "3");
    EXPECT_TRUE(OSGetEnvironmentString("ZUVOForceRC", buf, sizeof buf - 1));  // present but empty
    EXPECT_STREQ(buf, "");
    EXPECT_FALSE(OSGetEnvironmentString("ZUVOMissing", buf, sizeof buf - 1));
    EXPECT_STREQ(buf, "");
    EXPECT_FALSE(OSGetEnvironmentString("ZUVOComment", buf, sizeof buf - 1));
    EXPECT_TRUE(OSGetEnvironmentString("ZuvoDup", buf, sizeof buf - 1));  // first occurrence wins
    EXPECT_STREQ(buf, "first");
    EXPECT_EQ(OSGetEnvironmentLong("ZUVODEBUG"), 3);
    EXPECT_EQ(OSGetEnvironmentLong("ZUVOForceRC"), 0);
    EXPECT_EQ(OSGetEnvironmentLong("ZUVOMissing"), 0);
}

TEST(Environment, ValueIsCutToMaxChars) {
    ScratchEnv env("Long=abcdefghij\n");
    char buf[5];
    EXPECT_TRUE(OSGetEnvironmentString("Long", buf, sizeof buf - 1));
    EXPECT_STREQ(buf, "abcd");
}

TEST(Environment, WriteKeepsTheRestByteForByte) {
    ScratchEnv env;
    const std::string original =
        "Directory=" + env.dir() + "\r\n; a comment\r\nZUVOEnabled=1\r\n\r\n[x]\r\nOther = spaced \r\n";
    zvtest::WriteFile(env.ini(), original);
    OSSetEnvironmentVariable("zuvoenabled", "0");
    std::string expected = original;
    expected.replace(expected.find("ZUVOEnabled=1"), 13, "ZUVOEnabled=0");
    EXPECT_EQ(ReadFile(env.ini()), expected);
    OSSetEnvironmentVariable("ZUVONew", "x y");
    EXPECT_EQ(ReadFile(env.ini()), expected + "ZUVONew=x y\r\n");
    char buf[64];
    EXPECT_TRUE(OSGetEnvironmentString("ZUVONEW", buf, sizeof buf - 1));
    EXPECT_STREQ(buf, "x y");
}

// The file is looked at again at most once a second: a change written by another
// program shows within about a second.
TEST(Environment, ReReadsTheFileWhenItChanges) {
    ScratchEnv env("ZUVOEnabled=1\n");
    EXPECT_EQ(OSGetEnvironmentLong("ZUVOEnabled"), 1);
    for (const char *value : {"22", "33"}) {  // size changed, then only the time
        zvtest::WriteFile(env.ini(), "Directory=" + env.dir() + "\nZUVOEnabled=" + value + "\nZUVONew=x\n");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (OSGetEnvironmentLong("ZUVOEnabled") != std::atol(value) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(OSGetEnvironmentLong("ZUVOEnabled"), std::atol(value));
        char buf[8];
        EXPECT_TRUE(OSGetEnvironmentString("zuvonew", buf, sizeof buf - 1));  // the new key is found too
    }
}

TEST(Environment, DataDirectory) {
    ScratchEnv env;
    char dir[MAXPATH];
    WORD len = OSGetDataDirectory(dir);
    EXPECT_EQ(std::string(dir, len), env.dir());
    zvtest::WriteFile(env.ini(), "Directory=" + env.dir() + "/data/\n");
    ZVPSetIniPath(env.ini().c_str());
    len = OSGetDataDirectory(dir);
    EXPECT_EQ(std::string(dir), env.dir() + "/data");  // no trailing '/'
    zvtest::WriteFile(env.ini(), "KitType=2\n");         // no Directory=: the ini's folder
    ZVPSetIniPath(env.ini().c_str());
    OSGetDataDirectory(dir);
    EXPECT_EQ(std::string(dir), env.dir());
}

TEST(Environment, DataDirectoryIsUnknownWithoutTheIniFile) {
    ScratchEnv env;
    const char *saved = std::getenv("NOTES_INI");
    const std::string before = saved ? saved : "";
    const std::string missing = env.path("missing/notes.ini");
    ::setenv("NOTES_INI", missing.c_str(), 1);
    ZVPSetIniPath(nullptr);  // the environment variable names the file now
    EXPECT_EQ(std::string(ZVPGetIniPath()), missing);
    char dir[MAXPATH] = "x";
    EXPECT_EQ(OSGetDataDirectory(dir), 0);
    EXPECT_STREQ(dir, "");
    zvtest::WriteFile(env.ini(), "KitType=2\n");  // a file without Directory=: its folder
    ::setenv("NOTES_INI", env.ini().c_str(), 1);
    EXPECT_EQ(OSGetDataDirectory(dir), env.dir().size());
    if (saved) ::setenv("NOTES_INI", before.c_str(), 1);
    else ::unsetenv("NOTES_INI");
}

TEST(Environment, NetPaths) {
    char out[257], server[257], file[257];
    EXPECT_EQ(OSPathNetConstruct(nullptr, "Srv/Acme", "mail/jdoe.nsf", out), NOERROR);
    EXPECT_STREQ(out, "Srv/Acme!!mail/jdoe.nsf");
    EXPECT_EQ(OSPathNetConstruct(nullptr, "", "names.nsf", out), NOERROR);
    EXPECT_STREQ(out, "names.nsf");
    EXPECT_EQ(OSPathNetParse("Srv/Acme!!mail/jdoe.nsf", nullptr, server, file), NOERROR);
    EXPECT_STREQ(server, "Srv/Acme");
    EXPECT_STREQ(file, "mail/jdoe.nsf");
    EXPECT_EQ(OSPathNetParse("mail.box", nullptr, server, file), NOERROR);
    EXPECT_STREQ(server, "");
    EXPECT_STREQ(file, "mail.box");
    std::string longName(300, 'x');
    EXPECT_NE(OSPathNetConstruct(nullptr, "s", longName.c_str(), out), NOERROR);
}
