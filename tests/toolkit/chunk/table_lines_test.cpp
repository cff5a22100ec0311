// The records of a table of contents as the combined export writes it: a heading, then one
// line per document (indentation text, a link, a line break or every tenth line a paragraph
// break), each appended to the item's end by its own call. The stored bytes are pinned by
// their digest, taken from the engine as it writes them today, so that any change to how
// appends at the item's end are made (for instance to make each cost in proportion to its
// line) is seen to leave every byte as it was: at a size that fits one stored item, and at
// one that spills over several.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "toolkit/api/item_export.h"
#include "toolkit/encode/md5.h"

namespace tablelinestest {

using enginetest::EngineTest;

constexpr char kParagraph[] = "Justify='Left' Below='Single' ";
constexpr char kParagraphFont[] = "Plain 10pt Default Sans Serif";
constexpr char kHeading[] = "Justify='Center' Below='Double' ";
constexpr char kHeadingFont[] = "Bold 14pt";
constexpr char kTextFont[] = "Plain 10pt";

class TableLinesTest : public EngineTest {
protected:
    // A new note and item for a table; with `cached`, the item keeps its records between
    // calls and writes them back once, when the table is read.
    void Start(bool cached) {
        delete item;
        item = nullptr;
        if (note) NSFNoteClose(note);
        note = 0;
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
        item = new TavixRTItem(session.get());
        ASSERT_EQ(item->CreateBackend(note, "Body", 1), NOERROR);
        ASSERT_TRUE(item->IsConnected);
        item->CacheRecords = cached ? 1 : 0;
        chunk = EnsureDefaultChunk(item);
        ASSERT_NE(chunk, nullptr);
    }

    static WORD Length(const std::string &s) { return static_cast<WORD>(s.size()); }

    void Heading(const std::string &title) {
        chunk->AppendParagraph(kHeading, kHeadingFont, nullptr, 0);
        ASSERT_EQ(chunk->AppendText(title.data(), Length(title), kHeadingFont), NOERROR);
        chunk->AppendParagraph(kParagraph, kParagraphFont, nullptr, 0);
    }
    void Text(const std::string &text) { ASSERT_EQ(chunk->AppendText(text.data(), Length(text), kTextFont), NOERROR); }
    void Link(const std::string &text, const std::string &target) {
        ASSERT_EQ(chunk->AppendLink(text.c_str(), Length(text), target.c_str(), nullptr, nullptr, nullptr, 0, nullptr, 0,
                                    nullptr, 0),
                  NOERROR);
    }
    void Break(DWORD count) { ASSERT_EQ(count % 10 == 0 ? chunk->AppendNewLines(0, 1) : chunk->AppendNewLines(1, 0), NOERROR); }

    // The single table's lines: document i at indentation i % 3, its link to a file named
    // after a number made from i.
    void Lines(DWORD n) {
        for (DWORD count = 1; count <= n; ++count) {
            const WORD indent = static_cast<WORD>(count % 3);
            if (indent) Text(std::string(2u * indent, ' '));
            char target[64];
            std::snprintf(target, sizeof target, "report_%032X.html", count * 2654435761u);
            Link("Mail " + std::to_string(count), target);
            Break(count);
        }
    }

    // The main table of categories: a first level listed as text over its second levels,
    // or as a link of its own.
    void CategoryLines(DWORD n) {
        DWORD count = 0;
        for (DWORD k = 1; k <= n; ++k) {
            const std::string target = "report_toc" + std::to_string(k) + ".html";
            if (k % 2) {
                Text("Group " + std::to_string(k));
                Break(++count);
                Text("  ");
                Link("Topic " + std::to_string(k), target);
            } else {
                Link("Group " + std::to_string(k), target);
            }
            Break(++count);
        }
    }

    // The stored "Body" values, one after the other, and how many there are.
    std::string Stored(int *items) {
        std::string out;
        *items = 0;
        BLOCKID id{}, value{};
        DWORD length = 0;
        STATUS s = NSFItemInfo(note, "Body", 4, &id, nullptr, &value, &length);
        while (s == NOERROR) {
            const auto *p = static_cast<const char *>(OSLockObject(value.pool)) + value.block;
            out.append(p, length);
            OSUnlockObject(value.pool);
            ++*items;
            s = NSFItemInfoNext(note, id, "Body", 4, &id, nullptr, &value, &length);
        }
        return out;
    }

    // The digest of the stored values; the decoded records go with a digest that differs.
    void ExpectDigest(const char *want, int wantItems) {
        item->Commit();
        int items = 0;
        const std::string bytes = Stored(&items);
        ASSERT_FALSE(bytes.empty());
        char digest[64] = "";
        ASSERT_EQ(MD5HashFromBuffer(bytes.data(), static_cast<DWORD>(bytes.size()), digest), NOERROR);
        EXPECT_EQ(items, wantItems);
        EXPECT_STREQ(digest, want) << bytes.size() << " bytes\n" << (std::string(digest) == want ? "" : Decoded());
    }

    TavixRTChunk *chunk = nullptr;
};

// Each table is written with its records loaded and written back on each call, and with
// them kept between calls and written back once: the bytes are the same.
TEST_F(TableLinesTest, TheSingleTableKeepsItsBytes) {
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "kept between calls" : "written back on each call");
        Start(cached);
        Heading("Table of Contents");
        Lines(25);
        ExpectDigest("45699126725af265fa4fe63075d4c1f5", 1);
    }
}

TEST_F(TableLinesTest, ASingleTableOverSeveralItemsKeepsItsBytes) {
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "kept between calls" : "written back on each call");
        Start(cached);
        Heading("Table of Contents");
        Lines(300);
        ExpectDigest("29bb861ea013f003d0904d634255b712", 2);
    }
}

TEST_F(TableLinesTest, TheMainTableOfCategoriesKeepsItsBytes) {
    for (bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "kept between calls" : "written back on each call");
        Start(cached);
        Heading("Table of Contents");
        CategoryLines(25);
        ExpectDigest("2af47994d8cbdf574fe18d57fa0860e9", 1);
    }
}

// The records each line's appends walk do not grow with the table: a walk of the whole
// table per append would walk ten times as many per line at the larger size.
TEST_F(TableLinesTest, EachLineWalksAsManyRecordsAtAnySize) {
    for (bool categories : {false, true}) {
        double perLineSmall = 0;
        for (DWORD lines : {100u, 1000u}) {
            SCOPED_TRACE((categories ? "categories, " : "single, ") + std::to_string(lines) + " lines");
            Start(true);
            Heading("Table of Contents");
            const size_t before = ChunkRecordsWalked();
            if (categories)
                CategoryLines(lines);
            else
                Lines(lines);
            const double perLine = static_cast<double>(ChunkRecordsWalked() - before) / lines;
            if (lines == 100) {
                perLineSmall = perLine;
                EXPECT_GT(perLine, 0.0);
            } else {
                EXPECT_LE(perLine, 1.2 * perLineSmall) << perLine << " against " << perLineSmall;
            }
            // The table is whole: its last line's link is there.
            item->Commit();
            const std::string decoded = Decoded();
            EXPECT_NE(decoded.find((categories ? "Topic " : "Mail ") + std::to_string(lines - (categories ? 1 : 0))),
                      std::string::npos);
        }
    }
}

// Appends at the end mixed with other work on the same item: failed links, paragraphs,
// tables, page breaks, tabs and anchors in between, a body copied in. The records an item
// that keeps them between calls ends with are those of one written back on each call.
TEST_F(TableLinesTest, AppendsMixedWithOtherWorkKeepTheirBytes) {
    using Step = std::function<void(DWORD)>;
    const auto line = [this](DWORD i) {
        if (i % 3) Text(std::string(2u * (i % 3), ' '));
        Link("Line " + std::to_string(i), "report_" + std::to_string(i) + ".html");
        Break(i);
    };
    const struct {
        const char *name;
        Step step;
    } cases[] = {
        {"a link that fails now and then",
         [&](DWORD i) {
             line(i);
             // A target that is neither a URL nor a replica id: the append fails and writes
             // nothing.
             if (i % 7 == 0) {
                 chunk->AppendLink("bad", 3, "12345", nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
                 EXPECT_NE(chunk->status, NOERROR);
             }
         }},
        {"paragraphs, empty text and tabs between lines",
         [&](DWORD i) {
             if (i % 5 == 0) chunk->AppendParagraph(kHeading, kHeadingFont, nullptr, 0);
             if (i % 4 == 0) chunk->AppendText("", 0, kTextFont);
             if (i % 6 == 0) chunk->AppendTabs(2);
             line(i);
         }},
        {"a table now and then",
         [&](DWORD i) {
             if (i % 9 == 1) chunk->AppendTable(2, 2, 0, nullptr, nullptr);
             line(i);
         }},
        {"page breaks, anchors and links to replicas",
         [&](DWORD i) {
             if (i % 8 == 0) chunk->AppendPageBreak();
             if (i % 3 == 0) chunk->AppendAnchor("here", 4);
             chunk->AppendLink("doc", 3, "85255E01001356A8", "00000000000000000000000000000000",
                                  "11111111111111112222222222222222", nullptr, 0, nullptr, 0, nullptr, 0);
             line(i);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes[2];
        for (bool cached : {false, true}) {
            Start(cached);
            Heading("Table of Contents");
            for (DWORD i = 1; i <= 40; ++i) c.step(i);
            item->Commit();
            int items = 0;
            bytes[cached] = Stored(&items);
        }
        ASSERT_FALSE(bytes[0].empty());
        EXPECT_TRUE(bytes[0] == bytes[1]) << bytes[0].size() << " against " << bytes[1].size() << " bytes";
    }
}

// An append that runs out of memory part-way (the engine's blocks are taken from the
// platform now and then, as a table grows): it leaves nothing, and the appends after it go
// on from the table as it was. The table is that of the appends that succeeded, written
// back on each call.
TEST_F(TableLinesTest, AnAppendThatRunsOutOfMemoryLeavesTheTableAsItWas) {
    // Line i's three appends (indentation, link, break) as steps 3i, 3i + 1 and 3i + 2.
    const auto step = [this](DWORD n) -> STATUS {
        const DWORD i = n / 3 + 1;
        switch (n % 3) {
        case 0: return chunk->AppendText("    ", 4, kTextFont);
        case 1: {
            const std::string text = "Line " + std::to_string(i), target = "report_" + std::to_string(i) + ".html";
            chunk->AppendLink(text.c_str(), Length(text), target.c_str(), nullptr, nullptr, nullptr, 0, nullptr, 0,
                              nullptr, 0);
            return chunk->status;
        }
        default: return i % 10 == 0 ? chunk->AppendNewLines(0, 1) : chunk->AppendNewLines(1, 0);
        }
    };
    constexpr DWORD kSteps = 3 * 400, kArmed = 3 * 100;
    std::vector<DWORD> done;
    Start(true);
    Heading("Table of Contents");
    for (DWORD k = 0; k < kSteps; ++k) {
        if (k == kArmed) ZVPTestFailAllocation(1);
        if (step(k) == NOERROR) done.push_back(k);
    }
    EXPECT_EQ(ZVPTestPendingAllocationFailure(), 0u);  // it has happened
    ZVPTestFailAllocation(0);
    item->Commit();
    int items = 0;
    const std::string kept = Stored(&items);

    Start(false);
    Heading("Table of Contents");
    for (DWORD k : done) ASSERT_EQ(step(k), NOERROR) << k;
    item->Commit();
    const std::string written = Stored(&items);
    EXPECT_TRUE(kept == written) << done.size() << " appends: " << kept.size() << " against " << written.size()
                                 << " bytes";
}

}  // namespace tablelinestest
