// The small documents the export and read benchmarks walk: a Form, a Subject, a Title and a
// Number each.
#pragma once

#include <string>

#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"

namespace zvbench {

// Adds the `i`th report document to the open database; its note id.
inline NOTEID AddReport(DBHANDLE db, int i) {
    NOTEHANDLE note = 0;
    NSFNoteCreate(db, &note);
    const std::string subject = "Quarterly figures of region " + std::to_string(i % 97);
    const std::string title = "Report " + std::to_string(i);
    const double number = i * 1.5;
    NSFItemSetText(note, "Form", "Report", 6);
    NSFItemSetText(note, "Subject", subject.data(), static_cast<WORD>(subject.size()));
    NSFItemSetText(note, "Title", title.data(), static_cast<WORD>(title.size()));
    NSFItemSetNumber(note, "Number", &number);
    NSFNoteUpdate(note, 0);
    NOTEID id = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &id);
    NSFNoteClose(note);
    return id;
}

}  // namespace zvbench
