// Computed text of the render: a compiled formula evaluated against the rendered note,
// its value left as text in the session's text buffer for the escaping copy.
#include <cstring>

#include "toolkit/chunk/formula_revision.h"
#include "render/html/text_translation.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/session/db_helpers.h"
#include "zvp/formula.h"
#include "zvp/memory.h"
#include "zvp/status.h"

namespace {

constexpr DWORD kRevisedBits = 0xBF;  // FormulaTrue= bits that ask for a revision
static_assert(TEXT_FORMULA_MAX < ZV_TEXT_BUFFER_SIZE, "the formula and its text fit the text buffer");

// The value of the compiled formula in buffer as text at buffer's start; 0 when it cannot
// be started or evaluated, so that no formula bytes are ever taken for its text.
WORD Evaluate(char *buffer, NOTEHANDLE note) {
    HCOMPUTE compute = nullptr;
    if (NSFComputeStart(0, buffer, &compute) != NOERROR) return 0;
    DHANDLE value = NULLHANDLE;
    WORD valueLength = 0;
    DWORD written = 0;
    if (NSFComputeEvaluate(compute, note, &value, &valueLength, nullptr, nullptr, nullptr) == NOERROR && value) {
        if (const BYTE *bytes = static_cast<const BYTE *>(OSLockObject(value))) {
            written = FormulaValueToText(bytes, valueLength, buffer, TEXT_FORMULA_MAX + 1, -1, nullptr);
            OSUnlockObject(value);
        }
    }
    if (value) OSMemFree(value);
    NSFComputeStop(compute);
    return static_cast<WORD>(written);
}

}  // namespace

WORD EvaluateFormulaToSessionText(xml_properties *block, const char *formula, WORD length) {
    ZADLsiSession *session = block ? block->session : nullptr;
    if (!session) return 0;
    char *buffer = session->text_buffer;
    WORD text = 0;
    if (formula && length) {
        if (length >= TEXT_FORMULA_MAX) length = TEXT_FORMULA_MAX - 1;
        std::memmove(buffer, formula, length);
        TavixRTItem *item = block->item;
        if (block->formula_true & kRevisedBits)
            length = ReviseCompiledFormula(item ? item->item_name : nullptr, block->formula_true, 0, buffer, length,
                                           TEXT_FORMULA_MAX);
        text = Evaluate(buffer, item ? item->Handle : NULLHANDLE);
    }
    buffer[text] = '\0';
    session->text_length = text;
    return text;
}
