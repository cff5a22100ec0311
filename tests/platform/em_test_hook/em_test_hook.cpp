// An Extension Manager library for the host program's tests. MainEntryPoint registers one
// handler for the events NOTES.INI names and the handler records what it sees:
//   ZVTestHookEvents=164:1,83:1,5:2   event id and registration flags, comma-separated
//   ZVTestHookResult=725               what the handler returns (default 725)
//   ZVTestHookLog=PATH                 one line per call appended to this file
//   ZVTestHookTransfer=1               mail events also hand the note to the router
//   ZVTestHookSleepMs=N                each call sleeps N ms (to make threads overlap)
// On every note it receives it sets the text item "ZVHookSeen" to the event id; on
// EM_MAILSENDNOTE it sets the processed flag.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "zvp/environment.h"
#include "zvp/extmgr.h"
#include "zvp/item.h"
#include "zvp/mail.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

// Calls now inside Handler, and below it the highest number seen at once in this process.
std::atomic<int> g_active{0};
std::atomic<int> g_maxActive{0};
bool g_started = false;

// The fallback serves only an absent key. A key present with an empty value gives "", which the
// numeric settings then read as 0.
std::string Setting(const char *key, const char *fallback = "") {
    char buf[MAXENVVALUE + 1] = {};
    return OSGetEnvironmentString(key, buf, MAXENVVALUE) ? std::string(buf) : std::string(fallback);
}

std::string ProcessName() {
    char path[1024] = {};
    // readlink adds no terminator, so the length it returns bounds the string.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "?";
    std::string s(path, static_cast<size_t>(n));
    return s.substr(s.find_last_of('/') + 1);
}

// Opens the file anew on each call and appends, so several processes can share one log. Without a
// path, or when the file cannot be opened, the line is dropped silently.
void Log(const std::string &line) {
    std::string path = Setting("ZVTestHookLog");
    if (path.empty()) return;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    std::string l = line + "\n";
    ssize_t written = write(fd, l.data(), l.size());  // one write: lines of threads never mix
    (void)written;
    close(fd);
}

void Mark(NOTEHANDLE note, WORD event, std::string *line) {
    if (!note) return;
    char subject[128] = {};
    NSFItemGetText(note, "Subject", subject, sizeof subject);
    *line += " subject=" + std::string(subject);
    std::string id = std::to_string(event);
    // Set before the transfer below, so the note handed to the router already carries the mark.
    NSFItemSetText(note, "ZVHookSeen", id.data(), static_cast<WORD>(id.size()));
    if (event != EM_NSFNOTEUPDATEMAILBOX && event != EM_MAILSENDNOTE) return;
    if (Setting("ZVTestHookTransfer") == "1") *line += " transfer=" + std::to_string(MailTransferMessageLocal(note));
}

// Takes the event's arguments from Ap, adds them to one log line and returns the configured
// status. VARARG_GET steps through the list, so each case must read its arguments in order and
// with the right types, even those it ignores.
STATUS Handler(EMRECORD *rec) {
    int now = ++g_active;
    // Raises the maximum without a lock. A failed exchange reloads seen: if this call counted 2
    // and another has just stored 3, the loop ends and 3 stays.
    for (int seen = g_maxActive.load(); now > seen && !g_maxActive.compare_exchange_weak(seen, now);) {
    }
    std::string line = "event=" + std::to_string(rec->EId) + " type=" + std::to_string(rec->NotificationType) +
                       " status=" + std::to_string(rec->Status) + " process=" + ProcessName();
    VARARG ap = rec->Ap;
    switch (rec->EId) {
        case EM_NSFNOTEUPDATEMAILBOX: {
            NOTEHANDLE note = VARARG_GET(ap, NOTEHANDLE);
            DWORD flags = VARARG_GET(ap, DWORD);
            // Only the low 16 bits are logged: 0x10002 shows as 2.
            line += " flags=" + std::to_string(flags & 0xFFFF);
            Mark(note, rec->EId, &line);
            break;
        }
        case EM_MAILSENDNOTE: {
            NOTEHANDLE note = VARARG_GET(ap, NOTEHANDLE);
            (void)VARARG_GET(ap, void *);
            DWORD flags = VARARG_GET(ap, DWORD);
            BOOL *processed = VARARG_GET(ap, BOOL *);
            line += " flags=" + std::to_string(flags & 0xFFFF);
            if (processed) *processed = TRUE;
            Mark(note, rec->EId, &line);
            break;
        }
        case EM_NSFNOTEOPEN:
        case EM_NSFNOTEOPENBYUNID:
        case EM_NSFNOTEOPENEXTENDED: {
            DBHANDLE db = VARARG_GET(ap, DBHANDLE);
            uint64_t what = VARARG_GET(ap, uint64_t);  // note id, or the UNID's address
            DWORD flags = VARARG_GET(ap, DWORD);
            // The extended open passes two more arguments before the note handle's address; unless
            // they are consumed, the next read takes the wrong one.
            if (rec->EId == EM_NSFNOTEOPENEXTENDED) {
                (void)VARARG_GET(ap, DWORD);
                (void)VARARG_GET(ap, void *);
            }
            NOTEHANDLE *note = VARARG_GET(ap, NOTEHANDLE *);
            line += " db=" + std::string(db ? "1" : "0") + " flags=" + std::to_string(flags);
            // For an open by UNID the value is an address, which would differ from run to run.
            if (rec->EId != EM_NSFNOTEOPENBYUNID) line += " noteid=" + std::to_string(what);
            line += " handle=" + std::string(note && *note ? "1" : "0");
            if (note) Mark(*note, rec->EId, &line);
            break;
        }
        default: break;
    }
    // Works only if the case above consumed exactly its own arguments. In the default case nothing
    // was read, so this tests the event's first argument.
    if (VARARG_GET(ap, uint64_t) != 0) line += " extra-argument";
    long sleepMs = std::atol(Setting("ZVTestHookSleepMs", "0").c_str());
    // Sleeps while still counted in g_active, so calls arriving meanwhile overlap with this one;
    // the maximum is read afterwards to include them.
    if (sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    line += " max=" + std::to_string(g_maxActive.load());
    Log(line);
    --g_active;
    return static_cast<STATUS>(std::atol(Setting("ZVTestHookResult", "725").c_str()));
}

}  // namespace

// Exported under its plain C name so that the loader can find it. Logs the entry, then registers
// Handler once per event row, all under one recursion id. The first failing registration ends the
// loop and its status is returned.
extern "C" __attribute__((visibility("default"))) STATUS MainEntryPoint(void) {
    // A repeated call must not register again, or each event would be logged twice.
    if (g_started) return NOERROR;
    g_started = true;
    Log("entry process=" + ProcessName());
    WORD recursion = 0;
    if (STATUS st = EMCreateRecursionID(&recursion)) return st;
    std::string events = Setting("ZVTestHookEvents");
    // For "164:1,83:1" the first pass finds the comma at 5, takes "164:1" and moves to 6; the
    // second finds none, takes the rest and ends the loop. An empty setting registers nothing.
    for (size_t at = 0; at < events.size();) {
        size_t comma = events.find(',', at);
        std::string row = events.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        at = comma == std::string::npos ? events.size() : comma + 1;
        size_t colon = row.find(':');
        // Also skips the empty rows that a doubled comma leaves.
        if (colon == std::string::npos) continue;
        HANDLE reg = 0;
        WORD id = static_cast<WORD>(std::atoi(row.substr(0, colon).c_str()));
        DWORD flags = static_cast<DWORD>(std::atoi(row.substr(colon + 1).c_str()));
        if (STATUS st = EMRegister(id, flags, Handler, recursion, &reg)) return st;
    }
    return NOERROR;
}
