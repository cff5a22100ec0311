// MD5 (RFC 1321): the compression function, incremental feeding and the digest text.
#include "toolkit/encode/md5.h"

#include <cstring>

namespace {

// Computes a 128-bit digest over input that may arrive in pieces and returns it as lower-case hex
// text. The context carries everything between calls: four chaining words, the bytes of an
// unfinished 64-byte block and the running byte counts. Call MD5HashPrepare first,
// MD5HashProcessPartial as often as needed, then MD5HashFinalize once. Finalizing changes the
// chaining words, so another message needs a new prepare. MD5HashFromBuffer runs the whole
// sequence on a local context.
constexpr STATUS kBadArgument = 257;

// n must stay between 1 and 31, since a shift by 32 is undefined; the steps below use 4 to 23.
inline DWORD Rotl(DWORD x, int n) { return (x << n) | (x >> (32 - n)); }

// Assembles the word byte by byte, lowest first, so neither host byte order nor alignment matters:
// 01 02 03 04 gives 0x04030201.
inline DWORD Load(const BYTE *p) { return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24); }

// A bitwise choice: where x has a 1 the result takes y's bit, elsewhere z's. G chooses the same
// way with z as the selector.
#define ZV_MD5_F(x, y, z) (((x) & (y)) | (~(x) & (z)))
#define ZV_MD5_G(x, y, z) (((x) & (z)) | ((y) & ~(z)))
#define ZV_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define ZV_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Only a is overwritten. The calls rotate the four roles, so four steps renew each word once and
// each step builds on the one before; their order cannot change. The sums rely on unsigned
// wraparound.
#define ZV_MD5_STEP(f, a, b, c, d, x, t, s) (a) = (b) + Rotl((a) + f((b), (c), (d)) + (x) + (t), (s))

// Runs one 64-byte block through the compression function.
void Transform(md5_context *c, const BYTE *block) {
    DWORD x[16];
    for (int i = 0; i < 16; ++i) x[i] = Load(block + 4 * i);
    // Works on copies because the old chaining values are needed again at the end.
    DWORD a = c->A, b = c->B, cc = c->C, d = c->D;

    ZV_MD5_STEP(ZV_MD5_F, a, b, cc, d, x[0], 0xd76aa478, 7);
    ZV_MD5_STEP(ZV_MD5_F, d, a, b, cc, x[1], 0xe8c7b756, 12);
    ZV_MD5_STEP(ZV_MD5_F, cc, d, a, b, x[2], 0x242070db, 17);
    ZV_MD5_STEP(ZV_MD5_F, b, cc, d, a, x[3], 0xc1bdceee, 22);
    ZV_MD5_STEP(ZV_MD5_F, a, b, cc, d, x[4], 0xf57c0faf, 7);
    ZV_MD5_STEP(ZV_MD5_F, d, a, b, cc, x[5], 0x4787c62a, 12);
    ZV_MD5_STEP(ZV_MD5_F, cc, d, a, b, x[6], 0xa8304613, 17);
    ZV_MD5_STEP(ZV_MD5_F, b, cc, d, a, x[7], 0xfd469501, 22);
    ZV_MD5_STEP(ZV_MD5_F, a, b, cc, d, x[8], 0x698098d8, 7);
    ZV_MD5_STEP(ZV_MD5_F, d, a, b, cc, x[9], 0x8b44f7af, 12);
    ZV_MD5_STEP(ZV_MD5_F, cc, d, a, b, x[10], 0xffff5bb1, 17);
    ZV_MD5_STEP(ZV_MD5_F, b, cc, d, a, x[11], 0x895cd7be, 22);
    ZV_MD5_STEP(ZV_MD5_F, a, b, cc, d, x[12], 0x6b901122, 7);
    ZV_MD5_STEP(ZV_MD5_F, d, a, b, cc, x[13], 0xfd987193, 12);
    ZV_MD5_STEP(ZV_MD5_F, cc, d, a, b, x[14], 0xa679438e, 17);
    ZV_MD5_STEP(ZV_MD5_F, b, cc, d, a, x[15], 0x49b40821, 22);

    // From here each step moves five words on, modulo 16: 1, 6, 11, 0 and so on.
    ZV_MD5_STEP(ZV_MD5_G, a, b, cc, d, x[1], 0xf61e2562, 5);
    ZV_MD5_STEP(ZV_MD5_G, d, a, b, cc, x[6], 0xc040b340, 9);
    ZV_MD5_STEP(ZV_MD5_G, cc, d, a, b, x[11], 0x265e5a51, 14);
    ZV_MD5_STEP(ZV_MD5_G, b, cc, d, a, x[0], 0xe9b6c7aa, 20);
    ZV_MD5_STEP(ZV_MD5_G, a, b, cc, d, x[5], 0xd62f105d, 5);
    ZV_MD5_STEP(ZV_MD5_G, d, a, b, cc, x[10], 0x02441453, 9);
    ZV_MD5_STEP(ZV_MD5_G, cc, d, a, b, x[15], 0xd8a1e681, 14);
    ZV_MD5_STEP(ZV_MD5_G, b, cc, d, a, x[4], 0xe7d3fbc8, 20);
    ZV_MD5_STEP(ZV_MD5_G, a, b, cc, d, x[9], 0x21e1cde6, 5);
    ZV_MD5_STEP(ZV_MD5_G, d, a, b, cc, x[14], 0xc33707d6, 9);
    ZV_MD5_STEP(ZV_MD5_G, cc, d, a, b, x[3], 0xf4d50d87, 14);
    ZV_MD5_STEP(ZV_MD5_G, b, cc, d, a, x[8], 0x455a14ed, 20);
    ZV_MD5_STEP(ZV_MD5_G, a, b, cc, d, x[13], 0xa9e3e905, 5);
    ZV_MD5_STEP(ZV_MD5_G, d, a, b, cc, x[2], 0xfcefa3f8, 9);
    ZV_MD5_STEP(ZV_MD5_G, cc, d, a, b, x[7], 0x676f02d9, 14);
    ZV_MD5_STEP(ZV_MD5_G, b, cc, d, a, x[12], 0x8d2a4c8a, 20);

    // The word index now advances by three from 5: 5, 8, 11, 14, 1.
    ZV_MD5_STEP(ZV_MD5_H, a, b, cc, d, x[5], 0xfffa3942, 4);
    ZV_MD5_STEP(ZV_MD5_H, d, a, b, cc, x[8], 0x8771f681, 11);
    ZV_MD5_STEP(ZV_MD5_H, cc, d, a, b, x[11], 0x6d9d6122, 16);
    ZV_MD5_STEP(ZV_MD5_H, b, cc, d, a, x[14], 0xfde5380c, 23);
    ZV_MD5_STEP(ZV_MD5_H, a, b, cc, d, x[1], 0xa4beea44, 4);
    ZV_MD5_STEP(ZV_MD5_H, d, a, b, cc, x[4], 0x4bdecfa9, 11);
    ZV_MD5_STEP(ZV_MD5_H, cc, d, a, b, x[7], 0xf6bb4b60, 16);
    ZV_MD5_STEP(ZV_MD5_H, b, cc, d, a, x[10], 0xbebfbc70, 23);
    ZV_MD5_STEP(ZV_MD5_H, a, b, cc, d, x[13], 0x289b7ec6, 4);
    ZV_MD5_STEP(ZV_MD5_H, d, a, b, cc, x[0], 0xeaa127fa, 11);
    ZV_MD5_STEP(ZV_MD5_H, cc, d, a, b, x[3], 0xd4ef3085, 16);
    ZV_MD5_STEP(ZV_MD5_H, b, cc, d, a, x[6], 0x04881d05, 23);
    ZV_MD5_STEP(ZV_MD5_H, a, b, cc, d, x[9], 0xd9d4d039, 4);
    ZV_MD5_STEP(ZV_MD5_H, d, a, b, cc, x[12], 0xe6db99e5, 11);
    ZV_MD5_STEP(ZV_MD5_H, cc, d, a, b, x[15], 0x1fa27cf8, 16);
    ZV_MD5_STEP(ZV_MD5_H, b, cc, d, a, x[2], 0xc4ac5665, 23);

    // The word index now advances by seven from 0: 0, 7, 14, 5.
    ZV_MD5_STEP(ZV_MD5_I, a, b, cc, d, x[0], 0xf4292244, 6);
    ZV_MD5_STEP(ZV_MD5_I, d, a, b, cc, x[7], 0x432aff97, 10);
    ZV_MD5_STEP(ZV_MD5_I, cc, d, a, b, x[14], 0xab9423a7, 15);
    ZV_MD5_STEP(ZV_MD5_I, b, cc, d, a, x[5], 0xfc93a039, 21);
    ZV_MD5_STEP(ZV_MD5_I, a, b, cc, d, x[12], 0x655b59c3, 6);
    ZV_MD5_STEP(ZV_MD5_I, d, a, b, cc, x[3], 0x8f0ccc92, 10);
    ZV_MD5_STEP(ZV_MD5_I, cc, d, a, b, x[10], 0xffeff47d, 15);
    ZV_MD5_STEP(ZV_MD5_I, b, cc, d, a, x[1], 0x85845dd1, 21);
    ZV_MD5_STEP(ZV_MD5_I, a, b, cc, d, x[8], 0x6fa87e4f, 6);
    ZV_MD5_STEP(ZV_MD5_I, d, a, b, cc, x[15], 0xfe2ce6e0, 10);
    ZV_MD5_STEP(ZV_MD5_I, cc, d, a, b, x[6], 0xa3014314, 15);
    ZV_MD5_STEP(ZV_MD5_I, b, cc, d, a, x[13], 0x4e0811a1, 21);
    ZV_MD5_STEP(ZV_MD5_I, a, b, cc, d, x[4], 0xf7537e82, 6);
    ZV_MD5_STEP(ZV_MD5_I, d, a, b, cc, x[11], 0xbd3af235, 10);
    ZV_MD5_STEP(ZV_MD5_I, cc, d, a, b, x[2], 0x2ad7d2bb, 15);
    ZV_MD5_STEP(ZV_MD5_I, b, cc, d, a, x[9], 0xeb86d391, 21);

    // Adding to the old values, not replacing them, chains this block to all earlier ones.
    c->A += a;
    c->B += b;
    c->C += cc;
    c->D += d;
    c->transformed += 64;
}

#undef ZV_MD5_F
#undef ZV_MD5_G
#undef ZV_MD5_H
#undef ZV_MD5_I
#undef ZV_MD5_STEP

}  // namespace

STATUS MD5HashPrepare(md5_context *context) {
    if (!context) return kBadArgument;
    // Clears the pending and byte counts too, so the context may come in uninitialized.
    std::memset(context, 0, sizeof *context);
    context->A = 0x67452301;
    context->B = 0xefcdab89;
    context->C = 0x98badcfe;
    context->D = 0x10325476;
    return 0;
}

STATUS MD5HashProcessPartial(md5_context *context, const void *bytes, DWORD length) {
    // A null pointer is accepted only with a zero length.
    if (!context || (!bytes && length)) return kBadArgument;
    const BYTE *in = static_cast<const BYTE *>(bytes);
    context->total += length;
    // Fills up an earlier partial block first, as input must be hashed in order. With 60 bytes
    // pending and 100 new ones, 4 complete the block, 64 go straight through and 32 stay pending.
    if (context->pending) {
        DWORD n = 64 - context->pending;
        if (n > length) n = length;
        std::memcpy(context->block + context->pending, in, n);
        context->pending += n;
        in += n;
        length -= n;
        // Still short of a block: the input is used up and waits for the next call.
        if (context->pending < 64) return 0;
        Transform(context, context->block);
        context->pending = 0;
    }
    // Whole blocks straight from the input.
    for (; length >= 64; in += 64, length -= 64) Transform(context, in);
    // At most 63 bytes remain here, so pending never reaches 64 between calls.
    if (length) {
        std::memcpy(context->block, in, length);
        context->pending = length;
    }
    return 0;
}

STATUS MD5HashFinalize(md5_context *context, char *output) {
    if (!context || !output) return kBadArgument;
    // The tail, 0x80, zeros up to 56 modulo 64 and the 64-bit count of input bits:
    // one block, or two when the tail leaves fewer than 9 bytes.
    BYTE padded[128] = {};
    context->pad_buffer = padded;
    context->tail_length = context->pending;
    // Taken before the padding blocks run, because Transform advances the count.
    context->tail_offset = context->transformed;
    // The padding includes the 0x80 byte, so it is at least 1. A tail of 3 gets 53, making 3 + 53
    // + 8 = 64; a tail of 60 gets 60, making 128.
    context->pad_count = context->pending < 56 ? 56 - context->pending : 120 - context->pending;
    context->padded_length = context->tail_length + context->pad_count + 8;
    std::memcpy(padded, context->block, context->tail_length);
    padded[context->tail_length] = 0x80;
    uint64_t bits = uint64_t(context->total) * 8;
    // Lowest byte first: a 3-byte message has 24 bits, so 0x18 goes to index 56 and zeros follow.
    for (int i = 0; i < 8; ++i) padded[context->padded_length - 8 + i] = BYTE(bits >> (8 * i));
    for (DWORD at = 0; at < context->padded_length; at += 64) Transform(context, padded + at);
    // The buffer is local, so the pointer must not outlive this call.
    context->pad_buffer = nullptr;
    context->pending = 0;

    static const char kHex[] = "0123456789abcdef";
    const DWORD words[4] = {context->A, context->B, context->C, context->D};
    char *p = output;
    // Each word is written from its low byte up, so 0x67452301 would print as 01234567. The output
    // needs room for 33 characters, NUL included.
    for (DWORD w : words)
        for (int i = 0; i < 4; ++i) {
            BYTE b = BYTE(w >> (8 * i));
            *p++ = kHex[b >> 4];
            *p++ = kHex[b & 15];
        }
    *p = '\0';
    return 0;
}

STATUS MD5HashFromBuffer(const void *bytes, DWORD length, char *output) {
    // An empty buffer is refused here, although prepare followed directly by finalize does produce
    // a digest for no input.
    if (!bytes || !output || length == 0) return kBadArgument;
    md5_context context;
    // The status of this call and the next can be ignored: their arguments were checked above.
    MD5HashPrepare(&context);
    MD5HashProcessPartial(&context, bytes, length);
    return MD5HashFinalize(&context, output);
}
