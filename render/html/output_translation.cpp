// Character-set translation of rendered text: the flush's translation stage (LMBCS into the
// render's target set) and the stand-alone translation into the session's export set that
// collection exports and formula values use.
#include <algorithm>
#include <array>
#include <cstring>

#include "render/html/flush_stages.h"
#include "render/html/output_flush.h"
#include "zvp/charset.h"

namespace {

constexpr WORD kDefaultRoom = 65342;
constexpr WORD kTranslateFlags = 0x90;  // LMBCS into the set of the information given

}  // namespace

namespace flush {

bool Translate(const BYTE *in, size_t length, NLS_PINFO target, Area out, size_t *produced) {
    *produced = 0;
    if (out.room == 0) return false;
    const size_t room = out.room - 1;
    if (!target) {
        // No target set could be loaded: the text goes on as it is.
        if (length > room) return false;
        std::memcpy(out.data, in, length);
        out.data[length] = 0;
        *produced = length;
        return true;
    }
    if (length > 0xFFFF) return false;
    WORD translated = static_cast<WORD>(std::min<size_t>(room, 0xFFFF));
    NLS_STATUS status = NLS_translate(in, static_cast<WORD>(length), out.data, &translated, kTranslateFlags, target);
    if (status == NLS_BUFFER_TOO_SMALL) return false;
    if (translated > 1 && out.data[translated - 1] == 0) --translated;
    out.data[translated] = 0;
    *produced = translated;
    return true;
}

bool KeepsAscii(NLS_PINFO target) {
    if (!target) return false;
    // Each of those characters once, translated as a text is: the set keeps them when they
    // come back unchanged.
    static constexpr auto kProbe = [] {
        std::array<BYTE, 3 + 0x60> probe{'\t', '\n', '\r'};
        for (unsigned c = 0x20; c < 0x80; ++c) probe[3 + c - 0x20] = static_cast<BYTE>(c);
        return probe;
    }();
    BYTE back[kProbe.size() * 4];
    WORD translated = sizeof back;
    if (NLS_translate(kProbe.data(), static_cast<WORD>(kProbe.size()), back, &translated, kTranslateFlags, target) !=
        NLS_SUCCESS)
        return false;
    return translated == kProbe.size() && std::memcmp(kProbe.data(), back, kProbe.size()) == 0;
}

}  // namespace flush

void CopyTranslatedTextToBufferCSID(ZADLsiSession *session, const char *text, DWORD length, char *destination,
                                    WORD *size) {
    if (!destination) return;
    const WORD capacity = size ? *size : kDefaultRoom;
    if (capacity == 0) return;
    std::memset(destination, 0, capacity);
    if (!text) {
        if (size) *size = 0;
        return;
    }
    // One byte stays for the NUL that ends the text.
    const WORD room = static_cast<WORD>(capacity - 1);
    const WORD sourceLength = static_cast<WORD>(std::min<DWORD>(length, 0xFFFF));
    NLS_PINFO exportSet = session && session->priv ? session->priv->output_charset : nullptr;
    WORD translated = room;
    if (exportSet) {
        NLS_translate(reinterpret_cast<const BYTE *>(text), sourceLength, reinterpret_cast<BYTE *>(destination),
                      &translated, kTranslateFlags, exportSet);
    } else {
        translated = static_cast<WORD>(
            LmbcsCharacters().WholePrefix(reinterpret_cast<const BYTE *>(text), sourceLength, room));
        std::memcpy(destination, text, translated);
    }
    if (translated > 1 && destination[translated - 1] == '\0') --translated;
    if (size) *size = translated;
}
