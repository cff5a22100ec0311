// The parser's input streams: the character reader over texts, files and bodies, the
// positioning over a body, and what a body's records read as once parsed.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "import/html/input_stream.h"
#include "parse_fixture.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/record_storage.h"
#include "zvp/cdrecords.h"

using namespace htmltest;

namespace {

// A body of hand-made records (no note behind it).
class Body {
public:
    ~Body() {
        for (record_storage *r : nodes_) delete r;
    }
    Body &Text(const std::string &text, WORD signature = SIG_CD_TEXT) { return Add(signature, 8, text); }
    Body &Paragraph() { return Add(SIG_CD_PARAGRAPH, 2, ""); }
    Body &Segment(const std::string &text) { return Add(0x0060, 20, text); }
    Body &Other() { return Add(0x0085 /* PABREFERENCE-like, not text */, 4, ""); }
    body_context *body() { return &body_; }
    record_storage *node(size_t i) { return nodes_[i]; }

private:
    Body &Add(WORD signature, size_t head, const std::string &text) {
        data_.emplace_back(head + text.size() + 1, 0);
        std::copy(text.begin(), text.end(), data_.back().begin() + static_cast<long>(head));
        auto *r = new record_storage();
        r->signature = signature;
        r->length = static_cast<DWORD>(head + text.size());
        r->data = data_.back().data();
        if (!nodes_.empty()) nodes_.back()->InsertRecordAfter(r);
        else body_.head = r;
        nodes_.push_back(r);
        return *this;
    }
    body_context body_{};
    std::vector<record_storage *> nodes_;
    std::vector<std::vector<BYTE>> data_;
};

std::vector<int> ReadAll(StreamIn *in, std::vector<int> *spaces = nullptr) {
    std::vector<int> out;
    for (int c; (c = ReadCharFromStream(in)) != STREAM_END;) {
        out.push_back(c);
        if (spaces) spaces->push_back(in->entity_space);
        if (out.size() > 1000) break;
    }
    return out;
}

std::string BodyText(Body &b) {
    StreamIn *in = OpenInputFromBodyContext(b.body(), nullptr);
    std::string out;
    for (int c : ReadAll(in)) out += static_cast<char>(c);
    FreeInputStream(in);
    return out;
}

}  // namespace

TEST(InputStream, TextBytesReadByEncoding) {
    struct Case {
        int encoding;
        std::vector<int> chars;
        std::vector<int> spaces;
    } const cases[] = {
        // 0xFF of a text reads as a file's byte in UTF-8, ISO-2022 and raw input (the trail
        // byte of many LMBCS characters), and is a kept space elsewhere; 0x80 to 0xFE read as
        // the characters 128 to 254 (in UTF-8 0xE9 leads a character the text cuts short).
        {ENC_UTF8, {'a', 0xFF, 'b'}, {0, 0, 0}},
        {ENC_ISO2022, {'a', 0xFF, 'b', 0xE9}, {0, 0, 0, 0}},
        {ENC_LATIN1, {'a', ' ', 'b', 0xE9}, {0, 1, 0, 0}},
        {ENC_ASCII, {'a', ' ', 'b', 0xE9}, {0, 1, 0, 0}},
        {ENC_MACROMAN, {'a', ' ', 'b', 0xE9}, {0, 1, 0, 0}},
        {ENC_RAW, {'a', 0xFF, 'b', 0xE9}, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.encoding);
        StreamIn *in = OpenInputFromText("a\xFF" "b\xE9", 0);
        in->encoding = c.encoding;
        std::vector<int> spaces;
        EXPECT_EQ(ReadAll(in, &spaces), c.chars);
        EXPECT_EQ(spaces, c.spaces);
        FreeInputStream(in);
    }
}

TEST(InputStream, Utf8LeadBytesTakeTheirContinuations) {
    const std::string text = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x\xE2\x82";
    StreamIn *in = OpenInputFromText(text.data(), static_cast<DWORD>(text.size()));
    in->encoding = ENC_UTF8;
    // The cut sequence at the end ends the input.
    EXPECT_EQ(ReadAll(in), (std::vector<int>{0xE9, 0x20AC, 0x1F600, 'x'}));
    FreeInputStream(in);
}

TEST(InputStream, FileBytesAreUnsignedAndLengthZeroReadsToTheNul) {
    FILE *file = std::tmpfile();
    std::fputs("a\xFF", file);
    std::rewind(file);
    gLumbrixOptions.char_encoding = ENC_LATIN1;
    StreamIn *in = OpenInput(file);
    gLumbrixOptions.char_encoding = ENC_UTF8;
    std::vector<int> spaces;
    EXPECT_EQ(ReadAll(in, &spaces), (std::vector<int>{'a', 0xFF}));
    EXPECT_EQ(spaces, (std::vector<int>{0, 0}));
    FreeInputStream(in);
    std::fclose(file);

    StreamIn *text = OpenInputFromText("xyz\0tail", 0);
    EXPECT_EQ(text->text_length, 3u);
    FreeInputStream(text);

    // A file parses as a text does; here Latin-1 with a byte 0xFF that is a character.
    FILE *page = std::tmpfile();
    std::fputs("<p>caf\xE9 \xFF</p>", page);
    std::rewind(page);
    InitLumbrix(1);
    gLumbrixOptions.char_encoding = ENC_LATIN1;
    StreamIn *in2 = OpenInput(page);
    gLumbrixOptions.char_encoding = ENC_UTF8;
    Lexer *lexer = NewLexer(in2);
    Node *root = ParseDocument(lexer);
    ASSERT_NE(root, nullptr);
    std::string all;
    for (Node *n = root; n; n = NextNodeBelow(root, n, 0)) {
        DWORD length;
        if (const char *t = n->type == TextNode ? NodeText(lexer, n, &length) : nullptr) all.append(t, length);
    }
    EXPECT_EQ(all, "caf\xC3\xA9 \xC3\xBF");
    FreeNode(root);
    FreeLexer(lexer);
    FreeInputStream(in2);
    std::fclose(page);
}

TEST(InputStream, BodyReadsTextRecordsWithOneSpacePerParagraph) {
    Body b;
    b.Text("ab").Other().Paragraph().Text("").Text("cd").Paragraph().Paragraph().Segment("ef").Text("g",
                                                                                                     SIG_CD_RTLTEXT);
    // Records of length 8 and records that hold no text are skipped; a file segment's
    // text starts after its 20-byte fixed part.
    EXPECT_EQ(BodyText(b), "ab cd  efg");
}

TEST(InputStream, BodyReadingStartsAfterTheCurrentRecord) {
    Body b;
    b.Text("x").Paragraph().Text("a").Paragraph().Text("b");
    // A paragraph where reading starts gives no space.
    b.body()->current_record = b.node(0);
    EXPECT_EQ(BodyText(b), "a b");
    // From the first record when there is no current one.
    b.body()->current_record = nullptr;
    EXPECT_EQ(BodyText(b), "x a b");
    // From a text record after the current one; a text view gives the text.
    b.body()->current_record = b.node(1);
    text_view view{const_cast<char *>("A"), 1, nullptr};
    b.node(2)->side = &view;
    EXPECT_EQ(BodyText(b), "A b");
    b.node(2)->side = nullptr;
    // Nothing after the current record: the end at once.
    b.body()->current_record = b.node(4);
    EXPECT_EQ(BodyText(b), "");
}

TEST(InputStream, BodyParsesAsOneText) {
    Body b;
    b.Paragraph().Text("<p>Hel").Paragraph().Text("lo</p>");
    gLumbrixOptions.char_encoding = ENC_UTF8;
    InitLumbrix(1);
    StreamIn *in = OpenInputFromBodyContext(b.body(), nullptr);
    Lexer *lexer = NewLexer(in);
    Node *root = ParseDocument(lexer);
    ASSERT_NE(root, nullptr);
    Node *p = root;
    while (p && !(p->element && std::string(p->element) == "p")) p = NextNodeBelow(root, p, 0);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->content, nullptr);
    DWORD length;
    const char *text = NodeText(lexer, p->content, &length);
    EXPECT_EQ(std::string(text, length), "Hel lo");
    FreeNode(root);
    FreeLexer(lexer);
    FreeInputStream(in);
}

TEST(InputStream, EncodingNames) {
    EXPECT_EQ(CharEncodingFromName("RAW"), ENC_RAW);
    EXPECT_EQ(CharEncodingFromName("utf-8"), ENC_UTF8);
    EXPECT_EQ(CharEncodingFromName("Latin1"), ENC_LATIN1);
    EXPECT_EQ(CharEncodingFromName("mac"), ENC_MACROMAN);
    EXPECT_EQ(CharEncodingFromName("ebcdic"), -1);
}
