// Item helpers of the application layer: presence, whole text reads, text writes and
// deletes of named items of an open note.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "zvp/item.h"

namespace zvitems {

inline WORD NameLength(const char *name) { return static_cast<WORD>(std::strlen(name)); }

// True when the note has an item of that name.
inline bool Present(NOTEHANDLE note, const char *name) {
    return NSFItemIsPresent(note, name, NameLength(name)) != FALSE;
}

// Replaces every item of the name by one text item (cut at 65,535 bytes); the status.
inline STATUS SetText(NOTEHANDLE note, const char *name, std::string_view text) {
    return NSFItemSetText(note, name, text.data(),
                          static_cast<WORD>(text.size() < MAXONESEGSIZE ? text.size() : MAXONESEGSIZE));
}

// Deletes every item of the name; ERR_ITEM_NOT_FOUND when there was none.
inline STATUS Delete(NOTEHANDLE note, const char *name) { return NSFItemDelete(note, name, NameLength(name)); }

// The whole text of the item (the first entry of a list, other types as text); "" when it
// is missing.
inline std::string Text(NOTEHANDLE note, const char *name) {
    DWORD length = 0;
    if (NSFItemInfo(note, name, NameLength(name), nullptr, nullptr, nullptr, &length)) return std::string();
    // Room for the value, and at least for a number or a time written as text.
    const DWORD room = length < 64 ? 64 : length < MAXONESEGSIZE ? length + 1 : MAXONESEGSIZE;
    std::string text(room, '\0');
    text.resize(NSFItemGetText(note, name, text.data(), static_cast<WORD>(text.size())));
    return text;
}

}  // namespace zvitems
