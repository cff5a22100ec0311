// Wiki matching (action 2816): a text record that holds one delimited wiki text, such as
// "((Home))", becomes a link: to the document of that name in a view, to a URL for a name
// with a scheme, to a web search or the help page for the search schemes, or a file
// hotspot for an attachment of the note. Names that resolve to nothing stay as they are.
//
// Text from the document reaches the link's property string only quoted with a delimiter
// it does not contain, and URLs only percent-encoded, so a wiki text cannot add property
// keys or break out of a URL.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/chunk_actions.h"
#include "toolkit/chunk/chunk_context.h"
#include "toolkit/chunk/link_matching.h"
#include "toolkit/chunk/record_view.h"
#include "toolkit/encode/attachments.h"
#include "toolkit/records/record_generators.h"
#include "toolkit/session/utilities.h"
#include "toolkit/session/view_selection.h"
#include "zvp/cdrecords.h"
#include "zvp/search.h"
#include "zvp/status.h"

namespace {

constexpr DWORD kTextAt = 8;
constexpr size_t kNameMax = 80;       // a wiki name looked up in the view
constexpr size_t kFileNameMax = 255;  // an attachment's name
constexpr const char *kDefaultView = "$ZVWL";
// Where the search schemes lead: a web search taking its query in "q", and the toolkit's
// help page taking the topic as its focus.
constexpr const char *kSearchEndpoint = "https://www.google.com/search?q=";
constexpr const char *kHelpEndpoint = "https://www.zuvolinks.com/vuzorova.nsf/OrvinHelp?ReadForm&Focus=";

// The parts of one wiki text.
struct wiki_text {
    std::string_view inner;   // N: between the delimiters, after the tag
    std::string_view target;  // N up to its '|'
    std::string_view name;    // the target up to its anchor's '#'
    std::string_view anchor;  // after that '#', empty for none
    std::string_view shown;   // D: the text to show
    bool bar = false;         // N holds a '|'
};

wiki_text Split(std::string_view n, char close) {
    wiki_text w;
    w.inner = n;
    const size_t bar = n.find('|');
    w.bar = bar != std::string_view::npos;
    w.target = w.bar ? n.substr(0, bar) : n;
    const size_t hash = w.target.rfind('#');
    const bool anchored = hash != std::string_view::npos && hash > 0;
    w.name = anchored ? w.target.substr(0, hash) : w.target;
    if (anchored) w.anchor = w.target.substr(hash + 1);
    if (w.bar) {
        std::string_view d = n.substr(bar + 1);
        while (d.size() > 1 && d.back() == close) d.remove_suffix(1);
        w.shown = d;
    } else {
        w.shown = w.name;
    }
    return w;
}

bool StartsWith(std::string_view text, const char *prefix) {
    const size_t n = std::strlen(prefix);
    return text.size() >= n && strncasecmp(text.data(), prefix, n) == 0;
}

// A URL shown without its scheme name and the ':' and '/' that follow it.
std::string_view WithoutScheme(std::string_view url) {
    size_t at = url.find(':');
    if (at == std::string_view::npos) return url;
    while (at < url.size() && (url[at] == ':' || url[at] == '/')) ++at;
    return url.substr(at);
}

// The query of a search scheme: a blank becomes `blank`, a double quote or apostrophe
// "%22", and any other byte that would end or split the query is percent-encoded.
std::string Query(std::string_view text, const char *blank) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const BYTE b = static_cast<BYTE>(ch);
        if (ch == ' ') out += blank;
        else if (ch == '"' || ch == '\'') out += "%22";
        else if (b < 0x21 || b >= 0x7F || std::strchr("%&#+=?<>\\", ch)) {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// key, then the value quoted with the first of ', ", |, ~ it does not contain (cut before
// the delimiter when it holds all four), then a blank.
void PutQuoted(std::string *out, const char *key, std::string_view value) {
    const char q = ChooseDelimiter(value.data(), static_cast<int>(value.size()));
    const size_t cut = value.find(q);
    if (cut != std::string_view::npos) value = value.substr(0, cut);
    *out += key;
    *out += q;
    out->append(value.data(), value.size());
    *out += q;
    *out += ' ';
}

STATUS UrlLink(chunk_context *c, std::string_view url, std::string_view shown) {
    return GenerateURLFromReference(shown.data(), static_cast<WORD>(shown.size()), url.data(),
                                    static_cast<WORD>(url.size()), c);
}

// A URL link, or 1 (not a URL scheme) to let the caller go on.
int ResolveScheme(chunk_context *c, const wiki_text &w, STATUS *status) {
    const std::string_view n = w.target;
    if (((StartsWith(n, "http:") || StartsWith(n, "https:") || StartsWith(n, "file:")) && n.size() > 5) ||
        (StartsWith(n, "mailto:") && n.size() > 6)) {
        *status = UrlLink(c, n, w.bar ? w.shown : WithoutScheme(w.name));
        return 0;
    }
    if (StartsWith(n, "google:") && n.size() > 7) {
        const std::string_view rest = n.substr(7);
        const std::string url = kSearchEndpoint + Query(rest, "%20");
        *status = UrlLink(c, url, w.bar ? w.shown : rest);
        return 0;
    }
    if (StartsWith(n, "orvin:") && n.size() > 6) {
        const std::string_view rest = n.substr(6);
        const std::string url = kHelpEndpoint + Query(rest, "+");
        *status = UrlLink(c, url, w.bar ? w.shown : rest);
        return 0;
    }
    return 1;
}

// An attachment of the note as a file hotspot; false when the note lacks it.
bool Attachment(chunk_context *c, const wiki_text &w, STATUS *status) {
    const std::string path(w.target.substr(7));
    size_t cut = path.rfind('\\');
    if (cut == std::string::npos) cut = path.rfind('/');
    std::string file = cut == std::string::npos ? path : path.substr(cut + 1);
    if (file.size() > kFileNameMax) file.resize(kFileNameMax);
    char name[kFileNameMax + 1];
    std::snprintf(name, sizeof name, "%s", file.c_str());
    NOTEHANDLE note = c->chunk && c->chunk->item ? c->chunk->item->Handle : NULLHANDLE;
    if (!note || !name[0] || !FileAttachmentExistsFromInternal(note, name, 0, 0)) return false;
    const std::string caption = w.bar ? std::string(w.shown) : file;
    *status = GenerateFileHotspot(path.c_str(), file.c_str(), caption.c_str(), 1, "AlreadyAttached='Yes'", c);
    return true;
}

// The note id of the first document the view holds under the name, or 0.
NOTEID LookUp(chunk_context *c, std::string_view name) {
    ZADLsiSession *session = c->session;
    const std::string key(name.substr(0, std::min(name.size(), kNameMax)));
    const char *view = c->str1 && *c->str1 ? c->str1 : kDefaultView;
    DHANDLE table = NULLHANDLE;
    NOTEID id = 0;
    if (ViewSelection(session, session->priv->lm_link_db, view, key.c_str(), nullptr, &table, 0) == NOERROR && table)
        if (!IDScan(table, TRUE, &id)) id = 0;
    if (table) IDDestroyTable(table);
    return id;
}

// A link to the document of the name; false when the view has none.
bool DocumentLink(chunk_context *c, const wiki_text &w, STATUS *status) {
    const NOTEID id = LookUp(c, w.name);
    if (!id) return false;
    std::string props = "Class='WikiLink$3' ";
    PutQuoted(&props, "Title=", w.target);
    if (!w.anchor.empty()) {
        std::string anchor(w.anchor);
        std::replace_if(anchor.begin(), anchor.end(), [](char ch) { return ch == ' ' || ch == ':' || ch == '"'; }, '_');
        PutQuoted(&props, "Anchor=", anchor);
    }
    const std::string name(w.name.substr(0, std::min(w.name.size(), kNameMax)));
    *status = GenerateHyperlinksFromNoteID(name.c_str(), name.c_str(), id, props.c_str(), c);
    if (c->chunk && c->chunk->item) c->chunk->item->Modified = 1;
    return true;
}

// The wiki text of the record (without delimiters and tag), or false when it holds none.
bool WikiName(const chunk_context *c, const chunk_record *r, const char *open, const char *close,
              std::string_view *inner) {
    if (r->signature != SIG_CD_TEXT || (c->node && (c->node->flags & RECORD_FLAG_MARK))) return false;
    const char *tag = c->str2 && *c->str2 ? c->str2 : nullptr;
    const size_t tagLength = tag ? std::strlen(tag) : 0;
    if (r->length < (tag ? tagLength + 14 : 13)) return false;
    const std::string_view text(reinterpret_cast<const char *>(r->data) + kTextAt, r->length - kTextAt);
    if (text.size() < 4 || text.compare(0, 2, open, 2) != 0 || text.compare(text.size() - 2, 2, close, 2) != 0)
        return false;
    std::string_view n = text.substr(2, text.size() - 4);
    if (tag) {
        if (n.size() < tagLength + 1 || strncasecmp(n.data(), tag, tagLength) != 0) return false;
        n.remove_prefix(tagLength + 1);
    }
    if (n.empty() || LinkMatchInsideHotspot(c)) return false;
    *inner = n;
    return true;
}

STATUS WikiRecord(chunk_context *c, chunk_record *r) {
    const char *open = c->wiki_open[0] ? c->wiki_open : "((";
    const char *close = c->wiki_close[0] ? c->wiki_close : "))";
    std::string_view inner;
    if (!WikiName(c, r, open, close, &inner)) return LinkMatchEnvelope(c, r);

    const wiki_text w = Split(inner, close[0]);
    STATUS status = NOERROR;
    bool written = true;
    if (ResolveScheme(c, w, &status) == 0) {
    } else if (StartsWith(w.target, "attach:") && w.target.size() > 7) {
        written = Attachment(c, w, &status);
    } else {
        written = DocumentLink(c, w, &status);
    }
    if (!written) return LinkMatchEnvelope(c, r);  // the text stays as it was
    r->length = 0;
    if (c->envelope_start && IsTextEffect(c->envelope_start->signature)) c->envelope_start = nullptr;
    return status;
}

}  // namespace

const chunk_action_hooks kWikiMatchActions = {nullptr, nullptr, WikiRecord, nullptr};
