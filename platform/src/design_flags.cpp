// "$Flags" patterns: runs of '+' (one of), '-' (none of) and '*' (all of) characters.
#include "design_flags.h"

#include "zvp/design.h"

namespace zvp {

// Cuts the pattern into runs at each '+', '-' or '*' and tests them in turn against the flag
// characters. Every run must hold, so the first one that fails decides, and an empty pattern
// matches any flags. The C entry point turns null strings into empty ones before it asks the same
// function.
bool FlagsMatch(std::string_view flags, std::string_view pattern) {
    if (!pattern.empty() && pattern.front() == '(') pattern.remove_prefix(1);
    size_t i = 0;
    while (i < pattern.size()) {
        char kind = pattern[i];
        size_t start = i;
        if (kind == '+' || kind == '-' || kind == '*') ++start;
        else kind = '+';  // characters before any marker form a '+' run
        size_t end = start;
        while (end < pattern.size() && pattern[end] != '+' && pattern[end] != '-' && pattern[end] != '*') ++end;
        const std::string_view run = pattern.substr(start, end - start);
        // Counts pattern characters, not flags: a character repeated in the run counts each time,
        // so '*' can compare with run.size().
        size_t present = 0;
        for (char c : run)
            if (flags.find(c) != std::string_view::npos) ++present;
        // With flags "B", the pattern "+AB-C" matches: one of A and B is present, and C is not.
        if (kind == '+' && !run.empty() && present == 0) return false;
        if (kind == '-' && present != 0) return false;
        if (kind == '*' && present != run.size()) return false;
        i = end;
    }
    return true;
}

}  // namespace zvp

extern "C" BOOL ZVPDesignFlagsMatch(const char *flags, const char *pattern) {
    return zvp::FlagsMatch(flags ? flags : "", pattern ? pattern : "") ? TRUE : FALSE;
}
