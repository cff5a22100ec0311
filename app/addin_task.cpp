/* AddInMain, the entry of the zuvolinks task: status line, signals, settings and session,
 * the command line, the manager of child monitors or load processes, the main loop with a
 * one-second idle between cycles, and the clean-up. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>

#include "app/addin_task.h"
#include "app/run_job.h"
#include "app/zv_allocation.h"
#include "app/zv_helpers.h"
#include "render/mime/ics_timezones.h"
#include "toolkit/session/session.h"
#include "toolkit/output_files/run_folders.h"
#include "toolkit/output_files/whole_file.h"
#include "zvp/addin.h"
#include "zvp/database.h"
#include "zvp/status.h"
#include "zvp/environment.h"

extern char **environ;

namespace {

const char *job_name_of_mode(WORD mode) {
    switch (mode) {
    case ZV_JOB_LOAD: return "Load process";
    case ZV_JOB_CONVERT: return "Convert process";
    case ZV_JOB_EXPORT: return "Export process";
    case ZV_JOB_ARCHIVE: return "Archive process";
    case ZV_JOB_FORWARD: return "Forward process";
    default: return "Monitor process";
    }
}

void install_signal_handlers() {
    if (signal_level <= 0) return;
    signal(SIGABRT, ZVSignalHandler);
    signal(SIGFPE, ZVSignalHandler);
    signal(SIGILL, ZVSignalHandler);
    signal(SIGINT, ZVSignalHandler);
    if (signal_level > 1) signal(SIGSEGV, ZVSignalHandler);
    signal(SIGTERM, ZVSignalHandler);
}

/* Starts (or, with `respawn`, starts again) the child monitor of box `number`. */
int start_monitor_child(int number, bool respawn) {
    char box[16];
    snprintf(box, sizeof box, "mail%d.box", number);
    char mbox[] = "-mbox";
    char *arguments[] = {NULL, mbox, box, NULL};
    char failure[96];
    if (respawn)
        snprintf(failure, sizeof failure, "%s: Failed to respawn %s process", gProgramShort, box);
    else
        snprintf(failure, sizeof failure, "%s: Failed to spawn process to monitor %s", gProgramShort, box);
    return zv_start_child(arguments, failure);
}

/* Under multi-process 1 the plain monitor becomes a manager of one child per mail box. */
void start_monitor_children(zv_addin_state *state) {
    AddInLogMessageText("%s: Program started", 0, gProgramShort);
    int found = 0;
    for (int n = 1; n <= ZV_MAX_CHILDREN; ++n) {
        char box[16];
        snprintf(box, sizeof box, "mail%d.box", n);
        DBHANDLE db = NULLHANDLE;
        if (NSFDbOpen(box, &db) != NOERROR) break;
        NSFDbClose(db);
        ++found;
        int pid = start_monitor_child(n, false);
        if (pid <= 0) AddInLogMessageText("%s: Failed to spawn process to monitor %s", 0, gProgramShort, box);
        state->children[n - 1] = pid > 0 ? pid : 0;
        if (pid > 0) ++state->child_count;
    }
    if (state->child_count > 0) AddInSetStatusText("%s: Managing monitors", gProgramShort);
    // Without mail1.box the manager starts no child and ends after its first cycle.
    if (found == 0) AddInLogMessageText("%s: No mail box found to monitor (mail1.box to mail10.box)", 0, gProgramShort);
}

/* Whether the mail box is in the data directory, as the monitor's cycles judge it: one that
 * exists but does not open is watched all the same (and its failure said by the cycle). */
bool mail_box_exists(const char *box) {
    DBHANDLE db = NULLHANDLE;
    const STATUS status = NSFDbOpen(box, &db);
    if (status == NOERROR) NSFDbClose(db);
    return status != ERR_NOEXIST && status != ERR_ITEM_NOT_FOUND;
}

/* The plain monitor says once, at its start, which mail boxes its cycles scan: mail1.box
 * onward up to the first that is missing, else mail.box; or that it found none. */
void announce_mail_boxes(const JobContext *job) {
    std::string boxes;
    for (int n = 1; n <= job->mailbox_count && n <= ZV_MAX_CHILDREN; ++n) {
        char box[16];
        snprintf(box, sizeof box, "mail%d.box", n);
        if (!mail_box_exists(box)) break;
        boxes += (boxes.empty() ? "" : ", ") + std::string(box);
    }
    if (boxes.empty() && mail_box_exists("mail.box")) boxes = "mail.box";
    if (boxes.empty())
        AddInLogMessageText("%s: No mail box found to monitor (mail1.box to mail10.box, mail.box); each cycle "
                            "looks again",
                            0, gProgramShort);
    else
        AddInLogMessageText("%s: Monitoring the mail boxes %s", 0, gProgramShort, boxes.c_str());
}

void open_message_stores(JobContext *job) {
    PreloadContext *settings = job->preload;
    if (job->job_mode != ZV_JOB_MONITOR || settings->msgstore_count == 0) return;
    int opened = 0;
    for (WORD i = 0; i < settings->msgstore_count && i < ZV_MSGSTORE_MAX; ++i) {
        DBHANDLE db = NULLHANDLE;
        if (NSFDbOpen(settings->msgstore_path[i], &db) != NOERROR) {
            job->msgstore_handles[i] = NULLHANDLE;
            settings->msgstore_status[i] = 'B';
            continue;
        }
        job->msgstore_handles[i] = db;
        job->msgstore_db = db;
        strdncpy(job->msgstore_replica, settings->msgstore_replica[i], sizeof job->msgstore_replica);
        job->msgstore_index = i;
        ++opened;
    }
    if (opened == 0) {
        AddInLogMessageText("%s: No valid Message Store databases available. Feature disabled.", 0, gProgramShort);
        settings->msgstore_count = 0;
    }
}

/* One batch run over fileName; an iCalendar export runs twice, the first pass without its
 * output file, and ends the calendar after the second. The run is reported once: the first
 * pass logs no statistics and leaves the counters that run on across passes as it found them.
 * False when the run failed: the database could not be opened or worked through, documents
 * failed (the errors of its statistics), or converted mails could not be saved. */
bool run_batch(JobContext *job, const char *fileName) {
    // The run keeps the output folder open and its commit lock, once taken, to its end.
    zvfiles::RunFolders folders;
    if (job->job_mode == ZV_JOB_EXPORT && job->output_directory[0]) folders.Keep(job->output_directory);
    if (job->export_format == ZV_EXPORT_ICS && job->job_mode == ZV_JOB_EXPORT) {
        FILE *output = job->output_file;
        const DWORD passedOver = job->passed_over;
        const DWORD converted = job->converted;
        job->output_file = NULL;
        job->quiet_pass = 1;
        run_job(job, fileName);
        job->quiet_pass = 0;
        job->output_file = output;
        job->passed_over = passedOver;
        job->converted = converted;
    }
    const STATUS status = run_job(job, fileName);
    if (job->export_format == ZV_EXPORT_ICS && job->job_mode == ZV_JOB_EXPORT) {
        CleanupTimeZones(job->session, job->timezone_list);
        job->timezone_list = NULL;
        // Only a calendar that was begun is ended: without calendar entries the file holds
        // no half calendar.
        if (job->output_file && !job->calendar_header) {
            fputs("END:VCALENDAR\r\n", job->output_file);
            fflush(job->output_file);
        }
    }
    return status == NOERROR && job->errors == 0 && job->failed_saves == 0;
}

/* Ends the cycle's check of the children; false when the loop must end. */
bool manage_children(JobContext *job, zv_addin_state *state) {
    int alive = 0;
    for (int n = 0; n < ZV_MAX_CHILDREN; ++n) {
        if (state->children[n] <= 0) continue;
        char box[16];
        snprintf(box, sizeof box, "mail%d.box", n + 1);
        if (waitpid(state->children[n], NULL, WNOHANG) == 0) {
            ++alive;
            if (job->debug_level > 2)
                AddInLogMessageText("%s: %s process still alive", 0, gProgramShort,
                                    state->load_children ? state->file_name : box);
            continue;
        }
        state->children[n] = 0;
        // A child that ended on a stop request (the stop file every process sees) is not
        // started again: the manager ends too.
        if (state->load_children || AddInShouldTerminate()) continue;
        if (job->debug_level > 1) AddInLogMessageText("%s: Respawning %s process", 0, gProgramShort, box);
        int pid = start_monitor_child(n + 1, true);
        if (pid > 0) {
            state->children[n] = pid;
            ++alive;
            if (job->debug_level > 1) AddInLogMessageText("%s: Respawned %s process", 0, gProgramShort, box);
        }
    }
    if (AddInIdleDelay(1000) || alive == 0) return false;
    if (state->load_children)
        AddInSetStatusText("%s: Managing %d load process%s", gProgramShort, alive, alive > 1 ? "es" : "");
    return true;
}

/* How long an ending manager waits for its children before it kills them. */
const int kChildStopMilliseconds = 30000;
const int kChildPollMilliseconds = 50;

/* An ending manager takes its children with it: each is asked to stop as the platform asks
 * a task (SIGTERM: it ends its cycle and cleans up) and is waited for, so that none goes on
 * monitoring a box without its manager or is left unreaped. One that has not ended in time
 * is killed. */
void stop_children(zv_addin_state *state) {
    int left = 0;
    for (int pid : state->children)
        if (pid > 0) kill(pid, SIGTERM), ++left;
    for (int waited = 0; left > 0; waited += kChildPollMilliseconds) {
        for (int &pid : state->children) {
            if (pid <= 0) continue;
            if (waited >= kChildStopMilliseconds) {
                AddInLogMessageText("%s: Child process %d did not stop; ending it", 0, gProgramShort, pid);
                kill(pid, SIGKILL);
                waitpid(pid, NULL, 0);
            } else if (waitpid(pid, NULL, WNOHANG) == 0) {
                continue;
            }
            pid = 0;
            --left;
        }
        if (left > 0) usleep(kChildPollMilliseconds * 1000);
    }
    state->child_count = 0;
}

/* The next database of a batch run without multi-process; NULL when none is left. Any
 * name is a database's, however short: one that does not open is reported by the run. */
const char *next_database(zv_addin_state *state, int argc, char *argv[]) {
    int at = state->first_database;
    if (at <= 0 || at >= argc || argv[at] == NULL || argv[at][0] == '-') return NULL;
    ++state->first_database;
    return argv[at];
}

/* Reads ZUVOEnabled; false when processing is off. */
bool processing_enabled() {
    char text[8] = "";
    WORD level = 1;
    if (OSGetEnvironmentString("ZUVOEnabled", text, sizeof text - 1) && text[0]) level = (WORD)(text[0] - '0');
    if (debug) {
        if (level > 0 && zuvo_enabled == 0)
            AddInLogMessageText("%s: Processing enabled", 0, gProgramShort);
        else if (level > 0 && level != zuvo_enabled)
            AddInLogMessageText("%s: Processing level switched to %d", 0, gProgramShort, level);
        else if (level == 0 && zuvo_enabled > 0)
            AddInLogMessageText("%s: Processing disabled", 0, gProgramShort);
    }
    zuvo_enabled = level;
    return level != 0;
}

void main_loop(JobContext *job, zv_addin_state *state, int argc, char *argv[]) {
    while (job->job_state < ZV_JOB_STATE_STOP) {
        state->multi_process = job->preload->multi_process;
        if (AddInShouldTerminate()) break;
        if (!processing_enabled()) break;
        if (state->multi_process == 0) {
            if (job->job_mode == ZV_JOB_MONITOR) {
                run_job(job, "");
            } else {
                const char *database = next_database(state, argc, argv);
                if (database == NULL) break;
                if (debug > 3)
                    AddInLogMessageText(
                        "%s: 1) About to run_job with no multiprocessing in process '%s' with filename '%s'", 0,
                        gProgramShort, job->job_name, database);
                if (!run_batch(job, database)) state->failed = 1;
                // A folder that takes no new file fails the later databases alike.
                if (job->output_folder_failed) break;
            }
        } else if (state->multi_process == 1 && !state->named) {
            if (!manage_children(job, state)) break;
            continue;
        } else if (state->named) {
            if (debug > 3)
                AddInLogMessageText("%s: About to run_job in %s child process '%s' with filename '%s'", 0,
                                    gProgramShort, job->job_mode == ZV_JOB_MONITOR ? "MBOX" : "LOAD", job->job_name,
                                    state->file_name);
            if (job->job_mode != ZV_JOB_MONITOR) {
                if (!run_batch(job, state->file_name)) state->failed = 1;
                break;
            }
            run_job(job, state->file_name);
        }
        if (AddInIdleDelay(1000)) break;
    }
}

/* Why the run's export file is not whole: a walk stopped before its last document, or a
 * run that failed; NULL for a run that did its work. */
const char *cut_short(const JobContext *job, const zv_addin_state *state) {
    if (job->stopped_early) return "was stopped before its last document";
    if (state->failed || job->job_state >= ZV_JOB_STATE_STOP) return "failed";
    return NULL;
}

/* Ends the run's export file: renamed into place when whole. The file of a stopped or
 * failed run holds the mails so far: kept when nothing was at its name, but it never
 * replaces a file that was, which stays as it was. A file this run wrote nothing into is
 * not kept when the run failed (it would pass for an export of nothing), nor an empty
 * calendar, which no reader takes for one; what was at its name before stays. */
void finish_run_output(JobContext *job, zv_addin_state *state) {
    std::unique_ptr<zvfiles::WholeFile> whole(job->output_whole);
    job->output_whole = NULL;
    FILE *file = job->output_file;
    job->output_file = NULL;
    int error = 0;
    if (whole && whole->Active()) {
        const bool empty = file == NULL || ftello(file) == 0;
        const char *cut = cut_short(job, state);
        // A file written directly (a device, a pipe) has nothing to keep or replace.
        const bool earlier = whole->WritePath() != whole->Path() && access(whole->Path().c_str(), F_OK) == 0;
        if (cut && earlier) {
            whole->Discard();
            AddInLogMessageText("%s: %s left as it was: the run %s", 0, gProgramShort, whole->Path().c_str(), cut);
        } else if (empty && (state->failed || job->export_format == ZV_EXPORT_ICS)) {
            whole->Discard();
        } else {
            error = whole->Commit();
        }
    } else if (file) {
        // Standard output: its last writes happen at its flush.
        errno = 0;
        if (fflush(file) != 0 || ferror(file)) error = errno ? errno : EIO;
    }
    if (!error) return;
    AddInLogMessageText("%s: Unable to write export output for %s (%s)", ERR_IO, gProgramName, job->job_name,
                        zvfiles::WriteErrorText(error).c_str());
    state->failed = 1;
}

void clean_up(JobContext *job, zv_addin_state *state) {
    // The export stream's last writes happen at its close: a failure there fails the run.
    finish_run_output(job, state);
    delete job->mail_file;  // a mail's file left by a failure that ended the run
    job->mail_file = NULL;
    if (job->job_state == ZV_JOB_STATE_STOP) AddInLogMessageText("%s: Cleanup initiated.", 0, gProgramShort);
    for (DBHANDLE &db : job->msgstore_handles)
        if (db) NSFDbClose(db), db = NULLHANDLE;
    if (job->customform_db) NSFDbClose(job->customform_db);
    if (job->target_db) NSFDbClose(job->target_db);
    job->customform_db = job->target_db = NULLHANDLE;
    free(CtxPreload_);
    CtxPreload_ = NULL;
    job->preload = NULL;
    if (job->session) {
        TavixZVDeallocateAndFreeAll(job);
        delete job->session;
        job->session = NULL;
        gSession_ = NULL;
    }
    const bool batch = job->job_mode != ZV_JOB_MONITOR;
    if (batch)
        state->named ? AddInLogMessageText("%s: Shutdown after %s completed", 0, gProgramShort, job->job_name)
                     : AddInLogMessageText("%s: Shutdown", 0, gProgramShort);
    else
        state->named ? AddInLogMessageText("%s: Monitor process %s shutdown", 0, gProgramShort, job->job_name)
                     : AddInLogMessageText("%s: Monitor manager shutdown", 0, gProgramShort);
}

}  // namespace

int zv_start_child(char *const arguments[], const char *failure) {
    char program[512];
    if (!ZVGetProcessName(program, sizeof program)) return 0;
    /* The argument vector and the environment are built before the fork, so the child only
     * execs. The first argument is the program's own path, whatever the caller's first
     * entry holds; the environment is this process's with the mark of a managed child,
     * which leaves the stop file to the manager. */
    int count = 1;
    while (arguments[count]) ++count;
    int variables = 0;
    while (environ[variables]) ++variables;
    char **argv = (char **)calloc((size_t)count + 1, sizeof(char *));
    char **envp = (char **)calloc((size_t)variables + 2, sizeof(char *));
    if (argv == NULL || envp == NULL) {
        free(argv);
        free(envp);
        return 0;
    }
    argv[0] = program;
    for (int i = 1; i < count; ++i) argv[i] = arguments[i];
    char managed[] = ZVP_MANAGED_CHILD "=1";
    envp[0] = managed;
    memcpy(envp + 1, environ, (size_t)variables * sizeof(char *));
    pid_t pid = fork();
    if (pid == 0) {
        execve(program, argv, envp);
        /* The exec failed: the child says so and ends here, never running as a second task. */
        if (failure) AddInLogMessageText("%s", 0, failure);
        _exit(127);
    }
    free(argv);
    free(envp);
    return pid > 0 ? (int)pid : 0;
}

STATUS AddInMain(HMODULE, int argc, char *argv[]) {
    ZVSetProgramKind(0);
    debug = (WORD)OSGetEnvironmentLong("ZUVODebug");
    HMODULE module = 0;
    DHANDLE defaultLine = NULLHANDLE;
    AddInQueryDefaults(&module, &defaultLine);
    AddInDeleteStatusLine(defaultLine);
    DHANDLE statusLine = AddInCreateStatusLine("ZuvoLinks");
    AddInSetDefaults(module, statusLine);
    signal_level = OSGetEnvironmentLong("ZUVOSignalHandling");
    install_signal_handlers();
    if (debug) AddInLogMessageText("%s AddIn %s: %s", 0, gProgramName, ZV_VERSION_TEXT, "rich-text mail processor");
    strcpy(stored_zuvoclient, "AddIn");

    static JobContext job;
    memset(&job, 0, sizeof job);
    job.session = gSession_;
    zv_addin_state state{};
    if (CtxPreload_ == NULL) {
        CtxPreload_ = (PreloadContext *)calloc(1, sizeof(PreloadContext));
        if (CtxPreload_ == NULL) {
            clean_up(&job, &state);
            AddInDeleteStatusLine(statusLine);
            return ZV_RUN_FAILED;
        }
        InitializePreloadContext(CtxPreload_, 1);
        job.mailbox_count = 10;
    }
    job.preload = CtxPreload_;
    state.multi_process = OSGetEnvironmentLong("ZUVOMultiProcess");
    if (state.multi_process == 0) AddInLogMessageText("%s: Program started", 0, gProgramShort);
    job.debug_level = (WORD)OSGetEnvironmentLong("ZUVODebug");
    strdncpy(job.process_text, stored_zuvoclient, sizeof job.process_text);
    AddInSetStatusText("%s: Ready.", gProgramShort);

    bool go = true;
    STATUS result = NOERROR;
    if (job.session == NULL) {
        job.session = new (std::nothrow) ZADLsiSession();
        if (job.session == NULL) {
            AddInLogMessageText("%s: Aborting because TavixSession could not be created", 0, gProgramName);
            go = false;
            result = ZV_RUN_FAILED;
        } else {
            gSession_ = job.session;
            job.session->InitializeProduct();
        }
    }
    zuvojournal_override = OSGetEnvironmentLong("ZUVOJournalingOverride") > 0 ? 1 : 0;
    zuvosametime_override = OSGetEnvironmentLong("ZUVOSametimeOverride") > 0 ? 1 : 0;
    if (go) job.session->SetZVNameSpace(NULL);
    if (go && argc > 1 && zv_parse_command_line(&job, &state, argc, argv) != NOERROR) {
        go = false;
        state.failed = 1;
        result = ERR_BAD_ARGUMENT;
    }
    if (go && state.output_failed) {
        go = false;
        state.failed = 1;
    }
    if (go && state.output_stopped) go = false;
    if (go) {
        if (!state.job_name_set) strdncpy(job.job_name, job_name_of_mode(job.job_mode), sizeof job.job_name);
        if (state.multi_process == 1 && job.job_mode == ZV_JOB_MONITOR && !state.named)
            start_monitor_children(&state);
        else if (state.multi_process == 0 && job.job_mode == ZV_JOB_MONITOR && !state.named)
            announce_mail_boxes(&job);
        if (state.multi_process == 0 || state.named) open_message_stores(&job);
        // What a killed export left in the output folder and the pages' folders inside it
        // (temporaries, a page's commit cut short) is cleared, completed or undone before
        // this run writes (and -skip:existing looks) there.
        if (job.job_mode == ZV_JOB_EXPORT && job.output_directory[0]) zvfiles::RemoveLeftovers(job.output_directory);
        main_loop(&job, &state, argc, argv);
        stop_children(&state);
    }
    clean_up(&job, &state);
    zv_remove_unused_output_folders();
    AddInDeleteStatusLine(statusLine);
    if (result == NOERROR && state.failed) result = ZV_RUN_FAILED;
    return result;
}
