// The table of nsftool's toolkit commands: each is listed and has its help.
#include <string>

#include "toolkit_commands_fixture.h"

namespace {

class ToolkitCommandTable : public zvtest::ToolkitCommandTest {};

TEST_F(ToolkitCommandTable, EveryToolkitCommandHasHelp) {
    const zvtest::ToolResult all = Nsftool({"--help"});
    // What a NOTE is, only in the help of the commands that take one.
    const struct {
        const char *command;
        bool takesNote;
    } commands[] = {{"import-html", true}, {"import-mime", true}, {"render", true}, {"export", false}, {"epub", true}};
    for (const auto &c : commands) {
        const zvtest::ToolResult r = Nsftool({c.command, "--help"});
        EXPECT_EQ(r.code, 0) << c.command;
        EXPECT_TRUE(Has(r.out, std::string("usage: nsftool ") + c.command)) << r.out;
        EXPECT_EQ(Has(r.out, "NOTE is a note id"), c.takesNote) << r.out;
        EXPECT_TRUE(Has(all.out, std::string("nsftool ") + c.command + " ")) << c.command;
    }
}

}  // namespace
