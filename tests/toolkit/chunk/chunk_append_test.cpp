// Appending other rich text into an item through the chunk: whole items between notes
// (fonts, doclinks, attachments, paragraph ids), parts of items by definition, form
// bodies, duplicated table rows in both modes, and the structure appends (tables,
// paragraphs, hotspots) with their refusals.
#include <algorithm>
#include <map>
#include <cstring>
#include <string>
#include <vector>

#include "scan_fixture.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/chunk/chunk_append.h"
#include "toolkit/chunk/target_types.h"

using namespace scantest;

namespace {

using Names = std::vector<std::string>;

// One record read back from an item, with its bytes copied so that it outlives the body context it
// came from. The bytes include the record's own header, so offsets count from the signature: a
// paragraph reference has its id at 2, a paragraph definition its id at 4 and its left margin at
// 14.
struct Stored {
    WORD signature;
    std::vector<BYTE> data;
    // Reads a little-endian word, so the bytes 2C 01 give 300. An offset past the end gives 0
    // instead of reading outside the vector, so a short record shows up as a failed comparison.
    WORD Word(size_t at) const { return at + 2 <= data.size() ? static_cast<WORD>(data[at] | (data[at + 1] << 8)) : 0; }
    // The characters of a text record follow a four-byte header and a four-byte font id. Eight
    // bytes or fewer give an empty string, which is how an empty text record appears in the lists
    // compared below.
    std::string Text() const { return data.size() > 8 ? std::string(data.begin() + 8, data.end()) : std::string(); }
    // The face is the first byte of the font id, straight after the header of a text record.
    BYTE Face() const { return data.size() > 4 ? data[4] : 0; }
};

// Fixture for the append tests. The tests write records into a field, bind an item to it, call the
// item's default chunk, and then read the field back with Records(), Only() and Texts() to compare
// what is stored.
class Appends : public ScanTest {
protected:
    // An item bound to the note's field the way callers bind it, with its default chunk.
    TavixRTItem *Bound(const char *field, NOTEHANDLE n = 0) {
        // The field must already be written when this runs, because ConnectBackend binds the item
        // to what the note holds. A handle of 0 stands for the fixture's own note.
        auto *item = new TavixRTItem(session.get());
        items.push_back(item);
        EXPECT_EQ(item->ConnectBackend(n ? n : note, field, 0), NOERROR);
        item->db_handle = db;
        return item;
    }
    std::vector<Stored> Records(const char *field, NOTEHANDLE n = 0) {
        TavixRTItem *reader = Item(field, n);
        std::vector<Stored> out;
        // The walk covers the whole field. Its records belong to the body context, so their bytes
        // are copied into the result before the context is cleaned up.
        body_context *body = StoreItemsAndRecords(reader, 0, 0, nullptr, 0, 0, 0, nullptr);
        for (record_storage *r = GetNextCDRecord(body, nullptr); r; r = r->next)
            out.push_back({r->signature, std::vector<BYTE>(r->data, r->data + r->length)});
        // The cleanup still needs the body, so it comes before the block itself is given back to
        // the session's pool.
        CleanupBodyContext(session.get(), body);
        TavixDeallocatePtr(session.get(), body);
        return out;
    }
    // Keeps the records in document order, so an index into the result is the position among
    // records of that kind. The tests rely on this to tell old content from appended content.
    std::vector<Stored> Only(const std::vector<Stored> &records, WORD signature) {
        std::vector<Stored> out;
        for (const Stored &r : records)
            if (r.signature == signature) out.push_back(r);
        return out;
    }
    // Gives one string for each text record; neighbouring runs are not joined and empty ones are
    // kept, so the expected lists show record boundaries as well as wording.
    std::vector<std::string> Texts(const char *field, NOTEHANDLE n = 0) {
        std::vector<std::string> out;
        for (const Stored &r : Only(Records(field, n), SIG_CD_TEXT)) out.push_back(r.Text());
        return out;
    }
    // The note's "Body" of one text "ours" with the other note's "Body" appended through the
    // target's default chunk; the target item.
    TavixRTItem *AppendOnto(NOTEHANDLE source) {
        // Our text is stored before the target is bound. The result of the append is not checked
        // here; callers look at the default chunk's status on the returned item.
        RecordBuilder ours;
        ours.Text("ours");
        Append("Body", ours);
        TavixRTItem *target = Bound("Body");
        target->default_chunk->AppendRTItem(Bound("Body", source));
        return target;
    }
    // Saves the note and returns its id.
    NOTEID NoteID(NOTEHANDLE n) {
        // A note has no id until it has been saved, so the update has to come before the id is
        // asked for.
        EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
        NOTEID id = 0;
        NSFNoteGetInfo(n, _NOTE_ID, &id);
        return id;
    }
    // Every other member stays zero, so two definitions with the same margin describe the same
    // paragraph format, and a different margin is enough to make them distinct. Margins are in
    // twips: 1440 is one inch.
    static CDPABDEFEXT Definition(WORD id, WORD left) {
        CDPABDEFEXT pab{};
        pab.PABID = id;
        pab.LeftMargin = left;
        pab.FirstLineLeftMargin = left;
        pab.Tab[0] = 720;
        return pab;
    }
};

// ---- Items and chunks ----

TEST_F(Appends, AnItemFromAnotherNoteCarriesFacesLinksAttachmentsAndOwnParagraphIds) {
    // The source and the target both use face id 7 and paragraph id 1. Face 7 means a different
    // font in each note, while paragraph 1 is defined alike in both, so the first must be
    // renumbered and the second can be shared.
    NOTEHANDLE source = NewNote();
    AppendValue("$Fonts", zvtest::FontTableValue({zvtest::Face(7, 0x20, "Verdana")}), source);
    AppendValue("$Links", zvtest::NoteLinkListValue({zvtest::MakeNoteLink(1, 2, 3)}), source);
    Attach("report.pdf", "report bytes", source);
    RecordBuilder theirs;
    theirs.PabDefinition(Definition(1, 1440)).PabReference(1);
    // Face 3 is in neither font table and must come through unchanged; face 7 must be looked up by
    // its font.
    theirs.Text("kept", FONT_MAKE(3, 0, 0, 10)).Text("mapped", FONT_MAKE(7, 0, 0, 10));
    theirs.PabDefinition(Definition(2, 2880)).PabReference(2).Text("indented");
    theirs.Link(0, "comment");
    FileHotspot(theirs, "report.pdf");
    Append("Body", theirs, 65406, source);

    AppendValue("$Fonts", zvtest::FontTableValue({zvtest::Face(7, 0x10, "Georgia")}));
    RecordBuilder ours;
    ours.PabDefinition(Definition(1, 1440)).PabReference(1).Text("ours");
    Append("Body", ours);
    TavixRTItem *target = Bound("Body");
    TavixRTItem *from = Bound("Body", source);
    // A single append has to carry over the records and everything they refer to: the font, the
    // link and the attached file.
    target->default_chunk->AppendRTItem(from);
    EXPECT_EQ(target->default_chunk->status, NOERROR);

    const auto records = Records("Body");
    const auto texts = Only(records, SIG_CD_TEXT);
    // The order is "ours", "kept", "mapped", "indented"; the size is asserted first because the
    // lines below index into the list.
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[0].Text(), "ours");
    EXPECT_EQ(texts[1].Face(), 3);
    EXPECT_NE(texts[2].Face(), 7);  // Verdana has another id in the target's table
    EXPECT_GE(texts[2].Face(), 5);
    // The equal definition is shared; the other moves above the item's highest id.
    std::vector<WORD> ids;
    for (const Stored &r : Only(records, SIG_CD_PABREFERENCE)) ids.push_back(r.Word(2));
    // The target's highest id is 1, which makes the offset 2, so the source's paragraph 2 becomes
    // 4. The first 1 is the target's own reference and the second is the source's, which shares
    // the equal definition.
    EXPECT_EQ(ids, (std::vector<WORD>{1, 1, 4}));
    // A plain link record is an index into the $Links list of its own note and would mean nothing
    // in the target. It is replaced by the export form, which carries the link itself.
    EXPECT_EQ(Only(records, SIG_CD_LINK).size(), 0u);
    ASSERT_EQ(Only(records, SIG_CD_LINKEXPORT2).size(), 1u);
    EXPECT_EQ(Attachments(), Names({"report.pdf"}));
    // The attachment is copied, not moved, so the source still has it.
    EXPECT_EQ(Attachments(source), Names({"report.pdf"}));
}

TEST_F(Appends, InsertingAnItemPutsItBeforeTheChunkAndLeavesTheFlagClear) {
    RecordBuilder theirs;
    theirs.Text("first");
    Append("Other", theirs);
    RecordBuilder ours;
    ours.Text("second");
    Append("Body", ours);
    TavixRTItem *target = Bound("Body");
    TavixRTItem *from = Bound("Other");
    target->default_chunk->InsertRTItem(from);
    EXPECT_EQ(target->default_chunk->status, NOERROR);
    // The flag selects appending or inserting and must be back at 0 afterwards.
    EXPECT_EQ(target->default_chunk->append, 0u);
    EXPECT_EQ(Texts("Body"), (Names{"first", "second"}));

    // An item that is not connected changes nothing at all.
    TavixRTItem loose(session.get());
    // The marker 77 proves that the refusal comes before the status is touched: the error is seen
    // in the return value alone.
    target->default_chunk->status = 77;
    EXPECT_EQ(target->default_chunk->AppendRTItemInternal(&loose, 1, 0), 20017);
    EXPECT_EQ(target->default_chunk->status, 77);
}

TEST_F(Appends, TheSameItemAsSourceIsWalkedInPlaceAndLeftIntact) {
    RecordBuilder ours;
    ours.PabDefinition(Definition(3, 720)).PabReference(3).Text("self");
    Append("Body", ours);
    TavixRTItem *target = Bound("Body");
    // Source and destination are one item, so the walk reads records from the very field that is
    // being written. It must copy the content once and not run on into its own output.
    target->default_chunk->InsertRTItem(target);
    EXPECT_EQ(target->default_chunk->status, NOERROR);
    EXPECT_EQ(Texts("Body"), (Names{"self", "self"}));
    // The original's definition and reference keep their id.
    const auto references = Only(Records("Body"), SIG_CD_PABREFERENCE);
    // The insertion goes in front, so the last reference is the original one. The check for an
    // empty list guards the call to back().
    ASSERT_FALSE(references.empty());
    EXPECT_EQ(references.back().Word(2), 3);
}

TEST_F(Appends, AnItemOpenedByPathMustExistInItsNote) {
    RecordBuilder theirs;
    theirs.Text("opened");
    NOTEHANDLE source = NewNote();
    Append("Body", theirs, 65406, source);
    // The source is opened by its id in the database, so it must be saved after its field has been
    // written.
    const NOTEID id = NoteID(source);
    RecordBuilder ours;
    ours.Text("ours");
    Append("Body", ours);
    TavixRTChunk *chunk = Bound("Body")->default_chunk;
    // An item that is missing from the note gives 1028, while an empty path or a null item name
    // gives 20017. The text check after the three calls shows that none of them wrote anything.
    EXPECT_EQ(chunk->AppendRTItem("", "scan.nsf", id, "Missing"), 1028);
    EXPECT_EQ(chunk->AppendRTItem("", "", id, "Body"), 20017);
    EXPECT_EQ(chunk->AppendRTItem("", "scan.nsf", id, nullptr), 20017);
    EXPECT_EQ(Texts("Body"), (Names{"ours"}));
    EXPECT_EQ(chunk->AppendRTItem("", "scan.nsf", id, "Body"), NOERROR);
    EXPECT_EQ(Texts("Body"), (Names{"ours", "opened"}));
    EXPECT_EQ(session->priv->copy_note, NOTEHANDLE{0});  // the source slots are emptied
}

TEST_F(Appends, AFileAttachmentTakesTheCallsOptions) {
    RecordBuilder ours;
    ours.Text("ours");
    Append("Body", ours);
    // This takes the file's name beforehand, so the append below has to find another one.
    Attach("notes.txt", "old");
    TavixRTChunk *chunk = Bound("Body")->default_chunk;
    const std::string path = env.path("notes.txt");
    zvtest::WriteFile(path, "new");
    ASSERT_EQ(chunk->AppendFileAttachment(path.c_str(), nullptr, 0, ""), NOERROR);
    // The name is taken, so the new file is attached as "Att0" with the extension kept, and the
    // old attachment stays.
    EXPECT_EQ(Attachments(), Names({"notes.txt", "Att0.txt"}));
    // Already attached: the hotspot shows the attachment, nothing more is attached.
    ASSERT_EQ(chunk->AppendFileAttachment(path.c_str(), nullptr, 0, "AlreadyAttached='Yes'"), NOERROR);
    EXPECT_EQ(Attachments(), Names({"notes.txt", "Att0.txt"}));
    // The options belong to one call, and the session must not keep a pointer to them afterwards.
    EXPECT_EQ(session->priv->call_options, nullptr);
}

TEST_F(Appends, APartOfAnItemByDefinition) {
    RecordBuilder theirs;
    theirs.PabDefinition(Definition(1, 2000)).PabReference(1).Text("a").Paragraph().Text("b").Paragraph().Text("c");
    Append("Body", theirs);
    RecordBuilder ours;
    ours.PabDefinition(Definition(1, 1440)).PabReference(1).Text("x");
    // The roles are reversed here: the fixture's own note is the source, and the new note receives
    // the part.
    NOTEHANDLE target = NewNote();
    Append("Body", ours, 65406, target);
    TavixRTItem *item = Bound("Body", target);
    EXPECT_EQ(item->default_chunk->AppendRTChunk("", "scan.nsf", NoteID(note), "Body", "Text 2", 0), NOERROR);
    EXPECT_EQ(Texts("Body", target), (Names{"x", "b"}));
    // A definition that matches nothing gives 546 and leaves the target as the previous append
    // left it.
    EXPECT_EQ(item->default_chunk->AppendRTChunk("", "scan.nsf", NoteID(note), "Body", "Table 1", 0), 546);
    EXPECT_EQ(Texts("Body", target), (Names{"x", "b"}));
}

TEST_F(Appends, ManyDistinctDefinitionsAllMoveAboveTheBase) {
    // More definitions than a fixed remap table of 100 pairs holds: none keeps a colliding id.
    RecordBuilder theirs;
    // The margins run from 101 to 230 here and from 5001 to 5003 in the target, so no two
    // definitions are equal and none can be shared. Ids 1 to 3 collide with the target's.
    for (WORD id = 1; id <= 130; ++id)
        theirs.PabDefinition(Definition(id, static_cast<WORD>(100 + id))).PabReference(id).Text("p").Paragraph();
    Append("Other", theirs);
    RecordBuilder ours;
    for (WORD id = 1; id <= 3; ++id) ours.PabDefinition(Definition(id, static_cast<WORD>(5000 + id))).PabReference(id);
    ours.Text("ours");
    Append("Body", ours);
    TavixRTItem *target = Bound("Body");
    target->default_chunk->AppendRTItem(Bound("Other"));
    ASSERT_EQ(target->default_chunk->status, NOERROR);
    std::map<WORD, WORD> margins;  // id -> left margin of its definitions
    for (const Stored &r : Only(Records("Body"), SIG_CD_PABDEFINITION)) {
        // emplace keeps the first margin seen for an id. A repeated definition passes only if its
        // margin is the same, so two formats that ended up under one id are reported.
        const auto [at, added] = margins.emplace(r.Word(4), r.Word(14));
        EXPECT_TRUE(added || at->second == r.Word(14)) << "id " << r.Word(4) << " defined twice differently";
    }
    // 130 definitions from the source and 3 of the target's own.
    EXPECT_EQ(margins.size(), 133u);
    const auto references = Only(Records("Body"), SIG_CD_PABREFERENCE);
    ASSERT_EQ(references.size(), 133u);
    // The first three references are the target's, so index 3 is the first one copied. The last is
    // source id 130 plus the offset 4, which is 134.
    EXPECT_EQ(references[3].Word(2), 5);      // base 3, offset 4: source id 1
    EXPECT_EQ(references.back().Word(2), 134);
}

TEST_F(Appends, OnlyObjectsOfExactlyThePlainNameShownFollowTheRecords) {
    NOTEHANDLE source = NewNote();
    Attach("report.pdf", "r", source);
    Attach("../up.txt", "u", source);
    AttachOle("EXT0001", source);
    RecordBuilder theirs;
    theirs.Text("t");
    FileHotspot(theirs, "report");     // a prefix of an attachment's name
    FileHotspot(theirs, "../up.txt");  // a name that is a path
    OleObject(theirs, "EXT0001");
    Append("Body", theirs, 65406, source);
    TavixRTItem *target = AppendOnto(source);
    EXPECT_EQ(target->default_chunk->status, NOERROR);
    // The prefix "report" must not fetch "report.pdf", and a name containing a path is not
    // attached even though the source has an object of exactly that name. Only the OLE object
    // follows.
    EXPECT_EQ(Attachments(), Names({"EXT0001"}));
    // The hotspot records are still copied, so the names they show appear as text although no file
    // came with them.
    EXPECT_EQ(Texts("Body"), (Names{"ours", "t", "report", "../up.txt"}));
}

TEST_F(Appends, FieldsAreWrittenAnewInTheTarget) {
    NOTEHANDLE source = NewNote();
    RecordBuilder theirs;
    theirs.Text("before").Begin(SIG_CD_FIELD).Field("Subject").End(SIG_CD_FIELD).Text("after");
    Append("Body", theirs, 65406, source);
    TavixRTItem *target = AppendOnto(source);
    ASSERT_EQ(target->default_chunk->status, NOERROR);
    const auto records = Records("Body");
    // Exactly one field and one begin record: the rewritten field takes the place of the source's
    // records and is not added beside them.
    ASSERT_EQ(Only(records, SIG_CD_FIELD).size(), 1u);
    EXPECT_EQ(Only(records, SIG_CD_BEGIN).size(), 1u);
    EXPECT_EQ(Texts("Body"), (Names{"ours", "before", "after"}));
    // The field's name is listed in the target.
    EXPECT_EQ(NSFItemInfo(note, "Subject", 7, nullptr, nullptr, nullptr, nullptr), NOERROR);
}

// ---- Rows ----

class Rows : public Appends {
protected:
    // A two-column table of one row between two paragraphs; the first cell's record may
    // be given.
    void Table(const CDTABLECELL *first = nullptr) {
        // The content goes into the field first, then the item is bound, and only then can "Table
        // 1" be resolved against it. The helper returns void because the fatal assertion at its
        // end requires that.
        RecordBuilder b;
        b.PabDefinition(Definition(1, 1440)).PabReference(1).Text("before").TableBegin();
        if (first) b.Add(SIG_CD_TABLECELL, *first);
        else b.TableCell(0, 0, 0, 2880);
        b.PabReference(1).Text("a").Paragraph().Text("second line");
        b.TableCell(0, 1, 2880, 5760).PabReference(1).Text("b").TableEnd().Paragraph().Text("after");
        Append("Body", b);
        item = Bound("Body");
        table = item->DefineChunk("Table 1");
        ASSERT_NE(table, nullptr);
    }
    TavixRTItem *item = nullptr;
    TavixRTChunk *table = nullptr;
};

TEST_F(Rows, ARowModeCopyKeepsTheStructureAndTakesEachCellFromItsColumnText) {
    Table();
    // A column's text is either a list of properties or, as in the second column, the cell's text
    // itself. The remaining entries of the array are null.
    const char *cells[20] = {"Text='x' CellColor='red' VertAlign='Center' RowHeight='0.5'", "plain"};
    ASSERT_EQ(table->AppendRow(0, 1, cells), NOERROR);
    const auto records = Records("Body");
    const auto cellRecords = Only(records, SIG_CD_TABLECELL);
    ASSERT_EQ(cellRecords.size(), 4u);
    // Indexes 0 and 1 are the model row's cells, so 2 is the first cell of the new row.
    const Stored &added = cellRecords[2];
    EXPECT_EQ(added.data[11] & (CDTABLECELL_BACKGROUND | CDTABLECELL_VALIGN_CENTER),
              CDTABLECELL_BACKGROUND | CDTABLECELL_VALIGN_CENTER);
    EXPECT_EQ(added.Word(16), 2);  // red in the palette
    // The second column named no colour, so neither the background flag nor a cell colour record
    // may spread to it from the first.
    EXPECT_EQ(cellRecords[3].data[11] & CDTABLECELL_BACKGROUND, 0);
    const auto heights = Only(records, SIG_CD_ROWHEIGHT);
    ASSERT_EQ(heights.size(), 1u);
    // Half an inch is 720 twips.
    EXPECT_EQ(heights[0].Word(2), 720);
    EXPECT_EQ(Only(records, SIG_CD_CELLCOLOR).size(), 1u);
    // The model's other content stays out of the new row; the row lies inside the table.
    EXPECT_EQ(Texts("Body"), (Names{"before", "a", "second line", "b", "", "x", "", "plain", "after"}));
    // The search needs no bound because Table() wrote a table end. A new row placed after that
    // record would still show the right texts but would lie outside the table, which is why
    // positions are compared.
    size_t end = 0;
    while (records[end].signature != SIG_CD_TABLEEND) ++end;
    EXPECT_LT(std::find_if(records.begin(), records.end(), [](const Stored &r) { return r.Text() == "plain"; }) -
                  records.begin(),
              static_cast<long>(end));
}

TEST_F(Rows, AnExactCopyRepeatsTheRowAndAColumnWithoutTextGetsAnEmptyCell) {
    Table();
    // With 1 as the first argument the row is repeated with all its content; with 0, as in the
    // next call, only its structure is taken and the texts come from the array.
    ASSERT_EQ(table->AppendRow(1, 0, nullptr), NOERROR);
    EXPECT_EQ(Texts("Body"), (Names{"before", "a", "second line", "b", "a", "second line", "b", "after"}));
    const char *none[20] = {};
    ASSERT_EQ(table->AppendRow(0, 2, none), NOERROR);
    // Three rows of two cells: the original, the exact copy and the row without texts.
    EXPECT_EQ(Only(Records("Body"), SIG_CD_TABLECELL).size(), 6u);
}

TEST_F(Rows, ARowWithACellSpanningRowsIsRefused) {
    CDTABLECELL cell{};
    cell.LeftMargin = 0;
    cell.RightMargin = 2880;
    // The cell reaches into a second row, so repeating its row alone would not give a well-formed
    // table. The other members matter only in making the cell otherwise ordinary.
    cell.RowSpan = 2;
    cell.ColumnSpan = 1;
    Table(&cell);
    const std::string before = Decoded("Body");
    // The return value and error_detail differ here: the call returns 257 and the chunk holds the
    // specific reason, 20017.
    EXPECT_EQ(table->AppendRow(1, 1, nullptr), 257);
    EXPECT_EQ(table->error_detail, 20017);
    EXPECT_EQ(Decoded("Body"), before);
}

TEST_F(Rows, OnlyTablesAndRowsTakeRows) {
    Table();
    TavixRTChunk *text = item->DefineChunk("Text 1");
    EXPECT_EQ(text->AppendRow(1, 1, nullptr), 20016);
    EXPECT_EQ(text->error_detail, 20016);
    delete text;
}

// ---- Structure ----

class Structure : public Appends {
protected:
    void SetUp() override {
        // The base class sets up the session and the note that everything below uses, so it runs
        // first.
        Appends::SetUp();
        RecordBuilder b;
        b.PabDefinition(Definition(1, 1440)).PabReference(1).Text("body");
        Append("Body", b);
        item = Bound("Body");
        chunk = item->default_chunk;
    }
    TavixRTItem *item = nullptr;
    TavixRTChunk *chunk = nullptr;
};

TEST_F(Structure, TablesOutsideTheirLimitsOrWithABadFormulaAreNotAdded) {
    const std::string before = Decoded("Body");
    const struct {
        WORD rows, columns;
        const char *properties;
        // Each entry breaks one rule: too many rows, too many columns, no rows at all, or a hide
        // formula that does not compile. The last one returns 257 instead of 20017.
        STATUS status;
    } refused[] = {{256, 2, "", 20017}, {2, 65, "", 20017}, {0, 2, "", 20017}, {2, 2, "HideFormula='@If('", 257}};
    for (const auto &r : refused) {
        SCOPED_TRACE(r.properties);
        EXPECT_EQ(chunk->AppendTable(r.rows, r.columns, 0, r.properties, nullptr), r.status);
        EXPECT_EQ(Decoded("Body"), before);
    }
    EXPECT_EQ(chunk->error_detail, 20017);
    // A refused formula must not stay pending in the session, where a later append could pick it
    // up.
    EXPECT_EQ(session->priv->pending_hide_formula.length, 0);
}

TEST_F(Structure, AColumnWidthInPercentIsAShareOfTheTable) {
    item->DefaultTableWidth = 7200;
    // The third column has no entry. With three columns in a table of 7200 twips it gets an equal
    // share, 2400; 50% gives 3600, and -2 gives 2880, which is two inches.
    const char *columns[20] = {"Width=50%", "Width=-2"};
    ASSERT_EQ(chunk->AppendTable(1, 3, 0, "", columns), NOERROR);
    const auto cells = Only(Records("Body"), SIG_CD_TABLECELL);
    ASSERT_EQ(cells.size(), 3u);
    const auto width = [](const Stored &cell) { return cell.Word(6) - cell.Word(4); };
    EXPECT_EQ(width(cells[0]), 3600);
    EXPECT_EQ(width(cells[1]), 2880);
    EXPECT_EQ(width(cells[2]), 2400);
    // The column texts are the caller's and last only for the call, so the session's slots must be
    // cleared.
    EXPECT_EQ(session->priv->table_column_props[0], nullptr);
}

TEST_F(Structure, AParagraphWithAHideFormulaCarriesItAndABadOneAddsNothing) {
    const char formula[] = "Form = \"Memo\"";
    chunk->AppendParagraph("LeftMargin=2in", nullptr, formula, static_cast<WORD>(std::strlen(formula)));
    EXPECT_EQ(chunk->status, NOERROR);
    EXPECT_EQ(Only(Records("Body"), SIG_CD_PABHIDE).size(), 1u);
    EXPECT_EQ(session->priv->pending_hide_formula.length, 0);

    const std::string before = Decoded("Body");
    // The formula is passed with its length. It fails to compile, and the insert must still reset
    // the flag and leave the field unchanged.
    chunk->InsertParagraph(nullptr, nullptr, "@If(", 4);
    EXPECT_EQ(chunk->status, 257);
    EXPECT_EQ(chunk->append, 0u);
    EXPECT_EQ(Decoded("Body"), before);
}

TEST_F(Structure, HotspotsTheDocumentCannotTakeAreRefused) {
    const std::string before = Decoded("Body");
    const struct {
        const char *type;
        STATUS status;
        WORD detail;
    } cases[] = {
        {"POPUP JAVASCRIPT", 1028, 20017},
        {"SUBFORM", 1028, 20017},
        {"FILE UPLOAD", 1028, 20017},
        {"HEADLINE", 1028, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        // Reset for each case, because otherwise the 20017 of the case before would hide that
        // "HEADLINE" sets no detail.
        chunk->error_detail = 0;
        EXPECT_EQ(chunk->AppendHotspot(c.type, "1", 1, "", "go", 2), c.status);
        EXPECT_EQ(chunk->error_detail, c.detail);
    }
    EXPECT_EQ(Decoded("Body"), before);
}

TEST_F(Structure, AButtonHotspotRunsItsCodeAroundTheDefaultText) {
    // A length of 0 with a formula present is accepted, and the null text makes the call supply
    // the default one.
    ASSERT_EQ(chunk->AppendHotspot("BUTTON FORMULA", "@Command([FileSave])", 0, "", nullptr, 0), NOERROR);
    EXPECT_NE(Decoded("Body").find("Action Hotspot"), std::string::npos) << Decoded("Body");
    // A formula that does not compile gives 1028 here, whereas AppendTable returns 257 for one;
    // the specific reason is in error_detail.
    EXPECT_EQ(chunk->AppendHotspot("ACTION FORMULA", "@If(", 4, "", "x", 1), 1028);
    EXPECT_EQ(chunk->error_detail, 20017);
}

TEST_F(Structure, ALayerPositionMustBeASingleWord) {
    // The blank makes "1 px" two words, so the layer is refused, while "10px" is taken as one.
    EXPECT_EQ(chunk->AppendLayer("1 px", nullptr, nullptr, nullptr, 1, "", "text", nullptr, 0), 20017);
    EXPECT_EQ(chunk->error_detail, 20017);
    EXPECT_EQ(chunk->AppendLayer(nullptr, "10px", nullptr, nullptr, 1, "", "layer text", nullptr, 0), NOERROR);
    EXPECT_EQ(chunk->status, NOERROR);
    const auto texts = Texts("Body");
    // The field already holds "body" and a layer brings records of its own, so the text is
    // searched for instead of expected at a fixed index.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "layer text"), texts.end());
}

TEST_F(Structure, AFieldAppendsNothing) {
    const std::string before = Decoded("Body");
    // The call reports success without writing anything, so a caller cannot tell from the status
    // that no field was added.
    EXPECT_EQ(chunk->AppendField("Subject", nullptr, nullptr, nullptr, nullptr, 0), NOERROR);
    EXPECT_EQ(Decoded("Body"), before);
}

}  // namespace
