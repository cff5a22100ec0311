/* The list of a commit of several files (side_files.h): its format, written and read in
 * this one place. A list is a journal (journal.h) in the folder of the commit's anchor,
 * ".NAME.RANDOM.zvcommit"; its text after the header, one record a line:
 *   D <path>                      a folder about to be made for the set's files
 *   E <id> <path> <kept> <alive>  a file and its new content (written at the commit, all at
 *                                 once): its identity (device, inode, birth, size, mtime), the
 *                                 name its earlier file is kept under, its own hidden name
 *   end                           every file is listed: the renames may begin
 *   k <n> <dev> <ino>             the earlier file of the n-th file kept under its kept name
 *   done                          the commit stands
 * Paths are relative to the list's folder and inside it; a kept name is a name of the
 * path's own folder. A last line its write did not finish is no record. Anything else
 * refuses the list whole. Internal to toolkit/output_files. */
#ifndef ZV_SESSION_COMMIT_LIST_H
#define ZV_SESSION_COMMIT_LIST_H

#include <string>
#include <string_view>
#include <vector>

#include "toolkit/output_files/owned_files.h"

namespace zvfiles {

inline constexpr std::string_view kListMagic = "zvcommit 3";

/* path as a list names it: relative to the list's folder, inside it; "" for a path outside
 * it, which no list may name. */
std::string ListPath(const std::string &folder, const std::string &path);

/* The records, as written. */
std::string ListFolderRecord(const std::string &relative);
std::string ListFileRecord(Identity made, const std::string &relative, const std::string &kept,
                           const std::string &alive);
inline constexpr std::string_view kListEnd = "end\n";
std::string ListKeptRecord(size_t n, Identity kept);
inline constexpr std::string_view kListDone = "done\n";

struct ListEntry {
    std::string path;  // relative to the list's folder, inside it
    std::string kept;  // the name the earlier file is kept under, in the path's folder, or ""
    std::string alive; // the hidden name the new file keeps until the commit settles, or ""
    Identity made;     // the new file, with its content markers
    Identity keptId;   // the kept file, once recorded
};

struct ListRecords {
    std::vector<std::string> folders;
    std::vector<ListEntry> entries;
    bool end = false, done = false;
};

/* Reads a list's text after its header: false for one that does not parse. */
bool ReadList(std::string_view text, ListRecords *list);

}  // namespace zvfiles

#endif
