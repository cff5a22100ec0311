// The built-in icon parts of the related section: the navigation bar and contents icon
// of collection exports and the link icons the HTML refers to, each written for the
// conversion's target (a MIME part item, the output file, a JSON element or the caller's
// buffer) with its fixed Content-ID and Base64 line layout.
#include <string>

#include "render/mime/mime_related_parts.h"

namespace {

constexpr size_t kIconLine = 76;
// Room kept free in the caller's buffer besides an icon's body and headers.
constexpr DWORD kBufferReserve = 132;

bool IsLinkIcon(MimeIcon icon) { return icon >= MIME_ICON_DOCLINK; }

// The icon's Base64 text in lines of 76, each ended by LF or by `lineEnd`.
std::string IconBody(const mime_builtin_icon &icon, const char *lineEnd) {
    const std::string_view text(icon.base64);
    const char *end = icon.lf_lines ? "\n" : lineEnd;
    std::string body;
    body.reserve(text.size() + text.size() / kIconLine * 2 + 4);
    for (size_t at = 0; at < text.size(); at += kIconLine) body.append(text.substr(at, kIconLine)).append(end);
    if (icon.closing_line_end) body.append(lineEnd);
    return body;
}

// The header lines (and the empty line after them) for the file and buffer targets: the
// link icons name their encoding before their Content-ID.
std::string HeaderText(const mime_builtin_icon &icon, bool link, const char *le) {
    const std::string type = std::string("Content-Type: image/") + icon.kind + le;
    const std::string id = std::string("Content-ID: ") + icon.content_id + le;
    const std::string encoding = std::string("Content-Transfer-Encoding: base64") + le;
    return link ? type + encoding + id + le : type + id + encoding + le;
}

void WriteInPlace(mime_conversion *c, const mime_builtin_icon &icon, const std::string &body) {
    mime_part_builder part(c, MIME_PART_BODY);
    part.Boundary("--%s\r\n", c->related_boundary);
    part.Headers("Content-Type: image/%s\r\nContent-ID: %s\r\nContent-Transfer-Encoding: base64\r\n\r\n", icon.kind,
                 icon.content_id);
    part.BodyBytes(body);
    part.Append();
}

// A JSON element; the data keeps the icon's line layout, escaped.
void WriteJson(mime_conversion *c, const mime_builtin_icon &icon, const std::string &body) {
    const char *le = c->line_end;
    MimeWriteFormat(c, ",%s {%s", le, le);
    MimeWriteFormat(c, " \"contentType\":\"image\\/%s\",\n \"contentID\":\"%s\",\n", icon.kind, icon.content_id);
    MimeWrite(c, " \"contentDisposition\":\"inline\",\n \"contentTransferEncoding\":\"base64\",\n \"data\":\"");
    std::string data;
    data.reserve(body.size() + body.size() / kIconLine * 2);
    for (char ch : body) {
        if (ch == '\r') data += "\\r";
        else if (ch == '\n') data += "\\n";
        else if (ch == '/') data += "\\/";
        else data += ch;
    }
    MimeWrite(c, data);
    MimeWriteFormat(c, "\",%s \"boundary\":\"%s\"%s }", le, c->related_boundary, le);
}

}  // namespace

void WriteIconPart(mime_conversion *c, MimeIcon which, related_walk *w) {
    const mime_builtin_icon &icon = MimeBuiltinIcon(which);
    const bool link = IsLinkIcon(which);
    const std::string body = IconBody(icon, c->target == MIME_TARGET_IN_PLACE ? "\r\n" : c->line_end);
    switch (c->target) {
        case MIME_TARGET_IN_PLACE: WriteInPlace(c, icon, body); break;
        case MIME_TARGET_BUFFER:
            // Parts of a one-part request are not icons; a link icon that does not fit
            // the buffer whole is left out.
            if (c->part_number != 0) return;
            if (link && body.size() + c->out_used + kBufferReserve >= c->out_capacity) return;
            MimeWriteFormat(c, "--%s%s", c->related_boundary, c->line_end);
            MimeWrite(c, HeaderText(icon, link, c->line_end));
            MimeWrite(c, body);
            MimeHandlerFlush(c);
            break;
        default:
            if (c->json_mode) {
                WriteJson(c, icon, body);
            } else {
                MimeWriteFormat(c, "--%s%s", c->related_boundary, c->line_end);
                MimeWrite(c, HeaderText(icon, link, c->line_end));
                MimeWrite(c, body);
            }
            std::fflush(c->out_file);
            break;
    }
    const std::string id = icon.content_id;
    MimeNoteContentId(c, id.substr(1, id.size() - 2));  // without its angle brackets
    ++w->part_counter;
    if (c->status) MimeRecordStatus(c, c->status);
}
