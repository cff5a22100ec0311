// Colours read from text and written as text.
#include <gtest/gtest.h>

#include <string>

#include "records_fixture.h"
#include "toolkit/records/colors.h"

namespace {

// Tests the conversion of colours both ways: text to a palette index and an RGB value, and an
// index or colour record back to text, ending with a form's paper colour. The tests go through
// small helpers that call the toolkit, check or hand on its status, and return plain values to
// compare. Two process-wide variables matter, the session pointer and the client preference, so a
// test that changes one has to put it back. RGB values hold red in the lowest byte, so pure red is
// 0x0000FF.
class Colors : public RecordsTest {
protected:
    // Runs even when a fatal assertion ends a test early, so a preference of 1 can't reach the
    // next test.
    ~Colors() override { global_client_preference = 0; }

    struct Result {
        STATUS status;
        WORD index;
        DWORD rgb;
    };
    // Both outputs start with known contents: the index with the caller's value, to show whether
    // the parser keeps or replaces it, and the RGB value with 0xDEAD, to tell an untouched output
    // from a real 0.
    static Result Parse(const char *text, WORD callerIndex = 0) {
        Result r{0, callerIndex, 0xDEAD};
        r.status = ParseColorString(text, &r.index, &r.rgb);
        return r;
    }
    static std::string Write(WORD index, WORD form) {
        char text[32];
        EXPECT_EQ(CalculateColorString(index, text, sizeof text, form), NOERROR);
        return text;
    }
    static std::string WriteExt(WORD index, const CDCOLOR *record, WORD form = COLOR_FORM_NAME) {
        char text[64];
        EXPECT_EQ(CalculateColorStringExt(index, record, text, sizeof text, form), NOERROR);
        return text;
    }
    // The flags decide whether the three components count: without COLOR_VALUE_FLAGS_ISRGB the
    // writer goes by the palette index instead.
    static CDCOLOR Record(BYTE r, BYTE g, BYTE b, WORD flags = COLOR_VALUE_FLAGS_ISRGB) {
        CDCOLOR c{};
        c.Header.Signature = static_cast<BYTE>(SIG_CD_COLOR);
        c.Header.Length = sizeof c;
        c.Color.Flags = flags;
        c.Color.Component1 = r;
        c.Color.Component2 = g;
        c.Color.Component3 = b;
        return c;
    }
};

TEST_F(Colors, TheFormsOfRedAllGiveIndexTwo) {
    gSession_ = session.get();  // the reader leaves its colour in the process's session
    for (const char *text : {"#f00", "#ff0000", "ff0000", "f00", "rgb(255,0,0)", "RGB 255, 0, 0", "Red", "Bold Red 10pt"}) {
        const Result r = Parse(text);
        EXPECT_EQ(r.status, NOERROR) << text;
        EXPECT_EQ(r.index, 2) << text;
        EXPECT_EQ(r.rgb, 0x0000FFu) << text;
    }
    EXPECT_EQ(session->priv->current_color, 2);
    EXPECT_EQ(session->priv->current_color_rgb, 0x0000FFu);
    // The global is a bare pointer that owns nothing, so it is cleared before the test ends. The
    // parse below also shows that the reader works without a session.
    gSession_ = nullptr;
    const Result r = Parse("#123456");
    EXPECT_EQ(r.index, 0);
    EXPECT_EQ(r.rgb, 0x563412u);
}

TEST_F(Colors, NamesFollowTheClientPreference) {
    // The preference picks the name set: "Green" is index 3 under 1 and index 9 under 0, while
    // "Grey" is 14 under both.
    global_client_preference = 1;
    EXPECT_EQ(Parse("Green").index, 3);
    EXPECT_EQ(Parse("Grey").index, 14);
    global_client_preference = 0;
    EXPECT_EQ(Parse("Green").index, 9);
    EXPECT_EQ(Parse("green").rgb, 0x008000u);
    EXPECT_EQ(Parse("Grey").index, 14);
    EXPECT_EQ(Parse("darkred").index, 8);  // the standard row, not the extended DarkRed
    EXPECT_EQ(Parse("LightGrey").index, 15);
}

TEST_F(Colors, SpecialAndExtendedNames) {
    // This name keeps the caller's index, here 5, and takes its RGB value from that palette row.
    Result r = Parse("WINDOWTEXT", 5);
    EXPECT_EQ(r.index, 5);
    EXPECT_EQ(r.rgb, RGB_TABLE[5]);

    EXPECT_EQ(Parse("COLOR17").status, 1028);  // a single word is no COLORn
    r = Parse("Bold COLOR17");
    EXPECT_EQ(r.status, NOERROR);
    EXPECT_EQ(r.index, 17);
    EXPECT_EQ(r.rgb, 0xFFEFCEu);

    // An extended name succeeds with index 0, so only the RGB value tells it from black.
    r = Parse("Feldspar");
    EXPECT_EQ(r.status, NOERROR);
    EXPECT_EQ(r.index, 0);
    EXPECT_EQ(r.rgb, 0x7592D1u);
    EXPECT_EQ(Parse("tomato").rgb, 0x4763FFu);

    // On failure both outputs are overwritten with 0; the caller's 7 does not survive.
    r = Parse("nonsense", 7);
    EXPECT_EQ(r.status, 1028);
    EXPECT_EQ(r.index, 0);
    EXPECT_EQ(r.rgb, 0u);
    r = Parse("");
    EXPECT_EQ(r.status, NOERROR);
    EXPECT_EQ(r.rgb, 0u);
    EXPECT_EQ(ParseColorString(nullptr, nullptr, nullptr), NOERROR);
}

TEST_F(Colors, TranslateToRgbWord) {
    EXPECT_EQ(TranslateColorToDWORD("rgb(1, 2, 3)"), 0x030201u);
    EXPECT_EQ(TranslateColorToDWORD("RGB12,34"), 0x00220Cu);  // a missing part is 0
    EXPECT_EQ(TranslateColorToDWORD("rgb(300,-4,0)"), 0x0000FFu);  // parts kept within 0..255
    // Only the first six digits count: ab, cd, ef become 0xEFCDAB, and the rest is ignored.
    EXPECT_EQ(TranslateColorToDWORD("#abcdefXX"), 0xEFCDABu);
    // In the short form each digit is doubled and a non-hex one counts as 0: a gives AA, 1 gives
    // 11, g gives 00.
    EXPECT_EQ(TranslateColorToDWORD("#a1g"), 0x0011AAu);
    EXPECT_EQ(TranslateColorToDWORD("Navy"), 0x800000u);
    EXPECT_EQ(TranslateColorToDWORD("nonsense"), 0u);
    EXPECT_EQ(TranslateColorToDWORD(nullptr), 0u);
}

TEST_F(Colors, PaletteIndexesWrittenInEachForm) {
    EXPECT_EQ(Write(2, COLOR_FORM_HEX), "#ff0000");
    EXPECT_EQ(Write(17, COLOR_FORM_HEX), "#ceefff");
    EXPECT_EQ(Write(17, COLOR_FORM_RGB), "rgb(206,239,255)");
    // Index 17 has no name of its own, so the name form falls back to hex.
    EXPECT_EQ(Write(17, COLOR_FORM_NAME), "#ceefff");
    EXPECT_EQ(Write(15, COLOR_FORM_HEX), "#C0C0C0");
    EXPECT_EQ(Write(8, COLOR_FORM_NAME), "Maroon");
    EXPECT_EQ(Write(300, COLOR_FORM_NAME), "#000000");
    EXPECT_EQ(Write(300, COLOR_FORM_RGB), "rgb(0,0,0)");
    global_client_preference = 1;
    EXPECT_EQ(Write(8, COLOR_FORM_NAME), "DarkRed");
    // Every name written reads back as its index.
    for (WORD i = 0; i < 16; ++i) EXPECT_EQ(Parse(Write(i, COLOR_FORM_NAME).c_str()).index, i) << i;
    global_client_preference = 0;
    for (WORD i = 0; i < 16; ++i) EXPECT_EQ(Parse(Write(i, COLOR_FORM_NAME).c_str()).index, i) << i;
}

TEST_F(Colors, ColoursWithAnRgbRecord) {
    const CDCOLOR red = Record(255, 0, 0);
    EXPECT_EQ(WriteExt(2, &red), "Red");
    // The record disagrees with palette index 5, so its components are written. With index 2 they
    // agree and the name is used.
    EXPECT_EQ(WriteExt(5, &red), "RGB255,0,0");
    EXPECT_EQ(WriteExt(5, &red, COLOR_FORM_HEX), "rgb(255,0,0)");
    EXPECT_EQ(WriteExt(17, nullptr), "COLOR17");
    EXPECT_EQ(WriteExt(17, nullptr, COLOR_FORM_RGB), "rgb(206,239,255)");
    const CDCOLOR noRgb = Record(255, 0, 0, 0);
    EXPECT_EQ(WriteExt(4, &noRgb), "Blue");

    BYTE gradient[14];
    CDCOLOR base = Record(1, 2, 3, COLOR_VALUE_FLAGS_ISRGB | COLOR_VALUE_FLAGS_HASGRADIENT);
    // Length has to cover the second colour value copied in right behind the record, not just the
    // record that Record() measured.
    base.Header.Length = sizeof gradient;
    const COLOR_VALUE second{COLOR_VALUE_FLAGS_ISRGB, 4, 5, 6, 0};
    std::memcpy(gradient, &base, sizeof base);
    std::memcpy(gradient + sizeof base, &second, sizeof second);
    EXPECT_EQ(WriteExt(0, reinterpret_cast<const CDCOLOR *>(gradient)), "RGB1,2,3 GRADIENT4,5,6");
}

TEST_F(Colors, WritersKeepToTheirBuffer) {
    // "#ff0000" needs 8 bytes with its terminator. A buffer of 6 gets an empty string and status
    // 257, not a cut-off colour.
    char text[6] = "abcde";
    EXPECT_EQ(CalculateColorString(2, text, sizeof text, COLOR_FORM_HEX), 257);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(CalculateColorString(2, text, 0, COLOR_FORM_HEX), 257);
    EXPECT_EQ(CalculateColorString(2, nullptr, 10, COLOR_FORM_HEX), 257);
}

TEST_F(Colors, FormPaperColour) {
    DBHANDLE db = 0;
    NOTEHANDLE form = 0;
    ASSERT_EQ(NSFDbCreate("forms.nsf"), NOERROR);
    ASSERT_EQ(NSFDbOpen("forms.nsf", &db), NOERROR);
    ASSERT_EQ(NSFNoteCreate(db, &form), NOERROR);
    char text[8];
    EXPECT_EQ(GetBackgroundFormColor(form, text, sizeof text), NOERROR);
    EXPECT_STREQ(text, "#ffffff");

    // Replaces the form's $Info item. The old one is deleted first, because appending would leave
    // two items of that name; on the first call there is nothing to delete, so that status is not
    // checked.
    auto setInfo = [&](WORD paper, WORD paperExt, BYTE r, BYTE g, BYTE b) {
        CDDOCUMENT doc{};
        doc.PaperColor = paper;
        doc.PaperColorExt = paperExt;
        doc.PaperColorValue = COLOR_VALUE{COLOR_VALUE_FLAGS_ISRGB, r, g, b, 0};
        zvtest::RecordBuilder builder;
        builder.Add(SIG_CD_DOCUMENT, doc);
        const zvtest::Bytes value = builder.Canonical();
        NSFItemDelete(form, "$Info", 5);
        ASSERT_EQ(NSFItemAppend(form, 0, "$Info", 5, TYPE_COMPOSITE, value.data(), value.size()), NOERROR);
    };
    // The three sources are tried by rank: 300 is no palette index, so PaperColor 2 is used, and
    // an all-zero RGB value counts as not set.
    setInfo(2, 300, 0, 0, 0);
    GetBackgroundFormColor(form, text, sizeof text);
    EXPECT_STREQ(text, "#ff0000");
    setInfo(2, 17, 0, 0, 0);
    GetBackgroundFormColor(form, text, sizeof text);
    EXPECT_STREQ(text, "#ceefff");
    // A non-zero RGB value outranks both indexes.
    setInfo(2, 17, 0x12, 0x34, 0x56);
    GetBackgroundFormColor(form, text, sizeof text);
    EXPECT_STREQ(text, "#123456");
    setInfo(240, 240, 0, 0, 0);
    GetBackgroundFormColor(form, text, sizeof text);
    EXPECT_STREQ(text, "#000000");
    NSFNoteClose(form);
    NSFDbClose(db);
}

}  // namespace
