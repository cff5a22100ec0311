// The toolkit commands' table and what they share: the session, status texts, binding an
// item, and output files that a failed command leaves nothing of.
#include "toolkit_commands.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "toolkit/output_files/path_calls.h"
#include "zvp/item.h"
#include "zvp/status.h"

namespace nsftool {

namespace {

// Lists the toolkit commands with their help texts and handlers, and defines the helpers those
// handlers share. BindItem opens the database and note, then connects the item in the toolkit
// session that its BoundItem carries, and reports a failure itself. An OutputFile records what
// stands at the output path before the writer runs; its destructor removes what was written unless
// Keep was called. It must therefore be constructed before the writer starts, and kept only once
// the command has succeeded.
const Command kToolkitCommands[] = {
    {"import-html", "DB NOTE|new ITEM FILE [OPTIONS...]",
     "Imports the HTML file FILE into the rich-text item ITEM of a note (a new note with 'new'),\n"
     "replacing the item, and saves the note; prints its note id. OPTIONS are the import's\n"
     "property string, for example CharEncoding=latin1 UseStyleSheet=site.css (a file resource\n"
     "of the database). Images the page names in other notes are read only with\n"
     "ResolveOtherNotes=Yes, and notes that held uploaded images are deleted only with\n"
     "DeleteImageNotes=Yes.",
     ImportHtml},
    {"import-mime", "DB NOTE",
     "Converts the MIME body (\"Body\") of a note into rich text and saves the note: its HTML\n"
     "part through the HTML importer, else its plain-text part. Attachments that the HTML no\n"
     "longer names are detached unless the note's \"$AKSynchAtt\" lists them.",
     ImportMime},
    {"render", "DB NOTE ITEM --html|--mime OUT [OPTIONS...]",
     "Writes what the renderers make of an item: an HTML page (--html), or the note as one\n"
     "Internet message with the item as its body (--mime). OPTIONS are the render's property\n"
     "string, for example Charset=UTF-8 ImageHandling=DISK. The pictures and files written\n"
     "beside a page get the page's mode. A MIME body makes a message only: import-mime makes\n"
     "rich text of it.",
     Render},
    {"export",
     "DB --csv|--json|--epub|--mht|--eml|--html OUT [--items DEFINITION] [--formula F | --view V | --all] "
     "[OPTIONS...]",
     "Fills a collection with the documents a selection formula (\"SELECT \" is added when it\n"
     "is missing), a view or folder, or the whole database (the default) selects, and writes\n"
     "it as CSV, JSON, an EPUB book, web archives, mail archives or HTML pages (OUT is then\n"
     "the combined document with Capsule=1, else the table of contents, beside which each\n"
     "document's output goes). --items (CSV and JSON) says what each row or object\n"
     "holds: item names, formulas and rich-text selectors separated by commas (default: every\n"
     "item). OPTIONS are the fill's and the export's property string, for example\n"
     "FieldTitles=Yes Charset=UTF-8 (CSV), or dc:title='Annual report' RenderWithForm=No\n"
     "(EPUB: each document's Body, not the document as its form shows it).",
     ExportCollection},
    {"epub", "DB NOTE ITEM OUT [OPTIONS...]",
     "Writes a rich-text item as an EPUB book. OPTIONS: dc:title=, dc:creator=, dc:language=,\n"
     "dc:description=, BookProducedBy=.",
     ExportItemBook},
};

// The toolkit's own status and detail codes, which the platform has no text for.
struct CodeText {
    STATUS code;
    const char *text;
};
const CodeText kToolkitTexts[] = {
    {RTITEM_STATUS_FAILED, "the operation failed"},
    {RTITEM_STATUS_NO_MEMORY, "out of memory"},
    {RTITEM_STATUS_READ_ONLY, "nothing to save"},
    {6411, "the toolkit session is not ready"},
    {RTITEM_STATUS_UNSUPPORTED, "content the importer does not support (tables nested more than eight deep, SVG images)"},
    {RTITEM_ERROR_BAD_NAME, "the item name is empty or too long"},
    {20014, "the export or conversion failed"},
    {20017, "the request was refused"},
    {RTITEM_ERROR_NOT_RICHTEXT, "not rich text"},
    {20029, "the input cannot be read"},
    {20034, "a CSV field was cut at its size limit"},
    {20035, "the output buffer is full"},
};

// Null means the code is not one of the toolkit's listed ones; ToolkitStatusText then falls back
// to the platform's StatusText.
const char *ToolkitCodeText(STATUS code) {
    for (const CodeText &t : kToolkitTexts)
        if (t.code == code) return t.text;
    return nullptr;
}

}  // namespace

std::span<const Command> ToolkitCommands() { return kToolkitCommands; }

const Command &ToolkitCommand(const char *name) {
    for (const Command &c : kToolkitCommands)
        if (std::strcmp(c.name, name) == 0) return c;
    // A reference cannot say "not found", so a name outside the table ends the process. Callers
    // must pass a literal name from the table, not user input.
    std::abort();
}

ToolkitSession::ToolkitSession() : session_(new ZADLsiSession()) {
    // The global is set before InitializeProduct, so code that consults it during initialization
    // finds this session. A second ToolkitSession would replace the global, so only one should
    // live at a time.
    gSession_ = session_;
    session_->InitializeProduct();
}

ToolkitSession::~ToolkitSession() { delete session_; }

std::string ToolkitStatusText(STATUS status, STATUS detail) {
    const char *own = ToolkitCodeText(status);
    std::string text = own ? own : StatusText(status);
    // A detail that is zero or repeats the status adds nothing. Status 20014 with detail 20017
    // gives "the export or conversion failed (the request was refused)".
    if (detail && detail != status) {
        const char *ownDetail = ToolkitCodeText(detail);
        text += " (" + (ownDetail ? std::string(ownDetail) : StatusText(detail)) + ")";
    }
    return text;
}

std::string JoinedOptions(const Args &args, size_t from) {
    std::string options;
    // No quotes are added, so a value with a blank in it must bring its own within the word. A
    // start index at or past the end gives an empty string.
    for (size_t i = from; i < args.size(); ++i) options += (options.empty() ? "" : " ") + args[i];
    WarnOfUnreadOptionKeys(options);
    return options;
}

// Needs at least three words in args, since args[2] is read unchecked. Members of BoundItem are
// destroyed in reverse order, so the item goes before its session, and both before the note and
// database.
int BindItem(const Command &c, const Args &args, bool mimeAsIs, BoundItem *bound) {
    if (int rc = OpenDbAndNote(c, args, &bound->db, &bound->note)) return rc;
    const NOTEHANDLE note = bound->note.h;
    const std::string &name = args[2];
    TavixRTItem &item = bound->item;
    WORD type = 0;
    // Looked up before connecting, so that a missing item gets its own message; the type found
    // here also chooses the connect call below.
    if (NSFItemInfo(note, name.c_str(), static_cast<WORD>(name.size()), nullptr, &type, nullptr, nullptr))
        return Fail(args[0], args[1], ERR_ITEM_NOT_FOUND, "item " + name);
    const STATUS status = mimeAsIs && type == TYPE_MIME_PART ? item.ConnectMimeBackend(note, name.c_str(), 0, nullptr)
                                                             : item.ConnectBackend(note, name.c_str(), 0);
    // A zero status is not enough: an item left unconnected or without a default chunk is reported
    // as not rich text. The item's last_error is used only when the call itself failed.
    if (status || !item.IsConnected || !item.default_chunk)
        return Fail(args[0], args[1], 0, "item " + name,
                    ToolkitStatusText(status ? status : RTITEM_ERROR_NOT_RICHTEXT, status ? item.last_error : 0));
    return 0;
}

OutputFile::OutputFile(std::string path, std::string sideFolder, bool whole)
    : path_(std::move(path)), sideFolder_(std::move(sideFolder)), whole_(whole) {
    // lstat looks at a link itself, so even a dangling link counts as already there. before_ is
    // meaningful only when existed_ is true.
    existed_ = lstat(path_.c_str(), &before_) == 0;
    std::error_code ec;
    sideFolderExisted_ = !sideFolder_.empty() && std::filesystem::exists(sideFolder_, ec);
}

OutputFile::~OutputFile() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const bool madeFolder = !sideFolder_.empty() && !sideFolderExisted_ && fs::is_directory(sideFolder_, ec);
    if (!kept_) {
        // Only a file the writer made or changed: never a device, a folder or a link given
        // as the output, nor a file the command did not get to write, nor one that was
        // there before a whole writer (the user's, which such a writer leaves as it was).
        struct stat now {};
        // The inode shows a replaced file, the size and nanosecond time one rewritten in place:
        // 100 bytes overwritten by 100 others differ only in time. If lstat now fails, an old file
        // counts as untouched.
        const bool touched = !existed_ || (!whole_ && lstat(path_.c_str(), &now) == 0 &&
                                           (now.st_ino != before_.st_ino || now.st_size != before_.st_size ||
                                            now.st_mtim.tv_sec != before_.st_mtim.tv_sec ||
                                            now.st_mtim.tv_nsec != before_.st_mtim.tv_nsec));
        // symlink_status does not follow links, so a link is left alone; a path where nothing was
        // created is not a regular file either.
        if (touched && fs::is_regular_file(fs::symlink_status(path_, ec))) zvfiles::RemoveName(path_);
        if (madeFolder) zvfiles::RemoveTree(sideFolder_);
    } else if (madeFolder && fs::is_empty(sideFolder_, ec)) {
        // Only an empty folder goes here, as its contents belong to the kept output.
        zvfiles::RemoveName(sideFolder_);
    }
}

// Follows links, unlike the cleanup. True also for a file that was there before, so it does not
// prove that this command wrote it.
bool OutputFile::Written() const {
    std::error_code ec;
    return std::filesystem::is_regular_file(path_, ec);
}

void OutputFile::Keep() { kept_ = true; }

}  // namespace nsftool
