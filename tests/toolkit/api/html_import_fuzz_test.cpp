// Mutated pages through the HTML import: the pages of the test fixtures and the inputs that
// once crashed or looped, damaged byte by byte and spliced with the markup that has gone
// wrong in parsers before (processing instructions, rows and lists outside tables, stray
// end tags, entities, comments, unclosed quotes, deep nesting). Every round ends within
// its bound with a status the import defines, frees what its parse made, and leaves a body
// whose records decode and, when the import succeeded, a valid item.
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "html_import_fixture.h"
#include "support/fuzz_rounds.h"

namespace {

using namespace htmlentries;

constexpr unsigned kSeed = 20261216;
constexpr auto kRoundLimit = std::chrono::seconds(60);

// The seeds: every page under the fixtures, then the hostile inputs.
const std::vector<std::string> &Seeds() {
    static const std::vector<std::string> seeds = [] {
        std::vector<std::string> pages;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(ZV_FIXTURES_DIR)) {
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".html" || ext == ".htm")) pages.push_back(zvtest::ReadFile(entry.path()));
        }
        for (const std::string &html : HostileInputs()) pages.push_back(html);
        return pages;
    }();
    return seeds;
}

// Markup spliced into a page.
const std::string kPieces[] = {
    "<?x?>", "<?", "?>", "<tr>", "<dl>", "<dt>", "<dd>", "</table>", "<table>", "<td>", "<tbody>", "</dl>",
    "<p>", "</p>", "<div>", "<font face=\"monospace\">", "</font>", "<span style=\"background:red\"> ",
    "<img src=\"cid:x\" hspace=\"99999999999\" width=\"1e40\">", "<a href=\"/db.nsf/$AKIV/k/$File/a.gif\">",
    "&nbsp;", "&#160;", "&#x10FFFF;", "&#xD800;", "&", "<!--", "-->", "<![CDATA[", "]]>", "\"", "'", "<",
    ">", "</", "<pre>", "<li>", "<ul>", "<center>", "<form>", "<select><option>", "<textarea>", "<script>",
    "<style>p{margin:-1e30px}", "</style>", "<br>", "\xC3", "\xF4\x8F\xBF\xBF", "\r", "\t", std::string(1, '\0'),
};

void Mutate(std::mt19937 &random, std::string &page) {
    const auto pick = [&](size_t n) { return n ? random() % n : 0; };
    for (size_t n = 1 + pick(6); n > 0; --n) {
        const size_t at = pick(page.size() + 1);
        switch (pick(7)) {
        case 0:
            if (at < page.size()) page[at] = static_cast<char>(random());
            break;
        case 1: page.erase(at, pick(32)); break;
        case 2:
        case 3: page.insert(at, kPieces[pick(std::size(kPieces))]); break;
        case 4: page.insert(at, page.substr(pick(page.size() + 1), pick(200))); break;
        case 5: page.insert(at, Seeds()[pick(Seeds().size())].substr(0, pick(300))); break;
        default: {
            // A run of one piece: nesting, or the same shape again and again.
            const std::string piece = kPieces[pick(std::size(kPieces))];
            std::string run;
            for (size_t i = 0, k = 1 + pick(300); i < k; ++i) run += piece;
            page.insert(at, run);
            break;
        }
        }
    }
}

class HtmlImportFuzz : public HtmlEntriesTest {};

TEST_F(HtmlImportFuzz, MutatedPagesEndCleanlyThroughEveryEntry) {
    ASSERT_GE(Seeds().size(), 6u);
    for (long round : zvtest::FuzzRounds(400)) {
        zvtest::RoundGuard guard("HtmlImportFuzz.MutatedPagesEndCleanlyThroughEveryEntry", round, kRoundLimit);
        std::mt19937 random(kSeed + static_cast<unsigned>(round));
        SCOPED_TRACE("round " + std::to_string(round));
        std::string page = Seeds()[random() % Seeds().size()];
        Mutate(random, page);
        // Most rounds take the quickest entry; every entry has its share.
        const Entry entry = round % 5 < 2 ? Entry::kInline : kEntries[round % 5 - 1];
        const STATUS status = Import(entry, page);
        // Done, refused (parse errors, no text before a NUL, memory, nesting) and nothing else.
        EXPECT_TRUE(status == NOERROR || status == 257 || status == 259 || status == 263 || status == 14409)
            << Name(entry) << ": " << status;
        EXPECT_EQ(ParserBlockCount(), 0u) << Name(entry);
        Decoded();
        if (status == NOERROR) {
            EXPECT_EQ(Invalid(), "") << Name(entry);
        }
    }
}

}  // namespace
