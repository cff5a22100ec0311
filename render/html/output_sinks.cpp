// Sinks of the output flush: the zip entry, the caller's file, the temporary MIME part file
// and the ActOnText event, and the end of the part file when the render attaches it.
//
// The part file is created exclusively (never through a name another process prepared) in
// a private folder of its own under the session's temporary directory; the folder goes
// with the file. Every write is checked: a short write, a zip error or a failing event is
// a failed delivery, never a delivered body.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/html/flush_stages.h"
#include "render/html/output_flush.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/output_files/path_calls.h"
#include "toolkit/session/pool.h"
#include "zvp/charset.h"
#include "zvp/object.h"
#include "zvp/status.h"
#include "zvp/time.h"

RenderOutputHooks gRenderOutputHooks = {nullptr, nullptr, nullptr};

namespace flush {
namespace {

constexpr WORD kFailed = 257;
constexpr WORD kNoRoom = 263;
constexpr const char *kTag = "htmlsink";
constexpr int kPartFileTries = 100;
constexpr WORD kAttachHostStream = 0x0900;  // no compression, stream host type
// LMBCS bytes converted to the native set at a time: one LMBCS byte gives at most three.
constexpr size_t kNativeSlice = 20000;
constexpr size_t kEventBlock = 65406;

ZADLsiSession *SessionOf(const xml_properties *ctx) { return ctx->session ? ctx->session : gSession_; }

// Line ends for a file: each CR LF becomes LF, character by character so that a CR byte
// inside a multi-byte character stays. With `state` (text without an encoding) a CR alone
// is a LF too, and a CR that ends one piece and a LF that begins the next are one line end:
// *state says the last piece ended in such a CR. Returns the new length.
size_t CollapseLineEnds(BYTE *text, size_t length, const TextCharacters &chars, BYTE *state = nullptr) {
    size_t read = state && *state && length > 0 && text[0] == '\n' ? 1 : 0;
    if (state && length > 0) *state = 0;
    BYTE *cr = static_cast<BYTE *>(std::memchr(text, '\r', length));
    if (!cr && read == 0) return length;
    size_t write = 0;
    while (read < length) {
        const BYTE b = text[read];
        if (chars.Single(b)) {
            if (b != '\r') {
                text[write++] = b;
            } else if (read + 1 < length && text[read + 1] == '\n') {
                // the LF that follows is the line end
            } else if (state) {
                text[write++] = '\n';
                if (read + 1 == length) *state = 1;
            } else {
                text[write++] = b;
            }
            ++read;
            continue;
        }
        size_t n = chars.Length(text + read, length - read);
        std::memmove(text + write, text + read, n);
        write += n;
        read += n;
    }
    std::memset(text + write, 0, length - write);
    return write;
}

WORD WriteFile(FILE *file, const BYTE *text, size_t length) {
    if (length == 0) return 0;
    return std::fwrite(text, 1, length, file) == length ? 0 : kFailed;
}

WORD WriteZip(xml_properties *ctx, const BYTE *text, size_t length) {
    if (length == 0) return 0;
    int result = TavixAddToZipFile(ctx->zip_archive, ctx->zip_entry_name, text, static_cast<DWORD>(length),
                                   ctx->zip_entry_start ? 1 : 0, 0, 0);
    ctx->zip_entry_start = 0;
    return result == 0 ? 0 : kFailed;
}

WORD RaiseEvent(xml_properties *ctx, const BYTE *text, size_t length) {
    for (size_t at = 0; at < length;) {
        const WORD n = static_cast<WORD>(std::min(length - at, kEventBlock));
        const char *block = reinterpret_cast<const char *>(text + at);
        STATUS status;
        if (ctx->collection)
            status = gRenderOutputHooks.collection_act_on_text
                         ? gRenderOutputHooks.collection_act_on_text(ctx->collection, block, n)
                         : kFailed;
        else
            status = gRenderOutputHooks.chunk_act_on_text
                         ? gRenderOutputHooks.chunk_act_on_text(ctx->chunk, block, n)
                         : kFailed;
        if (status) return kFailed;
        at += n;
    }
    return 0;
}

// Wrapped LMBCS text for a file or zip entry goes out in the native character set, in
// slices cut between characters; each slice is shaped and written by `write`.
template <class Write>
WORD InNativeSet(xml_properties *ctx, const BYTE *text, size_t length, Write write) {
    ZADLsiSession *session = SessionOf(ctx);
    auto *native = TavixAllocatePtr(session, __LINE__, kTag, ZV_SEGMENT_SIZE, 0);
    if (!native) return kNoRoom;
    const TextCharacters lmbcs = LmbcsCharacters();
    WORD status = 0;
    for (size_t at = 0; at < length && !status;) {
        size_t n = lmbcs.WholePrefix(text + at, length - at, kNativeSlice);
        if (n == 0) n = lmbcs.Length(text + at, length - at);
        WORD converted = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, reinterpret_cast<const char *>(text + at),
                                     static_cast<WORD>(n), reinterpret_cast<char *>(native), ZV_SEGMENT_SIZE - 1);
        status = write(native, static_cast<size_t>(converted));
        at += n;
    }
    TavixDeallocatePtr(session, native);
    return status;
}

}  // namespace

bool ShapeLineEnds(const TextCharacters &chars, bool &afterCr, const BYTE *in, size_t length, Area out,
                   size_t *produced, bool *changed) {
    *produced = 0;
    const bool lfOwed = afterCr && length > 0 && in[0] == '\n';
    *changed = lfOwed || std::memchr(in, '\r', length) != nullptr;
    if (length > 0) afterCr = false;
    if (!*changed) return true;
    size_t used = 0;
    auto put = [&](const char *text, size_t n) {
        if (used + n >= out.room) return false;
        std::memcpy(out.data + used, text, n);
        used += n;
        return true;
    };
    for (size_t at = lfOwed ? 1 : 0; at < length;) {
        const BYTE b = in[at];
        if (!chars.Single(b)) {
            const size_t n = chars.Length(in + at, length - at);
            if (!put(reinterpret_cast<const char *>(in + at), n)) return false;
            at += n;
            continue;
        }
        if (b != '\r') {
            if (!put(reinterpret_cast<const char *>(&b), 1)) return false;
            ++at;
            continue;
        }
        // A CR is one line end with the LF that follows it, or alone.
        if (!put("\r\n", 2)) return false;
        if (at + 1 < length && in[at + 1] == '\n') ++at;
        else if (at + 1 == length) afterCr = true;
        ++at;
    }
    out.data[used] = 0;
    *produced = used;
    return true;
}

void CreatePartFileIfDue(xml_properties *ctx, bool final) {
    if (!ctx->mime_mode || ctx->part_file || final || ctx->output_file ||
        (ctx->element_flags & XELEMENT_RENDER_BEGIN))
        return;
    char folder[XP_PART_NAME_SIZE];
    if (std::snprintf(folder, sizeof folder, "%szvpart_XXXXXX", temp_directory) >= static_cast<int>(sizeof folder))
        return;
    if (!zvfiles::MakePrivateFolder(folder)) return;  // private: mode 0700
    for (int attempt = 0; attempt < kPartFileTries; ++attempt) {
        TIMEDATE now;
        OSCurrentTIMEDATE(&now);
        char name[XP_PART_NAME_SIZE], path[XP_PART_NAME_SIZE];
        std::snprintf(name, sizeof name, "$MIME_PART_%08d%08d_%ld", static_cast<int>(ctx->mime_part_number),
                      attempt + ctx->part_file_counter, static_cast<long>(TimeExtractTicks(&now) % 10000));
        if (std::snprintf(path, sizeof path, "%s/%s", folder, name) >= static_cast<int>(sizeof path)) break;
        int fd = zvfiles::CreateNewFile(path, 0600);
        if (fd < 0) continue;
        FILE *file = fdopen(fd, "w");
        if (!file) {
            close(fd);
            zvfiles::RemoveName(path);
            continue;
        }
        ctx->part_file = file;
        ++ctx->part_file_counter;
        std::strcpy(ctx->part_file_name, name);
        std::strcpy(ctx->part_file_path, path);
        std::strcpy(ctx->part_file_dir, folder);
        return;
    }
    zvfiles::RemoveName(folder);
}

Sink ChooseSink(const xml_properties *ctx, bool final) {
    if (ctx->zip_archive && ctx->zip_entry_name) return Sink::Zip;
    if (ctx->output_file) return Sink::CallerFile;
    if (ctx->part_file) return Sink::PartFile;
    if ((ctx->generation_flags & XGEN_OUTPUT_TO_EVENT) && (!final || (ctx->content_flags & XCONTENT_ALL_TO_EVENT)))
        return Sink::Event;
    return Sink::Buffer;
}

WORD Deliver(xml_properties *ctx, const DeliverOptions &o, BYTE *text, size_t length) {
    if (length == 0) return 0;
    const bool native = o.wrapped && !o.translated;
    // Text without an encoding goes into a file with a LF for every line end, a CR alone
    // too (readers take a bare CR each their own way); the render's one flag carries a CR
    // that ends a block over to the LF that may begin the next.
    BYTE *crState = o.unencoded ? &ctx->qp_after_cr : nullptr;
    switch (o.sink) {
        case Sink::Zip:
            if (native)
                return InNativeSet(ctx, text, length, [&](BYTE *data, size_t n) { return WriteZip(ctx, data, n); });
            return WriteZip(ctx, text, length);
        case Sink::CallerFile: {
            const TextCharacters utf8{TextCharset::Utf8, nullptr};  // the native set
            if (native)
                return InNativeSet(ctx, text, length, [&](BYTE *data, size_t n) {
                    return WriteFile(ctx->output_file, data, CollapseLineEnds(data, n, utf8, crState));
                });
            if (o.wrapped || !o.quoted_printable) length = CollapseLineEnds(text, length, o.chars, crState);
            return WriteFile(ctx->output_file, text, length);
        }
        case Sink::PartFile:
            return WriteFile(ctx->part_file, text, CollapseLineEnds(text, length, o.chars, crState));
        case Sink::Event:
            return RaiseEvent(ctx, text, length);
        case Sink::Buffer:
            return 0;
    }
    return 0;
}

}  // namespace flush

STATUS FinishXMLPartFile(xml_properties *ctx, NOTEHANDLE note, char *nameOut, size_t nameSize) {
    auto noName = [&] {
        if (nameOut) std::memset(nameOut, 0, std::min<size_t>(nameSize, 8));
    };
    if (!ctx || !ctx->part_file) {
        noName();
        return 0;
    }
    STATUS status = ctx->output_failure;
    if (std::fflush(ctx->part_file) != 0 || std::ferror(ctx->part_file)) status = status ? status : flush::kFailed;
    if (std::fclose(ctx->part_file) != 0) status = status ? status : flush::kFailed;
    ctx->part_file = nullptr;
    if (!status) {
        status = NSFNoteAttachFile(note, "$FILE", 5, ctx->part_file_path, ctx->part_file_name, flush::kAttachHostStream);
        if (status) {
            char message[1024];
            OSLoadString(NULLHANDLE, static_cast<STATUS>(status & ERR_MASK), message, sizeof message);
            TavixPostMessage(message);
        }
    }
    // Attached, the note holds its own copy; not attached, an incomplete body is not left
    // behind in the temporary directory.
    zvfiles::RemoveName(ctx->part_file_path);
    if (ctx->part_file_dir[0]) zvfiles::RemoveName(ctx->part_file_dir);
    ctx->part_file_path[0] = ctx->part_file_dir[0] = '\0';
    if (status) {
        ctx->part_file_name[0] = '\0';
        noName();
        return status;
    }
    ZADLsiSession *session = flush::SessionOf(ctx);
    const size_t nameLength = std::strlen(ctx->part_file_name);
    if (session && session->CachedStuffExists("ActOnText"))
        session->CopyToCachedStuff(static_cast<DWORD>(nameLength), "ActOnText", ctx->part_file_name, 1);
    if (nameOut && nameSize) {
        const size_t n = std::min(nameLength, nameSize - 1);
        std::memcpy(nameOut, ctx->part_file_name, n);
        nameOut[n] = '\0';
    }
    return 0;
}
