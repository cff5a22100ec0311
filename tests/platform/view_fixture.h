// Builders for view design items in tests: "$ViewFormat" values and compiled formulas.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "zvp/formula.h"
#include "zvp/memory.h"
#include "zvp/status.h"

namespace zvtest {

// Compiled bytes of a formula (empty for an empty text).
inline std::string Compiled(const std::string &text) {
    FORMULAHANDLE h = 0;
    WORD len = 0;
    if (NSFFormulaCompile(nullptr, 0, text.data(), static_cast<WORD>(text.size()), &h, &len, nullptr, nullptr,
                          nullptr, nullptr, nullptr) != NOERROR)
        return std::string();
    std::string out(static_cast<const char *>(OSLockObject(h)), len);
    OSMemFree(h);
    return out;
}

struct ColumnSpec {
    std::string itemName;
    std::string formula;  // source text; empty: the column shows itemName
    WORD flags1 = 0;      // 0x1 sorted, 0x2 categorised, 0x4 descending
    std::string title = "Column";
};

inline void PutWord(std::string &s, WORD w) { s.append(reinterpret_cast<const char *>(&w), 2); }

// A "$ViewFormat" value without its type word: header, table format, column formats, texts.
inline std::string ViewFormatBytes(const std::vector<ColumnSpec> &cols, WORD tableFlags = 0) {
    std::string out;
    out.push_back(1);  // version
    out.push_back(0);  // table style
    PutWord(out, static_cast<WORD>(cols.size()));
    PutWord(out, 0);
    PutWord(out, tableFlags);
    PutWord(out, 0);
    std::vector<std::string> formulas;
    for (const ColumnSpec &c : cols) {
        formulas.push_back(c.formula.empty() ? std::string() : Compiled(c.formula));
        std::string f(32, '\0');
        WORD v[6] = {0, c.flags1, static_cast<WORD>(c.itemName.size()), static_cast<WORD>(c.title.size()),
                     static_cast<WORD>(formulas.back().size()), 0};
        std::memcpy(f.data(), v, sizeof v);
        WORD width = 20;
        std::memcpy(f.data() + 12, &width, 2);
        out += f;
    }
    for (size_t i = 0; i < cols.size(); ++i) out += cols[i].itemName + cols[i].title + formulas[i];
    return out;
}

}  // namespace zvtest
