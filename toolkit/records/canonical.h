/* The table of CD record signatures that the record conversion knows: for each, the ODS
 * structure type of its fixed part and the fixed part's native size. Signatures absent
 * from the table are copied unchanged by the conversion. */
#ifndef ZV_TOOLKIT_RECORDS_CANONICAL_H
#define ZV_TOOLKIT_RECORDS_CANONICAL_H

#include <cstddef>

#include "zvp/types.h"

/* ODS type of the one record whose fixed part is converted field by field (0x52: two
 * words, then four double words). */
#define CD_SIGNATURE_SPECIAL_ODS 0xFFFF

struct cd_signature_entry {
    WORD signature;     /* as walks report it: 0xFFxx, or 0x00xx for byte and long forms */
    WORD ods_type;
    WORD native_size;   /* native fixed size */
};

constexpr size_t CD_SIGNATURE_COUNT = 148;
extern const cd_signature_entry cd_signature_table[CD_SIGNATURE_COUNT];

/* The entry of a signature, or NULL. */
const cd_signature_entry *FindCDSignature(WORD signature);

/* Whether the stored record of `length` bytes is already its own native form: converting
 * it (ConvertFromCanonicalData) would give the same bytes and length. True for signatures
 * absent from the table (of at least 6 bytes), and for those whose fixed part the platform
 * lays out alike in both forms and that have no structured fields in their variable part,
 * when the record holds its whole fixed part. */
bool CanonicalIsNative(WORD signature, const BYTE *record, DWORD length);

/* The native length of a stored record of `length` bytes that holds its whole fixed part
 * and converts (FALSE otherwise): the bytes ConvertFromCanonicalInto writes. */
bool CanonicalNativeLength(WORD signature, const BYTE *record, DWORD length, DWORD *nativeLength);
/* Converts a stored record to native form into `out`, which holds the length that
 * CanonicalNativeLength gave: the same bytes as ConvertFromCanonicalData gives. */
void ConvertFromCanonicalInto(WORD signature, const BYTE *record, DWORD length, BYTE *out);
class TavixRTItem;
/* Allocates the item's conversion buffer (and with toCanonical its work buffer too) when
 * it has none yet, so that a conversion that then fails fails for its record alone. FALSE
 * when memory runs out. */
bool PrepareConversionBuffers(TavixRTItem *item, bool toCanonical);

#endif
