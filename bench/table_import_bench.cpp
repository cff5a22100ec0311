// Imported tables of 20 x 10 and 200 x 10 short text cells: the table's skeleton written,
// then every cell located, formatted and given its text, as the body walk does, over a tree
// the in-memory loader parsed once. Each table's bytes are also copied with memcpy in the
// same run. The summary gives the time per cell of both tables and the larger one's over
// the smaller one's: placing a cell must not walk the whole table's records.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "import_records.h"
#include "html_documents.h"
#include "import/html/html_loaders.h"
#include "import/html/import_context.h"
#include "import/html/record_list.h"
#include "import/html/table_cells.h"
#include "import/html/table_grid.h"
#include "import/html/table_records.h"
#include "import/html/tree_queries.h"
#include "scratch_data_dir.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/records/record_storage.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/session.h"

namespace {

constexpr int kColumns = 10;

std::string TableHtml(int rows) {
    std::string html = "<html><body><table border=\"1\">";
    for (int r = 0; r < rows; ++r) {
        html += "<tr>";
        for (int c = 0; c < kColumns; ++c) html += "<td>r" + std::to_string(r) + "c" + std::to_string(c) + "</td>";
        html += "</tr>";
    }
    return html + "</table></body></html>";
}

void TableImport(benchmark::State &state) {
    const int rows = static_cast<int>(state.range(0));
    const std::string html = TableHtml(rows);
    auto *context = static_cast<html_import_context *>(std::calloc(1, sizeof(html_import_context)));
    context->session = zvbench::ProductSession();
    auto chunk = std::make_unique<chunk_context>();
    chunk->session = zvbench::ProductSession();
    RouteWriterToImport(&chunk->writer, context);
    if (LoadAndParseHTMLInline(html.data(), static_cast<DWORD>(html.size()), "indent", context, nullptr))
        state.SkipWithError("load failed");
    Node *table = FindTagRecursively(context->document, "table", nullptr, nullptr, nullptr);
    std::vector<std::pair<Node *, std::string>> cells;
    for (Node *n = table; n; n = NextNodeBelow(table, n, 0)) {
        if (!IsElementNamed(n, "td")) continue;
        DWORD length = 0;
        const char *text = NodeText(context->lexer, n->content, &length);
        cells.push_back({n, std::string(text ? text : "", length)});
    }
    char properties[256] = " CellBorder='1111'";
    context->properties = properties;
    for (auto _ : state) {
        table->record = nullptr;
        BYTE counted = 0, columns = 0;
        CountParsedRowsAndColumns(context, table->content, &counted, &columns);
        context->table_level = 1;
        std::memset(&context->table_grid[0], 0, sizeof(import_table_grid));
        CheckParsedRowsAndColumnsForSpans(context, table->content);
        GenerateSparseTable(columns, counted, context, chunk.get(), table, 1);
        context->insert_after = context->last_record;
        for (const auto &[cell, text] : cells) {
            FormatHTMLTableCell(chunk.get(), context, cell);
            GenerateCDTextToRec(text.data(), static_cast<DWORD>(text.size()), nullptr, context);
        }
        context->table_level = 0;
        context->insert_after = nullptr;
        zvbench::FreeImportRecords(context);
    }
    FreeImportDocument(context);
    TavixDeallocatePtr(context->session, context->doclink_text);
    std::free(context);
    DeInitLumbrix();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * cells.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

// The same bytes copied, for scale.
void Memcpy(benchmark::State &state) {
    const std::string html = TableHtml(static_cast<int>(state.range(0)));
    std::vector<char> to(html.size());
    for (auto _ : state) {
        std::memcpy(to.data(), html.data(), html.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

BENCHMARK(TableImport)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(Memcpy)->Arg(20)->Arg(200);

class Summary : public zvbench::MedianRates {
public:
    void Finalize() override {
        MedianRates::Finalize();
        const double small = Rate("TableImport/20"), large = Rate("TableImport/200");
        if (small <= 0 || large <= 0) return;
        // The same cells per byte in both tables, give or take the numbers' digits: MB/s
        // stands for cells per second.
        std::printf("\ntable import MB/s: 20 rows %.1f, 200 rows %.1f (memcpy %.0f, %.0f); time per cell, 200 rows "
                    "over 20 rows: %.2f\n",
                    small, large, Rate("Memcpy/20"), Rate("Memcpy/200"), small / large);
    }
};

}  // namespace

int main(int argc, char **argv) {
    Summary summary;
    return zvbench::RunInterleaved(argc, argv, summary);
}
