// Rich-text memos in a scratch data directory, and readers of what the library left in
// them, for the hook tests in the test process and under the host program.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/note_items.h"
#include "support/record_builder.h"
#include "support/scratch_env.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/search.h"
#include "zvp/status.h"

namespace zvtest {

// What a memo is made of; empty texts are left out.
struct MemoSpec {
    std::string subject = "Quarterly figures";
    std::string form = "Memo";
    std::string text = "The figures are attached.";
    std::vector<std::pair<std::string, std::string>> items{};  // further text items
    const RecordBuilder *body = nullptr;                          // the Body in place of the text
};

inline void SetItem(NOTEHANDLE n, const char *name, const std::string &text) {
    EXPECT_EQ(NSFItemSetText(n, name, text.data(), static_cast<WORD>(text.size())), NOERROR) << name;
}

inline bool HasItem(NOTEHANDLE n, const char *name) {
    return NSFItemIsPresent(n, name, static_cast<WORD>(std::strlen(name))) != FALSE;
}

inline std::string ItemText(NOTEHANDLE n, const char *name) {
    char buffer[512] = "";
    NSFItemGetText(n, name, buffer, sizeof buffer);
    return buffer;
}

// The data type of the first item of the name, 0 when missing.
inline WORD ItemType(NOTEHANDLE n, const char *name) {
    WORD type = 0;
    if (NSFItemInfo(n, name, static_cast<WORD>(std::strlen(name)), nullptr, &type, nullptr, nullptr)) return 0;
    return type;
}

// A new memo with a rich-text Body in the open database, saved; its note id.
inline NOTEID SaveMemo(DBHANDLE db, const MemoSpec &spec = {}) {
    NOTEHANDLE n = NULLHANDLE;
    EXPECT_EQ(NSFNoteCreate(db, &n), NOERROR);
    if (!spec.subject.empty()) SetItem(n, "Subject", spec.subject);
    if (!spec.form.empty()) SetItem(n, "Form", spec.form);
    SetItem(n, "From", "CN=Jane Doe/O=Acme");
    SetItem(n, "SendTo", "someone@example.com");
    for (const auto &[name, text] : spec.items) SetItem(n, name.c_str(), text);
    RecordBuilder text;
    text.PabDefinition(1).PabReference(1).Text(spec.text).Paragraph().Text("Regards");
    for (const Bytes &value : (spec.body ? *spec.body : text).Items())
        EXPECT_EQ(NSFItemAppend(n, 0, "Body", 4, TYPE_COMPOSITE, value.data() + 2, static_cast<DWORD>(value.size() - 2)),
                  NOERROR);
    EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(n, _NOTE_ID, &id);
    NSFNoteClose(n);
    return id;
}

// Opens a note for the length of a scope.
struct OpenNote {
    OpenNote(DBHANDLE db, NOTEID id) { EXPECT_EQ(NSFNoteOpen(db, id, 0, &h), NOERROR) << id; }
    ~OpenNote() {
        if (h) NSFNoteClose(h);
    }
    OpenNote(const OpenNote &) = delete;
    OpenNote &operator=(const OpenNote &) = delete;
    NOTEHANDLE h = NULLHANDLE;
};

}  // namespace zvtest
