// The iteration export: a filled collection written as one CSV table or JSON document (plain,
// Dudivi, Cloudant, MongoDB or Watson) into a file, a caller's buffer or the collection's
// ActOnText hook. The export reads its options, builds the render property string for
// rich-text fields, opens its log file and output, checks that the collection's first
// database opens, parses the definitions (or finds them in the first documents), writes the
// head, walks the collection writing each document's rows, and ends with the trailer, its
// progress and completion messages; a break or a kept toolkit status interrupts it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "collections/collection.h"
#include "collections/collection_log.h"
#include "toolkit/output_files/export_stage.h"
#include "collections/export_support.h"
#include "collections/iteration_engine.h"
#include "collections/iteration_text.h"
#include "collections/iteration_write.h"
#include "toolkit/output_files/output_names.h"
#include "toolkit/session/charsets.h"
#include "toolkit/session/date_format.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/properties.h"
#include "toolkit/session/utilities.h"
#include "toolkit/output_files/run_folders.h"
#include "zvp/addin.h"
#include "zvp/charset.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"
#include "zvp/time.h"

using namespace zvcollections;

namespace {

constexpr WORD kFailed = 257;
constexpr WORD kNoMemory = 263;
constexpr WORD kNothingFound = 546;
constexpr WORD kBadArgument = 1028;
constexpr WORD kRefusedArgument = 20017;
constexpr WORD kBufferCut = 20035;
constexpr WORD kUtf8 = 171;
constexpr WORD kDefaultCharset = 32;
constexpr size_t kDirectoryMax = 255;
constexpr size_t kRenderRoom = 2048;
constexpr DWORD kDiscoveryMatches = 100;
constexpr DWORD kDiscoveryExamined = 10000;
constexpr DWORD kTypeChecks = 100;
constexpr DWORD kTrimEvery = 1000;
constexpr DWORD kTicksPerDay = 8640000;
constexpr WORD kFmtRoom = 64;          // Fmt: at most 63 characters
constexpr WORD kFormRoom = 64;
constexpr WORD kRestrictMax = 131;     // RestrictRelatedToForm=
constexpr WORD kRepeatChunkMax = 127;
constexpr WORD kRepeatBodyMax = 63;
constexpr WORD kLinkExtensionMax = 10;
constexpr WORD kLinkDirectoryMax = 132;
constexpr WORD kRepeatItemsMax = 10;
constexpr const char *kDashes = "--------------------------------------------------\n";
constexpr const char *kTag = "iterexp";

bool HasText(const char *text) { return text && text[0]; }

// The text from the last '.' of the whole name; empty when it has none.
std::string Extension(const char *name) {
    const char *dot = name ? std::strrchr(name, '.') : nullptr;
    return dot ? dot : "";
}

// The name with the text from its last '.' replaced (a name without '.' gets it appended).
std::string ReplaceExtension(const std::string &name, const char *replacement) {
    const size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + replacement;
}

std::string WithSlash(std::string directory) {
    if (!directory.empty() && directory.back() != '/' && directory.back() != '\\') directory += '/';
    return directory;
}

// A value of the render property string in quotes it does not hold, since its reader ends a
// quoted value at the next same quote: an apostrophe, else '"', '|' or '~'.
std::string Quoted(const std::string &value) {
    for (const char quote : {'\'', '"', '|', '~'})
        if (value.find(quote) == std::string::npos) return quote + value + quote;
    return "'" + value + "'";
}

// TEMP, else TMP, else "/tmp/", ending in a separator.
std::string TempDirectory() {
    const char *value = std::getenv("TEMP");
    if (!HasText(value)) value = std::getenv("TMP");
    return WithSlash(HasText(value) ? value : "/tmp/");
}

// Hundredths of a second from one time to a later one.
double SecondsBetween(const TIMEDATE &earlier, const TIMEDATE &later) {
    const long long days = static_cast<long long>(later.Innards[1] & 0xFFFFFF) - (earlier.Innards[1] & 0xFFFFFF);
    const long long ticks = days * kTicksPerDay + static_cast<long long>(later.Innards[0]) - earlier.Innards[0];
    return static_cast<double>(ticks) / 100.0;
}

bool Interrupted() { return ControlBreak && ControlBreak() != 0; }

// The view cursor of an entry, or NULL for a document entry.
const view_cursor *Cursor(const tavix_collection *entry) {
    return entry && (entry->flags & COLL_VIEW_CURSOR) ? static_cast<const view_cursor *>(entry->data) : nullptr;
}

// A document of a cursor that lists only one form: its Form must be that form (same length,
// equal without regard to case).
bool FormPasses(const tavix_collection *entry, NOTEHANDLE note) {
    const view_cursor *cursor = Cursor(entry);
    if (!cursor || !cursor->restrict_form[0]) return true;
    char form[kFormRoom] = {};
    NSFItemGetText(note, "Form", form, sizeof form);
    return std::strlen(form) == std::strlen(cursor->restrict_form) &&
           stristr(form, cursor->restrict_form) == form;
}

// The option string as the export reads it.
class Options {
public:
    explicit Options(const std::string &text) : text_(text) {}
    const char *Text() const { return text_.c_str(); }
    bool Has(const char *key) const {
        char value[PROPERTY_VALUE_MAX + 1];
        return ExtractProperty(text_.c_str(), key, value) != 0;
    }
    // The value (at most max characters), "" when absent; present says whether it was there.
    std::string Value(const char *key, WORD max = PROPERTY_VALUE_MAX, bool *present = nullptr) const {
        char value[PROPERTY_VALUE_MAX + 1] = {};
        const bool found = ExtractProperty_s(text_.c_str(), key, value, max) != 0;
        if (present) *present = found;
        return found ? value : "";
    }
    bool Yes(const char *key, bool byDefault) const {
        char work[16];
        return ExtractPropertyBOOL(text_.c_str(), key, work, byDefault ? 1 : 0) != 0;
    }
    long Number(const char *key, long byDefault) const {
        bool present = false;
        const std::string value = Value(key, 20, &present);
        return present && !value.empty() ? std::strtol(value.c_str(), nullptr, 10) : byDefault;
    }

private:
    std::string text_;
};

// Blocks of the session pool the export owns.
struct PoolBlock {
    ZADLsiSession *session = nullptr;
    char *data = nullptr;
    ~PoolBlock() { Release(); }
    bool Take(ZADLsiSession *owner, size_t size) {
        session = owner;
        data = reinterpret_cast<char *>(TavixAllocatePtr(owner, __LINE__, kTag, static_cast<int>(size), 1));
        return data != nullptr;
    }
    void Release() {
        if (data) TavixDeallocatePtr(session, data);
        data = nullptr;
    }
};

struct ConvertContextRelease {
    void operator()(_ConvertContext13 *context) const {
        ReleaseConvertContext13(context);
        delete context;
    }
};

// One export, step by step.
class IterationExport {
public:
    IterationExport(TavixCollection *collection, const char *fileName, const char *renderingFormat,
                    const char *items, const char *linkedItems, WORD format, const char *properties,
                    WORD propertiesLength, char *callerBuffer, size_t callerCapacity, int toFile)
        : c_(collection),
          s_(collection->Session),
          hasFileName_(HasText(fileName)),
          fileName_(fileName ? fileName : ""),
          renderingFormat_(renderingFormat ? renderingFormat : ""),
          hasItems_(HasText(items)),
          items_(items ? items : ""),
          hasLinked_(HasText(linkedItems)),
          linked_(linkedItems ? linkedItems : ""),
          format_(format),
          options_(std::string(properties ? properties : "",
                               properties ? (propertiesLength ? strnlen(properties, propertiesLength)
                                                              : std::strlen(properties))
                                          : 0)),
          callerBuffer_(callerBuffer),
          callerCapacity_(callerCapacity),
          toFile_(toFile != 0),
          namesInUse_(&s_->priv->output_names, &names_) {}
    ~IterationExport() {
        Release();
        c_->LinkTargets = false;
    }
    IterationExport(const IterationExport &) = delete;
    IterationExport &operator=(const IterationExport &) = delete;

    void Run(CollectionQueryLinkDataProc queryLinkData, CollectionActOnTextProc actOnText);

private:
    bool Json() const { return (format_ & ITER_FORMAT_JSON) != 0; }
    const char *Kind() const { return (format_ & ITER_FORMAT_CSV) ? "CSV" : "JSON"; }
    // A message naming the output file when there is one: "<text> '<file>'<rest>", else "<text><rest>".
    std::string Named(const char *text, const char *rest = "") const {
        return std::string(text) + (toFile_ ? " '" + fileName_ + "'" : std::string()) + rest;
    }

    void Start();
    void Names();
    bool RenderProperties();
    void Charset();
    void OpenLog();
    bool OpenOutput();
    bool OutputBuffer();
    bool FirstDatabase();
    void WalkSwitches();
    bool Definitions();
    bool WatsonTemplates();
    bool Discovery();
    void SettleTypes();
    void Head();
    void Walk();
    void Progress();
    void BufferLimit();
    void Interrupt();
    // Renames a document's files beside the output into the stage; a failure fails the export.
    void CommitSideFiles(zvfiles::SideFiles &files);
    // The document written last is taken out of the output after one of its fields failed
    // to render (context.render_failure), with a line; its counts go back to `before`.
    // False when what it wrote could not be taken back: the export then fails and ends.
    bool LeaveOutUnrendered(const ExportCounts &before);
    // Makes folder (the user's path) in the stage; a failure, logged with its cause, fails
    // the export.
    void MakeFolderBeside(const std::string &folder);
    // Puts the output in place with the files beside it, or, when one of those was lost,
    // nothing; the status of the failure (logged), 0 when all is in place.
    STATUS CommitOutput();
    void Complete();
    void EndWithoutWalk();
    // The log file receives the lines (the dash line first when asked) and is closed.
    void CloseLog(const char *text, bool dashes);
    void Release();

    TavixCollection *c_;
    ZADLsiSession *s_;
    const bool hasFileName_;
    std::string fileName_;
    std::string renderingFormat_;
    const bool hasItems_;
    std::string items_;
    const bool hasLinked_;
    std::string linked_;
    WORD format_;
    Options options_;
    char *callerBuffer_;
    size_t callerCapacity_;
    const bool toFile_;

    WORD debug_ = 0;
    NOTEHANDLE definitionNote_ = 0;
    int plain_ = 0;
    std::string outputDirectory_;
    std::string attachmentDirectory_;
    std::string pageUrlDirectory_;  // the files' folder from a field's page, when the export chose it
    bool hasPageUrlDirectory_ = false;
    std::string filesDirectory_;  // a file export's "_files" folder
    // The export keeps its folders open and their commit locks, once taken, to its end
    // (past the stage and the output, which use them).
    zvfiles::RunFolders runFolders_;
    zvfiles::ExportStage stage_;  // a file export's files beside the output, until it is whole
    std::string hrefBase_;
    bool hasHrefBase_ = false;
    bool singleOption_ = false;  // Single= (JSON except Cloudant)
    PoolBlock renderProperties_;
    NLS_PINFO savedCharset_ = nullptr;
    NLS_PINFO loadedCharset_ = nullptr;
    bool charsetSwapped_ = false;
    zvfiles::WholeFile output_;  // the file being made, renamed into place when complete
    FILE *file_ = nullptr;
    PoolBlock ownBuffer_;
    std::unique_ptr<ExportBuffer> buffer_;
    std::unique_ptr<_ConvertContext13, ConvertContextRelease> definitions_;
    PoolBlock templates_[4];  // FormatBody and FormatIteration, each read and prepared
    iter_watson watson_{};
    ExportRun run_;
    bool eventOutput_ = false;
    WORD blockSize_ = 0;
    DWORD reportInterval_ = 0;
    bool singleWalk_ = false;
    tavix_collection *first_ = nullptr;
    bool discoveryWalked_ = false;
    STATUS unread_ = NOERROR;  // the first failure of the system that left a document out
    bool cursorView_ = false;  // the first entry is a view cursor with a key or a form
    bool cursorKey_ = false;
    TIMEDATE start_{};
    TIMEDATE interval_{};
    bool toolkitStatusHeld_ = false;
    WORD heldToolkitStatus_ = 0;
    // The namer of the export's folder: every file the export writes beside its table
    // (extracted attachments, the fields' pages, the renders' pictures and attachments)
    // is named through it, the session's output_names for the export's length.
    zvfiles::OutputNames names_;
    zvfiles::OutputNamesScope namesInUse_;
};

// ---- Steps 1 and 2: start, output names and directories ----

void IterationExport::Start() {
    c_->ProcessedCount = 0;
    debug_ = CheckDebugLevel();
    bool present = false;
    const std::string handle = options_.Value("DirectHandle=", 20, &present);
    const unsigned long long number = std::strtoull(handle.c_str(), nullptr, 10);
    if (number) {
        // A number names a definition note only when the platform knows it as an open note.
        DBHANDLE db = 0;
        if (number <= 0xFFFFFFFFull) NSFNoteGetInfo(static_cast<NOTEHANDLE>(number), _NOTE_DB, &db);
        if (db) {
            definitionNote_ = static_cast<NOTEHANDLE>(number);
        } else {
            const std::string text = "ORVIN: DirectHandle='" + handle + "' is no open note; no definition note is used";
            PostAndLog(text.c_str());
        }
    }
    if (definitionNote_) {
        char fmt[kFmtRoom] = {};
        NSFItemGetText(definitionNote_, "Fmt", fmt, sizeof fmt);
        if (stristr(fmt, "JSON") == fmt && fmt[0])
            format_ = ITER_FORMAT_JSON;
        else if (stristr(fmt, "CSV") == fmt && fmt[0])
            format_ = ITER_FORMAT_CSV;
        const bool with = stristr(fmt, "with") != nullptr;
        if (stristr(fmt, "HTML") && !with) {
            format_ |= ITER_FORMAT_HTML;
        } else if (stristr(fmt, "plain")) {
            plain_ = 1;
            if (!with) format_ |= ITER_FORMAT_PLAIN;
        }
    }
    if (plain_) renderingFormat_ = "Plain Text";
}

void IterationExport::Names() {
    if (toFile_) {
        if (hasFileName_) {
            const std::string head = fileName_.substr(0, kDirectoryMax);
            size_t cut = head.rfind('\\');
            if (cut == std::string::npos) cut = head.rfind('/');
            if (cut != std::string::npos) outputDirectory_ = head.substr(0, cut + 1);
        } else {
            fileName_ = (format_ & ITER_FORMAT_CSV) ? "export.csv" : Json() ? "export.json" : "export.txt";
        }
    }
    // A file named without a folder is in the working folder, and so are the files written
    // beside it (an empty directory part); only an export without a file works in TEMP.
    if (outputDirectory_.empty() && !toFile_) outputDirectory_ = TempDirectory();
    // What an export killed before its renames left in the folders it writes (the output's,
    // the folders of extracted files inside it) is completed or undone before this one
    // writes there.
    if (toFile_) zvfiles::RemoveLeftovers(outputDirectory_.empty() ? "." : outputDirectory_);
    if (toFile_) runFolders_.Keep(outputDirectory_.empty() ? "." : outputDirectory_);
    // A file export writes the files beside its output in its stage until the output is
    // whole.
    if (toFile_) {
        stage_.Name(outputDirectory_);
        run_.context.stage = &stage_;
    }
    OSCurrentTIMEDATE(&start_);
    interval_ = start_;
}

// ---- Steps 3 and 4: options, the render property string, the character set ----

bool IterationExport::RenderProperties() {
    iter_writer_state &w = run_.writer;
    w.format = format_;
    if (Json()) {
        const std::string flavour = options_.Value("JSONFormat=");
        const char *f = flavour.c_str();
        if (stristr(f, "Cloud"))
            w.flavour = ITER_JSON_CLOUDANT;
        else if (stristr(f, "Dudivi") || stristr(f, "Note"))
            w.flavour = ITER_JSON_DUDIVI;
        else if (stristr(f, "mongo"))
            w.flavour = ITER_JSON_MONGODB;
        else if (stristr(f, "watson"))
            w.flavour = ITER_JSON_WATSON;
        else if (options_.Yes("Cloudant=", false))
            w.flavour = ITER_JSON_CLOUDANT;
        else if (options_.Yes("Dudivi=", false))
            w.flavour = ITER_JSON_DUDIVI;
        else if (options_.Yes("MongoDB=", false))
            w.flavour = ITER_JSON_MONGODB;
        else if (options_.Yes("Watson=", false))
            w.flavour = ITER_JSON_WATSON;
    }
    run_.repeat.unid_folder = options_.Yes("UNIDAsFolder=", true);
    attachmentDirectory_ = options_.Value("AttachmentDirectory=");
    if (attachmentDirectory_.empty()) attachmentDirectory_ = options_.Value("ImageDirectory=");
    singleOption_ = Json() && w.flavour != ITER_JSON_CLOUDANT && options_.Yes("Single=", false);
    w.single = singleOption_;
    const long iso = options_.Number("ISODate=", 0);
    run_.context.iso_form = static_cast<WORD>(iso >= 0 && iso <= 7 ? iso : 0);

    // The additions: the row encoding, the DISK handling of images and attachments with their
    // directories (each at most a file name long), the fragment and newline switches.
    std::string text;
    if (!(format_ & (ITER_FORMAT_PLAIN | ITER_FORMAT_HTML))) text = Json() ? "JSON='Yes' " : "CSV='Yes' ";
    text += options_.Text();
    if (toFile_) {
        // The folders are named as the export names them; the renderers write into the
        // stage (made with the output, the "_files" folder in it).
        const std::string files = ReplaceExtension(fileName_, "_files");
        filesDirectory_ = files;
        attachmentDirectory_ = files;
        const size_t slash = files.find_last_of("/\\");
        const std::string url = slash == std::string::npos ? files : files.substr(slash + 1);
        const std::string directory = stage_.Staged(outputDirectory_.empty() ? "./" : outputDirectory_);
        const std::string staged = stage_.Staged(files);
        const bool digestNames = options_.Yes("MD5AsName=", false);
        pageUrlDirectory_ = digestNames ? "../" : "./";
        hasPageUrlDirectory_ = true;
        if (digestNames)
            text += " AttachmentHandling='DISK' ImageHandling='DISK' AttachmentDirectory=" + Quoted(directory) +
                    " ImageDirectory=" + Quoted(directory) + " DefaultURLDirectory='' ";
        else
            text += " AttachmentHandling='DISK' ImageHandling='DISK' AttachmentDirectory=" + Quoted(staged) +
                    " ImageDirectory=" + Quoted(staged) + " DefaultURLDirectory=" + Quoted(url + "/") +
                    " ImageUNIDAsPrefix='Yes' ";
    }
    attachmentDirectory_ = WithSlash(attachmentDirectory_);
    // The export writes no page for a document its rich text links to: such a link leads to
    // the document itself, by its notes:// URL, instead of a name in the "_files" folder that
    // no file would have. A caller who asks about links (RaiseLinkEvent=) answers them.
    if (!options_.Has("RaiseLinkEvent=")) {
        text += " RaiseLinkEvent='Doc'";
        c_->LinkTargets = true;
    }
    if (format_ & ITER_FORMAT_CSV) text += " Generation='Fragment'";
    text += " AddNewlines='No'";
    size_t size = options_.Text()[0] ? std::strlen(options_.Text()) + kRenderRoom : kRenderRoom;
    if (size < text.size() + 1) size = text.size() + 1;
    if (!renderProperties_.Take(s_, size)) {
        c_->LastStatus = kNoMemory;
        return false;
    }
    std::memcpy(renderProperties_.data, text.c_str(), text.size() + 1);
    Charset();
    return true;
}

void IterationExport::Charset() {
    WORD id = kUtf8;
    if (!Json()) {
        // Charset= names the set of text values; "XHTML" or nothing keeps them as markup text.
        const std::string name = options_.Value("Charset=");
        const bool markup = name.empty() || (name.size() == 5 && stristr(name.c_str(), "XHTML") == name.c_str());
        id = markup ? 0 : CSIDFromString(name.c_str(), kDefaultCharset);
    }
    if (!id) return;
    NLS_PINFO info = nullptr;
    if (NLS_load_charset(id, &info) != 0 || !info) return;
    savedCharset_ = s_->priv->output_charset;
    s_->priv->output_charset = info;
    loadedCharset_ = info;
    charsetSwapped_ = true;
    run_.context.charset_loaded = 1;
    run_.context.charset_id = id;
}

// ---- Steps 5 to 7: the log file, the output and its buffer ----

void IterationExport::OpenLog() {
    if (!toFile_) return;
    const std::string logging = options_.Value("Logging=");
    if (logging.empty() || (logging.size() == 4 && stristr(logging.c_str(), "None") == logging.c_str())) return;
    const std::string name = ReplaceExtension(fileName_, ".log");
    char message[ZV_MESSAGE_SIZE];
    // Made afresh at its name, as every file beside the output is, and written as it goes.
    const int fd = zvfiles::CreateInPlace(name, zvfiles::NewFileMode());
    FILE *log = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (fd >= 0 && !log) ::close(fd);
    if (!log) {
        std::snprintf(message, sizeof message, "Failed to open log file '%s' for %s", name.c_str(), Kind());
        PostAndLog(message, kFailed);
        return;
    }
    c_->LogFile = log;
    c_->LogLevel = stristr(logging.c_str(), "Error") ? 1 : 2;
    std::snprintf(message, sizeof message, "Opened log file '%s' for %s", name.c_str(), Kind());
    TavixPostMessage(message);
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    char date[kDateTextSize] = {};
    if (ConvertTIMEDATEToSMTPDate(&now, date))
        std::fprintf(log, "Opened log file '%s' for export to %s at %s\n%s", name.c_str(), Kind(), date, kDashes);
    else
        std::fprintf(log, "Opened log file '%s' for export to %s\n%s", name.c_str(), Kind(), kDashes);
}

void IterationExport::CloseLog(const char *text, bool dashes) {
    if (!c_->LogFile) return;
    if (dashes) std::fputs(kDashes, c_->LogFile);
    if (text) std::fputs(text, c_->LogFile);
    std::fclose(c_->LogFile);
    c_->LogFile = nullptr;
    c_->LogLevel = 0;
}

bool IterationExport::OpenOutput() {
    char message[ZV_MESSAGE_SIZE];
    if (debug_ > 0) {
        if (toFile_)
            std::snprintf(message, sizeof message, "Opening %s file '%s'...", Kind(), fileName_.c_str());
        else
            std::snprintf(message, sizeof message, "Generating %s stream...", Kind());
        PostAndLog(message);
    }
    if (!toFile_) return true;
    std::snprintf(message, sizeof message, "Exporting %s file to '%s'...", Kind(), fileName_.c_str());
    TavixPostMessage(message);
    // The output and the stage of the files beside it; a failure is said by its cause.
    STATUS status = BeginExportFile(s_, output_, fileName_, Kind());
    if (!status) {
        // An output written directly (a device, a pipe) may lie in a folder no one writes:
        // its files then fail as they are written, and the export with them.
        const bool direct = output_.WritePath() == output_.Path();
        if (const int error = stage_.Make(); error && !direct) {
            status = WriteFailure(s_, outputDirectory_, (std::string("files beside the ") + Kind()).c_str(), error);
            output_.Discard();
        }
    }
    if (status) {
        std::snprintf(message, sizeof message, "Failed to open %s file '%s'", Kind(), fileName_.c_str());
        PostAndLog(message, kFailed);
        CloseLog((std::string(message) + "\n").c_str(), true);
        c_->LastStatus = status;
        return false;
    }
    file_ = output_.Stream();
    if (stage_.Active()) MakeFolderBeside(filesDirectory_);
    if (debug_ > 0) {
        std::snprintf(message, sizeof message, "Open %s file '%s' successfully", Kind(), fileName_.c_str());
        PostAndLog(message);
    }
    return true;
}

bool IterationExport::OutputBuffer() {
    char *buffer = callerBuffer_;
    size_t capacity = callerCapacity_ ? callerCapacity_ : kExportBufferSize;
    if (!buffer) {
        if (!ownBuffer_.Take(s_, kExportBufferSize)) {
            c_->LastStatus = kNoMemory;
            CloseLog("Out of memory for the output buffer.\n", true);
            return false;
        }
        buffer = ownBuffer_.data;
        capacity = kExportBufferSize;
    }
    bool present = false;
    const std::string event = options_.Value("OutputToEvent=", 20, &present);
    const long block = IterEventBlockSize(event.c_str(), present);
    eventOutput_ = block >= 0;
    blockSize_ = static_cast<WORD>(block > 0 ? block : 0);
    buffer_ = std::make_unique<ExportBuffer>(c_, buffer, capacity, file_, eventOutput_ && !file_, blockSize_);
    if (file_ && output_.Active()) buffer_->SetFileDescriptor(output_.Descriptor());
    run_.buffer = buffer_.get();

    iter_writer_state &w = run_.writer;
    if (format_ & ITER_FORMAT_CSV) {
        bool has = false;
        std::string separator = options_.Value("Separator=", PROPERTY_VALUE_MAX, &has);
        if (stristr(separator.c_str(), "comma") == separator.c_str() && separator.size() == 5)
            separator = ",";
        else if (stristr(separator.c_str(), "caret") == separator.c_str() && separator.size() == 5)
            separator = "^";
        else if (stristr(separator.c_str(), "tab") == separator.c_str() && separator.size() == 3)
            separator = "\t";
        std::snprintf(w.separator, sizeof w.separator, "%s", has ? separator.c_str() : ",");
    }
    WriteIterHeaderBlock(&w, options_.Value("DirectPrint=").c_str(), options_.Yes("AddBOM=", false),
                         buffer_->Output());
    w.pretty = options_.Yes("PrettyPrint=", false);
    return true;
}

// ---- Step 8: the first database ----

bool IterationExport::FirstDatabase() {
    char message[ZV_MESSAGE_SIZE];
    tavix_collection *entry = c_->EntryHead;
    if (!entry) {
        if (debug_ > 0) {
            const std::string text = Named((std::string("No documents selected for ") + Kind() + " file").c_str());
            PostAndLog(text.c_str());
        }
        EndWithoutWalk();
        return false;
    }
    c_->GetAvailableDatabase(&entry->link.File, 0);
    const WORD slot = c_->CurrentSlot;
    std::string path;
    if (slot < c_->DatabaseCount && HasText(c_->DatabasePaths[slot])) {
        char network[MAXPATH + 1] = {};
        if (OSPathNetConstruct(nullptr, c_->ServerNames[slot] ? c_->ServerNames[slot] : "", c_->DatabasePaths[slot],
                               network) == NOERROR)
            path = network;
    } else if (entry->flags & COLL_DOCUMENT) {
        const TIMEDATE &replica = entry->link.File;
        std::snprintf(message, sizeof message, "__%.8lx%.8lx.nsf", static_cast<unsigned long>(replica.Innards[1]),
                      static_cast<unsigned long>(replica.Innards[0]));
        path = message;
    }
    if (path.empty()) {
        const std::string text =
            Named((std::string("Failed to create ") + Kind() + " file").c_str(), " - missing filepath");
        PostAndLog(text.c_str(), kFailed);
        c_->LastStatus = kNoMemory;
        CloseLog((text + "\n").c_str(), true);
        return false;
    }
    DBHANDLE db = 0;
    const STATUS status = NSFDbOpen(path.c_str(), &db);
    if (status != NOERROR) {
        // The export fails with the platform's status: nothing of it is written, and an
        // earlier file under the output's name stays (an empty file would replace it and
        // report a database that could not be read as an export of nothing).
        PostAndLog(Named((std::string("Error opening database for ") + Kind() + " file").c_str()).c_str(), status);
        c_->LastStatus = status;
        CloseLog("Database handle is NULL\n", true);
        return false;
    }
    // The database only proves the collection reachable: the walk uses the collection's slots.
    NSFDbClose(db);
    return true;
}

void IterationExport::EndWithoutWalk() {
    // The export ends here with the file as it stands (empty): it is one, whole.
    if (file_) CommitOutput();
    CloseLog("Database handle is NULL\n", true);
}

// ---- Step 9: the switches of the walk ----

void IterationExport::WalkSwitches() {
    ExportRepeat &repeat = run_.repeat;
    iter_writer_state &w = run_.writer;
    char text[kRestrictMax + 1] = {};
    std::string related = options_.Value("IncludeRelated=");
    if (definitionNote_ && NSFItemGetText(definitionNote_, "IterType", text, sizeof text)) related = text;
    repeat.responses = stristr(related.c_str(), "Response") != nullptr;
    repeat.restrict_form = options_.Value("RestrictRelatedToForm=", kRestrictMax);
    if (definitionNote_ && NSFItemGetText(definitionNote_, "IterForm", text, sizeof text)) repeat.restrict_form = text;

    bool present = false;
    const std::string by = options_.Value("RepeatBy=", PROPERTY_VALUE_MAX, &present);
    if (present) {
        const char *b = by.c_str();
        if (stristr(b, "Chunk")) {
            repeat.chunk = options_.Value("RepeatChunk=", kRepeatChunkMax);
            repeat.chunk_clauses = IterChunkClauses(repeat.chunk);
            if (!repeat.chunk.empty()) w.repeat_mode = ITER_REPEAT_CHUNK;
        } else if (stristr(b, "Item")) {
            w.repeat_mode = ITER_REPEAT_ITEM;
        } else if (stristr(b, "Response")) {
            w.repeat_mode = ITER_REPEAT_RESPONSE;
            repeat.responses = true;
        } else if (stristr(b, "attach") || stristr(b, "file")) {
            w.repeat_mode = ITER_REPEAT_ATTACHMENT;
        }
        bool hasBody = false;
        const std::string body = options_.Value("RepeatBody=", kRepeatBodyMax, &hasBody);
        if (hasBody && !body.empty()) repeat.body = body;
        const long items = options_.Number("RepeatItems=", 1);
        w.repeat_items = static_cast<WORD>(items > kRepeatItemsMax ? kRepeatItemsMax : items < 1 ? 1 : items);
        repeat.at_least_once = options_.Yes("RepeatAtLeastOnce=", false);
        repeat.no_attachments = options_.Yes("IncludeNoAttachments=", false);
        w.include_hash = options_.Yes("IncludeHash=", false);
        const bool listed = w.repeat_mode == ITER_REPEAT_ITEM || w.repeat_mode == ITER_REPEAT_ATTACHMENT;
        w.include_repeat_info = options_.Yes("IncludeRepeatInfo=", listed);
        bool restricted = false;
        const std::string form = options_.Value("RestrictRelatedToForm=", kRestrictMax, &restricted);
        if (restricted) repeat.restrict_form = form;
    }
    if (repeat.responses && w.repeat_mode == ITER_REPEAT_NONE) w.repeat_mode = ITER_REPEAT_RESPONSE;
    repeat.skip_attachment_only = options_.Yes("SkipAttachmentOnlyFields=", false);
    bool event = false;
    const std::string richTextEvent = options_.Value("RichTextEvent=", 10, &event);
    run_.context.rich_text_event = event && !(richTextEvent.size() == 2 && stristr(richTextEvent.c_str(), "No"));
    const long interval = options_.Number("ReportInterval=", 0);
    reportInterval_ = interval > 0 ? static_cast<DWORD>(interval) : 0;
    singleWalk_ = singleOption_;
}

// ---- Steps 10 and 11: definitions and the Watson templates ----

bool IterationExport::Definitions() {
    definitions_.reset(new (std::nothrow) _ConvertContext13{});
    if (!definitions_) {
        c_->LastStatus = kNoMemory;
        CloseLog("Error with item parsing.\n", true);
        return false;
    }
    _ConvertContext13 &d = *definitions_;
    run_.definitions = &d;
    if (definitionNote_) {
        const struct {
            const char *name;
            iter_level_table *table;
        } levels[] = {{"Main", &d.Main}, {"Prnt", &d.Prnt}, {"Resp", &d.Resp}, {"Link", &d.Link}};
        for (const auto &level : levels) {
            const WORD status = ParseIterFieldDefinitions(s_, definitionNote_, level.name, 1, 20, format_,
                                                          &level.table->count, level.table->items);
            if (status == kNoMemory) {
                c_->LastStatus = status;
                CloseLog("Error with item parsing.\n", true);
                return false;
            }
        }
        return true;
    }
    // The parser cuts its text: it gets copies, and the caller's texts stay as they were.
    const struct {
        bool given;
        const std::string *text;
        iter_level_table *table;
        const char *failure;
    } texts[] = {{hasItems_, &items_, &d.Main, "Error with item parsing.\n"},
                 {hasLinked_, &linked_, &d.Link, "Error with linked item parsing.\n"}};
    for (const auto &t : texts) {
        if (!t.given) continue;
        std::vector<char> copy(t.text->begin(), t.text->end());
        copy.push_back('\0');
        const WORD status = ParseIterItemDefinitions(s_, format_, copy.data(), &t.table->count, t.table->items,
                                                     &d.include_system_items);
        if (status != 0 && status != kBadArgument) {
            c_->LastStatus = status;
            CloseLog(t.failure, true);
            return false;
        }
    }
    return true;
}

bool IterationExport::WatsonTemplates() {
    iter_writer_state &w = run_.writer;
    if (w.flavour != ITER_JSON_WATSON || !definitionNote_) return true;
    w.definition_note = 1;
    watson_.definition_note = definitionNote_;
    const char *names[] = {"FormatBody", "FormatIteration"};
    const char **targets[] = {&watson_.body_template, &watson_.iteration_template};
    for (int i = 0; i < 2; ++i) {
        BLOCKID item{};
        if (NSFItemInfo(definitionNote_, names[i], static_cast<WORD>(std::strlen(names[i])), &item, nullptr, nullptr,
                        nullptr) != NOERROR)
            continue;  // no template
        PoolBlock &raw = templates_[2 * i];
        PoolBlock &prepared = templates_[2 * i + 1];
        if (!raw.Take(s_, kExportBufferSize) || !prepared.Take(s_, kExportBufferSize)) {
            c_->LastStatus = kNoMemory;
            CloseLog("Out of memory for the templates.\n", true);
            return false;
        }
        const WORD length = NSFItemConvertToText(definitionNote_, names[i], raw.data,
                                                 static_cast<WORD>(kExportBufferSize), '\0');
        PrepareIterTemplate(raw.data, length, prepared.data, kExportBufferSize, format_, plain_);
        *targets[i] = prepared.data;
        raw.Release();
    }
    run_.watson = &watson_;
    return true;
}

// ---- Step 12: the discovery pass ----

bool IterationExport::Discovery() {
    first_ = c_->EntryHead->GetNext(1, 1);
    const view_cursor *cursor = Cursor(first_);
    const bool restricted = cursor && cursor->restrict_form[0];
    cursorView_ = cursor && (cursor->key[0] || cursor->restrict_form[0]);
    cursorKey_ = cursor && cursor->key[0];
    DWORD examined = 0, matched = 0;
    if (!hasItems_ || restricted) {
        _ConvertContext13 *d = definitions_.get();
        const bool defined = hasItems_ || definitionNote_;
        for (tavix_collection *entry = first_; entry; entry = entry->GetNext(0, 1)) {
            if (!c_->GetAvailableDatabase(&entry->link.File, 1)) continue;
            const DBHANDLE db = c_->DatabaseHandles[c_->CurrentSlot];
            if (!db) continue;
            ++examined;
            if (matched >= kDiscoveryMatches || (singleOption_ && matched) || examined > kDiscoveryExamined) break;
            NOTEHANDLE note = 0;
            if (NSFNoteOpenByUNID(db, &entry->link.Note, 0, &note) != NOERROR) continue;
            if (FormPasses(entry, note)) {
                ++matched;
                if (defined)
                    CheckItemsForTypes(note, d);
                else
                    NSFItemScan(note, &ListOfFieldsRoutine, d);
            }
            NSFNoteClose(note);
        }
        discoveryWalked_ = true;
        if (reportInterval_ && examined % reportInterval_ == 0) {
            char text[ZV_MESSAGE_SIZE];
            if (examined % kTrimEvery == 0 && cursorView_)
                std::snprintf(text, sizeof text,
                              "%ld of %ld rows in view, %ld documents processed, %ld rows written (only those "
                              "matching %s).",
                              static_cast<long>(examined), static_cast<long>(c_->DocCount), static_cast<long>(matched),
                              0L, cursorKey_ ? "key" : "form");
            else
                std::snprintf(text, sizeof text, "%ld of %ld documents, %ld checked, %ld rows written.",
                              static_cast<long>(examined), static_cast<long>(c_->DocCount), static_cast<long>(matched),
                              0L);
            TavixPostMessage(text);
        }
        if (examined % kTrimEvery != 0 && Interrupted()) {
            c_->LastStatus = kFailed;
            TavixPostMessage("ORVIN: Interrupted by user!");
            if (file_) {
                CommitOutput();  // the rows so far, each whole
                CloseLog("Interrupted by user.\n", false);
                return false;
            }
        }
    }
    if (!first_ || (restricted && discoveryWalked_ && !matched)) {
        const std::string text = Named((std::string("No documents found to add to ") + Kind() + " file").c_str());
        PostAndLog(text.c_str(), kFailed);
        c_->LastStatus = kNothingFound;
        CloseLog((text + "\n").c_str(), false);
        return false;
    }
    return true;
}

// The title row leaves out the rich-text fields that attachment rows have no column for;
// a definition naming a rich-text item by its name alone is known as one only once a
// document holding the item was looked at. So the types are settled on the first matching
// document before the title row is written (the walk then starts over at the first entry).
void IterationExport::SettleTypes() {
    for (tavix_collection *entry = c_->EntryHead->GetNext(1, 1); entry; entry = entry->GetNext(0, 1)) {
        if (!c_->GetAvailableDatabase(&entry->link.File, 1)) continue;
        const DBHANDLE db = c_->DatabaseHandles[c_->CurrentSlot];
        NOTEHANDLE note = 0;
        if (!db || NSFNoteOpenByUNID(db, &entry->link.Note, 0, &note) != NOERROR) continue;
        const bool matches = FormPasses(entry, note);
        if (matches) CheckItemsForTypes(note, definitions_.get());
        NSFNoteClose(note);
        if (matches) break;
    }
    discoveryWalked_ = true;
}

// ---- Step 13: the switches of the rows and the head of the output ----

void IterationExport::Head() {
    iter_writer_state &w = run_.writer;
    iter_value_context &x = run_.context;
    w.include_unid = options_.Yes("IncludeUNID=", Json() && !singleOption_);
    w.include_parent_unid = options_.Yes("IncludeParentUNID=", false);
    bool present = false;
    const std::string files = options_.Value("RTFieldsToFiles=", 20, &present);
    x.rt_files = ITER_RT_FILES_OFF;
    if (present && !(files.size() == 2 && stristr(files.c_str(), "No"))) {
        x.rt_files = stristr(files.c_str(), "MHT") || stristr(files.c_str(), "Web Archive") ? ITER_RT_FILES_MIME
                                                                                           : ITER_RT_FILES_HTML;
        if (!attachmentDirectory_.empty()) MakeFolderBeside(attachmentDirectory_);
    }
    bool hasLink = false, hasDirectory = false;
    const std::string extension = options_.Value("IncludeLink=", kLinkExtensionMax, &hasLink);
    const std::string directory = options_.Value("LinkURLDirectory=", kLinkDirectoryMax, &hasDirectory);
    w.link_path = hasLink || hasDirectory;
    std::snprintf(w.link_extension, sizeof w.link_extension, "%s%s",
                  !hasLink || extension.empty() || extension[0] == '.' ? "" : ".", extension.c_str());
    std::snprintf(w.link_directory, sizeof w.link_directory, "%s", directory.c_str());
    run_.repeat.extract = !options_.Yes("SkipExtracts=", true);
    w.all_items = options_.Yes("AllItems=", !Json());
    w.field_titles = options_.Yes("FieldTitles=", false);
    bool hasName = false;
    const std::string name = options_.Value("ObjectName=", PROPERTY_VALUE_MAX, &hasName);
    IterObjectName(hasName ? name.c_str() : nullptr, w.object_name);
    hrefBase_ = options_.Value("HREFBase=", PROPERTY_VALUE_MAX, &hasHrefBase_);
    w.href_base = hasHrefBase_ ? hrefBase_.c_str() : nullptr;

    x.session = s_;
    x.collection = c_;
    x.render_properties = renderProperties_.data;
    x.rendering_format = renderingFormat_.c_str();
    x.output_directory = outputDirectory_.c_str();
    x.attachment_directory = attachmentDirectory_.c_str();
    x.page_url_directory = hasPageUrlDirectory_ ? pageUrlDirectory_.c_str() : nullptr;
    x.plain = plain_;
    x.repeat_body = run_.repeat.body.c_str();
    x.repeat_chunk = run_.repeat.chunk_clauses.c_str();
    run_.session = s_;
    run_.collection = c_;

    iter_output *out = buffer_->Output();
    if (Json()) {
        WriteIterJSONHeader(&w, out);
        // In a buffer that keeps its text, the documents leave room for the trailer.
        buffer_->Reserve(kTrailerRoom);
    } else {
        if (w.field_titles && hasItems_) SettleTypes();
        WriteIterTitleRow(&w, definitions_.get(), out);
        IterDeliver(out, ITER_DELIVER_FRAME);
    }
}

// ---- Steps 14 to 18: the walk ----

void IterationExport::Progress() {
    const DWORD matched = run_.counts.matched;
    if (!reportInterval_ || !c_->EntryHead || (matched % reportInterval_ != 0 && matched != c_->DocCount)) return;
    char text[ZV_MESSAGE_SIZE];
    if (cursorView_ && run_.counts.written < c_->DocCount) {
        std::snprintf(text, sizeof text,
                      "%ld of %ld rows in view, %ld documents written to %s. Only those matching %s were exported.",
                      static_cast<long>(matched), static_cast<long>(c_->DocCount),
                      static_cast<long>(run_.counts.written), Kind(), cursorKey_ ? "key" : "form");
    } else {
        TIMEDATE now;
        OSCurrentTIMEDATE(&now);
        std::snprintf(text, sizeof text,
                      "%ld of %ld written to %s after %3.2f total seconds, %3.2f seconds this interval",
                      static_cast<long>(matched), static_cast<long>(c_->DocCount), Kind(), SecondsBetween(start_, now),
                      SecondsBetween(interval_, now));
        interval_ = now;
    }
    PostAndLog(text);
}

void IterationExport::BufferLimit() {
    char work[16];
    if (ExtractPropertyBOOL(renderProperties_.data, "RaiseErrorOnBufferLimit=", work, 0))
        c_->LastToolkitStatus = kBufferCut;
    else
        TavixPostMessage("ORVIN: Collection output buffer size cutoff - additional documents skipped");
}

void IterationExport::Walk() {
    // A toolkit status left from before the export does not interrupt it; one this export
    // sets does. The status is put back when the export sets none.
    heldToolkitStatus_ = c_->LastToolkitStatus;
    toolkitStatusHeld_ = true;
    c_->LastToolkitStatus = 0;

    ExportCounts &counts = run_.counts;
    tavix_collection *entry = discoveryWalked_ ? c_->EntryHead->GetNext(1, 1) : first_;
    for (; entry; entry = entry->GetNext(0, 1)) {
        if (!c_->GetAvailableDatabase(&entry->link.File, 1)) continue;
        const DBHANDLE db = c_->DatabaseHandles[c_->CurrentSlot];
        if (!db) continue;
        if (buffer_->Waiting() > kExportBufferLimit) {
            if (!buffer_->Delivers()) {
                BufferLimit();
                break;
            }
            buffer_->HandOn();
        }
        if (++counts.matched % kTrimEvery == 0) TavixFreeUpExcess(s_, 0, 0);
        NOTEHANDLE note = 0;
        const WORD flags = run_.repeat.responses ? OPEN_RESPONSE_ID_TABLE : 0;
        if (const STATUS opened = NSFNoteOpenByUNID(db, &entry->link.Note, flags, &note)) {
            // A document deleted or damaged is passed over; one the system failed to read, or
            // missing because another file was put at the database's path since (the
            // platform says the document changed), fails the export, whose rows lack it.
            char unid[33];
            FormatUnidText(entry->link.Note.File, entry->link.Note.Note, unid);
            const STATUS lost = LeftOutUnread(s_, std::string("Document ") + unid, Kind(), opened);
            if (lost && !unread_) unread_ = lost;
            continue;
        }
        if (!FormPasses(entry, note)) {
            NSFNoteClose(note);
            continue;
        }
        if (hasItems_ && counts.matched <= kTypeChecks) CheckItemsForTypes(note, definitions_.get());
        run_.database = db;
        run_.context.database = db;
        run_.context.document = note;
        if (run_.repeat.responses) FirstResponse(run_);
        const ExportCounts before = counts;
        ++counts.written;
        ++c_->ProcessedCount;
        IterDocumentTexts(&run_.writer, &entry->link.Note, note);
        c_->ExportErrorState = 0;
        buffer_->MarkDocument();
        Progress();
        // The files the document's rows name beside the output (extracted attachments,
        // pictures, rich-text fields) are renamed into place together once its rows are
        // written; a document whose rows are lost leaves none of them.
        zvfiles::SideFiles beside(output_.Active() ? output_.Mode() : zvfiles::NewFileMode());
        run_.context.render_failure = 0;
        // Their folders, in the stage or below the output's folder, are reached from it.
        beside.SetRoot(outputDirectory_.empty() ? "." : outputDirectory_);
        {
            zvfiles::SideFiles::Scope scope(file_ ? &beside : nullptr);
            WriteDocumentRows(run_);
        }
        NSFNoteClose(note);
        run_.context.document = 0;
        if (run_.context.render_failure) {
            // A field whose rendering failed would be cut: the document's rows, and the
            // files beside them, are left out, and the export fails.
            if (!LeaveOutUnrendered(before)) break;
            if (c_->LastToolkitStatus || Interrupted()) {
                Interrupt();
                return;
            }
            continue;
        }
        if (!buffer_->Refused() && !(file_ && std::ferror(file_))) CommitSideFiles(beside);
        if (buffer_->Refused()) {
            // The document did not fit the buffer: it is taken back, and the export ends before it.
            buffer_->TakeBackDocument();
            counts = before;
            --c_->ProcessedCount;
            BufferLimit();
            break;
        }
        if (c_->LastToolkitStatus || Interrupted()) {
            Interrupt();
            return;
        }
        if (singleWalk_) break;
        if (file_ && std::ferror(file_)) break;  // the output is lost: the rest is not rendered
        if (run_.context.file_status) break;     // so is a file beside it: the export fails
    }
    Complete();
}

bool IterationExport::LeaveOutUnrendered(const ExportCounts &before) {
    const STATUS status = run_.context.render_failure;
    const char *item = run_.context.render_failure_item ? run_.context.render_failure_item : "";
    run_.context.render_failure = 0;
    if (!unread_) unread_ = status;
    if (!buffer_->TakeBackDocument()) {
        // What went to the hook, or a file that cannot be cut, keeps the cut value: the
        // export ends there.
        AddInLogMessageText("%s: Document %s could not be rendered (its %s field) and the %s ends before it is whole",
                            status, s_->product_name, run_.writer.unid_text, item, Kind());
        if (!run_.context.file_status) run_.context.file_status = status;
        return false;
    }
    run_.counts = before;
    --c_->ProcessedCount;
    AddInLogMessageText("%s: Document %s could not be rendered (its %s field) and is left out of the %s", status,
                        s_->product_name, run_.writer.unid_text, item, Kind());
    LogDocumentLine(c_, run_.writer.unid_text, "left out: a field could not be rendered");
    return true;
}

void IterationExport::MakeFolderBeside(const std::string &folder) {
    if (MakeDirectoryIfNecessary(stage_.Staged(folder).c_str())) return;
    // Said of the user's folder, not of the stage it is made in meanwhile; the files that
    // were to go into it are lost, and the export with them.
    const int error = errno;
    const STATUS status = OSStatusFromErrno(error);
    const std::string line = std::string(s_ ? s_->product_name : "") + ": Unable to make the folder " + folder +
                             " for the files beside the " + Kind() + " file " + fileName_ + " (" +
                             zvfiles::WriteErrorText(error) + ")";
    PostAndLog(line.substr(0, 1023).c_str(), ERR_IO);  // the room of a posted message
    if (!run_.context.file_status) run_.context.file_status = status;
}

void IterationExport::CommitSideFiles(zvfiles::SideFiles &files) {
    if (files.Empty()) return;
    if (const int error = files.Commit()) {
        const STATUS status = WriteFailure(s_, fileName_, (std::string("files beside the ") + Kind()).c_str(), error);
        if (!run_.context.file_status) run_.context.file_status = status;
    }
}

STATUS IterationExport::CommitOutput() {
    file_ = nullptr;
    if (const STATUS lost = run_.context.file_status) {
        // What the output names beside it is not all there: nothing of the export is put
        // in place, and the earlier files under its names stay.
        output_.Discard();
        stage_.Discard();
        return lost;
    }
    const int error = stage_.Publish(output_);
    if (!error) return NOERROR;
    if (stage_.FailedPath().empty()) return WriteFailure(s_, fileName_, Kind(), error);
    return WriteFailure(s_, fileName_, (std::string("files beside the ") + Kind()).c_str(), error);
}

void IterationExport::Interrupt() {
    c_->LastStatus = kFailed;
    if (!c_->LastToolkitStatus) TavixPostMessage("ORVIN: Interrupted by user!");
    buffer_->HandOn();
    if (file_) CommitOutput();  // the rows so far, each whole
    CloseLog("Interrupted by Ctrl-Break.\n", false);
}

// ---- Step 19: completion ----

void IterationExport::Complete() {
    const ExportCounts &counts = run_.counts;
    char text[ZV_MESSAGE_SIZE];
    if (reportInterval_) {
        if (cursorView_ && counts.written < c_->DocCount)
            std::snprintf(text, sizeof text,
                          "%ld of %ld rows in view, %ld documents processed. %ld rows written to %s (only those "
                          "matching %s).",
                          static_cast<long>(counts.matched), static_cast<long>(c_->DocCount),
                          static_cast<long>(counts.written), static_cast<long>(counts.repeated), Kind(),
                          cursorKey_ ? "key" : "form");
        else
            std::snprintf(text, sizeof text, "%ld of %ld processed. %ld rows written to %s",
                          static_cast<long>(counts.matched), static_cast<long>(c_->DocCount),
                          static_cast<long>(counts.repeated), Kind());
        PostAndLog(text);
    }
    if (Json()) {
        buffer_->Reserve(0);
        WriteIterJSONTrailer(&run_.writer, counts.objects, buffer_->Output());
    }
    buffer_->Finish();
    // A file that did not take everything, or a file beside it that was lost (an
    // attachment not extracted), fails the export, which then leaves nothing behind.
    const STATUS closed = file_ ? CommitOutput() : run_.context.file_status;
    if (closed) c_->LastStatus = closed;
    else if (unread_) c_->LastStatus = unread_;
    if (debug_ > 0) {
        if (toFile_)
            std::snprintf(text, sizeof text, "Finished with %s file '%s'.", Kind(), fileName_.c_str());
        else
            std::snprintf(text, sizeof text, "Finished generating %s stream.", Kind());
        PostAndLog(text);
    }
    if (c_->LogFile) {
        TIMEDATE now;
        OSCurrentTIMEDATE(&now);
        char date[kDateTextSize] = {};
        const std::string line =
            ConvertTIMEDATEToSMTPDate(&now, date) ? "Completed processing: " + std::string(date) + "\n"
                                                  : std::string("Completed processing\n");
        CloseLog(line.c_str(), true);
    }
}

// ---- Releasing ----

void IterationExport::Release() {
    CloseRelated(run_);
    if (run_.context.document) NSFNoteClose(run_.context.document);
    run_.context.document = 0;
    output_.Discard();  // an export that ended without completing leaves no file,
    stage_.Discard();   // nor any file beside it
    file_ = nullptr;
    CloseLog(nullptr, false);
    run_.lists.clear();
    buffer_.reset();
    ownBuffer_.Release();
    for (PoolBlock &block : templates_) block.Release();
    renderProperties_.Release();
    definitions_.reset();
    if (charsetSwapped_) {
        NLS_unload_charset(loadedCharset_);
        s_->priv->output_charset = savedCharset_;
        charsetSwapped_ = false;
    }
    if (toolkitStatusHeld_ && !c_->LastToolkitStatus) c_->LastToolkitStatus = heldToolkitStatus_;
    toolkitStatusHeld_ = false;
    TavixFreeUpExcess(s_, 1, 0);
}

void IterationExport::Run(CollectionQueryLinkDataProc queryLinkData, CollectionActOnTextProc actOnText) {
    Start();
    if (queryLinkData) c_->QueryLinkData = queryLinkData;
    if (actOnText) c_->ActOnText = actOnText;
    Names();
    if (!RenderProperties()) return;
    OpenLog();
    if (!OpenOutput() || !OutputBuffer() || !FirstDatabase()) return;
    WalkSwitches();
    if (!Definitions() || !WatsonTemplates() || !Discovery()) return;
    Head();
    Walk();
}

// The extension check of the file exports: false (with the statuses and messages) when the
// name's text from its last '.' is one the format refuses.
bool ExtensionAccepted(TavixCollection *collection, const char *fileName, WORD format) {
    static const char *const kRefusedByCsv[] = {".mht", ".eml", ".epub", ".json", ".htm", ".html", ".xhtml"};
    static const char *const kRefusedByJson[] = {".mht", ".eml", ".epub", ".csv", ".htm", ".html", ".xhtml"};
    const std::string extension = Extension(fileName);
    if (extension.empty()) return true;
    const bool csv = format == ITER_FORMAT_CSV;
    for (const char *refused : csv ? kRefusedByCsv : kRefusedByJson) {
        if (extension.size() != std::strlen(refused) || stristr(extension.c_str(), refused) != extension.c_str())
            continue;
        char message[ZV_MESSAGE_SIZE];
        if (csv)
            std::snprintf(message, sizeof message,
                          "ORVIN: Invalid extension '%s' for CSV file. Should be '.csv' or '.txt'", extension.c_str());
        else
            std::snprintf(message, sizeof message, "ORVIN: Invalid extension '%s' for JSON file. Should be '.json'",
                          extension.c_str());
        PostAndLog(message);
        collection->LastStatus = kBadArgument;
        collection->LastToolkitStatus = kRefusedArgument;
        return false;
    }
    return true;
}

}  // namespace

void TavixCollection::SaveAsIterInternal(const char *fileName, const char *renderingFormat, const char *items,
                                         const char *linkedItems, WORD format, const char *properties,
                                         WORD propertiesLength, char *buffer, size_t bufferSize, int toFile,
                                         CollectionQueryLinkDataProc queryLinkData,
                                         CollectionActOnTextProc actOnText) {
    if (!Session) return;
    IterationExport(this, fileName, renderingFormat, items, linkedItems, format, properties, propertiesLength,
                    toFile ? nullptr : buffer, toFile ? 0 : bufferSize, toFile)
        .Run(queryLinkData, actOnText);
}

void TavixCollection::SaveAsIterInternal(const char *fileName, const char *renderingFormat, const char *items,
                                         const char *linkedItems, WORD format, const char *properties,
                                         WORD propertiesLength, char *buffer, int toFile,
                                         CollectionQueryLinkDataProc queryLinkData,
                                         CollectionActOnTextProc actOnText) {
    SaveAsIterInternal(fileName, renderingFormat, items, linkedItems, format, properties, propertiesLength, buffer,
                       kExportBufferSize, toFile, queryLinkData, actOnText);
}

void TavixCollection::GenerateJSON(const char *renderingFormat, const char *items, const char *linkedItems,
                                   const char *properties, WORD propertiesLength, char *buffer,
                                   CollectionQueryLinkDataProc queryLinkData, CollectionActOnTextProc actOnText) {
    SaveAsIterInternal(nullptr, renderingFormat, items, linkedItems, ITER_FORMAT_JSON, properties, propertiesLength,
                       buffer, 0, queryLinkData, actOnText);
}

void TavixCollection::GenerateCSV(const char *renderingFormat, const char *items, const char *linkedItems,
                                  const char *properties, WORD propertiesLength, char *buffer,
                                  CollectionQueryLinkDataProc queryLinkData, CollectionActOnTextProc actOnText) {
    SaveAsIterInternal(nullptr, renderingFormat, items, linkedItems, ITER_FORMAT_CSV, properties, propertiesLength,
                       buffer, 0, queryLinkData, actOnText);
}

void TavixCollection::ExportToJSON(const char *fileName, const char *renderingFormat, const char *items,
                                   const char *linkedItems, const char *properties, WORD propertiesLength,
                                   CollectionQueryLinkDataProc queryLinkData) {
    if (!ExtensionAccepted(this, fileName, ITER_FORMAT_JSON)) return;
    SaveAsIterInternal(fileName, renderingFormat, items, linkedItems, ITER_FORMAT_JSON, properties, propertiesLength,
                       nullptr, 1, queryLinkData, nullptr);
}

void TavixCollection::ExportToCSV(const char *fileName, const char *renderingFormat, const char *items,
                                  const char *linkedItems, const char *properties, WORD propertiesLength,
                                  CollectionQueryLinkDataProc queryLinkData) {
    if (!ExtensionAccepted(this, fileName, ITER_FORMAT_CSV)) return;
    SaveAsIterInternal(fileName, renderingFormat, items, linkedItems, ITER_FORMAT_CSV, properties, propertiesLength,
                       nullptr, 1, queryLinkData, nullptr);
}
