// Note items as header lines of an exported message.
#include "render/mime/note_item_headers.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "render/mime/header_values.h"
#include "toolkit/session/charsets.h"
#include "toolkit/session/helper_text.h"
#include "zvp/item.h"
#include "zvp/status.h"

namespace {

using zvhelpers::EqualsNoCase;

constexpr WORD kNameBuffer = 257;   // an item name of at most 256 bytes
constexpr WORD kValueBuffer = 201;  // an item's text: at most 200 bytes
// A longer "X_" name is cut to 64 bytes in its header.
constexpr size_t kHeaderNameMax = 64;

// Compared as whole names without regard to case, so "Received" does not cover "Received_SPF",
// which needs its own entry.
constexpr std::string_view kLeftOut[] = {"From",    "SendTo",       "CopyTo",   "BlindCopyTo",
                                         "Subject", "ReceivedDate", "Received", "Received_SPF"};

bool Written(WORD type) {
    switch (type) {
        case TYPE_NUMBER:
        case TYPE_NUMBER_RANGE:
        case TYPE_TIME:
        case TYPE_TIME_RANGE:
        case TYPE_TEXT:
        case TYPE_TEXT_LIST:
        case TYPE_RFC822_TEXT: return true;
        default: return false;
    }
}

// An LMBCS text on one line, in UTF-8.
std::string LineText(char *text, size_t length) {
    // Breaks are replaced in place while the text is still LMBCS. One left in would end the header
    // line and turn the rest of the value into a line of its own.
    ReplaceLmbcsLineBreaks(text, length);
    return ConvertFromLMBCSText(std::string_view(text, length), 171);
}

bool LeftOut(std::string_view name) {
    return std::any_of(std::begin(kLeftOut), std::end(kLeftOut),
                       [&](std::string_view n) { return EqualsNoCase(name, n); });
}

}  // namespace

STATUS DumpFieldsRoutineToMIME(NOTEHANDLE note, const char *itemName, WORD itemType, WORD itemFlags, FILE *file) {
    if (!itemName || !file || !Written(itemType)) return NOERROR;
    char buffer[kNameBuffer];
    zvhelpers::CopyBounded(buffer, sizeof buffer, itemName);
    const std::string name = LineText(buffer, std::strlen(buffer));
    const bool ownHeader = zvhelpers::StartsWithNoCase(name, "X_");
    if (!ownHeader && LeftOut(name)) return NOERROR;

    char text[kValueBuffer];
    WORD length = NSFItemConvertToText(note, itemName, text, sizeof text, ',');
    // A reported length beyond the buffer is held to 200, so the view handed on stays inside text.
    const std::string value = LineText(text, std::min<size_t>(length, sizeof text - 1));

    if (ownHeader) {
        char header[kHeaderNameMax + 1];
        zvhelpers::CopyBounded(header, sizeof header, name.c_str());
        // Every underscore changes, not just the one after the X: "X_Unit_Cost" becomes
        // "X-Unit-Cost".
        std::replace(header, header + std::strlen(header), '_', '-');
        // The blank that starts the second line makes it a continuation of the same header, so the
        // flags read as a parameter of the value.
        if (itemFlags) fprintf(file, "%s: %s;\n flags=%u\n", header, value.c_str(), static_cast<unsigned>(itemFlags));
        else fprintf(file, "%s: %s\n", header, value.c_str());
    } else if (itemFlags) {
        fprintf(file, "X-Notes-Item: %s;\n flags=%u; name=%s\n", value.c_str(), static_cast<unsigned>(itemFlags),
                name.c_str());
    } else {
        fprintf(file, "X-Notes-Item: %s;\n name=%s\n", value.c_str(), name.c_str());
    }
    return NOERROR;
}

STATUS DumpFieldsToMIME(NOTEHANDLE note, FILE *file) {
    BLOCKID item{};
    WORD type = 0;
    STATUS status = NSFItemInfo(note, nullptr, 0, &item, &type, nullptr, nullptr);
    while (status == NOERROR) {
        char name[kNameBuffer] = "";
        WORD nameLength = 0, flags = 0;
        // An item that cannot be queried gets no line, and the walk goes on to the next.
        if (NSFItemQuery(note, item, name, sizeof name, &nameLength, &flags, &type, nullptr, nullptr) == NOERROR)
            DumpFieldsRoutineToMIME(note, name, type, static_cast<WORD>(flags & ~ITEM_SUMMARY), file);
        BLOCKID next{};
        // The next item is found from the current one, so item keeps its value until the call has
        // returned.
        status = NSFItemInfoNext(note, item, nullptr, 0, &next, &type, nullptr, nullptr);
        item = next;
    }
    // The loop ends only on a non-zero status, which running out of items gives too, so that
    // status is not passed to the caller.
    return NOERROR;
}
