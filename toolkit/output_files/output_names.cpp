// The run's namer: every name it gave, folded, with its owner; and the stems of the
// documents' names.
#include "toolkit/output_files/output_names.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "toolkit/encode/attachment_index.h"
#include "toolkit/output_files/hidden_names.h"
#include "zvp/database.h"
#include "zvp/environment.h"

namespace zvfiles {

namespace {

// The hidden stage a table's files are made in until it is published: ".zv-N.zvstage".
bool IsStagePart(std::string_view part) {
    return IsWriterName(part) && part.size() > 8 && part.substr(part.size() - 8) == ".zvstage";
}

// Letters without their case, and characters in one composed form: what a case-insensitive
// disk or an archive's reader takes for one name. Names that are not UTF-8 fold their
// ASCII letters only, the rest as it is.
std::string Folded(std::string_view text) {
    bool ascii = true;
    for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    std::string folded;
    if (!ascii) {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString u =
            icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
        u.foldCase();
        const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
        if (U_SUCCESS(status)) {
            const icu::UnicodeString composed = nfc->normalize(u, status);
            if (U_SUCCESS(status)) {
                composed.toUTF8String(folded);
                // A name that was no UTF-8 comes back with replacement characters in it:
                // kept as its bytes, so that two such names do not become one.
                if (icu::UnicodeString::fromUTF8(icu::StringPiece(folded)).indexOf(static_cast<UChar>(0xFFFD)) < 0)
                    return folded;
            }
        }
    }
    folded.assign(text);
    for (char &c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

}  // namespace

std::string FoldedOutputName(std::string_view name) {
    std::string kept;
    if (!name.empty() && name.front() == '/') kept = "/";
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (!part.empty() && part != "." && !IsStagePart(part)) {
            if (!kept.empty() && kept.back() != '/') kept += '/';
            kept += part;
        }
        start = end + 1;
    }
    return Folded(kept);
}

unsigned OutputNames::Give(std::string_view owner, const Candidates &names, unsigned first) {
    if (!first) first = 1;
    std::vector<std::string> folded;
    for (const std::string &name : names(first)) folded.push_back(FoldedOutputName(name));
    std::string series;
    for (const std::string &name : folded) series.append(name).push_back('\0');
    // The owner asking again for the same file gets the number it was given.
    const std::string asking = std::string(owner) + '\0' + series;
    if (const auto known = asked_.find(asking); known != asked_.end()) return known->second;
    // Numbers of the series below the one it gave last are taken: a name once given stays
    // given, so the search goes on from there (many files of one name cost one try each).
    unsigned number = first;
    if (const auto next = next_.find(series); next != next_.end()) number = std::max(number, next->second);
    std::vector<std::string> before;
    for (unsigned tries = 0; tries < kMostNumbers; ++tries, ++number) {
        if (number != first) {
            before = std::move(folded);
            folded.clear();
            for (const std::string &name : names(number)) folded.push_back(FoldedOutputName(name));
            // Names that no number changes any more: there is no other to be had.
            if (folded == before) return 0;
        }
        bool free = true;
        for (const std::string &name : folded) {
            const auto at = owners_.find(name);
            free = free && (at == owners_.end() || at->second == owner);
        }
        if (!free) continue;
        for (const std::string &name : folded) owners_.emplace(name, owner);
        asked_.emplace(asking, number);
        next_[series] = number + 1;
        return number;
    }
    return 0;
}

std::string OutputNames::Give(std::string_view owner, std::string_view wanted, unsigned first) {
    const unsigned number =
        Give(owner, [wanted](unsigned n) { return std::vector<std::string>{NumberedFileName(wanted, n)}; }, first);
    return number ? NumberedFileName(wanted, number) : std::string();
}

const std::string &OutputNames::Stem(std::string_view database, std::string_view unid) {
    std::string key(database);
    key += '\n';
    key += unid;
    const auto known = stems_.find(key);
    if (known != stems_.end()) return known->second;
    std::string stem(unid);
    for (unsigned number = 2; stemDatabase_.count(Folded(stem)); ++number)
        stem = std::string(unid) + "-" + std::to_string(number);
    stemDatabase_.emplace(Folded(stem), std::string(database));
    return stems_.emplace(std::move(key), std::move(stem)).first->second;
}

std::string OutputNames::DatabaseName(DBHANDLE database) {
    char path[MAXPATH + 1] = "";
    if (!database || NSFDbPathGet(database, nullptr, path)) path[0] = '\0';
    return path;
}

const std::string *OutputNames::DatabaseOfStem(std::string_view stem) const {
    const auto at = stemDatabase_.find(Folded(stem));
    return at == stemDatabase_.end() ? nullptr : &at->second;
}

const std::string *OutputNames::OwnerOf(std::string_view name) const {
    const auto at = owners_.find(FoldedOutputName(name));
    return at == owners_.end() ? nullptr : &at->second;
}

void OutputNames::Forget() {
    owners_.clear();
    asked_.clear();
    next_.clear();
    stems_.clear();
    stemDatabase_.clear();
}

}  // namespace zvfiles
