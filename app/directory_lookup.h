/* Directory look-ups of the application: one name in the "$Users" name space of the local
 * directory with the items asked for, a walk over its matches, and the guard that keeps the
 * expansion of nested groups finite. */
#ifndef ZV_APP_DIRECTORY_LOOKUP_H
#define ZV_APP_DIRECTORY_LOOKUP_H

#include <string>
#include <vector>

#include "zvp/types.h"

/* Deepest group nesting followed when groups are expanded. */
#define ZV_GROUP_DEPTH_MAX 16

/* The look-up of one name. items holds itemCount names, each ended by a NUL. */
class ZVDirectoryLookup {
public:
    ZVDirectoryLookup(const char *name, WORD itemCount, const char *items);
    ~ZVDirectoryLookup();
    ZVDirectoryLookup(const ZVDirectoryLookup &) = delete;
    ZVDirectoryLookup &operator=(const ZVDirectoryLookup &) = delete;

    /* The platform's status of the look-up; 0 also when nothing matched. */
    STATUS status() const { return status_; }
    /* Number of matches of the name. */
    WORD matches() const { return matches_; }
    /* The first match (previous NULL) or the one after previous; NULL after the last. Read
     * its values with NAMEGetTextItem2 by the position of the item in items. */
    void *Next(void *previous) const;

private:
    STATUS status_ = 0;
    DHANDLE buffer_ = 0;
    void *lookup_ = nullptr;
    void *entry_ = nullptr;
    WORD matches_ = 0;
};

/* The groups one expansion has entered, compared without regard to case. */
class ZVGroupGuard {
public:
    /* True, and the name recorded, when the name was not entered before and depth is at most
     * ZV_GROUP_DEPTH_MAX; false otherwise, so that a group that contains itself ends. */
    bool Enter(const std::string &name, int depth);
    /* Forgets every name, for the next expansion. */
    void Reset() { seen_.clear(); }

private:
    std::vector<std::string> seen_;
};

#endif
