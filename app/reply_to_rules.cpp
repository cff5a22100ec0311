// The reply-to and priority rules applied to a mail before it is rendered, and the
// directory look-up of a person's item that they share with the journal records.
#include <cstring>
#include <string>
#include <string_view>

#include "app/directory_lookup.h"
#include "app/mail_rules.h"
#include "app/note_items.h"
#include "render/mime/address_text.h"
#include "toolkit/session/helper_text.h"
#include "zvp/addin.h"
#include "zvp/environment.h"
#include "zvp/item.h"
#include "zvp/names.h"

namespace {

using zvitems::Text;

constexpr WORD kReducedSize = 256;  // a text reduced to its display name (255 characters)

WORD JobDebug(const JobContext *job) { return job ? job->debug_level : debug; }

// An Internet address holds '@' and, after its last '@', a '.'.
bool IsInternetAddress(std::string_view text) {
    const size_t at = text.rfind('@');
    return at != std::string_view::npos && text.find('.', at + 1) != std::string_view::npos;
}

// How a copy from one item to another is logged.
enum class CopyLog { Quoted, Plain, Silent };

class ReplyToRules {
public:
    ReplyToRules(JobContext *job, NOTEHANDLE note) : job_(job), note_(note) {}

    void Apply(std::string_view options) {
        for (size_t i = 0; i < options.size(); ++i) {
            const bool dash = i + 1 < options.size() && options[i + 1] == '-';
            switch (options[i]) {
            case 'M':
            case 'm':
                DeleteLogged("Auto-submitted");
                break;
            case 'S':
            case 's':
                DeleteLogged("Auto-submitted");
                zvitems::SetText(note_, "Auto-submitted", "auto-generated");
                break;
            case 'F':
            case 'f':
                ReplyToAsFrom();
                break;
            case 'G':
            case 'g':
                FromAsPrincipal();
                break;
            case 'P':
            case 'p':
                for (const char *target : {"Principal", "$INetPrincipal", "$AltPrincipal"})
                    Copy("ReplyTo", target, CopyLog::Plain);
                break;
            case 'a':
                ReplyToAsResponseTo();
                DeleteSourceIf(dash, "ReplyTo");
                break;
            case 'A':
                Copy("ResponseTo", "ReplyTo", CopyLog::Plain);
                DeleteSourceIf(dash, "ResponseTo");
                break;
            case 'i':
            case 't':
                Copy("ReplyTo", "$AltReplyTo", CopyLog::Silent);
                DeleteSourceIf(dash, "ReplyTo");
                break;
            case 'I':
            case 'T':
                Copy("ResponseTo", "$AltReplyTo", CopyLog::Silent);
                DeleteSourceIf(dash, "ResponseTo");
                break;
            case '0':
            case '1':
            case '2':
                ReturnReceipt(options[i]);
                break;
            default:
                break;
            }
        }
    }

private:
    // Writes text into `to`, logged as taken from `from`.
    void Set(const char *to, const std::string &text, const char *from, CopyLog log) {
        if (log == CopyLog::Quoted)
            AddInLogMessageText("%s: Got text from '%s' as '%s'.", 0, gProgramShort, from, text.c_str());
        else if (log == CopyLog::Plain)
            AddInLogMessageText("%s: Got text from %s as '%s'.", 0, gProgramShort, from, text.c_str());
        zvitems::SetText(note_, to, text);
        if (log == CopyLog::Quoted)
            AddInLogMessageText("%s: Set '%s' to '%s'.", 0, gProgramShort, to, text.c_str());
        else if (log == CopyLog::Plain)
            AddInLogMessageText("%s: Set %s to %s.", 0, gProgramShort, to, text.c_str());
    }

    // Copies the text of `from` into `to` when `from` has one; the text copied.
    std::string Copy(const char *from, const char *to, CopyLog log) {
        std::string text = Text(note_, from);
        if (!text.empty()) Set(to, text, from, log);
        return text;
    }

    void Unable(const char *item) {
        AddInLogMessageText("%s: Unable to get value to set '%s'.", 0, gProgramShort, item);
    }

    void DeleteLogged(const char *item) {
        if (zvitems::Delete(note_, item) == 0) AddInLogMessageText("%s: Deleted %s.", 0, gProgramShort, item);
    }

    void DeleteSourceIf(bool dash, const char *item) {
        if (dash) zvitems::Delete(note_, item);
    }

    // The Internet address of a name through the directory: the text as it is, else the
    // text reduced to its display name (the part before '@' of a bare address), which the
    // directory knows by full or short name. `key` receives the text that matched.
    bool LookUp(const std::string &text, std::string &key, char (&address)[ZV_INET_ADDRESS_SIZE]) {
        if (text.empty()) return false;
        if (LookupJournalRecipient(job_, text.c_str(), "InternetAddress", address, sizeof address)) {
            key = text;
            return true;
        }
        char reduced[kReducedSize];
        zvhelpers::CopyBounded(reduced, sizeof reduced, text);
        if (!StripToAddress(reduced, 1) || !reduced[0] || text == reduced) return false;
        if (!LookupJournalRecipient(job_, reduced, "InternetAddress", address, sizeof address)) return false;
        key = reduced;
        return true;
    }

    // The note logged when a name that is no Internet address has one in the directory.
    void NoteLookedUpAddress(const std::string &text) {
        std::string key;
        char address[ZV_INET_ADDRESS_SIZE];
        if (!IsInternetAddress(text) && LookUp(text, key, address))
            AddInLogMessageText("%s: Note that the looked up Internet address is '%s'.", 0, gProgramShort, address);
    }

    // F: ReplyTo becomes From, and INetFrom its Internet address.
    void ReplyToAsFrom() {
        Copy("ReplyTo", "From", CopyLog::Quoted);
        const std::string inetReplyTo = Text(note_, "$INetReplyTo");
        if (!inetReplyTo.empty()) return Set("INetFrom", inetReplyTo, "$INetReplyTo", CopyLog::Quoted);
        const std::string replyTo = Text(note_, "ReplyTo");
        if (IsInternetAddress(replyTo)) return Set("INetFrom", replyTo, "ReplyTo", CopyLog::Quoted);
        std::string key;
        char address[ZV_INET_ADDRESS_SIZE];
        if (!LookUp(replyTo, key, address)) return Unable("INetFrom");
        AddInLogMessageText("%s: Got 'ReplyTo' internet address by lookiing up '%s' to find '%s'.", 0, gProgramShort,
                            key.c_str(), address);
        zvitems::SetText(note_, "INetFrom", address);
    }

    // G: From becomes Principal, and $INetPrincipal its Internet address.
    void FromAsPrincipal() {
        const std::string from = Text(note_, "From");
        std::string key;
        char address[ZV_INET_ADDRESS_SIZE] = "";
        bool lookedUp = false;
        if (from.empty()) {
            Unable("Principal");
        } else {
            Set("Principal", from, "From", CopyLog::Quoted);
            lookedUp = !IsInternetAddress(from) && LookUp(from, key, address);
            if (lookedUp)
                AddInLogMessageText("%s: Note that the looked up Internet address is '%s'.", 0, gProgramShort, address);
        }
        const std::string inetFrom = Text(note_, "INetFrom");
        if (!inetFrom.empty()) return Set("$INetPrincipal", inetFrom, "INetFrom", CopyLog::Quoted);
        if (IsInternetAddress(from)) return Set("$INetPrincipal", from, "From", CopyLog::Quoted);
        if (!lookedUp) return Unable("$INetPrincipal");
        AddInLogMessageText("%s: Got From internet address by lookiing up '%s' to find '%s'.", 0, gProgramShort,
                            key.c_str(), address);
        zvitems::SetText(note_, "$INetPrincipal", address);
    }

    // a: ReplyTo becomes ResponseTo.
    void ReplyToAsResponseTo() {
        const std::string replyTo = Copy("ReplyTo", "ResponseTo", CopyLog::Quoted);
        if (replyTo.empty()) return Unable("ResponseTo");
        NoteLookedUpAddress(replyTo);
    }

    // 0, 1, 2: a return receipt other than "", "0" and "1" becomes the digit.
    void ReturnReceipt(char digit) {
        const std::string current = Text(note_, "ReturnReceipt").substr(0, 5);
        if (current.empty() || current == "0" || current == "1") return;
        zvitems::SetText(note_, "ReturnReceipt", std::string_view(&digit, 1));
    }

    JobContext *job_;
    NOTEHANDLE note_;
};

}  // namespace

void apply_reply_to_options(JobContext *job, NOTEHANDLE note) {
    if (job && job->from_addin && job->job_mode != ZV_JOB_MONITOR) return;
    char options[ZV_REPLY_TO_OPTIONS_MAX + 1];
    if (!OSGetEnvironmentString("ZUVOReplyToOptions", options, ZV_REPLY_TO_OPTIONS_MAX) || !options[0]) return;
    AddInLogMessageText("%s: %s=%s.", 0, gProgramShort, "ZUVOReplyToOptions", options);
    ReplyToRules(job, note).Apply(options);
}

void apply_priority_rules(JobContext *job, NOTEHANDLE note) {
    const PreloadContext *settings = ZVJobSettings(job);
    if (!settings || !settings->override_priority) return;
    zvitems::Delete(note, "Importance");
    const std::string_view tag(settings->high_priority_tag,
                               strnlen(settings->high_priority_tag, sizeof settings->high_priority_tag));
    if (tag.empty()) return;
    // The whole Subject, so that a long one keeps its end when the tag is removed.
    const std::string subject = Text(note, "Subject");
    if (subject.size() <= tag.size() || !zvhelpers::StartsWithNoCase(subject, tag)) return;
    zvitems::SetText(note, "Importance", "1");
    zvitems::SetText(note, "Subject", std::string_view(subject).substr(tag.size()));
}

int LookupJournalRecipient(JobContext *job, const char *name, const char *item, char *buffer, WORD size) {
    if (!name || !name[0] || !item || !buffer || size == 0) return 0;
    if (JobDebug(job) > 2) AddInLogMessageText("ZuvoLinks: Lookup email address '%s'", 0, name);
    ZVDirectoryLookup lookup(name, 1, item);
    if (lookup.status()) {
        if (JobDebug(job) >= 1)
            AddInLogMessageText("ZuvoLinks: Failed in lookup of email address '%s'", lookup.status(), name);
        return 0;
    }
    if (JobDebug(job) > 2)
        AddInLogMessageText("ZuvoLinks: Located %ld matches to email address", 0, static_cast<long>(lookup.matches()));
    buffer[0] = '\0';
    void *match = lookup.Next(nullptr);
    if (!match || NAMEGetTextItem2(match, 0, 0, buffer, size)) buffer[0] = '\0';
    return buffer[0] ? 1 : 0;
}
