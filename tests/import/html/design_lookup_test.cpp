// Design element look-ups: each member finds its kind of element only, by name and alias,
// reports its note id only on success; image resources cut their URL query and fill sizes.
#include "import/html/design_lookup.h"

#include <gtest/gtest.h>

#include <functional>

#include "design_fixture.h"

namespace {

using designtest::DesignDb;
using designtest::DesignTest;

// Adds no members of its own. From DesignTest each test gets a new scratch directory and an
// initialized session; env is declared ahead of session, so the directory is there before the
// session starts and is removed after it.
class DesignLookup : public DesignTest {};

// One database holds an element of each kind, with titles shared on purpose: a form and a shared
// field are both "Subject", and two script libraries are both "util". A look-up that ignored the
// note class or the flags would report the wrong note id here.
TEST_F(DesignLookup, EachMemberFindsItsKindOnly) {
    DesignDb db("design.nsf");
    // "Mail" is an alias. The first case asks for "mail", so a match must look past the '|' and
    // ignore case.
    const NOTEID form = db.Add(NOTE_CLASS_FORM, "Memo|Mail", "");
    const NOTEID subjectForm = db.Add(NOTE_CLASS_FORM, "Subject", "");
    const NOTEID subform = db.Add(NOTE_CLASS_FORM, "Banner", "U");
    const NOTEID page = db.Add(NOTE_CLASS_FORM, "Welcome", "W");
    const NOTEID view = db.Add(NOTE_CLASS_VIEW, "All", "");
    const NOTEID folder = db.Add(NOTE_CLASS_VIEW, "($InBox)", "F");
    const NOTEID xpage = db.Add(NOTE_CLASS_FORM, "home.xsp", "gK");
    const NOTEID control = db.Add(NOTE_CLASS_FORM, "menu.xsp", "g;");
    const NOTEID sheet = db.Add(NOTE_CLASS_FORM, "site.css", "=");
    const NOTEID file = db.Add(NOTE_CLASS_FORM, "data.json", "g");
    const NOTEID theme = db.Add(NOTE_CLASS_FORM, "corp.theme", "~Cg");
    // These two differ in their flags alone, "h" for client and "." for server, so the title
    // cannot tell them apart.
    const NOTEID clientLib = db.Add(NOTE_CLASS_FILTER, "util", "h");
    const NOTEID serverLib = db.Add(NOTE_CLASS_FILTER, "util", ".");
    const NOTEID scriptLib = db.Add(NOTE_CLASS_FILTER, "tools", "s");
    const NOTEID field = db.Add(NOTE_CLASS_FIELD, "Subject", "");
    const NOTEID image = db.Image(session.get(), "logo.gif", 1, 1);

    ZADLsiSession *s = session.get();
    const DBHANDLE h = db.h();
    using LookUp = std::function<int(const char *, NOTEID *)>;
    // The inner lambda must copy what it uses: f is a parameter of the outer one and is gone once
    // the LookUp has been returned.
    auto of = [&](int (*f)(ZADLsiSession *, DBHANDLE, const char *, NOTEID *)) -> LookUp {
        return [=](const char *name, NOTEID *id) { return f(s, h, name, id); };
    };
    // The last argument chooses the kind of library: 1 finds the client one, 0 the server one.
    const LookUp client = [&](const char *n, NOTEID *id) { return JSLibraryExists(s, h, n, id, 1); };
    const LookUp server = [&](const char *n, NOTEID *id) { return JSLibraryExists(s, h, n, id, 0); };
    // ImageResourceExists takes a writable name, hence the copy. A null name must not go through
    // this wrapper, since a std::string cannot be built from one; the null case uses FormExists.
    const LookUp images = [&](const char *n, NOTEID *id) {
        std::string writable = n;
        return ImageResourceExists(s, h, writable.data(), id, nullptr, nullptr);
    };
    // Most members have a case that finds their own element and one that names an element of
    // another kind. For example, FormExists with "Banner" wants 0, because that note is a subform
    // by its "U" flag.
    struct Case {
        const char *member;
        LookUp lookUp;
        const char *name;
        NOTEID want;  // 0: not found
    } const cases[] = {
        {"FormExists", of(FormExists), "mail", form},
        {"FormExists", of(FormExists), "Subject", subjectForm},
        {"FormExists", of(FormExists), "Banner", 0},
        {"FormExists", of(FormExists), "home.xsp", 0},
        {"SubformExists", of(SubformExists), "Banner", subform},
        {"SubformExists", of(SubformExists), "Memo", 0},
        {"PageExists", of(PageExists), "Welcome", page},
        {"PageExists", of(PageExists), "Memo", 0},
        {"ViewExists", of(ViewExists), "All", view},
        {"FolderExists", of(FolderExists), "($InBox)", folder},
        {"FolderExists", of(FolderExists), "All", 0},
        {"FolderExists", of(FolderExists), "Memo", 0},
        {"XPageExists", of(XPageExists), "home.xsp", xpage},
        {"XPageExists", of(XPageExists), "menu.xsp", 0},
        {"CustomControlExists", of(CustomControlExists), "menu.xsp", control},
        {"CustomControlExists", of(CustomControlExists), "home.xsp", 0},
        {"StyleSheetExists", of(StyleSheetExists), "site.css", sheet},
        {"StyleSheetExists", of(StyleSheetExists), "data.json", 0},
        {"FileResourceExists", of(FileResourceExists), "data.json", file},
        {"FileResourceExists", of(FileResourceExists), "home.xsp", 0},
        {"FileResourceExists", of(FileResourceExists), "menu.xsp", 0},
        {"ThemeExists", of(ThemeExists), "corp.theme", theme},
        {"ThemeExists", of(ThemeExists), "data.json", 0},
        {"JSLibraryExists client", client, "util", clientLib},
        {"JSLibraryExists server", server, "util", serverLib},
        {"JSLibraryExists client", client, "tools", 0},
        {"LSLibraryExists", of(LSLibraryExists), "tools", scriptLib},
        {"LSLibraryExists", of(LSLibraryExists), "util", 0},
        {"SharedFieldExists", of(SharedFieldExists), "Subject", field},
        {"SharedFieldExists", of(SharedFieldExists), "Memo", 0},
        {"ImageResourceExists", images, "logo.gif", image},
        {"ImageResourceExists", images, "site.css", 0},
        {"FormExists", of(FormExists), "", 0},
        {"FormExists", of(FormExists), nullptr, 0},
    };
    // Each case runs twice, with and without a place for the note id, and the answer must be the
    // same.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.member) + " " + (c.name ? c.name : "<null>"));
        // A preset value that shows whether the look-up wrote to id: after a miss it must still be
        // 0xFFFF, not 0.
        NOTEID id = 0xFFFF;
        EXPECT_EQ(c.lookUp(c.name, &id), c.want ? 1 : 0);
        EXPECT_EQ(id, c.want ? c.want : 0xFFFFu);  // untouched when not found
        EXPECT_EQ(c.lookUp(c.name, nullptr), c.want ? 1 : 0);
    }
    // "Memo" does exist in db, so the 0 comes from the missing handle alone.
    EXPECT_EQ(FormExists(s, 0, "Memo", nullptr), 0);  // no database
}

// Width and height are both input and output: a size that is not 0 is kept, and a 0 is filled from
// the image. With 120 and 0 given for the 64 x 48 logo, the result is 120 and 48.
TEST_F(DesignLookup, ImageResourcesLoseTheirQueryAndFillMissingSizes) {
    DesignDb db("images.nsf");
    const NOTEID logo = db.Image(session.get(), "logo.gif", 64, 48);
    struct Case {
        const char *name;
        bool bothSizes;
        WORD width, height;  // given
        int found;
        WORD wantWidth, wantHeight;
    } const cases[] = {
        {"logo.gif?OpenImageResource", true, 120, 0, 1, 120, 48},
        {"logo.gif!Open", true, 0, 0, 1, 64, 48},
        {"logo.gif?a!b", true, 0, 7, 1, 64, 7},      // the last '?' before any '!'
        {"logo.gif", false, 0, 0, 1, 0, 0},          // one size pointer: nothing filled
        {"missing.gif?x", true, 0, 0, 0, 0, 0},
        {"logo.gif!a?b!c", true, 0, 0, 0, 0, 0},     // cut at '?': "logo.gif!a"
    };
    // Each case works on its own copies, as the look-up may write to the name and to both sizes.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = c.name;
        WORD width = c.width, height = c.height;
        NOTEID id = 0xFFFF;
        EXPECT_EQ(ImageResourceExists(session.get(), db.h(), name.data(), &id, &width, c.bothSizes ? &height : nullptr),
                  c.found);
        // The comparison covers the whole length, so a terminator left where the query was cut
        // would fail it.
        EXPECT_EQ(name, c.name);  // the caller's text as it was
        EXPECT_EQ(id, c.found ? logo : 0xFFFFu);
        EXPECT_EQ(width, c.wantWidth);
        EXPECT_EQ(height, c.wantHeight);
    }
}

// Add writes a title and flags but no picture, so there is nothing to take a size from: the width
// stays 0 and the given height stays 9, yet the look-up still succeeds.
TEST_F(DesignLookup, AnImageResourceWithoutAPictureKeepsSizesAndIsFound) {
    DesignDb db("images.nsf");
    const NOTEID bare = db.Add(NOTE_CLASS_FORM, "bare.gif", "i");
    std::string name = "bare.gif";
    WORD width = 0, height = 9;
    NOTEID id = 0;
    EXPECT_EQ(ImageResourceExists(session.get(), db.h(), name.data(), &id, &width, &height), 1);
    EXPECT_EQ(id, bare);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 9);
}

}  // namespace
