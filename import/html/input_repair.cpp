// The repair of the prepared input before the parser library reads it: the stretches the
// scan found the library would parse for ever (input_scan.cpp) are cut out, the rest moves
// up in one pass, and the shortened input is scanned again for its nesting and lines.
#include <cstring>

#include "import/html/parse_input.h"
#include "import/html/parser_memory.h"

void FreeParseScan(parse_scan *scan) {
    ParserFree(scan->line_starts);
    ParserFree(scan->looping_ends);
    ParserFree(scan->column_marks);
    *scan = parse_scan{};
}

void RepairLoopingShapes(parse_input *input, BOOL xml, parse_scan *scan) {
    if (scan->looping_end_count == 0) return;
    char *data = input->data;
    size_t kept = scan->looping_ends[0].at;  // bytes before the first cut stay in place
    for (DWORD i = 0; i < scan->looping_end_count; ++i) {
        const source_range &cut = scan->looping_ends[i];
        const size_t from = cut.at + cut.length;
        const size_t to = i + 1 < scan->looping_end_count ? scan->looping_ends[i + 1].at : input->length;
        std::memmove(data + kept, data + from, to - from);
        kept += to - from;
    }
    input->length = kept;
    data[kept] = '\0';
    FreeParseScan(scan);
    ScanParseInput(input, xml, scan);
}
