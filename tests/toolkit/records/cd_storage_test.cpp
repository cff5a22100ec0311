/*
 * Checks the move of a picture's records into a file attached to the note, and back. Storing
 * writes the run to a freely named attachment and gives a short replacement to an output chain;
 * restoring finds the file by name, links its records beside a given node and removes the
 * attachment. The fixture owns three chains for this: the run, its replacement and the list
 * restored into. Restoring reads the file in pieces, so many tests vary the piece size to split
 * records at different places. Refused files must leave both the list and the attachments as they
 * were.
 */
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "records_fixture.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/records/cd_storage.h"
#include "zvp/object.h"
#include "zvp/testhooks.h"

namespace {

using zvtest::Bytes;

// Native records as a chain of nodes.
record_chain ChainOf(const zvtest::RecordBuilder &b) {
    record_chain chain{};
    for (const auto &r : b.Records()) AppendRecordToChain(&chain, r.data.data(), r.signature, DWORD(r.data.size()));
    return chain;
}

// What two chains are compared by. Sequence, flags and the pad byte behind odd data are left out,
// so a restored node can equal the original although its bookkeeping differs.
struct Shape {
    WORD signature;
    Bytes data;
    bool operator==(const Shape &) const = default;
};

// Signature and bytes (the length's worth) of every node from first on.
std::vector<Shape> ShapeOf(record_storage *first, record_storage *stop = nullptr) {
    // The stop node itself is not included; with null the walk runs to the end of the chain. The
    // bytes are copied, so a shape stays usable after its chain has been released.
    std::vector<Shape> out;
    for (record_storage *n = first; n && n != stop; n = n->next) out.push_back({n->signature, Bytes(n->data, n->data + n->length)});
    return out;
}

Bytes PseudoRandom(size_t n) {
    Bytes out(n);
    DWORD x = 12345;
    // A linear congruential generator with a fixed start, so each run sees the same bytes. The
    // byte is taken from bit 16 up because the lowest bits of such a generator repeat after very
    // few steps.
    for (auto &b : out) b = BYTE((x = x * 1103515245 + 12345) >> 16);
    return out;
}

class CDStorage : public BodyTest {
protected:
    void TearDown() override {
        // The piece size is set outside the fixture and would otherwise carry over into the next
        // test.
        ZVPTestSetExtractFragmentSize(0);
        ReleaseRecordChain(&run);
        ReleaseRecordChain(&out);
        ReleaseRecordChain(&list);
        BodyTest::TearDown();
    }

    // A picture: BEGIN, graphic, image header, segments of a file of `size` bytes, an
    // alternate text of odd length, END.
    void BuildRun(size_t size) {
        zvtest::RecordBuilder b;
        b.Image(PseudoRandom(size), 300, 200);
        CDALTTEXT alt{};
        alt.Length = 3;
        b.Add(SIG_CD_ALTTEXT, alt, "odd");
        // Move the alternate text inside the END record.
        zvtest::RecordBuilder ordered;
        const auto &r = b.Records();
        // The alternate text was added last, so END is the last record but one. This copies
        // everything before END; the two lines below then add the text and END in swapped order.
        // Writing the test as i + 2 < size avoids an unsigned subtraction that could wrap.
        for (size_t i = 0; i + 2 < r.size(); ++i) ordered.Add(r[i].signature, r[i].data.data(), r[i].data.size());
        ordered.Add(SIG_CD_ALTTEXT, alt, "odd");
        ordered.Add(r[r.size() - 2].signature, r[r.size() - 2].data.data(), r[r.size() - 2].data.size());
        run = ChainOf(ordered);
        expected = ShapeOf(run.head);
    }

    STATUS Store() {
        // Drops the replacement of an earlier call, so a test can store the same run repeatedly
        // and find only the latest result in the chain.
        ReleaseRecordChain(&out);
        record_output o = ChainOutput(&out);
        return ConvertCDRecordsToCDStorage(session.get(), note, run.head, run.tail, &o);
    }

    // A list of two text records to restore into.
    void BuildList() {
        // One node on either side of the insertion point, so that the links at both ends of the
        // restored records can be checked.
        zvtest::RecordBuilder b;
        b.Text("before").Text("after");
        ReleaseRecordChain(&list);
        list = ChainOf(b);
    }

    std::vector<std::string> FileNames() {
        std::vector<std::string> names;
        AttachmentCursor cursor(note);
        while (cursor.Next()) names.emplace_back(cursor.name());
        return names;
    }

    // Stored file bytes of an attachment.
    Bytes FileBytes(const char *name) {
        // The extraction allocates the buffer and the caller frees it with delete[]. A failure
        // gives an empty result, which callers notice by its size.
        BYTE *buffer = nullptr;
        DWORD size = 0;
        if (ExtractFileToBuffer(note, name, &buffer, &size, 0)) return {};
        Bytes out(buffer, buffer + size);
        delete[] buffer;
        return out;
    }

    record_chain run{}, out{}, list{};
    std::vector<Shape> expected;
};

// Reads a little-endian word byte by byte, so the offset may be odd.
WORD Word(const Bytes &b, size_t at) { return WORD(b[at] | (b[at + 1] << 8)); }

}  // namespace

TEST_F(CDStorage, TheRunGoesToAFileAndAShortReplacement) {
    BuildRun(70000);  // image segments beyond one item's limit
    ASSERT_EQ(Store(), 0);
    EXPECT_EQ(FileNames(), std::vector<std::string>{"Graphic"});
    BLOCKID item;
    FILEOBJECT object;
    ASSERT_EQ(FindAttachmentItem(note, "Graphic", 7, &item, &object), 0);
    EXPECT_EQ(object.HostType, HOST_CDSTORAGE);
    EXPECT_EQ(object.FileCreated.Innards[0] | object.FileCreated.Innards[1], 0u);

    // The file: item count, lengths, then items of type word and padded records.
    Bytes file = FileBytes("Graphic");
    ASSERT_EQ(file.size(), object.FileSize);
    WORD count = Word(file, 0);
    ASSERT_GE(count, 2);
    // The items start behind the count and one length word per item: with 2 items at 2 + 2 * 2 =
    // 6.
    size_t at = 2 + 2 * size_t(count), total = at;
    record_storage *node = run.head;
    for (WORD i = 0; i < count; ++i) {
        WORD length = Word(file, 2 + 2 * i);
        EXPECT_LT(length, CD_STORAGE_ITEM_LIMIT);
        EXPECT_EQ(Word(file, at), TYPE_COMPOSITE);
        size_t used = 2;
        // Takes records for as long as they fit the item's stated length, each rounded up to even.
        // The count starts at 2 for the type word, and ending exactly on the length proves that no
        // record is split between two items.
        while (node && used + node->length + (node->length & 1) <= length) {
            EXPECT_EQ(std::memcmp(file.data() + at + used, node->data, node->length), 0);
            used += node->length + (node->length & 1);
            node = node->next;
        }
        EXPECT_EQ(used, length) << "item " << i;
        at += length;
        total += length;
    }
    // Every record of the run was found in the file, and the next check shows that no bytes follow
    // the last item.
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(total, file.size());

    // BEGIN and graphic as they were, the link to "Graphic", a bitmap header sized like
    // the image, the END.
    auto shape = ShapeOf(out.head);
    ASSERT_EQ(shape.size(), 5u);
    EXPECT_EQ(shape[0], expected[0]);
    EXPECT_EQ(shape[1], expected[1]);
    EXPECT_EQ(shape[2].signature, SIG_CD_STORAGELINK);
    CDSTORAGELINK link;
    std::memcpy(&link, shape[2].data.data(), sizeof link);
    EXPECT_EQ(link.StorageType, 1);
    EXPECT_EQ(link.LoadType, 1);
    EXPECT_EQ(link.DataLength, 7);
    // 24 bytes of fixed part and the 7 characters of the name make 31. The header keeps this odd
    // length while the data handed over has one byte more.
    EXPECT_EQ(link.Header.Length, 31);
    EXPECT_EQ(shape[2].data.size(), 32u);  // handed over rounded up to even
    EXPECT_EQ(std::string(shape[2].data.begin() + 24, shape[2].data.begin() + 31), "Graphic");
    EXPECT_EQ(shape[3].signature, SIG_CD_BITMAPHEADER);
    CDBITMAPHEADER bitmap;
    std::memcpy(&bitmap, shape[3].data.data(), sizeof bitmap);
    EXPECT_EQ(bitmap.Width, 300);
    EXPECT_EQ(bitmap.Height, 200);
    EXPECT_EQ(shape[4], expected.back());
}

TEST_F(CDStorage, RestoringGivesTheSameNodesForEveryFragmentSize) {
    BuildRun(25000);
    for (DWORD fragment = 1; fragment <= 64; ++fragment) {
        // A successful restore removes the attachment, so each round has to store the run again.
        // Piece sizes from 1 up put the breaks inside headers, data and pad bytes in turn.
        ASSERT_EQ(Store(), 0);
        BuildList();
        ZVPTestSetExtractFragmentSize(fragment);
        // The name is found regardless of case, and 0 as the last argument links the records
        // behind the given node.
        ASSERT_EQ(ConvertCDStorageToCDRecords(note, "GRAPHIC", list.head, 0), 0) << "fragment " << fragment;
        EXPECT_TRUE(FileNames().empty()) << "fragment " << fragment;
        record_storage *after = list.head->next;
        EXPECT_EQ(ShapeOf(after, list.tail), expected) << "fragment " << fragment;
        for (record_storage *n = after; n != list.tail; n = n->next) {
            EXPECT_EQ(n->sequence, 0u);
            EXPECT_EQ(n->flags, RECORD_FLAG_OWNS_DATA);
            if (n->length & 1) {
                // Odd data is followed by a zero byte that the length doesn't count, so a writer
                // can round the record up to even.
                EXPECT_EQ(n->data[n->length], 0);
            }
            EXPECT_EQ(n->next->prev, n);
        }
    }
}

TEST_F(CDStorage, RestoringLinksBeforeANodeOrAfterTheFirst) {
    BuildRun(100);
    ASSERT_EQ(Store(), 0);
    BuildList();
    ASSERT_EQ(ConvertCDStorageToCDRecords(note, "Graphic", list.tail, 1), 0);  // before "after"
    auto shape = ShapeOf(list.head);
    ASSERT_EQ(shape.size(), expected.size() + 2);
    EXPECT_EQ(std::vector<Shape>(shape.begin() + 1, shape.end() - 1), expected);
    EXPECT_EQ(list.tail->prev->signature, SIG_CD_END);

    ASSERT_EQ(Store(), 0);
    BuildList();
    // The call gets a node and not the chain, so it could not update the caller's head pointer.
    // Asked to insert before the head, it links behind it instead and list.head stays the first
    // node.
    ASSERT_EQ(ConvertCDStorageToCDRecords(note, "Graphic", list.head, 1), 0);  // no node before the head
    EXPECT_EQ(list.head->prev, nullptr);
    EXPECT_EQ(ShapeOf(list.head->next, list.tail), expected);
}

TEST_F(CDStorage, NamesAreChosenFreeAndLookedUpExactly) {
    BuildRun(50);
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "Graphic", "x", 1), 0);
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "GRAPHIC0", "x", 1), 0);
    ASSERT_EQ(Store(), 0);
    // "Graphic" and "GRAPHIC0" are taken, the latter matching although its case differs, so 1 is
    // the first free number.
    EXPECT_EQ(FileNames().back(), "Graphic1");
    EXPECT_STREQ(session->scratch2, "GRAPHIC0");  // the stored spelling of the last name found

    BuildList();
    EXPECT_EQ(ConvertCDStorageToCDRecords(note, "Graphic", list.head, 0), 257);  // not a records file
    // A name must match in full: "Graphic1" exists, but one more character finds nothing.
    EXPECT_EQ(ConvertCDStorageToCDRecords(note, "Graphic1x", list.head, 0), ERR_NOT_FOUND);
    EXPECT_EQ(ConvertCDStorageToCDRecords(note, "Graphic", nullptr, 0), 263);
    EXPECT_EQ(ShapeOf(list.head).size(), 2u);
    // This restore also removes "Graphic1", which lets the loop below create that name again.
    ASSERT_EQ(ConvertCDStorageToCDRecords(note, "graphic1", list.head, 0), 0);

    // Every name taken: no name is used twice.
    for (int i = 1; i <= 999; ++i)
        ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, ("Graphic" + std::to_string(i)).c_str(), "x", 1), 0);
    size_t files = FileNames().size();
    // With the plain name and the numbers 0 to 999 all taken, storing gives up. It must then leave
    // no extra file and no replacement records.
    EXPECT_EQ(Store(), 257);
    EXPECT_EQ(FileNames().size(), files);
    EXPECT_EQ(out.head, nullptr);
}

TEST_F(CDStorage, ARunWithoutImageHeaderGetsADefaultBitmapHeader) {
    zvtest::RecordBuilder b;
    b.Begin(SIG_CD_GRAPHIC, 1).Add(SIG_CD_GRAPHIC, CDGRAPHIC{}).End(SIG_CD_GRAPHIC, 1);
    run = ChainOf(b);
    ASSERT_EQ(Store(), 0);
    auto shape = ShapeOf(out.head);
    ASSERT_EQ(shape.size(), 5u);
    CDBITMAPHEADER bitmap;
    std::memcpy(&bitmap, shape[3].data.data(), sizeof bitmap);
    // Nothing in this run tells the picture's size, so the header falls back to 100 by 100.
    EXPECT_EQ(bitmap.Width, 100);
    EXPECT_EQ(bitmap.Height, 100);

    // A bitmap header of the run is written as it is.
    ReleaseRecordChain(&run);
    zvtest::RecordBuilder withBitmap;
    withBitmap.Add(SIG_CD_GRAPHIC, CDGRAPHIC{}).Bitmap(3, 2, 8, Bytes(6, 0), Bytes(3, 0));
    run = ChainOf(withBitmap);
    ASSERT_EQ(Store(), 0);
    shape = ShapeOf(out.head);
    // This run has no BEGIN or END, so the replacement is just the graphic, the link and the run's
    // own bitmap header.
    ASSERT_EQ(shape.size(), 3u);
    EXPECT_EQ(shape[2].data, withBitmap.Records()[1].data);
}

TEST_F(CDStorage, DamagedFilesAreRefusedAndStayAttached) {
    auto attach = [&](const char *name, const Bytes &bytes) {
        ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, name, bytes.data(), DWORD(bytes.size())), 0);
    };
    attach("zero", Bytes{0, 0});
    Bytes many{0xE9, 0x03};  // 1,001 items
    // All 1,001 length words are present, so the file is refused for its count and not for being
    // cut short.
    many.resize(2 + 2 * 1001, 0);
    attach("many", many);
    Bytes text{1, 0, 8, 0, 1, 0, 0x85, 0xFF, 6, 0, 'a', 'b'};  // one item, one text record
    attach("short", Bytes(text.begin(), text.end() - 1));  // the record is cut short
    attach("good", text);
    // The item's 6 bytes are its type word and a bare record header. A length of 0 would never
    // move a reader forward, so the record must not be accepted.
    Bytes zeroRecord{1, 0, 6, 0, 1, 0, 0x85, 0xFF, 0, 0};  // a text record of length 0
    attach("zerorecord", zeroRecord);

    BuildList();
    for (DWORD fragment : {0u, 1u, 3u}) {
        ZVPTestSetExtractFragmentSize(fragment);
        EXPECT_EQ(ConvertCDStorageToCDRecords(note, "zero", list.head, 0), 257);
        EXPECT_EQ(ConvertCDStorageToCDRecords(note, "many", list.head, 0), 257);
        EXPECT_EQ(ConvertCDStorageToCDRecords(note, "short", list.head, 0), 257);
        // The file's frame is sound here but it yields no record, which is reported differently
        // from a broken frame.
        EXPECT_EQ(ConvertCDStorageToCDRecords(note, "zerorecord", list.head, 0), ERR_NOT_FOUND);
        EXPECT_EQ(ShapeOf(list.head).size(), 2u);
        EXPECT_EQ(FileNames().size(), 5u);
    }
    ASSERT_EQ(ConvertCDStorageToCDRecords(note, "good", list.head, 0), 0);
    ASSERT_EQ(ShapeOf(list.head).size(), 3u);
    EXPECT_EQ(list.head->next->signature, SIG_CD_TEXT);
    EXPECT_EQ(list.head->next->length, 6u);
}

TEST_F(CDStorage, ARecordClaimingFourGigabytesIsRefusedInEveryFragmentSize) {
    // A long-form record whose 32-bit length is 0xFFFFFFFF: rounded up to even it wraps to
    // 0, which must not pass for a record that fits its item (split across pieces, the
    // reader would then copy "0 minus the carried bytes" into its carry buffer).
    Bytes huge{1, 0, 18, 0, 1, 0, 0x99, 0x00, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    // The item has 2 + 16 bytes, far fewer than the record claims. The record starts at file
    // offset 6 and its length lies at 10 to 13, so pieces of 3 bytes break inside the length while
    // pieces of 7 break inside the signature.
    huge.resize(2 + 2 + 18, 0);
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "huge", huge.data(), DWORD(huge.size())), 0);
    BuildList();
    for (DWORD fragment : {0u, 1u, 3u, 7u, 9u}) {
        ZVPTestSetExtractFragmentSize(fragment);
        EXPECT_EQ(ConvertCDStorageToCDRecords(note, "huge", list.head, 0), ERR_NOT_FOUND) << fragment;
        EXPECT_EQ(ShapeOf(list.head).size(), 2u);
    }
    EXPECT_EQ(FileNames().size(), 1u);
}

TEST_F(CDStorage, AFailedFileWriteLeavesNoItemAndNoReplacement) {
    BuildRun(100);
    ZVPTestFailAllocation(1);
    // The status comes back with only its low 14 bits.
    EXPECT_EQ(Store(), ERR_MEMORY & 0x3FFF);
    EXPECT_TRUE(FileNames().empty());
    EXPECT_EQ(out.head, nullptr);
}

TEST_F(CDStorage, MutatedFilesRestoreWithinBoundsInAnyFragmentSize) {
    // Bounded fuzzing with a fixed seed: a stored picture's file, damaged at random, read
    // back in pieces of random size. Whatever is restored must be a well-linked list.
    BuildRun(3000);
    ASSERT_EQ(Store(), 0);
    const Bytes original = FileBytes("Graphic");
    ASSERT_FALSE(original.empty());
    // Where the records' headers lie: behind the item lengths, each item's type word, then
    // records padded to even.
    std::vector<size_t> headers;
    {
        const size_t count = Word(original, 0);
        size_t at = 2 + 2 * count;
        for (size_t i = 0; i < count; ++i) {
            const size_t end = at + Word(original, 2 + 2 * i);
            for (size_t r = at + 2; r + 2 <= end;) {
                headers.push_back(r);
                const BYTE form = original[r + 1];
                // The second header byte selects the form: 0 puts the length at offset 4, 0xFF
                // puts it at offset 2, and any other value is the length itself. The low word is
                // enough for the long form, since an undamaged record fits an item whose own
                // length is a word.
                DWORD length = form == 0 ? DWORD(Word(original, r + 4)) : form == 0xFF ? Word(original, r + 2) : form;
                r += length + (length & 1);
                // A length below 2 would keep the walk in place or let it creep, so the item is
                // left.
                if (length < 2) break;
            }
            at = end;
        }
    }
    ASSERT_GT(headers.size(), 3u);
    std::mt19937 rng(4711);
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    const DWORD edges[] = {0, 1, 2, 3, 7, 8, 255, 1000, 1001, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF};
    for (int round = 0; round < 1500; ++round) {
        Bytes file = original;
        // One to four changes per file. The size must stay above 4 because the pick below divides
        // by size - 4; it also keeps at + 3 inside the file for the four-byte write.
        for (size_t m = 1 + pick(4); m > 0 && file.size() > 4; --m) {
            const size_t at = pick(file.size() - 4);
            const DWORD edge = edges[pick(std::size(edges))];
            switch (pick(5)) {
                case 4: {  // a record's length, in the form of its header
                    const size_t r = headers[pick(headers.size())];
                    // The offsets come from the undamaged file, and an earlier change may have cut
                    // this one off. The break leaves the switch, so such a change is simply
                    // skipped.
                    if (r + 8 > file.size()) break;
                    if (file[r + 1] == 0) {
                        for (int i = 0; i < 4; ++i) file[r + 4 + i] = BYTE(edge >> (8 * i));
                    } else if (file[r + 1] == 0xFF) {
                        file[r + 2] = BYTE(edge), file[r + 3] = BYTE(edge >> 8);
                    } else {
                        file[r + 1] = BYTE(edge);
                    }
                    break;
                }
                case 0: file[at] = BYTE(rng()); break;
                case 1: file[at] = BYTE(edge), file[at + 1] = BYTE(edge >> 8); break;
                case 2:
                    for (int i = 0; i < 4; ++i) file[at + i] = BYTE(edge >> (8 * i));
                    break;
                // The new size is at + 4, which is below the current size, so this always shortens
                // the file but leaves at least 4 bytes.
                default: file.resize(at + 4); break;
            }
        }
        // A fresh note for each round, so files that were refused and stayed attached don't pile
        // up under the same name.
        NSFNoteClose(note);
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
        ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "f", file.data(), DWORD(file.size())), 0);
        BuildList();
        ZVPTestSetExtractFragmentSize(DWORD(pick(3) ? 1 + pick(40) : 0));
        // The status is ignored on purpose: a changed file may be refused or may still restore,
        // and only the state of the list is judged.
        ConvertCDStorageToCDRecords(note, "f", pick(2) ? list.head : list.tail, DWORD(pick(2)));
        size_t count = 0;
        for (record_storage *n = list.head; n; n = n->next, ++count) {
            if (n->next) {
                ASSERT_EQ(n->next->prev, n) << "round " << round;
            }
            // Stops the walk if the links form a circle. The count of at least 2 afterwards shows
            // that the two original nodes are still in the list.
            ASSERT_LT(count, 100000u);
        }
        ASSERT_GE(count, 2u);
    }
}
