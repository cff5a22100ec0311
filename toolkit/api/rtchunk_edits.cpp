// Changing what a chunk holds: removing its content or only its sections, links, hotspots
// or fields; highlighting; changing fonts, paragraphs and tables; sorting table rows;
// replacing text; renaming attachments and switching rich-text fields. Each method checks
// its arguments, makes one or a few chunk operations through the gateway and returns the
// chunk's status.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/target_types.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "zvp/charset.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

constexpr char kFileTag[] = "rtedits";

enum : WORD {
    kLocate = 1,
    kCollectRows = 11,
    kSwitchToEditor = 71,
    kNotSaveAsMIME = 72,
    kChangeFont = 2363,
    kChangeParagraph = 2364,
    kRemove = 2366,
    kHighlight = 2372,
    kHighlightText = 2373,
    kRemoveHotspots = 2389,
    kRemoveLinks = 2390,
    kRemoveSections = 2391,
    kReplaceQuick = 2392,
    kSortRows = 2396,
    kChangeTable = 2413,
    kRemoveFields = 2430,
    kRenameAttachment = 2815,
};

// Passed by Remove as the number argument of its locate pass; Remove makes no other use of it.
constexpr DWORD kLastRecordCode = 2321;
constexpr WORD kWholeText = 0xFFFF;  // character count that runs to the NUL
// This code and kNotATable, kNoName and kNoMemory are returned straight from argument or
// allocation checks, after the method has set status to 0. A caller that reads the chunk's status
// instead of the return value therefore sees no error for them.
constexpr STATUS kMissingText = 20017;
constexpr STATUS kNotATable = 20020;
constexpr STATUS kNothingToSort = 1026;
constexpr STATUS kNoName = 1028;
constexpr STATUS kNoMemory = 263;

// Where-flags of ReplaceTextQuick.
constexpr DWORD kScopeText = 1, kScopeNonText = 2, kScopeFormula = 4, kScopeHideWhen = 8, kScopeURL = 0x10;
// The sum of the five flags above: 1 + 2 + 4 + 8 + 16. A new scope flag has to be added here too,
// or EVERYTHING would leave it out.
constexpr DWORD kScopeEverything = 31;

// Matching is case-sensitive and by substring, so the words can be joined by any separator:
// "FORMULA,URL" gives 4 + 16 = 20. A null or empty scope means plain text only, while a scope with
// none of the known words gives 0.
DWORD ScopeFlags(const char *scope) {
    if (!scope || !*scope) return kScopeText;
    if (std::strstr(scope, "EVERYTHING")) return kScopeEverything;
    DWORD flags = 0;
    if (std::strstr(scope, "NONTEXT")) flags |= kScopeNonText;
    if (std::strstr(scope, "FORMULA")) flags |= kScopeFormula;
    if (std::strstr(scope, "HIDEWHEN")) flags |= kScopeHideWhen;
    if (std::strstr(scope, "URL")) flags |= kScopeURL;
    // NONTEXT contains TEXT, so the character before the first match decides. "NONTEXT" alone has
    // an N there and stays at 2; "TEXT,NONTEXT" matches at the very start and gives 3. The test
    // for the start comes first because text[-1] would otherwise read before the string.
    const char *text = std::strstr(scope, "TEXT");
    if (text && (text == scope || text[-1] != 'N')) flags |= kScopeText;
    return flags;
}

// One gateway call made with a cleared status; the chunk's status after it.
STATUS Send(TavixRTChunk *chunk, WORD action, DWORD code, const char *str1 = nullptr, const char *str2 = nullptr) {
    // The status is cleared first so that an error left by an earlier operation can't be taken for
    // the result of this one.
    chunk->status = 0;
    chunk->AlterRichText(action, code, 0, 0, 0, str1, str2, nullptr, nullptr);
    return chunk->status;
}

// The call options for the length of one call: a pooled copy the session reads.
class CallOptions {
public:
    CallOptions(ZADLsiSession *session, const char *options) : session_(session) {
        const int length = options ? static_cast<int>(std::strlen(options)) : 0;
        // Null options become an empty string, so a null copy means that the allocation failed and
        // not that the caller gave no options. Methods check ok() before they make their gateway
        // call.
        copy_ = TavixAllocatePtrAndCopy(session, __LINE__, kFileTag, options ? options : "", length);
        session->priv->call_options = copy_;
    }
    ~CallOptions() {
        // The session lets go of the pointer before the copy is freed, so it never holds a
        // dangling one. The old value is not restored: a second object nested inside the first
        // would leave the outer call without options.
        session_->priv->call_options = nullptr;
        TavixDeallocatePtr(session_, copy_);
    }
    CallOptions(const CallOptions &) = delete;
    CallOptions &operator=(const CallOptions &) = delete;
    bool ok() const { return copy_ != nullptr; }

private:
    ZADLsiSession *session_;
    char *copy_;
};

}  // namespace

STATUS TavixRTChunk::Remove() {
    status = 0;
    _internal_SESS *s = session->priv;
    // The locate pass leaves its range in these two session fields. They are zeroed before it so
    // that a range from an earlier operation can't steer the removal, and again at the end so that
    // this range doesn't reach the next one.
    s->stat_first = s->stat_second = 0;
    // The attachments whose file hotspots lie in the chunk go with it: the locate pass
    // gives the chunk's record range to the removal.
    if (item && item->Handle && NSFItemIsPresent(item->Handle, "$FILE", 5))
        AlterRichText(kLocate, kLastRecordCode, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // A failed locate pass stops the removal, so the content stays when the range could not be
    // found. Without a $FILE item no locate pass runs and status is still 0 here.
    if (!status) AlterRichText(kRemove, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    s->stat_first = s->stat_second = 0;
    return status;
}

STATUS TavixRTChunk::RemoveSections() { return Send(this, kRemoveSections, 0); }

STATUS TavixRTChunk::RemoveLinks(WORD flag) { return Send(this, kRemoveLinks, flag); }

STATUS TavixRTChunk::RemoveHotspots() { return Send(this, kRemoveHotspots, 0); }

STATUS TavixRTChunk::RemoveFields(const char *name, WORD length) {
    // A length of 0 with a name means the name runs to its NUL: "Total" with 0 is sent as 5. A
    // null name is passed on as null with the length unchanged.
    if (name && !length) length = static_cast<WORD>(strnlen(name, 0xFFFF));
    return Send(this, kRemoveFields, length, name);
}

// The length counts characters, while the engine is given bytes; in LMBCS one character can take
// several bytes. The conversion uses the session's character set information, and 0 stands for the
// whole text.
STATUS TavixRTChunk::HighlightText(const char *text, WORD length) {
    status = 0;
    if (!text) return kMissingText;
    const NLS_PINFO info = session->priv->lmbcs_cls;
    WORD bytes = 0;
    if (length == 0) {
        // The whole text; the NUL the count takes in is left out.
        if (NLS_string_bytes(reinterpret_cast<const BYTE *>(text), kWholeText, &bytes, info) != NLS_SUCCESS)
            bytes = static_cast<WORD>(strnlen(text, 0xFFFF));
        else if (bytes && text[bytes - 1] == '\0')
            --bytes;
    } else if (NLS_string_bytes(reinterpret_cast<const BYTE *>(text), length, &bytes, info) != NLS_SUCCESS) {
        // If the characters can't be measured, the byte count falls back to the whole text up to
        // its NUL, even when the caller asked for only a part of it.
        bytes = static_cast<WORD>(strnlen(text, 0xFFFF));
    }
    AlterRichText(kHighlightText, 0, bytes, 0, 0, nullptr, text, nullptr, nullptr);
    return status;
}

STATUS TavixRTChunk::Highlight(WORD flag) { return Send(this, kHighlight, flag); }

STATUS TavixRTChunk::ChangeFont(const char *font, const char *filter, WORD flag) {
    status = 0;
    // A null font is no error: nothing is sent and 0 is returned. ChangeParagraph treats null
    // properties the same way.
    return font ? Send(this, kChangeFont, flag, font, filter) : 0;
}

STATUS TavixRTChunk::ChangeParagraph(const char *properties, const char *alternate, WORD flag) {
    status = 0;
    return properties ? Send(this, kChangeParagraph, flag, properties, alternate) : 0;
}

STATUS TavixRTChunk::ChangeTable(const char *properties, WORD length) {
    status = 0;
    // A length of 0 means there is nothing to change, unlike in RemoveFields, where it asks for
    // the name to be measured.
    if (!properties || !length) return 0;
    // The engine gets its own copy cut at the length: the caller's text stays as it is.
    char *cut = TavixAllocatePtrAndCopy(session, __LINE__, kFileTag, properties,
                                        static_cast<int>(strnlen(properties, length)));
    if (!cut) return kNoMemory;
    // The call carries no length, so the copy's end is what limits the text. With a length of 10
    // and "ab" only 2 characters are copied, because strnlen stops at the NUL.
    AlterRichText(kChangeTable, 0, 0, 0, 0, cut, nullptr, nullptr, nullptr);
    TavixDeallocatePtr(session, cut);
    return status;
}

STATUS TavixRTChunk::SortByRow(WORD column, WORD titleRows, WORD numeric, WORD reverse, const char *options) {
    status = 0;
    // Sorting needs a chunk whose last target was a table; for another target the method returns
    // before it touches the options or the engine.
    if (last_target_type != TARGET_TABLE) return kNotATable;
    // Each ExtractProperty call below writes its value into this shared session buffer, so a value
    // must be compared or converted before the next option is read.
    char *work = session->scratch1;
    const char *kind = "TEXT";
    if (ExtractProperty(options, "SortBy=", work) && (!strcasecmp(work, "TabLabel") || !strcasecmp(work, "RowLabel")))
        kind = "TABLABEL";
    WORD rows = 1;
    if (ExtractProperty(options, "TitleRows=", work)) rows = static_cast<WORD>(std::strtoul(work, nullptr, 10));
    // TitleRows=0 switches title handling off even if the caller set titleRows. Without the option
    // the count is 1 and the caller's flag decides.
    const WORD titleFlag = rows ? titleRows : 0;

    // One pass per key: the rows' entries are collected, then written back in order.
    const auto pass = [&](WORD keyColumn, bool byNumber, bool backwards) {
        // Callers count columns from 1 and the engine is given them from 0: column 3 is sent as 2.
        // Column 0 is sent as 0 too, so it means the first column.
        AlterRichText(kCollectRows, keyColumn ? keyColumn - 1 : 0, titleFlag, rows, 0, nullptr, kind, nullptr,
                      nullptr);
        if (status) return;
        const char *order = byNumber && backwards ? "Reverse Numeric" : byNumber ? "Numeric" : backwards ? "Reverse"
                                                                                                       : nullptr;
        AlterRichText(kSortRows, 0, 0, 0, 0, order, options, "Row *", this);
    };
    // The key is a format string that receives the number: "SecondaryReverse%d=" with 2 looks up
    // "SecondaryReverse2=". An absent option counts as no.
    const auto yes = [&](const char *key, int n) {
        char name[32];
        std::snprintf(name, sizeof name, key, n);
        return ExtractProperty(options, name, work) && !strcasecmp(work, "Yes");
    };
    // The least important key is sorted first and the main column last, so the last pass sets the
    // overall order. This relies on a pass leaving rows with equal keys in the order it found
    // them. With SecondaryCol1=3, SecondaryCol2=2 and column 1, the passes sort by columns 2, 3
    // and 1. A nonzero status ends the loop and skips the main pass.
    for (int n = 5; n >= 1 && !status; --n) {
        char name[32];
        std::snprintf(name, sizeof name, "SecondaryCol%d=", n);
        bool given = ExtractProperty(options, name, work);
        if (!given) {
            std::snprintf(name, sizeof name, "SecondaryRow%d=", n);
            given = ExtractProperty(options, name, work);
        }
        if (!given) continue;
        // The column is converted before the yes() calls, which overwrite the buffer it was read
        // into.
        const WORD keyColumn = static_cast<WORD>(std::strtoul(work, nullptr, 10));
        pass(keyColumn, yes("SecondaryNumeric%d=", n), yes("SecondaryReverse%d=", n));
    }
    if (!status) pass(column, numeric != 0, reverse != 0);
    if (status == kNothingToSort) status = 0;
    return status;
}

STATUS TavixRTChunk::ReplaceTextQuick(const char *search, WORD searchLength, const char *replacement,
                                      WORD replacementLength, const char *scope) {
    status = 0;
    if (!search || !replacement) return kMissingText;
    // The replacement goes first and the search text second, and their lengths follow the same
    // order. Both pairs must be kept together if the arguments are ever rearranged.
    AlterRichText(kReplaceQuick, replacementLength, searchLength, ScopeFlags(scope), 0, replacement, search, nullptr,
                  nullptr);
    return status;
}

STATUS TavixRTChunk::RenameAttachment(const char *name, WORD flag, const char *options) {
    status = 0;
    CallOptions call(session, options);
    if (!call.ok()) return kNoMemory;
    AlterRichText(kRenameAttachment, flag, 0, 0, 0, nullptr, name, nullptr, nullptr);
    return status;
}

STATUS TavixRTChunk::SwitchRTFieldToNotSaveAsMIME(const char *name) {
    status = 0;
    if (!name || !*name) return kNoName;
    return Send(this, kNotSaveAsMIME, static_cast<DWORD>(strnlen(name, 0xFFFF)), name);
}

// The engine's answer comes back through the session's first scratch string. A non-null result
// must have room for MAXITEMNAME + 1 bytes. It is filled even when the call fails, but is left
// untouched when the options can't be copied.
STATUS TavixRTChunk::SwitchRTFieldsToHTMLEditor(WORD flag, const char *options, char *result) {
    status = 0;
    CallOptions call(session, options);
    if (!call.ok()) return kNoMemory;
    // Emptied first so that, if the engine writes nothing, the caller gets an empty string and not
    // text left by an earlier call.
    session->scratch1[0] = '\0';
    AlterRichText(kSwitchToEditor, flag, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (result) {
        const size_t n = strnlen(session->scratch1, MAXITEMNAME);
        std::memcpy(result, session->scratch1, n);
        result[n] = '\0';
    }
    return status;
}

void TavixRTChunk::AlterMIME(WORD, DWORD, DWORD, DWORD, DWORD, const char *, const char *, const char *,
                             TavixRTChunk *) {
    // No engine works on MIME bodies: the call only saves the note when the item asks so.
    status = 0;
    if (item && item->AutoSave && item->Handle) NSFNoteUpdate(item->Handle, 1);
}
