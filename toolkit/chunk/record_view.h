/* Bounded reads of the fields of a native record in memory, and the signature groups the
 * walk tests. A field that lies past the record's length reads as 0, so that a damaged
 * record can never make the walk read past its buffer. */
#ifndef ZV_TOOLKIT_CHUNK_RECORD_VIEW_H
#define ZV_TOOLKIT_CHUNK_RECORD_VIEW_H

#include <cstring>

#include "toolkit/records/record_storage.h"
#include "zvp/cdrecords.h"
#include "zvp/types.h"

inline WORD RecordWord(const BYTE *data, DWORD length, DWORD offset) {
    WORD value = 0;
    if (data && offset + 2 <= length) std::memcpy(&value, data + offset, 2);
    return value;
}
inline DWORD RecordDword(const BYTE *data, DWORD length, DWORD offset) {
    DWORD value = 0;
    if (data && offset + 4 <= length) std::memcpy(&value, data + offset, 4);
    return value;
}
inline BYTE RecordByte(const BYTE *data, DWORD length, DWORD offset) {
    return data && offset < length ? data[offset] : 0;
}
/* The construct signature a BEGIN or END carries at offset 4. */
inline WORD RecordConstruct(const BYTE *data, DWORD length) { return RecordWord(data, length, 4); }

inline WORD NodeWord(const record_storage *node, DWORD offset) {
    return node ? RecordWord(node->data, node->length, offset) : 0;
}
inline DWORD NodeDword(const record_storage *node, DWORD offset) {
    return node ? RecordDword(node->data, node->length, offset) : 0;
}
inline WORD NodeConstruct(const record_storage *node) { return NodeWord(node, 4); }
inline bool NodeIsBegin(const record_storage *node, WORD construct) {
    return node && node->signature == SIG_CD_BEGIN && NodeConstruct(node) == construct;
}

inline bool IsTableBegin(WORD s) { return s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN; }
inline bool IsTableCell(WORD s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }
inline bool IsTableEnd(WORD s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }
/* A table's own records (begin, cell, end, at any level, and the record before its begin). */
inline bool IsTableStructure(WORD s) {
    return IsTableBegin(s) || IsTableCell(s) || IsTableEnd(s) || s == SIG_CD_PRETABLEBEGIN;
}
inline bool IsTextRecord(WORD s) { return s == SIG_CD_TEXT || s == SIG_CD_RTLTEXT; }
inline bool IsTextEffect(WORD s) { return s == SIG_CD_TEXTEFFECT || s == SIG_CD_TEXTEFFECT_FFE5; }

#endif
