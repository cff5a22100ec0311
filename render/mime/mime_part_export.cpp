// Export of stored MIME part items: each part's boundary, headers and body copied to a
// FILE or the session cache, with what a stored part cannot carry into a text stream
// repaired on the way (NUL bytes, "binary" bodies, bodies kept in attachments).
#include "render/mime/mime_part_export.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "render/mime/icu_charsets.h"
#include "render/mime/mime_codecs.h"
#include "render/mime/mime_extract.h"
#include "render/mime/mime_parts.h"
#include "render/mime/mime_text.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/encode/base64.h"
#include "toolkit/session/meta_charset.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/segment_cache.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

constexpr char kCache[] = "ActOnText";

// Where one export writes: a FILE, or the session cache.
class PartSink {
public:
    PartSink(ZADLsiSession *session, FILE *file) : session_(session), file_(file) {}

    FILE *file() const { return file_; }
    const char *lineEnd() const { return file_ ? "\n" : "\r\n"; }

    void Write(std::string_view text) {
        if (text.empty()) return;
        if (file_) fwrite(text.data(), 1, text.size(), file_);
        else if (session_) session_->CopyToCachedStuff(static_cast<DWORD>(text.size()), kCache, text.data(),
                                                       CACHE_KIND_APPENDED);
    }
    // A stored text made fit for a text stream: NUL bytes become blanks and, for a FILE,
    // CR LF becomes LF.
    std::string Normalise(std::string_view text) const {
        std::string out(text.size(), '\0');
        size_t w = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            char c = text[i];
            if (c == '\0') c = ' ';
            else if (c == '\r' && file_ && i + 1 < text.size() && text[i + 1] == '\n') continue;
            out[w++] = c;
        }
        out.resize(w);
        return out;
    }

private:
    ZADLsiSession *session_;
    FILE *file_;
};

enum class BodyEncoding { kAsStored, kBase64, kBinaryToBase64 };

// The part's transfer encoding; a "binary" body is declared "base64" in the headers here,
// and encoded as it is written.
BodyEncoding ReadEncoding(std::string &headers) {
    const char *field = stristr(headers.c_str(), "Content-Transfer-Encoding:");
    if (!field) return BodyEncoding::kAsStored;
    if (stristr(field, "base64")) return BodyEncoding::kBase64;
    if (char *binary = stristr(field, "binary")) {
        std::memcpy(binary, "base64", 6);
        return BodyEncoding::kBinaryToBase64;
    }
    return BodyEncoding::kAsStored;
}

// An HTML body part: "/html" in its headers with more header text after it.
bool IsHtmlPart(const mime_part_view &part, const std::string &headers) {
    if (part.header.PartType != MIME_PART_BODY) return false;
    const char *html = stristr(headers.c_str(), "/html");
    return html && static_cast<size_t>(html - headers.c_str()) + 5 < headers.size();
}

// The attachment a part's body names, whole: the in-place conversion stores the
// attachment's own name there, however long, and a cut name finds no attachment.
std::string AttachmentName(std::string_view body) { return std::string(body.substr(0, body.find('\0'))); }

// The HTML of a part as a page holds it: the body (or the attachment that holds it) with its
// transfer encoding undone. An attachment holds a Base64 body's bytes already.
std::string DecodedHtml(NOTEHANDLE note, const mime_part_view &part, std::string_view headers) {
    std::string stored;
    const bool held = part.header.Flags & MIME_PART_BODY_IN_DBOBJECT;
    if (held) {
        BYTE *bytes = nullptr;
        DWORD size = 0;
        if (ExtractFileToBuffer(note, AttachmentName(part.body).c_str(), &bytes, &size, 0) == NOERROR && bytes)
            stored.assign(reinterpret_cast<const char *>(bytes), size);
        delete[] bytes;
    } else {
        stored.assign(part.body);
    }
    const std::string_view transfer = HeaderFieldValue(headers, "Content-Transfer-Encoding");
    if (ContainsNoCase(transfer, "quoted-printable")) return DecodeQuotedPrintableBody(stored);
    if (ContainsNoCase(transfer, "base64") && !held) return DecodeBase64Body(stored);
    return stored;
}

// The charset parameter of the part's Content-Type field; empty when it names none.
std::string PartCharset(std::string_view headers) {
    const std::string_view type = HeaderFieldValue(headers, "Content-Type");
    size_t at = FindNoCase(type, "charset=");
    if (at == std::string_view::npos) return "";
    at += 8;
    if (at < type.size() && (type[at] == '"' || type[at] == '\'')) ++at;
    size_t end = at;
    while (end < type.size() && !std::strchr("\"'; \t\r\n", type[end])) ++end;
    return std::string(type.substr(at, end - at));
}

bool IsHtmlBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The tag `name` ("<head", "<html") starts at `at`: "<" and the name in any case, then ">",
// a blank or "/" (so "<header" is not "<head").
bool TagAt(std::string_view page, size_t at, std::string_view name) {
    if (at + name.size() > page.size() || FindNoCase(page.substr(at, name.size()), name) != 0) return false;
    const size_t next = at + name.size();
    return next < page.size() && (page[next] == '>' || page[next] == '/' || IsHtmlBlank(page[next]));
}

// The end of what opens a page and must stay ahead of anything else for a reader to take
// the page in standards mode: a byte-order mark, then blanks, comments and the doctype (an
// XML declaration too); 0 when the page opens with none of them.
size_t PrologEnd(std::string_view page) {
    size_t end = page.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    for (size_t at = end;;) {
        while (at < page.size() && IsHtmlBlank(page[at])) ++at;
        size_t close = std::string_view::npos;
        if (page.substr(at, 4) == "<!--") {
            close = page.find("-->", at + 4);
            if (close != std::string_view::npos) close += 3;
        } else if (page.substr(at, 2) == "<!" || page.substr(at, 2) == "<?") {
            close = page.find('>', at);
            if (close != std::string_view::npos) close += 1;
        }
        if (close == std::string_view::npos) return end;
        end = at = close;
    }
}

// Where a page that declares no set gets its declaration: right after the start tag of
// its head when its first 1,024 bytes hold one, else after the html start tag that follows
// its opening (doctype, comments), else right after that opening. Never ahead of the
// doctype, which would put a reader in quirks mode.
size_t DeclarationPlace(std::string_view page) {
    const size_t prolog = PrologEnd(page);
    const std::string_view start = page.substr(0, std::max<size_t>(prolog, 1024));
    for (size_t at = FindNoCase(start, "<head", prolog); at != std::string_view::npos;
         at = FindNoCase(start, "<head", at + 5)) {
        if (!TagAt(page, at, "<head")) continue;
        const size_t close = page.find('>', at);
        if (close != std::string_view::npos) return close + 1;
        break;
    }
    size_t at = prolog;
    while (at < page.size() && IsHtmlBlank(page[at])) ++at;
    if (TagAt(page, at, "<html")) {
        const size_t close = page.find('>', at);
        if (close != std::string_view::npos) return close + 1;
    }
    return prolog;
}

// A page is written in a set its reader knows by the label the page goes under. A page in
// UTF-16 or UTF-32 has NUL bytes, which a text stream cannot carry, and readers take a
// <meta> that names such a set as naming UTF-8; a page in a set browsers do not know by its
// label (IBM850, the Mac sets, names only ICU knows) would be read as windows-1252. Such a
// page is written in UTF-8, each declaration of its set naming "utf-8" (a page that
// declares none gets one at the start of its head). A part whose headers name no set is in
// the set its <meta> declares, as the import reads it: when browsers do not know that label
// either, the page is written in UTF-8 alike. Any other page stays as it is.
void WrittenInUtf8(std::string_view headers, std::string &html) {
    std::string charset = PartCharset(headers);
    if (charset.empty()) charset = DeclaredInMeta(html);
    if (charset.empty()) return;
    const bool unicode = IsUnicodeForm(charset);
    if (!unicode && BrowsersKnowLabel(charset)) return;
    std::string utf8;
    if (!IcuToUtf8(charset, html, utf8)) return;
    std::string out;
    out.reserve(utf8.size() + 32);
    size_t from = 0;
    meta_charset_span span;
    while (FindMetaCharset(utf8, from, &span)) {
        out.append(utf8, from, span.at - from);
        out += "utf-8";
        from = span.at + span.length;
    }
    if (from == 0) {
        // No declaration: one is written where the head begins, else at the page's start,
        // behind its doctype.
        const size_t at = DeclarationPlace(utf8);
        out.append(utf8, 0, at);
        out += "<meta charset=\"utf-8\">";
        from = at;
    }
    out.append(utf8, from, std::string::npos);
    html.swap(out);
}

void WriteBody(ZADLsiSession *session, NOTEHANDLE note, PartSink &sink, const mime_part_view &part,
               BodyEncoding encoding) {
    const bool base64 = encoding != BodyEncoding::kAsStored;
    if (part.header.Flags & MIME_PART_BODY_IN_DBOBJECT) {
        const std::string name = AttachmentName(part.body);
        if (!sink.file())
            session->CopyToCachedStuff(static_cast<DWORD>(name.size()), kCache, name.data(),
                                       base64 ? CACHE_KIND_ATTACHMENT_BASE64 : CACHE_KIND_ATTACHMENT);
        else if (base64)
            GenerateBase64StreamFromAttachment(session, note, nullptr, name.c_str(), nullptr, sink.file(),
                                               B64_MODE_LF);
        else
            ExportStreamFromAttachment(note, name.c_str(), nullptr, sink.file());
        return;
    }
    if (encoding == BodyEncoding::kBinaryToBase64) {
        auto bytes = reinterpret_cast<const BYTE *>(part.body.data());
        const DWORD length = static_cast<DWORD>(part.body.size());
        if (sink.file()) GenerateBase64StreamFromBuffer(session, nullptr, bytes, length, sink.file(), B64_MODE_LF, 1);
        else GenerateBase64StreamFromBufferToCache(session, bytes, length, kCache, 0, 1);
        return;
    }
    sink.Write(sink.Normalise(part.body));
}

// Wrapper of a message that is one body part without boundary. The note's id keeps the
// boundary apart from anything inside the part.
std::string WrapperBoundary(NOTEHANDLE note) {
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    char boundary[48];
    std::snprintf(boundary, sizeof boundary, "_alt1 %.8X%.8X_", oid.Note.Innards[1], oid.Note.Innards[0]);
    return boundary;
}

STATUS ExportMimeParts(ZADLsiSession *session, NOTEHANDLE note, const char *itemName, FILE *file, int htmlOnly) {
    if (!itemName || (!file && !session)) return NOERROR;
    const WORD nameLength = static_cast<WORD>(strnlen(itemName, MAXITEMNAME));
    BLOCKID item{}, value{};
    DWORD valueLength = 0;
    WORD counter = 0;
    STATUS status = NSFItemInfo(note, itemName, nameLength, &item, nullptr, &value, &valueLength);
    while (status == NOERROR) {
        ProcessOneMimePartItem(session, note, item, value, valueLength, &counter, file, htmlOnly);
        BLOCKID next{};
        status = NSFItemInfoNext(note, item, itemName, nameLength, &next, nullptr, &value, &valueLength);
        item = next;
    }
    return NOERROR;
}

}  // namespace

STATUS ProcessOneMimePartItem(ZADLsiSession *session, NOTEHANDLE note, BLOCKID, BLOCKID value, DWORD valueLength,
                              WORD *partCounter, FILE *file, int htmlOnly) {
    if (!file && !session) return NOERROR;
    auto *base = static_cast<const BYTE *>(OSLockObject(value.pool));
    if (!base) return NOERROR;
    mime_part_view part{};
    if (!ReadMimePartValue(base + value.block, valueLength, &part)) {
        OSUnlockObject(value.pool);
        return NOERROR;
    }
    PartSink sink(session, file);
    std::string headers =
        (part.header.Flags & MIME_PART_HAS_HEADERS) ? sink.Normalise(part.headers) : std::string();
    if (htmlOnly && !IsHtmlPart(part, headers)) {
        OSUnlockObject(value.pool);
        return NOERROR;
    }

    const bool wrap = partCounter && *partCounter == 0 && part.header.PartType == MIME_PART_BODY &&
                      !(part.header.Flags & MIME_PART_HAS_BOUNDARY) && !htmlOnly;
    const std::string end = sink.lineEnd();
    std::string boundary;
    if (wrap) {
        ++*partCounter;
        boundary = WrapperBoundary(note);
        sink.Write("Content-type: multipart/alternative; " + end + "\tBoundary=\"" + boundary + "\"" + end + end +
                   "--" + boundary + end);
    }
    if (partCounter) ++*partCounter;

    if ((part.header.Flags & MIME_PART_HAS_BOUNDARY) && !part.boundary.empty() && !htmlOnly)
        sink.Write(sink.Normalise(part.boundary));
    if (htmlOnly) {
        // A page holds the HTML itself; a part of nothing but blanks and line ends is no page.
        std::string html = DecodedHtml(note, part, headers);
        WrittenInUtf8(headers, html);
        if (!MimeTextIsBlank(html.data(), static_cast<DWORD>(html.size()))) sink.Write(sink.Normalise(html));
        OSUnlockObject(value.pool);
        return NOERROR;
    }
    const BodyEncoding encoding = headers.empty() ? BodyEncoding::kAsStored : ReadEncoding(headers);
    sink.Write(headers);
    WriteBody(session, note, sink, part, encoding);
    OSUnlockObject(value.pool);

    if (wrap) {
        // The closing delimiter stands on a line of its own: glued to the body's last byte
        // it would not close the message.
        ++*partCounter;
        sink.Write(end + "--" + boundary + "--" + end);
    }
    return NOERROR;
}

STATUS ExportMimePartsToFile(ZADLsiSession *session, NOTEHANDLE note, const char *itemName, FILE *file,
                             int htmlOnly) {
    return file ? ExportMimeParts(session, note, itemName, file, htmlOnly) : NOERROR;
}

STATUS ExportMimePartsToCache(ZADLsiSession *session, NOTEHANDLE note, const char *itemName, int htmlOnly) {
    return session ? ExportMimeParts(session, note, itemName, nullptr, htmlOnly) : NOERROR;
}
