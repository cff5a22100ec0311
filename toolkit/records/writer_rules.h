/* Internal to the record writer: the rules it applies to the working copy of a record,
 * shared by record_writer.cpp, table_repair.cpp and paragraph_numbering.cpp. */
#ifndef ZV_TOOLKIT_RECORDS_WRITER_RULES_H
#define ZV_TOOLKIT_RECORDS_WRITER_RULES_H

#include <cstring>

#include "toolkit/records/record_writer.h"
#include "zvp/status.h"
#include "zvp/types.h"

namespace zvwriter {

inline WORD Get16(const BYTE *p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
inline void Put16(BYTE *p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
inline DWORD Get32(const BYTE *p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}
inline void Put32(BYTE *p, DWORD v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

/* The last node of a body's record list (walked to when the body does not record it). */
record_storage *LastNode(body_context *body);

/* The writer's session (its own, else its item's). */
ZADLsiSession *Session(const writer_context *writer);

/* A structural fault: unless allow_save_with_defects is set, writes the message into the
 * session's message buffer, posts it (and logs it when asked), sets the detail code and
 * returns 1027; with defects allowed returns 0 and nothing happens. */
STATUS Fault(writer_context *writer, const char *message, bool log = false);

/* Appends a record as a node of its own after the output list's last node, with an owned
 * copy of length bytes (one zero pad byte behind an odd length). 0 or 263. */
STATUS AppendNode(writer_context *writer, const BYTE *data, WORD signature, DWORD length);

/* 1 while the current level is inside a table. */
inline bool InTable(const writer_context *w) {
    return w->table_level > 0 && w->table_level < WRITER_LEVELS && w->level_in_table[w->table_level];
}

/* Table records: the working copy (grown to its fixed size when shorter; *length follows).
 * Each returns 0 or a status that ends the copy. */
STATUS TableBegin(writer_context *writer, BYTE *record, DWORD *length);
STATUS TableCell(writer_context *writer, BYTE *record, DWORD *length);
STATUS TableEnd(writer_context *writer);
/* After a table end has been appended: clears the level's column entries, lowers the level. */
void CloseTableLevel(writer_context *writer);

/* Paragraph records. */
STATUS ParagraphReference(writer_context *writer, BYTE *record, DWORD *length);
void ParagraphDefinition(writer_context *writer, BYTE *record);

}  // namespace zvwriter

#endif
