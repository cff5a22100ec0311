// The names writers give their own hidden files: see hidden_names.h.
#include "toolkit/session/hidden_names.h"

#include <limits.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace zvfiles {

namespace {

// Makes and recognizes the names of hidden files that stand beside the file they serve. A name is
// a dot, the original name, a dot, 16 random characters and a suffix that tells the kind. The same
// suffixes and alphabet are used for building and for recognizing, so a change to either makes
// files already on disk unrecognizable.
constexpr std::string_view kTemporary = ".zvtmp";  // a file in the making
constexpr std::string_view kKept = ".zvold";       // an earlier file a commit set aside
constexpr std::string_view kList = ".zvcommit";    // the list of a commit
constexpr std::string_view kRandomAlphabet = "abcdefghijklmnopqrstuvwxyz234567";
constexpr size_t kRandomChars = 16;  // 80 bits
constexpr size_t kNameMax = NAME_MAX;

// Makes two fallback seeds of one process differ even when the clock reads the same.
std::atomic<unsigned long long> g_counter{0};

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string_view SuffixOf(HiddenKind kind) {
    switch (kind) {
        case HiddenKind::kKept: return kKept;
        case HiddenKind::kList: return kList;
        default: return kTemporary;
    }
}

// The random part of a hidden name: 80 bits, in base 32.
std::string RandomPart() {
    unsigned char bytes[kRandomChars];
    RandomBytes(bytes, sizeof bytes);
    std::string out(kRandomChars, 'a');
    // The low five bits pick one of exactly 32 letters; as 256 is a multiple of 32, each letter is
    // equally likely.
    for (size_t i = 0; i < kRandomChars; ++i) out[i] = kRandomAlphabet[bytes[i] & 31];
    return out;
}

}  // namespace

void RandomBytes(void *out, size_t size) {
    unsigned char *bytes = static_cast<unsigned char *>(out);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::getrandom(bytes + got, size - got, 0);
        // A signal only interrupts the call, so it is repeated; any other failure leaves the loop
        // for the fallback below.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < size) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long long x = (static_cast<unsigned long long>(::getpid()) << 40) ^ g_counter.fetch_add(1) ^
                               static_cast<unsigned long long>(now.tv_nsec) ^
                               (static_cast<unsigned long long>(now.tv_sec) << 20);
        // Starts again at byte 0, so bytes getrandom did deliver are replaced too.
        for (size_t i = 0; i < size; ++i) {
            x += 0x9E3779B97F4A7C15ull;  // splitmix64
            unsigned long long z = x;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            bytes[i] = static_cast<unsigned char>(z ^ (z >> 31));
        }
    }
}

// A name too long for the file system's limit is cut before the character that would pass
// it, never inside one.
std::string HiddenName(const std::string &path, HiddenKind kind) {
    const std::string_view suffix = SuffixOf(kind);
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::string name = path.substr(start);
    // The 2 stands for the two dots. With a NAME_MAX of 255, a temporary leaves 255 - 2 - 16 - 6 =
    // 231 bytes for the original name.
    const size_t room = kNameMax - 2 - kRandomChars - suffix.size();
    if (name.size() > room) {
        // name[cut] is the first byte dropped. If it is a UTF-8 continuation byte, the cut moves
        // back to the character's lead byte: a two-byte character at 230 and 231 is dropped whole,
        // leaving 230 bytes.
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return path.substr(0, start) + "." + name + "." + RandomPart() + std::string(suffix);
}

// Looks at the leading dot and the suffix only, and wants at least one character between them, so
// ".zvtmp" alone is kNone.
HiddenKind KindOfName(std::string_view name) {
    if (name.size() < 2 || name[0] != '.') return HiddenKind::kNone;
    const std::pair<std::string_view, HiddenKind> kinds[] = {
        {kTemporary, HiddenKind::kTemporary}, {kKept, HiddenKind::kKept}, {kList, HiddenKind::kList}};
    for (const auto &[suffix, kind] : kinds)
        if (name.size() > 1 + suffix.size() && EndsWith(name, suffix)) return kind;
    return HiddenKind::kNone;
}

// Stricter than KindOfName: the random part must also have its exact length and alphabet, and a
// name must stand before it. ".a.txt.abcdefghijklmnop.zvtmp" passes; ".notes.zvtmp" does not.
bool Sweepable(std::string_view name) {
    if (KindOfName(name) != HiddenKind::kTemporary) return false;
    const std::string_view stem = name.substr(1, name.size() - 1 - kTemporary.size());
    const size_t dot = stem.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view mark = stem.substr(dot + 1);
    return mark.size() == kRandomChars && mark.find_first_not_of(kRandomAlphabet) == std::string_view::npos;
}

std::string TemporaryName(const std::string &path) { return HiddenName(path, HiddenKind::kTemporary); }

// True for all three kinds, kept files and commit lists included.
bool IsTemporaryName(std::string_view name) { return KindOfName(name) != HiddenKind::kNone; }

}  // namespace zvfiles
