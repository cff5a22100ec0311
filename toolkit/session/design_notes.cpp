// Creating design notes (forms, pages, subforms, shared fields, image and file resources)
// and the design-note side of design-element creation.
#include <array>
#include <cstring>
#include <string_view>

#include "toolkit/session/db_helpers.h"
#include "toolkit/session/helper_text.h"
#include "toolkit/session/properties.h"
#include "zvp/database.h"
#include "zvp/design.h"
#include "zvp/item.h"
#include "zvp/ods.h"
#include "zvp/status.h"
#include "zvp/time.h"

using zvhelpers::EqualsNoCase;
using zvhelpers::PostFormatted;

namespace {

// Creates design notes and resets existing ones. A request gives the element kind as text; one
// table turns it into a kind, a look-up pattern and the item that holds the element's content. The
// pattern and name decide whether the database already has the note: if it does, the note is left
// alone or stripped of its content item, and if not, a new one is filled item by item and saved
// last. Handles opened on the way are closed before the result is returned, and a status of
// NOERROR can also mean that nothing was changed.
enum class DesignKind { Form, Page, Subform, SharedField, ImageResource, FileResource, Unknown };

struct KindRow {
    const char *name;
    DesignKind kind;
    const char *pattern;      // design look-up pattern of the element
    const char *contentItem;  // item holding the element's content
};

// Rows are matched by name, so their order is free. The "*" of the shared field is also the text
// CreateDesignNote compares with to choose the field class, so the two must change together.
constexpr std::array<KindRow, 6> kKinds = {{
    {"Form", DesignKind::Form, "-U-W", "$Body"},
    {"Image Resource", DesignKind::ImageResource, "+i", "$ImageData"},
    {"Page", DesignKind::Page, "(+-*W", "$Body"},
    {"Shared Field", DesignKind::SharedField, "*", "$Body"},
    {"Subform", DesignKind::Subform, "+U", "$Body"},
    {"File Resource", DesignKind::FileResource, "(+g=-/*", "$FileData"},
}};

const KindRow *FindKind(const char *kind) {
    // Null is turned away first because EqualsNoCase takes a string_view, which cannot be built
    // from a null pointer.
    if (!kind) return nullptr;
    for (const KindRow &row : kKinds)
        if (EqualsNoCase(kind, row.name)) return &row;
    return nullptr;
}

bool EndsWithNoCase(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && EqualsNoCase(text.substr(text.size() - end.size()), end);
}

// The file part of a resource name: after its last '/', else its last '\', else all of it.
std::string_view FilePart(std::string_view name) {
    // A '/' wins over any '\': "a/b\c.gif" gives "b\c.gif", while "a\c.gif" gives "c.gif". A name
    // that ends in its separator gives an empty part.
    size_t at = name.rfind('/');
    if (at == std::string_view::npos) at = name.rfind('\\');
    return at == std::string_view::npos ? name : name.substr(at + 1);
}

STATUS SetText(NOTEHANDLE note, const char *item, std::string_view text) {
    // Longer text is cut before the cast to WORD and stored shortened, with no error to tell the
    // caller.
    WORD length = static_cast<WORD>(text.size() > MAXONESEGSIZE - 2 ? MAXONESEGSIZE - 2 : text.size());
    return NSFItemSetText(note, item, text.data(), length);
}

STATUS SetNumber(NOTEHANDLE note, const char *item, double value) { return NSFItemSetNumber(note, item, &value); }

// "$Info": one document record in canonical form.
STATUS AppendInfo(NOTEHANDLE note) {
    CDDOCUMENT doc{};
    // The header carries the canonical length, not sizeof doc, because the canonical form is what
    // the item stores.
    WORD length = ODSLength(ODS_CDDOCUMENT);
    ZVPCDWriteHeader(&doc, SIG_CD_DOCUMENT, length, TRUE);
    doc.PaperColor = 1;
    doc.FormFlags = 128;
    doc.PaperColorExt = 1;
    std::array<BYTE, 64> canonical{};
    // Tested before ODSWriteMemory runs, so a record longer than the 64-byte buffer is refused
    // instead of written past its end.
    if (length == 0 || length > canonical.size()) return ERR_ODS_TYPE;
    void *out = canonical.data();
    STATUS status = ODSWriteMemory(&out, ODS_CDDOCUMENT, &doc, 1);
    if (status) return status;
    // out was handed over by address and may have moved, so the record is taken from the start of
    // the buffer.
    return NSFItemAppend(note, 0, "$Info", 5, TYPE_COMPOSITE, canonical.data(), length);
}

// The items of a new design note of this kind, after "$TITLE".
STATUS WriteKindItems(NOTEHANDLE note, DesignKind kind, std::string_view name) {
    STATUS status = NOERROR;
    bool resource = kind == DesignKind::ImageResource || kind == DesignKind::FileResource;
    if (!resource) status = AppendInfo(note);
    if (!status) status = SetText(note, "$DesignerVersion", kind == DesignKind::FileResource ? "6" : "5");
    if (status) return status;
    switch (kind) {
    case DesignKind::Form:
    case DesignKind::SharedField:
        return SetText(note, "$Flags", "");
    case DesignKind::Page:
        return SetText(note, "$Flags", "C34WQ");
    case DesignKind::Subform:
        return SetText(note, "$Flags", "CUA3");
    case DesignKind::ImageResource:
        // The chain stops at the first call that fails and status keeps that error. For
        // "art/logo.gif" the stored image name is "logo.gif".
        if (!(status = SetText(note, "$Flags", "34CiQ")) && !(status = SetText(note, "$ImageNames", FilePart(name))) &&
            !(status = SetNumber(note, "$ImagesWide", 1)) && !(status = SetNumber(note, "$ImagesHigh", 1)))
            status = SetNumber(note, "$ImagesColorize", 0);
        return status;
    case DesignKind::FileResource: {
        // Both endings are tested because ".html" does not end in ".htm". "docs/Index.HTML" counts
        // as html, gets the flags "345Cg>Q", the file name "Index.HTML" and the type "text/html";
        // "site.css" gets its own flags and no "$MimeType".
        bool html = EndsWithNoCase(name, ".htm") || EndsWithNoCase(name, ".html");
        const char *flags = EndsWithNoCase(name, ".css") ? "D34C=Q" : html ? "345Cg>Q" : "345CgQ";
        if ((status = SetText(note, "$Flags", flags)) || (status = SetText(note, "$FlagsExt", "D")) ||
            (status = SetText(note, "$FileNames", FilePart(name))))
            return status;
        if (html)
            status = SetText(note, "$MimeType", "text/html");
        else if (EndsWithNoCase(name, ".txt"))
            status = SetText(note, "$MimeType", "text/plain");
        if (status) return status;
        TIMEDATE now;
        OSCurrentTIMEDATE(&now);
        return NSFItemSetTime(note, "$FileModDT", &now);
    }
    case DesignKind::Unknown:
        break;
    }
    // By now "$DesignerVersion" is already on the note, but the error makes CreateNew close it
    // without an update, so nothing is saved.
    return ZV_ERR_UNKNOWN_DESIGN_KIND;
}

// Builds the note in memory and saves it only when every item was written; after an error the note
// is closed unsaved, so no half-filled element stays in the database. name must not be null, which
// CreateDesignNote checks.
STATUS CreateNew(DBHANDLE db, DesignKind kind, const char *name) {
    NOTEHANDLE note = 0;
    STATUS status = NSFNoteCreate(db, &note);
    if (status) return status;
    status = SetText(note, "$TITLE", name);
    if (!status) status = WriteKindItems(note, kind, name);
    if (!status) {
        // A shared field must carry its own class, or no shared-field look-up (nor a later
        // create without overwrite) would ever find it again.
        WORD noteClass = kind == DesignKind::SharedField ? NOTE_CLASS_FIELD : NOTE_CLASS_FORM;
        NSFNoteSetInfo(note, _NOTE_CLASS, &noteClass);
        status = NSFNoteUpdate(note, 0);
    }
    NSFNoteClose(note);
    return status;
}

// Keeps the note and its other items, title and flags included, and removes only the content item.
// With a null or empty contentItem the note is just saved again.
STATUS Overwrite(DBHANDLE db, NOTEID id, const char *contentItem) {
    NOTEHANDLE note = 0;
    STATUS status = NSFNoteOpen(db, id, 0, &note);
    if (status) return status;
    if (contentItem && *contentItem) NSFItemDelete(note, contentItem, static_cast<WORD>(std::strlen(contentItem)));
    status = NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
    return status;
}

}  // namespace

// Finds the note by name and pattern, then overwrites it, leaves it or creates it. kind is looked
// up only for a creation, so an unknown kind is no error when the note already exists.
STATUS CreateDesignNote(ZADLsiSession *session, const char *kind, const char *server, const char *path,
                        const char *name, const char *flagsPattern, const char *contentItem, int overwrite) {
    if (!name || !*name) return ZV_ERR_MISSING_ARGUMENT;
    DBHANDLE db = 0;
    STATUS status = OpenDB(session, server, path, &db);
    if (status) {
        if (!GlobalSuppressMessages)
            PostFormatted("ORVIN: Database '%s' on server '%s' could not be accessed.", path ? path : "",
                          server ? server : "");
        return status;
    }
    // Shared fields are saved under the field class by CreateNew, so their look-up must ask for
    // that class; a null pattern searches the form class.
    WORD lookupClass = flagsPattern && std::strcmp(flagsPattern, "*") == 0 ? NOTE_CLASS_FIELD : NOTE_CLASS_FORM;
    NOTEID existing = 0;
    if (NIFFindDesignNoteExt(db, name, lookupClass, flagsPattern, &existing, 0) == NOERROR) {
        if (overwrite) {
            status = Overwrite(db, existing, contentItem);
        } else {
            if (!GlobalSuppressMessages) PostFormatted("ORVIN: %s '%s' already exists.", kind ? kind : "", name);
            // An element left as it is counts as success; only the posted message tells the caller
            // that nothing was written.
            status = NOERROR;
        }
    } else {
        const KindRow *row = FindKind(kind);
        status = row ? CreateNew(db, row->kind, name) : ZV_ERR_UNKNOWN_DESIGN_KIND;
    }
    NSFDbClose(db);
    return status;
}

// Fills in pattern and content item from the kind's row and reads the options from properties.
// name is rewritten in place when URLEncode is set, so it must be writable, and the caller sees
// the new name afterwards.
STATUS CreateDesignElementNote(ZADLsiSession *session, const char *kind, const char *server, const char *database,
                               char *name, const char *properties, const char **retPattern,
                               const char **retContentItem) {
    // Cleared before any check, so a call refused for its kind or name leaves null and not an old
    // value.
    if (retPattern) *retPattern = nullptr;
    if (retContentItem) *retContentItem = nullptr;
    const KindRow *row = FindKind(kind);
    if (!row) return ZV_ERR_UNKNOWN_DESIGN_KIND;
    if (!name) return ZV_ERR_MISSING_ARGUMENT;

    char work[16];
    if (properties && ExtractPropertyBOOL(properties, "URLEncode=", work, 0)) {
        // Each replacement is one character for one, so the buffer never grows: "docs\my file.txt"
        // becomes "docs/my+file.txt". It must run before the look-up, which has to search for the
        // name as it will be stored.
        for (char *c = name; *c; ++c) {
            if (*c == '\\')
                *c = '/';
            else if (*c == ' ')
                *c = '+';
            else if (*c == ':')
                *c = '_';
        }
    }
    // Non-empty properties without any '=' ask for an overwrite by themselves; with a '=', as in
    // "URLEncode=1", only the "Overwrite=" property decides.
    bool overwrite = properties && *properties &&
                     (!std::strchr(properties, '=') || ExtractPropertyBOOL(properties, "Overwrite=", work, 0));
    // Set before the creation, so the caller has them even if that fails. They point at literals
    // in kKinds and must not be freed.
    if (retPattern) *retPattern = row->pattern;
    if (retContentItem) *retContentItem = row->contentItem;
    return CreateDesignNote(session, kind, server, database, name, row->pattern, row->contentItem, overwrite ? 1 : 0);
}
