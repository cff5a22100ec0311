// The list of a commit of several files: see commit_list.h.
#include "toolkit/output_files/commit_list.h"

#include "toolkit/output_files/hidden_names.h"
#include "toolkit/output_files/journal.h"

namespace zvfiles {

namespace {

// Formats and parses the text of a commit list. The record functions each build one line, and
// ReadList runs a ListReader that takes those lines back in a fixed order: folders, files, end,
// kept identities, done. What is already in the ListRecords decides which record may come next, so
// reading has to start from an empty one.
class ListReader : public JournalScanner {
public:
    explicit ListReader(std::string_view text) : JournalScanner(text) {}

    bool Read(ListRecords *list) {
        while (!rest_.empty()) {
            const size_t newline = rest_.find('\n');
            if (newline == std::string_view::npos) return true;  // cut: not written
            // Tested after the newline check: a complete line after "done" refuses the list, while
            // an unfinished one is ignored.
            if (list->done) return false;
            if (Literal("D ") && !list->end && list->entries.empty()) {
                std::string path;
                if (!Field(&path) || !Literal("\n") || !InsideRelative(path)) return false;
                list->folders.push_back(std::move(path));
            } else if (Literal("E ") && !list->end) {
                ListEntry e;
                if (!Made(&e.made) || !Literal(" ") || !Field(&e.path) || !Literal(" ") || !Field(&e.kept) ||
                    !Literal(" ") || !Field(&e.alive) || !Literal("\n"))
                    return false;
                // Only what a commit writes: a path inside the list's folder, and a kept name
                // of the path's own folder.
                if (!InsideRelative(e.path)) return false;
                if (!e.kept.empty() &&
                    (e.kept.find('/') != std::string::npos || KindOfName(e.kept) != HiddenKind::kKept))
                    return false;
                if (!e.alive.empty() && (e.alive.find('/') != std::string::npos || !Sweepable(e.alive)))
                    return false;
                list->entries.push_back(std::move(e));
            } else if (Literal(kListEnd) && !list->end) {
                // An end with no file listed before it is refused.
                if (list->entries.empty()) return false;
                list->end = true;
            } else if (Literal("k ") && list->end) {
                unsigned long long n = 0;
                Identity id;
                // n counts the file records from 0: with two entries, 0 and 1 are accepted and 2
                // refuses the list. A repeated record for one entry overwrites the identity read
                // earlier.
                if (!Number(&n) || !Literal(" ") || !Id(&id) || !Literal("\n") || n >= list->entries.size() ||
                    list->entries[n].kept.empty())
                    return false;
                list->entries[n].keptId = id;
            } else if (Literal(kListDone) && list->end) {
                list->done = true;
            } else {
                return false;
            }
        }
        return true;
    }
};

}  // namespace

std::string ListPath(const std::string &folder, const std::string &path) {
    std::string relative;
    if (FolderOf(path) == folder) {
        relative = BaseName(path);
    } else if (folder == ".") {
        relative = path;
    } else {
        // The trailing slash keeps the match on whole folder names: for "/out", "/out/a/b" gives
        // "a/b", but "/outer/x" does not match and gives "". The root already ends in a slash and
        // gets no second one.
        const std::string prefix = folder == "/" ? "/" : folder + "/";
        if (path.compare(0, prefix.size(), prefix) == 0) relative = path.substr(prefix.size());
    }
    while (relative.compare(0, 2, "./") == 0) relative.erase(0, 2);
    return InsideRelative(relative) ? relative : "";
}

std::string ListFolderRecord(const std::string &relative) { return "D " + JournalField(relative) + "\n"; }

std::string ListFileRecord(Identity made, const std::string &relative, const std::string &kept,
                           const std::string &alive) {
    return "E " + JournalMade(made) + " " + JournalField(relative) + " " + JournalField(kept) + " " +
           JournalField(alive) + "\n";
}

std::string ListKeptRecord(size_t n, Identity kept) { return "k " + std::to_string(n) + " " + JournalId(kept) + "\n"; }

// On false the list may still hold the records read before the bad line, so its contents count
// only when this returns true.
bool ReadList(std::string_view text, ListRecords *list) { return ListReader(text).Read(list); }

}  // namespace zvfiles
