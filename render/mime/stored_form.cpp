// Removal of stored forms from notes.
#include "render/mime/stored_form.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "toolkit/session/helper_text.h"
#include "toolkit/session/properties.h"
#include "zvp/item.h"
#include "zvp/status.h"

namespace {

constexpr int kSubforms = 24;
constexpr WORD kFieldNameSize = PROPERTY_VALUE_MAX + 1;

constexpr std::string_view kMailItems[] = {"Body",        "Subject",     "From",         "PostedDate",
                                           "SendTo",      "CopyTo",      "BlindCopyTo",  "EnterSendTo",
                                           "EnterCopyTo", "EnterBlindCopyTo", "Principal"};

// The length is capped before the cast to WORD, so a long name cannot wrap round to a small
// number.
STATUS Delete(NOTEHANDLE note, const std::string &name) {
    return NSFItemDelete(note, name.c_str(), static_cast<WORD>(std::min<size_t>(name.size(), MAXITEMNAME)));
}

// Subform("$Fields", 2) gives "$Fields_StoredSubform2".
std::string Subform(const std::string &base, int n) { return base + "_StoredSubform" + std::to_string(n); }

bool IsMailItem(std::string_view name) {
    return std::any_of(std::begin(kMailItems), std::end(kMailItems),
                       [&](std::string_view m) { return zvhelpers::EqualsNoCase(name, m); });
}

// Deletes the items one field list names, each with its "$<name>_O" item. With
// stopAtMissing the walk ends at the first field whose "_O" item is not there.
// Returns false when the list is missing or empty.
bool DeleteListedFields(NOTEHANDLE note, const std::string &list, bool keepMailItems, bool stopAtMissing) {
    const WORD entries = NSFItemGetTextListEntries(note, list.c_str());
    char field[kFieldNameSize];
    bool any = false;
    for (WORD i = 0; i < entries; ++i) {
        NSFItemGetTextListEntry(note, list.c_str(), i, field, sizeof field);
        // A blank entry does not count as a name, so a list of blanks alone returns false.
        if (!field[0]) continue;
        any = true;
        // A kept mail item keeps its "_O" item too. Since any is already set, a list of nothing
        // but mail items still counts as found, and the caller goes on to the next subform.
        if (keepMailItems && IsMailItem(field)) continue;
        Delete(note, field);
        // For "Cost" the two calls delete "Cost" and "$Cost_O". The "_O" deletion stands first in
        // the condition so that it runs whatever stopAtMissing says; the result of deleting the
        // field itself is ignored.
        if (Delete(note, "$" + std::string(field) + "_O") != NOERROR && stopAtMissing) break;
    }
    return any;
}

// Deletes base + "_StoredSubform1", "...2" and so on, up to the first that is missing.
void DeleteSubformCopies(NOTEHANDLE note, const std::string &base) {
    for (int n = 1; n <= kSubforms; ++n)
        if (Delete(note, Subform(base, n)) != NOERROR) break;
}

}  // namespace

STATUS UnstoreFormInternal(ZADLsiSession *, NOTEHANDLE note, const char *properties, int keepMailItems) {
    char value[PROPERTY_VALUE_MAX + 1] = "";
    const bool keep = keepMailItems != 0;
    if (ExtractProperty(properties, "RemoveFields=", value) && zvhelpers::EqualsNoCase(value, "Yes")) {
        // The lists have to be read before the deletions below, which remove "$Fields" itself.
        DeleteListedFields(note, "$Fields", keep, false);
        DeleteListedFields(note, "$Fields_StoredForm", keep, false);
        // The first subform list that is missing or empty ends the loop, and higher numbers are
        // not looked at.
        for (int n = 1; n <= kSubforms; ++n)
            if (!DeleteListedFields(note, Subform("$Fields", n), keep, true)) break;
    }

    Delete(note, "$Body");
    DeleteSubformCopies(note, "$Body");
    Delete(note, "$Body_StoredForm");
    Delete(note, "$StoredFormCRC");
    Delete(note, "$Info");
    Delete(note, "$Info_StoredForm");
    DeleteSubformCopies(note, "$Info");
    for (const char *base : {"$Comment", "$DesignerVersion", "$HTMLCode", "$$ScriptName"}) {
        Delete(note, std::string(base) + "_StoredForm");
        DeleteSubformCopies(note, base);
    }
    STATUS status = NOERROR;
    // Each pass overwrites status, so the last name decides what is returned when no form is set.
    // A new name belongs before "$$ScriptName" to keep the documented result.
    for (const char *name : {"$Flags", "$TITLE", "$Fields", "$$FormScript", "$Script", "$$Script_O", "$$FormAction",
                             "$ACTIONS", "$V5ACTIONS", "$$ScriptName"})
        status = Delete(note, name);

    // A "Form" the note already has wins over the property. An empty Form= sets nothing and leaves
    // status as the loop left it.
    if (!NSFItemIsPresent(note, "Form", 4) && ExtractProperty(properties, "Form=", value) && value[0])
        status = NSFItemSetText(note, "Form", value, static_cast<WORD>(std::strlen(value)));
    return status;
}
