// How NSFSearch asks the formula engine whether a note matches a selection formula.
#pragma once

#include "zvp/types.h"

namespace zvp {

// Sets *matches for note `id` of the database under `formula`; a non-zero status ends the search.
using SearchSelector = STATUS (*)(DBHANDLE hDb, FORMULAHANDLE formula, NOTEID id, BOOL *matches);

// Installed by the formula engine; until then a search with a formula fails with ERR_FORMULA_EVAL.
void SetSearchSelector(SearchSelector selector);

}  // namespace zvp
