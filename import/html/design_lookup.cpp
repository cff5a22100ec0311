// Design element look-ups by note class and design-flag pattern, and replacing a design
// element of another database by a copy.
#include "import/html/design_lookup.h"

#include <cstring>
#include <string>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "zvp/addin.h"
#include "zvp/database.h"
#include "zvp/design.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

// Forms: none of the flags of subforms, pages, resources, XPages and the other elements the
// platform keeps in the form class.
constexpr const char *kFormPattern = "-FQMUGXWy#i:|@0nK;g~%z^";
// File resources: the grave accent is the eighth of the nine characters.
constexpr const char *kFileResourcePattern = "+g-K[];`,";

// The platform's look-up fills its out id even when it fails and refuses a NULL one: it
// gets an id of its own, copied to the caller only on success.
int Found(STATUS status, NOTEID id, NOTEID *retNoteId) {
    if (status != NOERROR) return 0;
    if (retNoteId) *retNoteId = id;
    return 1;
}

// Gives thirteen of the look-ups their common path; the shared field look-up goes its own way
// because it has no pattern. A null name counts as not found and never reaches the platform.
int Find(DBHANDLE db, const char *name, WORD noteClass, const char *pattern, NOTEID *retNoteId) {
    NOTEID id = 0;
    if (!name) return 0;
    const STATUS status = NIFFindDesignNoteExt(db, name, noteClass, pattern, &id, 0);
    return Found(status, id, retNoteId);
}

// The integer part of a picture size, when it is one a size can hold.
void FillSize(WORD *size, double value) {
    // A size that is already non-zero stays. The range is tested before the cast because
    // converting a double that a WORD cannot hold is undefined: 640.7 becomes 640, while 0.5 and
    // 65536 leave the size at 0.
    if (*size == 0 && value >= 1 && value < 65536) *size = static_cast<WORD>(value);
}

// Fills sizes still 0 from the first picture of the resource's "$ImageData".
void FillImageSizes(ZADLsiSession *session, DBHANDLE db, NOTEID id, WORD *width, WORD *height) {
    NOTEHANDLE note = 0;
    // When the open fails there is no note to close, so this return may skip NSFNoteClose; each
    // path after it must reach the close.
    if (!session || NSFNoteOpen(db, id, 0, &note) != NOERROR) return;
    {
        // The inner block ends the item's life before NSFNoteClose runs, so its destructor never
        // works on a note handle that is already closed.
        TavixRTItem item(session);
        item.ConnectBackend(note, "$ImageData", 0);
        if (item.IsConnected) {
            // The chunk belongs to this function once it is returned. It is deleted while the item
            // it came from still exists.
            if (TavixRTChunk *chunk = item.DefineChunk("Graphic 1")) {
                FillSize(width, chunk->GetPropertyNumber("GraphicWidth"));
                FillSize(height, chunk->GetPropertyNumber("GraphicHeight"));
                delete chunk;
            }
        }
    }
    NSFNoteClose(note);
}

void Report(const char *text, STATUS status, int post) {
    if (post) TavixPostMessage(text);
    // The text goes in as the argument of "%s", so a percent sign in an element's name is printed
    // and not read as a format.
    AddInLogMessageText("%s", status, text);
}

}  // namespace

int XPageExists(ZADLsiSession *, DBHANDLE db, const char *name, NOTEID *retNoteId) {
    return Find(db, name, NOTE_CLASS_FORM, "*gK", retNoteId);
}

// Views and folders share one note class, so the pattern alone keeps a folder of the same name
// from being returned here.
int ViewExists(ZADLsiSession *, DBHANDLE db, const char *name, NOTEID *retNoteId) {
    return Find(db, name, NOTE_CLASS_VIEW, "-G40n^", retNoteId);
}

int FolderExists(ZADLsiSession *, DBHANDLE db, const char *name, NOTEID *retNoteId) {
    return Find(db, name, NOTE_CLASS_VIEW, "(+-04n*F", retNoteId);
}

int ThemeExists(ZADLsiSession *, DBHANDLE db, const char *name, NOTEID *retNoteId) {
    return Find(db, name, NOTE_CLASS_FORM, "*~Cg", retNoteId);
}

int SubformExists(ZADLsiSession *, DBHANDLE db, const char *name, NOTEID *retNoteId) {
    return Find(db, name, NOTE_CLASS_FORM, "(+U-40n*", retNoteId);
}

int StyleSheetExists(ZADLsiSession *, DBHANDLE db, const char *name, NOTEID *retNoteId) {
    return Find(db, name, NOTE_CLASS_FORM, "+=", retNoteId);
}

int PageExists(ZADLsiSession *, DBHANDLE db, const char *name, NOTEID *retNoteId) {
    return Find(db, name, NOTE_CLASS_FORM, "(+-*W", retNoteId);
}

// Client and server libraries are both filter notes; the flag picks the pattern and nothing else.
// A caller that accepts either kind has to ask twice.
int JSLibraryExists(ZADLsiSession *, DBHANDLE db, const char *name, NOTEID *retNoteId, int clientSide) {
    return Find(db, name, NOTE_CLASS_FILTER, clientSide ? "+h" : "+.", retNoteId);
}

int LSLibraryExists(ZADLsiSession *, DBHANDLE db, const char *name, NOTEID *retNoteId) {
    return Find(db, name, NOTE_CLASS_FILTER, "(+s-jh.*", retNoteId);
}

int FormExists(ZADLsiSession *, DBHANDLE db, const char *name, NOTEID *retNoteId) {
    return Find(db, name, NOTE_CLASS_FORM, kFormPattern, retNoteId);
}

int FileResourceExists(ZADLsiSession *, DBHANDLE db, const char *name, NOTEID *retNoteId) {
    return Find(db, name, NOTE_CLASS_FORM, kFileResourcePattern, retNoteId);
}

int CustomControlExists(ZADLsiSession *, DBHANDLE db, const char *name, NOTEID *retNoteId) {
    return Find(db, name, NOTE_CLASS_FORM, "*g;", retNoteId);
}

// The field class needs no flag pattern, hence the platform's plain look-up. The null check is
// repeated here because Find is not involved.
int SharedFieldExists(ZADLsiSession *, DBHANDLE db, const char *name, NOTEID *retNoteId) {
    NOTEID id = 0;
    if (!name) return 0;
    const STATUS status = NIFFindDesignNote(db, name, NOTE_CLASS_FIELD, &id);
    return Found(status, id, retNoteId);
}

int ImageResourceExists(ZADLsiSession *session, DBHANDLE db, char *name, NOTEID *retNoteId, WORD *width,
                        WORD *height) {
    if (!name) return 0;
    // A '?' takes precedence wherever it stands: "a!b.gif?x" is looked up as "a!b.gif". The '!' is
    // tried just when there is no '?', so "b.gif!x" becomes "b.gif".
    char *cut = std::strrchr(name, '?');
    if (!cut) cut = std::strrchr(name, '!');
    const char saved = cut ? *cut : '\0';
    if (cut) *cut = '\0';
    // The id is kept locally because the size step needs it even when the caller passes no
    // retNoteId.
    NOTEID id = 0;
    const int found = Find(db, name, NOTE_CLASS_FORM, "+i", &id);
    // The cut character goes back before the not-found return, so the caller's text is whole again
    // on both paths.
    if (cut) *cut = saved;
    if (!found) return 0;
    if (width && height) FillImageSizes(session, db, id, width, height);
    if (retNoteId) *retNoteId = id;
    return 1;
}

design_replace_outcome ReplaceDesignNote(DBHANDLE source, const TIMEDATE *sourceReplica, NOTEID sourceId,
                                         DBHANDLE target, const DBID *targetId, const TIMEDATE *targetReplica,
                                         NOTEID oldId, STATUS *status) {
    NOTEID copyId = 0;
    STATUS st = NSFDbCopyNote(source, nullptr, sourceReplica, sourceId, target, targetId, targetReplica, 0, &copyId,
                              nullptr);
    // An equal id means the copy took the old note's place; deleting oldId then would remove the
    // new copy. A different id means two notes now exist and the old one has to go.
    if (st == NOERROR && copyId != oldId) {
        st = NSFNoteDelete(target, oldId, UPDATE_FORCE);
        *status = st;
        return st == NOERROR ? DESIGN_REPLACED : DESIGN_DELETE_FAILED;
    }
    *status = st;
    // Reached by a failed copy and by a copy made in place; the status tells the two apart. The
    // status pointer is written on every path and must not be null.
    return st == NOERROR ? DESIGN_REPLACED : DESIGN_COPY_FAILED;
}

STATUS OverwriteDesignElement(DBHANDLE source, const TIMEDATE *sourceReplica, NOTEID sourceId, DBHANDLE target,
                              const DBID *targetId, const TIMEDATE *targetReplica, NOTEID oldId, const char *kind,
                              const char *name, int post) {
    STATUS status = NOERROR;
    const design_replace_outcome outcome =
        ReplaceDesignNote(source, sourceReplica, sourceId, target, targetId, targetReplica, oldId, &status);
    // The outcome chooses both the opening and the ending of the sentence. Kind and name are
    // appended to a std::string in between, so neither may be null.
    std::string text = outcome == DESIGN_REPLACED ? "Successfully overwrote " : "Attempt to overwrite ";
    text += kind;
    text += " '";
    text += name;
    // Each ending starts with the quote that closes the name, so a new outcome needs its own
    // ending here.
    text += outcome == DESIGN_REPLACED      ? "'."
            : outcome == DESIGN_COPY_FAILED ? "' - copy failed."
                                            : "' - deletion failed.";
    Report(text.c_str(), status, post);
    return status;
}

void LogDesignElementNotOverwritten(const char *kindAtStart, const char *name, int post) {
    std::string text = kindAtStart;
    text += " '";
    text += name;
    text += "' exists - not overwritten.";
    // NOERROR is passed because keeping an existing element is no failure; the log line then
    // carries no error text.
    Report(text.c_str(), NOERROR, post);
}
