/*
 * Fills a directory database, names.nsf, with the person, group and server entries that tests look
 * up. The typed methods gather an entry's items and hand them to Add, which writes and saves one
 * note and returns its id. Failures are reported with EXPECT, as ASSERT cannot be used in a
 * constructor or in a function that returns a value.
 */
#include "support/directory_fixture.h"

#include <gtest/gtest.h>

#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"

namespace zvtest {

DirectoryFixture::DirectoryFixture() {
    // An existing database is opened and added to, so entries from an earlier fixture in the same
    // place remain.
    if (NSFDbOpen("names.nsf", &db_) != 0) {
        EXPECT_EQ(NSFDbCreate("names.nsf"), 0);
        EXPECT_EQ(NSFDbOpen("names.nsf", &db_), 0);
    }
}

DirectoryFixture::~DirectoryFixture() {
    if (db_) NSFDbClose(db_);
}

NOTEID DirectoryFixture::Add(const std::string &form, const std::vector<DirItem> &items) {
    NOTEHANDLE note = 0;
    EXPECT_EQ(NSFNoteCreate(db_, &note), 0);
    EXPECT_EQ(NSFItemSetText(note, "Form", form.data(), static_cast<WORD>(form.size())), 0);
    for (const DirItem &item : items) {
        // One value makes a plain text item and several make a text list, built entry by entry. An
        // item with no values is not written at all.
        if (item.second.size() == 1) {
            const std::string &v = item.second.front();
            EXPECT_EQ(NSFItemSetText(note, item.first.c_str(), v.data(), static_cast<WORD>(v.size())), 0);
            continue;
        }
        for (const std::string &v : item.second)
            EXPECT_EQ(NSFItemAppendTextList(note, item.first.c_str(), v.data(), static_cast<WORD>(v.size()), TRUE),
                      0);
    }
    EXPECT_EQ(NSFNoteUpdate(note, 0), 0);
    // The id is read after the save and before the close, while the handle can still be used.
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    return id;
}

NOTEID DirectoryFixture::AddPerson(const std::vector<std::string> &fullNames, const std::string &internetAddress,
                                   const std::vector<std::string> &shortNames) {
    // A single full name is stored as text, two or more as a list.
    std::vector<DirItem> items{{"FullName", fullNames}};
    if (!internetAddress.empty()) items.push_back({"InternetAddress", {internetAddress}});
    if (!shortNames.empty()) items.push_back({"ShortName", shortNames});
    return Add("Person", items);
}

NOTEID DirectoryFixture::AddGroup(const std::string &listName, const std::vector<std::string> &members,
                                  const std::string &internetAddress) {
    std::vector<DirItem> items{{"ListName", {listName}}};
    // Empty optional arguments leave their item out, so a test can have a group without members or
    // address.
    if (!members.empty()) items.push_back({"Members", members});
    if (!internetAddress.empty()) items.push_back({"InternetAddress", {internetAddress}});
    return Add("Group", items);
}

NOTEID DirectoryFixture::AddServer(const std::string &serverName, const std::string &smtpHostDomain) {
    std::vector<DirItem> items{{"ServerName", {serverName}}};
    // Without a host domain the entry carries the server's name alone.
    if (!smtpHostDomain.empty()) items.push_back({"SMTPFullHostDomain", {smtpHostDomain}});
    return Add("Server", items);
}

}  // namespace zvtest
