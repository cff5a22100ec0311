// Profile documents: documents named by a text item "$ProfileName" (and "$ProfileUser").
#include <string_view>

#include "note_model.h"
#include "text_util.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace zvp {

namespace {

// The text of a stored text or text-list value (its first entry).
std::string_view FirstText(const DbStore::NamedValue &v) {
    const char *p = reinterpret_cast<const char *>(v.value.data());
    if (v.type == TYPE_TEXT) return {p, v.value.size()};
    // A text list holds a count, then one length per entry, then the texts, with numbers low byte
    // first: for n = 2 the first text starts at 2 + 2 * 2 = 6.
    if (v.type == TYPE_TEXT_LIST && v.value.size() >= 4) {
        WORD n = static_cast<WORD>(v.value[0] | (v.value[1] << 8));
        WORD len = static_cast<WORD>(v.value[2] | (v.value[3] << 8));
        size_t at = 2 + static_cast<size_t>(n) * 2;
        if (n > 0 && at + len <= v.value.size()) return {p + at, len};
    }
    return {};
}

// Pairs the two items by note id: a note matches when its $ProfileName equals name and its
// $ProfileUser equals user, both without regard to ASCII case. *id is written only on a match.
STATUS FindProfile(DBHANDLE hDb, std::string_view name, std::string_view user, NOTEID *id) {
    std::shared_ptr<DbStore> store;
    STATUS st = StoreOf(hDb, &store);
    if (st) return st;
    std::vector<DbStore::NamedValue> names, users;
    if ((st = store->ItemsNamed("$ProfileName", &names))) return st;
    if ((st = store->ItemsNamed("$ProfileUser", &users))) return st;
    for (const auto &n : names) {
        if (!EqualsNoCase(FirstText(n), name)) continue;
        // Stays empty for a note without $ProfileUser, so an empty user finds a profile that has
        // no owner, and a named user does not.
        std::string_view owner;
        for (const auto &u : users)
            if (u.note == n.note) owner = FirstText(u);
        if (!EqualsNoCase(owner, user)) continue;
        *id = n.note;
        return NOERROR;
    }
    return ERR_NOT_FOUND;
}

}  // namespace

}  // namespace zvp

using namespace zvp;

extern "C" {

STATUS NSFProfileOpen(DBHANDLE hDb, const char *name, WORD nameLen, const char *user, WORD userLen, BOOL,
                      NOTEHANDLE *retNote) {
    // Cleared first, so a bad argument or a missing profile leaves 0 here and not a stale handle.
    if (retNote) *retNote = 0;
    if (!name || !retNote) return ERR_BAD_ARGUMENT;
    NOTEID id = 0;
    // A null user becomes the empty name, which FindProfile matches against notes without an
    // owner.
    STATUS st = FindProfile(hDb, std::string_view(name, nameLen), user ? std::string_view(user, userLen) : "", &id);
    if (st) return st;
    return NSFNoteOpen(hDb, id, 0, retNote);
}

STATUS NSFProfileDelete(DBHANDLE hDb, const char *name, WORD nameLen, const char *user, WORD userLen) {
    if (!name) return ERR_BAD_ARGUMENT;
    NOTEID id = 0;
    STATUS st = FindProfile(hDb, std::string_view(name, nameLen), user ? std::string_view(user, userLen) : "", &id);
    if (st) return st;
    return NSFNoteDelete(hDb, id, 0);
}

}  // extern "C"
