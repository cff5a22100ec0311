// import-html and import-mime: an HTML file, or the MIME body of a note, made rich text in
// a note. The note is saved only when the import succeeded, so a failed import changes
// nothing (and a failed import into "new" makes no note).
#include <cstdio>

#include "path_problems.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit_commands.h"
#include "value_format.h"
#include "zvp/item.h"
#include "zvp/status.h"

namespace nsftool {

namespace {

constexpr char kMimeBody[] = "Body";

WORD ItemType(NOTEHANDLE note, const char *name) {
    WORD type = 0;
    if (NSFItemInfo(note, name, static_cast<WORD>(std::char_traits<char>::length(name)), nullptr, &type, nullptr,
                    nullptr))
        return 0;
    return type;
}

}  // namespace

int ImportHtml(const Args &args) {
    const Command &c = ToolkitCommand("import-html");
    if (WantsHelp(args)) return CommandHelp(c);
    if (args.size() < 4) return UsageError(c, "a database, a note, an item and a file expected");
    const std::string &dbName = args[0], &noteText = args[1], &itemName = args[2], &file = args[3];
    if (itemName.empty() || itemName.size() > MAXITEMNAME) return UsageError(c, "an item name of 1 to 255 bytes expected");
    if (IsPlatformItem(itemName))
        return UsageError(c, "item " + itemName + " belongs to the platform (attachments and signatures)");
    // Only a regular file is read whole: a pipe would block, a kernel file read as empty.
    if (std::string problem = SourceProblem(file); !problem.empty())
        return Fail(dbName, noteText, ERR_NOEXIST, "cannot import " + Escape(file), problem);
    const std::string options = JoinedOptions(args, 4);

    Db db;
    if (STATUS st = NSFDbOpen(dbName.c_str(), &db.h)) return Fail(dbName, "", st);
    OpenNote note;
    if (int rc = OpenOrCreate(c, db.h, dbName, noteText, &note)) return rc;
    ToolkitSession session;
    {
        TavixRTItem item(session.get());
        STATUS status = item.CreateBackend(note.h, itemName.c_str(), 1);
        STATUS detail = item.last_error;
        if (!status && item.default_chunk) {
            status = item.default_chunk->AppendHTML("FILE", file.c_str(), options.empty() ? nullptr : options.c_str());
            detail = item.default_chunk->error_detail;
        } else if (!status) {
            status = RTITEM_STATUS_FAILED;
        }
        if (status) return Fail(dbName, noteText, 0, "cannot import " + Escape(file), ToolkitStatusText(status, detail));
        item.Commit();
    }
    return SaveAndPrintId(dbName, noteText, note.h);
}

int ImportMime(const Args &args) {
    const Command &c = ToolkitCommand("import-mime");
    if (WantsHelp(args)) return CommandHelp(c);
    if (args.size() != 2) return UsageError(c, "a database and a note expected");
    Db db;
    OpenNote note;
    if (int rc = OpenDbAndNote(c, args, &db, &note)) return rc;
    const std::string what = std::string("item ") + kMimeBody;
    const WORD type = ItemType(note.h, kMimeBody);
    if (!type) return Fail(args[0], args[1], ERR_ITEM_NOT_FOUND, what);
    if (type != TYPE_MIME_PART) return Fail(args[0], args[1], 0, what, "not a MIME body");

    ToolkitSession session;
    {
        TavixRTItem item(session.get());
        STATUS status = item.ConnectMimeBackend(note.h, kMimeBody, 0, nullptr);
        if (!status) status = item.ConvertFromMIMEBackend(note.h, kMimeBody, "", 0, "", 0);
        if (status) return Fail(args[0], args[1], 0, what, ToolkitStatusText(status, item.last_error));
        // The conversion reports only content it does not take; a body it could not convert
        // (no text part, a part it cannot read) is left as MIME.
        if (ItemType(note.h, kMimeBody) != TYPE_COMPOSITE)
            return Fail(args[0], args[1], 0, what, "no HTML or plain-text part could be converted");
        item.Commit();
    }
    if (STATUS st = NSFNoteUpdate(note.h, UPDATE_FORCE)) return Fail(args[0], args[1], st, "cannot save");
    return 0;
}

}  // namespace nsftool
