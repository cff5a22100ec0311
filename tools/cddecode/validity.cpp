// Validity of rich text: paragraph references against the definitions before them, begin
// and end records against each other.
#include "tools/cddecode/validity.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/odslayout.h"
#include "zvp/status.h"

namespace cddecode {

namespace {

// Problems listed in full; past these only their number is given.
constexpr int kProblemsShown = 20;

unsigned Get16(const unsigned char *b) { return static_cast<unsigned>(b[0] | (b[1] << 8)); }

std::string Hex(unsigned signature) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", signature);
    return text;
}

// What a record opens, closes or needs around it.
bool OpensTable(unsigned s) { return s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN; }
bool ClosesTable(unsigned s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }
bool IsCell(unsigned s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }
// The continuation begin (0xFF7E) a link writes before its hotspot stands alone.
bool OpensHotspot(unsigned s) { return s == SIG_CD_HOTSPOTBEGIN || s == SIG_CD_V4HOTSPOTBEGIN; }
bool ClosesHotspot(unsigned s) {
    return s == SIG_CD_HOTSPOTEND || s == SIG_CD_V4HOTSPOTEND || s == SIG_CD_HOTSPOTEND_7F;
}
// Passthru HTML: a begin record that only its own end record closes.
bool OpensHtml(unsigned s) { return s == SIG_CD_HTMLBEGIN; }
bool ClosesHtml(unsigned s) { return s == SIG_CD_HTMLEND; }

// The table form a table record belongs to: its own, or nested.
bool Nested(unsigned s) {
    return s == SIG_CD_NESTEDTABLEBEGIN || s == SIG_CD_NESTEDTABLEEND || s == SIG_CD_NESTEDTABLECELL;
}

// Whether an END of that construct closes a BEGIN of this one: a BEGIN names the record that
// opens the construct, its END the same or the record that closes it (a hotspot's end, a
// table's end).
bool EndCloses(unsigned end, unsigned begin) {
    if (end == begin) return true;
    const bool hotspot = begin == SIG_CD_HOTSPOTBEGIN || begin == SIG_CD_V4HOTSPOTBEGIN ||
                         begin == SIG_CD_HOTSPOTBEGIN_FF74 || begin == SIG_CD_HOTSPOTBEGIN_FF7E;
    if (hotspot) return ClosesHotspot(end);
    switch (begin) {
        case SIG_CD_TABLEBEGIN: return end == SIG_CD_TABLEEND;
        case SIG_CD_NESTEDTABLEBEGIN: return end == SIG_CD_NESTEDTABLEEND;
        case SIG_CD_HTMLBEGIN: return end == SIG_CD_HTMLEND;
        case SIG_CD_OLEBEGIN: return end == SIG_CD_OLEEND;
        case SIG_CD_DDEBEGIN: return end == SIG_CD_DDEEND;
        default: return false;
    }
}

std::string Name(unsigned signature) {
    const CDSIGNATUREINFO *info = ZVPCDSignature(static_cast<WORD>(signature));
    return info ? std::string(info->Name) : "UNKNOWN(" + Hex(signature) + ")";
}

std::string Opened(unsigned signature, unsigned construct) {
    return signature == SIG_CD_BEGIN ? "BEGIN of " + Name(construct) : Name(signature);
}

}  // namespace

void Validity::AddValue(const unsigned char *value, size_t length) {
    if (!value || length < 2 || Get16(value) != TYPE_COMPOSITE) {
        Problem(offset_, "a value that is not rich text");
        offset_ += length;
        return;
    }
    offset_ += 2;
    AddRecords(value + 2, length - 2);
}

void Validity::AddRecords(const unsigned char *records, size_t length, bool native) {
    size_t pos = 0;
    while (records && pos < length) {
        CDHEADERINFO h{};
        const size_t left = length - pos;
        if (!ZVPCDReadHeader(records + pos, static_cast<DWORD>(std::min<size_t>(left, 0xFFFFFFFFu)), native, &h) ||
            h.Length < h.HeaderSize || h.Length > left) {
            Problem(offset_ + pos, "a record whose length does not fit the item");
            break;
        }
        Record(h.Signature, records + pos, h.Length, offset_ + pos);
        pos += h.Length;
        if ((h.Length & 1) && pos < length) ++pos;  // the pad byte of an odd record
    }
    offset_ += length;
}

void Validity::Record(unsigned s, const unsigned char *r, size_t length, size_t offset) {
    // What stands open innermost, for a problem's words.
    const auto top = [this](const char *none) {
        return open_.empty() ? std::string(none) : Opened(open_.back().signature, open_.back().construct);
    };
    // Closes the innermost construct when the record closes it; a problem otherwise.
    const auto close = [&](bool closes, const std::string &what) {
        if (!open_.empty() && closes) open_.pop_back();
        else Problem(offset, what + " closes " + top("nothing"));
    };
    const unsigned opener = open_.empty() ? 0 : open_.back().signature;
    if (s == SIG_CD_PABDEFINITION && length >= 6) {
        defined_[Get16(r + 4)] = true;
    } else if (s == SIG_CD_PABREFERENCE && length >= 4) {
        const unsigned id = Get16(r + 2);
        if (!defined_[id])
            Problem(offset, "PABREFERENCE PABID=" + std::to_string(id) + " names no definition before it");
    } else if (s == SIG_CD_BEGIN && length >= 6) {
        open_.push_back({s, Get16(r + 4), offset});
    } else if (s == SIG_CD_END && length >= 6) {
        const unsigned construct = Get16(r + 4);
        close(opener == SIG_CD_BEGIN && EndCloses(construct, open_.back().construct), "END of " + Name(construct));
    } else if (OpensTable(s) || OpensHotspot(s) || OpensHtml(s)) {
        open_.push_back({s, 0, offset});
    } else if (ClosesTable(s)) {
        close(OpensTable(opener) && Nested(opener) == Nested(s), Name(s));
    } else if (ClosesHotspot(s)) {
        close(OpensHotspot(opener), Name(s));
    } else if (ClosesHtml(s)) {
        close(OpensHtml(opener), Name(s));
    } else if (IsCell(s) && !(OpensTable(opener) && Nested(opener) == Nested(s))) {
        Problem(offset, Name(s) + " stands in " + top("no table"));
    }
}

void Validity::Problem(size_t offset, const std::string &what) {
    if (++problemCount_ > kProblemsShown) return;
    char at[24];
    std::snprintf(at, sizeof at, "%05zu ", offset);
    problems_ += at + what + "\n";
}

std::string Validity::Problems() const {
    std::string out = problems_;
    int count = problemCount_;
    for (const Open &o : open_) {
        if (++count > kProblemsShown) continue;
        char at[24];
        std::snprintf(at, sizeof at, "%05zu ", o.offset);
        out += at + Opened(o.signature, o.construct) + " is never closed\n";
    }
    if (count > kProblemsShown) out += "and " + std::to_string(count - kProblemsShown) + " more problems\n";
    return out;
}

std::string NoteItemProblems(NOTEHANDLE note, const char *name) {
    const WORD nameLength = static_cast<WORD>(std::strlen(name));
    Validity check;
    bool found = false;
    BLOCKID id{}, value{};
    DWORD length = 0;
    WORD type = 0;
    for (STATUS s = NSFItemInfo(note, name, nameLength, &id, &type, &value, &length); s == NOERROR;
         s = NSFItemInfoNext(note, id, name, nameLength, &id, &type, &value, &length)) {
        if (type != TYPE_COMPOSITE) continue;
        found = true;
        const auto *bytes = static_cast<const unsigned char *>(OSLockObject(value.pool)) + value.block;
        check.AddValue(bytes, length);
        OSUnlockObject(value.pool);
    }
    return found ? check.Problems() : std::string("no rich text named ") + name + "\n";
}

}  // namespace cddecode
