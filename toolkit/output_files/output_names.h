/* The names one run gives the files it writes below an output folder. Every writer of the
 * run (the pages, the tables' extracted files and field pages, the pictures and attachments
 * a render writes to disk, the combined exports' outputs, a book's entries, the batch
 * run's mails) asks the run's namer for each name before it writes, so that no two files
 * of the run share a name, whatever their owners call them: the namer knows every name the
 * run has given and never gives one twice.
 *
 * Names are compared as the file system and the readers compare them: without regard to
 * case, since a case-insensitive disk, and a reader of an archive, take "Notes.gif" and
 * "notes.gif" for one file. A name is a path as the writer forms it; "." parts, doubled
 * separators and the hidden stage a table's files are made in (".zv-N.zvstage") do not
 * count, so that a file named in the stage and the same file named where it will be
 * published are one name.
 *
 * An owner is whatever stands behind a file (a document's attachment, its picture, its
 * page); it asks by a key of its own, and the same owner asking again gets the names it
 * was given. The first owner to ask for a name gets it as its writer forms it; a later
 * owner whose name is taken gets it numbered ("report-2.csv", the next number that is
 * free), so that names are kept wherever no two files would share one.
 *
 * A document is known by its database and UNID, never by its UNID alone: the same
 * document (one UNID) in two databases is two documents, each with outputs of its own.
 * Their files are named by a stem: the UNID for the first document of the run that has
 * it, "<UNID>-2" for the second, and so on. */
#ifndef ZV_TOOLKIT_OUTPUT_FILES_OUTPUT_NAMES_H
#define ZV_TOOLKIT_OUTPUT_FILES_OUTPUT_NAMES_H

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zvp/types.h"

namespace zvfiles {

/* The form under which two names of files are one: letters without their case (every
 * letter the C library can fold in UTF-8, else those of ASCII), "." parts, doubled
 * separators and the stage's part left out. */
std::string FoldedOutputName(std::string_view name);

class OutputNames {
public:
    /* The names a file takes with a number (1: its own, unnumbered names; then 2, 3, ...):
     * its path, and any other name that goes with it, such as the folder of its files. */
    using Candidates = std::function<std::vector<std::string>(unsigned number)>;
    /* Numbers tried at most for one file before the namer gives up. */
    static constexpr unsigned kMostNumbers = 10000;

    OutputNames() = default;
    OutputNames(const OutputNames &) = delete;
    OutputNames &operator=(const OutputNames &) = delete;

    /* The number whose names the owner's file takes: the first from `first` on none of
     * whose names the run has given another owner; its names are the owner's from then
     * on (an owner that asks again is given the same). The numbers a series of files of
     * one name took are not tried again, so that each costs one try. 0 when no number
     * gives free names (the candidates stop changing, or kMostNumbers tried are taken):
     * the file has no name of its own, and its writer says so and fails. */
    unsigned Give(std::string_view owner, const Candidates &names, unsigned first = 1);
    /* One file's name: `wanted` itself, or numbered as NumberedFileName numbers it, from
     * `first` on; "" when none is free. */
    std::string Give(std::string_view owner, std::string_view wanted, unsigned first = 1);

    /* The stem of a document's names, for its database (its path) and UNID text: the UNID
     * for the first document of the run with that UNID, then "<UNID>-2" and so on. */
    const std::string &Stem(std::string_view database, std::string_view unid);
    /* The same for a document of an open database. */
    const std::string &Stem(DBHANDLE database, std::string_view unid) { return Stem(DatabaseName(database), unid); }
    /* How a document's database is known: its path ("" for none). */
    static std::string DatabaseName(DBHANDLE database);
    /* The database of the document whose stem `stem` is, or nullptr. */
    const std::string *DatabaseOfStem(std::string_view stem) const;
    /* The owner of a name the run has given (compared folded), or nullptr. */
    const std::string *OwnerOf(std::string_view name) const;
    /* Forgets every name and stem given: a new run begins (an archive started again). */
    void Forget();

private:
    std::unordered_map<std::string, std::string> owners_;       // folded name -> owner
    std::unordered_map<std::string, unsigned> asked_;           // owner and first names -> number
    std::unordered_map<std::string, unsigned> next_;            // first names -> next number to try
    std::unordered_map<std::string, std::string> stems_;        // database '\n' UNID -> stem
    std::unordered_map<std::string, std::string> stemDatabase_; // folded stem -> database
};

/* The run's namer of a session's running export, while one runs, set for the length of
 * the export by this guard (the one before it comes back at its end). */
class OutputNamesScope {
public:
    OutputNamesScope(OutputNames **slot, OutputNames *names) : slot_(slot), saved_(*slot) { *slot = names; }
    ~OutputNamesScope() { *slot_ = saved_; }
    OutputNamesScope(const OutputNamesScope &) = delete;
    OutputNamesScope &operator=(const OutputNamesScope &) = delete;

private:
    OutputNames **slot_;
    OutputNames *saved_;
};

}  // namespace zvfiles

#endif
