// Binding items to design elements by name and flag pattern, and creating design elements
// with an item bound to their content.
#include <string>

#include "toolkit/chunk/engine_fixture.h"
#include "zvp/design.h"

using namespace enginetest;

namespace {

// Tests store small design notes in the fixture's database with DesignNote, then bind items to
// them by name. Since class, title and flags are chosen freely, two notes can differ in just the
// one property a lookup has to respect.
class Design : public EngineTest {
protected:
    // A design note of a class, named and flagged, saved; its note id.
    NOTEID DesignNote(WORD noteClass, const char *title, const char *flags, bool body = false) {
        NOTEHANDLE n = 0;
        EXPECT_EQ(NSFNoteCreate(db, &n), NOERROR);
        NSFNoteSetInfo(n, _NOTE_CLASS, &noteClass);
        NSFItemSetText(n, DESIGN_TITLE_ITEM, title, static_cast<WORD>(std::strlen(title)));
        NSFItemSetText(n, DESIGN_FLAGS_ITEM, flags, static_cast<WORD>(std::strlen(flags)));
        if (body) {
            zvtest::RecordBuilder b;
            b.Text("designed");
            // Each built value starts with its two-byte type word. NSFItemAppend takes the type as
            // an argument of its own, so those two bytes are skipped and the length is cut by 2.
            for (const auto &v : b.Items())
                NSFItemAppend(n, 0, "$Body", 5, TYPE_COMPOSITE, v.data() + 2, static_cast<DWORD>(v.size() - 2));
        }
        EXPECT_EQ(NSFNoteUpdate(n, UPDATE_FORCE), NOERROR);
        NOTEID id = 0;
        // The id is read after the update because a new note gets its id when it is first saved.
        NSFNoteGetInfo(n, _NOTE_ID, &id);
        NSFNoteClose(n);
        return id;
    }
    std::string Title(const TavixRTItem &i) {
        // The zeroed buffer makes a note without a title give an empty string.
        char title[128] = {0};
        NSFItemGetText(i.Handle, DESIGN_TITLE_ITEM, title, sizeof title);
        return title;
    }
};

TEST_F(Design, XPagesAreLookedUpWithTheirEnding) {
    DesignNote(NOTE_CLASS_FORM, "home.xsp", "gK");
    // The name ".xsp" consists of nothing but the ending, so it still gets one added and must find
    // ".xsp.xsp". "HOME.XSP" already has its ending, in capitals, and gets none.
    DesignNote(NOTE_CLASS_FORM, ".xsp.xsp", "gK");
    for (const char *name : {"home", "HOME.XSP", ".xsp"}) {
        TavixRTItem page(session.get());
        EXPECT_EQ(page.ConnectXPage("", "engine.nsf", name, nullptr), 0) << name;
        EXPECT_TRUE(page.IsConnected) << name;
        EXPECT_STREQ(page.item_name, "$FileData");
        EXPECT_EQ(page.priv->borrowed_handles, 0u);  // the item owns what it opened
    }
    // The title would match "home.xsp", so the flags are all that keeps this lookup from
    // succeeding.
    TavixRTItem missing(session.get());
    EXPECT_NE(missing.ConnectCustomControl("", "engine.nsf", "home", nullptr), 0);  // flags lack ';'
    EXPECT_FALSE(missing.IsConnected);
}

TEST_F(Design, SharedFieldsAreFoundAmongSharedFieldsOnly) {
    // Both notes have the same title and the same flags; only the note class can tell them apart.
    const NOTEID form = DesignNote(NOTE_CLASS_FORM, "Total", "", true);
    const NOTEID field = DesignNote(NOTE_CLASS_FIELD, "Total", "", true);
    TavixRTItem shared(session.get()), order(session.get());
    ASSERT_EQ(shared.ConnectSharedField("", "engine.nsf", "Total", nullptr), 0);
    // An empty copy name acts like a null one: the form itself is opened, as its note id shows.
    ASSERT_EQ(order.ConnectForm("", "engine.nsf", "Total", ""), 0);
    EXPECT_EQ(shared.note_id, field);
    EXPECT_EQ(order.note_id, form);
    EXPECT_EQ(shared.default_chunk, nullptr);
}

TEST_F(Design, ACopyNameOpensANewCopyUnderTheFirstFreeTitle) {
    DesignNote(NOTE_CLASS_FORM, "Memo", "", true);
    TavixRTItem first(session.get());
    ASSERT_EQ(first.ConnectForm("", "engine.nsf", "Memo", "Reply"), 0);
    EXPECT_EQ(Title(first), "Reply");
    // The new title is taken only once the copy is saved. Without this the second item would find
    // "Reply" still free.
    ASSERT_EQ(first.Save(), 0);
    TavixRTItem second(session.get());
    ASSERT_EQ(second.ConnectForm("", "engine.nsf", "Memo", "Reply"), 0);
    EXPECT_EQ(Title(second), "Reply1");
}

TEST_F(Design, ImageResourcesAreMarkedAndEmptyNamesRefused) {
    DesignNote(NOTE_CLASS_FORM, "logo.gif", "i");
    TavixRTItem image(session.get());
    ASSERT_EQ(image.ConnectImageResource("", "engine.nsf", "logo.gif", nullptr), 0);
    EXPECT_EQ(image.priv->design_kind, RTITEM_DESIGN_IMAGE_RESOURCE);
    // The element exists and has just been bound, so the refusal comes from the empty last
    // argument.
    EXPECT_EQ(image.ConnectFormBody("", "engine.nsf", "logo.gif", nullptr, "+i", ""), RTITEM_ERROR_BAD_NAME);
}

TEST_F(Design, CreatingADesignElementGivesAnItemBoundToItsContent) {
    // Names are passed as writable arrays because the call takes a non-const char pointer.
    char form[] = "Invoice";
    TavixRTItem *created = session->CreateDesignElement("form", "", "engine.nsf", form, "");
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(created->IsConnected);
    EXPECT_STREQ(created->item_name, "$Body");
    // The caller owns the returned item and has to delete it.
    delete created;

    char css[] = "site.css";
    created = session->CreateDesignElement("File Resource", "", "engine.nsf", css, "/tmp/site.css");
    ASSERT_NE(created, nullptr);
    EXPECT_NE(created->note_id, 0u);  // saved
    delete created;

    char page[] = "home.xsp";
    // This call and the next return no item, so there is nothing to delete.
    EXPECT_EQ(session->CreateDesignElement("XPage", "", "engine.nsf", page, ""), nullptr);
    char image[] = "logo.gif";
    EXPECT_EQ(session->CreateDesignElement("Image Resource", "", "engine.nsf", image, "SourceFile=/tmp/logo.gif"),
              nullptr);
}

}  // namespace
