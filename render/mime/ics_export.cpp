// The iCalendar text of one calendar note: the VCALENDAR head, the zone's VTIMEZONE block,
// the component with its properties, and the closing lines.
//
// The text goes to one of three places, chosen once per call: a caller's buffer, a FILE
// (collected in a file of its own, the renderer's and the attachments' lines with it), or
// the session's text buffer for the caller to take. Wherever it goes it ends as content
// lines: CR LF after each, folded so that no line holds more than 75 octets.
//
// Item texts are the platform's LMBCS and the calendar is UTF-8: every text taken from the
// note is translated. Values of the TEXT type (title, location, categories, identifier)
// are escaped as iCalendar requires (backslash, ";", "," and line breaks), and texts put
// inside parameters lose control characters and double quotes, so that no item can end a
// line early or add properties of its own. Times with a zone are written in that zone's
// local time, as the VTIMEZONE block the component refers to describes it. The two
// descriptions come from the HTML renderer's iCalendar mode, rendered in UTF-8 too; the
// export ends their lines itself.
#include "render/mime/ics_export.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <string>
#include <string_view>

#include "toolkit/session/charsets.h"
#include "toolkit/session/date_format.h"
#include "render/mime/directory_lookup.h"
#include "toolkit/api/rtitem.h"
#include "render/html/render_entry.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/session/db_helpers.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/session.h"
#include "toolkit/session/utilities.h"
#include "zvp/addin.h"
#include "zvp/item.h"
#include "zvp/names.h"
#include "zvp/note.h"

namespace {

constexpr size_t kScratchSize = 65342;  // of the session's text buffer as the export uses it
constexpr WORD kUTF8 = 171;
constexpr const char *kTag = "icsexprt";
constexpr STATUS kFailed = 257;
constexpr STATUS kNoMemory = 263;
constexpr WORD kDescriptionPart = 1;  // the MIME part number a description render is given
constexpr size_t kFoldColumn = 74;      // attendee lines fold past this many characters
constexpr size_t kUidOneLine = 70;      // longer identifiers are folded ...
constexpr size_t kUidFirstLine = 68;    // ... after this many bytes

// ---- Where the text goes ----

std::string ContentLines(std::string_view text);

class IcsSink {
public:
    IcsSink(ZADLsiSession *session, char *buffer, DWORD size, FILE *file) : session_(session), file_(file) {
        if (buffer && !file) {
            out_ = buffer;
            capacity_ = size;
        } else if (file) {
            // Everything of the call, the renderer's and the attachments' lines too, is
            // collected in a file of its own and goes to the caller's as content lines.
            destination_ = file;
            file_ = std::tmpfile();
            if (!file_) file_ = destination_, destination_ = nullptr;
            out_ = session->text_buffer;
            capacity_ = kScratchSize;
        } else {
            // The renderer empties the session's buffer when it starts: the text waits in
            // a block of its own and moves there at the end.
            own_ = reinterpret_cast<char *>(TavixAllocatePtr(session, __LINE__, kTag, kScratchSize, 0));
            out_ = own_;
            capacity_ = own_ ? kScratchSize : 0;
        }
        Terminate();
    }
    ~IcsSink() {
        TavixDeallocatePtr(session_, own_);
        if (destination_) std::fclose(file_);
    }
    IcsSink(const IcsSink &) = delete;
    IcsSink &operator=(const IcsSink &) = delete;

    bool ready() const { return out_ != nullptr; }

    const char *eol() const { return eol_; }
    bool truncated() const { return truncated_; }
    FILE *file() const { return file_; }

    // Appends text. With a FILE a full buffer is written out first; otherwise text that
    // does not fit is cut and the sink remembers it.
    void Add(std::string_view text) {
        while (!text.empty()) {
            const size_t room = Room();
            if (text.size() <= room) {
                std::memcpy(out_ + used_, text.data(), text.size());
                used_ += text.size();
                break;
            }
            if (file_) {
                if (used_) {
                    Flush();
                    continue;
                }
                std::fwrite(text.data(), 1, text.size(), file_);
                break;
            }
            if (room) std::memcpy(out_ + used_, text.data(), room);
            used_ += room;
            truncated_ = true;
            break;
        }
        Terminate();
    }
    void Printf(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        char line[ZV_SCRATCH_SIZE];
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        if (n > 0) Add(std::string_view(line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1)));
    }
    // A property line: its parts and the line end.
    void Line(std::string_view first, std::string_view second = {}) {
        Add(first);
        Add(second);
        Add(eol_);
    }

    // Text pending in the session's buffer goes to the FILE.
    void Flush() {
        if (file_ && used_) std::fwrite(out_, 1, used_, file_);
        if (file_) used_ = 0;
        Terminate();
    }
    // The bytes a renderer may write at the current position (the NUL kept).
    size_t Room() const { return capacity_ ? capacity_ - 1 - used_ : 0; }
    char *Position() { return out_ + used_; }
    // Takes over bytes a renderer wrote at the position.
    void Advance(size_t n) {
        used_ += std::min(n, Room());
        Terminate();
    }
    // The end of the call: the FILE gets the rest, the session's buffer its length.
    void Finish() {
        if (file_) {
            Flush();
            if (destination_) {
                std::string raw;
                std::rewind(file_);
                char block[8192];
                for (size_t n; (n = std::fread(block, 1, sizeof block, file_)) > 0;) raw.append(block, n);
                const std::string lines = ContentLines(raw);
                std::fwrite(lines.data(), 1, lines.size(), destination_);
                std::fflush(destination_);
            }
            std::fflush(file_);
            return;
        }
        // The text in content lines, where it was written; what does not fit is cut.
        const std::string lines = ContentLines(std::string_view(out_, used_));
        char *const target = own_ ? session_->text_buffer : out_;
        const size_t room = own_ ? kScratchSize - 1 : (capacity_ ? capacity_ - 1 : 0);
        const size_t n = std::min(lines.size(), room);
        if (n < lines.size()) truncated_ = true;
        std::memcpy(target, lines.data(), n);
        target[n] = '\0';
        if (own_) session_->text_length = static_cast<WORD>(n);
    }

private:
    void Terminate() {
        if (capacity_) out_[used_] = '\0';
    }

    ZADLsiSession *session_;
    FILE *file_;
    char *out_ = nullptr;
    char *own_ = nullptr;  // the block of the text kept for the caller, or NULL
    size_t capacity_ = 0;
    size_t used_ = 0;
    FILE *destination_ = nullptr;  // the caller's FILE while file_ collects the text
    const char *eol_ = "\r\n";
    bool truncated_ = false;
};

// ---- Content lines ----

constexpr size_t kLineOctets = 75;  // a content line's octets before its line end

// The calendar text as its readers take it: every content line (a line and the folded
// lines that continue it, which begin with a blank or a tab) unfolded, then ended with
// CR LF and folded again so that no line holds more than 75 octets, never inside a UTF-8
// character. Empty lines are left out.
std::string ContentLines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 16);
    std::string line;
    auto emit = [&]() {
        if (line.empty()) return;
        size_t at = 0;
        bool first = true;
        while (at < line.size()) {
            const size_t room = first ? kLineOctets : kLineOctets - 1;
            size_t cut = std::min(line.size(), at + room);
            if (cut < line.size())
                while (cut > at + 1 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
            if (!first) out += ' ';
            out.append(line, at, cut - at);
            out += "\r\n";
            at = cut;
            first = false;
        }
        line.clear();
    };
    size_t at = 0;
    while (at < text.size()) {
        const size_t lf = text.find('\n', at);
        size_t end = lf == std::string_view::npos ? text.size() : lf;
        const size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
        if (end > at && text[end - 1] == '\r') --end;
        std::string_view piece = text.substr(at, end - at);
        if (!piece.empty() && (piece[0] == ' ' || piece[0] == '\t')) {
            line.append(piece.substr(1));  // a folded line continues the one before
        } else {
            emit();
            line.assign(piece);
        }
        at = next;
    }
    emit();
    return out;
}

// ---- Texts from the note ----

// LMBCS text as UTF-8.
std::string Utf8(const char *text) {
    const size_t length = std::strlen(text);
    if (!length) return {};
    std::string out(std::min<size_t>(length * 4 + 1, 0xFFFF), '\0');
    const WORD n = ConvertFromLMBCS(nullptr, text, static_cast<WORD>(std::min<size_t>(length, 0xFFFE)), out.data(),
                                    static_cast<WORD>(out.size()), kUTF8, 0);
    out.resize(n);
    return out;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A TEXT value: backslash, ";" and "," escaped, line breaks as "\n", other control
// characters but the tab left out.
std::string EscapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' || c == ';' || c == ',') {
            out += '\\';
            out += c;
        } else if (c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
            out += "\\n";
        } else if (c == '\t' || !IsControl(static_cast<unsigned char>(c))) {
            out += c;
        }
    }
    return out;
}

// A value that is not TEXT: control characters left out; in a parameter also quotes.
std::string Clean(std::string_view text, bool parameter) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (!IsControl(static_cast<unsigned char>(c)) && !(parameter && c == '"')) out += c;
    return out;
}

std::string ItemText(NOTEHANDLE note, const char *name, WORD size) {
    char buffer[ZV_SCRATCH_SIZE];
    NSFItemGetText(note, name, buffer, std::min<WORD>(size, sizeof buffer));
    return buffer;
}

// Entry `index` of a text list (a text is a list of one), LMBCS.
std::string ListEntry(NOTEHANDLE note, const char *name, WORD index, WORD size) {
    char buffer[ZV_SCRATCH_SIZE];
    NSFItemGetTextListEntry(note, name, index, buffer, std::min<WORD>(size, sizeof buffer));
    return buffer;
}

// ---- One export ----

struct Export {
    TavixRTItem *item;
    ZADLsiSession *session;
    NOTEHANDLE note;
    IcsSink &sink;
    WORD kind;
    const timezone_ics_info *zone;
    std::string zone_name;  // as written in TZID parameters
    char unid[33];
    STATUS status;
};

const char *ComponentName(WORD kind) {
    switch (kind) {
        case ICS_KIND_EVENT:
            return "VEVENT";
        case ICS_KIND_TODO:
            return "VTODO";
        case ICS_KIND_JOURNAL:
            return "VJOURNAL";
        default:
            return nullptr;
    }
}

void WriteHead(Export &x) {
    const char *eol = x.sink.eol();
    // The iCalendar version, whatever calendar version the note was made with: readers
    // take no other.
    x.sink.Line("BEGIN:VCALENDAR");
    x.sink.Line("X-ZUVO-CHARSET:UTF-8");
    x.sink.Line("VERSION:2.0");
    x.sink.Printf("PRODID:-//Tavix Software Ltd.//%s//EN%sMETHOD:%s%s", version_string_brief, eol,
                  x.kind == ICS_KIND_EVENT ? "REQUEST" : "PUBLISH", eol);
}

void WriteZone(Export &x, timezone_ics_info *zone) {
    char block[ICS_ZONE_NAME_SIZE * 3 + 2 * ICS_ZONE_RULE_SIZE + 128];
    const size_t n = FormatICSTimeZoneBlock(zone, x.sink.eol(), block, sizeof block);
    x.sink.Add(std::string_view(block, n));
    zone->written = 1;
}

// A time as the value of a property: in the zone's local time, in UTC ("Z") or in the
// server's local time. When the time cannot be converted, the platform's text form of it
// is written and the status kept.
enum class TimeForm { Zone, Utc, ServerLocal };

std::string TimeValue(Export &x, const TIMEDATE &time, TimeForm form) {
    char text[kDateTextSize] = "";
    WORD length = 0;
    if (form == TimeForm::Zone) {
        TIME local;
        if (ICSZoneLocalTime(x.zone, &time, &local)) {
            std::snprintf(text, sizeof text, "%4d%02d%02dT%02d%02d%02d", local.year, local.month, local.day,
                          local.hour, local.minute, local.second);
            return text;
        }
    } else if (ConvertTIMEDATEToISODate(&time, text, &length, form == TimeForm::Utc ? 5 : 6)) {
        return text;
    }
    char fallback[80] = "";
    const STATUS status = ConvertTIMEDATEToText(nullptr, nullptr, &time, fallback, sizeof fallback, &length);
    if (status) x.status = status;
    return Clean(fallback, false);
}

// "NAME;TZID=\"zone\":local" with a zone, else "NAME:" and the time in UTC.
void WriteTime(Export &x, const char *name, const TIMEDATE &time) {
    if (x.zone) {
        x.sink.Printf("%s;TZID=\"%s\":", name, x.zone_name.c_str());
        x.sink.Line(TimeValue(x, time, TimeForm::Zone));
    } else {
        x.sink.Printf("%s:", name);
        x.sink.Line(TimeValue(x, time, TimeForm::Utc));
    }
}

TIMEDATE UnidTime(NOTEHANDLE note) {
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    return oid.Note;
}

// "$Created", else the creation time of the note's UNID.
TIMEDATE CreatedTime(NOTEHANDLE note) {
    TIMEDATE time{};
    if (NSFItemGetTime(note, "$Created", &time)) return time;
    return UnidTime(note);
}

void WriteDates(Export &x) {
    TIMEDATE time{};
    if (NSFItemGetTime(x.note, "StartDateTime", &time)) {
        WriteTime(x, "DTSTART", time);
    } else {
        x.sink.Add("DTSTART:");
        x.sink.Line(TimeValue(x, CreatedTime(x.note), TimeForm::Utc));
    }
    // A journal entry has no end.
    if (x.kind != ICS_KIND_JOURNAL && NSFItemGetTime(x.note, "EndDateTime", &time)) WriteTime(x, "DTEND", time);
    if (NSFItemIsPresent(x.note, "DueDateTime", 11)) {
        if (x.zone) x.sink.Printf("DUE;TZID=\"%s\":", x.zone_name.c_str());
        else x.sink.Add("DUE:");
        if (NSFItemGetTime(x.note, "DueDateTime", &time)) {
            x.sink.Line(TimeValue(x, time, x.zone ? TimeForm::Zone : TimeForm::ServerLocal));
        } else {
            char text[80];
            NSFItemConvertToText(x.note, "DueDateTime", text, sizeof text, ';');
            x.sink.Line(Clean(Utf8(text), false));
        }
    }
}

void WriteSummary(Export &x) {
    std::string title = ItemText(x.note, "Topic", 132);
    if (title.empty()) title = ItemText(x.note, "Subject", 132);
    std::string value;
    if (!title.empty()) value = EscapeText(Utf8(title.c_str()));
    else if (x.kind == ICS_KIND_EVENT) value = "Untitled Event";
    else if (x.kind == ICS_KIND_TODO) value = "Untitled Task";
    else if (x.kind == ICS_KIND_JOURNAL) value = "Untitled Journal";
    else value = "Untitled";
    std::string language;
    for (char c : ItemText(x.note, "$FromPreferredLanguage", 32))
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') language += c;
    if (!language.empty()) x.sink.Printf("SUMMARY;LANGUAGE=%s:", language.c_str());
    else x.sink.Add("SUMMARY:");
    x.sink.Line(value);
}

void WriteStatusLines(Export &x) {
    x.sink.Line(ItemText(x.note, "BookFreeTime", 2) == "1" ? "TRANSP:TRANSPARENT" : "TRANSP:OPAQUE");
    TIMEDATE time{};
    NSFNoteGetInfo(x.note, _NOTE_MODIFIED, &time);
    x.sink.Line("LAST-MODIFIED:", TimeValue(x, time, TimeForm::Utc));
    if (!NSFItemGetTime(x.note, "PostedDate", &time)) time = CreatedTime(x.note);
    x.sink.Line("DTSTAMP:", TimeValue(x, time, TimeForm::Utc));
    double sequence = 0;
    if (!NSFItemGetNumber(x.note, "SequenceNum", &sequence)) sequence = 0;
    x.sink.Printf("SEQUENCE:%ld%s", static_cast<long>(sequence), x.sink.eol());
}

// One attendee line; nothing for a name without abbreviation. The line folds before the
// quoted name when prefix and name would pass the fold column, and before the colon of the
// address when the line since the last fold and the name would. An attendee the directory
// gives no Internet address (a name outside it, or a plain Internet address) takes its
// abbreviation as its address: the entry is whole all the same, so that status is no
// failure of the export; it is logged at a debug level. A directory that cannot be opened
// or read, or an address that does not fit, leaves the attendee without the address the
// directory may hold: the look-up's status is the entry's.
void WriteAttendee(Export &x, std::string_view prefix, const std::string &name) {
    char abbreviation[256];
    WORD length = 0;
    if (DNAbbreviate(0, nullptr, name.c_str(), abbreviation, sizeof abbreviation, &length) || !abbreviation[0])
        return;
    const std::string shown = Clean(Utf8(abbreviation), true);
    std::string line(prefix);
    size_t column = prefix.size();
    if (prefix.size() + shown.size() + 9 > kFoldColumn) {
        line += "\n ";
        column = 1;
    }
    line += '"';
    line += shown;
    line += "\":mailto";
    column += shown.size() + 9;
    line += column + shown.size() > kFoldColumn ? "\n :" : ":";

    char address[132];
    const STATUS lookup = LookupItemForUser(x.session, nullptr, "$Users", name.c_str(), "InternetAddress", address,
                                            sizeof address, 0, 1, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (lookup == LOOKUP_NOT_RESOLVED) {
        if (CheckDebugLevel() >= 1)
            AddInLogMessageText("DBG: Calendar entry %s: the attendee '%s' is written with its name as address",
                                lookup, x.unid, shown.c_str());
    } else if (lookup && lookup != LOOKUP_GROUP_EXPANDED) {
        x.status = lookup;
    }
    line += lookup ? shown : Clean(address, true);
    x.sink.Line(line);
}

void WriteAttendees(Export &x) {
    std::string chair = ItemText(x.note, "Chair", 256);
    if (!chair.empty()) WriteAttendee(x, "ATTENDEE;ROLE=CHAIR;CN=", chair);
    static const struct {
        const char *item;
        const char *prefix;
    } kLists[] = {
        {"RequiredAttendees", "ATTENDEE;ROLE=REQ-PARTICIPANT;CN="},
        {"OptionalAttendees", "ATTENDEE;ROLE=OPT-PARTICIPANT;CN="},
        {"FYIAttendees", "ATTENDEE;ROLE=NON-PARTICIPANT;CN="},
    };
    for (const auto &list : kLists) {
        const WORD count = NSFItemGetTextListEntries(x.note, list.item);
        for (WORD i = 0; i < count; ++i) {
            const std::string name = ListEntry(x.note, list.item, i, 256);
            if (!name.empty()) WriteAttendee(x, list.prefix, name);
        }
    }
}

// The categories, each escaped, joined by ","; at most 255 bytes of item text.
void WriteCategories(Export &x) {
    std::string value;
    size_t taken = 0;
    const WORD count = NSFItemGetTextListEntries(x.note, "Categories");
    for (WORD i = 0; i < count; ++i) {
        const std::string entry = ListEntry(x.note, "Categories", i, 256);
        taken += entry.size() + (i ? 1 : 0);
        if (taken > 255) break;
        if (i) value += ',';
        value += EscapeText(Utf8(entry.c_str()));
    }
    if (!value.empty()) x.sink.Line("CATEGORIES:", value);
}

// ---- Descriptions ----

// Renders the item through its default chunk (made when the item has none) in the
// renderer's iCalendar text mode ("ICS=" in the property string), bounded by room: with a
// FILE straight into the FILE, else at the text's current position. The renderer
// releases its render-options block when it ends: the next description starts from a
// fresh one. The render's status.
STATUS RenderDescription(Export &x, const char *format, const std::string &properties, size_t room) {
    TavixRTItem *item = x.item;
    if (!item->default_chunk) item->default_chunk = item->DefineChunk("Everything");
    TavixRTChunk *chunk = item->default_chunk;
    if (!chunk) return kFailed;
    char spilled[XMIME_ATTACHMENT_NAME_SIZE];
    DWORD size = static_cast<DWORD>(std::min<size_t>(room, ZV_SEGMENT_SIZE));
    chunk->GenerateHTMLToMime(0, 0, format, properties.c_str(),
                              static_cast<WORD>(std::min<size_t>(properties.size(), 0xFFFF)), x.sink.Position(), &size,
                              kDescriptionPart, spilled, x.sink.file(), nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, 0);
    if (!x.sink.file()) x.sink.Advance(size);
    return chunk->status;
}

// One description property: its name, the rendered value and the line end that ends the
// value (the renderer writes none).
void WriteDescription(Export &x, const char *name, const char *format, const std::string &properties) {
    x.sink.Add(name);
    x.sink.Flush();
    // The caller buffer's space left, or that of the session's buffer less what is pending.
    const size_t room = x.sink.Room();
    if (room) {
        const STATUS status = RenderDescription(x, format, properties, room);
        if (status) x.status = status;
    }
    x.sink.Flush();
    x.sink.Add(x.sink.eol());
}

// The descriptions are rendered in UTF-8, as the calendar says (these keys come first, so
// that a charset of the caller's string cannot override them).
constexpr const char *kUtf8Render = "Charset=UTF-8 Translation=Yes ";

// The property string of the HTML description: the caller's (unchanged) with "ICS=YES"
// and, without attachments, "ICSImages=NO".
std::string HtmlDescriptionProperties(const char *properties, int attachments) {
    std::string text = kUtf8Render;
    text += properties && *properties ? std::string(properties) + " ICS=YES" : "ICS=YES";
    if (!attachments) text += " ICSImages=NO";
    return text;
}

// ---- The closing identifier lines ----

void WriteIdentifiers(Export &x) {
    const std::string location = ItemText(x.note, "Location", 256);
    if (!location.empty()) x.sink.Line("LOCATION:", EscapeText(Utf8(location.c_str())));

    const std::string uid = ItemText(x.note, "$ICAL_UID", 256);
    if (uid.empty()) {
        x.sink.Printf("UID:%s-ZuvoLinks_Generated%s", x.unid, x.sink.eol());
    } else {
        const std::string value = EscapeText(Utf8(uid.c_str()));
        if (value.size() <= kUidOneLine) {
            x.sink.Line("UID:", value);
        } else {
            // The fold stays at a character's first byte.
            size_t cut = kUidFirstLine;
            while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
            x.sink.Line("UID:", std::string_view(value).substr(0, cut));
            x.sink.Line(" ", std::string_view(value).substr(cut));
        }
    }
    x.sink.Line("X-ZUVO-CHILD-UID:", x.unid);
}

}  // namespace

WORD ICSCalendarKind(NOTEHANDLE note, DBHANDLE db) {
    char form[64] = "";
    if (!NSFItemIsPresent(note, "Form", 4) || !NSFItemGetText(note, "Form", form, sizeof form)) {
        form[0] = '\0';
        if (db) GetDefaultFormName(db, form);
    }
    form[sizeof form - 1] = '\0';
    static const struct {
        const char *form;
        WORD kind;
    } kForms[] = {{"Task", ICS_KIND_TODO},          {"TaskNotice", ICS_KIND_TODO},
                  {"Appointment", ICS_KIND_EVENT},  {"Notice", ICS_KIND_EVENT},
                  {"JournalEntry", ICS_KIND_JOURNAL}};
    for (const auto &f : kForms)
        if (strcasecmp(form, f.form) == 0) return f.kind;
    return ICS_KIND_NONE;
}

STATUS ExportICS(TavixRTItem *item, char *buffer, DWORD size, FILE *file, WORD kind, const char *properties,
                 int *firstBlock, int attachments, timezone_ics_info *zones, int close) {
    if (!item || !item->session || !item->Handle) return kFailed;
    if (buffer && !file && size == 0) return ICS_STATUS_NO_ROOM;
    ZADLsiSession *session = item->session;
    NOTEHANDLE note = item->Handle;
    IcsSink sink(session, buffer, size, file);
    if (!sink.ready()) return kNoMemory;
    Export x{item, session, note, sink, kind, nullptr, {}, {}, 0};
    NoteUniversalIdText(note, x.unid);
    char work[16];
    const int attachmentLinks = ExtractPropertyBOOL(properties, "AttachmentLinks=", work, 0);

    timezone_ics_info *own = nullptr;
    timezone_ics_info *zone = zones ? FindICSTimeZone(note, zones) : (own = GenerateICSTimeZone(session, 0, note));
    x.zone = zone;
    if (zone) {
        char name[ICS_ZONE_NAME_SIZE * 3];
        ICSTimeZoneNameText(zone, name, sizeof name);
        x.zone_name = name;
    }

    if (firstBlock && *firstBlock) {
        *firstBlock = 0;
        WriteHead(x);
    }
    if (zone && !zone->written) WriteZone(x, zone);
    const char *component = ComponentName(kind);
    if (component) sink.Line("BEGIN:", component);

    STATUS unread = 0;  // an attachment the system failed to read: the entry is not whole
    if (NSFItemIsPresent(note, "$FILE", 5)) {
        sink.Line("X-ZUVO-HASATTACH:TRUE");
        if (attachments && file) {
            sink.Flush();
            unread = ExportAttachmentsToICS(session, note, sink.file());
            ExportImagesToICS(item, sink.file(), attachmentLinks);
        }
    } else if (file) {
        sink.Flush();
        ExportImagesToICS(item, sink.file(), 0);
    }

    WriteDates(x);
    WriteSummary(x);
    WriteStatusLines(x);
    WriteAttendees(x);
    WriteCategories(x);
    sink.Line(ItemText(note, "OrgConfidential", 2).empty() ? "CLASS:PUBLIC" : "CLASS:PRIVATE");

    WriteDescription(x, "DESCRIPTION:", "Plain Text", std::string(kUtf8Render) + "ICS=Yes");
    WriteDescription(x, "X-ALT-DESC;FMTTYPE=text/html:", "HTML", HtmlDescriptionProperties(properties, attachments));

    WriteIdentifiers(x);
    if (component) sink.Line("END:", component);
    if (close) sink.Line("END:VCALENDAR");

    sink.Finish();
    CleanupTimeZones(session, own);
    if (sink.truncated()) return ICS_STATUS_NO_ROOM;
    return unread ? unread : x.status;
}
