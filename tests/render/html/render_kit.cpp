// The render test kit: render contexts for driving the flush and the markup helpers, the
// fixture bodies, and fixtures loaded through the record store.
#include "render_kit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "render/html/output_characters.h"
#include "render/html/output_flush.h"
#include "render/html/render_entry.h"
#include "render/html/stream.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/pool.h"
#include "zvp/charset.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"

namespace zvtest {

namespace {

// Tag given, with the source line, to the pool allocations that RenderContext makes; DrivenRender
// passes a tag of its own.
constexpr const char *kTag = "rendkit";

// The context whose events the hooks capture (tests run one render at a time).
RenderContext *gCapturing = nullptr;

// The event is copied by length, so the text needs no terminator and may be overwritten once this
// returns. The answer comes from the context's event_answer, which lets a test choose the status
// the output code gets back. With no context alive nothing is recorded and the answer is 257.
STATUS CaptureChunkText(TavixRTChunk *, const char *text, WORD length) {
    if (!gCapturing) return 257;
    gCapturing->events.emplace_back(text, length);
    return gCapturing->event_answer;
}

// Shares the chunk's capture, so chunk and collection events land in one list in the order they
// were raised, and both answer event_answer.
STATUS CaptureCollectionText(TavixCollection *, const char *text, WORD length) {
    return CaptureChunkText(nullptr, text, length);
}

// The collection pointer is really the RenderContext's own address (see its constructor), so it is
// only compared here and never read as a collection. A match gives the address of the live
// collection_status, where the test and the output code see each other's changes; any other
// pointer gives null.
WORD *StandInCollectionStatus(TavixCollection *collection) {
    if (!gCapturing || collection != reinterpret_cast<TavixCollection *>(gCapturing)) return nullptr;
    return &gCapturing->collection_status;
}

// Translates in slices that OSTranslate's 16-bit lengths can take, cut between characters.
std::string Translate(std::string_view text, WORD mode, const TextCharacters &chars) {
    std::string out;
    // Room for three output bytes for each input byte of a full slice, plus 16: 49168 bytes, which
    // still fits the WORD that carries the buffer size to OSTranslate.
    std::vector<char> buffer(3 * 16384 + 16);
    for (size_t at = 0; at < text.size();) {
        size_t n = chars.WholePrefix(reinterpret_cast<const BYTE *>(text.data() + at), text.size() - at, 16384);
        // When no whole character fits, as with a sequence cut off at the end of the text, one
        // byte goes through alone. Without this the position would not advance and the loop would
        // never end.
        if (n == 0) n = 1;
        WORD made = OSTranslate(mode, text.data() + at, static_cast<WORD>(n), buffer.data(),
                                static_cast<WORD>(buffer.size()));
        out.append(buffer.data(), made);
        at += n;
    }
    return out;
}

std::string ReadPath(const std::string &path) { return ReadFile(path); }

}  // namespace

// Only the in-use count is asked for; the other results are passed as null. Comparing the count
// before and after a piece of work shows whether it gave its blocks back.
DWORD PoolBlocksInUse(ZADLsiSession *session) {
    DWORD inUse = 0;
    TavixCheckAllocated(session, nullptr, nullptr, &inUse, nullptr);
    return inUse;
}

// The slices are cut at UTF-8 character boundaries, because it is the source text that gets cut;
// FromLmbcs cuts by LMBCS characters for the same reason.
std::string ToLmbcs(std::string_view utf8) {
    return Translate(utf8, OS_TRANSLATE_NATIVE_TO_LMBCS, TextCharacters{TextCharset::Utf8, nullptr});
}

std::string FromLmbcs(std::string_view lmbcs) {
    return Translate(lmbcs, OS_TRANSLATE_LMBCS_TO_NATIVE, LmbcsCharacters());
}

// ---------------------------------------------------------------- RenderContext

RenderContext::RenderContext(const char *format, const std::string &properties, const RenderTarget &target) {
    // Part files go into the scratch directory, where the test can see them.
    const std::string temp = env_.dir() + "/tmp/";
    ::mkdir(temp.c_str(), 0700);
    // Written before the session is created and initialised, so that code reading the setting from
    // there on finds the scratch directory.
    env_.writeIni("$OrvinTempDirectory=" + temp + "\n");
    session_ = std::make_unique<ZADLsiSession>();
    session_->InitializeProduct();

    // The block comes from the session's pool, so the destructor has to give it back while the
    // session still exists.
    ctx_ = reinterpret_cast<xml_properties *>(
        TavixAllocatePtr(session_.get(), __LINE__, kTag, sizeof(xml_properties), 1));
    // A throw here skips the destructor, but the members already built, the session among them,
    // are still destroyed. The hooks are not installed yet, so nothing global needs undoing.
    if (!ctx_) throw std::runtime_error("no render block");
    // The length travels as a WORD, so a properties string must stay below 65536 bytes or it is
    // cut short.
    session_->PreprocessXMLProperties(ctx_, 0, target.mime ? 1 : 0, format, properties.c_str(),
                                      static_cast<WORD>(properties.size()), target.caller_file ? 1 : 0, nullptr);
    ctx_->session = session_.get();

    // Two kinds of output buffer with different owners: a caller's buffer is held by this object
    // in caller_buffer_, while the default one of ZV_SEGMENT_SIZE is a pool block that the
    // destructor hands back. Only own_buffer_ may go to TavixDeallocatePtr.
    if (target.buffer_size) {
        caller_buffer_.assign(target.buffer_size, '\0');
        ctx_->output_buffer = caller_buffer_.data();
        ctx_->buffer_size = target.buffer_size;
    } else {
        own_buffer_ = reinterpret_cast<char *>(TavixAllocatePtr(session_.get(), __LINE__, kTag, ZV_SEGMENT_SIZE, 1));
        ctx_->output_buffer = own_buffer_;
        ctx_->buffer_size = ZV_SEGMENT_SIZE;
    }
    ctx_->write_cursor = ctx_->output_buffer;
    if (target.caller_file) {
        file_path_ = env_.path("caller-output.txt");
        file_ = std::fopen(file_path_.c_str(), "w+b");
        ctx_->output_file = file_;
    }
    // The archive is wired in only when the target gives both the archive and an entry name; with
    // one of them missing the render goes on as if there were no zip.
    if (target.zip && target.zip_entry) {
        ctx_->zip_archive = target.zip;
        ctx_->zip_entry_name = target.zip_entry;
        ctx_->zip_entry_start = 1;
    }
    // This object's own address stands in for the collection, which is how StandInCollectionStatus
    // recognises it. It must not be used as a real TavixCollection.
    if (target.collection) ctx_->collection = reinterpret_cast<TavixCollection *>(this);

    // The hooks and gCapturing are global, so only one RenderContext may be alive at a time: a
    // second would take over the events of the first, and destroying either would clear the hooks
    // for both.
    gRenderOutputHooks = {&CaptureChunkText, &CaptureCollectionText, &StandInCollectionStatus};
    gCapturing = this;
}

// Capturing stops first, so nothing written during cleanup is recorded as an event. The render
// block is then cleaned up before it is freed, and the pool blocks go back before the session that
// owns the pool is destroyed.
RenderContext::~RenderContext() {
    gCapturing = nullptr;
    gRenderOutputHooks = {nullptr, nullptr, nullptr};
    if (ctx_) {
        session_->CleanupXMLProperties(ctx_);  // closes and removes a part file left open
        TavixDeallocatePtr(session_.get(), ctx_);
    }
    TavixDeallocatePtr(session_.get(), own_buffer_);
    if (file_) std::fclose(file_);
    session_.reset();
}

// Appends behind the text already in the buffer. The search for its end starts after the
// output_kept bytes, so a null among those does not hide the rest. With 10 bytes kept and "abc"
// behind them, used is 13; five more bytes need a buffer of at least 19, terminator included, and
// leave the cursor at 18. When the text does not fit, the assertion returns before anything is
// changed.
void RenderContext::Write(std::string_view text) {
    const size_t kept = ctx_->output_kept;
    const size_t used = kept + strnlen(ctx_->output_buffer + kept, ctx_->buffer_size - kept);
    ASSERT_LT(used + text.size(), ctx_->buffer_size) << "the test writes more than the output buffer holds";
    std::memcpy(ctx_->output_buffer + used, text.data(), text.size());
    ctx_->output_buffer[used + text.size()] = '\0';
    ctx_->write_cursor = ctx_->output_buffer + used + text.size();
}

// The text is translated before it is measured, so the room checked in Write is that of the LMBCS
// bytes, which can differ from the UTF-8 length.
void RenderContext::WriteUtf8(std::string_view text) { Write(ToLmbcs(text)); }

WORD RenderContext::Flush(bool final) { return FlushXMLOutput(ctx_, final ? 1 : 0); }

// The kept bytes are returned as they are, nulls included; the text behind them runs to its first
// null or to the end of the buffer.
std::string RenderContext::Buffer() const {
    const size_t kept = ctx_->output_kept;
    return std::string(ctx_->output_buffer, kept + strnlen(ctx_->output_buffer + kept, ctx_->buffer_size - kept));
}

// The file is read back through its path, so bytes still waiting in the stream must be flushed
// first. Without a caller's file the answer is empty.
std::string RenderContext::FileText() const {
    if (!file_) return "";
    std::fflush(file_);
    return ReadPath(file_path_);
}

// Works only while the render has its part file open; when part_file is null the answer is empty,
// which looks the same as an open file with nothing in it.
std::string RenderContext::PartFileText() const {
    if (!ctx_->part_file) return "";
    std::fflush(ctx_->part_file);
    return ReadPath(ctx_->part_file_path);
}

// ---------------------------------------------------------------- Fixtures

namespace {

CDCOLOR Rgb(BYTE r, BYTE g, BYTE b) {
    CDCOLOR c{};
    c.Color.Flags = COLOR_VALUE_FLAGS_ISRGB;
    c.Color.Component1 = r;
    c.Color.Component2 = g;
    c.Color.Component3 = b;
    return c;
}

// Flags stays zero here. A length that is automatic sets the flag instead and has no value, as the
// box height in Layer does.
LENGTH_VALUE Length(double value, BYTE units) {
    LENGTH_VALUE l{};
    l.Length = value;
    l.Units = units;
    return l;
}

// Definition 2 carries a hide record, and the formula reference names 2 as source and 3 as
// destination, so the two centred and right-aligned paragraphs go through the hide handling while
// definition 1 stays plain.
void Paragraphs(RecordBuilder &b) {
    b.PabDefinition(1).PabDefinition(2, JUSTIFY_CENTER).PabDefinition(3, JUSTIFY_RIGHT);
    b.StyleName(3, "Quote");
    CDPABHIDE hide{};
    hide.PABID = 2;
    b.Add(SIG_CD_PABHIDE, hide, std::string_view("\x01\x02", 2));
    CDPABFORMULAREF ref{};
    ref.SourcePABID = 2;
    ref.DestPABID = 3;
    b.Add(SIG_CD_PABFORMULAREF, ref);
    // Two paragraph records in a row leave an empty paragraph between the first text and the
    // centred one.
    b.PabReference(1).Text("First paragraph.").Paragraph().Paragraph();
    b.PabReference(2).Text("Centred").Paragraph();
    b.PabReference(3).Text("Right & <left>").Paragraph();
    // The paragraph record between the two texts lies inside the large paragraph, so a renderer
    // must carry the large state across it until the closing record.
    b.LargeParagraph(true).PabReference(1).Text("large one").Paragraph().Text("large two").LargeParagraph(false);
}

void TextRuns(RecordBuilder &b) {
    b.PabDefinition(1).PabReference(1);
    b.Text("plain ");
    b.Text("bold ", FONT_MAKE(FONT_FACE_SANS, FONT_ATTRIB_BOLD, 0, 10));
    b.Text("italic underline ", FONT_MAKE(FONT_FACE_SERIF, FONT_ATTRIB_ITALIC | FONT_ATTRIB_UNDERLINE, 2, 12));
    b.Text("strike ", FONT_MAKE(FONT_FACE_MONOSPACE, FONT_ATTRIB_STRIKEOUT, 4, 9));
    b.Text("super", FONT_MAKE(FONT_FACE_SANS, FONT_ATTRIB_SUPER, 0, 8)).Text("sub", FONT_MAKE(1, FONT_ATTRIB_SUB, 0, 8));
    b.Text(" shadow", FONT_MAKE(FONT_FACE_SANS, FONT_ATTRIB_SHADOW, 0, 18));
    // This face has no built-in name. It is found through the fixture's font table, where
    // RenderFixtures lists Verdana under FONT_FACE_FIRST_TABLE and RenderKit stores the table as
    // the $Fonts item.
    b.Text(" table face ", FONT_MAKE(FONT_FACE_FIRST_TABLE, 0, 0, 11));
    b.TextEffect(FONT_MAKE(FONT_FACE_SANS, FONT_ATTRIB_BOLD, 3, 14)).Text("effect");
    b.Text(" coloured").Add(SIG_CD_COLOR, Rgb(0x12, 0x34, 0x56));
    // The literals in this file are UTF-8 while text records hold LMBCS, so text beyond ASCII has
    // to be translated before it goes into a record.
    b.Paragraph().Text(ToLmbcs("Accents: é à ü, quotes “x”, euro €"));
    b.Paragraph().Text(ToLmbcs("漢字かな交じり文"), FONT_MAKE(FONT_FACE_MULTILINGUAL, 0, 0, 10));
    b.Paragraph().Text(ToLmbcs("עברית"), FONT_DEFAULT, SIG_CD_RTLTEXT);
    // A highlighted stretch: its own BEGIN/END pair after a paragraph reference.
    b.Paragraph().PabReference(1).Begin(SIG_CD_TEXT).Add(SIG_CD_BACKGROUNDCOLOR, Rgb(255, 255, 0));
    b.Text("highlighted").End(SIG_CD_TEXT).Paragraph();
    // The length is spelled out because of the null in the text: 14 bytes before it, the null, and
    // 5 after it make 20. Taken as a plain literal the text would end at "line".
    b.Text(std::string_view("tab\there, line\0break", 20));
}

void Passthrough(RecordBuilder &b) {
    b.PabDefinition(1).PabReference(1).Text("before ");
    // The markup and the entity between the two HTML records are meant to come out unescaped,
    // unlike the same characters in ordinary text. The paragraph record in between shows how a
    // break inside the raw stretch is handled.
    b.HtmlBegin().Text("<b>raw</b> &amp; <i>kept</i>").Paragraph().Text("<br>").HtmlEnd();
    b.Text(" after");
}

void RulesAndAnchors(RecordBuilder &b) {
    b.PabDefinition(1).PabReference(1).Anchor("top").Text("Top").Paragraph();
    b.HorizontalRule(7200, 30, 2).Paragraph().Text("below the rule");
}

void Section(RecordBuilder &b) {
    b.PabDefinition(1).PabReference(1);
    // The records nest: the bar sits in its own BEGIN/END pair inside the hotspot, and the hotspot
    // inside another pair. Colour and data flags must stand between the bar and its END to belong
    // to it, and the closing records come in reverse order.
    b.Begin(SIG_CD_V4HOTSPOTBEGIN).HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, 12, HOTSPOTREC_RUNFLAG_NOBORDER);
    b.Begin(SIG_CD_BAR).Bar("Details", 0x2 | 0x04000000u | (2u << 28), FONT_MAKE(1, FONT_ATTRIB_BOLD, 0, 10));
    b.Add(SIG_CD_COLOR, Rgb(0xCC, 0xDD, 0xEE)).DataFlags(128, 1).End(SIG_CD_BAR);
    b.Text("Section body").Paragraph();
    b.HotspotEnd(SIG_CD_V4HOTSPOTEND).End(SIG_CD_V4HOTSPOTBEGIN);
    // A bar met by the driver's own loop, closed by the older hotspot end.
    b.Paragraph().Bar("Loose bar").Text("loose body").HotspotEnd(SIG_CD_HOTSPOTEND_7F);
}

void Table(RecordBuilder &b) {
    b.PabDefinition(1).PabReference(1).Text("Before the table").Paragraph();
    b.TableBegin(0, CDTABLE_V4_BORDERS | CDTABLE_AUTO_WIDTH);
    // Table-wide records such as this border go between the table's begin and its first cell;
    // records for a single cell follow that cell's record and precede its text.
    CDBORDERINFO border{};
    border.BorderStyle = 1;
    border.BorderWidthTop = border.BorderWidthLeft = border.BorderWidthBottom = border.BorderWidthRight = 1;
    border.Color.Flags = COLOR_VALUE_FLAGS_ISRGB;
    b.Add(SIG_CD_BORDERINFO, border);
    b.TableCell(0, 0, 0, 2880).Add(SIG_CD_CELLDATAFLAGS, CDCELLDATAFLAGS{}).PabReference(1).Text("A1");
    b.TableCell(0, 1, 2880, 5760).PabReference(1).Text("B1");
    CDCOLOR cell = Rgb(0xEE, 0xEE, 0xEE);
    b.TableCell(1, 0, 0, 2880).Add(SIG_CD_CELLCOLOR, cell, std::string_view("\x01\x00\xFF\xFF\xFF\x00", 6));
    CDCELLBACKGROUNDDATA background{};
    background.Repeat = 1;
    b.Add(SIG_CD_CELLBACKGROUND, background).PabReference(1).Text("A2");
    CDROWHEIGHT height{};
    height.Height = 720;
    b.TableCell(1, 1, 2880, 5760).Add(SIG_CD_ROWHEIGHT, height).PabReference(1).Text("B2 & <b>");
    b.TableEnd().Paragraph().Text("After the table");
}

// The inner table uses signatures of its own for begin, cell and end, and closes before the outer
// table's next cell. That keeps it wholly inside the first outer cell, so a reader can match each
// end to its own table.
void NestedTable(RecordBuilder &b) {
    b.PabDefinition(1).PabReference(1);
    b.TableBegin(0).TableCell(0, 0, 0, 4320).PabReference(1).Text("outer");
    b.TableBegin(0, CDTABLE_V4_BORDERS, SIG_CD_NESTEDTABLEBEGIN);
    b.TableCell(0, 0, 0, 2160, SIG_CD_NESTEDTABLECELL).PabReference(1).Text("inner");
    b.TableEnd(SIG_CD_NESTEDTABLEEND);
    b.TableCell(0, 1, 4320, 8640).PabReference(1).Text("outer 2").TableEnd();
}

void TabbedTable(RecordBuilder &b) {
    b.PabDefinition(1).PabReference(1);
    // The pre-table record must come before the table it describes. In the first table a label
    // precedes each cell and the cells lie in rows 0 and 1, so one row makes one tab; the second
    // table has a timer record between the pre-table record and the table instead.
    b.PreTableBegin(2, 1, 4, 0x0080, "Tabs");
    CDTABLEDATAEXTENSION extension{};
    b.Add(SIG_CD_TABLEDATAEXTENSION, extension);
    b.TableBegin(0).TableLabel("First tab").TableCell(0, 0, 0, 4320).PabReference(1).Text("one");
    b.TableLabel("Second tab").TableCell(1, 0, 0, 4320).PabReference(1).Text("two").TableEnd();
    b.Paragraph().PreTableBegin(1, 1, 1, 0, "Animated");
    CDTIMER timer{};
    timer.Interval = 2000;
    b.Add(SIG_CD_TIMER, timer).TableBegin(0).TableCell(0, 0, 0, 4320).Text("frame").TableEnd();
}

void Hotspots(RecordBuilder &b) {
    b.PabDefinition(1).PabReference(1);
    // The data length of 30 counts the URL's 29 characters and its terminating null. TargetLength
    // further down counts "_blank" alone, 6 characters without a null.
    b.Begin(SIG_CD_V4HOTSPOTBEGIN)
        .HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_URL, HOTSPOTREC_RUNFLAG_URLDATA,
                      std::string_view("https://example.com/a?b=1&c=2\0", 30));
    CDTARGET target{};
    target.TargetLength = 6;
    b.Add(SIG_CD_TARGET, target, "_blank").Text("a URL link").HotspotEnd().End(SIG_CD_V4HOTSPOTBEGIN);
    b.Text(" ").HotspotBegin(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_POPUP, 0, std::string_view("Popup text\0", 11));
    b.Text("popup").HotspotEnd(SIG_CD_HOTSPOTEND);
    b.Text(" ").HotspotBegin(SIG_CD_HOTSPOTBEGIN_FF7E, HOTSPOTREC_TYPE_LINK, 0).Text("continued");
    b.HotspotEnd(SIG_CD_HOTSPOTEND_7F).Paragraph();
    // An action hotspot carrying its event.
    b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_ACTION, HOTSPOTREC_RUNFLAG_JAVASCRIPT);
    // ActionLength counts the 9 characters of the script, while the blob part that carries it
    // holds 10 bytes with the null. OwnerSig ties the blob part to the event record before it.
    CDEVENT event{};
    event.EventType = 1;
    event.ActionType = 4;
    event.ActionLength = 9;
    CDBLOBPART blob{};
    blob.OwnerSig = SIG_CD_EVENT;
    blob.Length = 10;
    blob.BlobMax = 10;
    b.Add(SIG_CD_EVENT, event).Add(SIG_CD_BLOBPART, blob, std::string_view("alert(1);\0", 10));
    b.Text("action").HotspotEnd();
}

void Links(RecordBuilder &b) {
    b.PabDefinition(1).PabReference(1).Text("See ");
    // The first link is found by its number: 0 is the first entry of the $Links list, which
    // RenderFixtures fills with a single link. Dropping that entry would leave this record
    // pointing at nothing. The second link carries its target in the record itself.
    b.Link(0, "Database link comment", "CN=Server/O=Org").Text(" and ");
    b.DocLink(MakeNoteLink(1, 2, 3), "Document popup", "", "anchor1").Paragraph();
}

void Images(RecordBuilder &b) {
    b.PabDefinition(1).PabReference(1);
    b.Image(TinyGif(), 16, 16).AltText("Logo, 2!").Caption("A caption");
    CDFLOAT flt{};
    flt.Float = 1;
    CDVERTICALALIGN align{};
    align.Alignment = 1;
    b.Add(SIG_CD_FLOAT, flt).Add(SIG_CD_VERTICALALIGN, align);
    // A picture whose image header is followed by the size extension record.
    b.Paragraph().Begin(SIG_CD_GRAPHIC, 1);
    CDGRAPHIC graphic{};
    graphic.DestWidth = graphic.DestHeight = 1;
    graphic.Version = 2;
    graphic.Flags = CDGRAPHIC_FLAG_PIXELS;
    CDIMAGEHEADER header{};
    header.ImageType = CDIMAGETYPE_GIF;
    header.Width = header.Height = 1;
    header.SegCount = 1;
    CDIMAGEEXT extension{};
    extension.DataSize = static_cast<DWORD>(TinyGif().size());
    extension.SegCount = 1;
    CDIMAGESEGMENT segment{};
    // DataSize is the true size and SegSize the size rounded up to an even number, with a zero
    // byte added to the data to match. A picture of 43 bytes would give DataSize 43, SegSize 44
    // and 44 bytes of data.
    segment.DataSize = static_cast<WORD>(TinyGif().size());
    segment.SegSize = static_cast<WORD>(TinyGif().size() + (TinyGif().size() & 1));
    Bytes data = TinyGif();
    if (data.size() & 1) data.push_back(0);
    b.Add(SIG_CD_GRAPHIC, graphic).Add(SIG_CD_IMAGEHEADER, header).Add(SIG_CD_IMAGEEXT, extension);
    b.Add(SIG_CD_IMAGESEGMENT, &segment, sizeof segment, data.data(), data.size()).End(SIG_CD_GRAPHIC, 1);
    // A stored bitmap, and an image resource by name.
    b.Paragraph().Add(SIG_CD_GRAPHIC, graphic).Bitmap(2, 2, 8, {0, 1, 1, 0}, {0, 0, 0, 255, 255, 255});
    // Length1 counts only the name "logo.gif", 8 characters. The variable data is 16 bytes long
    // because 8 zero bytes stand in front of the name.
    CDRESOURCE resource{};
    resource.Type = CDRESOURCE_TYPE_NAMEDELEMENT;
    resource.ResourceClass = CDRESOURCE_CLASS_SHAREDIMAGE;
    resource.Length1 = 8;
    b.Paragraph().Add(SIG_CD_GRAPHIC, graphic).Add(SIG_CD_RESOURCE, resource, std::string_view("\0\0\0\0\0\0\0\0logo.gif", 16));
}

void ImageMap(RecordBuilder &b) {
    b.PabDefinition(1).PabReference(1).Image(TinyGif(), 100, 50);
    CDMAPELEMENT map{};
    map.NameLength = 4;
    // The counts must agree with the area records that follow, here one rectangle and one circle.
    // On the 100 by 50 image the rectangle covers the left half, and the circle around 75,25 with
    // radius 20 spans 55 to 95, so they do not overlap. Only the rectangle lies inside the URL
    // hotspot; the circle has no link.
    map.RectCount = 1;
    map.CircleCount = 1;
    b.Add(SIG_CD_MAPELEMENT, map, "map1");
    b.Begin(SIG_CD_V4HOTSPOTBEGIN)
        .HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_URL, HOTSPOTREC_RUNFLAG_URLDATA,
                      std::string_view("https://example.com/\0", 21));
    CDAREAELEMENT rect{};
    rect.Shape = 1;
    const LONG corners[4] = {0, 0, 50, 50};
    b.Add(SIG_CD_AREAELEMENT, &rect, sizeof rect, corners, sizeof corners);
    b.HotspotEnd().End(SIG_CD_V4HOTSPOTBEGIN);
    CDAREAELEMENT circle{};
    circle.Shape = 2;
    const LONG round[3] = {75, 25, 20};
    b.Add(SIG_CD_AREAELEMENT, &circle, sizeof circle, round, sizeof round);
}

void Attachment(RecordBuilder &b) {
    b.PabDefinition(1).PabReference(1).Text("Attached: ");
    // The hotspot data is two null-terminated names, 11 bytes each, 22 in all. The image between
    // the hotspot's begin and end is what the reader sees as the attachment's icon.
    b.Begin(SIG_CD_V4HOTSPOTBEGIN)
        .HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, std::string_view("report.pdf\0report.pdf\0", 22));
    b.Image(TinyGif(), 32, 32).HotspotEnd().End(SIG_CD_V4HOTSPOTBEGIN);
    CDSTORAGELINK link{};
    link.StorageType = 1;
    link.DataLength = 8;
    b.Paragraph().Add(SIG_CD_STORAGELINK, link, "file.txt");
}

void Layer(RecordBuilder &b) {
    b.PabDefinition(1).PabReference(1).Text("Under the layer").Paragraph();
    b.Begin(SIG_CD_LAYER).Add(SIG_CD_LAYER, CDLAYER{}).IdName("box", "boxes", "", "A box", "data-x=1");
    // Position, size and background stand between the layer record and its content, so they apply
    // to the layer and not to the paragraph inside it.
    CDPOSITIONING position{};
    position.Scheme = CDPOSITIONING_SCHEME_ABSOLUTE;
    position.ZIndex = 2;
    position.Top = Length(1.5, CDLENGTH_UNITS_EMS);
    position.Left = Length(40, CDLENGTH_UNITS_PIXELS);
    CDBOXSIZE box{};
    box.Width = Length(50, CDLENGTH_UNITS_PERCENT);
    box.Height.Flags = CDLENGTH_AUTO;
    b.Add(SIG_CD_POSITIONING, position).Add(SIG_CD_BOXSIZE, box).Add(SIG_CD_BACKGROUNDCOLOR, Rgb(240, 240, 255));
    b.PabReference(1).Text("In the layer").End(SIG_CD_LAYER);
}

void LayoutRegion(RecordBuilder &b) {
    b.PabDefinition(1).PabReference(1);
    CDLAYOUT layout{};
    layout.Width = 7200;
    layout.Height = 1440;
    CDLAYOUTTEXT text{};
    text.Left = 144;
    text.Top = 144;
    text.Width = 2880;
    text.Height = 288;
    text.FontID = FONT_DEFAULT;
    text.BackFlags = 1;
    text.BackRed = 255;
    b.Add(SIG_CD_LAYOUT, layout).Add(SIG_CD_LAYOUTTEXT, text).Text("Label");
    // The field record reuses the text record's structure, so everything but Left carries over
    // from the label.
    text.Left = 3000;
    b.Add(SIG_CD_LAYOUTFIELD, text).Field("Subject").Add(SIG_CD_LAYOUTEND, CDLAYOUTEND{});
}

void Fields(RecordBuilder &b) {
    b.PabDefinition(1).PabReference(1).Text("Subject: ").Field("Subject");
    CDFIELDHINT hint{};
    hint.HintTextLength = 10;
    b.Add(SIG_CD_FIELDHINT, hint, "Enter text");
    CDEXTFIELD ext{};
    CDEXT2FIELD ext2{};
    b.Add(SIG_CD_EXTFIELD, ext).Add(SIG_CD_EXT2FIELD, ext2).Paragraph();
    // The 13 bytes of data are two selection bytes, one for each of the Count choices, then the
    // list: a count of 2, the lengths 3 and 2, and the texts "Red" and "Go" run together without
    // separators. A changed choice means changing its length and the total as well.
    CDKEYWORD keyword{};
    keyword.FontID = FONT_DEFAULT;
    keyword.Count = 2;
    // Selection bytes, then the choices as a LIST: count, lengths, texts.
    b.Add(SIG_CD_KEYWORD, keyword, std::string_view("\x01\x00\x02\x00\x03\x00\x02\x00RedGo", 13));
    CDEMBEDDEDCTL control{};
    control.Width = 1440;
    control.Height = 288;
    control.ControlType = 1;
    b.Paragraph().Add(SIG_CD_EMBEDDEDCTL, control).Field("Colour", TYPE_TEXT);
}

void Embedded(RecordBuilder &b) {
    b.PabDefinition(1).PabReference(1);
    b.HotspotBegin(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_BUTTON, 0).Button("Press me").HotspotEnd(SIG_CD_HOTSPOTEND);
    b.Paragraph().Begin(SIG_CD_V4HOTSPOTBEGIN).HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_EMBEDDEDVIEW, 0);
    CDEMBEDDEDVIEW view{};
    CDPLACEHOLDER placeholder{};
    placeholder.Width = 7200;
    placeholder.Height = 2880;
    b.Add(SIG_CD_EMBEDDEDVIEW, view).Add(SIG_CD_PLACEHOLDER, placeholder).HotspotEnd().End(SIG_CD_V4HOTSPOTBEGIN);
}

}  // namespace

const std::vector<RenderFixture> &RenderFixtures() {
    // Built once on first use and never changed, so references handed out by FindRenderFixture
    // stay valid for the rest of the run. An entry gives the name, the function that writes the
    // records, the font faces and the note links.
    static const std::vector<RenderFixture> fixtures = {
        {"paragraphs", Paragraphs, {}, {}},
        {"text runs", TextRuns, {Face(FONT_FACE_FIRST_TABLE, 0x20, "Verdana")}, {}},
        {"passthrough", Passthrough, {}, {}},
        {"rules and anchors", RulesAndAnchors, {}, {}},
        {"section", Section, {}, {}},
        {"table", Table, {}, {}},
        {"nested table", NestedTable, {}, {}},
        {"tabbed table", TabbedTable, {}, {}},
        {"hotspots", Hotspots, {}, {}},
        {"links", Links, {}, {MakeNoteLink(7, 8, 9)}},
        {"images", Images, {}, {}},
        {"image map", ImageMap, {}, {}},
        {"attachment", Attachment, {}, {}},
        {"layer", Layer, {}, {}},
        {"layout region", LayoutRegion, {}, {}},
        {"fields", Fields, {}, {}},
        {"embedded", Embedded, {}, {}},
    };
    return fixtures;
}

const RenderFixture &FindRenderFixture(std::string_view name) {
    for (const RenderFixture &f : RenderFixtures())
        if (f.name == name) return f;
    // A reference cannot say "not found", so a misspelt name ends in an exception; names must
    // match exactly.
    throw std::invalid_argument("no such render fixture");
}

// The fuzz tests hand this list to their record mutator, so a record type that the renderers learn
// to read should be added here to be exercised there.
const std::vector<WORD> &RenderedSignatures() {
    static const std::vector<WORD> signatures = {
        // The stream driver's dispatch table.
        SIG_CD_HOTSPOTEND_7F, SIG_CD_PARAGRAPH, SIG_CD_PABREFERENCE, SIG_CD_GRAPHIC, SIG_CD_TABLEBEGIN,
        SIG_CD_NESTEDTABLEBEGIN, SIG_CD_PRETABLEBEGIN, SIG_CD_TABLECELL, SIG_CD_NESTEDTABLECELL, SIG_CD_TABLEEND,
        SIG_CD_NESTEDTABLEEND, SIG_CD_STYLENAME, SIG_CD_HOTSPOTEND, SIG_CD_V4HOTSPOTEND, SIG_CD_LAYOUT, SIG_CD_BEGIN,
        SIG_CD_END, SIG_CD_LARGEPARAGRAPH, SIG_CD_HOTSPOTBEGIN_FF7E, SIG_CD_PABDEFINITION, SIG_CD_TEXT, SIG_CD_FIELD,
        SIG_CD_KEYWORD, SIG_CD_LINK, SIG_CD_LINKEXPORT2, SIG_CD_HOTSPOTBEGIN, SIG_CD_V4HOTSPOTBEGIN, SIG_CD_BAR,
        SIG_CD_HRULE, SIG_CD_ANCHOR, SIG_CD_HTMLBEGIN, SIG_CD_HTMLEND, SIG_CD_RTLTEXT,
        // Records the element renderers read after those.
        SIG_CD_TEXTEFFECT, SIG_CD_COLOR, SIG_CD_BACKGROUNDCOLOR, SIG_CD_CELLCOLOR, SIG_CD_DATAFLAGS,
        SIG_CD_CELLDATAFLAGS, SIG_CD_PABHIDE, SIG_CD_PABFORMULAREF, SIG_CD_TABLEDATAEXTENSION, SIG_CD_TABLELABEL,
        SIG_CD_TIMER, SIG_CD_ROWHEIGHT, SIG_CD_BORDERINFO, SIG_CD_CELLBACKGROUND, SIG_CD_LAYER, SIG_CD_POSITIONING,
        SIG_CD_BOXSIZE, SIG_CD_IDNAME, SIG_CD_LAYOUTTEXT, SIG_CD_LAYOUTFIELD, SIG_CD_LAYOUTEND, SIG_CD_IMAGEHEADER,
        SIG_CD_IMAGESEGMENT, SIG_CD_IMAGEEXT, SIG_CD_BITMAPHEADER, SIG_CD_BITMAPSEGMENT, SIG_CD_COLORTABLE,
        SIG_CD_PATTERNTABLE, SIG_CD_ALTTEXT, SIG_CD_CAPTION, SIG_CD_FLOAT, SIG_CD_VERTICALALIGN, SIG_CD_MAPELEMENT,
        SIG_CD_AREAELEMENT, SIG_CD_RESOURCE, SIG_CD_STORAGELINK, SIG_CD_TARGET, SIG_CD_EVENT, SIG_CD_BLOBPART,
        SIG_CD_BUTTON, SIG_CD_FIELDHINT, SIG_CD_EXTFIELD, SIG_CD_EXT2FIELD, SIG_CD_EMBEDDEDCTL, SIG_CD_EMBEDDEDVIEW,
        SIG_CD_PLACEHOLDER,
    };
    return signatures;
}

// ---------------------------------------------------------------- RenderKit

RenderKit::RenderKit(const RenderFixture &fixture, const std::string &iniLines)
    : RenderKit(fixture, fixture.Records().Items(), iniLines) {}

// The body is passed apart from the fixture so that a test can load damaged items; the fixture
// then supplies only the font faces and links. A body the store refuses makes this constructor
// throw, which the fuzz rounds count as not rendered.
RenderKit::RenderKit(const RenderFixture &fixture, const std::vector<Bytes> &body, const std::string &iniLines)
    : env_(iniLines) {
    session_ = std::make_unique<ZADLsiSession>();
    session_->InitializeProduct();
    if (NSFDbCreate("render.nsf") || NSFDbOpen("render.nsf", &db_) || NSFNoteCreate(db_, &note_))
        throw std::runtime_error("no database for the render kit");
    // The values begin with a two-byte type, which is dropped because the type is passed as an
    // argument: a value of 100 bytes stores 98. A value must therefore hold at least 2 bytes, or
    // the length would wrap around.
    auto append = [&](const char *name, WORD type, const Bytes &value) {
        if (NSFItemAppend(note_, 0, name, static_cast<WORD>(std::strlen(name)), type, value.data() + 2,
                          static_cast<DWORD>(value.size() - 2)))
            throw std::runtime_error("item not stored");
    };
    for (const Bytes &value : body) append("Body", TYPE_COMPOSITE, value);
    if (!fixture.faces.empty()) append("$Fonts", TYPE_COMPOSITE, FontTableValue(fixture.faces));
    if (!fixture.links.empty()) append("$Links", TYPE_NOTELINK_LIST, NoteLinkListValue(fixture.links));
    if (NSFNoteUpdate(note_, 0)) throw std::runtime_error("note not saved");

    item_ = new TavixRTItem(session_.get());
    item_->Handle = note_;
    // Both names are copied with their terminators: 5 bytes for "Body", and sizeof counts the null
    // of the database name.
    item_->item_name = new char[5];
    std::memcpy(item_->item_name, "Body", 5);
    item_->database_path = new char[sizeof "render.nsf"];
    std::memcpy(item_->database_path, "render.nsf", sizeof "render.nsf");
    // As binding an item to its note does: connected, with the note's font table.
    item_->IsConnected = 1;
    item_->InitialFontTable();
    // body_ and the item's current_body point to the same loaded body. Deleting the item releases
    // it, so body_ must not be freed separately or used after that.
    body_ = StoreItemsAndRecords(item_, 0, 1, nullptr, 0, 0, 0, nullptr);
    item_->priv->current_body = body_;
}

// Taken down in the reverse of the order it was built: the item while its note and session still
// exist, then the note before its database, and the session last.
RenderKit::~RenderKit() {
    delete item_;  // releases the loaded body
    if (note_) NSFNoteClose(note_);
    if (db_) NSFDbClose(db_);
    session_.reset();
}

// Passing null as the previous record asks for the first one, and an empty body gives an empty
// list. The pointers belong to the loaded body and last only as long as the kit.
std::vector<record_storage *> RenderKit::Records() const {
    std::vector<record_storage *> out;
    for (record_storage *n = GetNextCDRecord(body_, nullptr); n; n = GetNextCDRecord(body_, n)) out.push_back(n);
    return out;
}

record_storage *RenderKit::First() const { return GetNextCDRecord(body_, nullptr); }

// Walks the whole chain, so the cost grows with the body; an empty body gives null.
record_storage *RenderKit::Last() const {
    record_storage *last = nullptr;
    for (record_storage *n = First(); n; n = n->next) last = n;
    return last;
}

namespace {

// The blocks the render raised as ActOnText events (renders run one at a time).
std::vector<std::string> *gKitEvents = nullptr;

// The block is copied before returning, and the answer of 0 lets the render go on. Blocks raised
// while no Render call is running are dropped.
WORD KitActOnText(TavixRTChunk *, const char *text, WORD length) {
    if (gKitEvents) gKitEvents->emplace_back(text, length);
    return 0;
}

// Put into the name buffer before a render, so that a name the render never wrote can be told from
// one it set to empty. It starts with a control character to keep it apart from real file names.
constexpr char kNameUnset[] = "\x01unset";

}  // namespace

// Chooses one of three entry points: a zip with an entry name goes first, then MIME or a caller's
// buffer, and everything else uses the call that returns the whole text. The rendered flag only
// says that the call came back; whether it went well is in status.
RenderResult RenderKit::Render(const char *format, const std::string &properties, const RenderTarget &target) {
    RenderResult result;
    result.rendered = true;
    auto *chunk = new TavixRTChunk(session_.get(), item_);
    gKitEvents = &result.events;
    const WORD length = static_cast<WORD>(properties.size());
    const std::string filePath = env_.path("render-output.txt");
    FILE *file = target.caller_file ? std::fopen(filePath.c_str(), "w+b") : nullptr;

    if (target.zip && target.zip_entry) {
        chunk->GenerateHTMLToEPub(target.zip, target.zip_entry, properties.c_str(), length, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    } else if (target.mime || target.buffer_size) {
        std::vector<char> buffer(target.buffer_size ? target.buffer_size : ZV_SEGMENT_SIZE);
        // Goes in as the room in the buffer and comes back as the length of the text. The result
        // is capped at the buffer's size when copied, so a larger value cannot cause a read past
        // the end.
        DWORD size = static_cast<DWORD>(buffer.size());
        char name[XMIME_ATTACHMENT_NAME_SIZE];
        std::strcpy(name, kNameUnset);
        chunk->GenerateHTMLToMime(0, target.mime ? 1 : 0, format, properties.c_str(), length, buffer.data(), &size, 1,
                                  name, file, nullptr, nullptr, &KitActOnText, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, 0);
        result.text.assign(buffer.data(), std::min<size_t>(size, buffer.size()));
        result.part_file = std::strcmp(name, kNameUnset) ? name : "";
        result.name_untouched = std::strcmp(name, kNameUnset) == 0;
    } else {
        char *text = chunk->GenerateHTML("", format, properties.c_str(), length, nullptr, file, &KitActOnText, nullptr,
                                         nullptr);
        // The length comes from the session and not from a search for a null. The text is a pool
        // block that is copied and then given back here; a null result leaves the text empty.
        if (text) result.text.assign(text, session_->text_length);
        TavixDeallocatePtr(session_.get(), text);
    }
    // Read before the chunk is deleted. The event pointer is cleared as well, since it points into
    // this call's own result.
    result.status = chunk->status;
    gKitEvents = nullptr;
    delete chunk;
    if (file) {
        // Closing comes first because it writes out what the stream still holds; reading earlier
        // could miss the end of the file.
        std::fclose(file);
        result.file_text = ReadPath(filePath);
    }
    return result;
}

namespace {
DrivenRender *gDriven = nullptr;

// Keeps a copy of the block and returns the answer set by the test, which can so play a caller
// that reports an error in the middle of a render.
STATUS DrivenBlock(TavixRTChunk *, const char *text, WORD length) {
    if (!gDriven) return 0;
    gDriven->blocks.emplace_back(text, length);
    return gDriven->answer;
}
}  // namespace

DrivenRender::DrivenRender(std::function<void(RecordBuilder &)> build, const char *format,
                           const std::string &properties, DWORD bufferSize, const std::string &ini,
                           std::vector<CDFACE> faces)
    : kit_(RenderFixture{"driven", std::move(build), std::move(faces), {}}, ini), buffer_(bufferSize, '\0') {
    ZADLsiSession *session = kit_.session();
    ctx = reinterpret_cast<xml_properties *>(
        TavixAllocatePtr(session, __LINE__, "drvtest", static_cast<int>(sizeof(xml_properties)), 1));
    session->PreprocessXMLProperties(ctx, 0, 0, format, properties.c_str(), static_cast<WORD>(properties.size()), 0,
                                     nullptr);
    ctx->session = session;
    ctx->item = kit_.item();
    // The render writes straight into buffer_, so the buffer must not be resized while the context
    // points into it.
    ctx->output_buffer = buffer_.data();
    ctx->buffer_size = bufferSize;
    ctx->write_cursor = buffer_.data();
    // The run covers the whole body, from its first record to its last; both are null when the
    // body has no records.
    ctx->current_record = kit_.First();
    ctx->end_record = kit_.Last();
    // Only the chunk hook is replaced, and the earlier set is put back by the destructor, whereas
    // RenderContext sets all three and clears them afterwards.
    saved_ = gRenderOutputHooks;
    gRenderOutputHooks.chunk_act_on_text = &DrivenBlock;
    gDriven = this;
}

// The context is cleaned up and freed here while the kit's session is still alive, since members
// are destroyed only after this body has run.
DrivenRender::~DrivenRender() {
    gDriven = nullptr;
    gRenderOutputHooks = saved_;
    kit_.session()->CleanupXMLProperties(ctx);
    TavixDeallocatePtr(kit_.session(), ctx);
}

// Mind the order: this takes mode, level, begin, while ProcessXMLStream takes begin, level, mode.
// Swapped arguments would still compile, as all of them are integers.
WORD DrivenRender::Run(DWORD mode, WORD level, WORD begin) { return ProcessXMLStream(ctx, begin, level, mode); }

// Gives what the buffer holds now, up to the first null or its full size. Blocks already handed on
// are found in blocks instead.
std::string DrivenRender::Text() const { return std::string(buffer_.data(), strnlen(buffer_.data(), buffer_.size())); }

}  // namespace zvtest
