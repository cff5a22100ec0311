// The import context: a plain structure that zero-filling makes ready, with its fields in
// their declared order (the item interface keeps one in a session cache segment, and the
// passthru marking reads it by its first field).
#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>
#include <vector>

#include "import/html/import_context.h"
#include "import/html/parser.h"
#include "parse_fixture.h"

TEST(ImportContext, PlainStructureInDeclaredOrder) {
    static_assert(std::is_trivial_v<html_import_context>, "zero-fillable");
    static_assert(std::is_standard_layout_v<html_import_context>, "laid out in declared order");
    EXPECT_EQ(offsetof(html_import_context, session), 0u);
    const std::vector<size_t> order = {
        offsetof(html_import_context, lexer),           offsetof(html_import_context, document),
        offsetof(html_import_context, insert_after),    offsetof(html_import_context, csid),
        offsetof(html_import_context, link_icon_state), offsetof(html_import_context, properties),
        offsetof(html_import_context, status),          offsetof(html_import_context, paper_color_number),
        offsetof(html_import_context, table_grid),      offsetof(html_import_context, table_resume_records),
        offsetof(html_import_context, base_path),       offsetof(html_import_context, font_color_text),
        offsetof(html_import_context, resource_db),     offsetof(html_import_context, xsp_source_db),
        offsetof(html_import_context, xsp_exclude),     offsetof(html_import_context, css_rules),
        offsetof(html_import_context, pixel_multiplier), offsetof(html_import_context, pt_factor),
        offsetof(html_import_context, link_id_text),    offsetof(html_import_context, passthru_start),
        offsetof(html_import_context, passthru_end),    offsetof(html_import_context, cell_color_record),
        offsetof(html_import_context, body_source),
    };
    for (size_t i = 1; i < order.size(); ++i) EXPECT_LT(order[i - 1], order[i]) << i;
    // Nine levels of a 256 by 64 grid: two span counts of a byte and a flag word per cell.
    EXPECT_EQ(sizeof(import_table_grid), 256u * 64u * 4u);
    EXPECT_GT(sizeof(html_import_context), 9 * sizeof(import_table_grid));
}

TEST(ImportContext, TheParseBelongsToTheContextUntilFreed) {
    static html_import_context context;  // large: not on the stack
    context = html_import_context{};
    InitLumbrix(1);
    StreamIn *in = OpenInputFromText("<p>x</p>", 0);
    context.lexer = NewLexer(in);
    context.document = ParseDocument(context.lexer);
    FreeInputStream(in);
    ASSERT_NE(context.document, nullptr);
    EXPECT_EQ(context.lexer->in, nullptr);  // the stream is gone, the lexer knows it
    FreeImportDocument(&context);
    FreeImportDocument(nullptr);
    EXPECT_EQ(context.document, nullptr);
    EXPECT_EQ(context.lexer, nullptr);
}
