// Sources of pictures that leave the rich text: the disk image mode writes each picture to
// a file in the image directory and refers to it, the resource image mode stores it as an
// image resource of a database, and a picture that is only a reference to an image
// resource names that resource (as a content id, an EPUB entry, a file or a URL).
//
// Names that come from the rich text (an element's name, a resource's name) are reduced
// to a plain file name before they become part of a path: they never leave the image
// directory. Paths and URLs that do not fit their texts are refused, never cut.
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "render/html/collection_hooks.h"
#include "render/html/hotspots.h"
#include "render/html/image_run.h"
#include "render/html/images.h"
#include "render/html/markup.h"
#include "render/html/render_names.h"
#include "render/html/stream_output.h"
#include "render/html/text_translation.h"
#include "render/mime/header_encoding.h"
#include "render/mime/mime_image_resources.h"
#include "toolkit/api/epub_package.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/encode/base64.h"
#include "toolkit/encode/images.h"
#include "toolkit/encode/md5.h"
#include "toolkit/session/db_helpers.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/utilities.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"
#include "zvp/environment.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace images {
namespace {

constexpr char kFileTag[] = "image_files";
constexpr size_t kPathSize = 512;  // image file path and image URL, each at most 511 characters
constexpr WORD kNoMemory = 263;

// The element name of the CDIDNAME of the run as a plain file name; false without one.
bool ElementName(const Run &run, char *name, size_t size) {
    if (!run.idname) return false;
    size_t offset = sizeof(CDIDNAME);
    for (size_t field : {offsetof(CDIDNAME, IdLength), offsetof(CDIDNAME, ClassLength), offsetof(CDIDNAME, StyleLength),
                         offsetof(CDIDNAME, TitleLength), offsetof(CDIDNAME, OtherLength)})
        offset += NodeWord(run.idname, static_cast<DWORD>(field));
    const Text text = RecordText(run.idname, offset, NodeWord(run.idname, offsetof(CDIDNAME, NameLength)));
    return text.length && PlainFileName(text.data, text.length, name, size);
}

// "." and the extension after a name that has none of its own.
void AddExtension(char *text, const char *name, const char *extension) {
    if (std::strchr(name, '.') && std::strlen(text) >= 4) return;
    const size_t n = std::strlen(text);
    if (!FormatText(text + n, kPathSize - n, ".%s", extension)) text[0] = '\0';  // too long for the text: refused
}

// The extension of a path for the export names event: what follows its last ".".
const char *PathExtension(const char *path, const char *fallback) {
    const char *dot = std::strrchr(path, '.');
    return dot && !std::strchr(dot, '/') ? dot + 1 : fallback;
}

// The names event for an image file: the handler learns the kind, path and URL of the
// file; a collection's answers replace the path and the URL (a text too long for its
// buffer leaves it as it was).
void RaiseNamesEvent(xml_properties *ctx, const Run &run, char *path, char *url) {
    if (!(ctx->file_flags & XFILE_NAMES_EVENT_IMAGES)) return;
    char kind[96];
    std::snprintf(kind, sizeof kind, "Image,%s%s", PathExtension(path, run.kind.extension),
                  ctx->attachment_hotspot ? ",FileIcon" : "");
    std::string file = path, link = url;
    if (!RenderExportNames(ctx, kind, file, link)) return;
    if (file.size() < kPathSize) std::memcpy(path, file.c_str(), file.size() + 1);
    if (link.size() < kPathSize) std::memcpy(url, link.c_str(), link.size() + 1);
}

struct Place {
    DWORD index;
    DWORD offset;
};
Place StoredPlace(xml_properties *ctx, const Run &run) {
    return {run.segment ? run.segment->item_index : 0u, CalculateImageOffsetWord(ctx, run.segment, run.graphic)};
}

// The image file path and the image URL by the first naming rule that applies; true when
// the picture is named by its digest.
bool NameImageFile(xml_properties *ctx, const Run &run, char *path, char *url) {
    path[0] = url[0] = '\0';
    char dir[kPathSize];
    const image_url_start u = ImageUrlStart(ctx);
    const char *item = ItemName(ctx);
    const char *E = run.kind.extension;
    const Place at = StoredPlace(ctx, run);
    char name[kPathSize];
    char digest[MD5_TEXT_SIZE];
    const DWORD flags = ctx->file_flags;
    const bool md5 = ctx->element_flags & XELEMENT_IMAGE_MD5;

    if ((flags & XFILE_IMAGE_USE_NAME) && ElementName(run, name, sizeof name)) {
        if (!ImageDirectory(ctx, dir, sizeof dir)) return false;
        if (FormatText(path, kPathSize, "%s/%s", dir, name)) AddExtension(path, name, E);
        if (FormatText(url, kPathSize, "%s%s%s%s", u.file, u.directory, u.slash, name)) AddExtension(url, name, E);
    } else if (md5 && run.header && MD5HashFromCDRecords(run.header, digest) == 0) {
        if (!ImageDirectory(ctx, dir, sizeof dir)) return false;
        FormatText(path, kPathSize, "%s/%s.%s", dir, digest, E);
        FormatText(url, kPathSize, "%s%s%s%s.%s", u.file, u.directory, u.slash, digest, E);
        if (!*path) url[0] = '\0';
        return true;
    } else if ((flags & XFILE_IMAGE_UNID_FOLDER) || md5) {
        if (!ImageDirectory(ctx, dir, sizeof dir)) return false;
        // A folder of its own for the note (named by its stem: its UNID, or the run's
        // numbered stem for a second document of the UNID), unless the image directory
        // already is one; the URL names the folder the file went into.
        const std::string stem = RenderNoteStem(ctx, run.unid);
        char folder[kPathSize];
        const bool own = !strcasestr(dir, stem.c_str());
        if (!own) {
            FormatText(folder, kPathSize, "%s", dir);
        } else if (!FormatText(folder, kPathSize, "%s/%s", dir, stem.c_str()) || !MakeDirectoryIfNecessary(folder)) {
            return false;
        }
        FormatText(path, kPathSize, "%s/%s_%u_%x.%s", folder, item, at.index, at.offset, E);
        FormatText(url, kPathSize, "%s%s%s%s%s%s_%u_%x.%s", u.file, u.directory, u.slash, own ? stem.c_str() : "",
                   own ? "/" : "", item, at.index, at.offset, E);
    } else if (flags & XFILE_IMAGE_UNID_PREFIX) {
        if (!ImageDirectory(ctx, dir, sizeof dir)) return false;
        const std::string stem = RenderNoteStem(ctx, run.unid);
        FormatText(path, kPathSize, "%s/%s_%s_%u_%x.%s", dir, stem.c_str(), item, at.index, at.offset, E);
        FormatText(url, kPathSize, "%s%s%s%s_%s_%u_%x.%s", u.file, u.directory, u.slash, stem.c_str(), item, at.index,
                   at.offset, E);
    } else {
        if (!ImageDirectory(ctx, dir, sizeof dir)) return false;
        const char *sub = ctx->default_subdirectory && *ctx->default_subdirectory ? ctx->default_subdirectory : nullptr;
        char folder[kPathSize];
        if (sub ? !FormatText(folder, kPathSize, "%s/%s", dir, sub) : !FormatText(folder, kPathSize, "%s", dir)) return false;
        if ((flags & XFILE_NAMES_EVENT_IMAGES) || MakeDirectoryIfNecessary(folder))
            FormatText(path, kPathSize, "%s/%s_%u_%x.%s", folder, item, at.index, at.offset, E);
        if (sub)
            FormatText(url, kPathSize, "%s%s%s%s/%s_%u_%x.%s", u.file, u.directory, u.slash, sub, item, at.index, at.offset, E);
        else
            FormatText(url, kPathSize, "%s%s%s%s_%u_%x.%s", u.file, u.directory, u.slash, item, at.index, at.offset, E);
    }
    if (!*path) url[0] = '\0';  // a path that did not fit: no file, and no URL to a missing file
    return false;
}

// The picture's path and URL as the run's namer gives them: as named, or numbered alike
// ("Body_0_d6-2.gif") where another file of the run took the path. A picture is its note
// (database and UNID), its item and its place there, or, named by its digest, its bytes.
// False when no name is free (logged).
bool GiveImageName(xml_properties *ctx, const Run &run, bool digest, char *path, char *url) {
    const std::string named = path, link = url;
    const NOTEHANDLE note = hotspot::EvaluationNote(ctx);
    DBHANDLE db = NULLHANDLE;
    if (note) NSFNoteGetInfo(note, _NOTE_DB, &db);
    const Place at = StoredPlace(ctx, run);
    const std::string owner = digest ? "digest " + named
                                     : "picture\n" + zvfiles::OutputNames::DatabaseName(db) + "\n" + run.unid + "\n" +
                                           ItemName(ctx) + "\n" + std::to_string(at.index) + "\n" +
                                           std::to_string(at.offset);
    const std::string given = RenderOutputNames(ctx).Give(owner, named);
    if (given.empty()) {
        AddInLogMessageText("Picture not written: no name of its own is left beside '%s'", 0, named.c_str());
        return false;
    }
    if (given == named) return true;
    // A URL that ends in the file's name is numbered alike; one a handler gave stays.
    const std::string file = named.substr(named.find_last_of('/') + 1);
    std::string numbered = link;
    if (link.size() >= file.size() && link.compare(link.size() - file.size(), file.size(), file) == 0)
        numbered = link.substr(0, link.size() - file.size()) + given.substr(given.find_last_of('/') + 1);
    if (given.size() >= kPathSize || numbered.size() >= kPathSize) return false;
    std::memcpy(path, given.c_str(), given.size() + 1);
    std::memcpy(url, numbered.c_str(), numbered.size() + 1);
    return true;
}

// " src=" with the URL after a fixed scheme ("cid:" or nothing).
void WriteSource(xml_properties *ctx, Run &run, const char *scheme, const char *url) {
    WORD status = Put(ctx, " src=\"%s", scheme);
    if (!status) status = PutValue(ctx, url, std::strlen(url));
    if (!status) status = Put(ctx, "\"");
    if (status) run.status = status;
}

const char *OpenString(const xml_properties *ctx) {
    return ctx->open_image_resource_string ? ctx->open_image_resource_string : "?OpenImageResource";
}

void ShowAsText(Run &run, std::string fallback) {
    run.as_text = true;
    run.text_fallback = std::move(fallback);
}

DBHANDLE ImageDatabase(const xml_properties *ctx) {
    if (ctx->image_db) return ctx->image_db;
    return ctx->item ? ctx->item->db_handle : 0;
}

}  // namespace

void WriteDiskSource(xml_properties *ctx, Run &run) {
    if (run.storage && NodeWord(run.storage, offsetof(CDSTORAGELINK, StorageType)) == 4) {
        const Text url =
            RecordText(run.storage, sizeof(CDSTORAGELINK), NodeWord(run.storage, offsetof(CDSTORAGELINK, DataLength)));
        if (WORD status = PutAttribute(ctx, "src", url.data, url.length)) run.status = status;
        run.src_written = true;
        return;
    }
    char path[kPathSize], url[kPathSize];
    const bool digest = NameImageFile(ctx, run, path, url);
    RaiseNamesEvent(ctx, run, path, url);
    if (*path && !GiveImageName(ctx, run, digest, path, url)) {
        run.status = OSStatusFromErrno(EEXIST);  // no name of its own: the render fails
        path[0] = url[0] = '\0';
    }
    bool wrote = false;
    if (*path && !((ctx->file_flags & XFILE_IMAGE_KEEP) && access(path, F_OK) == 0)) {
        if (debug_level) AddInLogMessageText("DBG: Saving image to '%s'", 0, path);
        const WORD status = GenerateGraphicFileFromCDRecords(ctx->item, path, run.graphic->next);
        if (status)
            run.status = status;
        else
            wrote = true;
    }
    if (!wrote && !(*path && access(path, F_OK) == 0)) {
        // No file to name (its data is missing, its folder could not be made): the page
        // shows the picture's text instead of an element that names nothing.
        ShowAsText(run, std::string("Inline ") + run.kind.alt_word + " image");
        return;
    }
    const bool cid = (ctx->element_flags & XELEMENT_IMAGE_RESOURCE_REF) && ctx->mime_mode;
    WriteSource(ctx, run, cid ? "cid:" : "", url);
    if (GeneratedAltDue(ctx, run)) Put(ctx, " alt=\"Inline %s image\"", run.kind.alt_word);
    run.src_written = true;
}

void WriteResourceSource(xml_properties *ctx, Run &run) {
    char name[kPathSize], element[kPathSize], dir[kPathSize];
    const Place at = StoredPlace(ctx, run);
    bool named = false;
    if ((ctx->file_flags & XFILE_IMAGE_USE_NAME) && ElementName(run, element, sizeof element) &&
        ImageDirectory(ctx, dir, sizeof dir))
        named = FormatText(name, kPathSize, "%s\\%s", dir, element);
    if (!named) FormatText(name, kPathSize, "%s_%s_%u_%x.%s", run.unid, ItemName(ctx), at.index, at.offset, run.kind.extension);
    const DBHANDLE db = ImageDatabase(ctx);
    const int replace = (ctx->file_flags & XFILE_IMAGE_KEEP) ? 0 : 1;
    if (WORD status = GenerateImageResourceFromCDRecords(ctx->session, name, run.graphic, db, replace)) run.status = status;
    const image_url_start u = ImageUrlStart(ctx);
    char url[kPathSize * 2];
    std::snprintf(url, sizeof url, "%s%s%s%s%s", u.file, u.directory, u.slash, name, OpenString(ctx));
    WriteSource(ctx, run, "", url);
    if (GeneratedAltDue(ctx, run)) {
        char alt[kPathSize + 16];
        std::snprintf(alt, sizeof alt, "Image resource %s", name);
        PutAttribute(ctx, "alt", alt, std::strlen(alt));
    }
    run.src_written = true;
}

// ---- Image-resource references ----

namespace {

// The parts of an image-resource reference record.
struct Reference {
    DWORD flags = 0;
    Text server, file, name;
    DWORD replica[2] = {0, 0};
};

Reference ReadReference(const record_storage *r) {
    Reference ref;
    ref.flags = NodeDword(r, offsetof(CDRESOURCE, Flags));
    size_t at = sizeof(CDRESOURCE);
    const WORD serverLength = NodeWord(r, offsetof(CDRESOURCE, ServerHintLength));
    const WORD fileLength = NodeWord(r, offsetof(CDRESOURCE, FileHintLength));
    ref.server = RecordText(r, at, serverLength);
    at += serverLength;
    ref.file = RecordText(r, at, fileLength);
    at += fileLength;
    ref.replica[0] = NodeDword(r, static_cast<DWORD>(at));
    ref.replica[1] = NodeDword(r, static_cast<DWORD>(at + 4));
    ref.name = RecordText(r, at + 8, NodeWord(r, offsetof(CDRESOURCE, Length1)));
    return ref;
}

// The special databases a replica ID can stand for: the user's mail file, the address
// book, the headlines and the bookmark database. -1 for none.
int Marker(const Reference &ref) {
    return ref.replica[1] == 0 && ref.replica[0] >= 0xE00 && ref.replica[0] <= 0xE03 ? int(ref.replica[0] - 0xE00) : -1;
}

const char *const kMarkerAlt[4] = {"%s from user mail file", "%s from address book", "%s from headlines",
                                   "%s from bookmark db"};

// The database of a collection's slot: its server, path and handle (false for none).
struct Slot {
    const char *server = nullptr, *path = nullptr;
    DBHANDLE handle = 0;
};
bool CollectionSlot(const xml_properties *ctx, WORD slot, Slot *out) {
    return ctx->collection && gRenderCollectionHooks.database_slot &&
           gRenderCollectionHooks.database_slot(ctx->collection, slot, &out->server, &out->path, &out->handle) &&
           out->path && *out->path;
}
WORD CollectionDatabases(const xml_properties *ctx) {
    return ctx->collection && gRenderCollectionHooks.database_count
               ? gRenderCollectionHooks.database_count(ctx->collection)
               : 0;
}

// The path of the database that holds the resource ("" for the current database; in a
// collection's render the path of the slot being rendered when its database is open).
void ReferenceDatabase(xml_properties *ctx, const Reference &ref, char *path, size_t size, Run &run) {
    path[0] = '\0';
    if (ref.replica[0] == 0) {
        Slot slot;
        if (!(ctx->item && ctx->item->design_db) && CollectionSlot(ctx, ctx->database_slot, &slot) && slot.handle)
            std::snprintf(path, size, "%s", slot.path);
        return;
    }
    if (ref.file.length) {
        std::snprintf(path, size, "%.*s", static_cast<int>(ref.file.length), ref.file.data);
        return;
    }
    switch (Marker(ref)) {
        case 0: {
            char server[257] = "", file[257] = "";
            OSGetEnvironmentString("MailServer", server, 256);
            OSGetEnvironmentString("MailFile", file, 256);
            std::snprintf(path, size, "%s%s%s", server, *server ? "!!" : "", file);
            return;
        }
        case 1: std::snprintf(path, size, "names.nsf"); return;
        case 2: std::snprintf(path, size, "Headline.nsf"); return;
        case 3: std::snprintf(path, size, "bookmark.nsf"); return;
        default: break;
    }
    TIMEDATE id;
    id.Innards[0] = ref.replica[0];
    id.Innards[1] = ref.replica[1];
    char found[257] = "";
    if (WORD status = FindFilepathFromReplica(ctx->session, &id, found)) run.status = status;
    std::snprintf(path, size, "%s", found);
}

// The resource's name: the formula's result, or the stored name without its aliases.
char *ReferenceName(xml_properties *ctx, const Reference &ref) {
    if (ref.flags & CDRESOURCE_FLAGS_FORMULA) {
        const WORD n = EvaluateFormulaToSessionText(ctx, ref.name.data, static_cast<WORD>(ref.name.length));
        return TavixAllocatePtrAndCopy(ctx->session, __LINE__, kFileTag, ctx->session->text_buffer, n ? n : 0);
    }
    size_t n = 0;
    while (n < ref.name.length && ref.name.data[n] && ref.name.data[n] != '|') ++n;
    return TavixAllocatePtrAndCopy(ctx->session, __LINE__, kFileTag, n ? ref.name.data : "", static_cast<int>(n));
}

// Writes the resource to a file in the image directory; the file's name in `name`. false
// when no file lies at its path (the resource was not found, the folder could not be made).
bool ResourceToDisk(xml_properties *ctx, Run &run, const char *database, char *name, size_t size) {
    char dir[kPathSize], file[kPathSize], path[kPathSize];
    if (!ImageDirectory(ctx, dir, sizeof dir) || !PlainFileName(name, std::strlen(name), file, sizeof file)) return false;
    if (!FormatText(path, kPathSize, "%s/%s", dir, file)) return false;
    if (!std::strchr(file, '.')) AddExtension(path, file, "gif");
    if (!*path) return false;
    {
        // A file of its own: another database's resource of the name takes a numbered one.
        const char *from = *database ? database : ctx->item && ctx->item->database_path ? ctx->item->database_path : "";
        const std::string given = RenderResourcePath(ctx, from, name, path);
        if (given.empty() || given.size() >= kPathSize) {
            run.status = OSStatusFromErrno(EEXIST);
            return false;
        }
        std::memcpy(path, given.c_str(), given.size() + 1);
    }
    if (debug_level) AddInLogMessageText("DBG: Saving '%s' to '%s'.", 0, file, path);
    TavixRTItem *item = ctx->item;
    const char *server = item && item->server_name ? item->server_name : "";
    WORD status = 1;
    const WORD slots = CollectionDatabases(ctx);
    const WORD current = ctx->database_slot;
    if (current >= 1 && current <= slots) {
        // A collection's render: the reference's database, the database of the slot being
        // rendered, the item's own, then every other database of the collection.
        const WORD suppressed = GlobalSuppressMessages;
        GlobalSuppressMessages = 1;
        auto attempt = [&](const char *onServer, const char *database) {
            if (status && database && *database)
                status = GenerateGraphicFileFromImageResource(ctx->session, onServer ? onServer : "", database, file,
                                                              path);
        };
        attempt(server, database);
        Slot slot;
        if (CollectionSlot(ctx, current, &slot)) attempt(slot.server, slot.path);
        if (item) attempt(server, item->database_path);
        for (WORD other = 1; slots > 1 && other <= slots && status; ++other)
            if (other != current && CollectionSlot(ctx, other, &slot)) attempt(slot.server, slot.path);
        GlobalSuppressMessages = suppressed;
    } else {
        if (*database) {
            status = GenerateGraphicFileFromImageResource(ctx->session, server, database, file, path);
            if (status && debug_level)
                AddInLogMessageText("DBG: Trouble saving '%s' to '%s'.", status, file, path);
        }
        if (status && item && item->database_path)
            status = GenerateGraphicFileFromImageResource(ctx->session, server, item->database_path, file, path);
    }
    if (status) {
        run.status = status;
        if (access(path, F_OK) != 0) return false;
    }
    // The file's name as its path ends: the resource's, ".gif" added where it has no
    // extension, numbered where the run gave its name to another file.
    std::snprintf(name, size, "%s", std::strrchr(path, '/') + 1);
    return true;
}

}  // namespace

WORD WriteResourceReference(xml_properties *ctx, Run &run) {
    const Reference ref = ReadReference(run.resource);
    const bool toDisk = ctx->file_flags & XFILE_RESOURCE_TO_DISK;
    char database[kPathSize] = "";
    if (toDisk) ReferenceDatabase(ctx, ref, database, sizeof database, run);
    char *stored = ReferenceName(ctx, ref);
    if (!stored) return kNoMemory;
    char name[kPathSize];
    std::snprintf(name, sizeof name, "%s", stored);
    TavixDeallocatePtr(ctx->session, stored);

    const image_url_start u = ImageUrlStart(ctx);
    if (ctx->feature_flags & XFEATURE_PACKAGE) {
        // The book's image resources lie beside the pages' folder. It holds those it reads
        // under a plain name from the page's database (the collection's slot, else the
        // item's own); the page names no other: it shows the picture's text instead.
        Slot slot;
        DBHANDLE db = CollectionSlot(ctx, ctx->database_slot, &slot) ? slot.handle : NULLHANDLE;
        if (!db && ctx->item) db = ctx->item->db_handle;
        if (!db && ctx->item && ctx->item->Handle) NSFNoteGetInfo(ctx->item->Handle, _NOTE_DB, &db);
        const std::string file = EPubFileName(name);
        if (!EPubPlainName(file.c_str()) || file.size() > IMAGE_LIST_NAME_MAX || !db ||
            !Base64StreamLengthFromImageResource(ctx->session, db, name, B64_MODE_CRLF, 1)) {
            ShowAsText(run, name);
            return 0;
        }
        const std::string url =
            "../" + EPubHref(ctx->resource_entries ? ctx->resource_entries->Entry(ctx->database_slot, file)
                                                   : EPubImageResourcePath(ctx->database_slot, file.c_str()));
        WriteSource(ctx, run, "", url.c_str());
        if (!run.alt) {
            char alt[kPathSize + 16];
            std::snprintf(alt, sizeof alt, "Image resource: %s", name);
            PutAttribute(ctx, "alt", alt, std::strlen(alt));
        }
    } else if (ctx->image_mode == XMODE_DISK && toDisk) {
        if (ResourceToDisk(ctx, run, database, name, sizeof name)) {
            char url[kPathSize * 2];
            if (*u.directory)
                std::snprintf(url, sizeof url, "%s%s/%s", u.file, u.directory, name);
            else
                std::snprintf(url, sizeof url, "%s", name);
            WriteSource(ctx, run, "", url);
            if (GeneratedAltDue(ctx, run)) PutAttribute(ctx, "alt", name, std::strlen(name));
        } else {
            ShowAsText(run, name);
            return 0;
        }
    } else if (ctx->mime_mode) {
        if (ctx->structure_flags & XSTRUCT_LOG_IMPROVEMENTS) ++ctx->improvement_count;
        for (char *p = name; *p; ++p)
            if (*p == '\\' || *p == '/') *p = '_';
        // A resource the message carries no part of is shown by its text, never by a
        // reference that names nothing.
        if (!ImageResourceAvailable(ctx->item, run.resource, ctx->collection, ctx->database_slot)) {
            ShowAsText(run, name);
            return 0;
        }
        WriteSource(ctx, run, "cid:", NameContentId(name).c_str());
        if (GeneratedAltDue(ctx, run)) {
            const int marker = Marker(ref);
            char alt[kPathSize * 2];
            if (marker >= 0)
                std::snprintf(alt, sizeof alt, kMarkerAlt[marker], name);
            else if (ref.replica[0] || ref.replica[1])
                std::snprintf(alt, sizeof alt, "%s from __%.8X%.8X.nsf", name, static_cast<unsigned>(ref.replica[1]),
                              static_cast<unsigned>(ref.replica[0]));
            else
                std::snprintf(alt, sizeof alt, "%s", name);
            PutAttribute(ctx, "alt", alt, std::strlen(alt));
        }
    } else {
        char url[kPathSize * 2];
        std::snprintf(url, sizeof url, "%s%s", name, OpenString(ctx));
        WriteSource(ctx, run, "", url);
        // An image needs its text alternative; the resource's name is the one it has.
        if (GeneratedAltDue(ctx, run)) PutAttribute(ctx, "alt", name, std::strlen(name));
    }
    stream::TextEnd(ctx);
    run.src_written = true;
    return 0;
}

}  // namespace images
