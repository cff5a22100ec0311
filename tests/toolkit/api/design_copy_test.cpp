// Copying a design element with its dependencies into another database, and reporting the
// dependencies: refusals, the element's name and kind, the theme's style sheets, failures
// of the copies, and a whole XPage with its five kinds of dependency.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "import/html/design_fixture.h"
#include "import/html/design_lookup.h"
#include "toolkit/api/rtitem.h"
#include "zvp/testhooks.h"

namespace {

using designtest::Containing;
using designtest::DesignDb;
using designtest::DesignTest;
using designtest::Page;

// Log lines that are not the copy's progress lines.
std::vector<std::string> Outcomes(const std::vector<std::string> &lines) {
    // rfind with position 0 can only match at the very start, so this is a prefix test: a line
    // that holds "CwD: " further on is kept. The order of the lines is kept too, which lets the
    // tests compare the result with a whole vector.
    std::vector<std::string> out;
    for (const std::string &l : lines)
        if (l.rfind("CwD: ", 0) != 0) out.push_back(l);
    return out;
}

// Each test fills the two databases, binds an item to an element of source and asks that item to
// copy into destination. The connect and copy calls find the databases by file name, so the names
// given to the constructor must stay the same as the paths written in the tests.
class DesignCopy : public DesignTest {
protected:
    DesignCopy() : source("source.nsf"), destination("destination.nsf") {}

    // The picture size of an image resource.
    std::pair<WORD, WORD> ImageSize(DesignDb &db, const char *name) {
        // The lookup takes a non-const char pointer, hence the local copy of the name.
        std::string writable = name;
        WORD width = 0, height = 0;
        // A failed lookup is reported by EXPECT and the helper still returns, normally with 0 by
        // 0, which no test accepts as a size.
        EXPECT_EQ(ImageResourceExists(session.get(), db.h(), writable.data(), nullptr, &width, &height), 1);
        return {width, height};
    }

    // As members of the derived class these are built after everything the base fixture holds and
    // destroyed before it, destination first.
    DesignDb source, destination;
};

TEST_F(DesignCopy, RefusedForReplicasUnboundItemsAndMissingPaths) {
    source.XPage("home.xsp", Page(""));
    destination.Add(NOTE_CLASS_FORM, "Main", "");
    // One snapshot serves the whole test. The replica id of destination changes after it is taken,
    // so the last comparison relies on Versions not reflecting that id.
    const auto before = destination.Versions();
    {
        // Equal replica ids are what make two different files count as replicas; source copied
        // into itself is refused with the same 1283.
        destination.SetReplica(source.Replica());
        TavixRTItem page(session.get());
        ASSERT_EQ(page.ConnectXPage("", "source.nsf", "home", nullptr), NOERROR);
        LogCapture log;
        EXPECT_EQ(page.CopyWithDependencies("", "destination.nsf", "home.xsp", "Overwrite='Yes'"), 1283);
        // Exactly one line is expected because the count is taken before the second refusal below
        // has run.
        EXPECT_EQ(Containing(log.lines,
                             "ORVIN: CopyWithDependencies source and target databases must not be same or replicas")
                      .size(),
                  1u);
        EXPECT_EQ(page.CopyWithDependencies("", "source.nsf", "home.xsp", ""), 1283);  // itself
    }
    // Flipping one bit gives destination a replica id that must differ from the source's. Without
    // this step the refusals below could come from the replica check rather than from the path or
    // the binding.
    TIMEDATE other = source.Replica();
    other.Innards[0] ^= 1;
    destination.SetReplica(other);

    TavixRTItem page(session.get());
    ASSERT_EQ(page.ConnectXPage("", "source.nsf", "home", nullptr), NOERROR);
    EXPECT_EQ(page.CopyWithDependencies("", "", "home.xsp", ""), 257);
    EXPECT_EQ(page.CopyWithDependencies("", nullptr, "home.xsp", ""), 257);
    TavixRTItem unbound(session.get());
    EXPECT_EQ(unbound.CopyWithDependencies("", "destination.nsf", "home.xsp", ""), 257);
    // This item is connected, but to a plain document's Body and not to a design element, and gets
    // the same 257 as an item that was never connected.
    NOTEHANDLE document = 0;
    ASSERT_EQ(NSFNoteCreate(source.h(), &document), NOERROR);
    TavixRTItem body(session.get());
    ASSERT_EQ(body.ConnectBackend(document, "Body", 1), NOERROR);
    EXPECT_EQ(body.CopyWithDependencies("", "destination.nsf", "home.xsp", ""), 257);
    // The test created this note and closes it itself; the item was only handed the handle.
    NSFNoteClose(document);
    {
        LogCapture log;
        // A database that cannot be opened gives the status of the open itself, unlike the fixed
        // 257 for an empty or null path.
        EXPECT_EQ(page.CopyWithDependencies("", "nothing.nsf", "home.xsp", ""), ERR_NOEXIST);
        EXPECT_EQ(page.CopyWithDependencies(std::string(300, 's').c_str(), "destination.nsf", "home.xsp", ""),
                  ERR_BUFFER_TOO_SMALL);  // the network path does not fit
        EXPECT_EQ(Containing(log.lines, "ORVIN: CopyWithDependencies unable to open destination database: ").size(), 2u);
    }
    // Compared once at the end, so a write by any of the refused calls above would show here.
    EXPECT_EQ(destination.Versions(), before);
}

TEST_F(DesignCopy, AnEmptyNameTakesTheTitleUpToItsFirstComma) {
    const NOTEID home = source.XPage("home.xsp", Page(""));
    // The title becomes a list of two values. Only the first may become the name of the copy, so
    // "home.xsp" is expected and "Start" must not appear in it.
    source.SetTextList(home, DESIGN_TITLE_ITEM, {"home.xsp", "Start"});
    {
        TavixRTItem page(session.get());
        ASSERT_EQ(page.ConnectXPage("", "source.nsf", "home", nullptr), NOERROR);
        LogCapture log;
        EXPECT_EQ(page.CopyWithDependencies("", "destination.nsf", "", ""), NOERROR);
        // at(0) throws when no such line was logged, which fails the test instead of reading past
        // the end.
        EXPECT_EQ(Containing(log.lines, "CwD: Step 9 formname=").at(0), "CwD: Step 9 formname='home.xsp'");
        EXPECT_EQ(destination.Named(NOTE_CLASS_FORM, "home.xsp").size(), 1u);
    }
    // Without a title nothing is copied.
    DesignDb empty("empty.nsf");
    const auto before = empty.Versions();
    TavixRTItem page(session.get());
    ASSERT_EQ(page.ConnectXPage("", "source.nsf", "home", nullptr), NOERROR);
    // The title is removed from the open note only and never saved, so the element stored in
    // source keeps its title. The 6 is the length of the item's name.
    NSFItemDelete(page.Handle, DESIGN_TITLE_ITEM, 6);
    // A null name is treated like the empty one above. The call still returns NOERROR, so only the
    // unchanged versions show that nothing was copied.
    EXPECT_EQ(page.CopyWithDependencies("", "empty.nsf", nullptr, ""), NOERROR);
    EXPECT_EQ(empty.Versions(), before);
}

TEST_F(DesignCopy, TheItemsKindDecidesWhatItReplaces) {
    // Both databases hold elements of the same names that differ in content: 64 by 48 against 1 by
    // 1 for the picture, and the Marker item for the form. That tells a replaced element from one
    // left alone.
    source.Image(session.get(), "logo.gif", 64, 48);
    destination.Image(session.get(), "logo.gif", 1, 1);
    source.XPage("home.xsp", Page(""));
    const NOTEID otherHome = destination.XPage("home.xsp", Page(""));
    source.Add(NOTE_CLASS_FORM, "Main", "", {{"Marker", "source"}});
    destination.Add(NOTE_CLASS_FORM, "Main", "", {{"Marker", "destination"}});

    {
        // Kind 1, an image resource: the destination's is replaced.
        TavixRTItem image(session.get());
        ASSERT_EQ(image.ConnectImageResource("", "source.nsf", "logo.gif", nullptr), NOERROR);
        // Binding as an image resource sets the kind by itself; the form further down has its kind
        // set by hand.
        ASSERT_EQ(image.priv->design_kind, RTITEM_DESIGN_IMAGE_RESOURCE);
        EXPECT_EQ(image.CopyWithDependencies("Mail01/Acme", "destination.nsf", "logo.gif", ""), NOERROR);
        // One element with the source's size proves a replacement. Two would mean the copy was put
        // beside the old one, and 1 by 1 that nothing was copied.
        EXPECT_EQ(destination.Named(NOTE_CLASS_FORM, "logo.gif").size(), 1u);
        EXPECT_EQ(ImageSize(destination, "logo.gif"), std::make_pair(WORD(64), WORD(48)));
    }
    {
        // Kind 0 (an XPage bound by name): nothing is looked up, the copy goes beside.
        TavixRTItem page(session.get());
        ASSERT_EQ(page.ConnectXPage("", "source.nsf", "home", nullptr), NOERROR);
        EXPECT_EQ(page.CopyWithDependencies("", "destination.nsf", "home.xsp", ""), NOERROR);
        const std::vector<NOTEID> homes = destination.Named(NOTE_CLASS_FORM, "home.xsp");
        EXPECT_EQ(homes.size(), 2u);
        // The count alone would not show that the destination's own page survived, so its note id
        // is looked for among the two.
        EXPECT_NE(std::find(homes.begin(), homes.end(), otherHome), homes.end());
    }
    {
        // A form's kind (16) looks forms up.
        TavixRTItem form(session.get());
        ASSERT_EQ(form.ConnectForm("", "source.nsf", "Main", nullptr), NOERROR);
        // The kind is written straight into the item's private part, so this case does not depend
        // on what ConnectForm stores there.
        form.priv->design_kind = 16;
        EXPECT_EQ(form.CopyWithDependencies("", "destination.nsf", "Main", ""), NOERROR);
        const std::vector<NOTEID> mains = destination.Named(NOTE_CLASS_FORM, "Main");
        // ASSERT, because mains[0] is read next and must exist.
        ASSERT_EQ(mains.size(), 1u);
        EXPECT_EQ(destination.Text(mains[0], "Marker"), "source");
    }
}

TEST_F(DesignCopy, FailuresOfTheMainCopyAreTheResult) {
    // The page names the form Main, which makes that form a dependency of the copy.
    source.XPage("home.xsp", Page("<xp:dudiviDocument formName=\"Main\"/>"));
    source.Add(NOTE_CLASS_FORM, "Main", "", {{"Marker", "source"}});
    destination.Add(NOTE_CLASS_FORM, "Main", "", {{"Marker", "destination"}});
    {
        TavixRTItem page(session.get());
        ASSERT_EQ(page.ConnectXPage("", "source.nsf", "home", nullptr), NOERROR);
        // The hook fails the first note copy only. The main element is copied before its
        // dependencies, so it is the one that is hit; if that order changed, the failure would
        // land on the form.
        ZVPTestFailDbCopyNote(1, ERR_TEST_HOOK);
        LogCapture log;
        // The first failure is kept as the result even though the dependency copied after it
        // succeeds.
        EXPECT_EQ(page.CopyWithDependencies("", "destination.nsf", "home.xsp", "Overwrite='Yes'"), ERR_TEST_HOOK);
        // The later calls worked: the dependency was copied.
        EXPECT_TRUE(destination.Named(NOTE_CLASS_FORM, "home.xsp").empty());
        EXPECT_EQ(Outcomes(log.lines), std::vector<std::string>{"Successfully overwrote form 'Main'."});
        const std::vector<NOTEID> mains = destination.Named(NOTE_CLASS_FORM, "Main");
        ASSERT_EQ(mains.size(), 1u);
        EXPECT_EQ(destination.Text(mains[0], "Marker"), "source");
    }
    {
        // The old element cannot be deleted after a good copy: its status, and the copy stays.
        source.Image(session.get(), "logo.gif", 64, 48);
        const NOTEID old = destination.Image(session.get(), "logo.gif", 1, 1);
        TavixRTItem image(session.get());
        ASSERT_EQ(image.ConnectImageResource("", "source.nsf", "logo.gif", nullptr), NOERROR);
        // Only the first deletion fails, and that is the removal of the old logo.gif once the new
        // one is in place.
        ZVPTestFailNoteDelete(1, ERR_TEST_HOOK);
        LogCapture log;
        EXPECT_EQ(image.CopyWithDependencies("", "destination.nsf", "logo.gif", ""), ERR_TEST_HOOK);
        const std::vector<std::string> failed = Containing(log.lines, "Attempt to delete design element 'logo.gif' failed.: ");
        EXPECT_EQ(failed.size(), 1u);
        const std::vector<NOTEID> logos = destination.Named(NOTE_CLASS_FORM, "logo.gif");
        // Both elements remain under the same name: the new copy is not taken back when the old
        // one cannot be removed.
        EXPECT_EQ(logos.size(), 2u);
        EXPECT_NE(std::find(logos.begin(), logos.end(), old), logos.end());
    }
    {
        // A failed copy of the element leaves the destination's element in place.
        TavixRTItem form(session.get());
        ASSERT_EQ(form.ConnectForm("", "source.nsf", "Main", nullptr), NOERROR);
        form.priv->design_kind = 16;
        // The first block replaced Main with the source's form, so its marker is set back, and
        // this must happen before the snapshot is taken.
        destination.SetText(destination.Named(NOTE_CLASS_FORM, "Main").at(0), "Marker", "destination");
        const auto before = destination.Versions();
        ZVPTestFailDbCopyNote(1, ERR_TEST_HOOK);
        EXPECT_EQ(form.CopyWithDependencies("", "destination.nsf", "Main", ""), ERR_TEST_HOOK);
        // This holds only while the old element is deleted after a successful copy. Deleting it
        // first would lose the form whenever the copy fails.
        EXPECT_EQ(destination.Versions(), before);
    }
}

TEST_F(DesignCopy, TheThemesStyleSheetsAreReplacedWhereTheDestinationHasThem) {
    source.XPage("home.xsp", Page(""));
    // The icon note names the theme without its ending, while the theme's own title is
    // "corp.theme", so the first lookup misses and the second, with ".theme" added, finds it.
    const NOTEID icon = source.Add(NOTE_CLASS_ICON, "", "", {{"$DBTheme", "corp"}});
    const NOTEID theme = source.Add(NOTE_CLASS_FORM, "corp.theme", "~Cg");
    source.SetTextList(theme, "$CSSFILES", {"site.css", "print.css"});
    source.Add(NOTE_CLASS_FORM, "site.css", "=", {{"Marker", "source"}});
    source.Add(NOTE_CLASS_FORM, "print.css", "=", {{"Marker", "source"}});
    // Only site.css exists in destination. It is the one sheet that may be replaced; print.css
    // exists in source alone and must not be added.
    const NOTEID oldSheet = destination.Add(NOTE_CLASS_FORM, "site.css", "=", {{"Marker", "destination"}});

    TavixRTItem page(session.get());
    ASSERT_EQ(page.ConnectXPage("", "source.nsf", "home", nullptr), NOERROR);
    {
        LogCapture log;
        PostCapture posted;
        // No Overwrite property is passed, yet site.css is replaced.
        EXPECT_EQ(page.CopyWithDependencies("", "destination.nsf", "home.xsp", ""), NOERROR);
        // For print.css "exists" speaks of the source: the sheet was found there but has no
        // counterpart in destination to overwrite.
        EXPECT_EQ(Outcomes(log.lines), (std::vector<std::string>{"Successfully overwrote style sheet 'site.css'.",
                                                                 "Style sheet 'print.css' exists - not overwritten."}));
        EXPECT_EQ(Containing(posted.texts, "Theme").at(0), "Theme(2) for database ='corp.theme' exists");
        // One match, because only the site.css line holds the words in lower case; the print.css
        // line starts with a capital S.
        EXPECT_EQ(Containing(posted.texts, "style sheet").size(), 1u);  // the lines are posted too
        const std::vector<NOTEID> sheets = destination.Named(NOTE_CLASS_FORM, "site.css");
        ASSERT_EQ(sheets.size(), 1u);
        // A new note id shows that the sheet was deleted and copied anew, not changed in place.
        EXPECT_NE(sheets[0], oldSheet);
        EXPECT_EQ(destination.Text(sheets[0], "Marker"), "source");
        EXPECT_TRUE(destination.Named(NOTE_CLASS_FORM, "print.css").empty());
    }

    // Reporting only: the theme under its names, the sheets that exist and those that do not.
    source.SetTextList(theme, "$CSSFILES", {"site.css", "gone.css"});
    // The number in the message tells which name matched: 1 for the name as stored, 2 for the name
    // with ".theme" added. When neither matches, a single line is posted and no style sheets are
    // looked up.
    struct Case {
        const char *dbTheme;
        std::vector<std::string> posts;
    } const cases[] = {
        {"corp", {"Theme(2) for database ='corp.theme' exists", "site.css stylesheet exists",
                  "gone.css stylesheet does not exist"}},
        {"corp.theme", {"Theme(1) for database ='corp.theme' exists", "site.css stylesheet exists",
                        "gone.css stylesheet does not exist"}},
        {"corp.other", {"Theme for database ='corp.other' does not exist"}},
        {"plain", {"Theme for database ='plain' does not exist"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dbTheme);
        // The page stays bound through all cases, so each call has to read the theme's name afresh
        // from the icon note.
        source.SetText(icon, "$DBTheme", c.dbTheme);
        const auto before = destination.Versions();
        LogCapture log;
        PostCapture posted;
        EXPECT_EQ(page.FindDependencies(""), NOERROR);
        EXPECT_EQ(posted.texts, c.posts);
        // Reporting posts its lines but logs none, whereas copying does both.
        EXPECT_EQ(log.lines, std::vector<std::string>{});
        EXPECT_EQ(destination.Versions(), before);
    }
}

TEST_F(DesignCopy, AnXPageIsCopiedWithItsDependencies) {
    // The five references are a script library, a form, a view, an image with a query after its
    // name and a custom control. The last three are the harder ones to find: two sit inside a
    // panel, and xc:menu has to be turned into "menu.xsp".
    const std::string xsp = Page("<xp:script src=\"/util.jss\" clientSide=\"true\"></xp:script>\n"
                                 "<xp:dudiviDocument formName=\"Main\"/>\n<xp:panel>\n"
                                 "<xp:dudiviView viewName=\"All\"/>\n<xp:image url=\"/logo.gif?x\"/>\n</xp:panel>\n"
                                 "<xc:menu/>");
    source.XPage("home.xsp", xsp);
    source.Add(NOTE_CLASS_FILTER, "util", "h", {{"Marker", "source"}});
    source.Add(NOTE_CLASS_FORM, "Main", "", {{"Marker", "source"}});
    source.Add(NOTE_CLASS_VIEW, "All", "");
    source.Image(session.get(), "logo.gif", 64, 48);
    source.XPage("menu.xsp", Page(""), "g;");
    // This icon note has no $DBTheme, which is why the theme is reported with an empty name.
    source.Add(NOTE_CLASS_ICON, "", "");
    // Destination gets its own util, Main and logo.gif but neither the view nor the custom
    // control, so the copy meets both outcomes: three dependencies replaced and two left out.
    destination.Add(NOTE_CLASS_FILTER, "util", "h", {{"Marker", "destination"}});
    destination.Add(NOTE_CLASS_FORM, "Main", "", {{"Marker", "destination"}});
    destination.Image(session.get(), "logo.gif", 1, 1);

    TavixRTItem page(session.get());
    ASSERT_EQ(page.ConnectXPage("", "source.nsf", "home", nullptr), NOERROR);
    {
        // Reporting changes no database.
        const auto sourceBefore = source.Versions(), destinationBefore = destination.Versions();
        LogCapture log;
        PostCapture posted;
        // The Overwrite property is passed on purpose: it must not make a report write anything.
        EXPECT_EQ(page.FindDependencies("Overwrite='Yes'"), NOERROR);
        // Only the script library, the custom control and the theme are posted. The form, the view
        // and the image are not reported, although the copy below handles them.
        EXPECT_EQ(posted.texts, (std::vector<std::string>{"util exists", "menu.xsp exists",
                                                          "Theme for database ='' does not exist"}));
        EXPECT_EQ(log.lines, std::vector<std::string>{});
        EXPECT_EQ(source.Versions(), sourceBefore);
        EXPECT_EQ(destination.Versions(), destinationBefore);
    }

    LogCapture log;
    EXPECT_EQ(page.CopyWithDependencies("", "destination.nsf", "home.xsp", "Overwrite='Yes'"), NOERROR);
    EXPECT_EQ(destination.Named(NOTE_CLASS_FORM, "home.xsp").size(), 1u);
    for (const auto &[cls, name] :
         std::vector<std::pair<WORD, std::string>>{{NOTE_CLASS_FILTER, "util"}, {NOTE_CLASS_FORM, "Main"}}) {
        const std::vector<NOTEID> now = destination.Named(cls, name);
        ASSERT_EQ(now.size(), 1u) << name;
        EXPECT_EQ(destination.Text(now[0], "Marker"), "source") << name;
    }
    EXPECT_EQ(destination.Named(NOTE_CLASS_FORM, "logo.gif").size(), 1u);
    EXPECT_EQ(ImageSize(destination, "logo.gif"), std::make_pair(WORD(64), WORD(48)));
    // Even with Overwrite='Yes' a dependency that destination lacks is not added.
    EXPECT_TRUE(destination.Named(NOTE_CLASS_VIEW, "All").empty());
    EXPECT_TRUE(destination.Named(NOTE_CLASS_FORM, "menu.xsp").empty());
    // The log keeps the image's name as the page writes it, with "?x", though the element found
    // and replaced is logo.gif.
    EXPECT_EQ(Outcomes(log.lines), (std::vector<std::string>{
                                       "Successfully overwrote JS Script Library 'util'.",
                                       "Successfully overwrote form 'Main'.",
                                       "View 'All' exists - not overwritten.",
                                       "Successfully overwrote image resource 'logo.gif?x'.",
                                       "Custom Control 'menu.xsp' exists - not overwritten.",
                                   }));
    std::vector<std::string> progress;
    for (const std::string &l : log.lines)
        if (l.rfind("CwD: ", 0) == 0) progress.push_back(l);
    // The step numbers jump from 10 to 14 on this path, where no element to replace was found. The
    // length in the last line is that of the page's source, so the text must have been read back
    // whole.
    EXPECT_EQ(progress, (std::vector<std::string>{
                            "CwD: Entering with 'home.xsp'", "CwD: Step 1", "CwD: Step 2", "CwD: Step 3",
                            "CwD: Step 4 - properties=Overwrite='Yes'", "CwD: Step 5", "CwD: Step 6", "CwD: Step 7",
                            "CwD: Step 8", "CwD: Step 9 formname='home.xsp'", "CwD: Step 10 - found=False",
                            "CwD: Step 14 - Ready to copy main design element", "CwD: Step 15 - Ready to retrieve XSP",
                            "CwD: Step 16 - Retrieved XSP with total length of " + std::to_string(xsp.size()),
                        }));
}

}  // namespace
