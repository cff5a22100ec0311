// The journal header step: before the header block, a conversion with CacheJournalHeader=
// appends the mail's envelope lines to the session cache "JournalHeader" (Sender,
// Subject, Message-ID, one line per recipient, and the recipient named by the Received
// items), and hands the journaled sender to the mailbox "From " line.
#include "render/mime/mime_journal_header.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "render/mime/address_text.h"
#include "render/mime/directory_lookup.h"
#include "render/mime/header_values.h"
#include "render/mime/mime_header_block.h"
#include "render/mime/native_mime_items.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/session/properties.h"
#include "zvp/item.h"

namespace {

constexpr WORD kValueSize = 4096;
constexpr size_t kEnvelopeMax = MIME_ENVELOPE_ADDRESS_SIZE - 1;

void Append(mime_conversion *c, const std::string &line) {
    if (!line.empty()) c->session->CopyToCachedStuff(static_cast<DWORD>(line.size()), "JournalHeader", line.data(), 0);
}

void SetEnvelope(char *envelope, const std::string &address) {
    std::snprintf(envelope, MIME_ENVELOPE_ADDRESS_SIZE, "%.*s", static_cast<int>(kEnvelopeMax), address.c_str());
}

// The Sender line; the envelope sender is the address it names.
std::string SenderLine(mime_conversion *c, NOTEHANDLE note, char *envelope) {
    const std::string text = ItemText(note, "From");
    if (text.empty()) {
        SetEnvelope(envelope, "unknown");
        return std::string("Sender: <unidentified>") + c->line_end;
    }
    // A name the directory does not give is translated: LMBCS bytes have no place in the line.
    bool found = false;
    const std::string name =
        QualifiesForLookup(c, text) ? LookedUp(c, text, "Sender", c->header_cache_mode, &found) : Abbreviated(text);
    const std::string address = found ? name : Utf8Text(c, name);
    SetEnvelope(envelope, address);
    return "Sender: " + address + c->line_end;
}

// The recipient lines of one kind: the first of the two items that yields entries.
std::string RecipientLines(mime_conversion *c, NOTEHANDLE note, const char *item, const char *inet,
                           const char *header) {
    for (const char *source : {item, inet}) {
        if (!NSFItemIsPresent(note, source, static_cast<WORD>(std::strlen(source)))) continue;
        std::string out(kValueSize, '\0');
        const WORD n = LookupItemForMultipleUsersInField(
            c->session, nullptr, "$Users", note, source, "InternetAddress", out.data(), kValueSize - 1,
            static_cast<WORD>(c->resolve_inet), c->journal_header_groups, 0, 0, c->header_cache_mode, header,
            nullptr, nullptr);
        if (n == 0) continue;
        out.resize(n);
        // The look-up ends its lines in CR LF; a file's lines end in LF.
        if (std::strcmp(c->line_end, "\n") == 0)
            for (size_t at; (at = out.find("\r\n")) != std::string::npos;) out.erase(at, 1);
        if (out.back() != '\n') out += c->line_end;
        return out;
    }
    return "";
}

}  // namespace

void CacheJournalHeader(mime_conversion *c, char *envelopeAddress) {
    NOTEHANDLE note = c->item->Handle;
    const char *le = c->line_end;
    Append(c, SenderLine(c, note, envelopeAddress));

    char prepend[kValueSize] = "";
    c->options.Extract("PrependSubject=", prepend);
    ReplaceLineBreaks(prepend, std::strlen(prepend));
    const std::string subject = ItemText(note, "Subject");
    Append(c, std::string("Subject: ") + prepend + (subject.empty() ? "" : SubjectValue(c, subject)) + le);

    // The mail's own id when it has one, so that the journal names the id the mail
    // carries; else a new one.
    std::string id = ItemUtf8(note, "$MessageID");
    if (id.empty()) {
        char generated[MIME_MESSAGE_ID_SIZE];
        FormatMimeMessageId(c->session, note, 0, generated, sizeof generated);
        id = generated;
    }
    Append(c, "Message-ID: " + id + le);

    const bool named = c->header_cache_mode == 2;
    Append(c, RecipientLines(c, note, "SendTo", "INetSendTo", named ? "To" : "Recipient"));
    Append(c, RecipientLines(c, note, "CopyTo", "INetCopyTo", named ? "Cc" : "Recipient"));
    Append(c, RecipientLines(c, note, "BlindCopyTo", "INetBlindCopyTo", named ? "Bcc" : "Recipient"));
    std::string received;
    if (ReceivedFor(note, received) && !received.empty()) Append(c, std::string(named ? "Bcc" : "Recipient") + ": " + received + le);
}
