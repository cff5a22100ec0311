// Reading the doclink settings from the documents of a configuration database's
// "Configuration" view into the job's settings, in place of NOTES.INI.
#include <cstdlib>
#include <cstring>

#include "app/context.h"
#include "toolkit/session/helper_text.h"
#include "zvp/addin.h"
#include "zvp/database.h"
#include "zvp/design.h"
#include "zvp/item.h"
#include "zvp/memory.h"
#include "zvp/note.h"
#include "zvp/status.h"
#include "zvp/view.h"

namespace {

// Walks the view's entries in batches and copies each document's doclink numbers into the job's
// settings. update_context_from_config_database opens the database, view and collection and closes
// them again on its way out, while ApplyDocument turns one note's items into settings through
// ItemNumber. A document whose doclink type is 0 ends the walk, so the order of the view decides
// which values remain.
constexpr const char *kViewName = "Configuration";

// Reads an item as a number by way of its text. Multiple values are joined with semicolons and the
// conversion stops at the first one, so "3;5" gives 3; text that does not start with a number
// gives 0.
LONG ItemNumber(NOTEHANDLE note, const char *name) {
    char text[64];
    NSFItemConvertToText(note, name, text, sizeof text, ';');
    return std::atol(text);
}

// Applies one configuration document; false when it switches doclink handling off.
bool ApplyDocument(NOTEHANDLE note, PreloadContext *settings) {
    char form[64];
    NSFItemGetText(note, "Form", form, sizeof form);
    // Setup documents carry on the walk without changing a setting.
    if (zvhelpers::EqualsNoCase(form, "Database Setup")) return true;
    settings->doclink_type = static_cast<WORD>(ItemNumber(note, "ZUVODocLinkType"));
    // The zero is already stored at this point, but the other settings keep what earlier documents
    // gave them.
    if (settings->doclink_type == 0) return false;
    settings->doclink_preserve = static_cast<WORD>(ItemNumber(note, "ZUVODocLinkPreserve"));
    settings->excluded_doclink_preserve = static_cast<WORD>(ItemNumber(note, "ZUVOExcludedDocLinkPreserve"));
    settings->skip_no_links_item = static_cast<WORD>(ItemNumber(note, "ZUVOSkipNoLinksItem"));
    settings->prepend_doclink = static_cast<WORD>(ItemNumber(note, "ZUVOPrependDocLink"));
    settings->doclink_limit = static_cast<DWORD>(ItemNumber(note, "ZUVODocLinkLimit"));
    return true;
}

}  // namespace

// Returns an error when the database or the view cannot be found; a collection that does not open,
// or a first batch without entries, is logged and returns NOERROR with the settings unchanged.
STATUS update_context_from_config_database(const char *path, JobContext *job) {
    PreloadContext *settings = ZVJobSettings(job);
    DBHANDLE db = NULLHANDLE;
    STATUS status = NSFDbOpen(path ? path : "", &db);
    if (status) {
        AddInLogMessageText("ZuvoLinks: Configuration database '%s' not found or inaccessible", status, path ? path : "");
        return status;
    }
    NOTEID viewId = 0;
    status = NIFFindDesignNoteExt(db, kViewName, NOTE_CLASS_VIEW, "-G40n^", &viewId, 0);
    if (status) {
        zvhelpers::PostFormatted("ZuvoLinks: View '%s' not found", kViewName);
        NSFDbClose(db);
        return status;
    }
    HCOLLECTION collection = 0;
    if (NIFOpenCollection(db, db, viewId, 0, NULLHANDLE, &collection, nullptr, nullptr, nullptr, nullptr)) {
        AddInLogMessageText("ZuvoLinks: Could not open view '%s'", 0, kViewName);
        NSFDbClose(db);
        return NOERROR;
    }

    // Every entry is read, batch by batch; a later document overrides an earlier one.
    COLLECTIONPOSITION position{};
    // Preset so that the loop is entered once; from then on each read decides whether another
    // batch follows.
    WORD signal = SIGNAL_MORE_TO_DO;
    bool anyRead = false;
    bool switchedOff = false;
    while ((signal & SIGNAL_MORE_TO_DO) && !switchedOff) {
        DHANDLE buffer = NULLHANDLE;
        DWORD returned = 0;
        signal = 0;
        status = NIFReadEntries(collection, &position, NAVIGATE_NEXT, 1, NAVIGATE_NEXT, 0xFFFFFFFF,
                                READ_MASK_NOTEID, &buffer, nullptr, nullptr, &returned, &signal);
        // A buffer can come back even when the batch is unusable, so it is freed before leaving.
        // Only a first batch like this counts as an empty database; after a good one, the settings
        // applied so far stand.
        if (status || returned == 0 || !buffer) {
            if (buffer) OSMemFree(buffer);
            if (!anyRead) {
                AddInLogMessageText("ZuvoLinks: Configuration database empty", 0);
                NIFCloseCollection(collection);
                NSFDbClose(db);
                return NOERROR;
            }
            break;
        }
        anyRead = true;
        const auto *ids = static_cast<const NOTEID *>(OSLockObject(buffer));
        for (DWORD i = 0; ids && i < returned && !switchedOff; ++i) {
            // Category rows are headings in the view with no document behind them to open.
            if (ids[i] & NOTEID_CATEGORY) continue;
            NOTEHANDLE note = NULLHANDLE;
            // A document that cannot be opened is passed over and the walk goes on.
            if (NSFNoteOpen(db, ids[i], 0, &note)) continue;
            // Without settings the notes are still opened and closed, but nothing is applied.
            if (settings) switchedOff = !ApplyDocument(note, settings);
            NSFNoteClose(note);
        }
        OSUnlockObject(buffer);
        OSMemFree(buffer);
    }
    status = NIFCloseCollection(collection);
    NSFDbClose(db);
    // Switching off is a normal result, so it hides the status of closing the collection.
    return switchedOff ? NOERROR : status;
}
