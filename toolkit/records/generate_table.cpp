// Tables: a whole table from its property string and the session's column table, with its
// margins, pre-table records, cells, the paragraph definition of each column, the cell
// contents and the paragraph that follows the table.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "toolkit/api/rtitem.h"
#include "toolkit/records/attribute_readers.h"
#include "toolkit/records/attribute_text.h"
#include "toolkit/records/colors.h"
#include "toolkit/records/picture_parts.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "zvp/cdrecords.h"

// When nonzero, GenerateTable loads the session's pending hide formula, and the margin definition
// and each column definition then carry PABFLAG_HIDE_IF and a formula record. At zero the formula
// view stays empty and both are left out.
DWORD global_hideformula_table = 0;
// When nonzero, a table begin without a property string gets CDTABLE_AUTO_WIDTH, and each cell
// stores its share of the table's total width if that total is known.
DWORD global_adjustable_table = 0;

using namespace zvgen;
using zvwriter::Get16;
using zvwriter::Put16;
using zvwriter::Put32;

namespace {

constexpr const char *kFileTag = "rtgen6";
constexpr int kWorkBlockSize = 4096;
constexpr LONG kDefaultLeft = 1440;
constexpr LONG kPageWidth = 12240;
constexpr LONG kWindowLeft = 1080;
constexpr LONG kWindowWidth = 11520;
// A margin held within 268,435,456 twips leaves ample room in 32 bits: 64 columns of 65,535 twips
// add only 4,194,240.
constexpr LONG kFarthestMargin = 0x10000000;
constexpr WORD kHorizontalCellSpace = 40;
constexpr WORD kVerticalCellSpace = 60;
constexpr WORD kCellInset = 40;  // a column's text keeps this far inside its cell
constexpr BYTE kTemplateCellFlags = CDTABLECELL_V42BORDER;
constexpr WORD kPreTableVersion = 1;
constexpr size_t kTableBeginLength = 14;
constexpr size_t kCellLength = 18;
constexpr size_t kTableEndLength = 8;
constexpr size_t kTimerLength = 16;
constexpr size_t kDataExtensionLength = 62;
constexpr WORD kTabLabelPartLength = 14;
constexpr WORD kBorderImageStyle = 10;
constexpr WORD kDefaultBorderStyle = 12;  // a border key without BorderStyle= keeps this style
constexpr WORD kTabLabel = 2, kRowName = 1;
constexpr DWORD kBorderPathFlags = 0x000C;
// Paragraph definitions of a table.
constexpr WORD kMarginFlags2 = PABFLAG2_LM_OFFSET | PABFLAG2_LMF_OFFSET | PABFLAG2_RM_PERCENT | PABFLAG2_RM_DEFAULT;
constexpr WORD kColumnFlags = PABFLAG_KEEP_WITH_NEXT | PABFLAG_KEEP_TOGETHER | PABFLAG_DISPLAY_RM;
constexpr WORD kColumnFlags2 = PABFLAG2_RM_OFFSET | PABFLAG2_RM_DEFAULT;

// Saturates instead of truncating: -200 becomes 0 and 70,000 becomes 65,535, where a bare cast
// would turn 70,000 into 4,464 and move an edge far to the left.
WORD Word(LONG value) { return static_cast<WORD>(std::clamp<LONG>(value, 0, 0xFFFF)); }

// Twips of an inch value, saturated (a huge or odd number must not wrap a margin).
LONG Inches(const char *value) { return zvrecords::InchesToTwips(std::strtod(value, nullptr)); }

// The 4,096-byte work block of one table, from the session's pool.
class WorkBlock {
public:
    // The allocation can come back null, so the block must be tested through operator bool before
    // text() is used.
    explicit WorkBlock(ZADLsiSession *session)
        : session_(session), data_(TavixAllocatePtr(session, __LINE__, kFileTag, kWorkBlockSize, 1)) {}
    ~WorkBlock() {
        if (data_) TavixDeallocatePtr(session_, data_);
    }
    // Two copies would each hand the same block back to the pool, so the block has one owner.
    WorkBlock(const WorkBlock &) = delete;
    WorkBlock &operator=(const WorkBlock &) = delete;
    char *text() { return reinterpret_cast<char *>(data_); }
    explicit operator bool() const { return data_ != nullptr; }

private:
    ZADLsiSession *session_;
    BYTE *data_;
};

// State of one table, filled in by GenerateTable and handed by reference to each writing step. The
// steps depend on its order of filling: left, base and formula must be set before a definition is
// written, and borders before the cells.
struct Table {
    chunk_context *context;
    writer_context *writer;
    ZADLsiSession *session;
    const char *properties;
    // One buffer shared by the property lookups of all steps. A value has to be used or copied
    // before the next lookup, which may overwrite it.
    char *value;                 // the work block: property values
    int level;                   // the writer's level the table is written at
    bool nested;
    WORD columns, rows;
    LONG left;                   // of the table begin record and its cells
    // The margin definition takes this id itself and column k takes base + k + 1. With base 10 and
    // three columns, the margin is 10 and the columns are 11, 12 and 13.
    WORD base;                   // id base of the table's paragraph definitions
    // A view into the session's pending formula, not a copy, so that formula must stay unchanged
    // until the last definition is written.
    std::string_view formula;    // hide-when formula of its definitions
    CellBorders borders;
};

bool Has(const char *properties, const char *key, char *value) { return ExtractProperty(properties, key, value) != 0; }

// The definition in front of the table that gives it its margins.
STATUS WriteMarginDefinition(Table &t, LONG left) {
    // Starting from the writer's current definition carries over the settings that are not
    // replaced below, such as spacing and tabs.
    _CDPABDEFEXT def = CurrentDefinition(t.context, CDPABDEFINITION_EXT_SIZE);
    def.LeftMargin = def.FirstLineLeftMargin = def.LeftMarginOffset = def.FirstLineLeftMarginOffset = Word(left);
    def.RightMargin = 0;
    def.RightMarginPercent = 100;
    def.Flags &= static_cast<WORD>(~PABFLAG_LIST_MASK);
    def.Flags2 = kMarginFlags2;
    // The flag has to be in the definition before it is written; the formula itself follows in a
    // separate record tied to it by the same id.
    if (!t.formula.empty()) def.Flags |= PABFLAG_HIDE_IF;
    def.PABID = t.base;
    STATUS status = WriteDefinition(def, t.writer);
    if (!status && !t.formula.empty()) status = WriteHideFormula(t.context, t.base, t.formula);
    if (!status) status = WriteReference(t.writer, t.base);
    return status;
}

// Pre-table construct: the pre-table record, the tab data extension, the border and its
// image, and the table's HTML attributes.
STATUS WritePreTable(Table &t) {
    const char *p = t.properties;
    // Without a property string there is no pre-table record either, so the fixed-width marks of
    // the columns are not written.
    if (!p) return NOERROR;
    char *v = t.value;
    TavixRTItem *item = ContextItem(t.context);
    // Only the presence of a key counts here. The chain stops at the first key found, so the
    // buffer's content afterwards means nothing.
    const bool tabs = Has(p, "TabIndent=", v) || Has(p, "TabFont=", v) || Has(p, "TabsEqual=", v);
    const bool borderKey = Has(p, "BorderColor=", v) || Has(p, "BorderStyle=", v) || Has(p, "BorderEffects=", v) ||
                           stristr(p, "BorderThickness");
    const bool html = stristr(p, "TableHTML") || Has(p, "TableName=", v);
    const bool framed = borderKey || tabs || html;
    STATUS status = NOERROR;
    // The begin and end pair is written only when other records accompany the pre-table record; a
    // table with none of these keys gets the bare record.
    if (framed && (status = GenerateCDBegin(SIG_CD_PRETABLEBEGIN, kPreTableVersion, t.writer))) return status;

    // The image has a work block's worth of spare room behind the fixed part, for variable data
    // added by the property reader.
    Record pre = NewRecord(SIG_CD_PRETABLEBEGIN, sizeof(CDPRETABLEBEGIN) + kWorkBlockSize);
    // NewRecord stored the full size including the spare room. The length is set back to the fixed
    // part so that it counts only bytes really in use.
    Put16(pre.data() + 2, sizeof(CDPRETABLEBEGIN));
    pre[8] = static_cast<BYTE>(t.rows);
    pre[9] = static_cast<BYTE>(t.columns);
    // Fixed-width columns: 0 to 31 in the first mask word, 32 to 63 in the second.
    DWORD marks[2] = {0, 0};
    const _internal_SESS *s = t.session->priv;
    // Column 35 sets bit 3 of the second word, since 35 / 32 is 1 and 35 % 32 is 3. Two words
    // suffice because GenerateTable refuses more than TABLE_MAX_COLUMNS columns.
    for (int k = 0; k < t.columns; ++k)
        if (s->table_column_marks[t.level][k]) marks[k / 32] |= DWORD{1} << (k % 32);
    Put32(pre.data() + 12, marks[0]);
    Put32(pre.data() + 16, marks[1]);
    ApplyPropertiesToTableRecord(t.session, item, t.context->font, t.context->font_mask, SIG_CD_PRETABLEBEGIN,
                                 pre.data(), pre.size(), p, 1);
    // The length word now tells how much of the room is in use, and the rest is cut off before
    // writing. WriteEven takes the record's length from the image size, so without this the unused
    // room would be written too.
    pre.resize(Get16(pre.data() + 2));
    if ((status = WriteEven(pre, SIG_CD_PRETABLEBEGIN, t.writer))) return status;

    if (tabs) {
        Record ext = NewRecord(SIG_CD_TABLEDATAEXTENSION, kDataExtensionLength);
        // Default tab font of 10 points, placed directly behind the fixed part before the
        // properties are applied, so that they work on a valid font.
        const FONTID font = FONT_MAKE(FONT_FACE_SANS, 0, 0, 10);
        std::memcpy(ext.data() + sizeof(CDTABLEDATAEXTENSION), &font, sizeof font);
        Put16(ext.data() + 40, kTabLabelPartLength);
        ApplyPropertiesToTableRecord(t.session, item, t.context->font, t.context->font_mask,
                                     SIG_CD_TABLEDATAEXTENSION, ext.data(), ext.size(), p, 1);
        if ((status = WriteEven(ext, SIG_CD_TABLEDATAEXTENSION, t.writer))) return status;
    }
    if (borderKey) {
        Record border = NewRecord(SIG_CD_BORDERINFO, sizeof(CDBORDERINFO));
        auto *info = reinterpret_cast<CDBORDERINFO *>(border.data());
        info->BorderStyle = kDefaultBorderStyle;
        // Each side starts one unit wide, so a string that names only a border colour still has a
        // border to show it.
        info->BorderWidthTop = info->BorderWidthLeft = info->BorderWidthBottom = info->BorderWidthRight = 1;
        ApplyPropertiesToBorderRecord(t.session, SIG_CD_BORDERINFO, info, p, 0);
        // The style is read before WriteEven, which may append a pad byte; that can move the
        // record's storage and leave info dangling.
        const WORD style = info->BorderStyle;
        if ((status = WriteEven(border, SIG_CD_BORDERINFO, t.writer))) return status;
        // Name, server and file have buffers of their own because the reference needs them
        // together, while the work block is reused for the replica id and the option.
        char image[PROPERTY_VALUE_MAX + 1];
        if (style == kBorderImageStyle && Has(p, "BorderImage=", image)) {
            char server[PROPERTY_VALUE_MAX + 1] = "", file[PROPERTY_VALUE_MAX + 1] = "";
            ImageReference ref;
            ref.name = image;
            if (Has(p, "BorderServer=", server)) ref.server = server;
            if (Has(p, "BorderFilePath=", file) && file[0]) {
                ref.file = file;
                ref.flags = kBorderPathFlags;
            }
            if (Has(p, "BorderReplica=", v)) ReadReplicaId(v, &ref.replica);
            // This replaces the flags rather than adding to them, so kBorderPathFlags set for a
            // file path does not survive when TempOption is present.
            if (Has(p, "TempOption=", v)) ref.flags = static_cast<DWORD>(std::strtoul(v, nullptr, 10));
            if ((status = WriteImageReference(SIG_CD_BORDERRESOURCE, ref, t.writer))) return status;
        }
    }
    if (html && (status = WriteHtmlIdName(t.session, SIG_CD_IDNAME, "Table", p, t.writer))) return status;
    if (framed) status = GenerateCDEnd(SIG_CD_PRETABLEBEGIN, kPreTableVersion, t.writer);
    return status;
}

STATUS WriteTableBegin(Table &t) {
    // The cell and end records choose their signature from the same nested flag, which keeps the
    // begin, cells and end of a table in one family.
    const WORD signature = t.nested ? SIG_CD_NESTEDTABLEBEGIN : SIG_CD_TABLEBEGIN;
    Record r = NewRecord(signature, kTableBeginLength);
    Put16(r.data() + 2, Word(t.left));
    Put16(r.data() + 4, kHorizontalCellSpace);
    Put16(r.data() + 6, kVerticalCellSpace);
    char *v = t.value;
    // Both spacings stay zero unless their key is present. A value of 0.5 is stored as 720 twips.
    if (Has(t.properties, "ColumnSpacing=", v)) Put16(r.data() + 8, Word(Inches(v)));
    if (Has(t.properties, "RowSpacing=", v)) Put16(r.data() + 10, Word(Inches(v)));
    WORD flags = CDTABLE_V4_BORDERS;
    if (!t.properties && global_adjustable_table) flags |= CDTABLE_AUTO_WIDTH;
    Put16(r.data() + 12, flags);
    // The properties are applied over the fields set above, so those fields act as defaults for
    // the reader.
    ApplyPropertiesToTableRecord(t.session, ContextItem(t.context), t.context->font, t.context->font_mask, signature,
                                 r.data(), r.size(), t.properties, 1);
    return WriteEven(r, signature, t.writer);
}

// The paragraph definition of column k, kept by the writer for the rows that follow.
STATUS WriteColumnDefinition(Table &t, int k, LONG cellLeft, LONG cellRight) {
    _CDPABDEFEXT def = CurrentDefinition(t.context, CDPABDEFINITION_EXT_SIZE);
    // The smaller of the two margins is the leftmost point of the text, whether the first line is
    // indented or hanging.
    const LONG lowest = std::min<LONG>(def.LeftMargin, def.FirstLineLeftMargin);
    // Both margins move by the same amount, which keeps the indent. With a cell at 1440, a left
    // margin of 1800 and a first line at 1440, the shift is 40 and they become 1840 and 1480. Text
    // already inside the inset is not moved back.
    const LONG shift = cellLeft + kCellInset - lowest;
    if (shift > 0) {
        def.LeftMargin = Word(def.LeftMargin + shift);
        def.FirstLineLeftMargin = Word(def.FirstLineLeftMargin + shift);
    }
    // The right margin is the position of the cell's right edge less the inset, so a cell ending
    // at 4320 gives 4280. An edge nearer than 40 to the origin saturates to zero.
    def.RightMargin = Word(cellRight - kCellInset);
    // The list bits are cleared after the column flags are added, so a table started inside a list
    // does not give its cells bullets or numbers.
    def.Flags = static_cast<WORD>((def.Flags | kColumnFlags) & ~PABFLAG_LIST_MASK);
    def.Flags2 = kColumnFlags2;
    def.RightMarginPercent = 100;
    if (!t.formula.empty()) def.Flags |= PABFLAG_HIDE_IF;
    // The extra 1 skips the id of the margin definition. WriteCells computes the same sum for its
    // references, and the two must stay equal.
    def.PABID = static_cast<WORD>(t.base + k + 1);
    STATUS status = WriteDefinition(def, t.writer);
    if (!status && !t.formula.empty()) status = WriteHideFormula(t.context, def.PABID, t.formula);
    return status;
}

// A column's cell settings from its property string.
struct CellLook {
    BYTE flags = kTemplateCellFlags;
    WORD color = 0;
    DWORD rgb = 0;
    bool colored = false;
};

CellLook ReadCellLook(const char *columnProperties, char *v) {
    CellLook look;
    if (!columnProperties) return look;
    WORD index = 0;
    DWORD rgb = 0;
    // An empty or unreadable colour leaves the cell without the background flag; it is not
    // reported as an error.
    if (Has(columnProperties, "CellColor=", v) && v[0] && ParseColorString(v, &index, &rgb) == NOERROR) {
        look.flags |= CDTABLECELL_BACKGROUND;
        look.color = index;
        look.rgb = rgb;
        look.colored = true;
    }
    if (Has(columnProperties, "VertAlign=", v)) {
        // Only the first six letters are compared, without regard to case, so "Centered" counts as
        // Center. Other values add no alignment flag.
        if (strncasecmp(v, "Center", 6) == 0) look.flags |= CDTABLECELL_VALIGN_CENTER;
        else if (strncasecmp(v, "Bottom", 6) == 0) look.flags |= CDTABLECELL_VALIGN_BOTTOM;
    }
    return look;
}

STATUS WriteCell(Table &t, int row, int column, LONG cellLeft, LONG cellRight, LONG width, const CellLook &look) {
    const WORD signature = t.nested ? SIG_CD_NESTEDTABLECELL : SIG_CD_TABLECELL;
    Record r = NewRecord(signature, kCellLength);
    r[2] = static_cast<BYTE>(row);
    r[3] = static_cast<BYTE>(column);
    Put16(r.data() + 4, Word(cellLeft));
    Put16(r.data() + 6, Word(cellRight));
    const WORD total = t.session->priv->table_total_width;
    // The share is in units where CDTABLECELL_WIDTH_WHOLE is the full table: 2160 of 8640 twips
    // stores a quarter of it. The test for a nonzero total also prevents a division by zero.
    if (global_adjustable_table && total) Put16(r.data() + 8, Word(width * CDTABLECELL_WIDTH_WHOLE / total));
    r[10] = t.borders.byte;
    r[11] = look.flags;
    Put16(r.data() + 12, t.borders.word);
    r[14] = 1;
    r[15] = 1;
    Put16(r.data() + 16, look.color);
    return WriteEven(r, signature, t.writer);
}

// What a cell of a column with a property string holds: its text, and the row height,
// tab label or row name (column 0), background image, colour and HTML attributes.
STATUS WriteCellContent(Table &t, int column, const char *p, const CellLook &look) {
    char *v = t.value;
    BYTE templ[8];
    // A column's font applies to its own cells: the operation's font comes back after it.
    chunk_context *c = t.context;
    font_spec fonts[2];
    font_spec_mask masks[2];
    std::memcpy(fonts, c->font, sizeof fonts);
    std::memcpy(masks, c->font_mask, sizeof masks);
    // Either path fills the template and also sets the session's pending text colour, which
    // WriteTextRun reads below. A missing or unreadable font text falls back to the context's
    // font.
    if (!Has(p, "TextFont=", v) || FontFromText(c, v, templ) != NOERROR) FontFromContext(c, templ);
    std::memcpy(c->font, fonts, sizeof fonts);
    std::memcpy(c->font_mask, masks, sizeof masks);
    // Without a Text key the whole property string is the cell's text. The view may point into the
    // work block, so the run is written before the next lookup.
    std::string_view text = Has(p, "Text=", v) ? std::string_view(v) : std::string_view(p);
    STATUS status = WriteTextRun(c, text, templ, true);
    if (status) return status;
    // These records belong to a row and are written with its first cell. Since WriteCells comes
    // here in each row, the settings of column 0 are repeated for each row.
    if (column == 0) {
        if (Has(p, "RowHeight=", v)) {
            Record height = NewRecord(SIG_CD_ROWHEIGHT, sizeof(CDROWHEIGHT));
            Put16(height.data() + 2, Word(Inches(v)));
            if ((status = WriteEven(height, SIG_CD_ROWHEIGHT, t.writer))) return status;
        }
        if (Has(p, "TabLabel=", v) &&
            (status = GenerateTabLabel(kTabLabel, v, static_cast<WORD>(std::strlen(v)), t.writer)))
            return status;
        if (Has(p, "RowName=", v) &&
            (status = GenerateTabLabel(kRowName, v, static_cast<WORD>(std::strlen(v)), t.writer)))
            return status;
    }
    if (Has(p, "BackgroundImage=", v) && v[0]) {
        // The name gets its own storage, independent of the work block that lookups reuse.
        const std::string image(v);
        status = GenerateResource(CDRESOURCE_TYPE_NAMEDELEMENT, CDRESOURCE_CLASS_SHAREDIMAGE, image.c_str(), p, 1,
                                  t.context, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (status) return status;
    }
    // An rgb of zero writes no colour record; the cell then has only the colour index and
    // background flag stored by WriteCell.
    if (look.colored && look.rgb &&
        (status = GenerateCDColorValue(static_cast<BYTE>(SIG_CD_CELLCOLOR), look.rgb, 0, t.writer)))
        return status;
    if (stristr(p, "CellHTML")) status = WriteHtmlIdName(t.session, SIG_CD_IDNAME_FF7B, "Cell", p, t.writer);
    return status;
}

STATUS WriteCells(Table &t) {
    const _internal_SESS *s = t.session->priv;
    for (int j = 0; j < t.rows; ++j) {
        // Each row starts again at the table's left edge. With left 1440 and widths 2000 and 3000,
        // the cells run from 1440 to 3440 and from 3440 to 6440.
        LONG position = t.left;
        for (int k = 0; k < t.columns; ++k) {
            // Widths are kept per table level, while the property strings read below are indexed
            // by column alone.
            const LONG width = s->table_column_widths[t.level][k];
            const LONG cellLeft = position, cellRight = position + width;
            position = cellRight;
            const char *p = s->table_column_props[k];
            const CellLook look = ReadCellLook(p, t.value);
            STATUS status = WriteCell(t, j, k, cellLeft, cellRight, width, look);
            if (!status) status = WriteParagraph(t.writer);
            // The first row writes the definitions and later rows only refer to their ids. The
            // definition must come before the reference that names it.
            if (!status && j == 0) status = WriteColumnDefinition(t, k, cellLeft, cellRight);
            if (!status) status = WriteReference(t.writer, static_cast<WORD>(t.base + k + 1));
            if (status) return status;
            // A column without properties still gets an empty text run, in the item's text
            // template.
            status = p ? WriteCellContent(t, k, p, look) : GenerateCDText("", 0, ItemTemplate(t.context), t.writer);
            if (status) return status;
        }
    }
    return NOERROR;
}

}  // namespace

namespace zvgen {

void TableExtent(const char *properties, LONG *left, LONG *width) {
    char value[PROPERTY_VALUE_MAX + 1];
    *left = ExtractProperty(properties, "TableMarginLeft=", value) ? Inches(value) : kDefaultLeft;
    // The right margin is a position measured from the same origin as the left one, not a distance
    // from the right edge. The defaults give a width of 12240 - 1440 = 10800.
    const LONG right = ExtractProperty(properties, "TableMarginRight=", value) ? Inches(value) : kPageWidth;
    *width = zvrecords::ToLong(static_cast<double>(right) - *left);
    // Fitting to the window overrides both margin keys. Other TableWidth values have no effect
    // here.
    if (ExtractProperty(properties, "TableWidth=", value) && strcasecmp(value, "FIT_TO_WINDOW") == 0) {
        *left = kWindowLeft;
        *width = kWindowWidth;
    }
}

}  // namespace zvgen

// Writes the table in stream order: opening paragraph, optional margin definition, pre-table
// records, table begin, cells, optional timer, table end and closing paragraph. The first failing
// step ends the call with its status, and records already passed to the writer are not taken back.
STATUS GenerateTable(WORD columns, WORD rows, chunk_context *context) {
    // Columns are indexed into the 64-entry column table and cache, and numbered in the
    // pre-table's two 32-bit masks: a wider table cannot be written.
    if (columns > TABLE_MAX_COLUMNS) return TABLE_STATUS_TOO_WIDE;
    writer_context *writer = &context->writer;
    ZADLsiSession *session = context->session;
    if (!session || !session->priv) return WRITER_STATUS_BAD_RECORD;
    STATUS status = WriteParagraph(writer);
    if (status) return status;
    // The destructor gives the block back on each return path below, so pointers into it must not
    // outlive this call.
    WorkBlock block(session);
    if (!block) return WRITER_STATUS_NO_MEMORY;

    Table t{};
    t.context = context;
    t.writer = writer;
    t.session = session;
    t.properties = context->str1;
    t.value = block.text();
    // The level indexes the writer's and the session's per-level arrays, so it is forced into
    // their range first.
    t.level = std::clamp<int>(writer->table_level, 0, WRITER_LEVELS - 1);
    t.nested = zvwriter::InTable(writer);
    t.columns = columns;
    t.rows = rows;
    if (global_hideformula_table) t.formula = PendingHideFormula(context);

    // The definition in front of the table takes the margin the properties give; the table
    // begin takes the window's margin instead when the table fits the window.
    LONG width = 0;
    TableExtent(t.properties, &t.left, &width);
    // Cell edges are the left margin plus running sums of 16-bit widths: a margin far past
    // what a record can hold is kept where those sums cannot overflow.
    t.left = std::clamp<LONG>(t.left, -kFarthestMargin, kFarthestMargin);
    char *v = t.value;
    // This asks only whether a margin key exists. The left margin is looked up again on the next
    // line because the buffer may by then hold the right one.
    const bool margins = Has(t.properties, "TableMarginLeft=", v) || Has(t.properties, "TableMarginRight=", v);
    const LONG marginLeft = Has(t.properties, "TableMarginLeft=", v) ? Inches(v) : kDefaultLeft;
    // Takes the first id above both the ids in use and the two at the start of this level. A level
    // beginning at 5 with highest id 9 gives 10; a level beginning at 12 gives 14.
    t.base = static_cast<WORD>(
        std::max<LONG>(writer->level_begin_pabid[t.level] + 2, static_cast<LONG>(HighestPabId(context)) + 1));
    // Reserves the ids of all columns at once, before any is written. Base 10 with three columns
    // raises the last id to 13.
    context->last_pab_id = std::max<WORD>(context->last_pab_id, static_cast<WORD>(t.base + columns));
    if ((margins || writer->level_pabdef_forced[t.level]) && (status = WriteMarginDefinition(t, marginLeft)))
        return status;

    if ((status = WritePreTable(t))) return status;
    // The borders are read once, ahead of the cells, because each cell record copies them.
    if (Has(t.properties, "CellBorder=", v)) ApplyCellBorder(v, &t.borders);
    if ((status = WriteTableBegin(t))) return status;
    if ((status = WriteCells(t))) return status;

    // The timer stands after the last cell and before the table end, so it lies inside the table.
    if (Has(t.properties, "RowCycleMilliseconds=", v)) {
        Record timer = NewRecord(SIG_CD_TIMER, kTimerLength);
        Put32(timer.data() + 4, static_cast<DWORD>(std::strtoul(v, nullptr, 10)));
        if ((status = WriteEven(timer, SIG_CD_TIMER, writer))) return status;
    }
    const WORD end = t.nested ? SIG_CD_NESTEDTABLEEND : SIG_CD_TABLEEND;
    Record tableEnd = NewRecord(end, kTableEndLength);
    if ((status = WriteEven(tableEnd, end, writer))) return status;

    if ((status = WriteParagraph(writer))) return status;
    // Repeats the reference that the writer holds at this point, giving the paragraph after the
    // table its definition without choosing a new id.
    if ((status = WriteCurrentReference(writer))) return status;
    return GenerateCDText("", 0, ItemTemplate(context), writer);
}
