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

// Pure ASCII that a later translation of the output leaves as it is: the host name in its
// IDNA form, every other byte beyond ASCII and every control encoded, the rest of ASCII
// (blanks, quotes, a '%' that begins no escape) left to the attribute's own rules.
TEST(UrlEscape, AsciiUrlsEncodeWhatIsBeyondAsciiAndTakeTheHostsIdnaForm) {
    const struct {
        const char *url, *ascii, *strict;
    } cases[] = {
        {"https://example.org/caf\xC3\xA9", "https://example.org/caf%C3%A9", "https://example.org/caf%C3%A9"},
        {"https://\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84/\xD0\xBF?q=\xD0\xB6#x",
         "https://xn--e1afmkfd.xn--p1ai/%D0%BF?q=%D0%B6#x", "https://xn--e1afmkfd.xn--p1ai/%D0%BF?q=%D0%B6#x"},
        // User information and a port stay around the host; upper case is mapped.
        {"http://u:p@B\xC3\xBC" "cher.example:8080/a b", "http://u:p@xn--bcher-kva.example:8080/a b",
         "http://u:p@xn--bcher-kva.example:8080/a%20b"},
        {"https://example.com/gr\xC3\xBC\xC3\x9F" "e/\xE6\x97\xA5\xE6\x9C\xAC?x=\xC3\xBC#\xC3\xA4",
         "https://example.com/gr%C3%BC%C3%9Fe/%E6%97%A5%E6%9C%AC?x=%C3%BC#%C3%A4",
         "https://example.com/gr%C3%BC%C3%9Fe/%E6%97%A5%E6%9C%AC?x=%C3%BC#%C3%A4"},
        // No authority: no host to convert. A host with no IDNA form is encoded like the rest.
        {"mailto:j\xC3\xB6rg@example.com", "mailto:j%C3%B6rg@example.com", "mailto:j%C3%B6rg@example.com"},
        {"http://a\xC3\xA9%zz.com/", "http://a%C3%A9%zz.com/", "http://a%C3%A9%25zz.com/"},
        {"x\x01\x1F\x7F\"<100%", "x%01%1F%7F\"<100%", "x%01%1F%7F%22%3C100%25"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(AsciiUrl(c.url), c.ascii) << c.url;
        EXPECT_EQ(PercentEncodedUrl(c.url), c.strict) << c.url;
    }
}

TEST(UrlEscape, NamesKeepOnlyLettersDigitsAndFourMarks) {
    EXPECT_EQ(PercentEncodedName("Report-2_v1.0~.pdf"), "Report-2_v1.0~.pdf");
    EXPECT_EQ(PercentEncodedName("%2e%2e%2f a/b?#&\xC3\xA9"), "%252e%252e%252f%20a%2Fb%3F%23%26%C3%A9");
}

// Escapes decode to their bytes; a '%' that begins none (too few digits, not hexadecimal,
// at the end) stays.
TEST(UrlEscape, EscapesDecodeToTheirBytes) {
    EXPECT_EQ(PercentDecoded("caf%C3%a9%20%2F"), "caf\xC3\xA9 /");
    EXPECT_EQ(PercentDecoded("100%zz %4 end%"), "100%zz %4 end%");
    EXPECT_EQ(PercentDecoded("%2"), "%2");
}

}  // namespace
