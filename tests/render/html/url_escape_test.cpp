// Percent-encoding of URLs and of the names of files in them.
#include <gtest/gtest.h>

#include "render/html/url_escape.h"

namespace {

TEST(UrlEscape, UrlsKeepWhatTheyMeanAndLoseWhatNoUrlHolds) {
    const struct {
        const char *url, *encoded;
    } cases[] = {
        {"https://example.com/a?b=1&c=2#top", "https://example.com/a?b=1&c=2#top"},
        {"https://example.com/\"onmouseover=\"alert(1)", "https://example.com/%22onmouseover=%22alert(1)"},
        {"http://x/a b<c>\x01|\x7F", "http://x/a%20b%3Cc%3E%01%7C%7F"},
        {"http://x/caf\xC3\xA9", "http://x/caf%C3%A9"},
        // Escapes the URL has stay; a '%' that begins none is one itself.
        {"http://x/a%20b%2F%zz%4", "http://x/a%20b%2F%25zz%254"},
    };
    for (const auto &c : cases) EXPECT_EQ(PercentEncodedUrl(c.url), c.encoded) << c.url;
}

TEST(UrlEscape, NamesKeepOnlyLettersDigitsAndFourMarks) {
    EXPECT_EQ(PercentEncodedName("Report-2_v1.0~.pdf"), "Report-2_v1.0~.pdf");
    EXPECT_EQ(PercentEncodedName("%2e%2e%2f a/b?#&\xC3\xA9"), "%252e%252e%252f%20a%2Fb%3F%23%26%C3%A9");
}

}  // namespace
