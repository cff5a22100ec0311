// Directory look-ups in the "$Users" name space of the local directory, and the guard of
// group expansion.
#include "app/directory_lookup.h"

#include <algorithm>
#include <cstring>

#include "zvp/memory.h"
#include "zvp/names.h"

ZVDirectoryLookup::ZVDirectoryLookup(const char *name, WORD itemCount, const char *items) {
    // The name list is the name followed by its NUL; an absent name looks up "".
    std::string names(name ? name : "");
    names.push_back('\0');
    status_ = NAMELookup2(nullptr, 0, 1, "$Users", 1, names.c_str(), itemCount, items, &buffer_);
    if (status_ || !buffer_) return;
    lookup_ = OSLockObject(buffer_);
    if (lookup_) entry_ = NAMELocateNextName2(lookup_, nullptr, &matches_);
    if (!entry_) matches_ = 0;
}

ZVDirectoryLookup::~ZVDirectoryLookup() {
    if (!buffer_) return;
    if (lookup_) OSUnlockObject(buffer_);
    OSMemFree(buffer_);
}

void *ZVDirectoryLookup::Next(void *previous) const {
    return entry_ ? NAMELocateNextMatch2(lookup_, entry_, previous) : nullptr;
}

bool ZVGroupGuard::Enter(const std::string &name, int depth) {
    if (depth > ZV_GROUP_DEPTH_MAX) return false;
    std::string key(name);
    std::transform(key.begin(), key.end(), key.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    if (std::find(seen_.begin(), seen_.end(), key) != seen_.end()) return false;
    seen_.push_back(std::move(key));
    return true;
}
