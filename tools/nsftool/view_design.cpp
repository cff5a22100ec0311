// Views made from a selection formula. A view note holds its name in "$TITLE", no design
// flags (a shared view) and the compiled selection in "$FORMULA"; without "$ViewFormat" it
// has no columns, and its documents come in note id order.
#include "view_design.h"

#include "command_support.h"

#include "zvp/design.h"
#include "zvp/formula.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/status.h"
#include "zvp/view.h"

namespace nsftool {

namespace {

struct Formula {
    FORMULAHANDLE h = 0;
    ~Formula() {
        if (h) OSMemFree(h);
    }
};

}  // namespace

STATUS WriteView(DBHANDLE db, const std::string &title, const std::string &formula, NOTEID *id,
                 FormulaProblem *problem) {
    if (formula.size() > 0xFFFF) return ERR_BAD_ARGUMENT;
    Formula compiled;
    WORD length = 0;
    STATUS error = NOERROR;
    STATUS st = NSFFormulaCompile(nullptr, 0, formula.data(), static_cast<WORD>(formula.size()), &compiled.h,
                                  &length, &error, &problem->line, &problem->column, nullptr, nullptr);
    if (st) {
        char text[256];
        OSLoadString(0, error ? error : st, text, sizeof text);
        problem->text = text;
        return ERR_FORMULA_COMPILE;
    }
    OpenNote view;
    NOTEID existing = 0;
    if (NIFFindDesignNoteExt(db, title.c_str(), NOTE_CLASS_VIEW, nullptr, &existing, 0) == NOERROR) {
        st = NSFNoteOpen(db, existing, 0, &view.h);
    } else {
        const WORD viewClass = NOTE_CLASS_VIEW;
        st = NSFNoteCreate(db, &view.h);
        if (!st) NSFNoteSetInfo(view.h, _NOTE_CLASS, &viewClass);
        if (!st) st = NSFItemSetText(view.h, DESIGN_TITLE_ITEM, title.data(), static_cast<WORD>(title.size()));
        if (!st) st = NSFItemSetText(view.h, DESIGN_FLAGS_ITEM, "", 0);
    }
    if (st) return st;
    NSFItemDelete(view.h, VIEW_FORMULA_ITEM, sizeof VIEW_FORMULA_ITEM - 1);
    const void *bytes = OSLockObject(compiled.h);
    st = NSFItemAppend(view.h, ITEM_SUMMARY, VIEW_FORMULA_ITEM, sizeof VIEW_FORMULA_ITEM - 1, TYPE_FORMULA, bytes,
                       length);
    OSUnlockObject(compiled.h);
    if (!st) st = NSFNoteUpdate(view.h, UPDATE_FORCE);
    if (!st) NSFNoteGetInfo(view.h, _NOTE_ID, id);
    return st;
}

}  // namespace nsftool
