// The items that mark a note as holding native MIME: MIME_Version, the message id, the
// removal of the rich-text body and the tracking markers written at the end.
#include "render/mime/native_mime_items.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "render/mime/address_text.h"
#include "toolkit/session/helper_text.h"
#include "toolkit/session/properties.h"
#include "zvp/environment.h"
#include "zvp/item.h"
#include "zvp/mail.h"
#include "zvp/names.h"
#include "zvp/note.h"
#include "zvp/ods.h"
#include "zvp/status.h"
#include "zvp/time.h"

namespace {

// What the session holds as its internet domain until one has been looked up.
constexpr char kDomainNotLookedUp[] = "xxx";
constexpr WORD kDomainSettingMax = 255;
constexpr WORD kNotesDomainMax = 64;
constexpr WORD kUserNameSize = 4096;
constexpr WORD kTimeText = 81;

// "1.0" (native text), "MIME-Version" (name), ": " (delimiter), "1.0" and CR LF (body).
constexpr char kMimeVersionText[] = "1.0MIME-Version: 1.0\r\n";

bool DomainKnown(const char *domain) { return domain[0] && std::strcmp(domain, kDomainNotLookedUp) != 0; }

// Hex stamp of this call: the current day and hundredth, the process and a per-process
// count, so that two conversions never share an id, whatever notes they convert.
void CallStamp(char *out, size_t size) {
    static std::atomic<unsigned> calls{0};
    TIMEDATE now{};
    OSCurrentTIMEDATE(&now);
    std::snprintf(out, size, "%.6X%.6X%.4X%.4X", now.Innards[1] & TIMEDATE_JULIAN_MASK, now.Innards[0],
                  static_cast<unsigned>(getpid()) & 0xFFFF, calls.fetch_add(1) & 0xFFFF);
}

// The current user's abbreviated name; false when it cannot be had.
bool UserName(char *out) {
    char user[MAXUSERNAME];
    char canonical[kUserNameSize];
    WORD length = 0;
    if (SECKFMGetUserName(user) != NOERROR) return false;
    if (DNCanonicalize(0, nullptr, user, canonical, sizeof canonical, &length) != NOERROR) return false;
    return DNAbbreviate(0, nullptr, canonical, out, kUserNameSize, &length) == NOERROR;
}

// The time of day with seconds and hundredths in the 24-hour clock; empty when the
// platform cannot convert it.
void TimeOfDay(char *out, size_t size) {
    TIMEDATE now{};
    OSCurrentTIMEDATE(&now);
    INTLFORMAT intl{};
    OSGetIntlSettings(&intl, sizeof intl);
    intl.Flags |= INTL_TIME_24HOUR;
    TFMT format{2, 0, 0, 1};
    char text[kTimeText] = "";
    WORD length = 0;
    if (ConvertTIMEDATEToText(&intl, &format, &now, text, sizeof text, &length) != NOERROR || !text[0]) {
        out[0] = '\0';
        return;
    }
    std::snprintf(out, size, "%s.%02u", text, static_cast<unsigned>(now.Innards[0] % 100));
}

// The server's host name as the directory gave it, kept, found or not, until
// ForgetServerHostName: the session's domain is reset before every mail, and a look-up
// for every mail opened the directory every time.
struct remembered_host_name {
    std::mutex lock;
    bool looked_up = false;
    bool found = false;
    char name[kDomainSettingMax + 1] = "";
};

remembered_host_name &HostName() {
    static remembered_host_name *remembered = new remembered_host_name;
    return *remembered;
}

// GetServerHostName's answer, looked up when nothing is remembered.
bool RememberedServerHostName(char *out, WORD size) {
    remembered_host_name &h = HostName();
    std::lock_guard<std::mutex> hold(h.lock);
    if (!h.looked_up) {
        h.found = GetServerHostName(h.name, sizeof h.name) != 0;
        h.looked_up = true;
    }
    if (h.found) zvhelpers::CopyBounded(out, size, h.name);
    return h.found;
}

}  // namespace

STATUS ReplaceMimeVersionItem(NOTEHANDLE note) {
    NSFItemDelete(note, "MIME_Version", 12);
    const WORD descriptorSize = ODSLength(ODS_RFC822ITEMDESC);
    RFC822ITEMDESC descriptor{descriptorSize, 10, 3, 12, 2, 5, 0};
    std::string value(descriptorSize, '\0');
    void *at = value.data();
    ODSWriteMemory(&at, ODS_RFC822ITEMDESC, &descriptor, 1);
    value.append(kMimeVersionText, sizeof kMimeVersionText - 1);
    return NSFItemAppend(note, ITEM_SUMMARY, "MIME_Version", 12, TYPE_RFC822_TEXT, value.data(),
                         static_cast<DWORD>(value.size()));
}

void PrepareInternetDomain(ZADLsiSession *session) {
    if (!session || !session->priv || DomainKnown(session->priv->internet_domain)) return;
    char domain[kDomainSettingMax + 1] = "";
    if ((OSGetEnvironmentString("ZUVOInternetDomain", domain, kDomainSettingMax) && domain[0]) ||
        RememberedServerHostName(domain, sizeof domain))
        zvhelpers::CopyBounded(session->priv->internet_domain, ZV_INTERNET_DOMAIN_SIZE, domain);
}

void ForgetServerHostName() {
    std::lock_guard<std::mutex> hold(HostName().lock);
    HostName().looked_up = false;
}

void FormatMimeMessageId(ZADLsiSession *session, NOTEHANDLE note, int envelopeMode, char *out, size_t size) {
    if (!out || size == 0) return;
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    char stamp[32];
    CallStamp(stamp, sizeof stamp);
    if (envelopeMode) {
        std::snprintf(out, size, "<OF%.8X.%.8X-ON%.8X.%s@%s>", oid.File.Innards[1], oid.Note.Innards[1],
                      oid.Note.Innards[0], stamp, MIME_JOURNAL_ID_DOMAIN);
        return;
    }
    char domain[kDomainSettingMax + 1] = "";
    if (session && session->priv && DomainKnown(session->priv->internet_domain))
        zvhelpers::CopyBounded(domain, sizeof domain, session->priv->internet_domain);
    else if (!OSGetEnvironmentString("Domain", domain, kNotesDomainMax) || !domain[0])
        std::strcpy(domain, "ZuvoLinks");
    std::snprintf(out, size, "<OF%.8X.%.8X-ON%.8X.%s@%s>", oid.File.Innards[1], oid.File.Innards[0],
                  oid.Note.Innards[0], stamp, domain);
}

STATUS ReplaceMessageIdItem(ZADLsiSession *session, NOTEHANDLE note, int envelopeMode, int regenerate) {
    PrepareInternetDomain(session);
    if (!envelopeMode && !regenerate && NSFItemIsPresent(note, "$MessageID", 10)) return NOERROR;
    char id[MIME_MESSAGE_ID_SIZE];
    FormatMimeMessageId(session, note, envelopeMode, id, sizeof id);
    return NSFItemSetTextSummary(note, "$MessageID", id, TRUE);
}

STATUS BeginNativeMimeItems(ZADLsiSession *session, NOTEHANDLE note, const char *bodyName, int envelopeMode,
                            int regenerate, int keepBody) {
    STATUS status = ReplaceMimeVersionItem(note);
    ReplaceMessageIdItem(session, note, envelopeMode, regenerate);
    // A note whose MIME_Version could not be written keeps its body: it is no MIME mail.
    if (status || keepBody || !bodyName) return status;
    // The old body goes whatever the deletion says: a note without one is fine too.
    NSFItemDelete(note, bodyName, static_cast<WORD>(strnlen(bodyName, MAXITEMNAME)));
    return NOERROR;
}

void FormatMimeTrack(const char *properties, char *out, size_t size) {
    if (!out || size == 0) return;
    char when[kTimeText + 8];
    TimeOfDay(when, sizeof when);
    const char *at = when[0] ? " at " : "";
    char user[kUserNameSize];
    if (!UserName(user)) {
        std::snprintf(out, size, "Itemized by %s%s%s", version_string_long, at, when);
        return;
    }
    char process[PROPERTY_VALUE_MAX + 1] = "";
    if (ExtractProperty(properties, "ProcName=", process) && process[0])
        std::snprintf(out, size, "Itemized by %s in '%s' on %s%s%s", version_string_long, process, user, at, when);
    else
        std::snprintf(out, size, "Itemized by %s on %s%s%s", version_string_long, user, at, when);
}

STATUS WriteNativeMimeMarkers(NOTEHANDLE note, const char *properties) {
    STATUS status = NSFItemSetText(note, "$NoteHasNativeMIME", "1", 1);
    status = NSFItemSetText(note, "$MsgTrackFlags", "0", 1);
    char scratch[PROPERTY_VALUE_MAX + 1];
    if (ExtractProperty(properties, "MimeTrack=", scratch)) return status;
    char track[MIME_TRACK_SIZE];
    FormatMimeTrack(properties, track, sizeof track);
    return NSFItemSetText(note, "$MIMETrack", track, static_cast<WORD>(std::strlen(track)));
}
