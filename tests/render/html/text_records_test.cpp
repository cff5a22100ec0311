// The stream driver's text-record step: bracketed markup and its markers, which only a
// collection render reads, and the text of a mail body, which stays text whatever it
// holds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "render/html/collection_hooks.h"
#include "render/html/navigation_image.h"
#include "render/html/stream.h"
#include "render/html/text_records.h"
#include "markup_check.h"
#include "render/mime/mime_collection_hooks.h"
#include "render_kit.h"
#include "support/file_size_limit.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/encode/base64.h"
#include "toolkit/records/record_storage.h"
#include "zvp/database.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

using zvtest::DrivenRender;
using zvtest::RecordBuilder;
using zvtest::RenderFixture;
using zvtest::RenderKit;

constexpr char kPlain[] = "ForceFontSize=No ForceFontFace=No ";

// A stand-in collection: the step only tests that there is one, and asks the hooks below.
alignas(8) char gCollection[64];
TavixCollection *Collection() { return reinterpret_cast<TavixCollection *>(gCollection); }

// The collection's answers while a test runs: the marker texts, databases and notes it
// says it wrote. The tables are restored afterwards.
struct StandInMarkers {
    StandInMarkers() : html_(gRenderCollectionHooks), mime_(gMimeCollectionHooks) {
        gRenderCollectionHooks.owns_markup = [](TavixCollection *, const char *text, size_t length) {
            return Owned().markup.count(std::string(text, length)) || Owned().all ? 1 : 0;
        };
        gMimeCollectionHooks.owns_database = [](TavixCollection *, DBHANDLE db) {
            return Owned().all || Owned().databases.count(db) ? 1 : 0;
        };
        gMimeCollectionHooks.owns_note = [](TavixCollection *, NOTEHANDLE note) {
            return Owned().all || Owned().notes.count(note) ? 1 : 0;
        };
        Owned() = {};
    }
    ~StandInMarkers() {
        gRenderCollectionHooks = html_;
        gMimeCollectionHooks = mime_;
        Owned() = {};
    }
    struct Set {
        bool all = false;
        std::set<std::string> markup;
        std::set<DBHANDLE> databases;
        std::set<NOTEHANDLE> notes;
    };
    static Set &Owned() {
        static Set set;
        return set;
    }

private:
    RenderCollectionHooks html_;
    MimeCollectionHooks mime_;
};

// A database marker with room for a nine-digit handle and a UNID, filled in once the
// render's note exists.
const std::string kMarker = "[<!--$hDB=000000000$unid=" + std::string(32, '0') + "-->]";
// A marker naming database handle 7.
const std::string &kMarkerText() {
    static const std::string text = "[<!--$hDB=7$unid=" + std::string(32, 'A') + "-->]";
    return text;
}

// Runs the text-record step on each record of the list in turn; the text written.
std::string Step(DrivenRender &driven, WORD *status = nullptr) {
    WORD last = 0;
    driven.ctx->default_font = FONT_DEFAULT;
    while (driven.ctx->current_record && !last) last = ProcessXMLTextRecord(driven.ctx, 0);
    if (status) *status = last;
    return driven.Text();
}

std::string UnidText(NOTEHANDLE note) {
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    char text[40];
    std::snprintf(text, sizeof text, "%.8X%.8X%.8X%.8X", oid.File.Innards[1], oid.File.Innards[0], oid.Note.Innards[1],
                  oid.Note.Innards[0]);
    return text;
}

TEST(TextRecords, MarkupInAMailBodyIsEscapedAndOpensNothing) {
    const std::string marker = "[<!--$hDB=1$unid=00000001000000020000000300000004-->]";
    for (const std::string &text : {marker, std::string("[<b>x</b>]"), std::string("[<!--$hNote=77-->]")}) {
        SCOPED_TRACE(text);
        DrivenRender driven([&](RecordBuilder &b) { b.Text(text); }, "HTML", kPlain);
        driven.ctx->mime_entry = 1;  // as the MIME entry marks its renders
        driven.item()->evaluation_note = 0;
        const std::string out = Step(driven);
        EXPECT_EQ(out.find('<'), std::string::npos) << out;
        EXPECT_NE(out.find("[&lt;"), std::string::npos) << out;
        EXPECT_EQ(driven.ctx->note_opened, 0);
        EXPECT_EQ(driven.item()->evaluation_note, 0u);
    }
    // The whole MIME render of such a body.
    RenderKit kit(RenderFixture{"markup", [&](RecordBuilder &b) { b.Text(marker).Paragraph().Text("[<b>x</b>]"); }, {}, {}});
    const zvtest::RenderResult result = kit.Render("HTML", "", {.mime = true});
    EXPECT_NE(result.text.find("[&lt;!--$hDB=1$unid=00000001000000020000000300000004--&gt;]"), std::string::npos);
    EXPECT_NE(result.text.find("[&lt;b&gt;x&lt;/b&gt;]"), std::string::npos) << result.text;
}

// Raw markup only for the marker texts the collection says its export wrote; any other
// bracketed run of a collection's render is text.
TEST(TextRecords, ACollectionRenderWritesOnlyItsOwnMarkupRaw) {
    const std::string raw = std::string("[<b>x\0y</b>]", 12);
    for (bool owned : {true, false}) {
        StandInMarkers markers;
        if (owned) StandInMarkers::Owned().markup.insert(raw.substr(1, raw.size() - 2));
        DrivenRender driven([&](RecordBuilder &b) { b.Text(raw).Text("[<i>not closed"); }, "HTML", kPlain);
        driven.ctx->collection = Collection();
        driven.ctx->capsule_level = 1;
        EXPECT_EQ(Step(driven), owned ? "<b>x y</b>[&lt;i&gt;not closed" : "[&lt;b&gt;x<br>y&lt;/b&gt;][&lt;i&gt;not closed")
            << owned;
    }
}

// A marker the collection's export wrote opens nothing when the collection did not write
// its handle, and a note marker switches to no handle the collection did not write.
TEST(TextRecords, AMarkerNamesOnlyHandlesTheCollectionWrote) {
    StandInMarkers markers;
    DrivenRender driven([&](RecordBuilder &b) { b.Text(kMarkerText()).Text("[<!--$hNote=42-->]"); }, "HTML", kPlain);
    StandInMarkers::Owned().markup = {kMarkerText().substr(1, kMarkerText().size() - 2), "<!--$hNote=42-->"};
    driven.ctx->collection = Collection();
    driven.ctx->capsule_level = 1;
    driven.item()->evaluation_note = 0;
    WORD status = 0;
    EXPECT_EQ(Step(driven, &status), kMarkerText().substr(1, kMarkerText().size() - 2) + "<!--$hNote=42-->");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(driven.ctx->note_opened, 0);
    EXPECT_EQ(driven.ctx->marker_db, 0u);
    EXPECT_EQ(driven.item()->evaluation_note, 0u);
}


void FillMarker(record_storage *record, DBHANDLE db, const std::string &unid) {
    char handle[16];
    std::snprintf(handle, sizeof handle, "%09lu", static_cast<unsigned long>(db));
    BYTE *text = record->data + 8;
    std::memcpy(text + 10, handle, 9);
    std::memcpy(text + 25, unid.data(), 32);
}

bool Exists(const std::string &path) { return std::ifstream(path).good(); }

TEST(TextRecords, MarkersOfACollectionNameTheNoteWhoseImagesFollow) {
    for (const char *dataImages : {"", "DataImages=Yes "}) {
        SCOPED_TRACE(dataImages);
        StandInMarkers markers;
        StandInMarkers::Owned().all = true;
        DrivenRender driven([&](RecordBuilder &b) { b.Text(kMarker).Text(kMarker).Text("[<!--$hNote=42-->]"); }, "HTML",
                            std::string(kPlain) + dataImages);
        DBHANDLE db = 0;
        ASSERT_EQ(NSFDbOpen("render.nsf", &db), NOERROR);
        const std::string unid = UnidText(driven.kit().note());
        const auto records = driven.Records();
        FillMarker(records[0], db, unid);
        FillMarker(records[1], db, unid);
        xml_properties *ctx = driven.ctx;
        ctx->collection = Collection();
        ctx->capsule_level = 1;
        std::snprintf(ctx->base_pathname, sizeof ctx->base_pathname, "%s", driven.kit().env().dir().c_str());
        const std::string picture = driven.kit().env().path("capsulenavbar.jpg");

        ctx->default_font = FONT_DEFAULT;
        EXPECT_EQ(ProcessXMLTextRecord(ctx, 0), 0);
        EXPECT_EQ(ctx->note_opened, 1);
        const NOTEHANDLE opened = driven.item()->evaluation_note;
        EXPECT_NE(opened, 0u);
        EXPECT_EQ(Exists(picture), *dataImages == '\0');
        std::remove(picture.c_str());
        // The second marker closes the first one's note; the picture is written once.
        EXPECT_EQ(ProcessXMLTextRecord(ctx, 0), 0);
        EXPECT_EQ(ctx->note_opened, 1);
        EXPECT_FALSE(Exists(picture));
        NSFNoteClose(driven.item()->evaluation_note);
        ctx->note_opened = 0;
        // A note marker switches the handle only.
        EXPECT_EQ(ProcessXMLTextRecord(ctx, 0), 0);
        EXPECT_EQ(driven.item()->evaluation_note, 42u);
        driven.item()->evaluation_note = 0;
        const auto inner = [](const record_storage *r) {
            return std::string(reinterpret_cast<const char *>(r->data) + 9, r->length - 10);
        };
        EXPECT_EQ(driven.Text(), inner(records[0]) + inner(records[1]) + "<!--$hNote=42-->");
        NSFDbClose(db);
    }
}

// The bar's picture that the system does not let be written (past the file size limit)
// fails the render with the system's error, as any picture of the page would.
TEST(TextRecords, ABarPictureTheSystemFailsEndsTheRender) {
    StandInMarkers markers;
    StandInMarkers::Owned().all = true;
    DrivenRender driven([&](RecordBuilder &b) { b.Text(kMarker); }, "HTML", kPlain);
    DBHANDLE db = 0;
    ASSERT_EQ(NSFDbOpen("render.nsf", &db), NOERROR);
    FillMarker(driven.Records()[0], db, UnidText(driven.kit().note()));
    xml_properties *ctx = driven.ctx;
    ctx->collection = Collection();
    ctx->capsule_level = 1;
    ctx->default_font = FONT_DEFAULT;
    std::snprintf(ctx->base_pathname, sizeof ctx->base_pathname, "%s", driven.kit().env().dir().c_str());
    const pid_t child = zvtest::ForkWithFileSizeLimit(100, false);  // the picture is 1,631 bytes
    ASSERT_GE(child, 0);
    if (child == 0) _exit(ProcessXMLTextRecord(ctx, 0) == ERR_SYSTEM + EFBIG ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(Exists(driven.kit().env().path("capsulenavbar.jpg")));
    NSFDbClose(db);
}

TEST(TextRecords, AMarkerIsReadOnlyWithinItsRecord) {
    // No UNID behind the handle, a UNID cut by the record's end, a handle that names no
    // database: nothing opens, and the markup is written all the same.
    const std::string cut = "[<!--$hDB=7$unid=0123456789ABCDEF-->" + std::string(12, ' ') + "]";
    const std::string noDollar = "[<!--$hDB=7" + std::string(40, ' ') + "]";
    const std::string unknown = "[<!--$hDB=999999$unid=" + std::string(32, 'A') + "-->]";
    for (const std::string &text : {cut, noDollar, unknown}) {
        SCOPED_TRACE(text);
        StandInMarkers markers;
        StandInMarkers::Owned().all = true;
        DrivenRender driven([&](RecordBuilder &b) { b.Text(text); }, "HTML", kPlain);
        driven.ctx->collection = Collection();
        driven.ctx->capsule_level = 2;
        driven.ctx->data_image_limit = XDATA_IMAGES_NO_LIMIT;
        driven.ctx->default_font = FONT_DEFAULT;
        const WORD status = ProcessXMLTextRecord(driven.ctx, 0);
        EXPECT_EQ(status != 0, text == unknown);
        EXPECT_EQ(driven.ctx->note_opened, 0);
        EXPECT_EQ(driven.Text(), text.substr(1, text.size() - 2));
    }
}

// A combined document's markers stand in paragraphs of its body: the opening marker in the
// paragraph that starts the document, the closing marker in a paragraph of its own, the next
// opening marker after it. Whatever a document leaves open (its paragraph, an emphasised
// run, a list item, a list, a table's paragraph) is closed before its closing marker, and
// the paragraph that holds an opening marker is closed before it: every marker stands at the
// top level, so that the markup before each one is balanced.
TEST(TextRecords, EveryMarkerOfACombinedDocumentStandsAtTheTopLevel) {
    auto opening = [](int r) {
        return "[<!--$hDB=7$unid=" + std::string(32, 'A') + "--><div id='capsuleDoc" + std::to_string(r) + "'>]";
    };
    auto closing = [](int r) { return "[</div><!--capsuleDoc" + std::to_string(r) + "-->]"; };
    CDPABDEFEXT bullet{};
    bullet.PABID = 5;
    bullet.FirstLineLeftMargin = 1440;
    bullet.LeftMargin = 1800;
    bullet.Flags = PABFLAG_BULLET;
    const FONTID bold = FONT_MAKE(FONT_FACE_SANS, FONT_ATTRIB_BOLD, 0, 12);
    StandInMarkers markers;
    for (int r = 1; r <= 3; ++r) {
        StandInMarkers::Owned().markup.insert(opening(r).substr(1, opening(r).size() - 2));
        StandInMarkers::Owned().markup.insert(closing(r).substr(1, closing(r).size() - 2));
    }
    DrivenRender driven(
        [&](RecordBuilder &b) {
            b.PabDefinition(1).PabDefinition(bullet).PabReference(1).Text("page").Paragraph();
            // A document that ends in a list, its last item in an emphasised run.
            b.Text(opening(1)).Text("first ").Paragraph();
            b.PabReference(5).Text("item one").Paragraph().PabReference(5).Text("item two", bold);
            b.Paragraph().Text(closing(1)).Text(opening(2)).Text("second", bold).Paragraph();
            // A document that ends in a table.
            b.TableBegin().TableCell(0, 0, 0, 1440).PabReference(1).Text("celltext").TableEnd();
            b.Paragraph().Text(closing(2)).Text(opening(3)).Text("third").Paragraph();
            // A document whose last paragraph is empty: its closing marker follows the reference.
            b.PabReference(1).Paragraph().PabReference(1).Text(closing(3));
        },
        "HTML", kPlain);
    driven.ctx->collection = Collection();
    driven.ctx->capsule_level = 1;
    driven.ctx->default_font = FONT_DEFAULT;
    ASSERT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
    const std::string out = driven.Text();
    size_t markersSeen = 0;
    for (size_t at = out.find("<!--"); at != std::string::npos; at = out.find("<!--", at + 1), ++markersSeen)
        EXPECT_EQ(zvtest::MarkupFault(out.substr(0, at)), "") << at << ": " << out;
    EXPECT_EQ(markersSeen, 6u) << out;
    EXPECT_EQ(zvtest::MarkupFault(out), "") << out;
    for (const char *text : {"page", "first", "item one", "item two", "second", "celltext", "third"})
        EXPECT_EQ(zvtest::CountOf(out, text), 1u) << text << ": " << out;
    // The emphasis of a run after a marker is its own: its span opens after the marker.
    const size_t second = out.find("second");
    EXPECT_LT(out.find("<div id='capsuleDoc2'>"), out.rfind("<span", second)) << out;
}

TEST(TextRecords, TheNavigationPictureIsAProgressiveJpegOf95By24Pixels) {
    BYTE picture[4096];
    const char *text = NavigationImageBase64();
    ASSERT_EQ(std::strlen(text), 2176u);
    const DWORD n = B64ToBinaryL(text, picture, static_cast<DWORD>(std::strlen(text)));
    ASSERT_EQ(n, 1631u);
    // One decision for renderers and exports: inline up to the limit, never without one.
    EXPECT_FALSE(NavigationImageInline(0));
    EXPECT_FALSE(NavigationImageInline(2175));
    EXPECT_TRUE(NavigationImageInline(2176));
    EXPECT_EQ(picture[0], 0xFF);
    EXPECT_EQ(picture[1], 0xD8);
    const BYTE sof2[] = {0xFF, 0xC2, 0x00, 0x11, 0x08, 0x00, 24, 0x00, 95};
    EXPECT_NE(std::search(picture, picture + n, std::begin(sof2), std::end(sof2)), picture + n);
    EXPECT_EQ(picture[n - 2], 0xFF);
    EXPECT_EQ(picture[n - 1], 0xD9);
}

}  // namespace
