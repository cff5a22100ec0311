/* What the collection exports share: the refusal of a file name by its extension, option
 * values, the platform's text of a status and the message of a document the platform
 * cannot render through its form, and small owners of what an export opens (a note, a
 * compound text, GlobalSuppressMessages as the export found it). Internal to
 * collections/. */
#ifndef ZV_COLLECTIONS_EXPORT_SUPPORT_H
#define ZV_COLLECTIONS_EXPORT_SUPPORT_H

#include <stddef.h>
#include <stdio.h>

#include <string>

#include "collections/collection.h"
#include "toolkit/output_files/whole_file.h"

namespace zvcollections {

/* Statuses of a refused argument. */
constexpr WORD kBadArgument = 1028;
constexpr WORD kRefused = 20017;
/* The session's start-up has not completed. */
constexpr WORD kNotReady = 6411;
constexpr WORD kSessionNotReady = 20013;

/* True when the file name's extension (from its last '.', compared without case) is one
 * of refused (NULL-terminated); message (one %s: the extension) is then posted and
 * logged and the collection's statuses become 1028 and 20017. */
bool RefusedExtension(TavixCollection *c, const char *fileName, const char *const *refused, const char *message);

/* A value of a property string; false when the key is absent. */
bool Option(const std::string &properties, const char *key, std::string *value);

/* " key='value'" with a quote the value does not hold (the property readers end a quoted
 * value at the same quote); "" when the value holds all four quotes. */
std::string PropertyPair(const char *key, const std::string &value);
/* A number as the exports read one: an optional sign and the leading decimal digits (none:
 * 0). */
long NumberValue(const std::string &text);

/* The table-of-contents threshold of IncludeTOC=: 0 for "No", a positive number n for n,
 * else 1; 0 when the collection holds fewer documents than that. */
DWORD IncludeTocThreshold(const std::string &properties, DWORD docCount);

/* How RenderWithForm= asks documents to be rendered. A value other than Yes, Exact and
 * No (the empty one too) names the form, pattern or form UNID to render with: the
 * collection keeps a copy as its RenderWithForm. */
enum class FormMode { Absent, Yes, Exact, No, Named };
FormMode ReadRenderWithForm(TavixCollection *c, const std::string &properties);

/* The platform's text for a status. */
std::string StatusText(STATUS status);
/* Posts the prefix followed by the platform's text for the status. */
void PostStatus(const std::string &prefix, STATUS status);
/* Posts the message of a document the platform could not render through its form:
 * "RenderWithForm [title]: " (or "RenderWithForm: " without a title) and the platform's
 * text for the status, within 1,024 bytes. */
void PostRenderWithForm(const std::string &title, STATUS status);

/* Logs a file that could not be written ("<product>: Unable to write the <what> file
 * <path> (<cause>)", a full disk named as such); the status of the cause
 * (OSStatusFromErrno). */
STATUS WriteFailure(ZADLsiSession *session, const std::string &path, const char *what, int error);
/* Begins an output file at path with its stream: 0; otherwise the status of the cause
 * (OSStatusFromErrno), logged as CloseExportFile logs a failed write, and nothing is
 * written at the path: an export never falls back to writing the final name itself.
 * document: a name the export made for a document (WholeFile::BeginDocument), not the
 * caller's. */
STATUS BeginExportFile(ZADLsiSession *session, zvfiles::WholeFile &file, const std::string &path, const char *what,
                       bool document = false);
/* Finishes an output file an export (or a renderer it called) wrote: renamed into place
 * when all of it was written. 0; otherwise the status of the cause (OSStatusFromErrno: a
 * full disk as ERR_DISK_FULL): the failed write, flush or close is logged ("<product>:
 * Unable to write the <what> file <path> (<cause>)", a full disk named as such) and
 * nothing is left at the path. */
STATUS CloseExportFile(ZADLsiSession *session, zvfiles::WholeFile &file, const char *what);
/* Flushes an output file that is to be renamed into place later (by CloseExportFile): 0
 * when all of it reached its temporary; otherwise the status of the cause, logged as
 * CloseExportFile does, and the temporary removed. */
STATUS FlushExportFile(ZADLsiSession *session, zvfiles::WholeFile &file, const char *what);

/* True when a read failed for a failure of the system: storage, memory, descriptors (as
 * the platform gives the system's error), a store that changed under the reader (an object
 * freed or replaced, the store locked past its timeout); false for what is missing or
 * damaged (a note deleted, a note or record that cannot be read for its contents). */
bool ReadSystemFailure(STATUS status);
/* Logs a document, picture or cover an export leaves out since it could not be read
 * ("<product>: <what> could not be read and is left out of the <kind>", with the cause)
 * and returns the status when the system failed the read (the export then fails with it),
 * else 0 (the export passes over it, as for a missing or damaged one). */
STATUS LeftOutUnread(ZADLsiSession *session, const std::string &what, const char *kind, STATUS status);

/* Text of a note's item, at most max bytes. */
std::string ItemText(NOTEHANDLE note, const char *name, size_t max);
/* The display title of an annotated entry; "" for any other. */
std::string TitleOf(const tavix_collection *entry);

/* GlobalSuppressMessages as the export found it, restored when the guard ends. */
class SuppressGuard {
public:
    SuppressGuard() : saved_(GlobalSuppressMessages) {}
    ~SuppressGuard() { GlobalSuppressMessages = saved_; }
    SuppressGuard(const SuppressGuard &) = delete;
    SuppressGuard &operator=(const SuppressGuard &) = delete;

private:
    WORD saved_;
};

/* A compound text context on a note's "Body", discarded unless closed. */
class Compound {
public:
    Compound() = default;
    ~Compound() { Discard(); }
    Compound(const Compound &) = delete;
    Compound &operator=(const Compound &) = delete;
    STATUS Create(NOTEHANDLE note);
    STATUS Close();
    void Discard();
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != NULLHANDLE; }

private:
    HANDLE handle_ = NULLHANDLE;
};

/* A note the export opened or created, closed at the end of its scope. */
class OpenNote {
public:
    OpenNote() = default;
    ~OpenNote() { Close(); }
    OpenNote(const OpenNote &) = delete;
    OpenNote &operator=(const OpenNote &) = delete;
    NOTEHANDLE *out() {
        Close();
        return &note_;
    }
    NOTEHANDLE get() const { return note_; }
    void Close();

private:
    NOTEHANDLE note_ = NULLHANDLE;
};

}  // namespace zvcollections

#endif
