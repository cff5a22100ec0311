// The column list of a view, read from its "$ViewFormat", for rendering an embedded view.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/session/helper_text.h"
#include "toolkit/session/view_selection.h"
#include "zvp/design.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/ods.h"
#include "zvp/status.h"

using zvhelpers::CopyBounded;
using zvhelpers::PostFormatted;

namespace {

constexpr size_t kOutBlockSize = 16;
// A ViewStyle of 15 still passes ParseColumns, while 16 and above is reported as incompatible.
constexpr BYTE kFirstNonTableStyle = 16;
constexpr char kViewFormatItem[] = "$ViewFormat";

const char *Product(ZADLsiSession *session) { return session ? session->product_name : ""; }

// A private view of that name, else a shared one.
bool FindAnyView(DBHANDLE db, const char *name, NOTEID *id) {
    // Whatever error the private lookup gives, not just a missing note, leads to the shared
    // lookup. A private view therefore hides a shared one of the same name.
    return NIFFindPrivateDesignNote(db, name, NOTE_CLASS_VIEW, id) == NOERROR ||
           NIFFindDesignNote(db, name, NOTE_CLASS_VIEW, id) == NOERROR;
}

// Reads canonical structures from a bounded value.
class Reader {
public:
    // The reader borrows the bytes, so the item value has to stay locked as long as the reader or
    // a text taken from it is in use.
    Reader(const BYTE *data, size_t size) : at_(data), end_(data + size) {}
    bool Read(WORD odsType, void *native) {
        WORD length = ODSLength(odsType);
        // A zero length would leave the position where it was, so it counts as a failed read, as
        // does a structure longer than what is left.
        if (length == 0 || static_cast<size_t>(end_ - at_) < length) return false;
        // ODSReadMemory moves the pointer it is given, so it gets a copy and at_ advances only
        // after a successful read.
        void *cursor = const_cast<BYTE *>(at_);
        if (ODSReadMemory(&cursor, odsType, native, 1) != NOERROR) return false;
        at_ += length;
        return true;
    }
    // The result points into the value and has no terminating NUL. A length of zero succeeds with
    // an empty text.
    bool Text(WORD length, std::string_view *text) {
        if (static_cast<size_t>(end_ - at_) < length) return false;
        *text = std::string_view(reinterpret_cast<const char *>(at_), length);
        at_ += length;
        return true;
    }

private:
    const BYTE *at_;
    const BYTE *end_;
};

enum class Parse { Ok, Incompatible, NoMemory };

// Builds the list from a "$ViewFormat" value given after its type word.
Parse ParseColumns(const BYTE *value, size_t size, report_column **retList) {
    *retList = nullptr;
    Reader reader(value, size);
    VIEW_FORMAT_HEADER header{};
    if (!reader.Read(ODS_VIEW_FORMAT_HEADER, &header) || header.Version != VIEW_FORMAT_VERSION ||
        header.ViewStyle >= kFirstNonTableStyle)
        return Parse::Incompatible;
    VIEW_TABLE_FORMAT table{};
    if (!reader.Read(ODS_VIEW_TABLE_FORMAT, &table)) return Parse::Incompatible;
    // The fixed-size formats of all columns come before the first text, so they are read in one
    // pass and the texts in a second. With zero columns the result is Ok and a null list.
    std::vector<VIEW_COLUMN_FORMAT> formats(table.Columns);
    for (VIEW_COLUMN_FORMAT &format : formats)
        if (!reader.Read(ODS_VIEW_COLUMN_FORMAT, &format)) return Parse::Incompatible;

    report_column *head = nullptr;
    // tail is the link to fill next, which keeps the columns in view order and needs no special
    // case for the first one.
    report_column **tail = &head;
    for (const VIEW_COLUMN_FORMAT &format : formats) {
        std::string_view itemName, title, formula, constant;
        // Formula and constant are not kept, but they must be read to step over them; otherwise
        // the next column's item name would start at the wrong byte.
        if (!reader.Text(format.ItemNameSize, &itemName) || !reader.Text(format.TitleSize, &title) ||
            !reader.Text(format.FormulaSize, &formula) || !reader.Text(format.ConstantValueSize, &constant)) {
            CleanupReportColumns(head);
            return Parse::Incompatible;
        }
        // Zeroed memory gives the last column its null next. CleanupReportColumns releases with
        // free, so the allocation has to stay in the malloc family.
        auto *column = static_cast<report_column *>(std::calloc(1, sizeof(report_column)));
        if (!column) {
            CleanupReportColumns(head);
            return Parse::NoMemory;
        }
        CopyBounded(column->item_name, sizeof column->item_name, itemName);
        CopyBounded(column->title, sizeof column->title, title);
        // A DisplayWidth of 10 is stored as 40.
        column->width = static_cast<WORD>(format.DisplayWidth * 4);
        column->font = format.FontID;
        *tail = column;
        tail = &column->next;
    }
    *retList = head;
    return Parse::Ok;
}

}  // namespace

// The caller owns the list and releases it with CleanupReportColumns. Null means failure or a view
// without columns. On the early failures out is left untouched.
report_column *GetColumnDataFromView(ZADLsiSession *session, DBHANDLE db, const char *viewName, void *out) {
    if (!db || !viewName || !*viewName || !out) return nullptr;
    std::string name = viewName;
    NOTEID viewId = 0;
    bool found = FindAnyView(db, name.c_str(), &viewId);
    // Semicolons become commas one at a time from the left, with a lookup after each: "a;b;c",
    // then "a,b;c", then "a,b,c". Each round removes one semicolon, so the loop ends.
    for (size_t at = name.find(';'); !found && at != std::string::npos; at = name.find(';')) {
        name[at] = ',';
        found = FindAnyView(db, name.c_str(), &viewId);
    }
    if (!found) {
        PostFormatted("%s: Unable to find specified view '%s' in database.", Product(session), viewName);
        return nullptr;
    }
    NOTEHANDLE note = 0;
    if (NSFNoteOpen(db, viewId, 0, &note) != NOERROR) {
        PostFormatted("%s: Unable to find specified view note for '%s' in database.", Product(session), viewName);
        return nullptr;
    }
    WORD type = 0;
    BLOCKID value{};
    DWORD length = 0;
    if (NSFItemInfo(note, kViewFormatItem, sizeof kViewFormatItem - 1, nullptr, &type, &value, &length) != NOERROR ||
        type != TYPE_VIEW_FORMAT) {
        PostFormatted("%s: Unable to open specified view selection formula.", Product(session));
        NSFNoteClose(note);
        return nullptr;
    }
    std::memset(out, 0, kOutBlockSize);

    report_column *list = nullptr;
    Parse result = Parse::Incompatible;
    const BYTE *bytes = static_cast<const BYTE *>(OSLockObject(value.pool));
    // The length check keeps the subtraction of the type word from wrapping below zero. A shorter
    // value leaves the result Incompatible.
    if (bytes && length >= sizeof(WORD))
        result = ParseColumns(bytes + value.block + sizeof(WORD), length - sizeof(WORD), &list);
    // Parsing is finished by now, so no text view is used after the unlock, and the note is closed
    // only after its value is unlocked.
    if (bytes) OSUnlockObject(value.pool);
    if (result == Parse::Incompatible) PostFormatted("%s: View format incompatible.", Product(session));
    NSFNoteClose(note);
    return list;
}

void CleanupReportColumns(report_column *list) {
    while (list) {
        // The link is read before its node is freed.
        report_column *next = list->next;
        std::free(list);
        list = next;
    }
}
