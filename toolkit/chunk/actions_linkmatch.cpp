// Keyword matching (action 2386): the keywords of the session's link-matching cache found
// in the text records of the selected parts become links to the documents they came from,
// URL links or popups computed from those documents, highlights, inserted, appended or
// replacing text, or (kind 2804) a list of the keywords found. Also the envelope rules that
// keyword and wiki matching share for the records they do not match.
//
// Everything a match needs (the keyword, the matched text, the note id) lives in the
// record's own match state, so nothing one document leaves behind can reach the links of
// another.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/action_writes.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_append.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/font_filter.h"
#include "toolkit/chunk/link_matching.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/utilities.h"
#include "zvp/cdrecords.h"
#include "zvp/environment.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

constexpr DWORD kTextAt = 8;          // text of a text record starts behind its header
constexpr WORD kConnectSize = 133;    // ZuvoConnect: up to 132 characters
constexpr WORD kSocialIdSize = 65;    // TwitterID: up to 64 characters

// ---- Envelope rules ----

bool Marked(const chunk_context *c) { return c->node && (c->node->flags & RECORD_FLAG_MARK); }

bool IsTextBegin(const record_storage *node) { return NodeIsBegin(node, SIG_CD_TEXT); }

// A BEGIN of a text run whose records up to its text are colour and effect records only.
bool OpensTextRun(const record_storage *begin) {
    for (const record_storage *n = begin ? begin->next : nullptr; n; n = n->next) {
        if (n->signature == SIG_CD_TEXT) return true;
        if (n->signature != SIG_CD_COLOR && !IsTextEffect(n->signature)) return false;
    }
    return false;
}

// A colour or effect record inside a text-run envelope: the envelope replays it with the
// run's text (those before the text) or after it (those behind the text).
bool InEnvelope(const chunk_context *c) { return IsTextBegin(c->envelope_start); }

// After a text record: an envelope made of an effect record alone covers that record only.
void EndTextRecord(chunk_context *c) {
    if (c->envelope_start && IsTextEffect(c->envelope_start->signature)) c->envelope_start = nullptr;
}

// A text record written as it stood, inside the envelope it had.
STATUS ReplayText(chunk_context *c, chunk_record *r) {
    STATUS status = NOERROR;
    if (c->rewrite && c->envelope_start && r->length >= kTextAt) {
        const WORD length = static_cast<WORD>(std::min<DWORD>(r->length - kTextAt, 0xFFFF));
        status = GenerateTextEnvelopeData(reinterpret_cast<const char *>(r->data) + kTextAt, length, r->data, c);
        r->length = 0;
    }
    EndTextRecord(c);
    return status;
}

// ---- Keyword matching ----

// The state of one matched text record.
struct record_match {
    chunk_context *c;
    link_matching_info *info;
    const BYTE *data;         // the record
    DWORD length;             // its length
    DWORD write;              // W: first byte not yet written
    DWORD open_length;        // wiki delimiters
    DWORD close_length;
    bool any;                 // something matched
    STATUS status;            // a failure that stops the record
    char *results;            // pooled text result and option string of one match
};

constexpr DWORD kResultSize = 65343;  // text result of a formula: 65,342 bytes and a NUL

void BuildIndex(record_match &m, DWORD last, bool wordStartsOnly) {
    WORD *slots = m.info->word_start;
    std::fill(slots, slots + 26, static_cast<WORD>(std::min<DWORD>(m.length, 0xFFFF)));
    const WORD unset = slots[0];
    for (DWORD p = m.write; p <= last && p < m.length; ++p) {
        const BYTE ch = m.data[p];
        if (!LinkMatchLetter(ch)) continue;
        if (wordStartsOnly && p > kTextAt && LinkMatchLetter(m.data[p - 1])) continue;
        WORD &slot = slots[(ch | 0x20) - 'a'];
        if (slot == unset) slot = static_cast<WORD>(p);
    }
}

void RebuildIndex(record_match &m) {
    const DWORD reach = m.info->shortest;
    BuildIndex(m, m.length > reach ? m.length - reach : 0, false);
}

// Where the match of the keyword at p (length n) runs, by the match kind; false when the
// occurrence does not count.
bool Qualify(const record_match &m, DWORD p, DWORD n, DWORD *from, DWORD *to) {
    const BYTE *d = m.data;
    const bool starts = p <= kTextAt || !LinkMatchLetter(d[p - 1]);
    const bool ends = p + n >= m.length || !LinkMatchLetter(d[p + n]);
    DWORD a = p, b = p + n;
    switch (m.info->match_kind) {
    case LM_MATCH_ANYWHERE: break;
    case LM_MATCH_STARTS:
        if (!starts) return false;
        if (m.info->extend)
            while (b < m.length && LinkMatchLetter(d[b])) ++b;
        break;
    case LM_MATCH_ENDS: {
        if (!ends) return false;
        const DWORD floor = std::max(kTextAt, m.write);
        if (m.info->extend)
            while (a > floor && LinkMatchLetter(d[a - 1])) --a;
        break;
    }
    default:
        if (!starts || !ends) return false;
        break;
    }
    *from = a;
    *to = b;
    return true;
}

// The option string of a match: the per-match option formula's text, else the call's.
const char *MatchOptions(const record_match &m, NOTEHANDLE note, char *work) {
    _internal_SESS *s = m.c->session->priv;
    if (!s->lm_option_formula) return s->call_options;
    if (!EvaluateLinkFormula(s->lm_option_formula, note, work, kResultSize) || !work[0]) return nullptr;
    return work;
}

// The social-id option of a URL link: with ZuvoConnect naming the service and the
// document's TwitterID set, the link carries the id as its HTML name. The id is quoted
// with a delimiter it does not contain, so it can never add property keys of its own.
bool SocialOptions(NOTEHANDLE note, std::string *out) {
    if (!note) return false;
    char connect[kConnectSize] = "";
    if (!OSGetEnvironmentString("ZuvoConnect", connect, kConnectSize - 1) || std::strncmp(connect, "Twitter", 7) != 0)
        return false;
    char id[kSocialIdSize] = "";
    const WORD n = NSFItemConvertToText(note, "TwitterID", id, sizeof id, ';');
    if (n == 0 || !id[0]) return false;
    const char q = ChooseDelimiter(id, static_cast<int>(std::strlen(id)));
    if (std::strchr(id, q)) return false;  // every delimiter taken: no safe way to pass it
    *out = std::string("HTMLClass='twitter-anywhere-user' HTMLName=") + q + id + q;
    return true;
}

// Keyword collection: the result joined to the list text the caller supplied.
void CollectKeyword(record_match &m, const char *options, const char *result) {
    char *list = const_cast<char *>(m.c->str2);
    if (!list) return;
    const size_t used = strnlen(list, LM_KEYWORD_TEXT_SIZE);
    if (used > LM_KEYWORD_TEXT_LIMIT) return;
    char separator[PROPERTY_VALUE_MAX + 1] = ",";
    if (!options || !ExtractProperty(options, "Separator=", separator)) std::strcpy(separator, ",");
    std::string add = used ? separator : "";
    add += result;
    const size_t room = LM_KEYWORD_TEXT_SIZE - 1 - used;
    const size_t n = std::min(add.size(), room);
    std::memcpy(list + used, add.data(), n);
    list[used + n] = '\0';
}

// A result formula that names a rich-text field (no blank, '@', '"' or '+') appends that
// field of the keyword's document in place of its text.
bool NamesField(const char *formulaText) {
    return formulaText && *formulaText && !std::strpbrk(formulaText, " @\"+");
}

STATUS AppendField(record_match &m, NOTEHANDLE note) {
    chunk_context *c = m.c;
    _internal_SESS *s = c->session->priv;
    if (!note) return NOERROR;
    record_storage *node = c->node;
    const DWORD number = c->record_number;
    s->copy_db = s->lm_keyword_db;
    s->copy_note = note;
    s->copy_item = nullptr;
    const STATUS status = AppendChunk(c->chunk, c, 0);
    s->copy_db = NULLHANDLE;
    s->copy_note = NULLHANDLE;
    c->node = node;
    c->record_number = number;
    s->pabid_base = 0;
    return status;
}

// The output of one match (mark switch on).
STATUS WriteMatch(record_match &m, DWORD keyword, const std::string &matched,
                  NOTEHANDLE note, const char *options, const char *result) {
    chunk_context *c = m.c;
    _internal_SESS *s = c->session->priv;
    const WORD kind = static_cast<WORD>(c->p1);
    const BYTE *templ = m.data;
    const WORD mlen = static_cast<WORD>(matched.size());
    switch (kind) {
    case LM_KIND_APPEND:
    case LM_KIND_INSERT:
    case LM_KIND_REPLACE: {
        STATUS status = NOERROR;
        if (kind == LM_KIND_APPEND) status = GenerateTextEnvelopeData(matched.data(), mlen, templ, c);
        if (!status) {
            if (s->lm_result_formula && !NamesField(c->str1))
                status = GenerateTextEnvelopeData(result, static_cast<WORD>(strnlen(result, 0xFFFF)), templ, c);
            else if (s->lm_result_formula)
                status = AppendField(m, note);
            else if (kind == LM_KIND_REPLACE)  // nothing to put in its place: the text stays
                status = GenerateTextEnvelopeData(matched.data(), mlen, templ, c);
        }
        if (!status && kind == LM_KIND_INSERT) status = GenerateTextEnvelopeData(matched.data(), mlen, templ, c);
        return status;
    }
    case LM_KIND_HIGHLIGHT: {
        BYTE header[kTextAt];
        std::memcpy(header, templ, kTextAt);
        FONTID font;
        std::memcpy(&font, header + 4, sizeof font);
        DWORD rgb = 0;
        WORD effects = 0;
        ApplyFontOverride(&font, &rgb, &effects, &c->font[0], &c->font_mask[0]);
        std::memcpy(header + 4, &font, sizeof font);
        s->pending_text_color = rgb;
        s->pending_text_color_flags = effects;
        const STATUS status = WriteColouredText(c, result, static_cast<DWORD>(strnlen(result, 0xFFFF)), header);
        s->pending_text_color = 0;
        return status;
    }
    case LM_KIND_KEYWORDS: CollectKeyword(m, options, result); return NOERROR;
    default: break;
    }
    // Links (2386 and any other kind) and popups (2805).
    if (!s->lm_result_formula)
        return GenerateHyperlinksFromNoteID(matched.c_str(), matched.c_str(), m.info->note_ids[keyword], nullptr, c);
    char hotspot[PROPERTY_VALUE_MAX + 1] = "URL";
    if (kind == LM_KIND_POPUP) std::strcpy(hotspot, "POPUP");
    else if (!options || !ExtractProperty(options, "Hotspot=", hotspot) || !hotspot[0]) std::strcpy(hotspot, "URL");
    if (strcasecmp(hotspot, "URL") != 0) return GeneratePopupFromReference(matched.c_str(), result, options, c);
    std::string social;
    char *saved = s->link_attributes;
    if (!options && SocialOptions(note, &social)) s->link_attributes = social.data();
    else s->link_attributes = const_cast<char *>(options);
    const STATUS status = GenerateURLFromReference(matched.c_str(), mlen, result,
                                                   static_cast<WORD>(strnlen(result, 0xFFFF)), c);
    s->link_attributes = saved;
    return status;
}

// One match [from, to) of the keyword: the text before it, then the kind's output. 0 when
// the output was written; the output's failure otherwise (the caller goes on).
STATUS OneMatch(record_match &m, DWORD keyword, DWORD from, DWORD to) {
    chunk_context *c = m.c;
    ZADLsiSession *session = c->session;
    _internal_SESS *s = session->priv;
    // The whole match is the link's text: a match extended over its word is longer than
    // the keyword, and none of it may be lost.
    const std::string matched(reinterpret_cast<const char *>(m.data) + from, to - from);
    NOTEHANDLE note = NULLHANDLE;
    char *optionWork = m.results;
    char *result = m.results + kResultSize;
    const bool formulas = s->lm_result_formula || s->lm_option_formula;
    if (formulas && s->lm_keyword_db && NSFNoteOpen(s->lm_keyword_db, m.info->note_ids[keyword], 0, &note))
        note = NULLHANDLE;
    s->lm_keyword_note = note;
    const char *options = MatchOptions(m, note, optionWork);
    if (s->lm_result_formula) EvaluateLinkFormula(s->lm_result_formula, note, result, kResultSize);
    else std::snprintf(result, kResultSize, "%s", matched.c_str());

    STATUS status = NOERROR;
    if (c->rewrite && m.write < from) {
        status = GenerateTextEnvelopeData(reinterpret_cast<const char *>(m.data) + m.write,
                                          static_cast<WORD>(from - m.write), m.data, c);
        if (!status) m.write = from;  // written: a later failure of the output must not repeat it
    }
    if (!status) {
        s->mark_switch = 1;
        status = WriteMatch(m, keyword, matched, note, options, result);
        s->mark_switch = 0;
    }
    if (!status) {
        // Collecting keywords changes nothing in the item.
        if (c->p1 != LM_KIND_KEYWORDS && c->chunk && c->chunk->item) c->chunk->item->Modified = 1;
        m.info->matched[keyword] = 1;
    }
    s->lm_keyword_note = NULLHANDLE;
    if (note) NSFNoteClose(note);
    return status;
}

int TryKeyword(void *state, DWORD index, const char *key, WORD length) {
    record_match &m = *static_cast<record_match *>(state);
    link_matching_info *info = m.info;
    if (m.write >= m.length - std::min<DWORD>(m.close_length, m.length)) return 1;  // nothing left
    if (index >= info->keyword_count || length < 2) return 0;
    const BYTE first = static_cast<BYTE>(key[0]);
    const bool letter = LinkMatchLetter(first);
    if (letter && info->word_start[(first | 0x20) - 'a'] >= m.length) return 0;
    if (info->single_match && info->matched[index]) return 0;
    const DWORD end = m.length - m.close_length;
    if (m.write + length > end) return 0;
    DWORD p = letter ? std::max<DWORD>(info->word_start[(first | 0x20) - 'a'], m.write) : m.write;
    const BYTE lower = static_cast<BYTE>(letter ? (first | 0x20) : first);
    while (p + length <= m.length) {
        const BYTE *hit = m.data + p;
        // Candidates by the first character, block-wise, then the whole keyword.
        const BYTE *stop = m.data + (m.length - length) + 1;
        while (hit < stop && (letter ? (*hit | 0x20) : *hit) != lower) ++hit;
        if (hit >= stop) break;
        p = static_cast<DWORD>(hit - m.data);
        DWORD from = 0, to = 0;
        if (strncasecmp(reinterpret_cast<const char *>(hit), key, length) != 0 || !Qualify(m, p, length, &from, &to)) {
            ++p;
            continue;
        }
        const STATUS status = OneMatch(m, index, from, to);
        if (status) {  // the output failed: skip this occurrence
            ++p;
            continue;
        }
        m.any = true;
        if (m.c->chunk && m.c->chunk->priv) m.c->chunk->priv->link_matched = 1;
        m.write = std::min<DWORD>(to + m.close_length, m.length);
        p = m.write;
        RebuildIndex(m);
        if (info->single_match) break;
        if (letter && info->word_start[(first | 0x20) - 'a'] >= m.length) break;
    }
    return 0;
}

bool Eligible(const chunk_context *c, const chunk_record *r, const link_matching_info *info) {
    if (!info || !info->matched || r->signature != SIG_CD_TEXT || Marked(c)) return false;
    const DWORD open = std::strlen(c->wiki_open), close = std::strlen(c->wiki_close);
    if (r->length < DWORD{info->shortest} + open + close + kTextAt) return false;
    if (LinkMatchInsideHotspot(c)) return false;
    if (open && std::memcmp(r->data + kTextAt, c->wiki_open, open) != 0) return false;
    FONTID font;
    std::memcpy(&font, r->data + 4, sizeof font);
    return FontNotFiltered(&font, &c->font[1], &c->font_mask[1]) != 0;
}

STATUS KeywordRecord(chunk_context *c, chunk_record *r) {
    link_matching_info *info = static_cast<link_matching_info *>(c->match_source);
    if (!Eligible(c, r, info)) return LinkMatchEnvelope(c, r);

    record_match m{};
    m.c = c;
    m.info = info;
    m.data = r->data;
    m.length = r->length;
    m.open_length = std::strlen(c->wiki_open);
    m.close_length = std::strlen(c->wiki_close);
    m.write = kTextAt + m.open_length;
    m.results = reinterpret_cast<char *>(TavixAllocatePtr(c->session, __LINE__, "lmatch", 2 * kResultSize, 0));
    if (!m.results) return CHUNK_STATUS_NO_MEMORY;
    m.results[0] = m.results[kResultSize] = '\0';

    // The last position a keyword can start at leaves room for it and the closing
    // delimiter; the opening one lies before W.
    const DWORD reach = DWORD{info->shortest} + m.close_length;
    BuildIndex(m, m.length > reach ? m.length - reach : 0, true);
    ForEachLinkKeyword(info, TryKeyword, &m);
    TavixDeallocatePtr(c->session, m.results);

    if (!m.any) return ReplayText(c, r);
    STATUS status = NOERROR;
    if (c->rewrite && m.write > kTextAt && m.write < m.length)
        status = GenerateTextEnvelopeData(reinterpret_cast<const char *>(m.data) + m.write,
                                          static_cast<WORD>(m.length - m.write), m.data, c);
    r->length = 0;
    EndTextRecord(c);
    return status;
}

}  // namespace

int LinkMatchInsideHotspot(const chunk_context *c) {
    // A read-only operation writes nothing, so the writer knows of no link: the walk's own
    // hotspot nesting answers there.
    if (!c->rewrite) return c->hotspot_depth > 0;
    return c->writer.in_link || c->writer.in_popup;
}

STATUS LinkMatchEnvelope(chunk_context *c, chunk_record *r) {
    if (Marked(c)) return NOERROR;
    const WORD s = r->signature;
    if (s == SIG_CD_TEXT) return ReplayText(c, r);
    if (s == SIG_CD_BEGIN && RecordConstruct(r->data, r->length) == SIG_CD_TEXT) {
        c->envelope_start = !c->envelope_start && OpensTextRun(c->node) ? c->node : nullptr;
        r->length = 0;
    } else if (IsTextEffect(s) || s == SIG_CD_COLOR) {
        if (InEnvelope(c)) {
            r->length = 0;  // replayed with the run's text
        } else if (IsTextEffect(s)) {
            c->envelope_start = c->node;
            r->length = 0;
        }
    } else if (s == SIG_CD_END && RecordConstruct(r->data, r->length) == SIG_CD_TEXT) {
        c->envelope_start = nullptr;
        r->length = 0;
    }
    return NOERROR;
}

const chunk_action_hooks kKeywordMatchActions = {nullptr, nullptr, KeywordRecord, nullptr};
