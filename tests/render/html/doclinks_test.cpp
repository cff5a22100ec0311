// Doclinks through the stream driver: hrefs built from the link's ids and the server hint,
// broken links, anchors into the rendered note, link icons by output mode and by the kind
// of link, and escaped titles.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "markup_check.h"
#include "render/html/doclinks.h"
#include "render/html/stream.h"
#include "render_kit.h"
#include "support/file_size_limit.h"
#include "toolkit/output_files/whole_file.h"
#include "zvp/cdrecords.h"
#include "zvp/item.h"

namespace {

using zvtest::DrivenRender;
using zvtest::MakeNoteLink;
using zvtest::MarkupFault;
using zvtest::RecordBuilder;

std::string Hex(DWORD value) {
    char text[9];
    std::snprintf(text, sizeof text, "%.8X", static_cast<unsigned>(value));
    return text;
}
std::string Replica(const NOTELINK &l) { return Hex(l.File.Innards[1]) + Hex(l.File.Innards[0]); }
std::string Unid(const UNID &u) {
    return Hex(u.File.Innards[1]) + Hex(u.File.Innards[0]) + Hex(u.Note.Innards[1]) + Hex(u.Note.Innards[0]);
}

const NOTELINK kDocument = MakeNoteLink(1, 2, 3);
const NOTELINK kView = MakeNoteLink(1, 2, 0);
const NOTELINK kDatabase = [] {
    NOTELINK l{};
    l.File = kDocument.File;
    return l;
}();

// Renders one paragraph holding `build`'s links; `setup` may change the block first.
std::string Render(std::function<void(RecordBuilder &)> build, const std::string &properties = "",
                   std::function<void(DrivenRender &)> setup = {}) {
    DrivenRender driven(
        [&](RecordBuilder &b) {
            b.PabDefinition(1).PabReference(1);
            build(b);
            b.Paragraph();
        },
        "HTML", properties);
    if (setup) setup(driven);
    EXPECT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
    const std::string html = driven.Text();
    EXPECT_EQ(MarkupFault(html), "") << html;
    return html;
}

// A MIME body part rendered into a buffer: links go to "notes://" unless an option says
// otherwise, and icons are referred to by content id.
std::string RenderMime(std::function<void(RecordBuilder &)> build, const std::string &properties = "") {
    zvtest::RenderKit kit(zvtest::RenderFixture{"links", [&](RecordBuilder &b) {
                                                    b.PabDefinition(1).PabReference(1);
                                                    build(b);
                                                    b.Paragraph();
                                                }, {}, {}});
    const std::string html = kit.Render("HTML", properties, {.mime = true, .buffer_size = 65000}).text;
    EXPECT_EQ(MarkupFault(html), "") << html;
    return html;
}

TEST(Doclinks, MimeLinksGoToTheServerOfTheirHint) {
    const std::string doc = Replica(kDocument) + "/" + Unid(kDocument.View) + "/" + Unid(kDocument.Note);
    const struct {
        const char *name;
        const char *hint;
        std::string anchor;
    } cases[] = {
        {"server hint", "CN=Mail1/O=Acme",
         "<a href=\"notes://Mail1/" + doc +
             "\" title=\"Memo\" style=\"text-decoration:none;\"><img alt=\"doclink icon\" border=\"0\""},
        {"hint without CN", "Mail1", "<a href=\"notes://Mail1/" + doc + "\""},
        {"hint of three characters", "CN=", "<a href=\"notes://CN=/" + doc + "\""},
        {"no hint", "", "<a href=\"notes:///" + doc + "\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string html = RenderMime([&](RecordBuilder &b) { b.DocLink(kDocument, "Memo", c.hint); });
        EXPECT_NE(html.find(c.anchor), std::string::npos) << html;
        EXPECT_NE(html.find("src=\"cid:_a_doclink\"></a>"), std::string::npos) << html;
    }
}

TEST(Doclinks, HrefsAndIconsFollowTheLinkAndTheOptions) {
    const std::string doc = Replica(kDocument) + "/" + Unid(kDocument.View) + "/" + Unid(kDocument.Note);
    const struct {
        const char *name;
        NOTELINK link;
        const char *hint;
        const char *properties;
        std::string anchor;
    } cases[] = {
        {"directory without slash", kDocument, "", "LinkURLDirectory=http://host",
         "<a href=\"http://host///" + doc + "\""},
        // Each kind of link shows its own icon.
        {"view link", kView, "", "LinkURLDirectory=http://host",
         "<a href=\"http://host///" + Replica(kView) + "/" + Unid(kView.View) + "\" title=\"Memo\" style=\"text-decoration:none;\"><img src=\"/icons/viewlink.gif\" alt=\"view link icon\""},
        {"database link", kDatabase, "", "LinkURLDirectory=http://host",
         "<a href=\"http://host///" + Replica(kDatabase) + "\" title=\"Memo\" style=\"text-decoration:none;\"><img src=\"/icons/dblink.gif\" alt=\"database link icon\""},
        {"relative database link", kDatabase, "", "DoclinksRelative=Yes Extension=.html",
         "<a href=\"" + Replica(kDatabase) + ".html\" title=\"Memo\" style=\"text-decoration:none;\"><img src=\"/icons/dblink.gif\""},
        {"local icons", kDocument, "", "LocalDudiviSymbols=Yes", "<img src=\"icons/doclink.gif\" alt=\"doclink icon\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string html = Render([&](RecordBuilder &b) { b.DocLink(c.link, "Memo", c.hint); }, c.properties);
        EXPECT_NE(html.find(c.anchor), std::string::npos) << html;
    }
}

TEST(Doclinks, ALinkThatDoesNotResolveIsBroken) {
    const std::string html = Render([](RecordBuilder &b) { b.Link(4, "Not read", "CN=Mail1"); });
    EXPECT_NE(html.find("<a href=\"/\" style=\"text-decoration:none;\"><img src=\"/icons/actn116.gif\" alt=\"Broken "
                        "link icon\" border=\"0\"></a>"),
              std::string::npos)
        << html;
}

TEST(Doclinks, ALinkByNumberIsLookedUpInTheNotesLinks) {
    const std::string html = Render([](RecordBuilder &b) { b.Link(0, "By number"); }, "LinkURLDirectory=http://host",
                                    [](DrivenRender &d) {
                                        const auto value = zvtest::NoteLinkListValue({kView});
                                        ASSERT_EQ(NSFItemAppend(d.kit().note(), 0, "$Links", 6, TYPE_NOTELINK_LIST,
                                                                value.data() + 2, static_cast<DWORD>(value.size() - 2)),
                                                  0);
                                    });
    EXPECT_NE(html.find("<a href=\"http://host///" + Replica(kView) + "/" + Unid(kView.View) + "\" title=\"By number\""),
              std::string::npos)
        << html;
}

// A link whose note part names the rendered note (through its "$KeepSent" item).
void KeepSent(DrivenRender &d, const NOTELINK &link) {
    std::string value(4, '\0');
    value.append(reinterpret_cast<const char *>(&link.Note), sizeof link.Note);
    ASSERT_EQ(NSFItemAppend(d.kit().note(), 0, "$KeepSent", 9, TYPE_NOTEREF_LIST, value.data() + 2,
                            static_cast<DWORD>(value.size() - 2)),
              0);
}

TEST(Doclinks, AnAnchorIntoTheRenderedNoteStaysInThePage) {
    auto build = [](RecordBuilder &b) { b.DocLink(kDocument, "", "", "Part two"); };
    const std::string html = Render(build, "", [](DrivenRender &d) { KeepSent(d, kDocument); });
    EXPECT_NE(html.find("<a href=\"#Part%20two\" style=\"text-decoration:none;\"><img src=\"/icons/textlink.gif\" "
                        "alt=\"anchor link icon\""),
              std::string::npos)
        << html;
    // In a link hotspot the anchor's text is the hotspot's, and the link stays in the frame.
    const std::string hotspot = Render(
        [](RecordBuilder &b) {
            b.Begin(SIG_CD_V4HOTSPOTBEGIN).HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_URL, 0x1);
            b.DocLink(kDocument, "", "", "Part two").Text("go").HotspotEnd().End(SIG_CD_V4HOTSPOTBEGIN);
        },
        "", [](DrivenRender &d) { KeepSent(d, kDocument); });
    EXPECT_NE(hotspot.find("<a href=\"#Part%20two\" target=\"_self\">"), std::string::npos) << hotspot;
    EXPECT_EQ(hotspot.find("<img"), std::string::npos) << hotspot;
}

TEST(Doclinks, MimeRendersReferToTheIconsByContentId) {
    DrivenRender d([](RecordBuilder &b) { b.PabDefinition(1).PabReference(1).DocLink(kDocument, "Memo").DocLink(kDatabase, "Db"); });
    d.ctx->mime_mode = 1;
    d.ctx->local_symbols = 0;
    ASSERT_EQ(d.Run(XSTREAM_CONTINUED), 0);
    const std::string html = d.Text();
    EXPECT_NE(html.find("<img alt=\"doclink icon\" border=\"0\" src=\"cid:_a_doclink\"></a>"), std::string::npos) << html;
    EXPECT_NE(html.find("src=\"cid:_a_dblink\""), std::string::npos) << html;
    // The flags tell the MIME writer which icons to attach: doclink, view, database, anchor.
    EXPECT_EQ(d.ctx->link_icons[0], 1);
    EXPECT_EQ(d.ctx->link_icons[1], 0);
    EXPECT_EQ(d.ctx->link_icons[2], 1);
    EXPECT_EQ(d.ctx->link_icons[3], 0);
}

// A link icon the system fails to write (here the file-size limit of the process) fails the
// page, which names it: the render ends with the system's error and the set of files
// beside the page fails with it, so that no page links an icon that is not there.
TEST(Doclinks, AnIconTheSystemFailsToWriteFailsThePage) {
    zvtest::ScratchEnv env;
    const std::filesystem::path images = std::filesystem::path(env.path("out"));
    std::filesystem::create_directories(images);
    DrivenRender driven([](RecordBuilder &b) { b.PabDefinition(1).PabReference(1).Text("see ").DocLink(kDocument, "a"); },
                        "HTML", "LocalDudiviSymbols=Yes ImageDirectory=" + images.string());
    const pid_t child = zvtest::ForkWithFileSizeLimit(10, false);  // the icon is larger
    ASSERT_GE(child, 0);
    if (child == 0) {
        zvfiles::SideFiles beside(0600);
        WORD rendered = 0;
        {
            zvfiles::SideFiles::Scope scope(&beside);
            rendered = static_cast<WORD>(driven.Run(XSTREAM_DOCUMENT));
        }
        const bool failed = rendered == ERR_SYSTEM + EFBIG && beside.Commit() == EFBIG;
        _exit(failed && !std::filesystem::exists(images / "icons" / "doclink.gif") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Doclinks, LinkIconFlagsAndFilesAreSetOncePerRender) {
    zvtest::ScratchEnv env;
    const std::filesystem::path images = std::filesystem::path(env.path("out"));
    std::filesystem::create_directories(images);
    DrivenRender driven(
        [](RecordBuilder &b) { b.PabDefinition(1).PabReference(1).DocLink(kDocument, "a").DocLink(kDocument, "b"); },
        "HTML", "LocalDudiviSymbols=Yes ImageDirectory=" + images.string());
    ASSERT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
    EXPECT_TRUE(std::filesystem::exists(images / "icons" / "doclink.gif"));
    EXPECT_EQ(driven.ctx->link_icons[0], 1);
    // An inline image limit puts the icon into each link instead.
    DrivenRender inlined([](RecordBuilder &b) { b.PabDefinition(1).PabReference(1).DocLink(kView, "a").DocLink(kView, "b"); });
    inlined.ctx->data_image_limit = 8192;
    ASSERT_EQ(inlined.Run(XSTREAM_CONTINUED), 0);
    const std::string html = inlined.Text();
    const size_t first = html.find("src=\"data:image/gif;base64,");
    ASSERT_NE(first, std::string::npos) << html;
    EXPECT_NE(html.find("src=\"data:image/gif;base64,", first + 1), std::string::npos) << html;
}

// A link inside a hotspot shows the hotspot's content, not an icon: no icon file is written
// beside the page for it, and no icon flag is set (so that a message carries no icon part
// its HTML never names), whatever the kind of link.
TEST(Doclinks, ALinkInsideAHotspotWritesNoIcon) {
    const struct {
        const char *what;
        std::function<void(RecordBuilder &)> link;
    } cases[] = {
        {"document", [](RecordBuilder &b) { b.DocLink(kDocument, "Memo"); }},
        {"view", [](RecordBuilder &b) { b.DocLink(kView, "View"); }},
        {"database", [](RecordBuilder &b) { b.DocLink(kDatabase, "Db"); }},
        {"broken", [](RecordBuilder &b) { b.Link(7, "Gone"); }},
    };
    for (const auto &c : cases) {
        for (const bool mime : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (mime ? ", MIME" : ", page"));
            zvtest::ScratchEnv env;
            const std::filesystem::path images = env.path("out");
            std::filesystem::create_directories(images);
            DrivenRender d(
                [&](RecordBuilder &b) {
                    b.PabDefinition(1).PabReference(1);
                    b.Begin(SIG_CD_V4HOTSPOTBEGIN).HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_URL, 0x1);
                    c.link(b);
                    b.Text("go").HotspotEnd().End(SIG_CD_V4HOTSPOTBEGIN).Paragraph();
                },
                "HTML", "LocalDudiviSymbols=Yes ImageDirectory=" + images.string());
            if (mime) {
                d.ctx->mime_mode = 1;
                d.ctx->local_symbols = 0;
            }
            ASSERT_EQ(d.Run(XSTREAM_CONTINUED), 0);
            const std::string html = d.Text();
            EXPECT_EQ(html.find("<img"), std::string::npos) << html;
            EXPECT_NE(html.find(">go</"), std::string::npos) << html;
            EXPECT_TRUE(std::filesystem::is_empty(images)) << html;
            for (const LONG flag : d.ctx->link_icons) EXPECT_EQ(flag, 0);
            EXPECT_EQ(d.ctx->broken_link_icon_written, 0);
        }
    }
}

// A local icon is named where its file lies: behind the image URL directory, as pictures
// written beside the page are, in the "icons" folder of the image directory, or straight in
// the image directory when no such folder is made (in capsule mode). Every link names the
// same file.
TEST(Doclinks, LocalIconsAreNamedWhereTheirFilesLie) {
    const struct {
        const char *options;
        const char *src;
        const char *file;  // under the image directory
    } cases[] = {
        {"", "icons/doclink.gif", "icons/doclink.gif"},
        {"ImageURLDirectory=pages", "pages/icons/doclink.gif", "icons/doclink.gif"},
        {"ImageURLDirectory=C:/pages", "file:///C:/pages/icons/doclink.gif", "icons/doclink.gif"},
        {"ImageURLDirectory=pages Capsule=Yes", "pages/doclink.gif", "doclink.gif"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        zvtest::ScratchEnv env;
        const std::filesystem::path images = env.path("out");
        const std::string html =
            Render([](RecordBuilder &b) { b.DocLink(kDocument, "a").Text(" and ").DocLink(kDocument, "b"); },
                   "LocalDudiviSymbols=Yes ImageDirectory=" + images.string() + " " + c.options);
        EXPECT_EQ(zvtest::CountOf(html, std::string("<img src=\"") + c.src + "\""), 2u) << html;
        EXPECT_TRUE(std::filesystem::is_regular_file(images / c.file));
    }
}

TEST(Doclinks, CommentsAndAnchorsAreEscaped) {
    const std::string html =
        Render([](RecordBuilder &b) { b.DocLink(kDocument, "a \"quoted\" <b>", "", "x\"y"); }, "LinkURLDirectory=http://host");
    EXPECT_NE(html.find("#x&quot;y\" title=\"a &quot;quoted&quot; &lt;b&gt;\""), std::string::npos) << html;
}

TEST(Doclinks, DumpNotelinkAppendsWithinItsBuffer) {
    zvtest::RenderContext r("HTML", "");
    char out[24] = "//";
    EXPECT_EQ(DumpNotelink(&kDocument, out, sizeof out, 2419, r.ctx()), 0);
    EXPECT_EQ(std::string(out), ("//" + Replica(kDocument) + "/" + Unid(kDocument.View)).substr(0, sizeof out - 1));
}

}  // namespace
