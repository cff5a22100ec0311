// zvhost: a server process of the emulated platform. It loads an Extension Manager library,
// calls its MainEntryPoint once, and runs note operations from its command line or a script,
// raising the Extension Manager events around them as the server does:
//
//   deposit DB NOTE [FLAGS]   the note goes into the mail box (a copy, or the note itself when
//                             DB is the mail box); EM_NSFNOTEUPDATEMAILBOX before the save
//   send DB NOTE [FLAGS]      EM_MAILSENDNOTE before the note is handed to the router
//   open DB NOTE [FLAGS]      NSFNoteOpen, then EM_NSFNOTEOPEN
//   openunid DB UNID [FLAGS]  NSFNoteOpenByUNID, then EM_NSFNOTEOPENBYUNID
//   openext DB NOTE [FLAGS]   NSFNoteOpenExt, then EM_NSFNOTEOPENEXTENDED
//
// The process kind a library sees is this program's file name: run it under the name of the
// process to play (a copy or hard link named "router", "server", "http", ...).
#include <dlfcn.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <strings.h>
#include <thread>
#include <vector>

#include "zvp/addin.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/extmgr.h"
#include "zvp/mail.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

constexpr int kExitFailed = 1;  // the last operation's status was not 0
constexpr int kExitUsage = 2;   // bad arguments, a library that does not load

// Filled by main before the first operation runs and handed on as const afterwards, so the threads
// of Run read it without a lock. An empty library or script means that none was given.
struct Options {
    std::string library;
    std::string script;
    std::string mailbox = MAIL_BOX_NAME;
    int threads = 1;
    bool saveOpened = false;
    bool showRegistrations = false;
};

// One parsed command. The note stays text because a UNID can only be turned into a note id once
// the database is open; flags is 0 when the words gave none.
struct Operation {
    std::string verb, db, note;
    DWORD flags = 0;
};

std::mutex g_out;

// Writes one whole line under the lock, so lines from the threads of Run do not mix. The flush
// puts each finished line out at once, even if library code ends the process later.
void Print(const std::string &line) {
    std::lock_guard<std::mutex> lock(g_out);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Usage(FILE *out) {
    std::fputs(
        "usage: zvhost [=NOTES.INI] [-l LIBRARY] [-f SCRIPT] [--threads N] [--mailbox DB] [--save-opened]\n"
        "              [--registrations] [OPERATION...]\n"
        "       zvhost --help | --version\n"
        "operations (also one per line in SCRIPT; '#' starts a comment):\n"
        "  deposit DB NOTE [FLAGS]    into the mail box; EM_NSFNOTEUPDATEMAILBOX before the save\n"
        "  send DB NOTE [FLAGS]       EM_MAILSENDNOTE before the transfer into mail.box\n"
        "  open DB NOTE [FLAGS]       EM_NSFNOTEOPEN after the open\n"
        "  openunid DB UNID [FLAGS]   EM_NSFNOTEOPENBYUNID after the open\n"
        "  openext DB NOTE [FLAGS]    EM_NSFNOTEOPENEXTENDED after the open\n"
        "NOTE is a note id (decimal or 0x hex) or a 32-digit UNID; FLAGS a number (0x hex allowed).\n"
        "--threads N runs each operation on N threads at once; --save-opened saves opened notes\n"
        "after the event; --registrations prints the library's registrations per event after its\n"
        "entry (\"registrations: 83:1 164:1 total=2\"). One line per operation:\n"
        "\"VERB DB NOTE: status=N ...\", a failing status followed by its text in parentheses.\n"
        "Exit status 0 when the last operation's status is 0, 1 otherwise or when NOTES.INI or its\n"
        "data directory cannot be used, 2 for bad arguments (no operation at all among them).\n",
        out);
}

// Base 0 lets strtoul take the base from the prefix: 0x10 is 16, 16 is 16, and 010 is octal 8.
// Trailing characters and values above 32 bits are refused, and *out is written only on success.
bool ParseNumber(const std::string &s, DWORD *out) {
    if (s.empty()) return false;
    char *end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, 0);
    if (*end || v > 0xFFFFFFFFul) return false;
    *out = static_cast<DWORD>(v);
    return true;
}

// Splits the 32 digits into four groups of eight. Within each half the first group goes to
// Innards[1] and the second to Innards[0], so the text shows the high word first.
bool ParseUnid(const std::string &s, UNID *out) {
    if (s.size() != 32) return false;
    DWORD parts[4];
    for (int i = 0; i < 4; ++i) {
        std::string hex = s.substr(i * 8, 8);
        // Checked before strtoul, which would also take a sign, leading blanks or a 0x prefix
        // inside a group.
        if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
        parts[i] = static_cast<DWORD>(std::strtoul(hex.c_str(), nullptr, 16));
    }
    out->File.Innards[1] = parts[0];
    out->File.Innards[0] = parts[1];
    out->Note.Innards[1] = parts[2];
    out->Note.Innards[0] = parts[3];
    return true;
}

bool IsVerb(const std::string &s) {
    return s == "deposit" || s == "send" || s == "open" || s == "openunid" || s == "openext";
}

// A note argument: a UNID, or (except for openunid) a note id.
bool IsNoteArgument(const std::string &verb, const std::string &s) {
    UNID unid{};
    DWORD id = 0;
    return ParseUnid(s, &unid) || (verb != "openunid" && ParseNumber(s, &id));
}

// Operations from words: VERB DB NOTE [FLAGS] ...
bool ParseOperations(const std::vector<std::string> &words, std::vector<Operation> *ops, std::string *error) {
    for (size_t i = 0; i < words.size();) {
        Operation op;
        op.verb = words[i];
        if (!IsVerb(op.verb)) {
            *error = "unknown operation '" + op.verb + "'";
            return false;
        }
        // Both i + 1 and i + 2 must be valid indexes: with three words and i = 0, 2 >= 3 is false
        // and the operation is complete.
        if (i + 2 >= words.size()) {
            *error = op.verb + " needs a database and a note";
            return false;
        }
        op.db = words[i + 1];
        op.note = words[i + 2];
        if (!IsNoteArgument(op.verb, op.note)) {
            *error = op.verb + ": '" + op.note + "' is not " + (op.verb == "openunid" ? "a UNID" : "a note id or UNID");
            return false;
        }
        i += 3;
        // The word after the note is either the next verb or this operation's flags. For "open
        // a.nsf 12 0x4 send b.nsf 7", i goes from 0 to 3, then to 4 past the flags, where "send"
        // begins the next operation. A word that is neither a verb nor a number is therefore
        // reported as bad flags.
        if (i < words.size() && !IsVerb(words[i])) {
            if (!ParseNumber(words[i], &op.flags)) {
                *error = "bad flags '" + words[i] + "'";
                return false;
            }
            ++i;
        }
        ops->push_back(op);
    }
    return true;
}

// Appends the script's words to those already collected. Line ends only separate words, so an
// operation may run over several lines.
bool ReadScript(const std::string &path, std::vector<std::string> *words) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        // Without a '#', find gives npos and substr keeps the whole line. A '#' inside a word cuts
        // there too, so a script cannot name a database containing one.
        line = line.substr(0, line.find('#'));
        std::istringstream ss(line);
        std::string w;
        while (ss >> w) words->push_back(w);
    }
    return true;
}

// Closes a database or note handle when it goes out of scope.
struct DbGuard {
    DBHANDLE h = 0;
    ~DbGuard() {
        if (h) NSFDbClose(h);
    }
};
struct NoteGuard {
    NOTEHANDLE h = 0;
    ~NoteGuard() {
        if (h) NSFNoteClose(h);
    }
};

// A UNID is looked up in the database, while a number is taken as the note id without asking
// whether such a note exists; the open that follows finds that out.
STATUS ResolveNote(DBHANDLE hDb, const std::string &text, NOTEID *id) {
    UNID unid{};
    if (ParseUnid(text, &unid)) return NSFDbGetNoteInfoByUNID(hDb, &unid, id, nullptr, nullptr, nullptr);
    DWORD v = 0;
    if (!ParseNumber(text, &v)) return ERR_BAD_ARGUMENT;
    *id = v;
    return NOERROR;
}

STATUS OpenOrCreate(const std::string &path, DBHANDLE *ret) {
    STATUS st = NSFDbOpen(path.c_str(), ret);
    if (ERR(st) != ERR_NOEXIST) return st;
    // The result is dropped on purpose: the second open gives the status that counts, whether this
    // thread, another one or nobody created the file.
    NSFDbCreate(path.c_str());  // another thread may have created it meanwhile
    return NSFDbOpen(path.c_str(), ret);
}

// Two opens of one file give separate handles, so the paths are compared, without case. If either
// path cannot be read the answer is false, and Deposit then works on a copy.
bool SameDatabase(DBHANDLE a, DBHANDLE b) {
    char pa[MAXPATH] = {}, pb[MAXPATH] = {};
    return NSFDbPathGet(a, pa, nullptr) == NOERROR && NSFDbPathGet(b, pb, nullptr) == NOERROR &&
           strcasecmp(pa, pb) == 0;
}

std::string Hex(DWORD v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

// A handler's result other than "continue" replaces the operation.
bool Continue(STATUS result) { return ERR(result) == ERR_EM_CONTINUE; }

// Puts the note into the mail box and returns the save's status, or the handler's result when that
// replaces the save. The guards are declared databases first, so on every return the note is
// closed before its database.
STATUS Deposit(const Options &o, const Operation &op, std::string *detail) {
    DbGuard db, box;
    NOTEID id = 0;
    STATUS st;
    // Each step runs only if the one before it gave status 0. The mail box comes last, so a bad
    // database or note argument does not create one.
    if ((st = NSFDbOpen(op.db.c_str(), &db.h)) || (st = ResolveNote(db.h, op.note, &id)) ||
        (st = OpenOrCreate(o.mailbox, &box.h)))
        return st;
    NoteGuard note;
    if (SameDatabase(db.h, box.h)) {
        if ((st = NSFNoteOpen(box.h, id, 0, &note.h))) return st;
    } else {
        // Closed at the end of this block; the copy in note lives on until the function returns.
        NoteGuard source;
        if ((st = NSFNoteOpen(db.h, id, 0, &source.h)) || (st = NSFNoteCopy(source.h, &note.h))) return st;
        ORIGINATORID oid{};
        NOTEID none = 0;
        if ((st = NSFDbGenerateOID(box.h, &oid))) return st;
        // The copy gets the mail box as its database, note id 0 and a newly generated originator
        // id, so that the update stores it there as a new note instead of under the source note's
        // identity.
        NSFNoteSetInfo(note.h, _NOTE_DB, &box.h);
        NSFNoteSetInfo(note.h, _NOTE_ID, &none);
        NSFNoteSetInfo(note.h, _NOTE_OID, &oid);
    }
    // The arguments go to the handlers by position, so their order belongs to the event, and the
    // count given to ZVPEMRaise must match the array.
    const uint64_t args[] = {note.h, op.flags};
    STATUS result = ZVPEMRaise(EM_NSFNOTEUPDATEMAILBOX, EM_BEFORE, NOERROR, args, 2);
    if (!Continue(result)) {
        *detail = " saved=0";
        return result;
    }
    st = NSFNoteUpdate(note.h, 0);
    // Asked only after the update, because a new note has no id until it is saved.
    NOTEID saved = 0;
    NSFNoteGetInfo(note.h, _NOTE_ID, &saved);
    *detail = " saved=" + std::string(st ? "0" : "1") + " noteid=" + Hex(saved);
    return st;
}

STATUS Send(const Operation &op, std::string *detail) {
    DbGuard db;
    NoteGuard note;
    NOTEID id = 0;
    STATUS st;
    if ((st = NSFDbOpen(op.db.c_str(), &db.h)) || (st = ResolveNote(db.h, op.note, &id)) ||
        (st = NSFNoteOpen(db.h, id, 0, &note.h)))
        return st;
    // Handlers get the address of this flag and may set it. It is only printed; whether the
    // transfer takes place depends on the handler's result alone.
    BOOL processed = FALSE;
    const uint64_t args[] = {note.h, 0, op.flags, reinterpret_cast<uintptr_t>(&processed)};
    STATUS result = ZVPEMRaise(EM_MAILSENDNOTE, EM_BEFORE, NOERROR, args, 4);
    // A handler that returns NOERROR has still replaced the transfer: the line then shows status=0
    // with transferred=0.
    st = Continue(result) ? MailTransferMessageLocal(note.h) : result;
    *detail = " processed=" + std::to_string(processed) + " transferred=" + (Continue(result) && !st ? "1" : "0");
    return st;
}

// Opens the note with the call that the verb stands for, then raises the matching event. The event
// is raised after a failed open too, with the failure as its status; only a database that does not
// open or a note that cannot be resolved returns earlier.
STATUS Open(const Options &o, const Operation &op, std::string *detail) {
    DbGuard db;
    NoteGuard note;
    STATUS st = NSFDbOpen(op.db.c_str(), &db.h);
    if (st) return st;
    STATUS result;
    if (op.verb == "openunid") {
        UNID unid{};
        if (!ParseUnid(op.note, &unid)) return ERR_BAD_ARGUMENT;
        // The flags are cut to 16 bits here and for "open", so 0x12345 becomes 0x2345. Only
        // "openext" passes all 32 bits.
        st = NSFNoteOpenByUNID(db.h, &unid, static_cast<WORD>(op.flags), &note.h);
        // The handle is passed by address, so a handler sees the opened note and can put another
        // handle in its place; the guard closes whatever is there at the end.
        const uint64_t args[] = {db.h, reinterpret_cast<uintptr_t>(&unid), static_cast<WORD>(op.flags),
                                 reinterpret_cast<uintptr_t>(&note.h)};
        result = ZVPEMRaise(EM_NSFNOTEOPENBYUNID, EM_AFTER, st, args, 4);
    } else {
        NOTEID id = 0;
        if ((st = ResolveNote(db.h, op.note, &id))) return st;
        if (op.verb == "openext") {
            st = NSFNoteOpenExt(db.h, id, op.flags, &note.h);
            const uint64_t args[] = {db.h, id, op.flags, 0, 0, reinterpret_cast<uintptr_t>(&note.h)};
            result = ZVPEMRaise(EM_NSFNOTEOPENEXTENDED, EM_AFTER, st, args, 6);
        } else {
            st = NSFNoteOpen(db.h, id, static_cast<WORD>(op.flags), &note.h);
            const uint64_t args[] = {db.h, id, static_cast<WORD>(op.flags), reinterpret_cast<uintptr_t>(&note.h)};
            result = ZVPEMRaise(EM_NSFNOTEOPEN, EM_AFTER, st, args, 4);
        }
    }
    // A handler's result replaces even a failed open's status.
    if (!Continue(result)) st = result;
    // The handle is tested as well as the status, because a handler can turn a failed open into
    // status 0 while there is no note to save.
    if (o.saveOpened && note.h && !st) {
        st = NSFNoteUpdate(note.h, 0);
        *detail = st ? " saved=0" : " saved=1";
    }
    return st;
}

STATUS RunOnce(const Options &o, const Operation &op) {
    std::string detail;
    // Whatever is not "deposit" or "send" is one of the three open verbs, since ParseOperations
    // accepts nothing else.
    STATUS st = op.verb == "deposit" ? Deposit(o, op, &detail)
              : op.verb == "send"    ? Send(op, &detail)
                                     : Open(o, op, &detail);
    std::string status = "status=" + std::to_string(st);
    if (st) {
        char text[256];
        OSLoadString(0, st, text, sizeof text);
        status += " (" + std::string(text) + ")";
    }
    Print(op.verb + " " + op.db + " " + op.note + ": " + status + detail);
    return st;
}

// Runs the operation once on the calling thread, or at the same time on o.threads threads, each
// opening its own handles. The result is the first failure by thread number, not by time: statuses
// 0, 5, 3 give 5.
STATUS Run(const Options &o, const Operation &op) {
    if (o.threads <= 1) return RunOnce(o, op);
    std::vector<STATUS> results(o.threads, NOERROR);
    std::vector<std::thread> threads;
    // i is captured by value because the loop changes it while threads start. Each thread writes
    // only its own element, so results needs no lock, and it is read only after all the joins.
    for (int i = 0; i < o.threads; ++i) threads.emplace_back([&, i] { results[i] = RunOnce(o, op); });
    for (auto &t : threads) t.join();
    for (STATUS st : results)
        if (st) return st;
    return NOERROR;
}

// "registrations: 5:1 83:1 total=2": the library's registrations per event after its entry.
void PrintRegistrations() {
    const WORD events[] = {EM_NSFNOTEOPEN,   EM_NSFNOTECREATE,        EM_NSFNOTEOPENBYUNID, EM_NSFNOTEOPENEXTENDED,
                           EM_MAILSENDNOTE, EM_NSFNOTECOPY, EM_NSFNOTEUPDATEMAILBOX, EM_JOURNALNOTE};
    std::string line = "registrations:";
    DWORD total = 0;
    for (WORD id : events) {
        const DWORD n = ZVPEMRegistrations(id);
        if (n) line += " " + std::to_string(id) + ":" + std::to_string(n);
        // Events without registrations are left out of the line, so a library that registered for
        // none of those listed gives "registrations: total=0".
        total += n;
    }
    Print(line + " total=" + std::to_string(total));
}

bool LoadLibrary(const std::string &path, bool showRegistrations) {
    // RTLD_NOW resolves every function at load time, so a missing one is reported here and not in
    // the middle of an event. The library stays loaded, as its handlers are called during the
    // operations.
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!lib) {
        std::fprintf(stderr, "zvhost: cannot load %s: %s\n", path.c_str(), dlerror());
        return false;
    }
    using Entry = STATUS (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(lib, "MainEntryPoint"));
    if (!entry) {
        std::fprintf(stderr, "zvhost: %s has no MainEntryPoint\n", path.c_str());
        return false;
    }
    // The entry's status is only printed; a failing one does not stop the host.
    Print("MainEntryPoint: status=" + std::to_string(entry()));
    if (showRegistrations) PrintRegistrations();
    return true;
}

// The server keeps its databases open while it runs, and so does the host: every existing
// database the operations name (and the mail box) stays open from before the first
// operation to the end, so that an operation does not pay for opening and closing the file.
std::vector<DBHANDLE> KeepDatabasesOpen(const Options &o, const std::vector<Operation> &ops) {
    std::vector<std::string> paths{o.mailbox};
    for (const Operation &op : ops)
        if (std::find(paths.begin(), paths.end(), op.db) == paths.end()) paths.push_back(op.db);
    std::vector<DBHANDLE> kept;
    // A database that does not open is passed over silently, and the operation that names it
    // reports its own status. The caller must close the handles returned.
    for (const std::string &path : paths) {
        DBHANDLE h = 0;
        if (NSFDbOpen(path.c_str(), &h) == NOERROR) kept.push_back(h);
    }
    return kept;
}

}  // namespace

int main(int argc, char **argv) {
    std::string self = argc > 0 && argv[0] ? argv[0] : "zvhost";
    // Gets argc by address and runs before the option loop, which has no case of its own for the
    // =NOTES.INI argument.
    ZVPInitialize(&argc, argv, self.substr(self.find_last_of('/') + 1).c_str());
    Options o;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the option's value and moves i on, so the loop does not read
        // it again. It fails when the option is the last argument.
        auto value = [&](std::string *out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "-h" || a == "--help") {
            Usage(stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("zvhost %s\n", ZV_PROGRAM_VERSION);
            return 0;
        } else if (a == "-l") {
            if (!value(&o.library)) return Usage(stderr), kExitUsage;
        } else if (a == "-f") {
            if (!value(&o.script)) return Usage(stderr), kExitUsage;
        } else if (a == "--mailbox") {
            if (!value(&o.mailbox)) return Usage(stderr), kExitUsage;
        } else if (a == "--threads") {
            DWORD n = 0;
            if (!value(&v) || !ParseNumber(v, &n) || n < 1 || n > 256) return Usage(stderr), kExitUsage;
            o.threads = static_cast<int>(n);
        } else if (a == "--save-opened") {
            o.saveOpened = true;
        } else if (a == "--registrations") {
            o.showRegistrations = true;
        } else {
            // Unknown options land here as well and are then refused by ParseOperations as unknown
            // operations.
            words.push_back(a);
        }
    }
    // Read after the loop, so the script's operations follow those of the command line wherever -f
    // stood.
    if (!o.script.empty() && !ReadScript(o.script, &words)) {
        std::fprintf(stderr, "zvhost: cannot read %s\n", o.script.c_str());
        return kExitUsage;
    }
    std::vector<Operation> ops;
    std::string error;
    // ops may already hold operations when a later word is bad, but then none of them is run.
    if (ParseOperations(words, &ops, &error) && ops.empty()) error = "no operation given";
    if (!error.empty()) {
        std::fprintf(stderr, "zvhost: %s\n", error.c_str());
        Usage(stderr);
        return kExitUsage;
    }
    // A server process does not start without its settings.
    if (const char *problem = ZVPSettingsProblem()) {
        std::fprintf(stderr, "zvhost: %s\n", problem);
        ZVPTerminate();
        return kExitFailed;
    }
    // Loaded before any database is opened, so the library's handlers are registered before the
    // first event.
    if (!o.library.empty() && !LoadLibrary(o.library, o.showRegistrations)) {
        ZVPTerminate();
        return kExitUsage;
    }
    std::vector<DBHANDLE> kept = KeepDatabasesOpen(o, ops);
    STATUS last = NOERROR;
    // A failure does not stop the operations after it, and only the last status decides the exit:
    // statuses 259 and then 0 end with 0.
    for (const Operation &op : ops) last = Run(o, op);
    // The handles must be closed while the runtime is still up, so before ZVPTerminate.
    for (DBHANDLE h : kept) NSFDbClose(h);
    ZVPTerminate();
    return last ? kExitFailed : 0;
}
