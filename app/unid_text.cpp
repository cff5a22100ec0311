// Text forms of universal ids for file names, log lines and links.
#include "app/unid_text.h"

#include <cstdio>
#include <cstring>

#include "app/zv_helpers.h"
#include "toolkit/encode/md5.h"
#include "zvp/note.h"

// Turns a universal id into text and derives ids from a digest. get_unid_text takes word 1 of each
// TIMEDATE before word 0, so file words {1, 2} open the short form with 0000000200000001; a null
// part counts as zeros. ZVNoteUnidText feeds it the id of an open note. ZVDigestUnid goes the
// other way, from hex text to words, and fills them in plain order.
WORD get_unid_text(const TIMEDATE *file, const TIMEDATE *note, char *text, int longForm, int emptyWhenZero) {
    if (!text) return 0;
    const TIMEDATE f = file ? *file : TIMEDATE{};
    const TIMEDATE n = note ? *note : TIMEDATE{};
    if (emptyWhenZero && !f.Innards[0] && !f.Innards[1] && !n.Innards[0] && !n.Innards[1]) {
        text[0] = '\0';
        return 0;
    }
    int length;
    if (longForm) {
        char filePart[ZV_TIMEDATE_FULL_TEXT_SIZE];
        char notePart[ZV_TIMEDATE_FULL_TEXT_SIZE];
        length = std::snprintf(text, ZV_UNID_LONG_TEXT_SIZE, "OF%s-ON%s", get_timedate_text_full(&f, filePart),
                               get_timedate_text_full(&n, notePart));
    } else {
        length = std::snprintf(text, ZV_UNID_TEXT_SIZE, "%.8X%.8X%.8X%.8X", static_cast<unsigned>(f.Innards[1]),
                               static_cast<unsigned>(f.Innards[0]), static_cast<unsigned>(n.Innards[1]),
                               static_cast<unsigned>(n.Innards[0]));
    }
    // 32 for the short form and 39 for the long one, each one less than its buffer size.
    return static_cast<WORD>(length);
}

char *ZVNoteUnidText(NOTEHANDLE note, char *text) {
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    // With emptyWhenZero off, an all-zero id comes out as 32 zeros, not as an empty text.
    get_unid_text(&oid.File, &oid.Note, text, 0, 0);
    return text;
}

void ZVDigestUnid(const char *prefix, const char *text, size_t length, UNID *unid) {
    md5_context context;
    char digest[MD5_TEXT_SIZE];
    MD5HashPrepare(&context);
    MD5HashProcessPartial(&context, prefix, static_cast<DWORD>(std::strlen(prefix)));
    MD5HashProcessPartial(&context, text, static_cast<DWORD>(length));
    MD5HashFinalize(&context, digest);
    unsigned words[4] = {};
    // Each %8x takes eight digits: a digest starting 0123456789abcdef gives 0x01234567, then
    // 0x89abcdef.
    std::sscanf(digest, "%8x%8x%8x%8x", &words[0], &words[1], &words[2], &words[3]);
    *unid = UNID{};
    unid->File.Innards[0] = words[0];
    unid->File.Innards[1] = words[1];
    unid->Note.Innards[0] = words[2];
    unid->Note.Innards[1] = words[3];
}
