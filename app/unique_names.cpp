// Short unique names: numbers written with letters, and temporary names made of a prefix,
// a number, the time and random letters.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/doclinks.h"
#include "zvp/time.h"

namespace {

constexpr size_t kNameMax = 255;
constexpr size_t kRandomRoom = 245;  // random letters are added while the name is this short
constexpr int kRandomParts = 3;

}  // namespace

WORD get_hashed_string(DWORD number, char *text) {
    if (!text) return 0;
    WORD length = 0;
    for (; number; number /= 26) text[length++] = static_cast<char>('a' + number % 26);
    text[length] = '\0';
    return length;
}

WORD create_unique_temp_string(const char *prefix, const char *middle, WORD number, const char *suffix, char *text) {
    if (!text) return 0;
    TIMEDATE now{};
    OSCurrentTIMEDATE(&now);
    int length = std::snprintf(text, kNameMax + 1, "%s%s%d_%08x", prefix ? prefix : "", middle ? middle : "", number,
                               static_cast<unsigned>(now.Innards[0]));
    size_t used = length < 0 ? 0 : std::min<size_t>(static_cast<size_t>(length), kNameMax);
    for (int i = 0; i < kRandomParts && used <= kRandomRoom; ++i)
        used += get_hashed_string(static_cast<DWORD>(std::rand()), text + used);
    const size_t tail = suffix ? std::strlen(suffix) : 0;
    if (tail && used + tail <= kNameMax) {
        std::memcpy(text + used, suffix, tail);
        used += tail;
    }
    text[used] = '\0';
    return static_cast<WORD>(used);
}
