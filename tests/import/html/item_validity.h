// Whether imported rich text is a valid item, read from its records in the text form of
// tools/cddecode (one line per record, with or without its offset): every paragraph
// reference names a definition written earlier in the item, and every begin record has its
// end, in order (constructs, tables and nested tables, hotspots, passthru HTML).
#pragma once

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zvtest {

namespace validity_detail {

// The record's signature name: the first word that is not the offset.
inline std::string SignatureName(const std::string &line, std::string *rest) {
    std::istringstream in(line);
    std::string word;
    while (in >> word)
        if (word.find_first_not_of("0123456789") != std::string::npos) break;
    std::getline(in, *rest);
    return word;
}

// The value of `key=` in a record's fields ("" when absent); a signature's name alone.
inline std::string Field(const std::string &fields, const std::string &key) {
    const size_t at = fields.find(" " + key + "=");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 2;
    const std::string value = fields.substr(from, fields.find(' ', from) - from);
    return value.substr(0, value.find('('));
}

// A hotspot's begin and end records of either kind (0xFFA9 and 0xFFAD, 0xAA and 0xAE) as
// one name: a hotspot of one kind may end with the other's end. The resource hotspots inside
// a link's construct (0xFF74, 0xFF7E) have no end of their own.
inline std::string HotspotAsOne(std::string name) {
    if (name == "V4HOTSPOTBEGIN") return "HOTSPOTBEGIN";
    if (name == "V4HOTSPOTEND") return "HOTSPOTEND";
    return name;
}

// The end a begin record waits for ("" for a record that begins nothing). A construct ends
// with an END of its own signature; a hotspot's construct with the hotspot's end.
inline std::string EndOf(const std::string &name, const std::string &fields) {
    if (name == "BEGIN") {
        const std::string construct = HotspotAsOne(Field(fields, "Signature"));
        return "END " + (construct == "HOTSPOTBEGIN" ? std::string("HOTSPOTEND") : construct);
    }
    if (name == "TABLEBEGIN") return "TABLEEND";
    if (name == "NESTEDTABLEBEGIN") return "NESTEDTABLEEND";
    if (name == "HTMLBEGIN") return "HTMLEND";
    if (HotspotAsOne(name) == "HOTSPOTBEGIN") return "HOTSPOTEND";
    return "";
}

inline bool IsEnd(const std::string &name) {
    return name == "END" || name == "TABLEEND" || name == "NESTEDTABLEEND" || name == "HTMLEND" ||
           HotspotAsOne(name) == "HOTSPOTEND";
}

}  // namespace validity_detail

// What makes the records no valid item, a line each ("" when they are one). `defined` holds
// the ids of definitions written before these records (the paragraph state an operation
// starts from).
inline std::string RichTextFaults(const std::vector<std::string> &lines, std::set<unsigned> defined = {}) {
    using namespace validity_detail;
    std::string faults;
    std::vector<std::string> open;  // the ends awaited, innermost last
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string fields;
        const std::string name = SignatureName(lines[i], &fields);
        const std::string where = "record " + std::to_string(i + 1) + " (" + lines[i].substr(0, 80) + "): ";
        if (name == "PABDEFINITION") {
            defined.insert(static_cast<unsigned>(std::atoi(Field(fields, "PABID").c_str())));
        } else if (name == "PABREFERENCE") {
            const std::string id = Field(fields, "PABID");
            if (!defined.count(static_cast<unsigned>(std::atoi(id.c_str()))))
                faults += where + "refers to definition " + id + ", which no earlier record is\n";
        } else if (const std::string end = EndOf(name, fields); !end.empty()) {
            open.push_back(end);
        } else if (IsEnd(name)) {
            const std::string got = name == "END" ? "END " + HotspotAsOne(Field(fields, "Signature")) : HotspotAsOne(name);
            if (open.empty() || open.back() != got)
                faults += where + "ends " + got + " where " + (open.empty() ? "nothing" : open.back()) + " is open\n";
            else
                open.pop_back();
        }
    }
    for (auto it = open.rbegin(); it != open.rend(); ++it) faults += "no " + *it + " at the end\n";
    return faults;
}

// The same for decoded records as one text, a record a line (EngineTest::Decoded, the
// output of `nsftool show` for one item).
inline std::string RichTextFaults(const std::string &decoded, std::set<unsigned> defined = {}) {
    std::vector<std::string> lines;
    std::istringstream in(decoded);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return RichTextFaults(lines, std::move(defined));
}

}  // namespace zvtest
