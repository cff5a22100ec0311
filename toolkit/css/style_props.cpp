// Declaration text into a sorted declaration list.
#include "toolkit/css/style_props.h"

#include <cstring>

#include "toolkit/css/heap.h"

namespace {

bool Skippable(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Byte order of a listed name and `length` bytes of name.
int CompareNames(const char *listed, const char *name, size_t length) {
    const size_t listedLength = std::strlen(listed);
    const int c = std::memcmp(listed, name, listedLength < length ? listedLength : length);
    if (c) return c;
    return listedLength < length ? -1 : listedLength > length ? 1 : 0;
}

// Links a new pair into the sorted list unless the name is there already. False when
// memory runs out.
bool Insert(StyleProp **list, const char *name, size_t nameLength, const char *value, size_t valueLength) {
    StyleProp **at = list;
    int c = -1;
    while (*at && (c = CompareNames((*at)->name, name, nameLength)) < 0) at = &(*at)->next;
    if (*at && c == 0) return true;  // the first declaration of a name wins
    auto *prop = static_cast<StyleProp *>(MemAlloc(sizeof(StyleProp)));
    if (!prop) return false;
    prop->name = MemStrndup(name, nameLength);
    prop->value = MemStrndup(value, valueLength);
    if (!prop->name || !prop->value) {
        MemFree(prop->name);
        MemFree(prop->value);
        MemFree(prop);
        return false;
    }
    prop->next = *at;
    *at = prop;
    return true;
}

}  // namespace

StyleProp *CreateProps(StyleProp *props, const char *text) {
    if (!text) return props;
    const char *p = text;
    for (;;) {
        while (Skippable(*p)) ++p;
        if (!*p) break;
        const char *name = p;
        while (*p && *p != ':' && *p != ';') ++p;
        if (*p != ':') break;  // a declaration without ':' ends the list
        const char *nameEnd = p;
        while (nameEnd > name && Skippable(nameEnd[-1])) --nameEnd;
        ++p;
        while (Skippable(*p)) ++p;
        const char *value = p;
        char quote = 0;
        for (; *p; ++p) {
            if (quote) {
                if (*p == quote) quote = 0;
            } else if (*p == '\'' || *p == '"') {
                quote = *p;
            } else if (*p == ';') {
                break;
            }
        }
        if (!Insert(&props, name, static_cast<size_t>(nameEnd - name), value, static_cast<size_t>(p - value)))
            break;
        if (*p == ';') ++p;
    }
    return props;
}

void FreeStyleProps(StyleProp *props) {
    while (props) {
        StyleProp *next = props->next;
        MemFree(props->name);
        MemFree(props->value);
        MemFree(props);
        props = next;
    }
}
