// The item's font table and the note's $Fonts: adding faces, look-ups, RTF, merging.
#include <gtest/gtest.h>

#include <string>

#include "records_fixture.h"
#include "support/lmbcs_text.h"
#include "toolkit/records/font_table.h"
#include "toolkit/records/style_mappings.h"
#include "zvp/testhooks.h"

using zvtest::Face;
using zvtest::FontTableValue;

namespace {

// The helpers write and read the stored $Fonts item directly, while the item under test keeps its
// own loaded table in item->priv->fonts. A test can therefore compare the two. The loaded table
// follows the note only after InitialFontTable or a successful add or merge, so a test that calls
// SetFonts and then looks up by id must load first.
class FontTable : public BodyTest {
protected:
    // Appends a $Fonts item and does not replace one that is there, so a test that wants other
    // faces deletes the old item first. The first two bytes of the built value are its type word;
    // they are skipped because the type is passed separately. A failed ASSERT here leaves only
    // this helper, not the calling test.
    void SetFonts(const std::vector<CDFACE> &faces, NOTEHANDLE target = 0) {
        const zvtest::Bytes value = FontTableValue(faces);
        ASSERT_EQ(NSFItemAppend(target ? target : note, 0, "$Fonts", 6, TYPE_COMPOSITE, value.data() + 2,
                                static_cast<DWORD>(value.size() - 2)),
                  NOERROR);
    }
    // Returns one entry per $Fonts item, which is how tests see that a rewrite left a single item
    // behind. Values reads the fixture's own note, so note is swapped for the call and then put
    // back.
    std::vector<zvtest::Bytes> Fonts(NOTEHANDLE target = 0) {
        NOTEHANDLE saved = note;
        if (target) note = target;
        auto values = Values("$Fonts");
        note = saved;
        return values;
    }
    // Looks only at the loaded table. An unknown id gives "(none)", which keeps a miss apart from
    // a face with an empty name.
    std::string FaceName(BYTE id) {
        char name[FONT_FACE_NAME_SIZE] = "?";
        return item->FindFaceByID(id, name) ? name : "(none)";
    }
    // EXPECT is used because ASSERT cannot return from a function with a result. The handle is
    // remembered so that TearDown closes it; callers must not close it themselves.
    NOTEHANDLE OtherNote() {
        NOTEHANDLE other = 0;
        EXPECT_EQ(NSFNoteCreate(db, &other), NOERROR);
        others.push_back(other);
        return other;
    }
    // The extra notes were created in the fixture's db, so they are closed before the base class
    // tears down.
    void TearDown() override {
        for (NOTEHANDLE n : others) NSFNoteClose(n);
        BodyTest::TearDown();
    }
    // Merging leaves its result here: face_map_from[i] is a face id in the other table and
    // face_map_to[i] the id it has in this note.
    _internal_SESS &Map() { return *session->priv; }

    std::vector<NOTEHANDLE> others;
};

TEST_F(FontTable, FirstFaceOfANoteWithoutFontsGetsIdFiveAndIsTheOnlyFace) {
    EXPECT_EQ(item->AddToFontTable("Arial", 0x20), 5);
    EXPECT_EQ(Fonts(), std::vector<zvtest::Bytes>{FontTableValue({Face(5, 0x20, "Arial")})});
    // Eight built-in faces are in the loaded table before any stored one, so one stored face makes
    // 8 + 1 = 9.
    EXPECT_EQ(item->priv->fonts.count, 9);
    EXPECT_EQ(FaceName(5), "Arial");
    EXPECT_EQ(item->AddToFontTable("ARIAL", 0), 5);  // found again, nothing added
    EXPECT_EQ(Fonts().size(), 1u);
    // DefineFont draws on the same numbering as AddToFontTable, so the next free id after 5 is 6.
    EXPECT_EQ(item->DefineFont("Verdana"), 6);
}

TEST_F(FontTable, AStoredFaceMatchesWithoutRegardToCaseAndChangesNothing) {
    SetFonts({Face(5, 0x20, "Arial"), Face(7, 0x30, "Courier New")});
    const auto before = Fonts();
    // InitialFontTable was not called, so the match has to come from the stored item. The family
    // passed, 0, differs from the stored 0x30 and plays no part in the match.
    EXPECT_EQ(item->AddToFontTable("courier new", 0), 7);
    EXPECT_EQ(Fonts(), before);
}

TEST_F(FontTable, ANewFaceTakesTheIdAboveTheHighest) {
    SetFonts({Face(5, 0, "A"), Face(6, 0, "B"), Face(9, 0, "C")});
    // The new id is the highest plus one, 9 + 1 = 10. The gap at 7 and 8 is not filled.
    EXPECT_EQ(item->AddToFontTable("Verdana", 0x20), 10);
    EXPECT_EQ(Fonts(), std::vector<zvtest::Bytes>{FontTableValue(
                           {Face(5, 0, "A"), Face(6, 0, "B"), Face(9, 0, "C"), Face(10, 0x20, "Verdana")})});
    EXPECT_EQ(FaceName(10), "Verdana");  // the table was reloaded

    // Face ids are one byte: above 255 no face can be added.
    NSFItemDelete(note, "$Fonts", 6);
    // SetFonts appends, so the former item had to be deleted for 255 to be the highest id.
    SetFonts({Face(255, 0, "Last")});
    // 0 is the result for "no face added"; 255 + 1 would not fit the one-byte id.
    EXPECT_EQ(item->AddToFontTable("Verdana", 0), 0);
    // A full id range blocks only new faces. One that is already stored is still found.
    EXPECT_EQ(item->AddToFontTable("last", 0), 255);
}

TEST_F(FontTable, NamesAreCleanedAndGenericFamiliesAddNothing) {
    struct Case {
        const char *name;
        BYTE id;
    } generic[] = {{"monospace", 4}, {"serif", 0}, {"cursive", 0}, {"fantasy", 0}, {"sans-serif", 1}};
    // Generic families map to built-in faces: monospace to 4 (Default Monospace), sans-serif to 1
    // (Default Sans Serif), the others to 0. Since 0 is also what a failure returns, the check
    // that no $Fonts item appeared is needed as well.
    for (const Case &c : generic) EXPECT_EQ(item->AddToFontTable(c.name, 0), c.id) << c.name;
    EXPECT_TRUE(Fonts().empty());
    EXPECT_EQ(item->AddToFontTable("", 0), 0);
    // Cleaning drops every character of this name, so it ends up like the empty one.
    EXPECT_EQ(item->AddToFontTable("!!!", 0), 0);
    EXPECT_EQ(item->AddToFontTable(nullptr, 0), 0);
    EXPECT_TRUE(Fonts().empty());

    EXPECT_EQ(item->AddToFontTable("Serif", 0), 5);  // not the generic family: case counts
    // The hyphens and the exclamation mark are removed, not replaced by blanks, which is why the
    // stored name runs together.
    EXPECT_EQ(item->AddToFontTable("Times-New-Roman!", 0), 6);
    EXPECT_EQ(FaceName(6), "TimesNewRoman");
    EXPECT_EQ(item->AddToFontTable("courier new\nrest", 0), 7);
    EXPECT_EQ(FaceName(7), "Courier New");  // canonical spelling, cut at the line end
    EXPECT_EQ(item->AddToFontTable(std::string(40, 'x').c_str(), 0), 8);
    // Names are cut to 31 bytes: of the forty letters, nine are lost.
    EXPECT_EQ(FaceName(8), std::string(31, 'x'));
}

// Faces named beyond ASCII (Chinese, Japanese, Korean names) keep their characters whole in
// the platform's character set; a name that does not fit is cut before a character, never
// inside one; a name of blanks alone names no face.
TEST_F(FontTable, NamesBeyondAsciiKeepTheirCharacters) {
    // Names are passed and read back in the platform's character set, so the expected strings are
    // converted too and compared byte for byte.
    const std::string song = zvtest::Lmbcs("宋体"), gothic = zvtest::Lmbcs("ＭＳ ゴシック");
    EXPECT_EQ(item->DefineFont(song.c_str()), 5);
    EXPECT_EQ(FaceName(5), song);
    EXPECT_EQ(item->DefineFont(gothic.c_str()), 6);
    EXPECT_EQ(FaceName(6), gothic);
    EXPECT_EQ(item->DefineFont(song.c_str()), 5);  // found again
    // Cleaning still drops the ASCII "!" here, while the accented letter stays.
    EXPECT_EQ(item->DefineFont(zvtest::Lmbcs("Caf\u00e9 Sans!").c_str()), 7);
    EXPECT_EQ(FaceName(7), zvtest::Lmbcs("Caf\u00e9 Sans"));
    // Ten characters of three bytes each fill 30 of the 31 bytes; the eleventh is left out.
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += "漢";
    EXPECT_EQ(item->DefineFont(zvtest::Lmbcs(ten + "字").c_str()), 8);
    EXPECT_EQ(FaceName(8), zvtest::Lmbcs(ten));
    EXPECT_EQ(item->DefineFont("   "), 0);
}

TEST_F(FontTable, AFailedRewriteKeepsTheOldFonts) {
    // Makes the next item append fail with the given status, once. Adding a face rewrites $Fonts,
    // so that is the append it hits.
    ZVPTestFailItemAppend(1, ERR_MEMORY);
    EXPECT_EQ(item->AddToFontTable("Arial", 0), 0);
    EXPECT_TRUE(Fonts().empty());

    SetFonts({Face(5, 0, "Arial")});
    // Loads Arial so that the count checked below starts from a known 8 + 1 = 9.
    ASSERT_EQ(item->InitialFontTable(), NOERROR);
    const auto before = Fonts();
    ZVPTestFailItemAppend(1, ERR_MEMORY);
    EXPECT_EQ(item->AddToFontTable("Verdana", 0), 0);
    EXPECT_EQ(Fonts(), before);
    // Still 9, not 10: a face that could not be stored must not show up in the loaded table
    // either.
    EXPECT_EQ(item->priv->fonts.count, 9);
    EXPECT_EQ(item->AddToFontTable("Verdana", 0), 6);  // works once the store does
}

TEST_F(FontTable, LoadingBoundsTheFacesByTheValueAndTheTable) {
    // A header that counts more faces than the value holds.
    zvtest::Bytes value = FontTableValue({Face(5, 0, "Arial"), Face(6, 0, "Verdana")});
    // The value starts with a two-byte type and a four-byte record header, so byte 6 is the low
    // byte of the face count.
    value[6] = 200;  // count
    ASSERT_EQ(NSFItemAppend(note, 0, "$Fonts", 6, TYPE_COMPOSITE, value.data() + 2, value.size() - 2), NOERROR);
    ASSERT_EQ(item->InitialFontTable(), NOERROR);
    // Two faces really fit in the value, so 8 + 2 = 10 are loaded whatever the header claims.
    EXPECT_EQ(item->priv->fonts.count, 10);

    std::vector<CDFACE> many;
    // The ids run from 5 to 254, so all 250 fit in a byte and only the size of the table sets the
    // limit.
    for (int i = 0; i < 250; ++i) many.push_back(Face(static_cast<BYTE>(5 + i), 0, "F" + std::to_string(i)));
    const zvtest::Bytes big = FontTableValue(many);
    ASSERT_EQ(item->RecordFontFaces(big.data() + 2, static_cast<DWORD>(big.size() - 2)), NOERROR);
    // The table stops at 254 entries: the 8 built-in faces and the first 246 of the 250. The rest
    // are left out without an error.
    EXPECT_EQ(item->priv->fonts.count, 254);
    // Recording replaces what was loaded before. No value at all leaves just the eight built-in
    // faces.
    ASSERT_EQ(item->RecordFontFaces(nullptr, 0), NOERROR);
    EXPECT_EQ(item->priv->fonts.count, 8);
}

TEST_F(FontTable, ANonCompositeFontsItemIsRefused) {
    ASSERT_EQ(NSFItemSetText(note, "$Fonts", "x", 1), NOERROR);
    EXPECT_EQ(item->InitialFontTable(), 257);
    // AddToFontTable returns a face id and not a status, so the refusal shows only as 0; loading
    // and merging pass on the status 257.
    EXPECT_EQ(item->AddToFontTable("Arial", 0), 0);
    EXPECT_EQ(item->MergeFontTables(OtherNote()), 257);
}

TEST_F(FontTable, FindFaceByIdTakesTheFirstEntryAndSkipsLeadingBlanks) {
    EXPECT_EQ(FaceName(4), "Default Monospace");
    EXPECT_EQ(FaceName(1), "Default Sans Serif");
    EXPECT_EQ(FaceName(77), "(none)");
    SetFonts({Face(5, 0, "  Spaced")});
    ASSERT_EQ(item->InitialFontTable(), NOERROR);
    EXPECT_EQ(FaceName(5), "Spaced");
    char shortName[4];
    // A name that is cut still counts as found. Four bytes of room hold three characters and the
    // terminator.
    EXPECT_EQ(item->FindFaceByID(5, shortName, sizeof shortName), 1);
    EXPECT_STREQ(shortName, "Spa");
    // The length given back is that of the name as written: trimmed and cut.
    char name[FONT_FACE_NAME_SIZE];
    // Each entry is id, room and expected length. "Spaced" has 6 characters; room for 4 leaves 3,
    // and room for 1 holds the terminator alone, so 0. "Default Monospace" has 17, and the unknown
    // id 77 gives 0.
    for (auto [id, room, expected] : {std::tuple<BYTE, size_t, size_t>{5, sizeof name, 6}, {5, 4, 3}, {5, 1, 0},
                                      {4, sizeof name, 17}, {77, sizeof name, 0}}) {
        // A start value that no case expects, so a length left unset would be noticed, also for
        // the unknown id.
        size_t length = 99;
        item->FindFaceByID(id, name, room, &length);
        EXPECT_EQ(length, expected) << int(id) << " in " << room;
        // Nothing is assumed about the buffer after a miss; it may hold the name from an earlier
        // round.
        if (id != 77) {
            EXPECT_EQ(length, std::strlen(name)) << int(id) << " in " << room;
        }
    }
}

TEST_F(FontTable, ListsOfFaces) {
    char list[512];
    item->ListFontFaces(list, sizeof list);
    EXPECT_STREQ(list,
                 "Default Serif,Default Sans Serif,Default MultiLingual,Default Monospace,Default User "
                 "Interface,COURIER,Roman,Swiss");
    // "Default Serif" takes 13 characters. A comma and "Default Sans Serif" would make 32, more
    // than the 30 bytes given.
    item->ListFontFaces(list, 30);
    EXPECT_STREQ(list, "Default Serif");  // whole names only

    // Every RTF list starts with these three fonts. The outer brace is left open here, so each
    // expected string closes it itself.
    const std::string fixed = "{\\fonttbl{\\f0\\froman Tms Rmn;}{\\f1\\fswiss Helv;}{\\f2\\fmodern Courier;}";
    WORD wingdings = 0;
    item->ListFontFacesAsRTF(list, sizeof list, &wingdings);
    EXPECT_EQ(list, fixed + "{\\f3\\fnil\\fcharset2 \nWingdings;}}");
    // With no Wingdings face stored, one is added under the next number after the fixed fonts, 3,
    // and that number is handed back.
    EXPECT_EQ(wingdings, 3);

    SetFonts({Face(5, 0x20, "Arial"), Face(6, 0, "Wingdings"), Face(7, 0x30, "Courier New")});
    ASSERT_EQ(item->InitialFontTable(), NOERROR);
    item->ListFontFacesAsRTF(list, sizeof list, &wingdings);
    // Stored faces use their face id as the RTF font number. Family 0x20 becomes \fswiss and 0x30
    // \fmodern, while Wingdings gets \fnil and character set 2. As it is stored, no second
    // Wingdings entry is added.
    EXPECT_EQ(list, fixed + "{\\f5\\fswiss \\fcharset0 \nArial;}{\\f6\\fnil\\fcharset2 \nWingdings;}"
                            "{\\f7\\fmodern \\fcharset0 \nCourier New;}}");
    EXPECT_EQ(wingdings, 6);
    // The Arial entry alone is 31 characters long, so it cannot fit in the 30 bytes left after the
    // fixed part. The Wingdings number is optional and may be null.
    item->ListFontFacesAsRTF(list, fixed.size() + 30, nullptr);
    EXPECT_EQ(list, fixed + "}");  // cut at a whole font, still closed
}

TEST_F(FontTable, MergingMapsTheOtherNotesFaceIds) {
    SetFonts({Face(5, 0x20, "Verdana")});
    NOTEHANDLE other = OtherNote();
    SetFonts({Face(5, 0x20, "Arial"), Face(6, 0x20, "Verdana")}, other);
    ASSERT_EQ(item->InitialFontTable(), NOERROR);

    EXPECT_EQ(item->MergeFontTables(other), NOERROR);
    // The marker is 2 here, where ids change, and 0 in the tests where every face keeps its id.
    EXPECT_EQ(Map().face_map_marker, 2);
    EXPECT_EQ(Map().face_map_from[0], 5);
    EXPECT_EQ(Map().face_map_to[0], 6);  // Arial is new here
    EXPECT_EQ(Map().face_map_from[1], 6);
    EXPECT_EQ(Map().face_map_to[1], 5);
    // This note's own faces keep their ids and places; the new one follows with the next id.
    EXPECT_EQ(Fonts(), std::vector<zvtest::Bytes>{FontTableValue({Face(5, 0x20, "Verdana"), Face(6, 0x20, "Arial")})});
    EXPECT_EQ(FaceName(6), "Arial");
}

TEST_F(FontTable, MergingIdenticalMissingOrAbsentTables) {
    NOTEHANDLE other = OtherNote();
    EXPECT_EQ(item->MergeFontTables(other), NOERROR);  // neither has $Fonts
    EXPECT_TRUE(Fonts().empty());

    SetFonts({Face(5, 0, "Arial"), Face(6, 0, "Verdana")}, other);
    EXPECT_EQ(item->MergeFontTables(other), NOERROR);  // copied whole
    EXPECT_EQ(Fonts(), Fonts(other));
    EXPECT_EQ(FaceName(6), "Verdana");

    // A leftover value, to show that the shortcut for identical tables resets the marker as well.
    Map().face_map_marker = 9;
    EXPECT_EQ(item->MergeFontTables(other), NOERROR);  // identical: nothing to do
    EXPECT_EQ(Map().face_map_marker, 0);
    EXPECT_EQ(Fonts().size(), 1u);
}

TEST_F(FontTable, AFailedMergeRewriteKeepsTheFontsAndMapsNoNewFace) {
    SetFonts({Face(5, 0, "Verdana")});
    NOTEHANDLE other = OtherNote();
    SetFonts({Face(5, 0, "Arial"), Face(6, 0, "Verdana")}, other);
    const auto before = Fonts();
    ZVPTestFailItemAppend(1, ERR_MEMORY);
    // Arial is missing here and needs a rewrite, which fails. Unlike AddToFontTable, merging
    // returns the status itself.
    EXPECT_EQ(item->MergeFontTables(other), ERR_MEMORY);
    EXPECT_EQ(Fonts(), before);
    // Arial got no id, so it is marked as unmapped. Verdana was already in this note and keeps its
    // valid mapping from 6 to 5.
    EXPECT_EQ(Map().face_map_to[0], FONT_FACE_UNMAPPED);
    EXPECT_EQ(Map().face_map_to[1], 5);
    EXPECT_EQ(Map().face_map_marker, 2);
}

TEST_F(FontTable, MergingACdFileFontTable) {
    const zvtest::Bytes record = FontTableValue({Face(5, 0, "Arial"), Face(6, 0, "Verdana")});
    // A CD file's table comes without the leading type word, and its signature is passed
    // separately. Any change of layout in FontTableValue affects this offset.
    const BYTE *canonical = record.data() + 2;
    const DWORD length = static_cast<DWORD>(record.size() - 2);
    // The same bytes are refused when the signature passed with them is not that of a font table.
    EXPECT_EQ(item->MergeWithCDFONTTABLE(canonical, SIG_CD_PARAGRAPH, length), 257);

    EXPECT_EQ(item->MergeWithCDFONTTABLE(canonical, SIG_CD_FONTTABLE, length), NOERROR);  // becomes $Fonts
    EXPECT_EQ(Fonts(), std::vector<zvtest::Bytes>{record});
    EXPECT_EQ(FaceName(5), "Arial");

    // No same-position shortcut: the map is filled even when every face exists.
    EXPECT_EQ(item->MergeWithCDFONTTABLE(canonical, SIG_CD_FONTTABLE, length), NOERROR);
    EXPECT_EQ(Map().face_map_marker, 0);
    EXPECT_EQ(Map().face_map_to[0], 5);
    EXPECT_EQ(Map().face_map_to[1], 6);

    const zvtest::Bytes swapped = FontTableValue({Face(5, 0, "Verdana"), Face(6, 0, "Georgia")});
    EXPECT_EQ(item->MergeWithCDFONTTABLE(swapped.data() + 2, SIG_CD_FONTTABLE, swapped.size() - 2), NOERROR);
    // Verdana goes from 5 to 6, and Georgia, which is new, from 6 to 7, so ids have to be
    // translated.
    EXPECT_EQ(Map().face_map_marker, 2);
    EXPECT_EQ(Map().face_map_to[0], 6);
    EXPECT_EQ(Map().face_map_to[1], 7);
    EXPECT_EQ(FaceName(7), "Georgia");
}

TEST_F(FontTable, StyleMappingsKeepTheRenderersTexts) {
    // The whole font id is the key of a mapping: face, attributes, colour and size together.
    const FONTID bold = FONT_MAKE(5, FONT_ATTRIB_BOLD, 2, 10);
    ASSERT_NE(item->CreateInternalStyleMapping("<b>", "</b>", bold), nullptr);
    // Both texts are longer than their fields, which keep 127 and 31 characters.
    ASSERT_NE(item->CreateInternalStyleMapping(std::string(200, 'a').c_str(), std::string(50, 'b').c_str(),
                                               FONT_DEFAULT),
              nullptr);
    style_mapping *found = item->GetStyleMappingByFontID(bold, STYLE_LIST_INTERNAL);
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->text1, "<b>");
    EXPECT_STREQ(found->text2, "</b>");
    EXPECT_EQ(found->flags, STYLE_MAPPING_INTERNAL);
    style_mapping *cut = item->GetStyleMappingByFontID(FONT_DEFAULT, STYLE_LIST_INTERNAL);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(std::string(cut->text1), std::string(127, 'a'));
    EXPECT_EQ(std::string(cut->text2), std::string(31, 'b'));
    // The lists are separate: a mapping made as internal is not found through another list.
    EXPECT_EQ(item->GetStyleMappingByFontID(bold, STYLE_LIST_FIRST), nullptr);
    item->ClearStyleMappings(STYLE_LIST_INTERNAL);
    EXPECT_EQ(item->GetStyleMappingByFontID(bold, STYLE_LIST_INTERNAL), nullptr);
    item->CreateInternalStyleMapping("x", "y", bold);  // freed with the item
}

}  // namespace
