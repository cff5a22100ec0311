// The folding of header lines: the same bytes as the fold that looked back to a line's
// start at every cut, over a table of headers and over random lines.
#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "render/mime/header_encoding.h"
#include "support/work_bound.h"

namespace {

// The fold as first written (each cut searched back from the limit with rfind, which
// scans to the line's start when the line holds no blank): the bytes the fold must keep.
std::string FoldAsFirstWritten(const std::string &line, const char *lineEnd, bool list) {
    constexpr size_t kFoldAt = 78;
    const std::string_view end(lineEnd);
    // The early return needs both conditions: a text of 78 bytes or fewer that contains lineEnd
    // still goes through the loop, where each physical line is measured on its own.
    if (line.size() <= kFoldAt && line.find(end) == std::string::npos) return line;
    std::string out;
    size_t start = 0;
    bool first = true;
    // The test is <= so that a text ending in lineEnd gets one last pass with an empty physical
    // line; that pass appends nothing and leaves through the break.
    while (start <= line.size()) {
        size_t stop = line.find(end, start);
        if (stop == std::string::npos) stop = line.size();
        const std::string_view physical(line.data() + start, stop - start);
        // The positions must ascend, since the cuts below find their comma by binary search.
        const std::vector<size_t> commas = list ? SeparatorCommas(physical) : std::vector<size_t>{};
        size_t from = 0;
        size_t opened = 0;
        const size_t colon = first ? physical.find(": ") : std::string_view::npos;
        // No cut may fall at or before minCut, which keeps the header name together with the start
        // of its value. A line of blanks alone gets its own size as minCut, so no cut is found and
        // it is copied whole.
        size_t minCut = colon != std::string_view::npos ? colon + 2 : physical.find_first_not_of(' ');
        if (minCut == std::string_view::npos) minCut = physical.size();
        while (opened + physical.size() - from > kFoldAt) {
            // limit is the index just past the last byte that fits, less one when a blank was
            // inserted in front. A blank exactly there is still a good cut: "Subject: " and 69
            // letters put it at index 78, and the first line gets exactly 78 bytes.
            const size_t limit = from + kFoldAt - opened;
            size_t cut = physical.rfind(' ', limit);
            if (cut == std::string_view::npos || cut <= minCut || cut <= from) cut = std::string_view::npos;
            // A comma stays on the line it ends, so it must lie at limit - 1 or before. With "To:
            // " and 73 letters the comma is at 77 and the cut at 78; the blank at 3 is rejected
            // because minCut is 4.
            auto comma = std::upper_bound(commas.begin(), commas.end(), limit - 1);
            size_t afterComma = std::string_view::npos;
            if (comma != commas.begin() && *(comma - 1) + 1 > std::max(minCut, from)) afterComma = *(comma - 1) + 1;
            if (afterComma != std::string_view::npos && (cut == std::string_view::npos || afterComma > cut))
                cut = afterComma;
            // Nothing fits within the limit, so the line runs over to the nearest blank or comma
            // beyond it. After "To: ", 90 letters and "@a.example" the comma is at 104, which
            // gives a first line of 105 bytes. A comma that ends the physical line is no cut, as
            // nothing would follow it.
            if (cut == std::string_view::npos) {
                cut = physical.find(' ', std::max(minCut, limit));
                comma = std::lower_bound(commas.begin(), commas.end(), std::max(minCut, limit));
                if (comma != commas.end() && *comma + 1 < std::min(cut, physical.size())) cut = *comma + 1;
            }
            if (cut == std::string_view::npos || cut >= physical.size()) break;
            out.append(physical.substr(from, cut - from)).append(end);
            // A blank at the cut moves down and opens the continuation line itself. After a comma
            // cut with no blank following, one is inserted, and opened counts it towards the next
            // 78 bytes.
            opened = physical[cut] == ' ' ? 0 : 1;
            if (opened) out.push_back(' ');
            from = cut;
            // Moving minCut past the cut stops the next backward search from returning the blank
            // that opens this line, so each round advances.
            minCut = cut + 1;
        }
        out.append(physical.substr(from));
        if (stop == line.size()) break;
        out.append(end);
        start = stop + end.size();
        first = false;
    }
    return out;
}

template <class Entry>
std::string Joined(int count, Entry entry, const char *separator) {
    std::string out;
    for (int i = 0; i < count; ++i) out += (i ? separator : "") + entry(i);
    return out;
}

std::string Bare(int i) { return "user" + std::to_string(i) + "@mail" + std::to_string(i % 7) + ".example"; }
// The quoted name holds a comma of its own, besides those that separate the addresses.
std::string Named(int i) {
    return "\"Last" + std::to_string(i) + ", First\" <first.last" + std::to_string(i) + "@acme.example>";
}
// Lengths run from 5 to 124, so some words exceed a whole line: i = 1 gives 42 letters, i = 2
// gives 79.
std::string Word(int i) { return std::string(static_cast<size_t>(5 + i * 37 % 120), static_cast<char>('a' + i % 26)); }
// The payload is 4 to 56 characters in steps of 4, whole Base64 groups; with the 12 around it a
// word has at most 68 and fits on one line.
std::string EncodedWord(int i) { return "=?UTF-8?B?" + std::string(static_cast<size_t>(4 * (1 + i % 14)), 'Q') + "?="; }

TEST(HeaderFold, KeepsTheBytesOfTheFoldAsFirstWritten) {
    const struct {
        const char *name;
        std::string line;
        bool list;
    } cases[] = {
        {"bare addresses", "To: " + Joined(300, Bare, ","), true},
        {"bare addresses with blanks", "Cc: " + Joined(120, Bare, ", "), true},
        {"named addresses", "To: " + Joined(136, Named, ","), true},
        {"an address longer than a line", "To: " + std::string(90, 'x') + "@a.example," + Joined(5, Bare, ","), true},
        {"long words", "Subject: " + Joined(40, Word, " "), false},
        {"one word of 2000", "Subject: " + std::string(2000, 'w'), false},
        {"a word past the limit, then short ones", "Subject: " + std::string(100, 'w') + " a b c " + std::string(80, 'v'),
         false},
        {"encoded words", "Subject: " + Joined(30, EncodedWord, " "), false},
        {"blank at the limit", "Subject: " + std::string(68, 'a') + " " + std::string(20, 'b'), false},
        {"blank past the limit", "Subject: " + std::string(69, 'a') + " " + std::string(20, 'b'), false},
        {"blank just inside the limit", "Subject: " + std::string(67, 'a') + " " + std::string(20, 'b'), false},
        {"leading blanks", "        " + std::string(100, 'r') + " x", false},
        {"a long header name", std::string(90, 'X') + ": " + Joined(10, Word, " "), false},
        {"physical lines", "X-MIMETrack: " + Joined(12, Word, " ") + "\r\nX-MIMETrack: " + Joined(9, Word, " "), false},
        {"blanks only", std::string(200, ' '), false},
        {"commas in a list without blanks at the limit", "To: " + std::string(73, 'a') + "," + std::string(40, 'b'),
         true},
        {"short", "To: a@b.example", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *end : {"\r\n", "\n"}) {
            std::string line = c.line;
            // For the LF run the CR of each CR LF is dropped, or it would stay behind as a data
            // byte at the end of the physical line.
            if (std::string_view(end) == "\n")
                for (size_t at; (at = line.find("\r\n")) != std::string::npos;) line.erase(at, 1);
            EXPECT_EQ(FoldHeaderLine(line, end, c.list), FoldAsFirstWritten(line, end, c.list));
        }
    }
}

TEST(HeaderFold, RandomLinesFoldAsFirstWritten) {
    // The fixed seed yields the same lines on each run, so a failing round can be repeated.
    std::mt19937 random(20261214);
    // Words of every length; every other round with blanks rare, so that runs longer than
    // a line are common.
    static const std::string kAlphabets[] = {"aaaaaaaaaaaaaaaa  ,,\"<>()@.\n",
                                             std::string(150, 'a') + " ,,,,,,\"<>@\n"};
    const long rounds = zvtest::Work(3000);
    for (long round = 0; round < rounds; ++round) {
        const std::string &alphabet = kAlphabets[round % 2];
        // Neither alphabet has a colon, so every third round tests a line without a header name,
        // where minCut comes from the first byte that is not a blank.
        std::string line = round % 3 ? "To: " : "";
        const size_t length = random() % 900;
        for (size_t i = 0; i < length; ++i) line += alphabet[random() % alphabet.size()];
        for (const bool list : {true, false}) {
            ASSERT_EQ(FoldHeaderLine(line, "\n", list), FoldAsFirstWritten(line, "\n", list))
                << "round " << round << ": " << line;
        }
    }
}

// The fold looks at each byte of a line a bounded number of times, whatever the line
// holds: the bytes it examines per byte of a line of 64,000 characters are at most 1.2 x
// those of a line of 4,000.
TEST(HeaderFold, LooksAtEachByteABoundedNumberOfTimes) {
    const struct {
        const char *kind;
        std::string (*entry)(int);
        const char *separator;
        bool list;
    } cases[] = {
        {"bare addresses", Bare, ",", true},          {"named addresses", Named, ", ", true},
        {"words", Word, " ", false},                  {"encoded words", EncodedWord, " ", false},
        {"one run", [](int) { return std::string(100, 'x'); }, "", false},
    };
    for (const auto &c : cases) {
        double perByte[2] = {};
        const size_t sizes[] = {4000, 64000};
        for (int s = 0; s < 2; ++s) {
            // Doubling overshoots the target: entries of 100 bytes stop at 6,400 and 102,400. The
            // count is therefore divided by the line's real size below.
            int count = 1;
            while (Joined(count, c.entry, c.separator).size() < sizes[s]) count *= 2;
            const std::string line = "To: " + Joined(count, c.entry, c.separator);
            // The counter runs on across calls, so only the difference belongs to this fold.
            const size_t before = HeaderFoldBytesExamined();
            (void)FoldHeaderLine(line, "\r\n", c.list);
            perByte[s] = static_cast<double>(HeaderFoldBytesExamined() - before) / static_cast<double>(line.size());
        }
        // A fold that scanned back to the line's start at each cut would examine roughly 16 times
        // as many bytes per byte on the longer line of bare addresses, far above this bound.
        EXPECT_LE(perByte[1], 1.2 * perByte[0]) << c.kind;
    }
}

}  // namespace
