// Putting a chunk's content into a zip archive: the data of its first image as one entry
// (73), and every attached file its file hotspots name (76), each under the folder path
// of the call (once, and only when its name keeps it inside that folder). A failing read
// or write is logged and reported in the operation's status.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "toolkit/api/epub_package.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_engine.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/encode/attachment_index.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/encode/zip_storage.h"
#include "zvp/addin.h"
#include "zvp/status.h"

namespace {

enum : WORD { kImageToZip = 73, kAttachmentsToZip = 76 };

constexpr DWORD kHotspotFixed = 16;
constexpr DWORD kSegmentFixed = 12;
constexpr DWORD kImageSegmentCount = 20;  // CDIMAGEHEADER.SegCount
constexpr DWORD kImageExtSegmentCount = 8; // CDIMAGEEXT.SegCount

zipstorage *Archive(const chunk_context *c) {
    return reinterpret_cast<zipstorage *>(const_cast<char *>(c->str2));
}

bool IsResource(WORD s) {
    return s == SIG_CD_RESOURCE || s == SIG_CD_RESOURCE_FF71 || s == SIG_CD_RESOURCE_FF78;
}

// An image that only points at a shared image resource has no data of its own here. The
// search ends with the picture: at text, a hotspot end or the next picture.
bool SharedImageLink(const record_storage *from) {
    for (const record_storage *n = from; n; n = n->next) {
        if (n->signature == SIG_CD_TEXT || n->signature == SIG_CD_HOTSPOTEND || n->signature == SIG_CD_GRAPHIC)
            return false;
        if (IsResource(n->signature))
            return NodeWord(n, 8) == CDRESOURCE_TYPE_NAMEDELEMENT && NodeWord(n, 10) == CDRESOURCE_CLASS_SHAREDIMAGE;
    }
    return false;
}

STATUS ZipFailed(chunk_context *c, const char *what, const char *name, int error) {
    AddInLogMessageText("%s: Unable to add %s to the archive entry %s (zip error %d)", 0, c->session->product_name,
                        what, name, error);
    return CHUNK_STATUS_FAILED;
}

// The data of count image segments from `from` on, as one entry.
STATUS AddSegments(chunk_context *c, const record_storage *from, DWORD count) {
    zipstorage *archive = Archive(c);
    const char *name = c->str1;
    DWORD left = count;
    bool open = false;
    for (const record_storage *n = from; n && left && n->signature == SIG_CD_IMAGESEGMENT; n = n->next, --left) {
        const DWORD size = std::min<DWORD>(NodeWord(n, 8), n->length > kSegmentFixed ? n->length - kSegmentFixed : 0);
        const int error = TavixAddToZipFile(archive, name, n->data + kSegmentFixed, size, left == count, left == 1, 0);
        if (error) return ZipFailed(c, "an image", name, error);
        open = left != 1;
    }
    // Fewer segments than the header counts: the entry is closed with what there was.
    if (open) {
        static const BYTE kNothing = 0;
        const int error = TavixAddToZipFile(archive, name, &kNothing, 0, 0, 1, 0);
        if (error) return ZipFailed(c, "an image", name, error);
    }
    return NOERROR;
}

// 73: the first image header of the part (a bitmap first ends the search).
STATUS ImageToZip(chunk_context *c, const chunk_record *r) {
    if (c->found) return NOERROR;
    if (r->signature == SIG_CD_BITMAPHEADER) {
        c->found = 1;
        return NOERROR;
    }
    const record_storage *node = c->node;
    if (r->signature != SIG_CD_IMAGEHEADER || !node) return NOERROR;
    DWORD count = NodeDword(node, kImageSegmentCount);
    const record_storage *first = node->next;
    // A second image header (a PNG's) counts the segments of the data; the first one then
    // counts whole segments only, or none.
    if (first && first->signature == SIG_CD_IMAGEEXT) {
        count = NodeDword(first, kImageExtSegmentCount);
        first = first->next;
    }
    if (!count) return NOERROR;
    c->found = 1;
    if (SharedImageLink(first)) return NOERROR;
    return AddSegments(c, first, count);
}

// The entry path of an attached file: the folder, a backslash and the stored name, with
// the extension of the shown name when the path ends in another, backslashes as '/'. The
// names come from the document: "" when the name or the extension is not a plain file
// name (one that could lead out of the folder), so that no entry is written for it. The
// name is the book's form of it (EPubAttachmentFileName): UTF-8, the entry names'
// character set.
std::string EntryPath(const char *folder, const char *stored, const char *shown) {
    std::string name = EPubAttachmentFileName(stored);
    const std::string display = EPubAttachmentFileName(shown);
    const size_t shownDot = display.rfind('.');
    const std::string extension = shownDot == std::string::npos ? std::string() : display.substr(shownDot);
    if (name.empty() || (!extension.empty() && !EPubPlainName(extension.c_str()))) return std::string();
    if (!extension.empty()) {
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos || strcasecmp(name.c_str() + dot, extension.c_str()) != 0) name += extension;
    }
    std::string path;
    if (folder && *folder) {
        path = folder;
        if (path.back() != '\\') path += '\\';
    }
    path += name;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The file hotspots met per stored name (ASCII case ignored) in one call of 76, and the
// entries it wrote. Cleared as each call starts.
thread_local std::unordered_map<std::string, unsigned> tHotspotsSeen;
thread_local std::unordered_set<std::string> tEntriesWritten;

// 76: every file hotspot of the part: its attachment written under its entry path.
STATUS AttachmentsToZip(chunk_context *c, const chunk_record *r) {
    if (r->signature != SIG_CD_HOTSPOTBEGIN && r->signature != SIG_CD_V4HOTSPOTBEGIN) return NOERROR;
    const WORD type = RecordWord(r->data, r->length, 4);
    const DWORD data = std::min<DWORD>(RecordWord(r->data, r->length, 12),
                                       r->length > kHotspotFixed ? r->length - kHotspotFixed : 0);
    if ((type != HOTSPOTREC_TYPE_FILE && type != 10) || !data) return NOERROR;
    const char *stored = reinterpret_cast<const char *>(r->data + kHotspotFixed);
    const std::string name(stored, strnlen(stored, data));
    const char *shown = name.size() + 1 < data ? stored + name.size() + 1 : nullptr;
    const std::string display = shown ? std::string(shown, strnlen(shown, data - name.size() - 1)) : std::string();
    std::string entry = EntryPath(c->str1, name.c_str(), shown ? display.c_str() : nullptr);
    if (entry.empty()) {
        AddInLogMessageText("%s: The attached file %s is not written to the archive: its name is not a plain file name",
                            0, c->session->product_name, name.c_str());
        return NOERROR;
    }

    // The files are the document's: a rendering through a form (a new note) has its item on
    // another note than the document, its evaluation note.
    const TavixRTItem *item = c->writer.item;
    const NOTEHANDLE note = item && item->evaluation_note ? item->evaluation_note : c->writer.note;
    // The n-th hotspot of a name shows the note's n-th attachment of it (when it holds that
    // many; else the first, which several hotspots show), under a numbered entry name.
    unsigned number = ++tHotspotsSeen[name];
    BLOCKID file{};
    FILEOBJECT object{};
    STATUS status = FindNumberedAttachment(note, name, number, &file, &object);
    if (status && number > 1) status = FindNumberedAttachment(note, name, number = 1, &file, &object);
    // The archive's namer gives the entry: its number among the note's files of its name, or
    // the next one whose entry no other file of the archive took ("name-2.ext"), compared
    // as readers compare entries (without regard to case). A file that more than one
    // hotspot shows is written once.
    entry = Archive(c)->names.Give(entry + '\n' + name + '\n' + std::to_string(number), entry, number);
    if (entry.empty()) {
        AddInLogMessageText("%s: The attached file %s is not written to the archive: no entry of its own is left", 0,
                            c->session->product_name, name.c_str());
        if (!c->found) c->found = CHUNK_STATUS_FAILED;
        return NOERROR;
    }
    if (!tEntriesWritten.insert(entry).second) return NOERROR;
    std::snprintf(c->session->scratch1, ZV_SCRATCH_SIZE, "%s", entry.c_str());

    std::vector<BYTE> content;
    if (!status) status = ReadAttachmentContent(note, name.c_str(), file, object, &content);
    if (status) {
        AddInLogMessageText("%s: Unable to read the attached file %s for the archive", status,
                            c->session->product_name, name.c_str());
    } else {
        const int error = TavixAddToZipFile(Archive(c), entry.c_str(), content.data(),
                                            static_cast<DWORD>(content.size()), 1, 1, 0);
        if (error) status = ZipFailed(c, "the attached file", entry.c_str(), error);
    }
    // The other files are still written; the first failure is the operation's status.
    if (status && !c->found) c->found = status;
    return NOERROR;
}

STATUS ZipSetup(chunk_context *, chunk_record *) {
    tHotspotsSeen.clear();
    tEntriesWritten.clear();
    return NOERROR;
}

STATUS ZipRecord(chunk_context *c, chunk_record *r) {
    if (!Archive(c) || !c->str1) return NOERROR;
    return c->action == kImageToZip ? ImageToZip(c, r) : c->action == kAttachmentsToZip ? AttachmentsToZip(c, r)
                                                                                       : NOERROR;
}

// 76 ends with the first failure it met.
STATUS ZipStop(chunk_context *c, chunk_record *) {
    return c->action == kAttachmentsToZip ? static_cast<STATUS>(c->found) : NOERROR;
}

}  // namespace

const chunk_action_hooks kZipActions = {ZipSetup, nullptr, ZipRecord, ZipStop};
