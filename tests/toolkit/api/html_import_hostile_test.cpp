// Hostile HTML through every way into rich text: each input ends, with a status the import
// defines, in a bound only an endless loop would pass, and leaves the text around it.
#include <chrono>

#include "html_import_fixture.h"
#include "support/fuzz_rounds.h"

namespace {

using namespace htmlentries;

constexpr auto kBound = std::chrono::seconds(30);

class HtmlImportHostile : public HtmlEntriesTest {};

TEST_F(HtmlImportHostile, EveryEntryEndsOnTheInputsThatCrashedOrLooped) {
    long round = 0;
    for (Entry entry : kEntries) {
        for (const std::string &html : HostileInputs()) {
            SCOPED_TRACE(std::string(Name(entry)) + ": " + html);
            zvtest::RoundGuard guard("HtmlImportHostile", round++, kBound);
            const STATUS status = Import(entry, html);
            EXPECT_TRUE(status == NOERROR || status == 257) << status;
            EXPECT_EQ(ParserBlockCount(), 0u);
        }
        // What stands around a processing instruction, and before a repaired shape, is kept.
        ASSERT_EQ(Import(entry, HostileInputs()[1]), NOERROR);
        std::string records = Decoded();
        EXPECT_LT(records.find("text=\"before\""), records.find("text=\"after\"")) << Name(entry) << "\n" << records;
        EXPECT_NE(records.find("text=\"after\""), std::string::npos) << Name(entry) << "\n" << records;
        ASSERT_EQ(Import(entry, "<p>before</p>" + HostileInputs()[3]), NOERROR);
        records = Decoded();
        EXPECT_NE(records.find("text=\"before\""), std::string::npos) << Name(entry) << "\n" << records;
    }
}

}  // namespace
