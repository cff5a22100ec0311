// The rewrite of a MIME body's parsed HTML: cid images written beside an export and
// pointed at (also names from the mail that try to leave the folder), cid backgrounds,
// attachment links collected (from links and from "((name))" texts), swapped and added.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "import/html/mime_rewrite.h"
#include "import/html/printer.h"
#include "import_fixture.h"
#include "render/mime/mime_inline.h"
#include "toolkit/encode/attachments.h"
#include "zvp/database.h"

namespace {

// Fixture for the rewrite tests. The base class supplies the session, item, chunk and parsed
// document; this one keeps a single chunk_context that each Alter call reuses, plus the two linked
// lists the rewrite reads or fills. Both lists belong to the fixture: a test that frees one itself
// must also reset its head.
class MimeRewrite : public ImportTest {
protected:
    void SetUp() override {
        // The base part goes first, so that session, item and chunk are read only after it has
        // run.
        ImportTest::SetUp();
        work.session = session.get();
        work.writer.item = item;
        work.chunk = chunk;
    }
    void TearDown() override {
        // The lists are released on the test's way out, also after a failed ASSERT, which leaves
        // only the test body.
        FreeMimeImagePackets(images);
        FreeAttachmentChain(chain);
        ImportTest::TearDown();
    }
    // The HTML as the body of a whole document (a fragment alone draws parser warnings).
    STATUS Alter(const std::string &html, WORD mode, const void *first, const void *second) {
        // EXPECT and not ASSERT: gtest's ASSERT macros return void, which does not compile in a
        // function returning a STATUS. After a failed load the rewrite is therefore still called.
        EXPECT_EQ(LoadInline("<!DOCTYPE html><html><head><title>t</title></head><body>" + html + "</body></html>"), 0);
        return Alter(mode, first, second);
    }
    // Rewrites the document already loaded in import. What first and second mean depends on mode:
    // folder path and image list for ALTER_CID_TO_FILES, the address of the chain's head for
    // ALTER_COLLECT_LINKS, an attachment_info for ALTER_ADD_LINK, old and new name for
    // ALTER_SWAP_LINK. They pass as untyped pointers, so the compiler does not notice a wrong
    // pair. work.found is not reset here.
    STATUS Alter(WORD mode, const void *first, const void *second) {
        work.action = mode;
        work.str1 = static_cast<const char *>(first);
        work.str2 = static_cast<const char *>(second);
        return AlterParsedHTML(nullptr, &work, import);
    }
    // One image packet in front of the list.
    void Image(const char *cid, const char *second, WORD type, const std::string &bytes) {
        // Value-initialised, so the fields not set below are zero or null.
        auto *p = new mime_image_packet{};
        p->content_id = Dup(cid);
        p->second_name = Dup(second);
        p->image_type = type;
        p->size = static_cast<DWORD>(bytes.size());
        // The packet gets its own copy of the bytes, and only size tells their length: no
        // terminator is added.
        p->data = new BYTE[bytes.size()];
        std::memcpy(p->data, bytes.data(), bytes.size());
        p->next = images;
        images = p;
    }
    // Null stays null, so a packet without a second name differs from one whose second name is
    // empty.
    static char *Dup(const char *text) {
        if (!text) return nullptr;
        char *copy = new char[std::strlen(text) + 1];
        std::strcpy(copy, text);
        return copy;
    }
    // Serialises the body as the printer writes it, entities included. The text must stay below
    // the buffer's 8192 bytes: a full buffer can spill into a file and then holds that file's name
    // instead of the output.
    std::string Printed() {
        char buffer[8192];
        Out out{};
        OpenOutputForText(&out, buffer, sizeof buffer);
        PPrintXMLTree(&out, 0, 0, import->lexer, Body());
        return std::string(buffer, out.length);
    }
    // One "stored|display" string per entry, in chain order; an entry without a display name ends
    // in the bar.
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (attachment_info *a = chain; a; a = a->next) out.push_back(a->stored_name + "|" + a->display_name);
        return out;
    }
    // The note's UNID as 32 upper-case hex digits, the form the links carry: the file half before
    // the note half, and in each half Innards[1] before Innards[0]. Four groups of eight digits
    // and the terminator make the 33 bytes.
    std::string Unid() {
        ORIGINATORID oid{};
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
        char text[33];
        std::snprintf(text, sizeof text, "%.8lX%.8lX%.8lX%.8lX", (unsigned long)oid.File.Innards[1],
                      (unsigned long)oid.File.Innards[0], (unsigned long)oid.Note.Innards[1],
                      (unsigned long)oid.Note.Innards[0]);
        return text;
    }

    // Lives through the whole test, so a second Alter call starts with what the first one left in
    // it.
    chunk_context work{};
    // Head of the packet list; Image pushes in front, so the last packet made is the first one
    // searched.
    mime_image_packet *images = nullptr;
    // Its address goes to ALTER_COLLECT_LINKS, which hangs the entries it finds on it.
    attachment_info *chain = nullptr;
};

TEST_F(MimeRewrite, CidImagesBecomeFilesInTheFolder) {
    const std::string out = env.path("out");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    // The four packets cover how a file name is made. Without a second name the content id serves:
    // "doclink" and GIF give doclink.gif, also when the page asks for "_a_doclink". A second name
    // wins over the id: "photo" becomes holiday.jpg. A name that already holds a '.' gets no
    // suffix: logo.gif stays as it is.
    Image("doclink", nullptr, MIME_IMAGE_GIF, "GIF89a-doclink");
    Image("photo", "holiday", MIME_IMAGE_JPEG, "JPEG-new");
    Image("chart", "chart", MIME_IMAGE_PNG, "PNG-bytes");
    Image("logo", "logo.gif", MIME_IMAGE_GIF, "GIF-logo");
    // Stands under the name the "photo" packet will get, with other bytes than the packet's, so
    // that an overwrite would show.
    zvtest::WriteFile(out + "/holiday.jpg", "kept");
    const std::string html =
        "<p><img src=\"cid:_a_doclink\" alt=\"\"><img SRC=\"cid:photo\" alt=\"\"><img src=\"cid:chart\" alt=\"\">"
        "<img src=\"cid:logo\" alt=\"\"><img src=\"cid:unknown\" alt=\"\"><img src=\"pic.gif\" alt=\"\"></p>";
    ASSERT_EQ(Alter(html, ALTER_CID_TO_FILES, (out + "/").c_str(), images), 0);
    // found is a mark and not a count: four sources were rewritten and it is 1.
    EXPECT_EQ(work.found, 1u);
    // A content id the list does not hold names no file: its source stays.
    EXPECT_EQ(Shape(Find("p")),
              "img[src=doclink.gif,alt=] img[src=holiday.jpg,alt=] img[src=chart.png,alt=] img[src=logo.gif,alt=] "
              "img[src=cid:unknown,alt=] img[src=pic.gif,alt=]");
    EXPECT_EQ(zvtest::ReadFile(out + "/doclink.gif"), "GIF89a-doclink");
    EXPECT_EQ(zvtest::ReadFile(out + "/holiday.jpg"), "kept");  // an existing file stays
    EXPECT_EQ(zvtest::ReadFile(out + "/chart.png"), "PNG-bytes");
    EXPECT_EQ(zvtest::ReadFile(out + "/logo.gif"), "GIF-logo");
    struct stat st;
    EXPECT_NE(stat((out + "/unknown").c_str(), &st), 0);

    // Without a trailing '/' the source keeps the folder's own name.
    FreeImportDocument(import);
    // Cleared because the first pass left it at 1, which would satisfy the check at the end by
    // itself.
    work.found = 0;
    ASSERT_EQ(Alter("<p><img src=\"cid:_a_doclink\" alt=\"\"></p>", ALTER_CID_TO_FILES, out.c_str(), images), 0);
    EXPECT_EQ(Shape(Find("p")), "img[src=out/doclink.gif,alt=]");
    EXPECT_EQ(work.found, 1u);
}

TEST_F(MimeRewrite, NamesFromTheMailNeverLeaveTheFolder) {
    const std::string out = env.path("out");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    // No second name here, so the path in the content id is itself the source of the file name.
    Image("../../evil", nullptr, MIME_IMAGE_GIF, "evil");
    // Here the second name carries the path, with a backslash and a tab besides the slashes.
    Image("x", "../up/..\\x\tname", MIME_IMAGE_JPEG, "second");
    ASSERT_EQ(Alter("<p><img src=\"cid:../../evil\" alt=\"\"><img src=\"cid:x\" alt=\"\"></p>", ALTER_CID_TO_FILES, (out + "/").c_str(),
                    images),
              0);
    // The expected names come from PlainFileName itself, so the test does not fix which characters
    // replace the bad ones. What matters is checked on its own below: no separator, no "..".
    const std::string evil = PlainFileName("../../evil");
    const std::string second = PlainFileName("../up/..\\x\tname");  // holds a '.': no suffix
    EXPECT_EQ(evil.find('/'), std::string::npos);
    EXPECT_EQ(evil.find(".."), std::string::npos);
    EXPECT_EQ(second.find_first_of("/\\\t"), std::string::npos);
    EXPECT_EQ(Shape(Find("p")), "img[src=" + evil + ",alt=] img[src=" + second + ",alt=]");
    EXPECT_EQ(zvtest::ReadFile(out + "/" + evil), "evil");
    EXPECT_EQ(zvtest::ReadFile(out + "/" + second), "second");
    struct stat st;
    // Seen from the folder, "../../evil" would land beside the test's directory; that place and
    // the one between are both looked at.
    EXPECT_NE(stat(env.path("evil").c_str(), &st), 0);
    EXPECT_NE(stat((env.dir() + "/../evil").c_str(), &st), 0);
    for (const char *name : {"", "..", "a/b", "a..b"}) EXPECT_EQ(PlainFileName(name).find_first_of("/"), std::string::npos);
    // An empty name still yields something a file can be called.
    EXPECT_EQ(PlainFileName(""), "_");
}

// Backgrounds name their files as images do: the name made plain, the file written from
// the list (or there already), the path of the file in the reference; a reference to no
// file stays as it was.
TEST_F(MimeRewrite, CidBackgroundsPointIntoTheFolder) {
    const std::string out = env.path("out");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    Image("tile", nullptr, MIME_IMAGE_GIF, "GIF-tile");
    Image("abc", "abc.png", MIME_IMAGE_PNG, "PNG-abc");
    Image("../../bg.gif", nullptr, MIME_IMAGE_GIF, "GIF-bg");
    // No packet has this id: the reference resolves only because a file of that very name is in
    // the folder, and so it gets no suffix.
    zvtest::WriteFile(out + "/there", "was there");
    // An element whose attribute was rewritten is not looked into.
    ASSERT_EQ(Alter("<table background=\"cid:_a_tile\"><tr><td background=\"cid:inner\">x</td></tr></table>"
                    "<table><tr><td style=\"background-image:url(cid:abc) no-repeat\">x</td></tr></table>"
                    "<div style=\"color:red\" background=\"cid:../../bg.gif\">y</div>"
                    "<p background=\"cid:there\">z</p><p background=\"cid:missing\" style=\"x:url(cid:gone)\">w</p>",
                    ALTER_CID_TO_FILES, out.c_str(), images),
              0);
    const std::string bg = PlainFileName("../../bg.gif");
    // Unlike an image source, which keeps at most the folder's own name, a background gets the
    // whole path as it was passed in.
    EXPECT_EQ(FindAttrValuePtr(Find("table"), "background"), out + "/tile.gif");
    EXPECT_EQ(FindAttrValuePtr(Find("td"), "background"), std::string("cid:inner"));
    // Only the text between the parentheses is exchanged; the rest of the style stays.
    EXPECT_EQ(FindAttrValuePtr(Find("td", 1), "style"), "background-image:url(" + out + "/abc.png) no-repeat");
    EXPECT_EQ(FindAttrValuePtr(Find("div"), "background"), out + "/" + bg);
    EXPECT_EQ(FindAttrValuePtr(Find("p"), "background"), out + "/there");
    EXPECT_EQ(FindAttrValuePtr(Find("p", 1), "background"), std::string("cid:missing"));
    // The same element has a second dead reference in its style, and that stays too.
    EXPECT_EQ(FindAttrValuePtr(Find("p", 1), "style"), std::string("x:url(cid:gone)"));
    EXPECT_EQ(zvtest::ReadFile(out + "/tile.gif"), "GIF-tile");
    EXPECT_EQ(zvtest::ReadFile(out + "/abc.png"), "PNG-abc");
    EXPECT_EQ(zvtest::ReadFile(out + "/" + bg), "GIF-bg");
    EXPECT_EQ(zvtest::ReadFile(out + "/there"), "was there");
    EXPECT_EQ(work.found, 1u);
}

// A content id too long for a file name is cut to the 255 bytes a name may hold (its
// suffix kept); a file that cannot be written is not named.
TEST_F(MimeRewrite, CidNamesFitAFileName) {
    const std::string out = env.path("out");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    const std::string cid(300, 'c');
    Image(cid.c_str(), cid.c_str(), MIME_IMAGE_JPEG, "JPEG-long");
    Image("blocked", nullptr, MIME_IMAGE_GIF, "GIF-blocked");
    ASSERT_EQ(mkdir((out + "/blocked").c_str(), 0700), 0);  // no file can be made there
    ASSERT_EQ(Alter("<p><img src=\"cid:" + cid + "\" alt=\"\"><img src=\"cid:blocked\" alt=\"\"></p>",
                    ALTER_CID_TO_FILES, (out + "/").c_str(), images),
              0);
    // 251 letters and the four bytes of ".jpg" make 255: the cut falls on the 300 byte name before
    // the suffix is added.
    const std::string name = std::string(251, 'c') + ".jpg";
    EXPECT_EQ(Shape(Find("p")), "img[src=" + name + ",alt=] img[src=cid:blocked,alt=]");
    EXPECT_EQ(zvtest::ReadFile(out + "/" + name), "JPEG-long");
}

TEST_F(MimeRewrite, AttachmentLinksAreCollected) {
    ASSERT_EQ(Alter("<p><a href=\"/db.nsf/0/1/$File/report.doc\" title=\"report.doc\">r</a>"
                    "<a href=\"xsp/.ibmmodres/dudivi/OpenAttachment/db.nsf/X/Body/data.001.xls\">"
                    "<img src=\"/icons/fileatt.gif\" alt=\"data.xls\"></a><a href=\"http://x/\">web</a></p>"
                    "<p>see ((plan.pdf)) now</p>",
                    ALTER_COLLECT_LINKS, &chain, nullptr),
              0);
    // From an href the stored name is the last part of the path, and the alt text of an image
    // inside the link gives the display name: data.001.xls is shown as data.xls. The plain web
    // link adds nothing. The name found in the text stands in the chain twice, so a reader of the
    // chain has to accept duplicates.
    EXPECT_EQ(Names(), (std::vector<std::string>{"report.doc|", "data.001.xls|data.xls", "plan.pdf|", "plan.pdf|"}));
    // The link made from a text is built from the fixture's own database, note and item.
    const std::string href = "xsp/.ibmmodres/dudivi/OpenAttachment/import.nsf/" + Unid() + "/Body/plan.pdf";
    EXPECT_EQ(Shape(Find("p", 1)),
              "\"see\" a[href=" + href + "](img[src=/icons/fileatt.gif,border=0,alt=plan.pdf]) \" now\"");
}

// A reference becomes a link only when it is closed, holds a name and has text after it. The last
// three cases each break one of these conditions and must come back unchanged.
TEST_F(MimeRewrite, TextReferencesOfEachForm) {
    const struct {
        const char *text;
        const char *shape;  // texts around the link, "|" for the link
    } cases[] = {
        {"(See attached file: 'a.txt') end", "|\" end\""},
        {"x (Attached file: 'b.txt')!", "\"x\"|\"!\""},
        {"no close ((c.txt)", "\"no close ((c.txt)\""},
        {"at the end ((d.txt))", "\"at the end ((d.txt))\""},
        {"empty (()) here", "\"empty (()) here\""},
    };
    for (const auto &c : cases) {
        FreeImportDocument(import);
        FreeAttachmentChain(chain);
        // Reset after the free: the next pass starts from this head, and TearDown frees the chain
        // once more.
        chain = nullptr;
        ASSERT_EQ(Alter(std::string("<p>") + c.text + "</p>", ALTER_COLLECT_LINKS, &chain, nullptr), 0) << c.text;
        std::string shape;
        // Walks just the paragraph's direct children, so the image inside a link does not show.
        // Text nodes of no length are passed over; otherwise one in front of a link that opens the
        // paragraph could appear as an empty text.
        for (Node *n = Find("p")->content; n; n = n->next) {
            if (NodeIsElement(n)) shape += "|";
            else if (n->end > n->start) shape += "\"" + Text(n) + "\"";
        }
        EXPECT_EQ(shape, c.shape) << c.text;
    }
}

// The name is compared without regard to case, A.doc matching a.doc, and only the last part of the
// path is exchanged. Another name stays, and so does a bare "a.doc", whose href has neither of the
// two attachment paths.
TEST_F(MimeRewrite, LinksAreSwappedByName) {
    ASSERT_EQ(Alter("<p><a href=\"xsp/.ibmmodres/dudivi/OpenAttachment/db.nsf/X/Body/A.doc\">1</a>"
                    "<a href=\"/db.nsf/0/1/$File/a.doc\">2</a><a href=\"/db.nsf/0/1/$File/c.doc\">3</a>"
                    "<a href=\"a.doc\">4</a></p>",
                    ALTER_SWAP_LINK, "a.doc", "b.doc"),
              0);
    EXPECT_EQ(FindAttrValuePtr(Find("a", 0), "href"), std::string("xsp/.ibmmodres/dudivi/OpenAttachment/db.nsf/X/Body/b.doc"));
    EXPECT_EQ(FindAttrValuePtr(Find("a", 1), "href"), std::string("/db.nsf/0/1/$File/b.doc"));
    EXPECT_EQ(FindAttrValuePtr(Find("a", 2), "href"), std::string("/db.nsf/0/1/$File/c.doc"));
    EXPECT_EQ(FindAttrValuePtr(Find("a", 3), "href"), std::string("a.doc"));
}

TEST_F(MimeRewrite, ALinkIsAddedForAnAttachment) {
    // The blank and the '&' are there for the link: the first must be written as %20, the second
    // must stay a plain '&' in the tree.
    ASSERT_EQ(NSFDbCreate("my docs&co.nsf"), NOERROR);
    DBHANDLE other = 0;
    ASSERT_EQ(NSFDbOpen("my docs&co.nsf", &other), NOERROR);
    const DBHANDLE own = item->db_handle;
    // The link takes its database name from the item's handle, so the item is lent the new
    // database for this one call.
    item->db_handle = other;
    attachment_info entry;
    // Two different names show which goes where: the stored one into the href, the display one
    // into title and alt.
    entry.stored_name = entry.stored_name_converted = "plan.001.pdf";
    entry.display_name = entry.display_name_converted = "plan.pdf";
    // The status is kept and asserted only after the handle is put back; an ASSERT here would
    // leave the test with the item still on the other database.
    const STATUS status = Alter("<p>text</p>", ALTER_ADD_LINK, &entry, nullptr);
    item->db_handle = own;
    NSFDbClose(other);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(entry.flag, 1u);
    const std::string href = "xsp/.ibmmodres/dudivi/OpenAttachment/my%20docs&co.nsf/" + Unid() + "/Body/plan.001.pdf";
    EXPECT_EQ(Shape(Body()), "p(\"text\") hr a[href=" + href +
                                 ",title=plan.pdf,class=xspLinkFileDownload](img[src=/icons/fileatt.gif,border=0,"
                                 "alt=plan.pdf])");
    const std::string printed = Printed();
    // The printer escapes the '&' once. A doubled "&amp;amp;" would mean that the href had been
    // escaped in the tree already.
    EXPECT_NE(printed.find("my%20docs&amp;co.nsf/"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("&amp;amp;"), std::string::npos) << printed;
}

TEST_F(MimeRewrite, AParseWithErrorsIsNotWalked) {
    // The class value is never closed, which makes this an error and not a warning. The first link
    // is well formed, yet it is not collected: status 2 comes back before any walk.
    ASSERT_EQ(LoadInline("<p><a href=\"/d/$File/x.doc\">x</a><p class=\"x>"), 0);
    EXPECT_EQ(Alter(ALTER_COLLECT_LINKS, &chain, nullptr), 2);
    EXPECT_EQ(chain, nullptr);
    env.writeIni("ZuvoDebug=5");
    FreeImportDocument(import);
    // Loaded bare, without the document around it, to draw a warning: status 1 still lets the walk
    // run. There is no link to collect, so the log line is the proof that it did.
    ASSERT_EQ(LoadInline("<p>warn"), 0);
    EXPECT_EQ(Alter(ALTER_COLLECT_LINKS, &chain, nullptr), 1);
    EXPECT_TRUE(Logged("POSTPROCESS (RecurseAlter) StartTag done with p"));
}

// A part of fonts left open across blocks is rewritten to a part of about its own size,
// every word in it: the fonts that add nothing are not copied into each block after them.
TEST_F(MimeRewrite, FontsLeftOpenAcrossBlocksRewriteToAPartOfTheirSize) {
    const std::string out = env.path("out");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    Image("pic", "pic", MIME_IMAGE_GIF, "GIF-pic");
    std::string html;
    // Twelve bytes a round, 8400 in all. If each block took a copy of the fonts open before it,
    // the output would grow with the square of the rounds.
    for (int i = 0; i < 700; ++i) html += "<font><div>x";
    html += "<img src=\"cid:pic\" alt=\"\">";
    // The elements left open draw warnings: the tree is walked all the same.
    ASSERT_EQ(Alter(html, ALTER_CID_TO_FILES, (out + "/").c_str(), images), 1);
    EXPECT_EQ(zvtest::ReadFile(out + "/pic.gif"), "GIF-pic");
    // Printed() will not do here: 700 divs with their end tags alone pass its 8192 bytes.
    std::vector<char> buffer(1 << 20);
    Out printed{};
    OpenOutputForText(&printed, buffer.data(), static_cast<DWORD>(buffer.size()));
    PPrintXMLTree(&printed, 0, 0, import->lexer, Body());
    const std::string part(buffer.data(), printed.length);
    EXPECT_LT(part.size(), 2 * html.size());
    // Neither the image tag nor the div tags contain an 'x', so the count is that of the words.
    EXPECT_EQ(std::count(part.begin(), part.end(), 'x'), 700);
    EXPECT_EQ(part.find("<font"), std::string::npos);
    EXPECT_NE(part.find("src=\"pic.gif\""), std::string::npos);
}

}  // namespace
