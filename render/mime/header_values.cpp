// Header values made safe to place inside one header line.
#include "render/mime/header_values.h"

void ReplaceLineBreaks(char *text, size_t length) {
    if (!text) return;
    for (size_t i = 0; i < length; ++i)
        if (text[i] == '\r' || text[i] == '\n') text[i] = ' ';
}
