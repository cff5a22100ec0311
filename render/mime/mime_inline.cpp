// Inline attachments and images of MIME bodies: the two walks over a body's part items.
#include "render/mime/mime_inline.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "render/html/attachments_html.h"
#include "toolkit/session/charsets.h"
#include "render/mime/mime_codecs.h"
#include "render/mime/mime_parts.h"
#include "render/mime/mime_text.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/session/utilities.h"
#include "toolkit/output_files/side_files.h"
#include "toolkit/output_files/whole_file.h"
#include "zvp/addin.h"
#include "zvp/charset.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/status.h"

namespace {

constexpr STATUS kOutOfMemory = 263;
constexpr size_t kBodyLimit = 65341;
constexpr size_t kAttachmentNameChars = 63;
constexpr size_t kFileNameChars = 132;
constexpr WORD kLmbcsName = 132;      // a translated name: at most 131 bytes
constexpr size_t kTypeInMessage = 12; // characters of an unsupported type in its message
constexpr unsigned kNumberedNames = 9999; // "name-1" to "name-9999" are tried for a name taken

constexpr size_t npos = std::string_view::npos;

// A part item held locked for one handler call.
class LockedPart {
public:
    LockedPart(BLOCKID value, DWORD valueLength) : pool_(value.pool) {
        auto *base = static_cast<const BYTE *>(OSLockObject(pool_));
        if (!base) return;
        locked_ = true;
        valid_ = ReadMimePartValue(base + value.block, valueLength, &part_);
        // The room the value gives its body, whatever its counts claim.
        const size_t fixed = 2 + ODSLength(ODS_MIME_PART) + part_.boundary.size() + part_.headers.size();
        bodyRoom_ = valueLength > fixed ? valueLength - fixed : 0;
    }
    ~LockedPart() {
        if (locked_) OSUnlockObject(pool_);
    }
    LockedPart(const LockedPart &) = delete;
    LockedPart &operator=(const LockedPart &) = delete;

    bool locked() const { return locked_; }
    // A body part with headers whose body is small enough to be handled inline.
    bool InlineBody() const {
        return valid_ && part_.header.PartType == MIME_PART_BODY && (part_.header.Flags & MIME_PART_HAS_HEADERS) &&
               bodyRoom_ <= kBodyLimit;
    }
    const mime_part_view &part() const { return part_; }

private:
    DHANDLE pool_;
    bool locked_ = false;
    bool valid_ = false;
    mime_part_view part_{};
    size_t bodyRoom_ = 0;
};

// Runs the handler on each part item of the name: the first decides alone unless it is not
// the kind of part sought (546); the others until the items end, stepping fails, an image
// type is refused or a file cannot be written (the handler's status then ends the walk).
// *notParts is set when the first item is no MIME part.
template <typename Handler>
STATUS WalkParts(NOTEHANDLE note, const char *itemName, bool *notParts, Handler handle,
                 const STATUS *failedFile = nullptr) {
    *notParts = false;
    if (!itemName) return NOERROR;
    const WORD nameLength = static_cast<WORD>(strnlen(itemName, MAXITEMNAME));
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD valueLength = 0;
    STATUS status = NSFItemInfo(note, itemName, nameLength, &item, &type, &value, &valueLength);
    if (status) return ERR(status) == ERR_ITEM_NOT_FOUND ? NOERROR : status;
    if (type != TYPE_MIME_PART) {
        *notParts = true;
        return NOERROR;
    }
    STATUS result = handle(item, value, valueLength);
    if (result != ERR_ITEM_NOT_FOUND) return result;
    for (;;) {
        BLOCKID next{};
        status = NSFItemInfoNext(note, item, itemName, nameLength, &next, &type, &value, &valueLength);
        if (ERR(status) == ERR_ITEM_NOT_FOUND) return NOERROR;
        if (status) return status;
        item = next;
        result = handle(item, value, valueLength);
        if (result == MIME_IMAGE_UNSUPPORTED || (failedFile && *failedFile)) return result;
    }
}

// The rest of the header field that starts at `at`: to its end of line.
std::string_view LineFrom(std::string_view text, size_t at) {
    if (at >= text.size()) return {};
    size_t end = NextLineBreak(text, at);
    return text.substr(at, end == npos ? npos : end - at);
}

std::string Translated(const std::string &utf8) {
    char name[kLmbcsName];
    WORD n = ConvertToLMBCS(nullptr, utf8.data(), static_cast<WORD>(std::min<size_t>(utf8.size(), 0xFFFE)), name,
                            sizeof name, NLS_CS_UTF8);
    return std::string(name, n);
}

// The file name a "filename=" parameter gives, in UTF-8: an encoded word "=?UTF-8?B?...?="
// as its decoded bytes, else the (quoted) text, whose 8-bit bytes are UTF-8 as a header's
// are.
std::string FileNameParameter(std::string_view headers) {
    size_t at = FindNoCase(headers, "filename=");
    if (at == npos) return "";
    std::string_view rest = headers.substr(at + 9);
    char quote = 0;
    if (!rest.empty() && (rest[0] == '"' || rest[0] == '\'')) {
        quote = rest[0];
        rest.remove_prefix(1);
    }
    if (rest.size() >= 10 && FindNoCase(rest.substr(0, 10), "=?UTF-8?B?") == 0) {
        size_t end = rest.find("?=", 10);
        return DecodeBase64Body(rest.substr(10, end == npos ? npos : end - 10));
    }
    size_t end = 0;
    while (end < rest.size() && end < kFileNameChars) {
        const char c = rest[end];
        if (c == '\r' || c == '\n' || c == '\0' || (quote && c == quote) || (!quote && c == ';')) break;
        ++end;
    }
    return std::string(rest.substr(0, end));
}

// A name from the mail made into a plain file name: its last path component, without
// control characters; empty when nothing usable is left.
std::string PlainFileName(std::string name) {
    name = name.substr(0, name.find('\0'));
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    for (char &c : name)
        if (static_cast<unsigned char>(c) < 0x20) c = '_';
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    if (name == "." || name == "..") name.clear();
    return name;
}

// The name with a number before its extension: "dup.txt" and 2 give "dup-2.txt".
std::string NumberedName(const std::string &name, unsigned number) {
    const size_t dot = name.find_last_of('.');
    const size_t stem = dot == std::string::npos || dot == 0 ? name.size() : dot;
    return name.substr(0, stem) + "-" + std::to_string(number) + name.substr(stem);
}

// What became of a part written into the directory.
enum class Saved {
    kWritten,  // under its name or a numbered one
    kNoName,   // no file could be made under a name: the part goes into the note
    kFailed,   // the system did not let it be written (storage, descriptors, access)
};

// Writes the data into a new file of the directory, never over a file there (another
// part's, or anyone's): the data goes whole into a temporary first, which is then linked at
// the name, a link that fails when the name is taken; the next numbered name is tried then.
// While an export's set of files is current (a page and the files it shows), the file goes
// into place with the page instead, under a name free now and at the commit. *error gets
// the cause of a failure.
Saved SaveIntoDirectory(const std::string &directory, const std::string &name, const std::string &data,
                        int *error) {
    std::string folder = directory;
    if (folder.back() != '/') folder += '/';
    zvfiles::SideFile file;
    *error = file.BeginNew(folder + name, zvfiles::NewFileMode());
    if (*error) return zvfiles::SystemError(*error) ? Saved::kFailed : Saved::kNoName;
    *error = file.Write(data.data(), data.size());
    if (*error) return Saved::kFailed;
    for (unsigned number = 0; number <= kNumberedNames; ++number) {
        *error = file.FinishNew(folder + (number ? NumberedName(name, number) : name));
        if (*error != EEXIST) break;
    }
    if (!*error) return Saved::kWritten;
    return *error != EEXIST && zvfiles::SystemError(*error) ? Saved::kFailed : Saved::kNoName;
}

// Saves the part under its (UTF-8) name: in the directory as the file system names files,
// at most 255 bytes; in the note in the platform's character set. A file the system did not
// let be written ends the walk with its cause, and fails the export's set of files.
STATUS SaveAttachment(NOTEHANDLE note, mime_attachment_walk &walk, const std::string &name, const std::string &data) {
    if (walk.directory && *walk.directory) {
        MakeDirectoryIfNecessary(walk.directory);
        if (!walk.swept) {
            // What a writer killed before its files were whole left there goes first.
            zvfiles::RemoveLeftovers(walk.directory, false);
            walk.swept = 1;
        }
        int error = 0;
        switch (SaveIntoDirectory(walk.directory, hotspot::DiskFileName(name), data, &error)) {
            case Saved::kWritten:
                return NOERROR;
            case Saved::kFailed:
                zvfiles::FailCurrentSet(error);
                walk.failed_file = OSStatusFromErrno(error);
                return walk.failed_file;
            case Saved::kNoName:
                break;
        }
    }
    std::string stored = Translated(name);
    if (stored.empty()) stored = name;
    return CreateAttachmentBackendFromBuffer(NoteDatabase(note), note, stored.c_str(), data.data(),
                                             static_cast<DWORD>(data.size()));
}

char *CopyText(std::string_view text) {
    if (text.empty()) return nullptr;
    char *copy = new (std::nothrow) char[text.size() + 1];
    if (!copy) return nullptr;
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

void LogOutOfMemory(int line) { AddInLogMessageText("Out of memory at %d in %s", kOutOfMemory, line, "mime_inline"); }

const char *ProductName(const ZADLsiSession *session) {
    return session && session->product_name[0] ? session->product_name : ATTACHMENT_MESSAGE_PRODUCT;
}

// What the image headers say: Base64 or not, the Content-ID, and the image type (0 none;
// -1 an image type rich text cannot hold, with its name).
struct ImageHeaders {
    bool base64 = false;
    std::string contentId;
    int type = 0;
    std::string refused;
};

int ImageTypeOf(std::string_view type, std::string *refused) {
    struct Known {
        std::string_view name;
        int type;
    };
    static constexpr Known kKnown[] = {{"image/gif", MIME_IMAGE_GIF},   {"image/jpeg", MIME_IMAGE_JPEG},
                                       {"image/pjpeg", MIME_IMAGE_JPEG}, {"image/png", MIME_IMAGE_PNG},
                                       {"image/x-png", MIME_IMAGE_PNG}};
    for (const Known &k : kKnown)
        if (FindNoCase(type.substr(0, k.name.size()), k.name) == 0) return k.type;
    size_t end = type.find_first_of(" ;\t\r\n\"'", 0);
    *refused = std::string(type.substr(0, std::min(end == npos ? type.size() : end, kTypeInMessage)));
    return -1;
}

ImageHeaders ReadImageHeaders(std::string_view h) {
    ImageHeaders out;
    for (size_t p = 0; p + 6 <= h.size(); ++p) {
        if (FindNoCase(h.substr(p, 25), "Content-Transfer-Encoding") == 0) {
            std::string_view value = h.substr(p + 25);
            value = value.substr(0, std::min(value.find(';'), FindNoCase(value, "Content-type")));
            out.base64 = ContainsNoCase(value, "base64");
            p += 24;
        } else if (FindNoCase(h.substr(p, 10), "Content-ID") == 0) {
            size_t lt = h.find('<', p + 10);
            size_t gt = lt == npos ? npos : h.find('>', lt);
            if (gt != npos && out.contentId.empty()) out.contentId = std::string(h.substr(lt + 1, gt - lt - 1));
            p += 9;
        } else if (FindNoCase(h.substr(p, 12), "Content-type") == 0 && (p + 12 >= h.size() || h[p + 12] != '-')) {
            std::string_view value = h.substr(p + 12);
            value = value.substr(0, value.find(';'));
            size_t at = FindNoCase(value, "image/");
            if (at != npos && out.type == 0) {
                out.type = ImageTypeOf(value.substr(at), &out.refused);
                if (out.type < 0) return out;
            }
            p += 11;
        }
    }
    return out;
}

// The bytes of the note attachment of that name (the attachment stays); false when it
// cannot be read.
bool ReadAttachment(NOTEHANDLE note, const std::string &name, std::string *bytes, STATUS *status) {
    BYTE *buffer = nullptr;
    DWORD size = 0;
    *status = ExtractFileToBuffer(note, name.c_str(), &buffer, &size, 0);
    if (*status || !buffer) {
        delete[] buffer;
        return false;
    }
    bytes->assign(reinterpret_cast<char *>(buffer), size);
    delete[] buffer;
    return true;
}

// A part that names its image as an attachment of the note takes the bytes from there.
void BytesFromDispositionAttachment(NOTEHANDLE note, std::string_view headers, mime_image_packet *node) {
    size_t at = FindNoCase(headers, "Content-Disposition:");
    if (at == npos) return;
    std::string_view field = headers.substr(at);
    size_t attachment = FindNoCase(field, "attachment"), inlined = FindNoCase(field, "inline");
    if (attachment == npos || (inlined != npos && inlined < attachment)) return;
    size_t fileName = FindNoCase(field, "filename=", attachment);
    if (fileName == npos) return;
    std::string name(LineFrom(field, fileName + 9));
    name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
    name = Translated(name);
    std::string bytes;
    STATUS status = NOERROR;
    if (!ReadAttachment(note, name, &bytes, &status)) return;  // the part's own bytes stay
    BYTE *data = new (std::nothrow) BYTE[bytes.size() ? bytes.size() : 1];
    if (!data) return;
    std::memcpy(data, bytes.data(), bytes.size());
    delete[] node->data;
    node->data = data;
    node->size = static_cast<DWORD>(bytes.size());
    node->from_attachment = 1;
    delete[] node->attachment_name;
    node->attachment_name = CopyText(name);
}

// The Content-ID value as the part writes it, without angle brackets.
std::string ContentIdValue(std::string_view headers) {
    size_t at = FindNoCase(headers, "Content-ID:");
    if (at == npos) return "";
    std::string_view value = LineFrom(headers, at + 11);
    size_t start = value.find_first_not_of(' ');
    if (start == npos) return "";
    value = value.substr(start, value.find_first_of(" \t", start) - start);
    std::string id(value.substr(0, value.find('\0')));
    id.erase(std::remove_if(id.begin(), id.end(), [](char c) { return c == '<' || c == '>'; }), id.end());
    return id;
}

}  // namespace

STATUS ExtractMIMEAttachments_OneItem(NOTEHANDLE note, BLOCKID, BLOCKID value, DWORD valueLength,
                                      mime_attachment_walk *walk) {
    if (!walk) return ERR_ITEM_NOT_FOUND;
    LockedPart locked(value, valueLength);
    const mime_part_view &part = locked.part();
    if (!locked.InlineBody() || (part.header.Flags & MIME_PART_BODY_IN_DBOBJECT)) return ERR_ITEM_NOT_FOUND;
    const std::string_view headers = part.headers;
    if (!ContainsNoCase(headers, "application/") && !ContainsNoCase(headers, "name=")) return ERR_ITEM_NOT_FOUND;
    const size_t disposition = FindNoCase(headers, "Content-Disposition");
    if (disposition == npos || FindNoCase(headers, "inline", disposition) == npos) return ERR_ITEM_NOT_FOUND;

    std::string data;
    if (ContainsNoCase(headers, "base64")) data = DecodeBase64Body(part.body);
    else if (ContainsNoCase(headers, "quoted-printable")) data = DecodeQuotedPrintableBody(part.body);
    else data = std::string(part.body);
    if (data.empty()) return NOERROR;

    // The name comes from the mail: it names a file inside the directory, never a path.
    std::string name = PlainFileName(FileNameParameter(headers));
    if (name.empty()) {
        char numbered[16];
        std::snprintf(numbered, sizeof numbered, "file%03u", static_cast<unsigned>(++walk->unnamed));
        name = numbered;
    }
    return SaveAttachment(note, *walk, name, data);
}

STATUS ExtractMimeAttachments(NOTEHANDLE note, const char *itemName, const char *directory,
                              ZADLsiSession *session, STATUS *failedFile) {
    mime_attachment_walk walk{session, directory, 0, 0, NOERROR};
    bool notParts = false;
    const STATUS status = WalkParts(
        note, itemName, &notParts,
        [&](BLOCKID item, BLOCKID value, DWORD length) {
            return ExtractMIMEAttachments_OneItem(note, item, value, length, &walk);
        },
        &walk.failed_file);
    if (failedFile) *failedFile = walk.failed_file;
    return status;
}

STATUS ExtractMIMEImages_OneItem(NOTEHANDLE note, BLOCKID, BLOCKID value, DWORD valueLength, mime_image_walk *walk) {
    if (!walk) return ERR_ITEM_NOT_FOUND;
    LockedPart locked(value, valueLength);
    const mime_part_view &part = locked.part();
    if (!locked.InlineBody() || !ContainsNoCase(part.headers, "image/")) return ERR_ITEM_NOT_FOUND;

    const ImageHeaders image = ReadImageHeaders(part.headers);
    if (image.type < 0) {
        char message[512];
        if (ContainsNoCase(part.headers, "image/svg"))
            std::snprintf(message, sizeof message, "%s: Rendering skipped due to SVG images", ProductName(walk->session));
        else
            std::snprintf(message, sizeof message, "%s: Rendering skipped due to unsupported image type '%s'",
                          ProductName(walk->session), image.refused.c_str());
        AddInLogMessageText("%s", 0, message);
        TavixPostMessage(message);
        return MIME_IMAGE_UNSUPPORTED;
    }
    if (image.type == 0) return NOERROR;

    std::string bytes, storedName, lmbcsName;
    bool fromAttachment = false;
    if (part.header.Flags & MIME_PART_BODY_IN_DBOBJECT) {
        storedName = std::string(part.body.substr(0, std::min(part.body.size(), kAttachmentNameChars)));
        storedName = storedName.substr(0, storedName.find('\0'));
    }
    if (!storedName.empty() && storedName.find('<') == std::string::npos) {
        lmbcsName = Translated(storedName);
        if (lmbcsName.empty()) lmbcsName = storedName;
        STATUS status = NOERROR;
        if (!ReadAttachment(note, lmbcsName, &bytes, &status)) return status;
        fromAttachment = true;
    } else {
        // Attachments hold an image's bytes; a body in the part holds its transfer form.
        bytes = image.base64 ? DecodeBase64Body(part.body) : std::string(part.body);
    }
    if (bytes.empty()) return NOERROR;
    if (walk->directory && *walk->directory) MakeDirectoryIfNecessary(walk->directory);

    auto *node = new (std::nothrow) mime_image_packet{};
    BYTE *data = new (std::nothrow) BYTE[bytes.size()];
    if (!node || !data) {
        delete node;
        delete[] data;
        LogOutOfMemory(__LINE__);
        return kOutOfMemory;
    }
    std::memcpy(data, bytes.data(), bytes.size());
    node->data = data;
    node->size = static_cast<DWORD>(bytes.size());
    node->image_type = static_cast<WORD>(image.type);
    node->from_attachment = fromAttachment ? 1 : 0;
    node->content_id = CopyText(image.contentId);
    if (fromAttachment) {
        node->attachment_name = CopyText(lmbcsName);
        if (storedName != lmbcsName) node->second_name = CopyText(storedName);
    } else {
        node->second_name = CopyText(ContentIdValue(part.headers));
        BytesFromDispositionAttachment(note, part.headers, node);
    }
    mime_image_packet **tail = &walk->head;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
    return NOERROR;
}

mime_image_packet *ExtractMimeImages(NOTEHANDLE note, const char *itemName, const char *directory, void *unused,
                                     WORD *status, ZADLsiSession *session) {
    mime_image_walk walk{session, nullptr, directory, unused};
    bool notParts = false;
    STATUS result = WalkParts(note, itemName, &notParts, [&](BLOCKID item, BLOCKID value, DWORD length) {
        return ExtractMIMEImages_OneItem(note, item, value, length, &walk);
    });
    if (status && !notParts) *status = result;
    return walk.head;
}

void FreeMimeImagePackets(mime_image_packet *head) {
    while (head) {
        mime_image_packet *next = head->next;
        delete[] head->data;
        delete[] head->content_id;
        delete[] head->attachment_name;
        delete[] head->second_name;
        delete head;
        head = next;
    }
}
