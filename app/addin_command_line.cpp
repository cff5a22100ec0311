/* The add-in task's command line: each switch sets a part of the job, checked in a fixed
 * order so that a refused combination is reported before any job runs. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/addin_task.h"
#include "app/zv_helpers.h"
#include "toolkit/output_files/path_calls.h"
#include "toolkit/session/utilities.h"
#include "toolkit/output_files/whole_file.h"
#include "zvp/addin.h"
#include "zvp/database.h"
#include "zvp/status.h"

namespace {

bool starts(const char *arg, const char *prefix) { return strncasecmp(arg, prefix, strlen(prefix)) == 0; }
bool same(const char *arg, const char *word) { return strcasecmp(arg, word) == 0; }

STATUS refuse(const char *message, const char *name) {
    AddInLogMessageText(message, 0, name);
    return ZV_PARSE_STOP;
}

/* The value of a number switch: decimal digits that a DWORD holds; an empty value gives
 * `empty`. False for anything else, which the parse refuses rather than read as 0. */
bool number_value(const char *text, DWORD empty, DWORD *value) {
    if (!*text) {
        *value = empty;
        return true;
    }
    unsigned long long n = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        n = n * 10 + (unsigned)(*p - '0');
        if (n > 0xFFFFFFFFull) return false;
    }
    *value = (DWORD)n;
    return true;
}

STATUS refuse_number(const char *arg, size_t nameLength) {
    AddInLogMessageText("%s: %.*s takes a number, not '%s'", 0, gProgramShort, (int)nameLength, arg,
                        arg + nameLength);
    return ZV_PARSE_STOP;
}

/* A command line with an argument the task does not know and no action switch: most
 * likely a batch run with a mistyped action, which would otherwise start the mail-box
 * monitor and never end. Refused, naming the unknown arguments; the monitor starts without
 * arguments, or with -mbox or -d. */
STATUS refuse_unknown(const std::vector<const char *> &unknown) {
    std::string names;
    for (const char *arg : unknown) {
        if (!names.empty()) names += ", ";
        names += '"';
        names += arg;
        names += '"';
    }
    AddInLogMessageText("%s: Unknown argument%s %s and no action switch (-convert, -export, -forward, -archive or "
                        "-load): the task does not start",
                        0, gProgramShort, unknown.size() > 1 ? "s" : "", names.c_str());
    return ZV_PARSE_STOP;
}

/* The program's name for what it says on standard error. */
const char *program_name(const char *argv0) {
    const char *slash = argv0 ? strrchr(argv0, '/') : NULL;
    return slash ? slash + 1 : (argv0 && *argv0 ? argv0 : "zuvolinks");
}

/* Export format of a -fmt: value, -1 when unknown. */
int export_format(const char *value) {
    if (same(value, "mbox") || same(value, ".mbox")) return ZV_EXPORT_MBOX;
    if (same(value, "eml") || same(value, ".eml")) return ZV_EXPORT_EML;
    if (starts(value, "htm") || starts(value, ".htm")) return ZV_EXPORT_HTM;
    if (same(value, "mht") || same(value, ".mht")) return ZV_EXPORT_MHT;
    if (same(value, "ics") || same(value, ".ics") || same(value, "ical")) return ZV_EXPORT_ICS;
    return -1;
}

DWORD hex_word(const char *text) {
    char group[9];
    memcpy(group, text, 8);
    group[8] = '\0';
    return (DWORD)strtoul(group, NULL, 16);
}

/* A universal id of exactly 32 hexadecimal digits into the job. */
bool parse_unid(JobContext *job, const char *text) {
    if (text == NULL || strlen(text) != 32 || strspn(text, "0123456789abcdefABCDEF") != 32) return false;
    job->unid.File.Innards[1] = hex_word(text);
    job->unid.File.Innards[0] = hex_word(text + 8);
    job->unid.Note.Innards[1] = hex_word(text + 16);
    job->unid.Note.Innards[0] = hex_word(text + 24);
    return true;
}

/* Scope value; the following argument gives the scope's name. */
STATUS parse_scope(JobContext *job, const char *value, const char *next) {
    if (same(value, "all")) {
        job->scope = 1;
    } else if (same(value, "unid") || same(value, "universalid")) {
        if (!parse_unid(job, next))
            return refuse("%s: -scope:unid requires a valid unique id as next parameter", gProgramShort);
        job->scope = 4;
    } else if (same(value, "view") || same(value, "folder")) {
        job->scope = 3;
        // A switch that follows names no view ("-scope:view -export DB" walks "($All)").
        strdncpy(job->scope_name, next && next[0] != '-' ? next : "($All)", sizeof job->scope_name);
        strdncpy(job->view_name, job->scope_name, sizeof job->view_name);
    } else if (same(value, "rule")) {
        job->scope = 2;
        strdncpy(job->scope_name, next ? next : "", sizeof job->scope_name);
    }
    if (job->scope == 0) return refuse("%s -scope parameter required and must appear before -convert", gProgramShort);
    if (job->job_mode != 0)
        return refuse("%s: -convert cannot be combined with other action mode parameters such as -export",
                      gProgramShort);
    return NOERROR;
}

/* The output of a named export: one mbox or calendar file, or standard output. A file
 * that cannot be opened fails the run before it starts: nothing could be exported. */
void open_export_output(JobContext *job, zv_addin_state *state, const char *database, bool directoryGiven) {
    if (job->export_format != ZV_EXPORT_MBOX && job->export_format != ZV_EXPORT_ICS) return;
    if (!directoryGiven) {
        job->output_file = zvfiles::StandardOutput();  // a stop ends a write a reader does not take
        if (debug) AddInLogMessageText("%s: Pipeline opened output to stdout", 0, gProgramShort);
        return;
    }
    char path[512];
    size_t length = strlen(job->output_directory);
    snprintf(path, sizeof path, "%s%s%s", job->output_directory,
             length && job->output_directory[length - 1] == '/' ? "" : "/", ZVFindNameWithoutPath(database));
    char *dot = strrchr(path, '.');
    char *slash = strrchr(path, '/');
    if (dot && dot > slash) *dot = '\0';
    strncat(path, job->export_format == ZV_EXPORT_MBOX ? ".mbox" : ".ics", sizeof path - strlen(path) - 1);
    strdncpy(state->output_path, path, sizeof state->output_path);
    // The run's file is made under a temporary name and renamed into place when the run
    // ends: a killed run leaves no cut mailbox under the file's name.
    if (job->output_whole == NULL) job->output_whole = new zvfiles::WholeFile;
    int error = job->output_whole->Begin(path);
    if (error == 0) {
        errno = 0;
        job->output_file = job->output_whole->Stream();
        if (!job->output_file) error = errno ? errno : EIO;
    }
    if (job->output_file) {
        AddInLogMessageText("%s: Pipeline opened output to %s", 0, gProgramShort, path);
    } else if (error == ECANCELED) {
        // A pipe at the output's name that no reader opened before a stop request: the run
        // ends as a stopped one, writing nothing.
        AddInLogMessageText("%s: Terminated!", 0, gProgramShort);
        state->output_stopped = 1;
        return;
    } else {
        AddInLogMessageText("%s: Pipeline output failed with %s (%s)", 0, gProgramShort, path,
                            zvfiles::WriteErrorText(error).c_str());
    }
    if (!job->output_file) state->output_failed = 1;
}

/* The folders of a -dir: path that this run made, outermost first, each by the identity
 * it had when made: a run that writes nothing into them removes them again. */
std::vector<std::pair<std::string, zvfiles::Identity>> g_made_folders;

/* The folders of path that do not exist yet, outermost first. */
std::vector<std::string> missing_folders(const char *path) {
    std::vector<std::string> missing;
    std::string prefix;
    for (const char *slash = strchr(path, '/');; slash = strchr(slash + 1, '/')) {
        prefix.assign(path, slash ? (size_t)(slash - path) : strlen(path));
        struct stat st;
        if (!prefix.empty() && lstat(prefix.c_str(), &st) != 0 && errno == ENOENT) missing.push_back(prefix);
        if (slash == NULL) break;
    }
    return missing;
}

/* Why a -dir: folder could not be made or reached: the error of the first step that fails
 * when the path is walked again as it is made (a part that is no folder, a folder that may
 * not be written or entered, a mkdir refused). */
int directory_failure(const char *path) {
    std::string prefix;
    for (const char *slash = strchr(path, '/');; slash = strchr(slash + 1, '/')) {
        prefix.assign(path, slash ? (size_t)(slash - path) : strlen(path));
        struct stat st;
        if (prefix.empty()) {  // the root of an absolute path
        } else if (stat(prefix.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return ENOTDIR;
        } else if (errno != ENOENT) {
            return errno;
        } else if (zvfiles::MakeFolder(prefix, 0777) != 0) {
            return errno;
        }
        if (slash == NULL) break;
    }
    return access(path, W_OK | X_OK) != 0 ? errno : EIO;
}

/* Starts one load child per database after "-load" (at most ten). */
void start_load_children(zv_addin_state *state, int argc, char *argv[], int load) {
    for (int i = load + 1; i < argc && state->child_count < ZV_MAX_CHILDREN; ++i) {
        const int number = state->child_count + 1;
        int pid = 0;
        if (load <= 2) {
            char *arguments[5] = {};
            int n = 0;
            for (int a = 0; a <= load; ++a) arguments[n++] = argv[a];
            arguments[n++] = argv[i];
            pid = zv_start_child(arguments, NULL);
        }
        if (pid <= 0) {
            AddInSetStatusText("%s: Failed to execute child process %d", gProgramShort, number);
            continue;
        }
        state->children[state->child_count++] = pid;
    }
    if (state->child_count > 0) {
        state->load_children = 1;
        AddInSetStatusText("%s: Managing %d load processes", gProgramShort, state->child_count);
        state->named = 0;
    }
}

/* Checks of an action switch in their order; mode is the job mode it asks for. */
STATUS check_action(JobContext *job, WORD mode, DBHANDLE targetDb, bool maxGiven) {
    switch (mode) {
    case ZV_JOB_ARCHIVE:
        if (!job->scope) return refuse("%s: -scope parameter required and must appear before -archive", gProgramShort);
        if (job->job_mode)
            return refuse("%s: -archive cannot be combined with other action mode parameters such as -convert",
                          gProgramShort);
        if (!targetDb) return refuse("%s: -targetdb parameter required and must appear before -archive", gProgramShort);
        return NOERROR;
    case ZV_JOB_CONVERT:
        if (!job->scope) return refuse("%s: -scope parameter required and must appear before -convert", gProgramShort);
        if (job->job_mode)
            return refuse("%s: -convert cannot be combined with other action mode parameters such as -export",
                          gProgramShort);
        return NOERROR;
    case ZV_JOB_EXPORT:
        if (!job->scope) return refuse("%s: -scope parameter required and must appear before -export", gProgramShort);
        if (job->export_format < 1 || job->export_format > 4) job->export_format = ZV_EXPORT_MBOX;
        return NOERROR;
    case ZV_JOB_FORWARD:
        if (!job->scope) return refuse("%s: -scope parameter required and must appear before -forward", gProgramShort);
        if (job->job_mode)
            return refuse("%s: -forward cannot be combined with other action mode parameters such as -convert",
                          gProgramShort);
        if (!job->send_to[0])
            return refuse("%s: -sendto parameter required and must appear before -forward", gProgramShort);
        if (!maxGiven) {
            job->max_documents = 10;
            AddInLogMessageText("%s: -forward limited to 10 emails unless -max parameter is added", 0, gProgramShort);
        }
        return NOERROR;
    default:
        return NOERROR;
    }
}

/* A batch run needs its databases after the action: without one it would do nothing at
 * all. The one output stream of an mbox or calendar export is opened for a named run only
 * (its database the last argument): any other such run would export into nothing, and say
 * it had. */
STATUS check_databases(const JobContext *job, const zv_addin_state *state, int argc, char *argv[]) {
    const int at = state->first_database;
    if (job->job_mode == ZV_JOB_MONITOR || at <= 0) return NOERROR;
    if (at >= argc || argv[at][0] == '-') {
        AddInLogMessageText("%s: %s must be followed by a database", 0, gProgramShort, argv[at - 1]);
        return ZV_PARSE_STOP;
    }
    if (job->job_mode == ZV_JOB_EXPORT && !state->named &&
        (job->export_format == ZV_EXPORT_MBOX || job->export_format == ZV_EXPORT_ICS))
        return refuse("%s: An mbox or calendar export takes one database, as the last argument", gProgramShort);
    return NOERROR;
}

const char *mode_initiated(WORD mode) {
    switch (mode) {
    case ZV_JOB_ARCHIVE: return "%s: Archive Mode initiated.";
    case ZV_JOB_CONVERT: return "%s: Convert Mode initiated.";
    case ZV_JOB_EXPORT: return "%s: Export Mode initiated.";
    case ZV_JOB_FORWARD: return "%s: Forward Mode initiated.";
    default: return "%s: Load Mode initiated.";
    }
}

/* The job mode of an action switch, 0 when the argument is none. */
WORD action_mode(const char *arg) {
    if (same(arg, "-archive")) return ZV_JOB_ARCHIVE;
    if (starts(arg, "-convert")) return ZV_JOB_CONVERT;
    if (same(arg, "-export")) return ZV_JOB_EXPORT;
    if (starts(arg, "-forward")) return ZV_JOB_FORWARD;
    if (same(arg, "-load")) return ZV_JOB_LOAD;
    return 0;
}

}  // namespace

void zv_job_name_from_path(const char *path, char *name) {
    const char *rest = path;
    while (strlen(rest) > 31) {
        const char *cut = strchr(rest, '\\');
        if (cut == NULL) cut = strchr(rest, '/');
        if (cut == NULL) break;
        rest = cut + 1;
    }
    strdncpy(name, strlen(rest) <= 31 ? rest : rest + 1, 32);
}

STATUS zv_parse_command_line(JobContext *job, zv_addin_state *state, int argc, char *argv[]) {
    job->scope = 0;
    job->send_to[0] = '\0';
    DBHANDLE targetDb = NULLHANDLE;
    bool directoryGiven = false, maxGiven = false;
    // Arguments that are values of the switch before them (a scope's name, a box, the
    // databases of an action) are no unknown arguments when visited again.
    std::vector<bool> value(argc > 0 ? (size_t)argc : 0, false);
    std::vector<const char *> unknown;
    bool actionGiven = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const char *next = i + 1 < argc ? argv[i + 1] : NULL;
        DWORD number = 0;
        if (starts(arg, "-dir:")) {
            strdncpy(job->output_directory, arg + 5, 130);
            const std::vector<std::string> missing = missing_folders(job->output_directory);
            if (!MakeDirectoryIfNecessary(job->output_directory)) {
                AddInLogMessageText("%s: Could not access or create create -dir:directory '%s' (%s)", 0, gProgramShort,
                                    job->output_directory, strerror(directory_failure(job->output_directory)));
                return ZV_PARSE_STOP;
            }
            for (const std::string &folder : missing) {
                struct stat st;
                if (lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                    g_made_folders.emplace_back(folder, zvfiles::IdentityOf(st));
            }
            size_t length = strlen(job->output_directory);
            if (length && job->output_directory[length - 1] != '/') strcat(job->output_directory, "/");
            directoryGiven = true;
        } else if (starts(arg, "-bcc:")) {
            strdncpy(job->default_bcc, arg + 5, 132);
        } else if (starts(arg, "-fmt:")) {
            int format = export_format(arg + 5);
            if (format < 0) {
                AddInLogMessageText("%s: -fmt:%s is no format of this version: -fmt:eml, -fmt:mbox, -fmt:htm, "
                                    "-fmt:mht or -fmt:ics",
                                    0, gProgramShort, arg + 5);
                return ZV_PARSE_STOP;
            }
            job->export_format = (WORD)format;
        } else if (starts(arg, "-jrn:")) {
            if (!number_value(arg + 5, 0, &number)) return refuse_number(arg, 5);
            if (number > 3) return refuse("%s: -jrn: takes an envelope level from 0 to 3", gProgramShort);
            ZVJobSettings(job)->journaling_with_envelope = (WORD)number;
        } else if (starts(arg, "-sendto:")) {
            strdncpy(job->send_to, arg + 8, 132);
        } else if (starts(arg, "-targetdb:")) {
            if (targetDb) NSFDbClose(targetDb);
            targetDb = NULLHANDLE;
            if (NSFDbOpen(arg + 10, &targetDb) != NOERROR) {
                targetDb = NULLHANDLE;
                return refuse("%s: invalid -targetdb specified for -archive", gProgramShort);
            }
            job->target_db = targetDb;
        } else if (starts(arg, "-scope:")) {
            if (parse_scope(job, arg + 7, next) != NOERROR) return ZV_PARSE_STOP;
            const bool named = job->scope == 2 || job->scope == 4 || (job->scope == 3 && next && next[0] != '-');
            if (next && named) value[(size_t)i + 1] = true;
        } else if (WORD mode = action_mode(arg)) {
            if (check_action(job, mode, targetDb, maxGiven) != NOERROR) return ZV_PARSE_STOP;
            job->job_mode = mode;
            actionGiven = true;
            state->first_database = i + 1;
            for (int d = i + 1; d < argc && argv[d][0] != '-'; ++d) value[(size_t)d] = true;
            if (i + 1 == argc - 1 && argv[i + 1][0] != '-') {
                AddInSetStatusText(mode_initiated(mode), gProgramShort);
                if (mode != ZV_JOB_LOAD) job->output_file = NULL;
                strdncpy(state->file_name, argv[i + 1], sizeof state->file_name);
                zv_job_name_from_path(state->file_name, job->job_name);
                state->job_name_set = 1;
                state->named = 1;
                if (mode == ZV_JOB_EXPORT) open_export_output(job, state, state->file_name, directoryGiven);
            } else if (mode == ZV_JOB_LOAD && argc - i > 2 && state->multi_process == 1) {
                start_load_children(state, argc, argv, i);
            }
        } else if (same(arg, "-mbox")) {
            job->job_mode = ZV_JOB_MONITOR;
            if (next) value[(size_t)i + 1] = true;
            strdncpy(state->file_name, next ? next : "MAIL.BOX", sizeof state->file_name);
            strdncpy(job->job_name, state->file_name, sizeof job->job_name);
            state->job_name_set = 1;
            state->named = 1;
            AddInSetStatusText("%s: Mailbox monitor initiated.", gProgramShort);
            AddInLogMessageText("%s: Process monitoring %s", 0, gProgramShort, state->file_name);
        } else if (starts(arg, "-d")) {
            job->job_mode = ZV_JOB_MONITOR;
            if (strlen(arg + 2) > 3)
                AddInLogMessageText("%s: Pipeline set to output to %s", 0, gProgramShort, arg + 2);
            else
                AddInLogMessageText("%s: Pipeline set to output to current directory", 0, gProgramShort);
        } else if (starts(arg, "-v")) {
            strdncpy(job->view_name, arg + 2, 64);
        } else if (starts(arg, "-start:")) {
            if (!number_value(arg + 7, 0, &number)) return refuse_number(arg, 7);
            job->start_after = number > 1 ? number - 1 : number;
            AddInLogMessageText("%s: Pipeline output will start after %ld documents", 0, gProgramShort,
                                (long)job->start_after);
        } else if (starts(arg, "-skip:")) {
            if (same(arg + 6, "existing")) ZVJobSettings(job)->skip_existing_files = 1;
            AddInLogMessageText("%s: Existing files will be skipped", 0, gProgramShort);
        } else if (starts(arg, "-max:")) {
            if (!number_value(arg + 5, 100, &number)) return refuse_number(arg, 5);
            job->max_documents = number;
            maxGiven = true;
            AddInLogMessageText("%s: Pipeline output limited to %ld documents", 0, gProgramShort,
                                (long)job->max_documents);
        } else if (starts(arg, "-r")) {
            if (!number_value(arg + 2, 0, &number)) return refuse_number(arg, 2);
            job->report_interval = number;
        } else if (!value[(size_t)i]) {
            unknown.push_back(arg);
        }
    }
    if (!unknown.empty() && !actionGiven) return refuse_unknown(unknown);
    // Beside an action an unknown argument is passed over, but said.
    for (const char *arg : unknown)
        fprintf(stderr, "%s: passing over unknown argument \"%s\"\n", program_name(argv[0]), arg);
    return check_databases(job, state, argc, argv);
}

void zv_remove_unused_output_folders(void) {
    // The innermost first; only a folder still the one made, and empty: one the run (or
    // anyone) put a file into stays.
    for (auto it = g_made_folders.rbegin(); it != g_made_folders.rend(); ++it) {
        struct stat st;
        if (lstat(it->first.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && zvfiles::IdentityOf(st) == it->second)
            zvfiles::RemoveName(it->first);
    }
    g_made_folders.clear();
}
