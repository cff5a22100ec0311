// The formula calls: compile, decompile, compute start / evaluate / stop.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "formula_engine.h"
#include "formula_lexer.h"
#include "handles.h"
#include "memory_block.h"
#include "zvp/formula.h"
#include "zvp/memory.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

// What an HCOMPUTE points at: the parsed program, kept for every evaluation.
struct ZvpComputeState {
    // Shared and const: a running evaluation holds its own reference to the state, so stopping the
    // compute meanwhile does not take the program away from it.
    std::shared_ptr<const zvp::formula::Program> program;
};

namespace zvp::formula {

namespace {

// Bounds a test set in place of the defaults (0: the default).
std::atomic<uint64_t> g_testMaxSteps{0};
std::atomic<uint64_t> g_testMaxWork{0};

// Read anew for each evaluation, so a changed bound also holds for computes already started.
Limits RunLimits() {
    Limits limits;
    if (uint64_t steps = g_testMaxSteps.load()) limits.maxSteps = steps;
    if (uint64_t work = g_testMaxWork.load()) limits.maxWork = work;
    return limits;
}

// Live compute handles. An HCOMPUTE is an opaque number, never a real address, and is
// not reused: a stopped or unknown one is refused, never dereferenced.
struct ComputeTable {
    std::map<HCOMPUTE, std::shared_ptr<ZvpComputeState>> live;
    // Starts at 1 because a null HCOMPUTE is what NSFComputeStart leaves behind on failure.
    uintptr_t next = 1;
};

ComputeTable &Computes() {
    static auto *t = new ComputeTable;
    return *t;
}

// Hands out a reference taken under the lock, so the caller can evaluate without holding it.
std::shared_ptr<ZvpComputeState> FindCompute(HCOMPUTE h) {
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    auto it = Computes().live.find(h);
    return it == Computes().live.end() ? nullptr : it->second;
}

bool IsBlank(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

// Writes the bytes in the machine's own order, the way CompiledSource reads the length back.
void PutWord(std::string &out, WORD w) { out.append(reinterpret_cast<const char *>(&w), 2); }

}  // namespace

// Reads the layout NSFFormulaCompile writes: four magic bytes, a WORD with the source length, then
// the source text. The view points into the block given, so that block must outlive it. `src` is
// set only on success.
bool CompiledSource(const void *compiled, size_t avail, std::string_view *src) {
    if (!compiled || avail < kCompiledHeader) return false;
    const auto *p = static_cast<const char *>(compiled);
    // Byte by byte, stopping at the first difference: callers that pass a bare pointer
    // (NSFComputeStart, NSFFormulaDecompile) may pass the 1-byte block of an empty formula.
    for (size_t i = 0; i < sizeof kCompiledMagic; ++i)
        if (p[i] != kCompiledMagic[i]) return false;
    WORD len;
    std::memcpy(&len, p + 4, 2);
    // The length leaves out the padding byte, so a block may be one byte longer than header and
    // source together.
    if (kCompiledHeader + len > avail) return false;
    *src = std::string_view(p + kCompiledHeader, len);
    return true;
}

// The compiled form holds source text, so it is parsed again here. The exceptions become status
// codes, and `out` is set only when parsing succeeds.
STATUS ParseCompiled(const void *compiled, size_t avail, std::shared_ptr<const Program> *out) {
    std::string_view src;
    if (!CompiledSource(compiled, avail, &src)) return ERR_BAD_VALUE;
    try {
        *out = std::make_shared<const Program>(Parse(src));
        return NOERROR;
    } catch (const CompileError &) {
        return ERR_FORMULA_COMPILE;
    } catch (const std::bad_alloc &) {
        return ERR_MEMORY;
    }
}

// Writes a value as a type word followed by its data. The total must fit a WORD, because that is
// how the length is returned; on false, `out` may hold a part of the value and must not be used.
bool EncodeValue(const Value &v, std::string *out) {
    out->clear();
    const size_t n = v.size();
    if (n > 0xFFFF) return false;
    switch (v.type) {
        case ValueType::Text:
            // Only a single text goes without a count. An empty list takes the list form below,
            // with a count of 0.
            if (n == 1) {
                PutWord(*out, TYPE_TEXT);
                *out += v.texts[0];
                break;
            }
            PutWord(*out, TYPE_TEXT_LIST);
            PutWord(*out, static_cast<WORD>(n));
            // All lengths come before the first character, so a reader can find each entry. The
            // list "a", "bc" takes 2 + 2 + 4 + 3 = 11 bytes.
            for (const auto &t : v.texts) {
                if (t.size() > 0xFFFF) return false;
                PutWord(*out, static_cast<WORD>(t.size()));
            }
            for (const auto &t : v.texts) {
                // Checked before each append, so a long list is given up early instead of being
                // built in full.
                if (out->size() + t.size() > 0xFFFF) return false;
                *out += t;
            }
            break;
        case ValueType::Number:
            PutWord(*out, n == 1 ? TYPE_NUMBER : TYPE_NUMBER_RANGE);
            // Several numbers, or none, get a count and a zero word before the data: three take 2
            // + 4 + 24 = 30 bytes.
            if (n != 1) PutWord(*out, static_cast<WORD>(n)), PutWord(*out, 0);
            for (double d : v.numbers) out->append(reinterpret_cast<const char *>(&d), sizeof d);
            break;
        case ValueType::Time:
            PutWord(*out, n == 1 ? TYPE_TIME : TYPE_TIME_RANGE);
            if (n != 1) PutWord(*out, static_cast<WORD>(n)), PutWord(*out, 0);
            for (const TIMEDATE &t : v.times) out->append(reinterpret_cast<const char *>(&t), sizeof t);
            break;
    }
    // The only size check for numbers, times and a single text. 8191 numbers make 65534 bytes and
    // fit; 8192 do not.
    return out->size() <= 0xFFFF;
}

// Keeps exceptions from reaching the C callers. bad_alloc must be caught before std::exception,
// its base class, or a lack of memory would be reported as a formula error.
STATUS EvaluateProgram(const Program &program, FormulaEnv &env, EvalResult *result) {
    try {
        Evaluator ev(env, RunLimits());
        *result = ev.Run(program);
        return NOERROR;
    } catch (const EvalError &) {
        return ERR_FORMULA_EVAL;
    } catch (const std::bad_alloc &) {
        return ERR_MEMORY;
    } catch (const std::exception &) {
        return ERR_FORMULA_EVAL;
    }
}

// Runs a started compute against any environment; NSFComputeEvaluate supplies the one for a note.
// The result handle and length are cleared on entry, but the three BOOLs are written only on
// success, so a caller must look at the status first.
STATUS ComputeEvaluateWith(HCOMPUTE compute, FormulaEnv &env, DHANDLE *retResult, WORD *retLen,
                           BOOL *noteMatches, BOOL *shouldDelete, BOOL *modified) {
    if (retResult) *retResult = 0;
    if (retLen) *retLen = 0;
    // This reference keeps the program alive to the end of the call, even if another thread stops
    // the compute.
    std::shared_ptr<ZvpComputeState> state = FindCompute(compute);
    if (!state) return ERR_INVALID_HANDLE;
    EvalResult r;
    STATUS st = EvaluateProgram(*state->program, env, &r);
    if (st) return st;
    // A caller that wants only the flags passes no retResult; the value is then not encoded, and
    // its size cannot make the call fail.
    if (retResult) {
        std::string bytes;
        try {
            if (!EncodeValue(r.value, &bytes)) return ERR_FORMULA_EVAL;
        } catch (const std::bad_alloc &) {
            return ERR_MEMORY;
        }
        DHANDLE h = NewMemBlock(bytes.data(), static_cast<DWORD>(bytes.size()), &st);
        if (!h) return st;
        *retResult = h;
        if (retLen) *retLen = static_cast<WORD>(bytes.size());
    }
    if (noteMatches) *noteMatches = r.matches ? TRUE : FALSE;
    // Reported as FALSE whatever the formula does.
    if (shouldDelete) *shouldDelete = FALSE;
    if (modified) *modified = r.modified ? TRUE : FALSE;
    return NOERROR;
}

}  // namespace zvp::formula

using namespace zvp;
using namespace zvp::formula;

extern "C" {

// Parses the text only to check it, and returns the source itself behind a small header;
// NSFComputeStart parses it again. The outputs are cleared first, so the error position holds
// zeros unless a syntax error fills it in.
STATUS NSFFormulaCompile(const char *, WORD, const char *text, WORD textLen, FORMULAHANDLE *retFormula,
                         WORD *retLen, STATUS *retError, WORD *retErrLine, WORD *retErrCol, WORD *retErrOffset,
                         WORD *retErrLength) {
    if (retFormula) *retFormula = 0;
    if (retLen) *retLen = 0;
    if (retError) *retError = NOERROR;
    if (retErrLine) *retErrLine = 0;
    if (retErrCol) *retErrCol = 0;
    if (retErrOffset) *retErrOffset = 0;
    if (retErrLength) *retErrLength = 0;
    if (!retFormula || (!text && textLen)) return ERR_BAD_ARGUMENT;
    const std::string_view src(text ? text : "", textLen);
    STATUS st = NOERROR;
    std::string compiled;
    // Blank text is no error: it skips the parser and gives a block of size 0, which
    // NSFFormulaGetSize accepts as well.
    if (!IsBlank(src)) {
        try {
            Parse(src);
        } catch (const CompileError &e) {
            const size_t off = std::min<size_t>(e.offset, src.size());
            WORD line = 1, col = 1;
            for (size_t i = 0; i < off; ++i) {
                if (src[i] == '\n') ++line, col = 1;
                else ++col;
            }
            if (retError) *retError = ERR_FORMULA_COMPILE;
            if (retErrLine) *retErrLine = line;
            if (retErrCol) *retErrCol = col;
            if (retErrOffset) *retErrOffset = static_cast<WORD>(off);
            if (retErrLength) *retErrLength = static_cast<WORD>(std::min<uint32_t>(e.length, 0xFFFF));
            return ERR_FORMULA_COMPILE;
        } catch (const std::bad_alloc &) {
            return ERR_MEMORY;
        }
        // The whole compiled form must fit a WORD length.
        const size_t total = kCompiledHeader + src.size() + (src.size() & 1);
        // textLen alone may reach 65535, which no longer fits once the header is added.
        if (total > 0xFFFF) {
            if (retError) *retError = ERR_FORMULA_COMPILE;
            return ERR_FORMULA_COMPILE;
        }
        compiled.assign(kCompiledMagic, 4);
        PutWord(compiled, static_cast<WORD>(src.size()));
        compiled.append(src);
        // Pads to an even size: a 3-byte source makes 4 + 2 + 3 = 9 bytes, stored as 10. The
        // length word still says 3.
        if (compiled.size() & 1) compiled.push_back('\0');
    }
    DHANDLE h = NewMemBlock(compiled.data(), static_cast<DWORD>(compiled.size()), &st);
    if (!h) return st;
    *retFormula = h;
    if (retLen) *retLen = static_cast<WORD>(compiled.size());
    return NOERROR;
}

STATUS NSFFormulaDecompile(const void *compiled, BOOL, DHANDLE *retText, WORD *retLen) {
    if (retText) *retText = 0;
    if (retLen) *retLen = 0;
    if (!retText) return ERR_BAD_ARGUMENT;
    std::string_view src;
    // A bare pointer brings no block size, so the largest possible one is given and the length
    // word alone sets the end. The caller must pass a whole compiled formula.
    if (!CompiledSource(compiled, kCompiledHeader + 0xFFFF, &src)) return ERR_BAD_VALUE;
    STATUS st = NOERROR;
    std::string text(src);
    // The block has one byte more for the closing NUL, which retLen does not count.
    DHANDLE h = NewMemBlock(text.c_str(), static_cast<DWORD>(text.size() + 1), &st);
    if (!h) return st;
    *retText = h;
    if (retLen) *retLen = static_cast<WORD>(text.size());
    return NOERROR;
}

STATUS NSFFormulaGetSize(FORMULAHANDLE formula, WORD *retSize) {
    if (retSize) *retSize = 0;
    // Held until the return, because the header is read straight from the block.
    std::lock_guard<std::recursive_mutex> lock(LayerMutex());
    MemBlock *b = FindMemBlock(formula);
    if (!b) return ERR_INVALID_HANDLE;
    if (b->size == 0) return NOERROR;  // the empty formula
    std::string_view src;
    if (!CompiledSource(b->data, b->size, &src)) return ERR_BAD_VALUE;
    // Worked out from the source length with the same padding as in NSFFormulaCompile, not taken
    // from the block size.
    if (retSize) *retSize = static_cast<WORD>(kCompiledHeader + src.size() + (src.size() & 1));
    return NOERROR;
}

STATUS NSFComputeStart(WORD, const void *compiled, HCOMPUTE *retCompute) {
    if (!retCompute) return ERR_BAD_ARGUMENT;
    *retCompute = nullptr;
    try {
        auto state = std::make_shared<ZvpComputeState>();
        // Parsed before the lock is taken, so a long formula does not hold up other threads.
        STATUS st = ParseCompiled(compiled, kCompiledHeader + 0xFFFF, &state->program);
        if (st) return st;
        std::lock_guard<std::recursive_mutex> lock(LayerMutex());
        auto h = reinterpret_cast<HCOMPUTE>(Computes().next++);
        Computes().live.emplace(h, std::move(state));
        *retCompute = h;
        return NOERROR;
    } catch (const std::bad_alloc &) {
        return ERR_MEMORY;
    }
}

STATUS NSFComputeEvaluate(HCOMPUTE compute, NOTEHANDLE hNote, DHANDLE *retResult, WORD *retLen, BOOL *noteMatches,
                          BOOL *shouldDelete, BOOL *modified) {
    if (retResult) *retResult = 0;
    if (retLen) *retLen = 0;
    // Refuses a stopped handle before an environment is built. ComputeEvaluateWith looks it up
    // again, as the compute may be stopped in between.
    if (!FindCompute(compute)) return ERR_INVALID_HANDLE;
    std::unique_ptr<FormulaEnv> env = MakeNoteEnv(hNote);
    if (!env) return ERR_INVALID_HANDLE;
    return ComputeEvaluateWith(compute, *env, retResult, retLen, noteMatches, shouldDelete, modified);
}

STATUS NSFComputeStop(HCOMPUTE compute) {
    // Declared outside the locked block so that the last reference, and the program with it, is
    // released after the lock. An evaluation still running keeps its own.
    std::shared_ptr<ZvpComputeState> state;
    {
        std::lock_guard<std::recursive_mutex> lock(LayerMutex());
        auto it = Computes().live.find(compute);
        if (it == Computes().live.end()) return ERR_INVALID_HANDLE;
        state = std::move(it->second);
        Computes().live.erase(it);
    }
    return NOERROR;
}

// Holds for the whole process and for evaluations that begin afterwards; 0 brings back the default
// of that bound.
void ZVPTestSetFormulaLimits(DWORD maxSteps, DWORD maxWork) {
    g_testMaxSteps.store(maxSteps);
    g_testMaxWork.store(maxWork);
}

}  // extern "C"
