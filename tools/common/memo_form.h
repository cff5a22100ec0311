// The form "Memo" of the sample databases (demodata, readerdata --form): "Subject: ", the
// Subject, and the rich-text Body below, so that the exports that render documents through
// their form show the memos. Written record by record in the platform's stored form.
#pragma once

#include <cstring>
#include <string_view>
#include <vector>

#include "zvp/cdrecords.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/ods.h"
#include "zvp/status.h"

namespace zvtools {

namespace memo_form {

// Appends one record in stored form: the fixed part (a structure of that ODS type, its
// header written here) and the tail, padded to an even length.
template <class Fixed>
void Append(std::vector<BYTE> &out, WORD odsType, WORD signature, Fixed fixed, std::string_view tail = {}) {
    const WORD size = ODSLength(odsType);
    const DWORD length = size + static_cast<DWORD>(tail.size());
    ZVPCDWriteHeader(&fixed, signature, length, TRUE);
    const size_t at = out.size();
    out.resize(at + length + (length & 1), 0);
    void *to = out.data() + at;
    ODSWriteMemory(&to, odsType, &fixed, 1);
    if (!tail.empty()) std::memcpy(out.data() + at + size, tail.data(), tail.size());
}

// A field of that name and type in its BEGIN/END bracket, then a paragraph break.
inline void Field(std::vector<BYTE> &out, std::string_view name, WORD type) {
    CDBEGIN begin{};
    begin.Signature = SIG_CD_FIELD;
    Append(out, ODS_CDBEGIN, SIG_CD_BEGIN, begin);
    CDFIELD field{};
    field.DataType = type;
    field.FontID = FONT_DEFAULT;
    field.NameLength = static_cast<WORD>(name.size());
    Append(out, ODS_CDFIELD, SIG_CD_FIELD, field, name);
    CDEND end{};
    end.Signature = SIG_CD_FIELD;
    Append(out, ODS_CDEND, SIG_CD_END, end);
    Append(out, ODS_CDPARAGRAPH, SIG_CD_PARAGRAPH, CDPARAGRAPH{});
}

}  // namespace memo_form

// Adds the form to the open database (saved); 0 or the platform's status.
inline STATUS AddMemoForm(DBHANDLE db) {
    std::vector<BYTE> body;
    CDPABDEFINITION pab{};
    pab.PABID = 1;
    pab.JustifyMode = JUSTIFY_LEFT;
    pab.LeftMargin = 1440;
    pab.FirstLineLeftMargin = 1440;
    pab.Tab[0] = 720;  // the default tab interval when there are no tab stops
    memo_form::Append(body, ODS_CDPABDEFINITION, SIG_CD_PABDEFINITION, pab);
    CDPABREFERENCE reference{};
    reference.PABID = 1;
    memo_form::Append(body, ODS_CDPABREFERENCE, SIG_CD_PABREFERENCE, reference);
    CDTEXT text{};
    text.FontID = FONT_DEFAULT;
    memo_form::Append(body, ODS_CDTEXT, SIG_CD_TEXT, text, "Subject: ");
    memo_form::Field(body, "Subject", TYPE_TEXT);
    memo_form::Field(body, "Body", TYPE_COMPOSITE);

    NOTEHANDLE form = NULLHANDLE;
    STATUS status = NSFNoteCreate(db, &form);
    if (status) return status;
    const WORD formClass = NOTE_CLASS_FORM;
    NSFNoteSetInfo(form, _NOTE_CLASS, &formClass);
    status = NSFItemSetText(form, "$TITLE", "Memo", 4);
    if (!status) status = NSFItemSetText(form, "$Flags", "", 0);
    if (!status)
        status = NSFItemAppend(form, 0, "$Body", 5, TYPE_COMPOSITE, body.data(), static_cast<DWORD>(body.size()));
    if (!status) status = NSFNoteUpdate(form, 0);
    NSFNoteClose(form);
    return status;
}

}  // namespace zvtools
