/* A note's attachments by stored name, gathered by one walk over its "$FILE" items, for
 * callers that look up many attachments of a note whose items stay as they are meanwhile
 * (a look-up by FindAttachmentItem walks the items from the first every time). */
#ifndef ZV_TOOLKIT_ENCODE_ATTACHMENT_INDEX_H
#define ZV_TOOLKIT_ENCODE_ATTACHMENT_INDEX_H

#include <string>
#include <string_view>
#include <unordered_map>

#include "zvp/object.h"
#include "zvp/types.h"

class AttachmentIndex {
public:
    explicit AttachmentIndex(NOTEHANDLE note);
    AttachmentIndex(const AttachmentIndex &) = delete;
    AttachmentIndex &operator=(const AttachmentIndex &) = delete;

    /* As FindAttachmentItem answers: 0 and the first item whose stored name has the
     * length of the name and equals it without regard to case, with its file object;
     * else the status that ended the walk (546 after the last item). */
    STATUS Find(std::string_view name, BLOCKID *item, FILEOBJECT *object) const;

private:
    struct Entry {
        BLOCKID item;
        FILEOBJECT object;
    };
    std::unordered_map<std::string, Entry> byName_;  // keys: the names in ASCII lower case
    STATUS status_ = 0;
};

#endif
