// The system calls of the programs' exports, counted by strace -f -c: an htm export of the
// first pages of a database of demodata's memos (a picture each, an attachment every other
// one) and a CSV export with extraction of such a database whole. Counted at sizes whose
// difference gives the calls per page (per document), so that what a run does once (start,
// sweep, listing) stays out. Used by the test that holds the figure (tests/app) and by the
// benchmark that measures a build beside an earlier one (bench/).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zvtest {

// A text quoted for the shell.
inline std::string QuotedForShell(const std::string &text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// True when strace runs here.
inline bool StraceRuns() { return std::system("strace -f -c -o /dev/null true >/dev/null 2>&1") == 0; }

class ExportSystemCalls {
public:
    // The programs of a build (zuvolinks, nsftool, demodata) and a scratch folder of its own.
    ExportSystemCalls(std::string zuvolinks, std::string nsftool, std::string demodata)
        : zuvolinks_(std::move(zuvolinks)), nsftool_(std::move(nsftool)), demodata_(std::move(demodata)) {
        char pattern[] = "/tmp/zvcalls.XXXXXX";
        if (char *made = mkdtemp(pattern)) folder_ = made;
    }
    ~ExportSystemCalls() {
        std::error_code error;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
    }
    ExportSystemCalls(const ExportSystemCalls &) = delete;
    ExportSystemCalls &operator=(const ExportSystemCalls &) = delete;

    // Writes the databases of `sizes` memos (memosN.nsf): "" when made, else what failed.
    std::string Prepare(std::initializer_list<int> sizes) {
        if (folder_.empty()) return "no scratch folder";
        std::filesystem::create_directories(folder_ + "/data");
        std::ofstream(folder_ + "/notes.ini") << "Directory=" << folder_ << "/data\nServerName=CN=Demo/O=Acme\n";
        // A picture of 2 by 1 pixels (GIF), and a small table to attach.
        static const unsigned char kGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x02, 0x00, 0x01, 0x00, 0x80, 0x00,
                                             0x00, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0x2c, 0x00, 0x00, 0x00, 0x00,
                                             0x02, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x0a, 0x00, 0x3b};
        std::ofstream(folder_ + "/chart.gif", std::ios::binary).write(reinterpret_cast<const char *>(kGif), sizeof kGif);
        std::ofstream(folder_ + "/report.csv") << "region,units\nNorth,410\n";
        for (int size : sizes) {
            const std::string command = Env() + QuotedForShell(demodata_) + " memos" + std::to_string(size) + ".nsf " +
                                        std::to_string(size) + " " + QuotedForShell(folder_ + "/chart.gif") + " " +
                                        QuotedForShell(folder_ + "/report.csv") + " >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0) return "demodata failed: " + command;
        }
        return "";
    }

    // The system calls of an htm export of the first `pages` memos of memos<from>.nsf (-max:),
    // into a new folder; -1 when they could not be counted.
    long Htm(int from, int pages) {
        const std::string out = Output();
        return Count(QuotedForShell(zuvolinks_) + " -fmt:htm " + QuotedForShell("-dir:" + out + "/") +
                     " -scope:all -max:" + std::to_string(pages) + " -export memos" + std::to_string(from) + ".nsf");
    }
    // The system calls of a CSV export with extraction of memos<size>.nsf whole; -1 as Htm.
    long Csv(int size) {
        const std::string out = Output();
        return Count(QuotedForShell(nsftool_) + " export memos" + std::to_string(size) + ".nsf --csv " +
                     QuotedForShell(out + "/x.csv") + " --all --items Subject \"RepeatBy='attach'\" \"SkipExtracts='No'\"");
    }

private:
    std::string Env() const { return "NOTES_INI=" + QuotedForShell(folder_ + "/notes.ini") + " "; }

    std::string Output() {
        const std::string out = folder_ + "/out" + std::to_string(++outputs_);
        std::filesystem::create_directories(out);
        return out;
    }

    // Runs command (ending 0) under strace -f -c: its total of system calls, or -1.
    long Count(const std::string &command) {
        const std::string counts = folder_ + "/counts.txt";
        const std::string line = Env() + "strace -f -c -o " + QuotedForShell(counts) + " " + command + " >/dev/null 2>&1";
        if (std::system(line.c_str()) != 0) return -1;
        std::ifstream in(counts);
        std::string row, last;
        while (std::getline(in, row))
            if (row.find("total") != std::string::npos) last = row;
        // "100.00    0.558448           9     57376      9552 total": the calls are the
        // fourth number (the errors, when any, come after them).
        std::istringstream fields(last);
        double percent = 0, seconds = 0;
        long usecs = 0, calls = -1;
        if (!(fields >> percent >> seconds >> usecs >> calls)) return -1;
        return calls;
    }

    std::string zuvolinks_, nsftool_, demodata_;
    std::string folder_;
    int outputs_ = 0;
};

}  // namespace zvtest
