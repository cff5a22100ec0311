// Chunk events: the renderer hands work to the caller through the handlers a render entry
// stored in the chunk; the handlers answer through the chunk's link and event strings.
#include <cstdlib>
#include <cstring>

#include "toolkit/api/rtchunk.h"

namespace {

// Eight hexadecimal digits at text (fewer when the text ends first).
DWORD Hex8(const char *text) {
    // The ninth byte stays zero and ends the string for strtoul, so digits that follow in the
    // source are not read: "0000001A0000002B" gives 26. Eight digits fit a 32-bit value exactly.
    char digits[9] = {0};
    for (int i = 0; i < 8 && text[i]; ++i) digits[i] = text[i];
    return static_cast<DWORD>(std::strtoul(digits, nullptr, 16));
}

// Null counts as 0, so the optional texts of a link can be passed on without a check at the call.
WORD Length(const char *text) { return text ? static_cast<WORD>(std::strlen(text)) : 0; }

// A universal id from 32 hexadecimal digits: database part first, each part low word first.
UNIVERSALNOTEID ReadUnid(const char *text) {
    UNIVERSALNOTEID id{};
    // Null or a text of another length leaves the id all zero. For a full id the first eight
    // digits go to File.Innards[1] and the next eight to File.Innards[0]; the note half follows
    // the same pattern.
    if (text && std::strlen(text) == 32) {
        id.File.Innards[1] = Hex8(text);
        id.File.Innards[0] = Hex8(text + 8);
        id.Note.Innards[1] = Hex8(text + 16);
        id.Note.Innards[0] = Hex8(text + 24);
    }
    return id;
}

}  // namespace

WORD TavixRTChunk::RaiseActOnText(const char *text, WORD length) {
    // Without a handler the answer is 0; otherwise the handler's own answer goes back to the
    // renderer unchanged.
    if (!priv || !priv->act_on_text) return 0;
    return priv->act_on_text(this, text, length);
}

void TavixRTChunk::RaiseQueryLinkData(const char *, WORD, WORD linkType, const char *replicaText,
                                      const char *viewText, const char *noteText, const char *text1,
                                      const char *text2, const char *text3) {
    // With no handler the method leaves before it overwrites the scratch string.
    if (!priv || !priv->query_link_data) return;
    // Stays zero when there is no text, no session, a text too long for the scratch string or a
    // form not recognised below. The handler still gets the original text beside it.
    TIMEDATE replica{};
    if (replicaText) {
        // A working copy in the first scratch string.
        char *copy = session ? session->scratch1 : nullptr;
        const size_t n = std::strlen(replicaText);
        if (copy && n < ZV_SCRATCH_SIZE) {
            std::memcpy(copy, replicaText, n + 1);
            if (n == 16 && std::strchr(copy, ':')) {
                replica.Innards[0] = Hex8(copy + 8);
                replica.Innards[1] = Hex8(copy);
            } else if (n > 17 && std::strchr(copy, ':') && copy[0] == '_') {
                // The digits start after a two-character prefix. In "_:0000001A0000002B" the
                // digits from position 2 give Innards[1] = 0x1A and those from position 10 give
                // Innards[0] = 0x2B.
                replica.Innards[0] = Hex8(copy + 10);
                replica.Innards[1] = Hex8(copy + 2);
            }
        }
    }
    const UNIVERSALNOTEID view = ReadUnid(viewText), note = ReadUnid(noteText);
    // The three ids are locals passed by address, so a handler that needs them later must copy
    // them.
    priv->query_link_data(this, linkType, replicaText, Length(replicaText), &replica, &view, &note, text1,
                          Length(text1), text2, Length(text2), text3, Length(text3));
}

void TavixRTChunk::RaiseQueryExportNames(const char *descriptor, const char *fileName, const char *exportName) {
    if (priv && priv->query_export_names) priv->query_export_names(this, descriptor, fileName, exportName);
}

WORD TavixRTChunk::RaiseReplaceHTMLScripting(const char *, const char *, const char *, const char *, const char *) {
    return 0;
}

WORD TavixRTChunk::RegexLink(const char *, const char *, const char *, WORD) { return 0; }
WORD TavixRTChunk::RegexHighlight(const char *a, const char *b, const char *c) { return RegexLink(a, b, c, 2817); }
WORD TavixRTChunk::RegexKeywords(const char *a, const char *b, const char *c) { return RegexLink(a, b, c, 2818); }
WORD TavixRTChunk::RegexPopup(const char *a, const char *b, const char *c) { return RegexLink(a, b, c, 2820); }
WORD TavixRTChunk::RegexReplace(const char *a, const char *b, const char *c) { return RegexLink(a, b, c, 2821); }

void TavixRTChunk::SetEventRetString(WORD slot, const char *text, WORD length) {
    // Slots count from 1. The slot's old string is freed before the new one is stored, so setting
    // a slot twice leaks nothing.
    CleanupEventRetString(slot);
    if (slot < 1 || slot > RTCHUNK_EVENT_STRINGS) {
        --link_kind;
        return;
    }
    // The chunk owns this copy, and CleanupEventRetString frees it with delete[], so it must come
    // from new[]. The extra byte holds the NUL, which the stored size includes: "abc" with length
    // 3 is stored with size 4.
    char *copy = new char[length + 1u];
    if (text && length) std::memcpy(copy, text, length);
    copy[text ? length : 0] = '\0';
    event_strings[slot - 1] = copy;
    event_string_sizes[slot - 1] = length + 1u;
}

void TavixRTChunk::CleanupEventRetString(WORD slot) {
    // SetEventRetString calls this before it checks the slot itself, so a number out of range has
    // to be ignored here.
    if (slot < 1 || slot > RTCHUNK_EVENT_STRINGS) return;
    delete[] event_strings[slot - 1];
    // Clearing the pointer makes a second cleanup of the same slot harmless, since delete[] on
    // null does nothing.
    event_strings[slot - 1] = nullptr;
    event_string_sizes[slot - 1] = 0;
}
