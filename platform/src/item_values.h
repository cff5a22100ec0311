// Reading and writing items of an open note as formula values, through the item calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "formula_value.h"
#include "zvp/types.h"

namespace zvp {

// The value of the first item `name` (after its type word) and its type; false when absent.
bool ItemBytes(NOTEHANDLE hNote, const char *name, WORD *type, std::string *bytes);

// A text, text list, number, number list, time or time list value as a formula value;
// nullopt for other types or a damaged value.
std::optional<formula::Value> DecodeValue(WORD type, const unsigned char *p, size_t len);

// The first item `name` as NSFItemConvertToText gives it, but with entries joined by
// `separator` and without a length limit. *present tells whether the item exists.
std::string ItemTextJoined(NOTEHANDLE hNote, const char *name, std::string_view separator, bool *present);

// Texts of a text or text-list item (empty when absent or of another type).
std::vector<std::string> ItemTexts(NOTEHANDLE hNote, const char *name);

}  // namespace zvp
