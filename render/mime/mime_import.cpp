// Import of a message file in mailbox form: header items, then the multipart body as
// MIME part items, laid out as a converted mail keeps its parts (a prolog item for each
// multipart level, one body item per part, an epilog item for each closing delimiter).
#include "render/mime/mime_import.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "render/mime/header_values.h"
#include "render/mime/mime_codecs.h"
#include "render/mime/mime_parts.h"
#include "render/mime/mime_text.h"
#include "render/mime/native_mime_items.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/session/helper_text.h"
#include "toolkit/session/input_files.h"
#include "toolkit/session/utilities.h"
#include "zvp/addin.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

using zvhelpers::StartsWithNoCase;

constexpr STATUS kNotImported = 1028;
constexpr STATUS kCannotOpen = 275;
constexpr size_t kLogicalLineMax = 65340;
constexpr size_t kBoundaryMax = 131;
constexpr size_t kLoggedLine = 200;
constexpr char kBodyItem[] = "Body";
constexpr size_t npos = std::string_view::npos;

// Address and subject headers and the items they fill.
struct HeaderAlias {
    const char *header;
    const char *item;
};
constexpr HeaderAlias kAliases[] = {{"Bcc", "BlindCopyTo"}, {"Cc", "CopyTo"},     {"From", "Principal"},
                                    {"Sender", "From"},      {"Subject", "Subject"}, {"To", "SendTo"}};

// One physical line read whole, with its line end: a line longer than any buffer is never
// read as two, since its tail could then pass for a header or a boundary line of its own.
class LineBuffer {
public:
    LineBuffer() = default;
    ~LineBuffer() { std::free(data_); }
    LineBuffer(const LineBuffer &) = delete;
    LineBuffer &operator=(const LineBuffer &) = delete;

    // The next line of the file; false at its end.
    bool Read(FILE *file) {
        const ssize_t n = getline(&data_, &capacity_, file);
        length_ = n > 0 ? static_cast<size_t>(n) : 0;
        return n > 0;
    }
    std::string_view text() const { return {data_, length_}; }

private:
    char *data_ = nullptr;
    size_t capacity_ = 0;
    size_t length_ = 0;
};

// The next physical line: the pending one first. A pending line stays in the file, which
// is set back to its start, so that it is read whole again; only a file that cannot be set
// back keeps it in the session's second scratch text, cut to its size.
bool ReadLine(ZADLsiSession *session, FILE *file, int *pending, LineBuffer &line, std::string &kept) {
    if (*pending) {
        *pending = 0;
        if (ftello(file) < 0) {
            kept.assign(session->scratch2, strnlen(session->scratch2, ZV_SCRATCH_SIZE));
            return true;
        }
    }
    if (!line.Read(file)) return false;
    kept.assign(line.text());
    return true;
}

// Keeps the line just read (which began at `start` in the file) for the next read.
void KeepPending(ZADLsiSession *session, FILE *file, int *pending, std::string_view line, off_t start) {
    const size_t n = std::min(line.size(), ZV_SCRATCH_SIZE - 1);
    std::memcpy(session->scratch2, line.data(), n);
    session->scratch2[n] = '\0';
    if (start >= 0) fseeko(file, start, SEEK_SET);
    *pending = 1;
}

bool IsBlankLine(std::string_view line) { return line == "\n" || line == "\r\n"; }

// A line with its line end as CR LF, as part items hold text.
void AppendCrLf(std::string &out, std::string_view line) {
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.append(line).append("\r\n");
    } else {
        out.append(line);
    }
}

// The value of a logical header line as one line: what follows the colon and its blanks,
// folded lines joined by a blank, no line end.
std::string UnfoldedValue(std::string_view line, size_t nameLength) {
    line.remove_prefix(std::min(line.size(), nameLength + 1));
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    std::string value;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\r') continue;
        value.push_back(line[i] == '\n' ? ' ' : line[i]);
    }
    return value;
}

// A logical header line stored as a header text: its folds restored with a tab.
std::string Refolded(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    std::string out;
    for (char c : line) {
        if (c == '\r') continue;
        if (c == '\n') out.append("\r\n\t");
        else out.push_back(c);
    }
    return out.append("\r\n");
}

// The boundary of a multipart Content-Type value; empty when it declares none.
std::string MultipartBoundary(std::string_view value) {
    if (!ContainsNoCase(value, "multipart/")) return "";
    size_t at = FindNoCase(value, "boundary=");
    if (at == npos) return "";
    std::string_view rest = value.substr(at + 9);
    size_t end;
    if (!rest.empty() && rest.front() == '"') {
        rest.remove_prefix(1);
        end = rest.find('"');
    } else {
        end = rest.find_first_of("; \t\r\n");
    }
    std::string boundary(rest.substr(0, end));
    if (boundary.size() > kBoundaryMax) boundary.resize(kBoundaryMax);
    return boundary;
}

// One part item to be written.
struct ImportedPart {
    BYTE type;
    DWORD flags;
    std::string boundary;
    std::string headers;
    std::string body;
};

// A delimiter line of one of the open levels (innermost first): its level and whether
// it closes that level; -1 for any other line.
int DelimiterLevel(std::string_view line, const std::vector<std::string> &levels, bool *closing) {
    if (line.size() < 2 || line[0] != '-' || line[1] != '-') return -1;
    for (size_t k = levels.size(); k-- > 0;) {
        const std::string &b = levels[k];
        if (line.compare(2, b.size(), b) != 0) continue;
        std::string_view rest = line.substr(2 + b.size());
        // A delimiter is the boundary and perhaps "--", then only blanks: "--b--x" is text.
        *closing = rest.substr(0, 2) == "--";
        if (*closing) rest.remove_prefix(2);
        if (rest.find_first_not_of(" \t\r\n") == npos) return static_cast<int>(k);
    }
    return -1;
}

// Reads the body after the top header into part items.
std::vector<ImportedPart> ReadParts(ZADLsiSession *session, FILE *file, int *pending, const std::string &topHeader,
                                    const std::string &topBoundary) {
    std::vector<ImportedPart> parts;
    std::vector<std::string> levels{topBoundary};
    ImportedPart current{MIME_PART_PROLOG, MIME_PART_HAS_HEADERS, "", topHeader + "\r\n", ""};
    bool inHeaders = false;
    LineBuffer buffer;
    std::string line;
    while (ReadLine(session, file, pending, buffer, line)) {
        const std::string_view text(line);
        bool closing = false;
        const int level = DelimiterLevel(text, levels, &closing);
        if (level >= 0) {
            parts.push_back(std::move(current));
            levels.resize(level + 1);  // inner levels left open end here
            const std::string &b = levels[level];
            if (closing) {
                current = {MIME_PART_EPILOG, MIME_PART_HAS_BOUNDARY, "--" + b + "--\r\n", "", ""};
                levels.pop_back();
                inHeaders = false;
            } else {
                current = {MIME_PART_BODY, MIME_PART_HAS_BOUNDARY | MIME_PART_HAS_HEADERS, "--" + b + "\r\n", "", ""};
                inHeaders = true;
            }
            continue;
        }
        if (!inHeaders) {
            AppendCrLf(current.body, text);
            continue;
        }
        if (!IsBlankLine(text)) {
            AppendCrLf(current.headers, text);
            continue;
        }
        current.headers += "\r\n";
        inHeaders = false;
        std::string nested = MultipartBoundary(HeaderFieldValue(current.headers, "Content-Type"));
        if (!nested.empty()) {
            current.type = MIME_PART_PROLOG;
            levels.push_back(std::move(nested));
        }
    }
    parts.push_back(std::move(current));
    return parts;
}

// A free attachment name for a body too large for its part item.
std::string SpillName(NOTEHANDLE note, unsigned *counter) {
    for (;;) {
        std::string name = "$MIME_PART_" + std::to_string(++*counter);
        if (FindAttachmentItem(note, name.c_str(), static_cast<WORD>(name.size()), nullptr, nullptr) != NOERROR)
            return name;
    }
}

STATUS WriteParts(NOTEHANDLE note, std::vector<ImportedPart> &parts) {
    NSFItemDelete(note, kBodyItem, 4);
    const size_t structure = ODSLength(ODS_MIME_PART);
    unsigned spilled = 0;
    for (ImportedPart &part : parts) {
        if (structure + part.boundary.size() + part.headers.size() + part.body.size() > MIME_PART_BUFFER_SIZE) {
            // Kept in an attachment, as the writer keeps what does not fit: a Base64 body
            // as its bytes, any other as its text.
            const bool base64 = ContainsNoCase(HeaderFieldValue(part.headers, "Content-Transfer-Encoding"), "base64");
            const std::string data = base64 ? DecodeBase64Body(part.body) : part.body;
            const std::string name = SpillName(note, &spilled);
            STATUS status = CreateAttachmentBackendFromBuffer(NoteDatabase(note), note, name.c_str(), data.data(),
                                                              static_cast<DWORD>(data.size()));
            if (status) return status;
            part.body = name;
            part.flags |= MIME_PART_BODY_IN_DBOBJECT;
        }
        STATUS status = AppendMimePartItem(note, kBodyItem, part.flags, part.type, part.boundary, part.headers, part.body);
        if (status) return status;
    }
    STATUS status = ReplaceMimeVersionItem(note);
    return status ? status : NSFItemSetText(note, "$NoteHasNativeMIME", "1", 1);
}

// A text from the mail made fit for one log line.
std::string ForLog(std::string_view text) {
    std::string out(text.substr(0, kLoggedLine));
    ReplaceLineBreaks(out.data(), out.size());
    return out;
}

// Sets the item of an address or subject header; false for any other header.
bool SetAliasedItem(NOTEHANDLE note, std::string_view line) {
    for (const HeaderAlias &alias : kAliases) {
        const size_t n = std::strlen(alias.header);
        if (!StartsWithNoCase(line, alias.header) || line.size() <= n || line[n] != ':') continue;
        const std::string value = UnfoldedValue(line, n);
        NSFItemSetText(note, alias.item, value.data(), static_cast<WORD>(std::min<size_t>(value.size(), 0xFFF0)));
        if (debug_level) AddInLogMessageText("DBG: Setting value of '%s' because '%s' was found", 0, alias.item, alias.header);
        return true;
    }
    return false;
}

STATUS Import(ZADLsiSession *session, NOTEHANDLE note, FILE *file) {
    int pending = 0;
    const char *line = nullptr;
    while ((line = GetMIMEString(session, file, &pending)) && !StartsWithNoCase(line, "From ")) {
    }

    std::string contentType;
    while ((line = GetMIMEString(session, file, &pending)) && !IsBlankLine(line)) {
        if (StartsWithNoCase(line, "Content-Type:")) {
            if (contentType.empty()) contentType = line;
        } else if (!SetAliasedItem(note, line) && debug_level) {
            AddInLogMessageText("DBG: Unable to find mime field for '%s'", 0, ForLog(line).c_str());
        }
    }
    if (contentType.empty()) {
        AddInLogMessageText("DBG: Missing Content-Type line", 0);
        return kNotImported;
    }
    const std::string boundary = MultipartBoundary(contentType);
    if (boundary.empty()) {
        AddInLogMessageText("DBG: Missing boundary in '%s'", 0, ForLog(contentType).c_str());
        return kNotImported;
    }
    std::vector<ImportedPart> parts = ReadParts(session, file, &pending, Refolded(contentType), boundary);
    STATUS status = WriteParts(note, parts);
    return status ? status : NSFNoteUpdate(note, UPDATE_FORCE);
}

}  // namespace

char *GetMIMEString(ZADLsiSession *session, FILE *file, int *pending) {
    if (!session || !file || !pending) return nullptr;
    LineBuffer buffer;
    std::string line;
    if (!ReadLine(session, file, pending, buffer, line)) return nullptr;
    char *text = session->text_buffer;
    // A first line past the bound keeps its head; its tail is not read as a line of its own.
    size_t length = std::min(line.size(), kLogicalLineMax);
    std::memcpy(text, line.data(), length);
    // A blank line ends a header block: nothing continues it.
    while (!IsBlankLine(std::string_view(text, length))) {
        const off_t start = ftello(file);
        if (!buffer.Read(file)) break;
        const std::string_view next = buffer.text();
        if (next[0] != ' ' && next[0] != '\t') {
            KeepPending(session, file, pending, next, start);
            break;
        }
        const std::string_view rest = next.substr(std::min(next.find_first_not_of(" \t"), next.size()));
        if (length + rest.size() > kLogicalLineMax) continue;
        std::memcpy(text + length, rest.data(), rest.size());
        length += rest.size();
    }
    text[length] = '\0';
    session->text_length = static_cast<WORD>(length);
    return text;
}

WORD GetMIMEContent(ZADLsiSession *session, FILE *file, int *pending, char *destination, int *fit) {
    if (!session || !file || !pending || !destination) return 0;
    size_t length = 0;
    destination[0] = '\0';
    LineBuffer buffer;
    std::string line;
    for (;;) {
        const off_t start = ftello(file);
        if (!ReadLine(session, file, pending, buffer, line)) break;
        if (line.size() >= 2 && line[0] == '-' && line[1] == '-') {
            KeepPending(session, file, pending, line, start);
            break;
        }
        if (length + line.size() > MIME_CONTENT_MAX) {
            if (fit) *fit = 0;
            continue;
        }
        std::memcpy(destination + length, line.data(), line.size());
        length += line.size();
        destination[length] = '\0';
    }
    return static_cast<WORD>(length);
}

STATUS ImportMIMEFile(ZADLsiSession *session, DBHANDLE db, NOTEHANDLE note, const char *path, void *) {
    if (!session || !path || (!db && !note)) return kNotImported;
    debug_level = CheckDebugLevel();
    FILE *file = OpenInputFile(path);
    if (!file) return kCannotOpen;
    NOTEHANDLE target = note;
    STATUS status = target ? NOERROR : NSFNoteCreate(db, &target);
    if (status == NOERROR) status = Import(session, target, file);
    if (!note && target) NSFNoteClose(target);
    std::fclose(file);
    return status;
}
