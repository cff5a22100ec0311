// Long HTML tables cut into tables a rich-text table can hold: each cut-off part follows the
// table it came from as a copy of the table element (its attributes and column groups), so
// that its columns stay those of the rows above.
#include "import/html/table_limits.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "import/html/table_grid.h"
#include "import/html/table_marks.h"
#include "import/html/tree_queries.h"

namespace {

// The export's tabbed and caption tables are recognised by their rows as a whole.
bool IsExportMarkedTable(html_import_context *context, Node *table) {
    Node *first = table->content;
    return IsTabRow(context, first, nullptr, nullptr) || IsTabInsideRow(context, first, nullptr) ||
           IsCaptionRow(context, first, nullptr, nullptr);
}

// An element with the original's name and attributes, unlinked; with `children`, copies of
// those of its element children that `children` accepts, each with its own element
// children (a colgroup with its cols). NULL when memory runs out.
Node *CopyElement(const Node *original, bool (*children)(const Node *)) {
    Node *copy = NewNode(StartTag, original->element, 0);
    if (!copy) return nullptr;
    copy->tag = original->tag;
    copy->line = original->line;
    copy->column = original->column;
    copy->start = copy->end = original->end;
    bool failed = false;
    for (const AttVal *a = original->attributes; a && !failed; a = a->next)
        failed = a->attribute && !AddAttribute(copy, a->attribute, a->value);
    for (const Node *child = original->content; child && children && !failed; child = child->next) {
        if (!NodeIsElement(child) || !child->element || !children(child)) continue;
        Node *inner = CopyElement(child, [](const Node *) { return true; });
        failed = !inner;
        InsertNodeAtEnd(copy, inner);
    }
    if (!failed) return copy;
    FreeNode(copy);
    return nullptr;
}

bool IsColumnGroup(const Node *n) { return IsElementNamed(n, "colgroup") || IsElementNamed(n, "col"); }

// The table element without its rows: its attributes and its column groups.
Node *ContinuationOf(const Node *table) { return CopyElement(table, &IsColumnGroup); }

// Row spans of the rows from `first` up to `end` (not included) end within those rows.
void EndSpansAt(Node *first, const Node *end, int rows) {
    int index = 0;
    for (Node *row = first; row && row != end; row = row->next) {
        if (!IsElementNamed(row, "tr")) continue;
        const int room = rows - index++;
        for (Node *cell = row->content; cell; cell = cell->next) {
            if (!IsElementNamed(cell, "td") && !IsElementNamed(cell, "th")) continue;
            const char *span = FindAttrValuePtr(cell, "rowspan");
            if (!span || std::atol(span) <= room) continue;
            char text[16];
            std::snprintf(text, sizeof text, "%d", room);
            SetAttribute(cell, "rowspan", text);
        }
    }
}

// The rows at which the table is cut: each starts a part of at most TABLE_MAX_ROWS rows.
std::vector<Node *> Cuts(Node *table) {
    std::vector<Node *> cuts;
    int rows = 0, counted = 0, pending = 0;
    for (Node *row = table->content; row; row = row->next) {
        if (!IsElementNamed(row, "tr")) continue;
        int weight = RowsOfRow(row, &pending, nullptr);
        if (rows == TABLE_MAX_ROWS || counted + weight > TABLE_MAX_ROWS) {
            cuts.push_back(row);
            rows = counted = pending = 0;
            weight = RowsOfRow(row, &pending, nullptr);
        }
        ++rows;
        counted += weight;
    }
    return cuts;
}

void SplitTable(html_import_context *context, Node *table) {
    if (!table->content || IsExportMarkedTable(context, table)) return;
    const std::vector<Node *> cuts = Cuts(table);
    if (cuts.empty()) return;
    // Each part's spans end within it while the rows still stand together; then the parts
    // after the first move into tables of their own, in order.
    Node *from = table->content;
    for (Node *cut : cuts) {
        int rows = 0;
        for (Node *row = from; row != cut; row = row->next)
            if (IsElementNamed(row, "tr")) ++rows;
        EndSpansAt(from, cut, rows);
        from = cut;
    }
    // The parts' table element is made once, before any row moves: a copy of the table
    // with all its rows still in it would pass over every row for every part.
    Node *pattern = ContinuationOf(table);
    if (!pattern) return;
    Node *part = table;
    for (size_t k = 0; k < cuts.size(); ++k) {
        Node *next = CopyElement(pattern, &IsColumnGroup);
        if (!next) break;
        InsertNodeAfter(part, next);
        const Node *end = k + 1 < cuts.size() ? cuts[k + 1] : nullptr;
        for (Node *row = cuts[k]; row != end;) {
            Node *after = row->next;
            InsertNodeAtEnd(next, RemoveNode(row));
            row = after;
        }
        part = next;
    }
    FreeNode(pattern);
}

}  // namespace

void SplitLongTables(html_import_context *context, Node *top) {
    if (!context || !top) return;
    for (Node *n = top; n; n = NextNodeBelow(top, n, 0))
        if (n->type == StartTag && IsElementNamed(n, "table")) SplitTable(context, n);
}
