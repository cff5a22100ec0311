// Text form of rich text: one line per CD record, the project's golden format for
// rich-text tests and the output of `nsftool show`.
//
// A line is: the record's offset in the value (5 digits), its signature name and number,
// "len=" and its stored length, then its decoded fields as Name=value, for example
//   00002 PABREFERENCE 0x83 len=4 PABID=1
//   00006 TEXT 0xFF85 len=13 FontID=face1/bold/10pt/color0 text="Hello"
// FONTIDs read face/attributes/size/colour, COLOR_VALUEs #rrggbb (with their flags when
// other than plain RGB), texts are quoted with C escapes, reserved fields are shown only
// when not zero, and bytes that follow the fixed part are decoded where the record says
// what they are (texts, font faces, resource references) and shown as hex otherwise.
// A record of unknown signature shows its body in hex. A record whose length is below
// its header size or runs past the end of the value gives one line with "ERROR" and
// ends the decoding; nothing is read outside the given bytes.
#pragma once

#include <cstddef>
#include <string>

namespace cddecode {

// A composite item value as item reads return it: the type word (TYPE_COMPOSITE), then
// canonical records. Offsets count from the start of the value, so the first record is
// at 2. A value of another type gives one ERROR line.
std::string DecodeCompositeValue(const unsigned char *value, size_t length);

// Canonical records without a type word (a CD file's records, a part of a value);
// offsets are printed from `baseOffset`.
std::string DecodeCompositeRecords(const unsigned char *records, size_t length, size_t baseOffset = 0);

}  // namespace cddecode
