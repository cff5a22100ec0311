// Source positions of the prepared input: a line and column (characters, tab stops every 8)
// found as its offset, in whatever order the positions are asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "import/html/parse_input.h"
#include "import/html/parser_memory.h"

namespace {

struct Position {
    DWORD line;
    DWORD column;
    size_t offset;
};

// Every character's position, counted one character at a time.
std::vector<Position> PositionsOf(const std::string &text) {
    std::vector<Position> positions;
    DWORD line = 1, column = 1;
    for (size_t at = 0; at < text.size();) {
        positions.push_back({line, column, at});
        const char c = text[at++];
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
        if (c == '\n') ++line, column = 1;
        else if (c == '\t') column = ((column - 1) / 8 + 1) * 8 + 1;
        else ++column;
    }
    return positions;
}

}  // namespace

TEST(InputScan, PositionsFarIntoLongLinesInAnyOrder) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += i % 7 == 0 ? "\t" : i % 5 == 0 ? "\xC3\xA9" : i % 11 == 0 ? "\xE2\x82\xAC" : "a";
    text += "\nab\tc\n\n" + std::string(700, 'x') + "\t<b>\xC3\xA9</b>";
    parse_input input{text.data(), text.size(), text.size()};
    parse_scan scan;
    ScanParseInput(&input, 0, &scan);

    std::vector<Position> positions = PositionsOf(text);
    std::vector<Position> alternating;  // from both ends towards the middle
    for (size_t i = 0, j = positions.size(); i < j;) {
        alternating.push_back(positions[i++]);
        if (i < j) alternating.push_back(positions[--j]);
    }
    std::vector<Position> backward(positions.rbegin(), positions.rend());
    for (const auto *order : {&positions, &backward, &alternating})
        for (const Position &p : *order)
            ASSERT_EQ(ParseInputOffset(&input, &scan, p.line, p.column), p.offset)
                << "line " << p.line << " column " << p.column;

    // Inside a tab, past a line's end, past the last line: not found.
    for (const Position &p : std::vector<Position>{{1, 5, 0}, {2, 6, 0}, {2, 4000, 0}, {1, 9000, 0}, {5, 1, 0}})
        EXPECT_EQ(ParseInputOffset(&input, &scan, p.line, p.column), text.size())
            << "line " << p.line << " column " << p.column;
    FreeParseScan(&scan);
    EXPECT_EQ(ParserBlockCount(), 0u);
}
