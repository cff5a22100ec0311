// Status texts of the database, note and view helpers.
#include "toolkit/session/helper_text.h"

#include <cstdarg>
#include <cstdio>

#include "toolkit/session/session.h"

namespace zvhelpers {

void PostFormatted(const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    TavixPostMessage(text);
}

}  // namespace zvhelpers
