// Compound-text contexts as the handle table holds them, and the record writers the
// compound-text calls share.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "handles.h"
#include "note_model.h"
#include "zvp/cdrecords.h"

namespace zvp {

struct CompoundContext : HandleObject {
    CompoundContext() : HandleObject(HandleKind::CompoundText) {}
    NOTEHANDLE note = 0;
    std::string itemName;
    std::vector<uint8_t> records;  // canonical records, each padded to even length
    WORD pabMax = 0;               // highest paragraph definition id used so far
    std::vector<CDFACE> fonts;     // the note's font table, with faces taken from other notes
    bool fontsChanged = false;
};

// The context behind a handle; callers hold LayerMutex(). nullptr when there is none.
CompoundContext *FindCompound(HANDLE h);

// True (with the status to return) when the compound-text test hook fails this call of
// `function`.
bool CompoundTestHookFails(const char *function, STATUS *status);

// Appends one canonical record (padded to even).
void AppendRecord(CompoundContext &c, const uint8_t *record, size_t length);
// A paragraph break; a reference to a paragraph definition.
void AppendParagraph(CompoundContext &c);
void AppendPabReference(CompoundContext &c, WORD pabId);
// A default paragraph definition (and a reference to it) when the context holds none yet.
void EnsureParagraphStyle(CompoundContext &c);
// LMBCS text as text runs in that font, split at character boundaries into runs that fit
// an item. Empty text adds nothing.
void AppendTextRuns(CompoundContext &c, FONTID font, std::string_view lmbcs);

// Face ids of another note's font table mapped into the context's table (faces of the
// same name are shared, others added); identity for faces 0-4 and unknown ids.
using FaceMap = std::array<BYTE, 256>;
FaceMap MergeFontTable(CompoundContext &c, Note &source);
// The faces of a note's "$Fonts" item (none when it is missing or damaged).
std::vector<CDFACE> NoteFontTable(Note &n);

}  // namespace zvp
