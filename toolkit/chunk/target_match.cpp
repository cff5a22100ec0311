// Target matching: whether the record the walk stands on begins an occurrence of a
// clause's target that the clause selects (MatchInitiator), and whether it ends the
// target (MatchTerminator). The tests read the target's row of the target table and
// look ahead in the record list only as far as the next paragraph reference, the next
// END or a few records.
#include <cstring>
#include <strings.h>

#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/font_filter.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/chunk/walk_support.h"
#include "zvp/status.h"

namespace {

constexpr WORD kFieldRecord = 0xFF8A;
constexpr DWORD kFieldDataType = 6;     // data type word of a field record
constexpr DWORD kPabFlags = 62;         // flags word of a paragraph definition
constexpr DWORD kPabIdOffset = 4;
constexpr DWORD kHotspotType = 4;
constexpr DWORD kHotspotFlags = 8;
constexpr DWORD kPretableNameLength = 42;
constexpr DWORD kPretableName = 48;
constexpr DWORD kIdNameFixed = 26;
constexpr WORD kOleBegin = 0xFFA7;

// A signature in one of the row's lists; unused slots are 0 and match nothing.
bool Listed(const WORD *list, int count, WORD signature) { return signature && WORDInArray(list, count, signature); }

// Copied out byte by byte, since saved_text_font need not be aligned for a DWORD. MatchInitiator
// stores the font there and MatchTerminator compares later text with it.
DWORD SavedTextFont(const chunkdef_info *clause) {
    DWORD font;
    std::memcpy(&font, clause->saved_text_font, sizeof font);
    return font;
}

bool IsFieldOfRichText(const record_storage *node) {
    const WORD type = NodeWord(node, kFieldDataType);
    return type == 1 || type == 25;
}

// Wider than the three text targets MatchTerminator treats specially. The HTML and XML kinds share
// the text-effect rules of MatchInitiator, but they end by their row of the target table.
bool IsTextTarget(WORD type) {
    switch (type) {
    case TARGET_TEXT:
    case TARGET_STYLIZEDTEXT:
    case TARGET_NONBLANKTEXT:
    case TARGET_HTML:
    case TARGET_XML:
    case TARGET_XHTML:
    case TARGET_DELIMITEDHTML: return true;
    default: return false;
    }
}

// For these targets MatchInitiator reads the discriminator at kHotspotType and ignores the offset
// in the target's row.
bool IsHotspotTarget(WORD type) {
    switch (type) {
    case TARGET_ACTIONHOTSPOT:
    case TARGET_BUTTON:
    case TARGET_SUBFORM:
    case TARGET_FILE:
    case TARGET_HYPERLINK:
    case TARGET_URLLINK:
    case TARGET_POPUP:
    case TARGET_COMPUTEDTEXT:
    case TARGET_SECTION: return true;
    default: return false;
    }
}

// The paragraph definition that governs a paragraph record: the next definition, or for a
// reference met first (or the record itself) the definition of its id, searched backwards.
const record_storage *DefinitionBefore(const record_storage *from, WORD id) {
    // Starts with `from` itself and goes back, so when an id is defined more than once the nearest
    // earlier definition wins.
    for (const record_storage *n = from; n; n = n->prev)
        if (n->signature == SIG_CD_PABDEFINITION && NodeWord(n, kPabIdOffset) == id) return n;
    return nullptr;
}

// For the records definition 5, paragraph, reference 5, the paragraph looks ahead, meets the
// reference, and finds definition 5 by going back from there. A definition met first on the way
// ahead is taken without comparing ids. The result is null when the list ends before either.
const record_storage *GoverningDefinition(const record_storage *node) {
    if (!node) return nullptr;
    if (node->signature == SIG_CD_PABDEFINITION) return node;
    if (node->signature == SIG_CD_PABREFERENCE) return DefinitionBefore(node->prev, NodeWord(node, 2));
    for (const record_storage *n = node->next; n; n = n->next) {
        if (n->signature == SIG_CD_PABDEFINITION) return n;
        if (n->signature == SIG_CD_PABREFERENCE) return DefinitionBefore(n->prev, NodeWord(n, 2));
    }
    return nullptr;
}

// The first record after `node` up to the next paragraph reference that `wanted` accepts.
template <class Test>
bool BeforeNextReference(const record_storage *node, Test wanted) {
    // The search starts behind `node`, so the record itself is not tested, and a null node gives
    // false.
    for (const record_storage *n = node ? node->next : nullptr; n && n->signature != SIG_CD_PABREFERENCE; n = n->next)
        if (wanted(n)) return true;
    return false;
}

// Step 3 of MatchInitiator: the paragraph targets.
bool ParagraphTest(WORD target, const record_storage *node, WORD signature, WORD prev, const chunk_context *ctx) {
    // A paragraph can open with several records in a row. The reference is refused behind a
    // paragraph, definition or hide record, and a definition behind a paragraph record, so that
    // one paragraph is not counted twice.
    if (signature == SIG_CD_PABREFERENCE &&
        (prev == SIG_CD_PARAGRAPH || prev == SIG_CD_PABDEFINITION || prev == SIG_CD_PABHIDE))
        return false;
    if (signature == SIG_CD_PABDEFINITION) {
        if (prev == SIG_CD_PARAGRAPH) return false;
        // A definition with a style name right behind it, or with nothing behind it, does not
        // begin a paragraph.
        if (!node || !node->next || node->next->signature == SIG_CD_STYLENAME) return false;
    }
    if (ctx->region_flag && signature != SIG_CD_LARGEPARAGRAPH) return false;
    switch (target) {
    case TARGET_PARAGRAPHLIST:
    case TARGET_BULLETLIST:
    case TARGET_NUMBERLIST: {
        if (signature != SIG_CD_PARAGRAPH && signature != SIG_CD_PABREFERENCE && signature != SIG_CD_PABDEFINITION)
            return false;
        // The list kind is not in the paragraph record but in the flags of the definition that
        // governs it, so the definition has to be found first.
        const WORD flags = NodeWord(GoverningDefinition(node), kPabFlags);
        if (target == TARGET_BULLETLIST) return flags & PABFLAG_BULLET;
        if (target == TARGET_NUMBERLIST) return flags & PABFLAG_NUMBEREDLIST;
        return flags & PABFLAG_LIST_MASK;
    }
    case TARGET_TEXTPARAGRAPH: {
        // Goes to the paragraph's own reference first, which may be the node itself, because
        // BeforeNextReference would otherwise stop at it before reaching the text. A length above
        // 8 means at least one character behind the header and font.
        const record_storage *reference = node;
        while (reference && reference->signature != SIG_CD_PABREFERENCE) reference = reference->next;
        return BeforeNextReference(reference, [](const record_storage *n) {
            return IsTextRecord(n->signature) && n->length > 8;
        });
    }
    case TARGET_PRESECTIONPARAGRAPH:
        return BeforeNextReference(node, [](const record_storage *n) {
            if (n->signature != SIG_CD_V4HOTSPOTBEGIN && n->signature != SIG_CD_HOTSPOTBEGIN) return false;
            const WORD type = NodeWord(n, kHotspotType);
            return type == 7 || type == 12 || type == 13;
        });
    case TARGET_PRETABLEPARAGRAPH:
        return BeforeNextReference(node, [](const record_storage *n) {
            return n->signature == SIG_CD_PRETABLEBEGIN || n->signature == SIG_CD_TABLEBEGIN;
        });
    case TARGET_PRERTFIELDPARAGRAPH:
        return BeforeNextReference(
            node, [](const record_storage *n) { return n->signature == kFieldRecord && IsFieldOfRichText(n); });
    default: return true;
    }
}

// The text record a text qualifier is judged on.
const record_storage *QualifierTextRecord(const chunkdef_info *clause, const target_parameter *row,
                                          const record_storage *node, bool *paragraphStop) {
    *paragraphStop = false;
    // There are two ways to find the text. For text targets, or when the target's own start text
    // is the pattern, it must stand at the node, behind at most a BEGIN and a text effect. For
    // other targets the first text with characters further on is taken.
    const WORD target = clause->target_type;
    const bool ownText = target == TARGET_TEXT || target == TARGET_NONBLANKTEXT || target == TARGET_STYLIZEDTEXT ||
                         (!clause->qualifier_text && row->start_text);
    if (ownText) {
        const record_storage *n = node;
        if (n && n->signature == SIG_CD_BEGIN &&
            (NodeConstruct(n) == SIG_CD_TEXT || NodeConstruct(n) == SIG_CD_RTLTEXT))
            n = n->next;
        if (n && n->signature == SIG_CD_TEXTEFFECT) n = n->next;
        return n && IsTextRecord(n->signature) ? n : nullptr;
    }
    for (const record_storage *n = node ? node->next : nullptr; n; n = n->next) {
        // A paragraph target must not be judged on the text of the paragraph after it.
        if (n->signature == SIG_CD_PARAGRAPH && IsParagraphTarget(target)) {
            *paragraphStop = true;
            return nullptr;
        }
        if (n->signature == SIG_CD_TEXT && n->length > 8) return n;
    }
    return nullptr;
}

// The characters start at 8 and have no closing NUL, so the length is checked before each
// comparison. Case is ignored. An exact match is a prefix match with equal lengths, hence the fall
// through.
bool TextMatches(const record_storage *text, const char *pattern, WORD kind) {
    const size_t textLength = text->length > 8 ? text->length - 8 : 0;
    const char *chars = reinterpret_cast<const char *>(text->data) + 8;
    const size_t n = std::strlen(pattern);
    switch (kind) {
    case QUALIFIER_EXACT:
        if (textLength != n) return false;
        [[fallthrough]];
    case QUALIFIER_STARTS: return textLength >= n && strncasecmp(chars, pattern, n) == 0;
    case QUALIFIER_ENDS: return textLength >= n && strncasecmp(chars + textLength - n, pattern, n) == 0;
    case QUALIFIER_SUBSTR:
        // Written as a sum so that a pattern longer than the text ends the loop at once, where a
        // subtraction would wrap. For "Hello" and "lo", `at` runs from 0 to 3 and matches at 3.
        for (size_t at = 0; at + n <= textLength; ++at)
            if (strncasecmp(chars + at, pattern, n) == 0) return true;
        return false;
    default: return true;
    }
}

// Works on a copy of the record's font. A nonzero result of FontNotFiltered counts as a match, and
// QualifierMatches turns it round for QUALIFIER_NOTFONT.
bool FontMatches(const record_storage *text, const chunkdef_info *clause) {
    FONTID font = NodeDword(text, 4);
    return FontNotFiltered(&font, &clause->font, &clause->font_mask) != 0;
}

// ID and Name qualifiers: the identity record of the occurrence.
bool IdentityMatches(const chunkdef_info *clause, const record_storage *node) {
    // The first identity record found decides, and the search does not go on after a mismatch. A
    // table can carry its name in the pretable record itself; when the length there is 0, the
    // search continues to a name record. Unlike text patterns, identities are compared with case.
    const bool table = clause->target_type == TARGET_TABLE;
    const char *text = clause->qualifier_text;
    const size_t n = std::strlen(text);
    for (const record_storage *r = node; r; r = r->next) {
        const WORD s = r->signature;
        if (table && s == SIG_CD_PRETABLEBEGIN && NodeWord(r, kPretableNameLength) != 0) {
            return NodeWord(r, kPretableNameLength) == n && r->length >= kPretableName + n &&
                   std::memcmp(r->data + kPretableName, text, n) == 0;
        }
        if (s == SIG_CD_IDNAME || s == SIG_CD_IDNAME_FF7B) {
            DWORD at = kIdNameFixed;
            WORD length = NodeWord(r, 4);
            if (clause->qualifier_kind == QUALIFIER_NAME) {
                // The name is the last of the six texts, so the five lengths at 4 to 12 are added
                // to reach it. With an ID of 2 characters and nothing else before it, the name
                // starts at 28.
                for (DWORD field = 4; field <= 12; field += 2) at += NodeWord(r, field);
                length = NodeWord(r, 14);
            }
            return length == n && r->length >= at + n && std::memcmp(r->data + at, text, n) == 0;
        }
        // The end of the construct or table comes before any identity record, so this occurrence
        // has none; a later record would belong to something else.
        if (s == SIG_CD_END || IsTableEnd(s)) return false;
    }
    return false;
}

// Step 15: the qualifier of a clause.
bool QualifierMatches(const chunkdef_info *clause, const target_parameter *row, const record_storage *node) {
    // Identity comes first because it needs no text record. The other kinds fail without one, and
    // that includes QUALIFIER_NOTFONT.
    const WORD kind = clause->qualifier_kind;
    if ((kind == QUALIFIER_ID || kind == QUALIFIER_NAME) && clause->qualifier_text)
        return IdentityMatches(clause, node);
    bool paragraphStop = false;
    const record_storage *text = QualifierTextRecord(clause, row, node, &paragraphStop);
    if (!text) return false;
    if (clause->qualifier_text) {
        if (kind == QUALIFIER_FONT) return FontMatches(text, clause);
        if (kind == QUALIFIER_NOTFONT) return !FontMatches(text, clause);
        return TextMatches(text, clause->qualifier_text, kind);
    }
    // Reached without a text in the clause. MatchInitiator calls this only when the clause or the
    // row has one, so start_text is set here.
    return TextMatches(text, row->start_text, QUALIFIER_STARTS);
}

// Compares the current table depth with the one saved in the previous clause, which keeps cells of
// a nested table from counting as rows or columns of the outer one. Without a previous clause any
// depth is accepted.
bool SameTable(const chunkdef_info *clause, const chunk_context *ctx) {
    return !clause->work_prev || static_cast<LONG>(clause->work_prev->saved_table_depth) == ctx->table_depth;
}

// The text record a closing text is judged on (the END-text targets).
const record_storage *EndTextRecord(const record_storage *node) {
    // Steps over a text BEGIN and a text effect, as QualifierTextRecord does, but accepts
    // SIG_CD_TEXT alone.
    const record_storage *n = node;
    if (n && NodeIsBegin(n, SIG_CD_TEXT)) n = n->next;
    if (n && n->signature == SIG_CD_TEXTEFFECT) n = n->next;
    return n && n->signature == SIG_CD_TEXT ? n : nullptr;
}

// A missing ending matches nothing, so a row may fill just one of its two endings. The 8 bytes
// added to n keep the comparison within the characters and out of the header and font.
bool EndsWithText(const record_storage *text, const char *ending) {
    if (!ending) return false;
    const size_t n = std::strlen(ending);
    if (text->length < n + 8) return false;
    return strncasecmp(reinterpret_cast<const char *>(text->data) + text->length - n, ending, n) == 0;
}

// Signatures that continue a graphic, so MatchTerminator does not end it there. A BEGIN or END is
// judged by its construct, since its own signature says nothing about what it encloses.
bool GraphicPart(WORD signature, const BYTE *data, DWORD length) {
    switch (signature) {
    case 0x52:
    case 0x7C:
    case 0x7D:
    case 0xFF75:
    case 0xFF76:
    case 0xFF7A:
    case 0xFFC4:
    case 0xFFCA:
    case 0xFFF2:
    case 0xFFF4:
    case 0xFFF5:
    case 0xFFF6:
    case 0xFFF8:
    case 0xFFF9: return true;
    case SIG_CD_BEGIN:
    case SIG_CD_END: {
        const WORD construct = RecordConstruct(data, length);
        return construct == 0xFFF4 || construct == 0xFFF5;
    }
    default: return false;
    }
}

}  // namespace

// Expects data, signature and ctx->node to describe the same record. The refusals come first and
// the count last, so that match_count rises only for occurrences that passed all other tests. On
// the way it may change the clause's match_count, inside_mark and saved_text_font, so calling it
// twice for one record can count that record twice.
int MatchInitiator(chunkdef_info *clause, const BYTE *data, WORD signature, WORD prev, DWORD *single,
                   chunk_context *ctx) {
    if (single) *single = 0;
    const target_parameter *row = clause ? TargetRow(clause->target_type) : nullptr;
    if (!row) return 0;
    const WORD target = clause->target_type;
    const record_storage *node = ctx->node;
    const WORD top = TopOfBeginStack(ctx);
    const bool isBegin = signature == SIG_CD_BEGIN;
    const WORD construct = (isBegin || signature == SIG_CD_END) ? RecordConstruct(data, node ? node->length : 0) : 0;

    // The two begin records in a row stand for one hotspot, which was already tested at the first.
    if (signature == SIG_CD_HOTSPOTBEGIN && prev == SIG_CD_V4HOTSPOTBEGIN) return 0;
    if (target == TARGET_RTFIELD) {
        const record_storage *field = nullptr;
        // A field record within its own BEGIN is not tested again, because the BEGIN was. For that
        // BEGIN, the field record is looked up before the next END to read its data type.
        if (signature == kFieldRecord && top != kFieldRecord) {
            field = node;
        } else if (isBegin && construct == kFieldRecord) {
            for (const record_storage *n = node ? node->next : nullptr; n && n->signature != SIG_CD_END; n = n->next)
                if (n->signature == kFieldRecord) {
                    field = n;
                    break;
                }
        }
        if (!field || !IsFieldOfRichText(field)) return 0;
    }
    if (IsParagraphTarget(target) && !ParagraphTest(target, node, signature, prev, ctx)) return 0;
    if (target == TARGET_PAGEBREAK &&
        (signature != SIG_CD_PARAGRAPH || !(NodeWord(GoverningDefinition(node), kPabFlags) & PABFLAG_PAGINATE_BEFORE)))
        return 0;
    // The text effect before this record already began the occurrence, so the text behind it is
    // not a second one.
    if (IsTextTarget(target) && IsTextEffect(prev) &&
        (IsTextRecord(signature) || (isBegin && (construct == SIG_CD_TEXT || construct == SIG_CD_RTLTEXT))))
        return 0;
    // The text must come before the next cell, hotspot end or paragraph reference. A length of 8
    // is header and font alone, which counts as blank.
    if (target == TARGET_NONBLANKTEXT) {
        const record_storage *n = node;
        for (; n; n = n->next) {
            const WORD s = n->signature;
            if (IsTextRecord(s) || IsTableCell(s) || s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND ||
                s == SIG_CD_HOTSPOTEND_7F || s == SIG_CD_PABREFERENCE)
                break;
        }
        if (!n || !IsTextRecord(n->signature) || n->length == 8) return 0;
    }
    if (target == TARGET_TABLE && IsTableBegin(signature) && ctx->table_starting) return 0;

    // The tested record: for a BEGIN, the record of its construct inside it.
    const bool insideClause = clause->position == CHUNKDEF_INSIDE;
    const record_storage *tested = node;
    WORD testedSignature = signature;
    if (isBegin) {
        if (!insideClause && !Listed(row->begin_constructs, 4, construct)) return 0;
        const record_storage *found = nullptr;
        // Stops at a nested BEGIN, whose records belong to another construct. If the construct's
        // record is not found, the record right behind the BEGIN is tested, and with none there
        // the signature 0 matches no list.
        for (const record_storage *n = node ? node->next : nullptr;
             n && n->signature != SIG_CD_BEGIN && n->signature != SIG_CD_END; n = n->next)
            if (n->signature == construct) {
                found = n;
                break;
            }
        tested = found ? found : (node ? node->next : nullptr);
        testedSignature = tested ? tested->signature : 0;
    }

    // Inside a target already entered: any record of another kind begins the part.
    const bool entered = (insideClause && clause->inside_mark) ||
                         (target == TARGET_ROW && clause->work_next &&
                          clause->work_next->target_type == TARGET_COLUMN && clause->work_next->inside_mark);
    // The target was entered by an earlier record that set inside_mark. Records on the row's
    // inside list still belong to its frame; the first one of another kind begins the inner part
    // and returns 1 without being counted or qualified.
    if (entered) {
        WORD s = testedSignature;
        if (isBegin || signature == SIG_CD_END)
            s = construct;
        else if (Listed(row->initiators, 4, top))
            s = top;
        return Listed(row->inside, 8, s) ? 0 : 1;
    }
    // The enclosing BEGIN was tested for this target already, so the records within it must not
    // begin further occurrences.
    if (!isBegin && Listed(row->initiators, 4, top)) return 0;
    // The first record of the list can begin a paragraph whatever its signature, because no
    // earlier record could have opened that paragraph.
    const bool firstNode = node && !node->prev;
    if (target != TARGET_RECORD && !(IsParagraphTarget(target) && firstNode) &&
        !Listed(row->initiators, 4, testedSignature))
        return 0;
    if (IsRowOrColumn(target) && IsTableCell(signature) && !SameTable(clause, ctx)) return 0;

    const BYTE *tData = tested ? tested->data : nullptr;
    const DWORD tLength = tested ? tested->length : 0;
    if (row->discriminator_count) {
        const DWORD offset = IsHotspotTarget(target) ? kHotspotType : row->discriminator_offset;
        if (!WORDInArray(row->discriminator_values, row->discriminator_count, RecordWord(tData, tLength, offset)))
            return 0;
        // At least one of the two bits in 0x110 must be set, besides a type on the row's list.
        if (target == TARGET_ACTIONHOTSPOT && !(RecordDword(tData, tLength, kHotspotFlags) & 0x110)) return 0;
    }
    if (row->exclusion_count) {
        // One exclusion mask that hits refuses the record, while of the requirement masks below a
        // single hit is enough.
        const DWORD word = RecordDword(tData, tLength, row->exclusion_offset);
        for (WORD i = 0; i < row->exclusion_count; ++i)
            if (word & row->exclusion_masks[i]) return 0;
    }
    if (row->requirement_count) {
        const DWORD word = RecordDword(tData, tLength, row->requirement_offset);
        bool hit = false;
        for (WORD i = 0; i < row->requirement_count; ++i) hit = hit || (word & row->requirement_masks[i]);
        if (!hit) return 0;
    }
    if (clause->qualifier_kind != QUALIFIER_NONE && (row->start_text || clause->qualifier_text) &&
        !(insideClause && clause->inside_mark) && !QualifierMatches(clause, row, node))
        return 0;

    // Where the record carries its own number, counted from 0, that number is used instead of a
    // running count: a byte of 2 gives 3.
    if (row->index_offset) {
        clause->match_count = static_cast<DWORD>(RecordByte(tData, tLength, row->index_offset)) + 1;
    } else {
        ++clause->match_count;
    }
    // Tested after counting, so occurrences that are not selected still move the count on. A
    // clause for the third one gets 0 for the first two and 1 for the third.
    if (!IndexSelected(clause, clause->match_count)) return 0;

    // An occurrence opened by a BEGIN or a text effect has more records to come, so it is not a
    // single one even when the row says so.
    if (single) {
        *single = isBegin ? 0 : row->single_record;
        if (IsTextTarget(target) && testedSignature == SIG_CD_TEXTEFFECT) *single = 0;
    }
    // MatchTerminator ends the stylized text at the first text whose font differs from this one.
    if (target == TARGET_STYLIZEDTEXT && signature == SIG_CD_TEXT) {
        const DWORD font = RecordDword(data, tLength, 4);
        std::memcpy(clause->saved_text_font, &font, 4);
    }
    // The record belongs to the target's frame, not to its inside. The mark makes later calls take
    // the `entered` path, and 0 is returned because the part itself has not begun.
    if (insideClause && Listed(row->inside, 8, testedSignature)) {
        clause->inside_mark = 1;
        return 0;
    }
    return 1;
}

// Returns nonzero when the record ends the target, with *outside set to 1 when the record lies
// behind the target and is no part of it. Common refusals and closing texts come first, then END
// records, then the targets with rules of their own; what remains is decided by the row's
// terminator list.
int MatchTerminator(chunkdef_info *clause, const BYTE *data, WORD signature, WORD prev, DWORD *outside,
                    DWORD initiatorMatched, chunk_context *ctx) {
    DWORD localOutside = 0;
    DWORD &out = outside ? *outside : localOutside;
    out = 0;
    const target_parameter *row = clause ? TargetRow(clause->target_type) : nullptr;
    if (!row) return 0;
    const WORD target = clause->target_type;
    const record_storage *node = ctx->node;
    const DWORD length = node ? node->length : 0;
    // Targets that take their number from the record always pass here; the others pass only while
    // the current match_count is one the clause selects.
    const auto indexTest = [&]() -> int { return row->index_offset || IndexSelected(clause, clause->match_count); };
    if (target == TARGET_RECORD) return indexTest();

    if (signature == SIG_CD_HOTSPOTBEGIN && prev == SIG_CD_V4HOTSPOTBEGIN) return 0;
    const bool textTarget = target == TARGET_TEXT || target == TARGET_STYLIZEDTEXT || target == TARGET_NONBLANKTEXT;
    if (textTarget) {
        // An effect and the text behind it are one occurrence, so the text does not end it. The
        // other way round, an effect behind a text opens the next occurrence and lies outside this
        // one.
        if (signature == SIG_CD_TEXT && prev == SIG_CD_TEXTEFFECT) return 0;
        if (signature == SIG_CD_TEXTEFFECT && prev == SIG_CD_TEXT) {
            out = 1;
            return 1;
        }
    }
    if (row->end_text) {
        // For a target with a closing text the characters alone decide, and the terminator list is
        // not consulted.
        const record_storage *text = EndTextRecord(node);
        if (!text) return 0;
        return EndsWithText(text, row->end_text) || EndsWithText(text, row->end_text2);
    }
    const WORD construct = RecordConstruct(data, length);
    if (signature == SIG_CD_END) {
        if (target == TARGET_OLEOBJECT) {
            if (construct != kOleBegin) return 0;
        } else if (target == TARGET_GRAPHIC) {
            // A BEGIN with construct 0xFFF4 right behind the graphic's END carries the same
            // graphic on, so it has not ended yet.
            if (construct == SIG_CD_GRAPHIC && node && NodeIsBegin(node->next, 0xFFF4)) return 0;
            out = construct == SIG_CD_GRAPHIC ? 0 : 1;
        } else if (!Listed(row->terminators, 7, construct)) {
            return 0;
        }
    } else if (Listed(row->initiators, 4, TopOfBeginStack(ctx))) {
        // Within the target's own BEGIN a record other than END does not end it, except for an
        // inside clause, where a listed terminator closes the inner part.
        return clause->position == CHUNKDEF_INSIDE && Listed(row->terminators, 7, signature) ? 1 : 0;
    }
    if (target == TARGET_STYLIZEDTEXT || target == TARGET_RAWTEXT) {
        if (signature != SIG_CD_TEXT && signature != SIG_CD_RTLTEXT) {
            out = row->terminator_outside;
            return 1;
        }
        // A change of font ends the run, and the record with the new font is not part of it. Text
        // in the same font goes on to the list test at the end.
        if (target == TARGET_STYLIZEDTEXT && RecordDword(data, length, 4) != SavedTextFont(clause)) {
            out = row->terminator_outside;
            return 1;
        }
    } else if (target == TARGET_ROW) {
        // A cell of column 0 at the same depth opens the next row, so it ends this one; cells of
        // other columns belong to the row.
        if (IsTableCell(signature) && SameTable(clause, ctx) && RecordByte(data, length, 3) == 0) {
            out = row->terminator_outside;
            return 1;
        }
        if (IsTableEnd(signature)) {
            out = row->terminator_outside;
            return 1;
        }
        return 0;
    } else if (target == TARGET_COLUMN) {
        // Unlike a row, a column ends at the next cell of the same table whatever its column
        // number.
        if ((IsTableCell(signature) && SameTable(clause, ctx)) || IsTableEnd(signature)) {
            out = row->terminator_outside;
            return 1;
        }
        return 0;
    } else if (target == TARGET_GRAPHIC) {
        if (GraphicPart(signature, data, length)) return 0;
        // Signatures in this range continue the graphic. The exception is a graphic record that
        // did not itself match as the initiator: it starts another graphic and so can end this
        // one.
        if (signature >= 0x95 && signature <= 0xA0 && !(signature == SIG_CD_GRAPHIC && !initiatorMatched)) return 0;
        if (signature == SIG_CD_END) {
            if (construct == SIG_CD_GRAPHIC && node && NodeIsBegin(node->next, 0xFFF4)) return 0;
        } else if (row->terminator_outside) {
            out = 1;
        }
        return indexTest();
    } else if (target == TARGET_PARAGRAPH || target == TARGET_PARAGRAPHLIST || target == TARGET_TEXTPARAGRAPH) {
        // The record that began the paragraph could also pass the tests below, and the paragraph
        // would end where it starts.
        if (initiatorMatched) return 0;
        // A reference behind a paragraph or definition record belongs to the paragraph those
        // opened, so it ends nothing. Table records end the paragraph as well.
        const bool ends = signature == SIG_CD_PARAGRAPH ||
                          (signature == SIG_CD_PABREFERENCE && prev != SIG_CD_PARAGRAPH &&
                           prev != SIG_CD_PABDEFINITION) ||
                          IsTableBegin(signature) || IsTableCell(signature) || IsTableEnd(signature) ||
                          signature == SIG_CD_PRETABLEBEGIN;
        if (ends) {
            out = row->terminator_outside;
            return 1;
        }
        // This ends the paragraph with the record as part of it, since `out` stays 0.
        if (signature == SIG_CD_LARGEPARAGRAPH && (RecordWord(data, length, 6) & 0x0002)) return 1;
        return 0;
    }
    // Every other target, and a text record the stylized test passed on.
    if (signature == SIG_CD_END) {
        if (target == TARGET_OLEOBJECT ? construct != kOleBegin : !Listed(row->terminators, 7, construct))
            return 0;
    } else {
        // A terminator other than END may lie behind the target, as its row tells. For an END
        // `out` keeps the value it had.
        if (!Listed(row->terminators, 7, signature)) return 0;
        out = row->terminator_outside;
    }
    return indexTest();
}
