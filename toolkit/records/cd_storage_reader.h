/* Reading an attached-records file piece by piece, as the platform's extraction hands it
 * over. The file:
 *
 *   WORD n (1 to 1,000)  |  n WORD item lengths  |  n items
 *   item: WORD type (1), then records in native form (header included), each followed
 *         by one zero byte when its length is odd; the item length counts all of it.
 *
 * The reader keeps its state in the caller's context (the restore's cdstorage_context or
 * the digest's md5_context: both carry the same fields). A piece may end anywhere, also
 * inside a length word or a record header: bytes that do not yet make a whole unit (the
 * file header, an item's type word, a record) wait in the carry buffer until the next
 * piece completes them. No piece is read past its end. */
#ifndef ZV_TOOLKIT_RECORDS_CD_STORAGE_READER_H
#define ZV_TOOLKIT_RECORDS_CD_STORAGE_READER_H

#include <cstdlib>
#include <cstring>

#include "zvp/addin.h"
#include "zvp/types.h"

#define CD_STORAGE_MAX_ITEMS 1000
#define CD_STORAGE_CARRY_SIZE 65536u /* more than any unit: items are at most 65,535 bytes */

namespace cdstorage {

constexpr STATUS kFailed = 257;
constexpr STATUS kBadRecord = 546;
constexpr STATUS kNoMemory = 263;

/* Header of a native record at p: its size (2, 4 or 8 bytes) from the first word alone. */
inline DWORD HeaderSize(const BYTE *p) {
    BYTE high = p[1];
    return high == 0 ? 8 : high == 0xFF ? 4 : 2;
}

/* Signature (0xFFxx for the word form, 0x00xx otherwise) and whole length of a native
 * record whose header (HeaderSize bytes) is at p. */
inline void ReadHeader(const BYTE *p, WORD *signature, DWORD *length) {
    WORD first = WORD(p[0] | (p[1] << 8));
    switch (first >> 8) {
        case 0x00:
            *signature = first;
            *length = DWORD(p[4]) | (DWORD(p[5]) << 8) | (DWORD(p[6]) << 16) | (DWORD(p[7]) << 24);
            break;
        case 0xFF:
            *signature = first;
            *length = WORD(p[2] | (p[3] << 8));
            break;
        default:
            *signature = first & 0xFF;
            *length = first >> 8;
            break;
    }
}

/* The whole record at *position of the bytes left: its signature, length and padded
 * length. A record not yet whole sets *bytesLeft to the bytes it needs and gives
 * kFailed; an empty length or signature gives kBadRecord. */
inline STATUS WholeRecordAt(const BYTE *const *position, DWORD *bytesLeft, WORD *signature, DWORD *length,
                            DWORD *padded) {
    if (!position || !*position || !bytesLeft || *bytesLeft == 0) return kFailed;
    const BYTE *p = *position;
    if (*bytesLeft < 2 || *bytesLeft < HeaderSize(p)) {
        *bytesLeft = HeaderSize(p);
        return kFailed;
    }
    ReadHeader(p, signature, length);
    if (*length == 0 || *signature == 0) return kBadRecord;
    // Counted in 64 bits: the pad byte would wrap a length of 0xFFFFFFFF to 0.
    const unsigned long long wide = static_cast<unsigned long long>(*length) + (*length & 1);
    if (*bytesLeft < wide) {
        *bytesLeft = wide > 0xFFFFFFFFu ? 0xFFFFFFFFu : DWORD(wide);
        return kFailed;
    }
    *padded = DWORD(wide);
    return 0;
}

/* Frees what the reader allocated in the context. */
template <class Context>
void Release(Context *c) {
    std::free(c->carry_buffer);
    c->carry_buffer = nullptr;
    c->carry_length = 0;
    std::free(c->item_table);
    c->item_table = nullptr;
}

/* True once the header and every item have been read. */
template <class Context>
bool Complete(const Context *c) {
    return !c->header_pending && c->item_table && c->item_index >= c->item_count;
}

/* Feeds one piece. `take(context, &position, &bytesLeft)` takes one whole record (the
 * bytes at position hold it) and lowers item_bytes_left by its padded length. Returns 0,
 * or 257 for a bad header, a count outside 1 to 1,000 or a bad item length, 546 for a
 * record with a zero length or signature or one running past its item, 263 (logged with
 * fileTag) without memory, or what take returned. Bytes after the last item are ignored. */
template <class Context, class Take>
STATUS ReadFragment(Context *c, const BYTE *data, DWORD length, Take take, const char *fileTag) {
    if (!data || length == 0) return 0;
    while (length > 0 && !Complete(c)) {
        const DWORD have = c->carry_length + length;
        auto peek = [&](DWORD i) -> BYTE { return i < c->carry_length ? c->carry_buffer[i] : data[i - c->carry_length]; };
        // How many bytes the next unit takes: 0 while that is not known yet.
        DWORD need = 2;
        if (c->header_pending) {
            if (have >= 2) {
                WORD count = WORD(peek(0) | (peek(1) << 8));
                if (count == 0 || count > CD_STORAGE_MAX_ITEMS) return kFailed;
                need = 2 + 2 * DWORD(count);
            }
        } else if (!c->next_item) {
            if (have >= 2) {
                BYTE head[8];
                head[0] = peek(0);
                head[1] = peek(1);
                need = HeaderSize(head);
                if (have >= need) {
                    for (DWORD i = 2; i < need; ++i) head[i] = peek(i);
                    WORD signature;
                    DWORD recordLength;
                    ReadHeader(head, &signature, &recordLength);
                    if (recordLength == 0 || signature == 0 || recordLength < need) return kBadRecord;
                    // Compared before the pad is added: a length of 0xFFFFFFFF would wrap to 0.
                    if (recordLength > c->item_bytes_left) return kBadRecord;
                    DWORD padded = recordLength + (recordLength & 1);
                    if (padded > c->item_bytes_left) return kBadRecord;
                    need = padded;
                }
            }
        }
        if (have < need) {
            // Not a whole unit yet: keep the rest of this piece for the next one.
            if (!c->carry_buffer) {
                c->carry_buffer = static_cast<BYTE *>(std::malloc(CD_STORAGE_CARRY_SIZE));
                if (!c->carry_buffer) {
                    AddInLogMessageText("Out of memory at %d in %s", 0, __LINE__, fileTag);
                    return kNoMemory;
                }
            }
            std::memcpy(c->carry_buffer + c->carry_length, data, length);
            c->carry_length += length;
            c->saved_item_bytes = c->item_bytes_left;
            return 0;
        }
        // The unit, whole and in one place.
        const BYTE *unit = data;
        DWORD fromPiece = need;
        if (c->carry_length) {
            fromPiece = need - c->carry_length;
            std::memcpy(c->carry_buffer + c->carry_length, data, fromPiece);
            unit = c->carry_buffer;
            c->carry_length = 0;
            c->item_bytes_left = c->saved_item_bytes;
        }
        if (c->header_pending) {
            c->item_count = WORD(unit[0] | (unit[1] << 8));
            c->item_table = static_cast<WORD *>(std::malloc(sizeof(WORD) * c->item_count));
            if (!c->item_table) {
                AddInLogMessageText("Out of memory at %d in %s", 0, __LINE__, fileTag);
                return kNoMemory;
            }
            for (WORD i = 0; i < c->item_count; ++i) c->item_table[i] = WORD(unit[2 + 2 * i] | (unit[3 + 2 * i] << 8));
            c->header_pending = 0;
            c->item_index = 0;
            c->next_item = 1;  // the first item's type word comes next
        } else if (c->next_item) {
            WORD itemLength = c->item_table[c->item_index];
            if (itemLength < 2) return kFailed;
            c->item_bytes_left = WORD(itemLength - 2);
            c->next_item = 0;
        } else {
            const BYTE *position = unit;
            DWORD left = need;
            STATUS status = take(c, &position, &left);
            if (status) return status;
        }
        if (!c->header_pending && !c->next_item && c->item_bytes_left == 0) {
            ++c->item_index;  // the item is finished; the next one starts with its type word
            c->next_item = 1;
        }
        data += fromPiece;
        length -= fromPiece;
    }
    return 0;
}

}  // namespace cdstorage

#endif
