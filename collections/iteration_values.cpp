// Field values of the iteration export: where a definition's value comes from (a repeated
// item's list, a literal, a special name, a formula, an item of the level's note), how each
// data type becomes text, the Boolean and numeric rules, and the "$$" variables.
#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "collections/collection.h"
#include "collections/iteration_text.h"
#include "collections/iteration_write.h"
#include "render/html/output_flush.h"
#include "toolkit/chunk/text_lists.h"
#include "render/html/text_translation.h"
#include "toolkit/session/date_format.h"
#include "toolkit/chunk/record_helpers.h"
#include "toolkit/records/attribute_text.h"
#include "toolkit/session/db_helpers.h"
#include "zvp/charset.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/status.h"
#include "zvp/time.h"

using zvrecords::SameText;
using zvrecords::StartsWithText;

namespace zvcollections {

namespace {

constexpr WORD kTimeTextMax = 80;       // a time in the platform's text form
constexpr WORD kTimePairTextMax = 163;  // a time pair
constexpr double kUnboundedBelow = -9999999;
constexpr double kUnboundedAbove = 9999999;

// ---- Boolean rules ----

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Where the word first occurs in the text, without regard to case; npos when it does not.
size_t Find(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) return std::string_view::npos;
    for (size_t i = 0; i + word.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < word.size() && Lower(text[i + k]) == word[k]) ++k;
        if (k == word.size()) return i;
    }
    return std::string_view::npos;
}

// The first of the words that occurs: each searched in turn, the first search that succeeds.
size_t FindFirstOf(std::string_view text, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words) {
        const size_t at = Find(text, word);
        if (at != std::string_view::npos) return at;
    }
    return std::string_view::npos;
}

const char *TruthText(bool value) { return value ? "true" : "false"; }

// ---- Numbers ----

// The value within the definition's bounds; an adjustment is logged.
double Clamp(FieldCall &call, double value) {
    const _ITER_ITEM &d = *call.definition;
    if (d.minimum == d.maximum) return value;
    const char *name = d.item_name ? d.item_name : "";
    if (value < d.minimum && d.minimum > kUnboundedBelow) {
        LogFileLine(call.context->collection, "%s field '%s' value of %f below minimum of %f. Adjusted.\n",
                    call.writer->unid_text, name, value, d.minimum);
        return d.minimum;
    }
    if (value > d.maximum && d.maximum < kUnboundedAbove) {
        LogFileLine(call.context->collection, "%s field '%s' value of %f above maximum of %f. Adjusted.\n",
                    call.writer->unid_text, name, value, d.maximum);
        return d.maximum;
    }
    return value;
}

// A number as the shortest text that reads back as the same number.
size_t NumberText(double value, char *buffer, size_t size = kValueRoom) {
    if (!size) return 0;
    const std::to_chars_result r = std::to_chars(buffer, buffer + size - 1, value);
    const size_t n = r.ec == std::errc() ? static_cast<size_t>(r.ptr - buffer) : 0;
    buffer[n] = '\0';
    return n;
}

// The numbers of a number list ("," between them for JSON, which writes them inside square
// brackets, ";" otherwise, as text lists are joined); a range's pairs are not numbers of
// the list. Its entry count in *entries.
size_t NumberListText(FieldCall &call, const BYTE *data, size_t length, char *buffer, WORD *entries) {
    RANGE range{};
    if (length >= sizeof range) std::memcpy(&range, data, sizeof range);
    *entries = static_cast<WORD>(range.ListEntries + range.RangeEntries);
    const char separator = IsJson(call.writer) ? ',' : ';';
    size_t out = 0;
    buffer[0] = '\0';
    size_t at = sizeof range;
    for (WORD i = 0; i < range.ListEntries && at + sizeof(double) <= length; ++i, at += sizeof(double)) {
        double number = 0;
        std::memcpy(&number, data + at, sizeof number);
        char text[64];
        const size_t n = NumberText(number, text, sizeof text);
        if (out + 1 + n >= kValueRoom) break;
        if (out) buffer[out++] = separator;
        std::memcpy(buffer + out, text, n + 1);
        out += n;
    }
    return out;
}

// A number of the definition: "true"/"false" for a Boolean one, else clamped.
void SetNumber(FieldCall &call, double number, char *buffer, FieldValue *value) {
    if (call.definition->flags & ITER_BOOLEAN) {
        std::strcpy(buffer, TruthText(number != 0));
        value->Set(TYPE_NUMBER, buffer, std::strlen(buffer));
        value->truth = true;
        return;
    }
    value->Set(TYPE_NUMBER, buffer, NumberText(Clamp(call, number), buffer));
}

// ---- Sources ----

// The special names: database paths, the document's UNID, "#Responses"; others are empty.
void SpecialValue(FieldCall &call, char *buffer, FieldValue *value) {
    const char *name = call.definition->item_name ? call.definition->item_name : "";
    buffer[0] = '\0';
    const bool dbName = SameText(name, "#DBName");
    const bool dbPath = StartsWithText(name, "#DBPath");
    const bool fullPath = StartsWithText(name, "#DBFullPath");
    if (dbName || dbPath || fullPath) {
        DBHANDLE db = call.context->database;
        if (!db && call.note) NSFNoteGetInfo(call.note, _NOTE_DB, &db);
        char canonical[ZV_SCRATCH_SIZE] = {};
        char expanded[ZV_SCRATCH_SIZE] = {};
        if (!db || NSFDbPathGet(db, canonical, expanded) != NOERROR) return;  // missing
        const char *path = fullPath ? expanded : canonical;
        if (dbName) {
            const char *last = std::strrchr(path, '/');
            const char *back = std::strrchr(path, '\\');
            if (back && (!last || back > last)) last = back;
            if (last) path = last + 1;
        }
        std::snprintf(buffer, kValueRoom, "%s", path);
    } else if (StartsWithText(name, "#UNID")) {
        std::snprintf(buffer, kValueRoom, "%s", call.writer->unid_text);
    } else if (SameText(name, "#Responses")) {
        std::strcpy(buffer, "-1");
    }
    value->Set(TYPE_TEXT, buffer, std::strlen(buffer));
}

// A text item: its NULs at the ends dropped and those inside made blanks (kept for a
// Boolean definition, whose rule A reads the text as it is), then translated; a numeric
// definition reads the number it begins with.
void TextValue(FieldCall &call, const char *data, size_t length, char *buffer, FieldValue *value) {
    const _ITER_ITEM &d = *call.definition;
    if (d.flags & ITER_BOOLEAN) {
        std::strcpy(buffer, TruthText(ReadsTrue(std::string_view(data, length), false)));
        value->Set(TYPE_TEXT, buffer, std::strlen(buffer));
        value->truth = true;
        return;
    }
    while (length && data[0] == '\0') ++data, --length;
    while (length && data[length - 1] == '\0') --length;
    if (length > ZV_SEGMENT_SIZE - 1) length = ZV_SEGMENT_SIZE - 1;
    char *raw = reinterpret_cast<char *>(call.context->session->priv->export_scratch);
    std::memcpy(raw, data, length);
    for (char *at = raw; (at = static_cast<char *>(std::memchr(at, '\0', length - (at - raw)))) != nullptr;) *at = ' ';
    if (d.flags & ITER_NUMERIC) {
        double number = 0;
        DecimalPrefix(raw, length, &number);
        SetNumber(call, number, buffer, value);
        return;
    }
    value->Set(TYPE_TEXT, buffer, TranslateText(call.context, raw, length, buffer, kValueRoom, true));
}

// The times of a time list or range in the platform's text form ("];[" between them for
// JSON, ';' otherwise), then the time pairs, each after ';'.
size_t TimeRangeText(FieldCall &call, const BYTE *data, size_t length, char *buffer, WORD *entries) {
    RANGE range{};
    if (length < sizeof range) return 0;
    std::memcpy(&range, data, sizeof range);
    *entries = static_cast<WORD>(range.ListEntries + range.RangeEntries);
    const char *separator = IsJson(call.writer) ? "];[" : ";";
    size_t out = 0, at = sizeof range;
    auto put = [&](const char *piece, const char *before) {
        const size_t a = out ? std::strlen(before) : 0, b = std::strlen(piece);
        if (out + a + b >= kValueRoom) return;
        std::memcpy(buffer + out, before, a);
        std::memcpy(buffer + out + a, piece, b);
        out += a + b;
    };
    for (WORD i = 0; i < range.ListEntries && at + sizeof(TIMEDATE) <= length; ++i, at += sizeof(TIMEDATE)) {
        TIMEDATE time;
        std::memcpy(&time, data + at, sizeof time);
        char text[kTimeTextMax + 1] = {};
        TimeText(time, false, 0, text, sizeof text);
        put(text, separator);
    }
    for (WORD i = 0; i < range.RangeEntries && at + sizeof(TIMEDATE_PAIR) <= length;
         ++i, at += sizeof(TIMEDATE_PAIR)) {
        TIMEDATE_PAIR pair;
        std::memcpy(&pair, data + at, sizeof pair);
        char text[kTimePairTextMax + 1] = {};
        WORD textLength = 0;
        ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, text, sizeof text, &textLength);
        put(text, ";");
    }
    buffer[out] = '\0';
    return out;
}

// The value of an item of the level's note, by its data type.
// The value of an item of the level's note; true when it is rich text (rendered, counted or
// written to a file of its own: never trimmed).
bool ItemValue(FieldCall &call, char *buffer, FieldValue *value) {
    const char *name = call.definition->item_name;
    BLOCKID item{}, block{};
    WORD type = 0;
    DWORD valueLength = 0;
    if (NSFItemInfo(call.note, name, static_cast<WORD>(std::strlen(name)), &item, &type, &block, &valueLength) !=
            NOERROR ||
        valueLength < sizeof(WORD))
        return false;  // missing
    if (type == TYPE_COMPOSITE || type == TYPE_MIME_PART) {
        RichTextValue(call, value);
        return true;
    }
    const BYTE *bytes = OSLockBlock(BYTE, block);
    const BYTE *data = bytes + sizeof(WORD);
    const size_t length = valueLength - sizeof(WORD);
    const bool json = IsJson(call.writer);
    const iter_value_context *context = call.context;
    STATUS status = 0;
    buffer[0] = '\0';
    switch (type) {
        case TYPE_TEXT:
            TextValue(call, reinterpret_cast<const char *>(data), length, buffer, value);
            break;
        case TYPE_TEXT_LIST: {
            // Each entry translated as a text value is.
            const WORD n = ExtractTextListWith(
                data, buffer, json ? "];[" : ";", static_cast<WORD>(kValueRoom), &status,
                [context](char *at, DWORD room, const char *entry, WORD entryLength) -> DWORD {
                    return static_cast<DWORD>(TranslateText(context, entry, entryLength, at, room, true));
                });
            value->Set(TYPE_TEXT_LIST, buffer, n);
            value->entries = length >= sizeof(WORD) ? ListGetNumEntries(data, FALSE) : 0;
            break;
        }
        case TYPE_NUMBER: {
            double number = 0;
            if (length >= sizeof number) std::memcpy(&number, data, sizeof number);
            SetNumber(call, number, buffer, value);
            break;
        }
        case TYPE_NUMBER_RANGE: {
            WORD entries = 0;
            value->Set(TYPE_NUMBER_RANGE, buffer, NumberListText(call, data, length, buffer, &entries));
            value->entries = entries;
            break;
        }
        case TYPE_TIME: {
            TIMEDATE time{};
            if (length >= sizeof time) std::memcpy(&time, data, sizeof time);
            value->Set(TYPE_TIME, buffer, TimeText(time, true, context->iso_form, buffer, kValueRoom));
            break;
        }
        case TYPE_TIME_RANGE: {
            WORD entries = 0;
            value->Set(TYPE_TIME_RANGE, buffer, TimeRangeText(call, data, length, buffer, &entries));
            value->entries = entries;
            break;
        }
        case TYPE_NOTEREF_LIST: {
            WORD count = 0;
            if (length >= sizeof count) std::memcpy(&count, data, sizeof count);
            value->Set(TYPE_NOTEREF_LIST, buffer,
                       ExtractNoteRefList(data, buffer, static_cast<DWORD>(kValueRoom), json ? "];[" : ";"));
            value->entries = count;
            break;
        }
        default:
            value->Set(type, buffer, 0);  // a type without text: an empty value
            break;
    }
    OSUnlockBlock(block);
    return false;
}

// ---- Trimmed values ----

// Bytes of the character at text (of length bytes): a reference ("&amp;", "&#8364;") in a
// value written as markup, a list's join ("];[") in JSON, else one character of the output
// set (UTF-8 without one).
size_t CharacterBytes(const iter_value_context *context, bool json, const char *text, size_t length) {
    if (json && length >= 3 && std::memcmp(text, "];[", 3) == 0) return 3;
    if (!context->charset_loaded && text[0] == '&') {
        const size_t end = std::string_view(text, std::min<size_t>(length, 12)).find(';');
        if (end != std::string_view::npos) return end + 1;
    }
    const unsigned char lead = static_cast<unsigned char>(text[0]);
    size_t bytes = 1;
    if (NLS_PINFO set = context->session->priv ? context->session->priv->output_charset : nullptr) {
        WORD n = 0;
        if (NLS_string_bytes(reinterpret_cast<const BYTE *>(text), 1, &n, set) == NLS_SUCCESS && n) bytes = n;
    } else if (lead >= 0xC0) {
        bytes = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    }
    return std::min(bytes, length);
}

// A trimmed definition's text or text-list value cut at its max_length characters, never
// inside a character (0: no cut). Numbers, times and rendered rich text are not cut.
void TrimValue(FieldCall &call, FieldValue *value) {
    const _ITER_ITEM &d = *call.definition;
    if (!(d.flags & ITER_TRIMMED) || !d.max_length || value->kind != ValueKind::Text || value->truth ||
        value->number || value->length <= d.max_length)
        return;
    if (value->type != TYPE_TEXT && value->type != TYPE_TEXT_LIST) return;
    const bool json = IsJson(call.writer);
    size_t at = 0;
    for (DWORD characters = 0; at < value->length && characters < d.max_length; ++characters)
        at += CharacterBytes(call.context, json, value->text + at, value->length - at);
    // A list cut after an entry's end ends with that entry, not with the join of an empty one.
    if (json && at >= 3 && std::memcmp(value->text + at - 3, "];[", 3) == 0) at -= 3;
    value->length = at;
}

}  // namespace

// Rule A (text items of Boolean definitions) and rule B (rich-text properties): whether the
// text reads as true.
bool ReadsTrue(std::string_view text, bool ruleB) {
    if (text.empty()) return false;
    if (text.size() == 1) {
        const char c = Lower(text[0]);
        if (c == '1' || c == 't' || c == 'y') return true;
        if (c == '0' || c == 'f' || c == 'n') return false;
    }
    if (Find(text, "yes") != std::string_view::npos || Find(text, "true") != std::string_view::npos) return true;
    if (Find(text, "no") != std::string_view::npos || Find(text, "false") != std::string_view::npos) return false;
    const size_t f = ruleB ? FindFirstOf(text, {"f", "n", "0"}) : Find(text, "f");
    const size_t t = ruleB ? FindFirstOf(text, {"t", "y", "pos"}) : FindFirstOf(text, {"t", "y", "pos", "certain"});
    if (f == std::string_view::npos) return true;
    if (t == std::string_view::npos) return false;
    return f > t;
}

const char *OutputName(const _ITER_ITEM *definition) {
    if (definition->label) return definition->label;
    return definition->item_name ? definition->item_name : "";
}

std::string VariableName(const _ITER_ITEM *definition) {
    const char *base = definition->item_name ? definition->item_name : definition->label;
    if (!base || !base[0]) return std::string();
    if (std::strncmp(base, "$$", 2) == 0) return base;
    return std::string("$$") + base;
}

void StoreVariable(FieldCall &call, const std::string &name, const char *text, size_t length) {
    if (name.empty() || !call.context->document) return;
    if (length > kValueMax) length = kValueMax;
    NSFItemSetText(call.context->document, name.c_str(), text ? text : "", static_cast<WORD>(length));
}

void ComputeValue(FieldCall &call, FieldValue *value) {
    const _ITER_ITEM &d = *call.definition;
    const iter_value_context *context = call.context;
    char *buffer = context->session->text_buffer;
    buffer[0] = '\0';
    *value = FieldValue{};

    // The levels that read the related note have no values without one.
    if (!call.note) return;
    const bool repeated = call.level == ITER_LEVEL_MAIN && call.writer->repeat_mode == ITER_REPEAT_ITEM &&
                          call.index < call.writer->repeat_items && context->repeat_lists;
    bool richText = false;
    if (repeated && !context->first_pass) {
        const iter_repeat_list &list = context->repeat_lists[call.index];
        const std::string &entry = list.position < list.entries.size() ? list.entries[list.position] : std::string();
        std::snprintf(buffer, kValueRoom, "%s", entry.c_str());
        value->Set(TYPE_TEXT, buffer, std::strlen(buffer));
    } else if (d.flags & ITER_LITERAL) {
        std::snprintf(buffer, kValueRoom, "%s", d.literal_text ? d.literal_text : "");
        value->Set(TYPE_TEXT, buffer, std::strlen(buffer));
    } else if (d.flags & ITER_SPECIAL) {
        SpecialValue(call, buffer, value);
    } else if (d.compute) {
        WORD type = 0;
        if (CopyComputedValueToBuffer(context->session, call.note, nullptr, 0, d.compute, &type, buffer,
                                                   kFormulaRoom, 0, context->iso_form, 0) == NOERROR &&
            type)
            value->Set(type, buffer, std::strlen(buffer));
    } else if (d.item_name && d.item_name[0]) {
        richText = ItemValue(call, buffer, value);
    }
    if (!richText) TrimValue(call, value);

    // A variable keeps its value in the document instead of the row.
    if ((d.flags & ITER_INLINE_RENDER) && value->kind == ValueKind::Text) {
        StoreVariable(call, VariableName(&d), value->text, value->length);
        value->kind = ValueKind::Done;
    }
}

size_t TimeText(const TIMEDATE &time, bool iso, WORD isoForm, char *text, size_t size) {
    if (!size) return 0;
    text[0] = '\0';
    if (iso && size >= kDateTextSize) {
        WORD length = 0;
        if (ConvertTIMEDATEToISODate(&time, text, &length, isoForm) && length) return length;
    }
    char platform[kTimeTextMax + 1] = {};
    WORD length = 0;
    ConvertTIMEDATEToText(nullptr, nullptr, &time, platform, sizeof platform, &length);
    std::snprintf(text, size, "%s", platform);
    return std::strlen(text);
}

size_t TranslateText(const iter_value_context *context, const char *text, size_t length, char *destination,
                     size_t size, bool xmlWhenNone) {
    if (!size) return 0;
    destination[0] = '\0';
    if (!length) return 0;
    ZADLsiSession *session = context->session;
    if (context->charset_loaded) {
        WORD room = static_cast<WORD>(size > 0xFFFF ? 0xFFFF : size);
        CopyTranslatedTextToBufferCSID(session, text, static_cast<DWORD>(length), destination, &room);
        return room < size ? room : std::strlen(destination);
    }
    if (xmlWhenNone) {
        CopyTranslatedTextToBufferXML(session, text, static_cast<WORD>(length > 0xFFFF ? 0xFFFF : length), destination,
                                      size, 1, 0);
        return std::strlen(destination);
    }
    const size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(destination, text, n);
    destination[n] = '\0';
    return n;
}

void LogDocumentLine(TavixCollection *collection, const char *unid, const char *text) {
    if (!collection || !collection->LogFile || collection->LogLevel == 0) return;
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    char when[kDateTextSize] = {};
    if (ConvertTIMEDATEToRelativeTime(&now, when))
        std::fprintf(collection->LogFile, "%s (%s): %s\n", unid, when, text);
    else
        std::fprintf(collection->LogFile, "%s: %s\n", unid, text);
}

void LogFileLine(TavixCollection *collection, const char *format, ...) {
    if (!collection || !collection->LogFile || collection->LogLevel == 0) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(collection->LogFile, format, args);
    va_end(args);
}

}  // namespace zvcollections
