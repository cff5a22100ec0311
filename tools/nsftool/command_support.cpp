// What every nsftool command shares: messages, exit statuses, notes by id or UNID.
#include "command_support.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "value_format.h"
#include "zvp/addin.h"
#include "zvp/item.h"
#include "zvp/object.h"
#include "zvp/status.h"

namespace nsftool {

namespace {

// An empty string is refused here, so a bare "0x" never counts as hex. The cast matters because
// isxdigit is undefined for negative char values.
bool IsHex(const std::string &s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

std::string StatusText(STATUS st) {
    char buf[256];
    OSLoadString(0, st, buf, sizeof buf);
    return buf;
}

// Builds the message from left to right, leaving out empty parts: database, note, what was
// attempted, then the reason. A non-empty condition replaces the status text, so callers that pass
// one can give 0 as st.
int Fail(const std::string &db, const std::string &note, STATUS st, const std::string &what,
         const std::string &condition) {
    std::string where = db.empty() ? "" : Escape(db) + ": ";
    if (!note.empty()) where += "note " + Escape(note) + ": ";
    if (!what.empty()) where += what + ": ";
    std::fprintf(stderr, "nsftool: %s%s\n", where.c_str(), condition.empty() ? StatusText(st).c_str() : condition.c_str());
    return kFailed;
}

int UsageError(const Command &c, const std::string &problem) {
    std::fprintf(stderr, "nsftool %s: %s\nusage: nsftool %s %s\n", c.name, problem.c_str(), c.name, c.usage);
    return kUsage;
}

bool WantsHelp(const Args &args) {
    for (const std::string &a : args)
        if (a == "--help" || a == "-h") return true;
    return false;
}

int CommandHelp(const Command &c) {
    std::printf("usage: nsftool %s %s\n%s\n", c.name, c.usage, c.help);
    if (TakesNote(c)) std::printf("NOTE is a note id (decimal or 0x hex) or a 32-digit UNID.\n");
    return 0;
}

// Checks the characters on both sides of each "NOTE": "DB NOTE ITEM" and "[NOTE]" match, while
// "NOTES" and "NOTE_ID" do not. A rejected hit does not end the search, since a later one may
// stand alone.
bool TakesNote(const Command &c) {
    // NOTE as a word of the usage line: not a part of a longer word.
    auto word = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-'; };
    const std::string usage = c.usage;
    for (size_t at = usage.find("NOTE"); at != std::string::npos; at = usage.find("NOTE", at + 1))
        if ((at == 0 || !word(usage[at - 1])) && (at + 4 >= usage.size() || !word(usage[at + 4]))) return true;
    return false;
}

// The length separates the two forms: a UNID has exactly 32 hex digits and an id at most 8, so no
// text can be both. With *valid true, an error comes from the database look-up, which lets callers
// tell a mistyped note from one that was not found.
STATUS FindNote(DBHANDLE db, const std::string &text, NOTEID *id, bool *valid) {
    *valid = true;
    if (text.size() == 32 && IsHex(text)) {
        UNID unid{};
        auto part = [&](int i) { return static_cast<DWORD>(std::strtoul(text.substr(i * 8, 8).c_str(), nullptr, 16)); };
        // Each half is stored low word first, so the text's leading 8 digits go to Innards[1] and
        // the next 8 to Innards[0]. Swapping them would look up a different UNID.
        unid.File.Innards[1] = part(0);
        unid.File.Innards[0] = part(1);
        unid.Note.Innards[1] = part(2);
        unid.Note.Innards[0] = part(3);
        return NSFDbGetNoteInfoByUNID(db, &unid, id, nullptr, nullptr, nullptr);
    }
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string digits = hex ? text.substr(2) : text;
    // The digits are checked before strtoul, which would accept signs and leading blanks. Eight
    // hex digits reach at most 0xFFFFFFFF, so the conversion cannot overflow even a 32-bit
    // unsigned long.
    bool ok = !digits.empty() && digits.size() <= 8 &&
              (hex ? IsHex(digits) : digits.find_first_not_of("0123456789") == std::string::npos);
    if (!ok) {
        *valid = false;
        return ERR_BAD_ARGUMENT;
    }
    unsigned long v = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
    // Accepts 1 to 0x7FFFFFFF: "0x80000000" passes the digit check but is refused here, as is "0".
    if (v == 0 || v > 0x7FFFFFFFul) {
        *valid = false;
        return ERR_BAD_ARGUMENT;
    }
    *id = static_cast<NOTEID>(v);
    return NOERROR;
}

// Reads args[0] and args[1] unchecked, so callers must verify the argument count first.
int OpenDbAndFindNote(const Command &c, const Args &args, Db *db, NOTEID *id) {
    STATUS st = NSFDbOpen(args[0].c_str(), &db->h);
    if (st) return Fail(args[0], "", st);
    bool valid = true;
    if ((st = FindNote(db->h, args[1], id, &valid))) {
        // Text that names no note is a usage error (exit 2); a failed look-up is an ordinary
        // failure (exit 1).
        if (!valid) return UsageError(c, "'" + args[1] + "' is not a note id or UNID");
        return Fail(args[0], args[1], st);
    }
    return 0;
}

int OpenDbAndNote(const Command &c, const Args &args, Db *db, OpenNote *note) {
    NOTEID id = 0;
    if (int rc = OpenDbAndFindNote(c, args, db, &id)) return rc;
    if (STATUS st = NSFNoteOpen(db->h, id, 0, &note->h)) return Fail(args[0], args[1], st);
    return 0;
}

int OpenOrCreate(const Command &c, DBHANDLE db, const std::string &dbName, const std::string &text, OpenNote *n) {
    STATUS st;
    if (text == "new") {
        if ((st = NSFNoteCreate(db, &n->h))) return Fail(dbName, "new", st);
        return 0;
    }
    NOTEID id = 0;
    bool valid = true;
    if ((st = FindNote(db, text, &id, &valid))) {
        if (!valid) return UsageError(c, "'" + text + "' is not a note id, UNID or 'new'");
        return Fail(dbName, text, st);
    }
    if ((st = NSFNoteOpen(db, id, 0, &n->h))) return Fail(dbName, text, st);
    return 0;
}

bool IsPlatformItem(const std::string &name) {
    for (const char *owned : {ITEM_NAME_ATTACHMENT, ITEM_NAME_SIGNATURE, ITEM_NAME_SEAL})
        if (strcasecmp(name.c_str(), owned) == 0) return true;
    return false;
}

// The id is read after the update because a newly created note gets its id when it is saved.
int SaveAndPrintId(const std::string &db, const std::string &note, NOTEHANDLE h) {
    if (STATUS st = NSFNoteUpdate(h, UPDATE_FORCE)) return Fail(db, note, st, "cannot save");
    NOTEID id = 0;
    NSFNoteGetInfo(h, _NOTE_ID, &id);
    std::printf("%u\n", id);
    return 0;
}

}  // namespace nsftool
