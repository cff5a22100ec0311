// The trimmed, translated copy of a text node.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "import/html/import_context.h"
#include "import/html/parser.h"
#include "import/html/text_node_copy.h"
#include "parse_fixture.h"
#include "zvp/charset.h"

namespace {

struct Copy {
    WORD length;
    std::string text;
};

class TextNodeCopy : public ::testing::Test {
protected:
    // Copies a text node holding `text` (or, for an element, the p element), its text in the
    // lexer of a parse made with `encoding`.
    Copy Run(const std::string &text, WORD size, const char *dflt, int trim, WORD skip, bool element = false,
             int encoding = ENC_UTF8, WORD csid = 0) {
        htmltest::Parsed parsed("<p>x</p>", encoding);
        context->lexer = parsed.lexer();
        context->csid = csid;
        Node *node = element ? parsed.Find("p") : NewTextNode(parsed.lexer(), text.data(), DWORD(text.size()));
        std::string out(size + 8, '#');
        const WORD length = CopyTranslatedTextNode(context.get(), node, out.data(), size, dflt, trim, skip);
        if (!element) FreeNode(node);
        context->lexer = nullptr;
        if (size) {
            EXPECT_EQ(out[std::min<size_t>(length, size - 1)], '\0') << "terminated";
        }
        EXPECT_EQ(out[size], '#') << "nothing written past the room given";
        return {length, out.substr(0, length)};
    }
    // The text of the parsed document's p, copied whole.
    std::string Parsed(const std::string &html, int encoding, WORD csid) {
        htmltest::Parsed parsed(html, encoding);
        context->lexer = parsed.lexer();
        context->csid = csid;
        char out[64];
        const WORD length = CopyTranslatedTextNode(context.get(), parsed.Find("p")->content, out, sizeof out, "", 1, 0);
        context->lexer = nullptr;
        return std::string(out, length);
    }
    std::unique_ptr<html_import_context> context = std::make_unique<html_import_context>();
};

TEST_F(TextNodeCopy, TrimsSkipsAndFallsBackToTheDefault) {
    const struct {
        const char *text;
        WORD size;
        const char *dflt;
        int trim;
        WORD skip;
        bool element;
        const char *expected;
    } cases[] = {
        {" \r\n Sales\t \n", 128, "none", 1, 0, false, "Sales\t"},  // a tab is no blank
        {" \r\n Sales \n", 128, "none", 0, 0, false, " \r\n Sales \n"},
        {" \r\n  \n", 128, "none", 1, 0, false, "none"},  // only blanks: the default
        {" \r\n  \n", 128, nullptr, 1, 0, false, ""},     // no default: empty
        {"Twelve bytes", 128, "", 0, 20, false, "Twelve bytes"},  // skip beyond the text: not applied
        {"Twelve bytes", 128, "", 0, 12, false, "Twelve bytes"},  // nor skip equal to it
        {"Twelve bytes", 128, "", 0, 7, false, "bytes"},
        {"  Twelve bytes", 128, "", 1, 1, false, "Twelve bytes"},  // skip, then trim
        {"", 128, "dflt", 1, 0, true, "dflt"},                      // an element: the default
        {"Quarterly results", 10, "", 1, 0, false, "Quarterly"},
        {"", 3, "a long default", 1, 0, true, "a "},  // the default within the room too
    };
    for (const auto &c : cases) {
        const Copy copy = Run(c.text, c.size, c.dflt, c.trim, c.skip, c.element);
        EXPECT_EQ(copy.text, c.expected) << c.text << " skip " << c.skip;
        EXPECT_EQ(copy.length, copy.text.size());
    }
}

TEST_F(TextNodeCopy, TranslatesFromTheDocumentsSetAndKeepsBytesWhenItCannot) {
    // The parser decodes an ISO-8859-1 document into UTF-8; its e-acute becomes one LMBCS
    // byte of the first group, whatever set the document names.
    EXPECT_EQ(Parsed("<p>caf\xE9</p>", ENC_LATIN1, NLS_CS_ISO88591), "caf\x82");
    EXPECT_EQ(Parsed("<p>caf\xC3\xA9</p>", ENC_UTF8, 0), "caf\x82");
    // Bytes the parser passed through raw are in the document's own set.
    EXPECT_EQ(Parsed("<p>caf\xE9</p>", ENC_RAW, NLS_CS_ISO88591), "caf\x82");
    // A set that does not load: the text's own bytes, cut the same way.
    const Copy raw = Run("Quarterly results", 10, "", 1, 0, false, ENC_RAW, 3299);
    EXPECT_EQ(raw.text, "Quarterly");
    EXPECT_EQ(raw.length, 9);
    // Nothing at all for no room.
    EXPECT_EQ(Run("x", 0, "", 1, 0).length, 0);
}

TEST_F(TextNodeCopy, CutsBetweenWholeCharacters) {
    // Four two-byte UTF-8 letters into room for 5 bytes and a NUL: the cut never splits one.
    const Copy copy = Run("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 6, "", 1, 0);
    EXPECT_LE(copy.length, 5);
    EXPECT_EQ(copy.text, std::string(copy.length, '\x82'));
}

}  // namespace
