// Header values made safe to place inside one header line.
#include "render/mime/header_values.h"

#include <algorithm>

#include "toolkit/session/byte_scan.h"

void ReplaceLineBreaks(char *text, size_t length) {
    if (!text) return;
    // The line breaks are found a block at a time, and only they are rewritten.
    auto *bytes = reinterpret_cast<BYTE *>(text);
    for (size_t at = 0; at < length; at += bytescan::kBlock) {
        const size_t n = std::min(length - at, bytescan::kBlock);
        for (uint64_t hits = bytescan::Find<'\r', '\n'>(bytes + at, n); hits; hits &= hits - 1)
            bytes[at + bytescan::First(hits)] = ' ';
    }
}
