// A mail with many attachments: 1,000 and 10,000 small attachments, each shown by a file
// hotspot of its own in the body, converted to a whole MIME message (the related section
// marks every shown attachment, the mixed section's first round writes them in the body's
// order). The two sizes in interleaved rounds (the order reversed every other round): per
// size the median time per attachment, and the median of the ratio of 10,000's time per
// attachment to 1,000's within a round, so that a slow stretch of the machine weighs on
// both. The message goes to a FILE that only counts its bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "mail_store.h"

namespace {

constexpr size_t kAttachmentBytes = 64;

// A memo whose body shows `count` attachments, one file hotspot per line.
NOTEHANDLE NewMemo(zvbench::MailStore &store, unsigned count) {
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("The files of the quarter").Paragraph();
    std::vector<zvbench::MailStore::Attachment> attachments;
    for (unsigned i = 0; i < count; ++i) {
        const std::string name = "figures-" + std::to_string(i) + ".csv";
        const std::string names = name + '\0' + name;
        b.HotspotBegin(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, std::string_view(names.data(), names.size() + 1))
            .Text(name)
            .HotspotEnd(SIG_CD_HOTSPOTEND)
            .Paragraph();
        attachments.push_back({name, zvbench::Pseudorandom(kAttachmentBytes, 1000 + i)});
    }
    return store.NewMemo(b.Items(), attachments);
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

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_AttachmentRounds(benchmark::State &state) {
    zvbench::MailStore store;
    OSSetEnvironmentVariable("ZUVOInternetDomain", "acme.example");
    struct Size {
        unsigned count;
        int conversions;  // per round: about as many attachments at either size
        NOTEHANDLE note;
        std::vector<double> us_per_attachment;
    };
    std::vector<Size> sizes = {{1000, 10, NewMemo(store, 1000), {}}, {10000, 1, NewMemo(store, 10000), {}}};
    size_t written = 0;
    FILE *sink = CountingFile(&written);
    for (Size &size : sizes) zvbench::ConvertNote(store.session(), size.note, sink);  // pools grown once
    bool reversed = false;
    for (auto _ : state) {
        for (size_t i = 0; i < sizes.size(); ++i) {
            Size &size = sizes[reversed ? sizes.size() - 1 - i : i];
            const auto start = std::chrono::steady_clock::now();
            for (int c = 0; c < size.conversions; ++c) zvbench::ConvertNote(store.session(), size.note, sink);
            const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
            size.us_per_attachment.push_back(us / size.conversions / size.count);
        }
        reversed = !reversed;
    }
    std::fclose(sink);
    std::vector<double> ratios;
    for (size_t r = 0; r < sizes[0].us_per_attachment.size(); ++r)
        ratios.push_back(sizes[1].us_per_attachment[r] / sizes[0].us_per_attachment[r]);
    for (Size &size : sizes) {
        state.counters["us_per_attachment_" + std::to_string(size.count)] = Median(size.us_per_attachment);
        NSFNoteClose(size.note);
    }
    state.counters["ratio_10000_to_1000"] = Median(ratios);
}
BENCHMARK(BM_AttachmentRounds)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
