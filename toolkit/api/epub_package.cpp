// What the EPUB books share: fixed files, escaped texts, the identifier, the built-in
// icons, the images of a rendered item and the icons of its attached files, and the
// manifest lines that list them.
#include "toolkit/api/epub_package.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "render/html/output_characters.h"
#include "render/html/text_translation.h"
#include "render/html/url_escape.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/encode/attachment_index.h"
#include "toolkit/encode/builtin_icons.h"
#include "toolkit/encode/filters.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/output_files/output_names.h"
#include "toolkit/records/body_context.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/utilities.h"
#include "zvp/cdrecords.h"
#include "zvp/charset.h"
#include "zvp/item.h"
#include "zvp/mail.h"
#include "zvp/names.h"
#include "zvp/note.h"

namespace {

constexpr char kStylesheet[] =
    "@namespace h \"http://www.w3.org/1999/xhtml\";\r\n"
    "a {\r\n"
    "    color: inherit;\r\n"
    "    text-decoration: inherit;\r\n"
    "    cursor: default\r\n"
    "    }\r\n"
    "a[href] {\r\n"
    "    color: blue;\r\n"
    "    text-decoration: underline;\r\n"
    "    cursor: pointer\r\n"
    "    }\r\n";

const epub_icon kIcons[EPUB_ICON_COUNT] = {
    {"doclink.gif", "doclink", kBuiltinDocLinkGif, "image/gif"},
    {"viewlink.gif", "viewlink", kBuiltinViewLinkGif, "image/gif"},
    {"dblink.gif", "dblink", kBuiltinDatabaseLinkGif, "image/gif"},
    {"anchorlink.gif", "anchorlink", kBuiltinAnchorLinkGif, "image/gif"},
    {"tocicon.gif", "tocicon", kBuiltinContentsGif, "image/gif"},
    {"brokenlink.gif", "brokenlink", kBuiltinBrokenLinkGif, "image/gif"},
    {"collapse.gif", "collapse", kBuiltinCollapseGif, "image/gif"},
    {"titlebarLeft.jpg", "titlebarLeft", kBuiltinTitleBarLeftJpg, "image/jpeg"},
    {"GradientTitleBar.jpg", "GradientTitleBar", kBuiltinGradientTitleBarJpg, "image/jpeg"},
};

constexpr size_t kFormatSize = 1024;  // "GraphicFormat" and "GraphicOffset" texts
constexpr size_t kTitleMax = 59;      // characters of a note's title
constexpr size_t kNameMax = 4096;     // bytes of a name taken into an entry name
constexpr size_t kNameSize = 4096;    // user-name texts

// The extension of an image entry by its "GraphicFormat" text; NULL for formats a book
// does not carry.
const char *ImageExtension(const char *format) {
    if (strcasecmp(format, "JPEG") == 0) return ".jpg";
    if (strcasecmp(format, "GIF") == 0) return ".gif";
    if (strcasecmp(format, "PNG") == 0) return ".png";
    return nullptr;
}

// True when the archive holds an entry of that name (entries are listed as they open).
bool HasEntry(const zipstorage *archive, const std::string &name) {
    const zip_item_storage *e = archive->FindEntry(name);
    return e && name == e->name;
}

// The end of a list from a place in it (its head or a node's next field): where the next
// node goes. NULL without a place.
_Image_Offset_Info **ListEnd(_Image_Offset_Info **place) {
    if (place)
        while (*place) place = &(*place)->next;
    return place;
}

// Appends a node for an entry at the end of the list, which then moves behind it; false
// when the name does not fit or there is no list.
bool AppendNode(_Image_Offset_Info **&end, const std::string &name, WORD tag) {
    if (!end || name.size() > IMAGE_LIST_NAME_MAX) return false;
    auto *node = new _Image_Offset_Info{};
    std::memcpy(node->name, name.c_str(), name.size() + 1);
    node->tag = tag;
    *end = node;
    end = &node->next;
    return true;
}

// The extension of a name from its last '.', or "".
std::string ExtensionOf(const std::string &name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string WithGif(const char *name) {
    std::string out = name ? name : "";
    if (out.find('.') == std::string::npos) out += ".gif";
    return out;
}

// The stored and display names of a file hotspot's begin record (NULL display: none).
bool FileHotspotNames(const record_storage *r, std::string *stored, std::string *display) {
    if ((r->signature != SIG_CD_HOTSPOTBEGIN && r->signature != SIG_CD_V4HOTSPOTBEGIN) || !r->data ||
        r->length <= sizeof(CDHOTSPOTBEGIN))
        return false;
    const WORD type = NodeWord(r, offsetof(CDHOTSPOTBEGIN, Type));
    if (type != HOTSPOTREC_TYPE_FILE && type != 10) return false;
    const size_t n = std::min<size_t>(NodeWord(r, offsetof(CDHOTSPOTBEGIN, DataLength)),
                                      r->length - sizeof(CDHOTSPOTBEGIN));
    const char *data = reinterpret_cast<const char *>(r->data + sizeof(CDHOTSPOTBEGIN));
    const size_t first = strnlen(data, n);
    if (!first) return false;
    stored->assign(data, std::min<size_t>(first, 255));
    display->clear();
    if (first + 1 < n) {
        const char *shown = data + first + 1;
        display->assign(shown, std::min<size_t>(strnlen(shown, n - first - 1), 255));
    }
    return true;
}

}  // namespace

std::string EPubContainerFile(const char *rootfile) {
    std::string out =
        "<?xml version=\"1.0\"?>\r\n"
        "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\r\n"
        "   <rootfiles>\r\n"
        "      <rootfile full-path=\"";
    out += rootfile;
    out +=
        "\" media-type=\"application/oebps-package+xml\"/>\r\n"
        "   </rootfiles>\r\n"
        "</container>\r\n";
    return out;
}

const char *EPubStylesheet() { return kStylesheet; }

std::string EPubMarkupText(ZADLsiSession *session, const char *text, size_t length, size_t limit) {
    if (!text || !length) return std::string();
    std::vector<char> out(limit + 1, '\0');
    CopyTranslatedTextToBufferXML(session, text, static_cast<WORD>(std::min<size_t>(length, 0xFFFF)), out.data(),
                                  out.size(), 1, 0);
    return out.data();
}

bool EPubOptionText(ZADLsiSession *session, const char *options, const char *key, std::string *out) {
    char value[PROPERTY_VALUE_MAX + 1];
    if (!options || !*options || !ExtractProperty(options, key, value) || !value[0]) return false;
    *out = EPubMarkupText(session, value, std::strlen(value));
    return true;
}

bool EPubUserName(ZADLsiSession *session, std::string *out) {
    char user[kNameSize] = "", canonical[kNameSize] = "", abbreviated[kNameSize] = "";
    if (SECKFMGetUserName(user) || DNCanonicalize(0, nullptr, user, canonical, sizeof canonical - 1, nullptr) ||
        DNAbbreviate(0, nullptr, canonical, abbreviated, sizeof abbreviated - 1, nullptr))
        return false;
    *out = EPubMarkupText(session, abbreviated, std::strlen(abbreviated));
    return true;
}

std::string EPubNoteTitle(ZADLsiSession *session, NOTEHANDLE note) {
    char value[kTitleMax * 3 + 1];
    for (const char *name : {"Title", "Subject"}) {
        value[0] = '\0';
        if (note) NSFItemGetText(note, name, value, sizeof value);
        const size_t n =
            LmbcsCharacters().WholePrefix(reinterpret_cast<const BYTE *>(value), std::strlen(value), kTitleMax);
        if (n) return EPubMarkupText(session, value, n);
    }
    return std::string();
}

std::string EPubUnidText(const ORIGINATORID &oid) {
    char text[33];
    FormatUnidText(oid.File, oid.Note, text);
    return text;
}

std::string EPubIdentifier(const std::string &unid) {
    char text[40];
    const char *u = unid.c_str();
    std::snprintf(text, sizeof text, "%.8s-%.4s-%.4s-%.4s-%.12s", u, u + std::min<size_t>(8, unid.size()),
                  u + std::min<size_t>(12, unid.size()), u + std::min<size_t>(16, unid.size()),
                  u + std::min<size_t>(20, unid.size()));
    return text;
}

std::string EPubImageMediaType(const char *name) {
    const std::string extension = ExtensionOf(name ? name : "");
    if (extension.empty() || strcasecmp(extension.c_str(), ".gif") == 0) return "image/gif";
    if (strncasecmp(extension.c_str(), ".jp", 3) == 0) return "image/jpeg";
    return "image/" + extension.substr(1);
}

const epub_icon &EPubIconInfo(EPubIcon icon) { return kIcons[icon < EPUB_ICON_COUNT ? icon : 0]; }

int EPubAddIcon(ZADLsiSession *session, zipstorage *archive, const char *folder, EPubIcon icon) {
    const epub_icon &info = EPubIconInfo(icon);
    const std::string entry = std::string(folder ? folder : "") + "icons/" + info.file;
    return TavixAddFromB64ToZipFile(session, archive, entry.c_str(), info.base64, 1, 1, 0);
}

std::string EPubIconManifestLine(EPubIcon icon) {
    const epub_icon &info = EPubIconInfo(icon);
    return std::string("    <item href=\"icons/") + info.file + "\" id=\"" + info.id + "\" media-type=\"" +
           info.media + "\"/>";
}

int EPubAddItemImages(TavixRTItem *item, zipstorage *archive, const char *folder, WORD slot,
                      _Image_Offset_Info **list, ORIGINATORID *origin) {
    if (!item || !archive) return 0;
    TavixRTChunk *graphic = item->DefineChunk("Graphic 1");
    if (!graphic) return 0;
    ORIGINATORID oid{};
    const NOTEHANDLE note = item->evaluation_note ? item->evaluation_note : item->Handle;
    if (note) NSFNoteGetInfo(note, _NOTE_OID, &oid);
    if (origin) *origin = oid;
    // Named by the note's stem: its UNID, or the book's numbered stem for a second
    // document of the UNID (another database's).
    const std::string prefix = std::string(folder ? folder : "") + "images/" +
                               EPubNoteStem(archive, note, EPubUnidText(oid)) + "-";
    int written = 0;
    char format[kFormatSize + 1];
    char offset[kFormatSize + 1];
    _Image_Offset_Info **end = ListEnd(list);
    bool more = graphic->Exists() != 0;
    while (more) {
        graphic->GetPropertyText("GraphicFormat", format, kFormatSize);
        if (const char *extension = ImageExtension(format)) {
            graphic->GetPropertyText("GraphicOffset", offset, kFormatSize);
            std::string name = std::string(item->item_name ? item->item_name : "") + offset;
            std::replace(name.begin(), name.end(), '.', '_');
            std::replace(name.begin(), name.end(), ' ', '_');  // no blank in an entry name
            const std::string entry = prefix + name + extension;
            // Listed only when written: a picture without data of its own (a shared image,
            // a header without segments) makes no entry, nor one whose entry another file
            // of the book took.
            if (entry.size() <= IMAGE_LIST_NAME_MAX && !HasEntry(archive, entry) &&
                archive->names.Give("image\n" + entry, entry) == entry &&
                graphic->AddImageToZip(archive, entry.c_str()) == 0 && HasEntry(archive, entry) &&
                AppendNode(end, entry, slot))
                ++written;
        }
        more = graphic->GetNextTarget(0) != 0;
    }
    delete graphic;
    return written;
}

std::string EPubAttachmentIconName(const char *stored, const char *display) {
    std::string icon = stored ? stored : "";
    const std::string own = ExtensionOf(icon), shown = ExtensionOf(display ? display : "");
    if (!shown.empty() && strcasecmp(own.c_str(), shown.c_str()) != 0) icon += shown;
    const std::string last = ExtensionOf(icon);
    if (!last.empty() && strcasecmp(last.c_str(), ".gif") != 0) icon.resize(icon.size() - last.size());
    return icon + ".gif";
}

std::string EPubAttachmentIconEntry(zipstorage *archive, const std::string &folder, const char *stored,
                                    const char *display) {
    const std::string icon = EPubAttachmentFileName(EPubAttachmentIconName(stored, display).c_str());
    if (icon.empty()) return icon;
    if (!archive) return folder + icon;
    // An icon is its name and its picture (the file icon of the shown name's extension):
    // hotspots that show the same name with the same picture share one entry; any other
    // file of the folder keeps its name, and the icon takes the next number free.
    const char *source = display && *display ? display : stored;
    const std::string owner = "icon\n" + folder + icon + "\n" +
                              std::to_string(reinterpret_cast<uintptr_t>(FileIconByExtension(source ? source : "")));
    return archive->names.Give(owner, folder + icon);
}

const std::string &EPubNoteStem(zipstorage *archive, NOTEHANDLE note, const std::string &unid) {
    DBHANDLE db = NULLHANDLE;
    if (note) NSFNoteGetInfo(note, _NOTE_DB, &db);
    return archive->names.Stem(db, unid);
}

int EPubAddAttachmentIcons(TavixRTItem *item, zipstorage *archive, const char *pageFolder, const std::string &unid,
                           WORD slot, _Image_Offset_Info **list) {
    if (!item || !archive || !item->priv || !item->priv->current_body) return 0;
    int written = 0;
    std::string stored, display;
    _Image_Offset_Info **end = ListEnd(list);
    const NOTEHANDLE note = item->evaluation_note ? item->evaluation_note : item->Handle;
    const std::string folder = std::string(pageFolder ? pageFolder : "") + EPubNoteStem(archive, note, unid) + "/";
    for (record_storage *r = GetNextCDRecord(item->priv->current_body, nullptr); r; r = r->next) {
        if (!FileHotspotNames(r, &stored, &display)) continue;
        const std::string entry = EPubAttachmentIconEntry(archive, folder, stored.c_str(), display.c_str());
        // An icon that more than one hotspot shows is written once.
        if (entry.empty() || entry.size() > IMAGE_LIST_NAME_MAX || HasEntry(archive, entry)) continue;
        const char *source = display.empty() ? stored.c_str() : display.c_str();
        const char *gif = FileIconByExtension(source);
        if (TavixAddFromB64ToZipFile(item->session, archive, entry.c_str(), gif, 1, 1, 0) == 0 &&
            AppendNode(end, entry, slot))
            ++written;
    }
    return written;
}

std::string EPubFileName(const char *name) {
    if (!name) return std::string();
    const size_t length = strnlen(name, kNameMax);
    std::string out(length * 3 + 1, '\0');
    const WORD n = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, name, static_cast<WORD>(length), out.data(),
                               static_cast<WORD>(out.size() - 1));
    out.resize(std::min<size_t>(n, out.size() - 1));
    return out;
}

std::string EPubImageResourcePath(WORD database, const char *name) {
    char prefix[32] = "imageres/";
    if (database) std::snprintf(prefix, sizeof prefix, "imageres/db%u/", static_cast<unsigned>(database));
    std::string file = WithGif(name);
    std::replace(file.begin(), file.end(), ' ', '_');
    return prefix + file;
}

const std::string &EPubResourceEntries::Entry(WORD database, const std::string &name) {
    // A resource is looked up by its name without regard to case: one entry for each.
    const std::string key = std::to_string(database) + '/' + zvfiles::FoldedOutputName(name);
    auto found = entries_.find(key);
    if (found != entries_.end()) return found->second;
    return entries_.emplace(key, names_.Give(key, EPubImageResourcePath(database, name.c_str()))).first->second;
}

const std::string *EPubResourceEntries::Find(WORD database, const std::string &name) const {
    const auto found = entries_.find(std::to_string(database) + '/' + zvfiles::FoldedOutputName(name));
    return found == entries_.end() ? nullptr : &found->second;
}

std::string EPubAttachmentFileName(const char *name) {
    std::string file = EPubFileName(name);
    // The last name of a path, as the other outputs keep it; then every character an entry
    // name may not hold as "_", and a second dot of a pair as "_", so that no ".." remains.
    // A '#' goes too: readers that decode a page's href before they look for its fragment
    // would take "%23" for the start of one and miss the entry.
    const size_t separator = file.find_last_of("/\\:");
    if (separator != std::string::npos) file.erase(0, separator + 1);
    for (size_t i = 0; i < file.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(file[i]);
        if (c < 0x20 || c == 0x7F || std::strchr("\"*<>?#", c) || (c == '.' && i > 0 && file[i - 1] == '.'))
            file[i] = '_';
    }
    file.erase(0, std::min(file.find_first_not_of(' '), file.size()));
    while (!file.empty() && (file.back() == ' ' || file.back() == '.')) file.pop_back();
    std::replace(file.begin(), file.end(), ' ', '_');
    if (file.empty() && name && *name) file = "attachment";  // a name of dots or blanks only
    return EPubPlainName(file.c_str()) ? file : std::string();
}

std::string EPubAttachmentMediaType(const std::string &name) {
    static const char *const kContent[] = {"image/",          "audio/",        "video/",
                                           "font/",           "text/css",      "text/javascript",
                                           "application/xhtml+xml",            "application/x-dtbncx+xml",
                                           "application/smil+xml",             "application/pls+xml",
                                           "application/javascript",           "application/x-javascript",
                                           "application/vnd.ms-opentype",      "application/font-",
                                           "application/oebps-package+xml",    "application/epub"};
    const std::string type = LookupContentType(name.c_str());
    for (const char *content : kContent)
        if (type.compare(0, std::strlen(content), content) == 0) return "application/octet-stream";
    return type;
}

std::string EPubHref(const std::string &path) {
    std::string href;
    for (size_t from = 0;;) {
        const size_t slash = path.find('/', from);
        href += PercentEncodedName(std::string_view(path).substr(from, slash - from));
        if (slash == std::string::npos) return href;
        href += '/';
        from = slash + 1;
    }
}

bool EPubPlainName(const char *name) {
    if (!name || !*name) return false;
    if (std::strstr(name, "..") || name[std::strlen(name) - 1] == '.') return false;
    // Separators, and the characters a container's file names must not hold.
    for (const char *p = name; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || std::strchr("/\\:\"*<>?", c)) return false;
    }
    return true;
}

std::string EPubImageManifestLine(const _Image_Offset_Info &node, int number, const char *folder,
                                  WORD databaseBase, const EPubResourceEntries *resources) {
    std::string href, id;
    if (node.resource) {
        const WORD database = static_cast<WORD>(node.tag + databaseBase);
        const std::string *given = resources ? resources->Find(database, node.name) : nullptr;
        href = given ? *given : EPubImageResourcePath(database, node.name);
        id = "imgres";
    } else {
        const size_t skip = folder ? std::strlen(folder) : 0;
        href = WithGif(std::strncmp(node.name, folder ? folder : "", skip) == 0 ? node.name + skip : node.name);
        id = "imgemb";
    }
    return "    <item href=\"" + EPubHref(href) + "\" id=\"" + id + std::to_string(number) + "\" media-type=\"" +
           EPubImageMediaType(href.c_str()) + "\"/>";
}
