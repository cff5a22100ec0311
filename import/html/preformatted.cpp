// Preformatted text and definition lists of the body walk. A pre becomes a table of one
// cell that holds its text (line breaks kept, monospace face); the table generator walks
// the pre's content into the cell itself. A dl is set off by a line break on each side.
#include <cstdio>
#include <cstring>

#include "import/html/body_walk.h"
#include "import/html/element_slots.h"
#include "import/html/import_context.h"
#include "import/html/record_list.h"
#include "import/html/style_lookup.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/records/record_storage.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/session.h"

namespace {

constexpr WORD kDeepest = 0xFFFF;

// " TableMarginLeft='%4.2f' PABID='%u'" from the paragraph the pre stands in: the nearest
// reference at or before the insertion point and the definition of its id before it.
void AppendParagraphMargin(html_import_context *context, char *out, size_t size) {
    out[0] = '\0';
    record_storage *reference = InsertionPoint(context);
    while (reference && reference->signature != SIG_CD_PABREFERENCE) reference = reference->prev;
    const WORD id = RecordPabId(reference);
    if (!reference || !id) return;
    record_storage *definition = ParagraphDefinition(context, reference);
    if (!definition) return;
    _CDPABDEFEXT d{};
    std::memcpy(&d, definition->data, definition->length < sizeof d ? definition->length : sizeof d);
    std::snprintf(out, size, " TableMarginLeft='%4.2f' PABID='%u'", d.LeftMarginOffset / 1440.0,
                  static_cast<unsigned>(id));
}

// " CellColor='%s'" from the pre's background-color. A value holding a quote would end the
// quoted value early and add pairs of its own, so it is left out.
void AppendCellColour(html_import_context *context, Node *pre, char *out, size_t size) {
    out[0] = '\0';
    HeldStyleValue colour;
    colour.text = FindStyleValue(pre, "background-color", &colour.copied, context->css_rules, context->css_rules_extra);
    if (!colour.text || std::strpbrk(colour.text, "'\"")) return;
    const int n = std::snprintf(out, size, " CellColor='%s'", colour.text);
    if (n < 0 || static_cast<size_t>(n) >= size) out[0] = '\0';  // a pair cut short is no pair
}

}  // namespace

walk_outcome PreformattedBefore(chunk_context *chunk, html_import_context *context, walk_frame *frame) {
    Node *pre = frame->node;
    context->in_preformatted = 1;
    KeepLevelAround(chunk, frame);
    if (!gHtmlElementSlots.generate_sparse_table) {
        // Without the table import the text stays where it stands, still preformatted.
        ReportMissingImporter(context, WALK_MISSING_TABLES, "Table import");
        return WALK_CHILDREN;
    }
    // Too deep for one more table level: the text stays in the flow, as a table's would.
    if (context->table_level < 0 || context->table_level >= IMPORT_TABLE_LEVELS) return WALK_CHILDREN;

    context->table_rows = 1;
    context->table_columns = 1;
    const LONG level = ++context->table_level;
    context->table_saved_pab_ids[level] = ReferenceInForce(chunk);
    ClearTableGrid(context, level);

    char colour[160], margin[64], extra[sizeof colour + sizeof margin];
    AppendCellColour(context, pre, colour, sizeof colour);
    AppendParagraphMargin(context, margin, sizeof margin);
    std::snprintf(extra, sizeof extra, "%s%s", colour, margin);
    char *caller = context->properties;
    char *grown = TableProperties(context, pre, extra);
    if (!grown) {
        ReportImportOutOfMemory(context, __LINE__);
        walk_note_failure(context, 263);
    } else {
        context->properties = grown;
    }
    const WORD depth = frame->depth < kDeepest ? frame->depth + 1 : kDeepest;
    walk_store_status(context, gHtmlElementSlots.generate_sparse_table(1, 1, context, chunk, pre, depth));
    context->properties = caller;
    TavixDeallocatePtr(context->session, grown);

    if (context->table_level > 0) --context->table_level;
    context->skip_children = 1;  // the generator walked the content into the cell
    context->paragraph_text_bytes = 0;
    return WALK_CHILDREN;
}

void PreformattedAfter(chunk_context *chunk, html_import_context *context, walk_frame *frame) {
    context->in_preformatted = 0;
    context->skip_children = 0;
    ReturnToLevelAround(chunk, frame);
    DefinitionTemplate(chunk)->JustifyMode = 0;
    PrimeChangeTemplate(chunk, context, 1);
    if (BlockEndStartsParagraph(frame->node)) WriteParagraphAround(chunk, context, frame);
}

walk_outcome DefinitionListBefore(chunk_context *chunk, html_import_context *context, walk_frame *) {
    walk_store_status(context, WriteLineBreakRun(chunk, context));
    return WALK_CHILDREN;
}

void DefinitionListAfter(chunk_context *chunk, html_import_context *context, walk_frame *) {
    walk_store_status(context, WriteLineBreakRun(chunk, context));
}
