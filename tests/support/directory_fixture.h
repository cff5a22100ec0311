// Documents of the directory (names.nsf in the data directory) for tests of look-ups.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "zvp/types.h"

namespace zvtest {

// An item of a directory document: one value is written as text, several as a text list.
using DirItem = std::pair<std::string, std::vector<std::string>>;

class DirectoryFixture {
public:
    // Creates names.nsf in the current data directory when it is missing, and opens it.
    DirectoryFixture();
    ~DirectoryFixture();
    DirectoryFixture(const DirectoryFixture &) = delete;
    DirectoryFixture &operator=(const DirectoryFixture &) = delete;

    // Saves a document with the item Form and the given items; returns its note id.
    NOTEID Add(const std::string &form, const std::vector<DirItem> &items);

    NOTEID AddPerson(const std::vector<std::string> &fullNames, const std::string &internetAddress,
                     const std::vector<std::string> &shortNames = {});
    NOTEID AddGroup(const std::string &listName, const std::vector<std::string> &members,
                    const std::string &internetAddress = "");
    NOTEID AddServer(const std::string &serverName, const std::string &smtpHostDomain);

    DBHANDLE db() const { return db_; }

private:
    DBHANDLE db_ = 0;
};

}  // namespace zvtest
