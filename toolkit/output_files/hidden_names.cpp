// The names writers give their own hidden files: see hidden_names.h.
#include "toolkit/output_files/hidden_names.h"

#include <limits.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "toolkit/output_files/writer_identity.h"

namespace zvfiles {

namespace {

constexpr std::string_view kTemporary = ".zvtmp";  // a file in the making
constexpr std::string_view kKept = ".zvold";       // an earlier file a commit set aside
constexpr std::string_view kList = ".zvcommit";    // the list of a commit
constexpr std::string_view kRandomAlphabet = "abcdefghijklmnopqrstuvwxyz234567";
constexpr size_t kRandomChars = 16;  // 80 bits
constexpr size_t kNameMax = NAME_MAX;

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
    for (size_t i = 0; i < kRandomChars; ++i) out[i] = kRandomAlphabet[bytes[i] & 31];
    return out;
}

}  // namespace

void RandomBytes(void *out, size_t size) {
    unsigned char *bytes = static_cast<unsigned char *>(out);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::getrandom(bytes + got, size - got, 0);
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
    // A temporary carries its writer, for a sweep where no lock tells whether it still runs.
    std::string mark = kind == HiddenKind::kTemporary ? WriterMark(ThisWriter()) : std::string();
    if (!mark.empty()) mark.insert(0, "-");
    const size_t room = kNameMax - 2 - kRandomChars - mark.size() - suffix.size();
    if (name.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return path.substr(0, start) + "." + name + "." + RandomPart() + mark + std::string(suffix);
}

HiddenKind KindOfName(std::string_view name) {
    if (name.size() < 2 || name[0] != '.') return HiddenKind::kNone;
    const std::pair<std::string_view, HiddenKind> kinds[] = {
        {kTemporary, HiddenKind::kTemporary}, {kKept, HiddenKind::kKept}, {kList, HiddenKind::kList}};
    for (const auto &[suffix, kind] : kinds)
        if (name.size() > 1 + suffix.size() && EndsWith(name, suffix)) return kind;
    return HiddenKind::kNone;
}

namespace {

// The random part of a temporary's name and the writer it carries (empty in a name of a
// writer that could not tell itself); false where the name is not of a writer's form.
bool PartsOfTemporary(std::string_view name, std::string_view *random, std::string_view *writer) {
    if (KindOfName(name) != HiddenKind::kTemporary) return false;
    const std::string_view stem = name.substr(1, name.size() - 1 - kTemporary.size());
    const size_t dot = stem.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view mark = stem.substr(dot + 1);
    const size_t dash = mark.find('-');
    if (dash != std::string_view::npos && dash + 1 == mark.size()) return false;  // a dash and no writer
    *random = mark.substr(0, dash);
    *writer = dash == std::string_view::npos ? std::string_view() : mark.substr(dash + 1);
    return random->size() == kRandomChars && random->find_first_not_of(kRandomAlphabet) == std::string_view::npos;
}

}  // namespace

bool Sweepable(std::string_view name) {
    std::string_view random, writer;
    if (!PartsOfTemporary(name, &random, &writer)) return false;
    Writer named;
    return writer.empty() || ReadWriterMark(writer, &named);
}

bool WriterOfTemporary(std::string_view name, Writer *writer) {
    std::string_view random, mark;
    return PartsOfTemporary(name, &random, &mark) && !mark.empty() && ReadWriterMark(mark, writer);
}

std::string TemporaryName(const std::string &path) { return HiddenName(path, HiddenKind::kTemporary); }

bool IsTemporaryName(std::string_view name) { return KindOfName(name) != HiddenKind::kNone; }

bool IsWriterName(std::string_view name) {
    if (name.empty() || name.front() != '.') return false;
    const std::string_view extension = name.substr(name.rfind('.') + 1);
    return extension.substr(0, 2) == "zv";
}

std::string DocumentFileName(std::string_view name) {
    std::string changed(name);
    if (IsWriterName(changed)) changed.front() = '_';
    return changed;
}

void MakeDocumentFileName(char *name) {
    if (name && IsWriterName(name)) name[0] = '_';
}

}  // namespace zvfiles
