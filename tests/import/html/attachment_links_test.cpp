// Attachment links of imported HTML: the XPages, note and resource-document forms as file
// hotspots, the export's icon attachments detached, the item's attachment list marked, and
// the resource document kept unless the caller asks for it to go after a good copy.
#include <string>
#include <vector>

#include "import/html/attachment_links.h"
#include "link_fixture.h"
#include "platform/view_fixture.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/encode/attachments.h"
#include "zvp/environment.h"
#include "zvp/testhooks.h"
#include "zvp/view.h"

namespace {

constexpr char kXPages[] = "xsp/.ibmmodres/dudivi/OpenAttachment/mail/x.nsf/";

// Adds attachments, the two link forms and a reader for hotspot names to LinkTest. A test attaches
// files, walks HTML with Walk or Hotspot, then checks the records, the note's attachments and the
// import's state.
class AttachmentLinkTest : public LinkTest {
protected:
    void Attach(const char *name, const zvtest::Bytes &bytes = zvtest::Bytes(40, 'x')) {
        // ASSERT_EQ leaves only this helper when it fails, so the calling test runs on and its
        // later checks fail as well.
        ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, name, bytes.data(), static_cast<DWORD>(bytes.size())),
                  NOERROR);
    }
    bool Attached(const char *name) {
        // The lookup takes a mutable pointer, hence a local copy of the name instead of a cast of
        // the literal.
        std::string buffer = name;
        return FileAttachmentExistsFromInternal(note, buffer.data(), 0, 0) != 0;
    }
    std::string XPagesHref(const std::string &file = "report.pdf") const {
        return kXPages + std::string(note_unid) + "/Body/" + file;
    }
    std::string NoteHref(const std::string &file = "report.pdf") const {
        return "/mail/x.nsf/0/" + std::string(note_unid) + "/$File/" + file;
    }
    // The two names of the one file hotspot written.
    std::vector<std::string> HotspotNames() const {
        // The function returns a value, so it can't use ASSERT_EQ. A wrong number of hotspots is
        // reported by EXPECT_EQ and gives an empty vector, which also fails the caller's
        // comparison.
        std::vector<std::string> names;
        const std::vector<record_storage *> begins = RecordsOf(SIG_CD_HOTSPOTBEGIN);
        EXPECT_EQ(begins.size(), 1u) << Listing();
        if (begins.size() != 1) return names;
        const BYTE *data = begins[0]->data;
        EXPECT_EQ(Word(data + 4), HOTSPOTREC_TYPE_FILE);
        const char *text = reinterpret_cast<const char *>(data) + 16;
        const WORD length = Word(data + 12);
        // The names stand one after another, each with its NUL. For "report.pdf" twice the length
        // is 22: the first starts at 0, the second at 11, and 22 ends the loop. An empty file name
        // takes just its NUL, so the shown name then starts at 1 and the vector still has two
        // entries.
        for (WORD at = 0; at < length;) {
            names.emplace_back(text + at);
            at = static_cast<WORD>(at + names.back().size() + 1);
        }
        return names;
    }
    // Appends an entry to the item's attachment list. An empty label leaves the entry unlabelled,
    // which changes how links match it. The entry stays in the chain, so a test can read its flag
    // and names through the returned pointer after a walk.
    attachment_info *AddToList(const std::string &stored, const std::string &label = "") {
        auto *entry = new attachment_info;
        entry->stored_name = entry->stored_name_converted = stored;
        entry->display_name_converted = label;
        entry->display_name = label;
        // Going through the address of each next pointer lets an empty chain and a filled one take
        // the same path, and keeps the entries in the order they were added.
        attachment_info **last = &item->priv->attachment_chain;
        while (*last) last = &(*last)->next;
        *last = entry;
        return entry;
    }
};

// The rows show the order of choice for the shown name. The title wins in the first row, where it
// ends in the file's extension; "Quarterly report" doesn't, so the image's alt is used, and
// without an alt the file's own name. In the fourth row the source has no slash before the icon's
// name, and the icon stays attached.
TEST_F(AttachmentLinkTest, XPagesLinksShowTitleAltOrNameAndDetachTheIcon) {
    struct Case {
        const char *title;
        const char *image;
        const char *shown;
        bool iconDetached;
    } const cases[] = {
        {"Q3 report.pdf", "<img alt=\"Icon\" src=\"/x/report.pdf.icon.gif\">", "Q3 report.pdf", true},
        {"Quarterly report", "<img src=\"/x/report.pdf.icon.gif\" alt=\"Quarterly\">", "Quarterly", true},
        {"Quarterly report", "<img src=\"/x/report.pdf.icon.gif\">", "report.pdf", true},
        {"Quarterly report", "<img src=\"report.pdf.icon.gif\">", "report.pdf", false},
        // Only an icon's own name is detached, never the file the link is about.
        {"Quarterly report", "<img src=\"/x.icon.gif/report.pdf\">", "report.pdf", false},
    };
    // Attached once, outside the loop: each row must leave it in place, as the check on it after
    // every walk shows.
    Attach("report.pdf");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.image);
        FreeList();
        // The first three rows detach the icon and the last two don't, so it is attached again
        // only where the row before removed it.
        if (!Attached("report.pdf.icon.gif")) Attach("report.pdf.icon.gif");
        import->attachment_image = 0;
        Hotspot("<p><a href=\"" + XPagesHref() + "\" title=\"" + c.title + "\">text " + c.image + "</a></p>");
        EXPECT_EQ(HotspotNames(), (std::vector<std::string>{"report.pdf", c.shown}));
        EXPECT_EQ(Attached("report.pdf.icon.gif"), !c.iconDetached);
        EXPECT_TRUE(Attached("report.pdf"));
        // The field was set to 0 before this row's walk, so a 1 comes from this link and not from
        // an earlier row.
        EXPECT_EQ(import->attachment_image, 1u);
        EXPECT_EQ(import->link_open, 1u);
    }
    // A name the note does not hold is a web link.
    FreeList();
    Hotspot("<p><a href=\"" + XPagesHref("other.pdf") + "\">other</a></p>");
    EXPECT_TRUE(RecordsOf(SIG_CD_HOTSPOTBEGIN).empty()) << Listing();
    // Unless an image part of the MIME body being converted lies in an attachment of
    // that name.
    char name[] = "other.pdf";
    // The fourth value, 1 here, says that the image lies in an attachment; the packet test below
    // has a part with 0 there that isn't found. The note itself still holds no other.pdf, so only
    // this part can make the link a hotspot.
    mime_image_packet part{nullptr, 0, 1, 1, nullptr, name, nullptr, nullptr};
    chunk->priv->mime_images = &part;
    FreeList();
    Hotspot("<p><a href=\"" + XPagesHref("other.pdf") + "\">other</a></p>");
    // The part is a local variable, so the chunk must let go of it before the test ends and the
    // fixture is torn down.
    chunk->priv->mime_images = nullptr;
    EXPECT_EQ(HotspotNames(), (std::vector<std::string>{"other.pdf", "other.pdf"}));
}

// Uses Walk where the text inside the hotspot and its end record matter, since both are checked
// along with the begin record.
TEST_F(AttachmentLinkTest, NoteLinksShowTheirTextInsideTheHotspot) {
    Attach("report.pdf");
    Attach("report.pdf.icon.gif");
    Walk("<p><a href=\"" + NoteHref() + "\">report.pdf</a></p>");
    const std::vector<record_storage *> begins = RecordsOf(SIG_CD_HOTSPOTBEGIN);
    ASSERT_EQ(begins.size(), 1u) << Listing();
    // 16 bytes before the names plus 22 bytes of names, that is twice the 10 letters of
    // "report.pdf" and a NUL.
    EXPECT_EQ(Word(begins[0]->data + 2), 38);
    EXPECT_EQ(Word(begins[0]->data + 12), 22);
    // Both strings are built with an explicit length of 22, because a plain C string would end at
    // the first NUL and leave the second name unchecked.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(begins[0]->data) + 16, 22),
              std::string("report.pdf\0report.pdf\0", 22));
    // BEGIN naming 0xFFAD before it; the text inside; the walk's end after it.
    EXPECT_EQ(Line(begins[0]->prev), "BEGIN 0xDD len=6 Version=0 Signature=V4HOTSPOTBEGIN(0xFFAD)");
    EXPECT_EQ(Texts(), "report.pdf");
    EXPECT_EQ(Count(SIG_CD_V4HOTSPOTEND), 1u);

    // An icon image gives its alt as the shown name and its icon attachment goes.
    FreeList();
    Walk("<p><a href=\"" + NoteHref() + "\"><img alt=\"Report\" src=\"/a/b/report.pdf.icon.gif\"></a></p>");
    EXPECT_EQ(HotspotNames(), (std::vector<std::string>{"report.pdf", "Report"}));
    EXPECT_FALSE(Attached("report.pdf.icon.gif"));
    EXPECT_TRUE(Attached("report.pdf"));

    // Off with AutoAttachFiles=No: a web link.
    FreeList();
    import->auto_attach_files = 0;
    // The file is still attached here, so the missing hotspot is due to the setting alone.
    Walk("<p><a href=\"" + NoteHref() + "\">report.pdf</a></p>");
    EXPECT_TRUE(RecordsOf(SIG_CD_HOTSPOTBEGIN).empty()) << Listing();
}

TEST_F(AttachmentLinkTest, TheAttachmentListIsMarkedByShownName) {
    Attach("report.pdf");
    attachment_info *entry = AddToList("report.pdf");
    // The title ends in .pdf and so becomes the shown name, which differs from the stored name
    // "report.pdf".
    const std::string link = "<a href=\"" + XPagesHref() + "\" title=\"Q3 report.pdf\">x</a>";
    // Two links with one shown name use one entry; the first gave it its label.
    Walk("<p>" + link + " " + link + "</p>");
    // The first link finds the entry unlabelled, by its stored name, and labels it; the second has
    // to match that label.
    EXPECT_EQ(entry->flag, 1u);
    EXPECT_EQ(entry->display_name_converted, "Q3 report.pdf");
    EXPECT_EQ(entry->display_name, "Q3 report.pdf");
    const std::vector<record_storage *> begins = RecordsOf(SIG_CD_HOTSPOTBEGIN);
    ASSERT_EQ(begins.size(), 2u) << Listing();
    // A link shown otherwise does not match the labelled entry: its own names, no mark.
    FreeList();
    // Cleared so that a mark left by the two links above can't pass for one made by the next link.
    entry->flag = 0;
    Hotspot("<p><a href=\"" + XPagesHref() + "\" title=\"Other.pdf\">x</a></p>");
    EXPECT_EQ(entry->flag, 0u);
    EXPECT_EQ(HotspotNames(), (std::vector<std::string>{"report.pdf", "Other.pdf"}));
    EXPECT_EQ(entry->display_name_converted, "Q3 report.pdf");

    // The note form sets no label: an unlabelled entry matches only the file's own name.
    attachment_info *plain = AddToList("plain.txt");
    // The note must hold the file, or the link would be a web link and never reach the attachment
    // list.
    Attach("plain.txt");
    FreeList();
    // "Shown" is neither a label of the entry nor its stored name, so the entry is left alone. The
    // link with the text "plain.txt" below does match.
    Hotspot("<p><a href=\"" + NoteHref("plain.txt") + "\">Shown</a></p>");
    EXPECT_EQ(plain->flag, 0u);
    EXPECT_TRUE(plain->display_name_converted.empty());
    FreeList();
    Hotspot("<p><a href=\"" + NoteHref("plain.txt") + "\">plain.txt</a></p>");
    EXPECT_EQ(plain->flag, 1u);
}

TEST_F(AttachmentLinkTest, ImageAttachmentsFromPacketsMatchWithCase) {
    char a[] = "logo.gif", b[] = "cid-logo", c[] = "inline.gif";
    // The chain is built from its tail, since the last value of each packet points to the next:
    // first, second, inline_part. A packet is found by its sixth value or its seventh; first has
    // only the one and second only the other, so a null in either place must be passed over.
    mime_image_packet inline_part{nullptr, 0, 1, 0, nullptr, c, nullptr, nullptr};
    mime_image_packet second{nullptr, 0, 1, 1, nullptr, nullptr, b, &inline_part};
    mime_image_packet first{nullptr, 0, 1, 1, nullptr, a, nullptr, &second};
    EXPECT_EQ(ImageAttachmentFromPackets(&first, "logo.gif"), &first);
    EXPECT_EQ(ImageAttachmentFromPackets(&first, "cid-logo"), &second);
    EXPECT_EQ(ImageAttachmentFromPackets(&first, "LOGO.GIF"), nullptr);
    EXPECT_EQ(ImageAttachmentFromPackets(&first, "inline.gif"), nullptr);  // not in an attachment
    EXPECT_EQ(ImageAttachmentFromPackets(&first, ""), nullptr);
    EXPECT_EQ(ImageAttachmentFromPackets(&first, nullptr), nullptr);
}

// A resource document in the image view "$AKIV" of the item's database, keyed "logo",
// holding the file and an "icon.gif". The import may read other notes than its own.
class ResourceLinkTest : public AttachmentLinkTest {
protected:
    void SetUp() override {
        // The base comes first: the lines below already use its import, database and note.
        AttachmentLinkTest::SetUp();
        import->resolve_other_notes = 1;
        // Set anew for each test, so the name that the readers test changes doesn't carry over to
        // the next one.
        OSSetEnvironmentVariable("ZVPUserName", "CN=Bob/O=Acme");
        // Path and view name must agree with the start of Href(), which is how a link leads to
        // this view.
        std::snprintf(import->base_path, sizeof import->base_path, "apps/db.nsf");
        std::snprintf(import->image_view, sizeof import->image_view, "$AKIV");
        NOTEHANDLE view = 0;
        ASSERT_EQ(NSFNoteCreate(db, &view), NOERROR);
        WORD cls = NOTE_CLASS_VIEW;
        NSFNoteSetInfo(view, _NOTE_CLASS, &cls);
        NSFItemSetText(view, "$TITLE", "$AKIV", 5);
        // The view selects by Form and its one column shows Key, so the resource document needs
        // both items to be found under "logo".
        const std::string formula = zvtest::Compiled("SELECT Form = \"Resource\"");
        NSFItemAppend(view, ITEM_SUMMARY, "$FORMULA", 8, TYPE_FORMULA, formula.data(), static_cast<DWORD>(formula.size()));
        const std::string format = zvtest::ViewFormatBytes({{"Key", "", 0x1, "Key"}});
        NSFItemAppend(view, ITEM_SUMMARY, "$ViewFormat", 11, TYPE_VIEW_FORMAT, format.data(),
                      static_cast<DWORD>(format.size()));
        ASSERT_EQ(NSFNoteUpdate(view, 0), NOERROR);
        NSFNoteClose(view);

        NOTEHANDLE resource = 0;
        ASSERT_EQ(NSFNoteCreate(db, &resource), NOERROR);
        NSFItemSetText(resource, "Form", "Resource", 8);
        NSFItemSetText(resource, "Key", "logo", 4);
        ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, resource, "logo.png", "0123456789abcdef", 16), NOERROR);
        // A real GIF, unlike the 16 bytes of logo.png, because the tests expect image records to
        // be written from it.
        const zvtest::Bytes &gif = zvtest::TinyGif();
        ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, resource, "icon.gif", gif.data(), static_cast<DWORD>(gif.size())),
                  NOERROR);
        ASSERT_EQ(NSFNoteUpdate(resource, 0), NOERROR);
        // The note has its ID only once it has been saved, so this follows the update and comes
        // before the handle is closed.
        NSFNoteGetInfo(resource, _NOTE_ID, &resource_id);
        NSFNoteClose(resource);
    }
    void TearDown() override {
        // Switches the failing update off even if a test stopped between arming and disarming it.
        ZVPTestFailNoteUpdate(0, 0);
        // A link lookup can leave the view's collection open in the session. It is closed before
        // the base tears down, and the handle zeroed so that nothing closes it twice.
        if (session->priv->view_collection) NIFCloseCollection(session->priv->view_collection);
        session->priv->view_collection = 0;
        AttachmentLinkTest::TearDown();
    }
    // Tells whether the document exists, not whether the user may read it: it is also true in the
    // readers test while the user isn't listed.
    bool ResourceExists() {
        NOTEHANDLE h = 0;
        if (NSFNoteOpen(db, resource_id, 0, &h) != NOERROR) return false;
        NSFNoteClose(h);
        return true;
    }
    static std::string Href() { return "/apps/db.nsf/$AKIV/logo/$File/logo.png"; }
    NOTEID resource_id = 0;
};

TEST_F(ResourceLinkTest, TextOnlyLinksGetTheBuiltInIcon) {
    EXPECT_EQ(Hotspot("<p><a href=\"" + Href() + "\">Logo file</a></p>"), 0);
    EXPECT_EQ(HotspotNames(), (std::vector<std::string>{"logo.png", "Logo file"}));
    EXPECT_TRUE(Attached("logo.png"));
    const std::vector<record_storage *> begins = RecordsOf(SIG_CD_HOTSPOTBEGIN);
    ASSERT_EQ(begins.size(), 1u);
    const record_storage *graphic = begins[0]->next;
    // Stops the test before the three records after the begin are read through their next
    // pointers.
    ASSERT_TRUE(graphic && graphic->next && graphic->next->next) << Listing();
    EXPECT_EQ(graphic->signature, SIG_CD_GRAPHIC);
    EXPECT_EQ(graphic->next->signature, SIG_CD_IMAGEHEADER);
    EXPECT_EQ(Word(graphic->next->data + 8), 1);  // GIF
    EXPECT_EQ(graphic->next->next->signature, SIG_CD_IMAGESEGMENT);
    EXPECT_EQ(Count(SIG_CD_IMAGESEGMENT), 1u);
    EXPECT_TRUE(ResourceExists());

    // A key that finds nothing still writes the hotspot, without a file.
    FreeList();
    // The view holds no key "none", so the file name is empty while the link's text is still
    // shown.
    Hotspot("<p><a href=\"/apps/db.nsf/$AKIV/none/$File/logo.png\">Logo file</a></p>");
    EXPECT_EQ(HotspotNames(), (std::vector<std::string>{"", "Logo file"}));
}

// Of the four rows only the last loses the document: deletion must be asked for, preserving wins
// over it, and a failed copy cancels it. Each row starts by asserting that the document is still
// there, so a row that deletes it can only stand last.
TEST_F(ResourceLinkTest, TheResourceDocumentGoesOnlyWhenAskedAndAfterAGoodCopy) {
    struct Case {
        const char *name;
        DWORD remove;
        DWORD preserve;
        bool failCopy;
        bool kept;
    } const cases[] = {
        {"default options", 0, 0, false, true},
        {"DeleteImageNotes=Yes, copy failing", 1, 0, true, true},
        {"PreserveImageNotes=Yes", 1, 1, false, true},
        {"DeleteImageNotes=Yes", 1, 0, false, false},  // last: the document is gone after it
    };
    int runs = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FreeList();
        ASSERT_TRUE(ResourceExists());
        import->delete_image_notes = c.remove;
        import->preserve_image_notes = c.preserve;
        // Armed after the fixture's own saves and just before the walk, so that the update which
        // fails is one made by the import.
        if (c.failCopy) ZVPTestFailNoteUpdate(1, ERR_TEST_HOOK);
        Hotspot("<p><a href=\"" + Href() + "\"><img src=\"/images/logo-small.gif\"></a></p>");
        // Disarmed at once, so that the checks, the clean-up and the next row work with normal
        // updates.
        ZVPTestFailNoteUpdate(0, 0);
        EXPECT_EQ(ResourceExists(), c.kept);
        // The document's own icon, with the shown name as its alternate text.
        EXPECT_EQ(Count(SIG_CD_IMAGEHEADER), 1u) << Listing();
        std::string copied = "logo.png";
        // Takes the copied file off the note again, so that each row has to make its own copy. The
        // row with the failing copy may have none to remove.
        if (Attached("logo.png")) RemoveAttachmentByInternal(note, copied.data(), 0);
        ++runs;
    }
    EXPECT_EQ(runs, 4);
}

// The resource document is another note than the imported one: without ResolveOtherNotes=Yes
// nothing is read from it (nor is it deleted), and the hotspot names no file.
TEST_F(ResourceLinkTest, TheResourceDocumentIsReadOnlyWhenOtherNotesMayBe) {
    import->resolve_other_notes = 0;
    import->delete_image_notes = 1;
    Hotspot("<p><a href=\"" + Href() + "\"><img src=\"/images/logo-small.gif\"></a></p>");
    // The shown name comes from the link itself, so it is there although the document was not
    // read.
    EXPECT_EQ(HotspotNames(), (std::vector<std::string>{"", "logo.png"}));
    EXPECT_FALSE(Attached("logo.png"));
    EXPECT_EQ(Count(SIG_CD_IMAGEHEADER), 0u) << Listing();
    EXPECT_TRUE(ResourceExists());
}

TEST_F(ResourceLinkTest, AResourceDocumentItsReadersHideIsNotUsed) {
    NOTEHANDLE resource = 0;
    ASSERT_EQ(NSFNoteOpen(db, resource_id, 0, &resource), NOERROR);
    // A text list: one entry as a little-endian word, its length 13 (0x0D) as another, then the 13
    // letters. The literal is in two pieces because the C after \x00 would otherwise be read as a
    // further hex digit. The size less 1 leaves out the closing NUL.
    const char readers[] = "\x01\x00\x0D\x00" "CN=Ann/O=Acme";
    NSFItemAppend(resource, ITEM_READERS | ITEM_SUMMARY, "$Readers", 8, TYPE_TEXT_LIST, readers, sizeof readers - 1);
    ASSERT_EQ(NSFNoteUpdate(resource, 0), NOERROR);
    NSFNoteClose(resource);
    import->delete_image_notes = 1;
    // Deletion is asked for here, so a document that still exists shows that the import left it
    // alone.
    Hotspot("<p><a href=\"" + Href() + "\"><img src=\"/images/logo-small.gif\"></a></p>");
    EXPECT_EQ(HotspotNames(), (std::vector<std::string>{"", "logo.png"}));
    EXPECT_FALSE(Attached("logo.png"));
    EXPECT_EQ(Count(SIG_CD_IMAGEHEADER), 0u) << Listing();
    EXPECT_TRUE(ResourceExists());
    // Listed as a reader, the process's user reads it.
    FreeList();
    OSSetEnvironmentVariable("ZVPUserName", "CN=Ann/O=Acme");
    Hotspot("<p><a href=\"" + Href() + "\"><img src=\"/images/logo-small.gif\"></a></p>");
    EXPECT_EQ(HotspotNames(), (std::vector<std::string>{"logo.png", "logo.png"}));
    // The deletion asked for above now takes place, since Ann can read the document and its file
    // was copied.
    EXPECT_FALSE(ResourceExists());
}

TEST_F(ResourceLinkTest, TheViewIconAddsNothing) {
    import->delete_image_notes = 1;
    // With this image no graphic is written, neither the document's own icon nor the built-in one,
    // and the document stays although its deletion was asked for. The hotspot still names the
    // file.
    Hotspot("<p><a href=\"" + Href() + "\"><img src=\"/icons/vwicn005.gif\"></a></p>");
    EXPECT_EQ(HotspotNames(), (std::vector<std::string>{"logo.png", "logo.png"}));
    EXPECT_EQ(Count(SIG_CD_GRAPHIC), 0u) << Listing();
    EXPECT_TRUE(ResourceExists());
    EXPECT_EQ(import->attachment_image, 1u);
}

}  // namespace
