// The bounded CSS and markup text: joined pieces are cut exactly as the same text added
// through a format.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "render/html/css_text.h"

namespace {

// Writes the same text twice, through a format and through Put and Join, and expects both buffers
// to match at every size.
TEST(CssText, JoinedPiecesReadAndCutAsTheirFormat) {
    // The last row is 36 characters long, so it is cut at sizes up to 12 and fits at 64.
    const std::string pieces[][3] = {{"", "", ""}, {"<", "div", ""}, {"<p style=\"", "margin:0;", "\""},
                                     {"abcdefgh", "ijklmnop", "qrstuvwxyz0123456789"}};
    for (const size_t size : {size_t(1), size_t(2), size_t(5), size_t(12), size_t(64)})
        for (const char *start : {"", "x", "0123456789"})
            for (const auto &p : pieces) {
                char viaFormat[64], viaJoin[64];
                // The equal fill lets the whole arrays be compared below, including the bytes
                // behind the text.
                std::memset(viaFormat, '#', sizeof viaFormat);
                std::memset(viaJoin, '#', sizeof viaJoin);
                CssText a(viaFormat, size), b(viaJoin, size);
                a.Add("%s", start);
                b.Put(start);
                a.Add("%s%s%s", p[0].c_str(), p[1].c_str(), p[2].c_str());
                b.Join({p[0], p[1], p[2]});
                SCOPED_TRACE(std::to_string(size) + " '" + start + "' '" + p[0] + p[1] + p[2] + "'");
                EXPECT_EQ(b.size(), a.size());
                EXPECT_EQ(std::string(viaJoin, sizeof viaJoin), std::string(viaFormat, sizeof viaFormat));
                // Full texts take no more.
                b.Join({"more"});
                // At size 1 this leaves only a length of 0.
                EXPECT_LT(b.size(), size);
            }
}

}  // namespace
