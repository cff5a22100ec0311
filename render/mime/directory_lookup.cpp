// Directory look-ups of recipients: one name resolved to an address or, for a group, to
// its members; a recipient item written entry by entry as a header line, a list or one
// journal line per address.
#include "render/mime/directory_lookup.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "render/mime/address_text.h"
#include "render/mime/directory_answers.h"
#include "toolkit/session/charsets.h"
#include "render/mime/header_values.h"
#include "toolkit/session/helper_text.h"
#include "toolkit/session/utilities.h"
#include "zvp/charset.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/names.h"
#include "zvp/status.h"

namespace {

using zvhelpers::CopyBounded;
using zvhelpers::StartsWithNoCase;

constexpr size_t kNameBuffer = 256;   // names are taken with at most 255 characters
constexpr size_t kValueBuffer = 257;  // one directory or item value of 256 bytes
constexpr size_t kEntryRoom = 15;     // room an entry needs beyond its text
constexpr size_t kListRoom = 10;      // the list walk stops with less room than this
constexpr size_t kMemberRoom = 64;    // a group takes no further member with less room
// Groups nested deeper than this are left as written: every level holds its own buffers
// on the stack, and a directory can nest groups without end.
constexpr int kMaxGroupDepth = 24;

// Items read of a match, in request order.
constexpr WORD kFormItem = 0;
constexpr WORD kAddressItem = 1;
constexpr WORD kMembersItem = 2;

// The caller's output: a NUL-terminated text of at most capacity - 1 characters.
class EntryText {
public:
    EntryText(char *text, size_t capacity) : text_(text), capacity_(capacity) { Truncate(0); }

    size_t length() const { return length_; }
    char *end() { return text_ + length_; }
    size_t room() const { return capacity_ - length_; }
    bool EndsWithLineFeed() const { return length_ && text_[length_ - 1] == '\n'; }

    void Truncate(size_t length) {
        length_ = std::min(length, capacity_ - 1);
        text_[length_] = '\0';
    }
    // Takes in what a nested look-up wrote behind the current end.
    void Resync() { length_ = strnlen(text_, capacity_ - 1); }

    void Append(std::string_view s) {
        size_t n = std::min(s.size(), capacity_ - 1 - length_);
        std::memcpy(text_ + length_, s.data(), n);
        length_ += n;
        text_[length_] = '\0';
    }
    // A value in the platform character set, written in UTF-8 on one line.
    void AppendValue(const char *value) {
        size_t room = std::min<size_t>(capacity_ - length_, 0xFFFF);
        WORD n = ConvertFromLMBCS(nullptr, value, 0xFFFF, text_ + length_, static_cast<WORD>(room), NLS_CS_UTF8, 0);
        ReplaceLineBreaks(text_ + length_, n);
        length_ += n;
    }
    // With a FILE, finished text goes there and the output starts again empty.
    void FlushTo(FILE *file) {
        if (!file || !length_) return;
        fwrite(text_, 1, length_, file);
        Truncate(0);
    }

private:
    char *text_;
    size_t capacity_;
    size_t length_ = 0;
};

// How the entries of one call are written.
struct EntryForm {
    const char *header;     // header name, or NULL
    int *listFlag;          // caller's list flag, or NULL
    bool journal;
    bool suppressSeparator;
    bool commonNames;       // "first, second" without header name
    const char *lineEnd;
    const char *domain;     // completes an expanded-from address without "@"
};

void WriteEntry(EntryText &out, const EntryForm &form, const char *value, const char *expandedFrom) {
    const bool listed = form.listFlag && *form.listFlag;
    if (form.commonNames && form.listFlag) {
        if (listed) out.Append(", ");
        out.AppendValue(value);
        return;
    }
    if (form.header && (form.journal || !listed)) {
        out.Append(form.header);
        out.Append(": ");
        out.AppendValue(value);
        if (!form.journal) return;
        if (expandedFrom) {
            out.Append(", Expanded: ");
            out.Append(expandedFrom);
            if (!std::strchr(expandedFrom, '@')) {
                out.Append("@");
                out.Append(form.domain);
            }
        }
        out.Append(form.lineEnd);
        return;
    }
    if (!form.suppressSeparator) out.Append(listed ? "," : " ");
    out.AppendValue(value);
}

void SetListFlag(int *listFlag) {
    if (listFlag) *listFlag = 1;
}

// Journal and common-name output want the bare address (or display name) of a mailbox.
void Reduce(char *text, bool journal, int commonNameMode) {
    if (journal || commonNameMode) StripToAddress(text, commonNameMode);
}

bool Fits(WORD capacity, size_t position, const char *text) {
    return capacity >= std::strlen(text) + position + kEntryRoom;
}

const char *InternetDomain(ZADLsiSession *session) {
    return session && session->priv ? session->priv->internet_domain : "";
}

// The first match of a name in the directory, with the items the look-up reads.
class DirectoryMatch {
public:
    DirectoryMatch(const char *server, const char *nameSpace, const char *key, bool groups) {
        static const char kPlainItems[] = "Form\0InternetAddress";
        static const char kGroupItems[] = "Form\0InternetAddress\0Members\0$Revisions";
        std::string space = groups || !nameSpace || !*nameSpace ? "$Users" : nameSpace;
        answer_ = RememberedNameLookup(groups ? nullptr : server, space.c_str(), key, groups ? 4 : 2,
                                       groups ? kGroupItems : kPlainItems);
        if (answer_->status != 0 || answer_->block.empty()) return;
        void *lookup = const_cast<DWORD *>(answer_->block.data());
        WORD matches = 0;
        void *entry = NAMELocateNextName2(lookup, nullptr, &matches);
        if (entry && matches) match_ = NAMELocateNextMatch2(lookup, entry, nullptr);
    }

    bool found() const { return match_ != nullptr; }
    // The directory's status when it could not be opened or read, else 0.
    STATUS failure() const { return answer_->status; }
    STATUS Value(WORD item, WORD index, char *buffer, WORD size) const {
        return NAMEGetTextItem2(match_, item, index, buffer, size);
    }

private:
    std::shared_ptr<const directory_answer> answer_;  // holds the block match_ points into
    void *match_ = nullptr;
};

// Group expansion of one outermost look-up on this thread: how deep it is nested and
// which groups it has expanded, so that a group met again (a cycle) adds nothing.
struct GroupWalk {
    int depth = 0;
    std::vector<std::string> expanded;
};
thread_local GroupWalk tGroupWalk;

class WalkLevel {
public:
    WalkLevel() { ++tGroupWalk.depth; }
    ~WalkLevel() {
        if (--tGroupWalk.depth == 0) tGroupWalk.expanded.clear();
    }
    WalkLevel(const WalkLevel &) = delete;
    WalkLevel &operator=(const WalkLevel &) = delete;
};

// True the first time a group is met in the current walk.
bool FirstVisit(const char *key) {
    auto &seen = tGroupWalk.expanded;
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) return false;
    seen.emplace_back(key);
    return true;
}

// One LookupItemForUser call.
struct UserLookup {
    ZADLsiSession *session;
    const char *server;
    const char *nameSpace;
    const char *addressItem;
    WORD capacity;
    int groupExpansion;
    int suppressSeparator;
    int commonNameMode;
    int journalMode;
    const char *header;
    void *reserved;
    int *listFlag;
    FILE *file;
    EntryForm form;
};

// The name as the directory is asked for it: abbreviated (common name only in
// common-name mode) or reduced to the bare address, lower-cased.
void LookupKey(const UserLookup &call, const char *given, char *key) {
    CopyBounded(key, kNameBuffer, given);
    if (StartsWithNoCase(key, "cn=") || !std::strchr(key, '@')) {
        if (call.commonNameMode && StartsWithNoCase(key, "cn=")) CommonName(key, nullptr, kNameBuffer);
        else AbbreviateName(key, nullptr, kNameBuffer);
    } else {
        Reduce(key, call.journalMode, call.commonNameMode);
    }
    strlwr(key);
}

// A person (or, without expansion, a group) written as its first Internet address; the
// name as given when it has none. 0, or 257 when the address does not fit.
STATUS WriteAddress(const UserLookup &call, const DirectoryMatch &dir, EntryText &out, const char *given,
                    const char *expandedFrom, bool keepGivenWhenMissing) {
    char address[kValueBuffer];
    if (dir.Value(kAddressItem, 0, address, sizeof address) == 0 && address[0]) {
        Reduce(address, call.journalMode, call.commonNameMode);
        if (!Fits(call.capacity, 0, address)) return LOOKUP_NO_ROOM;
        out.Truncate(0);
        WriteEntry(out, call.form, address, expandedFrom);
    } else if (!keepGivenWhenMissing) {
        out.Truncate(0);
        WriteEntry(out, call.form, given, expandedFrom);
    }
    if (call.journalMode && call.header && out.length() && !out.EndsWithLineFeed()) out.Append(call.form.lineEnd);
    out.FlushTo(call.file);
    SetListFlag(call.listFlag);
    return LOOKUP_DONE;
}

// The address a group's members are journaled as expanded from: its Internet address,
// else its name made fit for an address at the internet domain.
void GroupAddress(const UserLookup &call, const DirectoryMatch &dir, const char *given, char *address) {
    char raw[kValueBuffer];
    if (dir.Value(kAddressItem, 0, raw, sizeof raw) == 0 && raw[0]) {
        ConvertFromLMBCS(call.session, raw, 0xFFFF, address, kValueBuffer - 1, NLS_CS_UTF8, 0);
    } else {
        char compressed[kNameBuffer];
        CopyBounded(compressed, sizeof compressed, given);
        CompressGroupName(compressed);
        ConvertFromLMBCS(call.session, compressed, 0xFFFF, address, kValueBuffer - 1, NLS_CS_UTF8, 0);
        const char *domain = call.form.domain;
        if (std::strlen(address) + 1 + std::strlen(domain) < kValueBuffer - 1) {
            std::strcat(address, "@");
            std::strcat(address, domain);
        }
    }
    ReplaceLineBreaks(address, std::strlen(address));
}

// Writes the members of a group over the entry of its name: nested names through nested
// look-ups, Internet addresses as they are. 725 when a member was taken, else the status
// of the member read that failed; 257 when a member does not fit.
STATUS ExpandGroup(const UserLookup &call, const DirectoryMatch &dir, EntryText &out, const char *given,
                   const char *key) {
    out.Truncate(0);
    if (!FirstVisit(key)) {
        // Already expanded higher up this walk (a cycle) or earlier in it: its members
        // are in the output once already.
        return LOOKUP_GROUP_EXPANDED;
    }
    char groupAddress[kValueBuffer];
    GroupAddress(call, dir, given, groupAddress);

    STATUS lastRead = 0;
    bool taken = false;
    char member[kValueBuffer];
    for (WORD index = 0; out.length() < call.capacity && call.capacity - out.length() >= kMemberRoom; ++index) {
        lastRead = dir.Value(kMembersItem, index, member, sizeof member);
        if (lastRead) break;
        if (!member[0]) continue;
        taken = true;
        if (StartsWithNoCase(member, "CN=") || !std::strchr(member, '.')) {
            LookupItemForUser(call.session, call.server, call.nameSpace, member, call.addressItem, out.end(),
                              static_cast<WORD>(out.room()), call.groupExpansion, call.suppressSeparator,
                              call.commonNameMode, call.journalMode, call.header, groupAddress, call.reserved,
                              call.listFlag, call.file);
            out.Resync();
            continue;
        }
        Reduce(member, call.journalMode, call.commonNameMode);
        if (!Fits(call.capacity, out.length(), member)) return LOOKUP_NO_ROOM;
        WriteEntry(out, call.form, member, groupAddress);
        out.FlushTo(call.file);
        SetListFlag(call.listFlag);
    }
    return taken ? LOOKUP_GROUP_EXPANDED : lastRead;
}

}  // namespace

STATUS LookupItemForUser(ZADLsiSession *session, const char *server, const char *nameSpace, const char *name,
                         const char *addressItem, char *output, WORD capacity, int groupExpansion,
                         int suppressSeparator, int commonNameMode, int journalMode, const char *headerName,
                         const char *expandedFrom, void *reserved, int *listFlag, FILE *file) {
    if (!output || capacity == 0) return LOOKUP_NO_ROOM;
    EntryText out(output, capacity);
    if (!name) return LOOKUP_NOT_RESOLVED;
    WalkLevel level;

    const UserLookup call{session,
                          server,
                          nameSpace,
                          addressItem,
                          capacity,
                          groupExpansion,
                          suppressSeparator,
                          commonNameMode,
                          journalMode,
                          headerName,
                          reserved,
                          listFlag,
                          file,
                          {headerName, listFlag, journalMode != 0, suppressSeparator != 0, false,
                           file ? "\n" : "\r\n", InternetDomain(session)}};

    // What stays in the output when the directory does not help: the name as written.
    char given[kNameBuffer];
    CopyBounded(given, sizeof given, name);
    Reduce(given, journalMode, commonNameMode);
    if (!Fits(capacity, 0, given)) return LOOKUP_NO_ROOM;
    WriteEntry(out, call.form, given, expandedFrom);
    if (tGroupWalk.depth > kMaxGroupDepth) return LOOKUP_NOT_RESOLVED;

    char key[kNameBuffer];
    LookupKey(call, given, key);
    DirectoryMatch dir(server, nameSpace, key, groupExpansion != 0);
    if (!dir.found()) return dir.failure() ? dir.failure() : LOOKUP_NOT_RESOLVED;

    char form[8];
    const bool typed = dir.Value(kFormItem, 0, form, sizeof form) == 0;
    const bool person = typed && zvhelpers::EqualsNoCase(form, "Person");
    const bool group = typed && zvhelpers::EqualsNoCase(form, "Group");
    STATUS result = LOOKUP_DONE;
    if (!person && !group) {
        out.Truncate(0);
        WriteEntry(out, call.form, given, expandedFrom);
        SetListFlag(listFlag);
    } else if (!groupExpansion) {
        result = WriteAddress(call, dir, out, given, expandedFrom, true);
    } else if (person) {
        result = WriteAddress(call, dir, out, given, expandedFrom, false);
    } else {
        result = ExpandGroup(call, dir, out, given, key);
    }
    if (result == LOOKUP_NO_ROOM) return result;

    if (listFlag && *listFlag == 0) out.Truncate(0);
    else out.FlushTo(file);
    return result;
}

namespace {

// The length of the LMBCS characters that lie whole within the first `length` bytes.
size_t WholeCharacters(const char *text, size_t length) {
    const BYTE *lengths = LmbcsCharLengths();
    size_t at = 0;
    while (at < length) {
        const size_t n = lengths[static_cast<BYTE>(text[at])];
        if (at + n > length) break;
        at += n ? n : 1;
    }
    return at;
}

}  // namespace

// The entries of a recipient item, read once: a text list is taken apart in one walk,
// so that reading entry after entry costs no more per entry for a long list than for a
// short one. Values of other types are read entry by entry from the note.
class RecipientEntries {
public:
    RecipientEntries(NOTEHANDLE note, const char *itemName) : note_(note), itemName_(itemName) {
        BLOCKID item{}, value{};
        WORD type = 0;
        DWORD length = 0;
        const WORD nameLength = static_cast<WORD>(strnlen(itemName, MAXITEMNAME));
        if (NSFItemInfo(note, itemName, nameLength, &item, &type, &value, &length) != NOERROR ||
            type != TYPE_TEXT_LIST || length < 2)
            return;
        const auto *base = static_cast<const BYTE *>(OSLockObject(value.pool));
        if (!base) return;
        TakeApart(base + value.block + 2, length - 2);
        OSUnlockObject(value.pool);
        listed_ = true;
    }

    // Entry i into `entry` (kValueBuffer bytes), cut to fit as the note's own reading cuts
    // it, but at the start of a character: a character the cut would split is left out
    // whole, so the entry never ends in part of one.
    void Read(WORD i, char *entry) const {
        if (!listed_) {
            NSFItemGetTextListEntry(note_, itemName_, i, entry, kValueBuffer);
            entry[WholeCharacters(entry, std::strlen(entry))] = '\0';
            return;
        }
        const std::string_view text = i < entries_.size() ? entries_[i] : std::string_view();
        const size_t n = WholeCharacters(text.data(), std::min(text.size(), kValueBuffer - 1));
        std::memcpy(entry, text.data(), n);
        entry[n] = '\0';
    }

private:
    // A text list's value after its type word: the count, the lengths, then the texts.
    // A list whose lengths run past its end is read up to the first entry that does not fit.
    void TakeApart(const BYTE *value, DWORD size) {
        if (size < 2) return;  // not even a count: no entries
        list_.assign(reinterpret_cast<const char *>(value), size);
        const auto *list = reinterpret_cast<const BYTE *>(list_.data());
        const auto word = [list](size_t at) { return static_cast<WORD>(list[at] | list[at + 1] << 8); };
        const WORD count = word(0);
        size_t at = 2 + size_t{count} * 2;
        for (WORD i = 0; i < count && at <= size && 2 + (i + 1) * size_t{2} <= size; ++i) {
            const WORD length = word(2 + i * size_t{2});
            if (length > size - at) break;
            entries_.emplace_back(list_.data() + at, length);
            at += length;
        }
    }

    NOTEHANDLE note_;
    const char *itemName_;
    bool listed_ = false;
    std::string list_;                      // the value, copied out of the note
    std::vector<std::string_view> entries_;  // into list_
};

WORD LookupItemForMultipleUsersInField(ZADLsiSession *session, const char *server, const char *nameSpace,
                                       NOTEHANDLE note, const char *itemName, const char *addressItem, char *output,
                                       WORD capacity, WORD resolutionLevel, int groupSwitch, int suppressSeparator,
                                       int commonNameMode, int journalMode, const char *headerName, FILE *file,
                                       int *listFlag) {
    if (!note || !itemName || !output || capacity == 0) return 0;
    const WORD entries = NSFItemGetTextListEntries(note, itemName);
    if (entries == 0) return 0;

    EntryText out(output, capacity);
    if (listFlag) *listFlag = 0;
    const bool journal = journalMode != 0;
    const EntryForm form{headerName, listFlag, journal, suppressSeparator != 0, commonNameMode != 0,
                         file ? "\n" : "\r\n", InternetDomain(session)};

    // Reads entry i reduced for output; false for an empty entry.
    const RecipientEntries list(note, itemName);
    auto readEntry = [&](WORD i, char *entry) {
        list.Read(i, entry);
        if (!entry[0]) return false;
        if (resolutionLevel == 0 && StartsWithNoCase(entry, "CN=")) AbbreviateName(entry, nullptr, kValueBuffer);
        Reduce(entry, journal, commonNameMode);
        return true;
    };

    char entry[kValueBuffer];
    for (WORD i = 0; i < entries && out.length() + kListRoom <= capacity; ++i) {
        if (!readEntry(i, entry)) continue;
        const size_t position = out.length();
        if (!Fits(capacity, position, entry)) break;
        WriteEntry(out, form, entry, nullptr);

        const char *at = std::strchr(entry, '@');
        const bool dotted = at && std::strchr(at, '.');
        const bool hasEquals = std::strchr(entry, '=') != nullptr;
        const bool qualifies = (resolutionLevel >= 1 && hasEquals) || (resolutionLevel >= 2 && dotted);

        if (!qualifies && (!groupSwitch || hasEquals || dotted)) {
            if (journal && !out.EndsWithLineFeed()) out.Append(form.lineEnd);
            SetListFlag(listFlag);
            out.FlushTo(file);
            continue;
        }

        // Plain names (possibly groups) and names that qualify go to the directory.
        char key[kNameBuffer];
        CopyBounded(key, sizeof key, entry);
        if (qualifies ? StartsWithNoCase(key, "CN=") : !std::strchr(key, '.')) {
            if (char *cut = std::strchr(key, '@')) *cut = '\0';
        }
        out.Truncate(position);
        const int flagBefore = listFlag ? *listFlag : 0;
        STATUS status = LookupItemForUser(session, server, nameSpace, key, addressItem, out.end(),
                                          static_cast<WORD>(out.room()), groupSwitch, suppressSeparator,
                                          commonNameMode, journalMode, headerName, nullptr, nullptr, listFlag, file);
        out.Resync();
        if (status == LOOKUP_GROUP_EXPANDED && qualifies) {
            // A group reached through a qualifying name contributes no text. Unless its
            // members already went to the FILE, the line has no more entries than before,
            // and the next entry must still open it with the header name.
            out.Truncate(position);
            if (!file && listFlag) *listFlag = flagBefore;
        } else if (status != LOOKUP_DONE && status != LOOKUP_GROUP_EXPANDED) {
            out.Truncate(position);
            readEntry(i, entry);
            if (!Fits(capacity, position, entry)) break;
            WriteEntry(out, form, entry, nullptr);
            SetListFlag(listFlag);
        }
        if (!qualifies || out.length() != 0) SetListFlag(listFlag);
        out.FlushTo(file);
    }

    if (file && listFlag && *listFlag) {
        out.FlushTo(file);
        fputs(form.lineEnd, file);
    }
    return static_cast<WORD>(out.length());
}
