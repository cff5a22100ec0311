/* The application's settings and job state.
 *
 * PreloadContext holds the NOTES.INI settings that both programs read once per process;
 * JobContext holds the state of one run of the add-in task or of one event of the hook
 * library. Both are plain structures, zeroed before use. The process-wide values at the
 * end are shared by everything in the application layer. */
#ifndef ZV_APP_CONTEXT_H
#define ZV_APP_CONTEXT_H

#include <stdio.h>

#include "zvp/types.h"

class ZADLsiSession;
struct tavix_zv_allocation;
struct timezone_ics_info;
namespace zvfiles {
class WholeFile;
}

/* List sizes of the settings. */
#define ZV_MSGSTORE_MAX 6
#define ZV_CUSTOMFORM_MAX 6
#define ZV_DBLIST_PATH_SIZE 128
#define ZV_REPLICA_TEXT_SIZE 18
#define ZV_MAP_ENTRIES 51          /* entry 0 is the general one, 1..50 numbered */
#define ZV_EXCLUDED_SERVERS_MAX 30
#define ZV_INCLUDED_SERVERS_MAX 10
#define ZV_INCLUDED_REPLICAS_MAX 30
#define ZV_EXCLUDED_FORMS_MAX 9
#define ZV_MSGSTORE_DOMAINS_MAX 10
#define ZV_FILTER_DOMAINS_MAX 5
#define ZV_DOMAIN_SIZE 32
#define ZV_SERVER_SIZE 80
#define ZV_FORCED_VIEW_SIZE 40
#define ZV_TEMPLATE_SIZE 256
#define ZV_NDL_MAX 200             /* NDL texts a mail may keep */

/* The version written into $ZUVOVersion and $ZUVOJournalVersion. */
#define ZV_VERSION_TEXT "4.3"

/* Job modes and the job state that stops a job. */
#define ZV_JOB_MONITOR 0
#define ZV_JOB_LOAD 2
#define ZV_JOB_CONVERT 3
#define ZV_JOB_EXPORT 5
#define ZV_JOB_ARCHIVE 6
#define ZV_JOB_FORWARD 7
#define ZV_JOB_JOURNAL 11
#define ZV_JOB_STATE_STOP 42

/* Export formats. */
#define ZV_EXPORT_MBOX 0
#define ZV_EXPORT_EML 1
#define ZV_EXPORT_ICS 2
#define ZV_EXPORT_HTM 3
#define ZV_EXPORT_MHT 4

struct PreloadContext {
    WORD msgstore_count;                                        /* message-store databases that opened */
    BYTE msgstore_status[ZV_MSGSTORE_MAX];                      /* 0, or 'B' when unusable */
    char msgstore_replica[ZV_MSGSTORE_MAX][ZV_REPLICA_TEXT_SIZE];
    char msgstore_path[ZV_MSGSTORE_MAX][ZV_DBLIST_PATH_SIZE];
    char msgstore_server[64];
    WORD customform_count;
    char customform_path[ZV_CUSTOMFORM_MAX][ZV_DBLIST_PATH_SIZE];
    char msgstore_flags[12];
    char special_job_title[64];
    char doclink_text[128];                                     /* default "Link" */
    char attachment_text[32];
    char excluded_link_text[128];
    WORD doclink_type;                                          /* 0 or unset reads as 8 */
    WORD prepend_doclink;                                       /* set by the configuration database only */
    WORD use_dead_msgs;
    WORD doclink_preserve;
    WORD excluded_doclink_preserve;
    DWORD doclink_limit;
    WORD skip_no_links_item;
    WORD msgstore_link_only;
    WORD use_group_members;
    WORD allow_nested_groups;
    WORD render_stored_form;
    WORD msgstore_mix_sensitivity;
    DWORD msgstore_mixed_text;
    WORD send_to_bit_bucket;
    WORD skip_html_form;
    WORD skip_notes_bitmaps;
    WORD multi_process;
    WORD detect_plain_text;
    WORD include_plain_text;
    WORD quoted_printable;
    WORD journaling_with_envelope;
    WORD cache_context;
    WORD mark_journal_complete;
    WORD conflict_method;
    WORD restrict_to_mail;
    WORD support_extended_css;
    WORD skip_existing_files;
    WORD override_priority;
    char high_priority_tag[32];
    WORD high_priority_tag_length;
    char hint_servers[ZV_MAP_ENTRIES][ZV_SERVER_SIZE];
    char forced_views[ZV_MAP_ENTRIES][ZV_FORCED_VIEW_SIZE];
    WORD dbmap_count;
    char dbmap_from[ZV_MAP_ENTRIES][ZV_REPLICA_TEXT_SIZE];
    char dbmap_to[ZV_MAP_ENTRIES][ZV_TEMPLATE_SIZE];
    char excluded_hint_servers[ZV_EXCLUDED_SERVERS_MAX][ZV_SERVER_SIZE];
    WORD excluded_hint_server_count;
    char included_hint_servers[ZV_INCLUDED_SERVERS_MAX][ZV_SERVER_SIZE];
    WORD included_hint_server_count;
    char included_replica_ids[ZV_INCLUDED_REPLICAS_MAX][ZV_REPLICA_TEXT_SIZE];
    WORD included_replica_id_count;
    char excluded_forms[ZV_EXCLUDED_FORMS_MAX][64];
    WORD excluded_form_count;
    char msgstore_domains[ZV_MSGSTORE_DOMAINS_MAX][ZV_DOMAIN_SIZE];
    WORD msgstore_domain_count;
    WORD filter_mode;
    char filter_domains[ZV_FILTER_DOMAINS_MAX][ZV_DOMAIN_SIZE];
    WORD filter_domain_count;
    WORD include_draft_msgs;
    WORD include_calendar_msgs;
    WORD include_sametime_msgs;
    WORD journaling_override;
    WORD sametime_override;
    /* Usage-limit formula of the doclink step; no setting fills it, so it stays empty. */
    char limit_usage_formula[256];
};

/* One NDL text kept for attachment: a buffer of the job's allocator and its length. */
struct zv_ndl_text {
    char *text;
    WORD length;
};

struct JobContext {
    ZADLsiSession *session;
    WORD job_state;                       /* ZV_JOB_STATE_STOP ends the job */
    char job_name[32];
    DWORD rendering_switch;
    WORD mailbox_count;
    DBHANDLE msgstore_db;                 /* current message-store database */
    char msgstore_replica[ZV_REPLICA_TEXT_SIZE];
    WORD msgstore_index;
    DBHANDLE msgstore_handles[ZV_MSGSTORE_MAX];
    DBHANDLE customform_db;
    NOTEHANDLE form_note;
    FILE *output_file;
    zvfiles::WholeFile *output_whole;     /* the file behind output_file while it is made, or NULL */
    zvfiles::WholeFile *mail_file;        /* the per-mail export file behind output_file, or NULL */
    char view_name[131];
    DWORD max_documents;
    DWORD start_after;
    char journaling_item[134];
    PreloadContext *preload;
    WORD debug_level;
    char link_text[128];                  /* visible text of the doclink being replaced */
    WORD excluded_link;
    zv_ndl_text ndl_files[ZV_NDL_MAX];
    WORD ndl_count;
    WORD first_ndl_number;
    DWORD first_pass_link_count;
    DWORD skip_mail;
    DWORD stored_images;
    DWORD bitmaps;
    DWORD converted_from_rich_text;
    DWORD skipped;
    DWORD drafts;
    DWORD calendar_items;
    DWORD sametime_items;
    DWORD already_mime;
    DWORD errors;
    DWORD marked_for_deletion;
    DWORD not_calendar_entries;           /* an iCalendar export's documents of other forms */
    DWORD handled_documents;              /* of the database, handed to the per-mail driver */
    DWORD failed_saves;                   /* of the database, converted mails whose save failed */
    WORD stopped_early;                   /* a batch walk ended before its last document on a stop request */
    WORD output_folder_failed;            /* the export folder takes no new file (read-only, no permission) */
    DWORD passed_over;
    DWORD converted;
    DWORD report_interval;
    DWORD document_counter;
    WORD scope;
    DBHANDLE db;
    DBHANDLE target_db;
    NOTEHANDLE note;
    NOTEHANDLE journal_note;
    void *event_context;
    DWORD from_addin;
    DWORD mailbox_event;
    WORD job_mode;
    char process_text[256];
    char output_directory[131];
    char base_path[132];
    char scope_name[132];
    char user_name[132];
    char send_to[132];
    char sametime_recipient[132];
    char default_bcc[132];
    WORD export_format;
    UNIVERSALNOTEID unid;
    char *property_buffer;
    const char *extra_properties;
    WORD draft_flag;
    tavix_zv_allocation *allocation_list;
    timezone_ics_info *timezone_list;
    DWORD calendar_header;
    WORD quiet_pass;                      /* 1 in the first pass of an iCalendar export: no statistics */
    long long output_start;               /* where the mail's output began in the export stream, -1 unknown */
    WORD mailbox_full_count;              /* the mail box count before a missing box cut it, 0 when not cut */
    TIMEDATE mailbox_cut_time;            /* when a missing box last cut the count */
    WORD mailbox_failed;                  /* the box (N of mailN.box, 0 mail.box) whose open failure was said */
    STATUS mailbox_failure;               /* that failure, 0 when none was said */
    char journal_message_id[1024];        /* the mail's $MessageID before its rendering gave it
                                             one of its own, empty without one: the name of its
                                             journal record (ZVNoteJournalMessageId) */
};

ZVP_BEGIN_DECLS

/* Process-wide values. */
extern PreloadContext *CtxPreload_;
extern WORD debug;                      /* ZUVODebug, 0 to 4 */
extern LONG signal_level;               /* ZUVOSignalHandling */
extern char stored_zuvoclient[256];     /* process kind text */
extern WORD zuvo_enabled;               /* last ZUVOEnabled level seen */
extern WORD zuvojournal_override;
extern WORD zuvosametime_override;
extern const char *gProgramName;        /* head of log lines */
extern const char *gProgramShort;
extern int gProgramIsLibrary;           /* 1 in the Extension Manager library */
extern int mime_rendering;              /* outbound MIME rendering is on (1) or off (0) */

/* Names the process: the add-in task (library 0) or the Extension Manager library. */
void ZVSetProgramKind(int library);

/* Fills the settings from NOTES.INI; with messageStores, also the message-store step.
 * Returns 1. */
int InitializePreloadContext(PreloadContext *context, int messageStores);
/* Reads a NOTES.INI text and translates it into the platform's character set: 0 when
 * the variable is unset, otherwise the length written (size - 1 at most, NUL-ended). */
WORD MyGetEnvironmentString(const char *name, char *buffer, WORD size);
/* Reads the doclink settings of the "Configuration" view's documents of a database into
 * the job's settings. Nothing calls it. */
STATUS update_context_from_config_database(const char *path, JobContext *job);

/* The settings of a job: its own, else the process's. */
PreloadContext *ZVJobSettings(const JobContext *job);

ZVP_END_DECLS

#endif
