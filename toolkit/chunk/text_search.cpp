// Text search over LMBCS text under the chunk's search options.
//
// The search tries start positions one byte at a time and compares the pattern with the text
// character by character, as the platform's collation compares single characters. To keep
// that fast on large texts, single-byte characters are compared through per-process class
// tables (two bytes are equal under a set of compare flags exactly when they fall in one
// class, found once per flag set by sorting the 256 bytes with IntlTextCompare), and start
// positions whose first character cannot match are skipped in one scan. Only multi-byte
// characters go to the platform call by call.
#include "toolkit/chunk/text_search.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "zvp/charset.h"

namespace {

constexpr WORD kNoClass = 0xFFFF;  // a lead byte: compared through the platform

// Lead-byte, letter and class tables of one character set.
struct CharsetTables {
    NLS_PINFO info = nullptr;
    std::array<bool, 256> lead{};
    std::array<bool, 256> alpha{};       // single-byte characters only
    std::array<bool, 4> built{};
    std::array<std::array<WORD, 256>, 4> cls{};

    explicit CharsetTables(NLS_PINFO i) : info(i) {
        for (int b = 0; b < 256; ++b) {
            BYTE c = static_cast<BYTE>(b);
            lead[b] = NLS_isleadbyte(c, info) == NLS_SUCCESS;
            alpha[b] = !lead[b] && NLS_isalpha(&c, info) == NLS_SUCCESS;
        }
    }

    // Class ids of the single-byte characters under compare flags 0 to 3.
    const std::array<WORD, 256> &Classes(DWORD flags) {
        if (!built[flags]) {
            std::vector<BYTE> bytes;
            for (int b = 0; b < 256; ++b)
                if (!lead[b]) bytes.push_back(static_cast<BYTE>(b));
            auto cmp = [flags](BYTE a, BYTE b) { return IntlTextCompare(&a, 1, &b, 1, flags); };
            std::stable_sort(bytes.begin(), bytes.end(), [&](BYTE a, BYTE b) { return cmp(a, b) < 0; });
            cls[flags].fill(kNoClass);
            WORD id = 0;
            for (size_t i = 0; i < bytes.size(); ++i) {
                if (i && cmp(bytes[i - 1], bytes[i]) != 0) ++id;
                cls[flags][bytes[i]] = id;
            }
            built[flags] = true;
        }
        return cls[flags];
    }
};

CharsetTables &TablesFor(NLS_PINFO info) {
    thread_local std::vector<std::unique_ptr<CharsetTables>> cache;
    for (auto &t : cache)
        if (t->info == info) return *t;
    cache.push_back(std::make_unique<CharsetTables>(info));
    return *cache.back();
}

// Bytes of the character at p with `left` bytes available (at least 1, at most left). A lead
// byte is measured on a padded copy, so that a character cut by the buffer end is never
// read past it.
WORD CharWidth(const CharsetTables &t, const BYTE *p, size_t left) {
    if (!t.lead[*p] || left <= 1) return 1;
    BYTE copy[9] = {};
    std::memcpy(copy, p, std::min<size_t>(left, 8));
    WORD bytes = 0;
    if (NLS_string_bytes(copy, 1, &bytes, t.info) != NLS_SUCCESS || bytes == 0) return 1;
    return static_cast<WORD>(std::min<size_t>(bytes, left));
}

// Characters in the bytes; the byte count when the platform cannot tell.
size_t CountChars(const BYTE *p, WORD length, NLS_PINFO info) {
    WORD chars = 0;
    if (NLS_string_chars(p, length, &chars, info) != NLS_SUCCESS) return length;
    return chars;
}

// One pattern under one set of options, prepared once and searched for in any number of
// texts.
class Search {
public:
    Search(const BYTE *pattern, WORD patternLength, bool wildcards, DWORD flags, bool wholeWord, NLS_PINFO info)
        : t_(TablesFor(info)), cls_(t_.Classes(flags)), pat_(pattern), plen_(patternLength), wild_(wildcards),
          flags_(flags), word_(wholeWord) {
        star_ = plen_;
        if (wild_) {
            for (size_t i = 0; i < plen_; i += PatWidth(i))
                if (pat_[i] == '*') {
                    star_ = i;
                    break;
                }
        }
        skip_ = BuildCandidates(star_);
        // A text with fewer characters than this cannot hold a match.
        size_t chars = CountChars(pat_, patternLength, info);
        minChars_ = chars - (wild_ && chars ? 1 : 0);
    }

    // Byte position of the first match in the text, or -1; *matched gets the match's bytes.
    int Find(const BYTE *text, WORD textLength, WORD *matched) {
        if (!textLength || !plen_) return -1;
        // Only a text short enough to hold fewer characters than the pattern is counted:
        // every character takes at least one byte and at most eight.
        if (textLength < minChars_ * 8 && CountChars(text, textLength, t_.info) < minChars_) return -1;
        if (matched) *matched = static_cast<WORD>(plen_);
        text_ = text;
        tlen_ = textLength;
        return star_ < plen_ ? RunStar(star_, matched) : RunPlain(matched);
    }

private:
    // The remembered letter flag: whether the text character at which the last failed
    // attempt stopped is a letter (a position at or past the end is not).
    bool LetterAt(size_t pos) const {
        if (pos >= tlen_) return false;
        if (!t_.lead[text_[pos]]) return t_.alpha[text_[pos]];
        BYTE copy[9] = {};
        std::memcpy(copy, text_ + pos, std::min<size_t>(tlen_ - pos, 8));
        return NLS_isalpha(copy, t_.info) == NLS_SUCCESS;
    }
    WORD PatWidth(size_t i) const { return CharWidth(t_, pat_ + i, plen_ - i); }
    WORD TextWidth(size_t pos) const { return CharWidth(t_, text_ + pos, tlen_ - pos); }
    bool Equal(size_t pi, WORD pw, size_t ti, WORD tw) const {
        WORD a = pw == 1 ? cls_[pat_[pi]] : kNoClass;
        WORD b = tw == 1 ? cls_[text_[ti]] : kNoClass;
        if (a != kNoClass && b != kNoClass) return a == b;
        return IntlTextCompare(pat_ + pi, pw, text_ + ti, tw, flags_) == 0;
    }

    // Bytes that can begin a match of the single-byte pattern character c: its class and
    // every lead byte. False when the first pattern character allows no such skipping.
    bool BuildCandidates(size_t firstEnd) {
        if (firstEnd == 0) return false;
        BYTE c = pat_[0];
        if (t_.lead[c] || (wild_ && c == '?')) return false;
        for (int b = 0; b < 256; ++b) cand_[b] = t_.lead[b] || cls_[b] == cls_[c];
        return true;
    }
    size_t NextCandidate(size_t p) const {
        while (p + 4 <= tlen_) {
            // One test for four places: the flags are added as numbers, without a branch each.
            if (int(cand_[text_[p]]) + int(cand_[text_[p + 1]]) + int(cand_[text_[p + 2]]) + int(cand_[text_[p + 3]])) break;
            p += 4;
        }
        while (p < tlen_ && !cand_[text_[p]]) ++p;
        return p;
    }
    // Moves p to the next start position worth an attempt; the attempts skipped would have
    // failed at their first character, leaving the flag on the last of those characters.
    void Skip(size_t &p, bool &letter) const {
        size_t q = NextCandidate(p);
        if (q > p && word_) letter = LetterAt(q - 1);
        p = q;
    }

    int RunPlain(WORD *matched) {
        bool letter = false;
        for (size_t p = 0; p < tlen_; ++p) {
            if (skip_) Skip(p, letter);
            if (p >= tlen_ || plen_ > tlen_ - p) return -1;
            size_t used = 0, pi = 0;
            bool failed = false;
            while (pi < plen_) {
                if (p + used >= tlen_) {
                    failed = true;
                    letter = false;
                    break;
                }
                WORD pw = PatWidth(pi), tw = TextWidth(p + used);
                if (!(wild_ && pw == 1 && pat_[pi] == '?')) {
                    if ((word_ && letter && used == 0) || !Equal(pi, pw, p + used, tw)) {
                        failed = true;
                        letter = word_ && LetterAt(p + used);
                        break;
                    }
                }
                used += tw;
                pi += pw;
            }
            if (failed) continue;
            if (word_ && LetterAt(p + used)) {
                letter = true;
                continue;
            }
            if (matched) *matched = static_cast<WORD>(used);
            return static_cast<int>(p);
        }
        return -1;
    }

    // The tail after '*': bytes compared with ASCII case ignored, '?' any byte.
    bool TailAt(size_t pos, size_t tail, size_t tb) const {
        for (size_t j = 0; j < tb; ++j) {
            BYTE pc = pat_[tail + j];
            if (pc == '?') continue;
            if (Fold(pc) != Fold(text_[pos + j])) return false;
        }
        return true;
    }
    static BYTE Fold(BYTE c) { return c >= 'A' && c <= 'Z' ? static_cast<BYTE>(c + 32) : c; }
    // First accepted tail position at or after `from`; tlen_ when there is none.
    size_t FindTail(size_t from, size_t tail, size_t tb) const {
        size_t lead = 0;  // first byte of the tail that is not '?', to scan for
        while (lead < tb && pat_[tail + lead] == '?') ++lead;
        for (size_t pos = from; pos + tb <= tlen_; ++pos) {
            if (lead < tb) {
                BYTE want = Fold(pat_[tail + lead]);
                while (pos + tb <= tlen_ && Fold(text_[pos + lead]) != want) ++pos;
                if (pos + tb > tlen_) break;
            }
            if (TailAt(pos, tail, tb) && !(word_ && LetterAt(pos + tb))) return pos;
        }
        return tlen_;
    }

    int RunStar(size_t star, WORD *matched) {
        size_t hb = star, tail = star + 1, tb = plen_ - star - 1;
        bool letter = false;
        // What the tail search found last: from `tailFrom` on, the first accepted tail is at
        // `tailAt` (tlen_: none at all).
        size_t tailFrom = 0, tailAt = 0;
        bool tailKnown = false;
        for (size_t p = 0; p < tlen_; ++p) {
            if (skip_) Skip(p, letter);
            if (p >= tlen_ || hb + tb > tlen_ - p) return -1;
            size_t used = 0, hi = 0;
            bool failed = false;
            while (hi < hb) {
                if (p + used >= tlen_) {
                    failed = true;
                    letter = false;
                    break;
                }
                WORD hw = PatWidth(hi), tw = TextWidth(p + used);
                if (!(hw == 1 && pat_[hi] == '?')) {
                    if ((word_ && letter) || !Equal(hi, hw, p + used, tw)) {
                        failed = true;
                        letter = word_ && LetterAt(p + used);
                        break;
                    }
                }
                used += tw;
                hi += hw;
            }
            if (failed) continue;
            size_t start = p + used;
            if (tb == 0) {
                if (matched) *matched = static_cast<WORD>(tlen_ - p);
                return static_cast<int>(p);
            }
            if (!tailKnown || start < tailFrom || (tailAt < tlen_ && start > tailAt)) {
                tailAt = FindTail(start, tail, tb);
                tailFrom = start;
                tailKnown = true;
            }
            if (tailAt < tlen_) {
                if (matched) *matched = static_cast<WORD>(tailAt + tb - p);
                return static_cast<int>(p);
            }
            letter = word_ && LetterAt(start);
        }
        return -1;
    }

    CharsetTables &t_;
    const std::array<WORD, 256> &cls_;
    const BYTE *pat_;
    size_t plen_;
    bool wild_;
    DWORD flags_;
    bool word_;
    size_t star_ = 0;       // position of the wildcard '*'; plen_ when there is none
    bool skip_ = false;     // cand_ holds the bytes a match can begin with
    size_t minChars_ = 0;
    std::array<bool, 256> cand_{};
    const BYTE *text_ = nullptr;
    size_t tlen_ = 0;
};

}  // namespace

int SearchBuffer(const char *text, WORD textLength, const char *pattern, WORD patternLength, int wildcards,
                 int caseSensitive, int accentSensitive, int wholeWord, WORD *matchedLength, NLS_PINFO info) {
    if (!text || !pattern || !textLength || !patternLength) return -1;
    DWORD flags = (caseSensitive ? INTL_CASE_SENSITIVE : 0) | (accentSensitive ? INTL_ACCENT_SENSITIVE : 0);
    Search s(reinterpret_cast<const BYTE *>(pattern), patternLength, wildcards != 0, flags, wholeWord != 0, info);
    return s.Find(reinterpret_cast<const BYTE *>(text), textLength, matchedLength);
}

int MatchStringInBuffer(const char *text, WORD textLength, const char *pattern, WORD patternLength, WORD kind,
                        int wildcards, int caseSensitive, int accentSensitive, int wholeWord, WORD *matchedLength,
                        NLS_PINFO info) {
    if (kind == MATCH_ANY) return 1;
    int position = 0;
    WORD length = 0;
    if (patternLength && pattern) {
        position = SearchBuffer(text, textLength, pattern, patternLength, wildcards, caseSensitive, accentSensitive,
                                wholeWord, &length, info);
    }
    if (matchedLength) *matchedLength = length;
    switch (kind) {
    case MATCH_EQUALS:
        return position == 0 && length >= textLength;
    case MATCH_STARTS:
        return position == 0;
    case MATCH_ENDS:
        return position >= 0 && position + length == textLength;
    case MATCH_CONTAINS:
        return position >= 0;
    default:
        return 1;
    }
}

namespace {

// Appends bytes to a bounded output, keeping only whole characters when they do not fit.
class Output {
public:
    Output(char *out, size_t size, const CharsetTables &t) : out_(out), room_(size ? size - 1 : 0), t_(t) {}
    void Put(const char *p, size_t n) {
        if (cut_ || !n) return;
        if (n > room_ - used_) {
            size_t keep = 0;
            auto b = reinterpret_cast<const BYTE *>(p);
            while (keep < n) {
                size_t w = CharWidth(t_, b + keep, n - keep);
                if (used_ + keep + w > room_) break;
                keep += w;
            }
            n = keep;
            cut_ = true;
        }
        std::memcpy(out_ + used_, p, n);
        used_ += n;
    }
    size_t Finish() {
        out_[used_] = '\0';
        return used_;
    }
    bool cut() const { return cut_; }

private:
    char *out_;
    size_t room_;
    const CharsetTables &t_;
    size_t used_ = 0;
    bool cut_ = false;
};

}  // namespace

WORD ReplaceText(const char *text, WORD length, const char *search, WORD searchLength, const char *replacement,
                 WORD replacementLength, bool sameLength, const text_search_options &options, char *output,
                 size_t outputSize, bool *cut) {
    if (cut) *cut = false;
    if (!output || !outputSize) return 0;
    const CharsetTables &tables = TablesFor(options.info);
    Output out(output, std::min<size_t>(outputSize, 0x10000), tables);
    if (!replacement) replacement = "";
    const char *rest = text ? text : "";
    size_t left = text ? length : 0;
    if (search && searchLength) {
        DWORD flags = (options.case_sensitive ? INTL_CASE_SENSITIVE : 0) |
                      (options.accent_sensitive ? INTL_ACCENT_SENSITIVE : 0);
        Search s(reinterpret_cast<const BYTE *>(search), searchLength, options.wildcards != 0, flags,
                 options.whole_word != 0, options.info);
        while (left) {
            WORD matched = 0;
            int q = s.Find(reinterpret_cast<const BYTE *>(rest), static_cast<WORD>(left), &matched);
            if (q < 0) break;
            out.Put(rest, static_cast<size_t>(q));
            size_t drop = std::min(left, static_cast<size_t>(q) + matched);
            rest += drop;
            left -= drop;
            // A same-length replacement takes as many bytes as the match, never more than the
            // replacement text holds.
            out.Put(replacement, sameLength ? std::min<size_t>(matched, replacementLength) : replacementLength);
            if (drop == 0) break;  // an empty match cannot move the search on
        }
    }
    out.Put(rest, left);
    if (cut) *cut = out.cut();
    return static_cast<WORD>(out.Finish());
}
