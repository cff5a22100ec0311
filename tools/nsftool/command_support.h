// What every nsftool command shares: its table entry, its failure and usage messages with
// their exit statuses, and finding and opening the database and note it names.
#pragma once

#include <string>
#include <vector>

#include "zvp/database.h"
#include "zvp/note.h"
#include "zvp/types.h"

namespace nsftool {

using Args = std::vector<std::string>;

// Exit statuses: 0 done, 1 failed, 2 a command line refused.
constexpr int kFailed = 1;
constexpr int kUsage = 2;

struct Command {
    const char *name;
    const char *usage;
    const char *help;
    int (*run)(const Args &args);
};

// The platform's text of a status.
std::string StatusText(STATUS st);

// Reports a failure naming the database and, when there is one, the note; the condition
// behind it when one is known, else the status text. Returns kFailed.
int Fail(const std::string &db, const std::string &note, STATUS st, const std::string &what = "",
         const std::string &condition = "");
// Reports a refused command line with the command's usage. Returns kUsage.
int UsageError(const Command &c, const std::string &problem);

bool WantsHelp(const Args &args);
// Prints the command's usage and help text, and what a NOTE is when the command takes one.
// Returns 0.
int CommandHelp(const Command &c);
// Whether the command's usage names a NOTE argument.
bool TakesNote(const Command &c);

// A note given as a decimal id, a "0x" hex id or a 32-digit UNID. *valid is false when
// the text is none of these.
STATUS FindNote(DBHANDLE db, const std::string &text, NOTEID *id, bool *valid);

// An open database, closed when it goes out of scope.
struct Db {
    DBHANDLE h = 0;
    ~Db() {
        if (h) NSFDbClose(h);
    }
};

// An open note, closed when it goes out of scope.
struct OpenNote {
    NOTEHANDLE h = 0;
    ~OpenNote() {
        if (h) NSFNoteClose(h);
    }
};

// Opens the database args[0] and finds the note args[1] in it: 0, or the exit code of
// the failure (its message already written).
int OpenDbAndFindNote(const Command &c, const Args &args, Db *db, NOTEID *id);
// The same, and opens the note.
int OpenDbAndNote(const Command &c, const Args &args, Db *db, OpenNote *note);
// Opens the note named by `text`, or creates one for "new": 0, or the exit code of the
// failure (its message already written).
int OpenOrCreate(const Command &c, DBHANDLE db, const std::string &dbName, const std::string &text, OpenNote *n);

// Saves the note and prints its note id: 0, or the exit code of the failure (its message
// already written).
int SaveAndPrintId(const std::string &db, const std::string &note, NOTEHANDLE h);

// Items the platform writes and relies on: replacing "$FILE" would orphan its attachment's
// object, a signature or seal would no longer match the note.
bool IsPlatformItem(const std::string &name);

}  // namespace nsftool
