/* Property strings: blank-separated key=value pairs in any order, read by key.
 * A key (given with its '=') matches without regard to ASCII case, at the start of the
 * text or where the character before it is not a letter, a digit, '"', '\'', '|' or '~';
 * the first such occurrence wins. A value opening with one of those four characters runs
 * to the next same character, any other value to the next blank. Destinations always
 * receive a NUL-terminated text; a longer value is cut. None of these allocate, except
 * TavixAllocatePtrExtractProperty. */
#ifndef ZV_TOOLKIT_SESSION_PROPERTIES_H
#define ZV_TOOLKIT_SESSION_PROPERTIES_H

#include "toolkit/session/session.h"

#define PROPERTY_VALUE_MAX 4095 /* characters the plain readers copy (destination 4,096 bytes) */

ZVP_BEGIN_DECLS

/* First occurrence of needle in text without regard to ASCII case; NULL for a missing
 * argument or no match. An empty needle matches the first character of a non-empty text. */
char *stristr(const char *text, const char *needle);

/* 1 and the value (at most maximum characters; destination holds maximum + 1 bytes) when
 * the key occurs; 0 and destination untouched when it does not or an argument is missing. */
int ExtractProperty_s(const char *text, const char *key, char *destination, WORD maximum);
/* ExtractProperty_s with the maximum 4,095. */
int ExtractProperty(const char *text, const char *key, char *destination);
/* ExtractProperty_s for a key that counts only where it begins a pair of its own: at the
 * start of the text or after the blanks that end the pair before it, never inside another
 * pair's value (quoted, or running to the next blank). For options whose key must not be
 * slipped in through another key's value. */
int ExtractPairProperty_s(const char *text, const char *key, char *destination, WORD maximum);
/* ExtractProperty; the environment name is not used. */
int ExtractEnvironmentVarOrProperty(const char *text, const char *envName, const char *key, char *destination);

/* Yes/No switch (value read to 10 characters into work, which holds 11 bytes): with a
 * non-zero default "No" gives 0, with default 0 "Yes" gives 1; otherwise the default. */
int ExtractPropertyBOOL(const char *text, const char *key, char *work, int defaultValue);
/* Decimal number as unsigned 16 bits (10 characters read), clamped to [minimum, maximum];
 * the default when absent or empty. */
WORD ExtractPropertyWORD(const char *text, const char *key, char *work, WORD minimum, WORD maximum,
                         WORD defaultValue);
/* The same with 32 bits and 20 characters (work holds 21 bytes). */
DWORD ExtractPropertyDWORD(const char *text, const char *key, char *work, DWORD minimum, DWORD maximum,
                           DWORD defaultValue);
/* Bit flags: yesWord (default "Yes") sets bit; noWord (any other word when NULL) clears
 * it; absent or empty leaves flags. */
WORD ExtractPropertyWFlags(const char *text, const char *key, char *work, WORD bit, WORD flags, const char *yesWord,
                           const char *noWord);
WORD ExtractPropertyWFlagsBOOL(const char *text, const char *key, char *work, WORD bit, WORD flags);
DWORD ExtractPropertyDWFlagsBOOL(const char *text, const char *key, char *work, DWORD bit, DWORD flags);
/* As ExtractPropertyWFlags, except that an empty value clears bit when noWord is NULL. */
DWORD ExtractPropertyDWFlags(const char *text, const char *key, char *work, DWORD bit, DWORD flags,
                             const char *yesWord, const char *noWord);

/* 1 when some occurrence of key has a value beginning with prefix (then, when given,
 * suffix); destination holds that value, at most maximum characters. An empty or missing
 * prefix accepts the first value found. */
int ExtractIterativeProperty_s(const char *text, const char *key, const char *prefix, const char *suffix,
                               char *destination, WORD maximum);
/* ExtractIterativeProperty_s with the maximum 4,095. */
int ExtractIterativeProperty(const char *text, const char *key, const char *prefix, const char *suffix,
                             char *destination);

/* The bare word (case ignored) at the start of text, or not preceded by a letter, digit or
 * '_' and not followed by a letter or digit; NULL when there is none. */
char *ExtractFlag(const char *text, const char *word);
/* Removes the key's pair from text in place, then trailing blanks and newlines; 1 when the
 * key was found (not preceded by a letter or digit), else 0. */
int EliminateProperty(char *text, const char *key);
/* The value inside text, ended in place by a NUL; *saved receives the character the NUL
 * replaced (NUL when none), to be written back by the caller. NULL when there is no
 * occurrence, or for an unquoted value that no blank follows. */
char *SemiExtractProperty(char *text, const char *key, char *saved);

/* "key: value" declarations. Strict: key at the very start, colon right after it, the
 * value is the rest of the text. Otherwise blanks may stand around the colon and the value
 * ends at the next ':' with trailing blanks dropped. A value of maximum characters or more
 * is cut to maximum - 1 (destination holds maximum bytes; 0 means 4,096). */
int ExtractColonProperty_s(const char *text, int strict, const char *key, char *destination, WORD maximum);
int ExtractColonProperty(const char *text, int strict, const char *key, char *destination);

/* 1 when the first occurrence of name not preceded by a letter, digit or '-' is followed,
 * after blanks, by ':'. */
int CSSPropertyExists(const char *css, const char *name);
/* For that occurrence: everything after the colon up to the next ';' or the end, leading
 * blanks kept, at most maximum characters (destination holds maximum + 1 bytes). */
int ExtractCSSProperty_s(const char *css, const char *name, char *destination, WORD maximum);
/* ExtractCSSProperty_s with the maximum 4,095. */
int ExtractCSSProperty(const char *css, const char *name, char *destination);

/* First occurrence of word (case ignored), NULL when none or a letter stands before it. */
char *CheckAlphaStart(const char *text, const char *word);
/* First occurrence of word, NULL when none or a letter stands right before or after it. */
char *CheckAlphaToken(const char *text, const char *word);

/* The key's value read into the session's first scratch string; a pooled copy when it is
 * present and not empty, else NULL. */
char *TavixAllocatePtrExtractProperty(ZADLsiSession *session, int line, const char *file, const char *text,
                                      const char *key);

ZVP_END_DECLS

#ifdef __cplusplus
#include <cstdint>
#include <cstring>
#include <vector>

/* A property text read for many keys. A key that ends in '=' can only occur where an '='
 * stands, so the reader notes those places once and tries such keys only there; every
 * look-up gives what the plain reader of the same name gives for the text. The text must
 * stay unchanged while the reader is used. */
class PropertyReader {
public:
    explicit PropertyReader(const char *text);
    /* The keys are measured here, inline, so that a literal key's length is known where it
     * is compiled and the look-up does not measure it again. A key ending in '=' is absent
     * when its character before the '=' stands before no '=' of the text: that is told
     * here, without a call (most keys a render asks for are absent). */
    int Extract_s(const char *key, char *destination, WORD maximum) const { /* ExtractProperty_s */
        if (!key) return 0;
        const size_t n = std::strlen(key);
        return MayHold(key, n) ? ExtractN(key, n, destination, maximum) : 0;
    }
    int Extract(const char *key, char *destination) const { return Extract_s(key, destination, PROPERTY_VALUE_MAX); }
    int BOOL(const char *key, char *work, int defaultValue) const { /* ExtractPropertyBOOL */
        const size_t n = key ? std::strlen(key) : 0;
        return !key || MayHold(key, n) ? BoolN(key, n, work, defaultValue) : defaultValue;
    }
    WORD Word(const char *key, char *work, WORD minimum, WORD maximum, WORD defaultValue) const { /* ExtractPropertyWORD */
        const size_t n = key ? std::strlen(key) : 0;
        return !key || MayHold(key, n) ? WordN(key, n, work, minimum, maximum, defaultValue) : defaultValue;
    }
    DWORD DWFlagsBOOL(const char *key, char *work, DWORD bit, DWORD flags) const { /* ExtractPropertyDWFlagsBOOL */
        const size_t n = key ? std::strlen(key) : 0;
        return !key || MayHold(key, n) ? DWFlagsBOOLN(key, n, work, bit, flags) : flags;
    }

private:
    int ExtractN(const char *key, size_t keyLength, char *destination, WORD maximum) const;
    int BoolN(const char *key, size_t keyLength, char *work, int defaultValue) const;
    WORD WordN(const char *key, size_t keyLength, char *work, WORD minimum, WORD maximum, WORD defaultValue) const;
    DWORD DWFlagsBOOLN(const char *key, size_t keyLength, char *work, DWORD bit, DWORD flags) const;
    const char *Find(const char *key, size_t keyLength) const;
    /* The bit of a character in befores_: its ASCII lower case, taken modulo 64. */
    static uint64_t BeforeBit(char c) {
        const char lower = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        return uint64_t(1) << (static_cast<unsigned char>(lower) & 63);
    }
    /* False only when the key (n characters) ends in '=' and cannot occur in the text. */
    bool MayHold(const char *key, size_t n) const {
        return n < 2 || key[n - 1] != '=' || (befores_ & BeforeBit(key[n - 2])) != 0;
    }
    struct Place {
        const char *equals; /* an '=' of the text */
        char before;        /* the character before it in lower case, NUL at the start */
    };
    const char *text_;
    std::vector<Place> equals_;
    uint64_t befores_ = 0; /* BeforeBit of the character before each '=' (none at the start) */
};
#endif

#endif
