// Markup buffers of the render-options block: the string helpers that write at a buffer's
// write pointer, and the element helpers that build start tags, closing tags and line
// breaks at the write cursor. Every write is bounded by its buffer: plain text is cut at a
// whole character; an element that does not fit whole is not written at all, since half a
// tag would swallow the markup after it. Either way the helper returns 263 and, for the
// output buffer, sets output_overflow so that the stream driver stops with that status.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "render/html/markup.h"
#include "render/html/output_characters.h"
#include "toolkit/session/pool.h"

namespace {

constexpr WORD kNoRoom = 263;
constexpr const char *kTag = "markup";

// One buffer: its bytes and the pointer that the helpers move.
struct Area {
    WORD number = 0;
    char *start = nullptr;
    char *end = nullptr;  // one past the last byte
    char **pointer = nullptr;

    size_t size() const { return static_cast<size_t>(end - start); }
    // The write pointer; one that was never set, or lies outside, stands at the start.
    char *Position() const {
        char *p = *pointer;
        return p && p >= start && p < end ? p : start;
    }
    // End of the text that begins at p (the last byte is never text).
    char *TextEnd(char *p) const { return p + strnlen(p, static_cast<size_t>(end - p - 1)); }
};

// Inlined: every helper call starts here, and the buffer number is mostly a constant.
__attribute__((always_inline)) inline bool AreaOf(xml_properties *ctx, WORD buffer, Area &area) {
    if (!ctx) return false;
    switch (buffer) {
        case XBUF_ATTRIBUTES:
            area = {buffer, ctx->attribute_buffer, ctx->attribute_buffer + sizeof ctx->attribute_buffer,
                    &ctx->attribute_cursor};
            return true;
        case XBUF_STYLE:
            area = {buffer, ctx->style_buffer, ctx->style_buffer + sizeof ctx->style_buffer, &ctx->style_cursor};
            return true;
        case XBUF_OUTPUT:
            if (!ctx->output_buffer || ctx->buffer_size < 2) return false;
            area = {buffer, ctx->output_buffer, ctx->output_buffer + ctx->buffer_size, &ctx->write_cursor};
            return true;
        default:
            return false;
    }
}

WORD NoRoom(xml_properties *ctx, const Area &area) {
    if (area.number == XBUF_OUTPUT) ctx->output_overflow = 1;
    return kNoRoom;
}

// Writes text at `at` followed by a NUL; text that does not fit is cut at a whole character.
// *written: the bytes written before the NUL.
WORD Put(xml_properties *ctx, const Area &area, char *at, std::string_view text, size_t *written = nullptr) {
    const size_t room = static_cast<size_t>(area.end - at) - 1;
    WORD status = 0;
    size_t n = text.size();
    if (n > room) {
        n = LmbcsCharacters().WholePrefix(reinterpret_cast<const BYTE *>(text.data()), n, room);
        status = NoRoom(ctx, area);
    }
    std::memmove(at, text.data(), n);
    at[n] = '\0';
    if (written) *written = n;
    return status;
}

// Where an append lands: the end of the text at the write pointer. The helpers leave the
// pointer on the text's NUL, so that is tried before the text is measured.
char *AppendPoint(const Area &area) {
    char *p = area.Position();
    return *p == '\0' ? p : area.TextEnd(p);
}

// The source holds no NUL.
WORD Copy(xml_properties *ctx, WORD buffer, std::string_view source, bool append, bool shift) {
    Area area;
    if (!AreaOf(ctx, buffer, area)) return 0;
    char *at = append ? AppendPoint(area) : area.Position();
    size_t written = 0;
    WORD status = Put(ctx, area, at, source, &written);
    // The text now ends with what was written: no NUL comes before it (the source has none).
    if (shift) *area.pointer = at + written;
    return status;
}

WORD BoundedCopy(xml_properties *ctx, WORD buffer, const char *source, WORD length, bool shift) {
    Area area;
    if (!source || !AreaOf(ctx, buffer, area)) return 0;
    char *at = area.Position();
    const size_t room = static_cast<size_t>(area.end - at) - 1;
    const size_t sourceLength = strnlen(source, length);
    size_t copied = sourceLength;
    WORD status = 0;
    if (copied > room) {
        copied = LmbcsCharacters().WholePrefix(reinterpret_cast<const BYTE *>(source), copied, room);
        status = NoRoom(ctx, area);
    }
    std::memmove(at, source, copied);
    if (status) {
        at[copied] = '\0';
    } else if (sourceLength < length) {
        // NUL padding up to length, as far as the buffer goes.
        std::memset(at + copied, 0, std::min<size_t>(length, room + 1) - copied);
    }
    if (shift) *area.pointer = area.TextEnd(at);
    return status;
}

WORD Format(xml_properties *ctx, WORD buffer, bool shift, const char *format, va_list args) {
    Area area;
    if (!format || !AreaOf(ctx, buffer, area)) return 0;
    char *at = area.Position();
    const size_t room = static_cast<size_t>(area.end - at) - 1;
    va_list again;
    va_copy(again, args);
    int needed = std::vsnprintf(at, room + 1, format, args);
    WORD status = 0;
    if (needed < 0) {
        *at = '\0';
    } else if (static_cast<size_t>(needed) > room) {
        // Format in full, then cut between characters.
        ZADLsiSession *session = ctx->session ? ctx->session : gSession_;
        auto *full = reinterpret_cast<char *>(TavixAllocatePtr(session, __LINE__, kTag, needed + 1, 0));
        if (full) {
            std::vsnprintf(full, static_cast<size_t>(needed) + 1, format, again);
            status = Put(ctx, area, at, std::string_view(full, static_cast<size_t>(needed)));
            TavixDeallocatePtr(session, full);
        } else {
            *at = '\0';
            status = NoRoom(ctx, area);
        }
    }
    va_end(again);
    if (shift) *area.pointer = area.TextEnd(at);
    return status;
}

// Writes the pieces whole at the write cursor, or nothing when they do not all fit; the
// cursor then stands at the end of the text.
WORD PutElement(xml_properties *ctx, std::initializer_list<std::string_view> pieces) {
    Area area;
    if (!AreaOf(ctx, XBUF_OUTPUT, area)) return 0;
    char *at = AppendPoint(area);
    size_t total = 0;
    for (std::string_view piece : pieces) total += piece.size();
    WORD status = 0;
    if (total > static_cast<size_t>(area.end - at) - 1) {
        status = NoRoom(ctx, area);
    } else {
        for (std::string_view piece : pieces) {
            std::memcpy(at, piece.data(), piece.size());
            at += piece.size();
        }
        *at = '\0';
    }
    // The pieces hold no NUL: the text now ends where they do (or, without room, where it
    // ended before).
    ctx->write_cursor = at;
    return status;
}

std::string_view TextAt(const char *start, const char *pointer, size_t size) {
    const char *p = pointer && pointer >= start && pointer < start + size ? pointer : start;
    return std::string_view(p, strnlen(p, size - static_cast<size_t>(p - start)));
}

bool IsHtml(const xml_properties *ctx) { return ctx->generation_kind == XKIND_HTML; }

}  // namespace

WORD strcpy_shift_pieces(xml_properties *ctx, WORD buffer, std::initializer_list<std::string_view> pieces) {
    Area area;
    if (!AreaOf(ctx, buffer, area)) return 0;
    char *at = area.Position();
    size_t total = 0;
    bool inArea = false;
    for (std::string_view piece : pieces) {
        total += piece.size();
        inArea |= piece.data() < area.end && piece.data() + piece.size() > area.start;
    }
    if (total <= static_cast<size_t>(area.end - at) - 1 && !inArea) {
        // The common case: everything fits and no piece lies in the buffer it is written to.
        for (std::string_view piece : pieces) {
            std::memcpy(at, piece.data(), piece.size());
            at += piece.size();
        }
        *at = '\0';
        *area.pointer = at;
        return 0;
    }
    // Cut to a whole character, or a piece that the write could overwrite: joined first.
    std::string joined;
    joined.reserve(total);
    for (std::string_view piece : pieces) joined.append(piece);
    return Copy(ctx, buffer, joined, false, true);
}

WORD strcat_shift_view(xml_properties *ctx, WORD buffer, std::string_view source) {
    // The common case, markup appended at the write cursor: the cursor stands on the
    // text's NUL and the source fits. Copied without the general case's set-up; any other
    // case (another buffer, a cursor elsewhere, a cut) takes the general path.
    if (buffer == XBUF_OUTPUT && ctx && ctx->output_buffer && ctx->buffer_size >= 2) {
        char *at = ctx->write_cursor;
        char *end = ctx->output_buffer + ctx->buffer_size;
        if (at && at >= ctx->output_buffer && at < end && *at == '\0' &&
            source.size() < static_cast<size_t>(end - at)) {
            std::memmove(at, source.data(), source.size());
            at[source.size()] = '\0';
            ctx->write_cursor = at + source.size();
            return 0;
        }
    }
    return Copy(ctx, buffer, source, true, true);
}

WORD strcpy_stay(xml_properties *ctx, WORD buffer, const char *source) {
    return source ? Copy(ctx, buffer, source, false, false) : 0;
}
WORD strcpy_shift(xml_properties *ctx, WORD buffer, const char *source) {
    return source ? Copy(ctx, buffer, source, false, true) : 0;
}
WORD strcat_stay(xml_properties *ctx, WORD buffer, const char *source) {
    return source ? Copy(ctx, buffer, source, true, false) : 0;
}
WORD strcat_shift(xml_properties *ctx, WORD buffer, const char *source) {
    return source ? strcat_shift_view(ctx, buffer, source) : 0;
}
WORD strncpy_stay(xml_properties *ctx, WORD buffer, const char *source, WORD length) {
    return BoundedCopy(ctx, buffer, source, length, false);
}
WORD strncpy_shift(xml_properties *ctx, WORD buffer, const char *source, WORD length) {
    return BoundedCopy(ctx, buffer, source, length, true);
}

WORD sprintf_stay(xml_properties *ctx, WORD buffer, const char *format, ...) {
    va_list args;
    va_start(args, format);
    WORD status = Format(ctx, buffer, false, format, args);
    va_end(args);
    return status;
}

WORD sprintf_shift(xml_properties *ctx, WORD buffer, const char *format, ...) {
    va_list args;
    va_start(args, format);
    WORD status = Format(ctx, buffer, true, format, args);
    va_end(args);
    return status;
}

void reset_shift(xml_properties *ctx, WORD buffer, DWORD count) {
    Area area;
    if (!AreaOf(ctx, buffer, area)) return;
    *area.pointer = area.start;
    if (count >= 1 && count <= area.size())
        std::memset(area.start, 0, count);
    else
        *area.start = '\0';
}

char *XMLBufferPointer(xml_properties *ctx, WORD buffer) {
    Area area;
    return AreaOf(ctx, buffer, area) ? area.Position() : nullptr;
}

WORD CombineXMLTagSimple(xml_properties *ctx, const char *tag, const char *attributes, const char *style,
                         int selfClosing) {
    if (!ctx) return 0;
    if (!tag || !*tag) return PutElement(ctx, {});
    std::string_view attrs = attributes ? attributes : "";
    std::string_view css = style ? style : "";
    const bool close = selfClosing && !IsHtml(ctx);
    return PutElement(ctx, {"<", tag, attrs.empty() ? "" : " ", attrs, css.empty() ? "" : " style=\"", css,
                            css.empty() ? "" : "\"", close ? "/" : "", ">"});
}

WORD CombineXMLTag(xml_properties *ctx, const char *tag, WORD closing) {
    if (!ctx) return 0;
    if (!tag || !*tag) return PutElement(ctx, {});
    std::string_view attrs = TextAt(ctx->attribute_buffer, ctx->attribute_cursor, sizeof ctx->attribute_buffer);
    std::string_view css = TextAt(ctx->style_buffer, ctx->style_cursor, sizeof ctx->style_buffer);
    std::string_view end = closing == 1 && !IsHtml(ctx) ? "/>" : ">";
    const bool pair = closing == 2;
    return PutElement(ctx, {"<", tag, attrs.empty() ? "" : " ", attrs, css.empty() ? "" : " style=\"", css,
                            css.empty() ? "" : "\"", end, pair ? "</" : "", pair ? tag : "", pair ? ">" : ""});
}

WORD AddEndingXMLTag(xml_properties *ctx, const char *tag) {
    if (!ctx || !tag || !*tag) return 0;
    return PutElement(ctx, {"</", tag, ">"});
}

WORD AddBRElement(xml_properties *ctx, int clear, int thin) {
    // The forms are views, so that each is copied at its known length: a line break is
    // written for every line of text.
    using namespace std::string_view_literals;
    if (!ctx) return 0;
    const bool html = IsHtml(ctx);
    if (ctx->clear_pending && clear) {
        WORD status;
        if (ctx->generation_flags & XGEN_STANDARD_FONT_TAGS)
            status = PutElement(ctx, {html ? "<br clear=\"all\">"sv : "<br clear=\"all\"/>"sv});
        else
            status = PutElement(
                ctx, {"<br style=\"clear:both;", thin ? "line-height:1px;"sv : ""sv, html ? "\">"sv : "\"/>"sv});
        if (ctx->structure_flags & XSTRUCT_LOG_IMPROVEMENTS) ++ctx->improvement_count;
        ctx->clear_pending = 0;
        return status;
    }
    // One whole piece for each form.
    if (thin)
        return PutElement(ctx, {html ? "<br style=\"line-height:1px;\">"sv : "<br style=\"line-height:1px;\" />"sv});
    return PutElement(ctx, {html ? "<br>"sv : "<br />"sv});
}
