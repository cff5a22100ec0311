// Titles and categories of a collection's documents: their sources (items, formulas, the
// fallbacks), the form they are stored in and its cut, the category list, and the failures
// that leave everything as it was.
#include <gtest/gtest.h>

#include <string>

#include "titled_collection.h"
#include "toolkit/session/log_capture.h"
#include "zvp/formula.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

using zvtest::Fields;

class CollectionTitles : public zvtest::TitledCollectionTest {};

TEST_F(CollectionTitles, DocumentsWithoutTitleOrSubjectAreNumberedFromTwo) {
    for (int i = 0; i < 3; ++i) Add({{"Form", "Memo"}});
    EXPECT_EQ(c.SetTitleAndCats("", nullptr, nullptr, ""), 0);
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Document 2", "Document 3", "Document 4"}));
}

TEST_F(CollectionTitles, TitleSources) {
    struct Case {
        const char *title;       // argument, NULL: from the properties
        const char *properties;
        Fields items;
        const char *want;
    } cases[] = {
        {"", "", {{"Title", "the title"}, {"Subject", "the subject"}}, "the title"},
        {"", "", {{"Subject", "the subject"}}, "the subject"},
        {"Topic", "", {{"Topic", "a topic"}, {"Title", "t"}}, "a topic"},
        {"Topic", "", {{"Title", "t"}}, "t"},  // the item gives nothing: the fallbacks
        {nullptr, "Title=Topic", {{"Topic", "from the key"}}, "from the key"},
        {"Topic", "Title=Other", {{"Topic", "argument"}, {"Other", "key"}}, "argument"},
        {nullptr, "Title='Subject + \"!\"'", {{"Subject", "Hi"}}, "Hi!"},
        {"(3:4)", "", {}, "3"},  // a number list: its first number
        {"(2.5*2)", "", {}, "5"},
        {"3:4", "", {}, "Document 2"},  // no quote, "@" or "(": an item name
        {"\"a\":\"b\"", "", {}, "a;b"},  // a text list joined by ';'
        {"Subject", "", {{"Subject", "line\r\none"}}, "lineone"},  // CR and LF dropped
        {"Subject", "", {{"Subject", "R&D <1>"}}, "R&amp;D &lt;1&gt;"},
        {"Subject", "Charset=UTF-8", {{"Subject", "R&D <1>"}}, "R&D <1>"},
        {"Subject", "Charset=xhtml", {{"Subject", "R&D"}}, "R&amp;D"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.want);
        TavixCollection one(&session);
        UNID unid{};
        db.Doc(k.items, &unid);
        ASSERT_EQ(one.AddDoc("", "titles.nsf", zvtest::UnidText(unid).c_str()), 1u);
        ASSERT_EQ(one.SetTitleAndCats(k.title, "", "", k.properties), 0);
        EXPECT_STREQ(AnnotationOf(one.EntryHead)->title, k.want);
    }
}

TEST_F(CollectionTitles, TimeResultsInTheIsoFormOfISODate) {
    Add({{"Form", "Memo"}});
    auto titleWith = [&](const char *properties) {
        EXPECT_EQ(c.SetTitleAndCats("@Date(2024;5;17;10;30;0)", "", "", properties), 0);
        return std::string(AnnotationOf(c.EntryHead)->title);
    };
    EXPECT_EQ(titleWith("ISODate=2"), "2024-05-17");
    EXPECT_EQ(titleWith("ISODate=3"), "20240517");
    const std::string form0 = titleWith("ISODate=0");
    EXPECT_EQ(form0.rfind("2024-05-17T10:30:00.00", 0), 0u) << form0;
    EXPECT_EQ(titleWith("ISODate=9"), form0);
    EXPECT_EQ(titleWith("ISODate=x"), form0);
    EXPECT_EQ(titleWith(""), form0);
}

// The markup form is cut to 62 characters without splitting a character reference.
TEST_F(CollectionTitles, TheCutKeepsCharacterReferencesWhole) {
    struct Case {
        std::string title;
        std::string want;
    } cases[] = {
        // "&amp;" at 59-63 of 70: it goes whole, 58 characters stay.
        {"<" + std::string(54, 'a') + "&" + std::string(7, 'b'), "&lt;" + std::string(54, 'a')},
        // "&amp;" ends at 62: kept, cut after it.
        {"<" + std::string(53, 'a') + "&" + std::string(8, 'b'), "&lt;" + std::string(53, 'a') + "&amp;"},
        {std::string(70, 'x'), std::string(62, 'x')},
        // A ';' that ends no reference is cut like any character, not back to an '&' or
        // to the first character.
        {std::string(62, 'a') + ";", std::string(62, 'a')},
        {"&" + std::string(60, 'a') + ";b", "&amp;" + std::string(57, 'a')},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.title);
        TavixCollection one(&session);
        UNID unid{};
        db.Doc({{"Title", k.title}}, &unid);
        ASSERT_EQ(one.AddDoc("", "titles.nsf", zvtest::UnidText(unid).c_str()), 1u);
        ASSERT_EQ(one.SetTitleAndCats("", "", "", ""), 0);
        EXPECT_EQ(AnnotationOf(one.EntryHead)->title, k.want);
    }
}

TEST_F(CollectionTitles, CategoriesFormTheCategoryListInTheOrderMet) {
    Add({{"Subject", "s1"}, {"Cat", "B"}, {"Sub", "x"}});
    Add({{"Subject", "s2"}, {"Cat", "A"}, {"Sub", "y"}});
    Add({{"Subject", "s3"}, {"Cat", "B"}, {"Sub", "x"}});
    Add({{"Subject", "s4"}, {"Sub", "x"}});  // no category 1: no node
    Add({{"Subject", "s5"}, {"Cat", "b"}, {"Sub", "x"}});  // compared with case
    ASSERT_EQ(c.SetTitleAndCats(nullptr, nullptr, nullptr, "Category1=Cat Category2=Sub"), 0);
    EXPECT_EQ(Categories(), (std::vector<std::string>{"B/x: s1 s3", "A/y: s2", "b/x: s5"}));
    EXPECT_EQ(AnnotationOf(c.EntryHead->next->next->next)->category, nullptr);

    // Category 2 from the key only when neither category argument is given; a category-2
    // formula counts only beside a category-1 formula.
    TavixCollection other(&session);
    for (tavix_collection *e = c.EntryHead; e; e = e->next) other.AddDoc("", "titles.nsf",
                                                                      zvtest::UnidText(e->link.Note).c_str());
    ASSERT_EQ(other.SetTitleAndCats(nullptr, "Cat", nullptr, "Category2=Sub"), 0);
    EXPECT_STREQ(other.CategoryHead->category2, "");
    ASSERT_EQ(other.SetTitleAndCats(nullptr, "@Text(Cat)", "@Text(Sub)", ""), 0);
    EXPECT_STREQ(other.CategoryTail->category2, "x");
}

TEST_F(CollectionTitles, ASecondCallWorksEverythingOutAgain) {
    const UNID first = Add({{"Subject", "one"}, {"Cat", "A"}});
    Add({{"Subject", "two"}, {"Cat", "A"}});
    Add({{"Subject", "three"}, {"Cat", "B"}});
    ASSERT_EQ(c.SetTitleAndCats("Subject + \"!\"", "Cat", "", ""), 0);
    EXPECT_EQ(Categories(), (std::vector<std::string>{"A/: one! two!", "B/: three!"}));

    // The first document moves to B; every entry stands in its own category once, and the
    // formula still makes the titles.
    NOTEHANDLE n = 0;
    ASSERT_EQ(NSFNoteOpenByUNID(db.h(), &first, 0, &n), NOERROR);
    NSFItemSetText(n, "Cat", "B", 1);
    ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
    NSFNoteClose(n);
    ASSERT_EQ(c.SetTitleAndCats("Subject + \"!\"", "Cat", "", ""), 0);
    EXPECT_EQ(Categories(), (std::vector<std::string>{"A/: two!", "B/: one! three!"}));
}

TEST_F(CollectionTitles, ADocumentThatDoesNotOpenKeepsItsTitleAndIsNotCounted) {
    const UNID gone = Add({{"Cat", "A"}});
    Add({{"Cat", "A"}});
    ASSERT_EQ(c.SetTitleAndCats("", "Cat", "", ""), 0);
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Document 2", "Document 3"}));

    NOTEHANDLE n = 0;
    ASSERT_EQ(NSFNoteOpenByUNID(db.h(), &gone, 0, &n), NOERROR);
    NOTEID id = 0;
    NSFNoteGetInfo(n, _NOTE_ID, &id);
    NSFNoteClose(n);
    ASSERT_EQ(NSFNoteDelete(db.h(), id, 0), NOERROR);
    ASSERT_EQ(c.SetTitleAndCats("", "Cat", "", ""), 0);
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Document 2", "Document 2"}));
    EXPECT_EQ(Categories(), (std::vector<std::string>{"A/: Document 2 Document 2"}));
}

TEST_F(CollectionTitles, FailuresChangeNothing) {
    EXPECT_EQ(c.SetTitleAndCats("", "", "", ""), 1028);  // no entries
    EXPECT_EQ(c.SortCollection("", "", "", ""), 1028);

    Add({{"Subject", "kept"}, {"Cat", "A"}});
    ASSERT_EQ(c.SetTitleAndCats("", "Cat", "", ""), 0);
    struct Case {
        const char *title, *category1, *category2, *message;
    } cases[] = {
        {"@Left(", "", "", "ORVIN: Title formula '@Left(' failed to compile."},
        {"", "@Left(", "", "ORVIN: Category formula '@Left(' failed to compile."},
        {"Subject", "@Text(Cat)", "(Cat", "ORVIN: Category 2 formula '(Cat' failed to compile."},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.message);
        LogCapture log;
        const WORD status = c.SetTitleAndCats(k.title, k.category1, k.category2, "");
        EXPECT_EQ(status, ERR_FORMULA_COMPILE);
        EXPECT_EQ(c.SortCollection(k.title, k.category1, k.category2, ""), status);
        ASSERT_EQ(log.with(k.message).size(), 2u);
        EXPECT_NE(log.with(k.message)[0].find(": "), std::string::npos);  // with the status's text
        EXPECT_EQ(Titles(), std::vector<std::string>{"kept"});
        EXPECT_EQ(Categories(), std::vector<std::string>{"A/: kept"});
    }
}

TEST_F(CollectionTitles, AViewCursorEntryIsRefusedBeforeAnythingChanges) {
    Add({{"Subject", "doc"}});
    db.View("All", "", "SELECT @All", {{"Subject", "", 0x1, "Subject"}});
    ASSERT_GT(c.AddByView("", "titles.nsf", "All", "", "LateBinding=Yes SkipChecks=Yes"), 0u);
    ASSERT_TRUE(c.EntryTail->flags & COLL_VIEW_CURSOR);
    const tavix_collection *cursor = c.EntryTail;
    EXPECT_EQ(c.SetTitleAndCats("", "", "", ""), 257);
    EXPECT_EQ(c.SortCollection("", "", "", ""), 257);
    EXPECT_FALSE(c.EntryHead->flags & COLL_ANNOTATED);
    EXPECT_EQ(c.EntryTail, cursor);
    EXPECT_EQ(c.CategoryHead, nullptr);

    // A cursor over an empty view, which a walk passes over, is refused as well.
    TavixCollection other(&session);
    other.AddDoc("", "titles.nsf", zvtest::UnidText(c.EntryHead->link.Note).c_str());
    const NOTEID none = db.View("None", "", "SELECT Form = \"None\"", {{"Subject", "", 0x1, "Subject"}});
    HCOLLECTION view = 0;
    ASSERT_EQ(NIFOpenCollection(db.h(), db.h(), none, 0, 0, &view, nullptr, nullptr, nullptr, nullptr), NOERROR);
    NOTELINK link{};
    link.File = zvtest::IdOf(db.h());
    new tavix_collection(&other, view, nullptr, nullptr, &link, nullptr);
    ASSERT_TRUE(other.EntryTail->flags & COLL_VIEW_CURSOR);
    ASSERT_EQ(zvtest::Walk(other).entries.size(), 1u);  // the walk passes over the cursor
    EXPECT_EQ(other.SetTitleAndCats("", "", "", ""), 257);
    EXPECT_EQ(other.SortCollection("", "", "", ""), 257);
}

}  // namespace
