// The $Readers item of a message-store copy: the mail's sender and the names of its address
// items, people resolved to their full names and groups to their names or members through
// the directory, nested groups followed once each and to a bounded depth.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/directory_lookup.h"
#include "app/message_store.h"
#include "app/note_items.h"
#include "toolkit/session/helper_text.h"
#include "zvp/addin.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/names.h"
#include "zvp/status.h"

namespace {

using zvhelpers::EqualsNoCase;

constexpr WORD kNameSize = ZV_READER_NAME_SIZE;
constexpr WORD kFormSize = 8;  // the kind of an entry: its Form cut to 7 characters
constexpr WORD kReadersFlags = ITEM_SUMMARY | ITEM_READERS;
constexpr char kReaders[] = "$Readers";

// The address items whose names become readers.
const char *const kReaderItems[] = {"SendTo",      "CopyTo",      "BlindCopyTo", "EnterSendTo",
                                    "EnterCopyTo", "EnterBlindCopyTo", "Principal"};

// Items asked of the directory, by the kind of look-up; their positions are fixed.
constexpr char kTitleItems[] = "Form\0FullName\0JobTitle\0Department";
constexpr char kMemberItems[] = "Form\0FullName\0Members";
constexpr WORD kFullName = 1;
constexpr WORD kThird = 2;  // JobTitle or Members
constexpr WORD kDepartment = 3;

// Which log line tells that a name could not be added.
enum class AddFailure { Recipient, FullName, Member };

bool IsCanonical(std::string_view name) { return zvhelpers::StartsWithNoCase(name, "CN="); }

void CutAt(char *text, char c) {
    if (char *p = std::strchr(text, c)) *p = '\0';
}

// Cuts an address at its '@' when no '.' follows (a Notes domain, which readers never
// carry); an Internet address stays whole.
void CutNotesDomain(char *text) {
    char *at = std::strchr(text, '@');
    if (at && !std::strchr(at, '.')) *at = '\0';
}

std::string_view Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// One build of a copy's $Readers: the name added last, the groups entered by the current
// expansion, and the settings of the look-ups.
class ReadersWalk {
public:
    ReadersWalk(JobContext *job, NOTEHANDLE copy)
        : job_(job), copy_(copy), settings_(ZVJobSettings(job)),
          specialTitle_(settings_ ? settings_->special_job_title : "") {}

    // Looks name up and adds what the directory gives (see lookup_name_to_readers).
    STATUS Lookup(char *name, char *departments, int jobTitle, int depth) {
        if (!name[0]) return NOERROR;
        if (depth == 0) groups_.Reset();
        if (!groups_.Enter(name, depth)) return ERR_NOT_FOUND;
        if (Debug() > 2) AddInLogMessageText("ZuvoLinks: Lookup email address '%s'", 0, name);
        const bool titles = jobTitle && departments;
        const bool members = !titles && settings_ && settings_->use_group_members;
        ZVDirectoryLookup lookup(name, titles ? 4 : members ? 3 : 2, titles ? kTitleItems : kMemberItems);
        if (lookup.status()) {
            if (Debug() >= 1)
                AddInLogMessageText("ZuvoLinks: Failed in lookup of email address '%s'", lookup.status(), name);
            return lookup.status();
        }
        if (Debug() > 2)
            AddInLogMessageText("ZuvoLinks: Located %ld matches to email address", 0,
                                static_cast<long>(lookup.matches()));
        bool added = false;
        for (void *match = lookup.Next(nullptr); match; match = lookup.Next(match)) {
            char form[kFormSize] = "";
            NAMEGetTextItem2(match, 0, 0, form, sizeof form);
            if (EqualsNoCase(form, "Person")) {
                if (Person(match, name, titles ? departments : nullptr, jobTitle, added)) break;
            } else if (EqualsNoCase(form, "Group") && !jobTitle) {
                Group(match, name, members, depth, added);
            }
        }
        return added ? NOERROR : ERR_NOT_FOUND;
    }

    // The sender (ZV_READER_NAME_SIZE bytes), reduced and resolved as far as the directory
    // and ZUVOSpecialJobTitle ask; departments receives the departments of a special title.
    void Sender(char *sender, char *departments) {
        const bool special = specialTitle_[0] != '\0';
        const bool canonical = IsCanonical(sender);
        char *at = std::strchr(sender, '@');
        STATUS status = NOERROR;
        if (canonical && at) {
            *at = '\0';
            if (special) status = Lookup(sender, departments, 1, 0);
        } else if (!canonical && at && std::strchr(at, '.')) {
            status = Lookup(sender, special ? departments : nullptr, 1, 0);
        } else if (special) {
            status = Lookup(sender, departments, 1, 0);
        }
        if (status && status != ERR_NOT_FOUND)
            AddInLogMessageText("ZuvoLinks Kalvex: Error looking up '%s' for $Readers field", status, sender);
    }

    // One entry of an address item (ZV_READER_NAME_SIZE bytes).
    void Recipient(char *entry) {
        if (IsCanonical(entry)) {
            CutAt(entry, '@');
            Add(entry, AddFailure::Recipient);
            return;
        }
        TakeBracketedAddress(entry);
        if (IsCanonical(entry)) {
            CutAt(entry, '@');
            Add(entry, AddFailure::Recipient);
            return;
        }
        CutNotesDomain(entry);
        // What the directory does not know is kept as written; a wildcard entry is not.
        if (Lookup(entry, nullptr, 0, 0) != NOERROR && !std::strchr(entry, '*'))
            Add(entry, AddFailure::Recipient);
    }

    void Remember(const char *name) { last_ = name; }

    // The first failure to write a reader, which keeps the copy from being saved (a copy
    // short of its readers may be read by others), else 0.
    void Fail(STATUS status) {
        if (!failure_) failure_ = status ? status : ERR_BAD_VALUE;
    }
    STATUS Failure() const { return failure_; }

    // Appends name to $Readers, which is created as a readers item when missing; a failure
    // is logged. True when it was added.
    bool Add(const char *name, AddFailure failure) {
        if (!name[0]) return false;
        STATUS status = NOERROR;
        if (!zvitems::Present(copy_, kReaders)) {
            const WORD empty = 0;
            status = NSFItemAppend(copy_, kReadersFlags, kReaders, sizeof kReaders - 1, TYPE_TEXT_LIST, &empty,
                                   sizeof empty);
        }
        if (!status)
            status = NSFItemAppendTextList(copy_, kReaders, name, static_cast<WORD>(std::strlen(name)), FALSE);
        if (status) {
            if (failure == AddFailure::Recipient)
                AddInLogMessageText("ZuvoLinks Kalvex: Error appending '%s' to $Readers field", status, name);
            else if (failure == AddFailure::FullName)
                AddInLogMessageText("%s: Failed to append to $Readers: '%s'", status, gProgramName, name);
            else
                AddInLogMessageText("ZuvoLinks: Failed to append to $Readers: '%s'", status, name);
            Fail(status);
            return false;
        }
        last_ = name;
        return true;
    }

private:
    WORD Debug() const { return job_ ? job_->debug_level : debug; }

    // A person: the departments of a special job title, then the first full name, which
    // replaces the name (job-title look-up; true ends the look-up) or becomes a reader.
    bool Person(void *match, char *name, char *departments, int jobTitle, bool &added) {
        char value[kNameSize];
        if (departments && specialTitle_[0] && !NAMEGetTextItem2(match, kThird, 0, value, sizeof value) &&
            EqualsNoCase(value, specialTitle_))
            JoinDepartments(match, departments);
        if (NAMEGetTextItem2(match, kFullName, 0, value, sizeof value)) {
            AddInLogMessageText("ZuvoLinks: Unable to get first entry in FullName for email address '%s'", 0, name);
            return false;
        }
        if (IsCanonical(value)) CutAt(value, '@');
        if (!value[0] || last_ == value || std::strpbrk(value, "@\"")) {
            if (Debug() > 2)
                AddInLogMessageText("ZuvoLinks: First element of FullName unsuitable for $Readers: '%s'", 0, value);
            return false;
        }
        if (jobTitle) {
            zvhelpers::CopyBounded(name, kNameSize, value);
            added = true;
            return true;
        }
        if (Add(value, AddFailure::FullName)) {
            if (Debug() > 2)
                AddInLogMessageText("%s: Adding first element of FullName to $Readers: '%s'", 0, gProgramName, value);
            added = true;
        }
        return false;
    }

    // A group: its name, or under ZUVOUseGroupMembers its members, nested groups looked up
    // under ZUVOAllowNestedGroups (2: only members with an Internet domain).
    void Group(void *match, const char *name, bool members, int depth, bool &added) {
        if (!members) {
            if (Add(name, AddFailure::Member)) {
                if (Debug() > 2)
                    AddInLogMessageText("%s: Adding group name to $Readers field: '%s'", 0, gProgramName, name);
                added = true;
            }
            return;
        }
        const WORD nested = settings_->allow_nested_groups;
        char member[kNameSize];
        for (WORD i = 0; !NAMEGetTextItem2(match, kThird, i, member, sizeof member); ++i) {
            const bool canonical = IsCanonical(member);
            if (canonical) CutAt(member, '@');
            CutNotesDomain(member);
            if (!member[0]) continue;
            if (!canonical && (nested == 1 || nested == 2)) {
                if (nested == 2 && !std::strchr(member, '@')) continue;
                if (Debug() > 2)
                    AddInLogMessageText("%s: Recursing to add  nested (%d) group member to $Readers field: '%s'", 0,
                                        gProgramName, nested, member);
                if (Lookup(member, nullptr, 0, depth + 1) == NOERROR) added = true;
                continue;
            }
            if (Add(member, AddFailure::Member)) {
                if (Debug() > 2)
                    AddInLogMessageText("%s: Adding group member to $Readers: '%s'", 0, gProgramName, member);
                added = true;
            }
        }
    }

    // Every Department value of the match, joined by ',' (ZV_DEPARTMENTS_SIZE bytes).
    static void JoinDepartments(void *match, char *departments) {
        std::string joined;
        char value[kNameSize];
        for (WORD i = 0; !NAMEGetTextItem2(match, kDepartment, i, value, sizeof value); ++i) {
            if (!joined.empty()) joined.push_back(',');
            joined += value;
        }
        zvhelpers::CopyBounded(departments, ZV_DEPARTMENTS_SIZE, joined);
    }

    // "Name <address>": the address between the last '<' and the next '>', cut at a ',' or
    // ';' and trimmed, replaces the entry when it holds '@'.
    void TakeBracketedAddress(char *entry) const {
        const char *open = std::strrchr(entry, '<');
        const char *close = open ? std::strchr(open + 1, '>') : nullptr;
        if (!close) return;
        std::string address(open + 1, close);
        const size_t cut = address.find_first_of(",;");
        if (cut != std::string::npos) {
            if (Debug() > 2) AddInLogMessageText("ZuvoLinks: Malformed address '%s'", 0, address.c_str());
            address.resize(cut);
            if (Debug() > 2) AddInLogMessageText("ZuvoLinks: Address corrected to '%s'", 0, address.c_str());
        }
        const std::string_view trimmed = Trim(address);
        if (trimmed.find('@') != std::string_view::npos) zvhelpers::CopyBounded(entry, kNameSize, trimmed);
    }

    JobContext *job_;
    NOTEHANDLE copy_;
    const PreloadContext *settings_;
    const char *specialTitle_;
    std::string last_;
    ZVGroupGuard groups_;
    STATUS failure_ = NOERROR;
};

// The departments text split at ',' into trimmed, non-empty names.
std::vector<std::string> SplitDepartments(const char *departments) {
    std::vector<std::string> names;
    std::string_view rest(departments);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view piece = Trim(rest.substr(0, comma));
        if (!piece.empty()) names.emplace_back(piece);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return names;
}

// Writes the first readers (the sender and its departments) as the $Readers item.
void WriteFirstReaders(ReadersWalk &walk, NOTEHANDLE copy, const std::vector<std::string> &names) {
    DHANDLE list = NULLHANDLE;
    WORD size = 0;
    STATUS status = ListAllocate(0, 0, TRUE, &list, nullptr, &size);
    if (status) {
        AddInLogMessageText("ZuvoLinks Kalvex: Error creating list for $Readers field", status);
        for (const std::string &name : names) walk.Add(name.c_str(), AddFailure::Recipient);
        return;
    }
    WORD count = 0;
    for (const std::string &name : names) {
        if (const STATUS added = ListAddEntry(list, TRUE, &size, count, name.data(), static_cast<WORD>(name.size()))) {
            AddInLogMessageText("ZuvoLinks Kalvex: Error adding to list for $Readers field", 0);
            walk.Fail(added);
        } else {
            ++count;
        }
    }
    status =
        NSFItemAppendByBLOCKID(copy, kReadersFlags, kReaders, sizeof kReaders - 1, BLOCKID{list, 0}, size, nullptr);
    if (status) {
        AddInLogMessageText("ZuvoLinks Kalvex: Error appending $Readers field", status);
        OSMemFree(list);
        walk.Fail(status);
    }
}

}  // namespace

STATUS copy_all_names_to_readers(JobContext *job, NOTEHANDLE mail, NOTEHANDLE copy) {
    zvitems::Delete(copy, kReaders);
    zvitems::Delete(copy, "$ZuvoServer");
    ReadersWalk walk(job, copy);

    char sender[kNameSize];
    char departments[ZV_DEPARTMENTS_SIZE] = "";
    NSFItemGetText(mail, "From", sender, sizeof sender);
    walk.Sender(sender, departments);
    std::vector<std::string> first = SplitDepartments(departments);
    if (sender[0]) first.insert(first.begin(), sender);
    WriteFirstReaders(walk, copy, first);
    walk.Remember(sender);
    zvitems::SetText(copy, "$ZUVOVersion", ZV_VERSION_TEXT);

    char entry[kNameSize];
    for (const char *item : kReaderItems) {
        if (!zvitems::Present(copy, item)) continue;
        const WORD count = NSFItemGetTextListEntries(mail, item);
        for (WORD i = 0; i < count; ++i) {
            NSFItemGetTextListEntry(mail, item, i, entry, sizeof entry);
            if (entry[0]) walk.Recipient(entry);
        }
    }
    return walk.Failure();
}

STATUS lookup_name_to_readers(JobContext *job, NOTEHANDLE copy, char *name, char *departments, int jobTitle) {
    if (!name) return NOERROR;
    ReadersWalk walk(job, copy);
    return walk.Lookup(name, departments, jobTitle, 0);
}
