/*
 * Feeds text through the HTML escaping and compares the markup byte for byte, first with tables of
 * properties, text and expected output, then with destinations too small for the result. The table
 * tests parse a case's properties into the shared block and then escape its text; the copies into
 * plain buffers are tested beside them. The last group installs a flush callback on the same
 * block, so that the expected text is what the callback collected followed by what still lies in
 * the buffer.
 */
#include "render/html/text_translation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "text_translation_fixture.h"

namespace {

using namespace std::string_literals;

// The text is a std::string because some cases hold a NUL: "a\0b"s keeps all three bytes, where a
// C string would end after the "a".
struct EscapeCase {
    const char *properties;
    std::string text;
    const char *expected;
};

TEST_F(TextRenderTest, EscapesMarkupBlanksTabsAndLineBreaks) {
    // A lone blank inside the text stays a blank, while blanks in a run and a blank at the end
    // become references, which is why "a   b" yields three of them. Literals such as "a\x1F" "b"
    // are split because a hex escape takes every hex digit that follows, so the "b" would become
    // part of it.
    const EscapeCase cases[] = {
        {"", "A & B <C>", "A &amp; B &lt;C&gt;"},
        {"", "say \"hi\"", "say &quot;hi&quot;"},
        {"", "a   b", "a&nbsp;&nbsp;&nbsp;b"},
        {"", "one blank, trailing ", "one blank, trailing&nbsp;"},
        {"PreserveSpaces=No", "a   b ", "a   b "},
        {"UseXMLEntities=Yes", "a  b", "a&#160;&#160;b"},
        {"", "\tx", "&nbsp;&nbsp;&nbsp;x"},
        {"PreserveTabs=5", "\t", "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"},
        {"PreserveTabs=No", "a\tb", "a b"},
        {"", "a\0b"s, "a&#10;b"},
        // A line end of the text is a blank; a control character is left out: markup can
        // name neither.
        {"", "a\r\nb c\rd\ne", "a b c d e"},
        {"", Lmbcs("a\x1F" "b\x07"), "ab"},
        {"", "a\x19" "b\x7F" + Lmbcs("c\xC2\x85" "d\xC2\x9F"), "abcd"},
    };
    for (const EscapeCase &c : cases) {
        Parse(c.properties);
        EXPECT_EQ(Escape(c.text), c.expected) << c.properties << " | " << c.text;
    }
}

// The flags after the text are, in order, dropped line breaks, forced spaces and raw output. The
// forced case uses a single blank, which would otherwise stay as it is. The NUL case checks only
// that no reference appears, not what stands in its place.
TEST_F(TextRenderTest, RawForcedSpacesAndDroppedLineBreaks) {
    EXPECT_EQ(Escape("a & b  c", 0, 0, 1), "a & b  c");
    EXPECT_EQ(Escape("a b", 0, 1), "a&nbsp;b");
    EXPECT_EQ(Escape("a\r\nb", 1), "ab");
    // Without line-break references a NUL is no line break.
    EXPECT_EQ(Escape("a\0b"s, 1).find("&#10;"), std::string::npos);
}

TEST_F(TextRenderTest, CollectionValuesInCsvOrJsonCarryNoLineBreakReferences) {
    int collection = 0;  // only its presence is read
    block->collection = reinterpret_cast<TavixCollection *>(&collection);
    for (DWORD encoding : {XENC_CSV, XENC_JSON}) {
        block->encoding_flags = encoding;
        EXPECT_EQ(Escape("a\r\nb"), "ab");
    }
    // With the collection still set but no encoding flag, the line end is a blank again, so the
    // collection alone does not drop it.
    block->encoding_flags = 0;
    EXPECT_EQ(Escape("a\nb"), "a b");
    // The block holds the address of a local, so it is cleared before that local goes out of
    // scope.
    block->collection = nullptr;
}

TEST_F(TextRenderTest, NonAsciiCharactersBecomeEntitiesOrReferences) {
    // A character with a named entity gets the name unless XML entities are asked for; 日 has none
    // and becomes its decimal code point, 0x65E5 = 26085. The emoji must give one reference,
    // 128512, and not one for each half of a surrogate pair.
    const EscapeCase cases[] = {
        {"", "\x82", "&eacute;"},
        {"UseXMLEntities=Yes", "\x82", "&#233;"},
        {"", "\xA9 \x9C", "&reg; &pound;"},
        {"", "\xFF", "&nbsp;"},
        {"UseXMLEntities=Yes", "\xFF", "&#160;"},
        {"", Lmbcs("€ ™ α"), "&euro; &trade; &alpha;"},
        {"UseXMLEntities=Yes", Lmbcs("€ ™ α"), "&#8364; &#8482; &#945;"},
        {"", Lmbcs("日本 Ж"), "&#26085;&#26412; &#1046;"},
        {"", Lmbcs("Smile 😀 end"), "Smile &#128512; end"},
        // Characters Latin-1 leaves out that show nothing keep their value.
        {"UseXMLEntities=Yes", Lmbcs("zero\u200Bwidth 👩\u200D💻"), "zero&#8203;width &#128105;&#8205;&#128187;"},
    };
    for (const EscapeCase &c : cases) {
        Parse(c.properties);
        EXPECT_EQ(Escape(c.text), c.expected) << c.properties;
    }
}

TEST_F(TextRenderTest, SymbolFontBytesBecomeTheCharactersTheyDepict) {
    struct Case {
        WORD kind;
        const char *properties;
        std::string text;
        const char *expected;
    } cases[] = {
        {SYMBOL_FONT_SYMBOL, "", "p", "&pi;"},
        {SYMBOL_FONT_SYMBOL, "UseXMLEntities=Yes", "p", "&#960;"},
        {SYMBOL_FONT_WINGDINGS, "ReplaceWingdings=Yes", "\"", "&#x2702;"},
        {SYMBOL_FONT_WINGDINGS2, "", "R", "&#x2611;"},
        {SYMBOL_FONT_WINGDINGS3, "", "!", "&#x2B60;"},
        // Bytes without a replacement follow the byte rules: markup is still escaped.
        {SYMBOL_FONT_SYMBOL, "", "!<", "!&lt;"},
        {SYMBOL_FONT_SYMBOL, "", "\x82", "&eacute;"},
        // Its reference would name a C1 control, which no page may hold: left out.
        {SYMBOL_FONT_SYMBOL, "UseXMLEntities=Yes", "\x82", ""},
    };
    for (const Case &c : cases) {
        Parse(c.properties);
        // The font kind is no property, so it is set on the block directly. With the Symbol font
        // and XML entities the byte 0x82 would become reference 130, inside the control range 128
        // to 159, hence the empty result.
        block->symbol_font_kind = c.kind;
        EXPECT_EQ(Escape(c.text), c.expected) << c.kind << " " << c.text;
    }
}

// This copy takes the session instead of the block, so no property applies: é is numeric without
// being asked for, a TAB stays a TAB, and a NUL becomes a blank where the block's escaping writes
// a line-break reference.
TEST_F(TextRenderTest, CopyWithoutRenderUsesNumericReferencesOnly) {
    struct Case {
        std::string text;
        int dropLineBreaks;
        int blanks;
        const char *expected;
    } cases[] = {
        {"A & B <C> \"q\"", 0, 0, "A &amp; B &lt;C&gt; &quot;q&quot;"},
        {"\x82\xFF", 0, 0, "&#233;&#160;"},
        {Lmbcs("€ ™ 日"), 0, 0, "&#8364; &#8482; &#26085;"},
        {"a\tb", 0, 0, "a\tb"},
        {"a b  c", 0, 1, "a&#160;b&#160;&#160;c"},
        {"a\r\nb", 1, 0, "ab"},
        {Lmbcs("zero\u200Bwidth 👩\u200D💻"), 0, 0, "zero&#8203;width &#128105;&#8205;&#128187;"},
        // What no markup may hold goes: controls (a NUL separates the text's lines).
        {Lmbcs("a\x1F" "b") + '\0' + "c\r\nd", 0, 0, "ab c d"},
        {"a\x19" "b\x7F" + Lmbcs("c\xC2\x85" "d"), 0, 0, "abcd"},
    };
    for (const Case &c : cases) {
        char dest[256] = "";
        EXPECT_EQ(CopyTranslatedTextToBufferXML(session.get(), c.text.data(), static_cast<WORD>(c.text.size()), dest,
                                                sizeof dest, c.dropLineBreaks, c.blanks),
                  0);
        EXPECT_STREQ(dest, c.expected) << c.text;
    }
}

// The whole result is 1 + 5 + 1 + 8 = 15 characters and needs 16 bytes with its NUL. At size 6
// "a&amp;" would fit only without the NUL, so the copy stops after "a" and never leaves half a
// reference.
TEST_F(TextRenderTest, FullDestinationCutsAtAWholePieceAndSaysSo) {
    struct Case {
        size_t size;
        const char *expected;
        WORD status;
    } cases[] = {
        {1, "", TEXT_COPY_NO_ROOM},         {2, "a", TEXT_COPY_NO_ROOM},       {6, "a", TEXT_COPY_NO_ROOM},
        {7, "a&amp;", TEXT_COPY_NO_ROOM},   {8, "a&amp;b", TEXT_COPY_NO_ROOM}, {16, "a&amp;b&#26085;", 0},
    };
    const std::string text = "a&b" + Lmbcs("日");
    for (const Case &c : cases) {
        std::vector<char> dest(c.size + 8, 'Z');  // guard bytes behind the destination
        // The copy appends to the text already held, so the buffer filled with 'Z' must first
        // become an empty string.
        dest[0] = '\0';
        EXPECT_EQ(CopyEscaped(text, dest.data(), c.size), c.status) << c.size;
        EXPECT_STREQ(dest.data(), c.expected) << c.size;
        EXPECT_EQ(std::string(dest.data() + c.size, 8), std::string(8, 'Z')) << c.size;
    }
    // Plain ASCII is cut at the last byte that fits.
    char plain[4] = "";
    EXPECT_EQ(CopyEscaped("abcdef", plain, sizeof plain), TEXT_COPY_NO_ROOM);
    EXPECT_STREQ(plain, "abc");
    // The text already held counts; a destination without room for its NUL is left alone.
    char held[4] = "xy";
    // The size passed is 3, not the array's 4: "xy" and its NUL fill it, which leaves nothing for
    // the "z".
    EXPECT_EQ(CopyEscaped("z", held, 3), TEXT_COPY_NO_ROOM);
    EXPECT_STREQ(held, "xy");
    char unterminated[2] = {'x', 'y'};
    EXPECT_EQ(CopyEscaped("z", unterminated, sizeof unterminated), TEXT_COPY_NO_ROOM);
    EXPECT_EQ(std::string(unterminated, 2), "xy");
}

TEST_F(TextRenderTest, CharacterCutOffAtTheTextsEndIsLeftOut) {
    const std::string japanese = Lmbcs("日");
    // Both cuts below end inside the character only if it takes three bytes, so the test stops
    // here if it does not.
    ASSERT_EQ(japanese.size(), 3u);
    EXPECT_EQ(Escape("ab" + japanese.substr(0, 2)), "ab");
    EXPECT_EQ(Escape("ab" + japanese.substr(0, 1)), "ab");
}

// A render whose output goes out in blocks: the flush hands the buffer's text on.
class FlushingTextTest : public TextRenderTest {
protected:
    // Stands in for the real output. The length comes from the write cursor, so the copy must have
    // moved it to the end of the text before it calls. The text is saved before the buffer is
    // zeroed, and the zeroes keep the buffer a valid string for whatever is written next.
    static WORD Flush(xml_properties *b) {
        Self(b)->flushed.append(b->output_buffer, static_cast<size_t>(b->write_cursor - b->output_buffer));
        ++Self(b)->flushes;
        std::memset(b->output_buffer, 0, b->buffer_size);
        b->write_cursor = b->output_buffer;
        return Self(b)->flush_status;
    }
    // The callback receives nothing but the block, so the running test is found through a static
    // pointer. Start must set it before the first flush.
    static FlushingTextTest *Self(xml_properties *) { return current; }

    void Start(DWORD eventBlockSize, size_t capacity) {
        Parse("", capacity);
        current = this;
        block->event_block_size = eventBlockSize;
        block->flush_output = Flush;
    }
    // The copy does not flush its last part, so the rest is read from the buffer.
    std::string Delivered() const { return flushed + output; }

    static inline FlushingTextTest *current = nullptr;
    std::string flushed;
    int flushes = 0;
    WORD flush_status = 0;
};

// Each repeat joins markup, a double blank, multibyte characters, a high byte and a TAB, so that
// block ends can fall next to pieces of many lengths.
std::string Mixed(const std::string &japanese, int repeat) {
    std::string text;
    for (int i = 0; i < repeat; ++i) text += "a<b & c  " + japanese + "\x82\t";
    return text;
}

TEST_F(FlushingTextTest, LongTextsFlushAsTheyGoAndLoseNothing) {
    const std::string text = Mixed(Lmbcs("日本"), 60);
    // Taken before Start installs the flush, so it is the result in one piece. With two Japanese
    // characters a repeat grows to 68 characters, about 4080 in all, enough for several blocks of
    // 400.
    const std::string expected = Escape(text);
    ASSERT_GT(expected.size(), 2000u);

    Start(400, sizeof output);
    std::strcpy(output, "<p>");
    block->write_cursor = output;  // the copy moves to the text's end first
    EXPECT_EQ(CopyTranslatedText(block, text.data(), static_cast<WORD>(text.size()), 0, 0, 0), 0);
    EXPECT_GT(flushes, 3);
    EXPECT_EQ(Delivered(), "<p>" + expected);
    // The cursor must end on the NUL, where the next writer goes on.
    EXPECT_EQ(block->write_cursor, output + std::strlen(output));
}

TEST_F(FlushingTextTest, AFullBufferIsFlushedForRoom) {
    const std::string text(300, '&');
    // The 300 ampersands grow to 1500 characters, which can pass through 64 bytes only if the
    // buffer is emptied again and again.
    Start(60000, 64);  // the periodic test never fires in so small a buffer
    EXPECT_EQ(CopyTranslatedText(block, text.data(), static_cast<WORD>(text.size()), 0, 0, 0), 0);
    std::string expected;
    for (int i = 0; i < 300; ++i) expected += "&amp;";
    EXPECT_EQ(Delivered(), expected);
}

TEST_F(FlushingTextTest, FailedFlushIsReported) {
    const std::string text = Mixed(Lmbcs("日"), 40);
    Start(400, sizeof output);
    flush_status = 263;
    EXPECT_EQ(CopyTranslatedText(block, text.data(), static_cast<WORD>(text.size()), 0, 0, 0), 263);
    // The text is long enough for several flushes, so a count of one shows that the copy stops at
    // the first failure and hands its status back unchanged.
    EXPECT_EQ(flushes, 1);
}

TEST_F(FlushingTextTest, WithoutEventBlocksTheBufferCutsTheText) {
    const std::string text(300, '&');
    // The callback is installed here too; the block size of 0 is what keeps it from being called.
    // A thirteenth "&amp;" would need 66 bytes with the NUL.
    Start(0, 64);
    EXPECT_EQ(CopyTranslatedText(block, text.data(), static_cast<WORD>(text.size()), 0, 0, 0), TEXT_COPY_NO_ROOM);
    EXPECT_EQ(flushes, 0);
    EXPECT_EQ(std::strlen(output), 60u);  // 12 whole "&amp;" and the NUL within 64 bytes
}

}  // namespace
