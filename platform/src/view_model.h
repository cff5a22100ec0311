// Views inside the layer: the parsed "$ViewFormat", and an open collection as a flat
// list of rows in display order, each with its tumbler path.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "formula_ast.h"
#include "formula_value.h"
#include "zvp/types.h"
#include "zvp/view.h"

namespace zvp::view {

// VIEW_COLUMN_FORMAT.Flags1 bits and VIEW_TABLE_FORMAT.Flags bits the layer acts on.
constexpr WORD kColumnSorted = 0x0001;
constexpr WORD kColumnCategory = 0x0002;
constexpr WORD kColumnDescending = 0x0004;
constexpr WORD kTableShowResponses = 0x0001;

struct Column {
    WORD flags = 0;
    std::string itemName;
    std::string title;
    std::shared_ptr<const formula::Program> formula;  // null: the column shows `itemName`
    bool sorted() const { return flags & kColumnSorted; }
};

struct ViewFormat {
    bool showResponses = false;
    std::vector<Column> columns;
};

// Parses a "$ViewFormat" value given after its type word (canonical, packed).
// A damaged or unsupported value gives ERR_BAD_VALUE.
STATUS ParseViewFormat(const unsigned char *value, size_t len, ViewFormat *out);

struct Row {
    NOTEID id = 0;      // NOTEID_CATEGORY for a category row
    UNID unid{};        // all zero for a category row
    WORD indent = 0;    // response depth
    bool keyed = false; // a top-level document row (the rows NIFFindByName looks at)
    std::vector<DWORD> path;                 // tumbler, 1-based per level
    std::vector<formula::Value> keys;        // values of the sorted columns (keyed rows)
};

struct Collection {
    std::mutex lock;
    DBHANDLE viewDb = 0;
    DBHANDLE dataDb = 0;
    NOTEID viewId = 0;
    bool design = false;  // the design collection
    std::vector<Row> rows;
};

// Computes the rows of a collection from its database; 0 or a status.
STATUS ComputeRows(Collection &c);

// The open collection behind a handle (nullptr when there is none).
std::shared_ptr<Collection> FindCollection(HCOLLECTION h);

// Entries per NIFReadEntries call (the test hook lowers it).
DWORD ReadPageSize();

}  // namespace zvp::view
