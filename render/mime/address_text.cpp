// Address and name text operations of mail headers.
#include "render/mime/address_text.h"

#include <cstring>
#include <string>
#include <string_view>

#include "zvp/environment.h"
#include "zvp/memory.h"
#include "zvp/names.h"

namespace {

// Names are handled in a 256-byte work buffer: at most 255 characters.
constexpr WORD kNameBuffer = 256;

// Abbreviates `name` into `work`; the length, or -1 when the platform cannot.
int Abbreviate(const char *name, char (&work)[kNameBuffer]) {
    WORD len = 0;
    if (DNAbbreviate(0, nullptr, name, work, kNameBuffer, &len) != 0) return -1;
    if (len >= kNameBuffer) len = kNameBuffer - 1;
    work[len] = '\0';
    return len;
}

// Writes the first `len` characters of `text` (at most size - 1) to dest, NUL-terminated.
WORD Put(const char *text, size_t len, char *dest, WORD size) {
    if (len > static_cast<size_t>(size - 1)) len = size - 1;
    std::memmove(dest, text, len);
    dest[len] = '\0';
    return static_cast<WORD>(len);
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// The index of the double quote that closes the quoted string opening at `open`, a
// backslash taking the character after it as it is (a quoted pair); npos when none does.
size_t QuotedEnd(std::string_view s, size_t open) {
    for (size_t i = open + 1; i < s.size(); ++i) {
        if (s[i] == '\\') ++i;
        else if (s[i] == '"') return i;
    }
    return std::string_view::npos;
}

// The first "<" outside quoted strings (a quote that is never closed is an ordinary
// character here); npos when there is none.
size_t AngleOutsideQuotes(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '<') return i;
        if (s[i] == '"') {
            size_t close = QuotedEnd(s, i);
            if (close != std::string_view::npos) i = close;
        }
    }
    return std::string_view::npos;
}

// The display name of `Name <address>` forms: the quoted phrase (its quoted pairs taken as
// the characters they stand for), else the text before "<".
int StripToDisplayName(char *text, std::string_view work) {
    size_t lt = AngleOutsideQuotes(work);
    if (lt != 0 && lt != std::string_view::npos) work = work.substr(0, lt);
    std::string phrase(work);
    size_t q = work.find('"');
    if (q != std::string_view::npos) {
        size_t close = QuotedEnd(work, q);
        if (close == std::string_view::npos) {
            phrase = work.substr(q + 1);
        } else {
            phrase.clear();
            for (size_t i = q + 1; i < close; ++i) {
                if (work[i] == '\\') ++i;
                phrase += work[i];
            }
        }
    }
    // "Smith; John, X" reads as a list; a blank keeps it one name.
    while (phrase.find(',') != std::string::npos) {
        size_t semi = phrase.find(';');
        if (semi == std::string::npos) break;
        phrase[semi] = ' ';
    }
    std::string_view trimmed = TrimBlanks(phrase);
    if (trimmed.empty()) return 0;
    Put(trimmed.data(), trimmed.size(), text, kNameBuffer);
    return 1;
}

}  // namespace

WORD AbbreviateName(char *name, char *dest, WORD size) {
    if (!name || size == 0) return 0;
    char work[kNameBuffer];
    int len = Abbreviate(name, work);
    if (len < 0) return 0;
    return Put(work, len, dest ? dest : name, size);
}

WORD CommonName(char *name, char *dest, WORD size) {
    if (!name || size == 0) return 0;
    char work[kNameBuffer];
    int len = Abbreviate(name, work);
    if (len < 0) return 0;
    if (const char *slash = static_cast<const char *>(std::memchr(work, '/', len))) len = slash - work;
    return Put(work, len, dest ? dest : name, size);
}

int StripToAddress(char *text, int mode) {
    if (!text) return 0;
    size_t len = strnlen(text, kNameBuffer);
    if (len == 0 || len >= kNameBuffer) return 0;
    char copy[kNameBuffer];
    std::memcpy(copy, text, len + 1);
    std::string_view work(copy, len);

    if (mode != 0 && work.find('<') != std::string_view::npos) return StripToDisplayName(text, work);

    // Outside quoted strings, "<" marks the start of the address (the last one wins) and
    // ">" ends the text.
    size_t start = std::string_view::npos, end = work.size();
    for (size_t i = 0; i < end; ++i) {
        char c = work[i];
        if (c == '"') {
            size_t close = QuotedEnd(work, i);
            if (close == std::string_view::npos) break;
            i = close;
        } else if (c == '<') {
            start = i + 1;
        } else if (c == '>') {
            end = i;
        }
    }
    if (start == std::string_view::npos) {
        if (mode == 0) return 0;
        start = 0;
    }
    std::string_view taken = work.substr(start, end - start);
    if (mode == 0) taken = TrimBlanks(taken);  // "Alice < a@b.c >" gives "a@b.c"
    if (mode != 0) {
        size_t at = taken.find('@');
        if (at != std::string_view::npos && at != 0) taken = taken.substr(0, at);
    }
    Put(taken.data(), taken.size(), text, kNameBuffer);
    return 1;
}

char *CompressGroupName(char *text) {
    if (!text) return nullptr;
    size_t n = strnlen(text, kNameBuffer);
    size_t w = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-';
        if (keep) text[w++] = c;
        else if (c == ' ') text[w++] = '_';
    }
    text[w] = '\0';
    return text;
}

char *FixUpLtGt(char *text) {
    if (!text || !*text) return text;
    size_t len = std::strlen(text), grown = len;
    for (size_t i = 0; i < len; ++i) {
        if (text[i] == '<' || text[i] == '>') grown += 3;
        else if (text[i] == '"') grown += 5;
    }
    if (grown == len) return text;
    // Filled from the end so that every character moves once.
    char *out = text + grown;
    *out = '\0';
    for (size_t i = len; i-- > 0;) {
        const char *entity = nullptr;
        size_t elen = 0;
        switch (text[i]) {
            case '<': entity = "&lt;", elen = 4; break;
            case '>': entity = "&gt;", elen = 4; break;
            case '"': entity = "&quot;", elen = 6; break;
            default: *--out = text[i]; continue;
        }
        out -= elen;
        std::memcpy(out, entity, elen);
    }
    return text;
}

int GetServerHostName(char *dest, WORD size) {
    char server[kNameBuffer + 1] = "";
    const char *key = OSGetEnvironmentLong("KitType") == 1 ? "MailServer" : "ServerName";
    if (!OSGetEnvironmentString(key, server, kNameBuffer) || !server[0]) return 0;

    DHANDLE hLookup = NULLHANDLE;
    if (NAMELookup2(nullptr, 0, 1, "($ServersLookup)", 1, server, 1, "SMTPFullHostDomain", &hLookup) != 0)
        return 0;
    int found = 0;
    if (void *lookup = OSLockObject(hLookup)) {
        WORD matches = 0;
        void *name = NAMELocateNextName2(lookup, nullptr, &matches);
        void *match = name && matches ? NAMELocateNextMatch2(lookup, name, nullptr) : nullptr;
        char value[kNameBuffer + 1];
        if (match && NAMEGetTextItem2(match, 0, 0, value, sizeof value) == 0 && value[0] && dest && size) {
            Put(value, std::strlen(value), dest, size);
            found = 1;
        }
        OSUnlockObject(hLookup);
    }
    OSMemFree(hLookup);
    return found;
}
