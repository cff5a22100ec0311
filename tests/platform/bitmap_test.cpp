/*
 * Builds bitmap records in memory, runs them through the converter and checks the GIF that comes
 * out, or the status that refuses it. Convert passes the records one at a time through a shared
 * handle, and Capture stores the finished file in a byte vector. Decode then reads that file back
 * with giflib, so pixels are compared as colours and the converter may order its colour table as
 * it likes.
 */
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/record_builder.h"
#include "zvp/bitmap.h"
#include "zvp/status.h"

namespace {

using zvtest::Bytes;

struct DecodedGif {
    int width = 0, height = 0;
    std::vector<GifColorType> pixels;  // colour of each pixel, row after row
};

struct Reader {
    const Bytes *bytes;
    // Never passes bytes->size(), so the subtraction in ReadFromMemory cannot wrap.
    size_t at = 0;
};

int ReadFromMemory(GifFileType *gif, GifByteType *out, int n) {
    auto *r = static_cast<Reader *>(gif->UserData);
    // Near the end of the data this gives fewer bytes than asked, then 0, which giflib takes as a
    // failed read.
    int take = static_cast<int>(std::min<size_t>(size_t(n), r->bytes->size() - r->at));
    std::memcpy(out, r->bytes->data() + r->at, size_t(take));
    r->at += size_t(take);
    return take;
}

DecodedGif Decode(const Bytes &file) {
    DecodedGif out;
    Reader reader{&file};
    int error = 0;
    GifFileType *gif = DGifOpen(&reader, ReadFromMemory, &error);
    EXPECT_NE(gif, nullptr);
    // The caller gets a 0 x 0 image, so its size checks stop the test.
    if (!gif) return out;
    EXPECT_EQ(DGifSlurp(gif), GIF_OK);
    out.width = gif->SWidth;
    out.height = gif->SHeight;
    EXPECT_EQ(gif->ImageCount, 1);
    if (gif->ImageCount == 1) {
        const SavedImage &image = gif->SavedImages[0];
        // A colour map of the image itself takes precedence over the screen's.
        const ColorMapObject *map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        // Counts by screen size, so the single image has to cover the whole screen.
        for (int i = 0; i < out.width * out.height; ++i) out.pixels.push_back(map->Colors[image.RasterBits[i]]);
    }
    DGifCloseFile(gif, &error);
    return out;
}

STATUS Capture(void *gif, DWORD length, void *ctx) {
    auto *out = static_cast<Bytes *>(ctx);
    // assign replaces earlier content, so the whole GIF must arrive in one call.
    out->assign(static_cast<BYTE *>(gif), static_cast<BYTE *>(gif) + length);
    return NOERROR;
}

// Feeds every record of the builder, canonical, and converts; the GIF file, or the status.
STATUS Convert(const zvtest::RecordBuilder &b, Bytes *gif) {
    HANDLE conv = 0;
    STATUS status = NOERROR;
    for (const auto &r : b.Records()) {
        Bytes canonical = zvtest::ToCanonical(r);
        status = ConvertNotesBitmapRead(&conv, canonical.data(), r.signature, DWORD(canonical.size()));
        if (status) break;
    }
    if (!status) status = ConvertNotesBitmap(conv, Capture, gif);
    // Freed after a failure too; the earlier status wins over the one from freeing.
    STATUS freed = ConvertNotesBitmapFree(conv);
    return status ? status : freed;
}

bool SameColor(const GifColorType &a, BYTE r, BYTE g, BYTE b) { return a.Red == r && a.Green == g && a.Blue == b; }

}  // namespace

TEST(BitmapConversion, EightBitBitmapReadsBackWithSizeAndPixels) {
    // 5 x 7: rows of odd width are padded, and the last segment holds fewer rows.
    const Bytes palette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 10, 20, 30};
    Bytes pixels;
    // Values stay within 0 to 3, the four palette entries: i = 6 gives (42 + 1) % 4 = 3, colour
    // 10, 20, 30.
    for (int i = 0; i < 5 * 7; ++i) pixels.push_back(BYTE((i * 7 + i / 5) % 4));
    zvtest::RecordBuilder b;
    b.Bitmap(5, 7, 8, pixels, palette, 3);
    Bytes gif;
    ASSERT_EQ(Convert(b, &gif), NOERROR);
    ASSERT_EQ(std::memcmp(gif.data(), "GIF89a", 6), 0);
    DecodedGif d = Decode(gif);
    ASSERT_EQ(d.width, 5);
    ASSERT_EQ(d.height, 7);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const BYTE *c = &palette[pixels[i] * 3];
        EXPECT_TRUE(SameColor(d.pixels[i], c[0], c[1], c[2])) << "pixel " << i;
    }
}

TEST(BitmapConversion, TrueColorBitmapGoesToTheColorCube) {
    // Colours on the cube's steps (multiples of 51) come back exactly.
    const WORD w = 3, h = 2;
    Bytes pixels = {0, 0, 0, 255, 255, 255, 51, 102, 153, 204, 0, 255, 153, 153, 0, 0, 51, 204};
    zvtest::RecordBuilder b;
    // No palette: each pixel carries its own three colour bytes, pixel 2 being 51, 102, 153.
    b.Bitmap(w, h, 24, pixels, {}, 1);
    Bytes gif;
    ASSERT_EQ(Convert(b, &gif), NOERROR);
    DecodedGif d = Decode(gif);
    ASSERT_EQ(d.width, w);
    ASSERT_EQ(d.height, h);
    for (size_t i = 0; i < size_t(w) * h; ++i)
        EXPECT_TRUE(SameColor(d.pixels[i], pixels[3 * i], pixels[3 * i + 1], pixels[3 * i + 2])) << "pixel " << i;
}

TEST(BitmapConversion, RecordsOutsideTheRunAndMissingPartsAreRefused) {
    HANDLE conv = 0;
    BYTE transparency[12] = {0xC5, 0, 12, 0, 0, 0};
    EXPECT_EQ(ConvertNotesBitmapRead(&conv, transparency, SIG_CD_TRANSPARENTTABLE, 10), ERR_BITMAP_SKIPPED);
    // The first call creates the handle even though its record is skipped.
    ASSERT_NE(conv, 0u);
    BYTE text[8] = {};
    EXPECT_EQ(ConvertNotesBitmapRead(&conv, text, SIG_CD_TEXT, 8), ERR_BITMAP);
    Bytes gif;
    EXPECT_EQ(ConvertNotesBitmap(conv, Capture, &gif), ERR_BITMAP);  // no header
    EXPECT_EQ(ConvertNotesBitmapFree(conv), NOERROR);
    EXPECT_EQ(ConvertNotesBitmapFree(conv), ERR_INVALID_HANDLE);

    // A segment whose rows are longer than its data.
    zvtest::RecordBuilder b;
    b.Bitmap(4, 2, 8, Bytes(8, 1), Bytes(6, 0), 2);
    zvtest::NativeRecord &segment = const_cast<zvtest::NativeRecord &>(b.Records().back());
    CDBITMAPSEGMENT s;
    std::memcpy(&s, segment.data.data(), sizeof s);
    // Three rows of 4 bytes need 12, but the bitmap has only 8.
    s.ScanlineCount = 3;
    std::memcpy(segment.data.data(), &s, sizeof s);
    EXPECT_EQ(Convert(b, &gif), ERR_BITMAP);

    // Eight bits per pixel without a colour table.
    zvtest::RecordBuilder headerOnly;
    // Reuses the intact 8-bit header from b, since only its last record was altered.
    headerOnly.Add(SIG_CD_BITMAPHEADER, b.Records().front().data.data(), sizeof(CDBITMAPHEADER));
    EXPECT_EQ(Convert(headerOnly, &gif), ERR_BITMAP);
}
