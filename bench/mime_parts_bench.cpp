// Throughput of reading stored MIME parts: the text part decoded for the HTML import
// (quoted-printable UTF-8 and 8-bit HTML) and the export of the stored message to a file;
// and of the writer's check for lines too long for a message and its quoted-printable
// encoding of such a part; beside memcpy of the same bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "bench_summary.h"
#include "render/mime/mime_codecs.h"
#include "render/mime/mime_extract.h"
#include "render/mime/mime_part_export.h"
#include "render/mime/mime_parts.h"
#include "toolkit/session/session.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/note.h"

namespace {

// Mail HTML with accented letters (about 60 KB, or `size` bytes), as 8-bit UTF-8 and as
// quoted-printable.
std::string SampleHtml(size_t size = 60000) {
    const std::string line = "<p>Caf\xC3\xA9 au lait, cr\xC3\xA8me br\xC3\xBBl\xC3\xA9""e &amp; more plain text.</p>\r\n";
    std::string s;
    while (s.size() + line.size() < size) s += line;
    return s;
}

std::string QuotedPrintable(const std::string &text) { return EncodeQuotedPrintableBody(text, "\r\n"); }

// A note in a scratch database holding one HTML part in the given transfer form.
struct StoredNote {
    explicit StoredNote(const std::string &headers, const std::string &body) {
        char pattern[] = "/tmp/zvbench.XXXXXX";
        dir = mkdtemp(pattern);
        std::ofstream(dir + "/notes.ini") << "Directory=" << dir << "\n";
        ZVPSetIniPath((dir + "/notes.ini").c_str());
        NSFDbCreate("bench.nsf");
        NSFDbOpen("bench.nsf", &db);
        NSFNoteCreate(db, &note);
        AppendMimePartItem(note, "Body", MIME_PART_HAS_HEADERS, MIME_PART_BODY, "", headers, body);
        size = body.size();
    }
    ~StoredNote() {
        NSFNoteClose(note);
        NSFDbClose(db);
        std::string command = "rm -rf '" + dir + "'";
        if (std::system(command.c_str())) {
        }
    }
    std::string dir;
    DBHANDLE db = 0;
    NOTEHANDLE note = 0;
    size_t size = 0;
};

void BM_Memcpy(benchmark::State &state) {
    const std::string src = SampleHtml();
    std::string dst(src.size(), '\0');
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * src.size());
}

void Extract(benchmark::State &state, const std::string &headers, const std::string &body) {
    StoredNote stored(headers, body);
    if (stored.size + headers.size() > MIME_PART_BUFFER_SIZE - 20) state.SkipWithError("sample too large for a part");
    for (auto _ : state) {
        char *text = nullptr;
        DWORD length = 0;
        ExtractMimePart(stored.note, "Body", "text/html", &text, &length, nullptr);
        benchmark::DoNotOptimize(text);
        delete[] text;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * stored.size);
}

void BM_ExtractEightBit(benchmark::State &state) {
    Extract(state, "Content-Type: text/html; charset=UTF-8\r\n\r\n", SampleHtml());
}

void BM_ExtractQuotedPrintable(benchmark::State &state) {
    Extract(state, "Content-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n",
            QuotedPrintable(SampleHtml(50000)));  // its escapes keep it within one part item
}

void BM_ExportToFile(benchmark::State &state) {
    StoredNote stored("Content-Type: text/html; charset=UTF-8\r\n\r\n", SampleHtml());
    ZADLsiSession session;
    FILE *sink = std::fopen("/dev/null", "wb");
    for (auto _ : state) ExportMimePartsToFile(&session, stored.note, "Body", sink, 0);
    std::fclose(sink);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * stored.size);
}

// The encoding the MIME writer gives a text part whose lines are too long: mail HTML whose
// paragraphs are one line each.
void BM_EncodeQuotedPrintable(benchmark::State &state) {
    std::string text = SampleHtml();
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.erase(at, 2);
    for (auto _ : state) benchmark::DoNotOptimize(EncodeQuotedPrintableBody(text, "\r\n"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

// The check the MIME writer makes of every rendered text part.
void BM_LongestLine(benchmark::State &state) {
    const std::string text = SampleHtml();
    for (auto _ : state) benchmark::DoNotOptimize(LongestLine(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

}  // namespace

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_LongestLine);
BENCHMARK(BM_EncodeQuotedPrintable);
BENCHMARK(BM_ExtractEightBit);
BENCHMARK(BM_ExtractQuotedPrintable);
BENCHMARK(BM_ExportToFile);

int main(int argc, char **argv) { return zvbench::RunWithSummary(argc, argv, "MIME parts (60 KB HTML)"); }
