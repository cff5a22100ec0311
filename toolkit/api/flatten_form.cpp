// Flattening a form: every subform reference of the item is replaced by the subform's body,
// so that the form's content lies in one item. A computed subform (its name a formula that
// could not be evaluated) has no body to insert: its reference is only removed.
#include <cstdio>
#include <cstring>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "zvp/status.h"

namespace {

constexpr size_t kSubformNameMax = 131;

bool IsComputedSubform(const char *name) {
    return std::strncmp(name, "Formula:", 8) == 0 || std::strcmp(name, "[Formula]") == 0;
}

}  // namespace

STATUS TavixRTItem::FlattenForm(NOTEHANDLE note) {
    evaluation_note = note;
    TavixRTChunk *reference = DefineChunk("Subform 1");
    while (reference && reference->Exists()) {
        char name[kSubformNameMax + 1] = "";
        reference->GetPropertyText("SubformName", name, kSubformNameMax);
        if (name[0] && !IsComputedSubform(name)) reference->AppendSubformBody(name, 1);
        // The removed reference makes the chunk select the next one; one that cannot be
        // removed would be selected again, so the flattening ends there.
        if (reference->Remove() != NOERROR) break;
    }
    delete reference;
    evaluation_note = Handle;
    return NOERROR;
}
