// The nsftool commands that work through the rich-text toolkit: HTML files and MIME bodies
// imported into rich text (import_commands.cpp), an item as the renderers make it
// (render_commands.cpp), and the collection and item exports (export_commands.cpp); with
// what they share: the toolkit session, the texts of the toolkit's statuses, and the
// output file that a failed command leaves nothing of.
#pragma once

#include <sys/stat.h>

#include <span>
#include <string>
#include <vector>

#include "command_support.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/session/session.h"

namespace nsftool {

// The table of these commands, for the dispatch and the usage text.
std::span<const Command> ToolkitCommands();
// The entry of the named command of that table.
const Command &ToolkitCommand(const char *name);

int ImportHtml(const Args &args);
int ImportMime(const Args &args);
int Render(const Args &args);
int ExportCollection(const Args &args);
int ExportItemBook(const Args &args);

// The process's toolkit session for the length of one command.
class ToolkitSession {
public:
    ToolkitSession();
    ~ToolkitSession();
    ToolkitSession(const ToolkitSession &) = delete;
    ToolkitSession &operator=(const ToolkitSession &) = delete;
    ZADLsiSession *get() const { return session_; }

private:
    ZADLsiSession *session_;
};

// The text of a status: the toolkit's own codes by what they mean, the platform's by its
// text; with a detail code, its text in parentheses.
std::string ToolkitStatusText(STATUS status, STATUS detail = 0);

// The words from args[from] on, joined by blanks: the property string of a command. A key
// in it that no option reader of the toolkit reads is said on stderr (and passed over by
// the calls, as they pass over every key they do not read).
std::string JoinedOptions(const Args &args, size_t from);
// The keys (with their '=') of a property string that no option reader of the toolkit reads.
std::vector<std::string> UnreadOptionKeys(const std::string &options);
// Says each of them on stderr.
void WarnOfUnreadOptionKeys(const std::string &options);

// The item ITEM of the note NOTE of the database DB that a render or an export works on,
// with the session it lives in.
struct BoundItem {
    Db db;
    OpenNote note;
    ToolkitSession session;
    TavixRTItem item{session.get()};
};
// Opens the database and the note of args (DB NOTE ITEM) and binds the item: its rich
// text, or, with mimeAsIs, a MIME item as it is (else converted in memory). 0, or the exit
// code of the failure (its message already written).
int BindItem(const Command &c, const Args &args, bool mimeAsIs, BoundItem *bound);

// A file a command has the toolkit write. Unless the command keeps it, what the command
// wrote goes again when the command ends, so that a failed command leaves no partial
// output: the file, unless it was there before and is untouched, and the side folder when
// the command made it. A file that was there before a whole writer began is never removed:
// such a writer leaves it as it was when it fails.
class OutputFile {
public:
    // sideFolder: a folder the writer may make beside the file ("" for none). whole: the
    // writer puts the file at its name only when all of it was written (the collection
    // exports), not in place as it goes.
    explicit OutputFile(std::string path, std::string sideFolder = "", bool whole = false);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // The file is there and is a regular file.
    bool Written() const;
    // Keeps what was written; a side folder the command made and left empty goes.
    void Keep();

private:
    std::string path_;
    std::string sideFolder_;
    bool whole_ = false;
    bool existed_ = false;
    struct stat before_ {};
    bool sideFolderExisted_ = false;
    bool kept_ = false;
};

}  // namespace nsftool
