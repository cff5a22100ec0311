// Names as text: abbreviated and canonical distinguished names, and the parts of a mail
// address. Pure string work; the directory look-ups live with the database store.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "text_util.h"
#include "zvp/names.h"
#include "zvp/status.h"

namespace zvp {
namespace {

// The views point into name. There is at least one part, and empty ones are kept: "a//b" gives
// "a", "" and "b".
std::vector<std::string_view> SplitParts(std::string_view name) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t slash = name.find('/', start);
        parts.push_back(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return parts;
        start = slash + 1;
    }
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of an attribute key with its '=' ("CN=", "O=", "G=") at the start of a part; 0 if none.
size_t KeyLength(std::string_view part) {
    // At most two letters are taken as a key: "CN=x" gives 3 and "O=x" gives 2, but "Foo=x" gives
    // 0 because its third character is not '='.
    size_t n = 0;
    while (n < part.size() && n < 2 && IsAsciiLetter(part[n])) ++n;
    return n > 0 && n < part.size() && part[n] == '=' ? n + 1 : 0;
}

// Stricter than KeyLength: DNAbbreviate strips any key of one or two letters, while DNCanonicalize
// accepts only these four as already canonical.
bool HasCanonicalKey(std::string_view part) {
    size_t k = KeyLength(part);
    if (k == 0) return false;
    std::string_view key = part.substr(0, k - 1);
    return EqualsNoCase(key, "CN") || EqualsNoCase(key, "OU") || EqualsNoCase(key, "O") || EqualsNoCase(key, "C");
}

// On truncation the caller still gets the shortened text and its length, along with the error.
STATUS Emit(const std::string &text, char *out, WORD outSize, WORD *retLen) {
    size_t n = CopyTruncated(out, outSize, text);
    if (retLen) *retLen = static_cast<WORD>(n);
    return n < text.size() ? ERR_BUFFER_TOO_SMALL : NOERROR;
}

STATUS BadArgument(char *out, WORD outSize, WORD *retLen) {
    if (out && outSize) out[0] = '\0';
    if (retLen) *retLen = 0;
    return ERR_BAD_ARGUMENT;
}

}  // namespace
}  // namespace zvp

using namespace zvp;

extern "C" {

STATUS DNAbbreviate(DWORD, const char *, const char *name, char *out, WORD outSize, WORD *retLen) {
    if (!name || !out || outSize == 0) return BadArgument(out, outSize, retLen);
    std::string_view n(name);
    // Without any '=' there are no keys to strip, so the name is returned as it is, spaces
    // included.
    if (n.find('=') == std::string_view::npos) return Emit(std::string(n), out, outSize, retLen);
    std::vector<std::string_view> parts = SplitParts(n);
    std::string result;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) result += '/';
        std::string_view p = Trim(parts[i]);
        // KeyLength is 0 for a part without a key, which is then kept whole: "CN=Ann Lee / O=Org"
        // becomes "Ann Lee/Org".
        result += p.substr(KeyLength(p));
    }
    return Emit(result, out, outSize, retLen);
}

STATUS DNCanonicalize(DWORD, const char *, const char *name, char *out, WORD outSize, WORD *retLen) {
    if (!name || !out || outSize == 0) return BadArgument(out, outSize, retLen);
    std::vector<std::string_view> parts = SplitParts(name);
    // A name without a slash is passed through unchanged, so a plain "Ann Lee" gets no "CN=".
    if (parts.size() == 1) return Emit(name, out, outSize, retLen);
    std::string result;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) result += '/';
        if (HasCanonicalKey(Trim(parts[i]))) {
            // A part that already has its key is copied untrimmed, unlike the parts given one
            // below.
            result += parts[i];
            continue;
        }
        // Position alone picks the key: first CN, last O, those between OU. "Ann Lee/Sales/Org"
        // becomes "CN=Ann Lee/OU=Sales/O=Org".
        result += i == 0 ? "CN=" : (i + 1 == parts.size() ? "O=" : "OU=");
        result += Trim(parts[i]);
    }
    return Emit(result, out, outSize, retLen);
}

// Either output buffer may be null when the caller wants only the other part. A part cut to fit
// its buffer is not reported: the result is still NOERROR.
STATUS MailParseMailAddress(const char *address, WORD len, char *local, WORD localSize, char *domain,
                            WORD domainSize) {
    if (local && localSize) local[0] = '\0';
    if (domain && domainSize) domain[0] = '\0';
    if (!address) return ERR_BAD_ARGUMENT;
    // Stops at len or at an earlier NUL, so the address needs no terminator within len.
    std::string_view a(address, strnlen(address, len));
    // The last '@' separates the parts, so "a@b@c" splits into "a@b" and "c".
    size_t at = a.rfind('@');
    std::string_view localPart = at == std::string_view::npos ? a : a.substr(0, at);
    // Without an '@' this starts at the end of the text, which substr allows, and the domain is
    // empty.
    std::string_view domainPart = a.substr(at == std::string_view::npos ? a.size() : at + 1);
    if (local) CopyTruncated(local, localSize, localPart);
    if (domain) CopyTruncated(domain, domainSize, domainPart);
    return NOERROR;
}

}  // extern "C"
