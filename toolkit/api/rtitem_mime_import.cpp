// MIME and HTML bodies into rich text, and the HTML part of a MIME body kept in step with
// the note's files: the MIME conversion (the HTML part through the importer, else the
// plain-text part as text), the HTML item conversion, cid images written to a folder, and
// the reconciliation of attachment links with attachments.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "import/html/html_loaders.h"
#include "import/html/import_context.h"
#include "import/html/import_entries.h"
#include "import/html/mime_rewrite.h"
#include "import/html/parser.h"
#include "import/html/rebuild_mime_part.h"
#include "toolkit/session/charsets.h"
#include "render/mime/mime_extract.h"
#include "render/mime/mime_inline.h"
#include "render/mime/mime_parts.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/chunk/html_import_entry.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/records/body_context.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/segment_cache.h"
#include "toolkit/session/utilities.h"
#include "zvp/addin.h"
#include "zvp/charset.h"
#include "zvp/environment.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/status.h"

namespace {

constexpr char kLoadedContext[] = "CONTEXT8";
constexpr char kWorkContext[] = "CONTEXT3";
constexpr char kSynchList[] = "$AKSynchAtt";
constexpr char kTag[] = "mimeimport";
constexpr DWORD kPlainPiece = 4000;
constexpr STATUS kFailed = 257;
constexpr STATUS kNoMemory = 263;
constexpr STATUS kUnsupported = 14409;

void Log(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char *format, ...) {
    if (debug_level == 0) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    AddInLogMessageText("%s", 0, line);
}

// True when the body holds a text/html body part.
bool HasHtmlPart(NOTEHANDLE note, const char *name) {
    const WORD length = static_cast<WORD>(std::strlen(name));
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD valueLength = 0;
    for (STATUS s = NSFItemInfo(note, name, length, &item, &type, &value, &valueLength); s == NOERROR;) {
        if (type == TYPE_MIME_PART) {
            const auto *base = static_cast<const BYTE *>(OSLockObject(value.pool));
            mime_part_view part{};
            bool html = false;
            if (base && ReadMimePartValue(base + value.block, valueLength, &part) &&
                part.header.PartType == MIME_PART_BODY)
                html = strcasestr(std::string(part.headers).c_str(), "text/html") != nullptr;
            if (base) OSUnlockObject(value.pool);
            if (html) return true;
        }
        BLOCKID next{};
        s = NSFItemInfoNext(note, item, name, length, &next, &type, &value, &valueLength);
        item = next;
    }
    return false;
}

// The text with its NUL bytes taken out; the block stays NUL-terminated.
DWORD RemoveNuls(char *text, DWORD length) {
    DWORD out = 0;
    for (DWORD i = 0; i < length; ++i)
        if (text[i]) text[out++] = text[i];
    text[out] = '\0';
    return out;
}

// Plain text (line breaks as NULs) in pieces of at most kPlainPiece bytes, each ending
// after a line break when one lies in it and never inside a character. The line end
// that closes the last line starts no further line.
void AppendPlainText(TavixRTChunk *chunk, const char *text, DWORD length) {
    if (length && text[length - 1] == '\0') --length;
    for (DWORD at = 0; at < length;) {
        DWORD n = std::min(length - at, kPlainPiece);
        if (at + n < length) {
            const void *lineBreak = memrchr(text + at, '\0', n);
            n = lineBreak ? static_cast<DWORD>(static_cast<const char *>(lineBreak) - (text + at)) + 1
                          : WholeLMBCSCharacters(reinterpret_cast<const BYTE *>(text + at), n);
        }
        chunk->AppendText(text + at, static_cast<WORD>(n), "Plain 10pt");
        at += n;
    }
}

// An entry of the note's "$AKSynchAtt" names the file (same length, case ignored).
bool InSynchList(NOTEHANDLE note, const std::string &name) {
    const WORD entries = NSFItemGetTextListEntries(note, kSynchList);
    for (WORD i = 0; i < entries; ++i) {
        char entry[MAXITEMNAME + 1] = "";
        const WORD n = NSFItemGetTextListEntry(note, kSynchList, i, entry, sizeof entry);
        if (n == name.size() && strncasecmp(entry, name.c_str(), n) == 0) return true;
    }
    return false;
}

bool Detach(NOTEHANDLE note, const std::string &name) {
    char copy[MAXPATH + 1];
    std::snprintf(copy, sizeof copy, "%s", name.c_str());
    return RemoveAttachmentByInternal(note, copy, 0) == 1;
}

// The import option text of a MIME part: what the extraction left, or the caller's.
const char *PartOptions(const char *properties) {
    return properties && *properties ? properties : replacementproperties;
}

// A parsed HTML part with the work block of its rewrite.
struct ParsedPart {
    ZADLsiSession *session = nullptr;
    html_import_context *context = nullptr;
    chunk_context *work = nullptr;
    char *text = nullptr;

    ~ParsedPart() {
        if (context) {
            ReleaseImportContext(context);
            TavixDeallocatePtr(session, context);
        }
        if (work) TavixDeallocatePtr(session, work);
        delete[] text;
    }

    // The work states; false without memory.
    bool Allocate(TavixRTItem *item) {
        session = item->session;
        context = reinterpret_cast<html_import_context *>(
            TavixAllocatePtr(session, __LINE__, kTag, static_cast<int>(sizeof(html_import_context)), 1));
        work = reinterpret_cast<chunk_context *>(
            TavixAllocatePtr(session, __LINE__, kTag, static_cast<int>(sizeof(chunk_context)), 1));
        if (!context || !work) return false;
        context->session = session;
        work->session = session;
        work->writer.session = session;
        work->writer.item = item;
        work->writer.note = item->Handle;
        return true;
    }

    // The body's HTML part, parsed as the extraction left it (NUL bytes included): 0 with a
    // tree, 1028 without an HTML part (or with one of blanks only), else the status of the extraction or the parse.
    STATUS Parse(TavixRTItem *item) {
        if (!HasHtmlPart(item->Handle, item->item_name)) return ERR_NOT_FOUND;
        replacementproperties[0] = '\0';
        DWORD length = 0;
        STATUS status = ExtractMimePart(item->Handle, item->item_name, "text/html", &text, &length, nullptr);
        if (status) return status;
        // An HTML part of blanks only gives way to the plain-text part, as in the conversion.
        if (!text || MimeTextIsBlank(text, length)) return ERR_NOT_FOUND;
        context->properties = TavixAllocatePtrAndCopy(session, __LINE__, kTag, replacementproperties,
                                                      static_cast<int>(std::strlen(replacementproperties)));
        if (!context->properties) return kNoMemory;
        const bool raw = strcasestr(replacementproperties, "CharEncoding='raw'") != nullptr;
        return LoadAndParseHTMLInline(text, length, raw ? "indent CharEncoding='raw'" : "indent", context, work);
    }

    STATUS Alter(WORD mode, const void *first, const void *second) {
        work->action = mode;
        work->str1 = static_cast<const char *>(first);
        work->str2 = static_cast<const char *>(second);
        return AlterParsedHTML(nullptr, work, context);
    }

    // The tree written back into the HTML part with the item's other parts, as Commit
    // writes them, with the save's status: a part that cannot be written whole leaves the
    // stored parts as they were.
    STATUS WriteBack(TavixRTItem *item) {
        body_context *body = item->priv->current_body;
        if (!body) return kFailed;
        AttachParsedHtmlToBody(body, context);
        const STATUS status = SaveBodyItems(body, item);
        AttachParsedHtmlToBody(body, nullptr);
        CleanupBodyContext(session, body);
        TavixDeallocatePtr(session, body);
        item->priv->current_body = nullptr;
        return status;
    }
};

// The item's MIME parts loaded, as the rewrites need them.
void LoadMimeRecords(TavixRTItem *item) {
    _internal_RTITEM *priv = item->priv;
    if (!priv->current_body && priv->container_type == RTITEM_CONTAINER_MIME)
        priv->current_body = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, NULLHANDLE, nullptr);
}

}  // namespace

STATUS TavixRTItem::ConvertFromMIMEBackend(NOTEHANDLE note, const char *name, const char *properties, DWORD,
                                           const char *, WORD) {
    debug_level = CheckDebugLevel();
    delete default_chunk;
    default_chunk = nullptr;
    if (!priv || !session || !note || !name) return NOERROR;
    priv->container_type = RTITEM_CONTAINER_RICHTEXT;

    char work[PROPERTY_VALUE_MAX + 1];
    WORD csid = ExtractPropertyWORD(properties, "CSID=", work, 0, 0xFFFF, 0);
    if (!csid) {
        char charsetName[PROPERTY_VALUE_MAX + 1];
        csid = ExtractProperty(properties, "charset=", charsetName) ? CSIDFromString(charsetName, NLS_CS_UTF8)
                                                                     : NLS_CS_UTF8;
    }

    replacementproperties[0] = '\0';
    char *text = nullptr;
    DWORD length = 0;
    bool plain = !HasHtmlPart(note, name);
    STATUS status = plain ? ExtractMimeTextPart(note, name, &text, &length)
                          : ExtractMimePart(note, name, "text/html", &text, &length, nullptr);
    if (!status && !plain && MimeTextIsBlank(text, length)) {
        // An HTML part without text gives way to the plain-text part beside it.
        char *plainText = nullptr;
        DWORD plainLength = 0;
        if (ExtractMimeTextPart(note, name, &plainText, &plainLength) == NOERROR && plainText) {
            delete[] text;
            text = plainText;
            length = plainLength;
            plain = true;
        }
    }
    if (status == ERR_NOT_FOUND) status = kFailed;
    if (status || !text) {
        delete[] text;
        return NOERROR;
    }
    cachedstuff_info *loaded = session->CreateCachedStuff(sizeof(html_import_context), kLoadedContext);
    cachedstuff_info *state = session->CreateCachedStuff(sizeof(html_import_context), kWorkContext);
    mime_image_packet *images = nullptr;
    auto release = [&] {
        ReleaseLoadedImportContext(session);
        session->CleanUpCachedStuff(kWorkContext);
        FreeMimeImagePackets(images);
        priv->CleanUpAttachmentChain();
        delete[] text;
    };
    if (!loaded || !state || !loaded->data || !state->data) status = kNoMemory;

    // NULs of the HTML text stand for dropped line ends; those of plain text are its line breaks.
    if (!plain) length = RemoveNuls(text, length);
    if (!status && !plain) {
        status = ExtractMimeAttachments(note, name, nullptr, session);
        WORD imageStatus = 0;
        images = ExtractMimeImages(note, name, nullptr, nullptr, &imageStatus, session);
        if (imageStatus) status = imageStatus;
    }
    if (length && !status) {
        // A trial load: content the importer does not take keeps the MIME body.
        CreateAttachmentChain(session, note, csid, &priv->attachment_chain, 0);
        auto *trial = reinterpret_cast<chunk_context *>(state->data);
        std::memset(trial, 0, sizeof *trial);
        trial->session = session;
        trial->writer.session = session;
        trial->writer.item = this;
        trial->writer.note = note;
        status = plain ? NOERROR
                       : GenerateCDRecordsFromHTMLInline(text, length, PartOptions(properties), trial, loaded,
                                                         HTML_IMPORT_LOAD);
        priv->CleanUpAttachmentChain();
        if (!status && !plain) loaded->used = sizeof(html_import_context);
    }
    if (status == kUnsupported) {
        release();
        IsConnected = 0;
        return kUnsupported;
    }
    if (status) {
        release();
        return NOERROR;
    }

    // Records loaded before (the MIME parts, when the HTML export loaded them) belong to
    // the body being replaced: the appends below load the new one.
    ReleaseBodies(false);
    CreateBlankRichTextItem();
    IsConnected = 1;
    InitialFontTable();
    char mimeFile[] = "mime.htm";
    RemoveAttachmentByInternal(note, mimeFile, 0);
    default_chunk = DefineChunk("Everything");
    STATUS appended = kFailed;
    if (default_chunk) {
        default_chunk->priv->mime_images = images;
        images = nullptr;
        if (plain) {
            AppendPlainText(default_chunk, text, length);
        } else if ((length = RemoveNuls(text, length))) {
            CreateAttachmentChain(session, note, csid, &priv->attachment_chain, 0);
            appended = default_chunk->AppendHTML("IN", text, properties);
        }
    }
    // Attachments the converted HTML no longer refers to go, unless the synchronisation
    // added their links; nothing goes after a failed import, which marked nothing.
    if (appended == NOERROR) {
        const mime_image_packet *packets = default_chunk->priv->mime_images;
        for (const mime_image_packet *p = packets; p; p = p->next) {
            const char *file = p->attachment_name ? p->attachment_name : p->second_name;
            if (!file) continue;
            bool referenced = false;
            for (attachment_info *a = priv->attachment_chain; a; a = a->next)
                if (a->stored_name == file || a->stored_name_converted == file) referenced = a->flag != 0;
            if (!referenced) Log("ConvertFromMIMEBackend [line %d] About to remove attachment '%s'", __LINE__, file);
        }
        for (attachment_info *a = priv->attachment_chain; a; a = a->next) {
            if (a->flag) continue;
            if (InSynchList(note, a->stored_name)) {
                a->flag = 1;
                Log("ConvertFromMIMEBackend [line %d] Found attachment '%s' in synch list", __LINE__,
                    a->stored_name.c_str());
                continue;
            }
            Log("ConvertFromMIMEBackend [line %d] About to remove attachment '%s' as unreferenced", __LINE__,
                a->stored_name.c_str());
            Detach(note, a->stored_name);
        }
    }
    release();
    return NOERROR;
}

STATUS TavixRTItem::ConvertFromHTMLBackend(NOTEHANDLE, const char *htmlItem, const char *properties,
                                           DWORD propertiesLength, const char *prefix, DWORD prefixLength) {
    debug_level = CheckDebugLevel();
    if (!priv || !session || !htmlItem || !item_name) return kFailed;
    char *styleText = nullptr;
    DWORD styleLength = 0;
    char sheet[PROPERTY_VALUE_MAX + 1];
    if (properties && ExtractProperty(properties, "UseStyleSheet=", sheet) && sheet[0])
        ReadFileResourceText(session, this, sheet, &styleText, &styleLength);
    delete default_chunk;
    default_chunk = nullptr;

    TavixRTItem *html = new (std::nothrow) TavixRTItem(session);
    TavixRTItem *own = new (std::nothrow) TavixRTItem(session);
    body_context *htmlBody = nullptr, *ownBody = nullptr;
    auto finish = [&](STATUS status) {
        for (body_context *b : {htmlBody, ownBody})
            if (b) {
                CleanupBodyContext(session, b);
                TavixDeallocatePtr(session, b);
            }
        priv->html_import_bodies[0] = priv->html_import_bodies[1] = nullptr;
        delete html;
        delete own;
        if (default_chunk) {
            default_chunk->priv->style_text = nullptr;
            default_chunk->priv->style_text_length = 0;
        }
        delete[] styleText;
        return status;
    };
    if (!html || !own) return finish(kFailed);
    html->ConnectBackendInternal(this, htmlItem);
    own->ConnectBackendInternal(this, item_name);
    if (html->IsConnected) htmlBody = StoreItemsAndRecords(html, 0, 1, nullptr, 0, 0, NULLHANDLE, nullptr);
    if (own->IsConnected) ownBody = StoreItemsAndRecords(own, 0, 1, nullptr, 0, 0, NULLHANDLE, nullptr);
    if (!htmlBody || !ownBody) return finish(kFailed);

    // The importer reads the HTML records from the first.
    htmlBody->current_record = nullptr;
    htmlBody->text_cursor = nullptr;
    htmlBody->current_segment = htmlBody->first_segment;
    if (debug_level > 2) AddInLogMessageText("DBG CvtFromHtmlBckEnd: #4 Before CreateBlankRichTextItem", 0);
    CreateBlankRichTextItem();
    if (debug_level > 2) AddInLogMessageText("DBG CvtFromHtmlBckEnd: #5 After CreateBlankRichTextItem", 0);
    default_chunk = DefineChunk("Everything");
    if (!default_chunk) return finish(kFailed);
    default_chunk->status = 0;

    std::string options = properties ? (propertiesLength ? std::string(properties, propertiesLength) : properties) : "";
    if (prefixLength && prefix) {
        const std::string pair = "LocalResourcePrefix='" + std::string(prefix, prefixLength) + "'";
        options = properties ? options + " " + pair : pair;
    }
    if (debug_level > 2) AddInLogMessageText("DBG CvtFromHtmlBckEnd: #6 Before AppendHTML(BodyContext)", 0);
    default_chunk->priv->style_text = styleText;
    default_chunk->priv->style_text_length = styleLength;
    priv->html_import_bodies[0] = htmlBody;
    priv->html_import_bodies[1] = ownBody;
    default_chunk->AppendHTML("BodyContext", nullptr, properties || prefixLength ? options.c_str() : nullptr);
    if (debug_level > 2) AddInLogMessageText("DBG CvtFromHtmlBckEnd: #7 Before ReleaseItems", 0);
    const STATUS status = default_chunk->status;
    return finish(status);
}

STATUS TavixRTItem::ConvertCIDToDisk(const char *directory, int *changed) {
    debug_level = CheckDebugLevel();
    if (changed) *changed = 0;
    if (!priv || !session || !Handle || !item_name) return kFailed;
    ParsedPart parsed;
    if (!parsed.Allocate(this)) return kNoMemory;
    LoadMimeRecords(this);
    replacementproperties[0] = '\0';
    STATUS failedFile = NOERROR;
    STATUS status = ExtractMimeAttachments(Handle, item_name, directory, session, &failedFile);
    WORD imageStatus = 0;
    mime_image_packet *images = ExtractMimeImages(Handle, item_name, directory, nullptr, &imageStatus, session);
    status = imageStatus ? imageStatus : status;
    const STATUS parse = parsed.Parse(this);
    if (parse == NOERROR) {
        parsed.Alter(ALTER_CID_TO_FILES, directory, images);
        if (!failedFile) failedFile = static_cast<STATUS>(parsed.work->p1);
        status = parsed.WriteBack(this);
        if (changed) *changed = status == NOERROR;
    } else if (parse != ERR_NOT_FOUND) {
        status = parse;
    }
    FreeMimeImagePackets(images);
    // A file the system did not let be written whole fails the conversion with its cause
    // (the part names no such file).
    return failedFile ? failedFile : status;
}

STATUS TavixRTItem::SynchronizeAttachments(DWORD, WORD charset, int *changed) {
    if (changed) *changed = 0;
    if (!priv || !session || !Handle || !item_name) return kFailed;
    attachment_info *attachments = nullptr, *links = nullptr;
    STATUS status = CreateAttachmentChain(session, Handle, charset, &attachments, 1);
    debug_level = CheckDebugLevel();
    Log("AppsKalvex 1) Derived attachment chain from note");
    for (attachment_info *a = attachments; a; a = a->next)
        Log("AppsKalvex 1) Attachment (note) '%s' (or '%s')", a->stored_name.c_str(), a->display_name.c_str());
    ParsedPart parsed;
    if (!parsed.Allocate(this)) {
        FreeAttachmentChain(attachments);
        return kNoMemory;
    }
    LoadMimeRecords(this);
    const STATUS parse = parsed.Parse(this);
    if (parse != NOERROR) {
        FreeAttachmentChain(attachments);
        return parse == ERR_NOT_FOUND ? status : parse;
    }
    parsed.Alter(ALTER_COLLECT_LINKS, &links, nullptr);
    Log("AppsKalvex 1) Derived attachment chain from MIME");
    for (attachment_info *l = links; l; l = l->next)
        Log("AppsKalvex 1) Attachment (mime) '%s' (or '%s')", l->stored_name.c_str(), l->display_name.c_str());

    // Links to the exact name.
    for (attachment_info *a = attachments; a; a = a->next) {
        for (attachment_info *l = links; l; l = l->next) {
            if (l->stored_name != a->stored_name) continue;
            if (a->flag)
                Log("AppsKalvex 1) Attached file '%s' appears in more than one MIME hotspot", a->stored_name.c_str());
            a->flag = l->flag = 1;
        }
        Log(a->flag ? "Attached file '%s' found referenced in MIME"
                    : "AppsKalvex 1) Attached file '%s' NOT found referenced in MIME",
            a->stored_name.c_str());
    }
    // Links to a name the note holds under a similar one: re-pointed.
    for (attachment_info *l = links; l; l = l->next) {
        if (l->flag || l->stored_name.empty()) continue;
        // The link's name without a duplicate number ".nnn" before its extension.
        std::string base = l->stored_name;
        const size_t dot = base.rfind('.');
        if (dot != std::string::npos && dot >= 4 && base[dot - 4] == '.' && std::isdigit((unsigned char)base[dot - 1]) &&
            std::isdigit((unsigned char)base[dot - 2]) && std::isdigit((unsigned char)base[dot - 3]))
            base.erase(dot - 4, 4);
        attachment_info *match = nullptr;
        for (attachment_info *a = attachments; a; a = a->next) {
            if (a->flag) continue;
            Log("AppsKalvex 1) Checking unreferenced attachment '%s' (or '%s') against '%s' or (or '%s')",
                a->stored_name.c_str(), a->display_name.c_str(), base.c_str(), l->stored_name.c_str());
            if (strcasecmp(a->display_name.c_str(), base.c_str()) == 0 ||
                strcasecmp(a->stored_name.c_str(), base.c_str()) == 0)
                match = a;
        }
        if (match) {
            Log("AppsKalvex 1) Swapping attachment hotspot in MIME from '%s to '%s'", l->stored_name.c_str(),
                match->stored_name.c_str());
            parsed.Alter(ALTER_SWAP_LINK, l->stored_name_converted.c_str(), match->stored_name_converted.c_str());
            match->flag = l->flag = 1;
        }
        Log("AppsKalvex 1) Attachment hotspot in MIME for '%s' but no attachment", l->stored_name.c_str());
        if (changed) *changed = 1;
    }
    // Attachments without a link: detached when a link was added for them before (and has
    // gone since), else given one.
    for (attachment_info *a = attachments; a; a = a->next) {
        if (a->flag) continue;
        if (InSynchList(Handle, a->stored_name)) {
            const bool detached = Detach(Handle, a->stored_name);
            Log(detached ? "AppsKalvex 1) Attached file '%s' NOT found referenced in MIME. Detached."
                         : "AppsKalvex 1) Attached file '%s' NOT found referenced in MIME. Not detached.",
                a->stored_name.c_str());
            continue;
        }
        Log("AppsKalvex 1) Attached file '%s' NOT found referenced in MIME and not in synch list. Adding hotspot to "
            "MIME.",
            a->stored_name.c_str());
        parsed.Alter(ALTER_ADD_LINK, a, nullptr);
        a->flag = 1;
        NSFItemAppendTextList(Handle, kSynchList, a->stored_name.c_str(), static_cast<WORD>(a->stored_name.size()), 0);
        if (changed) *changed = 1;
    }
    const STATUS written = parsed.WriteBack(this);
    FreeAttachmentChain(attachments);
    FreeAttachmentChain(links);
    return written;
}
