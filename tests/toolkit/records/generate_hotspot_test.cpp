// Hotspots, buttons, file hotspots and storage links: the records each writes, the sizes
// and flags taken from properties, signing, attaching, and records that decode and reload
// unchanged.
#include <string>
#include <vector>

#include "generator_fixture.h"
#include "zvp/item.h"
#include "zvp/testhooks.h"

using namespace gentest;

namespace {

// Short names for the two run flags handed to GenerateHotspot; the tests expect the same bit back
// in the flags DWORD at offset 8 of the hotspot begin record.
constexpr DWORD kFormula = HOTSPOTREC_RUNFLAG_FORMULA;
constexpr DWORD kJavaScript = HOTSPOTREC_RUNFLAG_JAVASCRIPT;

// Adds nothing to GeneratorTest; it gives the hotspot cases a suite name of their own, while the
// context, the item and the record readers come from the base.
class HotspotTest : public GeneratorTest {};

}  // namespace

// Widths are given in inches and stored at 1440 units per inch, then held between 360 and 32760.
// So 0.1 gives 144 and is raised to 360, 30 gives 43200 and is lowered to 32760, and 1.5 gives
// 2160. ButtonWidth wins over Width when both are present, and with neither the width is 2880, two
// inches.
TEST_F(HotspotTest, ButtonWidthsAreKeptWithinTheirLimits) {
    const struct {
        const char *properties;
        WORD width;
    } cases[] = {{"ButtonWidth=0.1", 360},       {"ButtonWidth=30", 32760}, {"Width=2", 2880},
                 {"ButtonWidth=1.5 Width=3", 2160}, {"", 2880}};
    // Set once before the loop; each button generated below uses the same formula.
    SetAction("@Command([FileSave])");
    int i = 0;
    for (const auto &c : cases) {
        ASSERT_EQ(GenerateHotspot(HOTSPOTREC_TYPE_BUTTON, kFormula, "Save", 0, c.properties, 0, ctx.get()), 0);
        // The buttons of earlier cases stay in the item, so the running index picks the one this
        // case has just written.
        const record_storage *button = Find(SIG_CD_BUTTON, i++);
        ASSERT_NE(button, nullptr) << c.properties;
        EXPECT_EQ(Word(button, 6), c.width) << c.properties;
        // The label length is passed as 0, yet the whole label must arrive: its length is then
        // taken from the text.
        EXPECT_EQ(Tail(button, 16), "Save");
    }
}

TEST_F(HotspotTest, AFormulaButtonWritesItsActionItsButtonAndItsEnd) {
    SetAction("@Command([FileSave])");
    // Here the label length is explicit, 7 for "Save it", and it returns as the 7 bytes behind the
    // button's 16-byte fixed part.
    ASSERT_EQ(GenerateHotspot(HOTSPOTREC_TYPE_BUTTON, kFormula, "Save it", 7,
                              "ButtonWrap=no ButtonFit=Minimum TextFont='Bold 12pt'", 0, ctx.get()),
              0);
    EXPECT_EQ(Constructs(), (std::vector<WORD>{Begin(SIG_CD_V4HOTSPOTBEGIN), SIG_CD_V4HOTSPOTBEGIN, SIG_CD_BUTTON,
                                                SIG_CD_V4HOTSPOTEND, End(GENERATE_HOTSPOT_CONSTRUCT)}));
    const record_storage *begin = Out()[1];
    EXPECT_EQ(Word(begin, 4), HOTSPOTREC_TYPE_BUTTON);
    // The generator keeps the caller's formula flag and adds the bits 0x0C itself; signing adds
    // one more bit on top of these.
    EXPECT_EQ(Dword(begin, 8), kFormula | 0x0C);
    // The formula's length, 20 characters, stands in the header, and the text follows from offset
    // 16 without a terminator being counted.
    EXPECT_EQ(Word(begin, 12), 20);
    EXPECT_EQ(Tail(begin, 16, 20), "@Command([FileSave])");
    const record_storage *button = Out()[2];
    EXPECT_EQ(Word(button, 4), 0x0002 | 0x0400);  // no wrap, minimum fit
    EXPECT_EQ(FONT_ATTRIB(Dword(button, 12)), FONT_ATTRIB_BOLD);
    // One TextFont value can set several parts of the font: 'Bold 12pt' gives both the attribute
    // and the size packed into the DWORD at offset 12.
    EXPECT_EQ(FONT_SIZE(Dword(button, 12)), 12);
    EXPECT_EQ(button->length, 16u + 7u);  // the label's own length
    SaveAndReload();
}

TEST_F(HotspotTest, ButtonFitAndWrapFollowTheirValues) {
    // Each case names a single property and compares the whole flags word, so it also proves that
    // the property left out adds no bit. The values are matched without regard to case: "fixed"
    // and "Fit" both work.
    const struct {
        const char *properties;
        WORD flags;
    } cases[] = {{"ButtonFit=Maximum", 0},      {"ButtonFit=fixed", 0x0200}, {"ButtonFit=Fit", 0x0800},
                 {"ButtonWrap=yes", 0},          {"ButtonWrap=Off", 0x0002}};
    SetAction("1");
    for (const auto &c : cases) {
        const size_t before = Out().size();
        ASSERT_EQ(GenerateHotspot(HOTSPOTREC_TYPE_BUTTON, kFormula, "B", 1, c.properties, 0, ctx.get()), 0);
        // Each run starts with the bracket and the hotspot begin record, so its button is the
        // third record after those already present.
        EXPECT_EQ(Word(Out()[before + 2], 4), c.flags) << c.properties;
    }
}

// With CommonJavaScript=Yes the script is stored under two pairs of signatures, first SIG_CD_EVENT
// with SIG_CD_BLOBPART, then the FF66 and FF65 forms. The two pairs must agree in event, action
// type and script length, which the loop over records 2 and 4 checks.
TEST_F(HotspotTest, CommonJavaScriptWritesTheEventAndBlobTwice) {
    SetAction("alert('hi');");
    ASSERT_EQ(GenerateHotspot(HOTSPOTREC_TYPE_ACTION, kJavaScript, "Greet", 5, "CommonJavaScript=Yes", 0, ctx.get()),
              0);
    EXPECT_EQ(Constructs(),
              (std::vector<WORD>{Begin(SIG_CD_V4HOTSPOTBEGIN), SIG_CD_V4HOTSPOTBEGIN, SIG_CD_EVENT, SIG_CD_BLOBPART,
                                 SIG_CD_EVENT_FF66, SIG_CD_BLOBPART_FF65, SIG_CD_TEXT, SIG_CD_V4HOTSPOTEND,
                                 End(GENERATE_HOTSPOT_CONSTRUCT)}));
    auto out = Out();
    EXPECT_EQ(Dword(out[1], 8), kJavaScript | 0x0C);
    // The begin record is only its 16-byte fixed part: a script goes into the blob parts and not
    // behind the header, where a formula would be.
    EXPECT_EQ(out[1]->length, 16u);
    for (int i : {2, 4}) {
        EXPECT_EQ(Word(out[i], 8), 1);   // click
        EXPECT_EQ(Word(out[i], 10), 4);  // JavaScript
        // The script "alert('hi');" is 12 characters long; the event announces that length and the
        // blob part that follows carries the text.
        EXPECT_EQ(Dword(out[i], 12), 12u);
    }
    // A blob part names the signature of the event it belongs to, so the second pair has to name
    // SIG_CD_EVENT_FF66 and not the plain event.
    EXPECT_EQ(Word(out[3], 4), SIG_CD_EVENT);
    EXPECT_EQ(Word(out[5], 4), SIG_CD_EVENT_FF66);
    EXPECT_EQ(Word(out[3], 6), 12);
    EXPECT_EQ(Word(out[3], 8), 20000);
    // A blob part has an 18-byte fixed part, so the script starts at offset 18.
    EXPECT_EQ(Tail(out[5], 18), "alert('hi');");
    EXPECT_EQ(Tail(out[6], 8), "Greet");

    // Without the switch one pair only.
    const size_t before = out.size();
    // The second hotspot goes into the same item, behind the nine records of the first.
    ASSERT_EQ(GenerateHotspot(HOTSPOTREC_TYPE_BUTTON, kJavaScript, "Go", 2, "CommonJavaScript=No", 0, ctx.get()), 0);
    // The list taken earlier is a snapshot and lacks the new records, so it is read again before
    // it is indexed.
    out = Out();
    // Seven records: opening bracket, hotspot begin, event, blob part, button, hotspot end and
    // closing bracket. The button is therefore at before + 4; a second pair would push it two
    // places on.
    EXPECT_EQ(out.size() - before, 7u);
    EXPECT_EQ(out[before + 4]->signature, SIG_CD_BUTTON);
    SaveAndReload();
}

// A signed begin record holds the formula, then a length word, then the signature. With a 21-byte
// formula that is 16 + 21 + 2 + 16 = 55 bytes, and one pad byte makes it 56.
TEST_F(HotspotTest, ASignedHotspotCarriesItsSignatureBehindTheData) {
    SetAction("@Prompt([Ok];\"a\";\"b\")");
    ASSERT_EQ(GenerateHotspot(HOTSPOTREC_TYPE_ACTION, kFormula, "Ask", 3, "Sign=yes", 0, ctx.get()), 0);
    const record_storage *begin = Out()[1];
    EXPECT_EQ(Dword(begin, 8), kFormula | 0x0C | HOTSPOTREC_RUNFLAG_SIGNED);
    EXPECT_EQ(Word(begin, 12), 21);
    EXPECT_EQ(begin->length, 16u + 21u + 2u + 16u + 1u);  // padded to even
    // The length word follows the data directly, at the odd offset 37. The only pad byte is at the
    // end of the record, so a reader must not round the data length up before looking for the
    // signature.
    EXPECT_EQ(Word(begin, 16 + 21), 16);
    SaveAndReload();
}

// Two hotspots in one item, five records each: the first covers indexes 0 to 4 and the second 5 to
// 9, which is why its begin record and text are read at 6 and 7.
TEST_F(HotspotTest, PopupsAndComputedTextUseTheOldHotspotRecords) {
    SetAction("\"shown\"");
    // A label is passed on purpose together with the computed text flag, to show that it is
    // dropped while the text record itself is still written.
    ASSERT_EQ(GenerateHotspot(HOTSPOTREC_TYPE_POPUP, kFormula | HOTSPOT_RUNFLAG_COMPUTED_TEXT, "ignored", 7, "", 0,
                              ctx.get()),
              0);
    ASSERT_EQ(GenerateHotspot(HOTSPOTREC_TYPE_MOUSEOVER_POPUP, 0, "Hover", 5, "", 0, ctx.get()), 0);
    EXPECT_EQ(Constructs(),
              (std::vector<WORD>{Begin(SIG_CD_V4HOTSPOTBEGIN), SIG_CD_HOTSPOTBEGIN, SIG_CD_TEXT, SIG_CD_HOTSPOTEND,
                                 End(GENERATE_HOTSPOT_CONSTRUCT), Begin(SIG_CD_V4HOTSPOTBEGIN), SIG_CD_HOTSPOTBEGIN,
                                 SIG_CD_TEXT, SIG_CD_HOTSPOTEND, End(GENERATE_HOTSPOT_CONSTRUCT)}));
    auto out = Out();
    // The computed text flag stays in the stored run flags next to the formula bit, so a reader of
    // the record can tell that the empty text is intended.
    EXPECT_EQ(Dword(out[1], 8), kFormula | HOTSPOT_RUNFLAG_COMPUTED_TEXT | 0x0C);
    EXPECT_EQ(out[2]->length, 8u);  // computed text shows no label
    EXPECT_EQ(Word(out[6], 4), HOTSPOTREC_TYPE_MOUSEOVER_POPUP);
    EXPECT_EQ(Tail(out[7], 8), "Hover");
    SaveAndReload();
}

TEST_F(HotspotTest, AnEmbeddedViewWritesItsReferenceTargetElementAndViewRecords) {
    // The explicit length 14 keeps the final zero byte as part of the action; building the string
    // from the literal alone would stop after 13 characters.
    SetAction(std::string("All Documents\0", 14));
    ASSERT_EQ(GenerateHotspot(HOTSPOTREC_TYPE_EMBEDDEDVIEW, 0, nullptr, 0,
                              "Target=_top Width=0.1 Height=0.1 Scrollbars=Yes TextFont='Italic' Sub2Font='14pt'", 0,
                              ctx.get()),
              0);
    // The reference to the view comes first, ahead of the hotspot begin record, and the target,
    // element and view records sit between hotspot begin and hotspot end.
    EXPECT_EQ(Constructs(),
              (std::vector<WORD>{Begin(SIG_CD_V4HOTSPOTBEGIN), SIG_CD_RESOURCE_FF71, SIG_CD_V4HOTSPOTBEGIN,
                                 SIG_CD_TARGET, SIG_CD_PLACEHOLDER, SIG_CD_EMBEDDEDVIEW, SIG_CD_V4HOTSPOTEND,
                                 End(GENERATE_HOTSPOT_CONSTRUCT)}));
    auto out = Out();
    EXPECT_EQ(Word(out[1], 8), CDRESOURCE_TYPE_NAMEDELEMENT);
    // This length counts the zero byte that came with the action, so it is 14, while the name read
    // from offset 36 is compared without it.
    EXPECT_EQ(Word(out[1], 12), 14);
    EXPECT_EQ(Tail(out[1], 36, 13), "All Documents");
    EXPECT_EQ(Word(out[2], 12), 15);  // the data and a zero byte
    // No run flag is passed, and the stored value is 8 alone, not the 0x0C that the formula and
    // script hotspots get.
    EXPECT_EQ(Dword(out[2], 8), 8u);
    EXPECT_EQ(Word(out[3], 4), 4);
    EXPECT_EQ(Tail(out[3], 12, 4), "_top");
    const record_storage *element = out[4];
    // Without a label the element is just its 64-byte fixed part; a label would start at offset
    // 64.
    EXPECT_EQ(element->length, 64u);
    EXPECT_EQ(Word(element, 4), HOTSPOTREC_TYPE_EMBEDDEDVIEW);
    EXPECT_EQ(Dword(element, 8), 0x4400u);  // scroll bars on
    EXPECT_EQ(Word(element, 12), 360);
    // Both sizes are 0.1 inch, or 144 units, but they have different lower limits: the width is
    // raised to 360 and the height to 240.
    EXPECT_EQ(Word(element, 14), 240);
    // TextFont names only a style, so the face, colour and size come from the defaults: face 1,
    // colour 0, 10 points.
    EXPECT_EQ(Dword(element, 16), FONT_MAKE(1, FONT_ATTRIB_ITALIC, 0, 10));
    // A font that no property names repeats the TextFont value, whereas Sub2Font has its own
    // property and differs in size below.
    EXPECT_EQ(Dword(element, 28), Dword(element, 16));
    EXPECT_EQ(FONT_SIZE(Dword(element, 32)), 14);
    EXPECT_EQ(Word(element, 38), 5);
    EXPECT_EQ(Dword(out[5], 4), 2u);
    EXPECT_EQ(out[5]->length, 32u);
    SaveAndReload();
}

TEST_F(HotspotTest, AnEmbeddedElementLinksItsNoteAndCarriesItsLabel) {
    // An empty action is what leaves the hotspot begin record at its bare 16 bytes further down.
    SetAction("");
    ASSERT_EQ(GenerateHotspot(HOTSPOTREC_TYPE_EMBEDDEDELEMENT, 0, "Outline", 7,
                              "REPID=85257A1B00112233 VIEWID=00000000111111112222222233333333 "
                              "UNID=AAAAAAAABBBBBBBBCCCCCCCCDDDDDDDD HideActionBar=No HotspotHTMLClass=nav",
                              0, ctx.get()),
              0);
    EXPECT_EQ(Constructs(), (std::vector<WORD>{Begin(SIG_CD_V4HOTSPOTBEGIN), SIG_CD_RESOURCE_FF71,
                                                SIG_CD_V4HOTSPOTBEGIN, SIG_CD_PLACEHOLDER, SIG_CD_NOTEREFELEMENT,
                                                SIG_CD_IDNAME, SIG_CD_V4HOTSPOTEND, End(GENERATE_HOTSPOT_CONSTRUCT)}));
    auto out = Out();
    // The reference is a 28-byte fixed part followed by a 40-byte NOTELINK, 68 in total, with no
    // text behind it.
    EXPECT_EQ(out[1]->length, 68u);
    EXPECT_EQ(Dword(out[1], 4), CDRESOURCE_FLAGS_NOTELINKINLINE);
    NOTELINK link;
    std::memcpy(&link, out[1]->data + 28, sizeof link);
    // An id is read from left to right into the high half first: the first eight digits of REPID
    // go to Innards[1] and the last eight to Innards[0]. A 32-digit id fills File[1], File[0],
    // Note[1] and Note[0] in that order, so the second group of VIEWID is in View.File.Innards[0]
    // and the last group of UNID in Note.Note.Innards[0].
    EXPECT_EQ(link.File.Innards[1], 0x85257A1Bu);
    EXPECT_EQ(link.View.File.Innards[0], 0x11111111u);
    EXPECT_EQ(link.Note.Note.Innards[0], 0xDDDDDDDDu);
    EXPECT_EQ(out[2]->length, 16u);  // no data
    EXPECT_EQ(Dword(out[4], 4), 0x0001u | 0x0004u);
    // The label's length is in the fixed part, and the label itself follows at offset 64.
    EXPECT_EQ(Word(out[4], 8), 7);
    EXPECT_EQ(Tail(out[4], 64, 7), "Outline");
    EXPECT_EQ(Tail(out[5], 26, 3), "nav");
    SaveAndReload();
}

// A control of this kind has no action and no opening bracket, but the hotspot end and the closing
// bracket are still written, so the run starts directly with its placeholder.
TEST_F(HotspotTest, AnEmbeddedControlHasNoHotspotBegin) {
    ASSERT_EQ(GenerateHotspot(HOTSPOTREC_TYPE_FORMINPUT, 0, nullptr, 0, nullptr, 0, ctx.get()), 0);
    EXPECT_EQ(Constructs(), (std::vector<WORD>{SIG_CD_PLACEHOLDER, SIG_CD_V4HOTSPOTEND, End(GENERATE_HOTSPOT_CONSTRUCT)}));
    // Null properties are accepted and give the default size, 5040 by 2880, which is 3.5 by 2
    // inches at 1440 units per inch.
    EXPECT_EQ(Word(Out()[0], 12), 5040);
    EXPECT_EQ(Word(Out()[0], 14), 2880);
    EXPECT_EQ(Dword(Out()[0], 8), 0x4408u);
}

TEST_F(HotspotTest, AFailingEmbeddedViewReferenceEndsTheHotspot) {
    // A table waiting for its first cell refuses every other record.
    W().table_level = 1;
    // Both arrays are indexed by table level, so the entries set here must be those of the level
    // chosen above.
    W().level_in_table[1] = 1;
    W().level_no_cell_yet[1] = 1;
    SetAction("View");
    EXPECT_EQ(GenerateHotspot(HOTSPOTREC_TYPE_EMBEDDEDVIEW, 0, nullptr, 0, "", 0, ctx.get()), WRITER_STATUS_STRUCTURE);
    // The status comes back unchanged and the item stays empty: not even the opening bracket is
    // left behind.
    EXPECT_EQ(Out().size(), 0u);
}

// ---- File hotspots ----

TEST_F(HotspotTest, AFileHotspotAttachesTheFileAndShowsItsNameUnderTheIcon) {
    const std::string path = env.path("report.pdf");
    // The file has to exist on disk, because the generator attaches it before it describes it.
    zvtest::WriteFile(path, "%PDF-1.4 report");
    // No label is given, so the attachment name is used in its place as well.
    ASSERT_EQ(GenerateFileHotspot(path.c_str(), "report.pdf", nullptr, 0, "UseText='(2 pages)'", ctx.get()), 0);
    EXPECT_TRUE(NSFItemIsPresent(note, "$FILE", 5));
    // Without a graphic property the generator supplies an icon itself: the graphic, image header
    // and segment records. Two texts follow, the caption first and then the UseText value.
    EXPECT_EQ(Constructs(),
              (std::vector<WORD>{Begin(SIG_CD_V4HOTSPOTBEGIN), SIG_CD_HOTSPOTBEGIN, SIG_CD_GRAPHIC,
                                 SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT, SIG_CD_TEXT, SIG_CD_TEXT, SIG_CD_HOTSPOTEND,
                                 End(GENERATE_HOTSPOT_CONSTRUCT)}));
    auto out = Out();
    EXPECT_EQ(Word(out[1], 4), HOTSPOTREC_TYPE_FILE);
    EXPECT_EQ(Dword(out[1], 8), 8u);
    EXPECT_EQ(Word(out[1], 12), 22);
    // Two zero-terminated strings, the attachment name and the shown name: 10 + 1 + 10 + 1 = 22
    // bytes. The length is given explicitly because the literal contains zero bytes.
    EXPECT_EQ(Tail(out[1], 16, 22), std::string("report.pdf\0report.pdf\0", 22));
    EXPECT_EQ(Word(out[3], 8), CDIMAGETYPE_GIF);
    EXPECT_EQ(Dword(out[3], 20), 1u);  // one segment
    EXPECT_EQ(Tail(out[5], 8), " - report.pdf");
    EXPECT_EQ(Tail(out[6], 8), "(2 pages)");
    SaveAndReload();
}

TEST_F(HotspotTest, AFileHotspotThatCannotAttachWritesNothing) {
    std::vector<std::string> log;
    // The capture takes a plain function and a context pointer, so the lambda captures nothing and
    // reaches the vector through that pointer.
    ZVPTestCaptureLog([](const char *line, void *c) { static_cast<std::vector<std::string> *>(c)->push_back(line); },
                      &log);
    const std::string path = env.path("missing.txt");
    EXPECT_NE(GenerateFileHotspot(path.c_str(), "missing.txt", "Shown", 0, "", ctx.get()), 0);
    // The capture is ended before the checks, since it holds a pointer to a vector that goes away
    // with this test.
    ZVPTestCaptureLog(nullptr, nullptr);
    // Attaching comes before the first record, so a file that cannot be read leaves no
    // half-written hotspot in the item.
    EXPECT_EQ(Out().size(), 0u);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("Failed to attach '" + path + "'"), std::string::npos) << log.back();
}

TEST_F(HotspotTest, AFileHotspotWithAGraphicNeedsAnImportFilter) {
    // An attachment already there, a graphic without a filter: no icon and no caption.
    ASSERT_EQ(GenerateFileHotspot("/x/a.txt", "a.txt", "Shown", 0, "AlreadyAttached=Yes UseGraphic=pic.bmp",
                                  ctx.get()),
              0);
    EXPECT_EQ(Constructs(), (std::vector<WORD>{Begin(SIG_CD_V4HOTSPOTBEGIN), SIG_CD_HOTSPOTBEGIN, SIG_CD_HOTSPOTEND,
                                                End(GENERATE_HOTSPOT_CONSTRUCT)}));
    // With a label the second string is the label and not the name again: 5 + 1 + 5 + 1 = 12
    // bytes.
    EXPECT_EQ(Tail(Out()[1], 16), std::string("a.txt\0Shown\0", 12));
    // With a filter for the graphic the platform refuses the import.
    env.writeIni("EDITIMP1=Bitmap,0,_IBMP,,.BMP,,4,\n");
    EXPECT_EQ(GenerateFileHotspot("/x/a.txt", "a.txt", nullptr, 0, "AlreadyAttached=Yes UseGraphic=pic.bmp",
                                  ctx.get()),
              257);
    // The chunk keeps a detail number beside the status that the call returns.
    EXPECT_EQ(chunk.error_detail, 20014);
}

// ---- Storage links ----

TEST_F(HotspotTest, AStorageLinkDescribesThePictureItLinksTo) {
    ASSERT_EQ(GenerateStorageLink(2, "https://example.com/p.png",
                                  "ImageWidth=0 ImageHeight=48 LoadType=deferred AltText='A picture' "
                                  "Caption='Fig. 1' CaptionPosition=Center CaptionFont='Red' WrapText=WRAP_AROUND "
                                  "ImageHTMLClass=|a b| BorderStyle=DOUBLE",
                                  ctx.get()),
              0);
    EXPECT_EQ(Constructs(),
              (std::vector<WORD>{SIG_CD_TEXT, Begin(SIG_CD_GRAPHIC), SIG_CD_GRAPHIC, SIG_CD_STORAGELINK,
                                 SIG_CD_BITMAPHEADER, SIG_CD_ALTTEXT, SIG_CD_CAPTION, SIG_CD_VERTICALALIGN,
                                 SIG_CD_IDNAME, SIG_CD_BORDERINFO, End(SIG_CD_GRAPHIC)}));
    auto out = Out();
    // The graphic record stands inside the bracket and ahead of the link, and it is the record at
    // index 2 because a text record comes before the bracket.
    EXPECT_EQ(out[2]->data[26], 2);
    EXPECT_EQ(out[2]->data[27], CDGRAPHIC_FLAG_SPANSLINES);
    // The kind passed in is translated: 2 is stored as 4, while the attachment test below passes 1
    // and finds 1.
    EXPECT_EQ(Word(out[3], 4), 4);  // URL
    EXPECT_EQ(Word(out[3], 6), 1);  // deferred
    EXPECT_EQ(Word(out[3], 10), 25);
    EXPECT_EQ(Tail(out[3], 24, 25), "https://example.com/p.png");
    // A width of 0 counts as not given and becomes 100, while the height of 48 is kept.
    EXPECT_EQ(Word(out[4], 24), 100);
    EXPECT_EQ(Word(out[4], 26), 48);
    EXPECT_EQ(Tail(out[5], 12, 9), "A picture");
    const record_storage *caption = out[6];
    // Center is stored as 1; a caption placed at the bottom is stored as 0.
    EXPECT_EQ(caption->data[6], 1);
    // The colour name 'Red' is resolved to an RGB value: the flags word says so, and the red byte
    // behind it is 0xFF.
    EXPECT_EQ(Word(caption, 12), COLOR_VALUE_FLAGS_ISRGB);
    EXPECT_EQ(caption->data[14], 0xFF);
    EXPECT_EQ(Tail(caption, 32, 6), "Fig. 1");
    // WRAP_AROUND is written as a vertical alignment with the value 2 and not as a float record;
    // only the values that float a picture produce SIG_CD_FLOAT.
    EXPECT_EQ(Word(out[7], 2), 2);
    EXPECT_EQ(Word(out[8], 6), 3);
    // The bars around the class are delimiters, so the stored class is "a b" with a length of 3,
    // and the space inside it survives.
    EXPECT_EQ(Tail(out[8], 26, 3), "a b");
    EXPECT_EQ(Word(out[9], 8), 2);  // double
    SaveAndReload();
}

TEST_F(HotspotTest, AStorageLinkToAnAttachmentTakesItsDefaults) {
    ASSERT_EQ(GenerateStorageLink(1, "pic.gif", "LoadType=Other Caption='' WrapText=WRAP_FLOAT_RIGHT", ctx.get()), 0);
    // An empty caption counts as no caption, and alternative text, HTML values and border are not
    // given either, so none of those records appears.
    EXPECT_EQ(Constructs(), (std::vector<WORD>{SIG_CD_TEXT, Begin(SIG_CD_GRAPHIC), SIG_CD_GRAPHIC,
                                                SIG_CD_STORAGELINK, SIG_CD_BITMAPHEADER, SIG_CD_FLOAT,
                                                End(SIG_CD_GRAPHIC)}));
    auto out = Out();
    EXPECT_EQ(Word(out[3], 4), 1);
    // LoadType=Other is stored as 2, where deferred gave 1.
    EXPECT_EQ(Word(out[3], 6), 2);
    EXPECT_EQ(Word(out[4], 24), 100);
    EXPECT_EQ(Word(out[5], 2), 2);
    SaveAndReload();
}
