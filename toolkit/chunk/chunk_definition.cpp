// Chunk definitions: the parsers (ParseDefinition and its HTML variant), the printer of the
// canonical text and the chain helpers.
#include "toolkit/chunk/chunk_definition.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "toolkit/api/rtchunk.h"
#include "toolkit/chunk/target_types.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/utilities.h"

// Turns the text that selects part of a rich-text item into a chain of chunkdef_info clauses, and
// prints such a chain back as text. Parse upper-cases a copy in the session's first scratch
// string, cuts it at semicolons and gives each piece to ParseClause, which reads a position word,
// matches the target against this table and leaves the rest to a qualifier parser and
// ParseIndexes. The scratch string is overwritten by each parse, so nothing kept there survives
// one. One failing clause discards the whole chain. CalculateDefinition walks a finished chain and
// writes through Printer, which never passes the caller's buffer size.
const chunkdef_keyword chunkdef_keyword_table[CHUNKDEF_KEYWORD_COUNT] = {
    {"EVERYTHING", TARGET_EVERYTHING},
    {"TABLE", TARGET_TABLE},
    {"HOTSPOT", TARGET_HOTSPOT},
    {"COLUMN", TARGET_COLUMN},
    {"ROW", TARGET_ROW},
    {"BUTTON", TARGET_BUTTON},
    {"SECTION", TARGET_SECTION},
    {"DOCLINK", TARGET_DOCLINK},
    {"FILE", TARGET_FILE},
    {"RECORD", TARGET_RECORD},
    {"STYLIZEDTEXT", TARGET_STYLIZEDTEXT},
    {"RAWTEXT", TARGET_RAWTEXT},
    {"OLEOBJECT", TARGET_OLEOBJECT},
    {"ANCHOR", TARGET_ANCHOR},
    {"GRAPHICHOTSPOT", TARGET_GRAPHICHOTSPOT},
    {"GRAPHIC", TARGET_GRAPHIC},
    {"HYPERLINK", TARGET_HYPERLINK},
    {"POPUP", TARGET_POPUP},
    {"ACTIONHOTSPOT", TARGET_ACTIONHOTSPOT},
    {"FIELD", TARGET_FIELD},
    {"EVENT", TARGET_EVENT},
    {"PARAGRAPHLIST", TARGET_PARAGRAPHLIST},
    {"BULLETLIST", TARGET_BULLETLIST},
    {"NUMBERLIST", TARGET_NUMBERLIST},
    {"PRESECTIONPARAGRAPH", TARGET_PRESECTIONPARAGRAPH},
    {"PRETABLEPARAGRAPH", TARGET_PRETABLEPARAGRAPH},
    {"PARAGRAPH", TARGET_PARAGRAPH},
    {"XML", TARGET_XML},
    {"HTML", TARGET_HTML},
    {"XHTML", TARGET_XHTML},
    {"SUBFORM", TARGET_SUBFORM},
    {"COMPUTEDTEXT", TARGET_COMPUTEDTEXT},
    {"HORIZONTALRULE", TARGET_HR},
    {"PASSTHRUHTML", TARGET_PASSTHRUHTML},
    {"LAYER", TARGET_LAYER},
    {"LAYOUT", TARGET_LAYOUTREGION},
    {"URLLINK", TARGET_URLLINK},
    {"IMAGEHOTSPOT", TARGET_GRAPHICHOTSPOT},
    {"IMAGEMAP", TARGET_IMAGEMAP},
    {"IGNORE", TARGET_IGNORED},
    {"DELIMITEDHTML", TARGET_DELIMITEDHTML},
    {"PAGEBREAK", TARGET_PAGEBREAK},
    {"RTFIELD", TARGET_RTFIELD},
    {"PRERTFIELDPARAGRAPH", TARGET_PRERTFIELDPARAGRAPH},
    {"TEXTPARAGRAPH", TARGET_TEXTPARAGRAPH},
    {"TEXT", TARGET_TEXT},
    {"NONBLANKTEXT", TARGET_NONBLANKTEXT},
    {"TAGGEDTEXT", TARGET_TAGGEDTEXT},
};

namespace {

constexpr char kFileTag[] = "chunkdef";

// Compares no more than the prefix, so "TABLES" and "TABLE 2" both start with "TABLE". A shorter s
// is fine, because strncmp stops at its NUL.
bool StartsWith(const char *s, std::string_view prefix) { return std::strncmp(s, prefix.data(), prefix.size()) == 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsQuote(char c) { return c == '\'' || c == '"' || c == '|'; }
char *SkipBlanks(char *s) {
    while (*s == ' ') ++s;
    return s;
}

// The decimal number at s (after blanks), saturating at the DWORD range; 0 when none.
DWORD ReadNumber(const char *s, const char *end) {
    while (s < end && *s == ' ') ++s;
    unsigned long long v = 0;
    for (; s < end && IsDigit(*s); ++s) {
        v = v * 10 + static_cast<unsigned>(*s - '0');
        // Clamping after every digit keeps v small enough that the next multiplication by ten
        // cannot overflow 64 bits, however many digits follow.
        if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
    }
    return static_cast<DWORD>(v);
}

// Fills the clause's indexes from the index text; false for more than 100 of them.
bool ParseIndexes(const char *text, chunkdef_info *c) {
    // A clause with a target but no index text means the first occurrence.
    if (!*text) {
        c->index_count = 1;
        c->index_start[0] = 1;
        return true;
    }
    // A star anywhere in the text wins over the numbers beside it: "1,*" selects every occurrence,
    // stored as a count of 0.
    if (std::strchr(text, '*')) {
        c->index_count = 0;
        return true;
    }
    // Each comma-separated piece fills one slot, counting up from the clause's zero index_count.
    // "2,5-7" gives starts 2 and 5 with ends 0 and 7; an end of 0 marks a single number.
    const char *piece = text;
    for (;;) {
        const char *end = std::strchr(piece, ',');
        if (!end) end = piece + std::strlen(piece);
        // Tested before the slot is taken: the 100th index goes into slot 99 and a 101st fails the
        // clause instead of writing past the arrays.
        if (c->index_count == CHUNKDEF_MAX_INDEXES) return false;
        DWORD n = c->index_count++;
        c->index_start[n] = ReadNumber(piece, end);
        // The search starts after the first character, so a leading dash is not taken for a range,
        // and it stops at this piece's end, so a dash in a later piece is not picked up. The end >
        // piece test keeps the length from wrapping on an empty piece.
        const char *dash = end > piece ? static_cast<const char *>(std::memchr(piece + 1, '-', end - piece - 1)) : nullptr;
        c->index_end[n] = dash ? ReadNumber(dash + 1, end) : 0;
        if (!*end) return true;
        piece = end + 1;
    }
}

// A pooled copy of [from, to) (an empty text is the pool's shared empty string).
bool SetQualifierText(ZADLsiSession *session, chunkdef_info *c, const char *from, const char *to) {
    c->qualifier_text = to == from ? TavixAllocatePtrAndCopy(session, __LINE__, kFileTag, "", 0)
                                   : TavixAllocatePtrAndCopy(session, __LINE__, kFileTag, from, static_cast<int>(to - from));
    // NULL here means the pool gave no memory, and it fails the clause; an empty text still yields
    // a pointer, so it counts as a qualifier.
    return c->qualifier_text != nullptr;
}

// The first entry that is a prefix of the word wins, so the table's order decides between
// overlapping keywords. The HTML variant passes over TAGGEDTEXT, and as no other entry fits that
// word, such a clause fails there.
const chunkdef_keyword *MatchKeyword(const char *word, bool html) {
    for (const chunkdef_keyword &k : chunkdef_keyword_table) {
        if (html && k.target_type == TARGET_TAGGEDTEXT) continue;
        if (StartsWith(word, k.keyword)) return &k;
    }
    return nullptr;
}

// The qualifier and index text of a clause of ParseDefinition. `t` is the target word in
// the upper-cased copy, `original` the caller's text at the copy's start.
bool ParseQualifier(ZADLsiSession *session, char *work, const char *original, char *t, chunkdef_info *c) {
    char *blank = std::strchr(t, ' ');
    if (!blank) return ParseIndexes("1", c);
    char *q = SkipBlanks(blank);
    char *index = q;  // a digit or '*' starts the index text at once
    char *quote = nullptr;
    if (IsQuote(*q)) {
        c->qualifier_kind = QUALIFIER_EXACT;
        quote = q;
    } else if (!IsDigit(*q) && *q != '*') {
        c->qualifier_kind = QUALIFIER_EXACT;
        static const struct {
            const char *word;
            WORD kind;
        } kWords[] = {{"STARTS", QUALIFIER_STARTS}, {"ENDS", QUALIFIER_ENDS}, {"SUBSTR", QUALIFIER_SUBSTR},
                      {"ID", QUALIFIER_ID},         {"NAME", QUALIFIER_NAME}, {"FONT", QUALIFIER_FONT},
                      {"NOTFONT", QUALIFIER_NOTFONT}};
        // The qualifier words are prefixes as well, so "SUBSTRING", which CalculateDefinition
        // prints, is read back through "SUBSTR". A word that matches none of them leaves the kind
        // at QUALIFIER_EXACT.
        for (const auto &w : kWords)
            if (StartsWith(q, w.word)) {
                c->qualifier_kind = w.kind;
                break;
            }
        // Passes over the qualifier word and any words after it, up to a quote, digit or star.
        // "STARTS WITH 'AB' 2" reaches the quote and keeps its kind; "NUMBER 3" stops at the
        // digit, which then begins the index text.
        char *r = q;
        while (*r && *r != '*' && !IsDigit(*r) && !IsQuote(*r)) ++r;
        if (IsQuote(*r)) {
            quote = r;
        } else {
            c->qualifier_kind = QUALIFIER_NONE;  // words without a text are passed over
            index = r;
        }
    }
    if (quote) {
        char *start = quote + 1;
        // Only the character that opened the text closes it, so a double-quoted text may hold an
        // apostrophe. Without a closing quote the text runs to the end of the clause and the index
        // falls back to 1.
        char *close = std::strchr(start, *quote);
        char *end = close ? close : start + std::strlen(start);
        // Upper-casing keeps the length, so an offset in the work copy is also valid in the
        // caller's text. For "Text 'Hello' 1" the offsets 6 to 11 fetch "Hello" with its case
        // intact.
        if (!SetQualifierText(session, c, original + (start - work), original + (end - work))) return false;
        c->quoted = 1;
        index = SkipBlanks(close ? close + 1 : end);
    }
    return ParseIndexes(index, c);
}

// The same for ParseHTMLDefinition: only a Text clause takes a text, in single quotes or
// braces, right after the target word (every occurrence) or after the index text.
bool ParseHTMLQualifier(ZADLsiSession *session, char *t, chunkdef_info *c) {
    char *blank = std::strchr(t, ' ');
    if (!blank) return ParseIndexes("1", c);
    char *q = SkipBlanks(blank);
    char *text = nullptr;
    bool brace = false;
    const char *index = q;
    if (c->target_type == TARGET_TEXT) {
        if (*q == '\'' || *q == '{') {
            text = q + 1;
            index = "*";
        } else if (char *r = std::strpbrk(q, "'{")) {
            // The delimiter has to be read before the NUL replaces it. That NUL also ends the
            // index text: "2 {HELLO}" leaves "2 " for ParseIndexes and a text that begins at
            // HELLO.
            brace = *r == '{';
            *r = '\0';
            text = r + 1;
        }
    }
    if (text) {
        // The closing delimiter is looked for at the end of the clause, not by searching forward,
        // so a quote inside the text stays part of it.
        char *end = text + std::strlen(text);
        while (end > text && end[-1] == ' ') --end;
        if (end > text && end[-1] == '\'') --end;
        if (brace && end > text && end[-1] == '}') --end;
        if (!SetQualifierText(session, c, text, end)) return false;
        c->quoted = brace ? 1 : 0;
    }
    return ParseIndexes(index, c);
}

// One clause (NUL-terminated in the work copy); false when it does not parse.
bool ParseClause(ZADLsiSession *session, char *work, const char *original, char *clause, const chunkdef_info *before,
                 bool html, chunkdef_info *c) {
    char *w1 = SkipBlanks(clause);
    char *second = SkipBlanks(w1 + std::strcspn(w1, " "));
    char *target = second;
    static const struct {
        const char *word;
        WORD position;
    } kPositions[] = {{"CONTAINS", CHUNKDEF_CONTAINS}, {"INSIDE", CHUNKDEF_INSIDE}, {"OUTSIDE", CHUNKDEF_OUTSIDE},
                      {"BEFORE", CHUNKDEF_BEFORE},     {"AFTER", CHUNKDEF_AFTER},   {"START", CHUNKDEF_STARTS_WITH},
                      {"END", CHUNKDEF_ENDS_WITH}};
    // Everything is both position and target, so the keyword match below must see this first word
    // and not the second.
    if (StartsWith(w1, "EVERYTHING")) {
        c->position = CHUNKDEF_EVERYTHING;
        target = w1;
    } else {
        c->position = CHUNKDEF_CONTAINS;
        target = w1;
        // These are prefixes too: "START" also takes "STARTS" and "END" takes "ENDS". A first word
        // that matches none is itself the target, with the position CHUNKDEF_CONTAINS.
        for (const auto &p : kPositions)
            if (StartsWith(w1, p.word)) {
                c->position = p.position;
                target = second;
                break;
            }
        // "With" is optional and is skipped only as a whole word. StartsWith has already proved
        // four characters, so target[4] is at worst the NUL.
        if ((c->position == CHUNKDEF_STARTS_WITH || c->position == CHUNKDEF_ENDS_WITH) && StartsWith(target, "WITH") &&
            (target[4] == ' ' || target[4] == '\0'))
            target = SkipBlanks(target + 4);
    }
    const chunkdef_keyword *k = MatchKeyword(target, html);
    if (!k) return false;
    c->target_type = k->target_type;
    // True when the clause before selects one of the two targets itself. "Table 2; Row 3" passes,
    // while "Inside Table 2; Row 3" fails, as does a Row with no clause before it.
    auto nests = [before](WORD a, WORD b) {
        return before && before->position == CHUNKDEF_CONTAINS && (before->target_type == a || before->target_type == b);
    };
    if (c->target_type == TARGET_COLUMN && !nests(TARGET_TABLE, TARGET_ROW)) return false;
    if (c->target_type == TARGET_ROW && !nests(TARGET_TABLE, TARGET_COLUMN)) return false;
    // Whatever follows the word Everything is ignored; the clause gets an index_count of 0.
    if (c->position == CHUNKDEF_EVERYTHING) return ParseIndexes("*", c);
    return html ? ParseHTMLQualifier(session, target, c) : ParseQualifier(session, work, original, target, c);
}

chunkdef_info *Parse(ZADLsiSession *session, chunkdef_info *previous, const char *text, DWORD *singleTarget,
                     bool html) {
    // Set before any check, so a caller whose text fails to parse finds 1 here and must test the
    // returned pointer first.
    if (singleTarget) *singleTarget = 1;
    if (!session || !text) return nullptr;
    size_t length = std::strlen(text);
    // A length equal to the scratch size is refused as well, since the NUL needs the last byte.
    if (length >= sizeof session->scratch1) return nullptr;
    char *work = session->scratch1;
    // A text that lies in the scratch string itself keeps its case in a copy of its own.
    char own[sizeof session->scratch1];
    if (text >= work && text < work + sizeof session->scratch1) {
        std::memcpy(own, text, length + 1);
        text = own;
    }
    std::memcpy(work, text, length + 1);
    strupr(work);

    chunkdef_info *first = nullptr, *last = nullptr;
    DWORD single = 1;
    char *piece = work;
    bool ok = true;
    while (ok && *piece) {
        char *semi = std::strchr(piece, ';');
        char *next = semi ? semi + 1 : piece + std::strlen(piece);
        if (semi) *semi = '\0';
        // Empty pieces are skipped, so "Table 1;;Row 2" gives two clauses. A piece of blanks does
        // reach ParseClause and fails for want of a keyword.
        if (*piece) {
            auto *c = reinterpret_cast<chunkdef_info *>(
                TavixAllocatePtr(session, __LINE__, kFileTag, static_cast<int>(sizeof(chunkdef_info)), 1));
            if (!c) {
                ok = false;
                break;
            }
            (last ? last->next : first) = c;
            // Must be taken before last moves on to the new clause. The caller's previous clause
            // stands in for the first one only, which lets a chain begin with a Row or Column.
            const chunkdef_info *before = last ? last : previous;
            last = c;
            // The clause is already linked into the chain at this point, so a failure here still
            // leaves it where the cleanup after the loop can free it.
            ok = ParseClause(session, work, text, piece, before, html, c);
            // "Table 2; Row 3" keeps the flag at 1. "Table 2-4", "Table 1,3", "Table *" or any
            // position word other than Contains clears it for the whole chain.
            if (!(c->position == CHUNKDEF_CONTAINS && c->index_count == 1 && c->index_end[0] <= c->index_start[0]))
                single = 0;
        }
        piece = next;
    }
    // A text without any clause, such as "" or ";", ends here as well and returns NULL.
    if (!ok || !first) {
        FreeChunkDefinition(session, first);
        return nullptr;
    }
    if (singleTarget) *singleTarget = single;
    return first;
}

// Appends to a bounded output, cutting what does not fit.
class Printer {
public:
    Printer(char *out, size_t size) : out_(out), size_(size) {
        if (size_) out_[0] = '\0';
    }
    void Put(std::string_view s) {
        if (!size_) return;
        // Keeps one byte for the NUL: with a size of 8, "Everything" is cut to the seven
        // characters "Everyth".
        size_t n = std::min(s.size(), size_ - 1 - used_);
        std::memcpy(out_ + used_, s.data(), n);
        used_ += n;
        out_[used_] = '\0';
    }
    void Number(DWORD v) {
        char b[16];
        int n = std::snprintf(b, sizeof b, "%u", static_cast<unsigned>(v));
        Put(std::string_view(b, static_cast<size_t>(n)));
    }

private:
    char *out_;
    size_t size_;
    // Characters written, without the NUL. It stays at or below size_ - 1, so the subtraction in
    // Put cannot wrap.
    size_t used_ = 0;
};

}  // namespace

chunkdef_info *ParseDefinition(ZADLsiSession *session, WORD, chunkdef_info *previous, const char *text,
                               DWORD *singleTarget) {
    return Parse(session, previous, text, singleTarget, false);
}

chunkdef_info *ParseHTMLDefinition(ZADLsiSession *session, WORD, chunkdef_info *previous, const char *text,
                                   DWORD *singleTarget) {
    return Parse(session, previous, text, singleTarget, true);
}

void FreeChunkDefinition(ZADLsiSession *session, chunkdef_info *chain) {
    TavixDeallocateChain(session, chain, &chunkdef_info::qualifier_text);
}

chunkdef_info *GetChunkDefFromChunk(TavixRTChunk *chunk) {
    if (!chunk || !chunk->priv) return nullptr;
    // Hands out the chunk's own chain, not a copy; freeing it through this pointer would leave the
    // chunk pointing at released clauses.
    return chunk->priv->chain;
}

void TavixRTChunk::CalculateDefinition(const chunkdef_info *chain, char *output, size_t size) {
    if (!output) return;
    Printer p(output, size);
    if (!chain) {
        p.Put("Everything");
        return;
    }
    // Indexed by CHUNKDEF_* position. Contains has an empty word because the parser assumes it
    // when no position word is given.
    static const char *const kPositionWords[] = {"",        "Everything", "",       "Inside ",      "Outside ",
                                                 "Before ", "After ",     "Starts With ", "Ends With "};
    // Indexed by QUALIFIER_* kind. An exact match has no word, as a bare quoted text is read back
    // as QUALIFIER_EXACT.
    static const char *const kQualifierWords[] = {"",      "",   "Starts ", "Ends ", "Substring ",
                                                  "",      "ID ", "Name ",  "Font ", "NotFont "};
    for (const chunkdef_info *c = chain; c; c = c->next) {
        p.Put(c->position >= 1 && c->position <= 8 ? kPositionWords[c->position] : "Error ");
        if (!(c->position == CHUNKDEF_EVERYTHING && c->target_type == TARGET_EVERYTHING)) {
            p.Put(LookupTargetTypeName(c->target_type, "Error"));
            p.Put(" ");
        }
        if (c->qualifier_kind != QUALIFIER_NONE && c->qualifier_text) {
            if (c->qualifier_kind < 10) p.Put(kQualifierWords[c->qualifier_kind]);
            p.Put("\"");
            p.Put(c->qualifier_text);
            p.Put("\" ");
        }
        if (c->position != CHUNKDEF_EVERYTHING) {
            if (c->index_count == 0) p.Put("*");
            // Bounds the loop by the arrays' size whatever count the clause carries.
            DWORD count = c->index_count < CHUNKDEF_MAX_INDEXES ? c->index_count : CHUNKDEF_MAX_INDEXES;
            for (DWORD i = 0; i < count; ++i) {
                if (i) p.Put(",");
                p.Number(c->index_start[i]);
                // An end at or below the start is no range, so "5-5" is printed as "5". Starts 2
                // and 5 with ends 0 and 7 come out as "2,5-7".
                if (c->index_end[i] > c->index_start[i]) {
                    p.Put("-");
                    p.Number(c->index_end[i]);
                }
            }
        }
        // The blank after the semicolon does no harm on reading back, since ParseClause skips
        // leading blanks.
        if (c->next) p.Put("; ");
    }
}
