// The "$Flags" pattern language of the design look-ups (see zvp/design.h).
#pragma once

#include <string_view>

namespace zvp {

// True when the flag characters `flags` satisfy `pattern`.
bool FlagsMatch(std::string_view flags, std::string_view pattern);

}  // namespace zvp
