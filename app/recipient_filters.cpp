// Recipient filters: the filter modes that decide whether a mail is rendered, and the
// classification of recipients against the message-store domains, groups included.
#include "app/recipient_filters.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/directory_lookup.h"
#include "toolkit/session/helper_text.h"
#include "zvp/environment.h"
#include "zvp/item.h"
#include "zvp/names.h"
#include "zvp/status.h"

namespace {

using zvhelpers::EqualsNoCase;

// Two entry points walk the recipient items of a note through ForEachEntry, and a third starts
// from one directory name. IncludesActionableAddress tests each entry by itself and stops at the
// first hit. IncludesMessageStoreDomain gathers flags in one Findings, asks ApplySensitivity after
// each visited entry whether they already decide, and applies a closing rule when they do not.
// GroupWalk writes to the same Findings by reference, so people and members found in the directory
// count like direct recipients. During a walk the flags are set and not cleared.
constexpr WORD kEntrySize = 257;   // entries are read up to 256 bytes
constexpr WORD kDomainSize = 33;   // a parsed domain keeps at most 32 characters

const char *const kActionableItems[] = {"SendTo",      "CopyTo",      "BlindCopyTo",
                                        "EnterSendTo", "EnterCopyTo", "EnterBlindCopyTo"};
// The order carries meaning: ApplySensitivity reads index 0 and 1 as the To pair, 2 and 3 as the
// CopyTo pair, 4 and 5 as the BlindCopyTo pair, so moving a name changes decisions.
const char *const kMessageStoreItems[] = {"SendTo", "EnterSendTo", "CopyTo",
                                          "EnterCopyTo", "BlindCopyTo", "EnterBlindCopyTo"};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool ContainsNoCase(std::string_view text, std::string_view part) {
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [](char a, char b) { return Lower(a) == Lower(b); }) != text.end();
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    // The size test comes first because the subtraction is unsigned and would wrap for a text
    // shorter than the suffix.
    return text.size() >= suffix.size() && EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// Calls visit(position, entry, isLast) for every non-empty entry of the items in order;
// stops when visit returns a decision (0 or 1), which is returned; -1 when none came.
template <class Visit>
int ForEachEntry(NOTEHANDLE note, const char *const *items, size_t itemCount, Visit visit) {
    // One buffer serves all entries, so the view handed to visit holds only until the next read; a
    // visitor that keeps an entry must copy it.
    char entry[kEntrySize];
    for (size_t position = 0; position < itemCount; ++position) {
        const WORD count = NSFItemGetTextListEntries(note, items[position]);
        for (WORD i = 0; i < count; ++i) {
            NSFItemGetTextListEntry(note, items[position], i, entry, sizeof entry);
            if (!entry[0]) continue;
            const int decision = visit(position, std::string_view(entry), i + 1 == count);
            if (decision >= 0) return decision;
        }
    }
    return -1;
}

// The domain part of an address (at most 32 characters), without trailing '>', blanks and
// quotes while it is 4 characters or longer.
std::string EntryDomain(std::string_view entry) {
    char domain[kDomainSize] = "";
    MailParseMailAddress(entry.data(), static_cast<WORD>(std::min<size_t>(entry.size(), 0xFFFF)), nullptr, 0, domain,
                         sizeof domain);
    // "example.com> " loses the blank and then the '>', while the three characters "ab>" stay as
    // they are.
    std::string text(domain);
    while (text.size() >= 4 && std::strchr(">\" '", text.back())) text.pop_back();
    return text;
}

// A domain that looks like one of the Internet: a two-letter top level, a common generic
// one, or "info" / "mobi".
bool IsInternetDomain(std::string_view domain) {
    // Refusing two characters or fewer here keeps the index size() - 3 below from wrapping.
    if (domain.find('.') == std::string_view::npos || domain.size() <= 2) return false;
    // In "example.de" the size is 10 and index 7 holds the '.', so it passes.
    if (domain[domain.size() - 3] == '.') return true;
    if (domain.size() > 4)
        for (std::string_view tld : {".com", ".net", ".org", ".gov", ".mil", ".biz"})
            if (EndsWithNoCase(domain, tld)) return true;
    if (domain.size() >= 6 && (EndsWithNoCase(domain, ".info") || EndsWithNoCase(domain, ".mobi"))) return true;
    return false;
}

bool InFilterDomains(const PreloadContext *settings, std::string_view domain) {
    // Without settings nothing matches, so mode 6 then refuses a mail and mode 7 accepts it. The
    // domain must be equal as a whole, unlike in InMessageStoreDomains.
    for (WORD i = 0; settings && i < settings->filter_domain_count; ++i)
        if (EqualsNoCase(domain, settings->filter_domains[i])) return true;
    return false;
}

// What the message-store classification found.
struct Findings {
    int internal = 0;
    int external = 0;
    // Set for a name without '@' when group members are not looked up; beside an external
    // recipient it counts as a mix.
    int unresolved = 0;
};

bool InMessageStoreDomains(const PreloadContext *settings, std::string_view domainPart) {
    // A configured domain may stand anywhere in the text, so "mail.example.com>" matches
    // "example.com" without any trimming. The caller must have checked settings.
    for (WORD i = 0; i < settings->msgstore_domain_count; ++i)
        if (ContainsNoCase(domainPart, settings->msgstore_domains[i])) return true;
    return false;
}

// Classifies an address that holds '@' (from its second character): by its domain when
// a '.' follows the '@', otherwise internal. False when the address holds no '@'.
bool ClassifyAddress(const PreloadContext *settings, std::string_view entry, Findings &found) {
    // An '@' in first place does not make an address: "@Sales" returns false and is handled as a
    // name.
    const size_t at = entry.size() > 1 ? entry.find('@', 1) : std::string_view::npos;
    if (at == std::string_view::npos) return false;
    const std::string_view domain = entry.substr(at + 1);
    if (domain.find('.') == std::string_view::npos || InMessageStoreDomains(settings, domain))
        found.internal = 1;
    else
        found.external = 1;
    return true;
}

// Group look-ups with their guard against cycles and deep nesting.
class GroupWalk {
public:
    // Both arguments are kept, not copied: settings must not be null, and found must outlive the
    // walk.
    GroupWalk(const PreloadContext *settings, Findings &found) : settings_(settings), found_(found) {}

    STATUS Look(const std::string &name, int depth) {
        // A name the guard refuses ends quietly with NOERROR; what its first look-up found is
        // already in found_.
        if (!guard_.Enter(name, depth)) return NOERROR;
        // The indexes 0, 1 and 2 passed to NAMEGetTextItem2 follow this order, and the count 3
        // given to the look-up must agree with it.
        static const char kItems[] = "Form\0FullName\0Members";
        // Nested names are collected first and looked up after the inner block, so one look-up
        // object is destroyed before the recursion builds the next.
        std::vector<std::string> nested;
        {
            ZVDirectoryLookup lookup(name.c_str(), 3, kItems);
            if (lookup.status()) return lookup.status();
            for (void *match = lookup.Next(nullptr); match; match = lookup.Next(match)) Examine(match, nested);
        }
        for (const std::string &member : nested) {
            // With both flags set, further members could change nothing.
            if (found_.internal && found_.external) break;
            // The status of a nested look-up is dropped; only a failure for the first name reaches
            // the caller.
            Look(member, depth + 1);
        }
        return NOERROR;
    }

private:
    void Examine(void *match, std::vector<std::string> &nested) {
        char form[8] = "";
        NAMEGetTextItem2(match, 0, 0, form, sizeof form);
        char value[kEntrySize];
        if (EqualsNoCase(form, "Person")) {
            if (NAMEGetTextItem2(match, 1, 0, value, sizeof value)) return;
            if (zvhelpers::StartsWithNoCase(value, "CN="))
                found_.internal = 1;
            else
                ClassifyAddress(settings_, value, found_);
        } else if (EqualsNoCase(form, "Group")) {
            // The member count is not asked for: the first index that cannot be read ends the
            // list.
            for (WORD i = 0; !(found_.internal && found_.external); ++i) {
                if (NAMEGetTextItem2(match, 2, i, value, sizeof value)) break;
                ExamineMember(value, nested);
            }
        }
    }

    void ExamineMember(char *member, std::vector<std::string> &nested) {
        // The cut is made in the caller's buffer. "Sales@HQ" becomes "Sales" and may be looked up
        // as a nested group, whereas the same text as a direct mail entry counts as internal.
        char *at = std::strchr(member, '@');
        const bool canonical = zvhelpers::StartsWithNoCase(member, "CN=");
        // A canonical name keeps no domain; an address without a '.' after its '@' neither.
        if (at && (canonical || !std::strchr(at, '.'))) *at = '\0';
        if (canonical) {
            found_.internal = 1;
        } else if (!ClassifyAddress(settings_, member, found_)) {
            // The test for an empty text matters for a member such as "@HQ", which the cut above
            // leaves with nothing.
            if (settings_->allow_nested_groups == 1 && member[0]) nested.emplace_back(member);
        }
    }

    const PreloadContext *settings_;
    Findings &found_;
    // Lives as long as the walk, so a group named by several entries of one mail shares the same
    // guard.
    ZVGroupGuard guard_;
};

// The sensitivity rule after one entry: 1 copy, 0 no copy, -1 no decision yet.
int ApplySensitivity(WORD sensitivity, size_t position, bool lastOfItem, const Findings &f, WORD *mix) {
    auto decide = [mix](WORD m, int copy) {
        *mix = m;
        return copy;
    };
    // The findings are cumulative: from position 2 on they still hold what the To items brought.
    const bool sendTo = position <= 1;
    switch (sensitivity) {
    case 0:
        if (sendTo && f.internal && f.external) return decide(ZV_MIX_MIXED, 1);
        // A SendTo list that ends with external recipients only settles the matter before CopyTo
        // is read.
        if (position == 0 && lastOfItem && f.external && !f.internal) return decide(ZV_MIX_NONE, 0);
        break;
    case 1:
        if (sendTo && f.external) return decide(ZV_MIX_NONE, 0);
        // An external To recipient has already ended the walk above, so the external one seen here
        // came from a copy item.
        if (position >= 2 && f.internal && f.external) return decide(ZV_MIX_MIXED, 1);
        break;
    case 2:
        // The same idea as sensitivity 1, with the CopyTo pair held to the strict rule as well.
        if (position <= 3 && f.external) return decide(ZV_MIX_NONE, 0);
        if (position >= 4 && f.internal && f.external) return decide(ZV_MIX_MIXED, 1);
        break;
    case 3:
        if (f.external) return decide(ZV_MIX_NONE, 0);
        break;
    case 4:
        if (f.external && (f.internal || f.unresolved)) return decide(ZV_MIX_MIXED, 1);
        break;
    case 5:
        // The first internal recipient decides, so external ones further on are not looked at.
        if (f.internal) return decide(ZV_MIX_INTERNAL, 1);
        break;
    default:
        break;
    }
    return -1;
}

}  // namespace

int IncludesActionableAddress(JobContext *job, NOTEHANDLE note, WORD filterMode, int) {
    const PreloadContext *settings = ZVJobSettings(job);
    char names[256] = "";
    if (filterMode == 4 || filterMode == 5) {
        OSGetEnvironmentString("ZUVOFilterNames", names, sizeof names - 1);
        if (!names[0]) return 1;  // no names to filter by: every mail qualifies
    }
    // Modes 6 and 7 read only the two To fields.
    static const char *const kToItems[] = {"SendTo", "EnterSendTo"};
    const bool toOnly = filterMode == 6 || filterMode == 7;
    auto visit = [&](size_t, std::string_view entry, bool) -> int {
        switch (filterMode) {
        case 0:
            return 1;
        case 2:
            // Both characters may stand anywhere in the entry and in either order.
            return entry.find('@') != std::string_view::npos && entry.find('.') != std::string_view::npos ? 1 : -1;
        case 4:
            return ContainsNoCase(entry, names) ? 1 : -1;
        case 5:
            return ContainsNoCase(entry, names) ? 0 : -1;
        case 6:
            return InFilterDomains(settings, EntryDomain(entry)) ? 1 : -1;
        case 7:
            return InFilterDomains(settings, EntryDomain(entry)) ? 0 : -1;
        default:
            // Modes above 7 accept the first non-empty entry like mode 0; of the rest, 1 and 3
            // arrive here and use the domain test.
            if (filterMode > 7) return 1;
            return IsInternetDomain(EntryDomain(entry)) ? 1 : -1;
        }
    };
    const int decision =
        toOnly ? ForEachEntry(note, kToItems, 2, visit) : ForEachEntry(note, kActionableItems, 6, visit);
    if (decision >= 0) return decision;
    // The excluding modes accept a mail in which no entry hit, even one without recipients; the
    // others refuse it.
    return filterMode == 5 || filterMode == 7 ? 1 : 0;
}

int IncludesMessageStoreDomain(JobContext *job, NOTEHANDLE note, WORD *mix) {
    const PreloadContext *settings = ZVJobSettings(job);
    if (!settings || settings->msgstore_domain_count == 0) return 1;
    WORD localMix = ZV_MIX_NONE;
    // Gives the code below a valid target, since ApplySensitivity writes through mix without a
    // test.
    if (!mix) mix = &localMix;
    *mix = ZV_MIX_NONE;
    Findings found;
    GroupWalk groups(settings, found);
    const int decision = ForEachEntry(note, kMessageStoreItems, 6, [&](size_t position, std::string_view entry,
                                                                       bool last) {
        if (entry.substr(0, 3) == "CN=") {
            found.internal = 1;
        } else if (!ClassifyAddress(settings, entry, found)) {
            if (settings->use_group_members)
                groups.Look(std::string(entry), 0);
            else
                found.unresolved = 1;
        }
        // Runs after every visited entry, so a decision can spare the remaining directory
        // look-ups.
        return ApplySensitivity(settings->msgstore_mix_sensitivity, position, last, found, mix);
    });
    if (decision >= 0) return decision;
    if (found.external && (found.internal || found.unresolved)) {
        *mix = ZV_MIX_MIXED;
        return 1;
    }
    if (found.internal) {
        *mix = ZV_MIX_INTERNAL;
        return 1;
    }
    *mix = ZV_MIX_NONE;
    // Reached with external recipients only, unresolved names only, or no recipients at all.
    return 0;
}

STATUS CheckMessageStoreDomainsInGroup(JobContext *job, const char *name, int *internal, int *external) {
    const PreloadContext *settings = ZVJobSettings(job);
    if (!settings || !name) return ERR_BAD_ARGUMENT;
    Findings found;
    // Values passed in seed the findings, so a caller can add up several groups; a flag already
    // set stays set, and any non-zero value becomes 1.
    found.internal = internal && *internal;
    found.external = external && *external;
    GroupWalk groups(settings, found);
    const STATUS status = groups.Look(name, 0);
    // Written after a failed look-up too, which then hands back the seeded values.
    if (internal) *internal = found.internal;
    if (external) *external = found.external;
    return status;
}
