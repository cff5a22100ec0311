// Keyword link matching of a chunk or an item: the keywords are the values of a field (or
// of a formula) of every document a view selects; text of the chunk that matches one of
// them becomes a link to its document, a URL link or popup computed from it, a highlight,
// inserted, appended or replacing text, or a list of the keywords found. The lists are
// kept in the session's keyword-list cache for the rest of the clock hour in which they
// were built; the matching itself is chunk action 2386, run once per pass.
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <unordered_set>

#include "toolkit/api/formula_text.h"
#include "toolkit/api/rtchunk_link_matching.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/link_matching.h"
#include "toolkit/session/db_helpers.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/view_selection.h"
#include "zvp/addin.h"
#include "zvp/database.h"
#include "zvp/design.h"
#include "zvp/formula.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/search.h"
#include "zvp/status.h"
#include "zvp/time.h"
#include "zvp/view.h"

namespace {

constexpr const char *kFileTag = "rtlmatch";
constexpr WORD kMergeText = 49;
// Upper bound on the rounds in Passes, so a chunk in which each round finds something to match
// again still comes to an end.
constexpr WORD kMaxPasses = 50;
constexpr STATUS kBadRequest = 20017;
constexpr STATUS kFormulaFailed = 20014;
constexpr STATUS kNoMemory = 263;
// Used when the properties give no MinLength, and also when they give one above kMaxMinLength.
constexpr WORD kDefaultMinLength = 3;
constexpr WORD kMaxMinLength = 132;
constexpr DWORD kKeyTextSize = 65342;  // key text of one document
constexpr size_t kListBytes = 65535;   // a platform text list holds no more

// The method name shown in messages. The default covers LM_KIND_LINK, which is also what KnownKind
// turns unknown kinds into.
const char *KindName(WORD kind) {
    switch (kind) {
    case LM_KIND_APPEND: return "AppendMatching";
    case LM_KIND_HIGHLIGHT: return "HighlightMatching";
    case LM_KIND_INSERT: return "InsertMatching";
    case LM_KIND_KEYWORDS: return "KeywordMatching";
    case LM_KIND_POPUP: return "PopupMatching";
    case LM_KIND_REPLACE: return "ReplaceMatching";
    default: return "LinkMatching";
    }
}

// Relies on the LM_KIND values from APPEND to REPLACE being one unbroken range. A new kind
// numbered outside it would run as plain link matching until the range is widened.
WORD KnownKind(WORD kind) { return kind >= LM_KIND_APPEND && kind <= LM_KIND_REPLACE ? kind : LM_KIND_LINK; }

bool Empty(const char *text) { return !text || !*text; }

bool Trailing(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

bool Alnum(BYTE ch) { return LinkMatchLetter(ch) || (ch >= '0' && ch <= '9'); }

// The same clock hour of the same day, in local time.
bool SameHour(const TIMEDATE &built) {
    // An all-zero time is the mark ClearBuildTime leaves, so lists without a build time are not
    // taken as current.
    if (!built.Innards[0] && !built.Innards[1]) return false;
    TIME then{}, now{};
    then.GM = built;
    OSCurrentTIMEDATE(&now.GM);
    // A time that cannot be converted counts as another hour, which costs a rebuild but does not
    // reuse old lists.
    if (TimeGMToLocal(&then) || TimeGMToLocal(&now)) return false;
    // Clock hours are compared, not elapsed time: lists stamped at 10:59 are out of date at 11:00,
    // while those stamped at 10:01 still count at 10:58.
    return then.year == now.year && then.month == now.month && then.day == now.day && then.hour == now.hour;
}

// A null argument equals a stored empty string, because StoreIdentity writes null as "". Case is
// ignored.
bool Same(const char *stored, const char *given) { return strcasecmp(stored, given ? given : "") == 0; }

// Strictly less than the size, which leaves a byte for the terminator; null counts as empty.
bool Fits(const char *text, size_t size) { return std::strlen(text ? text : "") < size; }

// One keyword list being filled: its entry lengths and texts, copied into a platform text
// list when it is full or the keywords end.
struct list_builder {
    std::string lengths;
    std::string texts;
    WORD count = 0;
    // Counts the final layout: 2 bytes for the entry count, 2 for each length already held, 2 for
    // the new length, then the texts. With ten keywords of 100 bytes held, adding one of 50 needs
    // 2 + 20 + 2 + 1000 + 50 = 1074 bytes. Call it before Add, which does not check.
    bool Room(WORD length) const { return 2 + lengths.size() + 2 + texts.size() + length <= kListBytes; }
    void Add(const char *text, WORD length) {
        lengths.append(reinterpret_cast<const char *>(&length), sizeof length);
        texts.append(text, length);
        ++count;
    }
    // Writes the list in the platform's layout: the count, all lengths, then all texts without
    // separators. "cat" and "horse" become 2, 3, 5, "cathorse". The builder is emptied only on
    // success and can then be filled again for the next list.
    STATUS Store(DHANDLE *out) {
        void *locked = nullptr;
        // Allocated for zero entries, with the room for the lengths asked for as part of the text
        // size; the count, lengths and texts are then copied in directly instead of entry by
        // entry.
        STATUS status = ListAllocate(0, static_cast<WORD>(lengths.size() + texts.size()), FALSE, out, &locked, nullptr);
        if (status) return status;
        BYTE *p = static_cast<BYTE *>(locked);
        std::memcpy(p, &count, sizeof count);
        std::memcpy(p + 2, lengths.data(), lengths.size());
        std::memcpy(p + 2 + lengths.size(), texts.data(), texts.size());
        OSUnlockObject(*out);
        lengths.clear();
        texts.clear();
        count = 0;
        return NOERROR;
    }
};

}  // namespace

// ---- The call ----

link_matching_call::link_matching_call(TavixRTChunk *chunk, TavixRTItem *item, bool itemMethod)
    : chunk(chunk), item(item), session(chunk->session), s(chunk->session->priv), item_method(itemMethod) {}

// Releases what the call put into the session as well as its own members, on every way out of Run.
// The keyword cache in s->link_matching is left alone because a later call may reuse it.
link_matching_call::~link_matching_call() {
    if (key_formula) OSMemFree(key_formula);
    if (s->lm_result_formula) OSMemFree(s->lm_result_formula);
    if (s->lm_option_formula) OSMemFree(s->lm_option_formula);
    s->lm_result_formula = s->lm_option_formula = NULLHANDLE;
    if (s->lm_options_text) TavixDeallocatePtr(session, s->lm_options_text);
    s->lm_options_text = nullptr;
    // Run points call_options at the options copy that has just been freed, so it must be cleared
    // along with it.
    s->call_options = nullptr;
    if (keyword_text) TavixDeallocatePtr(session, keyword_text);
    if (key_text) TavixDeallocatePtr(session, key_text);
    if (s->view_collection) NIFCloseCollection(s->view_collection);
    s->view_collection = NULLHANDLE;
    ReleaseSortedIdList();
    if (db) NSFDbClose(db);
    // Both are copies of the handle just closed, so they are cleared and not closed themselves.
    s->lm_link_db = s->lm_keyword_db = NULLHANDLE;
}

// Makes SameHour fail, so the next call rebuilds its lists even if the old ones are still in the
// session.
void link_matching_call::ClearBuildTime() { s->lm_build_time = TIMEDATE{}; }

// The lists and the names they were built for go together; names left behind would describe lists
// that no longer exist.
void link_matching_call::DeleteCache() {
    delete s->link_matching;
    s->link_matching = nullptr;
    s->lm_server[0] = s->lm_database[0] = s->lm_view[0] = s->lm_key_field[0] = s->lm_result_formula_text[0] = '\0';
    ClearBuildTime();
}

// The format must hold exactly one %s, which takes the method name. The message is built in the
// session's scratch1 and overwrites what was there.
STATUS link_matching_call::Refuse(const char *format, const char *name) {
    std::snprintf(session->scratch1, ZV_SCRATCH_SIZE, format, name);
    TavixPostMessage(session->scratch1);
    ClearBuildTime();
    return kBadRequest;
}

// The server is not checked, since an empty one means a local database.
STATUS link_matching_call::CheckArguments(const char *name, const char *database, const char *view,
                                          const char *keyField) {
    if (Empty(database)) return Refuse("ORVIN: %s method passed an invalid database filepath.", name);
    if (Empty(view)) return Refuse("ORVIN: %s method passed an invalid view name.", name);
    if (Empty(keyField)) return Refuse("ORVIN: %s missing reference fieldname.", name);
    return NOERROR;
}

// A compile can fail in two ways, as a failed call or as an error found in the formula text;
// either comes back as the one status. On success the caller owns the formula handle.
STATUS link_matching_call::Compile(const char *text, FORMULAHANDLE *out) {
    WORD length = 0;
    STATUS error = NOERROR;
    const WORD textLength = static_cast<WORD>(strnlen(text, 0xFFFF));
    const STATUS status = NSFFormulaCompile(nullptr, 0, text, textLength, out, &length, &error, nullptr, nullptr,
                                            nullptr, nullptr);
    return status ? status : error;
}

STATUS link_matching_call::OpenDatabase(const char *server, const char *database) {
    // "@DbName" as the server means local for the chunk methods only; with wiki set, a server that
    // starts with '@' does too.
    const bool local = Empty(server) || (!item_method && strcasecmp(server, "@DbName") == 0) ||
                       (wiki && server[0] == '@');
    const STATUS status = OpenDB(session, local ? "" : server, database, &db);
    if (status) {
        // When cached lists were about to be reused they are still in the session at this point;
        // without a build time the next call will not take them.
        ClearBuildTime();
        return status;
    }
    s->lm_link_db = s->lm_keyword_db = db;
    return NOERROR;
}

// Finds what a document link needs besides the note: the replica of the database and the universal
// ID of the view. The steps are chained, so the first failure skips the rest and drops the cache.
STATUS link_matching_call::ReadViewIdentity(const char *view) {
    STATUS status = NSFDbReplicaInfoGet(db, &s->lm_link_replica);
    NOTEID viewId = 0;
    if (!status) status = NIFFindDesignNoteExt(db, view, NOTE_CLASS_VIEW, "-G40n^", &viewId, 0);
    ORIGINATORID oid{};
    if (!status) status = NSFDbGetNoteInfo(db, viewId, &oid, nullptr, nullptr);
    if (status) {
        NSFDbClose(db);
        // Cleared so that the destructor does not close the database a second time.
        db = NULLHANDLE;
        s->lm_link_db = s->lm_keyword_db = NULLHANDLE;
        DeleteCache();
        return status;
    }
    // Kept apart from the link fields because a later call that reuses the lists does not look the
    // view up again; Run copies the view's ID back from here.
    s->match_ids = oid;
    s->lm_link_view_unid.File = oid.File;
    s->lm_link_view_unid.Note = oid.Note;
    return NOERROR;
}

bool link_matching_call::CanReuse(const char *server, const char *database, const char *view, const char *keyField,
                                  const char *resultFormula, WORD minLength, int wordBoundaries) const {
    // The lists must be present and built under the same rules before the names are compared. The
    // server may be empty, but a database, view or key field left empty means that no identity was
    // stored.
    const link_matching_info *info = s->link_matching;
    if (!item->CacheLinkMatching || !info || !info->lists[0] || !info->note_ids) return false;
    // Lists built under another minimum length or word rule hold other keywords.
    if (info->min_length != minLength || info->word_boundaries != wordBoundaries) return false;
    if (!s->lm_database[0] || !s->lm_view[0] || !s->lm_key_field[0]) return false;
    // The result formula always takes part: lists built with one kept no view identity.
    return Same(s->lm_server, server) && Same(s->lm_database, database) && Same(s->lm_view, view) &&
           Same(s->lm_key_field, keyField) && Same(s->lm_result_formula_text, resultFormula) &&
           SameHour(s->lm_build_time);
}

// The key text of one document into key_text: the key formula's value, or the key field's
// values separated by '`'; the chunk method drops trailing blanks.
void link_matching_call::KeyText(NOTEHANDLE note, const char *keyField) {
    // Emptied first, so a document whose value cannot be read does not keep the text of the one
    // before it.
    key_text[0] = '\0';
    if (key_formula) EvaluateLinkFormula(key_formula, note, key_text, kKeyTextSize + 1);
    else NSFItemConvertToText(note, keyField, key_text, static_cast<WORD>(kKeyTextSize), '`');
    if (!item_method) {
        size_t n = std::strlen(key_text);
        while (n && Trailing(key_text[n - 1])) key_text[--n] = '\0';
    }
}

// Fills the cache from the view: each selected document's key text is split at '`' and the usable
// parts go into text lists. Keyword k, counted across the lists in order, has its first letter in
// first_letters[k] and its document in note_ids[k], so the three must grow together. A failure
// deletes the whole cache, so no partly filled one is left.
STATUS link_matching_call::BuildLists(const char *view, const char *keyField, WORD minLength, int wordBoundaries) {
    DHANDLE table = NULLHANDLE;
    STATUS status = ViewSelection(session, db, view, nullptr, nullptr, &table, 1);
    // The loop below takes the note IDs from sorted_IdList, so the table is not needed. It is
    // freed before the status is looked at, which covers a failed selection as well.
    if (table) IDDestroyTable(table);
    if (status) return status;
    if (!s->link_matching) s->link_matching = new link_matching_info(session);
    link_matching_info *info = s->link_matching;
    info->FreeLists();
    if (!info->first_letters)
        info->first_letters = TavixAllocatePtr(session, __LINE__, kFileTag, LM_KEYWORD_CAPACITY, 1);
    if (!info->first_letters) {
        DeleteCache();
        return kNoMemory;
    }
    std::memset(info->first_letters, 0, LM_KEYWORD_CAPACITY);
    status = OSMemAlloc(0, LM_NOTE_ID_BYTES, &info->note_ids_handle);
    if (!status) {
        info->note_ids = static_cast<NOTEID *>(OSLockObject(info->note_ids_handle));
        std::memset(info->note_ids, 0, LM_NOTE_ID_BYTES);
    }
    key_text = reinterpret_cast<char *>(TavixAllocatePtr(session, __LINE__, kFileTag, kKeyTextSize + 1, 0));
    if (status || !key_text) {
        DeleteCache();
        return status ? status : kNoMemory;
    }

    list_builder list;
    int lists = 0;
    std::unordered_set<NOTEID> seen;
    const WORD selected = sorted_IdList_count;
    for (WORD i = 0; i < selected && i < SORTED_IDLIST_MAX && !status; ++i) {
        const NOTEID id = sorted_IdList[i];
        // A view can show one document in several rows; only the first occurrence adds its
        // keywords.
        if (!seen.insert(id).second) continue;
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpen(db, id, 0, &note)) continue;  // contributes no keywords
        KeyText(note, keyField);
        NSFNoteClose(note);
        if (std::strlen(key_text) <= minLength) continue;
        // For example, "alpha`be`gamma" with a minimum length of 3 gives "alpha" and "gamma", and
        // "be" is passed over. A text without '`' is a single keyword.
        for (char *start = key_text; start && *start && !status;) {
            char *tick = std::strchr(start, '`');
            size_t length = tick ? static_cast<size_t>(tick - start) : std::strlen(start);
            // Taken before the length is cut, so the rest of an overlong keyword is skipped and
            // does not become a keyword of its own.
            char *next = tick ? tick + 1 : nullptr;
            if (length > LM_KEYWORD_MAX) length = LM_KEYWORD_MAX;
            // The chunk methods drop trailing blanks from each keyword; the item method keeps
            // them, and they count towards the minimum length.
            size_t counted = length;
            if (!item_method)
                while (counted && Trailing(start[counted - 1])) --counted;
            const BYTE first = static_cast<BYTE>(start[0]);
            // Under word boundaries a keyword must begin and end with a letter or digit. The test
            // for more than zero characters also keeps start[counted - 1] from reading before the
            // keyword.
            const bool usable = counted >= minLength && counted > 0 &&
                                (!wordBoundaries || (Alnum(first) && Alnum(static_cast<BYTE>(start[counted - 1]))));
            // Keywords past the cache's capacity, or past the tenth full list, are dropped.
            if (usable && info->keyword_count < LM_KEYWORD_CAPACITY) {
                const WORD n = static_cast<WORD>(counted);
                // A full list is stored and the keyword then goes into the emptied builder. If
                // that was the last list allowed, the next test fails and the keyword is dropped.
                if (!list.Room(n) && lists < LM_KEYWORD_LISTS) status = list.Store(&info->lists[lists++]);
                if (!status && lists < LM_KEYWORD_LISTS && list.Room(n)) {
                    list.Add(start, n);
                    const DWORD k = info->keyword_count++;
                    // Setting bit 0x20 makes an ASCII letter lower case: 'A' (0x41) becomes 'a'
                    // (0x61). Zero marks a keyword that does not start with a letter.
                    info->first_letters[k] = LinkMatchLetter(first) ? static_cast<BYTE>(first | 0x20) : 0;
                    info->note_ids[k] = id;
                    // Zero means that no keyword has been counted yet, so the first one sets the
                    // value whatever its length.
                    if (!info->shortest || n < info->shortest) info->shortest = n;
                }
            }
            start = next;
        }
    }
    // The last list is usually only partly full and has not been stored yet; an empty one is not
    // stored.
    if (!status && list.count && lists < LM_KEYWORD_LISTS) status = list.Store(&info->lists[lists]);
    // CanReuse compares these two with the next call's rules.
    info->min_length = minLength;
    info->word_boundaries = static_cast<WORD>(wordBoundaries);
    ReleaseSortedIdList();
    if (status) DeleteCache();
    return status;
}

void link_matching_call::StoreIdentity(const char *server, const char *database, const char *view,
                                       const char *keyField, const char *resultFormula) {
    // An identity too long for the cache's fields is not cached: a cut name could match
    // another call's.
    if (!item->CacheLinkMatching || !Fits(server, sizeof s->lm_server) || !Fits(database, sizeof s->lm_database) ||
        !Fits(view, sizeof s->lm_view) || !Fits(keyField, sizeof s->lm_key_field) ||
        !Fits(resultFormula, sizeof s->lm_result_formula_text)) {
        DeleteCache();
        return;
    }
    // A null server or result formula is stored as "", which Same treats as equal to null. The
    // other three were checked as not empty by CheckArguments.
    std::snprintf(s->lm_server, sizeof s->lm_server, "%s", server ? server : "");
    std::snprintf(s->lm_database, sizeof s->lm_database, "%s", database);
    std::snprintf(s->lm_view, sizeof s->lm_view, "%s", view);
    std::snprintf(s->lm_key_field, sizeof s->lm_key_field, "%s", keyField);
    std::snprintf(s->lm_result_formula_text, sizeof s->lm_result_formula_text, "%s", resultFormula ? resultFormula : "");
    // Set last, after the passes have run, so the clock hour is the one in which this call
    // finished its matching.
    OSCurrentTIMEDATE(&s->lm_build_time);
}

// Order matters here: arguments and formulas are checked before the database is opened, the reuse
// decision is made before the old cache is deleted, and the lists must exist before the match
// settings are written into them. Early returns free nothing themselves, since the destructor does
// that.
STATUS link_matching_call::Run(const char *server, const char *database, const char *view, const char *keyField,
                               const char *resultFormula, const char *options, WORD requestedKind) {
    const WORD kind = KnownKind(requestedKind);
    const char *name = KindName(kind);
    // From here on null alone means no result formula, which also decides whether the view's
    // identity is read.
    if (Empty(resultFormula)) resultFormula = nullptr;

    if (kind == LM_KIND_KEYWORDS) {
        keyword_text = reinterpret_cast<char *>(TavixAllocatePtr(session, __LINE__, kFileTag, LM_KEYWORD_TEXT_SIZE, 1));
        if (!keyword_text) return kNoMemory;
    }
    if (const STATUS bad = CheckArguments(name, database, view, keyField)) return bad;

    if (LinkFormulaText(keyField)) {
        // A key field that is really a formula is evaluated for each document in KeyText instead
        // of being read as a field.
        const STATUS status = Compile(keyField, &key_formula);
        if (status) {
            const char *what = kind == LM_KIND_LINK ? "URL" : "result";
            char platform[FORMULA_MESSAGE_MAX];
            FormulaStatusText(status, platform, sizeof platform);
            std::string line;
            if (item_method) {
                std::snprintf(session->scratch1, ZV_SCRATCH_SIZE, "ORVIN: %s %s fieldname formula failed to compile.",
                              name, what);
                TavixPostMessage(session->scratch1);
                line = std::string("ORVIN: ") + platform;
                item->last_status = status;
            } else {
                line = std::string(session->product_name) + ": " + name + " " + what +
                       " fieldname formula failed to compile. " + platform;
                chunk->status = status;
            }
            // The line is passed as an argument to "%s", so a percent sign in the platform's
            // message is not read as a format.
            AddInLogMessageText("%s", NOERROR, line.c_str());
            ClearBuildTime();
            return kBadRequest;
        }
    }
    if (resultFormula) {
        // Held in the session and not in this object; the destructor frees it there.
        const STATUS status = Compile(resultFormula, &s->lm_result_formula);
        if (status) {
            std::snprintf(session->scratch1, ZV_SCRATCH_SIZE, "ORVIN: %s properties formula failed to compile.", name);
            KeepStatus(status);
            ClearBuildTime();
            return kFormulaFailed;
        }
    }
    if (LinkFormulaText(options)) {
        const STATUS status = Compile(options, &s->lm_option_formula);
        if (status) {
            TavixPostMessage("ORVIN: LinkMatching properties formula failed to compile.");
            KeepStatus(status);
            ClearBuildTime();
            return kFormulaFailed;
        }
    } else if (options) {
        // Plain options are copied because call_options keeps pointing at them while the matching
        // runs. Options given as a formula leave lm_options_text unset.
        s->lm_options_text = TavixAllocatePtrAndCopy(session, __LINE__, kFileTag, options,
                                                     static_cast<int>(std::strlen(options)));
        if (!s->lm_options_text) return kNoMemory;
        s->call_options = s->lm_options_text;
    }
    const char *text = s->lm_options_text;
    char work[21];
    WORD minLength = ExtractPropertyWORD(text, "MinLength=", work, 0, 0xFFFF, kDefaultMinLength);
    // MinLength=0 becomes 1, 132 stays as it is, and 200 falls back to 3 rather than being cut to
    // 132.
    if (minLength == 0) minLength = 1;
    if (minLength > kMaxMinLength) minLength = kDefaultMinLength;

    if (!item_method) MarkDelimitedTexts(text);

    const int wordBoundaries = SearchWordBoundaries();
    const bool reuse = CanReuse(server, database, view, keyField, resultFormula, minLength, wordBoundaries);
    // Unsuitable lists go before anything new is built, so a later failure cannot leave them
    // behind under their old names.
    if (!reuse && s->link_matching) DeleteCache();
    if (const STATUS status = OpenDatabase(server, database)) return status;
    if (reuse) {
        // The database is opened anew for each call, so its replica ID is read again; the view's
        // ID comes from what ReadViewIdentity kept when the lists were built.
        if (const STATUS status = NSFDbReplicaInfoGet(db, &s->lm_link_replica)) {
            DeleteCache();
            return status;
        }
        s->lm_link_view_unid.File = s->match_ids.File;
        s->lm_link_view_unid.Note = s->match_ids.Note;
    } else {
        if (const STATUS status = BuildLists(view, keyField, minLength, wordBoundaries)) return status;
        // Needed only for links to documents through the view; with a result formula the view is
        // not looked up.
        if (!resultFormula)
            if (const STATUS status = ReadViewIdentity(view)) return status;
    }
    link_matching_info *info = s->link_matching;
    // Reused lists still carry the array of the call before, so it is replaced each time.
    if (info->matched) TavixDeallocatePtr(session, info->matched);
    info->matched = reinterpret_cast<DWORD *>(
        TavixAllocatePtr(session, __LINE__, kFileTag, static_cast<int>((info->keyword_count + 1) * sizeof(DWORD)), 1));
    if (!info->matched) return kNoMemory;

    info->match_kind = LM_MATCH_WORD;
    if (ExtractProperty(text, "MatchText=", session->scratch2)) {
        const char *m = session->scratch2;
        // Only the start of the value is compared, without regard to case, so "StartsWith" counts
        // as "Starts". Other values leave whole-word matching in place.
        if (strncasecmp(m, "Starts", 6) == 0) info->match_kind = LM_MATCH_STARTS;
        else if (strncasecmp(m, "Ends", 4) == 0) info->match_kind = LM_MATCH_ENDS;
        else if (strncasecmp(m, "Substr", 6) == 0) info->match_kind = LM_MATCH_ANYWHERE;
        // ReplaceExtra is looked at only when MatchText is given; otherwise extend is 0.
        info->extend = ExtractPropertyBOOL(text, "ReplaceExtra=", work, 0);
    } else {
        info->extend = 0;
    }
    // A keyword list uses single matching whatever the options say.
    info->single_match = kind == LM_KIND_KEYWORDS || ExtractPropertyBOOL(text, "SingleMatch=", work, 0);

    const STATUS passes = Passes(kind, resultFormula);
    if (reuse) DeleteCache();  // reused lists serve one later call at most
    else StoreIdentity(server, database, view, keyField, resultFormula);
    if (kind == LM_KIND_KEYWORDS) {
        // One byte is kept back for the terminator, which text_length does not count. The copy has
        // to happen before the destructor frees keyword_text.
        const size_t n = strnlen(keyword_text, ZV_TEXT_BUFFER_SIZE - 1);
        std::memcpy(session->text_buffer, keyword_text, n);
        session->text_buffer[n] = '\0';
        session->text_length = static_cast<WORD>(n);
    }
    return passes;
}

// The item method follows its default chunk's setting when it has one. The result is brought to 0
// or 1, so it compares equal to the value BuildLists stored.
int link_matching_call::SearchWordBoundaries() const {
    const TavixRTChunk *words = item_method && item->default_chunk ? item->default_chunk : chunk;
    return words->SearchWordBoundaries != 0;
}

void link_matching_call::KeepStatus(STATUS status) {
    if (item_method) item->last_status = status;
    else chunk->status = status;
}

void link_matching_call::MarkDelimitedTexts(const char *options) {
    char delimiters[PROPERTY_VALUE_MAX + 1];
    // Exactly four characters are needed, two that open and two that close; with another length
    // nothing is highlighted.
    if (!ExtractProperty(options, "WikiDelimiters=", delimiters) || std::strlen(delimiters) != 4) return;
    HighlightDelimited(delimiters);
}

// The delimiters "[[]]" give the pattern "[[*]]", five characters without the terminator.
// Wildcards are switched on for the '*'.
void link_matching_call::HighlightDelimited(const char *delimiters) {
    chunk->TextWildcards = 1;
    const char *font = item->HighlightFont;
    // The font is set on the item, so the caller's is put back afterwards for its later
    // highlights.
    item->HighlightFont = "-Underline Black";
    const char pattern[6] = {delimiters[0], delimiters[1], '*', delimiters[2], delimiters[3], '\0'};
    chunk->HighlightText(pattern, 5);
    item->HighlightFont = font;
}

// Repeats the matching action until a round matches nothing, fails, or kMaxPasses is reached. If
// the first two rounds match and the third does not, the engine is called three times. Record
// caching is switched on and text merging off during the rounds, so that merging and committing
// are done once at the end.
STATUS link_matching_call::Passes(WORD kind, const char *resultFormula) {
    const WORD cacheRecords = item->CacheRecords;
    const WORD autoMerge = item->AutoMergeText;
    const WORD wildcards = chunk->TextWildcards;
    item->CacheRecords = 1;
    item->AutoMergeText = 0;
    const bool mime = item_method && item->GetContainerType() == RTITEM_CONTAINER_MIME;
    const bool single = s->link_matching->single_match != 0;
    STATUS status = NOERROR;
    for (WORD pass = 0; pass < kMaxPasses; ++pass) {
        // Cleared before each round, since the test below must see what this round matched and not
        // an earlier one.
        chunk->priv->link_matched = 0;
        chunk->status = 0;
        if (mime)
            chunk->AlterMIME(LM_KIND_LINK, kind, 0, 0, 0, resultFormula, keyword_text, nullptr, nullptr);
        else
            chunk->AlterRichText(LM_KIND_LINK, kind, 0, 0, 0, resultFormula, keyword_text, nullptr, nullptr);
        status = chunk->status;
        // Single matching ends the chunk methods after one round, but the item method goes on
        // until nothing more matches.
        if (status || !chunk->priv->link_matched || (!item_method && single)) break;
    }
    // Put back before the next test, which must see the caller's setting and not the 0 used during
    // the rounds.
    item->AutoMergeText = autoMerge;
    chunk->TextWildcards = wildcards;
    if (kind != LM_KIND_KEYWORDS && item->AutoMergeText && !status)
        chunk->AlterRichText(kMergeText, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // Restored only after the merge, which therefore still runs with caching on. The commit is
    // then left out when the caller had caching on already, or when only keywords were listed.
    item->CacheRecords = cacheRecords;
    if (kind != LM_KIND_KEYWORDS && !item->CacheRecords) item->Commit();
    return status;
}

// Decided by the first character alone: "@Trim(Title)" is a formula and "Title" is not. Leading
// blanks are not skipped.
int LinkFormulaText(const char *text) { return text && (text[0] == '"' || text[0] == '@' || text[0] == '('); }

// ---- The methods ----

STATUS TavixRTChunk::LinkMatching(const char *server, const char *database, const char *view, const char *keyField,
                                  const char *resultFormula, const char *options, WORD kind) {
    // Checked before the call object is made, because its methods use the item without testing it.
    if (!item) return kBadRequest;
    // A local object, so its destructor releases formulas, buffers and the database as soon as Run
    // returns. False selects the chunk methods' rules, such as dropping trailing blanks.
    link_matching_call call(this, item, false);
    return call.Run(server, database, view, keyField, resultFormula, options, kind);
}

STATUS TavixRTChunk::AppendMatching(const char *server, const char *database, const char *view, const char *keyField,
                                    const char *resultFormula, const char *options) {
    return LinkMatching(server, database, view, keyField, resultFormula, options, LM_KIND_APPEND);
}

STATUS TavixRTChunk::HighlightMatching(const char *server, const char *database, const char *view,
                                       const char *keyField, const char *resultFormula, const char *options) {
    return LinkMatching(server, database, view, keyField, resultFormula, options, LM_KIND_HIGHLIGHT);
}

STATUS TavixRTChunk::InsertMatching(const char *server, const char *database, const char *view, const char *keyField,
                                    const char *resultFormula, const char *options) {
    return LinkMatching(server, database, view, keyField, resultFormula, options, LM_KIND_INSERT);
}

// The keywords found are left in the session's text_buffer, with their length in text_length. This
// kind neither merges text nor commits the item afterwards.
STATUS TavixRTChunk::KeywordMatching(const char *server, const char *database, const char *view,
                                     const char *keyField, const char *resultFormula, const char *options) {
    return LinkMatching(server, database, view, keyField, resultFormula, options, LM_KIND_KEYWORDS);
}

STATUS TavixRTChunk::PopupMatching(const char *server, const char *database, const char *view, const char *keyField,
                                   const char *resultFormula, const char *options) {
    return LinkMatching(server, database, view, keyField, resultFormula, options, LM_KIND_POPUP);
}

STATUS TavixRTChunk::ReplaceMatching(const char *server, const char *database, const char *view,
                                     const char *keyField, const char *resultFormula, const char *options) {
    return LinkMatching(server, database, view, keyField, resultFormula, options, LM_KIND_REPLACE);
}
