// The importer's entries: the import context set up from the property string, the load,
// the processing and the clean-up; and the plain text-file import.
#include "import/html/import_entries.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "import/html/body_walk.h"
#include "import/html/css_load.h"
#include "import/html/html_loaders.h"
#include "import/html/html_processing.h"
#include "import/html/parser.h"
#include "import/html/record_list.h"
#include "import/html/text_runs.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/chunk/font_filter.h"
#include "toolkit/chunk/stored_scan.h"
#include "toolkit/records/font_strings.h"
#include "toolkit/records/generator_support.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/records/record_writer.h"
#include "toolkit/session/input_files.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/segment_cache.h"
#include "toolkit/session/session.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

constexpr STATUS kFailed = 257;
constexpr STATUS kNoInput = 259;
constexpr STATUS kNoMemory = 263;
constexpr char kLoadedContext[] = "CONTEXT8";

// Room of the property copy: a short text gets a block of its own, a long one spare room
// behind it for what later stages add.
constexpr size_t kShortProperties = 800;
constexpr size_t kBodyBlock = 2048, kOtherBlock = 1024;
constexpr size_t kBodySpare = 1401, kOtherSpare = 201;

constexpr BYTE kHeadingSizes[6] = {20, 16, 12, 10, 9, 7};
constexpr BYTE kHtmlFontSizes[7] = {8, 10, 12, 14, 18, 24, 32};
constexpr size_t kIconFontMax = 63;
constexpr size_t kDbPathMax = 255;
constexpr WORD kYesNoMax = 10;  // characters read of a Yes/No value

enum class Kind { kBody, kInline, kFile };

// ---- The property string ----

// The value of a key, when the key is present (an empty value counts as present).
bool Value(const char *properties, const char *key, std::string *out) {
    char value[PROPERTY_VALUE_MAX + 1];
    if (!properties || !ExtractProperty(properties, key, value)) return false;
    *out = value;
    return true;
}

bool Is(const std::string &value, const char *word) { return strcasecmp(value.c_str(), word) == 0; }

// "Yes" sets the flag; with `clears`, "NO" clears it; anything else leaves it.
void YesNo(const char *properties, const char *key, DWORD *flag, bool clears) {
    std::string value;
    if (!Value(properties, key, &value)) return;
    if (Is(value, "Yes")) *flag = 1;
    else if (clears && Is(value, "No")) *flag = 0;
}

// "Yes" of a key that stands as a pair of its own sets the flag. The options that let the
// import read or delete notes other than the imported one are read so: a key written inside
// another pair's value (a text the HTML's author may supply) counts for nothing.
void PairYes(const char *properties, const char *key, DWORD *flag) {
    char value[kYesNoMax + 1];
    if (properties && ExtractPairProperty_s(properties, key, value, kYesNoMax) && strcasecmp(value, "Yes") == 0)
        *flag = 1;
}

// The integer of a key kept as an 8-bit value, as the size keys are.
bool Byte(const char *properties, const char *key, BYTE *out) {
    std::string value;
    if (!Value(properties, key, &value)) return false;
    *out = static_cast<BYTE>(std::atol(value.c_str()));
    return true;
}

// ---- Context helpers ----

TavixRTItem *ChunkItem(chunk_context *chunk) {
    if (!chunk) return nullptr;
    if (chunk->chunk && chunk->chunk->item) return chunk->chunk->item;
    return chunk->writer.item;
}

ZADLsiSession *ChunkSession(chunk_context *chunk) {
    if (!chunk) return nullptr;
    if (chunk->session) return chunk->session;
    TavixRTItem *item = ChunkItem(chunk);
    return item ? item->session : nullptr;
}

DBHANDLE ItemDb(chunk_context *chunk) {
    TavixRTItem *item = ChunkItem(chunk);
    return item ? item->db_handle : NULLHANDLE;
}

void SetNoInputDetail(chunk_context *chunk) {
    if (chunk && chunk->chunk) chunk->chunk->error_detail = HTML_IMPORT_DETAIL_NO_INPUT;
}

// A session copy of the text; NULL without memory.
char *Copy(ZADLsiSession *session, const std::string &text) {
    return TavixAllocatePtrAndCopy(session, __LINE__, HTML_IMPORT_FILE_TAG, text.c_str(),
                                   static_cast<int>(text.size()));
}

void Free(ZADLsiSession *session, char **text) {
    if (*text) TavixDeallocatePtr(session, *text);
    *text = nullptr;
}

void CopyBounded(char *out, size_t size, const std::string &text) {
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// The folder of an imported file, pictures and sheets beside it are read from: the path up to
// its last separator, a relative one taken from the working folder, so that a page named
// by a relative path (or by its name alone) reads what it reads by its absolute path.
// Empty when there is no such folder or it does not fit the base path whole (a cut folder
// would name another).
std::string FileFolder(const char *path, size_t room) {
    const char *cut = std::strrchr(path, '\\');
    if (!cut) cut = std::strrchr(path, '/');
    std::string folder = cut ? std::string(path, static_cast<size_t>(cut + 1 - path)) : std::string();
    const bool absolute = path[0] == '/' || path[0] == '\\' || (path[0] && path[1] == ':');
    if (!absolute) {
        std::error_code error;
        std::string working = std::filesystem::current_path(error).string();
        if (!error && !working.empty()) {
            if (working.back() != '/') working += '/';
            folder = working + folder;
        }
    }
    return folder.size() < room ? folder : std::string();
}

// The fields that belong to one import only, cleared when an import starts on a context.
void ResetPerImport(html_import_context *context) {
    context->attachment_image = 0;
    context->link_closed = 0;
    context->link_text_node = nullptr;
    context->default_view_unid[0] = '\0';
}

// ---- The common set-up ----

// Step 1 and 2: the paragraph definition a p restores, the starting fonts.
void StartFonts(chunk_context *chunk, html_import_context *context, Kind kind) {
    context->session = ChunkSession(chunk);
    context->base_pab_id = 1;
    if (kind == Kind::kFile && chunk) {
        const WORD current = ReferenceInForce(chunk);
        if (current) context->base_pab_id = current;
    }
    const FONTID start = FONT_MAKE(FONT_FACE_SANS, 0, 0, 10);
    if (TavixRTItem *item = ChunkItem(chunk)) {
        item->default_font[0] = 10;
        item->default_font[1] = 0;
        item->default_font[2] = 0;
        item->default_font[3] = FONT_FACE_SANS;
        SetItemTextFont(item, start);
    }
    context->font_stack[0] = start;
    context->font_level = 0;
}

// Step 3: the base size (also the size of the item's default text font) and the HTML sizes.
void ReadSizes(chunk_context *chunk, html_import_context *context, const char *properties) {
    context->base_point_size = 10;
    std::copy(kHtmlFontSizes, kHtmlFontSizes + 7, context->html_font_sizes);
    BYTE base = 10;
    if (Byte(properties, "BasePtSize=", &base)) {
        if (base == 0) base = 10;
        else if (base <= 7) base = 8;
        else if (base > 16) base = 16;
        context->base_point_size = base;
        if (TavixRTItem *item = ChunkItem(chunk)) {
            item->default_font[0] = base;
            SetItemTextFont(item, FONT_MAKE(FONT_FACE_SANS, 0, 0, base));
        }
    }
    for (int n = 1; n <= 7; ++n) {
        char key[16];
        std::snprintf(key, sizeof key, "Size%d=", n);
        Byte(properties, key, &context->html_font_sizes[n - 1]);
    }
}

// Step 4: the heading fonts, each changed by a font text of its own.
void ReadHeadingFonts(chunk_context *chunk, html_import_context *context, const char *properties) {
    for (int n = 1; n <= 6; ++n) {
        FONTID font = FONT_MAKE(FONT_FACE_SERIF, FONT_ATTRIB_BOLD, 0, kHeadingSizes[n - 1]);
        char key[16];
        std::snprintf(key, sizeof key, "H%dFmt=", n);
        std::string value;
        if (chunk && Value(properties, key, &value) && !value.empty()) {
            std::memset(chunk->font, 0, sizeof chunk->font);
            std::memset(chunk->font_mask, 0, sizeof chunk->font_mask);
            if (ParseFontString(value.c_str(), nullptr, ChunkItem(chunk), chunk->font, chunk->font_mask) == NOERROR) {
                DWORD rgb = 0;
                WORD effects = 0;
                ApplyFontOverride(&font, &rgb, &effects, &chunk->font[0], &chunk->font_mask[0]);
            }
        }
        context->heading_fonts[n - 1] = font;
    }
}

// Step 5: the local resource prefix.
STATUS ReadResourcePrefix(html_import_context *context, const char *properties) {
    std::string prefix;
    if (!Value(properties, "LocalResourcePrefix=", &prefix) || prefix.empty()) prefix = "/images/";
    context->resource_prefix = Copy(context->session, prefix);
    return context->resource_prefix ? NOERROR : kNoMemory;
}

// Step 6: the database of image resources and its view. Sets *opened to false when a
// DBResource= database was named and did not open.
STATUS ReadImageResources(chunk_context *chunk, html_import_context *context, const char *properties,
                          bool *resourceFailed) {
    *resourceFailed = false;
    context->resource_db = ItemDb(chunk);
    context->resource_replica[0] = '\0';
    std::string dbResource, view;
    const bool viewGiven = Value(properties, "ImageView=", &view);
    if (Value(properties, "DBResource=", &dbResource) && !dbResource.empty()) {
        context->resource_db_path = Copy(context->session, dbResource);
        if (!context->resource_db_path) return kNoMemory;
        DBHANDLE db = NULLHANDLE;
        if (NSFDbOpen(dbResource.c_str() + 1, &db) == NOERROR && db) {
            context->resource_db = db;
        } else {
            Free(context->session, &context->resource_db_path);
            *resourceFailed = true;
        }
        DBREPLICAINFO info{};
        if (context->resource_db && NSFDbReplicaInfoGet(context->resource_db, &info) == NOERROR)
            std::snprintf(context->resource_replica, sizeof context->resource_replica, "ReplicaID=%.8lx%.8lx",
                          static_cast<unsigned long>(info.ID.Innards[1]),
                          static_cast<unsigned long>(info.ID.Innards[0]));
        if (!viewGiven) view = dbResource + "/$AKIV";
    } else if (!viewGiven) {
        view = "$AKIV";
    }
    CopyBounded(context->image_view, sizeof context->image_view, view);
    return NOERROR;
}

// Step 7: the image-note and size options.
void ReadImageOptions(html_import_context *context, const char *properties, Kind kind) {
    YesNo(properties, "PreserveImageNotes=", &context->preserve_image_notes, false);
    PairYes(properties, "DeleteImageNotes=", &context->delete_image_notes);
    PairYes(properties, "ResolveOtherNotes=", &context->resolve_other_notes);
    if (kind == Kind::kBody) return;
    YesNo(properties, "AllowZeroSize=", &context->allow_zero_size, false);
    if (kind == Kind::kFile) YesNo(properties, "ResolveDoclinks=", &context->resolve_doclinks, false);
}

// Step 9: the rules of the UseStyleSheet= file resource. A missing resource is no error.
void LoadNamedStyleSheet(chunk_context *chunk, html_import_context *context, const char *properties) {
    std::string name;
    if (!Value(properties, "UseStyleSheet=", &name) || name.empty()) return;
    char *text = nullptr;
    DWORD length = 0;
    if (ReadFileResourceText(context->session, ChunkItem(chunk), name.c_str(), &text, &length) == NOERROR && text) {
        // The loader takes at most 65,535 bytes at once.
        for (DWORD at = 0; at < length;) {
            const WORD piece = static_cast<WORD>(std::min<DWORD>(length - at, 0xFFFF));
            ParseAndLoadCSS(context, nullptr, text + at, piece);
            at += piece;
        }
    }
    delete[] text;
}

// Step 10: the import's copy of the property string, with room for what later stages add.
STATUS CopyProperties(html_import_context *context, const char *properties, Kind kind) {
    const size_t length = properties ? std::strlen(properties) : 0;
    const bool body = kind == Kind::kBody;
    const size_t size = length > kShortProperties ? length + (body ? kBodySpare : kOtherSpare)
                                                  : (body ? kBodyBlock : kOtherBlock);
    Free(context->session, &context->properties);
    context->properties = reinterpret_cast<char *>(
        TavixAllocatePtr(context->session, __LINE__, HTML_IMPORT_FILE_TAG, static_cast<int>(size), 1));
    if (!context->properties) return kNoMemory;
    if (length) std::memcpy(context->properties, properties, length);
    context->properties[length] = '\0';
    return NOERROR;
}

// Steps 1 to 8.
STATUS CommonSetUp(chunk_context *chunk, html_import_context *context, const char *properties, Kind kind,
                   bool *resourceFailed) {
    StartFonts(chunk, context, kind);
    ResetPerImport(context);
    context->auto_attach_files = 1;
    ReadSizes(chunk, context, properties);
    ReadHeadingFonts(chunk, context, properties);
    if (STATUS status = ReadResourcePrefix(context, properties)) return status;
    if (STATUS status = ReadImageResources(chunk, context, properties, resourceFailed)) return status;
    ReadImageOptions(context, properties, kind);
    if (chunk) RouteWriterToImport(&chunk->writer, context);
    return NOERROR;
}

// The editor that wrote the HTML: its settings, and for the two editors that keep images
// under their own name, that name as the resource prefix.
STATUS ReadEditor(html_import_context *context, const char *properties, Kind kind) {
    std::string editor;
    if (!Value(properties, kind == Kind::kFile ? "AppsKalvex=" : "AppsKalvexEditor=", &editor)) return NOERROR;
    if (editor == "yes") editor = "CKEditor";
    context->editor_mode = 1;
    context->resolve_local_resources = 1;
    context->resolve_doclinks = 1;
    if (kind == Kind::kFile) {
        std::string face;
        if (!Value(properties, "IconFont=", &face)) {
            char env[MAXENVVALUE + 1] = "";
            if (OSGetEnvironmentString("ZUVOIconFont", env, MAXENVVALUE)) face = env;
        }
        CopyBounded(context->icon_font, std::min(sizeof context->icon_font, kIconFontMax + 1), face);
        std::string size;
        if (!Value(properties, "IconPtSize=", &size)) {
            char env[MAXENVVALUE + 1] = "";
            size = OSGetEnvironmentString("ZUVOIconPtSize", env, MAXENVVALUE) ? std::string(env).substr(0, 3) : "12";
        }
        DWORD points = static_cast<DWORD>(std::strtoul(size.c_str(), nullptr, 10));
        if (points == 0) points = 12;
        else if (points > 72) points = 72;
        else if (points <= 7) points = 8;
        context->icon_point_size = points;
    }
    const bool ownFolder = Is(editor, "CKeditor") || Is(editor, "FCKeditor");
    if (!ownFolder) return NOERROR;
    if (kind == Kind::kFile) context->import_flags |= 1;
    std::string given;  // an empty value counts as missing
    if (Value(properties, "LocalResourcePrefix=", &given) && !given.empty()) return NOERROR;
    Free(context->session, &context->resource_prefix);
    context->resource_prefix = Copy(context->session, "/" + editor + "/");
    return context->resource_prefix ? NOERROR : kNoMemory;
}

// The base path: BasePathname=, else (in-memory import) the path of the item's database.
void ReadBasePath(chunk_context *chunk, html_import_context *context, const char *properties, Kind kind) {
    std::string path;
    if (!Value(properties, "BasePathname=", &path) && kind == Kind::kInline) {
        char canonical[MAXPATH + 1] = "", expanded[MAXPATH + 1] = "";
        const DBHANDLE db = ItemDb(chunk);
        if (db && NSFDbPathGet(db, canonical, expanded) == NOERROR) path.assign(canonical, strnlen(canonical, kDbPathMax));
    }
    std::replace(path.begin(), path.end(), '\\', '/');
    CopyBounded(context->base_path, sizeof context->base_path, path);
}

// What the body and in-memory imports read once the HTML is loaded.
STATUS ReadLoadedOptions(chunk_context *chunk, html_import_context *context, const char *properties, Kind kind) {
    if (STATUS status = ReadEditor(context, properties, kind)) return status;
    ReadBasePath(chunk, context, properties, kind);
    YesNo(properties, "ResolveLocalResources=", &context->resolve_local_resources, true);
    YesNo(properties, "ResolveDoclinks=", &context->resolve_doclinks, true);
    if (kind == Kind::kBody) YesNo(properties, "AllowZeroSize=", &context->allow_zero_size, false);
    std::string attach;
    if (Value(properties, "AutoAttachFiles=", &attach)) context->auto_attach_files = Is(attach, "Yes") ? 1 : 0;
    if (kind == Kind::kInline) {
        std::string alt;
        if (!Value(properties, "BlankAltString=", &alt) || alt.empty()) alt = "*";
        Free(context->session, &context->blank_alt_string);
        context->blank_alt_string = Copy(context->session, alt);
        if (!context->blank_alt_string) return kNoMemory;
    }
    return NOERROR;
}

// The result of processing as the entries report it.
STATUS Process(chunk_context *chunk, html_import_context *context) {
    const STATUS status = ProcessParsedHTML("indent", chunk, context);
    if (status == PROCESS_RESULT_WARNINGS) return NOERROR;
    if (status == PROCESS_RESULT_ERRORS) return kFailed;
    return status;
}

// The context an entry makes for itself.
html_import_context *NewContext(ZADLsiSession *session) {
    return reinterpret_cast<html_import_context *>(
        TavixAllocatePtr(session, __LINE__, HTML_IMPORT_FILE_TAG, static_cast<int>(sizeof(html_import_context)), 1));
}

void DeleteContext(ZADLsiSession *session, html_import_context *context) {
    ReleaseImportContext(context);
    TavixDeallocatePtr(session, context);
}

// The context a cache segment holds, when it is large enough for one.
html_import_context *SegmentContext(void *loaded) {
    auto *segment = static_cast<cachedstuff_info *>(loaded);
    if (!segment || !segment->data || segment->capacity < sizeof(html_import_context)) return nullptr;
    return reinterpret_cast<html_import_context *>(segment->data);
}

// The option text of the in-memory parse.
const char *InlineOptions(const char *properties) {
    std::string encoding;
    if (Value(properties, "CharEncoding=", &encoding) && Is(encoding, "raw")) return "indent CharEncoding='raw'";
    return "indent";
}

// Phases 0 and 1: the context zeroed and loaded.
STATUS LoadInline(const char *text, DWORD length, const char *properties, chunk_context *chunk,
                  html_import_context *context, WORD phase) {
    ZADLsiSession *session = ChunkSession(chunk);
    std::memset(context, 0, sizeof *context);
    context->session = session;
    context->resolve_doclinks = 1;
    if (STATUS status = CopyProperties(context, properties, Kind::kInline)) return status;
    // An empty text is no input, as a missing one is.
    if (text && (length ? false : !*text)) text = nullptr;
    const STATUS status = LoadAndParseHTMLInline(text, length, InlineOptions(properties), context, chunk);
    if (status == kNoInput && phase == HTML_INLINE_WHOLE) SetNoInputDetail(chunk);
    if (status) {
        // Nothing of a failed load is kept: the caller of phase 1 discards the context.
        FreeImportDocument(context);
        DeInitLumbrix();
        Free(session, &context->properties);
        Free(session, &context->doclink_text);
    }
    return status;
}

// Phases 0 and 2: the set-up on the loaded context, then processing.
STATUS ConvertInline(const char *properties, chunk_context *chunk, html_import_context *context) {
    bool resourceFailed = false;
    STATUS status = CommonSetUp(chunk, context, properties, Kind::kInline, &resourceFailed);
    if (!status) LoadNamedStyleSheet(chunk, context, properties);
    if (!status && !resourceFailed) status = ReadLoadedOptions(chunk, context, properties, Kind::kInline);
    if (!status) status = Process(chunk, context);
    if (chunk && chunk->writer.import == context) RouteWriterToImport(&chunk->writer, nullptr);
    return status;
}

}  // namespace

void ReleaseImportContext(html_import_context *context) {
    if (!context) return;
    ZADLsiSession *session = context->session;
    if (context->document || context->lexer) {
        FreeImportDocument(context);
        DeInitLumbrix();
    }
    Free(session, &context->resource_prefix);
    if (context->resource_db_path) {
        Free(session, &context->resource_db_path);
        context->resource_replica[0] = '\0';
        if (context->resource_db) NSFDbClose(context->resource_db);
    }
    context->resource_db = NULLHANDLE;
    Free(session, &context->blank_alt_string);
    Free(session, &context->doclink_text);
    Free(session, &context->properties);
    delete context->css_rules;
    delete context->css_rules_extra;
    delete context->css_display_rules;
    context->css_rules = context->css_rules_extra = context->css_display_rules = nullptr;
}

void ReleaseLoadedImportContext(ZADLsiSession *session) {
    if (!session) return;
    for (cachedstuff_info *s = session->GetNextCache(kLoadedContext, nullptr); s;
         s = session->GetNextCache(kLoadedContext, s)) {
        if (s->used && SegmentContext(s)) ReleaseImportContext(SegmentContext(s));
        s->used = 0;
    }
    session->CleanUpCachedStuff(kLoadedContext);
}

STATUS ReadFileResourceText(ZADLsiSession *session, TavixRTItem *item, const char *name, char **text,
                            DWORD *length) {
    *text = nullptr;
    *length = 0;
    if (!item || !name || !*name) return kNoInput;
    // Any file resource of that name, a style sheet (.css) among them, in the item's database.
    TavixRTItem resource(session);
    resource.ConnectFileResource(item->server_name, item->database_path, name, nullptr);
    if (!resource.IsConnected) return kNoInput;
    const STATUS status = RetrieveAllText(resource.Handle, "$FileData", text, length, 0, 1, 1, 1);
    if (status == kNoMemory) return kNoMemory;
    if (status || !*text) {
        delete[] *text;
        *text = nullptr;
        *length = 0;
        return kNoInput;
    }
    *length = static_cast<DWORD>(std::strlen(*text));
    return NOERROR;
}

STATUS ImportHTMLFromBody(body_context *body, void *bodySource, const char *properties, chunk_context *chunk) {
    ZADLsiSession *session = ChunkSession(chunk);
    html_import_context *context = NewContext(session);
    if (!context) return kNoMemory;
    context->session = session;
    bool resourceFailed = false;
    STATUS status = CommonSetUp(chunk, context, properties, Kind::kBody, &resourceFailed);
    if (!status) LoadNamedStyleSheet(chunk, context, properties);
    if (!status) status = CopyProperties(context, properties, Kind::kBody);
    if (!status) {
        const size_t used = std::strlen(context->properties);
        // The copy holds at least kBodySpare bytes past the caller's text.
        std::memcpy(context->properties + used, " indent", sizeof " indent");
        context->body_source = bodySource;
        status = LoadAndParseHTMLFromBodyContext(body, bodySource, context->properties, context);
        if (status == kNoInput) SetNoInputDetail(chunk);
        if (!status) status = ReadLoadedOptions(chunk, context, properties, Kind::kBody);
        if (!status) status = Process(chunk, context);
    }
    if (chunk && chunk->writer.import == context) RouteWriterToImport(&chunk->writer, nullptr);
    DeleteContext(session, context);
    return status;
}

STATUS ImportHTMLInline(const char *text, DWORD length, const char *properties, chunk_context *chunk, void *loaded,
                        WORD phase) {
    ZADLsiSession *session = ChunkSession(chunk);
    if (phase > HTML_INLINE_CONVERT) return kFailed;
    html_import_context *context = nullptr;
    if (loaded) {
        context = SegmentContext(loaded);
        if (!context) return kNoMemory;
    }
    if (phase == HTML_INLINE_CONVERT) {
        auto *segment = static_cast<cachedstuff_info *>(loaded);
        if (!context || !segment->used) return kFailed;
        const STATUS status = ConvertInline(properties, chunk, context);
        ReleaseImportContext(context);
        segment->used = 0;
        return status;
    }
    const bool own = context == nullptr;
    if (own) {
        context = NewContext(session);
        if (!context) return kNoMemory;
    }
    STATUS status = LoadInline(text, length, properties, chunk, context, phase);
    if (phase == HTML_INLINE_LOAD) return status;
    if (!status) status = ConvertInline(properties, chunk, context);
    if (own) DeleteContext(session, context);
    else ReleaseImportContext(context);
    return status;
}

STATUS ImportHTMLFile(const char *path, const char *properties, chunk_context *chunk) {
    ZADLsiSession *session = ChunkSession(chunk);
    html_import_context *context = NewContext(session);
    if (!context) return kNoMemory;
    context->session = session;
    bool resourceFailed = false;
    STATUS status = CommonSetUp(chunk, context, properties, Kind::kFile, &resourceFailed);
    if (!status && !resourceFailed) status = ReadEditor(context, properties, Kind::kFile);
    if (!status) {
        std::string attach;
        if (Value(properties, "AutoAttachFiles=", &attach)) context->auto_attach_files = Is(attach, "Yes") ? 1 : 0;
        LoadNamedStyleSheet(chunk, context, properties);
        status = CopyProperties(context, properties, Kind::kFile);
    }
    if (!status) {
        status = LoadAndParseHTML(path, properties, context);
        if (status == kNoInput) SetNoInputDetail(chunk);
    }
    if (!status) {
        // Relative sources resolve against the file's folder.
        const std::string folder = FileFolder(path, sizeof context->base_path);
        if (!folder.empty()) {
            CopyBounded(context->base_path, sizeof context->base_path, folder);
            context->import_flags |= IMPORT_BASE_IS_FOLDER;
        }
        status = Process(chunk, context);
    }
    if (chunk && chunk->writer.import == context) RouteWriterToImport(&chunk->writer, nullptr);
    DeleteContext(session, context);
    return status;
}

STATUS ImportTextFile(const char *path, WORD lineSize, chunk_context *chunk) {
    FILE *file = path ? OpenInputFile(path) : nullptr;
    if (!file) {
        SetNoInputDetail(chunk);
        return kNoInput;
    }
    ZADLsiSession *session = ChunkSession(chunk);
    TavixRTItem *item = ChunkItem(chunk);
    if (!session || !item || !item->priv) {
        std::fclose(file);
        return kFailed;
    }
    const size_t size = std::min<size_t>(lineSize ? lineSize : 1, HTML_TEXT_FILE_LINE_MAX);
    char *line = session->text_buffer;
    STATUS status = NOERROR;
    while (!status && std::fgets(line, static_cast<int>(size + 1), file)) {
        const size_t length = std::strcspn(line, "\r\n");
        status = GenerateCDText(line, static_cast<DWORD>(length), item->priv->text_record_template, &chunk->writer);
        if (status) break;
        // Peek: a paragraph goes between lines, none after the last.
        const int next = std::fgetc(file);
        if (next == EOF) break;
        std::ungetc(next, file);
        status = CopyCDUpdated(chunk->paragraph_record, SIG_CD_PARAGRAPH, sizeof chunk->paragraph_record,
                               &chunk->writer);
        if (!status) status = zvgen::WriteCurrentReference(&chunk->writer);
    }
    std::fclose(file);
    return status;
}
