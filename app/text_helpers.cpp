// Text and time helpers of the application: case, TIMEDATE texts, bounded copies and
// the last component of a path.
#include <cstdio>
#include <cstring>

#include "app/zv_helpers.h"

void to_upper_case(char *text) {
    if (!text) return;
    for (; *text; ++text)
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}

namespace {

// The TIMEDATE's second word, then its first, by the format.
char *TimedateText(const TIMEDATE *time, char *text, size_t size, const char *format) {
    if (!text) return text;
    const TIMEDATE t = time ? *time : TIMEDATE{};
    std::snprintf(text, size, format, static_cast<unsigned>(t.Innards[1]), static_cast<unsigned>(t.Innards[0]));
    return text;
}

}  // namespace

char *get_timedate_text(const TIMEDATE *time, char *text) {
    return TimedateText(time, text, ZV_TIMEDATE_TEXT_SIZE, "%.8X%.8X");
}

char *get_timedate_text_full(const TIMEDATE *time, char *text) {
    return TimedateText(time, text, ZV_TIMEDATE_FULL_TEXT_SIZE, "%08X:%08X");
}

char *strdncpy(char *destination, const char *source, size_t count) {
    if (!destination) return destination;
    if (count == 0) {
        destination[0] = '\0';
        return destination;
    }
    std::strncpy(destination, source ? source : "", count - 1);
    destination[count - 1] = '\0';
    return destination + count - 1;
}

const char *ZVFindNameWithoutPath(const char *path) {
    if (!path) return path;
    if (const char *slash = std::strrchr(path, '\\')) path = slash + 1;
    if (const char *slash = std::strrchr(path, '/')) path = slash + 1;
    return path;
}
