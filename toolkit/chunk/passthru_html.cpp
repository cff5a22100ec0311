// Marking text of a loaded body as pass-through HTML. The rewritten text records keep
// their header and font; new HTML begin and end records are nodes of their own, linked
// into the list where the region must close or open again.
#include "toolkit/chunk/passthru_html.h"

#include <cstring>
#include <string>
#include <string_view>

#include "toolkit/records/record_output.h"
#include "toolkit/records/record_storage.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"
#include "zvp/charset.h"
#include "zvp/status.h"

namespace {

constexpr STATUS kFailed = 257;
constexpr DWORD kTextHead = 8;  // header and FONTID
constexpr char kDefaultStart[] = "<!--DelimitedStart-->";
constexpr char kDefaultEnd[] = "<!--DelimitedEnd-->";

// The view points into the node's own data, so it must not be used once ReplaceText has swapped
// that data. A record with nothing behind its font gives an empty view.
std::string_view TextOf(const record_storage *node) {
    return node->length > kTextHead
               ? std::string_view(reinterpret_cast<const char *>(node->data) + kTextHead, node->length - kTextHead)
               : std::string_view();
}

// A new HTML begin or end record linked before or after the node; the list head follows.
record_storage *LinkHtmlRecord(body_context *body, record_storage *node, WORD signature, bool before) {
    // The signature with its low byte first, the length 8 as a word, then four zero bytes.
    const BYTE record[8] = {static_cast<BYTE>(signature), static_cast<BYTE>(signature >> 8), 8, 0, 0, 0, 0, 0};
    record_storage *added = NewRecordNode(record, signature, sizeof record);
    if (!added) return nullptr;
    if (before) {
        node->InsertRecordBefore(added);
        // Without this, a walk from the head would miss a record placed before the first node.
        if (body->head == node) body->head = added;
    } else {
        node->InsertRecordAfter(added);
    }
    return added;
}

// The node's text record becomes the header and font it had followed by the new text.
bool ReplaceText(record_storage *node, std::string_view text) {
    const DWORD length = kTextHead + static_cast<DWORD>(text.size());
    // The buffer is rounded up to an even size with a zeroed pad byte, while the length keeps the
    // true count: 5 characters give length 13 in a 14-byte buffer.
    auto *data = new (std::nothrow) BYTE[length + (length & 1)]();
    // Nothing has been changed yet, so a failed allocation leaves the node as it was.
    if (!data) return false;
    std::memcpy(data, node->data, kTextHead);
    std::memcpy(data + kTextHead, text.data(), text.size());
    data[2] = static_cast<BYTE>(length);
    data[3] = static_cast<BYTE>(length >> 8);
    // Released only now, because the header and font were copied from it above.
    if (node->flags & RECORD_FLAG_OWNS_DATA) delete[] node->data;
    node->data = data;
    node->length = length;
    // A node with a text view must have it moved to the new buffer, or it would go on pointing at
    // the replaced text.
    if (auto *view = static_cast<text_view *>(node->side)) {
        if (node->flags & RECORD_FLAG_OWNS_TEXT) delete[] view->text;
        view->text = reinterpret_cast<char *>(data + kTextHead);
        view->length = static_cast<WORD>(text.size());
    }
    // The text now lies inside the node's data, so ownership of separate text is dropped; keeping
    // that flag would have the same memory freed by two routes.
    node->flags = static_cast<WORD>((node->flags & RECORD_FLAG_IN_BLOCK) | RECORD_FLAG_OWNS_DATA);
    return true;
}

// Appends a piece of the rewritten text while it fits the bound.
bool Put(std::string &out, std::string_view piece, bool *cut) {
    // A piece goes in whole or not at all, so no entity or multi-byte character is split. The text
    // may reach 65,398 bytes, the bound less the 8 bytes of header and font.
    if (out.size() + piece.size() > PASSTHRU_TEXT_MAX - kTextHead) {
        *cut = true;
        return false;
    }
    out.append(piece);
    return true;
}

const char *Escaped(char c) {
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    default: return nullptr;
    }
}

// Carried from record to record: whether the walk is inside pass-through HTML, whether it is
// between the markers, whether a region closed for the run must be opened again, and whether the
// run's first character is still to come.
struct passthru_state {
    bool in_region = false;
    bool in_run = false;
    bool reopen = false;
    bool first = false;
};

}  // namespace

STATUS EncodePassthruHTML(body_context *body, ZADLsiSession *session, const char *startMarker, const char *endMarker) {
    // Empty markers are refused because a match advances by the marker's length, and a length of
    // zero would not move on.
    if (!body || !startMarker || !endMarker || !*startMarker || !*endMarker) return kFailed;
    const std::string_view start(startMarker), end(endMarker);
    NLS_PINFO info = session && session->priv ? session->priv->lmbcs_cls : nullptr;
    passthru_state s;
    bool cut = false;
    for (record_storage *node = body->head; node; node = node->next) {
        if (node->signature == SIG_CD_HTMLBEGIN) s.in_region = true;
        else if (node->signature == SIG_CD_HTMLEND) s.in_region = false;
        if (node->signature != SIG_CD_TEXT || node->length < kTextHead) continue;
        const std::string_view text = TextOf(node);
        // Outside a run, a text shorter than the start marker cannot contain it. Inside a run even
        // a short record must be escaped.
        if (!s.in_run && text.size() < start.size()) continue;
        std::string out;
        bool changed = false;
        for (size_t i = 0; i < text.size();) {
            if (!s.in_run) {
                if (text.compare(i, start.size(), start) == 0) {
                    if (s.in_region) {
                        // Regions are bounded by whole records, so the end record goes in front of
                        // this text record.
                        if (!LinkHtmlRecord(body, node, SIG_CD_HTMLEND, true)) return ERR_MEMORY;
                        s.in_region = false;
                        s.reopen = true;
                    }
                    s.in_run = s.first = changed = true;
                    Put(out, "[", &cut);
                    i += start.size();
                } else {
                    Put(out, text.substr(i, 1), &cut);
                    ++i;
                }
                continue;
            }
            changed = true;
            // Tested on the run's first character even when the start marker ended the record
            // before. With {{ and }} as markers, a{{b<c}}d becomes a[<!-- -->b&lt;c]d.
            if (s.first && text[i] != '<') Put(out, "<!-- -->", &cut);
            s.first = false;
            // Looked for before escaping, so that the marker itself is consumed and not written
            // out as text.
            if (text.compare(i, end.size(), end) == 0) {
                Put(out, "]", &cut);
                i += end.size();
                s.in_run = false;
                if (s.reopen) {
                    if (!LinkHtmlRecord(body, node, SIG_CD_HTMLBEGIN, false)) return ERR_MEMORY;
                    s.reopen = false;
                    s.in_region = true;
                }
                continue;
            }
            WORD bytes = 1;
            if (info) NLS_string_bytes(reinterpret_cast<const BYTE *>(text.data() + i), 1, &bytes, info);
            // At least one byte, so that the loop moves on, and no more than is left, so that a
            // character cut off at the record's end stays within the text.
            bytes = static_cast<WORD>(std::max<size_t>(1, std::min<size_t>(bytes, text.size() - i)));
            // Only single-byte characters are escaped; a byte inside a longer character may have
            // the value of & or < without being one.
            const char *escaped = bytes == 1 ? Escaped(text[i]) : nullptr;
            Put(out, escaped ? std::string_view(escaped) : text.substr(i, bytes), &cut);
            i += bytes;
        }
        if (changed && !ReplaceText(node, out)) return ERR_MEMORY;
    }
    // Reported once for the body, however many records were cut, and the result is still success.
    if (cut)
        AddInLogMessageText("%s: Marked HTML text longer than a text record was cut", 0,
                            session ? session->product_name : "");
    return NOERROR;
}

STATUS MarkDelimitedHTML(void *, body_context *body, const char *startMarker, const char *endMarker) {
    if (!body) return NOERROR;
    const std::string opening = std::string(startMarker ? startMarker : kDefaultStart) + "<";
    const std::string closing = ">" + std::string(endMarker ? endMarker : kDefaultEnd);
    // The bound covers the header and font too, which leaves 56 bytes for the marker with its
    // bracket. The default opening takes 22.
    const auto fits = [](const std::string &text) { return kTextHead + text.size() <= DELIMITED_TEXT_MAX; };
    bool inRegion = false;
    for (record_storage *node = body->head; node; node = node->next) {
        if (node->signature == SIG_CD_HTMLBEGIN) inRegion = true;
        else if (node->signature == SIG_CD_HTMLEND) inRegion = false;
        else if (node->signature == SIG_CD_TEXT && node->length == kTextHead + 2) {
            const std::string_view text = TextOf(node);
            if (!inRegion && text == "[<" && fits(opening)) {
                if (!LinkHtmlRecord(body, node, SIG_CD_HTMLBEGIN, true) || !ReplaceText(node, opening))
                    return ERR_MEMORY;
                // The begin record was linked before this node, where the walk has already passed,
                // so the state is set by hand.
                inRegion = true;
            } else if (inRegion && text == ">]" && fits(closing)) {
                // The end record is visited next and closes the region.
                if (!LinkHtmlRecord(body, node, SIG_CD_HTMLEND, false) || !ReplaceText(node, closing))
                    return ERR_MEMORY;
            }
        }
        // Closes a region still open at the last record. After a closing marker the new end record
        // follows the node, so this test does not add a second one.
        if (!node->next && inRegion) {
            if (!LinkHtmlRecord(body, node, SIG_CD_HTMLEND, false)) return ERR_MEMORY;
            inRegion = false;
        }
    }
    return NOERROR;
}
