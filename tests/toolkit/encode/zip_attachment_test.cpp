/*
 * Checks the traffic between zip archives and the file attachments of a note: saving an archive as
 * an attachment, reading one back, and turning attachments into archive entries. Each test gets a
 * new database and note in a scratch environment. Archive produces zip bytes in memory, Attach
 * puts content on the note, and Contents unzips a holder into a map so that results can be
 * compared by entry name. A holder has to be started and stopped for writing before its bytes are
 * used, and started again for reading.
 */
#include <gtest/gtest.h>
#include <unzip.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/scratch_env.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/session/log_capture.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace {

class ZipAttachments : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(NSFDbCreate("zip.nsf"), NOERROR);
        ASSERT_EQ(NSFDbOpen("zip.nsf", &db), NOERROR);
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
    }
    // Runs even when SetUp stopped at a failed ASSERT, so handles still 0 are skipped. The note is
    // closed before the database it belongs to.
    void TearDown() override {
        if (note) NSFNoteClose(note);
        if (db) NSFDbClose(db);
    }

    // A memory archive of the given entries (name, content).
    std::string Archive(const std::vector<std::pair<std::string, std::string>> &entries) {
        // The null path keeps the archive in memory. The bytes are copied out before z is
        // destroyed, and by length, because zip data contains NULs.
        zipstorage z(session.get());
        EXPECT_EQ(TavixStartZip(&z, 0, nullptr), 0);
        for (const auto &[name, content] : entries)
            EXPECT_EQ(TavixAddToZipFile(&z, name.c_str(), content.data(), DWORD(content.size()), 1, 1, 0), 0);
        TavixStopZip(&z);
        return std::string(reinterpret_cast<char *>(z.buffer), size_t(z.length));
    }

    // Entry name -> (content, compression method) of an archive held in z's buffer.
    std::map<std::string, std::pair<std::string, int>> Contents(zipstorage *z) {
        std::map<std::string, std::pair<std::string, int>> out;
        EXPECT_EQ(TavixStartUnzip(z), 0);
        TavixCreateZipItemStorage(z, 0);
        // The list exists only after the start and the listing call above. The file information is
        // asked for straight after each unzip because it describes the reader's current entry,
        // which the unzip has just selected.
        for (zip_item_storage *e = z->entries; e; e = e->next) {
            EXPECT_EQ(TavixUnzipFile(z, e, 0, 0), 0) << e->name;
            unz_file_info info;
            unzGetCurrentFileInfo(static_cast<unzFile>(z->unzip_handle), &info, nullptr, 0, nullptr, 0, nullptr, 0);
            // Data and length are copied while the holder still owns them, so the map stays usable
            // after the reader is stopped.
            out[e->name] = {std::string(reinterpret_cast<char *>(e->data), e->length), int(info.compression_method)};
        }
        TavixStopUnzip(z);
        return out;
    }

    // A failed ASSERT leaves only this helper, and the calling test goes on. The next call
    // overwrites attach.tmp, so the attachment must have its own copy of the content by the time
    // the attach returns.
    void Attach(const std::string &name, const std::string &content, WORD encoding = 0) {
        zvtest::WriteFile(env.path("attach.tmp"), content);
        ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, env.path("attach.tmp").c_str(), name.c_str(), encoding), NOERROR);
    }

    // Declared first and so destroyed last: the session ends while the scratch environment still
    // exists.
    zvtest::ScratchEnv env;
    std::unique_ptr<ZADLsiSession> session = std::make_unique<ZADLsiSession>();
    DBHANDLE db = 0;
    NOTEHANDLE note = 0;
};

}  // namespace

TEST_F(ZipAttachments, ArchiveSavedAsAttachmentReadsBack) {
    std::string bytes = Archive({{"index.html", "<p>hi</p>"}, {"images/a.gif", std::string(5000, 'g')}});
    zipstorage z(session.get());
    ASSERT_EQ(ReadZipFileFromBuffer(&z, bytes.data(), DWORD(bytes.size())), 0);
    ASSERT_EQ(SaveZipFileToAttachment(&z, db, note, "Package.zip"), 0);
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);

    BLOCKID item;
    FILEOBJECT object;
    ASSERT_EQ(FindAttachmentItem(note, "package.ZIP", 11, &item, &object), NOERROR);  // any case
    EXPECT_EQ(object.FileSize, bytes.size());
    // Ten of the eleven characters are not enough: a name must match whole.
    EXPECT_EQ(FindAttachmentItem(note, "package.zi", 10, &item, &object), ERR_ITEM_NOT_FOUND);

    zipstorage r(session.get());
    ASSERT_EQ(ReadZipFileFromAttachment(&r, note, "package.zip"), 0);
    EXPECT_EQ(r.length, bytes.size());
    // The object still has to hold what the first look-up filled in, although the failed one
    // received its address too.
    EXPECT_EQ(r.modified.Innards[0], object.FileModified.Innards[0]);
    EXPECT_EQ(r.modified.Innards[1], object.FileModified.Innards[1]);
    auto contents = Contents(&r);
    EXPECT_EQ(contents["index.html"].first, "<p>hi</p>");
    EXPECT_EQ(contents["images/a.gif"].first, std::string(5000, 'g'));

    EXPECT_EQ(ReadZipFileFromAttachment(&r, note, "other.zip"), ERR_ITEM_NOT_FOUND);
    EXPECT_EQ(ReadZipFileFromAttachment(&r, 0, "package.zip"), 257);
    // A holder that was never started has no archive to save and gets 257, unlike a finished disk
    // archive, which gets 0.
    zipstorage empty(session.get());
    EXPECT_EQ(SaveZipFileToAttachment(&empty, db, note, "none.zip"), 257);
}

TEST_F(ZipAttachments, CompressedAttachmentIsReadDecoded) {
    std::string bytes = Archive({{"a.txt", std::string(20000, 'a')}});
    // The attachment is encoded on top of the zip's own compression. If the read handed over the
    // encoded bytes, the archive would not open in Contents.
    Attach("packed.zip", bytes, COMPRESS_HUFF);
    zipstorage r(session.get());
    ASSERT_EQ(ReadZipFileFromAttachment(&r, note, "packed.zip"), 0);
    EXPECT_EQ(Contents(&r)["a.txt"].first, std::string(20000, 'a'));

    LogCapture log;
    // The injected error must come back unchanged from the read and leave one log line naming the
    // file and the note.
    ZVPTestFailExtract(1, ERR_TEST_HOOK);
    zipstorage failed(session.get());
    EXPECT_EQ(ReadZipFileFromAttachment(&failed, note, "packed.zip"), ERR_TEST_HOOK);
    ASSERT_EQ(log.with("Error reading attached file").size(), 1u);
    char unid[33];
    NoteUniversalIdText(note, unid);
    // This takes the first captured line of any kind, so the message must also be the first one
    // logged.
    EXPECT_NE(log.lines[0].find("ZuvoLinks Kalvex: Error reading attached file packed.zip in " + std::string(unid)),
              std::string::npos)
        << log.lines[0];
    // An empty id would let the search above succeed on the text before it, so its length is
    // checked as well.
    EXPECT_EQ(std::strlen(unid), 32u);
}

TEST_F(ZipAttachments, AttachmentsBecomeEntries) {
    Attach("Report.txt", std::string(3000, 'r'));
    Attach("inner.zip", Archive({{"x", "y"}}));
    zipstorage z(session.get());
    ASSERT_EQ(TavixStartZip(&z, 0, nullptr), 0);
    // With an empty entry name the entry takes the name asked for, "report.txt", not the attached
    // spelling "Report.txt". The final 0 keeps the attachment, and the 1 in the next call removes
    // it after the copy.
    EXPECT_EQ(ExtractFileToZip(note, "report.txt", "", &z, 0), 0);
    EXPECT_EQ(ExtractFileToZip(note, "inner.zip", "nested/inner.zip", &z, 1), 0);
    EXPECT_EQ(ExtractFileToZip(note, "missing.txt", nullptr, &z, 0), ERR_ITEM_NOT_FOUND);
    TavixStopZip(&z);

    auto contents = Contents(&z);
    // Two entries also prove that the missing attachment added none. The count is asserted first
    // because indexing the map below would create an absent name.
    ASSERT_EQ(contents.size(), 2u);
    EXPECT_EQ(contents["report.txt"].first, std::string(3000, 'r'));
    EXPECT_EQ(contents["report.txt"].second, 8);       // deflated
    EXPECT_EQ(contents["nested/inner.zip"].second, 0);  // an archive is stored as it is
    // The removed attachment is gone, the other stays.
    EXPECT_EQ(FindAttachmentItem(note, "inner.zip", 9, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
    EXPECT_EQ(FindAttachmentItem(note, "report.txt", 10, nullptr, nullptr), NOERROR);
}

TEST_F(ZipAttachments, DiskArchiveNeedsNoAttachment) {
    zipstorage z(session.get());
    ASSERT_EQ(TavixStartZip(&z, 0, env.path("d.zip").c_str()), 0);
    TavixStopZip(&z);
    // The archive is already in its own file, so saving succeeds and attaches nothing, as the
    // look-up below confirms.
    EXPECT_EQ(SaveZipFileToAttachment(&z, db, note, "d.zip"), 0);
    EXPECT_EQ(FindAttachmentItem(note, "d.zip", 5, nullptr, nullptr), ERR_ITEM_NOT_FOUND);
}
