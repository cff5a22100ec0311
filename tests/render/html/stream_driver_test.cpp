// The stream driver on record lists built for each case: the branches it takes itself
// (paragraph breaks, BEGIN/END, tables without their renderer), its flush points, the
// statuses it hands back, the document's end, and the plain-text and passthrough walks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "markup_check.h"
#include "render/html/output_flush.h"
#include "render/html/stream.h"
#include "render/html/stream_dispatch.h"
#include "render_kit.h"
#include "support/scratch_env.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/records/record_storage.h"
#include "toolkit/records/style_mappings.h"
#include "toolkit/session/log_capture.h"
#include "toolkit/session/pool.h"
#include "toolkit/output_files/whole_file.h"
#include "zvp/cdrecords.h"
#include "zvp/object.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace {

using zvtest::DrivenRender;
using zvtest::RecordBuilder;
using zvtest::RenderFixture;
using zvtest::RenderKit;

using Driven = zvtest::DrivenRender;

// Raw HTML: the driver copies it itself, so it shows where the walk went.
void Raw(RecordBuilder &b, std::string_view text) { b.HtmlBegin().Text(text).HtmlEnd(); }

std::string Joined(const std::vector<std::string> &blocks) {
    std::string all;
    for (const std::string &b : blocks) all += b;
    return all;
}

}  // namespace

TEST(StreamDriver, EndSignatureMatchesItsBeginning) {
    EXPECT_EQ(EndSignatureMatchesBeginning(SIG_CD_TEXT, SIG_CD_TEXT), 1);
    EXPECT_EQ(EndSignatureMatchesBeginning(SIG_CD_V4HOTSPOTBEGIN, SIG_CD_V4HOTSPOTEND), 1);
    EXPECT_EQ(EndSignatureMatchesBeginning(SIG_CD_V4HOTSPOTBEGIN, SIG_CD_TEXT), 0);
    EXPECT_EQ(EndSignatureMatchesBeginning(SIG_CD_TABLEBEGIN, SIG_CD_TABLEEND), 0);
}

// The head registers the markup of every font the range's text uses, once each, in the
// order of first use: a text effect's font stands for the next text's own, and the text
// of a hidden paragraph counts too. With more fonts than the style pre-pass notes, the
// head walks the range itself.
TEST(StreamDriver, TheHeadMapsEveryTextFontOnceInTheOrderOfFirstUse) {
    for (const BYTE count : {3, 40}) {
        SCOPED_TRACE(count);
        const auto font = [](int i) { return FONT_MAKE(FONT_FACE_SANS, 0, 0, static_cast<BYTE>(8 + i)); };
        std::vector<FONTID> expected;
        const auto build = [&](RecordBuilder &b) {
            expected.clear();
            CDPABDEFEXT hidden{};
            hidden.PABID = 2;
            hidden.Flags = PABFLAG_HIDE_READ;
            b.PabDefinition(1);
            for (int i = 0; i < count; ++i) {
                b.PabReference(1).Text("a", font(i)).Text("again", font(0)).Paragraph();
                expected.push_back(font(i));
            }
            b.TextEffect(font(count)).Text("effect", font(count + 1)).Paragraph();
            expected.push_back(font(count));
            b.PabDefinition(hidden).PabReference(2).Text("hidden", font(count + 2)).Paragraph();
            expected.push_back(font(count + 2));
            b.PabReference(1).Text("last", font(count + 1)).Paragraph();
            expected.push_back(font(count + 1));
        };
        DrivenRender driven(build, "HTML", "RespectHiddenFormulas=Yes");
        ASSERT_EQ(driven.Run(), 0);
        std::vector<FONTID> mapped;
        for (const style_mapping *m = driven.item()->priv->internal_style_list; m; m = m->next) mapped.push_back(m->font);
        EXPECT_EQ(mapped, expected);
    }
}

TEST(StreamDriver, ParagraphRecordsLeaveOneBreakPendingAtATime) {
    struct Case {
        const char *name;
        std::function<void(RecordBuilder &)> build;
        const char *html;
    };
    const Case cases[] = {
        {"one paragraph: its break waits for what follows", [](RecordBuilder &b) { b.Paragraph(); }, "<body>"},
        {"two paragraphs", [](RecordBuilder &b) { b.Paragraph().Paragraph(); }, "<body><br>"},
        {"three paragraphs", [](RecordBuilder &b) { b.Paragraph().Paragraph().Paragraph(); }, "<body><br><br>"},
        {"a paragraph reference takes the pending break's place; its empty paragraph breaks once",
         [](RecordBuilder &b) { b.PabDefinition(1).Paragraph().PabReference(1).Paragraph(); },
         "<body><div><br></div>"},
        {"inside a large paragraph nothing is left pending",
         [](RecordBuilder &b) { b.LargeParagraph(true).Paragraph().Paragraph().LargeParagraph(false); }, "<body>"},
        {"after the large paragraph breaks come back",
         [](RecordBuilder &b) { b.LargeParagraph(true).Paragraph().LargeParagraph(false).Paragraph().Paragraph(); },
         "<body><br>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Driven html(c.build, "HTML");
        EXPECT_EQ(html.Run(XSTREAM_CONTINUED), 0);
        EXPECT_EQ(html.Text(), c.html);
        Driven xhtml(c.build, "XHTML");
        EXPECT_EQ(xhtml.Run(XSTREAM_CONTINUED), 0);
        std::string expected = c.html;
        for (size_t at; (at = expected.find("<br>")) != std::string::npos;) expected.replace(at, 4, "<br />");
        EXPECT_EQ(xhtml.Text(), expected);
    }
}

TEST(StreamDriver, ABeginDirectlyFollowedByItsEndRendersNothing) {
    auto build = [](RecordBuilder &b) {
        b.Begin(SIG_CD_V4HOTSPOTBEGIN).End(SIG_CD_V4HOTSPOTBEGIN);
        Raw(b, "after");
    };
    Driven top(build);
    EXPECT_EQ(top.Run(XSTREAM_CONTINUED), 0);
    EXPECT_EQ(top.Text(), "<body>after");

    // Nested, the call returns at once behind the END.
    Driven nested(build);
    EXPECT_EQ(nested.Run(XSTREAM_DOCUMENT, 1, SIG_CD_V4HOTSPOTBEGIN), 0);
    EXPECT_EQ(nested.Text(), "");
    EXPECT_EQ(nested.ctx->current_record, nested.Records()[2]);
}

TEST(StreamDriver, ConstructsAreWalkedOneLevelDeeperUpToTheirEnd) {
    // A construct's contents are rendered one level deeper, and its END returns from the
    // nested walk, not from the caller's.
    Driven construct([](RecordBuilder &b) {
        b.Begin(SIG_CD_BACKGROUNDPROPERTIES);
        Raw(b, "in the construct ");
        b.End(SIG_CD_BACKGROUNDPROPERTIES);
        Raw(b, "after");
    });
    EXPECT_EQ(construct.Run(XSTREAM_CONTINUED), 0);
    EXPECT_EQ(construct.Text(), "<body>in the construct after");

    // A highlight around nothing at the start of a paragraph keeps the empty line.
    Driven empty([](RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1).Begin(SIG_CD_TEXT).Color(255, 255, 0, SIG_CD_BACKGROUNDCOLOR);
        b.End(SIG_CD_TEXT).Paragraph();
        Raw(b, "next");
    });
    EXPECT_EQ(empty.Run(XSTREAM_CONTINUED), 0);
    EXPECT_EQ(empty.Text(), "<body><div>&nbsp;<br>next</div>");
}

TEST(StreamDriver, DeepNestingIsLoggedOncePerCallAndRenderedNormally) {
    auto build = [](RecordBuilder &b) {
        for (int i = 0; i < 9; ++i) b.Begin(SIG_CD_V4HOTSPOTBEGIN);
        Raw(b, "deep");
        for (int i = 0; i < 9; ++i) b.End(SIG_CD_V4HOTSPOTBEGIN);
    };
    Driven driven(build, "HTML", "", ZV_SEGMENT_SIZE, "ZuvoDebug=3\n");
    LogCapture log;
    EXPECT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
    EXPECT_EQ(driven.Text(), "<body>deep");
    EXPECT_EQ(log.with("PrXMLStr - Nesting deep at").size(), 1u);
    EXPECT_EQ(log.with("PrXMLStr - Nesting deep at 9").size(), 1u);
}

TEST(StreamDriver, TheFirstFlushComesWhenTheTextPassesThreeQuartersOfTheEventBlock) {
    const std::string body(7000, 'a');
    Driven driven([&](RecordBuilder &b) { Raw(b, body); }, "HTML", "OutputToEvent=8192");
    EXPECT_EQ(driven.Run(), 0);
    ASSERT_FALSE(driven.blocks.empty());
    EXPECT_EQ(driven.blocks[0].size(), 6148u);  // just past 6,147
    // Without "OutputAllToEvent=" the last block stays in the buffer.
    EXPECT_EQ(Joined(driven.blocks) + driven.Text(), "<body>" + body);
}

TEST(StreamDriver, WithoutAnEventBlockTheWalkStopsWith263AndKeepsItsText) {
    const std::string body(5000, 'a');
    for (const char *format : {"HTML", "Plain Text"}) {
        SCOPED_TRACE(format);
        Driven driven([&](RecordBuilder &b) { Raw(b, body); }, format, "OutputToEvent=No", 2000);
        EXPECT_EQ(driven.Run(), 263);
        const std::string text = driven.Text();
        EXPECT_EQ(text.size(), 1500u);  // the last 500 bytes stay free
        const std::string expected = std::string(format) == "HTML" ? "<body>" + body : body;
        EXPECT_EQ(text, expected.substr(0, text.size()));
    }
}

TEST(StreamDriver, AFailingFlushInANestedWalkIsReturnedToTheCaller) {
    Driven driven(
        [](RecordBuilder &b) {
            b.Begin(SIG_CD_V4HOTSPOTBEGIN);
            Raw(b, std::string(500, 'x'));
            b.End(SIG_CD_V4HOTSPOTBEGIN);
            Raw(b, "never");
        },
        "HTML", "OutputToEvent=80");
    driven.answer = 257;
    EXPECT_EQ(driven.Run(), 257);
    EXPECT_EQ(driven.Text().find("never"), std::string::npos);
}

namespace {

// Pictures whose file cannot be written (their header announces data no segment holds):
// one in a BEGIN/END pair with text after it inside the pair, one in a table cell and one
// outside any construct. Each costs the page that picture alone: the walk goes on after
// it, the page is closed and the render succeeds; the log names each picture.
void PicturesWithoutData(RecordBuilder &b) {
    b.PabDefinition(1).PabReference(1).Text("before ");
    b.Begin(SIG_CD_GRAPHIC, 1).ImageWithoutData().Text("inside the pair ").End(SIG_CD_GRAPHIC, 1);
    b.Text("after the pair").Paragraph();
    b.TableBegin().TableCell(0, 0, 0, 2880).ImageWithoutData().Text("in the cell").TableEnd().Paragraph();
    b.ImageWithoutData().Text("after the last").Paragraph();
}

void ExpectWholePage(const std::string &html) {
    for (const char *text : {"before", "inside the pair", "after the pair", "in the cell", "after the last"})
        EXPECT_NE(html.find(text), std::string::npos) << text << "\n" << html;
    EXPECT_EQ(html.find("<img"), std::string::npos) << html;
    EXPECT_EQ(zvtest::MarkupFault(html), "") << html;
}

}  // namespace

TEST(StreamDriver, APictureThatFailsCostsThePageThatPictureAlone) {
    zvtest::ScratchEnv env;
    const std::string disk = "ImageHandling=Disk ImageDirectory=" + env.path("images");
    {
        SCOPED_TRACE("one complete document");
        Driven driven(PicturesWithoutData, "HTML", disk);
        LogCapture log;
        EXPECT_EQ(driven.Run(XSTREAM_DOCUMENT), 0);
        ExpectWholePage(driven.Text());
        EXPECT_EQ(log.with("HTML render: the picture \"Inline GIF image\"").size(), 3u);
        EXPECT_EQ(log.with("could not be written").size(), 3u);
    }
    {
        SCOPED_TRACE("a document rendered part by part");
        Driven driven(PicturesWithoutData, "HTML", disk);
        EXPECT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
        EXPECT_EQ(driven.Run(XSTREAM_CLOSE), 0);
        ExpectWholePage(driven.Text());
    }
    {
        SCOPED_TRACE("through the chunk's render entry");
        RenderKit kit(RenderFixture{"pictures without data", PicturesWithoutData, {}, {}});
        const zvtest::RenderResult result = kit.Render("HTML", disk);
        EXPECT_EQ(result.status, 0);
        ExpectWholePage(result.text);
    }
    {
        SCOPED_TRACE("a full output buffer still ends the render");
        Driven driven(
            [](RecordBuilder &b) {
                PicturesWithoutData(b);
                Raw(b, std::string(5000, 'a'));
            },
            "HTML", disk + " OutputToEvent=No", 2000);
        EXPECT_EQ(driven.Run(XSTREAM_DOCUMENT), 263);
    }
}

// A renderer that fails for what it finds in the records ends the walk of its own level
// only: the construct it stood in loses the rest of its contents, the page around it goes
// on and is closed, and the render succeeds. One that the system failed (the attachment's
// file not written for want of storage, descriptors or memory, however the status says it)
// ends the render with its status, which stays the output's failure: the set of files
// written beside the output fails its commit with the system's error and leaves nothing.
// Here a file hotspot stands in a table cell.
TEST(StreamDriver, AFailingRendererEndsItsLevelAndASystemFailureTheRender) {
    struct Case {
        const char *what;
        bool attached;         // the note holds the file the hotspot names
        STATUS extraction;     // the failure injected into its extraction, or 0
        WORD rendered;         // the render's status
        int committed;         // the commit's error of the files beside the output
    };
    const Case cases[] = {
        {"the note lacks the file", false, 0, 0, 0},
        {"its stored object is damaged", true, ERR_INVALID_OBJECT, 0, 0},
        {"its file cannot be stored", true, ERR_IO, ERR_IO, EIO},
        {"no memory for it", true, ERR_MEMORY, ERR_MEMORY, ENOMEM},
        {"no room for it", true, ERR_DISK_FULL, ERR_DISK_FULL, ENOSPC},
        {"no descriptor for it", true, OSStatusFromErrno(EMFILE), OSStatusFromErrno(EMFILE), EMFILE},
        {"an I/O error writing it", true, OSStatusFromErrno(EIO), OSStatusFromErrno(EIO), EIO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zvtest::ScratchEnv env;
        const std::string files = env.path("files");
        Driven driven(
            [](RecordBuilder &b) {
                b.PabDefinition(1).PabReference(1).Text("before");
                b.TableBegin().TableCell(0, 0, 0, 2880).Text("cell ");
                b.HotspotBegin(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, std::string("gone.txt\0gone.txt", 17));
                b.Text("icon").HotspotEnd(SIG_CD_HOTSPOTEND).Text(" rest of the cell");
                b.TableEnd().Paragraph().Text("after the table").Paragraph();
            },
            "HTML", "AttachmentHandling=Disk AttachmentDirectory=" + files);
        if (c.attached) {
            zvtest::WriteFile(env.path("gone.txt"), "the file");
            ASSERT_EQ(NSFNoteAttachFile(driven.kit().note(), "$FILE", 5, env.path("gone.txt").c_str(), "gone.txt", 0), 0);
        }
        ZVPTestFailExtract(c.extraction ? 1 : 0, c.extraction);
        LogCapture log;
        zvfiles::SideFiles beside(0600);
        {
            zvfiles::SideFiles::Scope scope(&beside);
            EXPECT_EQ(driven.Run(XSTREAM_DOCUMENT), c.rendered);
        }
        ZVPTestFailExtract(0, 0);
        const std::string html = driven.Text();
        if (c.rendered == 0) {
            EXPECT_NE(html.find("after the table"), std::string::npos) << html;
            EXPECT_NE(html.find("cell&nbsp;"), std::string::npos) << html;
            EXPECT_EQ(zvtest::MarkupFault(html), "") << html;
            EXPECT_EQ(log.with("HTML render: a renderer failed").size(), 1u);
            EXPECT_EQ(log.with("the rest of nesting level").size(), 1u);
            EXPECT_EQ(driven.ctx->output_failure, 0);
            EXPECT_EQ(beside.Commit(), 0);
        } else {
            EXPECT_EQ(html.find("after the table"), std::string::npos) << html;
            EXPECT_EQ(log.with("HTML render: a renderer failed before record").size(), 1u);
            EXPECT_EQ(log.with("the render ends").size(), 1u);
            EXPECT_EQ(driven.ctx->output_failure, c.rendered);
            EXPECT_EQ(beside.Commit(), c.committed);
        }
        EXPECT_FALSE(std::filesystem::exists(files + "/gone.txt"));
    }
}

// Records met between text runs go to their own renderer in place; with every renderer
// built, nothing is passed over.
TEST(StreamDriver, RecordsBetweenRunsRenderInPlaceAndNoneIsPassedOver) {
    Driven driven([](RecordBuilder &b) {
        b.PabDefinition(1).PabReference(1).Text("text");
        Raw(b, "before ");
        b.Field("first").Field("second");
        Raw(b, "after");
    });
    EXPECT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
    EXPECT_EQ(driven.Text(), "<body><div><span style=\"font-size: 10pt; font-family: sans-serif; \">text</span>before "
                             "<input name=\"first\" value=\"\"><input name=\"second\" value=\"\">after</div>");
    EXPECT_EQ(driven.ctx->skipped_records, 0u);
}

TEST(StreamDriver, AContinuedRenderKeepsOneTableAcrossItsParts) {
    Driven driven([](RecordBuilder &b) { Raw(b, "b"); });
    std::strcpy(driven.ctx->output_buffer, "<table><tr><td>a</td></tr></table>");
    driven.ctx->encapsulated_table = 1;
    EXPECT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
    EXPECT_EQ(driven.Text(), "<table><tr><td>a</td></tr><body>b");
    EXPECT_EQ(driven.Run(XSTREAM_CLOSE), 0);
    EXPECT_EQ(driven.Text(), "<table><tr><td>a</td></tr><body>b</table>");
}

TEST(StreamDriver, OnlyExportFormsEndWithBodyAndHtml) {
    auto build = [](RecordBuilder &b) { Raw(b, "x"); };
    Driven html(build, "HTML");
    EXPECT_EQ(html.Run(), 0);
    EXPECT_EQ(html.Text(), "<body>x");

    // An iCalendar description in plain text is the text alone: no markup tail.
    Driven ics(build, "Plain Text", "ICS=Yes");
    EXPECT_EQ(ics.Run(), 0);
    EXPECT_EQ(ics.Text().find("</"), std::string::npos) << ics.Text();
    EXPECT_NE(ics.Text().find('x'), std::string::npos) << ics.Text();

    Driven plain(build, "Plain Text");
    EXPECT_EQ(plain.Run(), 0);
    EXPECT_EQ(plain.Text(), "x");
}

TEST(PlainText, TextRecordsGraphicsAndParagraphs) {
    // The option parser reads "PreserveTabs=" for markup only: plain text keeps the tab
    // width of the block.
    struct Case {
        const char *name;
        WORD tab_width;
        std::function<void(RecordBuilder &)> build;
        std::string expected;
    };
    const Case cases[] = {
        {"a NUL is a line break", 3, [](RecordBuilder &b) { b.Text(std::string_view("a\0b", 3)); }, "a\r\nb"},
        {"a tab is three blanks", 3, [](RecordBuilder &b) { b.Text("a\tb"); }, "a   b"},
        {"tab width 4", 4, [](RecordBuilder &b) { b.Text("a\tb"); }, "a    b"},
        {"tab width 0 still leaves a blank", 0, [](RecordBuilder &b) { b.Text("a\tb"); }, "a b"},
        {"0xFF is a blank", 3, [](RecordBuilder &b) { b.Text("a\xff" "b"); }, "a b"},
        {"paragraphs end their line", 3, [](RecordBuilder &b) { b.Text("one").Paragraph().Text("two"); },
         "one\r\ntwo"},
        {"a graphic shows the letters, digits and blanks of its alternate text", 3,
         [](RecordBuilder &b) { b.Image(zvtest::TinyGif(), 16, 16).AltText("Logo, 2!"); }, "[Logo 2]"},
        {"a graphic without alternate text writes nothing", 3,
         [](RecordBuilder &b) { b.Text("a").Image(zvtest::TinyGif(), 16, 16).Text("b"); }, "ab"},
        {"alternate text after the next text belongs to something else", 3,
         [](RecordBuilder &b) { b.Image(zvtest::TinyGif(), 16, 16).Text("b").AltText("late"); }, "b"},
        {"markup is not escaped", 3, [](RecordBuilder &b) { b.Text("<a & b>"); }, "<a & b>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Driven driven(c.build, "Plain Text");
        driven.ctx->tab_mode = c.tab_width;
        EXPECT_EQ(driven.Run(), 0);
        EXPECT_EQ(driven.Text(), c.expected);
    }
}

TEST(PlainText, MultibyteCharactersAreCopiedWhole) {
    const std::string text = zvtest::ToLmbcs("é\tñ 漢字 ü");
    Driven driven([&](RecordBuilder &b) { b.Text(text); }, "Plain Text");
    EXPECT_EQ(driven.Run(), 0);
    EXPECT_EQ(zvtest::FromLmbcs(driven.Text()), "é   ñ 漢字 ü");
}

TEST(Passthrough, TextGoesOutUnescapedWithLineBreaksAsBlanksOrLineEnds) {
    struct Case {
        const char *name;
        std::string properties;
        std::string_view text;
        const char *expected;
    };
    const Case cases[] = {
        {"between letters a NUL is a blank", "", std::string_view("ab\0cd<&", 7), "ab cd<&"},
        {"next to punctuation it is the line end", "AddNewlines=CRLF", std::string_view("a.\0b", 4), "a.\r\nb"},
        {"without a line-end mode nothing", "", std::string_view("a.\0b", 4), "a.b"},
        {"first and last bytes are no word gaps", "AddNewlines=CRLF", std::string_view("\0ab\0", 4), "\r\nab\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Driven driven([&](RecordBuilder &b) { Raw(b, c.text); }, "HTML", c.properties);
        EXPECT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
        EXPECT_EQ(driven.Text(), std::string("<body>") + c.expected);
    }

    // A paragraph inside gives CR LF when the render asks for a line end at each one; no
    // marker comments surround the text.
    Driven paragraphs(
        [](RecordBuilder &b) {
            b.HtmlBegin().Text("<p>").Paragraph().Text("</p>").HtmlEnd();
        },
        "HTML", "NewlineOnParagraph=Yes");
    EXPECT_EQ(paragraphs.Run(XSTREAM_CONTINUED), 0);
    EXPECT_EQ(paragraphs.Text(), "<body><p>\r\n</p>");
}

TEST(Passthrough, ALongBlockFlushesAsItGoes) {
    const std::string body(100000, 'p');
    Driven driven(
        [&](RecordBuilder &b) {
            b.HtmlBegin();
            for (size_t at = 0; at < body.size(); at += 20000) b.Text(body.substr(at, 20000));
            b.HtmlEnd();
        },
        "HTML", "OutputToEvent=Yes OutputAllToEvent=Yes", 20000);
    EXPECT_EQ(driven.Run(), 0);
    EXPECT_GT(driven.blocks.size(), 10u);
    EXPECT_EQ(Joined(driven.blocks), "<body>" + body);
}

// The dispatch finds a row by the low byte of the signature first: a row is only ever
// found for its own signature, never for another with the same low byte.
TEST(StreamDispatch, RowsAreFoundForTheirOwnSignatureOnly) {
    int found = 0;
    for (unsigned s = 0; s <= 0xFFFF; ++s) {
        const stream::Row *row = stream::FindRow(static_cast<WORD>(s));
        if (!row) continue;
        ++found;
        EXPECT_EQ(row->signature, s);
    }
    EXPECT_GT(found, 30);
    for (WORD s : {SIG_CD_TEXT, SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE, SIG_CD_TABLECELL, SIG_CD_PRETABLEBEGIN,
                   SIG_CD_HOTSPOTEND_7F, SIG_CD_BEGIN, SIG_CD_END, SIG_CD_RTLTEXT}) {
        ASSERT_NE(stream::FindRow(s), nullptr) << s;
        EXPECT_EQ(stream::FindRow(s)->signature, s);
        // The same record type in the other length form has no row.
        EXPECT_EQ(stream::FindRow(static_cast<WORD>(s ^ 0xFF00)), nullptr) << s;
    }
}
