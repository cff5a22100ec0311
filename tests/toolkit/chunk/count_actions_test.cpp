// The count, digest, part-list, popup and cell-margin actions, and the zip actions that
// put a chunk's image and attached files into an archive.
#include <map>
#include <string>

#include "support/scratch_env.h"
#include "text_fixture.h"
#include "toolkit/chunk/row_sort.h"
#include "toolkit/encode/md5.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/session/log_capture.h"
#include "zvp/object.h"

using texttest::TextTest;
using zvtest::RecordBuilder;

namespace {

// Runs single action codes over a bound body through AlterRichText and checks what they leave
// behind. Results do not come back as return values: counts arrive in session->priv, texts and
// digests in the session's text buffer, part entries in the chunk's priv, and zip output in an
// archive handed over by address. The first fixture wraps the count and digest calls; the second
// owns an archive that has to be started before an action writes to it and stopped before its
// entries can be read back. The numbers below are the codes passed as the first argument.
enum : WORD {
    kPartList = 2,
    kPopupData = 5,
    kSetPopupData = 6,
    kCellMargins = 35,
    kImageToZip = 73,
    kAttachmentsToZip = 76,
    kStatistics = 77,
    kTextMD5 = 80,
    kRichTextMD5 = 81,
    kTextLength = 82,
    kBytes = 83,
};

// Hides the two ways a result is fetched after a call: a number from session->priv, or a text from
// the session buffer.
class Counts : public TextTest {
protected:
    // Clears stat_first before the call, so a count left by an earlier call cannot pass as this
    // one's. An action that writes no count therefore reads as 0. For kStatistics, p1 selects what
    // is counted.
    DWORD Statistic(WORD code, DWORD p1 = 0, DWORD p2 = 0) {
        session->priv->stat_first = 0;
        EXPECT_EQ(item->default_chunk->AlterRichText(code, p1, p2, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
        return session->priv->stat_first;
    }
    std::string Digest(WORD code) {
        EXPECT_EQ(item->default_chunk->AlterRichText(code, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), 0);
        // Built from text_length and not from a terminator, so the result is exactly as long as
        // the action reported.
        return std::string(session->text_buffer, session->text_length);
    }
};

TEST_F(Counts, TextStatisticsCountEachRecordByItself) {
    RecordBuilder b;
    // "\x10\x01\x41" is one multi-byte character in the platform's character set.
    b.PabDefinition(1).PabReference(1).Text("hello").Text("world").Text("abc").Text("de").Text("ab cd, 12").Text(
        "\x10\x01\x41z");
    Bind(b);
    // Selector 1 counts bytes, 28 in total. The last text gives 4: three bytes of the multi-byte
    // character and the z.
    EXPECT_EQ(Statistic(kStatistics, 1), 5u + 5 + 3 + 2 + 9 + 4);
    // "abc" "de": a word split in two counts twice; bytes of a multi-byte character are bytes.
    EXPECT_EQ(Statistic(kStatistics, 3), 1u + 1 + 1 + 1 + 3 + 1);
    // Selector 2 counts characters, so the last text gives 2 instead of 4 and the total drops from
    // 28 to 26.
    EXPECT_EQ(Statistic(kStatistics, 2), 5u + 5 + 3 + 2 + 9 + 2);
    EXPECT_EQ(Statistic(kStatistics, 4), 0u);
    // Agrees with selector 1 of the statistics: 28 bytes, without a selector of its own.
    EXPECT_EQ(Statistic(kTextLength), 28u);
    const DWORD bytes = Statistic(kBytes), richText = Statistic(kBytes, 0, 1);
    EXPECT_EQ(bytes, richText + 72);  // the paragraph definition is left out of the second
}

TEST_F(Counts, TheRichTextDigestIgnoresParagraphNumbering) {
    // Builds the same two paragraphs under any pair of paragraph numbers, so that two bodies
    // differ in nothing but the numbering.
    const auto body = [](WORD first, WORD second) {
        RecordBuilder b;
        CDPABHIDE hide{};
        // The hide record names its paragraph by number as well, so it has to follow the second
        // number. With a fixed value here the two bodies would differ in more than a consistent
        // renumbering.
        hide.PABID = second;
        b.PabDefinition(first).PabReference(first).Text("one").Paragraph();
        b.PabDefinition(second).Add(SIG_CD_PABHIDE, hide, std::string(9000, 'f')).PabReference(second).Text("two");
        return b;
    };
    Bind(body(1, 2));
    const std::string rich = Digest(kRichTextMD5), text = Digest(kTextMD5);
    // An MD5 value is 16 bytes, written here as 32 hexadecimal digits.
    EXPECT_EQ(rich.size(), 32u);
    Rebind(body(7, 9));
    EXPECT_EQ(Digest(kRichTextMD5), rich);
    EXPECT_EQ(Digest(kTextMD5), text);
    char expected[MD5_TEXT_SIZE];
    // The text digest is the MD5 of the text runs joined directly: "one" and "two" give the six
    // bytes "onetwo", with nothing added for the paragraph between them.
    ASSERT_EQ(MD5HashFromBuffer("onetwo", 6, expected), NOERROR);
    EXPECT_EQ(text, expected);
    RecordBuilder bold = body(1, 2);
    // An empty bold run adds a record but no characters, so the rich text digest has to change
    // while the text digest stays the same.
    bold.Text("", FONT_MAKE(FONT_FACE_SANS, FONT_ATTRIB_BOLD, 0, 10));
    Rebind(bold);
    EXPECT_NE(Digest(kRichTextMD5), rich);
    EXPECT_EQ(Digest(kTextMD5), text);
}

TEST_F(Counts, ThePartListGivesEachPartItsRecordsAndSortText) {
    RecordBuilder b;
    // Records count from 1: definition 1, reference 2, "a" 3, the bar "Title" 4, "b" 5. That gives
    // the first values 3 and 5 below; the bar titles do not become parts.
    b.PabDefinition(1).PabReference(1).Text("a").Bar("Title").Text("b").Paragraph().Bar("Other");
    Bind(b);
    TavixRTChunk *chunk = item->DefineChunk("Text *");
    ASSERT_EQ(chunk->AlterRichText(kPartList, 0, 0, 0, 0, nullptr, "TEXT", nullptr, nullptr), 0);
    // Has to stop the test on a mismatch, because the entries are indexed right after it.
    ASSERT_EQ(chunk->priv->sort_count, 2);
    EXPECT_STREQ(chunk->priv->sort_entries[0].text, "a");
    EXPECT_EQ(chunk->priv->sort_entries[0].first, 3u);
    EXPECT_STREQ(chunk->priv->sort_entries[1].text, "b");
    EXPECT_EQ(chunk->priv->sort_entries[1].first, 5u);
    // The entries were read through chunk->priv, so the chunk can go only after the last check.
    delete chunk;
}

TEST_F(Counts, PopupDataIsReadWithoutTrailingZerosAndReplacedToAnEvenLength) {
    RecordBuilder b;
    // The explicit length 5 keeps the two trailing zeros in the stored data; a plain literal would
    // end at "abc".
    b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_POPUP, 0, std::string("abc\0\0", 5)).Text("x").HotspotEnd();
    Bind(b);
    session->text_length = 0;
    // The popup text arrives in the session buffer. The helper is used here for its status check,
    // and the count it returns stays at 0.
    EXPECT_EQ(Statistic(kPopupData), 0u);
    EXPECT_EQ(std::string(session->text_buffer, session->text_length), "abc");
    // The third argument is the length of the new text. Five bytes replace the five stored ones,
    // so the record keeps its 21 bytes: 16 before the data and 5 of data.
    EXPECT_EQ(item->default_chunk->AlterRichText(kSetPopupData, 0, 5, 0, 0, "xyzvw", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Records()[0].data.size(), 21u);  // as long as it was: written in place
    EXPECT_EQ(item->default_chunk->AlterRichText(kSetPopupData, 0, 6, 0, 0, "longer", nullptr, nullptr, nullptr), 0);
    const auto popup = Records()[0];
    EXPECT_EQ(popup.data.size(), 22u);
    // The word at offset 12 holds the data length and the data starts at offset 16, so six
    // characters make 16 + 6 = 22 bytes.
    EXPECT_EQ(popup.Word(12), 6);
    EXPECT_EQ(std::string(popup.data.begin() + 16, popup.data.end()), "longer");
}

TEST_F(Counts, CellMarginsAreReadFromTheNamedCell) {
    RecordBuilder b;
    b.Text("x").TableBegin().TableCell(0, 0, 100, 200).Text("a").TableCell(0, 1, 300, 400).Text("b").TableEnd();
    Bind(b);
    _internal_SESS *s = session->priv;
    s->cell_margin_left = s->cell_margin_right = 0;
    // The numbers are first row, first column, last row, last column, counted from 1. So 1, 2, 1,
    // 2 names the single cell that the builder added as 0, 1, with margins 300 and 400.
    EXPECT_EQ(item->default_chunk->AlterRichText(kCellMargins, 1, 2, 1, 2, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(s->cell_margin_left, 300);
    EXPECT_EQ(s->cell_margin_right, 400);
    s->cell_margin_left = 0;
    // An empty range is not an error: the status is still 0 and the margin keeps the value set
    // just before.
    EXPECT_EQ(item->default_chunk->AlterRichText(kCellMargins, 2, 1, 1, 1, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(s->cell_margin_left, 0);  // first row after last: nothing read
}

// Gives a test a started archive and reads it back by entry name. Reading finishes the archive, so
// a test that wants to write again has to start it anew.
class ZipActions : public TextTest {
protected:
    void SetUp() override {
        TextTest::SetUp();
        ASSERT_EQ(TavixStartZip(&archive, 0, nullptr), 0);
    }
    void TearDown() override {
        // Runs before the base class takes its part down, because the archive was made with the
        // session. After Entries() this is a second stop of the same archive.
        TavixStopZip(&archive);
        TextTest::TearDown();
    }
    // The entries of the finished archive: name and bytes.
    std::map<std::string, std::string> Entries() {
        // The archive has to be finished before it can be opened for reading.
        TavixStopZip(&archive);
        std::map<std::string, std::string> out;
        EXPECT_EQ(TavixStartUnzip(&archive), 0);
        for (zip_item_storage *e = TavixCreateZipItemStorage(&archive, 0); e; e = e->next) {
            EXPECT_EQ(TavixUnzipFile(&archive, e, 0, 1), 0);
            // Copied by length, so zero bytes inside an entry survive, and copied before the unzip
            // is stopped.
            out[e->name] = std::string(reinterpret_cast<const char *>(e->data), e->length);
        }
        TavixStopUnzip(&archive);
        return out;
    }
    STATUS Send(WORD code, const char *text) {
        // The code goes in twice, as the action and as its first number. The archive travels as a
        // casted address in a text parameter, so the action must be one that takes a zipstorage
        // there. The text is the entry name for an image and the folder for attachments.
        return item->default_chunk->AlterRichText(code, code, 0, 0, 0, text, reinterpret_cast<const char *>(&archive),
                                                  nullptr, nullptr);
    }
    // Uses the session of the base class, which is constructed before this member and destroyed
    // after it.
    zipstorage archive{session.get()};
};

TEST_F(ZipActions, TheFirstImageIsOneEntryOfItsSegmentData) {
    zvtest::Bytes gif = zvtest::TinyGif();
    while (gif.size() < 25000) gif.insert(gif.end(), zvtest::TinyGif().begin(), zvtest::TinyGif().end());
    RecordBuilder b;
    // The second, small image is there to show that the action stops after the first one.
    b.Text("x").Image(gif, 1, 1).Image(zvtest::TinyGif(), 1, 1);
    Bind(b);
    EXPECT_EQ(Send(kImageToZip, "image.gif"), 0);
    const auto entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.at("image.gif"), std::string(gif.begin(), gif.end()));
}

TEST_F(ZipActions, NoImageAddsNothingAndAFailingWriteIsReported) {
    RecordBuilder b;
    b.Text("no image");
    Bind(b);
    // A chunk without an image counts as success, so a caller cannot tell from the status that
    // nothing was added.
    EXPECT_EQ(Send(kImageToZip, "image.gif"), 0);
    EXPECT_EQ(archive.entries, nullptr);  // no entry was begun

    RecordBuilder image;
    image.Text("x").Image(zvtest::TinyGif(), 1, 1);
    Rebind(image);
    zipstorage closed(session.get());  // never started: nothing can be written to it
    LogCapture log;
    // Called directly because Send() passes the fixture's own archive, which is open.
    EXPECT_EQ(item->default_chunk->AlterRichText(kImageToZip, kImageToZip, 0, 0, 0, "image.gif",
                                                 reinterpret_cast<const char *>(&closed), nullptr, nullptr),
              257);
    EXPECT_EQ(log.with("Unable to add an image to the archive entry image.gif").size(), 1u);
}

TEST_F(ZipActions, AttachedFilesAreWrittenUnderTheFolderAndAMissingOneIsReported) {
    zvtest::WriteFile(env.path("a.bin"), "first file");
    // One file on disk is attached under two names, so both entries must carry the same bytes.
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, env.path("a.bin").c_str(), "a.txt", 0), NOERROR);
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, env.path("a.bin").c_str(), "ATT1", 0), NOERROR);
    RecordBuilder b;
    // The hotspot data is two zero-terminated names: the name the attachment is stored under, then
    // the name of the original file.
    b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, std::string("a.txt\0a.txt\0", 12))
        .HotspotEnd()
        .HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, std::string("ATT1\0Report.PDF\0", 17))
        .HotspotEnd();
    Bind(b);
    // The folder is given with a trailing backslash, yet the entries read "docs/..." with a single
    // forward slash. The second call gives no separator and gets the same result.
    EXPECT_EQ(Send(kAttachmentsToZip, "docs\\"), 0);
    auto entries = Entries();
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries["docs/a.txt"], "first file");
    // "ATT1" has no extension, so the entry takes the one from the second name, "Report.PDF".
    EXPECT_EQ(entries["docs/ATT1.PDF"], "first file");

    RecordBuilder missing;
    missing.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, std::string("gone.txt\0", 9))
        .HotspotEnd()
        .HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, std::string("a.txt\0", 6))
        .HotspotEnd();
    Rebind(missing);
    // Entries() stopped the archive, so it is started again before the second call writes to it.
    ASSERT_EQ(TavixStartZip(&archive, 0, nullptr), 0);
    LogCapture log;
    EXPECT_NE(Send(kAttachmentsToZip, "docs"), 0);
    EXPECT_EQ(log.with("gone.txt").size(), 1u);
    entries = Entries();
    EXPECT_EQ(entries.size(), 1u);  // the other file is written all the same
    EXPECT_EQ(entries["docs/a.txt"], "first file");
}

TEST_F(ZipActions, AttachedFilesStayInTheFolderAndAreWrittenOnce) {
    zvtest::WriteFile(env.path("a.bin"), "first file");
    for (const char *name : {"a.txt", "../up.txt", "/root.txt"})
        ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, env.path("a.bin").c_str(), name, 0), NOERROR);
    RecordBuilder b;
    // The second pair differs from the first only in the case of its second name; both point to
    // the attachment a.txt, which must give one entry.
    for (const char *names : {"a.txt\0a.txt\0", "a.txt\0A.TXT\0", "../up.txt\0up.txt\0", "/root.txt\0root.txt\0"}) {
        // The literals hold inner zeros, so the length is worked out: first name, second name and
        // two terminators. For the first pair that is 5 + 5 + 2 = 12, for the third 9 + 6 + 2 =
        // 17.
        const std::string data(names, std::strlen(names) + std::strlen(names + std::strlen(names) + 1) + 2);
        b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, data).HotspotEnd();
    }
    Bind(b);
    EXPECT_EQ(Send(kAttachmentsToZip, "docs"), 0);
    const auto entries = Entries();
    // Names of paths keep their last name, inside the folder; a.txt once.
    ASSERT_EQ(entries.size(), 3u);
    for (const char *entry : {"docs/a.txt", "docs/up.txt", "docs/root.txt"})
        EXPECT_EQ(entries.count(entry), 1u) << entry;
}

// Two attachments stored under one name, each shown by a hotspot: both are written with
// their own bytes, the second as "same-2.txt"; a third hotspot of the name adds nothing.
TEST_F(ZipActions, SameNamedFilesAreEachWrittenUnderANameOfTheirOwn) {
    for (const char *content : {"first file", "second file"}) {
        // The same scratch file is overwritten for the second turn, so the first attachment must
        // have taken its bytes when it was attached.
        zvtest::WriteFile(env.path("a.bin"), content);
        ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, env.path("a.bin").c_str(), "same.txt", 0), NOERROR);
    }
    RecordBuilder b;
    // Three hotspots meet two attachments, which leaves the third with nothing new to write.
    for (int i = 0; i < 3; ++i)
        b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, std::string("same.txt\0", 9)).HotspotEnd();
    Bind(b);
    EXPECT_EQ(Send(kAttachmentsToZip, "docs"), 0);
    const auto entries = Entries();
    EXPECT_EQ(entries.size(), 2u);
    // The attachments are taken in the order they were added: the first keeps the plain name and
    // the later one gets the number.
    EXPECT_EQ(entries.at("docs/same.txt"), "first file");
    EXPECT_EQ(entries.at("docs/same-2.txt"), "second file");
}

}  // namespace
