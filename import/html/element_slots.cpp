// The table of element-import operations the import core calls.
#include "import/html/element_slots.h"

#include "import/html/border_settings.h"
#include "import/html/image_import.h"
#include "import/html/import_context.h"
#include "import/html/input_import.h"
#include "import/html/link_import.h"
#include "import/html/table_grid.h"
#include "import/html/table_cells.h"
#include "import/html/table_marks.h"
#include "import/html/table_records.h"
#include "import/html/text_node_copy.h"

// The entries are matched to the members of html_element_slots by position. Several members have
// the same signature, such as the link, graphic and input importers or the tab row and caption row
// tests, so swapping two of those compiles without complaint and calls the wrong one.
html_element_slots gHtmlElementSlots = {
    &CopyTranslatedTextNode,
    &ImportHTMLHotspot,
    &ImportHTMLGraphic,
    &GenerateSparseTableSlot,
    &CountParsedRowsAndColumns,
    &CheckParsedRowsAndColumnsForSpans,
    &IsTableRepresentingTab,
    &IsTabRow,
    &CellBorderSettingSlot,
    &CalculateBorderSettingFromHTML,
    &ImportHTMLInput,
    &IsCaptionRow,
    &FormatHTMLTableCell,
};

// Forwards its arguments unchanged and hands back the status; it exists to give the table a
// function of exactly the entry's type.
STATUS GenerateSparseTableSlot(BYTE columns, BYTE rows, html_import_context *context, chunk_context *chunk,
                               Node *element, WORD depth) {
    return GenerateSparseTable(columns, rows, context, chunk, element, depth);
}
void CellBorderSettingSlot(html_import_context *context, Node *element, char *output, size_t size) {
    CalculateCellBorderSettingFromHTML(context, element, output, size);
}
