// Copying a design element with the design elements its XPages source depends on and the
// style sheets of its database's theme, and reporting those dependencies without copying.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "import/html/design_lookup.h"
#include "import/html/xsp_entries.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/chunk/stored_scan.h"
#include "zvp/addin.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"

namespace {

constexpr STATUS kFailed = 257;
constexpr STATUS kSameDatabase = 1283;

// Longest "$TITLE" text taken as the element's name, "$DBTheme" and "$CSSFILES" entries.
constexpr WORD kTitleBuffer = 64;
constexpr WORD kThemeNameBuffer = 64;
constexpr WORD kStyleSheetBuffer = 65;
// The theme stage's work buffer: the theme name and ".theme".
constexpr size_t kThemeWorkSize = 71;
constexpr const char kThemeEnding[] = ".theme";
static_assert(kThemeNameBuffer - 1 + sizeof kThemeEnding <= kThemeWorkSize, "theme name and ending fit");

std::string Format(const char *format, va_list args) {
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

// A progress line of the design copy: to the status-message sink and the server log.
__attribute__((format(printf, 2, 3))) void Line(STATUS status, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);
    TavixPostMessage(text.c_str());
    AddInLogMessageText("%s", status, text.c_str());
}

// A text for the status-message sink only.
__attribute__((format(printf, 1, 2))) void Post(const char *format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);
    TavixPostMessage(text.c_str());
}

// Looks an element of the item's design-element kind up by name; kind 0 and unknown kinds
// count as not present.
int DesignElementExists(ZADLsiSession *session, WORD kind, DBHANDLE db, char *name, NOTEID *id) {
    switch (kind) {
        case 1: return ImageResourceExists(session, db, name, id, nullptr, nullptr);
        case 2: return XPageExists(session, db, name, id);
        case 4: return CustomControlExists(session, db, name, id);
        case 8: return PageExists(session, db, name, id);
        case 16: return FormExists(session, db, name, id);
        case 32: return SubformExists(session, db, name, id);
        case 64: return StyleSheetExists(session, db, name, id);
        case 128: return SharedFieldExists(session, db, name, id);
        case 256: return JSLibraryExists(session, db, name, id, 0);
        case 512: return JSLibraryExists(session, db, name, id, 1);
        case 1024: return LSLibraryExists(session, db, name, id);
        case 2048: return ThemeExists(session, db, name, id);
        case 4096: return FileResourceExists(session, db, name, id);
        default: return 0;
    }
}

// Where a copy goes: the destination with the ids the platform's copy takes. No
// destination (0) means the stage only reports.
struct CopyTarget {
    DBHANDLE db;
    const TIMEDATE *sourceReplica;
    const DBID *id;
    const TIMEDATE *replica;
};

// The style sheets of the source database's theme: reported, and with a destination the
// destination's copies of them replaced. Problems are reported by lines only. Returns the
// status of the stage's last platform call. work holds kThemeWorkSize bytes at least.
STATUS ThemeStage(ZADLsiSession *session, DBHANDLE source, const CopyTarget &target, char *work) {
    work[0] = '\0';
    NOTEID iconId = 0;
    STATUS status = NSFDbGetSpecialNoteID(source, SPECIAL_ID_ICON, &iconId);
    if (status) return status;
    NOTEHANDLE note = 0;
    if ((status = NSFNoteOpen(source, iconId, 0, &note))) return status;
    NSFItemConvertToText(note, "$DBTheme", work, kThemeNameBuffer, ',');
    NOTEID themeId = 0;
    if (ThemeExists(session, source, work, &themeId)) {
        Post("Theme(1) for database ='%s' exists", work);
    } else if (std::strchr(work, '.')) {
        Post("Theme for database ='%s' does not exist", work);
        NSFNoteClose(note);
        return status;
    } else {
        const size_t length = std::strlen(work);
        std::memcpy(work + length, kThemeEnding, sizeof kThemeEnding);
        if (!ThemeExists(session, source, work, &themeId)) {
            Post("Theme for database ='%.*s' does not exist", static_cast<int>(length), work);
            NSFNoteClose(note);
            return status;
        }
        Post("Theme(2) for database ='%s' exists", work);
    }
    NSFNoteClose(note);
    if ((status = NSFNoteOpen(source, themeId, 0, &note))) {
        Post("Unable to determine CSS files");
        return status;
    }
    const WORD count = NSFItemGetTextListEntries(note, "$CSSFILES");
    for (WORD i = 0; i < count; ++i) {
        char sheet[kStyleSheetBuffer] = "";
        NSFItemGetTextListEntry(note, "$CSSFILES", i, sheet, sizeof sheet);
        NOTEID sheetId = 0, existing = 0;
        if (!StyleSheetExists(session, source, sheet, &sheetId))
            Post("%s stylesheet does not exist", sheet);
        else if (!target.db)
            Post("%s stylesheet exists", sheet);
        else if (StyleSheetExists(session, target.db, sheet, &existing))
            status = OverwriteDesignElement(source, target.sourceReplica, sheetId, target.db, target.id, target.replica,
                                            existing, "style sheet", sheet, 1);
        else
            LogDesignElementNotOverwritten("Style sheet", sheet, 1);
    }
    NSFNoteClose(note);
    return status;
}

// The item note's "$FileData" as text (NULL when it has none); the caller frees it.
STATUS ReadSource(NOTEHANDLE note, char **text, DWORD *length) {
    *text = nullptr;
    *length = 0;
    return RetrieveAllText(note, "$FileData", text, length, 0, 1, 1, 0);
}

}  // namespace

STATUS TavixRTItem::CopyWithDependencies(const char *server, const char *path, const char *name,
                                         const char *properties) {
    Line(NOERROR, "CwD: Entering with '%s'", name ? name : "");
    Line(NOERROR, "CwD: Step 1");
    Line(NOERROR, "CwD: Step 2");
    if (!priv || !priv->design_note || !path || !*path) return kFailed;
    Line(NOERROR, "CwD: Step 3");
    Line(NOERROR, "CwD: Step 4 - properties=%s", properties ? properties : "");
    DBREPLICAINFO sourceInfo{};
    NSFDbReplicaInfoGet(db_handle, &sourceInfo);

    DBHANDLE destination = 0;
    STATUS status;
    if (server && *server) {
        char netPath[257];
        status = OSPathNetConstruct(nullptr, server, path, netPath);
        if (status == NOERROR) status = NSFDbOpen(netPath, &destination);
    } else {
        status = NSFDbOpen(path, &destination);
    }
    Line(NOERROR, "CwD: Step 5");
    if (status) {
        Line(status, "ORVIN: CopyWithDependencies unable to open destination database");
        return status;
    }
    Line(NOERROR, "CwD: Step 6");
    DBREPLICAINFO destinationInfo{};
    DBID destinationId{};
    NSFDbReplicaInfoGet(destination, &destinationInfo);
    NSFDbIDGet(destination, &destinationId);
    Line(NOERROR, "CwD: Step 7");
    if (std::memcmp(&sourceInfo.ID, &destinationInfo.ID, 8) == 0) {
        Line(NOERROR, "ORVIN: CopyWithDependencies source and target databases must not be same or replicas");
        NSFDbClose(destination);
        return kSameDatabase;
    }

    Line(NOERROR, "CwD: Step 8");
    std::string element = name ? name : "";
    if (element.empty()) {
        char title[kTitleBuffer] = "";
        NSFItemConvertToText(Handle, "$TITLE", title, sizeof title, ',');
        element.assign(title, std::strcspn(title, ","));
        if (element.empty()) {
            NSFDbClose(destination);
            return NOERROR;
        }
    }
    Line(NOERROR, "CwD: Step 9 formname='%s'", element.c_str());
    NOTEID existing = 0;
    const int found = DesignElementExists(session, priv->design_kind, destination, element.data(), &existing);
    Line(NOERROR, "CwD: Step 10 - found=%s", found ? "True" : "False");

    // The copy comes before the old element goes, so that a failed copy leaves the
    // destination's element in place. The first failure of the main copy, the source read
    // and the dependency walk is the result; the theme stage reports by lines only.
    Line(NOERROR, "CwD: Step 14 - Ready to copy main design element");
    STATUS result = NOERROR;
    if (found) {
        Line(NOERROR, "CwD: Step 11 - About to delete existing design element");
        STATUS replaced = NOERROR;
        switch (ReplaceDesignNote(db_handle, &sourceInfo.ID, note_id, destination, &destinationId,
                                  &destinationInfo.ID, existing, &replaced)) {
            case DESIGN_REPLACED: Line(NOERROR, "CwD: Step 12 - Deleted existing design element"); break;
            case DESIGN_COPY_FAILED: result = replaced; break;
            case DESIGN_DELETE_FAILED:
                Line(replaced, "Attempt to delete design element '%s' failed.", element.c_str());
                NSFDbClose(destination);
                return replaced;
        }
    } else {
        result = NSFDbCopyNote(db_handle, nullptr, &sourceInfo.ID, note_id, destination, &destinationId,
                               &destinationInfo.ID, 0, nullptr, nullptr);
    }

    Line(NOERROR, "CwD: Step 15 - Ready to retrieve XSP");
    char *text = nullptr;
    DWORD length = 0;
    status = ReadSource(Handle, &text, &length);
    Line(NOERROR, "CwD: Step 16 - Retrieved XSP with total length of %ld", static_cast<long>(length));
    if (!result) result = status;
    // An element without source text (an image resource, a form) has no dependencies.
    if (status == NOERROR && text) {
        status = FindDependenciesInXSPInline(session, db_handle, destination, &sourceInfo.ID, &destinationId,
                                             &destinationInfo.ID, text, static_cast<DWORD>(std::strlen(text)),
                                             properties);
        if (!result) result = status;
    }
    delete[] text;

    char work[kThemeWorkSize];
    ThemeStage(session, db_handle, {destination, &sourceInfo.ID, &destinationId, &destinationInfo.ID}, work);
    NSFDbClose(destination);
    return result;
}

STATUS TavixRTItem::FindDependencies(const char *properties) {
    char *text = nullptr;
    DWORD length = 0;
    if (ReadSource(Handle, &text, &length) == NOERROR && text)
        FindDependenciesInXSPInline(session, db_handle, 0, nullptr, nullptr, nullptr, text,
                                    static_cast<DWORD>(std::strlen(text)), properties);
    delete[] text;
    char local[kThemeWorkSize];
    return ThemeStage(session, db_handle, {0, nullptr, nullptr, nullptr}, session ? session->text_buffer : local);
}
