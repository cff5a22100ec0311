// Formula revision: the compiled formula is decompiled, the document-state functions and
// the item-name functions are replaced as text, and the text is compiled again.
#include <cctype>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "toolkit/chunk/formula_revision.h"
#include "toolkit/session/render_options.h"
#include "zvp/formula.h"
#include "zvp/memory.h"
#include "zvp/status.h"

namespace {

constexpr DWORD kRevisedBits = 0xBF;

struct StateFunction {
    std::string_view name;
    DWORD bits;  // @Yes when any of them is given
};
constexpr StateFunction kStateFunctions[] = {
    {"@IsNewDoc", XTRUE_NEW},
    {"@IsDocBeingLoaded", XTRUE_LOADED},
    {"@IsDocBeingRecalculated", XTRUE_RECALCULATED},
    {"@IsDocBeingMailed", XTRUE_MAILED},
    {"@IsDocBeingSaved", XTRUE_SAVED},
    {"@IsDocBeingEdited", XTRUE_EDITED},
};
constexpr std::string_view kThisName = "@ThisName";
constexpr std::string_view kThisValue = "@ThisValue";

bool StartsWith(const std::string &text, size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        unsigned char a = static_cast<unsigned char>(text[at + i]);
        unsigned char b = static_cast<unsigned char>(word[i]);
        if (a != b && !(a < 0x80 && b < 0x80 && std::tolower(a) == std::tolower(b))) return false;
    }
    return true;
}

// The name as a formula string: in double quote marks, its quote marks and backslashes
// escaped so that the name stays one string whatever it holds.
std::string QuotedName(const char *name) {
    std::string quoted = "\"";
    for (const char *p = name; *p; ++p) {
        if (*p == '"' || *p == '\\') quoted += '\\';
        quoted += *p;
    }
    return quoted + '"';
}

struct Replacement {
    std::string_view word;
    std::string by;
};

// Scans the text position by position; where it begins with one of the words (the first
// in list order), that word is replaced and the scan goes on after the replacement.
bool ReplaceWords(std::string &text, const Replacement *list, size_t count) {
    bool changed = false;
    for (size_t at = 0; at < text.size();) {
        const Replacement *match = nullptr;
        if (text[at] == '@')
            for (size_t i = 0; i < count && !match; ++i)
                if (StartsWith(text, at, list[i].word)) match = &list[i];
        if (!match) {
            ++at;
            continue;
        }
        text.replace(at, match->word.size(), match->by);
        at += match->by.size();
        changed = true;
    }
    return changed;
}

// Compiles text into buffer when it fits; the new length, or 0.
WORD Recompile(const std::string &text, char *buffer, WORD bufferSize) {
    if (text.size() > 0xFFFF) return 0;
    FORMULAHANDLE handle = NULLHANDLE;
    WORD compiledLength = 0;
    STATUS error = NOERROR;
    if (NSFFormulaCompile(nullptr, 0, text.data(), static_cast<WORD>(text.size()), &handle, &compiledLength, &error,
                          nullptr, nullptr, nullptr, nullptr) != NOERROR)
        return 0;
    WORD result = 0;
    if (handle) {
        const void *compiled = OSLockObject(handle);
        if (compiled && compiledLength && compiledLength <= bufferSize) {
            std::memcpy(buffer, compiled, compiledLength);
            result = compiledLength;
        }
        if (compiled) OSUnlockObject(handle);
        OSMemFree(handle);
    }
    return result;
}

}  // namespace

WORD ReviseCompiledFormula(const char *name, DWORD formulaTrue, BOOL selection, char *buffer, WORD length,
                           WORD bufferSize) {
    if (!(formulaTrue & kRevisedBits) || !buffer || !length) return length;
    DHANDLE decompiled = NULLHANDLE;
    WORD textLength = 0;
    if (NSFFormulaDecompile(buffer, selection, &decompiled, &textLength) != NOERROR || !decompiled) return length;
    const char *source = static_cast<const char *>(OSLockObject(decompiled));
    std::string text = source ? std::string(source, textLength) : std::string();
    if (source) OSUnlockObject(decompiled);
    OSMemFree(decompiled);

    bool changed = false;
    if ((formulaTrue & XTRUE_THIS) && name && *name) {
        const Replacement names[] = {{kThisName, QuotedName(name)}, {kThisValue, name}};
        changed = ReplaceWords(text, names, std::size(names));
    }
    Replacement states[std::size(kStateFunctions)];
    for (size_t i = 0; i < std::size(kStateFunctions); ++i)
        states[i] = {kStateFunctions[i].name, (kStateFunctions[i].bits & formulaTrue) ? "@Yes" : "@No"};
    changed |= ReplaceWords(text, states, std::size(states));
    if (!changed) return length;
    const WORD compiled = Recompile(text, buffer, bufferSize);
    return compiled ? compiled : length;
}
