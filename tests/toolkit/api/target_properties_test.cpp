// The chunk's direct readers of its target: target and table properties as property text,
// HTML identity strings, Base64 of an image or attached file within a limit, and the border
// widths of a cell.
#include <string>

#include "toolkit/chunk/engine_fixture.h"
#include "zvp/object.h"

using namespace enginetest;
using zvtest::RecordBuilder;

namespace {

// Gives the expected texts without using the toolkit's own encoder. Each group of three bytes
// becomes four letters; a short last group is filled with zero bits and its unused places become
// "=", so the single byte "a" gives "YQ==". It adds no line breaks, which callers put in
// themselves.
std::string Base64(const std::string &bytes) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        unsigned v = 0;
        // Without the cast a byte above 0x7F could be negative and would overwrite the bits of the
        // bytes before it.
        for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
        // A group of n bytes has n + 1 letters that carry data, hence k <= n.
        for (size_t k = 0; k < 4; ++k) out += k <= n ? letters[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

class TargetProperties : public EngineTest {
protected:
    // The fixture owns the chunk: the returned pointer is borrowed and stays valid until TearDown,
    // so tests must not delete it. A null result is kept as well, which does no harm.
    TavixRTChunk *Chunk(const char *definition) {
        TavixRTChunk *chunk = item->DefineChunk(definition);
        chunks_.emplace_back(chunk);
        return chunk;
    }
    void TearDown() override {
        // Chunks are made from the fixture's item, so they go before the base class takes down its
        // own state.
        chunks_.clear();
        EngineTest::TearDown();
    }
    std::vector<std::unique_ptr<TavixRTChunk>> chunks_;
};

// A cell of a column with the given border widths (left, right, top, bottom): four-bit or two-bit fields.
CDTABLECELL Cell(BYTE column, int l, int r, int t, int b, bool fourBit) {
    CDTABLECELL cell{};
    cell.Column = column;
    // Columns are 1440 units wide and adjoin: column 1 runs from 1440 to 2880.
    cell.LeftMargin = static_cast<WORD>(1440 * column);
    cell.RightMargin = static_cast<WORD>(1440 * (column + 1));
    cell.RowSpan = cell.ColumnSpan = 1;
    if (fourBit) {
        // This flag tells readers to take the widths from v42Border instead of Border.
        cell.Flags = 0x02;
        // Widths 1, 2, 3, 4 give 0x4321, the left one in the lowest four bits.
        cell.v42Border = static_cast<WORD>(l | r << 4 | t << 8 | b << 12);
    } else {
        // Two bits hold at most 3 for each side; widths 3, 0, 1, 2 give 0x93.
        cell.Border = static_cast<BYTE>(l | r << 2 | t << 4 | b << 6);
    }
    return cell;
}

TEST_F(TargetProperties, TablePropertiesComeInRecordOrderWithThePreTableWidth) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("before");
    // The identity record lies between the pre-table records, so its id and class belong to the
    // table that follows.
    b.Begin(SIG_CD_PRETABLEBEGIN, 1).PreTableBegin(1, 1, 4, 0x41, "tab").IdName("tid", "tcls");
    b.End(SIG_CD_PRETABLEBEGIN, 1).TableBegin(1440, CDTABLE_V4_BORDERS);
    b.TableCell(0, 0, 0, 1440).Text("cell").TableEnd().Text("after");
    Bind(b);
    TavixRTChunk *table = Chunk("Table 1");
    // An empty property name asks for all of them, as name=value pairs with a blank after each,
    // the last included.
    EXPECT_STREQ(table->GetTargetProperties("Table", ""),
                 "TableWidth=FIT_TO_WINDOW RowDisplay=TABBED TableBodyColor=RGB0,0,0 TableColor=RGB0,0,0 "
                 "TableHTMLId='tid' TableHTMLClass='tcls' TableColorStyle=NONE CellBorderColor=RGB0,0,0 ");
    // A named property comes back as its bare value, without name or quotes.
    EXPECT_STREQ(table->GetTargetProperties("Table", "TableWidth"), "FIT_TO_WINDOW");
    EXPECT_STREQ(table->GetTargetProperties("Table", "TableHTMLClass"), "tcls");
    // A property the table does not have reads as an empty string, not as null.
    EXPECT_STREQ(table->GetTargetProperties("Table", "BorderShadow"), "");
    // Unlike GetTargetProperties, this call keeps the name and the trailing blank even for one
    // property.
    EXPECT_STREQ(table->GetTableProperties("RowDisplay"), "RowDisplay=TABBED ");
    EXPECT_EQ(table->status, 0);
}

TEST_F(TargetProperties, FieldAndFrameNamesReadBackWhole) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Field("it's a field").Text("x");
    b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, 11, 0x1000, "http://x");
    CDTARGET target{};
    // The length of the target text below, counted without a terminator.
    target.TargetLength = 16;
    b.Add(SIG_CD_TARGET, target, "_top Class=evil!").Text("link").HotspotEnd();
    Bind(b);
    TavixRTChunk *field = Chunk("Field 1");
    // A value that holds an apostrophe is put in double quotes, where the table's id and class
    // above stand in single ones.
    EXPECT_STREQ(field->GetTargetProperties("Field", ""), "Fieldname=\"it's a field\"");
    EXPECT_STREQ(field->GetTargetProperties("Field", "Fieldname"), "it's a field");
    TavixRTChunk *link = Chunk("URLLink 1");
    // The text after the blank looks like a further property but is part of the frame name, so
    // reading must not stop there.
    EXPECT_STREQ(link->GetTargetProperties("URLLink", "Target"), "_top Class=evil!");
}

TEST_F(TargetProperties, HtmlValueIsTheLastIdentityOfThePart) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).IdName("one", "first").Text("x").IdName("two", "second", "", "", "", "nm");
    Bind(b);
    TavixRTChunk *chunk = Chunk("Everything");
    // Both identities lie in the chunk's range, and the later one wins.
    EXPECT_STREQ(chunk->GetHTMLValue("class", "Table"), "second");
    // Attribute names match in either case, and the element name may be null.
    EXPECT_STREQ(chunk->GetHTMLValue("NAME", nullptr), "nm");
    // Set only after the two successful lookups, so that they are not recorded.
    HookScope none(2421, &kRecorder);
    EXPECT_STREQ(chunk->GetHTMLValue("Color", "Cell"), "");
    EXPECT_TRUE(gCalls.empty());  // an unknown attribute never reaches the engine
}

TEST_F(TargetProperties, CellBorderWidthsBySide) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).TableBegin();
    b.Add(SIG_CD_TABLECELL, Cell(0, 1, 2, 3, 4, true)).Text("a");
    b.Add(SIG_CD_TABLECELL, Cell(1, 3, 0, 1, 2, false)).Text("b").TableEnd();
    Bind(b);
    TavixRTChunk *table = Chunk("Table 1");
    // No side, or a word that names none, gives all four widths as left, right, top, bottom; a
    // side may be a word or its first letter, in either case.
    const struct {
        const char *side;
        const char *widths;
    } cases[] = {{nullptr, "1,2,3,4"}, {"Middle", "1,2,3,4"}, {"left", "1"}, {"R", "2"}, {"top", "3"}, {"b", "4"}};
    for (const auto &c : cases) EXPECT_STREQ(table->GetCellBorder(c.side), c.widths) << (c.side ? c.side : "none");
    // Columns count from 1 here, so this is the cell stored with Column 1, the one with two-bit
    // widths.
    TavixRTChunk *second = Chunk("Table 1; Column 2");
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->GetCellBorder(""), "3,0,1,2");
}

TEST_F(TargetProperties, EncodedImageWithinTheLimit) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Image(zvtest::TinyGif(), 1, 1).Text("x");
    Bind(b);
    TavixRTChunk *chunk = Chunk("Everything");
    const std::string gif(zvtest::TinyGif().begin(), zvtest::TinyGif().end());
    const std::string expected = Base64(gif);
    // A limit of 0 means no limit.
    const char *text = chunk->GetEncodedValue(0, 0, 0);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(chunk->GetEncodedValue(static_cast<WORD>(expected.size()), 0, 0), nullptr);  // must stay below it
    HookScope none(2825, &kRecorder);
    // The refusal must come before the call that the hook watches.
    EXPECT_EQ(chunk->GetEncodedValue(100, 0, 0), nullptr);
    EXPECT_TRUE(gCalls.empty());
}

TEST_F(TargetProperties, EncodedAttachmentOnlyWhenItsTextFits) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1);
    for (const char *name : {"fits.bin", "over.bin"})
        b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, std::string(name) + '\0').Text(name).HotspotEnd();
    Bind(b);
    // 93 bytes: 124 letters on two lines of CR LF, 128 characters; 96 bytes: 132.
    const std::string fits(93, 'a'), over(96, 'b');
    for (const auto &[name, content] : {std::pair{"fits.bin", fits}, std::pair{"over.bin", over}}) {
        // The second pass overwrites the same scratch file, which is fine because attaching has
        // already taken the first content.
        zvtest::WriteFile(env.path("content.tmp"), content);
        ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, env.path("content.tmp").c_str(), name, 0), NOERROR);
    }
    // The last argument selects the attached file rather than an image. A text of exactly 128
    // characters still passes here, while an image's text must stay below its limit.
    const char *text = Chunk("Hotspot 1")->GetEncodedValue(128, 0, 1);
    ASSERT_NE(text, nullptr);
    const std::string line = Base64(fits);
    // The 124 letters break into 76 and 48, and the last line is ended too.
    EXPECT_EQ(text, line.substr(0, 76) + "\r\n" + line.substr(76) + "\r\n");
    text = Chunk("Hotspot 1")->GetEncodedValue(128, 1, 1);  // lines ended by LF
    ASSERT_NE(text, nullptr);
    // 124 letters and two line ends of one character each.
    EXPECT_EQ(std::string(text).size(), 126u);
    EXPECT_EQ(Chunk("Hotspot 2")->GetEncodedValue(128, 0, 1), nullptr);
}

}  // namespace
