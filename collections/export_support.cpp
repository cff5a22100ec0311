// What the collection exports share: extension refusals, option values, status texts and
// the owners of notes and compound texts they open.
#include "collections/export_support.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "collections/collection_log.h"
#include "render/html/stream.h"
#include "toolkit/session/properties.h"
#include "zvp/addin.h"
#include "zvp/compound.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace zvcollections {

namespace {

// PostRenderWithForm and WriteFailure cut their texts to 1,023 bytes so that the NUL still fits.
constexpr size_t kMessageMax = 1024;  // bytes of a posted message, its NUL included

}  // namespace

// The entries of refused carry their dot, since the comparison starts at the dot itself: "a.b.PDF"
// is compared as ".PDF". A null name or one without a dot is not refused. The message serves as
// the format string, so it must take exactly one string argument.
bool RefusedExtension(TavixCollection *c, const char *fileName, const char *const *refused, const char *message) {
    const char *dot = fileName ? std::strrchr(fileName, '.') : nullptr;
    if (!dot) return false;
    for (const char *const *e = refused; *e; ++e) {
        if (strcasecmp(dot, *e) != 0) continue;
        char text[512];
        std::snprintf(text, sizeof text, message, dot);
        PostAndLog(text);
        c->LastStatus = kBadArgument;
        c->LastToolkitStatus = kRefused;
        return true;
    }
    return false;
}

// When the key is absent, value is left untouched, so a default the caller put there survives.
bool Option(const std::string &properties, const char *key, std::string *value) {
    char text[PROPERTY_VALUE_MAX + 1];
    if (!ExtractProperty(properties.c_str(), key, text)) return false;
    *value = text;
    return true;
}

std::string PropertyPair(const char *key, const std::string &value) {
    // The quotes are tried in this order, so O'Neil is wrapped in double quotes. The key must
    // bring its own '=', and the leading space lets pairs be appended one after another.
    for (char quote : {'\'', '"', '|', '~'})
        if (value.find(quote) == std::string::npos) return std::string(" ") + key + quote + value + quote;
    return std::string();
}

// Leading blanks are not skipped: "-12abc" gives -12, but " 12" gives 0.
long NumberValue(const std::string &text) {
    size_t i = 0;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    long n = 0;
    // Digits beyond what a long holds leave the value at its largest.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        n = n > (LONG_MAX - 9) / 10 ? LONG_MAX : n * 10 + (text[i] - '0');
    // Negating cannot overflow, because n is at most LONG_MAX.
    return negative ? -n : n;
}

// With 20 documents, "5" gives 5, "25" gives 0, and "Yes" or "-3" gives 1. The results of 1
// returned early are not compared with docCount, so they hold for an empty collection too.
DWORD IncludeTocThreshold(const std::string &properties, DWORD docCount) {
    std::string value;
    if (!Option(properties, "IncludeTOC=", &value)) return 1;
    if (strcasecmp(value.c_str(), "No") == 0) return 0;
    const long n = NumberValue(value);
    if (n <= 0) return 1;
    // Clamped before the cast, which would otherwise turn 4294967296 into 0.
    const DWORD threshold = n > 0xFFFFFFFFL ? 0xFFFFFFFFu : static_cast<DWORD>(n);
    return threshold > docCount ? 0 : threshold;
}

// Only the Named result stores anything in the collection; the other modes leave its
// RenderWithForm as it was.
FormMode ReadRenderWithForm(TavixCollection *c, const std::string &properties) {
    std::string value;
    if (!Option(properties, "RenderWithForm=", &value)) return FormMode::Absent;
    if (strcasecmp(value.c_str(), "Yes") == 0) return FormMode::Yes;
    if (strcasecmp(value.c_str(), "Exact") == 0) return FormMode::Exact;
    if (strcasecmp(value.c_str(), "No") == 0) return FormMode::No;
    c->KeepRenderWithForm(value.c_str());
    return FormMode::Named;
}

std::string StatusText(STATUS status) {
    // Zero-filled, with the last byte withheld from the call, so the text is empty when nothing is
    // loaded.
    char text[256] = "";
    OSLoadString(NULLHANDLE, status, text, sizeof text - 1);
    return text;
}

void PostStatus(const std::string &prefix, STATUS status) { TavixPostMessage((prefix + StatusText(status)).c_str()); }

void PostRenderWithForm(const std::string &title, STATUS status) {
    std::string message = title.empty() ? "RenderWithForm: " : "RenderWithForm [" + title + "]: ";
    message += StatusText(status);
    if (message.size() >= kMessageMax) message.resize(kMessageMax - 1);
    TavixPostMessage(message.c_str());
}

STATUS WriteFailure(ZADLsiSession *session, const std::string &path, const char *what, int error) {
    const std::string line = std::string(session ? session->product_name : "") + ": Unable to write the " + what +
                             " file " + path + " (" + zvfiles::WriteErrorText(error) + ")";
    // The log entry carries ERR_IO whatever the cause; the caller gets the status derived from
    // error.
    PostAndLog(line.substr(0, kMessageMax - 1).c_str(), ERR_IO);
    return OSStatusFromErrno(error);
}

bool ReadSystemFailure(STATUS status) {
    return RenderSystemFailure(status) || status == ERR_INVALID_OBJECT || status == ERR_LOCKED;
}

STATUS LeftOutUnread(ZADLsiSession *session, const std::string &what, const char *kind, STATUS status) {
    // Logged in both cases; only the returned status tells the caller whether to stop.
    AddInLogMessageText("%s: %s could not be read and is left out of the %s", status,
                        session ? session->product_name : "", what.c_str(), kind);
    return ReadSystemFailure(status) ? status : NOERROR;
}

STATUS BeginExportFile(ZADLsiSession *session, zvfiles::WholeFile &file, const std::string &path, const char *what,
                       bool document) {
    int error = document ? file.BeginDocument(path) : file.Begin(path);
    // Beginning can succeed and the stream still be missing; ENOMEM stands in when errno names no
    // cause, so this never passes as success.
    if (!error && !file.Stream()) error = errno ? errno : ENOMEM;
    if (!error) return NOERROR;
    file.Discard();
    return WriteFailure(session, path, what, error);
}

STATUS CloseExportFile(ZADLsiSession *session, zvfiles::WholeFile &file, const char *what) {
    // A file that is not active counts as success, so a caller must keep the status of an earlier
    // failure itself.
    if (!file.Active()) return NOERROR;
    const int error = file.Commit();
    return error ? WriteFailure(session, file.Path(), what, error) : NOERROR;
}

STATUS FlushExportFile(ZADLsiSession *session, zvfiles::WholeFile &file, const char *what) {
    if (!file.Active()) return NOERROR;
    FILE *stream = file.Stream();
    int error = stream && std::fflush(stream) != 0 ? (errno ? errno : EIO) : 0;
    // Asked after the flush; an error the file reports here replaces the flush's own.
    if (const int first = file.TakeError()) error = first;
    if (!error) return NOERROR;
    file.Discard();
    return WriteFailure(session, file.Path(), what, error);
}

std::string ItemText(NOTEHANDLE note, const char *name, size_t max) {
    std::vector<char> text(max + 1, '\0');
    // The size is capped before narrowing to a WORD: a max of 65,535 would ask for 65,536 bytes,
    // which narrows to 0.
    const WORD n = NSFItemGetText(note, name, text.data(), static_cast<WORD>(std::min<size_t>(max + 1, 0xFFFF)));
    return std::string(text.data(), std::min<size_t>(n, max));
}

std::string TitleOf(const tavix_collection *entry) {
    // The data is read as an annotation only when the flag says it is one.
    if (!entry || !(entry->flags & COLL_ANNOTATED) || !entry->data) return std::string();
    const collection_annotation *a = static_cast<const collection_annotation *>(entry->data);
    // The length is bounded by the array, so a title that fills it without a NUL is not overrun.
    return std::string(a->title, strnlen(a->title, sizeof a->title));
}

STATUS Compound::Create(NOTEHANDLE note) {
    // Releases an earlier context first, so one object can serve several notes in turn.
    Discard();
    return CompoundTextCreate(note, "Body", &handle_);
}

STATUS Compound::Close() {
    const STATUS status = CompoundTextClose(handle_, nullptr, nullptr, nullptr, 0);
    // Cleared only on success, so the destructor does not discard a closed context; after a
    // failure the handle stays and is discarded later.
    if (!status) handle_ = NULLHANDLE;
    return status;
}

void Compound::Discard() {
    if (handle_) CompoundTextDiscard(handle_);
    handle_ = NULLHANDLE;
}

// Clearing the handle makes repeated calls harmless: out() closes the held note before lending the
// address, and the destructor closes again.
void OpenNote::Close() {
    if (note_) NSFNoteClose(note_);
    note_ = NULLHANDLE;
}

}  // namespace zvcollections
