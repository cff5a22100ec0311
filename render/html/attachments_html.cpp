// File hotspots. The begin record's data names the attached file (its stored name, then a
// name for display); the attachment mode decides the markup: a link to the file on the
// server, a copy of the file extracted to the attachment directory and linked, a note that
// names the file, or a reference to the MIME part that carries it. The hotspot's icon then
// renders as its content.
//
// Names from the mail never steer a path: the file written to disk is named by the stored
// name reduced to a plain file name, so it always lands inside the attachment directory,
// and nothing outside that directory is removed or made. An anchor is opened only where it
// is written whole, so its closing tag always has a start tag.
#include "render/html/attachments_html.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "render/html/collection_hooks.h"
#include "render/html/markup.h"
#include "render/html/render_names.h"
#include "render/html/stream_output.h"
#include "render/html/text_translation.h"
#include "render/html/text_records.h"
#include "render/html/text_translation_chars.h"
#include "render/mime/mime_attachments.h"
#include "toolkit/api/epub_package.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/encode/attachment_index.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/encode/md5.h"
#include "toolkit/session/session.h"
#include "toolkit/session/utilities.h"
#include "toolkit/output_files/hidden_names.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"
#include "zvp/charset.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/object.h"
#include "zvp/status.h"

namespace {

constexpr size_t kNameMax = 255;
constexpr size_t kPathMax = 511;  // paths and links of the disk mode

enum Name { kStored, kStoredOut, kDisplay, kDisplayOut };

WORD Put(xml_properties *ctx, const std::string &text) { return strcat_shift(ctx, XBUF_OUTPUT, text.c_str()); }
WORD PutValue(xml_properties *ctx, const std::string &text, bool urlForm = false) {
    return hotspot::PutAttributeText(ctx, text.data(), text.size(), urlForm);
}

// The rendered note's UNID as 32 hex digits.
std::string UnidText(const xml_properties *ctx) {
    ORIGINATORID oid{};
    if (ctx->originator_id_present)
        oid = ctx->note_oid;
    else if (const NOTEHANDLE note = hotspot::EvaluationNote(ctx))
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
    char text[33];
    FormatUnidText(oid.File, oid.Note, text);
    return text;
}

// The path of the rendered note's database (its attachments' database), "" when it has none.
std::string DatabaseText(const xml_properties *ctx) {
    const NOTEHANDLE note = hotspot::EvaluationNote(ctx);
    DBHANDLE db = NULLHANDLE;
    if (note) NSFNoteGetInfo(note, _NOTE_DB, &db);
    char path[MAXPATH + 1] = "";
    if (!db || NSFDbPathGet(db, nullptr, path)) return std::string();
    return path;
}

// The escaped output form of a name into `size` bytes of `out`.
void OutputForm(xml_properties *ctx, const char *name, char *out, size_t size) {
    out[0] = '\0';
    CopyTranslatedTextToBuffer(ctx, name, static_cast<WORD>(std::strlen(name)), out, size, 0, 0, 0, 0, 0);
}

// A name as it is shown: control characters (a CR, LF or tab) as "_". Only characters of
// one byte are looked at: in LMBCS the bytes below 0x20 also begin the characters of
// several bytes (group bytes), which stay whole.
void ShownForm(char *name) {
    const BYTE *lengths = zvtext::LmbcsCharLengths();
    for (char *c = name; *c;) {
        const size_t n = std::max<size_t>(lengths[static_cast<unsigned char>(*c)], 1);
        if (n == 1) {
            if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) *c = '_';
            ++c;
            continue;
        }
        size_t k = 1;
        while (k < n && c[k]) ++k;
        c += k;  // a character cut by the name's end is left to the translation
    }
}

// The display name in output form, whole: its references may take far more than the
// name's own 255 bytes (a CJK character written as "&#28450;" takes eight).
std::string DisplayText(xml_properties *ctx) {
    char shown[sizeof ctx->attachment_names[0]];
    std::memcpy(shown, ctx->attachment_names[kDisplay], sizeof shown);
    ShownForm(shown);
    std::string out(sizeof shown * 12, '\0');
    OutputForm(ctx, shown, out.data(), out.size());
    out.resize(std::strlen(out.c_str()));
    return out;
}

// The name cut to at most `most` bytes (kNameMax) at a character's start, its extension (from the
// last '.' that starts a character, shorter than 32 bytes and after a stem) kept, so that
// names that differ only in their extension stay apart. next(name, i) is the start of the
// character after the one at i.
template <typename Next>
std::string CutKeepingExtension(std::string_view name, Next next, size_t most = kNameMax) {
    if (name.size() <= most) return std::string(name);
    size_t dot = std::string_view::npos;
    for (size_t i = 0; i < name.size(); i = next(name, i))
        if (name[i] == '.') dot = i;
    // An extension that leaves no room for a stem is not kept as one.
    const std::string_view extension =
        dot != std::string_view::npos && dot > 0 && name.size() - dot < 32 ? name.substr(dot) : std::string_view();
    size_t stem = 0;
    for (size_t after = next(name, 0); after + extension.size() <= most; after = next(name, after)) stem = after;
    return std::string(name.substr(0, stem)).append(extension);
}

size_t NextUtf8(std::string_view name, size_t i) {
    do ++i;
    while (i < name.size() && (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80);
    return i;
}

// A character beyond the Basic Multilingual Plane is two LMBCS characters (its UTF-16
// halves), which stay together.
size_t NextLmbcs(std::string_view name, size_t i) {
    const size_t n = std::max<size_t>(zvtext::LmbcsCharLengths()[static_cast<unsigned char>(name[i])], 1);
    const zvtext::SurrogatePair pair =
        zvtext::SurrogatePairAt(reinterpret_cast<const BYTE *>(name.data()), i, n, name.size());
    return i + (pair.code ? pair.bytes : n);
}

// A name of platform text (LMBCS) cut as file names are cut, never inside a character.
std::string ShortenedName(std::string_view name) { return CutKeepingExtension(name, NextLmbcs); }

// The stored and display names from the begin record's data, in platform text and output form.
void ReadNames(xml_properties *ctx, const record_storage *r) {
    const char *data = nullptr;
    const size_t n = hotspot::RecordTail(r, sizeof(CDHOTSPOTBEGIN), NodeWord(r, offsetof(CDHOTSPOTBEGIN, DataLength)), &data);
    if (!data) data = "";  // a record that announces names it does not hold: both names empty
    auto &names = ctx->attachment_names;
    const size_t stored = strnlen(data, n);
    // A name (none of its bytes NUL) cut to the kNameMax bytes of the text it goes into.
    auto copyName = [](char *to, size_t size, const char *from, size_t length) {
        const std::string name = ShortenedName(std::string_view(from, length));
        length = std::min(name.size(), size - 1);
        std::memcpy(to, name.data(), length);
        to[length] = '\0';
    };
    copyName(names[kStored], sizeof names[kStored], data, stored);
    names[kDisplay][0] = '\0';
    if (stored + 1 < n) {
        const size_t display = strnlen(data + stored + 1, n - stored - 1);
        copyName(names[kDisplay], sizeof names[kDisplay], data + stored + 1, display);
    }
    if (!names[kDisplay][0]) std::memcpy(names[kDisplay], names[kStored], sizeof names[kStored]);
    // The shown forms carry no control characters: a CR, LF or tab in a name shows as "_".
    for (const Name from : {kStored, kDisplay}) {
        char shown[sizeof names[0]];
        std::memcpy(shown, names[from], sizeof shown);
        ShownForm(shown);
        OutputForm(ctx, shown, names[from == kStored ? kStoredOut : kDisplayOut], sizeof names[0]);
    }
}

struct Caption {
    const char *prefix = "";
    const char *style = "";
};

Caption CaptionOf(const xml_properties *ctx) {
    if (!(ctx->element_flags & XELEMENT_ATTACH_CAPTION)) return {};
    if (ctx->element_flags & XELEMENT_CAPTION_FIGURE)
        return {"<figure class=\"RTAttach\" style=\"float:left;text-align:center;font-family:Arial;font-size:9pt;;"
                "border:none:0px;margin:0px;\">",
                " style=\"color:black;text-decoration:none;\""};
    return {"<table class=\"RTAttach\" cellspacing=\"0\" style=\"font-family:Arial;font-size:9pt;\"><tr><td "
            "style=\"padding:0px;text-align:center;\">",
            " style=\"display:block;color:black;text-decoration:none;\""};
}

std::string NoteLabel(const xml_properties *ctx, const char *fallback) {
    return ctx->see_attached_msg && *ctx->see_attached_msg ? ctx->see_attached_msg : fallback;
}

// The note naming the file: "<i>(label'name')</i>".
WORD FileNote(xml_properties *ctx, const std::string &label) {
    return Put(ctx, "<i>(" + label + "'" + DisplayText(ctx) + "')</i>");
}

// The extension of a name from its last '.', or "".
std::string ExtensionOf(const std::string &name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

bool EndsWithSlash(const std::string &s) { return !s.empty() && (s.back() == '/' || s.back() == '\\'); }

// Mode 1: a link to the file on the server, or in EPUB pages its icon image.
WORD ServerLink(xml_properties *ctx, hotspot::CallState &call, const Caption &caption) {
    ctx->attachment_hotspot = 1;
    const std::string unid = UnidText(ctx);
    const auto &names = ctx->attachment_names;
    std::string base;
    if (ctx->inplace_attachment_url_directory) {
        base = ctx->inplace_attachment_url_directory;
    } else if (ctx->feature_flags & XFEATURE_PACKAGE) {
        // The book writes the icon beside the page, in the folder of the note's files,
        // under the entry its namer gives it.
        const std::string page = ctx->zip_entry_name ? ctx->zip_entry_name : "";
        const std::string pageFolder = page.substr(0, page.rfind('/') + 1);
        const std::string entry = EPubAttachmentIconEntry(
            ctx->zip_archive, pageFolder + RenderNoteStem(ctx, unid.c_str()) + "/", names[kStored], names[kDisplay]);
        // A name that cannot be an entry of the book gets no icon there: the name alone.
        if (entry.empty()) return Put(ctx, DisplayText(ctx));
        WORD status = Put(ctx, "<img src=\"");
        if (!status) status = PutValue(ctx, EPubHref(entry.substr(pageFolder.size())));
        if (!status) status = Put(ctx, std::string("\" alt=\"") + DisplayText(ctx) + "\" style=\"border:none;\" />");
        return status;
    } else {
        base = "/" + std::string(ctx->item && ctx->item->database_path ? ctx->item->database_path : "");
        char dataDirectory[MAXPATH + 1] = "";
        OSGetDataDirectory(dataDirectory);
        const size_t n = std::strlen(dataDirectory);
        if (n && strncasecmp(base.c_str(), dataDirectory, n) == 0)
            base.erase(0, n);
        else if (n && strncasecmp(base.c_str() + 1, dataDirectory, n) == 0)
            base.erase(0, n + 1);
        for (char &c : base)
            if (c == '\\') c = '/';
    }
    if (ctx->file_names_field && *ctx->file_names_field && ctx->item && ctx->item->Handle)
        NSFItemAppendTextList(ctx->item->Handle, ctx->file_names_field, names[kStored],
                              static_cast<WORD>(std::strlen(names[kStored])), FALSE);
    WORD status = Put(ctx, std::string(caption.prefix) + "<a href=\"");
    if (!status) status = PutValue(ctx, base + "/0/" + unid + "/$FILE/" + names[kStored]);
    if (!status) status = Put(ctx, "\">");
    if (status) return status;
    PushXMLStack(ctx, 0, "</a>");
    call.link_open = true;
    return 0;
}

// The stored name of the current file hotspot, whole (the render state holds it cut).
std::string WholeStoredName(const xml_properties *ctx) {
    const record_storage *r = ctx->current_record;
    const char *data = nullptr;
    const size_t n = r ? hotspot::RecordTail(r, sizeof(CDHOTSPOTBEGIN), NodeWord(r, offsetof(CDHOTSPOTBEGIN, DataLength)), &data) : 0;
    return data ? std::string(data, strnlen(data, n)) : std::string();
}

// The path and link of the file written by the disk mode, by the naming options.
struct DiskTarget {
    std::string path, link;
    bool by_digest = false;  // named by the file's digest: the same name is the same content
};

// The file name of an attachment on disk: the plain stored name in the native character
// set (UTF-8), control characters (a CR or LF could end a header line or a log line
// early) as "_".
std::string NativeFileName(const std::string &plain) {
    const size_t length = std::min<size_t>(plain.size(), 0x3FFF);
    std::string native(length * 3 + 1, '\0');
    const WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, plain.data(), static_cast<WORD>(length), native.data(),
                               static_cast<WORD>(native.size() - 1));
    std::string name(native.data(), std::min<size_t>(n, native.size() - 1));
    for (char &c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    return name;
}

// The file name as it goes into a link: bytes beyond ASCII percent-encoded, so that the
// link names the UTF-8 file whatever character set the page is written in, and so are the
// characters that would make the rest of the name an escape, a query or a fragment.
std::string LinkFileName(const std::string &name) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80 && c != '%' && c != '?' && c != '#') {
            out += c;
        } else {
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 15];
        }
    }
    return out;
}

// The file hotspots of the note's part of the body before the record, by stored name: back
// to the body's start, or to the marker that named the note in a body a collection joined.
// A render of a chunk thus counts the hotspots of the chunks before its own.
void CountHotspotsBefore(xml_properties *ctx, const record_storage *record,
                         std::unordered_map<std::string, unsigned> *seen) {
    std::string stored, display;
    for (const record_storage *r = record ? record->prev : nullptr; r; r = r->prev) {
        if (NamesAnotherNote(ctx, r)) break;
        if (IsAttachmentHotspot(r) && AttachmentHotspotNames(r, &stored, &display)) ++(*seen)[stored];
    }
}

// The number of this hotspot among the note's file hotspots of exactly its stored name,
// when the note holds that many attachments of the name; else 1 (several hotspots that show
// one file).
unsigned HotspotNumber(xml_properties *ctx, const std::string &stored) {
    if (!ctx->attachment_hotspots_seen) {
        ctx->attachment_hotspots_seen = new std::unordered_map<std::string, unsigned>();
        CountHotspotsBefore(ctx, ctx->current_record, ctx->attachment_hotspots_seen);
    }
    const unsigned seen = ++(*ctx->attachment_hotspots_seen)[stored];
    if (seen == 1) return 1;
    BLOCKID item{};
    FILEOBJECT object{};
    return FindNumberedAttachment(hotspot::EvaluationNote(ctx), stored, seen, &item, &object) == 0 ? seen : 1;
}

// The digest of the number-th attachment of the stored name: the file's own bytes, though
// the note holds others of its name.
STATUS NumberedAttachmentDigest(xml_properties *ctx, const std::string &stored, unsigned number, char *digest) {
    const NOTEHANDLE note = hotspot::EvaluationNote(ctx);
    BLOCKID item{};
    const STATUS status = FindNumberedAttachment(note, stored, number, &item, nullptr);
    return status ? status : MD5HashFromAttachmentItem(note, item, digest, nullptr);
}

DiskTarget DiskNamesOf(xml_properties *ctx, const std::string &directory, const std::string &urlPrefix,
                       const std::string &stored, const std::string &plain, unsigned number) {
    DiskTarget t;
    // The note's files are named by its stem: its UNID, or the run's numbered stem for a
    // second document of the UNID.
    const std::string unid = RenderNoteStem(ctx, UnidText(ctx).c_str());
    char digest[64] = "";
    // Each file name, prefixed or not, is made one the file system accepts.
    if ((ctx->element_flags & XELEMENT_ATTACHMENT_MD5) && NumberedAttachmentDigest(ctx, stored, number, digest) == 0 &&
        *digest) {
        const std::string ext = ExtensionOf(plain);
        const std::string file = hotspot::DiskFileName(digest + (ext.empty() ? "_" + plain : ext));
        t.path = directory + "/" + file;
        t.link = urlPrefix + LinkFileName(file);
        t.by_digest = true;
    } else if (!(ctx->file_flags & (XFILE_ATTACHMENT_UNID_FOLDER | XFILE_ATTACHMENT_UNID_PREFIX))) {
        t.path = directory + "/" + plain;
        t.link = urlPrefix + LinkFileName(plain);
    } else {
        const bool folder = ctx->file_flags & XFILE_ATTACHMENT_UNID_FOLDER;
        const std::string file = folder ? plain : hotspot::DiskFileName(unid + "_" + plain);
        t.path = directory + "/" + (folder ? unid : "");
        if (folder) MakeDirectoryIfNecessary(t.path.c_str());
        t.path += (folder ? "/" : "") + file;
        t.link = urlPrefix + (folder ? unid + "/" : "") + LinkFileName(file);
    }
    return t;
}

// The file name one character shorter: the last character before its extension dropped
// (the extension is kept while a stem remains before it); the name itself when nothing
// more can go.
std::string OneCharacterShorter(const std::string &name) {
    const size_t dot = name.rfind('.');
    const bool extension = dot != std::string::npos && dot > 0 && name.size() - dot < 32;
    size_t stemEnd = extension ? dot : name.size();
    if (stemEnd == 0) return name;
    size_t cut = stemEnd - 1;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    std::string shorter = name.substr(0, cut) + name.substr(stemEnd);
    // A name that would be only its extension keeps its last stem character.
    if (extension && cut == 0) return name;
    return shorter;
}

// The path and link of the number-th attachment of the stored name on disk ("same-2.txt"
// for the second), the stored name cut a character at a time, its extension kept, until both
// fit their texts; the number is never cut away, so that two attachments of one name keep
// two files. A name cut so is logged. When no cut makes them fit (the directory alone is
// too long), the longest ones are returned.
DiskTarget DiskNames(xml_properties *ctx, const std::string &directory, const std::string &urlPrefix,
                     const std::string &stored, unsigned number) {
    std::string base = NativeFileName(stored);
    const std::string whole = hotspot::DiskFileName(NumberedFileName(base, number));
    std::string name = whole;
    DiskTarget t = DiskNamesOf(ctx, directory, urlPrefix, stored, name, number);
    while (t.path.size() > kPathMax || t.link.size() > kPathMax ||
           (number > 1 && NumberedFileName(base, number).size() > kNameMax)) {
        const std::string shorter = OneCharacterShorter(base);
        if (shorter == base) break;
        base = shorter;
        name = hotspot::DiskFileName(NumberedFileName(base, number));
        t = DiskNamesOf(ctx, directory, urlPrefix, stored, name, number);
    }
    if (name != whole && t.path.size() <= kPathMax && t.link.size() <= kPathMax)
        AddInLogMessageText("Attachment file name '%s' cut to '%s' to fit its path and link", 0, whole.c_str(),
                            name.c_str());
    return t;
}

// The path and link of the number-th attachment of the stored name in the evaluation note,
// as the run's namer gives them: named with that number, or with the next one whose path
// the run gave no other file (a combined document joins the attachments of several notes,
// and the renders of one export write into one folder). A file named by its digest is
// the file of every attachment of that digest. False when no name is free.
bool FreeDiskNames(xml_properties *ctx, const std::string &directory, const std::string &urlPrefix,
                   const std::string &stored, unsigned number, DiskTarget *target) {
    std::map<unsigned, DiskTarget> tried;
    auto names = [&](unsigned n) {
        const DiskTarget &t = tried.emplace(n, DiskNames(ctx, directory, urlPrefix, stored, n)).first->second;
        return std::vector<std::string>{t.path};
    };
    names(number);
    // A directory too long for any name leaves the file unwritten (the caller says so):
    // no name is to be had.
    if (tried[number].path.size() > kPathMax || tried[number].link.size() > kPathMax) {
        *target = tried[number];
        return true;
    }
    // The attachment written: its note's database and UNID (one document may stand in two
    // databases with files of its own in each), its number and its name exactly.
    const std::string owner =
        tried[number].by_digest
            ? "digest " + tried[number].path
            : DatabaseText(ctx) + "/" + UnidText(ctx) + "/" + std::to_string(number) + "/" + stored;
    const unsigned given = RenderOutputNames(ctx).Give(owner, names, number);
    if (!given) return false;
    // An owner asking again (a file of one digest, a second hotspot of one file) gets the
    // number it was given, which this search may not have tried.
    const auto known = tried.find(given);
    *target = known != tried.end() ? known->second : DiskNames(ctx, directory, urlPrefix, stored, given);
    return true;
}

// Mode 2: the file extracted into the attachment directory and linked.
WORD DiskFile(xml_properties *ctx, hotspot::CallState &call, const Caption &caption) {
    ctx->attachment_hotspot = 1;
    const auto &names = ctx->attachment_names;
    const std::string url = ctx->attachment_url_directory ? ctx->attachment_url_directory : ".";
    std::string directory = ctx->attachment_directory ? ctx->attachment_directory : temp_directory;
    while (directory.size() > 1 && EndsWithSlash(directory)) directory.pop_back();
    const std::string urlPrefix = std::string(url.size() > 1 && url[1] == ':' ? "file://" : "") + url +
                                  (url.empty() || EndsWithSlash(url) ? "" : "/");
    // The whole stored name finds the attachment, however long; the file on disk takes a
    // plain name the file system accepts. The n-th hotspot of a name shows the note's n-th
    // attachment of it, on disk under a numbered name of its own ("same-2.txt").
    const std::string stored = WholeStoredName(ctx);
    const unsigned number = HotspotNumber(ctx, stored);

    WORD status = 0;
    bool made = ctx->attachment_directory_made || MakeDirectoryIfNecessary(directory.c_str());
    DiskTarget target;
    if (made) {
        ctx->attachment_directory_made = 1;
        if (!FreeDiskNames(ctx, directory, urlPrefix, stored, number, &target)) {
            // Every name the file could take is another file's: it is not written, and
            // the render fails rather than let one file stand for two.
            AddInLogMessageText("Attachment %s not written: no name of its own is left beside '%s'", 0, stored.c_str(),
                                DiskNames(ctx, directory, urlPrefix, stored, number).path.c_str());
            made = false;
            status = OSStatusFromErrno(EEXIST);
        } else if (target.path.size() > kPathMax || target.link.size() > kPathMax) {
            // The attachment directory leaves no room for any name.
            AddInLogMessageText("Attachment not written: its path '%s' is too long", 0, target.path.c_str());
            made = false;
        }
    }
    if (made) {
        BLOCKID item{};
        FILEOBJECT object{};
        status = FindNumberedAttachment(hotspot::EvaluationNote(ctx), stored, number, &item, &object);
        if (ctx->file_flags & XFILE_NAMES_EVENT_FILES) {
            std::string descriptor = "File";
            const std::string ext = ExtensionOf(target.path);
            if (ext.size() > 1) descriptor += "," + ext.substr(1);
            if (std::strcmp(names[kStored], names[kDisplay]) != 0) descriptor += std::string(",") + names[kDisplay];
            RenderExportNames(ctx, descriptor.c_str(), target.path, target.link);
        }
        if (!status) {
            if (debug_level > 0) AddInLogMessageText("DBG: Saving attachment to '%s'", 0, target.path.c_str());
            // Replaces an earlier file only when whole, with the export's other files.
            status = ExtractFileBeside(hotspot::EvaluationNote(ctx), item, target.path.c_str());
        }
    }
    const bool reference = ctx->element_flags & XELEMENT_FILE_REFERENCE;
    if (reference) {
        const WORD written = FileNote(ctx, NoteLabel(ctx, "Attached file: "));
        return status ? status : written;
    }
    // Without the file there is nothing to link to: the name alone is written.
    WORD written = 0;
    if (made) {
        written = Put(ctx, std::string(caption.prefix) + "<a href=\"");
        if (!written) written = PutValue(ctx, target.link, ctx->html_flags & XHTML_URL_ENCODE_NAMES);
        if (!written) written = Put(ctx, std::string("\"") + caption.style + ">");
    }
    const std::string text = DisplayText(ctx);
    if (!written && ctx->attachment_graphic && *ctx->attachment_graphic) {
        written = Put(ctx, "<img src=\"");
        if (!written) written = PutValue(ctx, ctx->attachment_graphic);
        if (!written) written = Put(ctx, "\" alt=\" " + text + " \" border=\"0\"" + hotspot::EmptyElementEnd(ctx));
    }
    if (!written && ctx->attachment_text_in_link) written = Put(ctx, text);
    if (made && !written) {
        PushXMLStack(ctx, 0, "</a>");
        call.link_open = true;
    }
    return status ? status : written;
}

// Mode 8: a reference to the MIME part carrying the file, or a note naming it.
WORD Reference(xml_properties *ctx, const Caption &caption) {
    ctx->attachment_hotspot = 1;
    const bool mime = ctx->mime_mode, links = ctx->feature_flags & XFEATURE_ATTACHMENT_LINKS;
    const bool xpage = ctx->feature_flags & XFEATURE_XPAGE;
    const bool ics = ctx->encoding_flags & XENC_ICS;
    const bool logImprovements = ctx->structure_flags & XSTRUCT_LOG_IMPROVEMENTS;
    if (!links || (mime && !xpage)) {
        if (!mime && logImprovements) ++ctx->improvement_count;
        if (mime && !links) ++ctx->attachment_icon_counter;
        return FileNote(ctx, NoteLabel(ctx, "Attached file: "));
    }
    if (mime && logImprovements) ++ctx->improvement_count;
    const int counter = ++ctx->attachment_icon_counter;
    const auto &names = ctx->attachment_names;
    WORD status = Put(ctx, std::string(caption.prefix) + "<a href=\"");
    if (!status) status = PutValue(ctx, names[kStored]);
    const std::string shown = DisplayText(ctx);
    if (!status) status = Put(ctx, std::string("\" title=\"") + shown + "\"" + caption.style + ">");
    char icon[64];
    const bool cid = mime ? !ics : (ics && (ctx->encoding_flags & XENC_ICS_NO_IMAGES));
    std::snprintf(icon, sizeof icon, cid ? "\" src=\"cid:ATTIMG_%d\"%s</a>" : "\" src=\"ATTIMG_%d.gif\"%s</a>", counter,
                  hotspot::EmptyElementEnd(ctx));
    if (!status) status = Put(ctx, std::string("<img border=\"0\" alt=\"") + shown + icon);
    return status;
}

// Passes the hotspot over to its CDHOTSPOTEND, which the walk then closes.
bool SkipToEnd(xml_properties *ctx, record_storage *r) {
    record_storage *x = r->next;
    while (x && x->signature != SIG_CD_HOTSPOTEND) x = x->next;
    if (!x) return false;
    ctx->current_record = x;
    return true;
}

}  // namespace

namespace hotspot {

std::string PlainFileName(std::string_view name) {
    name = name.substr(0, std::min(name.find('\0'), name.size()));
    const size_t separator = name.find_last_of("/\\:");
    if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
    // A name of dots or blanks alone names no file.
    if (name.find_first_not_of(". ") == std::string_view::npos) return "attachment";
    return std::string(name);
}

void PlainFileName(char *name) {
    const std::string plain = PlainFileName(std::string_view(name));
    // The name's buffers hold a name text of 256 bytes, so "attachment" fits as well.
    std::memcpy(name, plain.c_str(), plain.size() + 1);
}

std::string DiskFileName(std::string_view name) {
    // A name of the writers' own hidden kinds would be left out or swept as theirs.
    return zvfiles::DocumentFileName(ShortenedFileName(PlainFileName(name)));
}

std::string ShortenedFileName(std::string_view name, size_t room) {
    return CutKeepingExtension(name, NextUtf8, std::min(room, kNameMax));
}

WORD ProcessFileHotspot(xml_properties *ctx, CallState &call, bool &skipped) {
    skipped = false;
    record_storage *r = ctx->current_record;
    if (!r) return 0;
    if (ctx->content_flags & XCONTENT_NO_ATTACHMENTS) {
        if (debug_level > 0) AddInLogMessageText("Attachment suppressed due to SuppressAttachments setting", 0);
        skipped = SkipToEnd(ctx, r);
        return 0;
    }
    const WORD mode = ctx->attachment_mode;
    const bool renders = !ctx->mime_mode || !ctx->output_file || mode == XMODE_DISK || mode == XMODE_NAME ||
                         mode == XMODE_REF;
    if (!renders) {
        skipped = SkipToEnd(ctx, r);
        return 0;
    }
    if (!NodeWord(r, offsetof(CDHOTSPOTBEGIN, DataLength))) return 0;
    ReadNames(ctx, r);
    // The picture renderer names the icon it renders inside this hotspot by this name.
    ctx->attachment_display_name = ctx->attachment_names[kDisplay];
    const Caption caption = CaptionOf(ctx);
    switch (mode) {
        case XMODE_DEFAULT: return ServerLink(ctx, call, caption);
        case XMODE_DISK: return DiskFile(ctx, call, caption);
        case XMODE_NAME: {
            ctx->attachment_hotspot = 1;
            if (ctx->structure_flags & XSTRUCT_LOG_IMPROVEMENTS) ++ctx->improvement_count;
            const char *data = nullptr;
            const size_t n = RecordTail(r, sizeof(CDHOTSPOTBEGIN), NodeWord(r, offsetof(CDHOTSPOTBEGIN, DataLength)), &data);
            if (!data) data = "";
            const size_t stored = strnlen(data, n);
            WORD status = Put(ctx, "<i>(" + NoteLabel(ctx, "See attached file: ") + "'");
            if (!status && stored + 1 < n) {
                const char *from = data + stored + 1;
                const std::string display = ShortenedName(std::string_view(from, strnlen(from, n - stored - 1)));
                status = CopyTranslatedText(ctx, display.data(), static_cast<WORD>(display.size()), 0, 0, 0);
            }
            return status ? status : Put(ctx, "')</i>");
        }
        case XMODE_REF: return Reference(ctx, caption);
        default: return 0;
    }
}

}  // namespace hotspot
