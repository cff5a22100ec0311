// ODS conversion (ODSLength, ODSReadMemory, ODSWriteMemory) and CD record headers.
#include <array>
#include <atomic>
#include <cstring>

#include "ods_layouts.h"
#include "zvp/addin.h"
#include "zvp/ods.h"
#include "zvp/odslayout.h"
#include "zvp/status.h"

namespace zvp {

namespace {

// One bit per type below 1024, one flag for all others: each unknown type is logged once.
std::array<std::atomic<uint64_t>, 16> g_unknownLogged{};
std::atomic<bool> g_unknownHighLogged{false};

// Safe to call from several threads: fetch_or and exchange return the old state, so just one
// caller sees the bit unset and logs. Type 130, for example, uses word 130 / 64 = 2 and bit 130 %
// 64 = 2. From 1024 up the types share one flag, so only the first of them is logged.
void LogUnknownType(WORD odsType) {
    bool first;
    if (odsType < 1024) {
        uint64_t bit = uint64_t{1} << (odsType % 64);
        first = (g_unknownLogged[odsType / 64].fetch_or(bit) & bit) == 0;
    } else {
        first = !g_unknownHighLogged.exchange(true);
    }
    if (first) AddInLogMessageText("ODS: unknown structure type %u", ERR_ODS_TYPE, static_cast<unsigned>(odsType));
}

const OdsConversion *Lookup(WORD odsType) {
    const OdsConversion *c = FindOdsConversion(odsType);
    if (!c) LogUnknownType(odsType);
    return c;
}

// Puts the value together byte by byte, low byte first, so a header may start at any address.
inline WORD Read16(const unsigned char *p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

inline DWORD Read32(const unsigned char *p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}

inline void Write16(unsigned char *p, WORD v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

inline void Write32(unsigned char *p, DWORD v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

}  // namespace zvp

using namespace zvp;

extern "C" {

// A result of 0 means the type is unknown; the lookup has then logged it.
WORD ODSLength(WORD odsType) {
    const OdsConversion *c = Lookup(odsType);
    return c ? c->canonicalSize : 0;
}

// Converts count structures and moves *ppCanonical past them, so calls can be chained through a
// buffer. There is no length argument: the caller must make sure that count times the canonical
// size can be read. On an error the pointer stays where it was.
STATUS ODSReadMemory(void **ppCanonical, WORD odsType, void *native, WORD count) {
    const OdsConversion *c = Lookup(odsType);
    if (!c) return ERR_ODS_TYPE;
    if (!ppCanonical || (count && (!*ppCanonical || !native))) return ERR_BAD_ARGUMENT;
    auto *src = static_cast<const unsigned char *>(*ppCanonical);
    auto *dst = static_cast<unsigned char *>(native);
    // One copy run and equal sizes mean that both forms are the same bytes, so the whole array can
    // be copied at once.
    if (c->segmentCount == 1 && c->canonicalSize == c->nativeSize) {
        std::memcpy(dst, src, static_cast<size_t>(count) * c->canonicalSize);
        src += static_cast<size_t>(count) * c->canonicalSize;
    } else {
        for (WORD i = 0; i < count; ++i) {
            // The copy runs do not touch gaps in the native struct, so they are cleared here.
            // Otherwise two reads of the same data could differ when compared as bytes.
            if (c->nativeHasGaps) std::memset(dst, 0, c->nativeSize);
            for (size_t s = 0; s < c->segmentCount; ++s) {
                const OdsSegment &seg = c->segments[s];
                std::memcpy(dst + seg.native, src + seg.canonical, seg.length);
            }
            src += c->canonicalSize;
            dst += c->nativeSize;
        }
    }
    *ppCanonical = const_cast<unsigned char *>(src);
    return NOERROR;
}

// Mirrors ODSReadMemory with source and target exchanged. No clearing is needed, since the
// canonical form is packed and the copy runs fill all of it.
STATUS ODSWriteMemory(void **ppCanonical, WORD odsType, const void *native, WORD count) {
    const OdsConversion *c = Lookup(odsType);
    if (!c) return ERR_ODS_TYPE;
    if (!ppCanonical || (count && (!*ppCanonical || !native))) return ERR_BAD_ARGUMENT;
    auto *dst = static_cast<unsigned char *>(*ppCanonical);
    auto *src = static_cast<const unsigned char *>(native);
    if (c->segmentCount == 1 && c->canonicalSize == c->nativeSize) {
        std::memcpy(dst, src, static_cast<size_t>(count) * c->canonicalSize);
        dst += static_cast<size_t>(count) * c->canonicalSize;
    } else {
        for (WORD i = 0; i < count; ++i) {
            for (size_t s = 0; s < c->segmentCount; ++s) {
                const OdsSegment &seg = c->segments[s];
                std::memcpy(dst + seg.canonical, src + seg.native, seg.length);
            }
            dst += c->canonicalSize;
            src += c->nativeSize;
        }
    }
    *ppCanonical = dst;
    return NOERROR;
}

BOOL ZVPCDReadHeader(const void *record, DWORD avail, BOOL native, CDHEADERINFO *ret) {
    // Two bytes are the least needed to tell the header form; the longer forms test avail again
    // below. Only the header is measured against avail, so the caller must compare the returned
    // Length with it before stepping on.
    if (!record || !ret || avail < 2) return FALSE;
    const auto *p = static_cast<const unsigned char *>(record);
    WORD first = Read16(p);
    // Filled in a local copy, so *ret is untouched whenever the result is FALSE.
    CDHEADERINFO h{};
    h.Form = static_cast<BYTE>(CD_HEADER_FORM(first));
    switch (h.Form) {
        case CD_HEADER_WORD:
            if (avail < CD_WSIG_SIZE) return FALSE;
            h.Signature = first;
            h.HeaderSize = CD_WSIG_SIZE;
            h.Length = Read16(p + 2);
            break;
        case CD_HEADER_LONG: {
            BYTE size = native ? CD_LSIG_NATIVE_SIZE : CD_LSIG_SIZE;
            if (avail < size) return FALSE;
            h.Signature = first;
            h.HeaderSize = size;
            // The native long header has two pad bytes after the signature, which moves the length
            // from offset 2 to offset 4.
            h.Length = Read32(p + (native ? 4 : 2));
            break;
        }
        default:
            // In the short form the high byte is the length. Bytes 85 0A read as 0x0A85, which
            // gives signature 0x85 and length 10.
            h.Signature = static_cast<WORD>(first & 0xFF);
            h.HeaderSize = CD_BSIG_SIZE;
            h.Length = static_cast<DWORD>(first >> 8);
            break;
    }
    *ret = h;
    return TRUE;
}

BYTE ZVPCDSignatureForm(WORD signature) {
    // A high byte of 0xFF settles the form by itself. Other signatures need the table, since the
    // value alone does not tell short from long; one not in the table counts as short.
    if ((signature >> 8) == 0xFF) return CD_HEADER_WORD;
    const CDSIGNATUREINFO *info = ZVPCDSignature(signature);
    return info ? info->Form : CD_HEADER_BYTE;
}

// Returns the header size written, or 0 when the length does not suit the form. The length covers
// the header too, so it can never be less than the header size.
WORD ZVPCDWriteHeader(void *record, WORD signature, DWORD length, BOOL native) {
    if (!record) return 0;
    auto *p = static_cast<unsigned char *>(record);
    switch (ZVPCDSignatureForm(signature)) {
        case CD_HEADER_WORD:
            if (length < CD_WSIG_SIZE || length > 0xFFFF) return 0;
            Write16(p, signature);
            Write16(p + 2, static_cast<WORD>(length));
            return CD_WSIG_SIZE;
        case CD_HEADER_LONG:
            // The zero high byte is what marks the long form. Signature 0x99 with length 100 gives
            // 99 00 64 00 00 00, and in native form 99 00 00 00 64 00 00 00.
            Write16(p, static_cast<WORD>(signature & 0xFF));
            if (native) {
                if (length < CD_LSIG_NATIVE_SIZE) return 0;
                Write16(p + 2, 0);
                Write32(p + 4, length);
                return CD_LSIG_NATIVE_SIZE;
            }
            if (length < CD_LSIG_SIZE) return 0;
            Write32(p + 2, length);
            return CD_LSIG_SIZE;
        default:
            // The length shares the first word with the signature, so 0 would read back as a long
            // header and 0xFF as a word header. That is why the limit is 0xFE and not 0xFF.
            if (length < CD_BSIG_SIZE || length > 0xFE) return 0;
            p[0] = static_cast<unsigned char>(signature);
            p[1] = static_cast<unsigned char>(length);
            return CD_BSIG_SIZE;
    }
}

}  // extern "C"
