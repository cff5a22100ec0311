// The output side of the stream driver's walks: where the text ends, when the render
// flushes, and a writer that copies record text into the output buffer in blocks.
// Internal to render/html.
//
// A render with an event block size flushes whenever the text not yet flushed passes three
// quarters of that size, leaving room for the transfer encodings to grow the block. A
// render without one keeps its whole output in the buffer and must leave its last 500
// bytes free: text that would reach into them is cut (at a whole character) with 263.
#ifndef ZV_RENDER_HTML_STREAM_OUTPUT_H
#define ZV_RENDER_HTML_STREAM_OUTPUT_H

#include <stddef.h>

#include <algorithm>
#include <cstring>

#include "render/html/output_characters.h"
#include "toolkit/records/record_storage.h"
#include "toolkit/session/render_options.h"

namespace stream {

constexpr WORD kNoRoom = 263;
// Bytes at the end of the output buffer that a render without an event block leaves free.
constexpr size_t kReserve = 500;

// True while a walk has the record to render: it exists and does not lie beyond the end
// record (no end record: to the end of the list).
inline bool InRange(const xml_properties *ctx, const record_storage *record) {
    return record && (!ctx->end_record || record->sequence <= ctx->end_record->sequence);
}

// Length of the text in the output buffer; the write cursor is moved to its end.
size_t TextEnd(xml_properties *ctx);
// The flush point of the event block size (0 without one): ((size + 4) / 4) * 3.
inline size_t FlushPoint(const xml_properties *ctx) {
    const size_t size = ctx->event_block_size;
    return size ? (size + 4) / 4 * 3 : 0;
}
// The text that the last flush kept in the buffer (already delivered there).
inline size_t Kept(const xml_properties *ctx) {
    return std::min<size_t>(ctx->output_kept, ctx->buffer_size - 1);
}
// The longest text a render without an event block may hold.
inline size_t ReserveLimit(const xml_properties *ctx) {
    return ctx->buffer_size > kReserve ? ctx->buffer_size - kReserve : 0;
}

// Closes an automatic link whose start tag is still open: the quote and ">" end the start
// tag, the URL follows again as the link's text, then "</a>". 0, or 263 without room.
WORD CloseAutomaticLink(xml_properties *ctx);

// An intermediate flush: closes a pending automatic link, then translates, encodes and
// delivers the text (FlushXMLOutput); the write cursor stands at the end of what stayed.
WORD Flush(xml_properties *ctx);
// The flush check between records: flushes past the flush point; without an event block,
// 263 once the text reaches into the buffer's last 500 bytes (or a helper ran out of room).
WORD FlushCheck(xml_properties *ctx);

// Appends whole characters at the write cursor, flushing as the event block fills.
class Writer {
public:
    explicit Writer(xml_properties *ctx);
    // Appends n bytes that end between two characters; a block too large for the room
    // left is cut between characters. 0, 263 when the text did not fit (what fitted is
    // written) or the flush's failing status.
    WORD Put(const char *text, size_t n) {
        // Most pieces fit as they are: copied without the checks of the general case.
        if (n != 0 && n <= Room()) {
            std::memcpy(Tail(), text, n);
            Took(n);
            return 0;
        }
        return PutInPieces(text, n);
    }
    WORD Put(const char *text) { return Put(text, std::strlen(text)); }
    // The flush check inside a record: flushes when the text not yet flushed has passed
    // the flush point.
    WORD Check();
    // Flushes first when the text not yet flushed and n more bytes would pass the flush
    // point, so that a piece of n bytes is then written in one block.
    WORD Ahead(size_t n);
    // Appends a piece that must not be split by a flush (the start of a link).
    WORD PutWhole(const char *text, size_t n);
    // The bytes that can be appended at Tail() without a flush or a cut (what Put copies
    // at once); a writer that fills them itself hands them over with Took.
    size_t Room() const { return bound_ - std::min(bound_, length_); }
    char *Tail() const { return ctx_->output_buffer + length_; }
    // Takes up n bytes (at most Room()) written at Tail(), as Put takes up what it copies.
    void Took(size_t n) {
        char *buffer = ctx_->output_buffer;
        length_ += n;
        buffer[length_] = '\0';
        ctx_->write_cursor = buffer + length_;
    }
    // Takes up text that other helpers wrote at the write cursor.
    void Sync();
    size_t Length() const { return length_; }

private:
    WORD FlushNow();
    WORD PutInPieces(const char *text, size_t n);
    // The text length up to which pieces can be appended without a flush or a cut: the
    // flush point's byte and the buffer's end, or the reserve (0 without a buffer). It
    // changes only with a flush, so it is measured again wherever length_ is.
    size_t Bound() const {
        if (!ctx_->output_buffer || ctx_->buffer_size < 2) return 0;
        if (!ctx_->event_block_size) return ReserveLimit(ctx_);
        return std::min<size_t>(ctx_->buffer_size - 1, Kept(ctx_) + FlushPoint(ctx_) + 1);
    }
    void Measure();

    xml_properties *ctx_;
    size_t length_ = 0;     // text in the output buffer
    size_t bound_ = 0;      // Bound() as the last flush left it
};

}  // namespace stream

#endif
