// The HTML part of a MIME body written back from its rewritten parse tree: the tree printed
// behind the part's loaded boundary and headers, in the part's own character set and
// transfer encoding, so that the part still reads back as its headers say. A printed part
// too long for one item goes into an attachment that the part names.
#include "import/html/rebuild_mime_part.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "import/html/output_stream.h"
#include "import/html/parser.h"
#include "import/html/printer.h"
#include "render/mime/icu_charsets.h"
#include "toolkit/output_files/path_calls.h"
#include "toolkit/session/charsets.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/encode/base64.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/input_files.h"
#include "toolkit/session/session.h"
#include "zvp/charset.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/object.h"
#include "zvp/ods.h"
#include "zvp/status.h"

namespace {

constexpr DWORD kPartBlock = 63358;
constexpr WORD kSpillEncoding = 0x0900;
constexpr DWORD kSpillFlags = MIME_PART_BODY_IN_DBOBJECT | MIME_PART_SHARED_DBOBJECT;
constexpr int kSpillNames = 1999;
constexpr DWORD kHeldNameMax = 255;  // an attachment name, as the readers of stored parts cut it
constexpr size_t kQpLine = 76;
// LMBCS is translated in pieces cut after a '>' or line end, at most this long.
constexpr size_t kPiece = 16384;

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char &c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return out;
}

// The value of a header parameter or header ("charset=", "content-transfer-encoding:"),
// lower case, up to a blank, quote, ';' or line end.
std::string HeaderValue(const std::string &lowered, const char *key) {
    size_t at = lowered.find(key);
    if (at == std::string::npos) return "";
    at += std::strlen(key);
    while (at < lowered.size() && (lowered[at] == ' ' || lowered[at] == '\t' || lowered[at] == '"' || lowered[at] == '\''))
        ++at;
    size_t end = at;
    while (end < lowered.size() && !std::strchr(" \t\"';\r\n", lowered[end])) ++end;
    return lowered.substr(at, end - at);
}

// LMBCS text into the character set, piece by piece.
std::string FromLmbcs(const std::string &text, WORD csid) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        size_t n = std::min(kPiece, text.size() - at);
        if (at + n < text.size()) {
            const size_t cut = text.find_last_of(">\n", at + n - 1);
            if (cut != std::string::npos && cut >= at) n = cut + 1 - at;
        }
        out += ConvertFromLMBCSText(std::string_view(text).substr(at, n), csid);
        at += n;
    }
    return out;
}

// UTF-8 text into LMBCS, piece by piece, each piece ending before a character's first byte.
std::string Utf8ToLmbcs(const std::string &text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        size_t n = std::min(kPiece, text.size() - at);
        while (at + n < text.size() && n > 1 && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80) --n;
        std::string piece(std::min<size_t>(n * 3 + 1, 0xFFFF), '\0');
        piece.resize(ConvertToLMBCS(nullptr, text.data() + at, static_cast<WORD>(n), piece.data(),
                                    static_cast<WORD>(piece.size()), NLS_CS_UTF8));
        out += piece;
        at += n;
    }
    return out;
}

std::string Base64Lines(ZADLsiSession *session, const std::string &bytes) {
    if (bytes.empty()) return bytes;
    const DWORD length = Base64StreamLengthFromBuffer(reinterpret_cast<const BYTE *>(bytes.data()),
                                                      static_cast<DWORD>(bytes.size()), B64_MODE_CRLF, 1);
    std::string out(length + 1, '\0');
    const DWORD n = GenerateBase64StreamFromBuffer(session, out.data(), reinterpret_cast<const BYTE *>(bytes.data()),
                                                   static_cast<DWORD>(bytes.size()), nullptr, B64_MODE_CRLF, 1);
    out.resize(n);
    return out;
}

// Quoted-printable with CR LF line ends and soft breaks before 76 characters; "=", bytes
// outside printable ASCII and a blank before a line end are escaped.
std::string QuotedPrintable(const std::string &bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    size_t column = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n' || (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) {
            if (c == '\r') ++i;
            out += "\r\n";
            column = 0;
            continue;
        }
        const bool lineEnds = i + 1 == bytes.size() || bytes[i + 1] == '\n' || bytes[i + 1] == '\r';
        const bool plain = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lineEnds);
        const size_t width = plain ? 1 : 3;
        if (column + width > kQpLine - 1) {
            out += "=\r\n";
            column = 0;
        }
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '=';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
        column += width;
    }
    return out;
}

// The charset declarations of the tree from `top` on (a meta element's charset, or the
// charset= of its content) made to name `name`, the set the part is printed in; without
// any, the head gets one. A page read by its declaration then reads what it holds.
void DeclareCharset(Node *top, const std::string &name) {
    bool declared = false;
    Node *head = nullptr;
    for (Node *n = top; n;) {
        if (n->type == StartTag || n->type == StartEndTag) {
            if (!head && n->element && strcasecmp(n->element, "head") == 0) head = n;
            if (n->element && strcasecmp(n->element, "meta") == 0) {
                for (AttVal *a = n->attributes; a; a = a->next) {
                    if (!a->attribute || !a->value) continue;
                    std::string value = a->value;
                    if (strcasecmp(a->attribute, "charset") == 0) {
                        value = name;
                    } else if (strcasecmp(a->attribute, "content") == 0) {
                        const size_t at = Lower(value).find("charset=");
                        if (at == std::string::npos) continue;
                        size_t end = at + 8;
                        while (end < value.size() && !std::strchr(" \t;\"'", value[end])) ++end;
                        value.replace(at + 8, end - at - 8, name);
                    } else {
                        continue;
                    }
                    declared = true;
                    if (value == a->value) continue;
                    if (char *copy = MemStrdup(value.c_str())) {
                        MemFree(a->value);
                        a->value = copy;
                    }
                }
            }
            if (n->content) {
                n = n->content;
                continue;
            }
        }
        while (n && !n->next) n = n->parent;
        if (n) n = n->next;
    }
    if (declared || !head) return;
    if (Node *meta = NewNode(StartTag, "meta", FALSE)) {
        if (AddAttribute(meta, "charset", name.c_str())) InsertNodeAtStart(head, meta);
        else FreeNode(meta);
    }
}

// The printed tree: every top-level node from the first, the session's text right after
// the body start tag. A print that spilled into a file is read back and the file removed.
bool PrintTree(body_context *body, TavixRTItem *item, int encoding, std::string *printed) {
    auto *context = static_cast<html_import_context *>(body->html_document);
    ZADLsiSession *session = item->session;
    std::string buffer(kPartBlock, '\0');
    Out out{};
    if (!OpenOutputForText(&out, buffer.data(), static_cast<DWORD>(buffer.size()))) return false;
    out.encoding = encoding;
    if (session && session->text_buffer[0]) out.extra_text = session->text_buffer;
    for (Node *n = static_cast<Node *>(body->html_first_node); n; n = n->next)
        PPrintXMLTree(&out, 0, 0, context->lexer, n);
    if (session) {
        session->text_buffer[0] = '\0';
        session->text_length = 0;
    }
    if (!out.fp) {
        printed->assign(buffer.data(), out.length);
        return out.dropped == 0;
    }
    // The spill file is open for writing only: closed, then read back whole.
    const bool written = std::fclose(out.fp) == 0;
    out.fp = nullptr;
    printed->clear();
    FILE *in = written ? OpenInputFile(out.spill_path) : nullptr;
    bool whole = in != nullptr;
    if (in) {
        char block[65536];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, in)) > 0) printed->append(block, n);
        whole = !std::ferror(in);
        std::fclose(in);
    }
    zvfiles::RemoveName(out.spill_path);
    return whole;
}

// Writes the bytes into a new spill file of the temporary directory; its name and path.
// The name is one that no attachment of the note has: the part's earlier attachment is
// removed once the new one is in place, and readers find an attachment by its name.
bool WriteSpill(NOTEHANDLE note, const std::string &bytes, std::string *name, std::string *path) {
    for (int i = 0; i <= kSpillNames; ++i) {
        char candidate[32];
        if (i == 0) std::snprintf(candidate, sizeof candidate, "$MIME_PART");
        else std::snprintf(candidate, sizeof candidate, "$MIME_PART_%d", i);
        if (FileAttachmentExistsFromInternal(note, candidate, 0, 0)) continue;
        const std::string full = std::string(temp_directory) + candidate;
        const int fd = zvfiles::CreateNewFile(full, 0600);
        if (fd < 0) continue;
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
            if (w <= 0) break;
            done += static_cast<size_t>(w);
        }
        close(fd);
        if (done != bytes.size()) {
            zvfiles::RemoveName(full);
            return false;
        }
        *name = candidate;
        *path = full;
        return true;
    }
    return false;
}

}  // namespace

STATUS RebuildMimeHtmlPart(body_context *body, TavixRTItem *item, const item_segment *segment, BOOL *abort) {
    auto *context = body ? static_cast<html_import_context *>(body->html_document) : nullptr;
    const WORD headerSize = ODSLength(ODS_MIME_PART);
    if (!context || !context->lexer || !item || !segment->buffer || segment->length < 2u + headerSize) {
        *abort = TRUE;
        return 257;
    }
    MIME_PART part{};
    void *at = segment->buffer + 2;
    ODSReadMemory(&at, ODS_MIME_PART, &part, 1);
    const DWORD fixed = 2u + headerSize;
    const DWORD boundaryLength = std::min<DWORD>(part.BoundaryLen, segment->length - fixed);
    const DWORD headersLength = std::min<DWORD>(part.HeadersLen, segment->length - fixed - boundaryLength);
    const std::string boundaryAndHeaders(reinterpret_cast<const char *>(segment->buffer + fixed),
                                         boundaryLength + headersLength);
    const std::string headers = Lower(std::string_view(boundaryAndHeaders).substr(boundaryLength));
    // The attachment the stored part's body names, as the readers of stored parts take it.
    std::string held;
    if (part.Flags & MIME_PART_BODY_IN_DBOBJECT) {
        const DWORD bodyAt = fixed + boundaryLength + headersLength;
        held.assign(reinterpret_cast<const char *>(segment->buffer + bodyAt),
                    std::min<DWORD>(segment->length - bodyAt, kHeldNameMax));
        held = held.substr(0, held.find('\0'));
        if (held.find('<') != std::string::npos) held.clear();
    }
    const std::string charset = HeaderValue(headers, "charset=");
    const std::string transfer = HeaderValue(headers, "content-transfer-encoding:");

    // A tree parsed raw holds the platform's text: printed as it is, then translated into
    // the part's character set. A tree parsed as UTF-8 prints UTF-8, or references for
    // what an ASCII part cannot hold.
    // A tree parsed as UTF-8 is printed in the part's own set when that is another one,
    // through ICU; a character the set lacks becomes a reference. The part's declarations
    // then name the set printed.
    // A set that only the platform's table names is reached through LMBCS.
    const bool raw = context->lexer->encoding == ENC_RAW;
    const bool ascii = charset.find("ascii") != std::string::npos;
    const bool utf8 = charset.empty() || charset == "utf-8" || charset == "utf8";
    const bool icuSet = !raw && !ascii && !utf8 && IcuCharsetKnown(charset);
    const WORD platformSet = !raw && !ascii && !utf8 && !icuSet ? CSIDFromString(charset.c_str(), 0) : 0;
    const bool inOwnSet = raw ? CSIDFromString(charset.c_str(), 0) != 0 : ascii || icuSet || platformSet;
    const std::string printedSet = inOwnSet ? charset : "utf-8";
    DeclareCharset(static_cast<Node *>(body->html_first_node), printedSet);
    std::string printed;
    if (!PrintTree(body, item, raw ? ENC_RAW : ascii ? ENC_ASCII : ENC_UTF8, &printed)) {
        *abort = TRUE;
        return 263;
    }
    if (raw) {
        printed = FromLmbcs(printed, CSIDFromString(charset.c_str(), NLS_CS_UTF8));
    } else if (platformSet) {
        printed = FromLmbcs(Utf8ToLmbcs(printed), platformSet);
    } else if (icuSet) {
        std::string converted;
        if (!Utf8ToIcu(charset, printed, converted)) {
            *abort = TRUE;
            return 257;
        }
        printed.swap(converted);
    }
    const bool base64 = transfer == "base64";
    std::string encoded = base64 ? Base64Lines(item->session, printed)
                          : transfer == "quoted-printable" ? QuotedPrintable(printed)
                                                           : printed;

    const DWORD room = kPartBlock - fixed - boundaryLength - headersLength;
    std::string partBody = encoded;
    part.Flags &= ~kSpillFlags;
    std::string spillName, spillPath;
    if (encoded.size() > room) {
        // An attachment holds a Base64 body's bytes, as the readers of stored parts take it.
        if (!WriteSpill(body->note, base64 ? printed : encoded, &spillName, &spillPath)) {
            *abort = TRUE;
            return 257;
        }
        const STATUS attached = NSFNoteAttachFile(body->note, "$FILE", 5, spillPath.c_str(), spillName.c_str(),
                                                  kSpillEncoding);
        zvfiles::RemoveName(spillPath);
        if (attached) {
            *abort = TRUE;
            return attached;
        }
        partBody = spillName;
        part.Flags |= kSpillFlags;
    }
    part.ByteCount = static_cast<WORD>(partBody.size() + boundaryLength + headersLength);
    std::string value(2u + headerSize, '\0');
    std::memcpy(value.data(), segment->buffer, 2);
    void *out = value.data() + 2;
    ODSWriteMemory(&out, ODS_MIME_PART, &part, 1);
    value += boundaryAndHeaders;
    value += partBody;
    if (value.size() & 1) value += '\0';
    const char *name = body->item_name ? body->item_name : "";
    const STATUS status = NSFItemAppend(body->note, 0, name, static_cast<WORD>(std::strlen(name)), TYPE_MIME_PART,
                                        value.data() + 2, static_cast<DWORD>(value.size() - 2));
    // The attachment that held the part before is no longer named by it.
    if (!status && !held.empty()) RemoveAttachmentByInternal(body->note, held.data(), 0);
    return status;
}

void AttachParsedHtmlToBody(body_context *body, html_import_context *context) {
    if (!body) return;
    body->html_document = context;
    body->html_first_node = context && context->document ? context->document->content : nullptr;
}
