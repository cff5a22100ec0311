// The XPages dependency scan through its import entries: result texts without a target,
// refreshing a target's copies with one, sources that are missing or not well-formed,
// names too long for the name buffer, and injected copy and deletion failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "design_fixture.h"
#include "import/html/parser.h"
#include "import/html/xsp_entries.h"
#include "import/html/xsp_scan.h"
#include "zvp/testhooks.h"

namespace {

using designtest::Containing;
using designtest::DesignDb;
using designtest::DesignTest;
using designtest::Page;

// Each test runs on its own fixture object with a source and a target database. The tests add
// design notes, call Scan and compare what it left in posted, in the log capture and in the
// target.
class XspScan : public DesignTest {
protected:
    XspScan() : source("source.nsf"), target("target.nsf") {}

    // Scans the text with the target (or without one); texts posted meanwhile in posted.
    STATUS Scan(const std::string &text, const char *properties, bool withTarget) {
        // The target's id and replica are passed even without a target; a handle of 0 is then the
        // sole sign that there is none.
        TIMEDATE sourceReplica = source.Replica(), targetReplica = target.Replica();
        DBID targetId = target.Id();
        // The capture must exist before the call to see its texts and ends with this function, so
        // they are copied out. posted is replaced by each scan, not extended.
        PostCapture capture;
        const STATUS status =
            FindDependenciesInXSPInline(session.get(), source.h(), withTarget ? target.h() : 0, &sourceReplica,
                                        &targetId, &targetReplica, text.c_str(), 0, properties);
        posted = capture.texts;
        return status;
    }

    DesignDb source, target;
    std::vector<std::string> posted;
};

TEST_F(XspScan, WithoutTargetResultTextsArePostedForScriptsBundlesAndControls) {
    source.Add(NOTE_CLASS_FILTER, "util", "h");
    source.Add(NOTE_CLASS_FORM, "data.json", "g");
    // menu.xsp and home.xsp are notes of one class and differ in the last argument: a gotoPage to
    // the one with "gK" is posted as xpage, to the one with "g;" as cc.
    source.Add(NOTE_CLASS_FORM, "menu.xsp", "g;");
    source.Add(NOTE_CLASS_FORM, "home.xsp", "gK");
    // Main, All and logo.gif could be found, yet the case with a form, a view and an image expects
    // no posts: without a target these give no text.
    source.Add(NOTE_CLASS_FORM, "Main", "");
    source.Add(NOTE_CLASS_VIEW, "All", "");
    source.Add(NOTE_CLASS_FORM, "logo.gif", "i");
    // How src becomes a name: "/util.jss" loses the slash and the ending and gives util.
    // "util.jss" without the slash, or no src at all, gives an empty name, hence the texts that
    // start with a space. In "/.jss" nothing stands before the ending, so it stays as the name.
    // The ending is cut as .JSS too, but clientSide counts only as exactly "true"; with "TRUE" a
    // server library is looked for, which util is not.
    struct Case {
        const char *body;
        // Expected posts, in order. A gotoPage adds a second text after the control's own, but
        // only with a leading slash: "home.xsp" leaves menu.xsp's text alone. Element names are
        // matched by case, so XP:SCRIPT and xp:Script post nothing.
        std::vector<std::string> posts;
    } const cases[] = {
        {"<xp:script src=\"/util.jss\" clientSide=\"true\"/>", {"util exists"}},
        {"<xp:script src=\"/util.JSS\"/>", {"util does not exist in this database"}},  // a server library
        {"<xp:script src=\"/util.jss\" clientSide=\"TRUE\"/>", {"util does not exist in this database"}},
        {"<xp:script src=\"util.jss\" clientSide=\"true\"/>", {" does not exist in this database"}},
        {"<xp:script src=\"/.jss\" clientSide=\"true\"/>", {".jss does not exist in this database"}},
        {"<xp:script clientSide=\"true\"/>", {" does not exist in this database"}},
        {"<xp:bundle src=\"/data.json\"/>", {"data.json exists"}},
        {"<xp:bundle src=\"/none.json\"/>", {"none.json does not exist in this database"}},
        {"<xp:dudiviDocument formName=\"Main\"/><xp:dudiviView viewName=\"All\"/><xp:image url=\"/logo.gif?x\"/>",
         {}},
        {"<xc:menu gotoPage=\"/home.xsp\"/>", {"menu.xsp exists", "home.xsp exists (xpage via gotoPage)"}},
        {"<xc:menu gotoPage=\"/menu.xsp\"/>", {"menu.xsp exists", "menu.xsp exists (cc via gotoPage)"}},
        {"<xc:other on=\"x\" gotoPage=\"/gone.xsp\"/>",
         {"other.xsp does not exist in this database", "gone.xsp does not exist in this database  (via gotoPage)"}},
        {"<xc:menu gotoPage=\"home.xsp\"/>", {"menu.xsp exists"}},
        {"<XP:SCRIPT src=\"/util.jss\" clientSide=\"true\"/><xp:Script src=\"/util.jss\"/>", {}},
        // Document order, children before the next sibling.
        {"<xp:panel><xc:menu><xp:bundle src=\"/data.json\"></xp:bundle></xc:menu></xp:panel>"
         "<xp:script src=\"/util.jss\" clientSide=\"true\"/>",
         {"menu.xsp exists", "data.json exists", "util exists"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        LogCapture log;
        EXPECT_EQ(Scan(Page(c.body), "Overwrite='Yes'", false), NOERROR);
        EXPECT_EQ(posted, c.posts);
        EXPECT_EQ(log.lines, std::vector<std::string>{});
    }
}

// Marker tells the notes apart: a target note that reads "source" afterwards was really replaced.
// The view and the custom control are in the source only.
TEST_F(XspScan, WithTargetAndOverwriteTheTargetsCopiesAreReplaced) {
    source.Add(NOTE_CLASS_FORM, "Main", "", {{"Marker", "source"}});
    source.Add(NOTE_CLASS_VIEW, "All", "");
    source.Add(NOTE_CLASS_FORM, "logo.gif", "i", {{"Marker", "source"}});
    source.Add(NOTE_CLASS_FILTER, "util", "h", {{"Marker", "source"}});
    source.Add(NOTE_CLASS_FORM, "menu.xsp", "g;", {{"Marker", "source"}});
    const NOTEID oldMain = target.Add(NOTE_CLASS_FORM, "Main", "", {{"Marker", "target"}});
    target.Add(NOTE_CLASS_FORM, "logo.gif", "i", {{"Marker", "target"}});
    target.Add(NOTE_CLASS_FILTER, "util", "h", {{"Marker", "target"}});
    LogCapture log;
    // The image's query part stays in the logged name, logo.gif?x, while the note found and
    // replaced is logo.gif. The value YES counts like Yes.
    EXPECT_EQ(Scan(Page("<xp:dudiviDocument formName=\"Main\"/><xp:dudiviView viewName=\"All\"/>"
                        "<xp:dudiviDocument formName=\"Gone\"/><xp:image url=\"/logo.gif?x\"/>"
                        "<xp:script src=\"/util.jss\" clientSide=\"true\"/><xc:menu/><xp:script src=\"/nolib.jss\"/>"),
                   "Overwrite='YES'", true),
              NOERROR);
    // For the view and the control, "exists" speaks of the source, since the target has neither. A
    // form missing in the source is logged with its status text, while the script library nolib,
    // also missing, gets no line.
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "Successfully overwrote form 'Main'.",
                             "View 'All' exists - not overwritten.",
                             "Dependency form 'Gone' not found in source db: Entry not found",
                             "Successfully overwrote image resource 'logo.gif?x'.",
                             "Successfully overwrote JS Script Library 'util'.",
                             "Custom Control 'menu.xsp' exists - not overwritten.",
                         }));
    EXPECT_EQ(posted, std::vector<std::string>{});
    for (const auto &[cls, name] : std::vector<std::pair<WORD, std::string>>{
             {NOTE_CLASS_FORM, "Main"}, {NOTE_CLASS_FORM, "logo.gif"}, {NOTE_CLASS_FILTER, "util"}}) {
        const std::vector<NOTEID> now = target.Named(cls, name);
        ASSERT_EQ(now.size(), 1u) << name;
        EXPECT_EQ(target.Text(now[0], "Marker"), "source") << name;
    }
    EXPECT_NE(target.Named(NOTE_CLASS_FORM, "Main")[0], oldMain);
    EXPECT_TRUE(target.Named(NOTE_CLASS_VIEW, "All").empty());    // never copied into the target
    EXPECT_TRUE(target.Named(NOTE_CLASS_FORM, "menu.xsp").empty());
}

// Overwriting copies first and deletes the old note afterwards. Here the copy lands on the old
// note itself and keeps its ID, so a deletion by the old ID would remove the fresh copy; the scan
// has to notice that both are one note.
TEST_F(XspScan, ACopyThatReplacedTheTargetsNoteInPlaceIsKept) {
    // The target's form is an earlier copy of the source's (same UNID), changed since.
    const NOTEID main = source.Add(NOTE_CLASS_FORM, "Main", "", {{"Marker", "source"}});
    NOTEID copied = 0;
    ASSERT_EQ(NSFDbCopyNote(source.h(), nullptr, nullptr, main, target.h(), nullptr, nullptr, 0, &copied, nullptr),
              NOERROR);
    // Without this change the copy would already read "source", and the check on Marker could not
    // tell whether the scan copied anything.
    target.SetText(copied, "Marker", "target");
    LogCapture log;
    EXPECT_EQ(Scan(Page("<xp:dudiviDocument formName=\"Main\"/>"), "Overwrite='Yes'", true), NOERROR);
    EXPECT_EQ(target.Named(NOTE_CLASS_FORM, "Main"), std::vector<NOTEID>{copied});
    EXPECT_EQ(target.Text(copied, "Marker"), "source");
    EXPECT_EQ(Containing(log.lines, "Successfully overwrote form 'Main'.").size(), 1u);
}

TEST_F(XspScan, WithoutOverwriteNoDesignNoteOfTheTargetChanges) {
    source.Add(NOTE_CLASS_FORM, "Main", "", {{"Marker", "source"}});
    source.Add(NOTE_CLASS_FILTER, "util", "h");
    target.Add(NOTE_CLASS_FORM, "Main", "", {{"Marker", "target"}});
    target.Add(NOTE_CLASS_FILTER, "util", "h");
    const auto before = target.Versions();
    // "Overwrite=Yess" must not pass for Yes, and null counts as no properties. The cast gives the
    // null the type of the other entries; with a bare nullptr the list would have no common
    // element type.
    for (const char *properties : {"Overwrite='No'", "", "Overwrite=Yess", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(properties ? properties : "<null>");
        LogCapture log;
        EXPECT_EQ(Scan(Page("<xp:dudiviDocument formName=\"Main\"/><xp:script src=\"/util.jss\" clientSide=\"true\"/>"),
                       properties, true),
                  NOERROR);
        EXPECT_EQ(target.Versions(), before);
        EXPECT_EQ(log.lines, (std::vector<std::string>{"Form 'Main' exists - not overwritten.",
                                                       "JS Script Library 'util' exists - not overwritten."}));
    }
}

// The order of copy, then delete is what protects the target: a failure in either step leaves at
// least one readable form there. The scan still returns NOERROR, so the failure is told in the log
// only.
TEST_F(XspScan, AFailedCopyLeavesTheTargetAsItWasAndAFailedDeletionKeepsTheCopy) {
    source.Add(NOTE_CLASS_FORM, "Main", "", {{"Marker", "source"}});
    const NOTEID old = target.Add(NOTE_CLASS_FORM, "Main", "", {{"Marker", "target"}});
    const auto before = target.Versions();

    ZVPTestFailDbCopyNote(1, ERR_TEST_HOOK);
    {
        LogCapture log;
        EXPECT_EQ(Scan(Page("<xp:dudiviDocument formName=\"Main\"/>"), "Overwrite='Yes'", true), NOERROR);
        ASSERT_EQ(log.lines.size(), 1u);
        // rfind from position 0 matches only at the start, so this is a starts-with check. The
        // status text behind it is left open; the next line asks only that there is one.
        EXPECT_EQ(log.lines[0].rfind("Attempt to overwrite form 'Main' - copy failed.: ", 0), 0u) << log.lines[0];
        EXPECT_GT(log.lines[0].size(), std::string("Attempt to overwrite form 'Main' - copy failed.: ").size());
    }
    EXPECT_EQ(target.Versions(), before);
    EXPECT_EQ(target.Text(old, "Marker"), "target");

    ZVPTestFailNoteDelete(1, ERR_TEST_HOOK);
    {
        LogCapture log;
        EXPECT_EQ(Scan(Page("<xp:dudiviDocument formName=\"Main\"/>"), "Overwrite='Yes'", true), NOERROR);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].rfind("Attempt to overwrite form 'Main' - deletion failed.: ", 0), 0u) << log.lines[0];
    }
    // Nothing is lost: the old form stays beside the new copy.
    const std::vector<NOTEID> mains = target.Named(NOTE_CLASS_FORM, "Main");
    ASSERT_EQ(mains.size(), 2u);
    EXPECT_EQ(target.Text(old, "Marker"), "target");
    EXPECT_EQ(target.Text(mains[0] == old ? mains[1] : mains[0], "Marker"), "source");
}

// Sources that yield nothing come in two kinds: text that is read but not well-formed ends in
// NOERROR without a walk, while a source that is not there gives XSP_STATUS_NO_SOURCE.
TEST_F(XspScan, SourcesThatCannotBeWalkedAreNotWalked) {
    source.Add(NOTE_CLASS_FORM, "Main", "", {{"Marker", "source"}});
    source.Add(NOTE_CLASS_FILTER, "util", "h");
    target.Add(NOTE_CLASS_FORM, "Main", "", {{"Marker", "target"}});
    const auto before = target.Versions();
    {
        // An element left open when its parent ends: not well-formed, not walked.
        LogCapture log;
        EXPECT_EQ(Scan(Page("<xp:panel><xp:dudiviDocument formName=\"Main\"></xp:panel>"), "Overwrite='Yes'", true),
                  NOERROR);
        EXPECT_EQ(log.lines, std::vector<std::string>{});
        EXPECT_EQ(target.Versions(), before);
    }
    {
        LogCapture log;
        PostCapture capture;
        TIMEDATE replica = target.Replica();
        DBID id = target.Id();
        EXPECT_EQ(FindDependenciesInXSPInline(session.get(), source.h(), target.h(), nullptr, &id, &replica, nullptr, 0,
                                              "Overwrite='Yes'"),
                  XSP_STATUS_NO_SOURCE);
        // A target without its ids is refused before anything is read.
        const std::string text = Page("<xp:dudiviDocument formName=\"Main\"/>");
        EXPECT_EQ(FindDependenciesInXSPInline(session.get(), source.h(), target.h(), nullptr, nullptr, &replica,
                                              text.c_str(), 0, "Overwrite='Yes'"),
                  257);
        EXPECT_EQ(FindDependenciesInXSPInline(session.get(), source.h(), target.h(), nullptr, &id, nullptr,
                                              text.c_str(), 0, "Overwrite='Yes'"),
                  257);
        EXPECT_EQ(FindDependenciesInXSPFile(session.get(), source.h(), env.path("none.xsp").c_str(), ""),
                  XSP_STATUS_NO_SOURCE);
        EXPECT_EQ(FindDependenciesInXSPFile(session.get(), source.h(), nullptr, ""), XSP_STATUS_NO_SOURCE);
        EXPECT_EQ(log.lines, std::vector<std::string>{});
        EXPECT_EQ(capture.texts, std::vector<std::string>{});
        EXPECT_EQ(target.Versions(), before);
    }
    // The parser is ready for the next scan.
    EXPECT_EQ(Scan(Page("<xp:script src=\"/util.jss\" clientSide=\"true\"/>"), "", false), NOERROR);
    EXPECT_EQ(posted, std::vector<std::string>{"util exists"});
}

// The file entry takes no target, so Overwrite='Yes' has nothing to act on. It reports as an
// inline scan without a target does: the script and the control give texts, the form none, though
// Main exists.
TEST_F(XspScan, FileSourcesArePostedAndNeverCopied) {
    source.Add(NOTE_CLASS_FILTER, "util", "h");
    source.Add(NOTE_CLASS_FORM, "Main", "");
    const std::string path = env.path("home.xsp");
    zvtest::WriteFile(path, Page("<xp:script src=\"/util.jss\" clientSide=\"true\"/><xc:menu/>"
                                 "<xp:dudiviDocument formName=\"Main\"/>"));
    LogCapture log;
    PostCapture capture;
    EXPECT_EQ(FindDependenciesInXSPFile(session.get(), source.h(), path.c_str(), "Overwrite='Yes'"), NOERROR);
    EXPECT_EQ(capture.texts, (std::vector<std::string>{"util exists", "menu.xsp does not exist in this database"}));
    EXPECT_EQ(log.lines, std::vector<std::string>{});
}

TEST_F(XspScan, NamesTooLongForTheNameBufferAreRefusedAndTheScanGoesOn) {
    source.Add(NOTE_CLASS_FILTER, "util", "h");
    // The longest result text, " does not exist in this database  (via gotoPage)", has 48
    // characters: 207 + 48 + 1 for the terminating null is 256.
    const std::string longest(207, 'a');  // with the longest result text, the buffer is full
    struct Case {
        // The limit counts the name as looked up. 207 letters plus .jss pass, because the ending
        // is cut first. 203 letters in a control's name pass, because the added .xsp makes 207;
        // 205 make 209 and are refused, as are 207 letters plus b.
        std::string body;
        // A refusal quotes the first 40 characters of the name. It does not end the scan: util is
        // still found after the 300 x, and a refused control still has its gotoPage looked at,
        // here refused as well.
        std::vector<std::string> posts;
    } const cases[] = {
        {"<xp:script src=\"/" + std::string(300, 'x') + "\" clientSide=\"true\"/>"
         "<xp:script src=\"/util.jss\" clientSide=\"true\"/>",
         {"Dependency JS Script Library '" + std::string(40, 'x') + "...' not checked: name too long", "util exists"}},
        {"<xp:script src=\"/" + longest + "\" clientSide=\"true\"/>", {longest + " does not exist in this database"}},
        {"<xp:script src=\"/" + longest + "b\" clientSide=\"true\"/>",
         {"Dependency JS Script Library '" + std::string(40, 'a') + "...' not checked: name too long"}},
        {"<xp:script src=\"/" + longest + ".jss\" clientSide=\"true\"/>",
         {longest + " does not exist in this database"}},
        {"<xc:" + std::string(203, 'c') + "/>", {std::string(203, 'c') + ".xsp does not exist in this database"}},
        {"<xc:" + std::string(205, 'c') + " gotoPage=\"/" + std::string(300, 'p') + "\"/>",
         {"Dependency Custom Control '" + std::string(40, 'c') + "...' not checked: name too long",
          "Dependency page '" + std::string(40, 'p') + "...' not checked: name too long"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.substr(0, 40));
        EXPECT_EQ(Scan(Page(c.body), "", false), NOERROR);
        EXPECT_EQ(posted, c.posts);
    }

    // With a target the refusal is logged, and nothing is looked up or copied for it.
    const std::string huge(300, 'u');
    // The form is in both databases, so a lookup would find it and overwrite the target's; the log
    // line and the versions show that none took place.
    source.Add(NOTE_CLASS_FORM, huge, "");
    target.Add(NOTE_CLASS_FORM, huge, "");
    const auto before = target.Versions();
    LogCapture log;
    EXPECT_EQ(Scan(Page("<xp:dudiviDocument formName=\"" + huge + "\"/>"), "Overwrite='Yes'", true), NOERROR);
    EXPECT_EQ(log.lines,
              std::vector<std::string>{"Dependency form '" + std::string(40, 'u') + "...' not checked: name too long"});
    EXPECT_EQ(target.Versions(), before);
}

TEST_F(XspScan, LoaderOptionsAreReadAndErrorsStopsTheWalk) {
    source.Add(NOTE_CLASS_FILTER, "util", "h");
    const std::string text = Page("<xp:script src=\"/util.jss\" clientSide=\"true\"/>");
    struct Case {
        const char *options;
        bool walked;
        // The options persist from case to case, so the order matters: the ebcdic row expects
        // LATIN1 because the row before it set that, and the last row brings the encoding back to
        // UTF-8.
        int encoding;
    } const cases[] = {
        {"indent", true, ENC_UTF8},
        {"CharEncoding=LATIN1 numeric change quiet slides Wrap=40", true, ENC_LATIN1},
        {"CharEncoding=ebcdic", true, ENC_LATIN1},  // an unknown name leaves the encoding in force
        {"CharEncoding=utf-8 errors", false, ENC_UTF8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        static html_import_context context;  // large: not on the stack
        context = html_import_context{};
        context.session = session.get();
        context.xsp_source_db = source.h();
        PostCapture capture;
        ASSERT_EQ(LoadAndParseXSPInline(text.c_str(), static_cast<DWORD>(text.size()), c.options, &context), NOERROR);
        EXPECT_EQ(gLumbrixOptions.char_encoding, c.encoding);
        EXPECT_TRUE(context.lexer && context.lexer->isxml);
        // With errors among the options the walk is left out, but the call still returns NOERROR
        // and releases the document; only the empty posts show the difference.
        EXPECT_EQ(ProcessParsedXSP(nullptr, &context), NOERROR);
        EXPECT_EQ(context.document, nullptr);  // released
        EXPECT_EQ(capture.texts, c.walked ? std::vector<std::string>{"util exists"} : std::vector<std::string>{});
    }
    EXPECT_EQ(gLumbrixOptions.wrap_length, 40u);
    // gLumbrixOptions is global and outlives the test, so what the second case set with Wrap,
    // numeric, quiet and slides is put back for later tests in the process.
    gLumbrixOptions.wrap_length = 68;
    gLumbrixOptions.numeric_entities = 0;
    gLumbrixOptions.quiet = 0;
    gLumbrixOptions.burst_slides = 0;
}

}  // namespace
