// Pictures: the img element's size, alignment and border, its in-place, content-id and
// inline sources, the offsets image URLs carry, and image maps.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "render/html/image_names.h"
#include "render/html/image_run.h"
#include "render/html/images.h"
#include "render/html/stream.h"
#include "render_kit.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/encode/base64.h"
#include "toolkit/records/body_context.h"
#include "zvp/cdrecords.h"
#include "zvp/database.h"

namespace {

using zvtest::Bytes;
using zvtest::DrivenRender;
using zvtest::RecordBuilder;

// The tests fill this by position, as in {60, 50, 1, CDGRAPHIC_FLAG_PIXELS}, so the order of the
// members matters. Members left out keep their defaults: a small GIF with no size in either the
// graphic or the image header.
struct Picture {
    WORD dest_width = 0, dest_height = 0, resize = 0;
    BYTE flags = 0;
    WORD type = CDIMAGETYPE_GIF;
    WORD width = 0, height = 0;  // of the image header
    Bytes data = zvtest::TinyGif();
};

// A CDGRAPHIC, its image header and segments (no BEGIN and END around them).
RecordBuilder &AddPicture(RecordBuilder &b, const Picture &p) {
    CDGRAPHIC g{};
    g.DestWidth = p.dest_width;
    g.DestHeight = p.dest_height;
    g.Resize = p.resize;
    g.Version = 2;
    g.Flags = p.flags;
    b.Add(SIG_CD_GRAPHIC, g);
    CDIMAGEHEADER h{};
    h.ImageType = p.type;
    h.Width = p.width;
    h.Height = p.height;
    h.ImageDataSize = static_cast<DWORD>(p.data.size());
    // Rounds up to whole segments of 10240 bytes: 10240 bytes give 1, 10241 give 2, and an empty
    // picture gives 0. It must agree with the number of rounds of the loop below.
    h.SegCount = static_cast<DWORD>((p.data.size() + 10239) / 10240);
    b.Add(SIG_CD_IMAGEHEADER, h);
    for (size_t at = 0; at < p.data.size(); at += 10240) {
        const size_t n = std::min<size_t>(10240, p.data.size() - at);
        CDIMAGESEGMENT s{};
        s.DataSize = static_cast<WORD>(n);
        // DataSize is the true byte count and SegSize the count padded to even. A piece of 8193
        // bytes has DataSize 8193 and SegSize 8194, and gets one zero byte appended, which a
        // reader must not take for picture data.
        s.SegSize = static_cast<WORD>(n + (n & 1));
        Bytes piece(p.data.begin() + static_cast<std::ptrdiff_t>(at), p.data.begin() + static_cast<std::ptrdiff_t>(at + n));
        if (n & 1) piece.push_back(0);
        b.Add(SIG_CD_IMAGESEGMENT, &s, sizeof s, piece.data(), piece.size());
    }
    return b;
}

// Test data in which a lost, repeated or swapped segment shows. The division shifts the sequence
// every 251 bytes, so that byte 256 is 1 where byte 0 is 0, and the second segment starts with 40
// (byte 10240) instead of repeating the first.
Bytes Pattern(size_t n) {
    Bytes data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(i * 7 + i / 251);
    return data;
}

// Renders through the stream driver; the text after "<body>".
std::string Body(std::function<void(RecordBuilder &)> build, const char *format = "HTML",
                 const std::string &properties = "") {
    DrivenRender driven(std::move(build), format, properties);
    // EXPECT and not ASSERT, because the fatal form can only be used in a function that returns
    // void. After a failed run the text written so far is still returned.
    EXPECT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
    const std::string text = driven.Text();
    const size_t body = text.find("<body>");
    // The 6 is the length of "<body>". Output without that tag is returned whole, so a failing
    // check can still print it.
    return body == std::string::npos ? text : text.substr(body + 6);
}

// The one img element of a text.
std::string Img(const std::string &text) {
    const size_t at = text.find("<img");
    if (at == std::string::npos) return "";
    // Cuts at the first '>' after the tag's start, which relies on attribute values not holding a
    // bare one. Without a '>' the arithmetic wraps to a huge count and substr returns the rest of
    // the text.
    return text.substr(at, text.find('>', at) + 1 - at);
}

// Returns the text between the first occurrence of one marker and the next occurrence of the other
// after it. It is empty if the first marker is absent, and runs to the end of the text if only the
// second is.
std::string Between(const std::string &text, const std::string &before, const std::string &after) {
    const size_t at = text.find(before);
    if (at == std::string::npos) return "";
    const size_t from = at + before.size();
    return text.substr(from, text.find(after, from) - from);
}

TEST(Images, SizeComesFromTheGraphicElseFromTheHeaderElseIsTheDefault) {
    // The twips case has 1440 units to the inch and 96 pixels to the inch, so 2880 becomes 2.0in
    // and width 192. The header case leaves the graphic's size at zero and so takes 32 by 16 from
    // the image header. With no size anywhere 100 by 100 is used, written as CSS or, with
    // StandardFontTags, as attributes.
    const struct {
        const char *name;
        Picture picture;
        const char *properties;
        std::vector<std::string> expected;
    } cases[] = {
        {"twips", {2880, 1440, 1, 0}, "", {" height=\"96\"", " width=\"192\"", "height:1.0in;", "width:2.0in;"}},
        {"pixels", {60, 50, 1, CDGRAPHIC_FLAG_PIXELS}, "", {" height=\"50\"", " width=\"60\"", "height:50px;"}},
        {"header", {0, 0, 0, 0, CDIMAGETYPE_GIF, 32, 16}, "", {" height=\"16\"", " width=\"32\""}},
        {"nothing", {}, "", {"style=\"border:none;height:100px;width:100px;\""}},
        {"nothing, standard tags", {}, "StandardFontTags=Yes", {" border=\"0\" height=\"100\" width=\"100\">"}},
    };
    for (const auto &c : cases) {
        const std::string img = Img(Body([&](RecordBuilder &b) { AddPicture(b, c.picture).Text("x"); }, "HTML", c.properties));
        for (const std::string &e : c.expected) EXPECT_NE(img.find(e), std::string::npos) << c.name << ": " << img;
    }
}

// The float record follows the picture, so the renderer has to look ahead of the graphic to know
// the alignment. Word 1 gives left and word 2 gives right.
TEST(Images, FloatAlignsLeftAndRightSwapsInRightToLeftParagraphs) {
    auto floating = [](WORD word) {
        return [word](RecordBuilder &b) {
            AddPicture(b, {});
            CDFLOAT f{};
            f.Float = word;
            b.Add(SIG_CD_FLOAT, f).Text("x");
        };
    };
    EXPECT_NE(Img(Body(floating(1))).find(" align='left'"), std::string::npos);
    EXPECT_NE(Img(Body(floating(2))).find(" align='right'"), std::string::npos);

    // Calls the graphic's handler directly instead of running the whole stream, so that the
    // paragraph direction can be set by hand. The picture is the first thing built, so the front
    // record is the graphic, and it has to be the current record before the call. Word 1, left
    // above, now comes out as right.
    DrivenRender driven(floating(1));
    driven.ctx->current_record = driven.Records().front();
    driven.ctx->paragraph_rtl = 1;
    EXPECT_EQ(ProcessXMLGraphic(driven.ctx, 0, 0), 0);
    EXPECT_NE(Img(driven.Text()).find(" align='right'"), std::string::npos) << driven.Text();
    EXPECT_EQ(driven.ctx->clear_pending, 1);
}

TEST(Images, XhtmlClosesTheElementAndTheAltTextIsEscaped) {
    const std::string img = Img(Body([](RecordBuilder &b) { AddPicture(b, {}).AltText("a<b & \"c\"").Text("x"); }, "XHTML"));
    EXPECT_NE(img.find(" alt=\"a&lt;b &amp; &quot;c&quot;\""), std::string::npos) << img;
    // Img ends at the first '>', so the last three characters are the element's own closing.
    EXPECT_EQ(img.substr(img.size() - 3), " />");
}

TEST(Images, APictureWithNothingToShowLeavesNoTrace) {
    // A graphic that ends the list, and one without image data outside the in-place mode.
    CDGRAPHIC g{};
    EXPECT_EQ(Body([&](RecordBuilder &b) { b.Text("a").Add(SIG_CD_GRAPHIC, g); }).find("<img"), std::string::npos);
    EXPECT_EQ(Body([&](RecordBuilder &b) { b.Add(SIG_CD_GRAPHIC, g).Text("a"); }, "HTML", "ImageHandling=Disk")
                  .find("<img"),
              std::string::npos);
}

// The last IdName argument carries the author's attributes, unquoted. The record asks for 100
// pixels and the author for 120: the author's width wins and the record's is not written beside
// it, since an element may not have the same attribute twice.
TEST(Images, AuthorAttributesAreQuotedAndGiveTheSize) {
    const std::string img = Img(Body(
        [](RecordBuilder &b) { AddPicture(b, {100, 100, 1, CDGRAPHIC_FLAG_PIXELS}).IdName("", "", "", "", "width=120 alt=x src=evil").Text("x"); },
        "HTML", "AutoQuoteHTMLParams=Yes"));
    EXPECT_NE(img.find("width=\"120\" alt=\"x\""), std::string::npos) << img;
    EXPECT_EQ(img.find(" width=\"100\""), std::string::npos) << img;  // the author's width only
    EXPECT_EQ(img.find("src=", img.find("src=") + 1), std::string::npos) << img;  // one src
}

// A picture whose border record gives outer widths, whose author attributes give hspace and
// vspace (as an imported <img hspace vspace align> is stored) and that floats right: each
// attribute is written once; a book's page takes none of border, hspace, vspace and align,
// and gets them as CSS.
TEST(Images, SpacingAndBorderAreWrittenOnceAndInBooksAsCss) {
    // Builds the record sequence for one case. The inner lambda copies the pointer, not the text,
    // which is enough because the cases pass string literals. An empty author text adds no
    // attribute record at all, so the spacing then has to come from the border's outer widths of
    // 4.
    auto picture = [](const char *authorText) {
        return [=](RecordBuilder &b) {
            AddPicture(b, {0, 0, 0, 0, CDIMAGETYPE_GIF, 20, 10});
            CDBORDERINFO border{};
            border.BorderStyle = 1;
            border.OuterWidthTop = border.OuterWidthBottom = border.OuterWidthLeft = border.OuterWidthRight = 4;
            b.Add(SIG_CD_BORDERINFO, border);
            if (*authorText) b.IdName("", "", "", "", authorText);
            CDFLOAT f{};
            f.Float = 2;
            b.Add(SIG_CD_FLOAT, f).Text("x");
        };
    };
    auto count = [](const std::string &text, const std::string &what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    // The quotes tell where a value came from: single quotes are the author's text passed through,
    // double quotes are written by the renderer from the border record. In the book case the same
    // 4 turns into margin:4px and the float into float:right.
    const struct {
        const char *name, *format, *author;
        bool epub;
        std::vector<std::string> parts;
    } cases[] = {
        {"the author's spacing", "HTML", "hspace='4' vspace='4'", false, {"hspace='4'", "vspace='4'", " border=\"0\""}},
        {"spacing of the border", "XHTML", "", false, {" hspace=\"4\"", " vspace=\"4\"", " border=\"0\""}},
        {"book page", "XHTML", "hspace='4' vspace='4'", true, {"margin:4px;", "float:right;"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DrivenRender driven(picture(c.author), c.format);
        // Set before the run, since the flag is what makes the renderer treat the output as a
        // book's page.
        if (c.epub) driven.ctx->feature_flags |= XFEATURE_PACKAGE;
        EXPECT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
        const std::string img = Img(driven.Text());
        for (const std::string &part : c.parts) EXPECT_NE(img.find(part), std::string::npos) << part << "\n" << img;
        // The leading space keeps a name from matching inside another word, and the equals sign
        // keeps CSS such as "border:none" out of the count.
        for (const char *attribute : {" hspace=", " vspace=", " border=", " align="})
            EXPECT_EQ(count(img, attribute), c.epub ? 0u : 1u) << attribute << "\n" << img;
    }
}

// The note's UNID as the renderer writes it.
std::string UnidOf(const DrivenRender &driven) {
    char unid[33];
    ORIGINATORID oid{};
    NSFNoteGetInfo(driven.item()->Handle, _NOTE_OID, &oid);
    // Four words of eight hex digits make 32 characters, plus the terminator. Index 1 goes before
    // index 0 in both halves; the note half therefore starts at character 16, which the content-id
    // check below relies on.
    std::snprintf(unid, sizeof unid, "%.8X%.8X%.8X%.8X", oid.File.Innards[1], oid.File.Innards[0], oid.Note.Innards[1],
                  oid.Note.Innards[0]);
    return unid;
}

TEST(Images, InPlaceSourcesUseTheWebServersUrlsAndContentIdsInMime) {
    auto build = [](RecordBuilder &b) {
        b.Text(std::string(23, 'a'));
        AddPicture(b, {0, 0, 0, 0, CDIMAGETYPE_JPEG}).Text("x");
    };
    for (const bool mime : {false, true}) {
        DrivenRender driven(build);
        // The same records are rendered twice; only this flag, set before the run, decides between
        // a web address and a content id.
        driven.ctx->mime_mode = mime;
        ASSERT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
        // Record 0 is the text, so record 1 is the graphic. The position hangs on its side
        // pointer, and the expected source is built from that offset rather than from a fixed
        // number.
        const auto *position = static_cast<const image_position *>(driven.Records()[1]->side);
        ASSERT_NE(position, nullptr);
        const std::string unid = UnidOf(driven);
        char expected[200];
        if (mime) {
            char id[IMAGE_CONTENT_ID_SIZE];
            // Only the second half of the UNID, its last 16 digits, goes into the content id.
            FormatImageContentId(id, sizeof id, CDIMAGETYPE_JPEG, 0, position->offset, unid.c_str() + 16);
            std::snprintf(expected, sizeof expected, " src=\"cid:%s\"", id);
        } else {
            // The database's web path, the note, the item, its index and the offset.
            std::snprintf(expected, sizeof expected, " src=\"/%s/0/%s/Body/0.%x?OpenElement&amp;FieldElemFormat=jpg\"",
                          driven.item()->database_path, unid.c_str(), static_cast<unsigned>(position->offset));
        }
        EXPECT_NE(Img(driven.Text()).find(expected), std::string::npos) << expected << "\n" << driven.Text();
    }
}

// A picture's stored item is the first segment whose last record is at or after the
// picture, searched in any order of pictures: forward, backward, in the first and the last
// segment, past every segment, and after the segment list changed under the same body.
TEST(Images, APictureFindsTheSegmentThatHoldsIt) {
    // The rendered item only supplies a context. The search itself runs on a made-up body of three
    // linked segments that hold records 1 to 10, 11 to 20 and 21 to 30.
    DrivenRender driven([](RecordBuilder &b) { b.Text("x"); });
    body_context *const real = driven.item()->priv->current_body;
    body_context body{};
    item_segment s[3]{};
    for (int i = 0; i < 3; ++i) {
        s[i].item_index = static_cast<WORD>(i);
        s[i].first_record = static_cast<DWORD>(i * 10 + 1);
        s[i].last_record = static_cast<DWORD>(i * 10 + 10);
        s[i].next = i < 2 ? &s[i + 1] : nullptr;
    }
    body.first_segment = &s[0];
    // Puts the made-up body in place for one search and restores the real one right after it, so
    // that the driver, which renders again further down, works on its own records.
    const auto find = [&](DWORD sequence) {
        record_storage graphic;
        graphic.sequence = sequence;
        images::Run run;
        run.graphic = &graphic;
        driven.item()->priv->current_body = &body;
        images::FindImagePlace(driven.ctx, run);
        driven.item()->priv->current_body = real;
        return run.segment;
    };
    // The plain scan from the first segment is the reference for the result: 10 gives the first
    // segment, 11 the second, and 31 none, because the last segment ends at 30.
    const auto expected = [&](DWORD sequence) -> const item_segment * {
        for (const item_segment *at = body.first_segment; at; at = at->next)
            if (at->last_record >= sequence) return at;
        return nullptr;
    };
    // The order matters, as a search may begin where the one before it ended. The list steps
    // forward over each boundary, goes past the end with 31 and 40, comes back to 29, 12 and 1,
    // and repeats 21.
    for (const DWORD sequence : {1u, 5u, 10u, 11u, 25u, 30u, 31u, 40u, 29u, 12u, 1u, 20u, 21u, 21u, 9u, 30u})
        EXPECT_EQ(find(sequence), expected(sequence)) << sequence;

    // A new first segment: the search starts again from it.
    item_segment merged{};
    merged.first_record = 1, merged.last_record = 40, merged.next = nullptr;
    body.first_segment = &merged;
    for (const DWORD sequence : {35u, 2u}) EXPECT_EQ(find(sequence), &merged) << sequence;

    // The same first segment with the segments behind it replaced: a new render forgets where
    // the last search ended (it held a segment no longer in the list).
    body.first_segment = &s[0];
    // Leaves the remembered position on the third segment, which the next lines unlink. The first
    // segment stays the same, so its address alone cannot show that the list has changed.
    EXPECT_EQ(find(25), &s[2]);
    item_segment rest{};
    rest.item_index = 1, rest.first_record = 11, rest.last_record = 40;
    s[0].next = &rest;
    // This run renders the real body, and is here for its effect on the context: it drops the
    // remembered position. Record 35 must then be found in the new second segment, which ends at
    // 40.
    ASSERT_EQ(driven.Run(XSTREAM_CONTINUED), 0);
    EXPECT_EQ(find(35), &rest);
}

TEST(Images, ContentIdOfAJpegAtOffset418) {
    char id[IMAGE_CONTENT_ID_SIZE];
    FormatImageContentId(id, sizeof id, CDIMAGETYPE_JPEG, 0, 418, "0123456789abcdef");
    // The pieces are "_2_" for JPEG, "000000" for the index, "0001A2" for offset 418 in hex, and
    // the 16 characters of the half UNID in upper case.
    EXPECT_STREQ(id, "_2_0000000001A20123456789ABCDEF");
}

// The id is built from its pieces; it must read as the bounded format of its description,
// cut to the caller's size.
TEST(Images, ContentIdReadsAsItsFormatAtEveryWidthAndSize) {
    // The values sit at the edges of the format. 123456 and 0xABCDEF just fill their six digits,
    // while 1234567 and 0x1000000 need seven and must widen the field instead of being cut. A null
    // half counts as empty and one longer than 16 characters is cut. Size 3 leaves room for two
    // characters, and size 1 for the terminator alone. All combinations make 2400 ids.
    const WORD types[] = {CDIMAGETYPE_GIF, CDIMAGETYPE_PNG, CDIMAGETYPE_JPEG, 1};
    const DWORD indexes[] = {0, 7, 123456, 1234567, 0xFFFFFFFFu};
    const DWORD offsets[] = {0, 418, 0xABCDEF, 0x1000000, 0xFFFFFFFFu};
    const char *halves[] = {nullptr, "", "abc", "0123456789abcdef", "0123456789abcdefXYZ", "z-Q_"};
    const size_t sizes[] = {IMAGE_CONTENT_ID_SIZE, 20, 3, 1};
    for (const WORD type : types)
        for (const DWORD index : indexes)
            for (const DWORD offset : offsets)
                for (const char *half : halves)
                    for (const size_t size : sizes) {
                        char expected[IMAGE_CONTENT_ID_SIZE];
                        // In the format, .6 is a minimum number of digits while .16 is a maximum
                        // number of characters. snprintf itself cuts the result to size - 1
                        // characters, which gives the expected text for the small sizes.
                        std::snprintf(expected, size, "_%d_%.6u%.6X%.16s", ImageKindOf(type).content_number,
                                      static_cast<unsigned>(index), static_cast<unsigned>(offset), half ? half : "");
                        // The cast to unsigned char is needed because toupper is undefined for
                        // negative values other than EOF.
                        for (char *p = expected; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
                        char id[IMAGE_CONTENT_ID_SIZE];
                        // Filling the buffer with a mark makes a stray write visible: the byte
                        // after the terminator must still be '#'.
                        std::memset(id, '#', sizeof id);
                        FormatImageContentId(id, size, type, index, offset, half);
                        EXPECT_STREQ(id, expected) << type << " " << index << " " << offset << " " << size;
                        EXPECT_EQ(id[std::strlen(id) + 1], '#') << "nothing is written past the id";
                    }
}

// The alternative text alone selects the icon here: the picture has ordinary GIF data, yet its
// source is the fixed id _a_viewlink instead of one built from its offset. The run also sets entry
// 1 of link_icons.
TEST(Images, LinkIconPicturesReferToTheBuiltInIcons) {
    DrivenRender mime([](RecordBuilder &b) { AddPicture(b, {}).AltText("Notes viewlink").Text("x"); });
    mime.ctx->mime_mode = 1;
    ASSERT_EQ(mime.Run(XSTREAM_CONTINUED), 0);
    EXPECT_NE(Img(mime.Text()).find(" src=\"cid:_a_viewlink\""), std::string::npos) << mime.Text();
    EXPECT_EQ(mime.ctx->link_icons[1], 1);
}

TEST(Images, OffsetOfARecordIsItsEndInTheStoredItem) {
    DrivenRender driven([](RecordBuilder &b) { b.Text(std::string(23, 'a')); AddPicture(b, {}).Text("x"); });
    const auto records = driven.Records();
    // The number below rests on this length: 31 bytes are padded to the even 32, and 2 more make
    // the offset 34. ASSERT stops the test if the text record ever has another size.
    ASSERT_EQ(records[0]->length, 31u);
    const item_segment *segment = driven.item()->priv->current_body->first_segment;
    EXPECT_EQ(CalculateImageOffsetWord(driven.ctx, segment, records[0]), 34);
    // The graphic's offset is where the record store placed the byte after it.
    const auto *position = static_cast<const image_position *>(records[1]->side);
    EXPECT_EQ(CalculateImageOffsetWord(driven.ctx, segment, records[1]), position->offset);
}

// The Base64 text of the data: URL in a text, decoded.
Bytes DataUrlBytes(const std::string &text) {
    const std::string b64 = Between(text, ";base64,", "\"");
    // Base64 text is longer than the bytes it stands for, so its length is enough room for the
    // result. The decoder's return value then trims the buffer to the real count. Text without a
    // data URL gives an empty result.
    Bytes out(b64.size());
    out.resize(B64ToBinaryL(b64.data(), out.data(), static_cast<DWORD>(b64.size())));
    return out;
}

TEST(Images, DataImagesPutsPicturesUpToTheLimitInline) {
    // The limit is inclusive: 8192 bytes still go inline and 8193 do not. For the inline sizes the
    // decoded URL must equal the picture byte for byte, which also catches wrong padding, as
    // neither 8000 nor 8192 is a multiple of three.
    for (const size_t size : {size_t(8000), size_t(8192), size_t(8193)}) {
        Picture p;
        p.data = Pattern(size);
        const std::string text = Body([&](RecordBuilder &b) { AddPicture(b, p).Text("x"); }, "HTML", "DataImages=Yes");
        if (size <= 8192) {
            EXPECT_NE(text.find(" src=\"data:image/gif;base64,"), std::string::npos) << size;
            EXPECT_EQ(DataUrlBytes(text), p.data) << size;
        } else {
            EXPECT_EQ(text.find("data:"), std::string::npos) << size;
        }
    }
}

TEST(Images, ALargeInlinePictureStreamsThroughTheFlushes) {
    Picture p;
    p.type = CDIMAGETYPE_JPEG;
    // 204800 bytes fill exactly 20 segments and become 273068 Base64 characters, so the picture
    // has to leave in many blocks. 10240 is not a multiple of three, so the encoder must carry
    // leftover bytes from one segment to the next.
    p.data = Pattern(200 * 1024);
    DrivenRender driven([&](RecordBuilder &b) { b.Text("before"); AddPicture(b, p).Text("after"); }, "HTML",
                        "DataImages=Max OutputToEvent=Yes OutputAllToEvent=Yes");
    ASSERT_EQ(driven.Run(), 0);
    EXPECT_GT(driven.blocks.size(), 10u);
    // The blocks come first and the text still in the buffer after the last flush goes behind
    // them. The checks need the joined text, because a block may end anywhere, even within the
    // data URL.
    std::string all;
    for (const std::string &block : driven.blocks) all += block;
    all += driven.Text();
    ASSERT_NE(all.find(" src=\"data:image/jpeg;base64,"), std::string::npos);
    EXPECT_EQ(DataUrlBytes(all), p.data);
    EXPECT_NE(all.find("after"), std::string::npos);

    // A client's decoder reads the same bytes.
    zvtest::ScratchFolder folder;
    const std::string &dir = folder.dir();
    std::ofstream(dir + "/inline.b64") << Between(all, ";base64,", "\"");
    std::ofstream(dir + "/inline.bin", std::ios::binary).write(reinterpret_cast<const char *>(p.data.data()),
                                                                static_cast<std::streamsize>(p.data.size()));
    // With validate=True the decoder rejects characters outside the Base64 alphabet, so a line
    // break within the data would fail the check. The comparison goes to sys.exit, where False is
    // status 0 and True is status 1.
    const std::string check = "python3 -c \"import base64,sys; d=base64.b64decode(open(sys.argv[1]).read(), validate=True);"
                              " sys.exit(d != open(sys.argv[2],'rb').read())\" " +
                              dir + "/inline.b64 " + dir + "/inline.bin";
    const int result = std::system(check.c_str());
    // system returns a wait status, which has to be unpacked before it is compared. 127 is the
    // shell's answer for a missing command and skips only this last check; the ones above have
    // already run.
    if (WIFEXITED(result) && WEXITSTATUS(result) == 127) GTEST_SKIP() << "python3 missing";
    EXPECT_EQ(result, 0);
}

// Without event output there are no blocks to flush to, so even DataImages=Max cannot put this
// picture inline. The renderer must notice that before it writes any of the data URL, and use the
// in-place address, recognised here by its "/0/".
TEST(Images, WithoutAnEventBlockAnInlinePictureMustFitTheOutput) {
    Picture p;
    p.data = Pattern(60000);  // 80,000 Base64 characters: more than the output buffer holds
    const std::string text =
        Body([&](RecordBuilder &b) { AddPicture(b, p).Text("x"); }, "HTML", "DataImages=Max OutputToEvent=No");
    EXPECT_EQ(text.find("data:"), std::string::npos);
    EXPECT_NE(Img(text).find("/0/"), std::string::npos) << text.substr(0, 200);
}

// ---- Image maps ----

RecordBuilder &Area(RecordBuilder &b, WORD shape, std::vector<LONG> coords, bool polygon = false) {
    CDAREAELEMENT area{};
    area.Shape = shape;
    std::string tail;
    if (polygon) {
        const WORD count = static_cast<WORD>(coords.size() / 2);
        tail.append(reinterpret_cast<const char *>(&count), 2);
    }
    tail.append(reinterpret_cast<const char *>(coords.data()), coords.size() * sizeof(LONG));
    return b.Begin(SIG_CD_AREAELEMENT).Add(SIG_CD_AREAELEMENT, area, tail);
}

// Adds a target name to the area that is open at the time. The record carries the length, so the
// name is stored without a terminator.
RecordBuilder &Target(RecordBuilder &b, std::string_view name) {
    CDTARGET target{};
    target.TargetLength = static_cast<WORD>(name.size());
    return b.Add(SIG_CD_TARGET, target, name);
}

TEST(ImageMaps, AreasGetTheirShapesLinksAndAllowedTargets) {
    const std::string text = Body([](RecordBuilder &b) {
        AddPicture(b, {}).Add(SIG_CD_MAPELEMENT, CDMAPELEMENT{});
        // A circle is stored as its bounding box. The middle of 10 and 31 is 20.5 and of 20 and 41
        // is 30.5, both cut to whole numbers, which gives the centre 20,30; the radius 11 reaches
        // from there to the far edge, 31 - 20.
        Area(b, 2, {10, 20, 31, 41});
        Target(b, "_blank").End(SIG_CD_AREAELEMENT);
        Area(b, 3, {1, 2, 3, 4, 5, 6}, true);
        // This target is not among the allowed ones, so the expected area has its alternative text
        // but no target attribute.
        Target(b, "_other").AltText("Three").End(SIG_CD_AREAELEMENT);
        // Shape 0 without coordinates yields an area with neither a shape nor a coords attribute.
        Area(b, 0, {});
        b.End(SIG_CD_AREAELEMENT).Text("x");
    });
    EXPECT_NE(text.find("<area style=\"cursor:pointer;\" shape=\"circle\" coords=\"20,30,11\" target=\"_blank\">"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<area style=\"cursor:pointer;\" shape=\"poly\" coords=\"1,2,3,4,5,6\" alt=\"Three\">"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<area style=\"cursor:pointer;\"></map>"), std::string::npos) << text;
    // The map comes first, and the picture names it.
    const std::string name = Between(text, "<map name=\"", "\"");
    // rfind with position 0 can only match at the start, so this is a prefix test.
    ASSERT_EQ(name.rfind("m", 0), 0u);
    EXPECT_NE(name.find("-Body-"), std::string::npos);
    EXPECT_EQ(Between(text, "usemap=\"#", "\""), name);
    EXPECT_LT(text.find("<map"), text.find("<img"));
}

// A map without a name of its own is named after the database's replica ID, read from the
// database by a full render of the item.
TEST(ImageMaps, AnUnnamedMapCarriesTheDatabasesReplicaId) {
    zvtest::RenderKit kit(zvtest::RenderFixture{"unnamed map", [](RecordBuilder &b) {
                                                    AddPicture(b, {}).Add(SIG_CD_MAPELEMENT, CDMAPELEMENT{});
                                                    Area(b, 1, {0, 0, 5, 5});
                                                    b.End(SIG_CD_AREAELEMENT).Text("x");
                                                },
                                                {},
                                                {}});
    DBHANDLE db = NULLHANDLE;
    ASSERT_EQ(NSFDbOpen("render.nsf", &db), NOERROR);
    DBREPLICAINFO replica{};
    ASSERT_EQ(NSFDbReplicaInfoGet(db, &replica), NOERROR);
    // With an all-zero ID the expected prefix would not show whether the ID had really been read
    // from the database.
    ASSERT_NE(replica.ID.Innards[0] | replica.ID.Innards[1], 0u);
    char expected[32];
    // The word at index 1 comes first, each as eight lower-case hex digits. Only this prefix is
    // compared; what follows "-Body-" is left open.
    std::snprintf(expected, sizeof expected, "m%.8x%.8x-Body-", static_cast<unsigned>(replica.ID.Innards[1]),
                  static_cast<unsigned>(replica.ID.Innards[0]));
    kit.item()->db_handle = db;  // the item's database, as binding the item to a note sets it
    const std::string text = kit.Render("HTML", "").text;
    // The handle is taken off the item before the database is closed, so that the item does not
    // keep a closed handle while the kit still lives.
    kit.item()->db_handle = NULLHANDLE;
    NSFDbClose(db);
    const std::string name = Between(text, "<map name=\"", "\"");
    EXPECT_EQ(name.rfind(expected, 0), 0u) << text;
    EXPECT_EQ(Between(text, "usemap=\"#", "\""), name);
}

// A map with a name of its own keeps it, and XHTML writes it as both name and id. NameLength has
// to match the two characters of "m1" that follow the record.
TEST(ImageMaps, XhtmlAreasCloseThemselves) {
    const std::string text = Body(
        [](RecordBuilder &b) {
            CDMAPELEMENT map{};
            map.NameLength = 2;
            AddPicture(b, {}).Add(SIG_CD_MAPELEMENT, map, "m1");
            Area(b, 1, {0, 0, 5, 5});
            b.End(SIG_CD_AREAELEMENT).Text("x");
        },
        "XHTML");
    EXPECT_NE(text.find("<map name=\"m1\" id=\"m1\"><area style=\"cursor:pointer;\" shape=\"rect\" coords=\"0,0,5,5\"/></map>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("usemap=\"#m1\""), std::string::npos);
}

}  // namespace
