// Link, popup, hotspot and section generators: the record runs they write, the link state
// they leave, and records that decode and reload unchanged.
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/api/rtchunk.h"
#include "writer_fixture.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"

using zvtest::Bytes;
using zvtest::RecordBuilder;

namespace {

// Reads two bytes, low byte first, straight from the record's data, so any offset works, odd ones
// included. There is no bounds check: at + 1 has to lie inside the record.
WORD Word(const record_storage *n, int at) { return static_cast<WORD>(n->data[at] | (n->data[at + 1] << 8)); }
// The low word comes first and the high word two bytes later.
DWORD Dword(const record_storage *n, int at) { return Word(n, at) | (static_cast<DWORD>(Word(n, at + 2)) << 16); }
// Takes the bytes from an offset to the end of the record, zero bytes and padding included. The
// offset must not exceed the length, because the subtraction is unsigned and would wrap to a huge
// size.
std::string Tail(const record_storage *n, size_t from) {
    return std::string(reinterpret_cast<char *>(n->data) + from, n->length - from);
}

// Ties a chunk to the item, session and context of WriterTest, as the link generators read their
// input from the chunk and leave their results there, in the session and in the to_ buffers.
class LinkTest : public WriterTest {
protected:
    void SetUp() override {
        // The base goes first: it creates the item, session and context that the next lines
        // connect.
        WriterTest::SetUp();
        chunk.item = item;
        chunk.session = session.get();
        ctx->chunk = &chunk;
        // This buffer outlives a single test, and a link sets only some of its flags, so it starts
        // out cleared.
        std::memset(to_doclink, 0, sizeof to_doclink);
    }
    // Loads the chunk for GenerateLinkFromEventData. The order of the six strings is fixed:
    // target, view, note id, popup, hint, anchor. Arguments left out are stored as null, so a
    // second call also clears what the first one set. The pointers are only borrowed from the
    // caller.
    void Link(WORD kind, const char *target, const char *view = nullptr, const char *noteId = nullptr,
              const char *popup = nullptr, const char *hint = nullptr, const char *anchor = nullptr) {
        chunk.link_kind = kind;
        const char *strings[6] = {target, view, noteId, popup, hint, anchor};
        for (int i = 0; i < 6; ++i) chunk.event_strings[i] = const_cast<char *>(strings[i]);
    }
    // Turns the item into a list of signatures that can be compared in one step. A bracket would
    // say little by its signature alone, so it is packed with the low byte of the construct it
    // opens or closes, in the same way as Begin and End do below.
    std::vector<WORD> Constructs() {
        std::vector<WORD> out;
        for (record_storage *n : Out()) {
            const bool bracket = n->signature == SIG_CD_BEGIN || n->signature == SIG_CD_END;
            out.push_back(bracket ? static_cast<WORD>(n->signature << 8 | (Word(n, 4) & 0xFF)) : n->signature);
        }
        return out;
    }

    void TearDown() override {
        // The chunk is a member and outlives this call, so the pointers to string literals are
        // dropped before the base tears down and before the chunk is destroyed.
        for (char *&text : chunk.event_strings) text = nullptr;  // borrowed, as during a link append
        WriterTest::TearDown();
    }

    TavixRTChunk chunk{nullptr, nullptr};
};

// These two must pack exactly as Constructs does, otherwise no expected bracket would match.
constexpr WORD Begin(WORD construct) { return static_cast<WORD>(SIG_CD_BEGIN << 8 | (construct & 0xFF)); }
constexpr WORD End(WORD construct) { return static_cast<WORD>(SIG_CD_END << 8 | (construct & 0xFF)); }

}  // namespace

TEST_F(LinkTest, AUrlLinkInAColouredFontIsWrappedInATextBracket) {
    char red[] = "RED";
    item->URLFont = red;  // given back before the item frees its own style texts
    ASSERT_EQ(GenerateURLFromReference("Click", 0, "https://example.com/a", 0, ctx.get()), 0);
    // A URL link has two openings, the FF7E begin record with its resource and then the V4 begin
    // record. The colour is a record of its own, so text and colour are kept together by a bracket
    // around both.
    EXPECT_EQ(Constructs(),
              (std::vector<WORD>{Begin(SIG_CD_V4HOTSPOTBEGIN), SIG_CD_HOTSPOTBEGIN_FF7E, SIG_CD_RESOURCE,
                                 SIG_CD_V4HOTSPOTBEGIN, Begin(SIG_CD_TEXT), SIG_CD_TEXT, SIG_CD_COLOR, End(SIG_CD_TEXT),
                                 SIG_CD_V4HOTSPOTEND, End(GENERATE_HOTSPOT_CONSTRUCT)}));
    auto out = Out();
    EXPECT_EQ(Word(out[2], 8), CDRESOURCE_TYPE_URL);
    EXPECT_EQ(Tail(out[2], 28), "https://example.com/a");
    EXPECT_EQ(Word(out[3], 4), HOTSPOTREC_TYPE_URL);
    EXPECT_EQ(Dword(out[3], 8), 0x1008u);
    // The address has 21 characters, and the stored length of 22 counts its terminating zero as
    // well.
    EXPECT_EQ(Word(out[3], 12), 22);
    EXPECT_EQ(out[3]->length, 21u + 19u);
    EXPECT_EQ(Tail(out[5], 8), "Click");
    EXPECT_EQ(out[6]->data[4], 0xFF);  // red
    EXPECT_EQ(W().in_link, 0u);        // cleared by the hotspot end
    SaveAndReload();
    // The array red ends with this function, while the item is freed later in the teardown, so the
    // item must not keep pointing at it.
    item->URLFont = ConstBlueUnderline;
}

// The note id is given but the view is missing, and then neither is used: only the replica id
// reaches the link, the remaining ids are zero, and the anchor is dropped.
TEST_F(LinkTest, ADoclinkWithoutAViewHasZeroUnidsAndNoAnchor) {
    Link(3, "85257A1B00112233", nullptr, "0123456789ABCDEF0123456789ABCDEF", "See it", "*none*Server", "part2");
    ASSERT_EQ(GenerateLinkFromEventData("Report", 6, ctx.get()), 0);
    EXPECT_EQ(Constructs(),
              (std::vector<WORD>{Begin(SIG_CD_V4HOTSPOTBEGIN), SIG_CD_HOTSPOTBEGIN_FF7E, SIG_CD_RESOURCE,
                                 SIG_CD_V4HOTSPOTBEGIN, Begin(SIG_CD_LINKEXPORT2), SIG_CD_LINKEXPORT2,
                                 End(SIG_CD_LINKEXPORT2), SIG_CD_TEXT, SIG_CD_V4HOTSPOTEND,
                                 End(GENERATE_HOTSPOT_CONSTRUCT)}));
    const record_storage *link = Out()[5];
    NOTELINK notelink;
    std::memcpy(&notelink, link->data + 4, sizeof notelink);
    // The first eight digits of the replica id go to Innards[1], the last eight to Innards[0].
    EXPECT_EQ(notelink.File.Innards[1], 0x85257A1Bu);
    EXPECT_EQ(notelink.File.Innards[0], 0x00112233u);
    // OR-ing the three parts gives zero only if each of them is zero, so one check covers view and
    // note.
    EXPECT_EQ(notelink.View.File.Innards[0] | notelink.View.Note.Innards[1] | notelink.Note.File.Innards[1], 0u);
    // The strings start at offset 44. "See it" with its zero takes 7 bytes and the empty hint 1,
    // which makes 52, or 46 + 6.
    EXPECT_EQ(link->length, 46u + 6u);  // popup and an empty hint: no anchor
    EXPECT_EQ(Tail(link, 44), std::string("See it\0\0", 8));
    // Only the first of the three flags is set; with a view and a note id given, the next test
    // finds "YYY".
    EXPECT_EQ(std::string(to_doclink, 3), std::string("Y\0\0", 3));
    // The server hint was "*none*Server", yet an empty hint is what remains.
    EXPECT_STREQ(to_hint, "");
    EXPECT_STREQ(to_anchor, "");
    EXPECT_EQ(session->priv->to_replica_id.Innards[1], 0x85257A1Bu);
    const record_storage *resource = Out()[2];
    EXPECT_EQ(Word(resource, 8), CDRESOURCE_TYPE_NOTELINK);
    EXPECT_EQ(resource->length, 68u + 6u);
    SaveAndReload();
}

TEST_F(LinkTest, ADoclinkToADocumentCarriesAllThreeIdsAndItsAnchor) {
    Link(1, "85257A1B00112233", "00000000111111112222222233333333", "AAAAAAAABBBBBBBBCCCCCCCCDDDDDDDD", "",
         "Hub/Org", "top");
    // Without a label there is no hotspot around the link, just the link record in its own
    // bracket.
    ASSERT_EQ(GenerateLinkFromEventData(nullptr, 0, ctx.get()), 0);
    EXPECT_EQ(Constructs(), (std::vector<WORD>{Begin(SIG_CD_LINKEXPORT2), SIG_CD_LINKEXPORT2, End(SIG_CD_LINKEXPORT2)}));
    const record_storage *link = Out()[1];
    NOTELINK notelink;
    std::memcpy(&notelink, link->data + 4, sizeof notelink);
    EXPECT_EQ(notelink.View.File.Innards[1], 0u);
    // The view id is split from left to right: group one to File.Innards[1], group two to
    // File.Innards[0], group three to Note.Innards[1], and group four to Note.Innards[0].
    EXPECT_EQ(notelink.View.File.Innards[0], 0x11111111u);
    EXPECT_EQ(notelink.View.Note.Innards[1], 0x22222222u);
    EXPECT_EQ(notelink.Note.Note.Innards[0], 0xDDDDDDDDu);
    // The empty popup is replaced by a standard text of 21 characters. With their zero bytes the
    // three strings take 22 + 8 + 4 = 34 bytes.
    EXPECT_EQ(Tail(link, 44), std::string("Click here to view...\0Hub/Org\0top\0", 34));
    EXPECT_EQ(link->length, 46u + 21 + 7 + 3 + 1);
    EXPECT_EQ(std::string(to_doclink, 3), "YYY");
    EXPECT_EQ(ctx->p2, 21u);  // lengths taken from the texts are stored back
    SaveAndReload();
}

TEST_F(LinkTest, TargetsDecideBetweenUrlAndNoteLinks) {
    Link(3, "");
    // An empty target and one too short for an id are both refused, but with different statuses,
    // 1028 and 257.
    EXPECT_EQ(GenerateLinkFromEventData("x", 1, ctx.get()), 1028);
    Link(3, "short");
    EXPECT_EQ(GenerateLinkFromEventData(nullptr, 0, ctx.get()), 257);
    Link(3, "www.example.com/page");
    ASSERT_EQ(GenerateLinkFromEventData("Site", 4, ctx.get()), 0);
    EXPECT_EQ(chunk.link_kind, 4);
    // Index 2 counts from the start of the item, so this also depends on the two refused calls
    // having written nothing.
    EXPECT_EQ(Tail(Out()[2], 28), "www.example.com/page");
    EXPECT_EQ(Out().back()->signature, SIG_CD_END);
    SaveAndReload();
}

TEST_F(LinkTest, PopupsTakeTheirTypeAndStyleFromTheProperties) {
    // The label comes first and the hidden text second; the hidden text goes into the begin
    // record, the label into a text record after it.
    ASSERT_EQ(GeneratePopupFromReference("Hover", "Hidden text", "Hotspot=mouseover Style=HIGHLIGHT", ctx.get()), 0);
    auto out = Out();
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[1]->signature, SIG_CD_HOTSPOTBEGIN);
    EXPECT_EQ(Word(out[1], 4), HOTSPOTREC_TYPE_MOUSEOVER_POPUP);
    // HIGHLIGHT adds the bit 0x100000 to the usual 0x0C; Style=None below leaves 0x0C, or 12,
    // alone.
    EXPECT_EQ(Dword(out[1], 8), 0x10000Cu);
    EXPECT_EQ(Tail(out[1], 16), std::string("Hidden text\0", 12));
    EXPECT_EQ(Tail(out[2], 8), "Hover");
    ASSERT_EQ(GeneratePopupBeginFromReference("x", "p", "Style=None", ctx.get(), 1), 0);
    // Only the opening bracket and the begin record are added to the five from before. The caller
    // writes the content and has to close the hotspot itself.
    EXPECT_EQ(Out().size(), 7u);
    // Without a Hotspot property the type is the plain popup.
    EXPECT_EQ(Word(Out()[6], 4), HOTSPOTREC_TYPE_POPUP);
    EXPECT_EQ(Dword(Out()[6], 8), 12u);
    // Closes the popup opened above, so that the brackets are balanced when the item is saved.
    ASSERT_EQ(GenerateLinkEnd(ctx.get(), GENERATE_HOTSPOT_CONSTRUCT), 0);
    SaveAndReload();
}

TEST_F(LinkTest, ImageMapAreasOpenAMapOrJoinTheOneThatFollows) {
    // Before the test gives the context a node to work from, the call is refused with 1028.
    EXPECT_EQ(GenerateImageHotspot("rect", "0,0,10,10", "https://a", nullptr, nullptr, 1, 1, "", ctx.get()), 1028);

    // The picture the areas belong to, followed by a map with one area.
    RecordBuilder source;
    source.Paragraph();
    CDMAPELEMENT map{};
    // The map claims two rectangles although only one area follows. A count of 3 later shows that
    // the stored number was raised by one, not counted afresh from the areas.
    map.RectCount = 2;
    map.DefaultCount = map.CircleCount = map.PolygonCount = 1;
    CDAREAELEMENT area{};
    area.Shape = 1;
    source.Begin(SIG_CD_MAPELEMENT, 1).Add(SIG_CD_MAPELEMENT, map).Begin(SIG_CD_AREAELEMENT, 1);
    source.Add(SIG_CD_AREAELEMENT, area).End(SIG_CD_AREAELEMENT, 1).End(SIG_CD_MAPELEMENT, 1);
    AppendValues(source.Items());
    // Seven nodes: 0 is the paragraph, 1 and 2 open the map, 3 to 5 are the area, and 6 closes the
    // map. The three cases below differ only in which node they start from.
    std::vector<record_storage *> in = Nodes(Load());

    ctx->node = in[6];  // the END of a map: the area joins that map
    ASSERT_EQ(GenerateImageHotspot("Rectangle", "1,2,3,4", "https://a", "area1", "_blank", 1, 1, "", ctx.get()), 0);
    // Each optional argument gives a record: the name "area1" the IDNAME, the address the
    // RESOURCE, and "_blank" the TARGET. No map record is written here.
    EXPECT_EQ(Constructs(), (std::vector<WORD>{Begin(SIG_CD_AREAELEMENT), SIG_CD_AREAELEMENT, SIG_CD_IDNAME,
                                               SIG_CD_RESOURCE, SIG_CD_TARGET, End(SIG_CD_AREAELEMENT)}));
    const record_storage *areaOut = Out()[1];
    EXPECT_EQ(Word(areaOut, 8), 1);
    // Four coordinates of four bytes each follow the 32-byte fixed part.
    EXPECT_EQ(areaOut->length, 32u + 16u);
    EXPECT_EQ(Tail(Out()[4], 12), std::string("_blank\0", 7));

    ctx->node = in[0];  // the paragraph: the map after it is replayed with one more rectangle
    const size_t before = Out().size();
    ASSERT_EQ(GenerateImageHotspot("RECT", "5,5,6,6", "https://b", nullptr, nullptr, 1, 1, "TabIndex=3", ctx.get()), 0);
    auto out = Out();
    EXPECT_EQ(out[before]->signature, SIG_CD_BEGIN);
    EXPECT_EQ(out[before + 1]->signature, SIG_CD_MAPELEMENT);
    // Two rectangles from the source map plus the new one.
    EXPECT_EQ(Word(out[before + 1], 12), 3);
    EXPECT_EQ(out.back()->signature, SIG_CD_END);
    EXPECT_EQ(Word(out.back(), 4), SIG_CD_AREAELEMENT);  // the walk copies the map's own END

    ctx->node = in[4];  // no map at or after the node: a new one
    const size_t start = Out().size();
    ASSERT_EQ(GenerateImageHotspot("DEFAULT", "1,1,1,1", "https://c", nullptr, nullptr, 1, 1, "", ctx.get()), 0);
    out = Out();
    // Guards the indexes used next: opening bracket and map, then opening bracket and area.
    ASSERT_GE(out.size(), start + 5);
    EXPECT_EQ(Word(out[start + 1], 10), 2);  // default counted twice, the others once
    EXPECT_EQ(Word(out[start + 1], 12), 1);
    EXPECT_EQ(Word(out[start + 3], 8), 4);
    EXPECT_EQ(out[start + 3]->length, 32u);  // a default area has no coordinates
    // A map created by the generator is also closed by it, because this call passes 1 as its
    // second number.
    EXPECT_EQ(Word(out.back(), 4), SIG_CD_MAPELEMENT);

    // Without a URL, the click formula the operation compiled, once more for JavaScript.
    session->priv->hotspot_code_kind = 1;
    // The code is copied without a terminator, so text_length alone says where it ends.
    std::memcpy(session->text_buffer, "ZVF1", 4);
    session->text_length = 4;
    const size_t events = Out().size();
    // This call passes 0 as its second number, which leaves the new map open for further areas.
    ASSERT_EQ(GenerateImageHotspot("circle", "5,5,2", nullptr, nullptr, nullptr, 1, 0, "CommonJavaScript=yes",
                                   ctx.get()),
              0);
    out = Out();
    // Bracket, map, bracket, area, two events and the area's closing bracket make seven; the
    // events are therefore at events + 4 and events + 5.
    ASSERT_EQ(out.size(), events + 7);
    EXPECT_EQ(out[events + 4]->signature, SIG_CD_EVENT);
    EXPECT_EQ(Word(out[events + 4], 8), 1);
    EXPECT_EQ(Word(out[events + 4], 10), 1);
    EXPECT_EQ(Tail(out[events + 4], 32), "ZVF1");
    EXPECT_EQ(out[events + 5]->signature, SIG_CD_EVENT_FF66);
    EXPECT_EQ(Word(out.back(), 4), SIG_CD_AREAELEMENT);  // not closed
    SaveAndReload();
}

TEST_F(LinkTest, LinkTextComesFromAnAttachedImportAtATextNode) {
    // Static, because the hooks are plain functions and their lambdas cannot capture a local;
    // cleared so that a repeated run starts empty.
    static std::vector<WORD> taken;
    taken.clear();
    gHtmlImportHooks.copy_record = [](html_import_context *, const void *, WORD signature, DWORD) -> STATUS {
        taken.push_back(signature);
        return 0;
    };
    gHtmlImportHooks.current_is_text = [](html_import_context *) { return 1; };
    gHtmlImportHooks.import_text = [](chunk_context *, html_import_context *) -> STATUS {
        // A marker that is only there to show at which point of the sequence the text was asked
        // for.
        taken.push_back(0x1234);
        return 0;
    };
    // Any non-null pointer will do as the import, since the hooks set above do not look at it.
    W().import = reinterpret_cast<html_import_context *>(this);
    session->priv->link_attributes = const_cast<char *>("HTMLClass=ext");
    ASSERT_EQ(GenerateURLFromReference("ignored", 0, "http://x", 0, ctx.get()), 0);
    session->priv->link_attributes = nullptr;
    // The link's records go through the copy hook, and the label passed in is replaced by the
    // imported text. The class from link_attributes becomes the IDNAME behind the text and before
    // the hotspot end.
    EXPECT_EQ(taken, (std::vector<WORD>{SIG_CD_BEGIN, SIG_CD_HOTSPOTBEGIN_FF7E, SIG_CD_RESOURCE, SIG_CD_V4HOTSPOTBEGIN,
                                        0x1234, SIG_CD_IDNAME, SIG_CD_V4HOTSPOTEND, SIG_CD_END}));
}

TEST_F(LinkTest, HypertextLinksPointAtNotesOfTheLinkDatabase) {
    NOTEHANDLE target = 0;
    ASSERT_EQ(NSFNoteCreate(db, &target), 0);
    ASSERT_EQ(NSFItemSetText(target, "Subject", "Target", 6), 0);
    // A new note has no id until it is stored, so the update has to come before the id and the
    // originator id are read.
    ASSERT_EQ(NSFNoteUpdate(target, 0), 0);
    NOTEID id = 0;
    NSFNoteGetInfo(target, _NOTE_ID, &id);
    ORIGINATORID oid{};
    NSFNoteGetInfo(target, _NOTE_OID, &oid);
    NSFNoteClose(target);
    session->priv->lm_link_db = db;
    // A value the database would not supply, so that finding it in the link shows that the replica
    // id is taken from this field.
    session->priv->lm_link_replica.ID.Innards[0] = 0x1234;
    // Fills the placeholder $3 in the properties below, so "WikiLink$3" becomes "WikiLinkBlue".
    ctx->str2 = "Blue";

    ASSERT_EQ(GenerateHyperlinksFromNoteID("Target", "", id, "Anchor=sec1 Class=WikiLink$3 Title=$1", ctx.get()), 0);
    EXPECT_EQ(Constructs(),
              (std::vector<WORD>{Begin(SIG_CD_V4HOTSPOTBEGIN), SIG_CD_HOTSPOTBEGIN_FF7E, SIG_CD_RESOURCE,
                                 SIG_CD_V4HOTSPOTBEGIN, SIG_CD_LINKEXPORT2, SIG_CD_TEXT, SIG_CD_IDNAME,
                                 SIG_CD_V4HOTSPOTEND, End(GENERATE_HOTSPOT_CONSTRUCT)}));
    NOTELINK link;
    std::memcpy(&link, Out()[4]->data + 4, sizeof link);
    EXPECT_EQ(link.File.Innards[0], 0x1234u);
    // An originator id begins with the same 16 bytes, File and Note, as a universal note id, so
    // the two can be compared over the shorter length.
    EXPECT_EQ(std::memcmp(&link.Note, &oid, sizeof link.Note), 0);
    // Popup, an empty hint and the anchor, each ended by a zero: 7 + 1 + 5 = 13 bytes.
    EXPECT_EQ(Tail(Out()[4], 44), std::string("Target\0\0sec1\0", 13));
    // Class and title stand directly behind each other; the class length of 12 checked next is
    // what separates them.
    EXPECT_EQ(Tail(Out()[6], 26), "WikiLinkBlueTarget");
    EXPECT_EQ(Word(Out()[6], 6), 12);

    const size_t before = Out().size();
    ASSERT_EQ(GenerateHyperlinksFromNoteID("word", "Title", id, nullptr, ctx.get()), 0);
    EXPECT_EQ(Out().size(), before + 4);
    // An id for which the database holds no note gives an error status.
    EXPECT_EQ(GenerateHyperlinksFromNoteID("word", "", 0x7FFF0, nullptr, ctx.get()) != 0, true);

    ASSERT_EQ(GenerateHyperlinksFromReference("SELECT @All", nullptr, nullptr, ctx.get()), 0);
    EXPECT_EQ(Out().back()->signature, SIG_CD_V4HOTSPOTEND);
    SaveAndReload();
}

TEST_F(LinkTest, SectionsOpenWithTheirParagraphHotspotAndBar) {
    session->priv->call_options = "BorderStyle=#9 Expanded=yes ExpandReading=Auto-Collapse";
    FONTID font = FONT_MAKE(FONT_FACE_SERIF, FONT_ATTRIB_BOLD, 0, 12);
    ASSERT_EQ(GenerateSectionBegin(ctx.get(), "Details", &font, 0x00336699), 0);
    // Only the beginning of a section is written: the outer bracket and the hotspot stay open for
    // its content. The paragraph style is defined once and referred to twice, before the title and
    // again for the first paragraph inside.
    EXPECT_EQ(Constructs(),
              (std::vector<WORD>{SIG_CD_PARAGRAPH, SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_TEXT,
                                 Begin(SIG_CD_V4HOTSPOTBEGIN), SIG_CD_V4HOTSPOTBEGIN, Begin(SIG_CD_BAR), SIG_CD_BAR,
                                 SIG_CD_COLOR, SIG_CD_DATAFLAGS, End(SIG_CD_BAR), SIG_CD_TEXT, SIG_CD_PARAGRAPH,
                                 SIG_CD_PABREFERENCE}));
    auto out = Out();
    const WORD id = Word(out[1], 4);
    // Both references must carry the id stored in the definition, or the paragraphs would take
    // another style.
    EXPECT_EQ(Word(out[2], 2), id);
    EXPECT_EQ(Word(out[13], 2), id);
    EXPECT_EQ(Word(out[5], 4), 12);
    const DWORD flags = Dword(out[7], 4);
    // The border style has three bits starting at bit 28. The 9 asked for does not fit and is
    // stored as 7, the largest value the field can hold.
    EXPECT_EQ(flags >> 28 & 7, 7u);
    // The mask removes the style's bits, so the remaining flags can be compared as a whole.
    EXPECT_EQ(flags & 0x0FFFFFFF, 0x04000000u | 0x2 | 0x100);
    EXPECT_EQ(Dword(out[7], 8), font);
    // The 14-byte fixed part plus "Details" and its terminating zero.
    EXPECT_EQ(Word(out[7], 2), 14 + 8);
    EXPECT_EQ(Tail(out[7], 14), std::string("Details\0", 8));
    EXPECT_EQ(Dword(out[8], 4), 0x00336699u);
    EXPECT_EQ(Dword(out[9], 12), 2u);
    EXPECT_EQ(Word(out[9], 4), 0x80);
    SaveAndReload();

    // A second section gets a definition id of its own.
    ASSERT_EQ(GenerateSectionBegin(ctx.get(), nullptr, nullptr, 0), 0);
    // The first section wrote 14 records, so index 15 is the second one's style definition. Title
    // and font may be null.
    EXPECT_NE(Word(Out()[15], 4), id);
}
