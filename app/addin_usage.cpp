/* What the zuvolinks program says about itself when asked (--help, -h, -?, --version):
 * the usage or the version on standard output, and no task is started. A server never
 * gives these arguments; every other command line starts the task. */
#include <stdio.h>
#include <string.h>

#include "app/context.h"
#include "zvp/addin.h"

namespace {

// Scans the arguments from left to right and, at the first that is a question about the program,
// prints one fixed text and reports TRUE; with no such argument it prints nothing and reports
// FALSE. No state is kept between calls and no switch is interpreted here. The usage is plain text
// that nothing ties to the code that acts on the switches, so a change there needs the same change
// here: the ZUVOScopeNAME= variable, for instance, is built in the rule scope of the batch run,
// and the .eml and .htm names of -skip:existing in its test for existing files.
const char kUsage[] =
    "usage: zuvolinks [=NOTES.INI] [SWITCH...] [-scope:SCOPE [NAME] ACTION DATABASE...]\n"
    "Without an action the task monitors the mail boxes (mail1.box to mail10.box, else mail.box)\n"
    "once a second for mail held for it, until it is stopped. With an action it runs one batch\n"
    "job over each DATABASE (relative to the data directory) and ends.\n"
    "Scopes (before the action):\n"
    "  -scope:all              every document\n"
    "  -scope:view [VIEW]      the documents of a view (default ($All)); also -scope:folder\n"
    "  -scope:rule NAME        the documents of the selection formula ZUVOScopeNAME= in NOTES.INI\n"
    "  -scope:unid UNID        one document by its 32-digit universal id\n"
    "Actions:\n"
    "  -convert                convert each rich-text mail to MIME and save it\n"
    "  -export                 write each mail out in the -fmt: format\n"
    "  -forward                forward each converted mail to -sendto: (at most 10 without -max:)\n"
    "  -archive                copy each converted mail into the -targetdb: database\n"
    "  -load                   convert each mail in memory and save nothing (a trial run)\n"
    "Switches:\n"
    "  -fmt:FORMAT             eml, mbox (default), htm, mht (a MIME message in .htm files), ics;\n"
    "                          an mbox or ics export takes one database, as the last argument\n"
    "  -dir:DIR                output folder of an export (made when missing); mbox and ics\n"
    "                          without it go to standard output\n"
    "  -sendto:ADDRESS         where -forward sends the mails\n"
    "  -targetdb:DATABASE      where -archive copies the mails\n"
    "  -bcc:ADDRESS            default Bcc address\n"
    "  -vVIEW                  view of a batch run\n"
    "  -start:N                pass over the first N-1 documents (1 for -start:1)\n"
    "  -max:N                  handle at most N documents per database (100 when empty)\n"
    "  -skip:existing          pass over documents whose file is already in -dir: (UNID.eml;\n"
    "                          UNID.htm for htm and mht)\n"
    "                          (-start:, -max: and -skip: act in the view, all and rule scopes)\n"
    "  -rN                     a progress line every N documents\n"
    "  -jrn:N                  envelope level of exported mail (0 to 3)\n"
    "  -mbox BOX               monitor this one mail box\n"
    "  -dTEXT                  logged only\n"
    "  --help, -h, -?          this text;  --version  the version\n"
    "Other arguments are passed over beside an action; without one the task does not start.\n"
    "Exit status: 0 when the job did its work (or the monitor was stopped), 1 when it failed\n"
    "(no usable NOTES.INI, a database that does not open, documents that failed, an output\n"
    "folder that cannot be written), 2 for a command line it refused (among them a -dir:\n"
    "folder that cannot be made, an unknown argument without an action).\n"
    "Log: each line on standard error and in log.txt of the data directory (ZVPLogFile= in\n"
    "NOTES.INI names another file). The task stops at its next idle point on SIGTERM or when a\n"
    "file zuvolinks.stop appears in the data directory.\n";

// The whole argument must match, case included: -h is a question, while -H, -help or -d-h is not
// and leaves the scan running.
bool asks(const char *arg, const char *word) { return strcmp(arg, word) == 0; }

}  // namespace

// TRUE means the question was answered on standard output, FALSE that the arguments hold none. The
// order of the arguments decides between two questions: "--version -h" prints only the version,
// "-h --version" only the usage.
BOOL AddInCommandLineInfo(int argc, char *argv[]) {
    // Starts at 1 because argv[0] stands for the program; with no further arguments the loop is
    // skipped and the result is FALSE. Every position counts, even one after a switch that takes a
    // value, so "-mbox -h" prints the usage.
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (asks(arg, "--version")) {
            printf("zuvolinks %s\n", ZV_VERSION_TEXT);
            return TRUE;
        }
        if (asks(arg, "--help") || asks(arg, "-h") || asks(arg, "-?")) {
            // Written as it stands, not as a format, so a percent sign added to the text would
            // need no escaping. fputs adds no line end; the text brings its own.
            fputs(kUsage, stdout);
            return TRUE;
        }
    }
    return FALSE;
}
