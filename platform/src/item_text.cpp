// Item values as text, numbers and times.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "item_values.h"
#include "note_model.h"
#include "text_util.h"
#include "zvp/item.h"
#include "zvp/status.h"
#include "zvp/time.h"

namespace zvp {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;
using Bytes = std::span<const uint8_t>;

WORD Word(Bytes b, size_t at) {
    WORD w;
    std::memcpy(&w, b.data() + at, 2);
    return w;
}

DWORD Dword(Bytes b, size_t at) {
    DWORD d;
    std::memcpy(&d, b.data() + at, 4);
    return d;
}

std::string NumberText(double d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", d);
    return buf;
}

std::string TimeText(const TIMEDATE &t) {
    char buf[96];
    WORD len = 0;
    if (ConvertTIMEDATEToText(nullptr, nullptr, &t, buf, sizeof buf, &len) != NOERROR) return std::string();
    return std::string(buf, strnlen(buf, sizeof buf));
}

std::string PairText(const TIMEDATE_PAIR &p) {
    char buf[200];
    WORD len = 0;
    if (ConvertTIMEDATEPAIRToText(nullptr, nullptr, &p, buf, sizeof buf, &len) != NOERROR) return std::string();
    return std::string(buf, strnlen(buf, sizeof buf));
}

std::string UnidText(Bytes b, size_t at) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.8X%.8X%.8X%.8X", Dword(b, at + 4), Dword(b, at), Dword(b, at + 12),
                  Dword(b, at + 8));
    return buf;
}

// The text runs of composite records; paragraphs and line breaks become blanks.
void AppendCompositeText(Bytes v, std::string *out) {
    size_t pos = 0;
    while (pos + 2 <= v.size()) {
        WORD first = Word(v, pos);
        WORD sig;
        size_t len, header;
        if ((first >> 8) == 0x00) {
            if (pos + 6 > v.size()) break;
            sig = first;
            len = Dword(v, pos + 2);
            header = 6;
        } else if ((first >> 8) == 0xFF) {
            if (pos + 4 > v.size()) break;
            sig = first;
            len = Word(v, pos + 2);
            header = 4;
        } else {
            sig = first & 0xFF;
            len = first >> 8;
            header = 2;
        }
        if (len < header || len > v.size() - pos) break;
        if ((sig == 0xFF85 || sig == 0xFFE4) && len >= 8) {
            size_t start = out->size();
            out->append(reinterpret_cast<const char *>(v.data() + pos + 8), len - 8);
            for (size_t i = start; i < out->size(); ++i)
                if ((*out)[i] == '\0') (*out)[i] = ' ';
        } else if (sig == 0x81 && !out->empty()) {
            out->push_back(' ');
        }
        pos += len + (len & 1);
    }
}

// The entries of a value (type word excluded) as texts; composite values give one entry.
std::vector<std::string> ValueEntries(WORD type, Bytes v) {
    std::vector<std::string> e;
    switch (type) {
        case TYPE_TEXT:
            e.emplace_back(reinterpret_cast<const char *>(v.data()), v.size());
            break;
        case TYPE_TEXT_LIST: {
            if (v.size() < 2) break;
            WORD n = Word(v, 0);
            size_t at = 2 + static_cast<size_t>(n) * 2;
            for (WORD i = 0; i < n && at <= v.size() && 2 + (i + 1) * 2u <= v.size(); ++i) {
                WORD len = Word(v, 2 + i * 2);
                if (len > v.size() - at) break;
                e.emplace_back(reinterpret_cast<const char *>(v.data() + at), len);
                at += len;
            }
            break;
        }
        case TYPE_NUMBER:
            if (v.size() >= 8) {
                double d;
                std::memcpy(&d, v.data(), 8);
                e.push_back(NumberText(d));
            }
            break;
        case TYPE_NUMBER_RANGE: {
            if (v.size() < 4) break;
            size_t list = Word(v, 0), ranges = Word(v, 2), at = 4;
            for (size_t i = 0; i < list && at + 8 <= v.size(); ++i, at += 8) {
                double d;
                std::memcpy(&d, v.data() + at, 8);
                e.push_back(NumberText(d));
            }
            for (size_t i = 0; i < ranges && at + 16 <= v.size(); ++i, at += 16) {
                double a, b;
                std::memcpy(&a, v.data() + at, 8);
                std::memcpy(&b, v.data() + at + 8, 8);
                e.push_back(NumberText(a) + " - " + NumberText(b));
            }
            break;
        }
        case TYPE_TIME:
            if (v.size() >= 8) {
                TIMEDATE t;
                std::memcpy(&t, v.data(), 8);
                e.push_back(TimeText(t));
            }
            break;
        case TYPE_TIME_RANGE: {
            if (v.size() < 4) break;
            size_t list = Word(v, 0), ranges = Word(v, 2), at = 4;
            for (size_t i = 0; i < list && at + 8 <= v.size(); ++i, at += 8) {
                TIMEDATE t;
                std::memcpy(&t, v.data() + at, 8);
                e.push_back(TimeText(t));
            }
            for (size_t i = 0; i < ranges && at + 16 <= v.size(); ++i, at += 16) {
                TIMEDATE_PAIR p;
                std::memcpy(&p, v.data() + at, 16);
                e.push_back(PairText(p));
            }
            break;
        }
        case TYPE_NOTEREF_LIST: {
            if (v.size() < 2) break;
            WORD n = Word(v, 0);
            for (size_t i = 0; i < n && 2 + (i + 1) * 16 <= v.size(); ++i) e.push_back(UnidText(v, 2 + i * 16));
            break;
        }
        case TYPE_COMPOSITE: {
            std::string s;
            AppendCompositeText(v, &s);
            e.push_back(std::move(s));
            break;
        }
        case TYPE_FORMULA:
            // Compiled formulas carry their source: "ZVF1", its length, the text.
            if (v.size() >= 6 && std::memcmp(v.data(), "ZVF1", 4) == 0) {
                size_t len = Word(v, 4);
                if (len <= v.size() - 6) e.emplace_back(reinterpret_cast<const char *>(v.data() + 6), len);
            }
            break;
        case TYPE_RFC822_TEXT:
            // Descriptor (16 bytes, native text length at 6), then the native text.
            if (v.size() >= 16) {
                size_t len = Word(v, 6);
                if (len <= v.size() - 16) e.emplace_back(reinterpret_cast<const char *>(v.data() + 16), len);
            }
            break;
        default:
            break;
    }
    return e;
}

struct Found {
    bool present = false;
    WORD type = 0;
    std::vector<uint8_t> value;  // type word excluded
};

// The first live item of the name with a value (from its type word on), or end.
std::list<Item>::iterator FirstValued(Note &n, std::string_view name, std::span<uint8_t> *value) {
    for (auto it = n.items.begin(); it != n.items.end(); ++it) {
        if (it->deleted() || !ItemNameIs(*it, name)) continue;
        *value = ValueBytes(*it);
        if (value->size() >= 2) return it;
    }
    return n.items.end();
}

// The first item of the name; a composite item also takes the values of the
// same-named items that follow (a rich-text field is their concatenation).
Found Lookup(NOTEHANDLE hNote, const char *name, bool joinComposite) {
    Found f;
    if (!name) return f;
    Lock lock(LayerMutex());
    Note *n = FindNote(hNote);
    if (!n) return f;
    std::string_view nm(name);
    std::span<uint8_t> v;
    auto it = FirstValued(*n, nm, &v);
    if (it == n->items.end()) return f;
    f.present = true;
    f.type = Word(v, 0);
    f.value.assign(v.begin() + 2, v.end());
    if (!(joinComposite && f.type == TYPE_COMPOSITE)) return f;
    for (++it; it != n->items.end(); ++it) {
        if (it->deleted() || !ItemNameIs(*it, nm)) continue;
        v = ValueBytes(*it);
        if (v.size() >= 2 && Word(v, 0) == TYPE_COMPOSITE) f.value.insert(f.value.end(), v.begin() + 2, v.end());
    }
    return f;
}

// Writes texts into a caller's buffer of `size` bytes, cut to size - 1 and ended by a NUL.
class Truncating {
public:
    Truncating(char *buf, WORD size) : buf_(buf), room_(size - 1u) {}  // size >= 1
    void Append(const uint8_t *p, size_t n) {
        n = std::min(n, room_ - at_);
        if (n) std::memcpy(buf_ + at_, p, n);
        at_ += n;
    }
    WORD Finish() {
        buf_[at_] = '\0';
        return static_cast<WORD>(at_);
    }

private:
    char *buf_;
    size_t room_;
    size_t at_ = 0;
};

// Calls `use` with the value (type word first) of the first item of the name, in place
// under the layer's lock, and returns what it returns; true without calling it when the
// note or the item is missing (nothing to write).
template <class Use>
bool WithFirstValue(NOTEHANDLE hNote, const char *name, Use &&use) {
    if (!name) return true;
    Lock lock(LayerMutex());
    Note *n = FindNote(hNote);
    if (!n) return true;
    std::span<uint8_t> v;
    if (FirstValued(*n, name, &v) == n->items.end()) return true;
    return use(Bytes(v));
}

// The 8-byte value of a single-value type, or the first of a range type's list; false
// for other types and for a range whose list is empty.
bool EightBytes(Bytes v, WORD single, WORD range, void *out) {
    const WORD type = Word(v, 0);
    v = v.subspan(2);
    const size_t at = type == single ? 0 : type == range ? 4 : SIZE_MAX;
    if (at == SIZE_MAX || v.size() < at + 8) return false;
    if (type == range && Word(v, 0) == 0) return false;
    std::memcpy(out, v.data() + at, 8);
    return true;
}

// Calls `each` with the entries of a text or text-list value (type word first), in
// order and as ValueEntries gives them, from the value in place, until it returns false.
// False for other types, which take the general route.
template <class Each>
bool ForEachText(Bytes v, Each &&each) {
    const WORD type = Word(v, 0);
    v = v.subspan(2);
    if (type == TYPE_TEXT) {
        each(v);
        return true;
    }
    if (type != TYPE_TEXT_LIST) return false;
    if (v.size() < 2) return true;
    const WORD n = Word(v, 0);
    size_t at = 2 + static_cast<size_t>(n) * 2;
    for (WORD i = 0; i < n && at <= v.size() && 2 + (i + 1) * 2u <= v.size(); ++i) {
        const WORD len = Word(v, 2 + i * 2);
        if (len > v.size() - at || !each(v.subspan(at, len))) break;
        at += len;
    }
    return true;
}

// A text or text-list value written as its entries joined by `separator` (only the first
// entry when `firstOnly`); false for other types.
bool WriteTexts(Bytes v, char separator, bool firstOnly, char *buf, WORD bufSize, WORD *written) {
    *written = 0;
    if (!buf || bufSize == 0) return ForEachText(v, [](Bytes) { return false; });
    Truncating out(buf, bufSize);
    bool first = true;
    const bool handled = ForEachText(v, [&](Bytes entry) {
        if (!first) {
            if (firstOnly) return false;
            out.Append(reinterpret_cast<const uint8_t *>(&separator), 1);
        }
        first = false;
        out.Append(entry.data(), entry.size());
        return true;
    });
    if (handled) *written = out.Finish();
    return handled;
}

WORD Output(char *buf, WORD bufSize, std::string_view s) {
    if (!buf || bufSize == 0) return 0;
    return static_cast<WORD>(CopyTruncated(buf, bufSize, s));
}

std::string Join(const std::vector<std::string> &e, char separator) {
    std::string s;
    for (size_t i = 0; i < e.size(); ++i) {
        if (i) s.push_back(separator);
        s += e[i];
    }
    return s;
}

}  // namespace

std::string ItemTextJoined(NOTEHANDLE hNote, const char *name, std::string_view separator, bool *present) {
    Found f = Lookup(hNote, name, true);
    if (present) *present = f.present;
    std::string s;
    if (!f.present) return s;
    std::vector<std::string> e = ValueEntries(f.type, f.value);
    for (size_t i = 0; i < e.size(); ++i) {
        if (i) s.append(separator);
        s += e[i];
    }
    return s;
}

}  // namespace zvp

using namespace zvp;

extern "C" {

WORD NSFItemConvertToText(NOTEHANDLE hNote, const char *name, char *buf, WORD bufSize, char separator) {
    if (buf && bufSize) buf[0] = '\0';
    WORD written = 0;
    if (WithFirstValue(hNote, name, [&](Bytes v) { return WriteTexts(v, separator, false, buf, bufSize, &written); }))
        return written;
    Found f = Lookup(hNote, name, true);
    if (!f.present) return 0;
    return Output(buf, bufSize, Join(ValueEntries(f.type, f.value), separator));
}

WORD NSFItemGetText(NOTEHANDLE hNote, const char *name, char *buf, WORD bufSize) {
    if (buf && bufSize) buf[0] = '\0';
    WORD written = 0;
    if (WithFirstValue(hNote, name, [&](Bytes v) { return WriteTexts(v, ';', true, buf, bufSize, &written); }))
        return written;
    Found f = Lookup(hNote, name, true);
    if (!f.present) return 0;
    std::vector<std::string> e = ValueEntries(f.type, f.value);
    if (f.type == TYPE_TEXT_LIST) return e.empty() ? 0 : Output(buf, bufSize, e.front());
    return Output(buf, bufSize, Join(e, ';'));
}

WORD NSFItemGetTextListEntries(NOTEHANDLE hNote, const char *name) {
    WORD count = 0;
    // Text lists are counted in place and any other type but the ranges and note reference
    // lists is one entry; those take the general route.
    if (WithFirstValue(hNote, name, [&](Bytes v) {
            const WORD type = Word(v, 0);
            if (type == TYPE_NUMBER_RANGE || type == TYPE_TIME_RANGE || type == TYPE_NOTEREF_LIST) return false;
            count = 1;
            if (type == TYPE_TEXT_LIST) {
                count = 0;
                ForEachText(v, [&](Bytes) { return ++count, true; });
            }
            return true;
        }))
        return count;
    Found f = Lookup(hNote, name, false);
    if (!f.present) return 0;
    if (f.type == TYPE_TEXT_LIST || f.type == TYPE_NUMBER_RANGE || f.type == TYPE_TIME_RANGE ||
        f.type == TYPE_NOTEREF_LIST)
        return static_cast<WORD>(ValueEntries(f.type, f.value).size());
    return 1;
}

WORD NSFItemGetTextListEntry(NOTEHANDLE hNote, const char *name, WORD index, char *buf, WORD bufSize) {
    if (buf && bufSize) buf[0] = '\0';
    WORD written = 0;
    if (WithFirstValue(hNote, name, [&](Bytes v) {
            WORD i = 0;
            return ForEachText(v, [&](Bytes entry) {
                if (i++ < index) return true;
                if (buf && bufSize) {
                    Truncating out(buf, bufSize);
                    out.Append(entry.data(), entry.size());
                    written = out.Finish();
                }
                return false;
            });
        }))
        return written;
    Found f = Lookup(hNote, name, false);
    if (!f.present) return 0;
    std::vector<std::string> e = ValueEntries(f.type, f.value);
    if (index >= e.size()) return 0;
    return Output(buf, bufSize, e[index]);
}

BOOL NSFItemGetTime(NOTEHANDLE hNote, const char *name, TIMEDATE *retTime) {
    if (!retTime) return FALSE;
    bool ok = false;
    WithFirstValue(hNote, name, [&](Bytes v) { return ok = EightBytes(v, TYPE_TIME, TYPE_TIME_RANGE, retTime); });
    return ok ? TRUE : FALSE;
}

BOOL NSFItemGetNumber(NOTEHANDLE hNote, const char *name, double *retNumber) {
    if (!retNumber) return FALSE;
    bool ok = false;
    WithFirstValue(hNote, name, [&](Bytes v) { return ok = EightBytes(v, TYPE_NUMBER, TYPE_NUMBER_RANGE, retNumber); });
    return ok ? TRUE : FALSE;
}

}  // extern "C"
