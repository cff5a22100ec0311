// The files a MIME mail's conversion for an HTML export writes into a folder (its inline
// attachments and its cid images) are put under their names only when whole, and never over
// a file there: a write cut at any byte, as a full disk or a kill, leaves the user's file at
// the first name as it was and no cut file under any name; the full disk fails the
// conversion by its cause. The next conversion clears what a kill left and writes each file
// whole under the names a conversion without a cut gives. Within an export's set of files
// (a page and what it shows) the files go into place with the page, and a cut one fails it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "mime_fixture.h"
#include "support/cut_writes.h"
#include "support/descriptor_limit.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/output_files/whole_file.h"

namespace {

namespace fs = std::filesystem;

constexpr DWORD kPart = MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS;

// A mail whose conversion writes one file that can be cut: the user's file stands at that
// file's first name, so the conversion writes it under another (an attachment numbered, an
// image of a second content id).
struct Mail {
    const char *what;
    std::string html;
    std::vector<std::pair<std::string, std::string>> parts;  // headers, body
    std::string users;                                       // the name of the user's file
    size_t size;                                             // bytes of the file to cut
};

const std::string kPdf = "%PDF-1.4\n" + std::string(2991, 'p');
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(3992, 'i');

const Mail kMails[] = {
    {"attachment",
     "<p>see the report</p>",
     {{"Content-Type: application/pdf; name=\"report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
       "Content-Disposition: inline; filename=\"report.pdf\"\r\n\r\n",
       Base64Lines(kPdf)}},
     "report.pdf",
     kPdf.size()},
    {"image",
     "<p><img src=\"cid:one\" alt=\"1\"><img src=\"cid:two\" alt=\"2\"></p>",
     {{"Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <one>\r\n\r\n", Base64Lines(kPng)},
      {"Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <two>\r\n\r\n", Base64Lines(kPng)}},
     "one.png",
     kPng.size()},
};

class MimeInlineFiles : public MimeNoteTest {
protected:
    void TearDown() override {
        delete item;
        MimeNoteTest::TearDown();
    }
    // The mail's body anew, and an item bound to it.
    void Body(const Mail &mail) {
        delete item;
        item = nullptr;
        NSFItemDelete(note, "Body", 4);
        AddPart(MIME_PART_HAS_HEADERS, MIME_PART_PROLOG, "", "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n",
                "");
        AddPart(kPart, MIME_PART_BODY, "--r\r\n", "Content-Type: text/html; charset=utf-8\r\n\r\n", mail.html);
        for (const auto &[headers, body] : mail.parts) AddPart(kPart, MIME_PART_BODY, "--r\r\n", headers, body);
        item = new TavixRTItem(session.get());
        ASSERT_EQ(item->ConnectMimeBackend(note, "Body", 0, nullptr), NOERROR);
    }
    // The folder anew, holding the user's file.
    std::string Folder(const Mail &mail) {
        const std::string folder = env.path("out");
        fs::remove_all(folder);
        fs::create_directories(folder);
        zvtest::WriteFile(folder + "/" + mail.users, "the user's file");
        return folder;
    }
    // Converts the body into the folder, inside a page's set of files when inSet; the
    // conversion's status, or -1 when the page was put in place after a failed conversion
    // or not put in place after a whole one.
    long Convert(const std::string &folder, bool inSet) {
        if (!inSet) return item->ConvertCIDToDisk((folder + "/").c_str(), nullptr);
        zvfiles::WholeFile page;  // empty: only its files can fail it
        if (page.Begin(folder + "/page.htm") != 0) return -1;
        STATUS status;
        {
            zvfiles::SideFiles::Scope scope(&page.Beside());
            status = item->ConvertCIDToDisk((folder + "/").c_str(), nullptr);
        }
        const int committed = page.Commit();
        return (status == NOERROR) == (committed == 0) ? status : -1;
    }

    TavixRTItem *item = nullptr;
};

TEST_F(MimeInlineFiles, AFileCutAtAnyByteLeavesNoCutFileAndTheNextConversionWritesItWhole) {
    for (const Mail &mail : kMails) {
        for (const bool inSet : {false, true}) {
            SCOPED_TRACE(std::string(mail.what) + (inSet ? ", in a page's set" : ", alone"));
            // What a conversion without a cut leaves.
            Body(mail);
            std::string folder = Folder(mail);
            ASSERT_EQ(Convert(folder, inSet), NOERROR);
            const std::map<std::string, std::string> whole = zvtest::FolderContents(folder);
            ASSERT_EQ(whole.size(), inSet ? 3u : 2u) << ::testing::PrintToString(whole);
            ASSERT_EQ(whole.at(mail.users), "the user's file");

            zvtest::ForEachCut(mail.size, [&](const zvtest::Cut &cut) {
                Body(mail);
                folder = Folder(mail);
                zvtest::RunCut(cut, [&] { return Convert(folder, inSet); }, ERR_SYSTEM + EFBIG);
                const std::map<std::string, std::string> left = zvtest::VisibleContents(folder);
                EXPECT_EQ(left, (std::map<std::string, std::string>{{mail.users, "the user's file"}}));
                if (!cut.killed) {
                    EXPECT_FALSE(zvtest::HasLeftovers(folder));
                }
                // The next conversion clears what was left and writes the file whole.
                ASSERT_EQ(Convert(folder, inSet), NOERROR);
                EXPECT_EQ(zvtest::FolderContents(folder), whole);
            });
        }
    }
}

// A file the system does not let be made (here: no descriptor left) fails the conversion by
// its cause: an attachment does not go into the note instead, as one whose name no file can
// take does, and the part names no file of it.
TEST_F(MimeInlineFiles, AFileTheSystemDoesNotLetBeMadeFailsTheConversion) {
    for (const Mail &mail : kMails) {
        SCOPED_TRACE(mail.what);
        Body(mail);
        const std::string folder = Folder(mail);
        STATUS status;
        {
            zvtest::NoFreeDescriptor none;
            status = item->ConvertCIDToDisk((folder + "/").c_str(), nullptr);
        }
        EXPECT_EQ(status, ERR_SYSTEM + EMFILE);
        EXPECT_EQ(zvtest::FolderContents(folder), (std::map<std::string, std::string>{{mail.users, "the user's file"}}));
        char name[] = "report.pdf";
        if (mail.users == name) {
            EXPECT_EQ(FileAttachmentExistsFromInternal(note, name, 0, 0), 0);
        }
    }
}

}  // namespace
