// Item copies between notes and within one, the image copy, CD files appended into a
// running operation, image attachments as an image list, and doclinks by number.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "scan_fixture.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/chunk/item_copy.h"
#include "toolkit/chunk/notelink_lookup.h"
#include "toolkit/chunk/stored_scan.h"
#include "toolkit/encode/base64.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/pool.h"

using namespace scantest;

namespace {

using Names = std::vector<std::string>;
using zvtest::MakeNoteLink;

// Uses three consecutive numbers from one seed, so links made from seeds 10 and 20 have no number
// in common and a mixed-up entry shows up in a byte comparison.
NOTELINK Link(DWORD seed) { return MakeNoteLink(seed, seed + 1, seed + 2); }

// Fixture for the copy tests. Expected records are built with the same builder as the source, and
// the helpers turn notes into plain strings and name lists that can be compared directly.
class Copies : public ScanTest {
protected:
    // A resource that points to a note: by link number, or with its NOTELINK.
    void NoteResource(RecordBuilder &b, const std::string &anchor, WORD index, const NOTELINK *link = nullptr,
                      const std::string &pad = "") {
        // Zeroed, so both hint lengths stay 0 and the tail starts directly with the link number or
        // the NOTELINK, with no hint text before it.
        CDRESOURCE r{};
        r.Flags = link ? CDRESOURCE_FLAGS_NOTELINKINLINE : 0;
        r.Type = CDRESOURCE_TYPE_NOTELINK;
        // Counts the anchor text alone: neither the two bytes of the number (or the NOTELINK)
        // before it nor the pad after it is included.
        r.Length1 = static_cast<WORD>(anchor.size());
        std::string tail;
        // The inline form carries the whole NOTELINK. The other form carries a two-byte number,
        // low byte first, that is looked up in the note's link list.
        if (link) tail.assign(reinterpret_cast<const char *>(link), sizeof *link);
        else tail = {static_cast<char>(index), static_cast<char>(index >> 8)};
        tail += anchor + pad;
        b.Add(SIG_CD_RESOURCE, r, tail);
    }
    // Takes the names by value, so the caller's list keeps its order. Meant for results where the
    // order of the attachments is not part of the check.
    std::vector<std::string> Sorted(std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return names;
    }
    // The buffer comes back owned by the caller and is released here with delete[]. A null buffer
    // is read as empty text, and a failed call is reported but does not stop the test.
    std::string AllText(NOTEHANDLE n, const char *field) {
        char *buffer = nullptr;
        DWORD size = 0;
        EXPECT_EQ(RetrieveAllText(n, field, &buffer, &size, 1, 0, 0, 0), NOERROR);
        std::string text = buffer ? buffer : "";
        delete[] buffer;
        return text;
    }
};

// Source and target both use face 5, for different fonts, and the target already shows an
// attachment of its own. The copy therefore has to renumber faces, resolve link numbers, bring the
// shown files along and clear away what only the old body needed.
TEST_F(Copies, ACopyBetweenNotesCarriesFacesLinksAndAttachments) {
    NOTEHANDLE source = note;
    AppendValue("$Fonts", zvtest::FontTableValue({zvtest::Face(5, 0x20, "Verdana")}), source);
    AppendValue("$Links", zvtest::NoteLinkListValue({Link(10), Link(20)}), source);
    Attach("report.pdf", "report bytes", source);
    AttachOle("EXT0001", source);
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("hello", FONT_MAKE(5, 0, 0, 10)).Text("plain");
    b.Link(1, "comment", "hint");
    b.Link(7, "dangling");  // beyond the link list: copied as it is
    NoteResource(b, "top", 0);
    FileHotspot(b, "report.pdf");
    OleObject(b, "EXT0001");
    FileHotspot(b, "lost.txt");  // shown, but not attached: passed over
    // The small limit cuts the source field into several items, while the expected body below is
    // stored with the large one. The comparison thus also covers joining the pieces.
    Append("Body", b, 200, source);

    NOTEHANDLE target = NewNote();
    // Face 5 is taken by Georgia here, so Verdana cannot keep its number. Copying the runs
    // unchanged would show "hello" in the wrong font.
    AppendValue("$Fonts", zvtest::FontTableValue({zvtest::Face(5, 0x10, "Georgia")}), target);
    Attach("old.txt", "old", target);
    // The old body does not show this file, so it has to survive the replacement, unlike old.txt.
    Attach("unrelated.txt", "u", target);
    RecordBuilder old;
    old.PabDefinition(1).PabReference(1).Text("The old body shows an attachment that goes with it.");
    FileHotspot(old, "old.txt");
    Append("Body", old, 65406, target);

    ASSERT_EQ(CopyRTItem(Item("Body", source), Item("Body", target), 0), NOERROR);

    const NOTELINK first = Link(10);
    RecordBuilder expected;
    // Verdana is added to the target's table behind Georgia (5) and becomes face 6. The run is
    // rewritten to match, and the run without an explicit font stays as it is.
    expected.PabDefinition(1).PabReference(1).Text("hello", FONT_MAKE(6, 0, 0, 10)).Text("plain");
    CDLINKEXPORT2 link{};
    // Link numbers count from 0, so number 1 is the second entry, Link(20). The target has no
    // "$Links" item, so the link itself must travel inside the record.
    link.NoteLink = Link(20);
    // The length is given because the literal holds zeros: 8 bytes for "comment", 5 for "hint" and
    // 1 for an empty anchor make 14.
    expected.Add(SIG_CD_LINKEXPORT2, link, std::string("comment\0hint\0\0", 14));
    expected.Link(7, "dangling");
    // Number 0 is replaced by the NOTELINK of the first entry. The three-letter anchor gets one
    // zero byte behind it, as its odd length needs filling up to an even record.
    NoteResource(expected, "top", 0, &first, std::string(1, '\0'));
    FileHotspot(expected, "report.pdf");
    OleObject(expected, "EXT0001");
    FileHotspot(expected, "lost.txt");
    NOTEHANDLE reference = NewNote();
    Append("Body", expected, 65406, reference);
    EXPECT_EQ(Decoded("Body", target), Decoded("Body", reference));
    // The result has report.pdf and EXT0001 from the source and lacks old.txt, which went with the
    // old body. The hotspot for lost.txt is still copied, but no attachment is made up for it.
    EXPECT_EQ(Sorted(Attachments(target)), Names({"EXT0001", "report.pdf", "unrelated.txt"}));
    // Compared unsorted: the source keeps its attachments in the order they were added, so the
    // copy neither moves nor rewrites them.
    EXPECT_EQ(Attachments(source), Names({"report.pdf", "EXT0001"}));
}

// Into an item whose note is never saved (an export's working note) the attached files and
// OLE objects the records show come as the source's own items, naming the source's
// objects: nothing is written into the database. That works within one database only: a
// target in another one gets no copy, and nothing is written there either.
TEST_F(Copies, ACopyIntoANoteNeverSavedSharesTheObjectsItShows) {
    Attach("report.pdf", "report bytes");
    AttachOle("EXT0001");
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("shown");
    FileHotspot(b, "report.pdf");
    OleObject(b, "EXT0001");
    FileHotspot(b, "lost.txt");  // shown, but not attached: left to the render
    Append("Body", b);
    // The object ids of a note's attachments, in order.
    auto objects = [](NOTEHANDLE n) {
        std::vector<DWORD> ids;
        BLOCKID id{}, value{};
        // Each value starts with its two-byte data type, so the FILEOBJECT is read from offset 2.
        // The value is unlocked before the next lookup.
        for (STATUS s = NSFItemInfo(n, ITEM_NAME_ATTACHMENT, 5, &id, nullptr, &value, nullptr); s == NOERROR;
             s = NSFItemInfoNext(n, id, ITEM_NAME_ATTACHMENT, 5, &id, nullptr, &value, nullptr)) {
            FILEOBJECT object;
            ZVPFileObjectRead(static_cast<BYTE *>(OSLockObject(value.pool)) + value.block + 2, &object);
            OSUnlockObject(value.pool);
            ids.push_back(object.RRV);
        }
        return ids;
    };
    // Reads the database file together with its "-wal" companion, because a fresh write may sit in
    // that log while the main file is still unchanged.
    auto stored = [this](const char *name) {
        return zvtest::ReadFile(env.path(name)) + "|" + zvtest::ReadFile(env.path(std::string(name) + "-wal"));
    };
    // Taken after the source is complete and before the target note exists, so creating the target
    // is covered by the comparison as well.
    const std::string before = stored("scan.nsf");

    NOTEHANDLE target = NewNote();
    TavixRTItem *into = Item("Body", target);
    // Has to be set before the copy: this mark selects sharing instead of writing new objects.
    into->priv->never_saved = 1;
    ASSERT_EQ(CopyRTItem(Item("Body"), into, 0), NOERROR);
    EXPECT_EQ(Attachments(target), Names({"report.pdf", "EXT0001"}));
    // Equal ids in equal order prove that the target's items name the very objects of the source.
    // Matching file names alone would also fit fresh copies.
    EXPECT_EQ(objects(target), objects(note));
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not the contents
    // of two databases.
    EXPECT_TRUE(stored("scan.nsf") == before) << "the database changed";
    const std::string extracted = env.path("extracted");
    BLOCKID item{};
    ASSERT_EQ(NSFItemInfo(target, ITEM_NAME_ATTACHMENT, 5, &item, nullptr, nullptr, nullptr), NOERROR);
    // The first attachment found is report.pdf, as the list above showed. Extracting it through
    // the target proves the shared object can be read from there.
    ASSERT_EQ(NSFNoteExtractFile(target, item, extracted.c_str(), nullptr), NOERROR);
    EXPECT_EQ(zvtest::ReadFile(extracted), "report bytes");

    ASSERT_EQ(NSFDbCreate("other.nsf"), NOERROR);
    DBHANDLE other = 0;
    ASSERT_EQ(NSFDbOpen("other.nsf", &other), NOERROR);
    NOTEHANDLE elsewhere = 0;
    ASSERT_EQ(NSFNoteCreate(other, &elsewhere), NOERROR);
    // Read after the note was created, so only what the copy does can make a difference.
    const std::string otherBefore = stored("other.nsf");
    TavixRTItem *there = Item("Body", elsewhere);
    // Item is given just a field name and a note here, so the handle of the second database is set
    // by hand. It is what tells this target apart from one in the source's database.
    there->db_handle = other;
    there->priv->never_saved = 1;
    // The refusal covers the whole copy: neither an attachment nor a "Body" item may be left on
    // the target, since its records would show objects that cannot be reached from there.
    EXPECT_EQ(CopyRTItem(Item("Body"), there, 0), ERR_INVALID_OBJECT);
    EXPECT_TRUE(Attachments(elsewhere).empty());
    EXPECT_FALSE(NSFItemIsPresent(elsewhere, "Body", 4));
    EXPECT_TRUE(stored("other.nsf") == otherBefore) << "the other database changed";
    NSFNoteClose(elsewhere);
    NSFDbClose(other);
}

// A shared object is only looked up by its name, so a name that may not be attached again
// as an object's own (a path in it) is shared all the same; attached again it is passed
// over, as before.
TEST_F(Copies, AnObjectWhoseNameIsAPathIsSharedButNotAttachedAgain) {
    Attach("../reports/q1.txt", "q1 bytes");
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("shown");
    FileHotspot(b, "../reports/q1.txt");
    Append("Body", b);
    NOTEHANDLE shared = NewNote();
    TavixRTItem *into = Item("Body", shared);
    // This mark is the one difference between the two copies in this test; the second target below
    // goes without it.
    into->priv->never_saved = 1;
    ASSERT_EQ(CopyRTItem(Item("Body"), into, 0), NOERROR);
    EXPECT_EQ(Attachments(shared), Names({"../reports/q1.txt"}));

    NOTEHANDLE saved = NewNote();
    // Passing over the attachment is not an error: the copy still succeeds, so a caller cannot
    // tell from the status that a file was left behind.
    ASSERT_EQ(CopyRTItem(Item("Body"), Item("Body", saved), 0), NOERROR);
    EXPECT_TRUE(Attachments(saved).empty());
}

// Within one note the font table and the attachments already fit, so renumbering or attaching
// again would do harm. Only the numbered link changes form.
TEST_F(Copies, ACopyWithinANoteOnlyMakesLinksSelfContained) {
    AppendValue("$Links", zvtest::NoteLinkListValue({Link(10)}));
    Attach("report.pdf", "r");
    RecordBuilder b;
    b.Text("x", FONT_MAKE(7, 0, 0, 10)).Link(0, "c");
    FileHotspot(b, "report.pdf");
    Append("Body", b);
    ASSERT_EQ(CopyRTItem(Item("Body"), Item("Copy"), 1), NOERROR);
    const std::string copied = Decoded("Copy");
    EXPECT_NE(copied.find("LINKEXPORT2"), std::string::npos) << copied;
    // Face 7 is kept even though the test gives the note no font table, which shows that faces are
    // not mapped in this mode.
    EXPECT_NE(copied.find("face7"), std::string::npos) << copied;
    EXPECT_EQ(Attachments(), Names({"report.pdf"}));

    // A copy of the field onto itself keeps the attachments it shows.
    ASSERT_EQ(CopyRTItem(Item("Body"), Item("Body"), 1), NOERROR);
    EXPECT_EQ(Attachments(), Names({"report.pdf"}));
    // The run "x" is followed by the file name the hotspot shows. Source and target are the same
    // field here, so a copy that appended instead of replacing would give this text twice.
    EXPECT_EQ(AllText(note, "Body"), "xreport.pdf");
}

TEST_F(Copies, WhatTheSourceLacksOrCannotGiveDecidesTheTarget) {
    RecordBuilder theirs;
    theirs.Text("theirs");
    NOTEHANDLE target = NewNote();
    Append("Body", theirs, 65406, target);

    // Split source items are copied in order into one field.
    RecordBuilder many;
    for (int i = 0; i < 40; ++i) many.Text("run " + std::to_string(i)).Paragraph();
    // A limit of 100 spreads the 40 runs over many items, so pieces taken out of order or left out
    // would change the text.
    Append("Body", many, 100);
    const std::string text = AllText(note, "Body");
    ASSERT_EQ(CopyRTItem(Item("Body"), Item("Body", target), 0), NOERROR);
    EXPECT_EQ(AllText(target, "Body"), text);

    // A damaged source or one that is not rich text leaves the target as it was.
    Bytes damaged = {0x85, 0xFF, 0x40, 0x00, 1, 0, 0, 10};
    AppendRaw("Damaged", damaged);
    EXPECT_EQ(CopyRTItem(Item("Damaged"), Item("Body", target), 0), ERR_BAD_VALUE);
    AppendText("Plain", "text");
    TavixRTItem *plain = Item("Plain");
    // The refusal is reported twice: as the status and, in more detail, in last_error of the
    // source item, not of the target.
    EXPECT_EQ(CopyRTItem(plain, Item("Body", target), 0), 257);
    EXPECT_EQ(plain->last_error, 20026);
    // Checked after both refusals: the old target may be dropped only once the source has proved
    // readable, or a bad source would cost the target its content.
    EXPECT_EQ(AllText(target, "Body"), text);

    // A source without the item takes the target's away.
    ASSERT_EQ(CopyRTItem(Item("Missing"), Item("Body", target), 0), NOERROR);
    EXPECT_FALSE(NSFItemIsPresent(target, "Body", 4));
}

// ---- The image copy ----

class ImageCopies : public Copies {
protected:
    // The base set-up comes first, since Append needs the note it prepares.
    void SetUp() override {
        Copies::SetUp();
        RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text("intro");
        b.Image(zvtest::TinyGif(), 1, 1);  // BEGIN, graphic, image header, segment, END
        b.Text("outro");
        Append("Body", b);
    }
    // Parses the field into a record list and keeps the signatures by value, so nothing returned
    // points into the body once it is released. Passing null to GetNextCDRecord starts at the
    // first record.
    std::vector<WORD> Signatures(NOTEHANDLE n, const char *field) {
        std::vector<WORD> out;
        TavixRTItem *item = Item(field, n);
        body_context *body = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, 0, nullptr);
        for (record_storage *r = GetNextCDRecord(body, nullptr); r; r = GetNextCDRecord(body, r))
            out.push_back(r->signature);
        // The contents of the body are released before the body itself, which holds the pointers
        // to them.
        CleanupBodyContext(session.get(), body);
        TavixDeallocatePtr(session.get(), body);
        return out;
    }
};

TEST_F(ImageCopies, EveryImageBecomesAParagraphOfItsOwn) {
    NOTEHANDLE target = NewNote();
    int listed = 0;
    // Without a list the text around the images is kept, and the counter stays 0 even though an
    // image was handled.
    ASSERT_EQ(CopyRTImages(Item("Body"), Item("Body", target), 0, &listed, nullptr), NOERROR);
    EXPECT_EQ(listed, 0);
    // The new PARAGRAPH and PABREFERENCE go inside the BEGIN/END pair, right before the graphic,
    // and a TEXT follows the last segment. The pair therefore still encloses the whole image.
    const std::vector<WORD> expected = {SIG_CD_PABDEFINITION, SIG_CD_PABREFERENCE, SIG_CD_TEXT, SIG_CD_BEGIN,
                                        SIG_CD_PARAGRAPH,     SIG_CD_PABREFERENCE, SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER,
                                        SIG_CD_IMAGESEGMENT,  SIG_CD_TEXT,         SIG_CD_END,   SIG_CD_TEXT};
    EXPECT_EQ(Signatures(target, "Body"), expected);
}

TEST_F(ImageCopies, WithAListOnlyTheImagesStayAndEachIsListed) {
    NOTEHANDLE target = NewNote();
    // One image of the caller's: its Base64 data from the 16th character of its text.
    const std::string gif(zvtest::TinyGif().begin(), zvtest::TinyGif().end());
    // One byte more than the computed length leaves room for a terminator. The string is then cut
    // to the length the generator returns.
    std::string base64(Base64StreamLengthFromBuffer(zvtest::TinyGif().data(), DWORD(gif.size()), 0, 0) + 1, '\0');
    base64.resize(GenerateBase64StreamFromBuffer(nullptr, base64.data(), zvtest::TinyGif().data(), DWORD(gif.size()),
                                                 nullptr, 0, 0));
    // The prefix is 15 characters long, so the Base64 data starts at index 15, the position the
    // copy reads it from.
    const std::string data = "data:image/gif;" + base64;
    // Allocated on the heap because the entry becomes the head of the list that FreeImageList
    // releases at the end; an entry on the stack would break that.
    auto *mine = new _Image_Offset_Info{};
    mine->data = new char[data.size() + 1];
    std::copy(data.c_str(), data.c_str() + data.size() + 1, mine->data);
    _Image_Offset_Info *list = mine;
    int listed = 0;
    ASSERT_EQ(CopyRTImages(Item("Body"), Item("Body", target), 0, &listed, &list), NOERROR);
    EXPECT_EQ(listed, 1);
    // The caller's image comes first, then a paragraph break and the image of the field. "intro",
    // "outro" and the BEGIN/END pair are gone.
    const std::vector<WORD> expected = {SIG_CD_PABREFERENCE, SIG_CD_GRAPHIC,      SIG_CD_IMAGEHEADER,
                                        SIG_CD_IMAGESEGMENT, SIG_CD_TEXT,         SIG_CD_PARAGRAPH,
                                        SIG_CD_PABREFERENCE, SIG_CD_GRAPHIC,      SIG_CD_IMAGEHEADER,
                                        SIG_CD_IMAGESEGMENT, SIG_CD_TEXT};
    EXPECT_EQ(Signatures(target, "Body"), expected);

    ORIGINATORID oid{};
    NSFNoteGetInfo(target, _NOTE_OID, &oid);
    char prefix[200];
    // The note's id is written as four groups of eight hexadecimal digits, the second word of each
    // pair first. Only the start of the name is compared, up to the dot behind the last 0.
    std::snprintf(prefix, sizeof prefix, "/scan.nsf/0/%.8X%.8X%.8X%.8X/Body/0.", oid.File.Innards[1],
                  oid.File.Innards[0], oid.Note.Innards[1], oid.Note.Innards[0]);
    // The caller's entry stays the head and gets its name filled in; the image found in the field
    // is added behind it. That is why listed is 1 and not 2.
    ASSERT_EQ(list, mine);
    ASSERT_NE(mine->next, nullptr);
    EXPECT_EQ(std::string(mine->name).rfind(prefix, 0), 0u) << mine->name;
    const _Image_Offset_Info *found = mine->next;
    EXPECT_EQ(std::string(found->name).rfind(prefix, 0), 0u) << found->name;
    EXPECT_NE(std::string(found->name).find("?OpenElement&amp;FieldElemFormat=gif"), std::string::npos);
    // Counting from 0: definition 0, reference 1, "intro" 2, BEGIN 3, graphic 4, image header 5.
    // The index refers to the source, not to the shorter target.
    EXPECT_EQ(found->record_index, 5);  // the image header is the source's sixth record
    EXPECT_EQ(found->resource, 0u);
    EXPECT_EQ(found->next, nullptr);
    FreeImageList(list);
}

TEST_F(ImageCopies, ASourceWithoutImagesKeepsOnlyTheLeadingReference) {
    RecordBuilder b;
    b.Text("no pictures");
    Append("Text", b);
    NOTEHANDLE target = NewNote();
    _Image_Offset_Info *list = nullptr;
    int listed = 0;
    // The address of an empty list still selects the mode that keeps only images. The leading
    // reference is written before any image is found, so it remains alone.
    ASSERT_EQ(CopyRTImages(Item("Text"), Item("Body", target), 0, &listed, &list), NOERROR);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(listed, 0);
    EXPECT_EQ(Signatures(target, "Body"), std::vector<WORD>{SIG_CD_PABREFERENCE});
}

// The extension decides, in upper or lower case. "gif" has no dot and "e.gif.zip" ends in another
// extension, so both are left out together with the text file.
TEST_F(ImageCopies, ImageAttachmentsAreListedByName) {
    for (const char *name : {"a.JPG", "notes.txt", "b.png", "c.jpeg", "d.Gif", "gif", "e.gif.zip"}) Attach(name, "img");
    _Image_Offset_Info *list = nullptr;
    int added = 0;
    // ERR_ITEM_NOT_FOUND comes back although the list was filled, so callers must not take it for
    // a failure. added is 1 for four images: it tells that something was added, not how much.
    EXPECT_EQ(UseAttachmentImages(note, &added, &list), ERR_ITEM_NOT_FOUND);
    EXPECT_EQ(added, 1);
    Names names;
    for (const _Image_Offset_Info *n = list; n; n = n->next) {
        names.push_back(n->data);
        EXPECT_EQ(n->size, 3u);
        EXPECT_EQ(n->record_index, 0);
    }
    EXPECT_EQ(names, Names({"a.JPG", "b.png", "c.jpeg", "d.Gif"}));
    FreeImageList(list);
    EXPECT_EQ(UseAttachmentImages(note, &added, nullptr), 1028);
}

// ---- CD files ----

TEST_F(Copies, ACDFileShiftsDefinitionIdsAndFollowsItsFontTable) {
    // The note knows "Courier New" as face 5; the file calls it 6 and adds "Verdana" as 5.
    AppendValue("$Fonts", zvtest::FontTableValue({zvtest::Face(5, 0x30, "Courier New")}));
    RecordBuilder file;
    CDFONTTABLE table{};
    table.Fonts = 2;
    // The numbers are crossed on purpose: the file's 6 becomes 5 and its 5 becomes 6. Each run has
    // to be mapped once from the file's number; changing 5 to 6 and then 6 to 5 would merge both
    // fonts.
    const CDFACE faces[2] = {zvtest::Face(5, 0x20, "Verdana"), zvtest::Face(6, 0x30, "Courier New")};
    file.Add(SIG_CD_FONTTABLE, &table, sizeof table, faces, sizeof faces);
    file.PabDefinition(3).PabReference(3).StyleName(3, "Heading");
    file.Text("standard", FONT_MAKE(4, 0, 0, 10)).Text("courier", FONT_MAKE(6, 0, 0, 10));
    file.Text("verdana", FONT_MAKE(5, 0, 0, 10));
    Bytes bytes = {1, 0};
    const Bytes canonical = file.Canonical();
    bytes.insert(bytes.end(), canonical.begin(), canonical.end());
    const std::string path = env.path("import.cd");
    zvtest::WriteFile(path, std::string(bytes.begin(), bytes.end()));

    TavixRTItem *item = Item("Body");
    auto context = OutputContext(item);
    // Set before the import, which shifts the file's definition ids by it. Id 3 comes out as 178
    // in the definition, the reference and the style name alike; if one differed, the paragraph
    // would lose its style.
    session->priv->pabid_base = 50;
    ASSERT_EQ(AppendImportFile(path.c_str(), context.get()), NOERROR);

    std::vector<std::pair<WORD, DWORD>> written;  // signature and id or face
    // Reads the records still waiting in the output body, before anything is released. The id sits
    // at another offset in each kind of record, low byte first.
    for (record_storage *r = item->priv->output_body->head; r; r = r->next) {
        const BYTE *d = r->data;
        switch (r->signature) {
            case SIG_CD_PABDEFINITION: written.emplace_back(r->signature, d[4] | d[5] << 8); break;
            case SIG_CD_PABREFERENCE: written.emplace_back(r->signature, d[2] | d[3] << 8); break;
            case SIG_CD_STYLENAME: written.emplace_back(r->signature, d[8] | d[9] << 8); break;
            case SIG_CD_TEXT: written.emplace_back(r->signature, d[4]); break;
            // Any other record is noted too, so a font table copied through from the file would
            // make the comparison fail.
            default: written.emplace_back(r->signature, 0); break;
        }
    }
    // Verdana joins the note's table as face 6, after its own Courier New (5).
    const std::vector<std::pair<WORD, DWORD>> expected = {
        {SIG_CD_PABDEFINITION, 178}, {SIG_CD_PABREFERENCE, 178}, {SIG_CD_STYLENAME, 178},
        {SIG_CD_TEXT, 4},            {SIG_CD_TEXT, 5},           {SIG_CD_TEXT, 6}};
    EXPECT_EQ(written, expected);

    EXPECT_EQ(AppendImportFile(env.path("missing.cd").c_str(), context.get()), ERR_NOEXIST);
    EXPECT_EQ(context->writer.detail_code, 20029);
    // Done last, because the list walked above and the writer's detail code both belong to the
    // output being released.
    ReleaseOutput(item, &context->writer);
}

// ---- Doclinks by number ----

TEST_F(Copies, LinkNumbersCountAcrossTheItemsOfOneName) {
    std::vector<NOTELINK> links;
    for (DWORD i = 0; i < 17; ++i) links.push_back(Link(100 * (i + 1)));
    AppendValue("$Links", zvtest::NoteLinkListValue({links[0], links[1], links[2]}));
    AppendValue("$Links", zvtest::NoteLinkListValue({links[3], links[4], links[5], links[6]}));
    // The 17 links lie in one row: 0 to 2 and 3 to 6 in the two "$Links" items, 7 to 16 in
    // "$FormLinks". The second list is numbered from 0 again, so its number 3 is entry 10 and
    // number 12 is past its ten links.
    AppendValue("$FormLinks", zvtest::NoteLinkListValue(std::vector<NOTELINK>(links.begin() + 7, links.end())));
    const struct {
        WORD number;
        DWORD links, formLinks;
        STATUS status;
        int entry;  // index into links, -1 for none
    } cases[] = {
        {5, 1, 0, 0, 5},     {7, 1, 1, 0, 14},  // past $Links: the 8th "$FormLinks" entry
        {7, 1, 0, 546, -1},  {3, 0, 1, 0, 10},  {12, 1, 1, 546, -1}, {0, 0, 0, 257, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.number);
        NOTELINK got{};
        EXPECT_EQ(GetNotelinkUsingLinkID(note, &got, c.number, c.links, c.formLinks), c.status);
        if (c.entry >= 0) {
            EXPECT_EQ(std::memcmp(&got, &links[c.entry], sizeof got), 0);
        }
    }
    NOTEHANDLE bare = NewNote();
    NOTELINK got{};
    // With no list on the note the status depends on the lists allowed: "$FormLinks" alone gives
    // one code, both together another.
    EXPECT_EQ(GetNotelinkUsingLinkID(bare, &got, 0, 0, 1), ERR_NOT_FOUND);
    EXPECT_EQ(GetNotelinkUsingLinkID(bare, &got, 0, 1, 1), ERR_ITEM_NOT_FOUND);
}

}  // namespace
