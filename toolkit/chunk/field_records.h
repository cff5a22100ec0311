/* Bounded reads of a form field record (0xFF8A, native form): its fixed part is followed by
 * the default-value, input-translation and input-validation formulas, the name, the
 * description and the text-values list, each of the length its fixed part gives. A part
 * that lies past the record's end is cut there, so that a damaged record is never read
 * beyond its buffer. */
#ifndef ZV_TOOLKIT_CHUNK_FIELD_RECORDS_H
#define ZV_TOOLKIT_CHUNK_FIELD_RECORDS_H

#include <algorithm>
#include <string_view>

#include "toolkit/chunk/chunk_context.h"
#include "toolkit/chunk/record_view.h"

constexpr DWORD kFieldRecordFixed = 40;
constexpr DWORD kFieldFlagsAt = 4, kFieldTypeAt = 6, kFieldFontAt = 20, kFieldDefaultAt = 24,
                kFieldTranslationAt = 26, kFieldValidationAt = 30, kFieldNameAt = 32, kFieldDescriptionAt = 34,
                kFieldValuesAt = 36;

/* Offset of the field's name inside the record. */
inline DWORD FieldNameOffset(const BYTE *data, DWORD length) {
    return kFieldRecordFixed + RecordWord(data, length, kFieldDefaultAt) +
           RecordWord(data, length, kFieldTranslationAt) + RecordWord(data, length, kFieldValidationAt);
}

/* `size` bytes at `offset`, cut at the record's end. */
inline std::string_view FieldPart(const BYTE *data, DWORD length, DWORD offset, DWORD size) {
    if (!data || offset >= length) return {};
    return {reinterpret_cast<const char *>(data + offset), std::min<DWORD>(size, length - offset)};
}

/* The field's name as its length word gives it. */
inline std::string_view FieldName(const BYTE *data, DWORD length) {
    return FieldPart(data, length, FieldNameOffset(data, length), RecordWord(data, length, kFieldNameAt));
}

/* The text-values list (a 16-bit count, 16-bit lengths, the texts); empty without one. */
inline std::string_view FieldTextValues(const BYTE *data, DWORD length) {
    const DWORD at = FieldNameOffset(data, length) + RecordWord(data, length, kFieldNameAt) +
                     RecordWord(data, length, kFieldDescriptionAt);
    return FieldPart(data, length, at, RecordWord(data, length, kFieldValuesAt));
}

/* Whether the field's whole name matches the operation's pattern (str1 of p1 bytes, or its
 * text length when p1 is 0; '*' and '?' allowed, case and accents ignored): the match
 * starts at the name's first byte and covers all of it. (field_records.cpp) */
bool FieldNameMatches(chunk_context *context, const BYTE *data, DWORD length);

#endif
