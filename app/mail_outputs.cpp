// The plain outputs of the per-mail driver: the bounded property text, the file name made
// from a mail's Subject, per-mail export files, the properties of an HTML export, the
// forward to the router and the archive copy.
#include "app/mail_outputs.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <stdio_ext.h>
#include <unistd.h>

#include "app/mail_driver.h"
#include "app/note_items.h"
#include "app/zv_helpers.h"
#include "toolkit/encode/attachment_index.h"
#include "toolkit/output_files/output_names.h"
#include "toolkit/session/charsets.h"
#include "toolkit/session/session.h"
#include "toolkit/output_files/whole_file.h"
#include "zvp/addin.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/mail.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

constexpr size_t kSubjectChars = 40;   // characters of the Subject a file name keeps
constexpr size_t kScanBytes = 50;      // bytes the character check looks at
constexpr WORD kUtf8 = 171;

const char *Extension(WORD format) {
    if (format == ZV_EXPORT_HTM) return ".htm";
    if (format == ZV_EXPORT_MHT) return ".mht";
    return ".eml";
}

bool KeptInName(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-';
}

// The universal id of the job's mail as the 32 hex digits of an export file name.
void UnidDigits(const JobContext *job, char *digits, size_t size) {
    snprintf(digits, size, "%.8X%.8X%.8X%.8X", job->unid.File.Innards[1], job->unid.File.Innards[0],
             job->unid.Note.Innards[1], job->unid.Note.Innards[0]);
}

// While a mail's file is being made, the set of files beside it is the one producers on
// this thread write into.
thread_local std::unique_ptr<zvfiles::SideFiles::Scope> g_besideMail;

bool PerMailFile(WORD format) {
    return format == ZV_EXPORT_EML || format == ZV_EXPORT_HTM || format == ZV_EXPORT_MHT;
}

// The file of a per-mail export: the base path and ".eml", or ".htm" for htm and mht.
void ExportFilePath(const JobContext *job, char *path, size_t size) {
    snprintf(path, size, "%s%s", job->base_path, job->export_format == ZV_EXPORT_EML ? ".eml" : ".htm");
}

// The namer of a run's output folder: a batch run exports its databases one after the
// other into one folder, within one process.
zvfiles::OutputNames &RunNames(const char *folder) {
    static std::map<std::string, std::unique_ptr<zvfiles::OutputNames>> names;
    std::unique_ptr<zvfiles::OutputNames> &own = names[folder];
    if (!own) own = std::make_unique<zvfiles::OutputNames>();
    return *own;
}

}  // namespace

std::string ZVExportFileName(JobContext *job, DBHANDLE db, const char *unid) {
    zvfiles::OutputNames &names = RunNames(job->output_directory);
    const std::string database = zvfiles::OutputNames::DatabaseName(db);
    const std::string stem = names.Stem(database, unid);
    const std::string extension = Extension(job->export_format == ZV_EXPORT_EML ? ZV_EXPORT_EML : ZV_EXPORT_HTM);
    const std::string directory = job->output_directory;
    const unsigned number = names.Give(database + "\n" + unid, [&](unsigned n) {
        return std::vector<std::string>{directory + NumberedFileName(stem + extension, n),
                                        directory + NumberedFileName(stem, n)};
    });
    if (!number) {
        AddInLogMessageText("%s: Document %s of %s is not exported: no name of its own is left in %s", 0, gProgramShort,
                            unid, database.c_str(), job->output_directory);
        return std::string();
    }
    const std::string name = NumberedFileName(stem, number);
    // The same document in another database (or a name another file took): said once a
    // document, naming both databases.
    static std::set<std::string> said;
    if (name != unid && said.insert(database + "\n" + unid).second) {
        const std::string *first = names.DatabaseOfStem(unid);
        AddInLogMessageText("%s: Document %s of %s is exported as %s%s: %s%s is the document of %s", 0, gProgramShort,
                            unid, database.c_str(), name.c_str(), extension.c_str(), unid, extension.c_str(),
                            first ? first->c_str() : "another file");
    }
    return name;
}

void ZVPropertyTextAttach(zv_property_text *text, char *buffer, size_t capacity) {
    text->buffer = buffer;
    text->capacity = capacity;
    text->length = buffer && capacity ? strnlen(buffer, capacity - 1) : 0;
    if (buffer && capacity) buffer[text->length] = '\0';
    text->refused = 0;
}

STATUS ZVPropertyAppend(zv_property_text *text, const char *format, ...) {
    if (!text->buffer || text->length >= text->capacity) {
        text->refused = 1;
        return ZV_ERR_PROPERTY_ROOM;
    }
    const size_t room = text->capacity - text->length;
    va_list args;
    va_start(args, format);
    const int written = vsnprintf(text->buffer + text->length, room, format, args);
    va_end(args);
    if (written < 0 || static_cast<size_t>(written) >= room) {
        // Half a property could change what the rest means: the part goes whole or not at all.
        text->buffer[text->length] = '\0';
        text->refused = 1;
        return ZV_ERR_PROPERTY_ROOM;
    }
    text->length += static_cast<size_t>(written);
    return NOERROR;
}

void ZVMailFileName(NOTEHANDLE note, WORD exportFormat, char *name) {
    char subject[kSubjectChars + 1] = "";
    if (!zvitems::Present(note, "Subject")) {
        strcpy(name, "Email.eml");
        return;
    }
    NSFItemGetText(note, "Subject", subject, sizeof subject);
    char converted[kSubjectChars + 1] = "";
    ConvertFromLMBCS(nullptr, subject, 0xFFFF, converted, sizeof converted, kUtf8, 0);
    size_t length = strnlen(converted, kSubjectChars);
    while (length > 1 && converted[length - 1] == ' ') --length;
    converted[length] = '\0';
    for (size_t i = 0; i < length && i < kScanBytes; ++i) {
        const auto c = static_cast<unsigned char>(converted[i]);
        if (c < 32 || c >= 127) {
            strcpy(converted, "Email");
            break;
        }
        if (!KeptInName(c)) converted[i] = '_';
    }
    // An empty Subject names no file: it reads as a mail without one.
    if (!converted[0]) strcpy(converted, "Email");
    snprintf(name, ZV_MAIL_FILE_NAME_SIZE, "%s%s", converted, Extension(exportFormat));
}

STATUS ZVOpenExportFile(JobContext *job) {
    const WORD format = job->export_format;
    if (!PerMailFile(format)) {
        job->output_start = job->output_file ? ftello(job->output_file) : -1;
        return NOERROR;
    }
    if (!job->output_directory[0]) {
        job->output_file = zvfiles::StandardOutput();  // a stop ends a write a reader does not take
        return NOERROR;
    }
    job->output_file = nullptr;
    g_besideMail.reset();
    delete job->mail_file;  // one a failure left unfinished: its temporary goes
    job->mail_file = nullptr;
    char digits[33];
    UnidDigits(job, digits, sizeof digits);
    DBHANDLE db = NULLHANDLE;
    NSFNoteGetInfo(job->note, _NOTE_DB, &db);
    const std::string name = ZVExportFileName(job, db, digits);
    if (name.empty()) return ZV_ERR_FILE_IO;
    const int written = snprintf(job->base_path, sizeof job->base_path, "%s%s", job->output_directory, name.c_str());
    if (written < 0 || static_cast<size_t>(written) >= sizeof job->base_path) {
        job->base_path[0] = '\0';
        AddInLogMessageText("%s: Export directory name too long: %s", ERR_BAD_ARGUMENT, gProgramName,
                            job->output_directory);
        return ZV_ERR_FILE_IO;
    }
    char path[sizeof job->base_path + 4];
    ExportFilePath(job, path, sizeof path);
    // The mail is written under a temporary name and renamed when whole: a run killed
    // meanwhile leaves no cut file that a later -skip:existing run would take as done.
    auto file = std::make_unique<zvfiles::WholeFile>();
    int error = file->BeginDocument(path);
    if (!error && !file->Stream()) error = errno ? errno : EIO;
    // A pipe at the mail's name whose reader never came while the run was asked to stop:
    // the run ends as stopped, the mail neither written nor failed, and the log says so.
    if (error == ECANCELED) {
        AddInLogMessageText("%s: The mail %s was not written: the run was stopped while waiting for a reader of %s",
                            0, gProgramShort, digits, path);
        return ZV_ERR_DRIVER_TERMINATE;
    }
    // A folder that takes no new file (a read-only file system, no permission to write in
    // it) fails every later mail alike: said once, and the run ends. A full disk or a want
    // of descriptors may pass, and fails this mail only.
    if (error == EROFS || error == EACCES) {
        AddInLogMessageText("%s: The export folder %s cannot be written (%s): the run ends", 0, gProgramShort,
                            job->output_directory, zvfiles::WriteErrorText(error).c_str());
        job->output_folder_failed = 1;
        return ZV_ERR_FILE_IO;
    }
    if (error) {
        AddInLogMessageText("%s: Unable to open export file %s (%s)", ERR_IO, gProgramName, path,
                            zvfiles::WriteErrorText(error).c_str());
        return ZV_ERR_FILE_IO;
    }
    job->output_file = file->Stream();
    // The pictures and attachments the mail's page has beside it join the mail's file:
    // with its mode, renamed into place with it, and removed with it when it fails.
    g_besideMail = std::make_unique<zvfiles::SideFiles::Scope>(&file->Beside());
    // The files the mail's render writes beside it are named by the run's namer too.
    if (job->session && job->session->priv) job->session->priv->output_names = &RunNames(job->output_directory);
    job->mail_file = file.release();
    return NOERROR;
}

STATUS ZVFinishExportFile(JobContext *job, STATUS status) {
    if (job->job_mode != ZV_JOB_EXPORT || !job->output_file) return status;
    FILE *file = job->output_file;
    if (!PerMailFile(job->export_format)) {
        const bool mbox = job->export_format == ZV_EXPORT_MBOX;
        if (mbox && status == NOERROR) fputc('\n', file);
        errno = 0;
        const bool written = fflush(file) == 0 && !ferror(file);
        const int kept = job->output_whole ? job->output_whole->TakeError() : 0;
        const int cause = kept ? kept : errno;
        const long long start = job->output_start;
        job->output_start = -1;
        if (status == NOERROR && written) return NOERROR;
        // A failed mail is taken back out of the mbox, so that the mails before and after
        // it stay whole; a stream that cannot be set back (standard output) keeps it. (The
        // calendar stream is left as it is: its first mail carries the calendar's head.)
        if (mbox) {
            __fpurge(file);  // what could not be written is dropped, not written later
            const int fd = job->output_whole ? job->output_whole->Descriptor() : fileno(file);
            if (start >= 0 && ftruncate(fd, start) == 0) fseeko(file, start, SEEK_SET);
        }
        clearerr(file);
        if (written) return status;
        AddInLogMessageText("%s: Unable to write export output for %s (%s)", ERR_IO, gProgramName, job->job_name,
                            zvfiles::WriteErrorText(cause).c_str());
        return ZV_ERR_FILE_IO;
    }
    job->output_file = nullptr;
    g_besideMail.reset();
    if (job->session && job->session->priv) job->session->priv->output_names = nullptr;
    std::unique_ptr<zvfiles::WholeFile> whole(job->mail_file);
    job->mail_file = nullptr;
    if (!whole) return status;  // standard output
    // A pipe whose reader took nothing while the run was asked to stop: the run ends as
    // stopped, the mail cut short in the pipe, neither written nor failed, and the log says so.
    const auto stopped = [&whole] {
        AddInLogMessageText("%s: The mail was cut short: the run was stopped while writing it into %s", 0,
                            gProgramShort, whole->Path().c_str());
        return ZV_ERR_DRIVER_TERMINATE;
    };
    if (whole->Error() == ECANCELED) return stopped();
    // A failed mail leaves nothing behind to pass for an exported one: neither its file nor
    // the files beside it (removed with whole).
    if (status != NOERROR) return status;
    const int error = whole->Commit();
    if (!error) return NOERROR;
    if (error == ECANCELED) return stopped();
    AddInLogMessageText("%s: Unable to write export file %s (%s)", ERR_IO, gProgramName, whole->Path().c_str(),
                        zvfiles::WriteErrorText(error).c_str());
    return ZV_ERR_FILE_IO;
}

STATUS ZVHtmlExportProperties(const JobContext *job, zv_property_text *properties) {
    STATUS status = ZVPropertyAppend(properties, " WrapMailFields=yes ");
    if (!status) status = ZVPropertyAppend(properties, " BasePathname='%s' ", job->base_path);
    const char *separator = strrchr(job->base_path, '\\');
    if (!separator) separator = strrchr(job->base_path, '/');
    if (!status && separator) status = ZVPropertyAppend(properties, " DefaultURLDirectory='%s' ", separator + 1);
    return status;
}

STATUS ZVForwardMail(JobContext *job) {
    const NOTEHANDLE note = job->note;
    const char *sendTo = job->send_to;
    const WORD sendToLength = static_cast<WORD>(strlen(sendTo));
    char user[MAXUSERNAME] = "";
    zvitems::Delete(note, "Recipients");
    STATUS status = NSFItemAppendTextList(note, "Recipients", sendTo, sendToLength, FALSE);
    if (!status) status = zvitems::SetText(note, "SendTo", sendTo);
    if (!status) status = SECKFMGetUserName(user);
    if (!status) status = zvitems::SetText(note, "From", user);
    if (!status) status = zvitems::SetText(note, "ForwardedFrom", user);
    if (!status) status = MailTransferMessageLocal(note);
    if (status) AddInLogMessageText("%s: Error transfering email to mail.box", status, gProgramName);
    return status;
}

STATUS ZVArchiveMail(JobContext *job) {
    NOTEHANDLE copy = NULLHANDLE;
    STATUS status = NSFNoteCopy(job->note, &copy);
    if (status) return status;
    ORIGINATORID oid{};
    status = NSFDbGenerateOID(job->target_db, &oid);
    if (!status) {
        const DBHANDLE target = job->target_db;
        const NOTEID none = 0;
        NSFNoteSetInfo(copy, _NOTE_DB, &target);
        NSFNoteSetInfo(copy, _NOTE_ID, &none);
        NSFNoteSetInfo(copy, _NOTE_OID, &oid);
        status = NSFNoteUpdate(copy, UPDATE_NOCOMMIT);
    }
    NSFNoteClose(copy);
    return status;
}
