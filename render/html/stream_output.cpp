// The output side of the stream driver's walks: the end of the text, the flush point and
// the flush check, the closing of an automatic link that a flush would cut, and the writer
// that copies record text into the output buffer in blocks.
#include "render/html/stream_output.h"

#include <algorithm>
#include <cstring>

#include "render/html/output_characters.h"
#include "render/html/output_flush.h"

namespace stream {

size_t TextEnd(xml_properties *ctx) {
    if (!ctx->output_buffer || ctx->buffer_size < 2) return 0;
    const size_t capacity = ctx->buffer_size - 1;
    // The renderers leave the cursor at the end of the text; the search starts there
    // unless the cursor lies outside the text written since the last flush.
    size_t from = Kept(ctx);
    const char *cursor = ctx->write_cursor;
    if (cursor > ctx->output_buffer + from && cursor <= ctx->output_buffer + capacity && cursor[-1] != '\0') {
        from = static_cast<size_t>(cursor - ctx->output_buffer);
        if (*cursor == '\0') return from;  // the common case: the cursor stands on the NUL
    }
    const size_t end = from + strnlen(ctx->output_buffer + from, capacity - from);
    ctx->write_cursor = ctx->output_buffer + end;
    return end;
}

WORD CloseAutomaticLink(xml_properties *ctx) {
    char *start = ctx->autolink_start;
    ctx->autolink_start = nullptr;
    const size_t end = TextEnd(ctx);
    char *buffer = ctx->output_buffer;
    if (start < buffer || start > buffer + end) return 0;
    const size_t url = static_cast<size_t>(buffer + end - start);
    const size_t needed = 2 + url + 4;
    if (end + needed >= ctx->buffer_size) {
        ctx->output_overflow = 1;
        return kNoRoom;
    }
    char *at = buffer + end;
    std::memcpy(at, "\">", 2);
    std::memcpy(at + 2, start, url);
    std::memcpy(at + 2 + url, "</a>", 5);
    ctx->write_cursor = at + needed;
    return 0;
}

WORD Flush(xml_properties *ctx) {
    if (ctx->autolink_start)
        if (WORD status = CloseAutomaticLink(ctx)) return status;
    return FlushXMLOutput(ctx, 0);
}

WORD FlushCheck(xml_properties *ctx) {
    if (ctx->output_overflow) return kNoRoom;
    const size_t end = TextEnd(ctx);
    if (ctx->event_block_size) return end - Kept(ctx) > FlushPoint(ctx) ? Flush(ctx) : 0;
    return end > ReserveLimit(ctx) ? kNoRoom : 0;
}

// Text flushed to the buffer itself stays there; the flush point counts only the text
// after it, so that a render whose output stays in the buffer does not flush again and
// again over nothing new.
//
// A writer is made for every text run, and most pieces fit whole: the character table,
// which a cut needs, is only fetched where a piece may be cut (PutInPieces).
Writer::Writer(xml_properties *ctx) : ctx_(ctx) { Measure(); }

void Writer::Measure() {
    length_ = TextEnd(ctx_);
    bound_ = Bound();
}

WORD Writer::FlushNow() {
    WORD status = Flush(ctx_);
    Measure();
    return status;
}

WORD Writer::Check() {
    if (ctx_->event_block_size && length_ - Kept(ctx_) > FlushPoint(ctx_)) return FlushNow();
    return 0;
}

WORD Writer::Ahead(size_t n) {
    const size_t pending = length_ - Kept(ctx_);
    if (ctx_->event_block_size && pending && pending + n > FlushPoint(ctx_)) return FlushNow();
    return 0;
}

WORD Writer::PutWhole(const char *text, size_t n) {
    if (WORD status = Ahead(n)) return status;
    return Put(text, n);
}

void Writer::Sync() { Measure(); }

WORD Writer::PutInPieces(const char *text, size_t n) {
    if (!ctx_->output_buffer || ctx_->buffer_size < 2) return kNoRoom;
    const bool events = ctx_->event_block_size != 0;
    const size_t limit = events ? ctx_->buffer_size - 1 : ReserveLimit(ctx_);
    bool flushed = false;  // a flush just made what room it could
    const TextCharacters lmbcs = LmbcsCharacters();  // the characters of the text written
    while (n > 0) {
        if (WORD status = Check()) return status;
        size_t room = limit > length_ ? limit - length_ : 0;
        if (events) {
            // Blocks end just past the flush point, where the flush check cuts them.
            const size_t pending = length_ - Kept(ctx_);
            room = std::min(room, FlushPoint(ctx_) + 1 - std::min(pending, FlushPoint(ctx_)));
        }
        const size_t take = lmbcs.WholePrefix(reinterpret_cast<const BYTE *>(text), n, room);
        if (take == 0) {
            if (!events || flushed) {
                ctx_->output_overflow = 1;
                return kNoRoom;
            }
            if (WORD status = FlushNow()) return status;
            flushed = true;
            continue;
        }
        flushed = false;
        std::memcpy(ctx_->output_buffer + length_, text, take);
        length_ += take;
        ctx_->output_buffer[length_] = '\0';
        ctx_->write_cursor = ctx_->output_buffer + length_;
        text += take;
        n -= take;
    }
    return 0;
}

}  // namespace stream
