// Pictures of the rich text: ProcessXMLGraphic collects the graphic run (the CDGRAPHIC and
// the records after it up to the next END or text record), writes the image map that
// belongs to it, then one img element: its source (image_sources.cpp, image_files.cpp),
// alternate text, sizes, border, identity, alignment and style, and for a file hotspot's
// icon the text that closes the attachment link.
//
// The element is written in one piece at the write cursor. A picture that has nothing to
// show is taken back whole, so that no start tag is ever left half written.
#include "render/html/images.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "render/html/borders.h"
#include "render/html/css_text.h"
#include "render/html/element_ids.h"
#include "render/html/image_run.h"
#include "render/html/markup.h"
#include "render/html/stream_output.h"
#include "render/html/text_translation.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/utilities.h"
#include "toolkit/output_files/hidden_names.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"

namespace images {

Text RecordText(const record_storage *node, size_t offset, size_t length) {
    if (!node || !node->data || offset >= node->length) return {};
    const size_t room = node->length - offset;
    return {reinterpret_cast<const char *>(node->data + offset), length < room ? length : room};
}

WORD Put(xml_properties *ctx, const char *format, ...) {
    // Most calls pass a fixed piece of markup: a format without conversions is its own text.
    // One scan finds either the first conversion or the end, which gives the text's length.
    const char *conversion = strchrnul(format, '%');
    if (!*conversion) return strcat_shift_view(ctx, XBUF_OUTPUT, std::string_view(format, conversion - format));
    char text[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return 0;
    if (static_cast<size_t>(n) >= sizeof text) {
        // Longer texts are formatted once more into a pooled copy.
        char *big = reinterpret_cast<char *>(TavixAllocatePtr(ctx->session, __LINE__, "images", n + 1, 0));
        if (!big) return stream::kNoRoom;
        va_start(args, format);
        std::vsnprintf(big, static_cast<size_t>(n) + 1, format, args);
        va_end(args);
        const WORD status = strcat_shift_view(ctx, XBUF_OUTPUT, std::string_view(big, static_cast<size_t>(n)));
        TavixDeallocatePtr(ctx->session, big);
        return status;
    }
    return strcat_shift_view(ctx, XBUF_OUTPUT, std::string_view(text, static_cast<size_t>(n)));
}

WORD PutValue(xml_properties *ctx, const char *text, size_t length) {
    char block[512];
    size_t used = 0;
    WORD status = 0;
    for (size_t i = 0; i < length && !status; ++i) {
        const char c = text[i];
        const char *entity = c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : nullptr;
        const size_t n = entity ? std::strlen(entity) : 1;
        if (used + n + 1 > sizeof block) {
            status = strcat_shift_view(ctx, XBUF_OUTPUT, std::string_view(block, used));
            used = 0;
        }
        if (c == '\0') break;
        std::memcpy(block + used, entity ? entity : &c, n);
        used += n;
    }
    return status ? status : strcat_shift_view(ctx, XBUF_OUTPUT, std::string_view(block, used));
}

WORD PutNumber(xml_properties *ctx, std::string_view name, int value) {
    char text[64];
    if (name.size() > sizeof text - 16) return Put(ctx, " %.*s=\"%d\"", static_cast<int>(name.size()), name.data(), value);
    char *at = text;
    *at++ = ' ';
    at = std::copy(name.begin(), name.end(), at);
    *at++ = '=';
    *at++ = '"';
    at = std::to_chars(at, text + sizeof text, value).ptr;
    *at++ = '"';
    return strcat_shift_view(ctx, XBUF_OUTPUT, std::string_view(text, static_cast<size_t>(at - text)));
}

WORD PutAttribute(xml_properties *ctx, const char *name, const char *value, size_t length) {
    char opening[64];
    const size_t nameLength = std::strlen(name);
    WORD status = 0;
    if (nameLength < sizeof opening - 3) {
        opening[0] = ' ';
        std::memcpy(opening + 1, name, nameLength);
        std::memcpy(opening + 1 + nameLength, "=\"", 2);
        status = strcat_shift_view(ctx, XBUF_OUTPUT, std::string_view(opening, nameLength + 3));
    } else {
        status = Put(ctx, " %s=\"", name);
    }
    if (!status) status = PutValue(ctx, value, length);
    return status ? status : Put(ctx, "\"");
}

bool FormatText(char *text, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, size, format, args);
    va_end(args);
    if (n >= 0 && static_cast<size_t>(n) < size) return true;
    if (size) text[0] = '\0';
    return false;
}

bool GeneratedAltDue(const xml_properties *ctx, const Run &run) {
    return !run.alt && (ctx->generation_flags & XGEN_WAI_COMPLIANT);
}

const char *ItemName(const xml_properties *ctx) {
    return ctx->item && ctx->item->item_name ? ctx->item->item_name : "";
}

bool ImageDirectory(xml_properties *ctx, char *dir, size_t size) {
    const char *set = ctx->image_directory && *ctx->image_directory ? ctx->image_directory : nullptr;
    const int n = std::snprintf(dir, size, "%s", set ? set : temp_directory);
    if (n < 0 || static_cast<size_t>(n) >= size) return false;
    for (size_t end = std::strlen(dir); end > 1 && (dir[end - 1] == '/' || dir[end - 1] == '\\');) dir[--end] = '\0';
    if (!set || ctx->image_directory_made) return true;
    if (!MakeDirectoryIfNecessary(dir)) return false;
    ctx->image_directory_made = 1;
    return true;
}

bool PlainFileName(const char *name, size_t length, char *out, size_t size) {
    size_t start = 0;
    for (size_t i = 0; i < length && name[i]; ++i)
        if (name[i] == '/' || name[i] == '\\') start = i + 1;
    size_t end = start;
    while (end < length && name[end]) ++end;
    const size_t n = end - start;
    if (n == 0 || n >= size) return false;
    std::memcpy(out, name + start, n);
    out[n] = '\0';
    // A name of the writers' own hidden kinds would be swept as theirs.
    zvfiles::MakeDocumentFileName(out);
    return std::strcmp(out, ".") != 0 && std::strcmp(out, "..") != 0;
}

}  // namespace images

namespace {

using images::Put;
using images::PutNumber;
using images::Run;

constexpr WORD kNoMemory = 263;
constexpr char kFileTag[] = "images";
constexpr WORD kLinkResourceType = 3;   // HREF of a named design element
constexpr WORD kImageResourceClass = 19;

void Trace(const char *text) {
    if (debug_level > 2) AddInLogMessageText("%s", 0, text);
}

void Improved(xml_properties *ctx) {
    if (ctx->structure_flags & XSTRUCT_LOG_IMPROVEMENTS) ++ctx->improvement_count;
}

bool EPub(const xml_properties *ctx) { return ctx->feature_flags & XFEATURE_PACKAGE; }
bool StandardTags(const xml_properties *ctx) { return ctx->generation_flags & XGEN_STANDARD_FONT_TAGS; }

bool EndsRun(WORD s) { return s == SIG_CD_END || IsTextRecord(s); }

// ---- Entry: pictures that are not drawn ----

// Records that belong to a file hotspot's icon picture.
bool IconRecord(WORD s) {
    switch (s) {
        case SIG_CD_GRAPHIC: case SIG_CD_IMAGEHEADER: case SIG_CD_IMAGESEGMENT: case SIG_CD_STORAGELINK:
        case SIG_CD_BITMAPHEADER: case SIG_CD_BITMAPSEGMENT: case SIG_CD_METAFILE_OLD: case SIG_CD_CAPTION:
        case SIG_CD_COLORTABLE: case SIG_CD_PATTERNTABLE:
            return true;
        default:
            return false;
    }
}

bool IconHidden(const xml_properties *ctx) {
    if (!ctx->attachment_hotspot) return false;
    const WORD mode = ctx->attachment_mode;
    const bool caption = ctx->element_flags & XELEMENT_ATTACH_CAPTION;
    if (mode == XMODE_REF) return !caption;
    if (mode == XMODE_NAME || mode == XMODE_DISK) return ctx->attachment_link_without_image != 0;
    return mode == XMODE_DEFAULT && EPub(ctx);
}

// Where a suppressed picture ends: the END, text, hotspot end or table record after it.
bool EndsSuppressed(WORD s) {
    return EndsRun(s) || s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND || s == SIG_CD_HOTSPOTEND_7F ||
           IsTableCell(s) || IsTableEnd(s);
}

// ---- Collecting the run ----

bool IsImageResourceReference(const record_storage *r) {
    return r->signature == SIG_CD_RESOURCE && NodeWord(r, offsetof(CDRESOURCE, Type)) == kLinkResourceType &&
           NodeWord(r, offsetof(CDRESOURCE, ResourceClass)) == kImageResourceClass;
}

void Collect(xml_properties *ctx, Run &run) {
    record_storage *r = run.graphic;
    // The next picture's records are its own: a resource reference after it is not this one's.
    for (; r && (r == run.graphic || (!EndsRun(r->signature) && r->signature != SIG_CD_GRAPHIC)); r = r->next) {
        switch (r->signature) {
            case SIG_CD_IMAGEHEADER:
                run.header = r;
                run.image_type = NodeWord(r, offsetof(CDIMAGEHEADER, ImageType));
                break;
            case SIG_CD_BITMAPHEADER: run.bitmap = r; break;
            case SIG_CD_CAPTION: run.caption = r; break;
            case SIG_CD_ALTTEXT: run.alt = r; break;
            case SIG_CD_FLOAT: run.floating = r; break;
            case SIG_CD_VERTICALALIGN: run.alignment = r; break;
            case SIG_CD_STORAGELINK: run.storage = r; break;
            case SIG_CD_BORDERINFO:
                run.border = r;
                Improved(ctx);
                break;
            case SIG_CD_MAPELEMENT: run.map = r; break;
            case SIG_CD_IDNAME: run.idname = r; break;
            case SIG_CD_RESOURCE:
                if (!run.resource && IsImageResourceReference(r)) run.resource = r;
                break;
            default: break;
        }
    }
    run.stop = r;
    run.kind = ImageKindOf(run.image_type);
    if (run.storage && run.idname) {
        const record_storage *id = run.idname;
        const images::Text cls = images::RecordText(id, sizeof(CDIDNAME) + NodeWord(id, offsetof(CDIDNAME, IdLength)),
                                                    NodeWord(id, offsetof(CDIDNAME, ClassLength)));
        run.own_size = cls.length == 6 && std::memcmp(cls.data, "NBase;", 6) == 0;
    }
}

// The author attributes: the other text of the CDIDNAME, with "AutoQuoteHTMLParams=" its
// bare values put in double quote marks. Pooled; false without memory.
bool PrepareAuthorText(xml_properties *ctx, Run &run) {
    if (!run.idname) return true;
    const record_storage *id = run.idname;
    size_t offset = sizeof(CDIDNAME);
    for (size_t field : {offsetof(CDIDNAME, IdLength), offsetof(CDIDNAME, ClassLength),
                         offsetof(CDIDNAME, StyleLength), offsetof(CDIDNAME, TitleLength)})
        offset += NodeWord(id, static_cast<DWORD>(field));
    const images::Text other = images::RecordText(id, offset, NodeWord(id, offsetof(CDIDNAME, OtherLength)));
    if (!other.length) return true;
    const bool quote = ctx->content_flags & XCONTENT_QUOTE_PARAMS;
    // Each character grows at most to "&quot;" (6), the opened and closed quotes aside.
    const size_t size = quote ? other.length * 6 + 3 : other.length + 1;
    char *out = reinterpret_cast<char *>(TavixAllocatePtr(ctx->session, __LINE__, kFileTag, static_cast<int>(size), 0));
    if (!out) return false;
    run.author = out;
    if (!quote) {
        std::memcpy(out, other.data, other.length);
        out[other.length] = '\0';
        return true;
    }
    bool open = false;
    for (size_t i = 0; i < other.length && other.data[i]; ++i) {
        const char c = other.data[i];
        const char *put = nullptr;
        char one[2] = {c, '\0'};
        if (c == '<') {
            put = "&lt;";
        } else if (c == '>') {
            put = "&gt;";
        } else if (c == '=' && !open && (i + 1 >= other.length || (other.data[i + 1] != '"' && other.data[i + 1] != '\''))) {
            put = "=\"";
            open = true;
        } else if (open && c == ' ') {
            put = "\" ";
            open = false;
        } else if (open && (c == '"' || c == '\'')) {
            put = "&quot;";
        } else {
            put = one;
        }
        const size_t n = std::strlen(put);
        std::memcpy(out, put, n);
        out += n;
    }
    if (open) *out++ = '"';
    *out = '\0';
    return true;
}

// The value of a key of the author attributes, or NULL.
const char *AuthorValue(const Run &run, const char *key, char *value) {
    return run.author && ExtractProperty(run.author, key, value) ? value : nullptr;
}

// ---- Attributes ----

struct Element {
    CssText style;
    bool height = false;
    bool width = false;
    bool border = false;
    explicit Element(char *buffer) : style(buffer, XP_STYLE_BUFFER_SIZE) {}
};

WORD AltText(xml_properties *ctx, const record_storage *alt) {
    const images::Text text = images::RecordText(alt, sizeof(CDALTTEXT), NodeWord(alt, offsetof(CDALTTEXT, Length)));
    const char *blank = ctx->blank_alt_string;
    if (blank && *blank && std::strlen(blank) == text.length && std::memcmp(blank, text.data, text.length) == 0)
        return Put(ctx, " alt=\"\"");
    WORD status = Put(ctx, " alt=\"");
    if (!status) status = CopyTranslatedText(ctx, text.data, static_cast<WORD>(text.length), 1, 0, 0);
    return status ? status : Put(ctx, "\"");
}

// The outer widths of the border record as vspace or hspace, unless the author's own
// attributes (the identity record's other text, written with the element's identity) give
// that attribute: an attribute is written once.
WORD Spacing(xml_properties *ctx, const Run &run, const char *name, WORD first, WORD second) {
    if (first + second == 0) return 0;
    Improved(ctx);
    char scratch[ZV_SCRATCH_SIZE];
    const std::string key = std::string(name) + "=";
    if (AuthorValue(run, key.c_str(), scratch)) return 0;
    return PutNumber(ctx, name, first > second ? first : second);
}

// The border record. An EPUB page takes neither border nor vspace nor hspace on an image
// (no version of the book's markup has them): there the border and the outer widths are
// the CSS of the border string alone.
WORD Border(xml_properties *ctx, const Run &run, const record_storage *b, Element &e) {
    auto word = [&](size_t field) { return NodeWord(b, static_cast<DWORD>(field)); };
    WORD status = 0;
    const bool framed = word(offsetof(CDBORDERINFO, BorderStyle)) || (word(offsetof(CDBORDERINFO, BorderFlags)) & 0x01);
    const bool epub = EPub(ctx);
    // A source form that gave the element its border attribute keeps it.
    if (!run.border_attribute && !epub)
        status = !framed ? Put(ctx, " border=\"0\"") : PutNumber(ctx, "border", word(offsetof(CDBORDERINFO, BorderWidthLeft)));
    if (!status && !epub)
        status = Spacing(ctx, run, "vspace", word(offsetof(CDBORDERINFO, OuterWidthTop)),
                         word(offsetof(CDBORDERINFO, OuterWidthBottom)));
    if (!status && !epub)
        status = Spacing(ctx, run, "hspace", word(offsetof(CDBORDERINFO, OuterWidthLeft)),
                         word(offsetof(CDBORDERINFO, OuterWidthRight)));
    bool css = false;
    if (ctx->session && CalculateXMLBorderString(b, ctx) == 0) {
        const char *text = ctx->session->scratch3;
        while (*text == ' ') ++text;
        if (*text) {
            e.style.Add("%s", text);
            Improved(ctx);
            css = true;
        }
    }
    if (epub && !framed && !css) e.style.Add("border:none;");
    e.border = true;
    return status;
}

WORD Identity(xml_properties *ctx, const record_storage *id, const Run &run, Element &e) {
    char style[XP_STYLE_BUFFER_SIZE] = "";
    // The author text is changed in place (its pseudo-properties and src= go): a copy.
    char *other = run.author ? TavixAllocatePtrAndCopy(ctx->session, __LINE__, kFileTag, run.author, 0) : nullptr;
    if (run.author && !other) return kNoMemory;
    const WORD status = CalculateXMLIDName(id->data, ctx, other, style, sizeof style);
    if (other) TavixDeallocatePtr(ctx->session, other);
    size_t n = std::strlen(style);
    while (n && style[n - 1] == ' ') style[--n] = '\0';
    if (n) e.style.Add("%s%s", style, style[n - 1] == ';' ? "" : ";");
    return status;
}

// Height or width from a header record when none is written yet. The author's own value
// is written with the author's other attributes, so it only marks the size as given.
WORD HeaderSize(xml_properties *ctx, const Run &run, bool &written, const char *key, WORD value) {
    if (written || !value) return 0;
    char scratch[ZV_SCRATCH_SIZE];
    written = true;
    if (AuthorValue(run, key, scratch)) return 0;
    return PutNumber(ctx, std::string_view(key, std::strlen(key) - 1), value);
}

// Height or width of the CDGRAPHIC itself.
WORD GraphicSize(xml_properties *ctx, const Run &run, Element &e, bool height) {
    bool &written = height ? e.height : e.width;
    if (written) return 0;
    const char *name = height ? "height" : "width";
    char scratch[ZV_SCRATCH_SIZE];
    if (AuthorValue(run, height ? "height=" : "width=", scratch)) {
        written = true;
        return 0;
    }
    const record_storage *g = run.graphic;
    const WORD dest = NodeWord(g, height ? offsetof(CDGRAPHIC, DestHeight) : offsetof(CDGRAPHIC, DestWidth));
    if (NodeWord(g, offsetof(CDGRAPHIC, Resize)) && dest) {
        written = true;
        if (RecordByte(g->data, g->length, offsetof(CDGRAPHIC, Flags)) & CDGRAPHIC_FLAG_PIXELS) {
            e.style.Add("%s:%dpx;", name, dest);
            return PutNumber(ctx, name, dest);
        }
        e.style.Add("%s:%3.1fin;", name, dest / 1440.0);
        return PutNumber(ctx, name, dest / 15);
    }
    const WORD pixels =
        run.bitmap ? NodeWord(run.bitmap, height ? offsetof(CDBITMAPHEADER, Height) : offsetof(CDBITMAPHEADER, Width)) : 0;
    if (!pixels || run.own_size) return 0;
    written = true;
    e.style.Add("%s:%dpx;", name, pixels);
    return PutNumber(ctx, name, pixels);
}

// The source of the CDGRAPHIC. false when the picture has nothing to show.
bool Source(xml_properties *ctx, Run &run) {
    const bool inPlace = ctx->image_mode == XMODE_DEFAULT;
    if (!run.graphic->next || (!run.header && !run.bitmap && !run.storage && !inPlace)) return false;
    if (images::WriteInlineSource(ctx, run)) return true;
    switch (ctx->image_mode) {
        case XMODE_DISK: images::WriteDiskSource(ctx, run); break;
        case XMODE_RESOURCE: images::WriteResourceSource(ctx, run); break;
        case XMODE_DEFAULT: images::WriteInPlaceSource(ctx, run); break;
        default: break;
    }
    run.src_written = true;
    return !run.as_text;
}

// The attribute pass over the run, in record order. false: the element is abandoned.
bool Attributes(xml_properties *ctx, Run &run, Element &e, WORD &status) {
    for (record_storage *r = run.graphic; r && r != run.stop && !status; r = r->next) {
        switch (r->signature) {
            case SIG_CD_GRAPHIC:
                if (r != run.graphic) break;
                if (!run.src_written && !Source(ctx, run)) return false;
                status = GraphicSize(ctx, run, e, true);
                if (!status) status = GraphicSize(ctx, run, e, false);
                break;
            case SIG_CD_ALTTEXT: status = AltText(ctx, r); break;
            case SIG_CD_BORDERINFO: status = Border(ctx, run, r, e); break;
            case SIG_CD_IDNAME:
            case SIG_CD_IDNAME_FF7B: status = Identity(ctx, r, run, e); break;
            case SIG_CD_BITMAPHEADER:
                status = HeaderSize(ctx, run, e.height, "height=", NodeWord(r, offsetof(CDBITMAPHEADER, DestHeight)));
                if (!status)
                    status = HeaderSize(ctx, run, e.width, "width=", NodeWord(r, offsetof(CDBITMAPHEADER, DestWidth)));
                break;
            case SIG_CD_IMAGEHEADER:
                status = HeaderSize(ctx, run, e.height, "height=", NodeWord(r, offsetof(CDIMAGEHEADER, Height)));
                if (!status) status = HeaderSize(ctx, run, e.width, "width=", NodeWord(r, offsetof(CDIMAGEHEADER, Width)));
                break;
            default: break;
        }
    }
    return true;
}

// ---- Ending the element ----

WORD FloatAndAlignment(xml_properties *ctx, const Run &run, Element &e) {
    const bool rtl = ctx->paragraph_rtl != 0;
    WORD status = 0;
    if (run.floating) {
        const bool left = (NodeWord(run.floating, offsetof(CDFLOAT, Float)) == 1) != rtl;
        if (EPub(ctx))
            e.style.Add("float:%s;", left ? "left" : "right");
        else
            status = Put(ctx, " align='%s'", left ? "left" : "right");
        ctx->clear_pending = 1;
    }
    if (run.alignment) {
        const WORD word = NodeWord(run.alignment, offsetof(CDVERTICALALIGN, Alignment));
        const char *value = word == 1 ? "middle" : word == 2 ? "top" : word == 5 ? "bottom" : nullptr;
        if (value && EPub(ctx))
            e.style.Add("vertical-align:%s;", value);
        else if (value && !run.floating && !status)
            status = Put(ctx, " align='%s'", value);
        ctx->clear_pending = 1;
    }
    return status;
}

// A size that nothing gave: the author's value, else 100 pixels; a picture loaded from its
// link that the page gave no size is shown at its own size.
WORD DefaultSize(xml_properties *ctx, const Run &run, Element &e, bool height) {
    if (height ? e.height : e.width) return 0;
    if (run.own_size) return 0;
    const char *name = height ? "height" : "width";
    char scratch[ZV_SCRATCH_SIZE];
    if (AuthorValue(run, height ? "height=" : "width=", scratch)) return 0;  // written with the author's attributes
    if (StandardTags(ctx)) return Put(ctx, " %s=\"100\"", name);
    e.style.Add("%s:100px;", name);
    return 0;
}

WORD AttachmentClosing(xml_properties *ctx, const Run &run) {
    const char *name = ctx->attachment_display_name ? ctx->attachment_display_name : "";
    WORD status;
    if (ctx->element_flags & XELEMENT_CAPTION_FIGURE) {
        status = Put(ctx, "<figcaption>");
        if (!status) status = CopyTranslatedText(ctx, name, static_cast<WORD>(std::strlen(name)), 1, 0, 0);
        if (!status) status = Put(ctx, "</figcaption></a></figure>");
    } else if (*name && run.caption) {
        status = Put(ctx, "<br />");
        if (!status) status = CopyTranslatedText(ctx, name, static_cast<WORD>(std::strlen(name)), 1, 0, 0);
        if (!status) status = Put(ctx, "</a></td></tr></table>");
    } else {
        status = Put(ctx, "</a></td></tr></table>");
    }
    return status;
}

WORD EndElement(xml_properties *ctx, const Run &run, Element &e) {
    WORD status = FloatAndAlignment(ctx, run, e);
    if (!status && !e.border && !run.border_attribute) {
        if (StandardTags(ctx) && !EPub(ctx))
            status = Put(ctx, " border=\"0\"");
        else
            e.style.Add("border:none;");
    }
    if (!status) status = DefaultSize(ctx, run, e, true);
    if (!status) status = DefaultSize(ctx, run, e, false);
    if (!status && *e.style.c_str()) status = Put(ctx, " style=\"%s\"", e.style.c_str());
    if (!status && run.map) {
        char name[ZV_SCRATCH_SIZE] = "#";
        images::MapName(ctx, run.map, name + 1, sizeof name - 1);
        status = images::PutAttribute(ctx, "usemap", name, std::strlen(name));
    }
    if (!status) status = Put(ctx, ctx->generation_kind == XKIND_XHTML ? " />" : ">");
    return status;
}

// ---- The image map before the picture ----

// The map of the run, or one right after the END that ended it.
record_storage *FindMap(const Run &run) {
    if (run.map) return run.map;
    if (!run.stop || run.stop->signature != SIG_CD_END) return nullptr;
    record_storage *after = run.stop->next;
    if (!after) return nullptr;
    if (after->signature == SIG_CD_MAPELEMENT) return after;
    if (!NodeIsBegin(after, SIG_CD_MAPELEMENT)) return nullptr;
    for (record_storage *r = after->next; r && r->signature != SIG_CD_END; r = r->next)
        if (r->signature == SIG_CD_MAPELEMENT) return r;
    return nullptr;
}

// An EPUB page shows only the pictures its book holds: image resources and pictures
// whose data lies in the run. One kept elsewhere (at a URL, in an attached file, as a
// stored bitmap) or without data is written as its alternate text.
bool InBook(const Run &run) {
    if (run.resource) return true;
    if (!run.header || run.storage || run.bitmap || !run.graphic->side) return false;
    for (const record_storage *r = run.header->next; r && r != run.stop; r = r->next)
        if (r->signature == SIG_CD_IMAGESEGMENT) return true;
    return false;
}

// Takes back everything written since `start`: an abandoned element leaves no trace.
void TakeBack(xml_properties *ctx, size_t start) {
    ctx->output_buffer[start] = '\0';
    ctx->write_cursor = ctx->output_buffer + start;
}

// In place of a picture the page cannot show: its alternate text, else the fallback text
// of the reason (nothing without one).
WORD TextInstead(xml_properties *ctx, const Run &run) {
    if (run.alt) {
        const images::Text text =
            images::RecordText(run.alt, sizeof(CDALTTEXT), NodeWord(run.alt, offsetof(CDALTTEXT, Length)));
        return CopyTranslatedText(ctx, text.data, static_cast<WORD>(text.length), 1, 0, 0);
    }
    const std::string &text = run.text_fallback;
    if (text.empty()) return 0;
    return CopyTranslatedText(ctx, text.data(), static_cast<WORD>(std::min<size_t>(text.size(), 0xFFFF)), 1, 0, 0);
}

// The status of a picture whose file could not be written (or whose look-up failed): the
// walk goes on without it, so the log names it. A full output says so itself.
WORD Failed(const xml_properties *ctx, const Run &run) {
    if (run.status != kNoMemory && !ctx->output_overflow && !ctx->output_failure) {
        const std::string name =
            run.text_fallback.empty() ? std::string("inline ") + run.kind.alt_word + " image" : run.text_fallback;
        AddInLogMessageText("HTML render: the picture \"%s\" (record %lu) could not be written", run.status,
                            name.c_str(), static_cast<unsigned long>(run.graphic->sequence));
    }
    return run.status;
}

WORD Render(xml_properties *ctx, WORD level) {
    record_storage *graphic = ctx->current_record;
    WORD status = 0;

    // Pictures that are not drawn.
    if (IconHidden(ctx)) {
        while (graphic->next && IconRecord(graphic->next->signature)) graphic = graphic->next;
        ctx->current_record = graphic;
        return 0;
    }
    if (ctx->image_mode == XMODE_IGNORE) return 0;
    if (ctx->mime_mode && ctx->attachment_hotspot &&
        (ctx->attachment_mode == XMODE_NAME ||
         (ctx->attachment_mode == XMODE_REF && !(ctx->element_flags & XELEMENT_ATTACH_CAPTION))))
        return 0;
    if ((ctx->content_flags & XCONTENT_NO_IMAGES) && !ctx->attachment_hotspot) {
        stream::TextEnd(ctx);
        if (debug_level) AddInLogMessageText("Image suppressed due to SuppressImages setting", 0);
        record_storage *r = graphic;
        while (r->next && !EndsSuppressed(r->signature)) r = r->next;
        ctx->current_record = r->prev && r != graphic ? r->prev : r;
        return 0;
    }

    Run run;
    run.graphic = graphic;
    Collect(ctx, run);
    if (!PrepareAuthorText(ctx, run)) return kNoMemory;
    images::FindImagePlace(ctx, run);

    // EPUB pages carry no image maps: the two EPUB versions ask for a map's name in ways no
    // one element satisfies. The picture stays.
    if (EPub(ctx)) {
        run.map = nullptr;
    } else if (record_storage *map = FindMap(run)) {
        run.map = map;
        Improved(ctx);
        stream::TextEnd(ctx);
        status = ProcessXMLMap(ctx, map, SIG_CD_GRAPHIC, static_cast<WORD>(level + 1));
    }

    if (EPub(ctx) && !InBook(run)) {
        TavixDeallocatePtr(ctx->session, run.author);
        const WORD written = TextInstead(ctx, run);
        return written ? written : status;
    }

    const size_t start = stream::TextEnd(ctx);
    char styleBuffer[XP_STYLE_BUFFER_SIZE];
    Element e(styleBuffer);
    WORD written = Put(ctx, "<img");
    if (!written && run.resource) {
        written = images::WriteResourceReference(ctx, run);
        if (written == kNoMemory) {
            TakeBack(ctx, start);
            TavixDeallocatePtr(ctx->session, run.author);
            return kNoMemory;
        }
    }
    bool shown = !written && !run.as_text && Attributes(ctx, run, e, written);
    if (run.as_text) {
        // The page names no file or part that is not there: the picture's text instead.
        TakeBack(ctx, start);
        TavixDeallocatePtr(ctx->session, run.author);
        if (WORD text = TextInstead(ctx, run)) return text;
        return run.status ? Failed(ctx, run) : status;
    }
    if (shown && !written) written = EndElement(ctx, run, e);
    if (!shown || (written && !run.flushed)) {
        // Nothing to show, or no room for the whole element: nothing of it stays (unless
        // part of it already went out with a flush).
        TakeBack(ctx, start);
        if (written) ctx->output_overflow = 1;
    } else if (ctx->attachment_hotspot && (ctx->element_flags & XELEMENT_ATTACH_CAPTION)) {
        written = AttachmentClosing(ctx, run);
    }
    if (shown) ctx->attachment_hotspot = 0;
    TavixDeallocatePtr(ctx->session, run.author);
    if (written) return written;
    return run.status ? Failed(ctx, run) : status;
}

}  // namespace

WORD ProcessXMLGraphic(xml_properties *ctx, WORD, WORD level) {
    if (!ctx || !ctx->output_buffer || !ctx->current_record || ctx->current_record->signature != SIG_CD_GRAPHIC)
        return 0;
    debug_level = CheckDebugLevel();
    Trace("PXMLGr - IN");
    const WORD status = Render(ctx, level);
    debug_level = CheckDebugLevel();
    Trace("PXMLGr - OUT");
    return status;
}
