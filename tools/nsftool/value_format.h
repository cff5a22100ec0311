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
// Text that should be UTF-8 (command-line names, MIME headers and text bodies) as a
// terminal shows it: whole UTF-8 characters kept, other bytes and control characters
// escaped.
std::string EscapeKeepingUtf8(std::string_view text);
// Stored text (the platform's character set) as UTF-8, escaped as EscapeKeepingUtf8 does.
std::string ShowText(std::string_view lmbcs);
// Lines of a MIME part item: its kind, boundary and header lines, then its body as text
// lines when it is text, else as hex.
std::vector<std::string> FormatMimePart(std::span<const uint8_t> value);

}  // namespace nsftool
