/*
 * Checks the small helpers for text, files and signals, mostly at their edges: full buffers, zero
 * ids, files already closed or gone. The file helpers share a descriptor variable in which -1
 * means that no file is open. The signal tests fork, and the parent judges the handler by how the
 * child ended.
 */
#include "app/zv_helpers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "app/unid_text.h"
#include "support/scratch_env.h"
#include "toolkit/session/log_capture.h"
#include "zvp/addin.h"

namespace {

TEST(TextHelpers, PathsCopiesAndCase) {
    // Either kind of slash separates, and the last one counts, so a path that ends in a slash has
    // an empty name.
    const struct {
        const char *path, *name;
    } names[] = {{"dir\\sub/name.nsf", "name.nsf"}, {"a/b\\c", "c"}, {"plain", "plain"}, {"ends/", ""}};
    for (const auto &n : names) EXPECT_STREQ(ZVFindNameWithoutPath(n.path), n.name) << n.path;

    char target[8] = "xxxxxxx";
    // A size of 1 leaves room for the terminator alone, so the returned end is the start of the
    // buffer.
    EXPECT_EQ(strdncpy(target, "abc", 1), target);
    EXPECT_STREQ(target, "");
    // The size includes the terminator: 8 bytes take seven characters, and the result points at
    // the terminator, target + 7.
    char *end = strdncpy(target, "abcdefghij", sizeof target);
    EXPECT_EQ(end, target + 7);
    EXPECT_STREQ(target, "abcdefg");

    // The byte 0x82 lies outside ASCII and must come through unchanged. The space after it also
    // ends the hex escape, which would otherwise take in the 9.
    char text[] = "mixed Case \x82 9";
    to_upper_case(text);
    EXPECT_STREQ(text, "MIXED CASE \x82 9");
}

TEST(TextHelpers, TimedateAndUnidTexts) {
    // The second word is written first, so the text begins with 01020304.
    const TIMEDATE file = {{0x0a0b0c0d, 0x01020304}};
    const TIMEDATE note = {{0xdeadbeef, 0x00c0ffee}};
    char text[ZV_TIMEDATE_FULL_TEXT_SIZE];
    EXPECT_STREQ(get_timedate_text(&file, text), "010203040A0B0C0D");
    EXPECT_STREQ(get_timedate_text_full(&note, text), "00C0FFEE:DEADBEEF");

    // Sized for the labelled form, which takes 39 characters against 32 for the plain one.
    char unid[ZV_UNID_LONG_TEXT_SIZE];
    EXPECT_EQ(get_unid_text(&file, &note, unid, 0, 0), 32);
    EXPECT_STREQ(unid, "010203040A0B0C0D00C0FFEEDEADBEEF");
    get_unid_text(&file, &note, unid, 1, 0);
    EXPECT_STREQ(unid, "OF01020304:0A0B0C0D-ON00C0FFEE:DEADBEEF");
    const TIMEDATE zero{};
    // With the last argument 1, two zero ids give an empty text and length 0; with 0 they are
    // written out as 32 zeros.
    EXPECT_EQ(get_unid_text(&zero, &zero, unid, 0, 1), 0);
    EXPECT_STREQ(unid, "");
    get_unid_text(&zero, &zero, unid, 0, 0);
    EXPECT_EQ(std::string(unid), std::string(32, '0'));
}

TEST(FileHelpers, CreateWriteCloseDelete) {
    zvtest::ScratchEnv env;
    const std::string path = env.path("out.txt");
    int fd = 0;
    EXPECT_EQ(ZVInitFileHandle(&fd), 0);
    EXPECT_EQ(fd, -1);
    ASSERT_EQ(ZVFileCreate(&fd, path.c_str()), 0);
    EXPECT_EQ(ZVFileWrite(fd, "hello "), 0);
    EXPECT_EQ(ZVFileWrite(fd, "world"), 0);
    EXPECT_EQ(ZVFileClose(&fd), 0);
    EXPECT_EQ(fd, -1);
    // Closing again is harmless because the first close set the descriptor to -1.
    EXPECT_EQ(ZVFileClose(&fd), 0);
    EXPECT_EQ(zvtest::ReadFile(path), "hello world");
    EXPECT_EQ(ZVFileWrite(-1, "x"), ZV_ERR_FILE_IO);
    EXPECT_EQ(ZVFileDelete(path.c_str()), 0);
    EXPECT_EQ(ZVFileDelete(path.c_str()), ZV_ERR_FILE_IO);

    LogCapture log;
    // The parent folder does not exist, so the system reports error 2, and the descriptor must
    // stay at -1.
    EXPECT_EQ(ZVFileCreate(&fd, env.path("no/such/dir/f").c_str()), ZV_ERR_FILE_CREATE);
    EXPECT_EQ(fd, -1);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_NE(log.lines[0].find("Cannot open temporary file"), std::string::npos);
    EXPECT_NE(log.lines[1].find("fopen-error no: 2 str: No such file or directory process: test_app"),
              std::string::npos);
}

TEST(FileHelpers, ProcessName) {
    char name[1024];
    ASSERT_EQ(ZVGetProcessName(name, sizeof name), 1);
    EXPECT_STREQ(ZVFindNameWithoutPath(name), "test_app");
    // Four bytes hold three characters and the terminator, so a longer name is cut, not written
    // past the end.
    char tiny[4];
    ZVGetProcessName(tiny, sizeof tiny);
    EXPECT_EQ(std::strlen(tiny), 3u);
}

// The handler runs in a child process each time, since it ends or signals the process.
[[noreturn]] void RaiseUnderTheRuntime(int sig) {
    int argc = 1;
    char program[] = "test_app";
    char *argv[] = {program, nullptr};
    ZVPInitialize(&argc, argv, "test_app");
    // Installed after the runtime has started, so that the start-up cannot replace it.
    signal(sig, ZVSignalHandler);
    raise(sig);
    // Were the signal back at its default action after the first delivery, this one would kill the
    // child and the expected exit code would not come.
    raise(sig);  // still ours after the first
    _exit(AddInShouldTerminate() ? 0 : 1);
}

[[noreturn]] void RaiseAlone(int sig, bool withRuntime) {
    if (!withRuntime) signal(SIGUSR1, SIG_DFL);
    signal(sig, ZVSignalHandler);
    raise(sig);
    // Reached only if the process survives the signal; the tests expect death by signal, so this
    // normal exit makes them fail.
    _exit(0);
}

TEST(SignalHandler, TerminationSignalsBecomeATerminationRequest) {
    for (int sig : {SIGTERM, SIGINT}) EXPECT_EXIT(RaiseUnderTheRuntime(sig), ::testing::ExitedWithCode(0), "") << sig;
}

TEST(SignalHandler, WithoutTheRuntimeATerminationSignalEndsTheProcess) {
    EXPECT_EXIT(RaiseAlone(SIGTERM, false), ::testing::KilledBySignal(SIGTERM), "");
}

TEST(SignalHandler, FaultsAreLoggedAndEndTheProcess) {
    // The child must die by the very signal raised, after the message has reached standard error,
    // where the pattern is matched.
    for (int sig : {SIGSEGV, SIGFPE, SIGILL})
        EXPECT_EXIT(RaiseAlone(sig, true), ::testing::KilledBySignal(sig),
                    "Fatal signal [0-9]+ received; ending the process")
            << sig;
}

}  // namespace
