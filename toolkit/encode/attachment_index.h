/* A note's attachments by stored name, gathered by one walk over its "$FILE" items, for
 * callers that look up many attachments of a note whose items stay as they are meanwhile
 * (a look-up by FindAttachmentItem walks the items from the first every time). A note may
 * hold several attachments of one name: each is reached by its number among them, and
 * goes out under a name of its own (NumberedFileName). */
#ifndef ZV_TOOLKIT_ENCODE_ATTACHMENT_INDEX_H
#define ZV_TOOLKIT_ENCODE_ATTACHMENT_INDEX_H

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zvp/object.h"
#include "zvp/types.h"

class AttachmentIndex {
public:
    explicit AttachmentIndex(NOTEHANDLE note);
    AttachmentIndex(const AttachmentIndex &) = delete;
    AttachmentIndex &operator=(const AttachmentIndex &) = delete;

    /* As FindAttachmentItem answers: 0 and the first item whose stored name is the name,
     * or else the first that equals it without regard to case, with its file object; else
     * the status that ended the walk (546 after the last item). */
    STATUS Find(std::string_view name, BLOCKID *item, FILEOBJECT *object) const { return Find(name, 1, item, object); }
    /* The number-th of the items alike but for case, in item order (the number each of a
     * note's attachments of one name takes: AttachmentMarks); the first as Find(name) finds
     * it. The walk's status when the note holds fewer. */
    STATUS Find(std::string_view name, unsigned number, BLOCKID *item, FILEOBJECT *object) const;

private:
    struct Entry {
        BLOCKID item;
        FILEOBJECT object;
        std::string name;  // as stored
    };
    std::unordered_map<std::string, std::vector<Entry>> byName_;  // keys: the names in ASCII lower case
    STATUS status_ = 0;
};

/* Stored names (LMBCS) compared as FindAttachmentItem compares them: the letters of one
 * byte (ASCII) without regard to case; a character of several bytes as its bytes, though
 * they may look like letters ("ア" and "ヂ" differ only in the case of a trail byte). The
 * key under which such names are one. */
std::string FoldedAttachmentName(std::string_view name);
/* True when the two names are one by that comparison (of equal length). */
bool SameAttachmentName(std::string_view a, std::string_view b);

/* The name the number-th of several files of one name goes out under, so that each is
 * unique: the name itself for number 1 and below, else "-<number>" before the extension of
 * its last part ("same.txt" -> "same-2.txt", "notes" -> "notes-2"). */
std::string NumberedFileName(std::string_view name, unsigned number);

#endif
