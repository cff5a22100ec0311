// The header block of the file and caller-buffer targets: the mailbox "From " line and
// the mail's header lines taken from its items, each from its property, its items in
// order of preference, or its fallback. Values from the note never start lines of their
// own (line breaks become blanks); subjects and the display names of address lines that
// are not plain ASCII go out as encoded words, so the block is ASCII throughout; long
// lines are folded at blanks, and every line is bounded by the writer. A word too long
// for any fold to bring its line within 998 octets (in a subject, a priority, a trace
// line or a display name) goes out as encoded words as well, which fold one a line.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "render/mime/address_text.h"
#include "toolkit/session/charsets.h"
#include "toolkit/session/date_format.h"
#include "render/mime/directory_lookup.h"
#include "render/mime/header_encoding.h"
#include "render/mime/header_values.h"
#include "render/mime/item_text.h"
#include "render/mime/mime_conversion.h"
#include "render/mime/mime_header_block.h"
#include "render/mime/mime_journal_header.h"
#include "render/mime/mime_text.h"
#include "render/mime/native_mime_items.h"
#include "render/mime/note_item_headers.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/encode/base64.h"
#include "toolkit/session/properties.h"
#include "zvp/addin.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"
#include "zvp/time.h"

namespace {

constexpr WORD kValueSize = 4096;
constexpr WORD kReceivedMax = 4086;
constexpr size_t kEnvelopeMax = 127;
constexpr size_t kFoldAt = 78;
constexpr char kDomainNotLookedUp[] = "xxx";
constexpr char kNotRetrieved[] = "<Not successfully retrieved>";

}  // namespace

// An item's text, values joined by `separator`, line breaks made blanks. The text is
// LMBCS: the blanks replace characters, not bytes, since a multi-byte character may hold
// the bytes of CR and LF.
// The buffers are left unfilled: the calls write what they return, and a header block
// reads a dozen items. Texts of the usual size are read on the stack.
std::string ItemText(NOTEHANDLE note, const char *name, char separator, WORD max) {
    if (max == 0) return {};
    char local[kValueSize];
    std::unique_ptr<char[]> heap;
    char *buffer = max <= sizeof local ? local : (heap.reset(new char[max]), heap.get());
    const WORD n = NSFItemConvertToText(note, name, buffer, max, separator);
    std::string text(buffer, std::min<size_t>(n, max));
    ReplaceLmbcsLineBreaks(text.data(), text.size());
    return text;
}

std::string ItemUtf8(NOTEHANDLE note, const char *name, char separator, WORD max) {
    return ConvertFromLMBCSText(ItemText(note, name, separator, max), 171);
}

bool QualifiesForLookup(const mime_conversion *c, const std::string &name) {
    if (c->resolve_inet >= 1 && name.find('=') != std::string::npos) return true;
    if (c->resolve_inet < 2 || name.find('=') != std::string::npos) return false;
    const size_t at = name.find('@');
    return at != std::string::npos && name.find('.', at) != std::string::npos;
}

// Looks a name up for a header; the address after "<header>: " (UTF-8), or the name on
// failure (as given).
std::string LookedUp(mime_conversion *c, const std::string &name, const char *header, int journalMode, bool *found) {
    char out[256] = "";
    const STATUS status = LookupItemForUser(c->session, nullptr, "$Users", name.c_str(), "InternetAddress", out,
                                            sizeof out, 0, 0, 0, journalMode, header, nullptr, nullptr, nullptr, nullptr);
    if (found) *found = status == LOOKUP_DONE || status == LOOKUP_GROUP_EXPANDED;
    if (status != LOOKUP_DONE && status != LOOKUP_GROUP_EXPANDED) return name;
    std::string value(out);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    const std::string prefix = std::string(header) + ": ";
    if (value.compare(0, prefix.size(), prefix) == 0) value.erase(0, prefix.size());
    ReplaceLineBreaks(value.data(), value.size());
    return value;
}

std::string Abbreviated(std::string text) {
    char out[256] = "";
    if (text.size() < 256 && AbbreviateName(text.data(), out, sizeof out)) return out;
    return text;
}

// A UTF-8 text cut to at most `max` bytes, never inside a character.
std::string Utf8Prefix(const std::string &text, size_t start, size_t length, size_t max) {
    if (length > max) {
        length = max;
        while (length && (static_cast<unsigned char>(text[start + length]) & 0xC0) == 0x80) --length;
    }
    return text.substr(start, length);
}

std::vector<std::string> ItemTexts(NOTEHANDLE note, const char *name) {
    // Line breaks inside values are blanks, so in the UTF-8 form "\n" only parts the items.
    constexpr WORD kAllSize = kValueSize * 8;
    // One buffer per thread serves every call: the texts are copied out before it returns.
    thread_local const std::unique_ptr<char[]> buffer(new char[kAllSize]);
    buffer[0] = '\0';
    std::vector<std::string> texts;
    // A missing item gives no text at all; an empty one gives one empty text.
    bool found = false;
    if (GenerateBufferFromFieldValueFound(note, name, "", ";", "\n", "", buffer.get(), kAllSize, &found) != NOERROR ||
        !found)
        return texts;
    const std::string all =
        ConvertFromLMBCSText(std::string_view(buffer.get(), strnlen(buffer.get(), kAllSize)), 171);
    for (size_t start = 0;;) {
        const size_t stop = all.find('\n', start);
        texts.push_back(Utf8Prefix(all, start, (stop == std::string::npos ? all.size() : stop) - start, kReceivedMax));
        if (stop == std::string::npos) break;
        start = stop + 1;
    }
    return texts;
}

bool ReceivedFor(NOTEHANDLE note, std::string &value) {
    value.clear();
    for (const std::string &text : ItemTexts(note, "Received")) {
        const size_t at = FindNoCase(text, "for ");
        if (at == std::string::npos) continue;
        if (at > 0 && std::isalnum(static_cast<unsigned char>(text[at - 1]))) return true;
        size_t i = at + 4;
        while (i < text.size() && !std::isalnum(static_cast<unsigned char>(text[i])) && text[i] != '"' &&
               text[i] != '<')
            ++i;
        if (i >= text.size()) return true;
        const char stop = text[i] == '<' ? '>' : ';';
        const size_t begin = (text[i] == '<' || text[i] == '"') ? i + 1 : i;
        const size_t end = text.find(stop, begin);
        value = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        return true;
    }
    return false;
}

std::string Utf8Text(mime_conversion *, const std::string &text) { return ConvertFromLMBCSText(text, 171); }

// The subject value: the text as read when it is plain ASCII, else encoded words of its
// UTF-8 form; also a text that a reader would take for encoded words is encoded.
std::string SubjectValue(mime_conversion *c, const std::string &text) {
    return UnstructuredValue(Utf8Text(c, text));
}

namespace {

struct header_step {
    mime_conversion *c = nullptr;
    NOTEHANDLE note = NULLHANDLE;
    // The local date of the block, read when a line first needs it (few blocks do: the
    // zone conversion is not made for every mail).
    const std::tm &Now() {
        if (!now_read) {
            const std::time_t t = std::time(nullptr);
            localtime_r(&t, &now);
            now_read = true;
        }
        return now;
    }
    std::tm now{};
    bool now_read = false;
    char envelope_address[MIME_ENVELOPE_ADDRESS_SIZE] = "";
    std::string from_line;          // kept for the Sender comparison of a journal report
    bool recipients_written = false;
    std::string pending;            // a file target's lines not yet written (see Line)
    // The sender's items as the block read them: the "From " line, From and Sender read
    // the same items, and the block only reads the note, so each is asked of it once.
    struct ItemRead {
        explicit ItemRead(const char *itemName) : name(itemName) {}
        const char *name;
        int present = -1;  // -1 not asked yet
        bool text_read = false;
        std::string text;  // ItemText's
    };
    ItemRead sender_items[2] = {ItemRead("From"), ItemRead("INetFrom")};
    ItemRead &SenderItem(const char *name) { return sender_items[std::strcmp(name, "From") == 0 ? 0 : 1]; }
};

// Writes the lines a file target has gathered.
void WritePending(header_step &s) {
    if (s.pending.empty()) return;
    MimeWrite(s.c, s.pending);
    s.pending.clear();
}

bool Present(NOTEHANDLE note, const char *name) {
    return NSFItemIsPresent(note, name, static_cast<WORD>(std::strlen(name)));
}

// Present and ItemText of the note's sender items ("From", "INetFrom"), each read once a
// block.
bool SenderPresent(header_step &s, const char *name) {
    header_step::ItemRead &item = s.SenderItem(name);
    if (item.present < 0) item.present = Present(s.note, item.name) ? 1 : 0;
    return item.present != 0;
}
const std::string &SenderText(header_step &s, const char *name) {
    header_step::ItemRead &item = s.SenderItem(name);
    if (!item.text_read) {
        item.text = ItemText(s.note, item.name);
        item.text_read = true;
    }
    return item.text;
}

// A property of the first property string: false when absent, else its value.
bool Property(const header_step &s, const char *key, std::string &value) {
    char buffer[kValueSize];  // a value found is written whole with its NUL; a header reads a dozen
    if (!s.c->options.Extract(key, buffer)) return false;
    value = buffer;
    ReplaceLineBreaks(value.data(), value.size());
    return true;
}

// Writes one header line (empty lines are skipped) with the target's line end. A file
// target gathers the lines and writes them together (WritePending), as each write to a
// file is a call into the C library; a buffer target keeps its two writes a line, so its
// handler is raised where it always was.
void Line(header_step &s, const std::string &line, bool list = false) {
    if (line.empty()) return;
    if (MimeFileTarget(s.c)) {
        const std::string_view end(s.c->line_end);
        // A short single-line header needs no folding and is taken as it is.
        if (line.size() <= kFoldAt && line.find(end) == std::string::npos) s.pending += line;
        else s.pending += FoldHeaderLine(line, end, list);
        s.pending += end;
        return;
    }
    const std::string folded = FoldHeaderLine(line, s.c->line_end, list);
    MimeWrite(s.c, folded);
    MimeWrite(s.c, s.c->line_end);
}

std::string Stripped(std::string text) {
    if (text.empty() || text.size() > 255) return text;
    StripToAddress(text.data(), 0);
    text.resize(std::strlen(text.c_str()));
    return text;
}

bool StartsNoCase(const std::string &text, const char *prefix) {
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

std::string Generated(header_step &s) {
    const std::tm &now = s.Now();
    char text[320];
    std::snprintf(text, sizeof text, "<Generated by %s, %.2d/%.2d/%.4d (mm/dd/yyyy)>", version_string_long,
                  now.tm_mon + 1, now.tm_mday, now.tm_year + 1900);
    return text;
}

// The internet domain of the session, "xxx" when none can be found.
const char *InternetDomain(mime_conversion *c) {
    char *domain = c->session->priv->internet_domain;
    PrepareInternetDomain(c->session);
    if (!domain[0]) std::snprintf(domain, ZV_INTERNET_DOMAIN_SIZE, "%s", kDomainNotLookedUp);
    return domain;
}

// A time in the mail form; false when it cannot be converted.
bool SmtpDate(const TIMEDATE &time, std::string &out) {
    char text[kDateTextSize] = "";
    if (!ConvertTIMEDATEToSMTPDate(&time, text) || !text[0]) return false;
    out = text;
    return true;
}

// The note's modification time (else the current time) in the mail form.
bool NoteDate(NOTEHANDLE note, std::string &out) {
    TIMEDATE modified{};
    NSFNoteGetInfo(note, _NOTE_MODIFIED, &modified);
    if ((modified.Innards[0] || modified.Innards[1]) && SmtpDate(modified, out)) return true;
    TIMEDATE now{};
    OSCurrentTIMEDATE(&now);
    return SmtpDate(now, out);
}

// The date of a dated item: its time, else the note's, in the mail form; else its text.
std::string ItemDate(NOTEHANDLE note, const char *name) {
    std::string out;
    TIMEDATE time{};
    if (NSFItemGetTime(note, name, &time) ? SmtpDate(time, out) : NoteDate(note, out)) return out;
    return ItemUtf8(note, name);
}

// A time as the date of a mailbox "From " line, "Mon Dec 14 09:05:03 2026" in UTC.
bool MboxDate(const TIMEDATE &time, std::string &out) {
    char text[kDateTextSize];
    if (!ConvertTIMEDATEToMboxDate(&time, text)) return false;
    out = text;
    return true;
}

// The envelope sender of a name of the platform's character set: the directory's address
// when the name qualifies and is found, else the name abbreviated; reduced to its address
// in UTF-8, where no byte of another character reads as "<" or ">".
std::string EnvelopeSender(header_step &s, const std::string &name) {
    bool found = false;
    const std::string text =
        QualifiesForLookup(s.c, name) ? LookedUp(s.c, name, "Sender", 0, &found) : Abbreviated(name);
    return Stripped(found ? text : Utf8Text(s.c, text));
}

void MboxLine(header_step &s) {
    std::string address = s.envelope_address;
    if (address.empty() && SenderPresent(s, "From")) {
        address = SenderText(s, "From");
        if (!address.empty()) {
            address = EnvelopeSender(s, address);
        } else if (SenderPresent(s, "INetFrom")) {
            // Reduced in UTF-8; an address left in ASCII reads the same in LMBCS.
            address = Stripped(Utf8Text(s.c, SenderText(s, "INetFrom")));
            const bool ascii = std::all_of(address.begin(), address.end(),
                                           [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
            if (!address.empty() && ascii) address = EnvelopeSender(s, address);
        }
        if (address.size() > kEnvelopeMax) address.resize(kEnvelopeMax);
        if (address.empty()) address = "unknown";
    }
    // An envelope address holds no blanks (the mbox line is split at them) and only ASCII
    // (readers take the line for ASCII).
    for (char &ch : address)
        if (ch == ' ' || ch == '\t' || static_cast<unsigned char>(ch) >= 0x7F || static_cast<unsigned char>(ch) < 0x20)
            ch = '_';
    const std::string placeholder = std::string("@") + kDomainNotLookedUp;
    if (address.empty()) address = "unknown" + placeholder;
    if (address.find('@') == std::string::npos) {
        const std::string domain = std::string("@") + InternetDomain(s.c);
        if (address.size() + domain.size() <= kEnvelopeMax) address += domain;
        else if (address.size() + placeholder.size() <= kEnvelopeMax) address += placeholder;
        else address.replace(kEnvelopeMax - placeholder.size(), std::string::npos, placeholder);
    }
    // The delivery time, else the note's modification time, else now, in the date form
    // of mailbox "From " lines: readers split mailboxes only at lines of that form.
    std::string date;
    TIMEDATE when{};
    TIMEDATE modified{};
    NSFNoteGetInfo(s.note, _NOTE_MODIFIED, &modified);
    // The current time is read only when the note gives none.
    const auto now = [](std::string &out) {
        TIMEDATE time{};
        OSCurrentTIMEDATE(&time);
        return MboxDate(time, out);
    };
    if (!((NSFItemGetTime(s.note, "DeliveredDate", &when) && MboxDate(when, date)) ||
          ((modified.Innards[0] || modified.Innards[1]) && MboxDate(modified, date)) || now(date)))
        date = "UNKNOWN-DATE";
    Line(s, "From " + address + " " + date);
}

// "Header: value" of an address line whose value is UTF-8: display names that are not
// plain ASCII become encoded words.
std::string AddressLine(const char *header, const std::string &utf8) {
    return std::string(header) + ": " + AddressListValue(utf8);
}

// A line that may already begin with its header name (a look-up's or an item's text),
// with its value's display names encoded.
std::string AddressLineOf(const char *header, const std::string &utf8) {
    const size_t name = std::strlen(header);
    if (strncasecmp(utf8.c_str(), header, name) == 0 && utf8.size() > name && utf8[name] == ':') {
        const size_t value = utf8.find_first_not_of(' ', name + 1);
        return AddressLine(header, value == std::string::npos ? std::string() : utf8.substr(value));
    }
    return AddressLine(header, utf8);
}

// The UTF-8 form of a name that may have been looked up: a look-up gives UTF-8, an item
// the platform's character set.
std::string NameText(header_step &s, const std::string &name, const char *header) {
    bool found = false;
    const std::string value = QualifiesForLookup(s.c, name) ? LookedUp(s.c, name, header, 0, &found) : name;
    return found ? value : Utf8Text(s.c, value);
}

std::string FromLine(header_step &s) {
    std::string value;
    if (Property(s, "ExpFrom=", value)) return value.empty() ? "" : "From: " + value;
    for (const char *name : {"$INETPrincipal", "Principal", "INetFrom"}) {
        value = std::strcmp(name, "INetFrom") == 0 ? SenderText(s, name) : ItemText(s.note, name);
        if (value.empty()) continue;
        if (std::strcmp(name, "Principal") == 0 && StartsNoCase(value, "cn=")) value = Abbreviated(value);
        return AddressLine("From", Utf8Text(s.c, value));
    }
    if (!SenderPresent(s, "From")) return "From: " + Generated(s);
    value = SenderText(s, "From");
    if (s.c->resolve_inet == 0 && StartsNoCase(value, "cn=")) value = Abbreviated(value);
    value = NameText(s, value, "From");
    if (value.compare(0, 5, "From:") == 0) return AddressLineOf("From", value);
    return value.empty() ? "From: " + std::string(kNotRetrieved) : AddressLine("From", value);
}

std::string SenderLine(header_step &s) {
    std::string value = SenderText(s, "INetFrom");
    if (!value.empty()) return AddressLine("Sender", Utf8Text(s.c, value));
    if (!SenderPresent(s, "From")) return "";
    value = Stripped(NameText(s, SenderText(s, "From"), "Sender"));
    if (value.compare(0, 7, "Sender:") == 0) return AddressLineOf("Sender", value);
    return value.empty() ? "Sender: " + std::string(kNotRetrieved) : AddressLine("Sender", value);
}

ssize_t AppendToText(void *cookie, const char *data, size_t size);

// An unbuffered FILE whose writes go straight onto the end of a string (no stream buffer
// is set up, cleared and copied out for the few entries of a line). The thread keeps one
// from line to line; between lines it names no string.
struct TextStream {
    std::string *target = nullptr;
    FILE *stream = nullptr;
    TextStream() = default;
    TextStream(const TextStream &) = delete;
    TextStream &operator=(const TextStream &) = delete;
    ~TextStream() {
        if (stream) std::fclose(stream);
    }
    // The stream onto `out`; NULL when no stream could be had.
    FILE *Onto(std::string *out) {
        if (!stream) {
            stream = fopencookie(this, "w", cookie_io_functions_t{nullptr, AppendToText, nullptr, nullptr});
            if (!stream) return nullptr;
            std::setvbuf(stream, nullptr, _IONBF, 0);
        }
        target = out;
        return stream;
    }
    // Lets go of the string; the stream's error mark goes with it.
    void Release() {
        std::clearerr(stream);
        target = nullptr;
    }
};
thread_local TextStream tRecipientStream;

// A write of the stream, appended to its string; a string that cannot grow fails the
// write, and so does a stream that names none.
ssize_t AppendToText(void *cookie, const char *data, size_t size) {
    std::string *target = static_cast<TextStream *>(cookie)->target;
    if (!target) return 0;
    try {
        target->append(data, size);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return static_cast<ssize_t>(size);
}

// The look-up of a recipient item as the file target makes it: given a FILE, the look-up
// empties its buffer into it after each entry, so every entry reaches the line however
// long it grows. The FILE writes onto the line's string (the thread's kept stream, or one
// of its own while that one is in use): the line is then encoded and folded as every other
// line is, not written as the look-up's UTF-8.
std::string GatheredRecipients(header_step &s, const char *source, const char *header, int *started) {
    std::string out;
    TextStream own;
    TextStream &stream = tRecipientStream.target ? own : tRecipientStream;
    FILE *memory = stream.Onto(&out);
    if (!memory) return "";
    char buffer[kValueSize];
    const WORD n = LookupItemForMultipleUsersInField(s.c->session, nullptr, "$Users", s.note, source,
                                                     "InternetAddress", buffer, kValueSize - 1,
                                                     static_cast<WORD>(s.c->resolve_inet), s.c->journal_groups, 0, 0,
                                                     0, header, memory, started);
    stream.Release();
    return out.append(buffer, std::min<size_t>(n, kValueSize));
}

// The look-up of a recipient item into the caller buffer's line of at most 4,095 bytes,
// where the look-up stops at the first entry that does not fit. A line that comes close
// to the bound is compared with the whole list, and a cut is logged.
std::string BoundedRecipients(header_step &s, const char *source, const char *header, int *started) {
    // The look-up's text on the stack. Only the length it returns is read back, and it
    // writes every byte of that length, so the buffer is not cleared first.
    char buffer[kValueSize];
    const WORD n = LookupItemForMultipleUsersInField(s.c->session, nullptr, "$Users", s.note, source,
                                                     "InternetAddress", buffer, kValueSize - 1,
                                                     static_cast<WORD>(s.c->resolve_inet), s.c->journal_groups, 0, 0,
                                                     0, header, nullptr, started);
    std::string out(buffer, std::min<size_t>(n, kValueSize));
    // An entry is left out only when it would not fit with kEntrySpare bytes to spare.
    constexpr size_t kEntrySpare = 15 + 256;
    if (out.size() + kEntrySpare >= kValueSize - 1) {
        int flag = 0;
        std::string all = GatheredRecipients(s, source, header, &flag);
        while (!all.empty() && (all.back() == '\n' || all.back() == '\r')) all.pop_back();
        if (all.size() > out.size())
            AddInLogMessageText("%s line cut to %u bytes: recipients left out", 0, header,
                                static_cast<unsigned>(out.size()));
    }
    return out;
}

// One recipient line from its property or its items; empty when none gave entries.
std::string RecipientLine(header_step &s, const char *header, const char *property, const char *item,
                          const char *enter, const char *inet) {
    std::string value;
    if (Property(s, property, value)) {
        if (value.empty()) return "";
        s.recipients_written = true;
        return std::string(header) + ": " + value;
    }
    int started = 0;
    const char *sources[] = {item, s.c->include_draft_msgs ? enter : nullptr, inet};
    for (const char *source : sources) {
        if (!source || started || !Present(s.note, source)) continue;
        std::string out = MimeFileTarget(s.c) ? GatheredRecipients(s, source, header, &started)
                                              : BoundedRecipients(s, source, header, &started);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        ReplaceLineBreaks(out.data(), out.size());
        if (out.empty()) continue;
        if (FindNoCase(out, "undisclosed-recipients") == std::string::npos) s.recipients_written = true;
        return AddressLineOf(header, out);
    }
    return "";
}

void BccFallback(header_step &s) {
    std::string value;
    if (Property(s, "DefaultBCC=", value)) {
        if (!value.empty()) Line(s, "Bcc: " + value, true);
        return;
    }
    if (ReceivedFor(s.note, value)) {
        if (!value.empty()) Line(s, AddressLine("Bcc", value));
        return;
    }
    // Without a delivery time the mail was never delivered: the calendar owner's copy.
    TIMEDATE delivered{};
    if (NSFItemGetTime(s.note, "DeliveredDate", &delivered)) return;
    NOTEHANDLE profile = NULLHANDLE;
    if (!s.c->item->db_handle ||
        NSFProfileOpen(s.c->item->db_handle, "CalendarProfile", 15, nullptr, 0, FALSE, &profile) != NOERROR)
        return;
    value = ItemText(profile, "Owner", ';', kReceivedMax);
    NSFNoteClose(profile);
    Line(s, AddressLineOf("Bcc", NameText(s, value, "Bcc")));
}

// Received-style lines: the first item's text on the header line, every further item on
// a continuation of eight blanks (a new line once the line would pass kReceivedMax); an
// empty item ends the reading. Values are joined by ";".
void ReceivedLines(header_step &s, const char *item, const char *header) {
    std::string line;
    bool first = true;
    for (const std::string &text : ItemTexts(s.note, item)) {
        if (text.empty()) break;
        if (first) {
            line = std::string(header) + ": " + text;
        } else if (line.size() + text.size() > kReceivedMax) {
            Line(s, line);
            line = "        " + text;
        } else {
            line += std::string(s.c->line_end) + "        " + text;
        }
        first = false;
    }
    Line(s, line);
}

// "name: value" of an unstructured field: a value whose words a fold cannot bring within
// the line bound goes out as encoded words (and with outsideAscii, so does a value that is
// not printable ASCII).
std::string FieldLine(const char *name, const std::string &value, bool outsideAscii = false) {
    return std::string(name) + ": " + FieldValue(name, value, outsideAscii);
}

std::string SubjectLine(header_step &s) {
    std::string value;
    if (Property(s, "ExpSubject=", value)) return value.empty() ? "" : FieldLine("Subject", value);
    for (const char *name : {"Subject", "Title"}) {
        if (!Present(s.note, name)) continue;
        value = ItemText(s.note, name);
        if (value.empty()) return "Subject: " + std::string(kNotRetrieved);
        return FieldLine("Subject", Utf8Text(s.c, value), true);
    }
    char text[160];
    std::snprintf(text, sizeof text, "Subject: Export of %s from %s",
                  s.c->item->item_name ? s.c->item->item_name : "", s.c->unid_text);
    return text;
}

std::string DateLine(header_step &s) {
    std::string value;
    if (Property(s, "ExpDate=", value)) return "Date: " + (value.empty() ? std::string(kNotRetrieved) : value);
    if (Present(s.note, "PostedDate")) value = ItemDate(s.note, "PostedDate");
    else if (Present(s.note, "OriginalModTime")) value = ItemDate(s.note, "OriginalModTime");
    else if (!NoteDate(s.note, value)) {
        char text[40];
        const std::tm &now = s.Now();
        std::snprintf(text, sizeof text, "%02d/%02d/%04d (mm/dd/yyyy)", now.tm_mon + 1, now.tm_mday,
                      now.tm_year + 1900);
        value = text;
    }
    return "Date: " + (value.empty() ? std::string(kNotRetrieved) : value);
}

// "X-MSMail-Priority" and "X-Priority": the item, else Importance "1", else `fallback`.
// `important`: the Importance item reads "1".
std::string PriorityLine(header_step &s, const char *header, const char *item, const char *high,
                         const char *fallback, bool important) {
    if (Present(s.note, item)) {
        const std::string value = ItemUtf8(s.note, item);
        return value.empty() ? "" : FieldLine(header, value);
    }
    if (important) return std::string(header) + ": " + high;
    return fallback ? std::string(header) + ": " + fallback : "";
}

// The X-MIMETrack lines of the trace items (one "X-MIMETrack: " line each, parted by
// lineEnd), each value as an unstructured field's.
std::string TraceLines(const std::string &text, const char *lineEnd) {
    static const std::string kPrefix = "X-MIMETrack: ";
    const std::string_view end(lineEnd);
    std::string out;
    for (size_t start = 0; start <= text.size();) {
        size_t stop = text.find(end, start);
        if (stop == std::string::npos) stop = text.size();
        const std::string line = text.substr(start, stop - start);
        out += line.compare(0, kPrefix.size(), kPrefix) == 0 ? FieldLine("X-MIMETrack", line.substr(kPrefix.size()))
                                                             : line;
        if (stop == text.size()) break;
        out += end;
        start = stop + end.size();
    }
    return out;
}

// A line whose property value is the whole line, else `otherwise`.
std::string WholeLine(header_step &s, const char *key, const std::string &otherwise) {
    std::string value;
    return Property(s, key, value) ? value : otherwise;
}

void HeaderLines(header_step &s) {
    mime_conversion *c = s.c;
    s.from_line = FromLine(s);
    Line(s, s.from_line);
    const std::string sender = SenderLine(s);
    // A journal report names its sender once when Sender repeats From.
    const bool repeatsFrom = c->envelope_mode && sender.size() > 8 && s.from_line.size() > 6 &&
                             strcasecmp(sender.c_str() + 8, s.from_line.c_str() + 6) == 0;
    if (!repeatsFrom) Line(s, sender);

    std::string to = RecipientLine(s, "To", "ExpTo=", "SendTo", "EnterSendTo", "INetSendTo");
    std::string value;
    if (to.empty() && !Property(s, "ExpTo=", value)) {
        static const char *const kNames[] = {"undisclosed-recipients", "Calendar", "To Do", "Journal"};
        to = std::string("To: \"") + kNames[c->form_kind <= MIME_FORM_JOURNAL ? c->form_kind : 0] + "\" " +
             Generated(s);
    }
    Line(s, to, true);
    Line(s, RecipientLine(s, "Cc", "ExpCopyTo=", "CopyTo", "EnterCopyTo", "INetCopyTo"), true);
    std::string bcc;
    if (!c->header_cache_mode) {
        bcc = RecipientLine(s, "Bcc", "ExpBlindCopyTo=", "BlindCopyTo", "EnterBlindCopyTo", "INetBlindCopyTo");
        if (bcc.empty() && !Property(s, "ExpBlindCopyTo=", value)) {
            value = ItemText(s.note, "BlindCopyTo");
            if (!value.empty()) bcc = AddressLine("Bcc", Utf8Text(s.c, value));
        }
    }
    Line(s, bcc, true);
    if (!s.recipients_written && !c->header_cache_mode) BccFallback(s);

    if (Property(s, "ExpReceived=", value)) {
        if (!value.empty()) Line(s, "Received: " + value);
    } else {
        ReceivedLines(s, "Received", "Received");
    }
    ReceivedLines(s, "Received_SPF", "Received-SPF");

    if (!Property(s, "ExpMimeVer=", value)) {
        value = "MIME-Version: 1.0";
        if (Present(s.note, "MIME_Version")) {
            const std::string text = ItemUtf8(s.note, "MIME_Version");
            value = "MIME-Version: " + (text.empty() ? std::string(kNotRetrieved) : text);
        }
    }
    Line(s, value);
    WritePending(s);
    WriteEnvelopeContentType(c);
    Line(s, SubjectLine(s));
    if (Present(s.note, "$MessageID")) {
        value = ItemUtf8(s.note, "$MessageID");
        Line(s, "Message-ID: " + (value.empty() ? std::string(kNotRetrieved) : value));
    }
    Line(s, DateLine(s));
    Line(s, std::string("X-Notes-Item: ") + c->unid_text + ";" + c->line_end + " name=UNID");
    if (c->envelope_mode) Line(s, std::string("X-MS-Journal-Report: ") + c->line_end + "Keywords: ");
    if (MimeFileTarget(c) && c->options.BOOL("AllFields=", c->session->scratch2, 0)) {
        WritePending(s);
        DumpFieldsToMIME(s.note, c->out_file);
    }

    if (Property(s, "ExpDeliveredDate=", value)) {
        if (!value.empty()) Line(s, "Delivery-date: " + value);
    } else if (Present(s.note, "DeliveredDate")) {
        value = ItemDate(s.note, "DeliveredDate");
        if (!value.empty()) Line(s, "Delivery-date: " + value);
    }
    const bool important = ItemText(s.note, "Importance") == "1";
    if (Property(s, "ExpImportance=", value)) {
        if (!value.empty()) Line(s, FieldLine("X-MSMail-Priority", value));
    } else {
        Line(s, PriorityLine(s, "X-MSMail-Priority", "X_MSMail_Priority", "High", nullptr, important));
    }
    Line(s, PriorityLine(s, "X-Priority", "X_Priority", "1", "3", important));
    if (important) Line(s, "Importance: High");

    if (!Property(s, "MimeTrack=", value)) {
        if (Present(s.note, "$MIMETrack")) {
            char track[kValueSize] = {};
            GenerateBufferFromFieldValue(s.note, "$MIMETrack", "X-MIMETrack: ", c->line_end, c->line_end,
                                         kNotRetrieved, track, kValueSize);
            value = TraceLines(Utf8Text(c, std::string(track, strnlen(track, kValueSize))), c->line_end);
        } else {
            value = std::string("X-MIMETrack: Produced By Tavix Software's ") + c->session->product_name;
        }
    }
    Line(s, value);
    const std::string delayedImages = ItemText(s.note, "$DelayedImagesOK");
    Line(s, WholeLine(s, "ExpUnsent=",
                      delayedImages.size() == 2 && StartsNoCase(delayedImages, "ok") ? "X-Unsent: 1" : ""));
    Line(s, WholeLine(s, "ExpMimeOLE=",
                      std::string("X-MimeOLE: Produced By ") + c->session->product_name + " - " + version_string_brief));
    if (Present(s.note, "Precedence")) {
        value = ItemUtf8(s.note, "Precedence", ' ');
        Line(s, value.empty() ? "Precedence: " + std::string(kNotRetrieved) : FieldLine("Precedence", value));
    }
}

}  // namespace

STATUS WriteMimeHeaderBlock(mime_conversion *c) {
    if (c->json_mode || !c->session || !c->session->priv) return NOERROR;
    header_step s;
    s.c = c;
    s.note = c->item->Handle;
    InternetDomain(c);
    if (c->header_cache_mode) CacheJournalHeader(c, s.envelope_address);
    s.pending.reserve(2048);
    MboxLine(s);
    HeaderLines(s);
    WritePending(s);
    return NOERROR;
}
