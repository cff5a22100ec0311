// Views made from a selection formula: the design note that a view walk opens.
#pragma once

#include <string>

#include "zvp/types.h"

namespace nsftool {

// Where a formula does not compile: line and column (from 1) and the status text.
struct FormulaProblem {
    WORD line = 0, column = 0;
    std::string text;
};

// Writes the view `title` that selects the documents of `formula` ("SELECT ..."): a new
// view, or the view of that title (shared, any alias) with the formula replaced. 0 with its
// note id, or a status; ERR_FORMULA_COMPILE with *problem for a formula that does not compile.
STATUS WriteView(DBHANDLE db, const std::string &title, const std::string &formula, NOTEID *id,
                 FormulaProblem *problem);

}  // namespace nsftool
