// Tables rendered to HTML through the chunk's render entry, as an editor stores them: each
// cell's paragraph names its column's definition, written once in the first cell that uses
// it, and every tenth row holds a cell spanning two columns whose width the first row does
// not give (its width comes from the paragraph definition in force). Two shapes, each at
// two sizes:
//   - one long table of 1,000 and 10,000 rows of three cells (stored, as every table of
//     more than 255 rows, as parts of 250 rows one after another);
//   - 300 and 3,000 small tables of four rows of three cells, a paragraph between each two.
// Each is rendered with the default options and with "ForceParagraphs=No" (the first
// paragraph of a cell then opens an element only when its definition asks for one). The
// summary gives the time per row and per table, and the larger size's over the smaller's:
// a cell must not walk back over the cells before it, so that stays near 1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "html_documents.h"
#include "render_body.h"
#include "support/record_builder.h"
#include "toolkit/session/pool.h"

namespace {

constexpr int kColumns = 3;
constexpr int kPartRows = 250;     // rows of each stored part of the long table
constexpr int kSmallRows = 4;      // rows of each small table
constexpr WORD kColumnWidth = 2880;

const char *const kOptions[] = {"OutputToEvent=Yes OutputAllToEvent=Yes",
                                "OutputToEvent=Yes OutputAllToEvent=Yes ForceParagraphs=No"};

using zvbench::gDelivered;

// A body in a note, with an item bound to it.
struct Fixture : zvbench::RenderBody {
    explicit Fixture(std::vector<BYTE> records) : RenderBody(std::move(records), 0, "tables.nsf") {}
};

// Writes tables as an editor stores them; ids 2 to 4 are the columns' paragraphs, 5 the
// spanning cells'; each is defined where it is first used.
class TableWriter {
public:
    zvtest::RecordBuilder b;

    TableWriter() { b.PabDefinition(1).PabReference(1).Text("The figures of the year").Paragraph(); }

    void Paragraph(int n) { b.PabReference(1).Text("Between the tables, " + std::to_string(n)).Paragraph(); }

    // A table of `rows` rows, numbered from `first` in its cells' texts.
    void Table(int first, int rows) {
        b.TableBegin();
        for (int r = 0; r < rows; ++r) {
            const BYTE row = static_cast<BYTE>(r);
            const std::string label = "row " + std::to_string(first + r);
            if (r > 0 && (first + r) % 10 == 0) {
                // Columns 0 and 1, then a cell over columns 2 and 3 (written at column 3,
                // column 2 its placeholder), whose width the first row does not give.
                Cell(row, 0, 2, label);
                Cell(row, 1, 3, label);
                b.SpanCell(row, 2, Left(2), Left(3), 1, 1, CDTABLECELL_MERGED_LEFT);
                b.SpanCell(row, 3, Left(2), Left(4), 1, 2);
                Reference(5, JUSTIFY_CENTER);
                b.Text(label + ", note").Paragraph();
                continue;
            }
            for (int c = 0; c < kColumns; ++c) Cell(row, static_cast<BYTE>(c), static_cast<WORD>(2 + c), label);
        }
        b.TableEnd();
    }

private:
    bool defined_[8] = {};

    static WORD Left(int column) { return static_cast<WORD>(1440 + column * kColumnWidth); }

    void Reference(WORD id, WORD justify) {
        if (!defined_[id]) {
            b.PabDefinition(id, justify);
            defined_[id] = true;
        }
        b.PabReference(id);
    }

    void Cell(BYTE row, BYTE column, WORD id, const std::string &label) {
        b.TableCell(row, column, Left(column), Left(column + 1));
        Reference(id, column == 2 ? JUSTIFY_RIGHT : JUSTIFY_LEFT);
        b.Text(label + ", cell " + std::to_string(column)).Paragraph();
    }
};

std::vector<BYTE> LongTable(int rows) {
    TableWriter w;
    for (int first = 0; first < rows; first += kPartRows) w.Table(first, std::min(kPartRows, rows - first));
    w.Paragraph(0);
    return w.b.Canonical();
}

std::vector<BYTE> SmallTables(int tables) {
    TableWriter w;
    for (int t = 0; t < tables; ++t) {
        w.Table(t * kSmallRows, kSmallRows);
        w.Paragraph(t);
    }
    return w.b.Canonical();
}

// range(0): 0 the long table, 1 the small tables; range(1): rows or tables; range(2): the
// options.
Fixture &Body(int64_t shape, int64_t size) {
    static std::map<std::pair<int64_t, int64_t>, std::unique_ptr<Fixture>> bodies;
    std::unique_ptr<Fixture> &f = bodies[{shape, size}];
    if (!f) f = std::make_unique<Fixture>(shape == 0 ? LongTable(int(size)) : SmallTables(int(size)));
    return *f;
}

void BM_RenderTables(benchmark::State &state) {
    Fixture &f = Body(state.range(0), state.range(1));
    const char *options = kOptions[state.range(2)];
    for (auto _ : state) {
        gDelivered = 0;
        char *text = f.chunk->GenerateHTML("", "HTML", options, 0, nullptr, &zvbench::CountDelivered, nullptr);
        if (f.chunk->status) state.SkipWithError("the render failed");
        TavixDeallocatePtr(f.session.get(), text);
        benchmark::DoNotOptimize(gDelivered);
    }
    state.counters["output MB"] = static_cast<double>(gDelivered) / 1e6;
    // "Bytes" are rows or tables here: the summary reads their rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * state.range(1)));
}

BENCHMARK(BM_RenderTables)
    ->ArgsProduct({{0}, {1000, 10000}, {0, 1}})
    ->ArgsProduct({{1}, {300, 3000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The console table, then per shape and options the time per row or table at both sizes
// (medians of the interleaved rounds) and the larger size's over the smaller's.
class Summary : public zvbench::MedianRates {
public:
    void Finalize() override {
        MedianRates::Finalize();
        std::printf("\n%-34s %14s %14s %12s\n", "", "small us/unit", "large us/unit", "large/small");
        const char *shapes[] = {"long table (per row, 1,000 / 10,000 rows)", "small tables (per table, 300 / 3,000)"};
        const char *sizes[][2] = {{"1000", "10000"}, {"300", "3000"}};
        for (int shape = 0; shape < 2; ++shape) {
            std::printf("%s\n", shapes[shape]);
            for (int options = 0; options < 2; ++options) {
                const std::string head = "BM_RenderTables/" + std::to_string(shape) + "/";
                const std::string tail = "/" + std::to_string(options);
                const double small = PerUnit(head + sizes[shape][0] + tail);
                const double large = PerUnit(head + sizes[shape][1] + tail);
                std::printf("  %-32s %14.2f %14.2f %12.2f\n", options ? "ForceParagraphs=No" : "default options",
                            small, large, small > 0 ? large / small : 0.0);
            }
        }
    }

private:
    // Microseconds per unit: the rate is in millions of units a second.
    double PerUnit(const std::string &name) const {
        const double rate = Rate(name);
        return rate > 0 ? 1 / rate : 0;
    }
};

}  // namespace

int main(int argc, char **argv) {
    // Five interleaved rounds of every run, read by their medians.
    Summary summary;
    return zvbench::RunInterleaved(argc, argv, summary);
}
