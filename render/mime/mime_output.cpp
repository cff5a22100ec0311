// Writing a conversion's output: text to the file targets and the caller's buffer (with
// the handler flush that empties the buffer), and the MIME part items of the in-place
// target, each built in the conversion's part buffer.
#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "render/html/stream.h"
#include "render/mime/mime_collection_hooks.h"
#include "render/mime/mime_codecs.h"
#include "render/mime/mime_conversion.h"
#include "render/mime/mime_parts.h"
#include "toolkit/api/rtitem.h"
#include "zvp/ods.h"
#include "zvp/status.h"

// The handler of a collection conversion: raised through the hook the collection fills.
#include "render/html/output_flush.h"

namespace {

constexpr WORD kNoRoom = 263;
constexpr WORD kShortWrite = 257;
constexpr char kEventRestart[] = "Event Restart";

std::string FormatText(const char *format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(n);
    return text;
}

// Hands length bytes of the caller buffer to the handler, in pieces its 16-bit length
// can carry.
void RaiseHandler(mime_conversion *c, const char *text, DWORD length) {
    const mime_call *call = c->call;
    while (length) {
        const WORD piece = static_cast<WORD>(length > 0xFFFF ? 0xFFFF : length);
        if (call->collection) {
            if (gRenderOutputHooks.collection_act_on_text)
                gRenderOutputHooks.collection_act_on_text(call->collection, text, piece);
        } else {
            call->act_on_text(c->item->default_chunk, text, piece);
        }
        text += piece;
        length -= piece;
    }
}

}  // namespace

// A format of texts, %s and %% is joined here, a null text written "(null)" as the C
// library writes it; any other directive goes to vsnprintf.
int FormatTextsV(char *out, size_t size, const char *format, va_list args) {
    for (const char *p = std::strchr(format, '%'); p; p = std::strchr(p + 2, '%'))
        if (p[1] != 's' && p[1] != '%') return std::vsnprintf(out, size, format, args);
    size_t at = 0;
    auto put = [&](const char *text, size_t n) {
        if (at < size) std::memcpy(out + at, text, std::min(n, size - 1 - at));
        at += n;
    };
    for (const char *p = format;;) {
        const char *mark = std::strchr(p, '%');
        if (!mark) {
            put(p, std::strlen(p));
            break;
        }
        put(p, static_cast<size_t>(mark - p));
        if (mark[1] == '%') {
            put("%", 1);
        } else {
            const char *text = va_arg(args, const char *);
            if (!text) text = "(null)";
            put(text, std::strlen(text));
        }
        p = mark + 2;
    }
    if (size) out[std::min(at, size - 1)] = '\0';
    return at > INT_MAX ? -1 : static_cast<int>(at);
}

int FormatTexts(char *out, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int n = FormatTextsV(out, size, format, args);
    va_end(args);
    return n;
}

bool MimeHasHandler(const mime_conversion *c) {
    if (!c->call->collection) return c->call->act_on_text != nullptr;
    return gMimeCollectionHooks.has_act_on_text && gMimeCollectionHooks.has_act_on_text(c->call->collection);
}

void MimeHandlerFlush(mime_conversion *c) {
    if (!MimeHasHandler(c) || !c->out_buffer || c->out_used == 0) return;
    std::snprintf(c->session->scratch3, sizeof c->session->scratch3, "%s", kEventRestart);
    RaiseHandler(c, c->out_buffer, c->out_used);
    c->session->scratch3[0] = '\0';
    std::memset(c->out_buffer, 0, c->out_used);
    c->out_used = 0;
}

WORD MimeWrite(mime_conversion *c, std::string_view text) {
    if (text.empty()) return c->status;
    if (MimeFileTarget(c)) {
        if (c->out_file && std::fwrite(text.data(), 1, text.size(), c->out_file) != text.size())
            c->status = kShortWrite;
        return c->status;
    }
    if (c->target != MIME_TARGET_BUFFER || !c->out_buffer) return c->status;
    // The buffer keeps a NUL behind its text.
    auto room = [c] { return c->out_capacity > c->out_used ? c->out_capacity - c->out_used - 1 : 0; };
    if (room() < text.size()) MimeHandlerFlush(c);
    size_t n = text.size();
    if (room() < n) {
        n = room();
        c->status = kNoRoom;
    }
    std::memcpy(c->out_buffer + c->out_used, text.data(), n);
    c->out_used += static_cast<DWORD>(n);
    if (c->out_used < c->out_capacity) c->out_buffer[c->out_used] = '\0';
    return c->status;
}

WORD MimeWriteFormat(mime_conversion *c, const char *format, ...) {
    va_list args;
    va_start(args, format);
    // A text that fits (nearly every one: part headers and boundaries) is written from the
    // stack; a longer one is formatted again at its length. Part headers and boundaries
    // are texts and %s only, which are joined without the C library's formatter.
    char small[512];
    va_list copy;
    va_copy(copy, args);
    const int n = FormatTextsV(small, sizeof small, format, copy);
    va_end(copy);
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        va_end(args);
        return MimeWrite(c, std::string_view(small, static_cast<size_t>(n)));
    }
    const std::string text = FormatText(format, args);
    va_end(args);
    return MimeWrite(c, text);
}

void MimeRecordStatus(mime_conversion *c, WORD status) {
    if (!status) return;
    const bool system = RenderSystemFailure(status);
    if (c->system_failure && !system) return;
    if (system && !c->system_failure) c->system_failure = status;
    c->item->last_error = MIME_ERROR_CONVERSION;
    c->item->last_status = c->system_failure ? c->system_failure : status;
}

void MimeNoteContentId(mime_conversion *c, std::string id) { c->content_ids.insert(std::move(id)); }

std::string MimeUniqueContentId(mime_conversion *c, const std::string &id) {
    std::string unique = id;
    const size_t dot = id.rfind('.');
    const size_t at = dot == std::string::npos || dot == 0 ? id.size() : dot;
    for (unsigned n = 2; c->content_ids.count(unique); ++n)
        unique = id.substr(0, at) + "-" + std::to_string(n) + id.substr(at);
    c->content_ids.insert(unique);
    return unique;
}

// ---- In-place parts ----

mime_part_builder::mime_part_builder(mime_conversion *c, BYTE partType)
    : c_(c), type_(partType), header_size_(static_cast<DWORD>(ODSLength(ODS_MIME_PART))) {
    if (c_->part_buffer) std::memset(c_->part_buffer, 0, c_->part_capacity);
}

void mime_part_builder::Put(int area, const char *format, va_list args) {
    std::string text = FormatText(format, args);
    // A part item's header lines end in CR LF, as the rest of the message stored in the
    // note does, also where a caller's header text joins its lines with a LF alone.
    if (area == 1 && !LineEndsAre(text, "\r\n")) text = WithLineEnds(text, "\r\n");
    char *at = BodyCursor();
    const DWORD n = static_cast<DWORD>(std::min<size_t>(text.size(), BodyRoom()));
    if (at) std::memcpy(at, text.data(), n);
    if (area == 0) {
        boundary_ += n;
        flags_ |= MIME_PART_HAS_BOUNDARY;
    } else if (area == 1) {
        headers_ += n;
        flags_ |= MIME_PART_HAS_HEADERS;
    } else {
        body_ += n;
    }
}

void mime_part_builder::Boundary(const char *format, ...) {
    va_list args;
    va_start(args, format);
    Put(0, format, args);
    va_end(args);
}

void mime_part_builder::Headers(const char *format, ...) {
    va_list args;
    va_start(args, format);
    Put(1, format, args);
    va_end(args);
}

void mime_part_builder::Body(const char *format, ...) {
    va_list args;
    va_start(args, format);
    Put(2, format, args);
    va_end(args);
}

void mime_part_builder::BodyBytes(std::string_view bytes) {
    char *at = BodyCursor();
    const DWORD n = static_cast<DWORD>(std::min<size_t>(bytes.size(), BodyRoom()));
    if (at) std::memcpy(at, bytes.data(), n);
    body_ += n;
}

char *mime_part_builder::BodyCursor() {
    if (!c_->part_buffer) return nullptr;
    return reinterpret_cast<char *>(c_->part_buffer) + header_size_ + boundary_ + headers_ + body_;
}

DWORD mime_part_builder::BodyRoom() const {
    if (!c_->part_buffer) return 0;
    const DWORD used = header_size_ + boundary_ + headers_ + body_;
    return MIME_PART_ROOM > used ? MIME_PART_ROOM - used : 0;
}

void mime_part_builder::BodyWritten(DWORD n) { body_ += std::min(n, BodyRoom()); }

void mime_part_builder::RestartHeaders() {
    if (c_->part_buffer) std::memset(BodyCursor() - headers_ - body_, 0, headers_ + body_);
    headers_ = body_ = 0;
    flags_ &= ~DWORD{MIME_PART_HAS_HEADERS};
    in_attachment_ = false;
}

void mime_part_builder::EndBodyLine() {
    if (in_attachment_) return;
    const char *end = BodyCursor();
    if (end && body_ >= 2 && end[-2] == '\r' && end[-1] == '\n') return;
    Body("\r\n");
}

void mime_part_builder::BodyInAttachment(const char *name) {
    body_ = 0;
    in_attachment_ = true;
    BodyBytes(name);
}

STATUS mime_part_builder::Append(bool force) {
    if (!c_->part_buffer || (c_->status && !force)) return c_->status;
    DWORD flags = forced_flags_ ? forced_flags_ : flags_;
    if (in_attachment_) flags |= MIME_PART_BODY_IN_DBOBJECT;
    const STATUS status = AppendMimePartValue(c_->item->Handle, c_->output_path, flags, type_, c_->part_buffer,
                                              boundary_, headers_, body_);
    c_->status = static_cast<WORD>(status);
    MimeRecordStatus(c_, c_->status);
    return status;
}
