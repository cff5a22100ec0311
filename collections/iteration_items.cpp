// The item side of iteration definitions: which definitions read rich text, and the list
// of item names an export builds from its documents when it is given no definitions.
#include <cstring>
#include <new>

#include "collections/iteration_definitions.h"
#include "zvp/item.h"
#include "zvp/status.h"

namespace {

inline unsigned char Folded(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// Compares the common beginning of two names without regard to case: negative when a comes
// first, 0 when one begins the other (or they are equal).
int CompareBeginnings(const char *a, size_t aLength, const char *b, size_t bLength) {
    const size_t common = aLength < bLength ? aLength : bLength;
    for (size_t i = 0; i < common; ++i) {
        const unsigned char x = Folded(static_cast<unsigned char>(a[i]));
        const unsigned char y = Folded(static_cast<unsigned char>(b[i]));
        if (x != y) return static_cast<int>(x) - static_cast<int>(y);
    }
    return 0;
}

bool IsRichTextType(WORD type) { return type == TYPE_COMPOSITE || type == TYPE_MIME_PART; }

}  // namespace

WORD CheckItemsForTypes(NOTEHANDLE note, _ConvertContext13 *context) {
    if (!context) return 0;
    iter_level_table &main = context->Main;
    for (WORD i = 0; i < main.count && i < ITER_MAX_DEFINITIONS; ++i) {
        _ITER_ITEM &item = main.items[i];
        if ((item.flags & (ITER_TYPE_KNOWN | ITER_RICH_TEXT)) || !item.item_name || !item.item_name[0]) continue;
        WORD type = 0;
        if (NSFItemInfo(note, item.item_name, static_cast<WORD>(std::strlen(item.item_name)), nullptr, &type, nullptr,
                        nullptr) != NOERROR ||
            type == 0)
            continue;  // decided by a later document
        if (IsRichTextType(type)) item.flags |= ITER_RICH_TEXT;
        item.flags |= ITER_TYPE_KNOWN;
    }
    return 0;
}

STATUS ListOfFieldsRoutine(WORD, WORD, char *name, WORD nameLength, void *value, DWORD valueLength, void *parameter) {
    auto *context = static_cast<_ConvertContext13 *>(parameter);
    if (!context || !name || !nameLength) return 0;
    iter_level_table &main = context->Main;
    if (main.count >= ITER_MAX_DEFINITIONS) return 0;
    if (name[0] == '$' && !context->include_system_items) return 0;

    // Equal without regard to case: listed already, spelled as first met.
    for (WORD i = 0; i < main.count; ++i) {
        const char *listed = main.items[i].item_name;
        const size_t listedLength = listed ? std::strlen(listed) : 0;
        if (listedLength == nameLength && CompareBeginnings(name, nameLength, listed, listedLength) == 0) return 0;
    }
    // Before the first name it precedes; a name that begins another, or that another
    // begins, goes after it.
    WORD at = 0;
    for (; at < main.count; ++at) {
        const char *listed = main.items[at].item_name;
        if (listed && CompareBeginnings(name, nameLength, listed, std::strlen(listed)) < 0) break;
    }

    char *copy = new (std::nothrow) char[nameLength + 1];
    if (!copy) return ITER_ERR_NO_MEMORY;
    std::memcpy(copy, name, nameLength);
    copy[nameLength] = '\0';
    std::memmove(&main.items[at + 1], &main.items[at], (main.count - at) * sizeof(_ITER_ITEM));
    main.items[at] = _ITER_ITEM{};
    main.items[at].item_name = copy;
    if (valueLength > sizeof(WORD) && value) {
        WORD type;
        std::memcpy(&type, value, sizeof type);
        if (IsRichTextType(type)) main.items[at].flags |= ITER_RICH_TEXT;
        main.items[at].flags |= ITER_TYPE_KNOWN;
    }
    ++main.count;
    return 0;
}
