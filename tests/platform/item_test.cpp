/*
 * Exercises the items of a note: appending, replacing, walking, deleting, copying and reading them
 * as text, numbers or times, and the list blocks that can become items. Most tests open a fresh
 * note through the store fixture, change it with the setters or appends, and then read it back by
 * name or by block id. Two rules run through them: a stored value begins with its type word, so
 * lengths include 2 extra bytes, and a block id stands for one item, not for a name. Test hooks
 * count visited items and live memory, and force appends to fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace {

using zvtest::StoreTest;

class Items : public StoreTest {};

// A composite value holding one text record (0xFF85) with `text`.
std::vector<unsigned char> TextRecord(const std::string &text) {
    std::vector<unsigned char> r(8 + text.size());
    // The record is a signature word, a length word, four bytes left at zero and the text from
    // byte 8. The length covers header and text but not the pad byte: "one" has length 11 in a
    // record of 12 bytes.
    WORD sig = 0xFF85, len = static_cast<WORD>(8 + text.size());
    std::memcpy(r.data(), &sig, 2);
    std::memcpy(r.data() + 2, &len, 2);
    std::memcpy(r.data() + 8, text.data(), text.size());
    // Records start on even offsets, so one of odd size gets a pad byte; without it a record
    // appended behind it would start one byte early.
    if (r.size() & 1) r.push_back(0);
    return r;
}

TEST_F(Items, SameNamedItemsKeepTheirOrderAndDeleteTogether) {
    NOTEHANDLE h = NewNote();
    const char *parts[] = {"one", "two", "three"};
    for (const char *p : parts) {
        auto rec = TextRecord(p);
        ASSERT_EQ(NSFItemAppend(h, 0, "Body", 4, TYPE_COMPOSITE, rec.data(), rec.size()), NOERROR);
        // The setter replaces the former item, so a single Between is left at the end, while the
        // three Body items were appended and all stay.
        ASSERT_EQ(NSFItemSetText(h, "Between", "x", 1), NOERROR);  // other items in between
    }
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD len = 0;
    std::vector<std::string> seen;
    STATUS st = NSFItemInfo(h, "body", 4, &item, &type, &value, &len);  // names ignore case
    while (st == NOERROR) {
        EXPECT_EQ(type, TYPE_COMPOSITE);
        auto v = ValueOf(value, len);
        WORD stored = 0;
        std::memcpy(&stored, v.data(), 2);
        EXPECT_EQ(stored, TYPE_COMPOSITE);  // the value starts with its type word
        WORD recLen = 0;
        // Behind the 2-byte type word the record's signature is at byte 2, its length at 4 and its
        // text at 2 + 8 = 10. For "one" the length 11 less the 8-byte header gives 3 characters.
        std::memcpy(&recLen, v.data() + 4, 2);
        seen.emplace_back(reinterpret_cast<char *>(v.data()) + 10, recLen - 8);
        // The same variable is input and output: the walk goes on from the item just read and then
        // holds the next one.
        st = NSFItemInfoNext(h, item, "Body", 4, &item, &type, &value, &len);
    }
    EXPECT_EQ(st, ERR_ITEM_NOT_FOUND);
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(Text(h, "Body"), "onetwothree");  // a rich-text field is the concatenation
    EXPECT_EQ(NSFItemDelete(h, "Body", 4), NOERROR);
    // With null for each output the call just tells whether the item exists.
    EXPECT_EQ(NSFItemInfo(h, "Body", 4, nullptr, nullptr, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
    EXPECT_EQ(NSFItemDelete(h, "Body", 4), ERR_ITEM_NOT_FOUND);
    EXPECT_TRUE(NSFItemIsPresent(h, "Between", 7));
    NSFNoteClose(h);
}

// The count of items a search by name passes over: to the item it finds, or all of them.
TEST_F(Items, SearchesByNameCountTheItemsTheyVisit) {
    NOTEHANDLE h = NewNote();
    for (int i = 0; i < 10; ++i) {
        const std::string name = "Item" + std::to_string(i);
        ASSERT_EQ(NSFItemSetText(h, name.c_str(), "x", 1), NOERROR);
    }
    const struct {
        const char *name;
        DWORD visited;
    } cases[] = {{"Item0", 1}, {"Item9", 10}, {"Missing", 10}};
    for (const auto &c : cases) {
        // The counter runs on across calls, so each search is measured as a difference. Item0 is
        // found at the first item, Item9 at the tenth, and a missing name costs a visit to all
        // ten.
        const DWORD before = ZVPTestItemsVisited();
        NSFItemInfo(h, c.name, static_cast<WORD>(std::strlen(c.name)), nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(ZVPTestItemsVisited() - before, c.visited) << c.name;
    }
    NSFNoteClose(h);
}

TEST_F(Items, BlockIdsStayValidWhileOtherItemsAreDeleted) {
    NOTEHANDLE h = NewNote();
    for (const char *name : {"A", "B", "C", "D"}) ASSERT_EQ(NSFItemSetText(h, name, name, 1), NOERROR);
    BLOCKID ids[4];
    // A null name with length 0 matches items of any name, so the walk returns A, B, C and D in
    // the order they were set.
    ASSERT_EQ(NSFItemInfo(h, nullptr, 0, &ids[0], nullptr, nullptr, nullptr), NOERROR);
    for (int i = 1; i < 4; ++i)
        ASSERT_EQ(NSFItemInfoNext(h, ids[i - 1], nullptr, 0, &ids[i], nullptr, nullptr, nullptr), NOERROR);
    EXPECT_EQ(NSFItemInfoNext(h, ids[3], nullptr, 0, nullptr, nullptr, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
    // Walk and detach the current item after fetching the next one, and also from the deleted one.
    ASSERT_EQ(NSFItemDeleteByBLOCKID(h, ids[1]), NOERROR);
    BLOCKID next{};
    ASSERT_EQ(NSFItemInfoNext(h, ids[1], nullptr, 0, &next, nullptr, nullptr, nullptr), NOERROR);
    // The deleted B still leads to C, which lets a loop delete the item it stands on and go on
    // from it.
    EXPECT_EQ(next.pool, ids[2].pool);
    // A deleted item serves as a place in the walk, but deleting or querying it again finds
    // nothing.
    EXPECT_EQ(NSFItemDeleteByBLOCKID(h, ids[1]), ERR_ITEM_NOT_FOUND);
    char name[16];
    WORD nameLen = 0, flags = 0;
    ASSERT_EQ(NSFItemQuery(h, ids[3], name, sizeof name, &nameLen, &flags, nullptr, nullptr, nullptr), NOERROR);
    EXPECT_STREQ(name, "D");
    // NSFItemSetText marks its item as summary, unlike NSFItemSetTextSummary with FALSE in a later
    // test.
    EXPECT_EQ(flags, ITEM_SUMMARY);
    EXPECT_EQ(NSFItemQuery(h, ids[1], name, sizeof name, nullptr, nullptr, nullptr, nullptr, nullptr),
              ERR_ITEM_NOT_FOUND);
    NSFNoteClose(h);
    EXPECT_EQ(NSFItemInfo(h, nullptr, 0, nullptr, nullptr, nullptr, nullptr), ERR_INVALID_HANDLE);
    // Closing the note frees its items, so a block id kept from before no longer leads to memory.
    EXPECT_EQ(OSLockObject(ids[0].pool), nullptr);
}

// A note rewritten many times while open keeps only its newest deleted items, so the
// walk can go on from the item it just deleted but the list does not grow with every version.
TEST_F(Items, RewritesDoNotPileUpDeletedItems) {
    NOTEHANDLE h = NewNote();
    ASSERT_EQ(NSFItemSetText(h, "Body", "v", 1), NOERROR);
    // first is the original Body and previous ends up as the version replaced by the last rewrite;
    // the two stand for the oldest and the newest deleted item.
    BLOCKID first{}, previous{};
    ASSERT_EQ(NSFItemInfo(h, "Body", 4, &first, nullptr, nullptr, nullptr), NOERROR);
    ASSERT_EQ(NSFItemSetText(h, "Tail", "t", 1), NOERROR);
    for (int i = 0; i < 1000; ++i) {
        // The id is fetched before the rewrite, which deletes that item and puts a new one in its
        // place.
        ASSERT_EQ(NSFItemInfo(h, "Body", 4, &previous, nullptr, nullptr, nullptr), NOERROR);
        ASSERT_EQ(NSFItemSetText(h, "Body", "v", 1), NOERROR);
    }
    BLOCKID next{};
    ASSERT_EQ(NSFItemInfoNext(h, previous, nullptr, 0, &next, nullptr, nullptr, nullptr), NOERROR);
    // The original was dropped from the list long ago, so the walk cannot start from it. This
    // gives ERR_INVALID_HANDLE, whereas the query below reports ERR_ITEM_NOT_FOUND for the same
    // id.
    EXPECT_EQ(NSFItemInfoNext(h, first, nullptr, 0, &next, nullptr, nullptr, nullptr), ERR_INVALID_HANDLE);
    EXPECT_EQ(NSFItemQuery(h, first, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
    NSFNoteClose(h);
}

TEST_F(Items, SettersReplaceEveryItemOfTheName) {
    NOTEHANDLE h = NewNote();
    ASSERT_EQ(NSFItemAppend(h, 0, "Subject", 7, TYPE_TEXT, "a", 1), NOERROR);
    ASSERT_EQ(NSFItemAppend(h, 0, "Subject", 7, TYPE_TEXT, "b", 1), NOERROR);
    // The name differs in case and still replaces both Subject items, leaving the one that the
    // next calls find.
    ASSERT_EQ(NSFItemSetTextSummary(h, "SUBJECT", "replaced", FALSE), NOERROR);
    BLOCKID item{}, value{};
    DWORD len = 0;
    // Starts at a value that is not expected, so the 0 checked below must have been written by the
    // query.
    WORD flags = 99;
    ASSERT_EQ(NSFItemInfo(h, "Subject", 7, &item, nullptr, &value, &len), NOERROR);
    // The length is the type word plus the 8 characters of "replaced".
    EXPECT_EQ(len, 2u + 8u);
    EXPECT_EQ(NSFItemInfoNext(h, item, "Subject", 7, nullptr, nullptr, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
    NSFItemQuery(h, item, nullptr, 0, nullptr, &flags, nullptr, nullptr, nullptr);
    EXPECT_EQ(flags, 0);

    double n = 3.5, got = 0;
    ASSERT_EQ(NSFItemSetNumber(h, "SequenceNum", &n), NOERROR);
    EXPECT_TRUE(NSFItemGetNumber(h, "sequencenum", &got));
    EXPECT_EQ(got, 3.5);
    // A text item is not converted: asking for its number returns FALSE.
    EXPECT_FALSE(NSFItemGetNumber(h, "Subject", &got));
    TIMEDATE t{{1234567, 2460000}}, t2{};
    ASSERT_EQ(NSFItemSetTime(h, "PostedDate", &t), NOERROR);
    EXPECT_TRUE(NSFItemGetTime(h, "PostedDate", &t2));
    EXPECT_EQ(std::memcmp(&t, &t2, sizeof t), 0);
    EXPECT_FALSE(NSFItemGetTime(h, "Missing", &t2));
    NSFNoteClose(h);
}

TEST_F(Items, TextListsGrowInPlace) {
    NOTEHANDLE h = NewNote();
    ASSERT_EQ(NSFItemAppendTextList(h, "SendTo", "a@x", 3, FALSE), NOERROR);
    BLOCKID first{};
    ASSERT_EQ(NSFItemInfo(h, "SendTo", 6, &first, nullptr, nullptr, nullptr), NOERROR);
    ASSERT_EQ(NSFItemAppendTextList(h, "SendTo", "b@x", 3, FALSE), NOERROR);
    ASSERT_EQ(NSFItemAppendTextList(h, "SendTo", "a@x", 3, FALSE), NOERROR);  // duplicate: unchanged
    ASSERT_EQ(NSFItemAppendTextList(h, "SendTo", "", 0, TRUE), NOERROR);
    BLOCKID again{};
    WORD type = 0;
    ASSERT_EQ(NSFItemInfo(h, "SendTo", 6, &again, &type, nullptr, nullptr), NOERROR);
    // The same pool as after the first append shows that the list grew inside its own item, so ids
    // held by callers stay good.
    EXPECT_EQ(again.pool, first.pool);
    EXPECT_EQ(type, TYPE_TEXT_LIST);
    // Two addresses and the empty entry: the repeated a@x was left out because duplicates were not
    // allowed.
    EXPECT_EQ(NSFItemGetTextListEntries(h, "SendTo"), 3);
    char buf[32];
    EXPECT_EQ(NSFItemGetTextListEntry(h, "SendTo", 1, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "b@x");
    // An index one past the last entry returns 0 and also empties the buffer, which still held
    // b@x.
    EXPECT_EQ(NSFItemGetTextListEntry(h, "SendTo", 3, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(NSFItemGetText(h, "SendTo", buf, sizeof buf), 3);  // the first entry
    EXPECT_STREQ(buf, "a@x");
    // The semicolon at the end comes from the empty third entry.
    EXPECT_EQ(Text(h, "SendTo"), "a@x;b@x;");
    // A text item becomes a list.
    ASSERT_EQ(NSFItemSetText(h, "CopyTo", "c", 1), NOERROR);
    ASSERT_EQ(NSFItemAppendTextList(h, "CopyTo", "d", 1, TRUE), NOERROR);
    // The old text "c" is kept as the first entry and "d" follows it.
    EXPECT_EQ(NSFItemGetTextListEntries(h, "CopyTo"), 2);
    EXPECT_EQ(NSFItemGetTextListEntries(h, "Nothing"), 0);
    NSFNoteClose(h);
}

TEST_F(Items, ValuesAsText) {
    NOTEHANDLE h = NewNote();
    double d = 0.25;
    NSFItemSetNumber(h, "Num", &d);
    // The first header word counts the single values, here 2, and the second the value pairs, here
    // none.
    unsigned char range[4 + 16] = {2, 0, 0, 0};  // RANGE header, then the doubles (unaligned)
    double values[2] = {1, 2.5};
    std::memcpy(range + 4, values, 16);
    NSFItemAppend(h, 0, "Range", 5, TYPE_NUMBER_RANGE, range, sizeof range);
    std::vector<unsigned char> body = TextRecord("Hello");
    body.insert(body.end(), {0x81, 0x02});  // a paragraph
    // The length is passed because the text holds a NUL. In the result both this NUL and the
    // paragraph before the record become a space: "Hello Wor ld".
    auto world = TextRecord(std::string("Wor\0ld", 6));
    body.insert(body.end(), world.begin(), world.end());
    NSFItemAppend(h, 0, "Body", 4, TYPE_COMPOSITE, body.data(), body.size());
    struct {
        std::string name;
        char sep;
        std::string want;
    } cases[] = {{"Num", ';', "0.25"},
                 {"Range", ',', "1,2.5"},
                 {"Body", ';', "Hello Wor ld"},
                 {"Missing", ';', ""}};
    for (const auto &c : cases) {
        // Filled beforehand, so the case of the missing item passes only if the call writes an
        // empty string.
        char buf[64] = "junk";
        WORD n = NSFItemConvertToText(h, c.name.c_str(), buf, sizeof buf, c.sep);
        EXPECT_EQ(std::string(buf), c.want) << c.name;
        EXPECT_EQ(n, c.want.size()) << c.name;
    }
    // Output is cut to the buffer: bufSize - 1 characters and a NUL.
    NSFItemSetText(h, "Long", "abcdefghij", 10);
    char small[5];
    EXPECT_EQ(NSFItemGetText(h, "Long", small, sizeof small), 4);
    EXPECT_STREQ(small, "abcd");
    NSFNoteClose(h);
}

// Texts and text lists are read from the value in place: every cut of the buffer, each
// entry, a list whose count runs past its entries, an empty list, and the first of two
// same-named items (only a composite one takes the next).
TEST_F(Items, TextsAndListsAreCutToTheBuffer) {
    NOTEHANDLE h = NewNote();
    // Builds a list value: the count word, one length word per entry, then the texts back to back
    // with no NUL. The count is a separate argument, so it need not match the entries. {"ab", "",
    // "cde"} takes 2 + 6 + 5 = 13 bytes.
    auto list = [](std::vector<std::string> entries, WORD count) {
        std::vector<unsigned char> v(2);
        std::memcpy(v.data(), &count, 2);
        for (const std::string &e : entries) {
            WORD len = static_cast<WORD>(e.size());
            v.insert(v.end(), reinterpret_cast<unsigned char *>(&len), reinterpret_cast<unsigned char *>(&len) + 2);
        }
        for (const std::string &e : entries) v.insert(v.end(), e.begin(), e.end());
        return v;
    };
    // A failed ASSERT in here returns from the lambda alone; the test itself goes on.
    auto put = [&](const char *name, WORD type, const std::vector<unsigned char> &v) {
        ASSERT_EQ(NSFItemAppend(h, 0, name, static_cast<WORD>(std::strlen(name)), type, v.data(),
                                static_cast<DWORD>(v.size())),
                  NOERROR);
    };
    put("List", TYPE_TEXT_LIST, list({"ab", "", "cde"}, 3));
    // Three entries counted, but the lengths of only two fit before the texts.
    put("Short", TYPE_TEXT_LIST, {3, 0, 2, 0, 1, 0, 'x', 'y', 'z'});
    put("Empty", TYPE_TEXT_LIST, list({}, 0));
    put("Text", TYPE_TEXT, {'h', 'e', 'l', 'l', 'o'});
    put("Text", TYPE_TEXT, {'x'});
    // In Short the count 3 sets aside bytes 2 to 7 for lengths and starts the texts at byte 8,
    // where one byte is left. The first length is 2, so not even the first entry fits and the list
    // reads as empty.
    struct {
        const char *name;
        std::string joined, first;
        std::vector<std::string> entries;
    } cases[] = {{"List", "ab,,cde", "ab", {"ab", "", "cde"}},
                 {"Short", "", "", {}},
                 {"Empty", "", "", {}},
                 {"Text", "hello", "hello", {"hello"}},
                 {"Missing", "", "", {}}};
    for (const auto &c : cases) {
        EXPECT_EQ(NSFItemGetTextListEntries(h, c.name), c.entries.size()) << c.name;
        // Four indexes run past the end of each list here, and there an empty entry is expected.
        for (WORD i = 0; i < 4; ++i) {
            const std::string want = i < c.entries.size() ? c.entries[i] : "";
            // Room for two characters and a NUL, so "cde" is read as "cd" with a returned length
            // of 2.
            char entry[3] = "##";
            EXPECT_EQ(NSFItemGetTextListEntry(h, c.name, i, entry, sizeof entry), std::min<size_t>(want.size(), 2));
            EXPECT_EQ(std::string(entry), want.substr(0, 2)) << c.name << " " << i;
        }
        for (WORD size = 1; size <= 9; ++size) {
            SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(size));
            char buf[10];
            // The fill shows writes past the end: after each call the byte at buf[size] must still
            // be '#'. With sizes up to 9 that byte is inside the 10-byte buffer.
            std::memset(buf, '#', sizeof buf);
            // The size includes the NUL: at 4, "ab,,cde" is cut to "ab,", and from 8 on it fits
            // whole.
            const std::string joined = c.joined.substr(0, size - 1u), first = c.first.substr(0, size - 1u);
            EXPECT_EQ(NSFItemConvertToText(h, c.name, buf, size, ','), joined.size());
            EXPECT_EQ(std::string(buf), joined);
            EXPECT_EQ(buf[size], '#');
            std::memset(buf, '#', sizeof buf);
            EXPECT_EQ(NSFItemGetText(h, c.name, buf, size), first.size());
            EXPECT_EQ(std::string(buf), first);
            EXPECT_EQ(buf[size], '#');
        }
    }
    // A count of entries with a text byte too few ends the list before that entry.
    put("Cut", TYPE_TEXT_LIST, {2, 0, 1, 0, 2, 0, 'a', 'b'});
    char buf[16];
    EXPECT_EQ(NSFItemConvertToText(h, "Cut", buf, sizeof buf, ';'), 1);
    EXPECT_STREQ(buf, "a");
    EXPECT_EQ(NSFItemConvertToText(h, "List", nullptr, 0, ';'), 0);
    // Times and numbers: the single value or the first of a range's list; not an empty list.
    TIMEDATE t{{7, 9}};
    NSFItemSetTime(h, "When", &t);
    unsigned char range[4 + 8] = {1, 0, 0, 0};
    const double d = 2.5;
    std::memcpy(range + 4, &d, 8);
    NSFItemAppend(h, 0, "Range", 5, TYPE_NUMBER_RANGE, range, sizeof range);
    // No single values and one pair in the header: the getter takes no number from a pair.
    const unsigned char none[4] = {0, 0, 1, 0};
    NSFItemAppend(h, 0, "None", 4, TYPE_NUMBER_RANGE, none, sizeof none);
    TIMEDATE got{};
    double number = 0;
    EXPECT_TRUE(NSFItemGetTime(h, "when", &got));
    EXPECT_EQ(got.Innards[1], 9u);
    // Range holds numbers, so it yields no time, just as When yields no number below.
    EXPECT_FALSE(NSFItemGetTime(h, "Range", &got));
    EXPECT_TRUE(NSFItemGetNumber(h, "Range", &number));
    EXPECT_EQ(number, 2.5);
    EXPECT_FALSE(NSFItemGetNumber(h, "None", &number));
    EXPECT_FALSE(NSFItemGetNumber(h, "When", &number));
    EXPECT_FALSE(NSFItemGetNumber(h, "Missing", &number));
    NSFNoteClose(h);
}

TEST_F(Items, AppendByBlockIdHandsTheMemoryToTheNote) {
    NOTEHANDLE h = NewNote();
    // Counted with the empty note already open, so the check at the end concerns the block handed
    // over.
    DWORD before = ZVPTestLiveMemoryHandles();
    DHANDLE mem = 0;
    ASSERT_EQ(OSMemAlloc(MEM_SHARE, 20, &mem), NOERROR);
    auto *p = static_cast<unsigned char *>(OSLockObject(mem));
    WORD type = TYPE_TEXT;
    std::memcpy(p, &type, 2);
    // A block handed over must already have the stored form: the type word and then the text. That
    // is why the length passed below is 7 for the 5 letters of "hello".
    std::memcpy(p + 2, "hello", 5);
    OSUnlockObject(mem);
    BLOCKID item{};
    // From here on the note owns the block, and the test must not free it.
    ASSERT_EQ(NSFItemAppendByBLOCKID(h, ITEM_SUMMARY, "Greeting", 8, BLOCKID{mem, 0}, 7, &item), NOERROR);
    EXPECT_EQ(Text(h, "Greeting"), "hello");
    // The same block cannot be handed over twice.
    EXPECT_NE(NSFItemAppendByBLOCKID(h, 0, "Again", 5, BLOCKID{mem, 0}, 7, nullptr), NOERROR);
    NSFNoteClose(h);
    EXPECT_EQ(ZVPTestLiveMemoryHandles(), before);  // freed with the note
}

TEST_F(Items, SizeLimits) {
    NOTEHANDLE h = NewNote();
    std::vector<char> big(65534, 'x');
    EXPECT_EQ(NSFItemAppend(h, 0, "Big", 3, TYPE_TEXT, big.data(), 65533), NOERROR);  // 65,535 with the type word
    EXPECT_EQ(NSFItemAppend(h, 0, "Big", 3, TYPE_TEXT, big.data(), 65534), ERR_ITEM_TOO_LARGE);
    std::string longName(256, 'n');
    // A name of 256 characters is refused; the check leaves open with which status.
    EXPECT_NE(NSFItemAppend(h, 0, longName.c_str(), 256, TYPE_TEXT, "x", 1), NOERROR);
    NSFNoteClose(h);
}

TEST_F(Items, ScanAndCopy) {
    NOTEHANDLE a = NewNote(), b = NewNote();
    NSFItemSetText(a, "Form", "Memo", 4);
    NSFItemSetText(a, "Subject", "Hi", 2);
    struct Seen {
        std::vector<std::string> names;
        // The callback stops the scan once it has seen this many items; 99 is out of reach for a
        // note of two.
        int stopAt;
    } seen{{}, 99};
    // The lambda captures nothing, so that it can be passed as a plain function pointer; its state
    // travels through ctx. The name is taken by its length and does not rely on a NUL.
    auto cb = [](WORD, WORD, char *name, WORD nameLen, void *value, DWORD len, void *ctx) -> STATUS {
        auto *s = static_cast<Seen *>(ctx);
        WORD type;
        std::memcpy(&type, value, 2);
        EXPECT_EQ(type, TYPE_TEXT);
        EXPECT_GE(len, 2u);
        s->names.emplace_back(name, nameLen);
        return static_cast<int>(s->names.size()) == s->stopAt ? STATUS(777) : STATUS(NOERROR);
    };
    EXPECT_EQ(NSFItemScan(a, cb, &seen), NOERROR);
    EXPECT_EQ(seen.names, (std::vector<std::string>{"Form", "Subject"}));
    seen = {{}, 1};
    // A status other than NOERROR ends the scan and is returned by it unchanged.
    EXPECT_EQ(NSFItemScan(a, cb, &seen), 777);
    BLOCKID item{};
    ASSERT_EQ(NSFItemInfo(a, "Subject", 7, &item, nullptr, nullptr, nullptr), NOERROR);
    // The hook counts down over appends: the append of Form brings it from 2 to 1, and the copy
    // brings it to 0 and fails. It fires once, so the same copy then succeeds.
    ZVPTestFailItemAppend(2, ERR_TEST_HOOK);  // a copy fails as an append does, copying nothing
    EXPECT_EQ(ZVPTestPendingItemAppendFailure(), 2u);
    ASSERT_EQ(NSFItemAppend(b, 0, "Form", 4, TYPE_TEXT, "Memo", 4), NOERROR);
    EXPECT_EQ(ZVPTestPendingItemAppendFailure(), 1u);
    EXPECT_EQ(NSFItemCopy(b, item), ERR_TEST_HOOK);
    EXPECT_EQ(ZVPTestPendingItemAppendFailure(), 0u);
    EXPECT_FALSE(NSFItemIsPresent(b, "Subject", 7));
    ASSERT_EQ(NSFItemCopy(b, item), NOERROR);
    EXPECT_EQ(Text(b, "Subject"), "Hi");
    NSFNoteClose(a);
    EXPECT_EQ(NSFItemCopy(b, item), ERR_ITEM_NOT_FOUND);  // its note is gone
    NSFNoteClose(b);
}

TEST(Lists, BuildReadAndLimits) {
    DHANDLE h = 0;
    void *locked = nullptr;
    WORD size = 0;
    ASSERT_EQ(ListAllocate(0, 0, TRUE, &h, &locked, &size), NOERROR);
    // TRUE puts a type word before the list, so an empty list is that word plus the count word.
    // The same TRUE must go to each later call on this list.
    EXPECT_EQ(size, 4);
    EXPECT_EQ(ListGetNumEntries(locked, TRUE), 0);
    // Unlocked before entries are added, since growing the list may move its memory and leave the
    // locked pointer stale.
    OSUnlockObject(h);
    ASSERT_EQ(ListAddEntry(h, TRUE, &size, 0, "alpha", 5), NOERROR);
    ASSERT_EQ(ListAddEntry(h, TRUE, &size, 1, "gamma", 5), NOERROR);
    ASSERT_EQ(ListAddEntry(h, TRUE, &size, 1, "beta", 4), NOERROR);  // inserted in the middle
    EXPECT_EQ(ListAddEntry(h, TRUE, &size, 9, "x", 1), ERR_LIST_INDEX);
    // Type word, count word, three length words and the 5 + 4 + 5 letters make 24. The refused
    // entry at index 9 left the size alone.
    EXPECT_EQ(size, 2 + 2 + 3 * 2 + 14);
    void *list = OSLockObject(h);
    EXPECT_EQ(ListGetNumEntries(list, TRUE), 3);
    std::vector<std::string> got;
    for (WORD i = 0; i < 3; ++i) {
        char *text = nullptr;
        WORD len = 0;
        ASSERT_EQ(ListGetText(list, TRUE, i, &text, &len), NOERROR);
        // ListGetText returns a pointer into the list with no NUL at its end, so the text is
        // copied by length while the block is locked.
        got.emplace_back(text, len);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"alpha", "beta", "gamma"}));
    char *text = nullptr;
    WORD len = 0;
    EXPECT_EQ(ListGetText(list, TRUE, 3, &text, &len), ERR_LIST_INDEX);
    OSUnlockObject(h);
    std::string chunk(30000, 'k');
    // Each chunk adds its 30,000 bytes and a length word: 24 grows to 30,026 and then 60,028. A
    // third would make 90,030, more than a WORD size can hold.
    EXPECT_EQ(ListAddEntry(h, TRUE, &size, 3, chunk.data(), 30000), NOERROR);
    EXPECT_EQ(ListAddEntry(h, TRUE, &size, 4, chunk.data(), 30000), NOERROR);
    EXPECT_EQ(ListAddEntry(h, TRUE, &size, 5, chunk.data(), 30000), ERR_LIST_FULL);
    OSMemFree(h);
}

TEST_F(Items, ListBlockBecomesAnItem) {
    DHANDLE h = 0;
    WORD size = 0;
    // Passing null for the locked pointer leaves the block unlocked, so it can be extended right
    // away.
    ASSERT_EQ(ListAllocate(0, 0, TRUE, &h, nullptr, &size), NOERROR);
    ListAddEntry(h, TRUE, &size, 0, "CN=A/O=Acme", 11);
    ListAddEntry(h, TRUE, &size, 1, "[Admin]", 7);
    NOTEHANDLE note = NewNote();
    // A list made with its type word already has the form of a stored item value, so the block
    // goes over as it is, with size as its length: 4 + 2 * 2 + 11 + 7 = 26. The note then owns it,
    // which is why there is no OSMemFree here.
    ASSERT_EQ(NSFItemAppendByBLOCKID(note, ITEM_READERS | ITEM_SUMMARY, "$Readers", 8, BLOCKID{h, 0}, size, nullptr),
              NOERROR);
    EXPECT_EQ(Text(note, "$Readers"), "CN=A/O=Acme;[Admin]");
    NSFNoteClose(note);
}

}  // namespace
