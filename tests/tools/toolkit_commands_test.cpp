// The table of nsftool's toolkit commands: each is listed and has its help.
#include <string>

#include "toolkit_commands_fixture.h"

namespace {

class ToolkitCommandTable : public zvtest::ToolkitCommandTest {};

TEST_F(ToolkitCommandTable, EveryToolkitCommandHasHelp) {
    const zvtest::ToolResult all = Nsftool({"--help"});
    for (const char *command : {"import-html", "import-mime", "render", "export", "epub"}) {
        const zvtest::ToolResult r = Nsftool({command, "--help"});
        EXPECT_EQ(r.code, 0) << command;
        EXPECT_TRUE(Has(r.out, std::string("usage: nsftool ") + command)) << r.out;
        EXPECT_TRUE(Has(all.out, std::string("nsftool ") + command + " ")) << command;
    }
}

}  // namespace
