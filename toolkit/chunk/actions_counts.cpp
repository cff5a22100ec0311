// Measures of a chunk's text and records: bytes, characters and words of its text (77),
// text length (82), record bytes (83), and MD5 digests of its text (80) and of its rich
// text (81). The digest of the rich text leaves out paragraph definitions and zeroes the
// definition ids that records refer to, so that it does not depend on how the paragraph
// definitions are numbered.
#include <array>

#include "toolkit/api/rtchunk.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/encode/md5.h"
#include "zvp/charset.h"
#include "zvp/status.h"

namespace {

enum : WORD { kTextStatistics = 77, kTextMD5 = 80, kRichTextMD5 = 81, kTextLength = 82, kBytes = 83 };
enum : DWORD { kBytesOfText = 1, kChars = 2, kWords = 3 };

constexpr DWORD kTextHeader = 8;

// ASCII letters and digits: the characters words are made of.
constexpr std::array<bool, 256> WordCharacters() {
    std::array<bool, 256> table{};
    for (int c = '0'; c <= '9'; ++c) table[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = table[c - 'a' + 'A'] = true;
    return table;
}
constexpr std::array<bool, 256> kWordCharacter = WordCharacters();

DWORD CountWords(const BYTE *text, DWORD length) {
    DWORD words = 0;
    bool inWord = false;
    for (const BYTE *p = text, *end = text + length; p < end; ++p) {
        const bool word = kWordCharacter[*p];
        words += word && !inWord;
        inWord = word;
    }
    return words;
}

STATUS TextStatistics(chunk_context *c, const chunk_record *r) {
    if (!IsTextRecord(r->signature) || r->length < kTextHeader) return NOERROR;
    _internal_SESS *s = c->session->priv;
    const BYTE *text = r->data + kTextHeader;
    const DWORD length = r->length - kTextHeader;
    switch (c->p1) {
    case kBytesOfText: s->stat_first += length; break;
    case kChars: {
        WORD chars = 0;
        if (length && NLS_string_chars(text, static_cast<WORD>(length), &chars, s->lmbcs_cls) == NLS_SUCCESS)
            s->stat_first += chars;
        break;
    }
    case kWords: s->stat_first += CountWords(text, length); break;
    default: break;
    }
    return NOERROR;
}

// Feeds a record with the 16-bit ids at the given offsets read as zero.
void FeedWithoutIds(md5_context *md5, const BYTE *data, DWORD length, DWORD idAt, DWORD idBytes) {
    static const BYTE kZeros[4] = {};
    const DWORD head = idAt < length ? idAt : length;
    MD5HashProcessPartial(md5, data, head);
    const DWORD ids = idBytes < length - head ? idBytes : length - head;
    MD5HashProcessPartial(md5, kZeros, ids);
    MD5HashProcessPartial(md5, data + head + ids, length - head - ids);
}

STATUS RichTextDigest(chunk_context *c, const chunk_record *r) {
    md5_context *md5 = c->md5;
    if (!md5) return NOERROR;
    switch (r->signature) {
    case SIG_CD_PABDEFINITION:
    case SIG_CD_STYLENAME: break;
    case SIG_CD_PABREFERENCE: FeedWithoutIds(md5, r->data, r->length, 2, 2); break;
    case SIG_CD_PABHIDE: FeedWithoutIds(md5, r->data, r->length, 4, 2); break;
    case SIG_CD_PABFORMULAREF: FeedWithoutIds(md5, r->data, r->length, 2, 4); break;
    default: MD5HashProcessPartial(md5, r->data, r->length); break;
    }
    return NOERROR;
}

STATUS CountRecord(chunk_context *c, chunk_record *r) {
    _internal_SESS *s = c->session->priv;
    switch (c->action) {
    case kTextStatistics: return TextStatistics(c, r);
    case kTextLength:
        if (IsTextRecord(r->signature) && r->length > kTextHeader) s->stat_first += r->length - kTextHeader;
        return NOERROR;
    case kBytes:
        if (!c->p2 || (r->signature != SIG_CD_PABDEFINITION && r->signature != SIG_CD_STYLENAME))
            s->stat_first += r->length;
        return NOERROR;
    case kTextMD5:
        if (c->md5 && IsTextRecord(r->signature) && r->length > kTextHeader)
            MD5HashProcessPartial(c->md5, r->data + kTextHeader, r->length - kTextHeader);
        return NOERROR;
    case kRichTextMD5: return RichTextDigest(c, r);
    default: return NOERROR;
    }
}

}  // namespace

const chunk_action_hooks kCountActions = {nullptr, nullptr, CountRecord, nullptr};
