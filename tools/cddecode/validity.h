// Whether rich text is a valid item, record by record: what a reader of the item may rely
// on and a writer must not break.
//
//   - every paragraph reference names a paragraph definition written earlier in the item;
//   - begin and end records pair up and nest: a BEGIN and the END of its construct (an END
//     names the construct's opening record, or its closing one: a hotspot's END names the
//     hotspot end), a table begin and its end (the nested forms alike), a hotspot begin and
//     a hotspot end, passthru HTML's begin and end; a table cell stands inside a table of
//     its own form; nothing is left open at the item's end.
//
// An item stored in several values (a long body) is checked across them, in order.
//
//   cddecode::Validity check;
//   check.AddValue(value, length);   // each value of the item, in order
//   EXPECT_EQ(check.Problems(), "");
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "zvp/types.h"

namespace cddecode {

class Validity {
public:
    // A composite item value as item reads return it (the type word, then records).
    void AddValue(const unsigned char *value, size_t length);
    // Records without a type word: canonical, or in the native form of records in memory
    // (their long headers read as written there).
    void AddRecords(const unsigned char *records, size_t length, bool native = false);
    // A definition of that id written before the records given (the paragraph in force where
    // a part of an item begins).
    void AssumeDefined(unsigned pabId) { defined_[pabId & 0xFFFF] = true; }

    // What is wrong, one problem a line, each with the offset of its record counted from the
    // start of the first value ("" when the item is valid). Constructs left open count too.
    std::string Problems() const;

private:
    struct Open {
        unsigned signature;  // the record that opened it
        unsigned construct;  // a BEGIN's construct signature
        size_t offset;
    };
    void Record(unsigned signature, const unsigned char *record, size_t length, size_t offset);
    void Problem(size_t offset, const std::string &what);

    std::vector<bool> defined_ = std::vector<bool>(65536, false);
    std::vector<Open> open_;
    std::string problems_;
    size_t offset_ = 0;  // of the next value's first byte
    int problemCount_ = 0;
};

// The problems of the rich-text item of that name of an open note, all its values in order
// ("" when it is valid; a line saying so when the note has no rich text of that name).
std::string NoteItemProblems(NOTEHANDLE note, const char *name);

}  // namespace cddecode
