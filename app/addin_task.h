/* The add-in task's start-up state and its command line. */
#ifndef ZV_APP_ADDIN_TASK_H
#define ZV_APP_ADDIN_TASK_H

#include "app/context.h"
#include "zvp/types.h"

#define ZV_MAX_CHILDREN 10
#define ZV_PARSE_STOP 1  /* the command line was refused; no job runs */
#define ZV_RUN_FAILED 257  /* AddInMain: the job failed (a database, a document, the output) */

struct zv_addin_state {
    char file_name[256];          /* database of a batch run or box of a child monitor */
    int first_database;           /* argv index of the first database, 0 when none */
    int named;                    /* one database or box was named */
    int job_name_set;
    LONG multi_process;
    int child_count;
    int children[ZV_MAX_CHILDREN];
    int load_children;            /* the children are load processes */
    int output_failed;            /* the export's output file could not be opened */
    int output_stopped;           /* a stop request came while the output (a pipe) was opened */
    char output_path[512];        /* the export's output file, "" for standard output */
    int failed;                   /* a run failed: the task ends with ZV_RUN_FAILED */
};

ZVP_BEGIN_DECLS

/* Turns the switches into the job; ZV_PARSE_STOP (message logged) when one is refused. */
STATUS zv_parse_command_line(JobContext *job, zv_addin_state *state, int argc, char *argv[]);
/* Removes the folders of the -dir: path that the run made, where they are still empty. */
void zv_remove_unused_output_folders(void);
/* The job name (at most 31 characters) of a database path, into name (32 bytes). */
void zv_job_name_from_path(const char *path, char *name);
/* Starts the program again (fork and exec of its own path) with arguments[1] onward, a
 * NULL-ended list; arguments[0] stands for the program. A child whose exec fails logs
 * `failure` (when not NULL) and ends. The child's id, or 0. */
int zv_start_child(char *const arguments[], const char *failure);

ZVP_END_DECLS

#endif
