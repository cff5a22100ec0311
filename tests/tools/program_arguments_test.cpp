// The programs' own arguments: --help and --version are answered on standard output with exit
// status 0, any other option of the sample-data programs is refused with 2 and the usage on
// standard error, and in no case is anything written, neither in the data directory nor in
// the folder the program runs from (once a database named "--help" was made there).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/context.h"
#include "support/epub_check.h"
#include "support/scratch_env.h"

namespace {

using zvtest::ShellQuote;

// Every file and folder under `dir`, relative to it.
std::set<std::string> Listing(const std::string &dir) {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
        names.insert(std::filesystem::relative(entry.path(), dir).string());
    return names;
}

TEST(ProgramArguments, HelpAndVersionAreAnsweredAndOtherOptionsRefusedBeforeAnythingIsWritten) {
    // The version every program prints is the task's own.
    EXPECT_STREQ(ZV_PROGRAM_VERSION, ZV_VERSION_TEXT);
    const std::string version = std::string(" ") + ZV_PROGRAM_VERSION + "\n";
    const struct Case {
        std::string program;
        std::vector<std::string> args;
        int code;
        std::string out;  // what standard output begins with
        std::string err;  // what standard error begins with
    } cases[] = {
        {ZV_DEMODATA_PROGRAM, {"--help"}, 0, "usage: demodata [=NOTES.INI] PATH [COUNT", ""},
        {ZV_DEMODATA_PROGRAM, {"-h"}, 0, "usage: demodata ", ""},
        {ZV_DEMODATA_PROGRAM, {"--version"}, 0, "demodata" + version, ""},
        {ZV_DEMODATA_PROGRAM, {"mail/x.nsf", "3", "--help"}, 0, "usage: demodata ", ""},
        {ZV_DEMODATA_PROGRAM, {"-x"}, 2, "", "demodata: unknown option '-x'\nusage: demodata "},
        {ZV_DEMODATA_PROGRAM, {"mail/x.nsf", "-3"}, 2, "", "demodata: unknown option '-3'\n"},
        {ZV_DEMODATA_PROGRAM, {}, 2, "", "usage: demodata "},
        {ZV_HEADERDATA_PROGRAM, {"--help"}, 0, "usage: headerdata [=NOTES.INI] PATH\n", ""},
        {ZV_HEADERDATA_PROGRAM, {"--version"}, 0, "headerdata" + version, ""},
        {ZV_HEADERDATA_PROGRAM, {"--verbose", "x.nsf"}, 2, "", "headerdata: unknown option '--verbose'\n"},
        {ZV_READERDATA_PROGRAM, {"--help"}, 0, "usage: readerdata ", ""},
        {ZV_READERDATA_PROGRAM, {"--version"}, 0, "readerdata" + version, ""},
        {ZV_READERDATA_PROGRAM, {"x.nsf", "--form"}, 2, "", "readerdata: unknown option '--form'\n"},
        {ZV_READERDATA_PROGRAM, {"--mime"}, 2, "", "usage: readerdata "},
        {ZV_NSFTOOL_PROGRAM, {"--version"}, 0, "nsftool" + version, ""},
        {ZV_HOST_PROGRAM, {"--version"}, 0, "zvhost" + version, ""},
        {ZV_HOST_PROGRAM, {"--help"}, 0, "usage: zvhost ", ""},
    };
    zvtest::ScratchEnv env;
    zvtest::ScratchFolder outputs;
    const std::set<std::string> before = Listing(env.dir());
    for (const Case &c : cases) {
        std::string command = "cd " + ShellQuote(env.dir()) + " && NOTES_INI=" + ShellQuote(env.ini()) + " timeout 60 " +
                              ShellQuote(c.program);
        for (const std::string &a : c.args) command += " " + ShellQuote(a);
        command += " >" + ShellQuote(outputs.path("out")) + " 2>" + ShellQuote(outputs.path("err"));
        const std::string program = c.program.substr(c.program.find_last_of('/') + 1);
        SCOPED_TRACE(program + (c.args.empty() ? "" : " " + c.args[0]) + (c.args.size() > 1 ? " " + c.args[1] : ""));
        int status = 0;
        zvtest::RunCommand(command, &status);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.code);
        const std::string out = zvtest::ReadFile(outputs.path("out")), err = zvtest::ReadFile(outputs.path("err"));
        if (c.out.empty()) EXPECT_EQ(out, "");
        else EXPECT_EQ(out.substr(0, c.out.size()), c.out) << out;
        if (c.err.empty()) EXPECT_EQ(err, "");
        else EXPECT_EQ(err.substr(0, c.err.size()), c.err) << err;
        EXPECT_EQ(Listing(env.dir()), before);
    }
}

}  // namespace
