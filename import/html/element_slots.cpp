// The table of element-import operations the import core calls, with the stand-ins of the
// entries the element import has not filled yet.
#include "import/html/element_slots.h"

#include <cstring>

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

void NoCellBorderSetting(html_import_context *, Node *, char *, size_t) {}

STATUS GenerateSparseTableSlot(BYTE columns, BYTE rows, html_import_context *context, chunk_context *chunk,
                               Node *element, WORD depth) {
    return GenerateSparseTable(columns, rows, context, chunk, element, depth);
}
void CellBorderSettingSlot(html_import_context *context, Node *element, char *output, size_t size) {
    CalculateCellBorderSettingFromHTML(context, element, output, size);
}

namespace {

bool Blank(char c) { return c == ' ' || c == '\n' || c == '\r'; }

// Copies as much of the text as the output holds with its NUL; returns the length.
WORD CopyCut(const char *text, size_t length, char *output, WORD size) {
    if (!output || size == 0) return 0;
    if (length > static_cast<size_t>(size - 1)) length = size - 1;
    if (length) std::memcpy(output, text, length);
    output[length] = '\0';
    return static_cast<WORD>(length);
}

}  // namespace

WORD CopyTextNodeBytes(html_import_context *context, Node *node, char *output, WORD size, const char *dflt, int trim,
                       WORD skip) {
    if (!dflt) dflt = "";
    DWORD length = 0;
    const char *text = context && NodeIsText(node) ? NodeText(context->lexer, node, &length) : nullptr;
    if (text) {
        if (skip && skip < length) {
            text += skip;
            length -= skip;
        }
        if (trim) {
            while (length && Blank(text[0])) ++text, --length;
            while (length && Blank(text[length - 1])) --length;
        }
    }
    if (!text || length == 0) return CopyCut(dflt, std::strlen(dflt), output, size);
    return CopyCut(text, length, output, size);
}
