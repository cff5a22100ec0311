/*
 * Checks full-text search over notes in a scratch database: letter case, queries of several words,
 * text, list and rich-text items, the result limit and a refining ID table. One helper runs a
 * whole search from open to close, checks the reported count and returns the note IDs in scan
 * order; another builds the bytes of a rich-text item. The test creates three documents, compares
 * the IDs found by each query with the expected ones, and ends with calls on a zero handle.
 */
#include <gtest/gtest.h>

#include <vector>

#include "db_fixture.h"
#include "zvp/ftsearch.h"
#include "zvp/search.h"

using zvtest::FixtureDb;

namespace {

std::vector<NOTEID> Search(DBHANDLE hDb, const char *query, WORD limit = 0, DHANDLE refine = 0) {
    DHANDLE search = 0;
    EXPECT_EQ(FTOpenSearch(&search), NOERROR);
    DHANDLE results = 0;
    // Starts at a value that no search here can match, so a call that leaves the count unset fails
    // the comparison below even when nothing is found.
    DWORD count = 99;
    EXPECT_EQ(FTSearch(hDb, &search, 0, query, FT_SEARCH_RET_IDTABLE, limit, refine, &count, nullptr, &results),
              NOERROR);
    std::vector<NOTEID> ids;
    NOTEID id = 0;
    for (BOOL first = TRUE; IDScan(results, first, &id); first = FALSE) ids.push_back(id);
    EXPECT_EQ(count, ids.size());
    IDDestroyTable(results);
    EXPECT_EQ(FTCloseSearch(search), NOERROR);
    return ids;
}

// A rich-text value: one text record (0xFF85: signature, length, FONTID, text).
std::string RichText(const std::string &text) {
    std::string rec;
    // The length covers the 8 header bytes and the text but not the pad byte: 33 characters give
    // 41, and the record is then padded to 42.
    WORD sig = 0xFF85, len = static_cast<WORD>(8 + text.size());
    DWORD font = 0x0A000001;
    rec.append(reinterpret_cast<const char *>(&sig), 2);
    rec.append(reinterpret_cast<const char *>(&len), 2);
    rec.append(reinterpret_cast<const char *>(&font), 4);
    rec += text;
    if (rec.size() & 1) rec.push_back('\0');
    return rec;
}

}  // namespace

TEST(FullTextSearch, WordsCaseAndItemKinds) {
    zvtest::ScratchEnv env;
    FixtureDb db(env);
    NOTEID a = db.Doc({{"Subject", "Quarterly Report"}, {"Body", "numbers for the board"}});
    NOTEID b = db.Doc({{"Subject", "Lunch"}});
    NOTEHANDLE n = 0;
    ASSERT_EQ(NSFNoteCreate(db.h(), &n), NOERROR);
    NSFItemAppendTextList(n, "Tags", "alpha", 5, TRUE);
    NSFItemAppendTextList(n, "Tags", "Budget", 6, TRUE);
    std::string rich = RichText("The quarterly budget in rich text");
    NSFItemAppend(n, 0, "Body", 4, TYPE_COMPOSITE, rich.data(), static_cast<DWORD>(rich.size()));
    ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
    NOTEID c = 0;
    NSFNoteGetInfo(n, _NOTE_ID, &c);
    NSFNoteClose(n);
    db.Design(NOTE_CLASS_FORM, "Quarterly", "");  // design notes are not searched

    EXPECT_EQ(Search(db.h(), "quarterly"), (std::vector<NOTEID>{a, c}));
    // Every word must occur in the note: a has the first word but lacks the second.
    EXPECT_EQ(Search(db.h(), "QUARTERLY  budget"), (std::vector<NOTEID>{c}));
    EXPECT_EQ(Search(db.h(), "board"), (std::vector<NOTEID>{a}));
    EXPECT_EQ(Search(db.h(), "lunch"), (std::vector<NOTEID>{b}));
    EXPECT_EQ(Search(db.h(), "nowhere"), (std::vector<NOTEID>{}));
    EXPECT_EQ(Search(db.h(), "quarterly", 1), (std::vector<NOTEID>{a}));

    DHANDLE refine = 0;
    ASSERT_EQ(IDCreateTable(4, &refine), NOERROR);
    IDInsert(refine, c, nullptr);
    EXPECT_EQ(Search(db.h(), "quarterly", 0, refine), (std::vector<NOTEID>{c}));
    IDDestroyTable(refine);

    DHANDLE bad = 0;
    EXPECT_EQ(FTSearch(db.h(), &bad, 0, "x", 16, 0, 0, nullptr, nullptr, nullptr), ERR_INVALID_HANDLE);
    EXPECT_EQ(FTCloseSearch(bad), ERR_INVALID_HANDLE);
}
