// Tables written into the import's record list the way the body walk writes them: the
// table's options appended to the property string, the skeleton written, each cell
// formatted and given its text, the table's end. Records are read back by signature and
// by the byte offsets of the native records.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "import/html/import_services.h"
#include "import/html/record_list.h"
#include "import/html/table_cells.h"
#include "import/html/table_records.h"
#include "table_fixture.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/session/properties.h"

class TableRecordsTest : public TableImportTest {
protected:
    void SetUp() override {
        TableImportTest::SetUp();
        RouteWriterToImport(&ctx->writer, import);
        global_adjustable_table = 0;
    }
    void TearDown() override {
        global_adjustable_table = 0;
        gImportRecordFailures = 0;
        TableImportTest::TearDown();
    }

    // The walk's table options: the cell-border text, and CellBorder= from the border
    // attribute unless the caller's string holds one.
    void AppendTableOptions(Node *element) {
        char cellText[1024] = "";
        CalculateCellBorderSettingFromHTML(import, element, cellText, sizeof cellText);
        char *p = import->properties;
        const size_t used = std::strlen(p);
        if (const char *border = FindAttrValuePtr(element, "border")) {
            char value[64] = "";
            if (!ExtractProperty_s(p, "CellBorder=", value, sizeof value - 1)) {
                const char c = border[0] ? border[0] : '1';
                std::snprintf(p + used, sizeof props_ - used, " CellBorder='%c%c%c%c' %s", c, c, c, c, cellText);
            } else {
                std::snprintf(p + used, sizeof props_ - used, " %s %s", value, cellText);
            }
        } else {
            std::snprintf(p + used, sizeof props_ - used, " %s", cellText);
        }
    }

    // Writes the table (or pre element) at one level deeper, formats its cells and gives each
    // its text, and ends it, as the walk does. With `format` clear the cells keep their
    // skeleton records. The status of the skeleton's writing is returned.
    STATUS ImportTable(Node *table, bool format = true, bool options = true) {
        global_adjustable_table = 0;
        Node *first = table->content;
        if (IsElementNamed(first, "colgroup") && first->next) first = first->next;
        BYTE rows = 1, columns = 1;
        if (!IsElementNamed(table, "pre")) CountParsedRowsAndColumns(import, first, &rows, &columns);
        EnterTable(table);
        const size_t mark = std::strlen(import->properties);
        if (options) AppendTableOptions(table);
        const STATUS status = GenerateSparseTable(columns, rows, import, ctx.get(), table, 1);
        import->properties[mark] = '\0';
        import->insert_after = import->last_record;
        if (format) {
            for (Node *n = table->content; n; n = NextNodeBelow(table, n, IsCell(n) || IsElementNamed(n, "table"))) {
                if (!IsCell(n)) continue;
                if (IsCellOfMarkerRow(import, n)) continue;
                FormatHTMLTableCell(ctx.get(), import, n);
                const std::string text = CellText(n);
                if (!text.empty()) GenerateCDTextToRec(text.c_str(), static_cast<DWORD>(text.size()), nullptr, import);
            }
        }
        const LONG level = import->table_level;
        if (import->table_resume_records[level]) import->insert_after = import->table_resume_records[level];
        import->table_resume_records[level] = nullptr;
        if (--import->table_level <= 0) import->insert_after = nullptr;
        return status;
    }
    static bool IsCell(Node *n) { return IsElementNamed(n, "td") || IsElementNamed(n, "th"); }
    std::string CellText(Node *cell) {
        std::string text;
        for (Node *n = cell->content; n; n = NextNodeBelow(cell, n, 0))
            if (NodeIsText(n)) text += Text(n);
        return text;
    }

    // The import's records.
    std::vector<record_storage *> Records() const {
        std::vector<record_storage *> all;
        for (record_storage *r = import->record_head; r; r = r->next) all.push_back(r);
        return all;
    }
    std::vector<record_storage *> Of(WORD signature) const {
        std::vector<record_storage *> all;
        for (record_storage *r = import->record_head; r; r = r->next)
            if (r->signature == signature) all.push_back(r);
        return all;
    }
    // The records as a line of names.
    static std::string Name(WORD s) {
        switch (s) {
            case 0x81: return "PARAGRAPH";
            case 0x83: return "PABREF";
            case 0xDD: return "BEGIN";
            case 0xDE: return "END";
            case 0xFFFB: return "PRETABLE";
            case 0xFFFC: return "BORDERINFO";
            case 0xFF5C: return "DATAEXT";
            case 0xA3: return "TABLEBEGIN";
            case 0xA4: return "CELL";
            case 0xA5: return "TABLEEND";
            case 0xCF: return "NTABLEBEGIN";
            case 0xD0: return "NCELL";
            case 0xD1: return "NTABLEEND";
            case 0xFF82: return "PABDEF";
            case 0xFF85: return "TEXT";
            case 0xD3: return "COLOR";
            case 87: return "CELLDATA";
            case 0xFFE3: return "LABEL";
            case 0xFF78: return "IMAGEREF";
            case 0xFF7B: return "IDNAME";
            default: {
                char hex[16];
                std::snprintf(hex, sizeof hex, "0x%X", s);
                return hex;
            }
        }
    }
    std::string Shape(record_storage *from = nullptr, record_storage *to = nullptr) const {
        std::string line;
        for (record_storage *r = from ? from : import->record_head; r; r = r->next) {
            if (!line.empty()) line += ' ';
            line += Name(r->signature);
            if (r == to) break;
        }
        return line;
    }
    static WORD W(const record_storage *r, int at) {
        WORD v;
        std::memcpy(&v, r->data + at, 2);
        return v;
    }
    static DWORD D(const record_storage *r, int at) {
        DWORD v;
        std::memcpy(&v, r->data + at, 4);
        return v;
    }
    // The cell record at a grid position (outermost table unless nested), or NULL.
    record_storage *CellAt(int row, int column, bool nested = false) const {
        for (record_storage *r : Of(nested ? 0xD0 : 0xA4))
            if (r->data[2] == row && r->data[3] == column) return r;
        return nullptr;
    }
    // The records of a cell: from its cell record to the next cell or table end.
    std::string CellShape(const record_storage *cell) const {
        std::string line;
        for (record_storage *r = cell->next; r && r->signature != 0xA4 && r->signature != 0xA5; r = r->next)
            line += (line.empty() ? "" : " ") + Name(r->signature);
        return line;
    }
    std::string TextOf(const record_storage *r) const {
        return r->length > 8 ? std::string(reinterpret_cast<const char *>(r->data) + 8, r->length - 8) : "";
    }

    // Loads and processes the document and runs the check on its body, the caller's
    // properties in a buffer with room for the table options.
    void Run(const std::string &html, const std::function<void(Node *)> &check, const char *properties = "") {
        std::snprintf(props_, sizeof props_, "%s", properties);
        Walk(html, [&](Node *body) {
            import->properties = props_;
            check(body);
        });
    }

private:
    char props_[4096] = "";
};
