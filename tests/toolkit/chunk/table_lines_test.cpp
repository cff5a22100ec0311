// The records of a table of contents as the combined export writes it: a heading, then one
// line per document (indentation text, a link, a line break or every tenth line a paragraph
// break), each appended to the item's end by its own call. The stored bytes are pinned by
// their digest, taken from the engine as it writes them today, so that any change to how
// appends at the item's end are made (for instance to make each cost in proportion to its
// line) is seen to leave every byte as it was: at a size that fits one stored item, and at
// one that spills over several.
#include <cstdio>
#include <string>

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

}  // namespace tablelinestest
