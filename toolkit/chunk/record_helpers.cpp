// Small note helpers: a data type among a note's items, and note reference lists as text.
#include "toolkit/chunk/record_helpers.h"

#include <cstdio>
#include <cstring>

#include "toolkit/session/utilities.h"

#include "zvp/item.h"
#include "zvp/status.h"

// Steps through a note's items until one has the wanted type, and turns a packed list of universal
// ids into joined hexadecimal text. The two functions are independent and keep no state.
int IncludesFieldOfType(NOTEHANDLE note, WORD dataType) {
    if (!note) return 0;
    BLOCKID item{};
    WORD type = 0;
    STATUS status = NSFItemInfo(note, nullptr, 0, &item, &type, nullptr, nullptr);
    while (status == NOERROR) {
        if (type == dataType) return 1;
        // The next call writes into item, so the position to continue from is passed as a copy.
        const BLOCKID previous = item;
        status = NSFItemInfoNext(note, previous, nullptr, 0, &item, &type, nullptr, nullptr);
    }
    return 0;
}

DWORD ExtractNoteRefList(const void *list, char *output, DWORD size, const char *separator) {
    if (!output || !size) return 0;
    output[0] = '\0';
    if (!list) return 0;
    const char *between = separator ? separator : ",";
    const size_t betweenLength = std::strlen(between);
    const auto *bytes = static_cast<const BYTE *>(list);
    WORD count;
    std::memcpy(&count, bytes, sizeof count);
    DWORD length = 0;
    for (WORD i = 0; i < count; ++i) {
        UNIVERSALNOTEID id;
        std::memcpy(&id, bytes + sizeof count + i * sizeof id, sizeof id);
        const size_t needed = (i ? betweenLength : 0) + 32;
        // Counts separator, digits and terminator before writing. With size 70 and a comma, two
        // entries fit (65 characters); a third would need 99 bytes.
        if (length + needed + 1 > size) break;
        if (i) {
            std::memcpy(output + length, between, betweenLength);
            length += static_cast<DWORD>(betweenLength);
        }
        FormatUnidText(id.File, id.Note, output + length);
        length += 32;
    }
    return length;
}
