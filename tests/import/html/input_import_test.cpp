// Form inputs of imported HTML: every input and textarea as a text field control with its
// value, the placeholder's size and colours from CSS, and the link state left alone.
#include <string>
#include <vector>

#include "link_fixture.h"
#include "render/html/render_kit.h"

namespace {

// Each test parses a small page, runs the import on one element found by name, and checks the
// records it wrote by kind, by byte offset or as text. The records collect in one list and the
// open-link state lives in `import`, so a test that imports several times must empty the list
// between runs or the single-record lookup fails.
class InputTest : public LinkTest {
protected:
    // `element` must name the tag that `html` holds: a textarea has to be asked for explicitly,
    // since the default looks for an input.
    STATUS Input(const std::string &html, const char *element = "input") {
        Prepare("<p>" + html + "</p>");
        return ImportHTMLInput(ctx.get(), import, Find(element), 1);
    }
    // A wrong count is recorded as a failure without stopping the test. The result is null when
    // there is no such record and the first one when there are several, so callers check for null
    // before reading its data.
    const record_storage *Only(WORD signature) const {
        const std::vector<record_storage *> found = RecordsOf(signature);
        EXPECT_EQ(found.size(), 1u) << Listing();
        return found.empty() ? nullptr : found[0];
    }
    // A missing text record also gives an empty string, but the count check has failed by then, so
    // a case expecting "" cannot pass without its record.
    std::string FieldText() const {
        const record_storage *text = Only(SIG_CD_TEXT);
        return text ? TextOf(text) : std::string();
    }
    // Joins two words, the low one first. The high word is widened before the shift, so a value of
    // 0x8000 or more does not run into the sign bit of an int.
    static DWORD Dword(const BYTE *at) { return Word(at) | (static_cast<DWORD>(Word(at + 2)) << 16); }
};

TEST_F(InputTest, EveryInputBecomesATextField) {
    struct Case {
        const char *html;
        const char *element;
        // Held as a string with an explicit length because line breaks come out as zero bytes:
        // "\r\n", "\r" and "\n" each give one, so a, b, c and d with three breaks make 7 bytes. A
        // plain C string would end at the first.
        std::string text;
        // Expected flags of the control record: 0x4 for a password input, whatever the case of its
        // type, 0x1 for a textarea, and 0 for the rest, checkbox and submit included.
        DWORD control;
    } const cases[] = {
        {"<input>", "input", "", 0},
        {"<input type=\"checkbox\" name=\"c\">", "input", "", 0},
        {"<input type=\"submit\" value=\"Go\">", "input", "Go", 0},
        {"<input type=\"PASSWORD\" value=\"pw\">", "input", "pw", 0x4},
        {"<input value=\"a\r\nb\rc\nd\">", "input", std::string("a\0b\0c\0d", 7), 0},
        {"<textarea>first\r\nsecond</textarea>", "textarea", std::string("first\0second", 12), 0x1},
        {"<textarea value=\"v\"></textarea>", "textarea", "v", 0x1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.html);
        FreeList();
        import->link_open = 0;
        const STATUS status = Input(c.html, c.element);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(Kinds(), "BEGIN V4HOTSPOTBEGIN TEXT PLACEHOLDER EMBEDDEDCTL V4HOTSPOTEND END") << Listing();
        EXPECT_EQ(Lines()[0], "BEGIN 0xDD len=6 Version=0 Signature=V4HOTSPOTBEGIN(0xFFAD)");
        const record_storage *hotspot = Only(SIG_CD_V4HOTSPOTBEGIN);
        ASSERT_NE(hotspot, nullptr);
        // The record's data starts with its own signature and length, so the fields proper begin
        // at offset 4.
        EXPECT_EQ(Word(hotspot->data), SIG_CD_V4HOTSPOTBEGIN);
        EXPECT_EQ(Word(hotspot->data + 2), 16);
        EXPECT_EQ(Word(hotspot->data + 4), HOTSPOTREC_TYPE_FORMINPUT);
        EXPECT_EQ(Dword(hotspot->data + 8), 8u);
        EXPECT_EQ(FieldText(), c.text);
        const record_storage *control = Only(SIG_CD_EMBEDDEDCTL);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->length, 36u);
        EXPECT_EQ(Dword(control->data + 4), c.control);
        EXPECT_EQ(Word(control->data + 16), 0);
        EXPECT_EQ(Word(control->data + 22), 100);
        EXPECT_EQ(import->link_open, 0u);
    }
    // Any other element writes nothing.
    FreeList();
    Prepare("<p>x</p>");
    EXPECT_EQ(ImportHTMLInput(ctx.get(), import, Find("p"), 1), 0);
    EXPECT_TRUE(Records().empty());
}

TEST_F(InputTest, LongValuesAreDroppedAndLongTextsCutWhole) {
    // 2047 bytes is the longest value kept. One more and the whole value goes, leaving an empty
    // text record, whereas textarea content is cut at 4095 bytes.
    Input("<input value=\"" + std::string(2047, 'v') + "\">");
    EXPECT_EQ(FieldText(), std::string(2047, 'v'));
    FreeList();
    Input("<input value=\"" + std::string(2048, 'v') + "\">");
    EXPECT_EQ(FieldText(), "");

    FreeList();
    Input("<textarea>" + std::string(10000, 't') + "</textarea>", "textarea");
    EXPECT_EQ(FieldText(), std::string(4095, 't'));
    // A character that would not fit whole is left out.
    FreeList();
    // The é takes two bytes in the page, so after 4094 others it would end at 4096, one past the
    // limit.
    Input("<textarea>" + std::string(4094, 't') + "\xC3\xA9\xC3\xA9</textarea>", "textarea");
    EXPECT_EQ(FieldText(), std::string(4094, 't'));
    FreeList();
    // Here the first é ends exactly at 4095 and stays, and the second is dropped.
    Input("<textarea>" + std::string(4093, 't') + "\xC3\xA9\xC3\xA9</textarea>", "textarea");
    EXPECT_EQ(FieldText(), std::string(4093, 't') + zvtest::ToLmbcs("\xC3\xA9"));
}

TEST_F(InputTest, ThePlaceholderTakesSizeAndColoursFromCss) {
    // Lengths are stored at 1440 to the inch, so 2in gives 2880, while a percentage is stored as
    // its bare number. Percent widths set flag 0x1, and 0% or 250% becomes 100. Heights of 50% and
    // 0% clear flag 0x4000, but 100% keeps it. `auto` gives the same result as no style at all.
    struct Case {
        const char *style;
        WORD width;
        WORD height;  // 0: not checked
        DWORD flags;
    } const cases[] = {
        {"", 1440, 360, 0x440A},
        {"width:50%;height:3em", 50, 648, 0x440B},
        {"width:0%", 100, 360, 0x440B},
        {"width:250%", 100, 360, 0x440B},
        {"width:2in;height:50%", 2880, 50, 0x040A},
        {"height:0%", 1440, 100, 0x040A},
        {"height:100%", 1440, 0, 0x440A},
        {"width:auto;height:auto", 1440, 360, 0x440A},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.style);
        FreeList();
        Input(std::string("<input style=\"") + c.style + "\">");
        const record_storage *p = Only(SIG_CD_PLACEHOLDER);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->length, 64u);
        EXPECT_EQ(Word(p->data + 4), 28);
        EXPECT_EQ(Dword(p->data + 8), c.flags);
        EXPECT_EQ(Word(p->data + 12), c.width);
        if (c.height) {
            EXPECT_EQ(Word(p->data + 14), c.height);
        }
        // Default colours: white background of a system colour, black text.
        EXPECT_EQ(Word(p->data + 38), 9);
        // The end of the range is exclusive: the three bytes at 40 to 42 are red, green and blue.
        EXPECT_EQ(std::vector<int>(p->data + 40, p->data + 43), (std::vector<int>{255, 255, 255}));
        EXPECT_EQ(Word(p->data + 44), 1);
        EXPECT_EQ(std::vector<int>(p->data + 46, p->data + 49), (std::vector<int>{0, 0, 0}));
    }
    FreeList();
    Input("<input style=\"background-color:red;color:#0000ff\">", "input");
    const record_storage *p = Only(SIG_CD_PLACEHOLDER);
    ASSERT_NE(p, nullptr);
    // An explicit background changes this word from the default 9 to 1, the value the text
    // colour's word has by default.
    EXPECT_EQ(Word(p->data + 38), 1);
    EXPECT_EQ(std::vector<int>(p->data + 40, p->data + 43), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(std::vector<int>(p->data + 46, p->data + 49), (std::vector<int>{0, 0, 255}));
    // A colour the parser does not take leaves the defaults; CSS rules count too.
    FreeList();
    Prepare("<p><input class=\"f\" style=\"background-color:nocolour\"></p>", ".f { width: 25% }");
    // Called directly because `Input` has no way to pass a style sheet to `Prepare`.
    ImportHTMLInput(ctx.get(), import, Find("input"), 1);
    p = Only(SIG_CD_PLACEHOLDER);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Word(p->data + 38), 9);
    EXPECT_EQ(Word(p->data + 12), 25);
}

TEST_F(InputTest, TheNextLinkAfterAnInputIsImported) {
    Prepare("<p><input value=\"v\"><a href=\"http://x.example/\">X</a></p>");
    ImportHTMLInput(ctx.get(), import, Find("input"), 1);
    EXPECT_EQ(import->link_open, 0u);
    // The link must open normally after the input: the state goes from 0 to 1 and one RESOURCE
    // record is written.
    ImportHTMLHotspot(ctx.get(), import, Find("a"), 1);
    EXPECT_EQ(import->link_open, 1u);
    EXPECT_EQ(LinesOf("RESOURCE").size(), 1u) << Listing();
    // An input inside an open link leaves it open.
    ImportHTMLInput(ctx.get(), import, Find("input"), 1);
    // The order of the calls puts the input inside the link here, since in the markup it stands
    // before it.
    EXPECT_EQ(import->link_open, 1u);
}

}  // namespace
