// The output flush: runs translation, encoding and wrapping over the text the renderers
// wrote since the last flush and hands the result to its sink.
//
// The stages work from the output buffer into the session's two flush work areas (the
// one-segment buffer and the HTML spill area), never in place, so a stage that runs out of
// room has changed nothing. For a sink outside the buffer a block too large for one pass is
// cut between characters and sent in pieces; the encoding state (an owed opening quote,
// held-back base64 bytes, the CSV value's length) moves on only with a piece that went
// through. Text that stays in the buffer must go through in one pass and fit the buffer
// again; otherwise the flush returns 263 and the raw text stays where it was.
#include "render/html/output_flush.h"

#include <algorithm>
#include <cstring>

#include "toolkit/session/byte_scan.h"
#include "render/html/flush_stages.h"
#include "toolkit/encode/base64.h"
#include "zvp/charset.h"

namespace {

constexpr WORD kNoRoom = 263;

enum Steps : unsigned {
    kTranslate = 1,
    kEncode = 2,
    kOutput = 4,
};

// The target character set of one flush: the render's own when it keeps one loaded, else
// loaded for this flush and unloaded at its end.
class TargetSet {
public:
    explicit TargetSet(xml_properties *ctx) : ctx_(ctx) {
        if (!(ctx->generation_flags & XGEN_TRANSLATION)) return;
        info_ = ctx->output_charset;
        if (!info_ && NLS_load_charset(ctx->charset_id, &loaded_) == NLS_SUCCESS) info_ = loaded_;
    }
    ~TargetSet() {
        if (loaded_) NLS_unload_charset(loaded_);
    }
    TargetSet(const TargetSet &) = delete;
    TargetSet &operator=(const TargetSet &) = delete;
    NLS_PINFO info() const { return info_; }
    // Whether plain ASCII text comes out of the translation as it went in. The answer
    // depends on the set alone, so it is asked once per render and kept in the block with
    // the set's id; every flush of the render after the first reads it there.
    bool KeepsAscii() {
        if (!info_) return false;
        if (ctx_->keeps_ascii == 0 || ctx_->keeps_ascii_charset != ctx_->charset_id) {
            ctx_->keeps_ascii = flush::KeepsAscii(info_) ? 1 : 2;
            ctx_->keeps_ascii_charset = ctx_->charset_id;
        }
        return ctx_->keeps_ascii == 1;
    }

private:
    xml_properties *ctx_;
    NLS_PINFO info_ = nullptr;
    NLS_PINFO loaded_ = nullptr;
};

// One run of the flush over the pending text.
class FlushRun {
public:
    FlushRun(xml_properties *ctx, ZADLsiSession *session, unsigned steps, bool final)
        : ctx_(ctx), session_(session), steps_(steps), final_(final), target_(ctx),
          translated_chars_(OutputCharacters(ctx, target_.info())) {
        work_[0] = {session->priv->one_seg_buffer, ZV_SEGMENT_SIZE};
        work_[1] = {session->priv->html_spill, ZV_SEGMENT_SIZE};
        // Raw text is LMBCS unless an earlier in-place step already translated it.
        raw_chars_ = Translating() ? LmbcsCharacters() : translated_chars_;
    }

    WORD Run();

private:
    bool Translating() const { return (steps_ & kTranslate) && (ctx_->generation_flags & XGEN_TRANSLATION); }
    bool Encoding() const { return (steps_ & kEncode) && (ctx_->encoding_flags & XENC_ENCODING_STEP); }
    bool Output() const { return steps_ & kOutput; }
    // A MIME part without an encoding on its way to a note or to the event ends its lines
    // in CR LF, where the text has a CR alone too (readers take a bare CR each their own
    // way). A file's delivery does the same with LF.
    bool ShapesLineEnds() const {
        if (!Output() || (ctx_->encoding_flags & XENC_ENCODING_STEP)) return false;
        return ctx_->mime_mode && (sink_ == flush::Sink::Event || sink_ == flush::Sink::Buffer);
    }
    // Base64 of a MIME part goes straight into the part file or the caller's file, when
    // one is open as the flush begins.
    bool Base64StraightToFile() const {
        return (ctx_->encoding_flags & XENC_BASE64) && ctx_->mime_mode && (ctx_->part_file || ctx_->output_file);
    }

    // Text that the translation would copy as it is into the work area (it fits there) goes
    // on from where it lies; the later stages read it there and write into a work area.
    bool TranslatesUnchanged(const BYTE *in, size_t length) {
        if (length > std::min<size_t>(work_[0].room - 1, 0xFFFF)) return false;
        return target_.KeepsAscii() && bytescan::PlainAscii(in, length);
    }
    WORD Stages(flush::EncodeState &state, const BYTE *in, size_t length, bool lastPiece, BYTE **text,
                size_t *produced);
    WORD KeepInBuffer(BYTE *raw, size_t rawLength);
    WORD SendInPieces(BYTE *raw, size_t rawLength);
    flush::DeliverOptions Delivery() const;
    void Clear(size_t used);
    WORD Fail(WORD status, size_t used);

    xml_properties *ctx_;
    ZADLsiSession *session_;
    unsigned steps_;
    bool final_;
    TargetSet target_;
    TextCharacters translated_chars_;
    TextCharacters raw_chars_;
    flush::Area work_[2];
    flush::Sink sink_ = flush::Sink::Buffer;
    size_t kept_ = 0;
    FILE *base64_file_ = nullptr;  // the file base64 goes straight into, or NULL
};

// The work area not holding `busy`.
flush::Area Other(const flush::Area (&work)[2], const BYTE *busy) { return busy == work[0].data ? work[1] : work[0]; }

WORD FlushRun::Stages(flush::EncodeState &state, const BYTE *in, size_t length, bool lastPiece, BYTE **text,
                      size_t *produced) {
    const BYTE *current = in;
    size_t n = length;
    auto step = [&](flush::Area out, auto &&run) {
        size_t made = 0;
        if (!run(out, &made)) return false;
        current = out.data;
        n = made;
        return true;
    };
    if (Translating() && !TranslatesUnchanged(current, n) && !step(work_[0], [&](flush::Area out, size_t *made) {
            return flush::Translate(current, n, target_.info(), out, made);
        }))
        return kNoRoom;
    const TextCharacters &chars = translated_chars_;
    if (Encoding() && base64_file_) {
        // Written whole into the file: nothing is left to wrap or deliver.
        *text = const_cast<BYTE *>(current);
        *produced = 0;
        return flush::EncodeBase64ToFile(session_, state, current, n, final_ && lastPiece, base64_file_);
    }
    if (Encoding()) {
        const flush::EncodeOptions options = flush::MakeEncodeOptions(ctx_, chars);
        if (!step(Other(work_, current), [&](flush::Area out, size_t *made) {
                return flush::Encode(session_, options, state, current, n, final_ && lastPiece, out, made);
            }))
            return kNoRoom;
    }
    if (Output() && final_ && lastPiece) {
        // A CSV value of a collection export and a formula value end with their closing
        // quote; iCalendar text loses trailing NULs.
        const DWORD bits = ctx_->encoding_flags;
        const bool quote = (((bits & XENC_CSV) && ctx_->collection) || (bits & XENC_FORMULA)) &&
                           !(state.single_value && n == 0);
        if (quote) {
            flush::Area out = Other(work_, current);
            if (n + 2 > out.room) return kNoRoom;
            std::memmove(out.data, current, n);
            out.data[n++] = '"';
            out.data[n] = 0;
            current = out.data;
        } else if (bits & XENC_ICS) {
            while (n > 0 && current[n - 1] == 0) --n;
        }
    }
    if (Output() && ctx_->max_line_length) {
        const flush::WrapOptions options = flush::MakeWrapOptions(ctx_, chars);
        if (!step(Other(work_, current), [&](flush::Area out, size_t *made) {
                return flush::Wrap(options, current, n, out, made);
            }))
            return kNoRoom;
    }
    if (ShapesLineEnds()) {
        flush::Area out = Other(work_, current);
        size_t made = 0;
        bool changed = false;
        if (!flush::ShapeLineEnds(chars, state.line_after_cr, current, n, out, &made, &changed))
            return kNoRoom;
        if (changed) {
            current = out.data;
            n = made;
        }
    }
    *text = const_cast<BYTE *>(current);
    *produced = n;
    return 0;
}

flush::DeliverOptions FlushRun::Delivery() const {
    flush::DeliverOptions o{};
    o.sink = sink_;
    o.wrapped = ctx_->max_line_length != 0;
    o.translated = (ctx_->generation_flags & XGEN_TRANSLATION) != 0;
    o.quoted_printable = ctx_->encoding_flags & XENC_QUOTED_PRINTABLE;
    o.unencoded = !(ctx_->encoding_flags & XENC_ENCODING_STEP);
    o.chars = translated_chars_;
    return o;
}

// Empties the buffer: everything the flush took has gone to its sink. The render's own
// buffer needs only the NUL of an empty text; a caller's buffer is left zero-filled, as
// the caller handed it over.
void FlushRun::Clear(size_t used) {
    if (ctx_->own_output_buffer)
        ctx_->output_buffer[0] = '\0';
    else
        std::memset(ctx_->output_buffer, 0, std::min<size_t>(used + 1, ctx_->buffer_size));
    ctx_->output_kept = 0;
    ctx_->output_byte_count = 0;
    ctx_->write_cursor = ctx_->output_buffer;
}

WORD FlushRun::Fail(WORD status, size_t used) {
    if (status != kNoRoom && !ctx_->output_failure) ctx_->output_failure = status;
    Clear(used);
    return status;
}

WORD FlushRun::KeepInBuffer(BYTE *raw, size_t rawLength) {
    flush::EncodeState state = flush::LoadEncodeState(ctx_);
    BYTE *text = nullptr;
    size_t length = 0;
    if (WORD status = Stages(state, raw, rawLength, true, &text, &length)) return status;
    const size_t capacity = ctx_->buffer_size - 1;
    if (length > capacity - kept_) return kNoRoom;
    if (text != raw) std::memmove(raw, text, length);
    if (rawLength > length) std::memset(raw + length, 0, rawLength - length);
    raw[length] = 0;
    flush::StoreEncodeState(ctx_, state);
    const size_t end = kept_ + length;
    if (Output()) ctx_->output_kept = static_cast<DWORD>(end);
    ctx_->output_byte_count = static_cast<DWORD>(end);
    ctx_->write_cursor = ctx_->output_buffer + end;
    return 0;
}

WORD FlushRun::SendInPieces(BYTE *raw, size_t rawLength) {
    const flush::DeliverOptions delivery = Delivery();
    const size_t used = kept_ + rawLength;
    if (kept_) {
        // Text kept by earlier flushes is already shaped; it goes ahead of the new text.
        if (WORD status = flush::Deliver(ctx_, delivery, reinterpret_cast<BYTE *>(ctx_->output_buffer), kept_))
            return Fail(status, used);
    }
    size_t at = 0;
    do {
        size_t n = rawLength - at;
        flush::EncodeState state;
        BYTE *text = nullptr;
        size_t length = 0;
        WORD status;
        for (;;) {
            state = flush::LoadEncodeState(ctx_);
            status = Stages(state, raw + at, n, at + n == rawLength, &text, &length);
            if (status != kNoRoom) break;
            size_t half = raw_chars_.WholePrefix(raw + at, rawLength - at, n / 2);
            if (half == 0) return Fail(kNoRoom, used);
            n = half;
        }
        if (status) return Fail(status, used);
        flush::StoreEncodeState(ctx_, state);
        if ((status = flush::Deliver(ctx_, delivery, text, length))) return Fail(status, used);
        at += n;
    } while (at < rawLength);
    Clear(used);
    return 0;
}

WORD FlushRun::Run() {
    const size_t capacity = ctx_->buffer_size - 1;
    kept_ = std::min<size_t>(ctx_->output_kept, capacity);
    BYTE *raw = reinterpret_cast<BYTE *>(ctx_->output_buffer) + kept_;
    const size_t rawLength = strnlen(reinterpret_cast<const char *>(raw), capacity - kept_);

    if (Output() && ctx_->output_failure) return Fail(ctx_->output_failure, kept_ + rawLength);
    if (Base64StraightToFile()) {
        if (!Encoding() && Output()) {
            // The encoding step already wrote this block into the file.
            Clear(kept_ + rawLength);
            return 0;
        }
        base64_file_ = ctx_->part_file ? ctx_->part_file : ctx_->output_file;
    }
    if (!Output()) return KeepInBuffer(raw, rawLength);

    flush::CreatePartFileIfDue(ctx_, final_);
    sink_ = flush::ChooseSink(ctx_, final_);
    if (sink_ == flush::Sink::Buffer) return KeepInBuffer(raw, rawLength);
    return SendInPieces(raw, rawLength);
}

WORD RunFlush(xml_properties *ctx, unsigned steps, bool final) {
    if (!ctx || !ctx->output_buffer || ctx->buffer_size < 2) return 0;
    ZADLsiSession *session = ctx->session ? ctx->session : gSession_;
    if (!session || !session->priv) return kNoRoom;
    return FlushRun(ctx, session, steps, final).Run();
}

// The Base64 encoders of images hand their staged text to the render through these.
DWORD RenderOutputSize(xml_properties *ctx) { return ctx ? ctx->event_block_size : 0; }
STATUS RenderOutputFlush(xml_properties *ctx, const char *text, DWORD length) {
    return AppendAndFlushXMLOutput(ctx, text, length);
}

const bool kBase64HooksWired = [] {
    gBase64RenderHooks.output_size = &RenderOutputSize;
    gBase64RenderHooks.flush = &RenderOutputFlush;
    return true;
}();

}  // namespace

WORD FlushXMLOutput(xml_properties *ctx, int final) {
    return RunFlush(ctx, kTranslate | kEncode | kOutput, final != 0);
}

WORD ProcessHTMLTranslation(xml_properties *ctx, int) { return RunFlush(ctx, kTranslate, false); }

WORD ProcessHTMLEncoding(xml_properties *ctx, int) { return RunFlush(ctx, kEncode, false); }

WORD ProcessHTMLOutput(xml_properties *ctx, int mode) { return RunFlush(ctx, kOutput, mode != 0); }

WORD AppendAndFlushXMLOutput(xml_properties *ctx, const char *text, DWORD length) {
    if (!ctx || !ctx->output_buffer || ctx->buffer_size < 2) return 0;
    const size_t capacity = ctx->buffer_size - 1;
    const TextCharacters lmbcs = LmbcsCharacters();
    auto textEnd = [&] {
        const size_t kept = std::min<size_t>(ctx->output_kept, capacity);
        return kept + strnlen(ctx->output_buffer + kept, capacity - kept);
    };
    while (length > 0) {
        const size_t used = textEnd();
        const size_t n = lmbcs.WholePrefix(reinterpret_cast<const BYTE *>(text), length, capacity - used);
        if (n == 0) {
            if (WORD status = FlushXMLOutput(ctx, 0)) return status;
            if (textEnd() == used) return kNoRoom;  // the buffer keeps its text: no room left
            continue;
        }
        std::memcpy(ctx->output_buffer + used, text, n);
        ctx->output_buffer[used + n] = '\0';
        ctx->write_cursor = ctx->output_buffer + used + n;
        text += n;
        length -= static_cast<DWORD>(n);
        if (length > 0)
            if (WORD status = FlushXMLOutput(ctx, 0)) return status;
    }
    return FlushXMLOutput(ctx, 0);
}
