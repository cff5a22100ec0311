// Bounded fuzzing of the record generators and the property appliers with random property
// strings: keys they read with values of any length and odd characters, and random texts.
// Fixed seed; meant for the sanitizer build, where a write past a fixed buffer, a read out
// of bounds or a leak fails the run. Whatever the generators write must save and load back.
#include <random>
#include <string>
#include <vector>

#include "support/work_bound.h"
#include "generator_fixture.h"
#include "toolkit/records/attribute_readers.h"
#include "toolkit/records/colors.h"
#include "toolkit/records/font_strings.h"
#include "toolkit/session/log_capture.h"

namespace {

// Each key ends in its equals sign, so a value can be appended directly. Some names appear in two
// cases, such as Height and height. Adding or moving an entry changes which strings the fixed seed
// produces.
const char *const kKeys[] = {
    "Above=", "AltText=", "Anchor=", "BackgroundColor=", "BackgroundFilePath=", "BackgroundImage=",
    "BackgroundRepeat=", "BackgroundReplica=", "BackgroundServer=", "Below=", "BorderColor=", "BorderEffects=",
    "BorderFilePath=", "BorderImage=", "BorderInvisible=", "BorderReplica=", "BorderServer=", "BorderShadow=",
    "BorderStyle=", "BorderThickness=", "BorderThicknessTop=", "ButtonFit=", "ButtonWidth=", "ButtonWrap=",
    "Caption=", "CaptionFont=", "CaptionPosition=", "CellBorder=", "CellBorderColor=", "CellBorderStyle=",
    "CellColor=", "Class=", "Color=", "ColumnSpacing=", "CommonJavaScript=", "EditorsOnly=", "ExpandEditing=",
    "ExpandPreview=", "Expanded=", "FilePath=", "FitToWindow=", "GradientColor=", "GraphicHeight=",
    "GraphicWidth=", "HTMLClass=", "HTMLID=", "HTMLName=", "HTMLOther=", "HTMLStyle=", "HTMLTitle=",
    "HotspotHTMLID=", "LayerHTMLClass=", "TableHTMLStyle=", "CellHTMLTitle=", "ImageHTMLOther=", "Height=",
    "Hotspot=", "ID=", "ImageHeight=", "ImageType=", "ImageWidth=", "LoadType=", "MapName=", "MinRowHeight=",
    "Name=", "No3DShadow=", "NumPoints=", "x1=", "y1=", "x2=", "OuterTop=", "PaddingLeft=", "PreviewOnly=",
    "Repeat=", "ReplicaID=", "RowCycleMilliseconds=", "RowDisplay=", "RowHeight=", "RowName=", "RowSpacing=",
    "Scheme=", "Scrollbars=", "Shape=", "Style=", "Sub1Font=", "TabFont=", "TabIndent=", "TabIndex=",
    "TabLabel=", "TabSide=", "TableBodyColor=", "TableColor=", "TableColorStyle=", "TableMarginLeft=",
    "TableMarginRight=", "TableName=", "TableWidth=", "TabsEqual=", "Target=", "TempOption=", "Text=",
    "TextFont=", "Title=", "TitleHiddenExpanded=", "Transition=", "UseText=", "VertAlign=", "Width=",
    "WrapText=", "background-color=", "background-image=", "bottom=", "height=", "left=", "position=",
    "right=", "top=", "width=", "Unit=", "DynamicSize=", "MaxChars=", "OSStyle=", "Multiple=",
    "NumberFormat=", "ChoiceStyle=", "NumberKeywordColumns=", "KeywordBorder=", "InputDelimiters=",
    "DisplayDelimiter=", "FieldHTMLID=", "FieldHTMLName=", "DateFormat=", "DTYearFormat=", "TabOrder="};

// Mixes accepted words with values at or past a limit: 65535 is the largest WORD, 4294967296 is
// one more than a DWORD holds, and SDNx ends in a letter outside the border grammar. The list also
// serves as hotspot shapes and as raw text for the readers.
const char *const kWords[] = {"Yes", "No", "#9", "#3", "-1", "0", "65535", "4294967296", "1e308", "nan",
                              "RGB255,0,0", "#FF00FF", "COLOR12", "red", "none", "auto", "inherit", "50%",
                              "2in", "10px", "DROP_SHADOW", "SOLID", "IMAGE", "FIT_TO_WINDOW", "TABBED",
                              "Center", "Bottom", "D0", "S", "SDNx", "poly", "rect", "circle", "default",
                              "Bold 12pt Arial +Italic -Underline", "Highlight", "Mouseover", "Native", "Notes",
                              "LIST", "FORMULA", "0123456789ABCDEF", "PostReply", "Auto-Expand", "Gradient"};

// Builds random input and checks what was written. One random engine feeds every helper, so a
// round depends on all draws before it: an added or removed Pick changes every later round.
class GeneratorsFuzz : public GeneratorTest {
protected:
    void TearDown() override {
        // The slots may point into strings that belong to the test body, which are gone by now.
        // This covers a test that left before clearing them itself.
        for (auto &p : session->priv->table_column_props) p = nullptr;
        GeneratorTest::TearDown();
    }

    // Returns 0 to maxLength characters from 32 to 126, which includes quotes, equals signs and
    // semicolons but no zero byte, so c_str() shows the whole text.
    std::string Random(size_t maxLength) {
        std::string s(Pick(maxLength + 1), ' ');
        for (char &c : s) c = static_cast<char>(32 + Pick(95));
        return s;
    }
    // Gives 0 to n - 1. For n = 0 it returns 0 without drawing, which avoids a division by zero.
    size_t Pick(size_t n) { return n ? static_cast<size_t>(rng() % n) : 0; }

    // A property string of a few keys; values are words, numbers, quoted runs or long texts.
    std::string Properties() {
        std::string p;
        // Zero to seven keys. The same key may come up twice, and a count of zero gives an empty
        // string, which is a different case from null properties.
        const size_t count = Pick(8);
        for (size_t i = 0; i < count; ++i) {
            p += kKeys[Pick(std::size(kKeys))];
            switch (Pick(5)) {
                case 0: p += kWords[Pick(std::size(kWords))]; break;
                // The random run can contain a quote itself, which ends the value early and leaves
                // the rest as loose text.
                case 1: p += "'" + Random(40) + "'"; break;
                // 3000 to 5999 copies of one letter, meant to be longer than the fixed buffers a
                // value may be copied into.
                case 2: p += "'" + std::string(3000 + Pick(3000), static_cast<char>('a' + Pick(26))) + "'"; break;
                // The subtraction brings in negative numbers: a draw of 0 becomes -1073741824.
                case 3: p += std::to_string(static_cast<long>(rng()) - 0x40000000L); break;
                // Unquoted, so a space or an equals sign in it breaks the value up.
                default: p += Random(12); break;
            }
            p += ' ';
        }
        return p;
    }

    // Saves what the generators wrote and loads it back; then starts a fresh output.
    void SaveOutput() {
        // A generator may refuse its input and write nothing; the reset further down is still
        // needed then.
        if (item->priv->output_body) {
            std::vector<WORD> written;
            // The signatures are noted before saving and compared after loading. Only the kind and
            // order of the records are checked, not their contents.
            for (record_storage *n : Out()) written.push_back(n->signature);
            EXPECT_EQ(SaveBodyItems(item->priv->output_body, item), 0);
            body_context *loaded = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, 0, nullptr);
            std::vector<WORD> read;
            for (record_storage *n : Nodes(loaded)) read.push_back(n->signature);
            EXPECT_EQ(read, written);
            // Cleanup releases what the context holds and the second call the context itself, so
            // the order cannot be swapped.
            CleanupBodyContext(session.get(), loaded);
            TavixDeallocatePtr(session.get(), loaded);
            CleanupBodyContext(session.get(), item->priv->output_body);
            TavixDeallocatePtr(session.get(), item->priv->output_body);
            // Cleared so that the next generator starts a new body instead of appending to the
            // freed one.
            item->priv->output_body = nullptr;
        }
        // The writer carries state such as the table level and the paragraph bookkeeping from one
        // record to the next. The reset drops it, and session, item and note must then be set
        // again.
        ctx->writer = writer_context{};
        W().session = session.get();
        W().item = item;
        W().note = note;
        // Removes the saved item, so that the next load reads only what the next save wrote.
        NSFItemDelete(note, "Body", 4);
    }

    // The standard fixes the sequence of this engine, and Pick uses a plain remainder, so the same
    // draws come with any library. The order of several draws inside one argument list is left to
    // the compiler, so a failing round is repeatable for the same build but may differ with
    // another.
    std::mt19937 rng{77031};
};

}  // namespace

TEST_F(GeneratorsFuzz, RandomPropertyStringsStayWithinBounds) {
    LogCapture quiet;
    // Sized once for the largest table and never resized, so the data() pointers lent to the
    // session stay valid during a round.
    std::vector<std::string> columnProps(TABLE_MAX_COLUMNS);
    for (long round = 0; round < zvtest::Work(300); ++round) {
        // The capture lives across all rounds; without this its lines would pile up.
        quiet.lines.clear();
        const std::string p = Properties(), q = Properties(), text = Random(Pick(2) ? 60 : 5000);
        // One round in six passes null instead of a string. The pointer refers to p, which lives
        // until the end of the round.
        const char *props = Pick(6) ? p.c_str() : nullptr;

        // Tables: random widths and column properties, sometimes nested.
        _internal_SESS *s = session->priv;
        // Three times out of four 1 to 4 columns, otherwise up to TABLE_MAX_COLUMNS. The count
        // must not go past that, because the loop below indexes the session's column arrays with
        // it.
        const WORD columns = static_cast<WORD>(1 + Pick(Pick(4) ? 4 : TABLE_MAX_COLUMNS));
        const WORD rows = static_cast<WORD>(1 + Pick(3));
        s->table_total_width = 0;
        for (int k = 0; k < columns; ++k) {
            // Usually 200 to 2199; one time in four any 16-bit value, including 0 and 65535.
            const WORD w = static_cast<WORD>(Pick(4) ? 200 + Pick(2000) : rng());
            // Both levels get the width, because a table generated inside another reads the row of
            // its own level.
            s->table_column_widths[0][k] = s->table_column_widths[1][k] = w;
            s->table_column_marks[0][k] = static_cast<WORD>(Pick(2));
            // The sum wraps at 65536, so the total can be smaller than a single column: 60000 +
            // 10000 gives 4464.
            s->table_total_width = static_cast<WORD>(s->table_total_width + w);
            columnProps[k] = Properties();
            s->table_column_props[k] = Pick(3) ? columnProps[k].data() : nullptr;
        }
        global_adjustable_table = static_cast<DWORD>(Pick(2));
        ctx->str1 = props;
        // The status is ignored on purpose: refusing odd input is fine, as long as memory stays
        // intact and whatever was written loads back.
        GenerateTable(columns, rows, ctx.get());
        if (Pick(2)) GenerateTable(columns, 1, ctx.get());  // nested in the last cell
        // Has to happen before the next round assigns new strings to columnProps, which can free
        // the buffers these slots point to.
        for (auto &cp : s->table_column_props) cp = nullptr;
        global_adjustable_table = 0;
        SaveOutput();

        // The fixed list mixes inches, a percentage and an unreadable length.
        GenerateLayer(static_cast<WORD>(rng()), ctx.get(), props, Pick(2) ? q.c_str() : "1in;2in;50%;x");
        s->section_properties = Pick(2) ? q.c_str() : nullptr;
        FONTID font = FONT_DEFAULT;
        GenerateSectionBegin(ctx.get(), text.c_str(), Pick(2) ? &font : nullptr, static_cast<DWORD>(rng()));
        // The session only borrowed q for the section; the pointer must be gone before the round
        // ends.
        s->section_properties = nullptr;
        // Closes the section begun above, so that the saved body is balanced.
        GenerateSectionEnd(ctx.get(), 174);
        SaveOutput();

        record_storage anchor;
        anchor.signature = SIG_CD_PARAGRAPH;
        const zvtest::Bytes paragraph = {0x81, 0x02};
        anchor.data = const_cast<BYTE *>(paragraph.data());
        anchor.length = 2;
        // The node and its bytes live in this round's scope, so the pointer is only good for the
        // hotspot call and is taken back right after it.
        ctx->node = &anchor;
        // A word followed by the whole property string, so only some rounds start with a real
        // shape name such as poly or rect. ParseCoords gets the same string later.
        const std::string shape = kWords[Pick(std::size(kWords))] + std::string(" ") + p;
        GenerateImageHotspot(shape.c_str(), Random(80).c_str(), Pick(2) ? text.c_str() : nullptr,
                             Pick(3) ? nullptr : text.c_str(), Pick(2) ? text.c_str() : nullptr, 1, 1, props,
                             ctx.get());
        ctx->node = nullptr;
        GeneratePopupFromReference(text.c_str(), q.c_str(), props, ctx.get());
        GenerateURLFromReference(text.c_str(), 0, q.c_str(), 0, ctx.get());
        GenerateHotspot(static_cast<WORD>(Pick(2) ? HOTSPOTREC_TYPE_BUTTON : HOTSPOTREC_TYPE_ACTION), 0,
                        text.c_str(), 0, props, 0, ctx.get());
        GenerateStorageLink(static_cast<WORD>(1 + Pick(2)), text.c_str(), props, ctx.get());
        GenerateResource(3, static_cast<WORD>(Pick(2) ? 19 : 2), text.c_str(), props, static_cast<DWORD>(Pick(2)),
                         ctx.get(), static_cast<WORD>(rng()), static_cast<WORD>(rng()), q.c_str(), "left", "5", "x",
                         "3");
        SaveOutput();

        // The appliers on fresh records of their own size.
        CDBORDERINFO border{};
        ApplyPropertiesToBorderRecord(session.get(), SIG_CD_BORDERINFO, &border, props, 1);
        // The buffer is up to 299 bytes larger than the bare record, and its true size is passed
        // along. Being a heap block of exactly that size, it lets the sanitizer catch a write one
        // byte past the end.
        std::vector<BYTE> idname(sizeof(CDIDNAME) + Pick(300), 0);
        ApplyPropertiesToIDNAMERecord(session.get(), reinterpret_cast<CDIDNAME *>(idname.data()), idname.size(),
                                      nullptr, Pick(2) ? "Hotspot" : "", props, Pick(2) ? text.c_str() : nullptr);
        BYTE rule[COLOR_RECORD_GRADIENT_SIZE + 64] = {};
        ApplyPropertiesToHRuleRecord(session.get(), SIG_CD_HRULE, rule, props, 1);

        // The readers of colours, fonts, sizes, lengths and coordinates on raw text.
        const std::string raw = Pick(2) ? Random(Pick(2) ? 30 : 300) : std::string(kWords[Pick(std::size(kWords))]);
        WORD index = static_cast<WORD>(rng());
        DWORD rgb = 0;
        ParseColorString(raw.c_str(), &index, &rgb);
        TranslateColorToDWORD(raw.c_str());
        font_spec specs[2];
        font_spec_mask masks[2];
        ParseFontString(raw.c_str(), Pick(2) ? text.c_str() : nullptr, item, specs, masks);
        CalculatedPXSize(raw.c_str(), 3);
        LENGTH_VALUE length{};
        ParseLengthValue(&length, raw.c_str(), static_cast<int>(Pick(2)));
        // Exactly the documented maximum with no spare room, so one coordinate too many is a write
        // out of bounds.
        BYTE geometry[COORDS_MAX_BYTES];
        ParseCoords(session.get(), shape.c_str(), Pick(2) ? raw.c_str() : nullptr, geometry);
        ValidateProperties(props);

        // A field from random texts.
        const char *types[] = {"Number", "Date/Time", "Text", "Names", "Keyword", "Combo", "Password", "Rich"};
        const DWORD state[2] = {1, 1};
        const std::string choices = Random(Pick(2) ? 50 : 3000);
        // Called in both modes, first with a random name and then with a null one. Both calls work
        // on the record buffers that the fixture attached to the chunk, which long names, choices
        // and properties must not overrun.
        SetupFieldData(1, item, text.c_str(), types[Pick(std::size(types))], Pick(2) ? "Editable" : "Computed",
                       nullptr, 0, nullptr, 0, nullptr, 0, nullptr, choices.c_str(), 0, q.c_str(), props, state, &chunk);
        SetupFieldData(0, item, nullptr, types[Pick(std::size(types))], "Computed for display", nullptr, 0, nullptr, 0,
                       nullptr, 0, "Bold", choices.c_str(), 0, q.c_str(), props, state, &chunk);
        // The checks in SaveOutput do not stop the test, so the round ends here with the two
        // property strings that led to the failure; later rounds would only bury them.
        if (HasFailure()) {
            ADD_FAILURE() << "round " << round << "\n" << p << "\n" << q;
            return;
        }
    }
}
