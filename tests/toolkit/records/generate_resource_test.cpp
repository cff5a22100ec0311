// Images by reference: pictures, backgrounds, the records their properties add, and the
// in-line copy through the chunk engine's hook.
#include <cstring>
#include <string>
#include <vector>

#include "generator_fixture.h"
#include "toolkit/records/picture_parts.h"

using namespace gentest;

namespace {

// Adds a reader for resource names and puts the global generator hooks back after each test.
class ResourceTest : public GeneratorTest {
protected:
    void TearDown() override {
        // The hooks are global, so one left set would be called by whichever test runs next.
        gGeneratorHooks = {};
        GeneratorTest::TearDown();
    }
    // Name, server hint and file hint of a resource record.
    static std::string Name(const record_storage *n) {
        // A stored background has no replica id; the other resource types have 8 bytes for it just
        // before the name.
        const size_t replica = Word(n, 8) == CDRESOURCE_TYPE_STOREDBACKGROUND ? 0 : 8;
        // The name follows the 28-byte fixed part, both hints and the replica id. For a 13-byte
        // file hint that is 28 + 13 + 8 = 49. The stored length also keeps a pad byte out of the
        // result.
        return Tail(n, 28 + Word(n, 14) + Word(n, 16) + replica, Word(n, 12));
    }
};

}  // namespace

TEST_F(ResourceTest, AnImageResourceIsNamedWithoutItsUrlCommand) {
    // A writable array, so that the check after the call can show that the caller's text is left
    // as it was, although the stored name is cut at the '?'.
    char name[] = "logo.gif?OpenImageResource";
    ASSERT_EQ(GenerateResource(CDRESOURCE_TYPE_NAMEDELEMENT, CDRESOURCE_CLASS_SHAREDIMAGE, name,
                               "ImageType=JPEG GraphicWidth=64 ReplicaID=85257A1B00112233", 0, ctx.get(), 0, 0,
                               nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_STREQ(name, "logo.gif?OpenImageResource");
    EXPECT_EQ(Constructs(), (std::vector<WORD>{Begin(SIG_CD_GRAPHIC), SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER,
                                                SIG_CD_RESOURCE, End(SIG_CD_GRAPHIC)}));
    auto out = Out();
    EXPECT_EQ(out[1]->data[27], CDGRAPHIC_FLAG_PIXELS);
    EXPECT_EQ(Word(out[2], 8), CDIMAGETYPE_JPEG);
    EXPECT_EQ(Word(out[2], 10), 64);
    // A size that is not given becomes 100.
    EXPECT_EQ(Word(out[2], 12), 100);
    EXPECT_EQ(Word(out[3], 8), CDRESOURCE_TYPE_NAMEDELEMENT);
    EXPECT_EQ(Word(out[3], 10), CDRESOURCE_CLASS_SHAREDIMAGE);
    EXPECT_EQ(Name(out[3]), "logo.gif");
    // 28 bytes of fixed part and 8 of replica id, then the 8 characters of "logo.gif".
    EXPECT_EQ(out[3]->length, 36u + 8u);
    TIMEDATE replica;
    std::memcpy(&replica, out[3]->data + 28, sizeof replica);
    EXPECT_EQ(replica.Innards[1], 0x85257A1Bu);
    EXPECT_EQ(replica.Innards[0], 0x00112233u);

    // A name with '!' only is cut there; another class keeps its name whole.
    ASSERT_EQ(GenerateResource(3, 19, "a.gif!x", "", 0, ctx.get(), 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(Name(Find(SIG_CD_RESOURCE, 1)), "a.gif");
    ASSERT_EQ(GenerateResource(3, 2, "v?x", "", 0, ctx.get(), 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Name(Find(SIG_CD_RESOURCE, 2)), "v?x");
    SaveAndReload();
}

TEST_F(ResourceTest, APictureTakesTheCallersLookAndItsProperties) {
    // The look comes from two sources: size, alternative text, alignment, spacing and border width
    // are arguments, while the caption and the file hint come from the properties.
    ASSERT_EQ(GenerateResource(3, 19, "chart.png",
                               "FilePath='img/chart.png' Caption='Sales' CaptionPosition=Bottom BorderEffects=NONE",
                               0, ctx.get(), 120, 80, "Sales chart", "left", "5", "6", "2"),
              0);
    // The records that describe the look come before the reference to the picture, and the HTML
    // values follow it.
    EXPECT_EQ(Constructs(),
              (std::vector<WORD>{Begin(SIG_CD_GRAPHIC), SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER, SIG_CD_ALTTEXT,
                                 SIG_CD_BORDERINFO, SIG_CD_CAPTION, SIG_CD_FLOAT, SIG_CD_RESOURCE, SIG_CD_IDNAME,
                                 End(SIG_CD_GRAPHIC)}));
    auto out = Out();
    EXPECT_EQ(Word(out[1], 8), 120);
    EXPECT_EQ(Word(out[1], 10), 80);
    EXPECT_EQ(out[1]->data[27], CDGRAPHIC_FLAG_PIXELS | CDGRAPHIC_FLAG_SPANSLINES);
    EXPECT_EQ(Word(out[2], 10), 120);
    EXPECT_EQ(Tail(out[3], 12, 11), "Sales chart");
    EXPECT_EQ(Word(out[4], 8), 1);   // solid
    EXPECT_EQ(Word(out[4], 10), 2);  // the caller's width
    EXPECT_EQ(out[5]->data[6], 0);
    EXPECT_EQ(Word(out[6], 2), 1);   // float left
    EXPECT_EQ(Dword(out[7], 4), CDRESOURCE_FLAGS_FILEHINT);
    EXPECT_EQ(Word(out[7], 10), 8);  // a file hint makes it a file's picture
    EXPECT_EQ(Tail(out[7], 28, 13), "img/chart.png");
    EXPECT_EQ(Name(out[7]), "chart.png");
    // The spacing has no field of its own and is kept as HTML attributes: two pieces of 11
    // characters, each with its trailing space.
    EXPECT_EQ(Word(out[8], 12), 22);
    EXPECT_EQ(Tail(out[8], 26, 22), "hspace='5' vspace='6' ");
    SaveAndReload();
}

TEST_F(ResourceTest, BackgroundsWriteTheirReferenceAndRepeat) {
    // Repeat values are matched without regard to case. An unknown value and a missing one both
    // give 4.
    const struct {
        const char *properties;
        BYTE repeat;
    } cases[] = {{"Repeat=center", 6}, {"Repeat=REPEAT_HORIZONTAL", 3}, {"Repeat=repeat_once", 1},
                 {"Repeat=Size_to_fit", 5}, {"Repeat=other", 4}, {"", 4}};
    int i = 0;
    for (const auto &c : cases) {
        ASSERT_EQ(GenerateResource(3, 19, "bg.gif", c.properties, 1, ctx.get(), 0, 0, nullptr, nullptr, nullptr,
                                   nullptr, nullptr),
                  0);
        // Backgrounds pile up in one item, so the running index finds the one this case wrote.
        EXPECT_EQ(Find(SIG_CD_CELLBACKGROUND, i++)->data[4], c.repeat) << c.properties;
    }
    EXPECT_EQ(Count(SIG_CD_BACKGROUNDRESOURCE), 6);
    ASSERT_EQ(GenerateResource(3, 19, "stored", "BackgroundStorage=1 FilePath=x", 1, ctx.get(), 0, 0, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
              0);
    // The six cases above used the indexes 0 to 5.
    const record_storage *stored = Find(SIG_CD_BACKGROUNDRESOURCE, 6);
    EXPECT_EQ(Word(stored, 8), CDRESOURCE_TYPE_STOREDBACKGROUND);
    EXPECT_EQ(Word(stored, 10), 8);
    EXPECT_EQ(Dword(stored, 4), CDRESOURCE_FLAGS_FILEHINT);
    // The hint "x" and the name "stored" make the record 35 bytes long, so one byte is added to
    // make it even.
    EXPECT_EQ(stored->length, 28u + 1u + 6u + 1u);  // no replica id; padded
    EXPECT_EQ(Name(stored), "stored");
    SaveAndReload();
}

TEST_F(ResourceTest, WrapValuesChooseFloatOrAlignment) {
    // The flag html selects which set of words counts: WRAP_ and ALIGN_ names without it, HTML
    // align values with it. So "left" writes a float only when html is true. A signature of 0
    // marks a value that must write nothing.
    const struct {
        const char *value;
        bool html;
        WORD signature;
        WORD setting;
    } cases[] = {{"WRAP_AROUND", false, SIG_CD_VERTICALALIGN, 2},   {"wrap_float_left", false, SIG_CD_FLOAT, 1},
                 {"WRAP_FLOAT_RIGHT", false, SIG_CD_FLOAT, 2},      {"WRAP", false, SIG_CD_FLOAT, 0},
                 {"ALIGN_CENTER", false, SIG_CD_VERTICALALIGN, 1},  {"ALIGN_BOTTOM", false, SIG_CD_VERTICALALIGN, 5},
                 {"ALIGN_BASELINE", false, SIG_CD_VERTICALALIGN, 0}, {"left", false, 0, 0},
                 {"left", true, SIG_CD_FLOAT, 1},                   {"Right", true, SIG_CD_FLOAT, 2},
                 {"texttop", true, SIG_CD_VERTICALALIGN, 2},        {"absmiddle", true, SIG_CD_VERTICALALIGN, 1},
                 {"bottom", true, SIG_CD_VERTICALALIGN, 5},         {"center", true, 0, 0}};
    for (const auto &c : cases) {
        const size_t before = Out().size();
        ASSERT_EQ(zvgen::WriteWrap(c.value, c.html, &W()), 0);
        auto out = Out();
        if (!c.signature) {
            EXPECT_EQ(out.size(), before) << c.value;
            // Nothing was written, so the last record belongs to an earlier case and must not be
            // checked.
            continue;
        }
        ASSERT_EQ(out.size(), before + 1) << c.value;
        EXPECT_EQ(out.back()->signature, c.signature) << c.value;
        EXPECT_EQ(Word(out.back(), 2), c.setting) << c.value;
    }
}

TEST_F(ResourceTest, ImageHtmlValuesRunBetweenTheirOwnDelimiters) {
    // The character right after the equals sign is taken as the delimiter, and the value runs to
    // its next occurrence. Four different ones are used here, and the unclosed quote does not keep
    // the name after it from being found.
    const char *properties = "ImageHTMLClass=|big wide| ImageHTMLID='' ImageHTMLTitle=\"open ImageHTMLName=~n~";
    EXPECT_EQ(zvgen::DelimitedValue(properties, "ImageHTMLClass="), "big wide");
    EXPECT_EQ(zvgen::DelimitedValue(properties, "ImageHTMLID="), "");
    EXPECT_EQ(zvgen::DelimitedValue(properties, "ImageHTMLTitle="), "");  // never closed
    EXPECT_EQ(zvgen::DelimitedValue(properties, "ImageHTMLName="), "n");
    ASSERT_EQ(zvgen::WriteImageHtmlIdName(properties, "x='1'", &W()), 0);
    const record_storage *id = Out().back();
    EXPECT_EQ(Word(id, 6), 8);
    EXPECT_EQ(Word(id, 12), 5);
    EXPECT_EQ(Word(id, 14), 1);
    // Class, attributes and name are joined without separators, 8 + 5 + 1 = 14 characters; only
    // the three lengths checked above tell them apart.
    EXPECT_EQ(Tail(id, 26, 14), "big widex='1'n");
}

namespace {
// What the hook saw. The properties are copied into a string, so they can be compared after the
// call has returned.
struct InLineCall {
    int calls = 0;
    DWORD p3 = 0, p4 = 0;
    std::string properties;
};
// Global because the hook is a plain function and has no other way to hand its findings to the
// test.
InLineCall gInLine;
STATUS RecordInLine(TavixRTChunk *, chunk_context *context, WORD base) {
    ++gInLine.calls;
    gInLine.p3 = context->p3;
    gInLine.p4 = context->p4;
    // A string must not be built from a null pointer, so null is recorded as empty text.
    gInLine.properties = context->image_properties ? context->image_properties : "";
    // Overwrites the context on purpose; the test then checks that the generator puts the caller's
    // values back.
    context->p3 = context->p4 = 99;
    context->record_number = 1234;
    return base;
}
}  // namespace

TEST_F(ResourceTest, AnInLineImageIsCopiedThroughTheChunkEngine) {
    // Clears the counts of an earlier run, as this variable outlives the test.
    gInLine = {};
    gGeneratorHooks.append_chunk = RecordInLine;
    // Distinct values, so that a restored field can be told from one that holds the image size or
    // the hook's number.
    ctx->p3 = 7;
    ctx->record_number = 5;
    const char *properties = "MakeInLine=Yes ImageHeight=30";
    ASSERT_EQ(GenerateResource(3, 19, "logo.gif", properties, 0, ctx.get(), 40, 20, nullptr, nullptr, nullptr, nullptr,
                               nullptr),
              0);
    EXPECT_EQ(gInLine.calls, 1);
    EXPECT_EQ(gInLine.p3, 40u);
    // ImageHeight=30 replaces the height of 20 passed as an argument, while the width has no such
    // property and stays 40.
    EXPECT_EQ(gInLine.p4, 30u);
    EXPECT_EQ(gInLine.properties, properties);
    EXPECT_EQ(ctx->p3, 7u);
    EXPECT_EQ(ctx->record_number, 5u);
    // No graphic, header or reference of its own.
    EXPECT_EQ(Constructs(), (std::vector<WORD>{Begin(SIG_CD_GRAPHIC), End(SIG_CD_GRAPHIC)}));
}
