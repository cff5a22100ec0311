// Design look-ups: design notes by name (any alias), class and "$Flags" pattern.
#include <cstring>
#include <string>
#include <vector>

#include "design_flags.h"
#include "item_values.h"
#include "text_util.h"
#include "zvp/design.h"
#include "zvp/note.h"
#include "zvp/search.h"
#include "zvp/status.h"

namespace zvp {

namespace {

// Finds a design note by walking the notes of a class and comparing names, scope and flags. The C
// calls differ only in scope and pattern and all go through FindDesign, which splits the wanted
// name into aliases and hands Visit to NSFSearch. Visit records a hit in the shared LookupCtx and
// returns kFound to end the walk. FindDesign then judges success by the recorded note ID, not by
// the search status.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Names separated by '|', each without surrounding blanks; empty ones dropped.
std::vector<std::string_view> Aliases(std::string_view text) {
    std::vector<std::string_view> out;
    for (;;) {
        size_t bar = text.find('|');
        // Without a bar, `bar` is npos and substr takes the whole rest. "A | B||" gives "A" and
        // "B".
        std::string_view one = TrimBlanks(text.substr(0, bar));
        if (!one.empty()) out.push_back(one);
        if (bar == std::string_view::npos) return out;
        text.remove_prefix(bar + 1);
    }
}

// True when one of the note's names ("$TITLE" entries, each split at '|') is one of `wanted`.
bool NameMatches(const std::vector<std::string> &titles, const std::vector<std::string_view> &wanted) {
    for (const std::string &t : titles)
        for (std::string_view alias : Aliases(t))
            for (std::string_view w : wanted)
                if (EqualsNoCase(alias, w)) return true;
    return false;
}

enum class Scope { Shared, Private };

struct LookupCtx {
    DBHANDLE hDb;
    // Views into the caller's string, which must stay in place until the search has returned.
    std::vector<std::string_view> names;  // the name asked for, or its '|' aliases
    const char *pattern;
    Scope scope;
    NOTEID found = 0;
};

// Stops the walk once a note is found (never returned to callers).
constexpr STATUS kFound = 1;

STATUS Visit(void *ctx, SEARCH_MATCH *m, ITEM_TABLE *) {
    auto *c = static_cast<LookupCtx *>(ctx);
    if (!(m->SERetFlags & SE_FMATCH)) return NOERROR;
    NOTEHANDLE h = 0;
    // A note that cannot be opened is passed over, so that it does not end the search for the ones
    // after it.
    if (NSFNoteOpen(c->hDb, m->ID.NoteID, 0, &h) != NOERROR) return NOERROR;
    std::string flags;
    for (const std::string &f : ItemTexts(h, DESIGN_FLAGS_ITEM)) flags += f;
    const bool isPrivate = flags.find(DESIGN_FLAG_PRIVATE) != std::string::npos;
    // The scope must agree both ways: a shared look-up skips a private note of the same name, and
    // the reverse. A null pattern puts no condition on the flags.
    bool match = isPrivate == (c->scope == Scope::Private) && NameMatches(ItemTexts(h, DESIGN_TITLE_ITEM), c->names) &&
                 (!c->pattern || FlagsMatch(flags, c->pattern));
    NSFNoteClose(h);
    if (!match) return NOERROR;
    c->found = m->ID.NoteID;
    return kFound;
}

STATUS FindDesign(DBHANDLE hDb, const char *name, WORD noteClass, const char *pattern, Scope scope, NOTEID *retId) {
    if (retId) *retId = 0;
    if (!name || !retId) return ERR_BAD_ARGUMENT;
    LookupCtx ctx{hDb, Aliases(name), pattern, scope};
    // A name of nothing but blanks and bars leaves no alias, so it is answered without a search.
    if (ctx.names.empty()) return ERR_NOT_FOUND;
    STATUS st = NSFSearch(hDb, 0, nullptr, 0, noteClass, nullptr, Visit, &ctx, nullptr);
    if (ctx.found) {
        *retId = ctx.found;
        return NOERROR;
    }
    // kFound is an internal signal and must not reach the caller; a real search error is passed
    // on, and a walk without a hit becomes ERR_NOT_FOUND.
    return st && st != kFound ? st : ERR_NOT_FOUND;
}

}  // namespace

}  // namespace zvp

using namespace zvp;

extern "C" {

STATUS NIFFindDesignNoteExt(DBHANDLE hDb, const char *name, WORD noteClass, const char *pattern, NOTEID *retId,
                            DWORD) {
    return FindDesign(hDb, name, noteClass, pattern, Scope::Shared, retId);
}

STATUS NIFFindDesignNote(DBHANDLE hDb, const char *name, WORD noteClass, NOTEID *retId) {
    return FindDesign(hDb, name, noteClass, nullptr, Scope::Shared, retId);
}

STATUS NIFFindPrivateDesignNote(DBHANDLE hDb, const char *name, WORD noteClass, NOTEID *retId) {
    return FindDesign(hDb, name, noteClass, nullptr, Scope::Private, retId);
}

}  // extern "C"
