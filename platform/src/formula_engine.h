// The formula engine as the layer's other areas (views, search) and tests use it:
// compiled bytes to a parsed program, evaluation against any environment, and the
// encoding of results as item values.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "formula_ast.h"
#include "formula_env.h"
#include "formula_eval.h"
#include "zvp/types.h"

namespace zvp::formula {

// The compiled form: "ZVF1", WORD source length, source, pad to even.
constexpr char kCompiledMagic[4] = {'Z', 'V', 'F', '1'};
constexpr size_t kCompiledHeader = 6;

// The source inside compiled bytes, reading no more than `avail` bytes;
// false when they do not hold a compiled formula.
bool CompiledSource(const void *compiled, size_t avail, std::string_view *src);

// Parses compiled bytes (`avail` as above). A zero-length formula gives an empty program.
// Returns 0, ERR_BAD_VALUE (not a compiled formula) or ERR_FORMULA_COMPILE.
STATUS ParseCompiled(const void *compiled, size_t avail, std::shared_ptr<const Program> *out);

// Encodes a value as an item value, type word first (up to 65,535 bytes); false when too large.
bool EncodeValue(const Value &v, std::string *out);

// Runs a program; 0, ERR_FORMULA_EVAL or ERR_MEMORY.
STATUS EvaluateProgram(const Program &program, FormulaEnv &env, EvalResult *result);

// NSFComputeEvaluate against any environment (tests use an in-memory one).
STATUS ComputeEvaluateWith(HCOMPUTE compute, FormulaEnv &env, DHANDLE *retResult, WORD *retLen,
                           BOOL *noteMatches, BOOL *shouldDelete, BOOL *modified);

// The environment of a note handle (0: no note), built over the item calls.
std::unique_ptr<FormulaEnv> MakeNoteEnv(NOTEHANDLE hNote);

}  // namespace zvp::formula
