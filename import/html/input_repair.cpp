// The repair of the prepared input before the parser library reads it: the scan's edits
// (input_scan.cpp) are made in one pass into a new block, and the edited input is scanned
// again for its nesting and lines.
#include <cstring>

#include "import/html/parse_input.h"
#include "import/html/parser.h"
#include "import/html/parser_memory.h"
#include "zvp/addin.h"

// Releases the four arrays a scan owns and clears the rest, counts included. ScanParseInput
// overwrites the struct without freeing it, so a scan that is used again has to pass through here
// first.
void FreeParseScan(parse_scan *scan) {
    ParserFree(scan->line_starts);
    ParserFree(scan->edits);
    ParserFree(scan->inserts);
    ParserFree(scan->column_marks);
    *scan = parse_scan{};
}

void RepairParseInput(parse_input *input, BOOL xml, parse_scan *scan) {
    // Input nested too deep is refused as it stands.
    if (scan->edit_count == 0 || scan->too_deep) return;
    // The counts are logged here because FreeParseScan zeroes them further down.
    if (scan->attributes_dropped)
        AddInLogMessageText("HTML import: %lu attributes past the %d an element keeps were dropped", 0,
                            static_cast<unsigned long>(scan->attributes_dropped), PARSE_MAX_ATTRIBUTES);
    if (scan->long_names_dropped)
        AddInLogMessageText("HTML import: %lu attributes named longer than %d bytes were dropped", 0,
                            static_cast<unsigned long>(scan->long_names_dropped), PARSE_MAX_ATTRIBUTE_NAME);
    if (scan->fonts_dropped)
        AddInLogMessageText("HTML import: %lu font elements past the %d open at once were dropped", 0,
                            static_cast<unsigned long>(scan->fonts_dropped), PARSE_MAX_OPEN_FONTS);
    if (scan->fonts_ended)
        AddInLogMessageText("HTML import: %lu font elements were ended early to keep %d open at once", 0,
                            static_cast<unsigned long>(scan->fonts_ended), PARSE_MAX_OPEN_FONTS);
    if (scan->fonts_unneeded)
        AddInLogMessageText("HTML import: %lu font elements open across blocks that add nothing to the fonts "
                            "open were dropped",
                            0, static_cast<unsigned long>(scan->fonts_unneeded));
    size_t length = input->length;
    // For example, 100 bytes with one edit removing 7 and another inserting 5 go 100, 93, 98, and
    // the block takes 99 with its NUL.
    for (DWORD i = 0; i < scan->edit_count; ++i) length = length - scan->edits[i].length + scan->edits[i].insert_length;
    char *data = static_cast<char *>(ParserAlloc(length + 1));
    size_t from = 0, kept = 0;
    // Relies on edits that are in input order and do not overlap: edit.at - from is unsigned and
    // would wrap for an edit starting before the last one's end.
    for (DWORD i = 0; i < scan->edit_count; ++i) {
        const source_edit &edit = scan->edits[i];
        std::memcpy(data + kept, input->data + from, edit.at - from);
        kept += edit.at - from;
        // A pure removal inserts nothing, and inserts may then still be null, which memcpy must
        // not be given.
        if (edit.insert_length) std::memcpy(data + kept, scan->inserts + edit.insert_at, edit.insert_length);
        kept += edit.insert_length;
        from = edit.at + edit.length;
    }
    // The tail after the last edit.
    std::memcpy(data + kept, input->data + from, input->length - from);
    kept += input->length - from;
    data[kept] = '\0';
    ParserFree(input->data);
    input->data = data;
    input->length = kept;
    input->capacity = kept + 1;
    // The old line starts and edit offsets refer to the replaced bytes. Edits the new scan notes
    // are not applied here.
    FreeParseScan(scan);
    ScanParseInput(input, xml, scan);
}
