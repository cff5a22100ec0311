// Costs of the HTML import on pages whose cost once grew faster than their size, each beside
// a flat page of the same size:
//   - inline elements left open across blocks: "<font><div>x", "<font size=3><blockquote>x"
//     and a mix of font with li, dl and dd, repeated to 8 KB and to 256 KB; per shape the
//     processor time per KB and the peak growth of the resident set, and at 256 KB over 8 KB
//     the time per KB and the peak growth over that of the flat page (targets: at most 1.5
//     and 2);
//   - two small pages: "</ <tr><dl></table>" (target: under 0.1 s) and a paragraph with an
//     attribute name of 200 KB (under 0.5 s);
//   - the rewrite of a mail's HTML part of "<font><div>x" x700: the part's length after;
//   - style sheets of 100, 1,000 and 10,000 rules (half id, half class rules) over as many
//     paragraphs, each paragraph named by one id and one class rule: time per paragraph, the
//     10,000 over the 100 (target: at most 1.3), and the 1,000-rule page's time per byte
//     over that of an ordinary page (target: at most 5).
// Each figure is the least of a few runs (one for runs that take seconds). Arguments name the
// parts to run ("nesting", "rewrite", "sheets"); without any, all run.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "html_documents.h"
#include "render/mime/mime_extract.h"
#include "render/mime/mime_parts.h"
#include "resident_memory.h"
#include "import_store.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/html_import_entry.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/session/session.h"
#include "zvp/database.h"
#include "zvp/note.h"
#include "zvp/ods.h"

namespace {

struct Store : zvbench::ImportStore {
    Store() : ImportStore("costs.nsf") {}
};

double ProcessorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Cost {
    double seconds = 0;  // least processor time of the runs
    long peakKiB = 0;    // greatest growth of the resident peak
    STATUS status = 0;
};

// Imports the page into the empty item of a new note `runs` times.
Cost Import(Store &store, const std::string &html, int runs) {
    Cost cost;
    cost.seconds = 1e30;
    for (int i = 0; i < runs; ++i) {
        NOTEHANDLE note = 0;
        if (NSFNoteCreate(store.db, &note)) std::abort();
        auto item = std::make_unique<TavixRTItem>(store.session.get());
        if (item->ConnectBackend(note, "Body", 1) || !item->default_chunk) std::abort();
        zvbench::ResetPeakResident();
        const long before = zvbench::StatusKiB("VmRSS");
        const double start = ProcessorSeconds();
        cost.status = item->default_chunk->AppendHTML("IN", html.c_str(), nullptr);
        cost.seconds = std::min(cost.seconds, ProcessorSeconds() - start);
        cost.peakKiB = std::max(cost.peakKiB, zvbench::StatusKiB("VmHWM") - before);
        item.reset();
        NSFNoteClose(note);
    }
    return cost;
}

std::string Repeat(const std::string &unit, size_t bytes) {
    std::string html = "<html><body>";
    while (html.size() + unit.size() + 14 <= bytes) html += unit;
    return html + "</body></html>";
}

struct Shape {
    const char *name;
    const char *unit;
};
const Shape kShapes[] = {
    {"flat page", "<p>a word or two</p>\n"},
    {"<font><div>", "<font><div>x"},
    {"<font size=3><blockquote>", "<font size=3><blockquote>x"},
    {"font, li, dl, dd", "<font color=red><li>x<dl><dd>y<font size=2><dd>z"},
};

void Nesting(Store &store) {
    std::printf("\n%-26s %10s %10s %10s %10s %12s %12s\n", "page", "8 KB us/KB", "256 us/KB", "256 / 8",
                "8 KB peak", "256 KB peak", "peak / flat");
    long flatPeak = 0;
    for (const Shape &shape : kShapes) {
        const std::string small = Repeat(shape.unit, 8 * 1024), large = Repeat(shape.unit, 256 * 1024);
        const Cost a = Import(store, small, 3), b = Import(store, large, 2);
        const double perA = a.seconds * 1e6 / 8, perB = b.seconds * 1e6 / 256;
        if (&shape == &kShapes[0]) flatPeak = std::max(1L, b.peakKiB);
        std::printf("%-26s %10.1f %10.1f %10.2f %9ldK %11ldK %12.2f%s%s\n", shape.name, perA, perB, perB / perA,
                    a.peakKiB, b.peakKiB, static_cast<double>(b.peakKiB) / static_cast<double>(flatPeak),
                    a.status ? " (8 KB refused)" : "", b.status ? " (256 KB refused)" : "");
    }
    const Cost tiny = Import(store, "</ <tr><dl></table>", 3);
    std::printf("%-26s %10.3f s  status %u\n", "\"</ <tr><dl></table>\"", tiny.seconds, tiny.status);
    const std::string longName = "<p " + std::string(200 * 1024, 'a') + "=1>x</p>";
    const Cost name = Import(store, longName, 1);
    std::printf("%-26s %10.3f s  status %u\n", "200 KB attribute name", name.seconds, name.status);
}

// The length of the HTML part after the rewrite of a part of `html`.
void Rewrite(Store &store, const std::string &html) {
    NOTEHANDLE note = store.NoteWithHtmlPart(html);
    auto item = std::make_unique<TavixRTItem>(store.session.get());
    item->ConnectMimeBackend(note, "Body", 0, nullptr);
    int changed = 0;
    const double start = ProcessorSeconds();
    const STATUS status = item->ConvertCIDToDisk(store.images.c_str(), &changed);
    const double seconds = ProcessorSeconds() - start;
    item.reset();
    char *text = nullptr;
    DWORD length = 0;
    ExtractMimePart(note, "Body", "text/html", &text, &length, nullptr);
    delete[] text;
    NSFNoteClose(note);
    std::printf("\nMIME part rewrite of \"<font><div>x\" x700 (%zu bytes, an image reference at its end): "
                "%.3f s, the part %lu bytes after (status %u)\n",
                html.size(), seconds, static_cast<unsigned long>(length), status);
}

// A page with `rules` rules in style elements of under 60 KB each and as many paragraphs.
std::string SheetPage(size_t rules) {
    std::string html = "<html><head><style>\n";
    size_t inElement = 0;
    char text[160];
    for (size_t i = 0; i < rules; ++i) {
        const int length = i % 2 ? std::snprintf(text, sizeof text, "#p%zu{margin-left:%zupx}\n", i / 2, i % 50)
                                 : std::snprintf(text, sizeof text, ".c%zu{color:#%06zx;font-size:%zupt}\n", i / 2,
                                                 i * 7919 % 0xFFFFFF, 8 + i % 9);
        if (inElement + static_cast<size_t>(length) > 60000) {
            html += "</style><style>\n";
            inElement = 0;
        }
        html += text;
        inElement += static_cast<size_t>(length);
    }
    html += "</style></head><body>\n";
    for (size_t i = 0; i < rules; ++i) {
        const size_t rule = i / 2;
        std::snprintf(text, sizeof text, "<p class=\"c%zu\" id=\"p%zu\">Paragraph %zu of the page.</p>\n", rule, rule,
                      i);
        html += text;
    }
    return html + "</body></html>\n";
}

void Sheets(Store &store) {
    std::printf("\n%-22s %12s %14s %12s\n", "style sheet", "bytes", "us / paragraph", "ns / byte");
    double per100 = 0, per10000 = 0, perByte1000 = 0;
    for (size_t rules : {100, 1000, 10000}) {
        const std::string html = SheetPage(rules);
        const Cost cost = Import(store, html, rules > 1000 ? 1 : 3);
        const double perParagraph = cost.seconds * 1e6 / static_cast<double>(rules);
        if (rules == 100) per100 = perParagraph;
        if (rules == 10000) per10000 = perParagraph;
        if (rules == 1000) perByte1000 = cost.seconds * 1e9 / static_cast<double>(html.size());
        std::printf("%6zu rules %9s %12zu %14.1f %12.1f%s\n", rules, "", html.size(), perParagraph,
                    cost.seconds * 1e9 / static_cast<double>(html.size()), cost.status ? " (refused)" : "");
    }
    const std::string &ordinary = zvbench::HtmlCorpus(1);
    const Cost plain = Import(store, ordinary, 3);
    const double perBytePlain = plain.seconds * 1e9 / static_cast<double>(ordinary.size());
    std::printf("%-22s %12zu %14s %12.1f\n", "ordinary page (1 MB)", ordinary.size(), "", perBytePlain);
    std::printf("per paragraph, 10,000 rules over 100: %.2f; per byte, 1,000-rule page over ordinary page: %.2f\n",
                per10000 / per100, perByte1000 / perBytePlain);
}

}  // namespace

int main(int argc, char **argv) {
    auto wanted = [&](const char *part) {
        if (argc < 2) return true;
        for (int i = 1; i < argc; ++i)
            if (std::strcmp(argv[i], part) == 0) return true;
        return false;
    };
    Store store;
    if (!gHtmlImportEntries.from_inline) {
        std::printf("this build has no HTML importer\n");
        return 1;
    }
    if (wanted("nesting")) Nesting(store);
    std::string part = "<html><body>";
    for (int i = 0; i < 700; ++i) part += "<font><div>x";
    part += "<img src=\"cid:pic\"></body></html>";
    if (wanted("rewrite")) Rewrite(store, part);
    if (wanted("sheets")) Sheets(store);
    return 0;
}
