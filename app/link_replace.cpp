// What replaces one doclink: the server filters, the database map, notes:// URLs and URL
// templates, the "Doc-Link (...)" text, NDL references, and the explanatory text.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "app/doclinks.h"
#include "app/unid_text.h"
#include "app/zv_helpers.h"
#include "toolkit/session/helper_text.h"
#include "zvp/addin.h"
#include "zvp/charset.h"
#include "zvp/environment.h"
#include "zvp/memory.h"
#include "zvp/names.h"
#include "zvp/status.h"

namespace {

using zvhelpers::EqualsNoCase;

constexpr WORD kHostDomainSize = 65;  // SMTPFullHostDomain is read up to 64 bytes
constexpr int kPrependLines = 20;

// Text built into a fixed buffer: what does not fit is cut, never overrun.
class BoundedText {
public:
    // The target must have at least one byte, since the terminator is written at once. The buffer
    // belongs to the caller and has to outlive this object.
    BoundedText(char *target, size_t size) : text_(target), size_(size) { text_[0] = '\0'; }
    void Add(std::string_view part) {
        // One byte is always held back for the NUL. As length_ stays at or below size_ - 1, the
        // subtraction cannot wrap, and a full buffer just ignores further parts.
        const size_t n = std::min(part.size(), size_ - 1 - length_);
        std::memcpy(text_ + length_, part.data(), n);
        length_ += n;
        text_[length_] = '\0';
    }
    void Add(char c) { Add(std::string_view(&c, 1)); }
    bool EndsWith(std::string_view tail) const {
        return length_ >= tail.size() && std::string_view(text_ + length_ - tail.size(), tail.size()) == tail;
    }
    void Drop(size_t n) {
        length_ -= std::min(n, length_);
        text_[length_] = '\0';
    }
    size_t length() const { return length_; }

private:
    char *text_;
    size_t size_;
    size_t length_ = 0;
};

struct Identity {
    char replica[ZV_TIMEDATE_TEXT_SIZE];
    char view[ZV_UNID_TEXT_SIZE];      // empty for an all-zero id
    char document[ZV_UNID_TEXT_SIZE];  // empty for an all-zero id
};

// Turns the three binary ids of a link into text once, so that the filters, the map and the URL
// builders all compare and print the same form. The builders test view[0] and document[0] to learn
// which parts the link has.
Identity IdentityOf(const NOTELINK *link) {
    Identity id{};
    get_timedate_text(&link->File, id.replica);
    get_unid_text(&link->View.File, &link->View.Note, id.view, 0, 1);
    get_unid_text(&link->Note.File, &link->Note.Note, id.document, 0, 1);
    return id;
}

// Percent-encoded UTF-8 of a text for a URL; a backslash becomes '/'.
void AddUrlEncoded(BoundedText &url, std::string_view text) {
    char utf8[ZV_LINK_TEXT_SIZE * 3];
    const WORD length = OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, text.data(),
                                    static_cast<WORD>(std::min<size_t>(text.size(), ZV_LINK_TEXT_SIZE)), utf8,
                                    sizeof utf8);
    static const char kHex[] = "0123456789ABCDEF";
    for (WORD i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c == '\\') {
            url.Add('/');
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   std::strchr("-._~/", c)) {
            url.Add(static_cast<char>(c));
        } else {
            // The two halves of the byte become two hex digits: a space, 0x20, gives 2 and 0 and
            // so "%20".
            const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 15]};
            url.Add(std::string_view(escaped, 3));
        }
    }
}

// An empty server name stands for a local link, which a list can name with the entry "Local". Case
// does not matter in either comparison.
bool ServerMatches(const char *entry, const char *server) {
    return server[0] ? EqualsNoCase(entry, server) : EqualsNoCase(entry, "Local");
}

bool ReplicaOverridden(const PreloadContext &settings, const char *replica, WORD debug) {
    // The loop is bounded by the array size as well as by the count, so a count larger than the
    // array does not read past it. The server list loops do the same.
    for (WORD i = 0; i < settings.included_replica_id_count && i < ZV_INCLUDED_REPLICAS_MAX; ++i) {
        if (debug > 2)
            AddInLogMessageText("ZuvoLinks: Comparing '%s' with replica_override[%d]='%s'", 0, replica, i + 1,
                                settings.included_replica_ids[i]);
        if (EqualsNoCase(replica, settings.included_replica_ids[i])) {
            if (debug > 1) AddInLogMessageText("ZuvoLinks: Including link to replica '%s'", 0, replica);
            return true;
        }
    }
    return false;
}

// Whether a server list entry names the link's server, the comparison logged at debug
// level 3 with the list's own texts.
bool EntryMatches(const char *entry, const char *server, int number, const char *serverFormat,
                  const char *localFormat, WORD debug) {
    if (debug > 2) {
        // The two formats take different arguments: the server format needs server, number and
        // entry, the local one only number and entry. A new caller must keep that order.
        if (server[0])
            AddInLogMessageText(serverFormat, 0, server, number, entry);
        else
            AddInLogMessageText(localFormat, 0, number, entry);
    }
    return ServerMatches(entry, server);
}

// Whether the server lists keep this link from being replaced.
bool Excluded(const PreloadContext &settings, const char *server, const char *replica, WORD debug) {
    // An exclude entry that matches excludes the link. A non-empty include list also excludes
    // every server it does not name, but a match there does not undo an exclude. A listed replica
    // overrides both: with exclude "A" and include "B", links to A and C are excluded and links to
    // B are kept, unless the replica of the link is on the override list.
    bool excluded = false;
    for (WORD i = 0; i < settings.excluded_hint_server_count && i < ZV_EXCLUDED_SERVERS_MAX; ++i)
        if (EntryMatches(settings.excluded_hint_servers[i], server, i + 1,
                         "ZuvoLinks: Comparing '%s' with exclude[%d]='%s'",
                         "ZuvoLinks: Comparing Local with exclude[%d]='%s'", debug) &&
            !ReplicaOverridden(settings, replica, debug))
            excluded = true;
    if (settings.included_hint_server_count) {
        bool included = false;
        for (WORD i = 0; !included && i < settings.included_hint_server_count && i < ZV_INCLUDED_SERVERS_MAX; ++i)
            included = EntryMatches(settings.included_hint_servers[i], server, i + 1,
                                    "ZuvoLinks: Comparing '%s' with include[%d]='%s'",
                                    "ZuvoLinks: Comparing Local doclink with include[%d]='%s'", debug);
        if (!included && !ReplicaOverridden(settings, replica, debug)) excluded = true;
    }
    return excluded;
}

// The Internet host name the directory gives a server, or the server itself.
void ServerHostName(const char *server, BoundedText &url) {
    char host[kHostDomainSize] = "";
    // The lookup takes a packed list of NUL-terminated names, here with a single name in it.
    std::string names(server);
    names.push_back('\0');
    DHANDLE buffer = NULLHANDLE;
    if (!NAMELookup2(nullptr, 0, 1, "$Users", 1, names.c_str(), 1, "SMTPFullHostDomain", &buffer) && buffer) {
        if (void *lookup = OSLockObject(buffer)) {
            WORD matches = 0;
            void *name = NAMELocateNextName2(lookup, nullptr, &matches);
            // The match is fetched only if the name was found with at least one match. At each
            // step that yields nothing, host stays empty and the plain server name is used below.
            void *match = name && matches ? NAMELocateNextMatch2(lookup, name, nullptr) : nullptr;
            if (match) NAMEGetTextItem2(match, 0, 0, host, sizeof host);
            OSUnlockObject(buffer);
        }
    }
    // The lookup's buffer is owned here and is released on every path, after it has been unlocked.
    if (buffer) OSMemFree(buffer);
    url.Add(host[0] ? host : server);
}

// Expands a URL template for a link. State: 1 database, 2 view, 3 document.
void ExpandTemplate(const char *templ, const PreloadContext &settings, int entry, const char *server,
                    const char *visibleText, const Identity &id, char *target) {
    BoundedText url(target, ZV_LINK_TEXT_SIZE);
    // The state follows the deepest part written so far and is read by %ext%, so that placeholder
    // has to come after %view% and %note% in a template to get the right command.
    int state = 1;
    const bool notesScheme = zvhelpers::StartsWithNoCase(templ, "notes");
    for (const char *at = templ; *at;) {
        auto placeholder = [&](std::string_view name) {
            // The comparison includes the closing percent sign, so "%db%" and "%dbid%" cannot be
            // mistaken for each other, and it stops at the template's NUL. A match also moves the
            // read position past the placeholder.
            if (std::strncmp(at, name.data(), name.size()) != 0) return false;
            at += name.size();
            return true;
        };
        if (*at != '%') {
            url.Add(*at++);
        } else if (placeholder("%server%")) {
            const size_t before = url.length();
            // The order of choice is the hint server of the map entry, the general one in slot 0,
            // then the link's own server. A notes template takes that server's name as it is,
            // while other schemes need an Internet host name and so ask the directory.
            if (entry > 0 && settings.hint_servers[entry][0])
                url.Add(settings.hint_servers[entry]);
            else if (settings.hint_servers[0][0])
                url.Add(settings.hint_servers[0]);
            else if (server[0] && notesScheme)
                url.Add(server);
            else if (server[0])
                ServerHostName(server, url);
            if (url.length() == before && url.EndsWith("//")) url.Drop(2);
        } else if (placeholder("%dbid%")) {
            url.Add(id.replica);
        } else if (placeholder("%db%")) {
            url.Add("__");
            url.Add(id.replica);
            url.Add(".nsf");
        } else if (placeholder("%view%")) {
            if (id.view[0]) {
                url.Add(id.view);
                state = 2;
            } else if (url.EndsWith("/")) {
                if (id.document[0]) {
                    url.Add('0');
                    state = 2;
                } else {
                    url.Drop(1);
                }
            }
        } else if (placeholder("%note%")) {
            if (id.document[0]) {
                url.Add(id.document);
                state = 3;
            } else if (url.EndsWith("/")) {
                url.Drop(1);
            }
        } else if (placeholder("%ext%")) {
            url.Add(state == 3 ? "?OpenDocument" : state == 2 ? "?OpenView" : "?OpenDatabase");
        } else if (placeholder("%text%")) {
            AddUrlEncoded(url, visibleText);
        } else {
            // A percent sign that starts no known placeholder is copied as it is, so an escape
            // such as "%20" in a template survives.
            url.Add(*at++);
        }
    }
}

// "notes://server/replica/view/document", empty trailing parts without their slash and a
// missing view as "0" before a document.
void NotesUrl(const char *server, const Identity &id, char *target) {
    BoundedText url(target, ZV_LINK_TEXT_SIZE);
    url.Add("notes://");
    url.Add(server);
    url.Add('/');
    url.Add(id.replica);
    if (id.view[0] || id.document[0]) {
        url.Add('/');
        url.Add(id.view[0] ? id.view : "0");
    }
    if (id.document[0]) {
        url.Add('/');
        url.Add(id.document);
    }
}

// The map entry of a link's replica (1 to 50), or -1.
int MappedEntry(const PreloadContext &settings, const char *replica) {
    for (int n = 1; n < ZV_MAP_ENTRIES && n <= settings.dbmap_count; ++n)
        if (std::strncmp(settings.dbmap_from[n], replica, 16) == 0 && settings.dbmap_from[n][0]) return n;
    return -1;
}

// The NDL reference after a link: "[Link3]", a file: hotspot, or the broken-link text.
STATUS NdlReference(link_rewrite_context *context, WORD ndlNumber, const char *visibleText) {
    JobContext *job = context->job;
    const PreloadContext &settings = *ZVJobSettings(job);
    STATUS status = NOERROR;
    if (visibleText[0]) status = GenerateCDTextZV(visibleText, context, 0, 1, 0);
    // The number from the NDL file is shifted by the job's first number: entry 3 with a first
    // number of 10 is shown as 13, in the bracket text as well as in the file name.
    const int number = ndlNumber + job->first_ndl_number;
    char text[ZV_LINK_TEXT_SIZE];
    if (ndlNumber == 0) {
        std::snprintf(text, sizeof text, "%s[Broken Link (%d)]", visibleText[0] ? " " : "", context->link_count);
    } else if (OSGetEnvironmentLong("ZUVOMakeLinkToNDL") == 1) {
        char label[ZV_LINK_TEXT_SIZE];
        // The label serves as both the visible text and the file name, encoded for the URL:
        // "Link3" points to "file:Link3.ndl". Because the label is the visible text, the hotspot
        // needs no icon and kind 0 is passed.
        std::snprintf(label, sizeof label, "%s%d", settings.doclink_text, number);
        char url[ZV_LINK_TEXT_SIZE];
        BoundedText link(url, sizeof url);
        link.Add("file:");
        AddUrlEncoded(link, label);
        link.Add(".ndl");
        return GenerateURLHotspotZV(label, url, context, 0);
    } else {
        std::snprintf(text, sizeof text, "%s[%s%d]", visibleText[0] ? " " : "", settings.doclink_text, number);
    }
    const STATUS written = GenerateCDTextZV(text, context, 0, 0, 0);
    return written ? written : status;
}

}  // namespace

// Tests the ids from the most specific one down: a nonzero document id makes it a document link
// whatever the view holds, and an anchor counts only then. A link with neither id is a database
// link.
WORD ZVLinkKind(const NOTELINK *link, const char *anchor) {
    const auto zero = [](const UNID &u) {
        return !u.File.Innards[0] && !u.File.Innards[1] && !u.Note.Innards[0] && !u.Note.Innards[1];
    };
    if (zero(link->Note)) return zero(link->View) ? ZV_LINK_KIND_DATABASE : ZV_LINK_KIND_VIEW;
    return anchor && anchor[0] ? ZV_LINK_KIND_ANCHOR : ZV_LINK_KIND_DOCUMENT;
}

// Builds the readable text for a link, with as many ids as its kind has. The text must have
// ZV_LINK_TEXT_SIZE bytes. It is emptied first, so a null link leaves an empty string, and the
// return value is 0 in each case.
STATUS get_link_text(const char *, const char *comment, const char *anchor, const NOTELINK *link, char *text) {
    if (!text) return 0;
    text[0] = '\0';
    if (!link) return 0;
    char replica[ZV_TIMEDATE_TEXT_SIZE], view[ZV_UNID_TEXT_SIZE], document[ZV_UNID_TEXT_SIZE];
    get_timedate_text(&link->File, replica);
    get_unid_text(&link->View.File, &link->View.Note, view, 0, 0);
    get_unid_text(&link->Note.File, &link->Note.Note, document, 0, 0);
    if (!comment) comment = "";
    // The server part stays empty: the link opens on whatever server the reader uses.
    switch (ZVLinkKind(link, anchor)) {
    case ZV_LINK_KIND_DATABASE:
        std::snprintf(text, ZV_LINK_TEXT_SIZE, "DB-Link (%s) notes://%s/%s ", comment, "", replica);
        break;
    case ZV_LINK_KIND_VIEW:
        std::snprintf(text, ZV_LINK_TEXT_SIZE, "View-Link (%s) notes://%s/%s/%s ", comment, "", replica, view);
        break;
    case ZV_LINK_KIND_DOCUMENT:
        std::snprintf(text, ZV_LINK_TEXT_SIZE, "Doc-Link (%s) notes://%s/%s/%s/%s ", comment, "", replica, view,
                      document);
        break;
    default:
        break;
    }
    return 0;
}

// Decides what replaces one link. The server filters come first and can end the work; then the map
// entry is chosen, and from the mode bits and that entry the URL, the link text and the NDL entry
// are written. A null server is treated as local, but a missing context, job or link is an error.
STATUS handle_link(link_rewrite_context *context, const char *server, const char *comment, const char *anchor,
                   const NOTELINK *link) {
    if (!context || !context->job || !link) return ZV_ERR_BAD_RICH_TEXT;
    JobContext *job = context->job;
    PreloadContext &settings = *ZVJobSettings(job);
    const WORD debug = job->debug_level;
    if (!server) server = "";
    const char *visibleText = job->link_text;
    // Cleared for each link, because the job is shared by all of them and the flag of an earlier
    // excluded link would otherwise stay set.
    job->excluded_link = 0;
    const Identity id = IdentityOf(link);

    if (Excluded(settings, server, id.replica, debug)) {
        job->excluded_link = 1;
        if (debug > 1) {
            if (server[0])
                AddInLogMessageText("ZuvoLinks: Excluding link to server '%s'", 0, server);
            else
                AddInLogMessageText("ZuvoLinks: Excluding link to Local doclink", 0);
        }
        // An excluded link writes its own text only if neither preserve setting is on, and the
        // configured replacement only if it has no text. Otherwise nothing is written, and
        // excluded_link tells the caller what happened.
        if (visibleText[0] && !settings.doclink_preserve && !settings.excluded_doclink_preserve)
            return GenerateCDTextZV(visibleText, context, 0, 1, 0);
        if (!visibleText[0] && settings.excluded_link_text[0])
            return GenerateCDTextZV(settings.excluded_link_text, context, 0, 0, 0);
        return NOERROR;
    }

    // Counted after the filters, so excluded links take no number in the broken-link text.
    ++context->link_count;
    const WORD mode = context->mode;
    const bool urlBits = mode & (ZV_LINK_URL_TEXT | ZV_LINK_URL_HOTSPOT | ZV_LINK_URL_TEMPLATE);
    int entry = MappedEntry(settings, id.replica);
    // A link without an entry of its own falls back to slot 0, but only in a URL mode; otherwise
    // entry stays -1 and the text and NDL branches below remain open to it.
    if (entry < 0 && settings.dbmap_to[0][0] && urlBits) {
        entry = 0;
    } else if (entry < 0 && (mode & ZV_LINK_URL_TEMPLATE)) {
        entry = 0;
        // The default template is stored in the job's settings, not in a local copy, so later
        // links that use the same settings find slot 0 filled and take the branch above.
        zvhelpers::CopyBounded(settings.dbmap_to[0], sizeof settings.dbmap_to[0], ZV_DEFAULT_URL_TEMPLATE);
    }

    STATUS status = NOERROR;
    // An entry with a template yields a URL even if no URL bit is set, and then as a hotspot.
    // Without an entry, the URL bits lead to the plain notes URL. URL text takes precedence when
    // both the text and the hotspot bits are on.
    if ((entry >= 0 && settings.dbmap_to[entry][0]) || urlBits) {
        char url[ZV_LINK_TEXT_SIZE];
        if (entry >= 0)
            ExpandTemplate(settings.dbmap_to[entry], settings, entry, server, visibleText, id, url);
        else
            NotesUrl(server, id, url);
        if (mode & ZV_LINK_URL_TEXT)
            status = GenerateCDTextZV(url, context, 0, 0, 0);
        else if ((mode & (ZV_LINK_URL_HOTSPOT | ZV_LINK_URL_TEMPLATE)) || entry >= 0)
            status = GenerateURLHotspotZV(visibleText, url, context, ZVLinkKind(link, anchor));
    }
    if ((mode & ZV_LINK_TEXT) && entry < 0) {
        char text[ZV_LINK_TEXT_SIZE];
        get_link_text(server, comment, anchor, link, text);
        status = GenerateCDTextZV(text, context, 0, 1, 0);
    }
    // An entry can name a forced view without a template. Such a link gets no URL from the map and
    // still goes to the NDL file, while an entry with a template is kept out of it.
    const bool forcedViewOnly = entry >= 0 && settings.forced_views[entry][0] && !settings.dbmap_to[entry][0];
    if ((mode & ZV_LINK_NDL) && (entry < 0 || forcedViewOnly)) {
        // A link without a map entry of its own takes the general forced view.
        const char *forcedView = settings.forced_views[entry > 0 ? entry : 0];
        // Starts at 0, the value that NdlReference shows as a broken link, so the reference is
        // numbered only if append_ndl_file supplies a number.
        WORD ndlNumber = 0;
        append_ndl_file(job, 0, 0, &ndlNumber, server, comment, anchor, link, forcedView);
        // The bit suppresses only the visible reference; the NDL entry has been appended by then.
        // An empty doclink_text has the same effect, which also ensures that NdlReference has a
        // label to work with.
        if (!(mode & ZV_LINK_NO_NDL_REFERENCE) && settings.doclink_text[0])
            status = NdlReference(context, ndlNumber, visibleText);
    }
    return status;
}

// Writes the explanation that goes with converted links: the configured lines, or one default line
// chosen by the mode, closed by an empty run. Each of these runs carries one zero byte after its
// text. The first failed write ends the work and its status is returned.
STATUS PrependMessageText(link_rewrite_context *context, int newParagraph) {
    STATUS status = NOERROR;
    if (newParagraph) {
        status = GenerateCDPabRefZV(context, 1, 1);
        if (!status) status = GenerateCDTextZV("", context, 1, 0, 0);
    }
    int lines = 0;
    for (int n = 1; n <= kPrependLines && !status; ++n) {
        char name[32];
        char line[256];
        std::snprintf(name, sizeof name, "ZUVOPrependDocLinkText%d", n);
        // The numbering must have no gaps: with texts 1, 2 and 4 set, the loop stops at 3 and the
        // fourth is not shown.
        if (!MyGetEnvironmentString(name, line, sizeof line)) break;
        status = GenerateCDTextZV(line, context, 1, 0, 1);
        ++lines;
    }
    // The default appears only if no configured line was written. If several mode bits are set,
    // the first match counts: NDL before URL text before hotspots.
    if (!lines && !status) {
        const WORD mode = context->mode;
        const char *line = (mode & ZV_LINK_NDL)        ? "[NDL links attached at bottom]"
                           : (mode & ZV_LINK_URL_TEXT) ? "[doclinks converted to URL text]"
                           : (mode & (ZV_LINK_URL_HOTSPOT | ZV_LINK_URL_TEMPLATE))
                               ? "[doclinks converted to URL hotspots]"
                               : "[doclinks converted]";
        status = GenerateCDTextZV(line, context, 1, 0, 1);
    }
    if (!status) status = GenerateCDTextZV("", context, 1, 0, 0);
    return status;
}
