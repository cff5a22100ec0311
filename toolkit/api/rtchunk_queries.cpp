// Questions to a chunk that change nothing: its text, how many targets of a kind it holds,
// counts and MD5 digests of its text, where a text run or a named table, button or layer
// lies, and its images and attached files copied into a zip archive. Each is one or more
// read-only chunk operations whose answers the engine leaves in the session.
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_definition.h"
#include "toolkit/chunk/target_scanners.h"
#include "toolkit/chunk/target_types.h"
#include "toolkit/records/font_strings.h"
#include "zvp/status.h"

namespace {

enum : WORD { kLocate = 1, kGetText = 9, kImageToZip = 73, kAttachmentsToZip = 76, kStatistics = 77 };
enum : WORD { kTextMD5 = 80, kRichTextMD5 = 81 };

constexpr DWORD kExists = 2315;
constexpr DWORD kTextProperty = 2332;
constexpr DWORD kTargetSearch = 2427;
constexpr DWORD kTextMD5Code = 2650;
constexpr DWORD kRichTextMD5Code = 2651;
constexpr STATUS kNotSimple = 20017;

chunkdef_info *LastClause(chunkdef_info *clause) {
    while (clause && clause->next) clause = clause->next;
    return clause;
}

// The match kinds by their names, compared on the name's first letters.
WORD MatchKind(const char *text) {
    if (!text) return 0;
    struct Kind {
        const char *name;
        size_t letters;
        WORD kind;
    };
    static const Kind kKinds[] = {{"EXACT", 5, 1}, {"ENTIRE", 5, 1}, {"STARTS", 6, 2}, {"ENDS", 4, 3},
                                  {"SUBSTR", 6, 4}, {"EVENT", 5, 5},  {"FONT", 4, 8},   {"NOTFONT", 7, 9}};
    for (const Kind &k : kKinds)
        if (strncasecmp(text, k.name, k.letters) == 0) return k.kind;
    return 0;
}

// A definition the position searches take: Everything alone, or clauses that each select
// one occurrence of their target (plain, After, or Inside with a clause behind it).
bool SimpleDefinition(const chunkdef_info *chain) {
    if (!chain) return true;
    if (chain->position == CHUNKDEF_EVERYTHING && !chain->next) return true;
    for (const chunkdef_info *c = chain; c; c = c->next) {
        const bool position = c->position == CHUNKDEF_CONTAINS || c->position == CHUNKDEF_AFTER ||
                              (c->position == CHUNKDEF_INSIDE && c->next);
        if (!position || c->index_count != 1) return false;
    }
    return true;
}

// The first and last record numbers of the chunk, into the session's number results.
void Locate(TavixRTChunk *chunk) {
    _internal_SESS *s = chunk->session->priv;
    s->stat_first = s->stat_second = 0;
    chunk->AlterRichText(kLocate, kTargetSearch, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

WORD TavixRTChunk::GetText(const char *definition, char *buffer, DWORD size, DWORD allRuns, const char *separator) {
    if (!buffer || size == 0) return 0;
    session->text_length = 0;
    session->text_buffer[0] = '\0';
    session->scratch1[0] = '\0';
    AlterRichText(kGetText, kTextProperty, allRuns, 0, 0, separator, nullptr, definition, nullptr);
    const WORD length = static_cast<WORD>(std::min<DWORD>({session->text_length, size - 1, ZV_TEXT_BUFFER_SIZE - 1}));
    std::memcpy(buffer, session->text_buffer, length);
    buffer[length] = '\0';
    return length;
}

LONG TavixRTChunk::GetCount(const char *definition) {
    if (!definition || !priv) return -1;
    chunkdef_info *last = LastClause(priv->chain);
    const WORD targetType = last_target_type;
    const DWORD single = priv->single_target;
    const DWORD firstIndex = last && last->index_count ? last->index_start[0] : 0;

    char text[ZV_SCRATCH_SIZE];
    if (std::strlen(definition) + 3 > sizeof text) return -1;
    std::strcpy(text, definition);
    std::strcat(text, " 1");
    chunkdef_info *added = ParseDefinition(session, 0, last, text, nullptr);
    if (!added) return -1;
    if (last)
        last->next = added;
    else
        priv->chain = added;

    LONG count = 0;
    chunkdef_info *clause = LastClause(added);
    if (clause->index_count) {
        const DWORD used = std::min<DWORD>(clause->index_count, CHUNKDEF_MAX_INDEXES);
        _internal_SESS *s = session->priv;
        // Each further occurrence starts at a later record; a target whose occurrences do
        // not (one that ignores its index) is counted once.
        DWORD previous = 0;
        for (;;) {
            s->stat_first = s->stat_second = 0;
            AlterRichText(kLocate, kExists, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
            if (!s->stat_first || s->stat_first <= previous) break;
            previous = s->stat_first;
            count = static_cast<LONG>(clause->index_start[0]);
            for (DWORD i = 0; i < used; ++i) {
                ++clause->index_start[i];
                if (clause->index_end[i] >= clause->index_start[i]) ++clause->index_end[i];
            }
        }
    }

    if (last)
        last->next = nullptr;
    else
        priv->chain = nullptr;
    FreeChunkDefinition(session, added);
    if (last && last->index_count) last->index_start[0] = firstIndex;
    last_target_type = targetType;
    priv->single_target = single;
    status = 0;
    return count;
}

WORD TavixRTChunk::GetRichTextStat(WORD code) {
    session->priv->stat_first = 0;
    AlterRichText(kStatistics, code, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    return static_cast<WORD>(session->priv->stat_first);
}

STATUS TavixRTChunk::GetRichTextMD5(char *) {
    return AlterRichText(kRichTextMD5, kRichTextMD5Code, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

STATUS TavixRTChunk::GetTextMD5(char *) {
    return AlterRichText(kTextMD5, kTextMD5Code, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

DWORD TavixRTChunk::FindTextChunk(DWORD inside, const char *text, WORD length, const char *kind, const char *font) {
    if (!priv || !SimpleDefinition(priv->chain)) {
        status = kNotSimple;
        return 0;
    }
    const WORD match = MatchKind(kind);
    font_spec specs[2];
    font_spec_mask masks[2];
    if (ParseFontString("", font, item, specs, masks) != NOERROR) return 0;
    Locate(this);
    const _internal_SESS *s = session->priv;
    return FindTextChunkInternal(this, static_cast<WORD>(inside), s->stat_first, s->stat_second, text, length, match,
                                 specs, masks);
}

DWORD TavixRTChunk::FindNamedChunk(DWORD inside, const char *type, const char *name, WORD length, const char *kind) {
    if (!priv || !SimpleDefinition(priv->chain)) {
        status = kNotSimple;
        return 0;
    }
    const WORD targetType = type ? LookupTargetType(type) : 0;
    const WORD match = MatchKind(kind);
    Locate(this);
    const _internal_SESS *s = session->priv;
    if (!s->stat_first) return 0;
    return FindNamedChunkInternal(this, static_cast<WORD>(inside), s->stat_first, s->stat_second, name, length, match,
                                  targetType);
}

STATUS TavixRTChunk::AddAttachmentsToZip(zipstorage *archive, const char *folder) {
    if (!archive || !folder) return 0;
    status = 0;
    return AlterRichText(kAttachmentsToZip, kAttachmentsToZip, 0, 0, 0, folder, reinterpret_cast<const char *>(archive),
                         nullptr, nullptr);
}

STATUS TavixRTChunk::AddImageToZip(zipstorage *archive, const char *entry) {
    if (!archive || !entry) return 0;
    status = 0;
    return AlterRichText(kImageToZip, kImageToZip, 0, 0, 0, entry, reinterpret_cast<const char *>(archive), nullptr,
                         nullptr);
}
