// The built-in icons decode to GIF89a files of their stated sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "toolkit/encode/base64.h"
#include "toolkit/encode/builtin_icons.h"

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
