// Bitmap conversion: the records of a stored bitmap, read one by one, encoded as a GIF
// file with giflib. The pixel layout is described in zvp/bitmap.h.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "handles.h"
#include "zvp/bitmap.h"
#include "zvp/cdrecords.h"
#include "zvp/ods.h"
#include "zvp/status.h"

namespace {

using zvp::HandleKind;

// Upper limit on width times height, checked before the pixel buffer is allocated; an image of
// 4096 x 4096 is exactly at the limit and passes.
constexpr DWORD kMaxPixels = 16u * 1024 * 1024;
constexpr int kCubeSteps = 6;  // 24-bit pixels go to a 6 x 6 x 6 palette

// The bytes are kept just as the record held them; whether they cover the stated scanlines is
// checked only in Rasterize, since the row length depends on the header and a segment is accepted
// before it.
struct Segment {
    WORD scanlines;
    std::vector<BYTE> data;
};

// State gathered across the read calls and found again through its handle; Rasterize only reads
// it, so one conversion can be output more than once.
struct Conversion : zvp::HandleObject {
    Conversion() : zvp::HandleObject(HandleKind::Bitmap) {}
    bool have_header = false;
    CDBITMAPHEADER header{};
    std::vector<BYTE> colors;  // R, G, B per entry, as the colour table gives them
    std::vector<Segment> segments;
};

// The record's fixed part in native form, and the bytes after it; false when the record
// is shorter than its fixed part.
template <class T>
bool ReadFixed(void *record, DWORD length, WORD odsType, T *out, const BYTE **rest, DWORD *restLength) {
    WORD fixed = ODSLength(odsType);
    // Out parameters are set only on success, so a caller must not use rest after false.
    if (!record || fixed == 0 || length < fixed) return false;
    void *at = record;
    if (ODSReadMemory(&at, odsType, out, 1) != NOERROR) return false;
    *rest = static_cast<const BYTE *>(record) + fixed;
    *restLength = length - fixed;
    return true;
}

// giflib's write callback: UserData is the vector passed to EGifOpen, and returning the full
// length tells giflib that nothing was lost.
int WriteToVector(GifFileType *gif, const GifByteType *bytes, int length) {
    auto *out = static_cast<std::vector<BYTE> *>(gif->UserData);
    out->insert(out->end(), bytes, bytes + length);
    return length;
}

// Colour index of a 24-bit pixel in the 6 x 6 x 6 cube.
inline BYTE CubeIndex(BYTE r, BYTE g, BYTE b) {
    // Rounds 0-255 to the nearest of six levels 51 apart: 25 gives 252 / 255 = 0, 26 gives 257 /
    // 255 = 1, and 255 gives 5. White is thus (5 * 6 + 5) * 6 + 5 = 215, the last cube entry.
    auto step = [](BYTE v) { return (int(v) * (kCubeSteps - 1) + 127) / 255; };
    return BYTE((step(r) * kCubeSteps + step(g)) * kCubeSteps + step(b));
}

// The image as colour indices, row after row, with its palette (a power-of-two size).
STATUS Rasterize(const Conversion &c, std::vector<BYTE> *pixels, std::vector<GifColorType> *palette) {
    const CDBITMAPHEADER &h = c.header;
    const DWORD width = h.Width, height = h.Height;
    if (width == 0 || height == 0 || DWORD(width) * height > kMaxPixels) return ERR_BITMAP;
    DWORD bytesPerPixel;
    if (h.BitsPerPixel == 8) {
        bytesPerPixel = 1;
        // Entries past 256 are ignored, as an index is one byte.
        DWORD entries = std::min<DWORD>(c.colors.size() / 3, 256);
        if (entries == 0) return ERR_BITMAP;
        for (DWORD i = 0; i < entries; ++i)
            palette->push_back(GifColorType{c.colors[3 * i], c.colors[3 * i + 1], c.colors[3 * i + 2]});
    } else if (h.BitsPerPixel == 24 && h.SamplesPerPixel == 3 && h.BitsPerSample == 8) {
        bytesPerPixel = 3;
        // Red outermost and blue innermost: this order must match the arithmetic in CubeIndex.
        for (int r = 0; r < kCubeSteps; ++r)
            for (int g = 0; g < kCubeSteps; ++g)
                for (int b = 0; b < kCubeSteps; ++b)
                    palette->push_back(GifColorType{BYTE(r * 255 / 5), BYTE(g * 255 / 5), BYTE(b * 255 / 5)});
    } else {
        return ERR_BITMAP;
    }
    // giflib accepts only colour maps whose size is a power of two, so 5 colours become 8 and the
    // cube's 216 become 256; the added entries are black.
    size_t mapSize = 2;
    while (mapSize < palette->size()) mapSize *= 2;
    palette->resize(mapSize, GifColorType{0, 0, 0});

    // Rows are padded to an even number of bytes: 5 pixels of 24 bits take 15 bytes and a stride
    // of 16.
    const DWORD stride = (width * bytesPerPixel + 1) & ~1u;
    // Rows that no segment supplies keep index 0, the first palette colour.
    pixels->assign(size_t(width) * height, 0);
    DWORD row = 0;
    for (const Segment &s : c.segments) {
        if (size_t(s.scanlines) * stride > s.data.size()) return ERR_BITMAP;
        // The row count runs on across segments, and scanlines beyond the image height are
        // dropped.
        for (WORD line = 0; line < s.scanlines && row < height; ++line, ++row) {
            const BYTE *in = s.data.data() + size_t(line) * stride;
            BYTE *out = pixels->data() + size_t(row) * width;
            if (bytesPerPixel == 1) {
                // An index outside the padded palette becomes 0, so every value handed to giflib
                // has a map entry.
                for (DWORD x = 0; x < width; ++x) out[x] = in[x] < mapSize ? in[x] : 0;
            } else {
                for (DWORD x = 0; x < width; ++x, in += 3) out[x] = CubeIndex(in[0], in[1], in[2]);
            }
        }
    }
    return NOERROR;
}

STATUS EncodeGif(DWORD width, DWORD height, const std::vector<BYTE> &pixels, std::vector<GifColorType> &palette,
                 std::vector<BYTE> *gifBytes) {
    int error = 0;
    GifFileType *gif = EGifOpen(gifBytes, WriteToVector, &error);
    if (!gif) return ERR_MEMORY;
    EGifSetGifVersion(gif, true);
    ColorMapObject *map = GifMakeMapObject(int(palette.size()), palette.data());
    // The palette goes out as the global map and the image has none of its own; the first failing
    // call stops the chain and the row loop below.
    bool ok = map && EGifPutScreenDesc(gif, int(width), int(height), 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, int(width), int(height), false, nullptr) == GIF_OK;
    for (DWORD y = 0; ok && y < height; ++y)
        ok = EGifPutLine(gif, const_cast<GifPixelType *>(pixels.data() + size_t(y) * width), int(width)) == GIF_OK;
    // Closed on failure too, because this frees the encoder; on success it also writes the end of
    // the file, so gifBytes is complete only after it.
    if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
    GifFreeMapObject(map);
    return ok ? NOERROR : ERR_BITMAP;
}

}  // namespace

STATUS ConvertNotesBitmapRead(HANDLE *conv, void *record, WORD signature, DWORD length) {
    if (!conv) return ERR_BAD_ARGUMENT;
    std::lock_guard<std::recursive_mutex> lock(zvp::LayerMutex());
    // A zero handle starts a new conversion. The handle stays set even when this first record is
    // then refused, so the caller still has to free it.
    if (*conv == 0) {
        HANDLE h = zvp::AddHandle(std::make_unique<Conversion>());
        if (!h) return ERR_MEMORY;
        *conv = h;
    }
    auto *c = zvp::FindAs<Conversion>(*conv, HandleKind::Bitmap);
    if (!c) return ERR_INVALID_HANDLE;
    const BYTE *rest = nullptr;
    DWORD restLength = 0;
    switch (signature) {
        case SIG_CD_BITMAPHEADER:
            // A second header is refused; a header that fails to read leaves have_header false.
            if (c->have_header ||
                !ReadFixed(record, length, ODS_CDBITMAPHEADER, &c->header, &rest, &restLength))
                return ERR_BITMAP;
            c->have_header = true;
            return NOERROR;
        case SIG_CD_COLORTABLE: {
            CDCOLORTABLE table;
            if (!ReadFixed(record, length, ODS_CDCOLORTABLE, &table, &rest, &restLength)) return ERR_BITMAP;
            // A trailing partial entry is dropped (770 bytes keep 768, or 256 colours), and a
            // later table replaces an earlier one.
            c->colors.assign(rest, rest + restLength - restLength % 3);
            return NOERROR;
        }
        case SIG_CD_PATTERNTABLE: {
            // Checked for length only; nothing from it is stored, so patterns do not affect the
            // image.
            CDPATTERNTABLE table;
            return ReadFixed(record, length, ODS_CDPATTERNTABLE, &table, &rest, &restLength) ? NOERROR : ERR_BITMAP;
        }
        case SIG_CD_BITMAPSEGMENT: {
            CDBITMAPSEGMENT segment;
            if (!ReadFixed(record, length, ODS_CDBITMAPSEGMENT, &segment, &rest, &restLength) ||
                segment.DataSize > restLength)
                return ERR_BITMAP;
            // Segments are appended in call order, which becomes their order from top to bottom;
            // the bytes are copied, so the record need not outlive the call.
            c->segments.push_back(Segment{segment.ScanlineCount, std::vector<BYTE>(rest, rest + segment.DataSize)});
            return NOERROR;
        }
        case SIG_CD_TRANSPARENTTABLE:
            // A status of its own lets the caller tell this record from a bad one; the conversion
            // is unchanged.
            return ERR_BITMAP_SKIPPED;
        default:
            return ERR_BITMAP;
    }
}

STATUS ConvertNotesBitmap(HANDLE conv, BITMAPOUTPUTPROC output, void *ctx) {
    if (!output) return ERR_BAD_ARGUMENT;
    std::vector<BYTE> pixels, gif;
    std::vector<GifColorType> palette;
    DWORD width, height;
    {
        // The lock covers only the lookup and Rasterize; encoding and the output callback work on
        // local buffers after it is released.
        std::lock_guard<std::recursive_mutex> lock(zvp::LayerMutex());
        auto *c = zvp::FindAs<Conversion>(conv, HandleKind::Bitmap);
        if (!c) return ERR_INVALID_HANDLE;
        if (!c->have_header) return ERR_BITMAP;
        if (STATUS status = Rasterize(*c, &pixels, &palette)) return status;
        width = c->header.Width;
        height = c->header.Height;
    }
    if (STATUS status = EncodeGif(width, height, pixels, palette, &gif)) return status;
    // The whole file goes out in one call, whose status is returned; the buffer is gone once this
    // function returns.
    return output(gif.data(), DWORD(gif.size()), ctx);
}

STATUS ConvertNotesBitmapFree(HANDLE conv) {
    return zvp::RemoveHandle(conv, HandleKind::Bitmap) ? NOERROR : ERR_INVALID_HANDLE;
}
