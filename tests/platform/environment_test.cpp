#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/other_user.h"
#include "support/scratch_env.h"
#include "zvp/environment.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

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

namespace {

void Collect(const char *line, void *lines) { static_cast<std::vector<std::string> *>(lines)->push_back(line); }

// The lines logged while `run` runs.
template <class Run>
std::vector<std::string> Logged(Run run) {
    std::vector<std::string> lines;
    ZVPTestCaptureLog(Collect, &lines);
    run();
    ZVPTestCaptureLog(nullptr, nullptr);
    return lines;
}

}  // namespace

// A NOTES.INI that is a folder gives no settings and no data directory, is said once with
// its cause, and makes the settings unusable for a program's start-up.
TEST(Environment, AFolderForNotesIniIsRefusedWithItsCause) {
    ScratchEnv env;
    const std::string folder = env.path("notes.ini.d");
    std::filesystem::create_directories(folder);
    char value[64] = "x";
    const std::vector<std::string> lines = Logged([&] {
        ZVPSetIniPath(folder.c_str());
        EXPECT_FALSE(OSGetEnvironmentString("KitType", value, sizeof value - 1));
        EXPECT_FALSE(OSGetEnvironmentString("Directory", value, sizeof value - 1));
    });
    EXPECT_EQ(lines, std::vector<std::string>{"NOTES.INI " + folder + " cannot be read: Is a directory"});
    char dir[MAXPATH] = "x";
    EXPECT_EQ(OSGetDataDirectory(dir), 0);
    ASSERT_NE(ZVPSettingsProblem(), nullptr);
    EXPECT_EQ(std::string(ZVPSettingsProblem()), "NOTES.INI " + folder + " cannot be read: Is a directory");
}

// A NOTES.INI that this account may not read names the cause.
TEST(Environment, AnUnreadableNotesIniNamesItsCause) {
    ScratchEnv env("KitType=2\n");
    zvtest::OpenToOthers(env.dir());
    ASSERT_EQ(chmod(env.ini().c_str(), 0), 0);
    const std::string expected = "NOTES.INI " + env.ini() + " cannot be read: Permission denied";
    EXPECT_EQ(zvtest::AsUnprivilegedUser([&]() -> std::string {
                  ZVPSetIniPath(env.ini().c_str());
                  const std::vector<std::string> lines = Logged([] { OSGetEnvironmentLong("KitType"); });
                  if (lines != std::vector<std::string>{expected}) return "logged: " + ::testing::PrintToString(lines);
                  if (OSGetEnvironmentLong("KitType") != 0) return "a setting was read";
                  const char *problem = ZVPSettingsProblem();
                  return problem && problem == expected ? "" : "problem: " + std::string(problem ? problem : "none");
              }),
              "");
}

// A value that holds a NUL or another control character is refused whole and said, never
// cut at it: a Directory= cut at a NUL would name another folder.
TEST(Environment, ValuesWithControlCharactersAreRefused) {
    ScratchEnv env;
    const std::string content = "Directory=" + env.dir() + "/x" + std::string(1, '\0') + "/y\nZUVOTab=a\tb\n"
                                "ZUVOBell=a\ab\nKitType=2\n";
    zvtest::WriteFile(env.ini(), content);
    std::vector<std::string> lines = Logged([&] { ZVPSetIniPath(env.ini().c_str()); OSGetEnvironmentLong("KitType"); });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "NOTES.INI " + env.ini() + ": the value of Directory holds control characters and is ignored",
                         "NOTES.INI " + env.ini() + ": the value of ZUVOBell holds control characters and is ignored"}));
    char value[64];
    EXPECT_FALSE(OSGetEnvironmentString("Directory", value, sizeof value - 1));
    EXPECT_FALSE(OSGetEnvironmentString("ZUVOBell", value, sizeof value - 1));
    EXPECT_TRUE(OSGetEnvironmentString("ZUVOTab", value, sizeof value - 1));
    EXPECT_STREQ(value, "a\tb");
    EXPECT_EQ(OSGetEnvironmentLong("KitType"), 2);
    char dir[MAXPATH];
    OSGetDataDirectory(dir);
    EXPECT_EQ(std::string(dir), env.dir());  // the folder of NOTES.INI, as without Directory=
    EXPECT_EQ(ZVPSettingsProblem(), nullptr);
    // Said once for the file as it stands, not at every reading of a setting.
    EXPECT_TRUE(Logged([] { OSGetEnvironmentLong("ZUVOBell"); }).empty());
}

// A Directory= that does not exist makes the settings unusable, and says so.
TEST(Environment, ADataDirectoryThatDoesNotExistIsNamed) {
    ScratchEnv env;
    zvtest::WriteFile(env.ini(), "Directory=" + env.dir() + "/gone\n");
    ZVPSetIniPath(env.ini().c_str());
    ASSERT_NE(ZVPSettingsProblem(), nullptr);
    EXPECT_EQ(std::string(ZVPSettingsProblem()),
              "Data directory " + env.dir() + "/gone (Directory= of NOTES.INI " + env.ini() + "): No such directory");
    std::filesystem::create_directories(env.dir() + "/gone");
    EXPECT_EQ(ZVPSettingsProblem(), nullptr);
}

// Without a NOTES.INI there are no settings to run on: the file looked for is named, as an
// absolute path.
TEST(Environment, AMissingNotesIniIsNamed) {
    ScratchEnv env;
    ZVPSetIniPath(env.path("none.ini").c_str());
    ASSERT_NE(ZVPSettingsProblem(), nullptr);
    EXPECT_EQ(std::string(ZVPSettingsProblem()), "no NOTES.INI at " + env.path("none.ini"));
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ZVPSetIniPath("relative/none.ini");
    EXPECT_EQ(std::string(ZVPSettingsProblem()), std::string("no NOTES.INI at ") + cwd + "/relative/none.ini");
    ZVPSetIniPath(env.ini().c_str());
    EXPECT_EQ(ZVPSettingsProblem(), nullptr);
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
