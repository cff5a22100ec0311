// Text list joining, with or without translating each entry between character sets.
#include <cstring>

#include "toolkit/chunk/text_lists.h"
#include "zvp/charset.h"
#include "zvp/item.h"
#include "zvp/status.h"

namespace {

constexpr char kDefaultSeparator[] = ";";

// Joins the entries; `put` copies one entry to `at` with `room` bytes and returns the
// bytes written. The separator (sepLength bytes from sep) follows each entry; the last one
// is taken off again.
template <class Put>
WORD Join(const void *list, char *dest, const char *sep, size_t sepLength, WORD limit, STATUS *retStatus, Put put) {
    if (retStatus) *retStatus = NOERROR;
    if (!dest || limit == 0) return 0;
    dest[0] = '\0';
    if (!list || limit < sepLength) return 0;
    const WORD count = ListGetNumEntries(list, FALSE);
    const DWORD room = limit - sepLength;  // the entries' end never passes it
    DWORD joined = 0;
    for (WORD i = 0; i < count; ++i) {
        char *entry = nullptr;
        WORD entryLength = 0;
        if (STATUS status = ListGetText(list, FALSE, i, &entry, &entryLength)) {
            dest[0] = '\0';
            if (retStatus) *retStatus = ERR(status);
            return 0;
        }
        if (room < joined + entryLength) break;
        joined += put(dest + joined, room - joined, entry, entryLength);
        std::memcpy(dest + joined, sep, sepLength);
        joined += sepLength;
    }
    if (joined <= sepLength) {
        dest[0] = '\0';
        return 0;
    }
    joined -= sepLength;
    dest[joined] = '\0';
    return static_cast<WORD>(joined);
}

DWORD CopyEntry(char *at, DWORD, const char *entry, WORD length) {
    std::memcpy(at, entry, length);
    return length;
}

}  // namespace

WORD ExtractTextList(const void *list, char *dest, const char *separator, WORD limit, STATUS *retStatus) {
    if (!separator) separator = kDefaultSeparator;
    // An empty separator is its terminating NUL: one byte between the entries.
    const size_t sepLength = separator[0] ? std::strlen(separator) : 1;
    return Join(list, dest, separator, sepLength, limit, retStatus, CopyEntry);
}

WORD ExtractTextListWith(const void *list, char *dest, const char *separator, WORD limit, STATUS *retStatus,
                         const std::function<DWORD(char *, DWORD, const char *, WORD)> &put) {
    if (!separator) separator = "";
    return Join(list, dest, separator, std::strlen(separator), limit, retStatus, put);
}

WORD ExtractTextListCSID(const void *list, char *dest, const char *separator, WORD limit, NLS_PINFO target,
                         NLS_PINFO source, STATUS *retStatus) {
    if (!target || !source) return ExtractTextList(list, dest, separator, limit, retStatus);
    if (!separator) separator = "";
    // Each entry goes from LMBCS into the target set, cut at a whole character to the room.
    auto translate = [target](char *at, DWORD room, const char *entry, WORD length) -> DWORD {
        WORD written = static_cast<WORD>(room > 0xFFFF ? 0xFFFF : room);
        NLS_translate(reinterpret_cast<const BYTE *>(entry), length, reinterpret_cast<BYTE *>(at), &written,
                      NLS_TRANSLATE_FROM_LMBCS | 0x80, target);
        return written <= room ? written : room;
    };
    return Join(list, dest, separator, std::strlen(separator), limit, retStatus, translate);
}
