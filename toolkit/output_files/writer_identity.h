/* Which process wrote a list or journal, for a sweep on a file system that takes no locks:
 * there a journal's lock cannot say whether its writer still runs, so the journal names its
 * writer (process id, the process's start time on this machine, the machine's boot id and
 * the process's PID namespace) and a sweep looks that process up. A process id alone is not
 * enough (ids are given again to new processes); with its start time, since boot, and the
 * boot id it names one process for ever. A writer a sweep cannot see (another PID
 * namespace: a container sharing the folder; another boot id: another machine as likely as
 * a reboot) cannot be judged: its files wait for a run that can see it, or for an age. */
#ifndef ZV_SESSION_WRITER_IDENTITY_H
#define ZV_SESSION_WRITER_IDENTITY_H

#include <string>
#include <string_view>

namespace zvfiles {

struct Writer {
    unsigned long long pid = 0;
    unsigned long long start = 0;  // clock ticks since boot (/proc/PID/stat, field 22)
    std::string boot;              // the machine's boot id, "" where it cannot be read
    // The inode of the process's PID namespace (/proc/PID/ns/pid); 0 in what writers before
    // it was recorded wrote, which is judged as then (without it).
    unsigned long long pidns = 0;
    bool Known() const { return pid != 0 && start != 0 && !boot.empty(); }
    bool operator==(const Writer &) const = default;
};

/* This process, as a journal names it; unknown where /proc cannot tell. */
const Writer &ThisWriter();
/* "<pid> <start> <boot> <pidns>" (a boot id is 36 characters of hexadecimal digits and
 * '-'; the namespace left out where it is 0). */
std::string WriterText(const Writer &writer);
/* Reads WriterText's form (with or without the namespace) from the front of text, taking
 * what it read off: false where text holds something else. */
bool ReadWriter(std::string_view *text, Writer *writer);

/* The writer as a hidden name carries it, for a temporary that no list or journal names:
 * "<pid>-<start>-<boot>-<pidns>", the boot id cut to its first 12 hexadecimal digits (48
 * bits, so that the name keeps room; two boots whose ids begin alike are not told apart, one
 * chance in 2^48). "" where this writer is unknown. */
std::string WriterMark(const Writer &writer);
/* Reads WriterMark's form (with or without the namespace), all of text: false where text
 * holds something else. */
bool ReadWriterMark(std::string_view text, Writer *writer);

enum class WriterState {
    kRuns,     // the process still runs (stopped or not): its files are its own
    kEnded,    // it no longer runs: its files are a killed writer's
    kUnknown,  // nothing tells (a process this one cannot see, or nothing to look it up by)
};
/* What a sweep can tell of writer: a writer in this PID namespace on this boot is looked up
 * under /proc; one of another namespace or boot cannot be told (kUnknown). A writer named
 * without its namespace (by earlier versions) is judged as then: of another boot, ended. */
WriterState StateOf(const Writer &writer);
/* StateOf for the writer of a file a sweep finds (a list, a journal, a temporary) whose
 * status last changed at changed (seconds since the epoch): a writer that recorded its
 * namespace and cannot be told is taken for ended once the file is older than the age for
 * which such files wait (UndecidedAge). */
WriterState StateOfFile(const Writer &writer, long long changed);
/* How long the files of a writer that cannot be told wait, in seconds: a day. */
long long UndecidedAge();

namespace testing {
/* The age for which the files of a writer that cannot be told wait, in seconds (-1: the
 * default). */
void SetUndecidedAge(long long seconds);
}  // namespace testing

}  // namespace zvfiles

#endif
