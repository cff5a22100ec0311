// Item values as the text nsftool shows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zvp/types.h"

namespace nsftool {

// Name of an item type ("TEXT", "COMPOSITE", ...; "TYPE 0x1234" for others).
std::string TypeName(WORD type);
// Item flags as names ("summary,sign"), "-" for none.
std::string FlagNames(WORD flags);
// Name of a note class ("document", "form", ...; hex for others).
std::string ClassName(WORD noteClass);

// The lines that show a value (its bytes after the type word).
std::vector<std::string> FormatValue(WORD type, std::span<const uint8_t> value);
// Composite (rich-text) values: the one place that turns records into lines.
std::vector<std::string> FormatCompositeValue(std::span<const uint8_t> value);

// Text with control characters and bytes outside printable ASCII escaped.
std::string Escape(std::string_view text);

}  // namespace nsftool
