// The form of a document that has none. The platform renders a document into compound text
// only through a form; a document it finds none for (imported rich text, mail of a database
// without its design) is rendered through this one, whose body is the document's rich-text
// "Body" field alone: the document's own body, as the toolkit's rendering shows such a
// document. The note lives in memory only and is closed with the export.
#include <cstring>
#include <vector>

#include "collections/combined_export.h"
#include "zvp/cdrecords.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/ods.h"
#include "zvp/status.h"

namespace {

constexpr char kField[] = "Body";
constexpr char kFormBody[] = "$Body";

// The value of a composite item (without its type word) holding one field record: the
// rich-text field of that name.
std::vector<BYTE> FieldValue(const char *name) {
    const WORD nameLength = static_cast<WORD>(std::strlen(name));
    const WORD fixed = ODSLength(ODS_CDFIELD);
    CDFIELD field{};
    ZVPCDWriteHeader(&field, SIG_CD_FIELD, fixed + nameLength, TRUE);
    field.DataType = TYPE_COMPOSITE;
    field.FontID = FONT_DEFAULT;
    field.NameLength = nameLength;
    std::vector<BYTE> value(fixed + nameLength + (nameLength & 1), 0);
    void *at = value.data();
    ODSWriteMemory(&at, ODS_CDFIELD, &field, 1);
    std::memcpy(value.data() + fixed, name, nameLength);
    return value;
}

}  // namespace

combined_export::~combined_export() {
    if (body_form) NSFNoteClose(body_form);
}

namespace zvcollections {

STATUS BodyForm(combined_export &x, NOTEHANDLE document) {
    if (x.body_form) return NOERROR;
    DBHANDLE db = NULLHANDLE;
    NSFNoteGetInfo(document, _NOTE_DB, &db);
    NOTEHANDLE form = NULLHANDLE;
    STATUS status = NSFNoteCreate(db, &form);
    if (status) return status;
    const std::vector<BYTE> value = FieldValue(kField);
    status = NSFItemAppend(form, 0, kFormBody, sizeof kFormBody - 1, TYPE_COMPOSITE, value.data(),
                           static_cast<DWORD>(value.size()));
    if (status) {
        NSFNoteClose(form);
        return status;
    }
    x.body_form = form;
    return NOERROR;
}

}  // namespace zvcollections
