// Image import: img and v:imagedata elements as graphic records, from whatever the source
// names, and their image maps as hotspots.
#include "import/html/image_import.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "import/html/base_path_files.h"
#include "import/html/design_lookup.h"
#include "import/html/element_slots.h"
#include "import/html/import_context.h"
#include "import/html/link_import.h"
#include "import/html/note_access.h"
#include "import/html/parser.h"
#include "import/html/property_text.h"
#include "import/html/record_list.h"
#include "import/html/style_lookup.h"
#include "import/html/tree_queries.h"
#include "render/mime/mime_inline.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/encode/base64.h"
#include "toolkit/encode/images.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/records/attribute_readers.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/records/record_output.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/session.h"
#include "toolkit/session/utilities.h"
#include "toolkit/session/view_selection.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"
#include "zvp/database.h"
#include "zvp/search.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/status.h"
#include "zvp/view.h"

namespace {

const char kFileTag[] = "imgimport";
constexpr STATUS kNoMemory = 263;
constexpr WORD kDebugResolve = 3;
// Base64 texts up to this length decode into a pooled buffer, longer ones into the heap.
constexpr DWORD kPooledDecodeMax = 64381;
constexpr size_t kLinkPropertiesSize = 1024;
// Bytes of a picture's alternate text a storage link keeps (its property text has 1,024).
constexpr size_t kAltTextMax = 512;
constexpr size_t kAttachmentPropertiesSize = 512;
constexpr size_t kBorderTextSize = 1024;
// Longest source translated into the platform's character set (its LMBCS form may take
// twice its bytes).
constexpr size_t kSourceTranslateMax = 0x7FFF;
constexpr WORD kImageGif = 1, kImageJpeg = 2, kImagePng = 3;

// The texts searched are NUL-terminated right behind their view (attribute values, or
// std::string contents).
bool Holds(std::string_view text, const char *needle) { return stristr(text.data(), needle) != nullptr; }
bool Begins(std::string_view text, const char *prefix) {
    return strncasecmp(text.data(), prefix, std::strlen(prefix)) == 0;
}
// Position of the first occurrence without regard to case, npos when none.
size_t FindNoCase(std::string_view text, const char *needle, size_t from = 0) {
    if (from > text.size()) return std::string::npos;
    const char *hit = stristr(text.data() + from, needle);
    return hit ? static_cast<size_t>(hit - text.data()) : std::string::npos;
}

void Debug(const char *text) {
    if (debug_level >= kDebugResolve) AddInLogMessageText("%s", 0, text);
}

// The image type named by the text at the start of a subtype or inside a source name.
WORD TypeFromName(std::string_view name, bool prefix) {
    if (prefix) {
        if (Begins(name, "gif")) return kImageGif;
        if (Begins(name, "jpeg") || Begins(name, "jpg")) return kImageJpeg;
        if (Begins(name, "png")) return kImagePng;
        return 0;
    }
    if (Holds(name, ".gif")) return kImageGif;
    if (Holds(name, ".jpeg") || Holds(name, ".jpg")) return kImageJpeg;
    if (Holds(name, ".png")) return kImagePng;
    return 0;
}

// The image type of bytes by their signature; 0 for anything but GIF, JPEG and PNG.
WORD TypeFromBytes(const BYTE *data, DWORD length) {
    if (length >= 6 && std::memcmp(data, "GIF8", 4) == 0) return kImageGif;
    if (length >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return kImageJpeg;
    if (length >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) return kImagePng;
    return 0;
}

// Everything one image needs besides its attributes.
struct image_job {
    chunk_context *chunk;
    html_import_context *context;
    Node *element;
    image_attributes image;
    image_outcome outcome;
    record_output out;
    bool stop;  // a property text could not be had: the image ends without its map
};

// The record output of an image: the chunk's writer, each status noted.
STATUS NotingWrite(void *target, const BYTE *record, WORD signature, DWORD length) {
    auto *job = static_cast<image_job *>(target);
    const STATUS status = CopyRecordToWriter(&job->chunk->writer, record, signature, length);
    job->outcome.Note(status);
    return status;
}

ZADLsiSession *SessionOf(const image_job &job) { return job.context->session; }
TavixRTItem *ItemOf(const image_job &job) {
    return job.chunk && job.chunk->chunk ? job.chunk->chunk->item : nullptr;
}
DBHANDLE ItemDb(const image_job &job) {
    TavixRTItem *item = ItemOf(job);
    return item ? item->db_handle : 0;
}
DBHANDLE ResourceDb(const image_job &job) { return job.context->resource_db ? job.context->resource_db : ItemDb(job); }
const char *Text(const std::string &s) { return s.empty() ? nullptr : s.c_str(); }

// The border property string of the element.
std::string BorderString(const image_job &job, int skipZeroWidths) {
    char text[kBorderTextSize] = {0};
    if (gHtmlElementSlots.calculate_border_setting)
        gHtmlElementSlots.calculate_border_setting(job.context, job.element, text, sizeof text, skipZeroWidths);
    return text;
}

// ---- Gathering the attributes ----

// A size that tells no pixels: a share of a width the import does not know, or auto.
bool TellsNoPixels(const char *text) {
    while (*text == ' ' || *text == '\t') ++text;
    return std::strchr(text, '%') || strncasecmp(text, "auto", 4) == 0;
}

// The CSS size, else the attribute's. One that tells no pixels leaves the other in force;
// when neither tells any, the size stays 0 (the picture's own) and is marked unknown.
void ReadSize(const html_import_context *context, Node *element, const char *name, WORD *size, bool *given,
              bool *unknown) {
    BOOL copied = 0;
    char *css = FindStyleValue(element, name, &copied, context->css_rules, context->css_rules_extra);
    const char *attribute = FindAttrValuePtr(element, name);
    const char *text = css && !TellsNoPixels(css) ? css : attribute && !TellsNoPixels(attribute) ? attribute : nullptr;
    if (text) {
        const short pixels = CalculatedSizePixels(context, text, 100);
        // A negative size would become a huge one; it counts as none.
        *size = pixels > 0 ? static_cast<WORD>(pixels) : 0;
        *given = (std::isdigit(static_cast<unsigned char>(text[0])) && context->allow_zero_size) || *size != 0;
    } else if (css || attribute) {
        *unknown = true;
    }
    if (css && copied) MemFree(css);
}

// A link to a picture whose bytes the import does not hold: when nothing tells a size, a
// side whose size told no pixels is drawn at the default 100 pixels. (With one side known
// the other stays open, and a reader keeps the picture's proportions.)
void DefaultUnknownSizes(image_attributes &a) {
    if (a.width || a.height || a.width_given || a.height_given) return;
    if (a.width_unknown) {
        a.width = 100;
        a.width_given = true;
    }
    if (a.height_unknown) {
        a.height = 100;
        a.height_given = true;
    }
}

void Gather(image_job &job) {
    html_import_context *context = job.context;
    Node *element = job.element;
    image_attributes &a = job.image;
    ReadSize(context, element, "width", &a.width, &a.width_given, &a.width_unknown);
    ReadSize(context, element, "height", &a.height, &a.height_given, &a.height_unknown);
    for (AttVal *at = element->attributes; at; at = at->next) {
        if (!at->attribute) continue;
        const char *name = at->attribute;
        const std::string_view value = at->value ? at->value : "";
        if (strcasecmp(name, "src") == 0) {
            a.source = value;  // a view: a data: URL can be megabytes long
        } else if (strcasecmp(name, "usemap") == 0) {
            a.map_name = value;
        } else if (strcasecmp(name, "border") == 0) {
            a.border_present = true;
            a.border_width = static_cast<short>(std::atoi(value.data()));
            a.border_text = value;
        } else if (strcasecmp(name, "align") == 0) {
            a.align = value;
        } else if (strcasecmp(name, "alt") == 0) {
            a.alt = value.empty() && context->blank_alt_string ? std::string_view(context->blank_alt_string) : value;
        } else if (strcasecmp(name, "hspace") == 0) {
            a.hspace = value;
        } else if (strcasecmp(name, "vspace") == 0) {
            a.vspace = value;
        }
    }
    const bool imagedata = IsElementNamed(element, "v:imagedata");
    if (!a.align.empty() || !imagedata) {
        BOOL copied = 0;
        char *fl = StyleAttrElem(element, "float", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, &copied,
                                 context->css_rules, context->css_rules_extra);
        if (fl) {
            if (stristr(fl, "left")) a.align = "left";
            else if (stristr(fl, "right")) a.align = "right";
            if (copied) MemFree(fl);
        }
    } else {
        Node *sibling = element->next;
        for (int i = 0; i < 2 && sibling; ++i, sibling = sibling->next) {
            if (!IsElementNamed(sibling, "w:wrap")) continue;
            const char *type = FindAttrValuePtr(sibling, "type");
            if (type && strcasecmp(type, "square") == 0) a.align = "left";
            break;
        }
    }
}

// ---- Writing ----

// Bytes the import holds (package entry, data: URL, MIME part): framed when styled.
void WriteBytes(image_job &job, const BYTE *data, DWORD length, WORD type) {
    if (!type) type = TypeFromBytes(data, length);
    if (!type || length == 0) return;  // nothing rich text can show
    const image_attributes &a = job.image;
    const std::string border = BorderString(job, 1);
    const bool framed = !border.empty() || !a.alt.empty() || !a.align.empty() || !a.hspace.empty() ||
                        !a.vspace.empty();
    if (framed) job.outcome.Note(GenerateCDBeginToRec(SIG_CD_GRAPHIC, 1, job.context));
    job.outcome.Note(GenerateCDRecordsFromGraphicBuffer(SessionOf(job), data, length, type, &job.out, a.width,
                                                        a.height, Text(a.alt), Text(a.align), Text(a.hspace),
                                                        Text(a.vspace), nullptr, framed ? 1 : 0));
    if (!framed) return;
    BYTE record[60] = {0};  // the border record's fixed size
    record[0] = static_cast<BYTE>(SIG_CD_BORDERINFO & 0xFF);
    record[1] = static_cast<BYTE>(SIG_CD_BORDERINFO >> 8);
    record[2] = sizeof record;
    ApplyPropertiesToBorderRecord(SessionOf(job), SIG_CD_BORDERINFO, reinterpret_cast<CDBORDERINFO *>(record),
                                  border.c_str(), 1);
    job.outcome.Note(NotingWrite(&job, record, SIG_CD_BORDERINFO, sizeof record));
    job.outcome.Note(GenerateCDEndToRec(SIG_CD_GRAPHIC, 1, job.context));
}

void WriteResource(image_job &job, const char *name, const char *replica, bool withAlt = true) {
    const image_attributes &a = job.image;
    job.outcome.Note(GenerateResource(3, 19, name, replica, 0, job.chunk, a.width, a.height,
                                      withAlt ? Text(a.alt) : nullptr, Text(a.align), Text(a.hspace),
                                      Text(a.vspace), Text(a.border_text)));
}

bool ResourceExists(image_job &job, std::string name) {
    WORD w = job.image.width, h = job.image.height;
    return ImageResourceExists(SessionOf(job), ResourceDb(job), name.data(), nullptr, &w, &h) != 0;
}

// Writes the note's attachment (its first when name is empty) as the image. True when the
// generator succeeded.
bool WriteAttachment(image_job &job, DBHANDLE db, NOTEHANDLE note, std::string name) {
    char stored[256] = {0};
    std::snprintf(stored, sizeof stored, "%s", name.c_str());
    if (!FileAttachmentExistsFromInternal(note, stored, 1, 0) || !stored[0]) return false;
    Debug("Resolved to generate inline");
    Debug("About to GenerateCDRecordsFromGraphicFile");
    const image_attributes &a = job.image;
    const WORD type = Holds(stored, ".gif") ? kImageGif : kImageJpeg;
    const STATUS status =
        GenerateCDRecordsFromGraphicAttachment(SessionOf(job), db, note, stored, type, &job.out, a.width, a.height,
                                               Text(a.alt), Text(a.align), Text(a.hspace), Text(a.vspace),
                                               Text(a.border_text));
    job.outcome.Note(status);
    return status == NOERROR;
}

// The UNID of the note being imported, as 32 hexadecimal digits; empty without a note.
std::string CurrentUnidText(const image_job &job) {
    TavixRTItem *item = ItemOf(job);
    char text[33];
    NoteUnidText(item ? item->Handle : 0, text);
    return text;
}


// A profile picture: an attachment of a note named by UNID, perhaps a profile document's picture.
// Returns false when the source is not of this form (or may not read the note).
bool ProfileImage(image_job &job) {
    const std::string_view src = job.image.source;
    const size_t zero = src.find("/0/");
    const size_t file = FindNoCase(src, "$File");
    const std::string &base = job.context->base_path;
    if (zero == std::string::npos || file == std::string::npos || file != zero + 36) return false;
    if (!(Holds(src, ".gif") || Holds(src, ".jp")) || base.empty() || !Holds(src, base.c_str())) return false;
    const std::string unidText(src.substr(zero + 3, 32));
    const bool self = strcasecmp(unidText.c_str(), CurrentUnidText(job).c_str()) == 0;
    if (!self && !job.context->resolve_other_notes) return false;  // another note: only when allowed
    Debug("Resolved as local profile image");
    Debug("Resolved as unid");
    UNID unid{};
    DBHANDLE db = 0;
    NOTEHANDLE note = 0;
    if (!UnidFromText(unidText.c_str(), &unid) || ReopenDbForProcessUser(ItemDb(job), &db) ||
        OpenNoteForUser(db, &unid, 0, 0, &note)) {
        Debug("Resolved as unid but unable to open");
        if (db) NSFDbClose(db);
        return true;
    }
    const bool written = WriteAttachment(job, db, note, "");
    char key[256] = {0};
    NSFItemGetText(note, "AttachKey", key, sizeof key);
    if (key[0] && debug_level >= 1) AddInLogMessageText("%s", 0, "Recognized as profile note");
    NOTEID noteId = 0;
    NSFNoteGetInfo(note, _NOTE_ID, &noteId);
    NSFNoteClose(note);
    // The profile goes only when it is that very note and its picture is now in the item.
    if (key[0] && written && job.context->delete_image_notes && !job.context->preserve_image_notes) {
        NOTEHANDLE profile = 0;
        const WORD keyLength = static_cast<WORD>(std::strlen(key));
        if (NSFProfileOpen(db, key, keyLength, nullptr, 0, FALSE, &profile) == NOERROR) {
            NOTEID profileId = 0;
            NSFNoteGetInfo(profile, _NOTE_ID, &profileId);
            NSFNoteClose(profile);
            if (profileId == noteId) NSFProfileDelete(db, key, keyLength, nullptr, 0);
        }
    }
    NSFDbClose(db);
    return true;
}

// An image view: an attachment of the note an image view lists under a key. Such a note is
// another note than the imported one: in the item's own database it is read only when the
// caller allows other notes; the view of a resource database the caller named is read
// (the caller chose that database).
bool ViewImage(image_job &job, bool resourceDb) {
    if (!resourceDb && !job.context->resolve_other_notes) return false;
    const std::string_view src = job.image.source;
    const std::string view = job.context->image_view;
    const std::string marker = resourceDb ? (job.context->resource_db_path ? job.context->resource_db_path : "")
                                          : std::string(job.context->base_path);
    if (view.empty() || !Holds(src, "$File") || !Holds(src, view.c_str())) return false;
    if (!(Holds(src, ".gif") || Holds(src, ".jp")) || marker.empty() || !Holds(src, marker.c_str())) return false;
    Debug(resourceDb ? "Resolved as local db resource image" : "Resolved as local image");
    // The key lies between the view text (and its '/') and the '/' before "$File".
    const size_t at = FindNoCase(src, view.c_str());
    const size_t file = FindNoCase(src, "$File", at + view.size());
    if (file == std::string::npos || file < at + view.size() + 2) return true;  // no key: nothing to search for
    std::string key(src.substr(at + view.size() + 1, file - 1 - (at + view.size() + 1)));
    if (key.size() > 31) key.resize(31);
    DBHANDLE source = resourceDb ? job.context->resource_db : ItemDb(job);
    ZADLsiSession *session = SessionOf(job);
    session->priv->view_collection = 0;
    DHANDLE table = 0;
    const STATUS status =
        ViewSelection(session, source, resourceDb ? "$AKIV" : view.c_str(), key.c_str(), nullptr, &table, 0);
    if (session->priv->view_collection) {
        NIFCloseCollection(session->priv->view_collection);
        session->priv->view_collection = 0;
    }
    if (status) {
        if (debug_level >= kDebugResolve) AddInLogMessageText("%s", status, "Resolved as note id but error");
        if (table) OSMemFree(table);
        return true;
    }
    Debug("Resolved as note id");
    NOTEID id = 0;
    if (!IDScan(table, TRUE, &id)) {
        Debug("Resolved as note id but no note id");
        OSMemFree(table);
        return true;
    }
    DBHANDLE db = 0;
    NOTEHANDLE note = 0;
    if (ReopenDbForProcessUser(source, &db) == NOERROR && OpenNoteForUser(db, nullptr, id, 0, &note) == NOERROR) {
        std::string name;
        if (!resourceDb) {
            const size_t slash = FindNoCase(src, "$File/");
            if (slash != std::string::npos) name = src.substr(slash + 6);  // up to the end
        }
        const bool written = WriteAttachment(job, db, note, name);
        NSFNoteClose(note);
        if (written && job.context->delete_image_notes && !job.context->preserve_image_notes)
            NSFNoteDelete(source, id, 512);
    }
    if (db) NSFDbClose(db);
    OSMemFree(table);
    return true;
}

// A zeroed property text of the session's pool; NULL (the image then ends: 263) without
// memory.
char *PropertyText(image_job &job, size_t size) {
    char *text = reinterpret_cast<char *>(TavixAllocatePtr(SessionOf(job), __LINE__, kFileTag, static_cast<int>(size), 1));
    if (!text) {
        ReportImportOutOfMemory(job.context, __LINE__);
        job.stop = true;
    }
    return text;
}

// "ImageWidth='%d' " and "ImageHeight='%d' " for the sizes that are set or given.
void AppendSizes(const image_attributes &a, std::string *text) {
    char number[48];
    if (a.width || a.width_given) {
        std::snprintf(number, sizeof number, "ImageWidth='%d' ", a.width);
        *text += number;
    }
    if (a.height || a.height_given) {
        std::snprintf(number, sizeof number, "ImageHeight='%d' ", a.height);
        *text += number;
    }
}

// A source that is not plain ASCII as the platform's text, as a link keeps its URL; empty
// when the source is kept as it is (plain, or longer than a translation takes: a data: URL
// that did not decode can be megabytes long).
std::string TranslatedSource(const image_job &job) {
    const std::string_view src = job.image.source;
    if (src.size() > kSourceTranslateMax ||
        std::all_of(src.begin(), src.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string();
    return LinkTextToLMBCS(std::string(src), ImportCharset(job.context), 2 * src.size());
}

// The deferred storage link that loads the image from its URL later.
STATUS WriteStorageLink(image_job &job) {
    image_attributes &a = job.image;
    char *props = PropertyText(job, kLinkPropertiesSize);
    if (!props) return kNoMemory;
    std::string text;
    char value[ZV_SCRATCH_SIZE] = {0};
    const bool loadType = job.context->properties && ExtractProperty(job.context->properties, "LoadType=", value);
    text += "LoadType='" + std::string(loadType ? value : "Deferred") + "' ";
    char number[64];
    if (job.context->table_level > 0 && a.width == 0) {
        Node *cell = nullptr;
        for (Node *p = job.element->parent; p; p = p->parent) {
            if (IsElementNamed(p, "td") || IsElementNamed(p, "th")) {
                cell = p;
                break;
            }
            if (IsElementNamed(p, "tr") || IsElementNamed(p, "table")) break;
        }
        if (cell) {
            long v = 0;
            const char *attr = FindAttrValuePtr(cell, "width");
            if (attr && !std::strchr(attr, '%')) {
                v = std::atol(attr);
            } else {
                BOOL copied = 0;
                char *css = FindStyleValue(cell, "width", &copied, nullptr, nullptr);
                if (css && !std::strchr(css, '%')) v = CalculatedSizePixels(job.context, css, 0);
                if (css && copied) MemFree(css);
            }
            const bool onlyChild = cell->content == job.element && cell->last == job.element;
            if (v > 0 && v <= 0xFFFF && (v < 100 || onlyChild)) {
                a.width = static_cast<WORD>(v);
                if (a.height == 0) {
                    a.height = a.width;
                    text += "ImageHTMLClass='NBase;' ";
                }
            }
        }
    }
    DefaultUnknownSizes(a);
    if (a.width == 0 && a.height == 0) {
        // No size: the picture is shown at its own size when its reader loads it.
        text += "ImageHTMLClass='NBase;' ";
    } else if (a.width && !a.height) {
        std::snprintf(number, sizeof number, "ImageHTMLClass='WBase%d;' ", a.width);
        text += number;
    } else if (a.height && !a.width) {
        std::snprintf(number, sizeof number, "ImageHTMLClass='HBase%d;' ", a.height);
        text += number;
    }
    AppendSizes(a, &text);
    // The alternate text goes with the link, in the platform's character set: a reader that
    // cannot load the picture shows it.
    if (!a.alt.empty()) {
        const std::string alt = LinkTextToLMBCS(a.alt, ImportCharset(job.context), kAltTextMax);
        if (const char quote = PropertyQuote(alt.c_str()))
            text += std::string("AltText=") + quote + alt + quote + " ";
    }
    text += BorderString(job, 0);
    std::snprintf(props, kLinkPropertiesSize, "%s", text.c_str());
    const DWORD oom = job.context->out_of_memory;
    const std::string translated = TranslatedSource(job);
    const char *url = translated.empty() ? a.source.data() : translated.c_str();
    job.outcome.Note(GenerateStorageLink(2, url, props, job.chunk));
    if (!oom && job.context->out_of_memory) job.outcome.Note(kNoMemory);
    TavixDeallocatePtr(SessionOf(job), props);
    return 0;
}

// An attachment of this note by URL, as a storage link to the attachment.
STATUS AttachmentLink(image_job &job) {
    image_attributes &a = job.image;
    DefaultUnknownSizes(a);
    const std::string_view src = a.source;
    const size_t at = FindNoCase(src, "$File");  // found: Resolve tested for it
    std::string name(at + 6 <= src.size() ? src.substr(at + 6) : "");
    name = name.substr(0, name.find('/'));
    char *props = PropertyText(job, kAttachmentPropertiesSize);
    if (!props) return kNoMemory;
    std::string text;
    AppendSizes(a, &text);
    if (!a.alt.empty()) text += "AltText='" + a.alt + "' ";
    if (!a.hspace.empty()) text += "HSpace='" + a.hspace + "' ";
    if (!a.vspace.empty()) text += "VSpace='" + a.vspace + "' ";
    if (!a.border_text.empty()) text += "Border='" + a.border_text + "' ";
    std::snprintf(props, kAttachmentPropertiesSize, "%s", text.c_str());  // cut to the buffer
    job.outcome.Note(GenerateStorageLink(3, name.c_str(), props, job.chunk));
    TavixDeallocatePtr(SessionOf(job), props);
    return 0;
}

// A data: URL. True when the source is one.
bool DataUrl(image_job &job) {
    const std::string_view src = job.image.source;
    if (!Begins(src, "data:")) return false;
    const size_t image = FindNoCase(src, "image/");
    if (image == std::string::npos) return false;
    const size_t comma = src.find(',', image);
    if (comma == std::string::npos || comma - image <= 8) return false;
    const DWORD length = static_cast<DWORD>(src.size() - comma - 1);
    ZADLsiSession *session = SessionOf(job);
    BYTE *pooled = nullptr;
    std::unique_ptr<BYTE[]> heap;
    if (length <= kPooledDecodeMax) {
        pooled = TavixAllocatePtr(session, __LINE__, kFileTag, static_cast<int>(length ? length : 1), 0);
    } else {
        heap.reset(new (std::nothrow) BYTE[length]);
    }
    BYTE *buffer = pooled ? pooled : heap.get();
    if (!buffer) return true;  // no buffer: nothing written
    const DWORD decoded = B64ToBinaryL(src.data() + comma + 1, buffer, length);
    if (decoded) WriteBytes(job, buffer, decoded, TypeFromName(src.substr(image + 6), true));
    if (pooled) TavixDeallocatePtr(session, pooled);
    return true;
}

// An entry of the open package. True when the source names one.
bool PackageEntry(image_job &job) {
    zipstorage *package = SessionOf(job)->priv->html_package;
    const std::string_view src = job.image.source;
    if (!package || Begins(src, "http:") || Begins(src, "https:")) return false;
    std::string path(src);  // the look-up rewrites separators in place
    zip_item_storage *entry = TavixFindMatchingZipItem(package, path.data());
    if (!entry) return false;
    if (TavixUnzipFile(package, entry, 1, 1) == 0 && entry->GetBData())
        WriteBytes(job, entry->GetBData(), entry->length, TypeFromName(src, false));
    return true;
}

// A MIME image part by Content-ID or name.
bool MimePart(image_job &job) {
    const std::string_view src = job.image.source;
    TavixRTChunk *chunk = job.chunk ? job.chunk->chunk : nullptr;
    mime_image_packet *parts = chunk && chunk->priv ? chunk->priv->mime_images : nullptr;
    if (!Begins(src, "cid:") || !parts) return false;
    Debug("cid condition");
    const std::string id(src.substr(4));
    if (id.compare(0, 3, "_a_") == 0 && id.find('.') == std::string::npos) return true;
    auto same = [&](const char *name) { return name && strcasecmp(name, id.c_str()) == 0; };
    for (mime_image_packet *p = parts; p; p = p->next) {
        if (same(p->content_id) || same(p->second_name) || same(p->attachment_name)) {
            if (p->data) WriteBytes(job, p->data, p->size, p->image_type);
            break;
        }
    }
    return true;
}

// A source in the form of a path on this machine, relative or absolute: no scheme before
// its first separator and no network path ("//host").
bool PosixPathSource(std::string_view src) {
    if (src.empty() || (src.size() > 1 && src[0] == '/' && src[1] == '/') || src[0] == '#' || src[0] == '?')
        return false;
    const size_t colon = src.find(':');
    return colon == std::string_view::npos || colon > src.find('/');
}

// Whether `path` names a regular file (a picture beside the page, not a folder or a pipe).
bool RegularFile(const std::string &path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// A local file, read only inside the directory the base path names: a drive or backslash
// path, or, beside an imported file, a relative path (joined to that file's folder) or an
// absolute POSIX path that lies in it. A relative or POSIX path that names no file there
// keeps the handling of other sources.
bool LocalFile(image_job &job) {
    const std::string_view src = job.image.source;
    const std::string base = job.context->base_path;
    const bool sourceIsPath = src.size() > 1 && (src[1] == ':' || (src[0] == '\\' && src[1] != '\\'));
    const bool baseIsPath = base.size() > 1 && (base[1] == ':' || base[0] == '\\' || base[0] == '/');
    if (!baseIsPath) return false;
    std::string r;
    if (sourceIsPath) {
        r = PathInsideBase(src, base);
    } else {
        const bool baseIsFolder = (job.context->import_flags & IMPORT_BASE_IS_FOLDER) || base.back() == '/' ||
                                  base.back() == '\\';
        if (!baseIsFolder || !PosixPathSource(src)) return false;
        const std::string joined = src[0] == '/' ? std::string(src) : base + std::string(src);
        // Joined first: the check resolves a relative path against the working folder.
        r = PathInsideBase(joined, base);
        if (!r.empty() && !RegularFile(r)) r.clear();
        if (r.empty()) {
            // A picture named beside the page that is not read is logged with the reason;
            // the page keeps a link to it.
            const bool inside = !PathInsideBase(joined, base).empty();
            AddInLogMessageText("%s: HTML import did not read the picture '%.*s': %s", 0, SessionOf(job)->product_name,
                                static_cast<int>(std::min<size_t>(src.size(), 512)), src.data(),
                                inside ? "no such file" : "it lies outside the folder of the page");
            return false;
        }
    }
    if (r.empty()) return false;
    Debug("Inside sixth condition");
    const image_attributes &a = job.image;
    const WORD type = Holds(src, ".gif") ? kImageGif : Holds(src, ".png") ? kImagePng : kImageJpeg;
    const std::string border = BorderString(job, 1);
    job.outcome.Note(GenerateCDRecordsFromGraphicFile(SessionOf(job), r.c_str(), type, &job.out, a.width, a.height,
                                                      Text(a.alt), Text(a.align), Text(a.hspace), Text(a.vspace),
                                                      Text(a.border_text), border.c_str()));
    return true;
}

// The link icons and image resources. True when one of these forms applied.
bool IconOrResource(image_job &job) {
    html_import_context *context = job.context;
    const std::string_view src = job.image.source;
    const bool inLink = context->link_open && IsElementNamed(job.element->parent, "a");
    static const char *const kLinkIcons[] = {"icons/doclink.gif", "icons/viewlink.gif", "icons/dblink.gif",
                                             "icons/textlink.gif", "cid:_a_doclink",     "cid:_a_viewlink",
                                             "cid:_a_dblink",      "cid:_a_textlink"};
    if (inLink) {
        for (const char *icon : kLinkIcons) {
            if (Holds(src, icon)) {
                Debug("Inside first condition");
                return true;
            }
        }
        if (Holds(src, "/icons/fileatt.gif") && context->resolve_local_resources &&
            ResourceExists(job, "icons/fileatt.gif")) {
            Debug("Inside second condition");
            WriteResource(job, "icons/fileatt.gif", context->resource_replica);
            return true;
        }
        if ((Holds(src, "/icons/fileattsm.gif") || Holds(src, "/icons/vwicn005.gif")) &&
            context->resolve_local_resources && ResourceExists(job, "icons/fileattsm.gif")) {
            Debug("Inside third condition");
            if (!context->attachment_image) WriteResource(job, "icons/fileattsm.gif", context->resource_replica);
            return true;
        }
    }
    if (context->resource_db_path && context->resource_db_path[0]) {
        const size_t at = src.find(context->resource_db_path);
        const size_t from = at == std::string::npos ? at : at + std::strlen(context->resource_db_path) + 1;
        if (at != std::string::npos && from <= src.size() && ResourceExists(job, std::string(src.substr(from)))) {
            Debug("Inside third and a half condition");
            WriteResource(job, src.data() + from, context->resource_replica);
            return true;
        }
    }
    if (context->resolve_local_resources && context->resource_prefix && context->resource_prefix[0]) {
        const std::string prefix = context->resource_prefix;
        const size_t at = src.find(prefix);
        if (at != std::string::npos) {
            const std::string first(src.substr(at + 1)), second(src.substr(at + prefix.size()));
            const std::string *name = ResourceExists(job, first) ? &first
                                      : ResourceExists(job, second) ? &second
                                                                    : nullptr;
            if (name) {
                Debug("Inside fourth condition");
                WriteResource(job, name->c_str(), context->resource_replica);
                return true;
            }
        }
    }
    const std::string base = context->base_path;
    if (context->resolve_local_resources && src.size() > 1 && src[0] == '/' && src[1] != '/' &&
        Holds(src, "OpenImageResource") && !base.empty() && src.size() > base.size() + 2 &&
        strncasecmp(src.data() + 1, base.c_str(), base.size()) == 0 && src[1 + base.size()] == '/') {
        const std::string name(src.substr(base.size() + 2));
        if (ResourceExists(job, name)) {
            Debug("Inside fifth condition");
            WriteResource(job, name.c_str(), context->resource_replica);
            return true;
        }
    }
    char replica[40];
    if (src.compare(0, 3, "/__") == 0 && Holds(src, "OpenImageResource") && src.size() > 24) {
        Debug("Inside fifth plus condition");
        std::snprintf(replica, sizeof replica, "ReplicaID='%.16s'", src.data() + 3);
        WriteResource(job, src.data() + 24, replica);
        return true;
    }
    const std::string &alt = job.image.alt;
    if (context->editor_mode && !alt.empty() && src.size() > 4 && src.compare(0, 4, "cid:") == 0 &&
        alt.compare(0, src.size() - 4, src.substr(4)) == 0) {
        const size_t from = alt.find(" from __");
        if (from != std::string::npos && alt.size() - from > 27) {
            std::snprintf(replica, sizeof replica, "ReplicaID='%.16s'", alt.c_str() + from + 8);
            WriteResource(job, src.data() + 4, replica, false);
            return true;
        }
    }
    return false;
}

void Resolve(image_job &job) {
    html_import_context *context = job.context;
    const std::string_view src = job.image.source;
    if (PackageEntry(job) || DataUrl(job) || IconOrResource(job) || LocalFile(job) || MimePart(job)) return;
    if (Holds(src, "$File") && Holds(src, "?OpenElement") && !Holds(src, "FieldElemFormat")) {
        job.outcome.Note(AttachmentLink(job));
        return;
    }
    if (context->link_open && !Begins(src, "0/") && Holds(src, "/M1.")) return;
    if (ProfileImage(job) || ViewImage(job, true) || ViewImage(job, false)) return;
    Debug("Resolved another way");
    const bool copied = CopyRoundTripImage(job.chunk, context, job.element, job.image, &job.outcome);
    if (debug_level >= kDebugResolve) {
        AddInLogMessageText("Resolved another way #4 found=%s", 0, copied ? "True" : "False");
        AddInLogMessageText("Resolved another way #7 found=%s", 0, copied ? "True" : "False");
    }
    if (!copied) job.outcome.Note(WriteStorageLink(job));
}

// The element's image map as image-map hotspots.
void WriteImageMap(image_job &job) {
    const std::string &map = job.image.map_name;
    html_import_context *context = job.context;
    if (map.empty() || map[0] != '#' || !context->document) return;
    Node *element = FindTagWithAttributeValue(context->document->content, "map", "name", map.c_str() + 1, 0);
    if (!element) return;
    bool first = true;
    char onclick[64] = "onclick";
    if (context->properties) ExtractProperty_s(context->properties, "UseForOnClick=", onclick, sizeof onclick - 1);
    for (Node *area = element->content; area; area = area->next) {
        if (!IsElementNamed(area, "area")) continue;
        const char *href = FindAttrValuePtr(area, "href");
        if (href) {
            SessionOf(job)->priv->pending_script = 0;
            context->insert_after = nullptr;
            // The map closes with the last area that writes a hotspot: an area after it
            // without href writes nothing and would leave the map open.
            bool last = true;
            for (Node *later = area->next; later && IsElementNamed(later, "area"); later = later->next)
                if (FindAttrValuePtr(later, "href")) last = false;
            job.outcome.Note(GenerateImageHotspot(FindAttrValuePtr(area, "shape"), FindAttrValuePtr(area, "coords"),
                                                  href, FindAttrValuePtr(area, "id"),
                                                  FindAttrValuePtr(area, "target"), first ? 1 : 0, last ? 1 : 0,
                                                  context->properties, job.chunk));
            first = false;
        } else if (const char *code = FindAttrValuePtr(area, onclick); code && job.chunk && job.chunk->chunk) {
            job.chunk->chunk->RaiseReplaceHTMLScripting(area->element, onclick, "Javascript", code,
                                                        context->properties);
        }
    }
}

}  // namespace

short CalculatedSizePixels(const html_import_context *context, const char *text, short dflt) {
    if (!context || !text) return dflt;
    const float multiplier = context->pixel_multiplier > 0 ? context->pixel_multiplier : 15.0f;
    const double f = 1440.0 / static_cast<double>(multiplier);
    const double number = std::atof(text);
    double pixels;
    if (stristr(text, "in")) pixels = number * f;
    else if (stristr(text, "cm")) pixels = number * static_cast<double>(context->cm_factor) * f;
    else if (stristr(text, "mm")) pixels = number * static_cast<double>(context->mm_factor) * f;
    else if (stristr(text, "pt")) pixels = number * static_cast<double>(context->pt_factor) * f;
    else if (stristr(text, "pc")) pixels = number * static_cast<double>(context->pt_factor) * 12.0 * f;
    else if (stristr(text, "px")) return static_cast<short>(std::atoi(text));
    else if (stristr(text, "em") || stristr(text, "ex")) pixels = number * static_cast<double>(context->em_multiplier) * f;
    else {
        const size_t n = std::strlen(text);
        const int value = std::atoi(text);
        if (n && std::isdigit(static_cast<unsigned char>(text[0])) &&
            std::isdigit(static_cast<unsigned char>(text[n - 1])) && (value > 0 || context->allow_zero_size))
            return static_cast<short>(value);
        return dflt;
    }
    if (!(pixels > -32768.0 && pixels < 32768.0)) return dflt;  // out of range or not a number
    return static_cast<short>(pixels);
}

STATUS ImportHTMLGraphic(chunk_context *chunk, html_import_context *context, Node *element, WORD) {
    if (!chunk || !context || !element) return 0;
    image_job job{chunk, context, element, {}, {}, {}, false};
    job.out = record_output{&NotingWrite, &job};
    Gather(job);
    if (job.image.source.empty()) return 0;
    if (!context->session->priv->html_package) {
        std::string_view &src = job.image.source;
        if (context->import_flags & 1) {
            if (src.compare(0, 6, "../../") == 0) src.remove_prefix(5);
            else if (src.compare(0, 3, "../") == 0) src.remove_prefix(2);
        }
        for (char *c = context->base_path; *c; ++c)
            if (*c == '\\') *c = '/';
    }
    debug_level = CheckDebugLevel();
    const char *product = context->session->product_name;
    if (debug_level >= kDebugResolve) {
        AddInLogMessageText("%s: Resolving image address '%s'", 0, product, job.image.source.data());
        if (job.image.source.compare(0, 4, "cid:") == 0) {
            const bool held = chunk->chunk && chunk->chunk->priv && chunk->chunk->priv->mime_images;
            AddInLogMessageText(held ? "%s: Possible image packets to match '%s'"
                                     : "%s: No image packets to match '%s'",
                                0, product, job.image.source.data());
        }
    }
    const DWORD oom = context->out_of_memory;
    Resolve(job);
    if (job.stop) return kNoMemory;
    WriteImageMap(job);
    if (!oom && context->out_of_memory) job.outcome.Note(kNoMemory);
    return job.outcome.first_failure;
}
