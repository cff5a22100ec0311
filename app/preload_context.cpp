// Reading the application's settings from NOTES.INI into the PreloadContext: switches,
// doclink texts and numbered lists, the database map, server and form lists, and the
// database lists that are opened once to check that they exist.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/context.h"
#include "toolkit/session/helper_text.h"
#include "zvp/addin.h"
#include "zvp/charset.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/status.h"

namespace {

using zvhelpers::CopyBounded;

constexpr WORD kWorkTextSize = 256; // a NOTES.INI value is read as at most 255 characters
constexpr size_t kDbListEntryMax = 127;

// "base" with the number appended, as numbered settings are named.
struct NumberedName {
    char text[64];
    NumberedName(const char *base, int n) { std::snprintf(text, sizeof text, "%s%d", base, n); }
};

// A text setting of at most capacity - 1 characters; true when the variable is set.
bool ReadText(const char *name, char *target, size_t capacity) {
    const WORD room = static_cast<WORD>(capacity - 1 < kWorkTextSize - 1 ? capacity - 1 : kWorkTextSize - 1);
    char work[kWorkTextSize];
    const bool set = OSGetEnvironmentString(name, work, room) != FALSE;
    CopyBounded(target, capacity, work);
    return set;
}

WORD ReadNumber(const char *name) { return static_cast<WORD>(OSGetEnvironmentLong(name)); }

// The number in the first two characters of a setting; 1 when unset or empty.
WORD ReadSwitchDefaultOn(const char *name) {
    char value[3];
    if (!ReadText(name, value, sizeof value) || !value[0]) return 1;
    return static_cast<WORD>(std::atoi(value));
}

// Drops one pair of enclosing double quotes from a text longer than one character.
void DropEnclosingQuotes(char *text) {
    const size_t length = std::strlen(text);
    if (length > 1 && text[0] == '"' && text[length - 1] == '"') {
        std::memmove(text, text + 1, length - 2);
        text[length - 2] = '\0';
    }
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    return text;
}

// Entries 1, 2, ... of a numbered list into rows of `rowSize` bytes, up to the first
// unset name or `max` entries; returns the count.
WORD ReadNumberedList(const char *base, char *rows, size_t rowSize, WORD max) {
    WORD count = 0;
    for (int n = 1; n <= max; ++n) {
        if (!ReadText(NumberedName(base, n).text, rows + count * rowSize, rowSize)) break;
        ++count;
    }
    return count;
}

// The unnumbered setting into entry 0, then entries 1 to max as above, each through
// MyGetEnvironmentString.
void ReadTranslatedList(const char *base, char *rows, size_t rowSize, int max) {
    MyGetEnvironmentString(base, rows, static_cast<WORD>(rowSize));
    for (int n = 1; n <= max; ++n)
        if (!MyGetEnvironmentString(NumberedName(base, n).text, rows + n * rowSize, static_cast<WORD>(rowSize)))
            break;
}

// Cuts a setting's value at commas into database paths and hands each one that opens to
// `keep` (with the open handle, closed afterwards); logs those that do not open. An empty
// entry ends the list, and so does reaching `max` kept entries.
template <class Keep>
void ReadDatabaseList(std::string_view value, WORD max, const char *failureFormat, Keep keep) {
    WORD kept = 0;
    while (kept < max) {
        const size_t comma = value.find(',');
        std::string_view entry = value.substr(0, comma);
        entry = Trim(entry.substr(0, kDbListEntryMax));
        if (entry.empty()) break;
        char path[kDbListEntryMax + 1];
        CopyBounded(path, sizeof path, entry);
        DBHANDLE db = NULLHANDLE;
        const STATUS status = NSFDbOpen(path, &db);
        if (status) {
            AddInLogMessageText(failureFormat, status, gProgramName, path);
        } else {
            keep(kept, path, db);
            NSFDbClose(db);
            ++kept;
        }
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
}

// Cuts a value at commas into domains: entries holding a '.', of 1 to 31 characters
// without their surrounding blanks; others are passed over. Returns the count.
WORD ReadDomainList(std::string_view value, char (*rows)[ZV_DOMAIN_SIZE], WORD max) {
    WORD count = 0;
    while (count < max && !value.empty()) {
        const size_t comma = value.find(',');
        const std::string_view entry = Trim(value.substr(0, comma));
        if (entry.find('.') != std::string_view::npos && !entry.empty() && entry.size() < ZV_DOMAIN_SIZE)
            CopyBounded(rows[count++], ZV_DOMAIN_SIZE, entry);
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return count;
}

// ZUVOJournalingWithEnvelope: an envelope level from 0 to 3. Any other value is a
// mistake in NOTES.INI, not a level: it is logged and the mail goes without an envelope,
// as when the setting is unset.
WORD ReadEnvelopeLevel() {
    const LONG level = OSGetEnvironmentLong("ZUVOJournalingWithEnvelope");
    if (level >= 0 && level <= 3) return static_cast<WORD>(level);
    AddInLogMessageText("%s: ZUVOJournalingWithEnvelope=%ld is not an envelope level from 0 to 3; it reads as 0", 0,
                        gProgramName, static_cast<long>(level));
    return 0;
}

void ReadSwitches(PreloadContext *c) {
    c->render_stored_form = ReadSwitchDefaultOn("ZUVORenderStoredForm");
    c->skip_html_form = ReadSwitchDefaultOn("ZUVOSkipHTMLForm");
    c->skip_notes_bitmaps = ReadNumber("ZUVOSkipNotesBitmaps");
    c->send_to_bit_bucket = ReadNumber("ZUVOSendToBitBucket");
    // The Extension Manager library never runs child processes.
    c->multi_process = gProgramIsLibrary ? 0 : ReadNumber("ZUVOMultiProcess");
    c->detect_plain_text = ReadNumber("ZUVODetectPlainText");
    c->include_plain_text = ReadNumber("ZUVOIncludePlainText");
    c->quoted_printable = ReadNumber("ZUVOQuotedPrintable");
    c->restrict_to_mail = ReadNumber("ZUVORestrictToMail");
    c->journaling_with_envelope = ReadEnvelopeLevel();
    c->cache_context = ReadNumber("ZUVOCacheContext");
    c->mark_journal_complete = ReadNumber("ZUVOMarkJournalComplete");
    c->conflict_method = ReadNumber("ZUVOConflictMethod");
    c->support_extended_css = ReadNumber("ZUVOSupportExtendedCSS");
    c->use_dead_msgs = ReadNumber("ZUVOUseDeadMsgs");
    c->include_draft_msgs = ReadNumber("ZUVOIncludeDraftMsgs");
    c->include_calendar_msgs = ReadNumber("ZUVOIncludeCalendarMsgs");
    c->include_sametime_msgs = ReadNumber("ZUVOIncludeSametimeMsgs");
    c->journaling_override = ReadNumber("ZUVOJournalingOverride");
    c->sametime_override = ReadNumber("ZUVOSametimeOverride");
    c->doclink_type = ReadNumber("ZUVODocLinkType");
    if (c->doclink_type == 0) c->doclink_type = 8;
}

// A user text (one that goes into mail or file names) through MyGetEnvironmentString, into
// the platform's character set; true when the variable is set, also when it is empty.
bool ReadUserText(const char *name, char *target, size_t capacity) {
    char probe[2];
    if (!OSGetEnvironmentString(name, probe, 1)) return false;
    MyGetEnvironmentString(name, target, static_cast<WORD>(capacity));
    return true;
}

// The link texts go into the mail's text and its attachments' names.
void ReadDoclinkTexts(PreloadContext *c) {
    if (!ReadUserText("ZUVODocLinkText", c->doclink_text, sizeof c->doclink_text))
        CopyBounded(c->doclink_text, sizeof c->doclink_text, "Link");
    DropEnclosingQuotes(c->doclink_text);
    if (!ReadUserText("ZUVOAttachmentText", c->attachment_text, sizeof c->attachment_text))
        CopyBounded(c->attachment_text, sizeof c->attachment_text, c->doclink_text[0] ? c->doclink_text : "Link");
    DropEnclosingQuotes(c->attachment_text);
}

// Replica ids with their own URL template (or forced view); entry n counts when it has
// either, and the first source without both ends the map.
void ReadDatabaseMap(PreloadContext *c) {
    ReadText("ZUVOMapDBTo", c->dbmap_to[0], sizeof c->dbmap_to[0]);
    for (int n = 1; n < ZV_MAP_ENTRIES; ++n) {
        if (!ReadText(NumberedName("ZUVOMapDBFrom", n).text, c->dbmap_from[n], sizeof c->dbmap_from[n])) break;
        if (!ReadText(NumberedName("ZUVOMapDBTo", n).text, c->dbmap_to[n], sizeof c->dbmap_to[n])) {
            c->dbmap_to[n][0] = '\0';
            if (!MyGetEnvironmentString(NumberedName("ZUVOForceView", n).text, c->forced_views[n],
                                        sizeof c->forced_views[n]))
                break;
        }
        ++c->dbmap_count;
    }
}

void ReadServerLists(PreloadContext *c) {
    c->excluded_hint_server_count = ReadNumberedList("ZUVOExcludeHintServer", c->excluded_hint_servers[0],
                                                     ZV_SERVER_SIZE, ZV_EXCLUDED_SERVERS_MAX);
    if (c->excluded_hint_server_count == 0)
        c->included_hint_server_count = ReadNumberedList("ZUVOIncludeHintServer", c->included_hint_servers[0],
                                                         ZV_SERVER_SIZE, ZV_INCLUDED_SERVERS_MAX);
    if (c->excluded_hint_server_count || c->included_hint_server_count)
        c->included_replica_id_count = ReadNumberedList("ZUVOIncludeReplicaID", c->included_replica_ids[0],
                                                        ZV_REPLICA_TEXT_SIZE, ZV_INCLUDED_REPLICAS_MAX);
    MyGetEnvironmentString("ZUVOExcludedLinkText", c->excluded_link_text, sizeof c->excluded_link_text);
}

void ReadPriorityTag(PreloadContext *c) {
    c->override_priority = ReadNumber("ZUVOOverridePriority");
    char tag[21];
    if (MyGetEnvironmentString("ZUVOHighPriorityTag", tag, sizeof tag)) {
        if (tag[0] == '[')
            CopyBounded(c->high_priority_tag, sizeof c->high_priority_tag, tag);
        else
            std::snprintf(c->high_priority_tag, sizeof c->high_priority_tag, "[%s]", tag);
    }
    c->high_priority_tag_length = static_cast<WORD>(std::strlen(c->high_priority_tag));
}

void ReadFormDatabases(PreloadContext *c) {
    char value[kWorkTextSize];
    if (ReadText("ZUVOCustomFormDB", value, sizeof value))
        ReadDatabaseList(value, ZV_CUSTOMFORM_MAX, "%s: Custom Form '%s' failed to open",
                         [c](WORD index, const char *path, DBHANDLE) {
                             CopyBounded(c->customform_path[index], ZV_DBLIST_PATH_SIZE, path);
                             c->customform_count = static_cast<WORD>(index + 1);
                         });
    // The journaling database is only checked here; nothing else reads the setting.
    char journaling[kDbListEntryMax + 1];
    if (ReadText("ZUVOJournalingDB", value, sizeof value)) {
        CopyBounded(journaling, sizeof journaling, value);
        DBHANDLE db = NULLHANDLE;
        const STATUS status = journaling[0] ? NSFDbOpen(journaling, &db) : NOERROR;
        if (!journaling[0] || status)
            AddInLogMessageText("%s: Journaling db '%s' failed to open", status, gProgramName, journaling);
        else
            NSFDbClose(db);
    }
}

void ReadMessageStores(PreloadContext *c) {
    char value[kWorkTextSize];
    if (!ReadText("ZUVOMessageStoreDB", value, sizeof value)) return;
    ReadDatabaseList(value, ZV_MSGSTORE_MAX, "%s: Message Store - open failed for database '%s'",
                     [c](WORD index, const char *path, DBHANDLE db) {
                         CopyBounded(c->msgstore_path[index], ZV_DBLIST_PATH_SIZE, path);
                         DBREPLICAINFO info{};
                         NSFDbReplicaInfoGet(db, &info);
                         std::snprintf(c->msgstore_replica[index], ZV_REPLICA_TEXT_SIZE, "%.8X%.8X",
                                       static_cast<unsigned>(info.ID.Innards[1]),
                                       static_cast<unsigned>(info.ID.Innards[0]));
                         c->msgstore_count = static_cast<WORD>(index + 1);
                     });
    if (c->msgstore_count == 0) return;

    if (!ReadText("ZUVOMessageStoreServer", c->msgstore_server, sizeof c->msgstore_server)) {
        // The server named in the first entry ("server!!path"), if any.
        char first[kDbListEntryMax + 1];
        CopyBounded(first, sizeof first, Trim(std::string_view(value).substr(0, std::string_view(value).find(','))));
        char server[MAXPATH + 1] = "";
        char file[MAXPATH + 1] = "";
        OSPathNetParse(first, nullptr, server, file);
        CopyBounded(c->msgstore_server, sizeof c->msgstore_server, server);
    }
    ReadText("ZUVOSpecialJobTitle", c->special_job_title, sizeof c->special_job_title);
    ReadText("ZUVOMessageStoreFlags", c->msgstore_flags, sizeof c->msgstore_flags);
    c->msgstore_link_only = ReadNumber("ZUVOMessageStoreLinkOnly");
    c->use_group_members = ReadNumber("ZUVOUseGroupMembers");
    c->allow_nested_groups = ReadNumber("ZUVOAllowNestedGroups");
    c->msgstore_mix_sensitivity = ReadNumber("ZUVOMessageStoreMixSensitivity");
    char mixed[kWorkTextSize];
    c->msgstore_mixed_text = ReadText("ZUVOMessageStoreMixedText1", mixed, sizeof mixed) && mixed[0] ? 1 : 0;
    if (ReadText("ZUVOMessageStoreDomains", value, sizeof value))
        c->msgstore_domain_count = ReadDomainList(value, c->msgstore_domains, ZV_MSGSTORE_DOMAINS_MAX);

    char mode[2];
    if (!ReadText("ZUVOFilterMode", mode, sizeof mode)) {
        c->filter_mode = 0;
        return;
    }
    c->filter_mode = static_cast<WORD>(std::atoi(mode));
    if (c->filter_mode != 6 && c->filter_mode != 7) return;
    if (ReadText("ZUVOFilterDomains", value, sizeof value))
        c->filter_domain_count = ReadDomainList(value, c->filter_domains, ZV_FILTER_DOMAINS_MAX);
    if (c->filter_domain_count == 0) c->filter_mode = 0;
}

}  // namespace

WORD MyGetEnvironmentString(const char *name, char *buffer, WORD size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    char work[kWorkTextSize];
    if (!name || !OSGetEnvironmentString(name, work, kWorkTextSize - 1)) return 0;
    // NOTES.INI is written in ISO-8859-1; the application works in the platform's set.
    NLS_PINFO latin1 = nullptr;
    WORD length = static_cast<WORD>(size - 1);
    if (NLS_load_charset(NLS_CS_ISO88591, &latin1) == NLS_SUCCESS) {
        NLS_translate(reinterpret_cast<const BYTE *>(work), static_cast<WORD>(std::strlen(work)),
                      reinterpret_cast<BYTE *>(buffer), &length, 8, latin1);
        NLS_unload_charset(latin1);
    } else {
        CopyBounded(buffer, size, work);
        length = static_cast<WORD>(std::strlen(buffer));
    }
    if (length > size - 1) length = static_cast<WORD>(size - 1);
    buffer[length] = '\0';
    return length;
}

int InitializePreloadContext(PreloadContext *context, int messageStores) {
    if (!context) return 1;
    std::memset(context, 0, sizeof *context);
    ReadSwitches(context);
    ReadDoclinkTexts(context);
    ReadTranslatedList("ZUVOHintServer", context->hint_servers[0], ZV_SERVER_SIZE, ZV_MAP_ENTRIES - 1);
    ReadTranslatedList("ZUVOForceView", context->forced_views[0], ZV_FORCED_VIEW_SIZE, ZV_MAP_ENTRIES - 1);
    ReadDatabaseMap(context);
    ReadServerLists(context);
    context->excluded_form_count =
        ReadNumberedList("ZUVOExcludeForm", context->excluded_forms[0], sizeof context->excluded_forms[0],
                         ZV_EXCLUDED_FORMS_MAX);
    ReadPriorityTag(context);
    ReadFormDatabases(context);
    if (messageStores) ReadMessageStores(context);
    return 1;
}
