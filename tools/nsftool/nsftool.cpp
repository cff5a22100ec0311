// nsftool: create, list, show and fill the emulated databases from the command line.
//   nsftool [=NOTES.INI] COMMAND ARGS...   (see Usage below)
// Database paths are relative to the data directory of NOTES.INI ($NOTES_INI or =PATH).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "command_support.h"
#include "path_problems.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit_commands.h"
#include "value_format.h"
#include "view_design.h"
#include "zvp/addin.h"
#include "zvp/charset.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/object.h"
#include "zvp/search.h"
#include "zvp/status.h"
#include "zvp/time.h"

namespace {

using namespace nsftool;

// The length that comes back bounds the text, not a terminator, and the min keeps the view inside
// buf whatever that length is. Entries of a list come out joined by ';'. List cuts the result
// further, to 16 or 60 characters, so the 512 bytes only have to cover a table cell.
std::string ItemText(NOTEHANDLE h, const char *name) {
    char buf[512];
    const WORD n = NSFItemConvertToText(h, name, buf, sizeof buf, ';');
    return nsftool::ShowText(std::string_view(buf, std::min<size_t>(n, sizeof buf - 1)));
}

// Four words of eight hex digits each, the File half before the Note half and Innards[1] before
// Innards[0] in both. Zero padding keeps the width fixed: a word of 0x1A prints as 0000001A, and
// the whole is 32 characters, which the UNID column of List relies on. With its terminator it fits
// buf.
std::string UnidText(const ORIGINATORID &oid) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.8X%.8X%.8X%.8X", oid.File.Innards[1], oid.File.Innards[0],
                  oid.Note.Innards[1], oid.Note.Innards[0]);
    return buf;
}

// Characters of UTF-8 text: the columns it takes on a terminal, for the letters of most scripts.
size_t Characters(const std::string &s) {
    // Bytes of the form 10xxxxxx continue a character and are not counted: "é" is C3 A9, where C3
    // counts and A9 does not, so it is one character.
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The text cut to `max` characters, "..." included.
std::string Cut(const std::string &s, size_t max) {
    // max must be at least 3, since max - 3 is unsigned and would wrap below that.
    if (Characters(s) <= max) return s;
    size_t end = 0;
    // Stops on the first byte of the character that no longer fits, so a multi-byte character is
    // never split. With max 16 and a text of 20 characters, the loop breaks at the 14th, keeping
    // 13 and leaving room for the three dots.
    for (size_t chars = 0; end < s.size(); ++end)
        if ((s[end] & 0xC0) != 0x80 && chars++ == max - 3) break;
    return s.substr(0, end) + "...";
}

// The text filled with blanks to `width` characters.
std::string Padded(const std::string &s, size_t width) {
    // Done by hand because a printf width counts bytes: "Café" is 5 bytes but 4 characters, and
    // needs 12 blanks to fill a column of 16. A text already wide enough comes back unchanged,
    // never shortened; cutting is left to Cut.
    const size_t n = Characters(s);
    return n >= width ? s : s + std::string(width - n, ' ');
}

// ---- commands ----

int Create(const Args &args);
int List(const Args &args);
int Show(const Args &args);
int Put(const Args &args);
int Attach(const Args &args);
int Extract(const Args &args);
int Remove(const Args &args);
int MakeView(const Args &args);

// The handlers are declared ahead of this table because they and it need each other: a row points
// at its handler, and the handler finds its row again through CommandNamed for its help and usage
// errors. The order of the rows is the order in which Usage prints them.
const Command kCommands[] = {
    {"create", "DB [--title TITLE]", "Creates an empty database.", Create},
    {"ls", "DB", "Lists the notes: note id, UNID, class, form and subject.", List},
    {"show", "DB NOTE", "Shows a note's header and every item: name, type, flags and value.", Show},
    {"put", "DB NOTE|new NAME=VALUE[:type]...",
     "Sets items (replacing items of the same name) and saves the note; prints its note id.\n"
     "Types: text (default), textlist (entries separated by ';'), number, time (YYYY-MM-DD HH:MM:SS).",
     Put},
    {"attach", "DB NOTE FILE [--name STORED] [--compress]", "Attaches a file to a note and saves it.", Attach},
    {"extract", "DB NOTE NAME OUT", "Writes the attachment NAME of a note to OUT ('-': standard output).", Extract},
    {"rm", "DB NOTE", "Deletes a note (a deletion stub stays).", Remove},
    {"view", "DB TITLE FORMULA",
     "Makes the view TITLE of the documents its selection formula selects (for example\n"
     "'SELECT Form = \"Memo\"'); a view of that title gets the new formula. Prints its note id.",
     MakeView},
};

// Every command: nsftool's own, then those that work through the toolkit.
std::vector<std::span<const Command>> CommandTables() { return {kCommands, ToolkitCommands()}; }

// Looks only in nsftool's own table, not in the toolkit's. The names passed in are literals in the
// handlers, so a row renamed without its handler ends in the abort as soon as that command runs.
// The reference stays valid, as the table lives as long as the program.
const Command &CommandNamed(const char *name) {
    for (const Command &c : kCommands)
        if (std::strcmp(c.name, name) == 0) return c;
    std::abort();
}

// The caller picks the stream: stdout when help was asked for, stderr when the command line was
// wrong.
void Usage(FILE *out) {
    std::fprintf(out, "usage: nsftool [=NOTES.INI] COMMAND ARGS...\n");
    for (std::span<const Command> table : CommandTables())
        for (const Command &c : table) std::fprintf(out, "  nsftool %s %s\n", c.name, c.usage);
    std::fprintf(out,
                 "Database paths are relative to the data directory of NOTES.INI ($NOTES_INI or =PATH).\n"
                 "'nsftool COMMAND --help' describes a command; 'nsftool --version' gives the version.\n");
}

int Create(const Args &args) {
    const Command &c = CommandNamed("create");
    if (WantsHelp(args)) return CommandHelp(c);
    std::string db, title;
    // The option may stand before or after the database name. The word after --title is taken as
    // its value whatever it looks like, and a second --title replaces the first.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--title") {
            if (++i >= args.size()) return UsageError(c, "--title needs a value");
            title = args[i];
        } else if (db.empty()) {
            db = args[i];
        } else {
            return UsageError(c, "unexpected argument '" + args[i] + "'");
        }
    }
    if (db.empty()) return UsageError(c, "no database given");
    if (nsftool::HasControlCharacter(db)) return UsageError(c, "the name '" + nsftool::Escape(db) + "' holds a control character");
    STATUS st = NSFDbCreate(db.c_str());
    // The path is looked at only once the create has failed, to put a cause beside the status.
    // Passing false makes an existing file count as that cause, "already exists".
    if (st) return Fail(db, "", st, "cannot create", nsftool::PathProblem(nsftool::DatabaseFile(db), false));
    // The title is a second step on the finished database, which has to be opened for it. An empty
    // title is treated as none and skips the open. When this step fails, the command fails
    // although the database has already been made.
    if (!title.empty()) {
        Db h;
        if ((st = NSFDbOpen(db.c_str(), &h.h))) return Fail(db, "", st);
        if ((st = ZVPDbSetTitle(h.h, title.c_str()))) return Fail(db, "", st, "cannot set the title");
    }
    return 0;
}

// What List hands to ListOne through the search's untyped context pointer, and what it gets back:
// the status of a note that would not open and that note's id, which the search's own status could
// not tell.
struct ListState {
    DBHANDLE db;
    STATUS failed = 0;
    NOTEID failedId = 0;
};

// Called by NSFSearch once for each matching note. A note that cannot be opened is recorded in the
// state and its status returned, which ends the search there; rows already printed stay printed.
STATUS ListOne(void *ctx, SEARCH_MATCH *m, ITEM_TABLE *) {
    auto *s = static_cast<ListState *>(ctx);
    OpenNote n;
    if (STATUS st = NSFNoteOpen(s->db, m->ID.NoteID, 0, &n.h)) {
        s->failed = st;
        s->failedId = m->ID.NoteID;
        return st;
    }
    // The widths 7, 32, 9 and 16 must agree with the heading line in List. The form is cut and
    // then padded by characters; the subject is last in the row and needs no padding.
    std::printf("%-7u  %s  %-9s  %s  %s\n", m->ID.NoteID, UnidText(m->OriginatorID).c_str(),
                nsftool::ClassName(m->NoteClass).c_str(), Padded(Cut(ItemText(n.h, "Form"), 16), 16).c_str(),
                Cut(ItemText(n.h, "Subject"), 60).c_str());
    return NOERROR;
}

int List(const Args &args) {
    const Command &c = CommandNamed("ls");
    if (WantsHelp(args)) return CommandHelp(c);
    if (args.size() != 1) return UsageError(c, "one database expected");
    Db db;
    if (STATUS st = NSFDbOpen(args[0].c_str(), &db.h)) return Fail(args[0], "", st);
    std::printf("%-7s  %-32s  %-9s  %-16s  %s\n", "NOTEID", "UNID", "CLASS", "FORM", "SUBJECT");
    ListState state{db.h};
    // No formula, no starting time and every note class, so design notes are listed as well as
    // documents.
    STATUS st = NSFSearch(db.h, 0, nullptr, 0, NOTE_CLASS_ALL, nullptr, ListOne, &state, nullptr);
    // Tested before st, because a failure in ListOne also comes back as the search's status, and
    // only the state can name the note.
    if (state.failed) return Fail(args[0], std::to_string(state.failedId), state.failed);
    if (st) return Fail(args[0], "", st);
    return 0;
}

int Show(const Args &args) {
    const Command &c = CommandNamed("show");
    if (WantsHelp(args)) return CommandHelp(c);
    if (args.size() != 2) return UsageError(c, "a database and a note expected");
    Db db;
    NOTEID id = 0;
    if (int code = OpenDbAndFindNote(c, args, &db, &id)) return code;
    STATUS st;
    OpenNote n;
    if ((st = NSFNoteOpen(db.h, id, 0, &n.h))) return Fail(args[0], args[1], st);
    ORIGINATORID oid{};
    WORD cls = 0;
    TIMEDATE modified{};
    NSFNoteGetInfo(n.h, _NOTE_OID, &oid);
    NSFNoteGetInfo(n.h, _NOTE_CLASS, &cls);
    NSFNoteGetInfo(n.h, _NOTE_MODIFIED, &modified);
    // Starts as an empty string, so the Modified line prints blank should the conversion write
    // nothing.
    char when[96] = "";
    WORD whenLen = 0;
    ConvertTIMEDATEToText(nullptr, nullptr, &modified, when, sizeof when, &whenLen);
    std::printf("Note %u in %s\n", id, args[0].c_str());
    std::printf("  UNID      %s\n  Class     %s\n  Sequence  %u\n  Modified  %s\n", UnidText(oid).c_str(),
                nsftool::ClassName(cls).c_str(), oid.Sequence, when);
    std::printf("Items:\n");
    BLOCKID item{}, value{};
    DWORD len = 0;
    // A null name with length 0 walks through all items of the note instead of those of one name.
    // Each step fills in the item, its value block and the value's length for the loop below.
    st = NSFItemInfo(n.h, nullptr, 0, &item, nullptr, &value, &len);
    while (st == NOERROR) {
        char name[MAXITEMNAME + 1];
        WORD flags = 0, type = 0;
        NSFItemQuery(n.h, item, name, sizeof name, nullptr, &flags, &type, nullptr, nullptr);
        auto *p = static_cast<const uint8_t *>(OSLockObject(value.pool));
        std::vector<std::string> lines;
        // An item's value begins with a two-byte type word, which len includes. The type is
        // already known from NSFItemQuery, so the word is skipped: a number with len 10 hands 8
        // bytes to FormatValue. A value shorter than the word is not formatted.
        if (p && len >= 2) lines = nsftool::FormatValue(type, std::span<const uint8_t>(p + value.block + 2, len - 2));
        // The pool can be unlocked here because lines holds strings of its own. Nothing may read
        // through p after this.
        if (p) OSUnlockObject(value.pool);
        // An item without printable value still gets its row with name, type and flags, and
        // lines[0] below needs at least one entry.
        if (lines.empty()) lines.emplace_back("");
        std::printf("  %-20s %-12s %-16s %s\n", nsftool::ShowText(name).c_str(), nsftool::TypeName(type).c_str(),
                    nsftool::FlagNames(flags).c_str(), lines[0].c_str());
        for (size_t i = 1; i < lines.size(); ++i) std::printf("  %-20s %-12s %-16s %s\n", "", "", "", lines[i].c_str());
        // The current item is passed as the place to go on from and is overwritten with the next
        // one.
        st = NSFItemInfoNext(n.h, item, nullptr, 0, &item, nullptr, &value, &len);
    }
    // Running out of items is the normal end of the walk and is reported as ERR_ITEM_NOT_FOUND;
    // any other status means that the list above is incomplete.
    if (st != ERR_ITEM_NOT_FOUND) return Fail(args[0], args[1], st, "reading items");
    return 0;
}

// Command-line text (UTF-8) in the platform's character set, as every text item holds it.
// False when the translation does not fit an item's value.
bool PlatformText(const std::string &utf8, std::string *out) {
    constexpr size_t kMaxValue = 65000;
    // Room for text that grows in translation, capped at the largest length a WORD can hold: 10
    // bytes of input get 38, and from 21843 bytes on the cap applies.
    out->assign(std::min<size_t>(utf8.size() * 3 + 8, 0xFFFF), '\0');
    const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(), static_cast<WORD>(utf8.size()),
                               out->data(), static_cast<WORD>(out->size()));
    out->resize(n);
    // A length of 0 means failure unless the input was empty too, so an empty text remains a valid
    // value.
    return n <= kMaxValue && (n > 0 || utf8.empty());
}

// The items are set one by one on the open note, and only SaveAndPrintId at the end stores them. A
// bad argument or a failed item returns before that, so a command is saved as a whole or not at
// all. A name given twice ends with its last value.
int Put(const Args &args) {
    const Command &c = CommandNamed("put");
    if (WantsHelp(args)) return CommandHelp(c);
    if (args.size() < 3) return UsageError(c, "a database, a note and at least one NAME=VALUE expected");
    Db db;
    STATUS st = NSFDbOpen(args[0].c_str(), &db.h);
    if (st) return Fail(args[0], "", st);
    OpenNote n;
    if (int rc = OpenOrCreate(c, db.h, args[0], args[1], &n)) return rc;
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string &a = args[i];
        // The first '=' ends the name, so the value may contain more of them: "F=a=b" sets F to
        // "a=b". An '=' in first place would mean an empty name and is refused.
        size_t eq = a.find('=');
        if (eq == std::string::npos || eq == 0) return UsageError(c, "'" + a + "' is not NAME=VALUE");
        std::string name = a.substr(0, eq), value = a.substr(eq + 1), type = "text";
        // Only the last colon is looked at, and only a known type after it is cut off.
        // "T=10:30:00" stays text, as "00" is no type, while "T=10:30:00:time" becomes the time
        // 10:30:00. A text that itself ends in such a word needs the type spelled out:
        // "T=x:number:text" stores "x:number".
        size_t colon = value.rfind(':');
        if (colon != std::string::npos) {
            std::string suffix = value.substr(colon + 1);
            if (suffix == "text" || suffix == "textlist" || suffix == "number" || suffix == "time") {
                type = suffix;
                value.resize(colon);
            }
        }
        if (name.size() > MAXITEMNAME) return UsageError(c, "item name longer than 255 bytes");
        if (IsPlatformItem(name))
            return UsageError(c, "item " + name + " belongs to the platform (attachments and signatures); use attach");
        // Checked before the translation because the lengths are cast to WORD further down.
        // PlatformText applies the same limit again to its result, which can be longer than the
        // input.
        if (value.size() > 65000) return UsageError(c, "value of " + name + " is too long");
        const std::string &note = args[1];
        if (type == "text") {
            // The input is moved to a string of its own, since PlatformText overwrites its output
            // before it reads the input; passing value as both would destroy the text.
            std::string typed = std::move(value);
            if (!PlatformText(typed, &value)) return UsageError(c, "value of " + name + " is too long");
            st = NSFItemSetText(n.h, name.c_str(), value.data(), static_cast<WORD>(value.size()));
        } else if (type == "textlist") {
            // The entries are appended below, so an item left from before would keep its old ones.
            // The status is not looked at, as a note without such an item is no error.
            NSFItemDelete(n.h, name.c_str(), static_cast<WORD>(name.size()));
            size_t pos = 0;
            st = NOERROR;
            // Each entry is translated on its own after the split. "a;;b" gives three entries, the
            // middle one empty, and an empty value gives one empty entry. TRUE lets equal entries
            // stand side by side instead of being merged.
            while (!st) {
                size_t semi = value.find(';', pos);
                std::string entry;
                if (!PlatformText(value.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos), &entry))
                    return UsageError(c, "value of " + name + " is too long");
                st = NSFItemAppendTextList(n.h, name.c_str(), entry.data(), static_cast<WORD>(entry.size()), TRUE);
                if (semi == std::string::npos) break;
                pos = semi + 1;
            }
        } else if (type == "number") {
            char *end = nullptr;
            // strtod sets errno on a range error but never clears it, so an old value would look
            // like a failure. Together the tests below refuse an empty value, trailing text as in
            // "12kg", an overflow such as "1e999", and "inf" or "nan".
            errno = 0;
            double d = std::strtod(value.c_str(), &end);
            if (value.empty() || *end || errno || !std::isfinite(d))
                return UsageError(c, "'" + value + "' is not a finite number");
            st = NSFItemSetNumber(n.h, name.c_str(), &d);
        } else {
            TIMEDATE t{};
            if (ConvertTextToTIMEDATE(nullptr, nullptr, value.c_str(), static_cast<WORD>(value.size()), &t))
                return UsageError(c, "'" + value + "' is not a time (YYYY-MM-DD HH:MM:SS)");
            st = NSFItemSetTime(n.h, name.c_str(), &t);
        }
        // Common check for all four types: each branch leaves the status of its last item call in
        // st.
        if (st) return Fail(args[0], note, st, "item " + name);
    }
    return SaveAndPrintId(args[0], args[1], n.h);
}

// Options may stand anywhere among the words; whatever is not one counts as positional, so a
// misspelt option shows up as a wrong number of arguments. When no name is given, the part after
// the last '/' is stored. For a path without '/', npos + 1 wraps to 0 and the whole path is the
// name.
int Attach(const Args &args) {
    const Command &c = CommandNamed("attach");
    if (WantsHelp(args)) return CommandHelp(c);
    Args pos;
    std::string stored;
    bool compress = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--name") {
            if (++i >= args.size()) return UsageError(c, "--name needs a value");
            stored = args[i];
        } else if (args[i] == "--compress") {
            compress = true;
        } else {
            pos.push_back(args[i]);
        }
    }
    if (pos.size() != 3) return UsageError(c, "a database, a note and a file expected");
    // Only a regular file is read whole: a pipe would block, a kernel file read as empty.
    if (std::string problem = nsftool::SourceProblem(pos[2]); !problem.empty())
        return Fail(pos[0], pos[1], ERR_NOEXIST, "cannot attach " + nsftool::Escape(pos[2]), problem);
    // The stored name is text of the note: the name given, else the file's own, in the
    // platform's character set.
    if (stored.empty()) stored = pos[2].substr(pos[2].find_last_of('/') + 1);
    std::string storedName;
    if (stored.empty() || !PlatformText(stored, &storedName))
        return UsageError(c, "'" + nsftool::EscapeKeepingUtf8(stored) + "' is no attachment name");
    Db db;
    STATUS st = NSFDbOpen(pos[0].c_str(), &db.h);
    if (st) return Fail(pos[0], "", st);
    OpenNote n;
    if (int rc = OpenOrCreate(c, db.h, pos[0], pos[1], &n)) return rc;
    // The 5 is the length of the item name. The file is read from the path as typed, while the
    // note keeps the translated storedName.
    st = NSFNoteAttachFile(n.h, ITEM_NAME_ATTACHMENT, 5, pos[2].c_str(), storedName.c_str(),
                           compress ? COMPRESS_HUFF : COMPRESS_NONE);
    // The source is examined again because it may have changed or gone since the check above.
    if (st) return Fail(pos[0], pos[1], st, "cannot attach " + nsftool::Escape(pos[2]), nsftool::SourceProblem(pos[2]));
    // The attachment belongs to the stored note only after this update. UPDATE_FORCE saves even if
    // the note was changed by someone else in the meantime.
    if ((st = NSFNoteUpdate(n.h, UPDATE_FORCE))) return Fail(pos[0], pos[1], st, "cannot save");
    return 0;
}

// Receives the attachment's bytes from the extraction. A short write, as on a closed or full
// output, becomes ERR_IO, so the extraction does not pass for complete.
STATUS ToStdout(const BYTE *data, DWORD len, void *) {
    return std::fwrite(data, 1, len, stdout) == len ? NOERROR : ERR_IO;
}

int Extract(const Args &args) {
    const Command &c = CommandNamed("extract");
    if (WantsHelp(args)) return CommandHelp(c);
    if (args.size() != 4) return UsageError(c, "a database, a note, an attachment name and an output expected");
    std::string wanted;  // the name as stored
    // Attach stores names in the platform's character set, so the wanted name gets the same
    // translation before it is compared.
    if (!PlatformText(args[2], &wanted))
        return UsageError(c, "'" + nsftool::EscapeKeepingUtf8(args[2]) + "' is no attachment name");
    Db db;
    NOTEID id = 0;
    if (int code = OpenDbAndFindNote(c, args, &db, &id)) return code;
    STATUS st;
    OpenNote n;
    if ((st = NSFNoteOpen(db.h, id, 0, &n.h))) return Fail(args[0], args[1], st);
    // The toolkit's look-up: the attachment of exactly the name, else one alike but for case.
    BLOCKID item{};
    if (FindNumberedAttachment(n.h, wanted, 1, &item, nullptr) != NOERROR)
        return Fail(args[0], args[1], ERR_ITEM_NOT_FOUND, "attachment " + nsftool::EscapeKeepingUtf8(args[2]));
    st = args[3] == "-" ? NSFNoteExtractWithCallback(n.h, item, nullptr, 0, ToStdout, nullptr)
                        : NSFNoteExtractFile(n.h, item, args[3].c_str(), nullptr);
    // An existing output file is not taken for the cause here, hence the true. Standard output has
    // no path to look at, so only the status is reported for it.
    if (st)
        return Fail(args[0], args[1], st, "cannot extract " + nsftool::Escape(args[2]),
                    args[3] == "-" ? "" : nsftool::PathProblem(args[3], true));
    return 0;
}

int Remove(const Args &args) {
    const Command &c = CommandNamed("rm");
    if (WantsHelp(args)) return CommandHelp(c);
    if (args.size() != 2) return UsageError(c, "a database and a note expected");
    Db db;
    NOTEID id = 0;
    if (int code = OpenDbAndFindNote(c, args, &db, &id)) return code;
    STATUS st;
    // DELETE_FORCE deletes even if the note was changed since it was read. The look-up above comes
    // first, so a note that is not found ends the command before this.
    if ((st = NSFNoteDelete(db.h, id, DELETE_FORCE))) return Fail(args[0], args[1], st);
    return 0;
}

int MakeView(const Args &args) {
    const Command &c = CommandNamed("view");
    if (WantsHelp(args)) return CommandHelp(c);
    if (args.size() != 3) return UsageError(c, "a database, a title and a formula expected");
    // Checked before the database is opened, so an unusable title touches nothing.
    if (args[1].empty() || args[1].size() > MAXITEMNAME || nsftool::HasControlCharacter(args[1]))
        return UsageError(c, "'" + nsftool::Escape(args[1]) + "' is no view title");
    Db db;
    if (STATUS st = NSFDbOpen(args[0].c_str(), &db.h)) return Fail(args[0], "", st);
    NOTEID id = 0;
    nsftool::FormulaProblem problem;
    STATUS st = nsftool::WriteView(db.h, args[1], args[2], &id, &problem);
    // A formula that does not compile is a mistake in the arguments and is reported as a usage
    // error with its position. The fields of problem are used for this status only.
    if (st == ERR_FORMULA_COMPILE)
        return UsageError(c, "the formula does not compile at line " + std::to_string(problem.line) + ", column " +
                                 std::to_string(problem.column) + ": " + problem.text);
    if (st) return Fail(args[0], "", st, "view " + nsftool::Escape(args[1]));
    std::printf("%u\n", id);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    Args args;
    for (int i = 1; i < argc; ++i) {
        // Counts as a settings path only ahead of the command word; later words beginning with '='
        // go to the command, and a lone "=" is an ordinary argument. The path is set here, before
        // the settings check and before any command opens a database.
        if (argv[i][0] == '=' && argv[i][1] && args.empty()) ZVPSetIniPath(argv[i] + 1);
        else args.emplace_back(argv[i]);
    }
    if (args.empty()) {
        Usage(stderr);
        return kUsage;
    }
    // Help and version are answered before the settings are looked at, so they work without a
    // usable NOTES.INI.
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        Usage(stdout);
        return 0;
    }
    if (args[0] == "--version") {
        std::printf("nsftool %s\n", ZV_PROGRAM_VERSION);
        return 0;
    }
    for (std::span<const Command> table : CommandTables())
        for (const Command &c : table) {
            if (args[0] != c.name) continue;
            // The command word is dropped, so args[0] in a handler is its first own argument,
            // usually the database.
            const Args rest(args.begin() + 1, args.end());
            // As the platform's other programs: no work without usable settings, where a
            // relative database name would land in whatever folder the tool ran from.
            if (!WantsHelp(rest))
                if (const char *problem = ZVPSettingsProblem()) {
                    std::fprintf(stderr, "nsftool: not started: %s\n", problem);
                    ZVPTerminate();
                    return kFailed;
                }
            int rc = c.run(rest);
            std::fflush(stdout);
            // The handler has returned by now, so its local database and note objects are gone
            // before the platform is shut down. Its result waits in rc; a handler that left
            // through exit would skip this step.
            ZVPTerminate();
            return rc;
        }
    std::fprintf(stderr, "nsftool: unknown command '%s'\n", args[0].c_str());
    Usage(stderr);
    return kUsage;
}
