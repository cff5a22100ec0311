// The formula environment of a note handle.
#include "formula_engine.h"

namespace zvp::formula {

std::unique_ptr<FormulaEnv> MakeNoteEnv(NOTEHANDLE hNote) {
    if (hNote != 0) return nullptr;
    return std::make_unique<FormulaEnv>();
}

}  // namespace zvp::formula
