/*
 * Checks how a note's attachments are found, read, extracted, copied, removed, listed and built
 * from cached text. Each test fills the fixture's open note through Attach(), calls the toolkit on
 * it and compares the result with the names left on the note or the content extracted again.
 * Look-ups are tried both by walking the items and through an index, which must agree on case,
 * exact spelling and number. Failures are forced by the platform's test hooks or by a file size
 * limit in a child process, to see that they return a status and leave earlier files and
 * attachments as they were.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "attachment_fixture.h"
#include "support/file_size_limit.h"
#include "support/lmbcs_text.h"
#include "toolkit/encode/attachment_index.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/encode/md5.h"
#include "toolkit/session/log_capture.h"
#include "toolkit/session/segment_cache.h"
#include "toolkit/output_files/whole_file.h"
#include "zvp/charset.h"
#include "zvp/item.h"
#include "zvp/memory.h"

namespace {

using Attachments = AttachmentTest;

std::string ReadStream(FILE *f) {
    std::string out;
    // Going back to the start is also what C requires between writing to a stream and reading from
    // it. The position is left at the end of what was read.
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return out;
}

}  // namespace

TEST_F(Attachments, LookUpsMatchNamesWithoutCaseButWithLength) {
    Attach("report.pdf", std::string(5000, 'p'), COMPRESS_HUFF);
    DWORD size = 0;
    EXPECT_EQ(FileSizeFromInternal(db, note, "Report.PDF", &size, 0), 0);
    EXPECT_EQ(size, 5000u);
    // The last argument chooses the size: 0 asks for that of the content, 1 for that of the stored
    // object.
    EXPECT_EQ(FileSizeFromInternal(db, note, "Report.PDF", &size, 1), 0);
    EXPECT_LT(size, 5000u);  // the stored object is compressed
    EXPECT_EQ(FileSizeFromInternal(db, note, "report.pd", &size, 0), ERR_ITEM_NOT_FOUND);
    // The size pointer may be null when only the existence matters.
    EXPECT_EQ(FileSizeFromInternal(db, note, "report.pdf", nullptr, 0), 0);

    WORD compression = 0;
    EXPECT_EQ(FileCompressionFromInternal(db, note, "REPORT.pdf", &compression), 0);
    EXPECT_EQ(compression, COMPRESS_HUFF);
    EXPECT_EQ(FileCompressionFromInternal(db, note, "report.pdf.x", &compression), ERR_ITEM_NOT_FOUND);

    char stored[256];
    // A length above 0 limits how much of the name counts; with 0 the name runs to its NUL. So the
    // X at the end is ignored here, while "report" below is a whole name and matches nothing.
    EXPECT_EQ(ExternalFileNameFromInternal(note, "REPORT.PDFX", 10, stored), 0);  // first 10 characters
    EXPECT_STREQ(stored, "report.pdf");
    EXPECT_EQ(ExternalFileNameFromInternal(note, "report", 0, stored), ERR_ITEM_NOT_FOUND);
    EXPECT_EQ(ExternalFileNameFromInternal(note, nullptr, 0, stored), 257);
    EXPECT_EQ(GetFirstFileAttachmentName(note, stored), 0);
    EXPECT_STREQ(stored, "report.pdf");
}

// The index answers every look-up as the walk from the first item does: the first item
// of exactly the name, else the first equal to it without regard to case, names of another
// length not at all.
TEST_F(Attachments, TheIndexFindsWhatTheLookUpFinds) {
    Attach("report.pdf", "first");
    Attach("notes", "no extension");
    Attach("REPORT.PDF", "second of the name");
    Attach("Ärger.txt", "bytes beyond ASCII");
    // Made after the last Attach(), so that it covers all four items.
    const AttachmentIndex index(note);
    for (const char *name : {"report.pdf", "Report.Pdf", "REPORT.PDF", "report.pd", "report.pdf ", "NOTES", "notes",
                             "Ärger.TXT", "äRGER.txt", "", "missing"}) {
        BLOCKID walked{}, indexed{};
        FILEOBJECT walkedObject{}, indexedObject{};
        // The walk gives the expected answer for each spelling, found or not, so the list needs no
        // results of its own.
        const STATUS expected = FindAttachmentItem(note, name, WORD(std::strlen(name)), &walked, &walkedObject);
        EXPECT_EQ(index.Find(name, &indexed, &indexedObject), expected) << name;
        if (expected) continue;
        // The same item and the same object: two of the attachments share a name but for case, so
        // an equal name alone would not prove it.
        EXPECT_EQ(indexed.pool, walked.pool) << name;
        EXPECT_EQ(indexedObject.RRV, walkedObject.RRV) << name;
        EXPECT_EQ(indexedObject.FileSize, walkedObject.FileSize) << name;
    }
    BLOCKID item{};
    ASSERT_EQ(index.Find("Report.pdf", &item, nullptr), NOERROR);
    std::string path = env.path("found.tmp");
    ASSERT_EQ(NSFNoteExtractFile(note, item, path.c_str(), nullptr), NOERROR);
    EXPECT_EQ(zvtest::ReadFile(path), "first");
    // Item and object may both be null when only the status is wanted.
    EXPECT_EQ(index.Find("missing", nullptr, nullptr), ERR_ITEM_NOT_FOUND);
}

// A name finds the attachment of exactly that name before any alike but for case, however
// the note orders them: the walk, the index, the digest and the content read agree. The
// n-th of a name counts those of the exact name first, then the others in item order, in
// the walk and in the index alike: for every spelling the numbers reach each attachment
// once.
TEST_F(Attachments, ANameFindsItsOwnAttachmentBeforeOnesAlikeButForCase) {
    // In item order. Each content is different, so the content read tells which of the four alike
    // files was reached.
    const std::vector<const char *> stored = {"not shown", "shown", "capitals", "second of its name"};
    Attach("Report.TXT", stored[0]);
    Attach("report.txt", stored[1]);
    Attach("REPORT.TXT", stored[2], COMPRESS_HUFF);
    Attach("Report.TXT", stored[3]);
    const AttachmentIndex index(note);
    const struct {
        const char *name;
        std::vector<const char *> contents;  // by number from 1
        const char *spelling;                // of the first
    } cases[] = {
        {"report.txt", {"shown", "not shown", "capitals", "second of its name"}, "report.txt"},
        {"Report.TXT", {"not shown", "second of its name", "shown", "capitals"}, "Report.TXT"},
        {"REPORT.TXT", {"capitals", "not shown", "shown", "second of its name"}, "REPORT.TXT"},
        {"rEPORT.TXT", {"not shown", "shown", "capitals", "second of its name"}, "Report.TXT"},  // no exact one
    };
    auto extracted = [&](BLOCKID item) {
        // A failed extraction gives empty text, which equals none of the stored contents.
        const std::string path = env.path("numbered.tmp");
        return NSFNoteExtractFile(note, item, path.c_str(), nullptr) ? std::string() : zvtest::ReadFile(path);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // One number more than there are files, to see that both look-ups end there and do not
        // start over.
        for (unsigned number = 1; number <= c.contents.size() + 1; ++number) {
            BLOCKID walked{}, indexed{};
            const STATUS found = FindNumberedAttachment(note, c.name, number, &walked, nullptr);
            const STATUS inIndex = index.Find(c.name, number, &indexed, nullptr);
            if (number > c.contents.size()) {
                EXPECT_EQ(found, ERR_ITEM_NOT_FOUND);
                EXPECT_EQ(inIndex, ERR_ITEM_NOT_FOUND);
                continue;
            }
            ASSERT_EQ(found, NOERROR) << number;
            ASSERT_EQ(inIndex, NOERROR) << number;
            EXPECT_EQ(extracted(walked), c.contents[number - 1]) << number;
            EXPECT_EQ(extracted(indexed), c.contents[number - 1]) << number;
        }
        // A look-up without a number takes the same file as number 1.
        EXPECT_EQ(Content(c.name), c.contents[0]);
        char md5[33] = {}, want[33] = {};
        ASSERT_EQ(MD5HashFromAttachment(note, md5, c.name, nullptr), NOERROR);
        ASSERT_EQ(MD5HashFromBuffer(c.contents[0], DWORD(std::strlen(c.contents[0])), want), NOERROR);
        EXPECT_STREQ(md5, want);
        // The questions about one file by name answer for the file the name reads.
        DWORD size = 0;
        // Not the value of a real answer beforehand, so a call that succeeds without setting it is
        // noticed.
        WORD compression = 0xFFFF;
        char spelling[256] = {};
        ASSERT_EQ(FileSizeFromInternal(db, note, c.name, &size, 0), NOERROR);
        EXPECT_EQ(size, std::strlen(c.contents[0]));
        ASSERT_EQ(FileCompressionFromInternal(db, note, c.name, &compression), NOERROR);
        EXPECT_EQ(compression, c.contents[0] == stored[2] ? COMPRESS_HUFF : COMPRESS_NONE);
        ASSERT_EQ(ExternalFileNameFromInternal(note, c.name, 0, spelling), NOERROR);
        EXPECT_STREQ(spelling, c.spelling);
    }
    // Each file is found again by its own name and its place among those of exactly its
    // name: the number a message gives a file no hotspot shows.
    const std::vector<std::string> names = Names();
    ASSERT_EQ(names.size(), stored.size());
    AlikeAttachments alike;
    for (size_t i = 0; i < names.size(); ++i) {
        // Add() returns the place among names of exactly this spelling. For Report.TXT,
        // report.txt, REPORT.TXT, Report.TXT that gives 1, 1, 1, 2, and the fourth file is then
        // found as number 2 of "Report.TXT".
        const unsigned own = alike.Add(names[i]);
        BLOCKID walked{}, indexed{};
        ASSERT_EQ(FindNumberedAttachment(note, names[i], own, &walked, nullptr), NOERROR) << i;
        ASSERT_EQ(index.Find(names[i], own, &indexed, nullptr), NOERROR) << i;
        EXPECT_EQ(extracted(walked), stored[i]) << i;
        EXPECT_EQ(extracted(indexed), stored[i]) << i;
    }
}

// For every spelling, and one no file has, the numbers 1 to k reach the k files alike in
// the order a name takes them (those of exactly the name first, then the others, each in
// item order), each once, and the number after them none; each file's own number reaches it.
TEST(AlikeAttachmentNumbers, EverySpellingReachesEveryFileOnce) {
    const std::vector<std::vector<std::string>> notes = {
        {"a"}, {"a", "A"}, {"A", "a", "A", "a", "a"}, {"a", "b", "a", "C", "b", "b", "a"}, {"x", "x", "x", "X"}};
    for (const std::vector<std::string> &names : notes) {
        AlikeAttachments alike;
        std::vector<unsigned> own;
        for (const std::string &name : names) own.push_back(alike.Add(name));
        std::vector<std::string> spellings = names;
        spellings.push_back("z");
        for (const std::string &spelling : spellings) {
            // Names added to one AlikeAttachments count as alike without being compared, so even
            // "b" and "C" follow for the spelling "a". In a, b, a, C, b, b, a the spelling "b"
            // gives the positions 1, 4, 5, then 0, 2, 3, 6; "z" equals none and gives item order.
            std::vector<size_t> order;  // exact ones, then the others
            for (size_t i = 0; i < names.size(); ++i)
                if (names[i] == spelling) order.push_back(i);
            for (size_t i = 0; i < names.size(); ++i)
                if (names[i] != spelling) order.push_back(i);
            for (unsigned number = 1; number <= names.size(); ++number)
                EXPECT_EQ(alike.Find(spelling, number), order[number - 1]) << spelling << " " << number;
            // Past the last file the result is the number of names, one more than the last valid
            // position, so a caller must compare before using it as an index.
            EXPECT_EQ(alike.Find(spelling, static_cast<unsigned>(names.size()) + 1), names.size()) << spelling;
            // Number 0 is taken as 1.
            EXPECT_EQ(alike.Find(spelling, 0), order[0]) << spelling;
        }
        for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(alike.Find(names[i], own[i]), i) << names[i];
    }
}

// Names whose platform bytes differ only in the case of a byte inside a character of
// several bytes (a trail byte that looks like an ASCII letter) are two names: the look-up,
// the index, the folded key and the removal each reach the attachment of its own name. The
// letters of one byte still match in either case.
TEST_F(Attachments, NamesThatDifferInsideACharacterAreTwoNames) {
    auto asciiUpper = [](std::string text) {
        // Works byte by byte and knows nothing of characters of several bytes, which is the
        // folding the look-ups must not do. The cast is needed because toupper takes only values
        // of an unsigned char or EOF.
        for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    for (const zvtest::NameTwins &twins : zvtest::kNameTwins) {
        const std::string first = zvtest::Lmbcs(twins.first), second = zvtest::Lmbcs(twins.second);
        // The pair shows the fault: the bytes differ, but not once letters are folded.
        ASSERT_NE(first, second) << twins.group;
        ASSERT_EQ(asciiUpper(first), asciiUpper(second)) << twins.group;
        // All pairs are attached to one note before any look-up, so each name has to be told apart
        // from its twin and from the other pairs.
        Attach(first, std::string("first ") + twins.first);
        Attach(second, std::string("second ") + twins.second);
    }
    const AttachmentIndex index(note);
    auto indexed = [&](const std::string &name) {
        BLOCKID item{};
        if (index.Find(name, &item, nullptr)) return std::string();
        const std::string path = env.path("indexed.tmp");
        return NSFNoteExtractFile(note, item, path.c_str(), nullptr) ? std::string() : zvtest::ReadFile(path);
    };
    for (const zvtest::NameTwins &twins : zvtest::kNameTwins) {
        SCOPED_TRACE(twins.group);
        const std::string first = zvtest::Lmbcs(twins.first), second = zvtest::Lmbcs(twins.second);
        EXPECT_NE(FoldedAttachmentName(first), FoldedAttachmentName(second));
        EXPECT_FALSE(SameAttachmentName(first, second));
        for (const auto &[name, content] : {std::pair{first, std::string("first ") + twins.first},
                                            std::pair{second, std::string("second ") + twins.second}}) {
            EXPECT_EQ(Content(name), content);
            // The upper case is made on the text and then translated again. Done on the platform
            // bytes, it could change a byte inside a character and so turn one twin's name into
            // the other's.
            EXPECT_EQ(indexed(name), content);
            // The same name with its one-byte letters in upper case.
            const std::string upper = zvtest::Lmbcs(asciiUpper(zvtest::FromLmbcs(name)));
            EXPECT_EQ(Content(upper), content);
            EXPECT_EQ(FoldedAttachmentName(upper), FoldedAttachmentName(name));
        }
        char name[256];
        std::snprintf(name, sizeof name, "%s", second.c_str());
        // The second twin is removed although the first stands before it in the note, so a match
        // that folded the inner byte would take the wrong one.
        EXPECT_EQ(RemoveAttachmentByInternal(note, name, 0), 1);
        EXPECT_EQ(Content(second), "");
        EXPECT_EQ(Content(first), std::string("first ") + twins.first);
    }
}

TEST_F(Attachments, TimesAndSizeComeFromTheLastOfTheName) {
    Attach("same.txt", "first");
    TIMEDATE fixed{{1234, 2460000}};
    // The clock is fixed only while the second attachment is made, so its times are known and
    // differ from those of the first.
    ZVPTestFixClock(&fixed);
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "SAME.TXT", "second!", 7), 0);
    ZVPTestFixClock(nullptr);
    TIMEDATE created{}, modified{};
    DWORD size = 0;
    // The values come from "SAME.TXT", the last match without regard to case, although "same.txt"
    // is the exact name: 7 is the length of "second!". The status is ERR_ITEM_NOT_FOUND even
    // though the outputs were filled, so it does not tell whether they were.
    EXPECT_EQ(FileTimeDatesSizeFromInternal(note, "same.txt", &created, &modified, &size), ERR_ITEM_NOT_FOUND);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(created.Innards[0], 1234u);
    EXPECT_EQ(modified.Innards[1], 2460000u);
    // With no output asked for, the call returns 0 for the same name.
    EXPECT_EQ(FileTimeDatesSizeFromInternal(note, "same.txt", nullptr, nullptr, nullptr), 0);
}

TEST_F(Attachments, ExistenceFillsAnEmptyNameAndTranslatesFromUtf8) {
    char lmbcs[64];
    // The nine bytes are the name in UTF-8 without its NUL, two of them for the accented letter.
    // One byte of the buffer is kept back for the NUL set on the next line.
    WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, "caf\xC3\xA9.txt", 9, lmbcs, sizeof lmbcs - 1);
    lmbcs[n] = '\0';
    Attach(lmbcs, "x");
    char name[256] = "caf\xC3\xA9.txt";
    // The third argument allows an empty name to be filled in; the fourth says that the name is
    // UTF-8 and must be translated before the comparison.
    EXPECT_EQ(FileAttachmentExistsFromInternal(note, name, 0, 1), 1);
    EXPECT_EQ(FileAttachmentExistsFromInternal(note, name, 0, 0), 0);  // UTF-8 bytes differ from LMBCS
    EXPECT_EQ(FileAttachmentExistsFromInternal(note, lmbcs, 0, 0), 1);
    name[0] = '\0';
    // An empty name without leave to fill it matches nothing. With leave, the first attachment is
    // taken and its name written to the caller's array, in the platform's character set.
    EXPECT_EQ(FileAttachmentExistsFromInternal(note, name, 0, 0), 0);
    EXPECT_EQ(FileAttachmentExistsFromInternal(note, name, 1, 0), 1);
    EXPECT_STREQ(name, lmbcs);
}

TEST_F(Attachments, RemovalMatchesNumberedCopiesByStemAndExtension) {
    Attach("report.pdf", "a");
    Attach("report_2.pdf", "b");
    Attach("image", "c");
    Attach("image_2", "d");
    Attach("summary.txt", "e");

    char name[256] = "report.pdf";
    // The result is the number removed, and one call takes at most one attachment even where
    // several match.
    EXPECT_EQ(RemoveAttachmentByInternal(note, name, 0), 1);  // the first match: report.pdf itself
    EXPECT_EQ(Names(), (std::vector<std::string>{"report_2.pdf", "image", "image_2", "summary.txt"}));
    EXPECT_EQ(RemoveAttachmentByInternal(note, name, 0), 1);  // the rule also takes the copy
    EXPECT_EQ(Names(), (std::vector<std::string>{"image", "image_2", "summary.txt"}));
    std::strcpy(name, "image_2");
    EXPECT_EQ(RemoveAttachmentByInternal(note, name, 0), 1);  // no '.': equality only
    // A name without an extension has no rule for numbered copies, so the beginning of a stored
    // name is not enough.
    std::strcpy(name, "image_");
    EXPECT_EQ(RemoveAttachmentByInternal(note, name, 0), 0);
    std::strcpy(name, "summary.txt.old");
    EXPECT_EQ(RemoveAttachmentByInternal(note, name, 0), 0);  // longer than the stored name
    name[0] = '\0';
    EXPECT_EQ(RemoveAttachmentByInternal(note, name, 0), 0);
    // An empty name with the last argument 1 takes the first attachment left, removes it and hands
    // back its name.
    EXPECT_EQ(RemoveAttachmentByInternal(note, name, 1), 1);
    EXPECT_STREQ(name, "image");
    EXPECT_EQ(Names(), (std::vector<std::string>{"summary.txt"}));
}

TEST_F(Attachments, UserAttachmentsAndEmptyOnes) {
    Attach("MIME1.HTM", "<p>");
    Attach("unchecked.gif", "GIF");
    Attach("~tmp0", "");
    // None of the three counts as a user's: two go by their names, and the third is empty with a
    // name ending in a digit.
    EXPECT_EQ(NonSystemAttachmentsExist(db, note), 0);
    Attach("empty.txt", "");  // empty but ends in a letter: a user attachment
    EXPECT_EQ(NonSystemAttachmentsExist(db, note), 1);

    Attach("~tmp1", "");
    // With 0 the empty attachments stay, and all five are still there.
    EXPECT_EQ(RemoveEmptyAttachments(note, 0), 0);
    EXPECT_EQ(Names().size(), 5u);
    // With 1 the two empty ones whose names end in a digit go. "empty.txt" stays, being a user's
    // attachment although it has no content.
    EXPECT_EQ(RemoveEmptyAttachments(note, 1), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"MIME1.HTM", "unchecked.gif", "empty.txt"}));
}

TEST_F(Attachments, WholeReadsAreDecompressedAndCanRemoveTheItem) {
    const std::string content(40000, 'z');
    Attach("packed.bin", content, COMPRESS_LZ1);
    BYTE *buffer = nullptr;
    DWORD size = 0;
    ASSERT_EQ(ExtractFileToBuffer(note, "PACKED.bin", &buffer, &size, 0), 0);
    ASSERT_EQ(size, content.size());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), size), content);
    // A NUL follows the content and is not counted in the size, so text can be used as a C string.
    EXPECT_EQ(buffer[size], 0);
    delete[] buffer;

    LogCapture log;
    ZVPTestFailExtract(1, ERR_TEST_HOOK);
    // The pointer still holds the address deleted above, so the null expected next shows that a
    // failed call resets it and the caller has nothing to free.
    EXPECT_EQ(ExtractFileToBuffer(note, "packed.bin", &buffer, &size, 1), ERR_TEST_HOOK);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(log.with("ZuvoLinks Kalvex: Error reading attached file packed.bin in ").size(), 1u);
    EXPECT_EQ(Names().size(), 1u);  // a failed read removes nothing

    // The item is removed only after the read has succeeded, and the buffer stays valid and the
    // caller's to delete.
    ASSERT_EQ(ExtractFileToBuffer(note, "packed.bin", &buffer, &size, 1), 0);
    delete[] buffer;
    EXPECT_TRUE(Names().empty());
    EXPECT_EQ(ExtractFileToBuffer(note, "packed.bin", &buffer, &size, 0), ERR_ITEM_NOT_FOUND);
}

TEST_F(Attachments, ExtractionToFilesKeepsStoredNamesInsideTheDirectory) {
    Attach("../../escape.txt", "outside?");
    char path[256];
    // The stored name is put directly after the prefix, so the prefix has to end in a slash.
    std::string prefix = env.dir() + "/";
    ASSERT_EQ(ExtractFirstFileCopyingName(note, prefix.c_str(), path), 0);
    // Only the part after the last slash of the stored name is used, so "../../" does not lead out
    // of the directory.
    EXPECT_EQ(std::string(path), prefix + "escape.txt");
    EXPECT_EQ(zvtest::ReadFile(path), "outside?");

    NOTEHANDLE other = 0;
    ASSERT_EQ(NSFNoteCreate(db, &other), NOERROR);
    Attach("dir/..", "x", 0, other);
    // The last part of "dir/.." is "..", which names no file, so the extraction is refused.
    EXPECT_EQ(ExtractFirstFileCopyingName(other, prefix.c_str(), path), 257);
    NSFNoteClose(other);
    // A name of the writers' own hidden kinds is changed.
    ASSERT_EQ(NSFNoteCreate(db, &other), NOERROR);
    Attach("dir/.c.zvcommit", "listed", 0, other);
    ASSERT_EQ(ExtractFirstFileCopyingName(other, prefix.c_str(), path), 0);
    EXPECT_EQ(std::string(path), prefix + "_c.zvcommit");
    EXPECT_EQ(zvtest::ReadFile(path), "listed");
    NSFNoteClose(other);

    // Here the caller chooses the path, and the stored name, directories included, serves only for
    // the look-up.
    EXPECT_EQ(ExtractFileGivenName(note, "../../ESCAPE.txt", env.path("given.txt").c_str()), 0);
    EXPECT_EQ(zvtest::ReadFile(env.path("given.txt")), "outside?");
    EXPECT_EQ(ExtractFileGivenName(note, "missing", env.path("m").c_str()), ERR_ITEM_NOT_FOUND);
}

// An attachment extracted beside an export's output: in the export's set, the earlier file
// stays until the set is committed and after it is discarded; alone, the file is made
// anew (mode 0600, a link at the name replaced) and a failed extraction leaves the earlier
// file and no temporary.
TEST_F(Attachments, ExtractionBesideAnOutputReplacesFilesOnlyWhenWhole) {
    Attach("report.pdf", "stored bytes");
    BLOCKID item{};
    ASSERT_EQ(FindAttachmentItem(note, "report.pdf", 10, &item, nullptr), 0);
    const std::string path = env.path("report.pdf"), other = env.path("other.txt");
    zvtest::WriteFile(path, "earlier");
    for (const bool commit : {false, true}) {
        // The set gives its files mode 0640, which is checked after the commit; a file extracted
        // alone gets 0600.
        zvfiles::SideFiles files(0640);
        {
            // While this object lives, ExtractFileBeside() adds to the set and does not write the
            // file itself. It ends before the commit.
            zvfiles::SideFiles::Scope scope(&files);
            ASSERT_EQ(ExtractFileBeside(note, item, path.c_str()), 0);
        }
        // In both rounds nothing shows at the path yet. In the first round the set is destroyed
        // without a commit, and the second round finds "earlier" still there.
        EXPECT_EQ(zvtest::ReadFile(path), "earlier");
        if (commit) {
            ASSERT_EQ(files.Commit(), 0);
        }
    }
    EXPECT_EQ(zvtest::ReadFile(path), "stored bytes");
    struct stat sb {};
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0640u);

    zvtest::WriteFile(other, "not the attachment");
    std::filesystem::remove(path);
    // The path is now a link to another file. Writing through it would overwrite that file, so the
    // extraction has to replace the link itself.
    ASSERT_EQ(symlink(other.c_str(), path.c_str()), 0);
    ZVPTestFailExtract(1, ERR_TEST_HOOK);
    EXPECT_EQ(ExtractFileBeside(note, item, path.c_str()), ERR_TEST_HOOK);
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    ASSERT_EQ(ExtractFileBeside(note, item, path.c_str()), 0);
    EXPECT_FALSE(std::filesystem::is_symlink(path));
    EXPECT_EQ(zvtest::ReadFile(path), "stored bytes");
    EXPECT_EQ(zvtest::ReadFile(other), "not the attachment");
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    // Neither the discarded set nor the failed extraction may leave a temporary file behind.
    for (const auto &entry : std::filesystem::directory_iterator(env.dir()))
        EXPECT_FALSE(zvfiles::IsTemporaryName(entry.path().filename().string())) << entry.path();

    // A file that cannot be made or written is said by the system's cause; the earlier
    // file stays.
    EXPECT_EQ(ExtractFileBeside(note, item, env.path("none/report.pdf").c_str()), ERR_SYSTEM + ENOENT);
    const pid_t child = zvtest::ForkWithFileSizeLimit(4, false);  // every write past 4 bytes fails
    ASSERT_GE(child, 0);
    // The child reports by its exit status, as an EXPECT failing there would not reach the parent,
    // and _exit keeps it from running the rest of the tests. The 12 bytes of content are more than
    // the limit of 4.
    if (child == 0) _exit(ExtractFileBeside(note, item, path.c_str()) == ERR_SYSTEM + EFBIG ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The failed write went to another file than this one, so the content of the last good
    // extraction is intact.
    EXPECT_EQ(zvtest::ReadFile(path), "stored bytes");

    // In an output's set, such a file fails the set by its cause, whatever the caller makes
    // of the status: the output is not whole without it.
    const pid_t inSet = zvtest::ForkWithFileSizeLimit(4, false);
    ASSERT_GE(inSet, 0);
    if (inSet == 0) {
        zvfiles::SideFiles files;
        {
            zvfiles::SideFiles::Scope scope(&files);
            ExtractFileBeside(note, item, env.path("beside.pdf").c_str());
        }
        // Commit() returns the bare error number, without ERR_SYSTEM. It must report the failure
        // even though the status of the extraction above was ignored.
        _exit(files.Commit() == EFBIG ? 0 : 1);
    }
    ASSERT_EQ(waitpid(inSet, &status, 0), inSet);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(std::filesystem::exists(env.path("beside.pdf")));
}

TEST_F(Attachments, StreamExportsTurnCRLFIntoLFWhereverPiecesEnd) {
    const std::string content = "a\r\nb\r\r\nc\rd\n\r\n" + std::string(5000, 'x') + "\r\nend\r";
    // Only a CR directly before an LF is dropped: "b\r\r\n" keeps its first CR, and "c\rd" is left
    // alone. The CR at the very end has to be written although the exporter must wait to see
    // whether an LF follows.
    std::string expected = "a\nb\r\nc\rd\n\n" + std::string(5000, 'x') + "\nend\r";
    // The export to the cache drops the whole CR LF pair, so "a\r\nb" becomes "ab". Lone CRs and
    // LFs stay.
    std::string dropped = "ab\rc\rd\n" + std::string(5000, 'x') + "end\r";
    Attach("text.txt", content, COMPRESS_HUFF);
    // Pieces of one byte part every CR from its LF, and the other sizes do so at different places;
    // 0 leaves the platform's own pieces.
    for (DWORD fragment : {0u, 1u, 2u, 3u, 7u}) {
        ZVPTestSetExtractFragmentSize(fragment);
        FILE *f = tmpfile();
        ASSERT_EQ(ExportStreamFromAttachment(note, "TEXT.txt", nullptr, f), 0);
        EXPECT_EQ(ReadStream(f), expected) << "fragment " << fragment;
        fclose(f);

        // All rounds use the same cache name, so what the round before left is cleared first.
        session->CleanUpCachedStuff(ATTACHMENT_STREAM_CACHE);
        ASSERT_EQ(ExportStreamFromAttachmentToCache(session.get(), note, "text.txt", nullptr), 0);
        std::string cached(session->LengthOfCachedStuff(ATTACHMENT_STREAM_CACHE), '\0');
        session->CopyFromCachedStuff(DWORD(cached.size()), ATTACHMENT_STREAM_CACHE, cached.data());
        EXPECT_EQ(cached, dropped) << "fragment " << fragment;
    }
    FILE *f = tmpfile();
    EXPECT_EQ(ExportStreamFromAttachment(note, "text.tx", nullptr, f), ERR_NOT_FOUND);
    // Without a file to write to, the call succeeds and does nothing that could be seen here.
    EXPECT_EQ(ExportStreamFromAttachment(note, "text.txt", nullptr, nullptr), 0);
    fclose(f);
}

TEST_F(Attachments, AFailedObjectWriteLeavesNoItem) {
    ZVPTestFailAllocation(1);  // the memory block that carries the bytes to the object
    EXPECT_EQ(CreateAttachmentBackendFromBuffer(db, note, "new.bin", "12345", 5), ERR_MEMORY);
    // An item left behind would list a file whose content was never written. The same name can be
    // used again at once, as the next call shows.
    EXPECT_TRUE(Names().empty());
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "new.bin", "12345", 5), 0);
    EXPECT_EQ(Content("new.bin"), "12345");
}

TEST_F(Attachments, CacheBuildsOneAttachmentOfItsExactSize) {
    Attach("three.bin", "\x01\x02\x03");
    Attach("raw.txt", "RAW", COMPRESS_HUFF);
    // Entries of kind 0 are literal bytes; for the attachment kinds the bytes are the name of an
    // attachment of the note, whose content takes their place.
    session->CopyToCachedStuff(3, "Parts", "abc", 0);
    session->CopyToCachedStuff(10, "Parts", "three.bin", CACHE_KIND_ATTACHMENT_BASE64);  // with its NUL
    ASSERT_EQ(CreateAttachmentBackendFromCache(session.get(), db, note, 0, "built.txt", "Parts"), 0);
    // The bytes 1, 2, 3 become "AQID" and a CR LF, so the size is 3 + 4 + 2 = 9.
    EXPECT_EQ(Content("built.txt"), "abcAQID\r\n");

    // The seven letters come without a NUL, where the name above was stored with one; both forms
    // are found.
    session->CopyToCachedStuff(7, "More", "raw.txt", CACHE_KIND_ATTACHMENT);
    session->CopyToCachedStuff(2, "More", "!!", 0);
    session->CopyToCachedStuff(9, "More", "three.bin", CACHE_KIND_ATTACHMENT);
    ASSERT_EQ(CreateAttachmentBackendFromCache(session.get(), db, note, 0, "more.bin", "More"), 0);
    EXPECT_EQ(Content("more.bin"), "RAW!!\x01\x02\x03");

    EXPECT_EQ(CreateAttachmentBackendFromCache(session.get(), db, note, 0, "none.bin", "Empty"), ERR_ITEM_NOT_FOUND);

    // A source that cannot be read is reported; zeros fill the end up to the size.
    LogCapture log;
    ZVPTestFailExtract(1, ERR_TEST_HOOK);
    // "More" is still filled from the build above. The parts need 3 + 2 + 3 = 8 bytes; with
    // raw.txt unreadable, the other five move to the front and three zeros follow. The attachment
    // is made although the call returns the error.
    EXPECT_EQ(CreateAttachmentBackendFromCache(session.get(), db, note, 0, "partial.bin", "More"), ERR_TEST_HOOK);
    EXPECT_EQ(Content("partial.bin"), std::string("!!\x01\x02\x03\0\0\0", 8));
    EXPECT_EQ(log.with("Error reading attached file raw.txt").size(), 1u);
}

TEST_F(Attachments, CopiesTakeTheNextFreeNumberedName) {
    Attach("report.pdf", "PDF content", COMPRESS_HUFF);
    NOTEHANDLE target = 0;
    ASSERT_EQ(NSFNoteCreate(db, &target), NOERROR);
    Attach("report.pdf", "old", 0, target);
    // The name differs in case from the one the copy would get, yet counts as taken, so the number
    // goes on to 3.
    Attach("REPORT_2.pdf", "older", 0, target);
    char chosen[256];
    ASSERT_EQ(CopyAttachmentBackend(db, note, target, "report.pdf", chosen), 0);
    EXPECT_STREQ(chosen, "report_3.pdf");
    EXPECT_EQ(Content("report_3.pdf", target), "PDF content");
    BLOCKID item;
    FILEOBJECT object;
    ASSERT_EQ(FindAttachmentItem(target, "report_3.pdf", 12, &item, &object), 0);
    // The copy stays compressed, and its FileSize is the 11 bytes of the content, not the stored
    // length.
    EXPECT_EQ(object.CompressionType, COMPRESS_HUFF);
    EXPECT_EQ(object.FileSize, 11u);
    // The times are not carried over: all four words are zero.
    EXPECT_EQ(object.FileCreated.Innards[0] | object.FileCreated.Innards[1], 0u);
    EXPECT_EQ(object.FileModified.Innards[0] | object.FileModified.Innards[1], 0u);

    Attach("notes", "n");
    Attach("notes", "n", 0, target);
    ASSERT_EQ(CopyAttachmentBackend(db, note, target, "notes", chosen), 0);
    // Without an extension the number goes at the end of the name.
    EXPECT_STREQ(chosen, "notes_2");
    const std::string longName = "a_rather_long_name_12345.docx";  // more than 23 characters
    Attach(longName, "d");
    Attach(longName, "d", 0, target);
    ASSERT_EQ(CopyAttachmentBackend(db, note, target, longName.c_str(), chosen), 0);
    // A long name is not extended but replaced by "att" and the number, and only its extension is
    // kept.
    EXPECT_STREQ(chosen, "att2.docx");
    ASSERT_EQ(CopyAttachmentBackend(db, note, target, "fresh.txt", chosen), ERR_NOT_FOUND);
    NSFNoteClose(target);
}

TEST_F(Attachments, ACopyIsRefusedWhenEveryNameIsTaken) {
    Attach("x.y", "1");
    NOTEHANDLE target = 0;
    ASSERT_EQ(NSFNoteCreate(db, &target), NOERROR);
    ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, target, "x.y", "0", 1), 0);
    // Together with "x.y" these are 999 attachments, which take every number from 2 to 999.
    for (int i = 2; i <= 999; ++i)
        ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, target, ("x_" + std::to_string(i) + ".y").c_str(), "0", 1), 0);
    char chosen[256] = "";
    EXPECT_EQ(CopyAttachmentBackend(db, note, target, "x.y", chosen), 257);
    // The refusal adds nothing to the target.
    EXPECT_EQ(Names(target).size(), 999u);
    NSFNoteClose(target);
}

TEST_F(Attachments, CacheExportWritesLiteralsWithoutCRAndAttachmentsAsTheyAre) {
    Attach("lines.txt", "one\r\ntwo\r\n");
    Attach("bytes.bin", "\x01\x02\x03");
    session->CopyToCachedStuff(6, "Out", "a\r\nb\r\n", 0);
    // Lengths are given without the NUL: nine letters for each of the two names.
    session->CopyToCachedStuff(9, "Out", "lines.txt", CACHE_KIND_ATTACHMENT);
    session->CopyToCachedStuff(9, "Out", "bytes.bin", CACHE_KIND_ATTACHMENT_BASE64);
    FILE *f = tmpfile();
    EXPECT_EQ(ExportFromCache(session.get(), note, f, "Out"), 0);
    // A CR LF becomes an LF in the literal, in the text of lines.txt and at the end of the Base64
    // line alike.
    EXPECT_EQ(ReadStream(f), "a\nb\none\ntwo\nAQID\n");
    fclose(f);

    // Translated: LMBCS literal to UTF-8, the CR gone.
    char lmbcs[32];
    WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, "\xC3\xA9t\xC3\xA9\r\n", 7, lmbcs, sizeof lmbcs);
    session->CopyToCachedStuff(n, "Utf", lmbcs, 0);
    f = tmpfile();
    EXPECT_EQ(ExportFromCacheTranslated(session.get(), note, f, "Utf", NLS_CS_UTF8), 0);
    EXPECT_EQ(ReadStream(f), "\xC3\xA9t\xC3\xA9\n");
    // A character set that is not known is refused with 257.
    EXPECT_EQ(ExportFromCacheTranslated(session.get(), note, f, "Utf", 9999), 257);
    fclose(f);

    // A literal of many slices of multi-byte characters arrives whole.
    std::string accents;
    for (int i = 0; i < 12000; ++i) accents += "\xC3\xA9";
    // 24,000 bytes of UTF-8, with twice that as room for the platform's form; both lengths fit the
    // WORD that OSTranslate takes.
    std::vector<char> long_lmbcs(accents.size() * 2);
    n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, accents.data(), WORD(accents.size()), long_lmbcs.data(),
                    WORD(long_lmbcs.size()));
    session->CopyToCachedStuff(n, "Long", long_lmbcs.data(), 0);
    f = tmpfile();
    EXPECT_EQ(ExportFromCacheTranslated(session.get(), note, f, "Long", NLS_CS_UTF8), 0);
    // A slice that ended inside a character would spoil it, so the text is compared whole.
    EXPECT_EQ(ReadStream(f), accents);
    fclose(f);
}

TEST_F(Attachments, DocumentImportAndExportAreUnavailable) {
    LogCapture log;
    writer_context writer{};
    // The session is all that is set in the writer here.
    writer.session = session.get();
    EXPECT_EQ(ImportFile(&writer, "a.doc", ""), 257);
    EXPECT_EQ(ExportFile(session.get(), "a.doc", ""), 257);
    EXPECT_EQ(log.with("Import functionality unavailable in Linux version").size(), 1u);
    EXPECT_EQ(log.with("Export functionality unavailable in Linux version").size(), 1u);
}

TEST_F(Attachments, TheChainListsUserAttachmentsAndDropsEmptyOnes) {
    char lmbcs[64];
    // Sixteen bytes of UTF-8, two for each accented letter; the NUL is added by hand on the next
    // line.
    WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, "r\xC3\xA9sum\xC3\xA9.002.pdf", 16, lmbcs, sizeof lmbcs - 1);
    lmbcs[n] = '\0';
    Attach("mime1.htm", "<p>");
    Attach("~tmp0", "");
    Attach("photo.001.jpg", "jpg");
    Attach(lmbcs, "pdf");
    Attach("notes.12.txt", "txt");

    attachment_info *chain = nullptr;
    ASSERT_EQ(CreateAttachmentChain(session.get(), note, NLS_CS_UTF8, &chain, 1), 0);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->stored_name, "photo.001.jpg");
    // A part of three digits before the extension is a copy number and is left out of the name
    // shown, while the stored name keeps it for look-ups.
    EXPECT_EQ(chain->display_name, "photo.jpg");
    EXPECT_EQ(chain->display_name_converted, "photo.jpg");
    EXPECT_EQ(chain->flag, 0u);
    ASSERT_NE(chain->next, nullptr);
    EXPECT_EQ(chain->next->stored_name, lmbcs);
    // The converted fields hold the names in the character set asked for, here UTF-8; the plain
    // ones stay in the platform's.
    EXPECT_EQ(chain->next->stored_name_converted, "r\xC3\xA9sum\xC3\xA9.002.pdf");
    EXPECT_EQ(chain->next->display_name_converted, "r\xC3\xA9sum\xC3\xA9.pdf");
    ASSERT_NE(chain->next->next, nullptr);
    EXPECT_EQ(chain->next->next->display_name, "notes.12.txt");  // two digits are not a copy number
    EXPECT_EQ(chain->next->next->next, nullptr);
    FreeAttachmentChain(chain);
    // Making the chain has removed the empty "~tmp0" from the note itself. "mime1.htm" is only
    // left out of the list.
    EXPECT_EQ(Names(), (std::vector<std::string>{"mime1.htm", "photo.001.jpg", lmbcs, "notes.12.txt"}));

    // With the last argument 0 the display names stay empty, and only the stored names can be
    // used.
    ASSERT_EQ(CreateAttachmentChain(session.get(), note, NLS_CS_UTF8, &chain, 0), 0);
    EXPECT_EQ(chain->display_name, "");
    EXPECT_EQ(chain->display_name_converted, "");
    FreeAttachmentChain(chain);
    EXPECT_EQ(CreateAttachmentChain(session.get(), note, NLS_CS_UTF8, nullptr, 0), 257);

    NOTEHANDLE empty = 0;
    ASSERT_EQ(NSFNoteCreate(db, &empty), NOERROR);
    // A pointer that is not null beforehand, to see that a note without attachments sets it to
    // null, which callers need in order to end their walk.
    chain = reinterpret_cast<attachment_info *>(1);
    EXPECT_EQ(CreateAttachmentChain(session.get(), empty, NLS_CS_UTF8, &chain, 1), 0);
    EXPECT_EQ(chain, nullptr);
    NSFNoteClose(empty);
}
