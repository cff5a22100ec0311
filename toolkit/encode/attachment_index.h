/* A note's attachments by stored name, gathered by one walk over its "$FILE" items, for
 * callers that look up many attachments of a note whose items stay as they are meanwhile
 * (a look-up by FindAttachmentItem walks the items from the first every time). A note may
 * hold several attachments of one name: each is reached by its number among them, and
 * goes out under a name of its own (NumberedFileName). */
#ifndef ZV_TOOLKIT_ENCODE_ATTACHMENT_INDEX_H
#define ZV_TOOLKIT_ENCODE_ATTACHMENT_INDEX_H

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zvp/object.h"
#include "zvp/types.h"

/* A note's attachments alike to one another but for case (SameAttachmentName), in item
 * order, and the one order in which a name and a number reach them: those stored under
 * exactly the name first, then the others, each in item order; the numbers 1, 2 ... k reach
 * the k of them, each once, whatever the spelling asked. Every look-up by name takes this
 * order (FindNumberedAttachment, AttachmentIndex), and every number a page, a table row, a
 * message or a tool gives an attachment to find it again is a place in it.
 *
 * The exact spelling comes first because the platform attaches a file under whatever name
 * it is given: a note may hold "Notes.txt" and "notes.txt" with bytes of their own, each
 * shown by a hotspot of its own name, and the first alike but for case would give one of
 * them the other's bytes. Names alike but for case still reach each other after the exact
 * ones (a name typed in another case, a hotspot whose name differs in case from its file's).
 *
 * A look-up costs the same however many attachments share the name. */
class AlikeAttachments {
public:
    /* Adds the next attachment in item order by its stored name; returns the number its own
     * name reaches it by (its place among those stored under exactly that name, from 1). */
    unsigned Add(std::string_view stored);
    size_t size() const { return count_; }
    /* The position (in item order) of the attachment the name and number reach (0 counts
     * as 1), or size() when there are fewer. */
    size_t Find(std::string_view name, unsigned number) const;

private:
    std::unordered_map<std::string, std::vector<size_t>> exact_;  // positions by stored name
    size_t count_ = 0;
};

class AttachmentIndex {
public:
    explicit AttachmentIndex(NOTEHANDLE note);
    AttachmentIndex(const AttachmentIndex &) = delete;
    AttachmentIndex &operator=(const AttachmentIndex &) = delete;

    /* As FindAttachmentItem answers: 0 and the first item whose stored name is the name,
     * or else the first that equals it without regard to case, with its file object; else
     * the status that ended the walk (546 after the last item). */
    STATUS Find(std::string_view name, BLOCKID *item, FILEOBJECT *object) const { return Find(name, 1, item, object); }
    /* As FindNumberedAttachment answers: the number-th of the items alike but for case in
     * the order AlikeAttachments gives them. The walk's status when the note holds fewer. */
    STATUS Find(std::string_view name, unsigned number, BLOCKID *item, FILEOBJECT *object) const;

private:
    struct Entry {
        BLOCKID item;
        FILEOBJECT object;
    };
    struct Alike {
        AlikeAttachments names;
        std::vector<Entry> entries;  // in item order
    };
    std::unordered_map<std::string, Alike> byName_;  // keys: the names folded (FoldedAttachmentName)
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
