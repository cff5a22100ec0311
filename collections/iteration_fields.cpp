// The fields of a row: each definition's value written once, with the quoting of its kind
// (CSV) or as a JSON member, found or missing; values written straight into the output by a
// renderer are opened and closed here; repeated items carry their position.
#include <cstdio>
#include <cstring>
#include <string>

#include "collections/iteration_text.h"
#include "collections/iteration_write.h"

namespace zvcollections {

namespace {

constexpr const char *kIndent = "\n    ";

// A JSON value joined from list entries by "];[": written as an array of strings. Text lists
// and note reference lists are joined so for JSON; a time range with more than one entry too.
bool ListText(const FieldValue &value) {
    if (value.type == TYPE_TEXT_LIST || value.type == TYPE_NOTEREF_LIST)
        return value.length >= 3 && std::string_view(value.text, value.length).find("];[") != std::string_view::npos;
    return value.type == TYPE_TIME_RANGE && value.entries > 1;
}

bool IsNumber(const FieldValue &value) {
    return value.number || value.type == TYPE_NUMBER || value.type == TYPE_NUMBER_RANGE;
}

// The separator and the JSON key of a member (CSV: the separator) before a value.
void OpenField(FieldCall &call) {
    iter_writer_state *w = call.writer;
    if (IsJson(w)) {
        if (w->need_separator) IterAppend(call.output, ",", 1);
        if (w->pretty) IterAppend(call.output, kIndent);
        AppendJsonString(call.output, OutputName(call.definition));
        IterAppend(call.output, ":", 1);
    } else if (w->need_separator) {
        IterAppend(call.output, CsvSeparator(w));
    }
    w->need_separator = 1;
}

// A repeated item's position after its value: JSON a member "Pos<n>", CSV a column.
void WritePosition(FieldCall &call) {
    const iter_writer_state *w = call.writer;
    const iter_value_context *c = call.context;
    if (w->repeat_mode != ITER_REPEAT_ITEM || !w->include_repeat_info || call.level != ITER_LEVEL_MAIN ||
        call.index >= w->repeat_items || c->first_pass)
        return;
    char text[64];
    if (IsJson(w))
        std::snprintf(text, sizeof text, ", \"Pos%u\":%lu", call.index + 1u, static_cast<unsigned long>(c->row));
    else
        std::snprintf(text, sizeof text, "%s%lu", CsvSeparator(w), static_cast<unsigned long>(c->row));
    IterAppend(call.output, text);
}

void WriteCsvFound(FieldCall &call, const FieldValue &value) {
    const iter_writer_state *w = call.writer;
    const DWORD flags = call.definition->flags;
    const char *separator = CsvSeparator(w);
    const bool comma = CommaSeparated(w);
    const bool bareKind = (flags & (ITER_RICH_TEXT | ITER_BOOLEAN | ITER_NUMERIC | ITER_LITERAL)) || value.truth;
    if (!value.length && !bareKind && !IsNumber(value)) {
        if (!comma) IterAppend(call.output, "\"\"", 2);
        return;
    }
    if (IsNumber(value) && !value.property) {
        AppendCsvField(call.output, value.text, value.length, separator, !comma || (flags & ITER_TRIMMED));
        return;
    }
    bool quote = !comma || CsvNeedsQuotes(value.text, value.length, separator);
    // A chunk property is quoted as well when it holds the separator's first character or
    // what a spreadsheet would read as a formula or a quotation.
    if (value.property)
        for (size_t i = 0; i < value.length && !quote; ++i)
            quote = value.text[i] == separator[0] || (value.text[i] && std::strchr("'-=@", value.text[i]));
    AppendCsvField(call.output, value.text, value.length, separator, quote);
}

// A value written bare when it is a JSON value (and not to be quoted), else as a string.
void AppendJsonScalar(iter_output *out, const char *text, size_t length, bool quoted) {
    if (!quoted && IsJsonValue(text, length))
        IterAppend(out, text, length);
    else
        AppendJsonString(out, text, length);
}

void WriteJsonFound(FieldCall &call, const FieldValue &value) {
    const DWORD flags = call.definition->flags;
    iter_output *out = call.output;
    if (!value.length && !(flags & (ITER_RICH_TEXT | ITER_BOOLEAN | ITER_NUMERIC | ITER_LITERAL)) && !value.truth &&
        !IsNumber(value)) {
        IterAppend(out, "\"\"", 2);
        return;
    }
    // Values written bare (numbers, truth values, Boolean, numeric and literal definitions)
    // stay bare when they are JSON values; any other text becomes a JSON string.
    const bool bare = IsNumber(value) || value.truth || (flags & (ITER_BOOLEAN | ITER_NUMERIC | ITER_LITERAL));
    if (bare) {
        const bool trimmedNumber = IsNumber(value) && (flags & ITER_TRIMMED);
        // A number list's numbers (joined by ",") go inside square brackets, each written as
        // a single number is ("nan" and the infinities as strings).
        if (value.type == TYPE_NUMBER_RANGE && value.entries > 1) {
            IterAppend(out, "[", 1);
            for (size_t from = 0, at = 0; at <= value.length; ++at) {
                if (at < value.length && value.text[at] != ',') continue;
                if (from) IterAppend(out, ",", 1);
                AppendJsonScalar(out, value.text + from, at - from, trimmedNumber);
                from = at + 1;
            }
            IterAppend(out, "]", 1);
            return;
        }
        AppendJsonScalar(out, value.text, value.length, trimmedNumber);
        return;
    }
    const bool list = ListText(value);
    const bool ampersand = value.type != TYPE_TEXT && value.type != TYPE_TEXT_LIST;
    if (list) IterAppend(out, "[", 1);
    IterAppend(out, "\"", 1);
    AppendJsonText(out, value.text, value.length, ampersand, list);
    IterAppend(out, "\"", 1);
    if (list) IterAppend(out, "]", 1);
}

// A missing value: CSV keeps its column; JSON writes false for Boolean definitions, 0 for
// numeric ones, "" with AllItems=, else leaves the member out.
void WriteMissing(FieldCall &call) {
    const iter_writer_state *w = call.writer;
    const DWORD flags = call.definition->flags;
    const char *text = nullptr;
    if (IsJson(w)) {
        if (flags & ITER_BOOLEAN)
            text = "false";
        else if (flags & ITER_NUMERIC)
            text = "0";
        else if (w->all_items)
            text = "\"\"";
        if (!text) return;
    } else {
        const bool comma = CommaSeparated(w);
        if (flags & ITER_BOOLEAN)
            text = comma ? "" : "\"false\"";
        else if (flags & ITER_NUMERIC)
            text = "0";
        else
            text = comma ? "" : "\"\"";
    }
    OpenField(call);
    IterAppend(call.output, text);
}

}  // namespace

void BeginDirectValue(FieldCall &call) {
    OpenField(call);
    IterDeliver(call.output, ITER_DELIVER_ALL);
}

void FinishDirectValue(FieldCall &call, unsigned long long written, const char *returned, size_t returnedLength,
                       bool quoted) {
    IterAppend(call.output, returned, returnedLength);
    const bool empty = written == 0 && returnedLength == 0;
    if (IsJson(call.writer)) {
        if (empty)
            IterAppend(call.output, "\"\"", 2);
        else if (quoted)
            IterAppend(call.output, "\"", 1);
    } else if (empty && !CommaSeparated(call.writer)) {
        IterAppend(call.output, "\"\"", 2);
    }
}

}  // namespace zvcollections

using namespace zvcollections;

void WriteIterField(iter_writer_state *writer, iter_value_context *context, _ITER_ITEM *definition, WORD level,
                    WORD index, iter_output *output) {
    if (!writer || !context || !context->session || !definition) return;
    NOTEHANDLE note = level == ITER_LEVEL_MAIN ? context->document : context->related;
    FieldCall call{writer, context, definition, note, level, index, output};
    FieldValue value;
    ComputeValue(call, &value);
    switch (value.kind) {
        case ValueKind::Done:
            break;
        case ValueKind::Missing:
            // A variable without a value writes nothing; the first pass of repeated items
            // skips missing values.
            if (definition->flags & ITER_INLINE_RENDER) return;
            if (context->first_pass && writer->repeat_mode == ITER_REPEAT_ITEM) return;
            WriteMissing(call);
            break;
        case ValueKind::Text:
            OpenField(call);
            if (IsJson(writer))
                WriteJsonFound(call, value);
            else
                WriteCsvFound(call, value);
            break;
    }
    if (value.kind != ValueKind::Done || !(definition->flags & ITER_INLINE_RENDER)) WritePosition(call);
}

void WriteIterFields(iter_writer_state *writer, iter_value_context *context, _ConvertContext13 *definitions,
                     iter_output *output) {
    if (!writer || !context || !definitions) return;
    struct Level {
        iter_level_table *table;
        WORD number;
    };
    const Level levels[] = {{&definitions->Main, ITER_LEVEL_MAIN},
                            {&definitions->Resp, ITER_LEVEL_RESP},
                            {&definitions->Prnt, ITER_LEVEL_PRNT},
                            {&definitions->Link, ITER_LEVEL_LINK}};
    const bool attachments = writer->repeat_mode == ITER_REPEAT_ATTACHMENT;
    for (const Level &level : levels) {
        for (WORD i = 0; i < level.table->count && i < ITER_MAX_DEFINITIONS; ++i) {
            _ITER_ITEM *definition = &level.table->items[i];
            if (attachments && (definition->flags & ITER_RICH_TEXT)) continue;  // its text is in a file
            WriteIterField(writer, context, definition, level.number, i, output);
            IterDeliver(output, ITER_DELIVER_FIELD);
        }
    }
}
