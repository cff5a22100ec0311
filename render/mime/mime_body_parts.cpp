// The parts that carry the message's text: the first part of a journal envelope (the
// journal header), the text/plain alternative, the text/html part rendered by
// the HTML renderer (or, in a journal envelope, the wrapped message) and, for
// appointments, the text/calendar part.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "render/html/stream.h"
#include "render/mime/growing_text.h"
#include "render/mime/mime_codecs.h"
#include "render/mime/mime_conversion.h"
#include "render/mime/mime_related_parts.h"
#include "render/mime/mime_text.h"
#include "toolkit/api/item_export.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/segment_cache.h"
#include "toolkit/session/session.h"
#include "zvp/addin.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

constexpr char kJournalHeaderCache[] = "JournalHeader";
constexpr char kActOnTextCache[] = "ActOnText";
constexpr size_t kSpillNameSize = 64;

enum PartKind : WORD { kPlainAlternative = 1, kHtmlPart = 2, kJournalText = 3 };

void Debug(const char *format, const char *text, int line) {
    if (debug_level > 2) AddInLogMessageText(format, 0, text, line);
}

// Room the renderer gets in the caller buffer: what the buffer has left behind the text,
// the CR LF CR LF that follow it and the NUL, at most MIME_RENDER_CAPACITY.
DWORD BufferRoom(const mime_conversion *c) {
    const DWORD reserve = 5;
    if (!c->out_buffer || c->out_capacity < c->out_used + reserve) return 0;
    const DWORD room = c->out_capacity - c->out_used - reserve;
    return room < MIME_RENDER_CAPACITY ? room : MIME_RENDER_CAPACITY;
}

// One render of a chunk for the conversion, at `output` (room bytes) or into the file
// target, its events to `handler`. The bytes written come back; spill receives the name of
// an attachment that holds the output when it did not fit.
DWORD Render(mime_conversion *c, TavixRTChunk *chunk, const char *format, const char *properties, WORD length,
             char *output, DWORD room, WORD kind, char *spill, ORIGINATORID *originator, ActOnTextProc handler) {
    const mime_call *call = c->call;
    const chunk_render_call render{.mode = 1,
                                   .format = format,
                                   .properties = properties,
                                   .properties_length = length,
                                   .output = output,
                                   .room = &room,
                                   .part_kind = kind,
                                   .spill_name = spill,
                                   .file = c->out_file,
                                   .path = c->output_path,
                                   .collection = call->collection,
                                   .act_on_text = handler,
                                   .query_link_data = call->query_link_data,
                                   .link_icon_flags = c->link_icon_flags,
                                   .collapse_icon = &c->collapse_icon,
                                   .originator = originator,
                                   .db_slot = call->db_slot};
    spill[0] = '\0';
    if (output && room) output[0] = '\0';
    // A render the system failed leaves a part without what it left out: the conversion
    // fails.
    if (const STATUS status = RenderChunkForExport(chunk, &render)) {
        if (RenderSystemFailure(status)) MimeRecordStatus(c, static_cast<WORD>(status));
        return 0;
    }
    return output ? room : 0;
}

// The opening of a body part in the file and caller-buffer targets: the delimiter and the
// part's headers. Returns the length of the opening.
size_t OpenTextPart(mime_conversion *c, const char *boundary, const char *headers) {
    const char *le = c->line_end;
    const std::string delimiter = std::string(le) + "--" + boundary + le;
    const std::string head = std::string(headers ? headers : "") + le + le;
    MimeWrite(c, delimiter);
    MimeWrite(c, head);
    return delimiter.size() + head.size();
}

// The delimiter before an in-place body part of the alternative level (or of a journal
// envelope's attached message).
void InPlaceDelimiter(mime_conversion *c, mime_part_builder &part) {
    if (c->need_alternative)
        part.Boundary("\r\n\r\n--%s\r\n", c->alternative_boundary);
    else if (c->envelope_mode && c->attached_file_name[0])
        part.Boundary("\r\n\r\n--%s\r\n", c->mixed_boundary);
}

// The text of a session cache into the caller buffer.
void WriteCache(mime_conversion *c, const char *name) {
    std::string text(c->session->LengthOfCachedStuff(name), '\0');
    text.resize(c->session->CopyFromCachedStuff(static_cast<DWORD>(text.size()), name, text.data()));
    MimeWrite(c, text);
}

// ---- Journal envelope: the journal header part ----

void WriteJournalHeaderPart(mime_conversion *c) {
    if (!c->envelope_mode || !c->alt_part_header || !*c->alt_part_header) return;
    const char *le = c->line_end;
    if (MimeFileTarget(c)) {
        MimeWriteFormat(c, "%s--%s%s", le, c->mixed_boundary, le);
        MimeWriteFormat(c, "%s%s%s", c->alt_part_header, le, le);
        if (c->out_file) {
            std::fflush(c->out_file);
            ExportFromCache(c->session, c->item->Handle, c->out_file, kJournalHeaderCache);
        }
        MimeWrite(c, le);
    } else if (c->target == MIME_TARGET_BUFFER) {
        MimeWriteFormat(c, "%s--%s%s", le, c->mixed_boundary, le);
        MimeWriteFormat(c, "%s%s%s", c->alt_part_header, le, le);
        WriteCache(c, kJournalHeaderCache);
        MimeWrite(c, le);
        MimeHandlerFlush(c);
    } else if (c->target == MIME_TARGET_IN_PLACE && !c->status) {
        mime_part_builder part(c, MIME_PART_BODY);
        part.Boundary("--%s\r\n", c->mixed_boundary);
        part.Headers("%s\r\n", c->alt_part_header);
        if (c->header_file_name[0]) {
            part.BodyInAttachment(c->header_file_name);
        } else {
            // The journal header text from its cache, as much as the part holds.
            part.Body("\r\n");
            part.BodyWritten(c->session->CopyFromCachedStuff(part.BodyRoom(), kJournalHeaderCache, part.BodyCursor()));
        }
        part.Append();
    }
}

// ---- Line length ----
// A text part whose lines would pass what a message may carry goes out quoted-printable,
// whatever the target: its body is encoded as it leaves the render (soft line breaks keep
// long words whole once decoded) and its headers say so. Parts whose lines fit are written
// as the renderer made them.

// True when the part's headers name a text type with no encoding of their own that keeps
// lines short.
bool LineLimitApplies(const char *headers) {
    if (!headers) return false;
    const std::string_view text(headers);
    if (!ContainsNoCase(HeaderFieldValue(text, "Content-type"), "text/")) return false;
    const std::string_view value = HeaderFieldValue(text, "Content-Transfer-Encoding");
    return !ContainsNoCase(value, "quoted-printable") && !ContainsNoCase(value, "base64");
}

bool LinesTooLong(std::string_view body) { return AnyLineLonger(body, MIME_LINE_MAX); }

// The same for `first` followed by `second`, the line that runs from one into the other
// included.
bool LinesTooLong(std::string_view first, std::string_view second) {
    const size_t lf = first.rfind('\n');
    const size_t tail = lf == std::string_view::npos ? first.size() : first.size() - lf - 1;
    const size_t head = std::min(second.find('\n'), second.size());
    return LinesTooLong(first) || LinesTooLong(second) || tail + head > MIME_LINE_MAX;
}

// The part's headers with "Content-Transfer-Encoding: quoted-printable" in place of the
// encoding they name, or added after them with their own line end (le when they have
// none).
std::string WithQuotedPrintable(const char *headers, const char *le) {
    std::string text = headers ? headers : "";
    if (const size_t lf = text.find('\n'); lf != std::string::npos) le = lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t at = FindNoCase(text, "Content-Transfer-Encoding:");
    if (at == std::string::npos) return text + le + "Content-Transfer-Encoding: quoted-printable";
    const size_t end = NextLineBreak(text, at);
    return text.substr(0, at) + "Content-Transfer-Encoding: quoted-printable" +
           (end == std::string::npos ? "" : text.substr(end));
}

// Attaches text to the note under name (stream, not compressed). 0 or the failing status.
STATUS AttachText(mime_conversion *c, const char *name, std::string_view text) {
    spill_file file(name);
    if (!file.file()) return ERR_NOEXIST;
    if (std::fwrite(text.data(), 1, text.size(), file.file()) != text.size()) return 257;
    return file.Attach(c->item->Handle, name);
}

// A name for the attachment of an in-place text body that no longer fits its part once
// encoded: one the note does not hold yet.
std::string OwnSpillName(mime_conversion *c, WORD kind) {
    const size_t unidLength = std::strlen(c->unid_text);
    const char *unid = c->unid_text + (unidLength > 8 ? unidLength - 8 : 0);
    for (unsigned n = 1;; ++n) {
        char name[kSpillNameSize];
        std::snprintf(name, sizeof name, "$MIME_TEXT_%u_%s_%u", static_cast<unsigned>(kind), unid, n);
        if (!FileAttachmentExistsFromInternal(c->item->Handle, name, 0, 0)) return name;
    }
}

// The attachment a render put a text body in (LF lines), with a line end of the text
// (a CR alone, CR LF) made LF, and made quoted-printable when a line of it is too long, or
// in any case with `force`: it is replaced under the same name. *encoded tells whether it
// was encoded. 0, or the status of a failing replacement (an attachment that cannot be
// read is left as it is).
STATUS EncodeSpilledText(mime_conversion *c, const char *spill, bool force, bool *encoded) {
    *encoded = false;
    NOTEHANDLE note = c->item->Handle;
    BYTE *data = nullptr;
    DWORD size = 0;
    if (ExtractFileToBuffer(note, spill, &data, &size, 0)) return 0;
    const std::unique_ptr<BYTE[]> stored(data);
    const std::string_view held(reinterpret_cast<const char *>(data), size);
    const bool lfLines = LineEndsAre(held, "\n");
    const std::string own = lfLines ? std::string() : WithLineEnds(held, "\n");
    const std::string_view body = lfLines ? held : std::string_view(own);
    const bool encode = force || LinesTooLong(body);
    if (!encode && lfLines) return 0;
    const std::string text = encode ? EncodeQuotedPrintableBody(body, "\n") : std::string(body);
    std::string name = spill;
    RemoveAttachmentByInternal(note, name.data(), 0);
    *encoded = encode;
    return AttachText(c, spill, text);
}

// The failure of an in-place part's attachment, recorded.
void RecordFailure(mime_conversion *c, STATUS status) {
    c->status = static_cast<WORD>(status);
    MimeRecordStatus(c, c->status);
}

// In place, after the render of a text part: `rendered` is the body the render left in the
// part buffer, or `spill` names the attachment the render put it in. A line end of the
// text that is not the part's (a CR alone, a LF alone) is made CR LF, or LF in the
// attachment, and the body written again: in the part when it still fits with `tail`
// behind it, else in an attachment of its own. When a line of it is too long, the part's
// headers and body are written again: the body quoted-printable, in the part when it still
// fits with `tail` behind it, else in an attachment (the spilled one replaced). True when
// the body was written again: the caller then only appends the part.
bool InPlaceTextBody(mime_conversion *c, mime_part_builder &part, const char *headers, std::string_view rendered,
                     const char *spill, WORD kind, const char *tail) {
    if (!LineLimitApplies(headers)) return false;
    std::string encoded;
    bool spilled = false;
    STATUS status = 0;
    if (spill[0]) {
        status = EncodeSpilledText(c, spill, false, &spilled);
        if (!status && !spilled) return false;
    } else {
        const bool crlfLines = LineEndsAre(rendered, "\r\n");
        const std::string own = crlfLines ? std::string() : WithLineEnds(rendered, "\r\n");
        const std::string_view text = crlfLines ? rendered : std::string_view(own);
        if (!LinesTooLong(text)) {
            if (crlfLines) return false;
            if (text.size() + std::strlen(tail) < part.BodyRoom()) {
                part.BodyBytes(text);
                part.Body("%s", tail);
                return true;
            }
            const std::string name = OwnSpillName(c, kind);
            if (const STATUS attached = AttachText(c, name.c_str(), WithLineEnds(rendered, "\n")))
                RecordFailure(c, attached);
            else
                part.BodyInAttachment(name.c_str());
            return true;
        }
        encoded = EncodeQuotedPrintableBody(text, "\r\n");
    }
    part.RestartHeaders();
    part.Headers("%s\r\n\r\n", WithQuotedPrintable(headers, "\r\n").c_str());
    if (kind != kHtmlPart) part.Body("\r\n");  // the HTML begins with its first tag
    std::string name = spill;
    if (!status && !spilled) {
        if (encoded.size() + std::strlen(tail) < part.BodyRoom()) {
            part.BodyBytes(encoded);
            part.Body("%s", tail);
            return true;
        }
        name = OwnSpillName(c, kind);
        status = AttachText(c, name.c_str(), encoded);
    }
    if (status) {
        RecordFailure(c, status);
        return true;
    }
    part.BodyInAttachment(name.c_str());
    return true;
}

// ---- The text/plain alternative ----

// The item that gives the alternative its text: a temporary one bound to the AltMimeField=
// item when the note holds it (*other, for the caller to delete), else the converted item.
TavixRTItem *AlternativeSource(mime_conversion *c, TavixRTItem **other) {
    TavixRTItem *item = c->item;
    const char *name = item->item_name ? item->item_name : "";
    *other = nullptr;
    if (c->alt_field_name[0] && strcasecmp(c->alt_field_name, name) != 0 &&
        NSFItemIsPresent(item->Handle, c->alt_field_name, static_cast<WORD>(std::strlen(c->alt_field_name)))) {
        *other = new TavixRTItem(c->session);
        (*other)->ConnectBackendInternal(item, c->alt_field_name);
        return *other;
    }
    return item;
}

void WritePlainAlternativeInPlace(mime_conversion *c) {
    TavixRTItem *other = nullptr;
    TavixRTItem *source = AlternativeSource(c, &other);
    mime_part_builder part(c, MIME_PART_BODY);
    part.Boundary("\r\n--%s\r\n", c->alternative_boundary);
    part.Headers("%s\r\n\r\n", c->alt_part_header);
    part.Body("\r\n");
    Debug("About to GenerateHTMLToMime(%s) at %d", "Plain Text", __LINE__);
    char spill[kSpillNameSize];
    if (TavixRTChunk *chunk = EnsureDefaultChunk(source); chunk && source->IsConnected) {
        char *body = part.BodyCursor();
        const DWORD n = Render(c, chunk, "Plain Text", c->properties, c->properties_length, body, part.BodyRoom(),
                               kPlainAlternative, spill, c->call->originator, c->call->act_on_text);
        if (!InPlaceTextBody(c, part, c->alt_part_header, std::string_view(body ? body : "", body ? n : 0), spill,
                             kPlainAlternative, "")) {
            part.BodyWritten(n);
            if (spill[0]) part.BodyInAttachment(spill);
        }
    }
    part.Append();
    delete other;
}

// Whether the first property string has the renderer encode what it writes.
bool RenderEncodes(const mime_conversion *c) {
    char value[64] = "";
    if (!c->options.Extract_s("ContentTransferEncoding=", value, sizeof value - 1)) return false;
    return strcasecmp(value, "quoted-printable") == 0 || strcasecmp(value, "base64") == 0;
}

bool NamesQuotedPrintable(const char *headers) {
    return headers && ContainsNoCase(HeaderFieldValue(headers, "Content-Transfer-Encoding"), "quoted-printable");
}

STATUS RenderPlainTextToMemory(mime_conversion *c, GrowingText *out);

// The text/plain alternative of a message written to a file, ahead of its text/html part.
// The text is rendered into memory first, so that the body goes out as its headers say:
// encoded here when they name quoted-printable and the render wrote it as it reads, and
// quoted-printable under headers that say so when a line of it is too long for a message.
void WritePlainAlternativeToStream(mime_conversion *c) {
    GrowingText text;
    if (const STATUS status = RenderPlainTextToMemory(c, &text)) {
        MimeRecordStatus(c, static_cast<WORD>(status));
        return;
    }
    std::string_view body = text.View();
    std::string own;
    if (!LineEndsAre(body, c->line_end)) {
        own = WithLineEnds(body, c->line_end);
        body = own;
    }
    const char *headers = c->alt_part_header;
    if (!RenderEncodes(c) && (NamesQuotedPrintable(headers) || (LineLimitApplies(headers) && LinesTooLong(body)))) {
        OpenTextPart(c, c->alternative_boundary, WithQuotedPrintable(headers, c->header_line_end).c_str());
        MimeWrite(c, EncodeQuotedPrintableBody(body, c->line_end));
    } else {
        OpenTextPart(c, c->alternative_boundary, headers);
        MimeWrite(c, body);
    }
}

// The alternative is written where the message has its alternative level: in place, and
// in a file outside the journal envelope and the JSON form.
void WritePlainAlternative(mime_conversion *c) {
    if (c->envelope_mode || !c->alt_part_header || !*c->alt_part_header || c->status) return;
    if (c->target == MIME_TARGET_IN_PLACE)
        WritePlainAlternativeInPlace(c);
    else if (MimeFileTarget(c) && !c->json_mode && c->convert_first && c->need_alternative)
        WritePlainAlternativeToStream(c);
}

// ---- The text/html part ----

// The rendered HTML of the item itself; the render's events go to handler (the call's by
// default).
DWORD RenderHtml(mime_conversion *c, char *output, DWORD room, char *spill, ActOnTextProc handler = nullptr) {
    TavixRTItem *item = c->item;
    EnsureDefaultChunk(item);
    Debug("About to GenerateHTMLToMime(%s) at %d", c->call->format ? c->call->format : "", __LINE__);
    if (!DefaultChunkReady(item)) {
        Debug("Failed to GenerateHTMLToMime(%s) at %d", c->call->format ? c->call->format : "", __LINE__);
        spill[0] = '\0';
        return 0;
    }
    ORIGINATORID originator{};
    NSFNoteGetInfo(item->evaluation_note, _NOTE_OID, &originator);
    return Render(c, item->default_chunk, c->call->format, c->properties2, c->properties2_length, output, room,
                  kHtmlPart, spill, &originator, handler ? handler : c->call->act_on_text);
}

// The wrapped message of a journal envelope, rendered as plain text.
DWORD RenderJournalText(mime_conversion *c, char *output, DWORD room, char *spill) {
    TavixRTItem *item = c->item;
    spill[0] = '\0';
    if (!DefaultChunkReady(item)) return 0;
    Debug("About to GenerateHTMLToMime(%s) at %d", "Plain Text", __LINE__);
    return Render(c, item->default_chunk, "Plain Text", c->properties, c->properties_length, output, room,
                  kJournalText, spill, c->call->originator, c->call->act_on_text);
}

// A memory FILE's writes go straight onto the end of the text its cookie names, so that
// the render's output lands once in the text the caller encodes and writes (a memory
// stream would grow by doubling and zero-filling, and be copied out again). Fails (0) when
// the text cannot grow. Each block is looked over for lines too long for a message as it
// is appended, while it is still in the caches, rather than the whole text afterwards.
struct StringSink {
    GrowingText *target = nullptr;
    LongLineWatch lines{MIME_LINE_MAX};  // over the bytes appended to target
};

ssize_t AppendToString(void *cookie, const char *data, size_t size) {
    StringSink *sink = static_cast<StringSink *>(cookie);
    if (!sink->target->Append(data, size)) return 0;
    sink->lines.Add({data, size});
    return static_cast<ssize_t>(size);
}

// An unbuffered memory FILE onto sink's target: each write of the render (a flushed block
// of kilobytes) goes straight onto the string, instead of through a stdio buffer allocated
// for this stream alone. NULL when no stream could be had.
FILE *OpenStringStream(StringSink *sink) {
    FILE *stream = fopencookie(sink, "w", cookie_io_functions_t{nullptr, AppendToString, nullptr, nullptr});
    if (stream) std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

// The stream of a thread's outermost text/html render, kept open from one conversion to
// the next with the text it writes into (tHtmlText below), so that it is not allocated, set
// up and closed again with every mail. Between renders it names no string.
struct KeptStringStream {
    StringSink sink;
    FILE *stream = nullptr;
    ~KeptStringStream() {
        if (stream) std::fclose(stream);
    }
};
thread_local KeptStringStream tHtmlStream;

// The size of the text/html part last rendered on this thread: the next render reserves
// that much up front (mails of one run are alike), at most kHtmlReserveMax so that one
// huge mail does not make every later one ask for as much. Only a capacity: the bytes
// always come from the render.
constexpr size_t kHtmlReserveMax = size_t{1} << 20;
thread_local size_t gLastHtmlSize = 0;

// The text/html part rendered once into memory, through the thread's kept stream when
// `keptStream` (only one render at a time may use it) or else through a stream of its own;
// *tooLong tells whether a line of it is longer than a message may hold (LinesTooLong).
// False when no memory stream could be had.
bool RenderHtmlToMemory(mime_conversion *c, GrowingText *out, bool keptStream, bool *tooLong) {
    out->Clear();
    out->Reserve(std::min(gLastHtmlSize, kHtmlReserveMax));
    StringSink ownSink{out};
    StringSink *sink = keptStream ? &tHtmlStream.sink : &ownSink;
    sink->lines.Reset();
    FILE *memory;
    if (keptStream) {
        if (!tHtmlStream.stream) tHtmlStream.stream = OpenStringStream(&tHtmlStream.sink);
        memory = tHtmlStream.stream;
        tHtmlStream.sink.target = out;
    } else {
        memory = OpenStringStream(&ownSink);
    }
    if (!memory) return false;
    FILE *target = c->out_file;
    c->out_file = memory;
    char spill[kSpillNameSize];
    RenderHtml(c, nullptr, 0, spill);
    c->out_file = target;
    if (keptStream) {
        // What closing would report of the stream; its error mark does not outlive the render.
        if (std::fflush(memory) != 0) out->Clear();
        std::clearerr(memory);
        tHtmlStream.sink.target = nullptr;
    } else if (std::fclose(memory) != 0) {
        out->Clear();
    }
    // The sink saw every byte the text holds (a failed append adds none); a cleared text
    // holds no line.
    *tooLong = out->size() && sink->lines.Longer();
    gLastHtmlSize = out->size();
    return true;
}

// The text/plain alternative's text rendered into memory: 0, or ERR_MEMORY when no memory
// stream could be had (a render the system failed records its status itself, Render).
STATUS RenderPlainTextToMemory(mime_conversion *c, GrowingText *out) {
    TavixRTItem *other = nullptr;
    TavixRTItem *source = AlternativeSource(c, &other);
    const std::unique_ptr<TavixRTItem> owned(other);
    TavixRTChunk *chunk = EnsureDefaultChunk(source);
    if (!chunk || !source->IsConnected) return 0;
    StringSink sink{out};
    FILE *memory = OpenStringStream(&sink);
    if (!memory) return ERR_MEMORY;
    FILE *target = c->out_file;
    c->out_file = memory;
    Debug("About to GenerateHTMLToMime(%s) at %d", "Plain Text", __LINE__);
    char spill[kSpillNameSize];
    Render(c, chunk, "Plain Text", c->properties, c->properties_length, nullptr, 0, kPlainAlternative, spill,
           c->call->originator, c->call->act_on_text);
    c->out_file = target;
    return std::fclose(memory) != 0 ? ERR_MEMORY : 0;
}

// The text/html part into a file: rendered into memory first, so that a text with a line
// too long for a message goes out quoted-printable under headers that say so.
// The text/html part's text is kept per thread from one conversion to the next, so that
// its block (tens of KB) is not given back to the heap and asked for again with every
// mail: a freed block at the heap's top can make the C library hand memory back to the
// system and fault fresh pages in for the next mail. The pages of a text grown past
// kHtmlReserveMax are set aside too, up to kHtmlKeptMax, and left for the system to take
// back whenever it needs memory (GrowingText::ClearLazily): the next large mail writes
// its text into them instead of faulting in and clearing tens of megabytes afresh, while
// small mails go on writing into a heap block. Larger texts are let go, and so are the
// pages set aside when the session that last used them on this thread ends. A render that
// converts another mail inside itself uses a text (and a stream) of its own.
constexpr size_t kHtmlKeptMax = size_t{256} << 20;
thread_local GrowingText tHtmlText;
thread_local bool tHtmlTextInUse = false;
thread_local const ZADLsiSession *tHtmlTextSession = nullptr;  // the last to use tHtmlText

// Called as a session ends: the pages the calling thread's kept text set aside, when that
// session used it last, are given back (its heap block, at most kHtmlReserveMax, stays).
void ReleaseKeptHtmlText(ZADLsiSession *session) {
    if (tHtmlTextSession != session || tHtmlTextInUse) return;
    tHtmlText.ReleaseSetAside();
    tHtmlTextSession = nullptr;
}

class HtmlText {
public:
    explicit HtmlText(const ZADLsiSession *session) : reused_(!tHtmlTextInUse) {
        if (!reused_) return;
        tHtmlTextInUse = true;
        tHtmlTextSession = session;
        if (!gSessionHooks.session_closing) gSessionHooks.session_closing = &ReleaseKeptHtmlText;
    }
    ~HtmlText() {
        if (!reused_) return;
        if (tHtmlText.capacity() > kHtmlKeptMax)
            tHtmlText.Release();
        else if (tHtmlText.capacity() > kHtmlReserveMax)
            tHtmlText.ClearLazily();
        tHtmlTextInUse = false;
    }
    HtmlText(const HtmlText &) = delete;
    HtmlText &operator=(const HtmlText &) = delete;
    GrowingText &text() { return reused_ ? tHtmlText : own_; }
    // The thread's kept text is in use here, and with it the thread's kept stream.
    bool reused() const { return reused_; }

private:
    bool reused_;
    GrowingText own_;
};

bool WriteHtmlWithinLineLimit(mime_conversion *c, const char *boundary) {
    HtmlText held(c->session);
    bool tooLong = false;
    if (!RenderHtmlToMemory(c, &held.text(), held.reused(), &tooLong)) return false;
    std::string_view body = held.text().View();
    // A line end of the text that is not the message's (a CR alone in a text run) is made one.
    std::string own;
    if (!LineEndsAre(body, c->line_end)) {
        own = WithLineEnds(body, c->line_end);
        body = own;
        tooLong = LinesTooLong(body);
    }
    if (tooLong) {
        OpenTextPart(c, boundary, WithQuotedPrintable(c->html_part_header, c->header_line_end).c_str());
        MimeWrite(c, EncodeQuotedPrintableBody(body, c->line_end));
    } else {
        OpenTextPart(c, boundary, c->html_part_header);
        MimeWrite(c, body);
    }
    return true;
}

void WriteHtmlToStream(mime_conversion *c) {
    const char *le = c->line_end;
    char spill[kSpillNameSize];
    const char *boundary = c->envelope_mode ? c->mixed_boundary : c->alternative_boundary;
    // A message/rfc822 part (a journal envelope's) keeps its encoding; the JSON form's
    // string value has no lines.
    if (!c->json_mode && c->convert_first && LineLimitApplies(c->html_part_header) &&
        WriteHtmlWithinLineLimit(c, boundary))
        return;
    if (c->json_mode) {
        MimeWriteFormat(c, " {%s %s,%s", le, c->html_part_header, le);
        MimeWriteFormat(c, " \"contentDisposition\":\"inline\",%s", le);
        MimeWrite(c, " \"data\":\"");
    } else {
        OpenTextPart(c, boundary, c->html_part_header);
    }
    if (c->out_file) std::fflush(c->out_file);
    if (c->convert_first) {
        RenderHtml(c, nullptr, 0, spill);
    } else if (c->cached_file_name[0]) {
        ExportFromCache(c->session, c->item->Handle, c->out_file, kActOnTextCache);
        MimeWrite(c, le);
    } else {
        RenderJournalText(c, nullptr, 0, spill);
    }
    if (c->json_mode) MimeWriteFormat(c, "\",%s \"boundary\":\"%s\"%s }", le, c->alternative_boundary, le);
}

// Text of any length into the caller buffer, in pieces the buffer holds (each handed on
// through the handler as the buffer fills).
void WriteHeldText(mime_conversion *c, std::string_view text) {
    const size_t piece = c->out_capacity > 1 ? c->out_capacity - 1 : 1;
    for (size_t at = 0; at < text.size(); at += piece) MimeWrite(c, text.substr(at, piece));
}

// The blocks a render raises as events while the caller-buffer target holds them back.
thread_local std::string *gHeldEvents = nullptr;

WORD HoldEvent(TavixRTChunk *, const char *text, WORD length) {
    if (gHeldEvents && text) gHeldEvents->append(text, length);
    return 0;
}

// The last segment of the "ActOnText" cache when it names the attachment `name` (the
// render's entry adds such a segment when the cache is the handler's and a body went to
// an attachment); NULL otherwise.
cachedstuff_info *AttachmentSegment(ZADLsiSession *session, const char *name) {
    cachedstuff_info *last = nullptr;
    for (cachedstuff_info *s = session->GetNextCache(kActOnTextCache, nullptr); s;
         s = session->GetNextCache(kActOnTextCache, s))
        last = s;
    if (!last || last->kind == CACHE_KIND_APPENDED || !last->data) return nullptr;
    const std::string_view held(reinterpret_cast<const char *>(last->data),
                                strnlen(reinterpret_cast<const char *>(last->data), last->used));
    return held == name ? last : nullptr;
}

// The text/html part of the caller-buffer target, rendered behind its opening. The opening
// and what the render raises as events are held back until the render is done, so that a
// body with a line too long for a message can still go out quoted-printable: the events,
// the text left in the buffer and the attachment the body may have gone to are encoded
// and the opening names the encoding. A body that fits goes on as the render made it, in
// the same order (opening, events, the attachment's cache entry, the buffer's text).
void WriteRenderedHtmlToBuffer(mime_conversion *c, const char *boundary) {
    MimeHandlerFlush(c);
    const DWORD start = c->out_used;
    // With a collection the render's events go to the collection's own hook, past the
    // buffer: the opening is handed on first, and the part keeps the encoding it names.
    const bool hold = !c->call->collection;
    const size_t opening = OpenTextPart(c, boundary, c->html_part_header);
    if (!hold) MimeHandlerFlush(c);
    const DWORD opened = c->out_used;
    std::string events;
    char spill[kSpillNameSize];
    char *body = c->out_buffer ? c->out_buffer + opened : nullptr;
    gHeldEvents = &events;
    const DWORD n = RenderHtml(c, body, BufferRoom(c), spill, hold && c->call->act_on_text ? &HoldEvent : nullptr);
    gHeldEvents = nullptr;
    std::string rest(body ? body : "", body ? n : 0);
    if (body) std::memset(body, 0, n);

    // A line end of the text that is not the message's (a CR alone in a text run) is made
    // CR LF; a CR that ends the events and a LF that begins the rest are one line end.
    if (LineLimitApplies(c->html_part_header) && (!LineEndsAre(events, "\r\n") || !LineEndsAre(rest, "\r\n"))) {
        bool cr = false;
        events = WithLineEnds(events, "\r\n", &cr);
        rest = WithLineEnds(rest, "\r\n", &cr);
        if (cr) rest += "\r\n";
    }
    ZADLsiSession *session = c->session;
    cachedstuff_info *segment = spill[0] ? AttachmentSegment(session, spill) : nullptr;
    const WORD segmentKind = segment ? segment->kind : 0;
    if (segment) session->CleanUpPartialCachedStuff(segment);
    // The opening must still lie whole in the buffer (not cut, not handed on).
    if (body && opened - start == opening && LineLimitApplies(c->html_part_header)) {
        const bool tooLong = LinesTooLong(events, rest);
        bool spilled = false;
        if (spill[0]) {
            if (const STATUS status = EncodeSpilledText(c, spill, tooLong, &spilled)) {
                c->status = static_cast<WORD>(status);
                MimeRecordStatus(c, c->status);
            }
        }
        if (tooLong || spilled) {
            events = EncodeQuotedPrintableBody(events, "\r\n");
            rest = EncodeQuotedPrintableBody(rest, "\r\n");
            std::memset(c->out_buffer + start, 0, opened - start);
            c->out_used = start;
            OpenTextPart(c, boundary, WithQuotedPrintable(c->html_part_header, c->header_line_end).c_str());
        }
    }
    WriteHeldText(c, events);
    if (segment) {
        MimeHandlerFlush(c);
        session->CopyToCachedStuff(static_cast<DWORD>(std::strlen(spill)), kActOnTextCache, spill, segmentKind);
    }
    WriteHeldText(c, rest);
}

void WriteHtmlToBuffer(mime_conversion *c) {
    const char *boundary = c->envelope_mode ? c->mixed_boundary : c->alternative_boundary;
    if (c->convert_first) {
        WriteRenderedHtmlToBuffer(c, boundary);
        MimeWrite(c, "\r\n\r\n");
        MimeHandlerFlush(c);
        return;
    }
    OpenTextPart(c, boundary, c->html_part_header);
    MimeHandlerFlush(c);
    // A journal envelope's message: the one rendered before, from its cache.
    if (c->envelope_mode && c->cached_file_name[0]) {
        WriteCache(c, kActOnTextCache);
        MimeWrite(c, c->line_end);
        MimeHandlerFlush(c);
    }
}

void WriteHtmlInPlace(mime_conversion *c) {
    if (c->status) return;
    mime_part_builder part(c, MIME_PART_BODY);
    InPlaceDelimiter(c, part);
    part.Headers("%s\r\n\r\n", c->html_part_header);
    char spill[kSpillNameSize] = "";
    if (c->convert_first) {
        // The HTML begins with its first tag and ends with one line end.
        char *body = part.BodyCursor();
        const DWORD n = RenderHtml(c, body, part.BodyRoom(), spill);
        if (InPlaceTextBody(c, part, c->html_part_header, std::string_view(body ? body : "", body ? n : 0), spill,
                            kHtmlPart, "")) {
            part.EndBodyLine();
            part.Append();
            return;
        }
        part.BodyWritten(n);
        part.EndBodyLine();
    } else if (c->attached_file_name[0]) {
        part.BodyInAttachment(c->attached_file_name);
    } else {
        part.Body("\r\n");
        part.BodyWritten(RenderJournalText(c, part.BodyCursor(), part.BodyRoom(), spill));
    }
    if (spill[0]) part.BodyInAttachment(spill);
    part.Append();
}

void WriteHtmlPart(mime_conversion *c) {
    char work[16];
    if (c->target != MIME_TARGET_BUFFER && c->options.BOOL("SkipHTML=", work, 0)) return;
    if (debug_level > 2) AddInLogMessageText("convert_first=%s at %d", 0, c->convert_first ? "True" : "False", __LINE__);
    if (MimeFileTarget(c))
        WriteHtmlToStream(c);
    else if (c->target == MIME_TARGET_BUFFER)
        WriteHtmlToBuffer(c);
    else
        WriteHtmlInPlace(c);
}

// ---- The text/calendar part ----

void WriteCalendarPart(mime_conversion *c) {
    if (c->form_kind != MIME_FORM_APPOINTMENT) return;
    TavixRTItem *item = c->item;
    DWORD length = 0;
    if (c->target == MIME_TARGET_BUFFER) {
        OpenTextPart(c, c->alternative_boundary, c->calendar_part_header);
        MimeHandlerFlush(c);
        WriteItemCalendar(item, c->out_buffer ? c->out_buffer + c->out_used : nullptr, BufferRoom(c), nullptr,
                          c->form_kind, c->properties, &length);
        c->out_used += length;
        MimeWrite(c, "\r\n\r\n");
        MimeHandlerFlush(c);
    } else if (MimeFileTarget(c)) {
        OpenTextPart(c, c->envelope_mode ? c->mixed_boundary : c->alternative_boundary, c->calendar_part_header);
        if (c->out_file) std::fflush(c->out_file);
        WriteItemCalendar(item, nullptr, MIME_RENDER_CAPACITY, c->out_file, c->form_kind, c->properties, &length);
    } else if (!c->status) {
        mime_part_builder part(c, MIME_PART_BODY);
        InPlaceDelimiter(c, part);
        part.Headers("%s\r\n\r\n", c->calendar_part_header);
        part.Body("\r\n");
        const DWORD room = part.BodyRoom() > 5 ? part.BodyRoom() - 5 : 0;
        WriteItemCalendar(item, part.BodyCursor(), room, nullptr, c->form_kind, c->properties, &length);
        part.BodyWritten(static_cast<DWORD>(strnlen(part.BodyCursor(), room)));
        part.Body("\r\n\r\n");
        part.Append();
    }
}

}  // namespace

void WriteMimeBodyParts(mime_conversion *c) {
    WriteJournalHeaderPart(c);
    WritePlainAlternative(c);
    WriteHtmlPart(c);
    WriteCalendarPart(c);
}
