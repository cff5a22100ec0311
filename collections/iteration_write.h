// What the sources of the iteration export's writers share: one field on its way from its
// definition to the row, its value, and the steps the value sources and the row writers
// both take (direct values, variables, time texts, the export's log file).
#pragma once

#include <stddef.h>

#include <string>
#include <string_view>

#include "collections/iteration_output.h"

namespace zvcollections {

// Bytes of a value in the session's text buffer (its NUL included), and of a formula's.
constexpr size_t kValueRoom = 65342;
constexpr size_t kValueMax = kValueRoom - 1;
constexpr size_t kFormulaRoom = 65242;

// One field: its definition, the note its level reads and where it goes.
struct FieldCall {
    iter_writer_state *writer;
    iter_value_context *context;
    _ITER_ITEM *definition;
    NOTEHANDLE note;      // the level's note; 0: every value is missing
    WORD level;
    WORD index;
    iter_output *output;
};

enum class ValueKind {
    Missing,  // no value: written by the definition's kind
    Text,     // text to write by its type
    Done,     // nothing more to write: a variable, or a value written straight into the output
};

struct FieldValue {
    ValueKind kind = ValueKind::Missing;
    WORD type = 0;          // the platform's data type of the value
    WORD entries = 0;       // entries of a list or range
    const char *text = "";
    size_t length = 0;
    bool number = false;    // written as a number (counts, number properties)
    bool truth = false;     // "true" or "false" from a Boolean rule
    bool property = false;  // a chunk property: CSV quotes more characters
    void Set(WORD dataType, const char *value, size_t valueLength) {
        kind = ValueKind::Text;
        type = dataType;
        text = value;
        length = valueLength;
    }
};

inline bool IsJson(const iter_writer_state *writer) { return (writer->format & ITER_FORMAT_JSON) != 0; }

// The definition's output name (label, else item name; "" when neither).
const char *OutputName(const _ITER_ITEM *definition);
// The name of the definition's "$$" variable ("" when it has neither name).
std::string VariableName(const _ITER_ITEM *definition);
// Stores the text in the document under the variable's name (in memory; never saved).
void StoreVariable(FieldCall &call, const std::string &name, const char *text, size_t length);

// The value of one field from its source (rich text through RichTextValue).
void ComputeValue(FieldCall &call, FieldValue *value);
// The value of a rich-text (or MIME part) item of the level's note: rendered, counted, read
// as a property or written to a file of its own; rendered values may go straight into the
// output (value Done). Faults thrown are caught: the value is then missing.
void RichTextValue(FieldCall &call, FieldValue *value);

// A value written straight into the output: the separator and the JSON key go first and
// everything waiting is delivered, so that what the renderer writes follows in order.
void BeginDirectValue(FieldCall &call);
// Ends such a value. written: bytes the renderer put into the file or the hook; returned:
// its text that stayed with it (encoded like the rest), appended now. JSON strings get their
// closing quote (quoted); an empty value is written as an empty string or column.
void FinishDirectValue(FieldCall &call, unsigned long long written, const char *returned, size_t returnedLength,
                       bool quoted);

// Rule A (text items of Boolean definitions) and rule B (rich-text properties): whether the
// text reads as true.
bool ReadsTrue(std::string_view text, bool ruleB);

// A time as text: the ISO form (iso set and form 0-7), else the platform's text form.
size_t TimeText(const TIMEDATE &time, bool iso, WORD isoForm, char *text, size_t size);
// Text of the platform's character set for the output: translated with the session's
// output set when the export loaded one, else as markup (xmlWhenNone) or unchanged. Into
// destination (size bytes, NUL-terminated); returns the length.
size_t TranslateText(const iter_value_context *context, const char *text, size_t length, char *destination,
                     size_t size, bool xmlWhenNone);

// A line in the export's log file, when one is open with a level above 0.
void LogFileLine(TavixCollection *collection, const char *format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zvcollections
