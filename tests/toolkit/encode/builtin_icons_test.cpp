// The built-in icons decode to GIF89a files of their stated sizes, the title-bar parts to
// JPEG files.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "toolkit/encode/base64.h"
#include "toolkit/encode/builtin_icons.h"
#include "toolkit/encode/image_headers.h"

TEST(BuiltinIcons, EachIsAGifOfItsSize) {
    struct Case {
        const char *name;
        const char *base64;
        int width, height;
        size_t bytes;
    } cases[] = {
        {"document link", kBuiltinDocLinkGif, 12, 14, 926},   {"view link", kBuiltinViewLinkGif, 12, 14, 210},
        {"database link", kBuiltinDatabaseLinkGif, 12, 14, 204}, {"anchor link", kBuiltinAnchorLinkGif, 12, 14, 114},
        {"contents", kBuiltinContentsGif, 16, 16, 388},       {"broken link", kBuiltinBrokenLinkGif, 21, 21, 866},
        {"collapse", kBuiltinCollapseGif, 16, 16, 842},
    };
    for (const Case &c : cases) {
        const size_t n = std::strlen(c.base64);
        std::vector<BYTE> gif(n);
        gif.resize(B64ToBinaryL(c.base64, gif.data(), static_cast<DWORD>(n)));
        ASSERT_EQ(gif.size(), c.bytes) << c.name;
        EXPECT_EQ(std::memcmp(gif.data(), "GIF89a", 6), 0) << c.name;
        EXPECT_EQ(gif[6] | gif[7] << 8, c.width) << c.name;
        EXPECT_EQ(gif[8] | gif[9] << 8, c.height) << c.name;
        EXPECT_EQ(gif.back(), 0x3B) << c.name;  // the trailer: the file is whole
    }
}

// The title-bar pictures are whole JPEG files of their sizes: the left part baseline (a
// SOF0 frame), the gradient progressive (SOF2).
TEST(BuiltinIcons, TheTitleBarPartsAreJpegsOfTheirSizeAndKind) {
    struct Case {
        const char *name;
        const char *base64;
        WORD width, height;
        BYTE frame;
    } cases[] = {
        {"title bar left", kBuiltinTitleBarLeftJpg, 946, 99, 0xC0},
        {"title bar gradient", kBuiltinGradientTitleBarJpg, 1643, 66, 0xC2},
    };
    for (const Case &c : cases) {
        const size_t n = std::strlen(c.base64);
        std::vector<BYTE> jpeg(n);
        jpeg.resize(B64ToBinaryL(c.base64, jpeg.data(), static_cast<DWORD>(n)));
        ASSERT_GT(jpeg.size(), 4u) << c.name;
        EXPECT_EQ(jpeg[0] << 8 | jpeg[1], 0xFFD8) << c.name;
        EXPECT_EQ(jpeg[jpeg.size() - 2] << 8 | jpeg.back(), 0xFFD9) << c.name;  // the file is whole
        WORD width = 0, height = 0;
        ASSERT_TRUE(JPEGImageSize(jpeg.data(), static_cast<DWORD>(jpeg.size()), &width, &height)) << c.name;
        EXPECT_EQ(width, c.width) << c.name;
        EXPECT_EQ(height, c.height) << c.name;
        // The frame marker, found by walking the segments from the start.
        BYTE frame = 0;
        for (size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF && !frame;
             at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]))
            if (jpeg[at + 1] >= 0xC0 && jpeg[at + 1] <= 0xC3) frame = jpeg[at + 1];
        EXPECT_EQ(frame, c.frame) << c.name;
    }
}
