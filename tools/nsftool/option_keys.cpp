// The keys of a command's property string that no option reader of the toolkit asks for:
// a mistyped key (FieldTitle=Yes) does nothing, as the calls pass over keys they do not
// read, so nsftool says so on stderr before the call runs. The readers' keys are listed at
// build time from the toolkit's sources (option_keys.cmake).
#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit_commands.h"

namespace nsftool {

namespace {

const char *const kReadKeys[] = {
#include "option_keys.inc"
};

bool SameLetter(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// Whether key (with its '=') is the reader's key, without regard to case; a "%d" or "%zu"
// in the reader's key stands for a number ("Font%d=" reads Font1= to Font6=).
bool Matches(std::string_view key, std::string_view read) {
    size_t k = 0;
    for (size_t r = 0; r < read.size();) {
        if (read[r] == '%') {
            const size_t conversion = read.find_first_of("diu", r);  // its last letter
            if (conversion == std::string_view::npos) return false;
            r = conversion + 1;
            const size_t digits = k;
            while (k < key.size() && std::isdigit(static_cast<unsigned char>(key[k]))) ++k;
            if (k == digits) return false;
            continue;
        }
        if (k >= key.size() || !SameLetter(key[k], read[r])) return false;
        ++k, ++r;
    }
    return k == key.size();
}

bool Read(std::string_view key) {
    for (const char *read : kReadKeys)
        if (Matches(key, read)) return true;
    return false;
}

bool Quote(char c) { return c == '\'' || c == '"' || c == '|' || c == '~'; }

}  // namespace

std::vector<std::string> UnreadOptionKeys(const std::string &options) {
    std::vector<std::string> unread;
    size_t at = 0;
    while (at < options.size()) {
        while (at < options.size() && options[at] == ' ') ++at;
        // One pair, or a bare word: the key runs to its '=', the value to the next blank, or,
        // opening with a quote character, to the next same character.
        size_t end = at;
        while (end < options.size() && options[end] != ' ' && options[end] != '=') ++end;
        if (end < options.size() && options[end] == '=') {
            const std::string key = options.substr(at, end + 1 - at);
            if (!Read(key)) unread.push_back(key);
            ++end;
            if (end < options.size() && Quote(options[end])) {
                const size_t close = options.find(options[end], end + 1);
                end = close == std::string::npos ? options.size() : close + 1;
            }
        }
        while (end < options.size() && options[end] != ' ') ++end;
        at = end;
    }
    return unread;
}

void WarnOfUnreadOptionKeys(const std::string &options) {
    for (const std::string &key : UnreadOptionKeys(options))
        std::fprintf(stderr, "nsftool: warning: no call reads the key %s; it is passed over\n", key.c_str());
}

}  // namespace nsftool
