// The process's index of the directory (names.nsf): the Person, Group and Server documents
// and the names each is found by. Each look-up brings it up to date from the notes saved or
// deleted since the previous one, so that a look-up reads only the documents it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "zvp/types.h"

namespace zvp {

enum class DirKind : uint8_t { None, Person, Group, Server };

struct DirMatch {
    NOTEID id = 0;
    DirKind kind = DirKind::None;
};

// For each name, the directory documents found by it (compared without regard to case),
// in ascending note id. A person is found by a FullName value as stored, abbreviated or as
// its common name, by a ShortName value or by its InternetAddress; a group by its ListName;
// a server by its ServerName in the three forms of a FullName.
STATUS FindDirectoryNames(DBHANDLE hDirectory, const std::vector<std::string_view> &names,
                          std::vector<std::vector<DirMatch>> *out);

// The texts of a stored text or text-list value given without its type word; empty for
// other types. Entries that would run past the value are left out.
std::vector<std::string_view> TextValues(WORD type, const uint8_t *value, size_t len);

}  // namespace zvp
