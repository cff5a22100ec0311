// A walk over canonical CD records laid out as in items (each record at an even offset,
// an odd record followed by one pad byte).
#pragma once

#include <cstdint>
#include <span>

#include "zvp/cdrecords.h"
#include "zvp/status.h"

namespace zvp {

struct RecordView {
    uint8_t *data;     // the record, header included
    WORD signature;    // 0xFFxx word form, 0x00xx byte and long forms
    DWORD length;      // header included, pad byte excluded
    BYTE headerSize;   // canonical header size
};

// Calls fn(const RecordView &) -> STATUS for each record in turn. A non-zero status from
// fn stops the walk and is returned; a record shorter than its header or running past the
// end gives ERR_BAD_VALUE. A single trailing byte (the pad of an odd record) ends the walk,
// and so does an odd last record without its pad byte.
template <class Fn>
STATUS WalkRecords(std::span<uint8_t> bytes, Fn &&fn) {
    size_t pos = 0;
    while (bytes.size() - pos >= 2) {
        CDHEADERINFO h{};
        if (!ZVPCDReadHeader(bytes.data() + pos, static_cast<DWORD>(bytes.size() - pos), FALSE, &h))
            return ERR_BAD_VALUE;
        if (h.Length < h.HeaderSize || h.Length > bytes.size() - pos) return ERR_BAD_VALUE;
        if (STATUS st = fn(RecordView{bytes.data() + pos, h.Signature, h.Length, h.HeaderSize})) return st;
        // An odd record that ends the bytes has no pad byte behind it.
        const size_t step = h.Length + (h.Length & 1);
        if (step >= bytes.size() - pos) break;
        pos += step;
    }
    return NOERROR;
}

}  // namespace zvp
