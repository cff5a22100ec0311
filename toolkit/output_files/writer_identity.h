/* Which process wrote a list or journal, for a sweep on a file system that takes no locks:
 * there a journal's lock cannot say whether its writer still runs, so the journal names its
 * writer (process id, the process's start time on this machine and the machine's boot id)
 * and a sweep looks that process up. A process id alone is not enough (ids are given again
 * to new processes); with its start time, since boot, and the boot id it names one process
 * for ever. */
#ifndef ZV_SESSION_WRITER_IDENTITY_H
#define ZV_SESSION_WRITER_IDENTITY_H

#include <string>
#include <string_view>

namespace zvfiles {

struct Writer {
    unsigned long long pid = 0;
    unsigned long long start = 0;  // clock ticks since boot (/proc/PID/stat, field 22)
    std::string boot;              // the machine's boot id, "" where it cannot be read
    bool Known() const { return pid != 0 && start != 0 && !boot.empty(); }
    bool operator==(const Writer &) const = default;
};

/* This process, as a journal names it; unknown where /proc cannot tell. */
const Writer &ThisWriter();
/* "<pid> <start> <boot>" (a boot id is 36 characters of hexadecimal digits and '-'). */
std::string WriterText(const Writer &writer);
/* Reads WriterText's form from the front of text, taking what it read off: false where text
 * holds something else. */
bool ReadWriter(std::string_view *text, Writer *writer);

/* The writer as a hidden name carries it, for a temporary that no list or journal names:
 * "<pid>-<start>-<boot>", the boot id cut to its first 12 hexadecimal digits (48 bits, so
 * that the name keeps room; two boots whose ids begin alike are not told apart, one chance
 * in 2^48). "" where this writer is unknown. */
std::string WriterMark(const Writer &writer);
/* Reads WriterMark's form, all of text: false where text holds something else. */
bool ReadWriterMark(std::string_view text, Writer *writer);

enum class WriterState {
    kRuns,     // the process still runs (stopped or not): its files are its own
    kEnded,    // it no longer runs (or ran before this boot): its files are a killed writer's
    kUnknown,  // nothing tells: its files are left
};
WriterState StateOf(const Writer &writer);

}  // namespace zvfiles

#endif
