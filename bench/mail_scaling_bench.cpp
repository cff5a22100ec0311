// The conversion of one mail to a whole MIME message as its body grows from 50 KB to
// 50 MB of rich text: paragraphs of text, tables and pictures in the same proportion at
// every size, in three shapes: each table after a paragraph of its own; every table after
// the body's one paragraph reference (the tables' cells hold none either); and each table
// after a paragraph of its own with one 10 KB attachment per 50 KB of body, every other
// one behind a file hotspot in the body (the mixed section's two rounds). Per size and
// shape: milliseconds per MB of rich text and the peak memory of one conversion (the
// growth of the resident set above what it was before, the body already in the note),
// against the body's size (BM_Scaling); and all sizes in interleaved rounds, for the time
// per MB at each size against that at 500 KB (BM_ScalingRounds); and 500 KB and 50 MB each
// converted again and again in one session (BM_Repeated), also with a paragraph definition
// of its own at the start of every 50 KB unit, as an editor stores a body of many paragraph
// styles. The message goes to a FILE that only counts its bytes.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_summary.h"
#include "mail_store.h"

namespace {

using zvbench::Pseudorandom;

// The internet domain set in NOTES.INI: what a conversion costs beside its body (the
// server's host name looked up in the directory) stays out of the figures per MB.
void FixDomain() { OSSetEnvironmentVariable("ZUVOInternetDomain", "acme.example"); }

enum Shape { kOneParagraph = 0, kOwnParagraphs = 1, kAttachments = 2 };
constexpr Shape kShapes[] = {kOwnParagraphs, kOneParagraph, kAttachments};
constexpr size_t kAttachmentBytes = 10 * 1024;

const char *ShapeTitle(long shape) {
    switch (shape) {
        case kOwnParagraphs: return "Each table after a paragraph of its own";
        case kOneParagraph: return "Every table after one paragraph";
        default: return "Each table after a paragraph of its own, an attachment per 50 KB";
    }
}

std::string AttachmentName(unsigned unit) { return "report-" + std::to_string(unit) + ".pdf"; }

// One unit of body, about 50 KB: 56 paragraphs of about 480 characters, four tables of
// 4 x 3 cells and a 20 KB picture; with attachments, the unit's attachment shown as a file
// hotspot in every other unit.
void AddUnit(zvtest::RecordBuilder &b, unsigned seed, Shape shape) {
    for (int table = 0; table < 4; ++table) {
        zvbench::AddParagraphs(b, 14);
        if (shape != kOneParagraph) b.PabReference(1).Text("Figures by region").Paragraph();
        zvbench::AddTable(b);
    }
    b.Text("Chart").Image(Pseudorandom(20 * 1024, seed), 320, 200).Paragraph();
    if (shape == kAttachments && seed % 2) {
        const std::string name = AttachmentName(seed);
        const std::string names = name + '\0' + name;
        b.HotspotBegin(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, std::string_view(names.data(), names.size() + 1))
            .Text(name)
            .HotspotEnd(SIG_CD_HOTSPOTEND)
            .Paragraph();
    }
}

// A mail's body (item values) and attachments.
struct Mail {
    std::vector<zvtest::Bytes> body;
    std::vector<zvbench::MailStore::Attachment> attachments;
};

// A mail whose body is at least `bytes` long; the body's size in *size. With
// ownDefinitions, each unit starts with a paragraph definition of its own (ids from 2,
// every other one centred) and its reference.
Mail MakeMail(size_t bytes, Shape shape, size_t *size, bool ownDefinitions = false) {
    zvtest::RecordBuilder probe;
    AddUnit(probe, 1, shape);
    const size_t units = (bytes + probe.Canonical().size() - 1) / probe.Canonical().size();
    zvtest::RecordBuilder b;
    Mail mail;
    b.PabDefinition(1).PabReference(1);
    for (unsigned unit = 0; unit < units; ++unit) {
        if (ownDefinitions) {
            const WORD id = static_cast<WORD>(2 + unit);
            b.PabDefinition(id, unit % 2 ? JUSTIFY_CENTER : JUSTIFY_LEFT).PabReference(id);
        }
        AddUnit(b, unit + 1, shape);
        if (shape == kAttachments)
            mail.attachments.push_back({AttachmentName(unit + 1), Pseudorandom(kAttachmentBytes, 1000 + unit)});
    }
    mail.body = b.Items();
    *size = 0;
    for (const zvtest::Bytes &v : mail.body) *size += v.size();
    return mail;
}

NOTEHANDLE NewMemo(zvbench::MailStore &store, size_t bytes, Shape shape, size_t *size, bool ownDefinitions = false) {
    const Mail mail = MakeMail(bytes, shape, size, ownDefinitions);
    return store.NewMemo(mail.body, mail.attachments);
}

// A FILE that counts what is written to it and keeps nothing.
FILE *CountingFile(size_t *count) {
    cookie_io_functions_t io{};
    io.write = [](void *cookie, const char *, size_t n) -> ssize_t {
        *static_cast<size_t *>(cookie) += n;
        return static_cast<ssize_t>(n);
    };
    return fopencookie(count, "w", io);
}

// The resident set ("VmRSS") or its peak since the last reset ("VmHWM"), in bytes.
size_t Resident(const char *field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(line.find(':') + 1)) * 1024;
    return 0;
}

// Frees what the allocator holds and starts a new peak; false when the system has no
// resettable peak.
bool ResetPeak() {
    malloc_trim(0);
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return clear.good() && Resident("VmHWM:") > 0;
}

void BM_Scaling(benchmark::State &state) {
    // A session of its own: its memory pool holds nothing of earlier runs.
    zvbench::MailStore store;
    FixDomain();
    size_t bodyBytes = 0;
    NOTEHANDLE note = NewMemo(store, static_cast<size_t>(state.range(0)) * 1024, Shape(state.range(1)), &bodyBytes);
    size_t written = 0;
    FILE *sink = CountingFile(&written);

    double peak = -1;
    if (ResetPeak()) {
        const size_t before = Resident("VmRSS:");
        zvbench::ConvertNote(store.session(), note, sink);
        peak = static_cast<double>(Resident("VmHWM:") - before);
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        written = 0;
        zvbench::ConvertNote(store.session(), note, sink);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fclose(sink);
    NSFNoteClose(note);

    const double megabytes = static_cast<double>(bodyBytes) / (1024 * 1024);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bodyBytes));
    state.counters["body_MB"] = megabytes;
    state.counters["message_MB"] = static_cast<double>(written) / (1024 * 1024);
    state.counters["ms_per_MB"] = seconds * 1000 / static_cast<double>(state.iterations()) / megabytes;
    if (peak >= 0) {
        state.counters["peak_MB"] = peak / (1024 * 1024);
        state.counters["peak_per_body"] = peak / static_cast<double>(bodyBytes);
    }
}
BENCHMARK(BM_Scaling)
    ->ArgNames({"KB", "shape"})
    ->ArgsProduct({{50, 500, 5000, 50000}, {kOwnParagraphs, kOneParagraph, kAttachments}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

constexpr long kSizesKB[] = {50, 500, 5000, 50000};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Every size in turn, round after round (the order reversed every other round), each
// converted about as many bytes' worth as 5 MB (50 MB once): per size, the median time
// per MB and the median of its ratio to the 500 KB body's time per MB within a round, so
// that a slow stretch of the machine weighs on both.
void BM_ScalingRounds(benchmark::State &state) {
    zvbench::MailStore store;
    FixDomain();
    const Shape shape = Shape(state.range(0));
    struct Size {
        long kb;
        NOTEHANDLE note;
        double megabytes;
        std::vector<double> ms_per_mb;
    };
    std::vector<Size> sizes;
    for (long kb : kSizesKB) {
        size_t bytes = 0;
        NOTEHANDLE note = NewMemo(store, static_cast<size_t>(kb) * 1024, shape, &bytes);
        sizes.push_back({kb, note, static_cast<double>(bytes) / (1024 * 1024), {}});
    }
    size_t written = 0;
    FILE *sink = CountingFile(&written);
    bool reversed = false;
    for (auto _ : state) {
        for (size_t i = 0; i < sizes.size(); ++i) {
            Size &size = sizes[reversed ? sizes.size() - 1 - i : i];
            const int conversions = size.kb >= 5000 ? 1 : static_cast<int>(5000 / size.kb);
            const auto start = std::chrono::steady_clock::now();
            for (int c = 0; c < conversions; ++c) zvbench::ConvertNote(store.session(), size.note, sink);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            size.ms_per_mb.push_back(ms / conversions / size.megabytes);
        }
        reversed = !reversed;
    }
    std::fclose(sink);
    const Size &base = sizes[1];
    for (Size &size : sizes) {
        std::vector<double> ratios;
        for (size_t r = 0; r < size.ms_per_mb.size(); ++r) ratios.push_back(size.ms_per_mb[r] / base.ms_per_mb[r]);
        const std::string kb = std::to_string(size.kb);
        state.counters["ms_per_MB_" + kb] = Median(size.ms_per_mb);
        state.counters["of_500KB_" + kb] = Median(ratios);
        NSFNoteClose(size.note);
    }
}
BENCHMARK(BM_ScalingRounds)
    ->ArgName("shape")
    ->Arg(kOwnParagraphs)
    ->Arg(kOneParagraph)
    ->Arg(kAttachments)
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);

// One size converted again and again in one session, each table after its own paragraph:
// the steady state of a long run, the pool and the thread's kept buffers already grown
// by a first conversion. Per size, milliseconds per MB of rich text.
void BM_Repeated(benchmark::State &state) {
    zvbench::MailStore store;
    FixDomain();
    size_t bodyBytes = 0;
    NOTEHANDLE note =
        NewMemo(store, static_cast<size_t>(state.range(0)) * 1024, kOwnParagraphs, &bodyBytes, state.range(1) != 0);
    size_t written = 0;
    FILE *sink = CountingFile(&written);
    zvbench::ConvertNote(store.session(), note, sink);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) zvbench::ConvertNote(store.session(), note, sink);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fclose(sink);
    NSFNoteClose(note);
    state.counters["repeated_ms_per_MB"] =
        seconds * 1000 / static_cast<double>(state.iterations()) / (static_cast<double>(bodyBytes) / (1024 * 1024));
}
BENCHMARK(BM_Repeated)
    ->ArgNames({"KB", "own_definitions"})
    ->ArgsProduct({{500}, {0, 1}})
    ->Iterations(3000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Repeated)
    ->ArgNames({"KB", "own_definitions"})
    ->ArgsProduct({{50000}, {0, 1}})
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

// The summary table, then per shape the time per MB at each size and its ratio to 500 KB's
// (from the rounds) and the peak memory against the body (from the runs by size).
class Reporter : public zvbench::SummaryReporter {
public:
    Reporter() : SummaryReporter("Mail to MIME by body size") {}
    void ReportRuns(const std::vector<Run> &runs) override {
        SummaryReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.benchmark_name();
            const size_t at = name.find("shape:");
            if (at == std::string::npos) continue;
            const long shape = std::stol(name.substr(at + 6));
            if (name.rfind("BM_ScalingRounds", 0) == 0) {
                rounds_[shape] = run.counters;
            } else if (name.rfind("BM_Scaling/", 0) == 0 && run.counters.count("ms_per_MB")) {
                sizes_[shape][std::stol(name.substr(name.find("KB:") + 3))] = run.counters;
            }
        }
    }
    void Finalize() override {
        SummaryReporter::Finalize();
        for (const Shape shape : kShapes) {
            auto &rounds = rounds_[shape];
            auto &sizes = sizes_[shape];
            if (rounds.empty() && sizes.empty()) continue;
            std::printf("\n%s\n  %10s %10s %12s %10s %10s\n", ShapeTitle(shape), "body MB", "ms per MB",
                        "of 500 KB's", "peak MB", "of body");
            for (long kb : kSizesKB) {
                const std::string key = std::to_string(kb);
                std::printf("  %10.2f", sizes.count(kb) ? sizes[kb]["body_MB"].value : kb / 1024.0);
                if (rounds.count("ms_per_MB_" + key))
                    std::printf(" %10.2f %12.2f", rounds["ms_per_MB_" + key].value, rounds["of_500KB_" + key].value);
                else
                    std::printf(" %10s %12s", "-", "-");
                if (sizes.count(kb) && sizes[kb].count("peak_MB"))
                    std::printf(" %10.1f %10.2f", sizes[kb]["peak_MB"].value, sizes[kb]["peak_per_body"].value);
                std::printf("\n");
            }
        }
    }

private:
    std::map<long, benchmark::UserCounters> rounds_;
    std::map<long, std::map<long, benchmark::UserCounters>> sizes_;
};

}  // namespace

int main(int argc, char **argv) {
    Reporter reporter;
    return zvbench::RunWith(argc, argv, reporter);
}
