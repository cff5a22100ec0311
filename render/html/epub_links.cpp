// Which links an EPUB page keeps. A reader follows a URL with a scheme out of the book; any
// other link must name a file of the book (entries written so far, and the document pages of
// a collection's book, written or still to come), and a fragment must name an anchor of the
// page it leads into. The page's own anchors are its anchor records, read once per render;
// the anchors of the other pages of a collection's book are the collection's to know.
#include "render/html/epub_links.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_set>
#include <vector>

#include "render/html/collection_hooks.h"
#include "render/html/epub_page.h"
#include "render/html/rules_anchors.h"
#include "render/html/url_escape.h"
#include "toolkit/api/epub_package.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/encode/zip_storage.h"
#include "toolkit/records/body_context.h"
#include "zvp/cdrecords.h"

namespace {

// A scheme: a letter, then letters, digits, '+', '-' or '.', up to a ':' that comes before
// any '/', '?' or '#'.
bool HasScheme(std::string_view url) {
    if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
    for (size_t i = 1; i < url.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (c == ':') return true;
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

// The entry a path relative to the page leads to ('.' and '..' taken, escapes decoded);
// "" when it climbs out of the book.
std::string EntryOf(std::string_view page, const std::string &path) {
    const size_t slash = page.rfind('/');
    std::vector<std::string> parts;
    const std::string whole = std::string(slash == std::string_view::npos ? "" : page.substr(0, slash + 1)) + path;
    size_t from = 0;
    for (;;) {
        const size_t end = whole.find('/', from);
        const std::string step = whole.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (step == "..") {
            if (parts.empty()) return std::string();
            parts.pop_back();
        } else if (!step.empty() && step != ".") {
            parts.push_back(step);
        }
        if (end == std::string::npos) break;
        from = end + 1;
    }
    std::string entry;
    for (const std::string &part : parts) entry += (entry.empty() ? "" : "/") + part;
    return entry;
}

// The names of the anchors the records of the page hold.
const std::unordered_set<std::string> &PageAnchors(xml_properties *ctx) {
    if (ctx->epub_anchors) return *ctx->epub_anchors;
    ctx->epub_anchors = new std::unordered_set<std::string>();
    body_context *body = ctx->item && ctx->item->priv ? ctx->item->priv->current_body : nullptr;
    for (record_storage *r = GetNextCDRecord(body, nullptr); r; r = GetNextCDRecord(body, r))
        if (r->signature == SIG_CD_ANCHOR) ctx->epub_anchors->insert(EPubAnchorKey(AnchorRecordName(r->data, r->length)));
    return *ctx->epub_anchors;
}

// Whether the archive being written holds an entry of exactly that name.
bool BookHolds(const xml_properties *ctx, const std::string &entry) {
    const zip_item_storage *e = ctx->zip_archive ? ctx->zip_archive->FindEntry(entry) : nullptr;
    return e && entry == e->name;
}

}  // namespace

std::string EPubAnchorKey(std::string_view name) { return EPubFileName(std::string(name).c_str()); }

namespace {

enum class Verdict { Leads, PageOnly, Nowhere };

Verdict Judge(xml_properties *ctx, std::string_view href) {
    if (!EPubPage(ctx)) return Verdict::Leads;
    const std::string url = EPubAnchorKey(href);
    if (HasScheme(url)) return Verdict::Leads;
    const size_t hash = url.find('#');
    const std::string anchor = hash == std::string::npos ? std::string() : PercentDecoded(url.substr(hash + 1));
    const std::string path = PercentDecoded(url.substr(0, std::min(url.find('?'), hash)));
    const std::string page = ctx->zip_entry_name ? ctx->zip_entry_name : "";
    // A path from the root or a host ("//host/...") names nothing in a book.
    if (!path.empty() && path[0] == '/') return Verdict::Nowhere;
    const std::string entry = path.empty() ? page : EntryOf(page, path);
    if (entry.empty()) return Verdict::Nowhere;
    // A page of the book without the anchor: the link goes to the page.
    if (entry == page) return anchor.empty() || PageAnchors(ctx).count(anchor) ? Verdict::Leads : Verdict::PageOnly;
    const int known = RenderBookPage(ctx, entry, anchor);
    if (known >= 0) return known ? Verdict::Leads : Verdict::PageOnly;
    return BookHolds(ctx, entry) ? Verdict::Leads : Verdict::Nowhere;
}

}  // namespace

std::string EPubOwnPage(const xml_properties *ctx) {
    const std::string page = ctx->zip_entry_name ? ctx->zip_entry_name : "";
    const size_t slash = page.rfind('/');
    return slash == std::string::npos ? page : page.substr(slash + 1);
}

std::string EPubAnchorId(std::string_view name) {
    auto letter = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    auto plain = [&](unsigned char c) { return letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; };
    bool valid = !name.empty() && (letter(name[0]) || name[0] == '_');
    for (size_t i = 0; valid && i < name.size(); ++i) valid = plain(name[i]) || name[i] == '_';
    if (valid) return std::string(name);
    static const char kHex[] = "0123456789ABCDEF";
    // An escape starts with '_'; a digit, '-' or '.' in front takes one.
    std::string id = !name.empty() && plain(name[0]) && !letter(name[0]) ? "_" : "";
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (plain(c)) {
            id += ch;
        } else {
            id += '_';
            id += kHex[c >> 4];
            id += kHex[c & 15];
        }
    }
    return id;
}

bool EPubFirstId(xml_properties *ctx, const std::string &id) {
    if (!ctx->epub_ids_written) ctx->epub_ids_written = new std::unordered_set<std::string>();
    return ctx->epub_ids_written->insert(id).second;
}

std::string EPubLinkHref(xml_properties *ctx, std::string_view href) {
    const Verdict verdict = Judge(ctx, href);
    if (verdict == Verdict::Nowhere) return std::string();
    const size_t hash = href.find('#');
    const std::string path(href.substr(0, hash));
    if (verdict == Verdict::PageOnly) return path.empty() ? EPubOwnPage(ctx) : path;
    if (!EPubPage(ctx) || hash == std::string_view::npos || HasScheme(EPubAnchorKey(href))) return std::string(href);
    // The fragment names the anchor by the id its page writes for it.
    return path + "#" + EPubAnchorId(PercentDecoded(EPubAnchorKey(href.substr(hash + 1))));
}

bool EPubLinkLeads(xml_properties *ctx, std::string_view href) { return Judge(ctx, href) != Verdict::Nowhere; }
