// NSFSearch with a selection formula: the store asks, note by note, whether the formula
// selects it. The parsed formula is kept per thread while the same text is searched.
#include <cstring>
#include <string>

#include "formula_engine.h"
#include "search_selector.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace zvp::formula {

namespace {

struct ParsedSelection {
    FORMULAHANDLE handle = 0;
    std::string compiled;
    std::shared_ptr<const Program> program;
};

// The program of a formula handle; parsed again only when the handle or its bytes change.
STATUS SelectionProgram(FORMULAHANDLE formula, std::shared_ptr<const Program> *out) {
    thread_local ParsedSelection cache;
    DWORD size = 0;
    STATUS st = OSMemGetSize(formula, &size);
    if (st) return st;
    const void *bytes = OSLockObject(formula);
    if (!bytes) return ERR_INVALID_HANDLE;
    const std::string_view compiled(static_cast<const char *>(bytes), size);
    if (cache.handle != formula || cache.compiled != compiled) {
        cache = ParsedSelection{};
        if (size == 0) {
            cache.program = std::make_shared<const Program>();  // the empty formula selects every note
        } else if ((st = ParseCompiled(bytes, size, &cache.program))) {
            OSUnlockObject(formula);
            return st;
        }
        cache.handle = formula;
        cache.compiled.assign(compiled);
    }
    OSUnlockObject(formula);
    *out = cache.program;
    return NOERROR;
}

// A note the formula cannot be evaluated on (a field of the wrong type, say) is not selected.
STATUS SelectNote(DBHANDLE hDb, FORMULAHANDLE formula, NOTEID id, BOOL *matches) {
    *matches = FALSE;
    std::shared_ptr<const Program> program;
    STATUS st = SelectionProgram(formula, &program);
    if (st) return st;
    NOTEHANDLE hNote = 0;
    if (NSFNoteOpen(hDb, id, 0, &hNote) != NOERROR) return NOERROR;  // gone since the search began
    std::unique_ptr<FormulaEnv> env = MakeNoteEnv(hNote);
    EvalResult r;
    if (env && EvaluateProgram(*program, *env, &r) == NOERROR) *matches = r.matches ? TRUE : FALSE;
    NSFNoteClose(hNote);
    return NOERROR;
}

// Installed when the library loads.
const bool kInstalled = (SetSearchSelector(SelectNote), true);

}  // namespace

}  // namespace zvp::formula
