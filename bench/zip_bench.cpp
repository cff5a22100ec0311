// Reading zip archives: an archive of 1,000 and one of 8,000 small entries read from disk,
// listed and unzipped whole into a folder, beside `unzip -q` of the same archive (the whole
// process) in the same run; the time per entry must stay flat (8,000 within 1.5 times
// 1,000) and within twice unzip's. Then the peak memory of reading an archive that holds
// 100 MB, above the process's resident memory before the read.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_scratch.h"
#include "bench_summary.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/session/session.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

constexpr size_t kMegabyte = 1024 * 1024;

// Words of HTML-like text, as the packages and books the system zips hold.
std::string Text(std::mt19937 &gen, size_t bytes) {
    static const char *const kWords[] = {"<p>",   "</p>",  "the",   "mail",     "rich",   "text",  "record",
                                         "body",  "item",  "link",  "<b>",      "</b>",   "and",   "of",
                                         "image", "table", "cell",  "document", "server", "note",  "view",
                                         "field", "font",  "style", "class=\"x\"", "<br/>", "from", "to"};
    std::string out;
    out.reserve(bytes + 16);
    while (out.size() < bytes) {
        out += kWords[gen() % std::size(kWords)];
        out += gen() % 9 ? ' ' : '\n';
        if (gen() % 50 == 0) out += std::to_string(gen() % 100000);
    }
    out.resize(bytes);
    return out;
}

// A scratch data directory with its NOTES.INI, a session, and the archives of the run.
struct Scratch {
    Scratch() : dir(scratch.dir), session(std::make_unique<ZADLsiSession>()) {}

    // An archive of `entries` entries of about `size` bytes each, in folders of 100,
    // written to disk by the project's writer; its path.
    std::string Archive(size_t entries, size_t size) {
        std::string path = dir + "/a" + std::to_string(entries) + "x" + std::to_string(size) + ".zip";
        if (fs::exists(path)) return path;
        std::mt19937 gen{unsigned(entries)};
        zipstorage z(session.get());
        TavixStartZip(&z, 0, path.c_str());
        for (size_t i = 0; i < entries; ++i) {
            std::string name = "d" + std::to_string(i / 100) + "/e" + std::to_string(i) + ".htm";
            std::string data = Text(gen, size / 2 + gen() % size);
            TavixAddToZipFile(&z, name.c_str(), data.data(), DWORD(data.size()), 1, 1, 0);
        }
        TavixStopZip(&z);
        return path;
    }

    zvbench::ScratchDirectory scratch;
    const std::string &dir;
    std::unique_ptr<ZADLsiSession> session;
};

Scratch &Shared() {
    static Scratch s;
    return s;
}

// Reads the archive from disk, lists it and unzips every entry into the folder.
int UnzipAll(ZADLsiSession *session, const std::string &archive, const std::string &folder) {
    zipstorage z(session);
    if (ReadZipFileFromDisk(&z, archive.c_str()) || TavixStartUnzip(&z)) return -1;
    TavixCreateZipItemStorage(&z, 0);
    int result = TavixUnzipAllFiles(&z, 0, 1, 0, folder.c_str());
    TavixStopUnzip(&z);
    return result;
}

// Runs unzip -q -o ARCHIVE -d FOLDER; its exit status (-1 when it does not run).
int RunUnzip(const std::string &archive, const std::string &folder) {
    std::string program = "unzip";
    std::vector<std::string> words = {program, "-q", "-o", archive, "-d", folder};
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Both unzip into a folder emptied before each round (untimed): every file is a new one.
void Unzipping(benchmark::State &state, const char *kind, int (*unzip)(const std::string &, const std::string &)) {
    const size_t entries = size_t(state.range(0));
    Scratch &s = Shared();
    const std::string archive = s.Archive(entries, 1000);
    const std::string folder = s.dir + "/" + kind + std::to_string(entries);
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(folder);
        fs::create_directory(folder);
        state.ResumeTiming();
        if (unzip(archive, folder) != 0) state.SkipWithError("the archive did not unzip");
    }
    state.counters["us_per_entry"] = benchmark::Counter(double(state.iterations() * entries) / 1e6,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_UnzipAll(benchmark::State &state) {
    Unzipping(state, "ours", [](const std::string &archive, const std::string &folder) {
        return UnzipAll(Shared().session.get(), archive, folder);
    });
}

void BM_UnzipCommand(benchmark::State &state) { Unzipping(state, "unzip", RunUnzip); }

// Resident memory (VmRSS) or its peak (VmHWM) in bytes.
size_t Resident(const char *field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return size_t(std::stoull(line.substr(std::strlen(field) + 1))) * 1024;
    return 0;
}

// The peak of reading an archive holding 100 MB (400 entries of 256 KB on average), above the resident
// memory before it: the archive file is read whole into memory, each entry inflated
// straight into its file.
void BM_PeakMemory100MB(benchmark::State &state) {
    Scratch &s = Shared();
    const std::string archive = s.Archive(400, 256 * 1024);  // entries of 128 to 384 KB
    const std::string folder = s.dir + "/peak";
    double peak = 0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
        const size_t before = Resident("VmRSS:");
        if (UnzipAll(s.session.get(), archive, folder) != 0) state.SkipWithError("the archive did not unzip");
        peak = double(Resident("VmHWM:") - std::min(before, Resident("VmHWM:"))) / kMegabyte;
    }
    size_t content = 0;
    for (const auto &e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) content += e.file_size();
    state.counters["content_MB"] = double(content) / kMegabyte;
    state.counters["archive_MB"] = double(fs::file_size(archive)) / kMegabyte;
    state.counters["peak_MB"] = peak;
}

// Wall-clock time: unzip runs in a process of its own.
BENCHMARK(BM_UnzipAll)->Arg(1000)->Arg(8000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnzipCommand)->Arg(1000)->Arg(8000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakMemory100MB)->Iterations(1)->Unit(benchmark::kMillisecond);

// The console table, then the comparisons the reading must pass.
class ZipReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            std::string name = run.benchmark_name();
            if (size_t cut = name.find("/real_time"); cut != std::string::npos) name.resize(cut);
            auto counter = [&](const char *key) { return run.counters.count(key) ? run.counters.at(key).value : 0.0; };
            if (name.rfind("BM_Unzip", 0) == 0 && !run.error_occurred) per_entry_[name] = counter("us_per_entry");
            if (name.rfind("BM_PeakMemory", 0) == 0)
                peak_ = {counter("content_MB"), counter("archive_MB"), counter("peak_MB")};
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto at = [&](const std::string &name) { return per_entry_.count(name) ? per_entry_[name] : 0.0; };
        const double small = at("BM_UnzipAll/1000"), large = at("BM_UnzipAll/8000");
        std::printf("\n%-8s %16s %16s %10s\n", "entries", "us/entry (ours)", "us/entry (unzip)", "ours/unzip");
        for (const char *n : {"1000", "8000"}) {
            const double ours = at(std::string("BM_UnzipAll/") + n), theirs = at(std::string("BM_UnzipCommand/") + n);
            std::printf("%-8s %16.1f %16.1f %10.2f\n", n, ours, theirs, theirs > 0 ? ours / theirs : 0.0);
        }
        if (small > 0)
            std::printf("time per entry at 8,000 / at 1,000: %.2f (at most 1.50: %s)\n", large / small,
                        large / small <= 1.5 ? "yes" : "NO");
        std::printf("reading %.0f MB (an archive of %.1f MB): peak %.1f MB above the start (below 40: %s)\n",
                    peak_[0], peak_[1], peak_[2], peak_[2] < 40 ? "yes" : "NO");
    }

private:
    std::map<std::string, double> per_entry_;
    std::array<double, 3> peak_{};
};

}  // namespace

int main(int argc, char **argv) {
    ZipReporter reporter;
    return zvbench::RunWith(argc, argv, reporter);
}
