// What the programs wrote, as text that two runs are compared by.
#include "support/output_dump.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "support/note_items.h"
#include "support/scratch_env.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/object.h"
#include "zvp/status.h"

namespace zvtest {

namespace {

// Turns databases and folders into plain text in which values that change with every run are
// replaced by fixed marks. DatabaseText builds the text note by note and item by item, then swaps
// universal ids for note ids; FolderText joins file contents. Both end in MaskRunVolatile, which
// hands single lines to MaskLine, which in turn asks VolatileToken at each position whether
// something to mask starts there. FirstDifference then shows where two such texts part.
bool Digit(char c) { return c >= '0' && c <= '9'; }

bool StartsNoCase(std::string_view line, std::string_view prefix) {
    // This check keeps the indexing below within the line.
    if (line.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The length of a run of digits at `at`, 0 for none.
size_t Digits(std::string_view s, size_t at) {
    // A start at or past the end gives 0, so VolatileToken can probe ahead without testing the
    // length first.
    size_t n = 0;
    while (at + n < s.size() && Digit(s[at + n])) ++n;
    return n;
}

// The length of a run of upper-case hexadecimal digits at `at`.
size_t HexDigits(std::string_view s, size_t at) {
    // Lower-case digits end the run; UnidText writes its ids in upper case too.
    size_t n = 0;
    while (at + n < s.size() && (Digit(s[at + n]) || (s[at + n] >= 'A' && s[at + n] <= 'F'))) ++n;
    return n;
}

// The length of the run-bound token at `at` (a time of day, an iCalendar time stamp, a MIME
// boundary), 0 when none starts there.
size_t VolatileToken(std::string_view s, size_t at) {
    // A token may not start inside a longer number: in "112:30:45" the "12:30:45" is left alone.
    // Text right after "=" is left too, so "a=12:30:45" stays as it is. The position must lie
    // within the line, as the tests below read the character there.
    if (at > 0 && (Digit(s[at - 1]) || s[at - 1] == '=')) return 0;
    // A time of day: H:MM:SS or HH:MM:SS, with hundredths or more.
    if (const size_t h = Digits(s, at); (h == 1 || h == 2) && at + h + 6 <= s.size() && s[at + h] == ':' &&
                                        Digits(s, at + h + 1) == 2 && s[at + h + 3] == ':' &&
                                        Digits(s, at + h + 4) == 2) {
        // The 6 covers ":MM:SS". For "07:06:52.31" the end is first 8, then 11 with the fraction;
        // a full stop with no digit after it stays outside the token.
        size_t end = at + h + 6;
        if (end + 1 < s.size() && s[end] == '.' && Digit(s[end + 1])) end += 1 + Digits(s, end + 1);
        return end - at;
    }
    // An iCalendar time stamp: YYYYMMDDTHHMMSS, with a Z.
    if (Digits(s, at) == 8 && at + 15 <= s.size() && s[at + 8] == 'T' && Digits(s, at + 9) == 6)
        return 15 + (at + 15 < s.size() && s[at + 15] == 'Z' ? 1 : 0);
    // A boundary of the MIME writer: "=_" then letters, digits and blanks up to a "_".
    if (s.compare(at, 2, "=_") == 0) {
        size_t end = at + 2;
        // The limit keeps a stray "=_" from swallowing a long stretch of text: the closing "_"
        // must come at most 48 characters after the start.
        while (end < s.size() && end - at < 48 && (std::isalnum(static_cast<unsigned char>(s[end])) || s[end] == ' '))
            ++end;
        if (end < s.size() && s[end] == '_' && end > at + 2) return end + 1 - at;
    }
    if (s[at] == '_' && at + 1 < s.size()) {
        // A boundary of an envelope: "_", a word and its number, a blank, 16 hexadecimal
        // digits of the mail's id and "_".
        size_t end = at + 1;
        while (end < s.size() && std::isalpha(static_cast<unsigned char>(s[end]))) ++end;
        end += Digits(s, end);
        // In "_alt1 " followed by 16 digits and "_", end stands on the blank at offset 5, the
        // closing "_" is at offset 22 and the length is 23. The run must be exactly 16 digits
        // long.
        if (end > at + 1 && end < s.size() && s[end] == ' ' && HexDigits(s, end + 1) == 16 && end + 17 < s.size() &&
            s[end + 17] == '_')
            return end + 18 - at;
        // The id of a picture's part: "_", its number, "_" and the hexadecimal digits of
        // the mail's ids.
        end = at + 1 + Digits(s, at + 1);
        // The scan starts over from the "_", since the word loop above may have moved end. The
        // whole hexadecimal run is taken: "_1_" with 24 digits gives 27.
        if (end > at + 1 && end < s.size() && s[end] == '_' && HexDigits(s, end + 1) >= 24)
            return end + 1 + HexDigits(s, end + 1) - at;
    }
    return 0;
}

std::string MaskLine(std::string_view line) {
    // The header is written in the spelling of this list, so "DATE:" and "Date:" read alike. A
    // closing carriage return is kept, so a change of line ends still shows.
    for (const char *header : {"Date:", "Message-ID:", "Resent-Date:", "Resent-Message-ID:"})
        if (StartsNoCase(line, header)) return std::string(header) + " <masked>" + (line.ends_with('\r') ? "\r" : "");
    // The separator line of an mbox: "From SENDER DATE".
    if (line.starts_with("From ")) {
        // The search starts at 5, just after "From ", and finds the blank that ends the sender:
        // "From ann Thu Jan 1" becomes "From ann <date>". A line without a second blank goes
        // through the token scan instead.
        const size_t sender = line.find(' ', 5);
        if (sender != std::string_view::npos) return std::string(line.substr(0, sender)) + " <date>";
    }
    std::string out;
    out.reserve(line.size());
    for (size_t at = 0; at < line.size();) {
        // A match skips the whole token, so "7:06:52" and "07:06:52.31" leave the same mark;
        // without one, a single character is copied and the next position is tried.
        if (const size_t n = VolatileToken(line, at)) {
            out += "<volatile>";
            at += n;
        } else {
            out += line[at++];
        }
    }
    return out;
}

std::string UnidText(const ORIGINATORID &oid) {
    // Four words of eight digits each, plus the terminating zero.
    char text[33];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0],
                  oid.Note.Innards[1], oid.Note.Innards[0]);
    return text;
}

void ReplaceAll(std::string &text, const std::string &what, const std::string &with) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty, or the loop would not end.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// An attachment: its stored name, size and content.
std::string Attachment(NOTEHANDLE note, BLOCKID item, const char *value, DWORD length) {
    // The value holds a type word of 2 bytes, the file object in its canonical form, then the
    // name. This check also keeps the subtraction for the name length from wrapping below zero.
    if (length < 2 + FILEOBJECT_CANONICAL_SIZE) return "<short file object>";
    FILEOBJECT object{};
    ZVPFileObjectRead(value + 2, &object);
    // The stored name length is cut to the bytes the item really has: a length of 12 with 10 bytes
    // left reads 10.
    const size_t nameLength = std::min<size_t>(object.FileNameLength, length - 2 - FILEOBJECT_CANONICAL_SIZE);
    std::string out = "file '" + std::string(value + 2 + FILEOBJECT_CANONICAL_SIZE, nameLength) +
                      "' size=" + std::to_string(object.FileSize) + " host=" + std::to_string(object.HostType) +
                      " flags=" + std::to_string(object.Flags) + ":\n";
    std::string content;
    const STATUS st = NSFNoteExtractWithCallback(
        note, item, nullptr, 0,
        [](const BYTE *data, DWORD n, void *ctx) -> STATUS {
            // The content may arrive in several pieces, which are joined here in the order of the
            // calls.
            static_cast<std::string *>(ctx)->append(reinterpret_cast<const char *>(data), n);
            return NOERROR;
        },
        &content);
    return out + (st ? "<unreadable " + std::to_string(st) + ">" : content);
}

std::string ItemValue(NOTEHANDLE note, BLOCKID item, const char *name, WORD type, const char *value, DWORD length) {
    const char *data = value + 2;
    // An item shorter than its type word counts as empty instead of wrapping to a huge size.
    const size_t size = length >= 2 ? length - 2 : 0;
    if (type == TYPE_TIME || type == TYPE_TIME_RANGE || std::strcmp(name, "$MessageID") == 0) return "<masked>";
    if (type == TYPE_OBJECT) return Attachment(note, item, value, length);
    if (type == TYPE_TEXT_LIST) {
        std::string out;
        // TRUE says that the value still begins with its type word, so value is passed here and
        // not data.
        for (WORD i = 0; i < ListGetNumEntries(value, TRUE); ++i) {
            char *entry = nullptr;
            WORD entryLength = 0;
            ListGetText(value, TRUE, i, &entry, &entryLength);
            out += (i ? " | " : "") + std::string(entry, entryLength);
        }
        return out;
    }
    // The explicit size keeps zero bytes inside binary values.
    return std::string(data, size);
}

// The note's text; its universal id into `unid`.
std::string NoteText(DBHANDLE db, NOTEID id, std::string *unid) {
    NOTEHANDLE note = NULLHANDLE;
    // The id in unid stays empty here, which tells DatabaseText that there is nothing to replace.
    if (const STATUS st = NSFNoteOpen(db, id, 0, &note)) return "NOTE " + std::to_string(id) + " unreadable " +
                                                                  std::to_string(st) + "\n";
    WORD noteClass = 0;
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_CLASS, &noteClass);
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    *unid = UnidText(oid);
    std::string out = "NOTE " + std::to_string(id) + " class=" + std::to_string(noteClass) + "\n";
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    // A null name with length 0 walks through all items; each step passes the current item and
    // receives the next in its place.
    for (STATUS st = NSFItemInfo(note, nullptr, 0, &item, &type, &value, &length); st == NOERROR;
         st = NSFItemInfoNext(note, item, nullptr, 0, &item, &type, &value, &length)) {
        char name[MAXITEMNAME + 1] = "";
        WORD nameLength = 0, flags = 0;
        NSFItemQuery(note, item, name, sizeof name, &nameLength, &flags, &type, &value, &length);
        const char *bytes = OSLockBlock(char, value);
        out += std::string(name) + " type=" + std::to_string(type) + " flags=" + std::to_string(flags) + ": " +
               ItemValue(note, item, name, type, bytes, length) + "\n";
        // ItemValue has copied what it needs into a string by now, so the pointer into the block
        // is no longer used.
        OSUnlockBlock(value);
    }
    NSFNoteClose(note);
    return out;
}

}  // namespace

std::string MaskRunVolatile(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    // The bound includes the size itself, so the empty rest behind a final line break is one more
    // round that adds nothing; end + 1 then passes the size and ends the loop.
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        out += MaskLine(std::string_view(text).substr(at, end - at));
        if (end < text.size()) out += '\n';
        at = end + 1;
    }
    return out;
}

std::string DatabaseText(const std::string &path) {
    DBHANDLE db = NULLHANDLE;
    if (const STATUS st = NSFDbOpen(path.c_str(), &db)) return "DATABASE " + path + " unreadable " + std::to_string(st);
    std::vector<NOTEID> ids = DocumentIds(db);
    // Sorting makes the text independent of the order in which the search finds the notes.
    std::sort(ids.begin(), ids.end());
    std::string out = "DATABASE " + path + "\n";
    // The ids are gathered over the whole loop and replaced afterwards, because a note can name
    // another that comes later.
    std::vector<std::pair<std::string, NOTEID>> unids;
    for (NOTEID id : ids) {
        std::string unid;
        out += NoteText(db, id, &unid);
        if (!unid.empty()) unids.emplace_back(unid, id);
    }
    NSFDbClose(db);
    // A document's universal id reads as its note id, wherever the database names it.
    for (const auto &[unid, id] : unids) ReplaceAll(out, unid, "<unid of " + std::to_string(id) + ">");
    // Masking comes after the replacement, since it could turn an id that follows "_1_" into a
    // plain mark and lose which document was meant.
    return MaskRunVolatile(out);
}

std::string FolderText(const std::string &folder) {
    std::string out;
    // The added line break puts the next "FILE" at the start of a line even when the content does
    // not end with one.
    for (const auto &[name, content] : FolderContents(folder)) out += "FILE " + name + "\n" + content + "\n";
    return MaskRunVolatile(out);
}

std::string FirstDifference(const std::string &expected, const std::string &actual) {
    if (expected == actual) return "";
    size_t at = 0, line = 1;
    // If one text is the beginning of the other, the walk stops at the end of the shorter one.
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) {
        if (expected[at] == '\n') ++line;
        ++at;
    }
    const auto lineAround = [&](const std::string &text) {
        // Both texts are equal before the difference, so the line starts at the same place in
        // each. For "a\nbc" and "a\nbd" the difference is at 3, the line break at 1, and the lines
        // shown are "bc" and "bd".
        const size_t start = text.rfind('\n', at ? at - 1 : 0);
        const size_t from = start == std::string::npos || at == 0 ? 0 : start + 1;
        // Without a further line break the subtraction gives a huge number, which the limit of 300
        // characters cuts down.
        return text.substr(from, std::min<size_t>(text.find('\n', at) - from, 300));
    };
    return "line " + std::to_string(line) + ":\n  expected: " + lineAround(expected) + "\n  actual:   " +
           lineAround(actual);
}

}  // namespace zvtest
