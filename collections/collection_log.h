// Messages of collection operations: posted to the toolkit's message sink, which discards
// them, and written to the server log, where the status's text follows the message.
#pragma once

#include "toolkit/session/session.h"
#include "zvp/addin.h"

namespace zvcollections {

inline void PostAndLog(const char *text, STATUS status = 0) {
    TavixPostMessage(text);
    AddInLogMessageText("%s", status, text);
}

}  // namespace zvcollections
