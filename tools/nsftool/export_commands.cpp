// export and epub: a collection of a database's documents written as CSV, JSON, an EPUB
// book, web archives, mail archives or HTML, and one rich-text item written as an EPUB
// book. A failed export leaves no output of its own, and a file of the user's at its name
// as it was.
#include <algorithm>
#include <string>

#include "collections/collection.h"
#include "path_problems.h"
#include "toolkit/session/helper_text.h"
#include "toolkit/session/view_selection.h"
#include "toolkit_commands.h"
#include "value_format.h"
#include "zvp/search.h"
#include "zvp/status.h"

namespace nsftool {

namespace {

// Detail code of a refused argument: here a file name whose extension belongs to another
// format.
constexpr WORD kRefusedArgument = 20017;

// What the command line chose.
struct ExportRequest {
    std::string db, format, out, items, selectionFlag, selection;
    bool itemsGiven = false;
    Args optionWords;
};

int Parse(const Command &c, const Args &args, ExportRequest *r) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        auto value = [&](std::string *target) {
            if (i + 1 >= args.size()) return false;
            *target = args[++i];
            return true;
        };
        if (a == "--csv" || a == "--json" || a == "--epub" || a == "--mht" || a == "--eml" || a == "--html") {
            if (!r->format.empty()) return UsageError(c, "one of --csv, --json, --epub, --mht, --eml and --html expected");
            r->format = a;
            if (!value(&r->out)) return UsageError(c, a + " needs an output file");
        } else if (a == "--items") {
            if (!value(&r->items)) return UsageError(c, "--items needs a definition");
            r->itemsGiven = true;
        } else if (a == "--formula" || a == "--view" || a == "--all") {
            if (!r->selectionFlag.empty()) return UsageError(c, "one of --formula, --view and --all expected");
            r->selectionFlag = a;
            if (a != "--all" && (!value(&r->selection) || r->selection.empty()))
                return UsageError(c, a + " needs a value");
        } else if (a.rfind("--", 0) == 0) {
            return UsageError(c, "unknown option '" + a + "'");
        } else if (r->db.empty()) {
            r->db = a;
        } else {
            r->optionWords.push_back(a);
        }
    }
    if (r->db.empty()) return UsageError(c, "no database given");
    if (r->format.empty()) return UsageError(c, "--csv, --json, --epub, --mht, --eml or --html with OUT expected");
    if (r->itemsGiven && r->format != "--csv" && r->format != "--json")
        return UsageError(c, "--items belongs to --csv and --json");
    if (r->selectionFlag == "--formula") {
        // The fill takes a text as a formula only when it begins with "SELECT " and holds '@'
        // or '='; any other text would name a view.
        if (!zvhelpers::StartsWithNoCase(r->selection, "SELECT ")) r->selection = "SELECT " + r->selection;
        if (!zvhelpers::IsSelectionFormula(r->selection))
            return UsageError(c, "'" + r->selection + "' is no selection formula (it holds no '@' or '=')");
    }
    return 0;
}

// Why a selection gave no documents: the status of its formula or view look-up, 0 when
// it is sound and simply matches nothing.
STATUS SelectionProblem(ZADLsiSession *session, DBHANDLE db, const std::string &selection) {
    DHANDLE table = NULLHANDLE;
    const STATUS status = ViewSelection(session, db, selection.c_str(), nullptr, nullptr, &table, 0);
    if (table) IDDestroyTable(table);
    return status;
}

// The folder the CSV and JSON exports make beside their file for the images and
// attachments of rich-text fields: the name up to its last '.', then "_files".
std::string FilesFolder(const std::string &out) {
    const size_t dot = out.rfind('.');
    return (dot == std::string::npos ? out : out.substr(0, dot)) + "_files";
}

}  // namespace

int ExportCollection(const Args &args) {
    const Command &c = ToolkitCommand("export");
    if (WantsHelp(args)) return CommandHelp(c);
    ExportRequest r;
    if (int rc = Parse(c, args, &r)) return rc;
    if (std::string problem = PathProblem(r.out, true); !problem.empty())
        return Fail(r.db, "", 0, "cannot write " + Escape(r.out), problem);
    const std::string options = JoinedOptions(r.optionWords, 0);

    Db db;
    if (STATUS st = NSFDbOpen(r.db.c_str(), &db.h)) return Fail(r.db, "", st);
    ToolkitSession session;
    TavixCollection collection(session.get());
    const std::string selection = r.selectionFlag == "--all" || r.selectionFlag.empty() ? "SELECT @All" : r.selection;
    if (r.selectionFlag == "--view")
        collection.AddByView("", r.db.c_str(), selection.c_str(), nullptr, options.c_str());
    else
        collection.AddByFormula("", r.db.c_str(), selection.c_str(), options.c_str());
    if (collection.LastStatus) return Fail(r.db, "", collection.LastStatus);
    if (!collection.DocCount) {
        // A full-text query ("FT:") names no view to look up.
        const bool fullText = r.selectionFlag == "--view" && zvhelpers::StartsWithNoCase(selection, "FT:");
        const STATUS problem = fullText ? NOERROR : SelectionProblem(session.get(), db.h, selection);
        if (problem) return Fail(r.db, "", problem, "cannot select '" + Escape(selection) + "'");
        return Fail(r.db, "", 0, "", "no documents selected");
    }

    const bool tabular = r.format == "--csv" || r.format == "--json";
    // Web archives, mail archives and HTML: OUT is the combined document (Capsule=1) or the
    // table of contents, beside which the documents' own outputs go (Capsule=0 writes these
    // alone).
    const bool documents = r.format == "--mht" || r.format == "--eml" || r.format == "--html";
    // The exports write their outputs whole: a failed one leaves the user's file as it was.
    OutputFile file(r.out, tabular ? FilesFolder(r.out) : "", true);
    // A table named with its folder: the files it extracts go beside it.
    const std::string target = tabular ? WithFolder(r.out) : r.out;
    const char *items = r.itemsGiven ? r.items.c_str() : nullptr;
    if (r.format == "--csv")
        collection.ExportToCSV(target.c_str(), "XHTML", items, nullptr, options.c_str(), 0, nullptr);
    else if (r.format == "--json")
        collection.ExportToJSON(target.c_str(), "XHTML", items, nullptr, options.c_str(), 0, nullptr);
    else if (r.format == "--epub")
        collection.ExportToEPub(target.c_str(), "", options.c_str(), 0, nullptr, nullptr, nullptr);
    else if (r.format == "--mht")
        collection.ExportToWebArchive(target.c_str(), nullptr, "HTML", nullptr, 0, options.c_str(), 0, nullptr, nullptr,
                                      nullptr);
    else if (r.format == "--eml")
        collection.ExportToMailArchive(target.c_str(), nullptr, "HTML", nullptr, 0, options.c_str(), 0, nullptr,
                                       nullptr, nullptr);
    else
        collection.ExportToHTML(target.c_str(), "HTML", options.c_str(), 0, nullptr, nullptr, nullptr);
    if (collection.LastToolkitStatus == kRefusedArgument && collection.LastStatus == ERR_NOT_FOUND)
        return UsageError(c, "the name '" + Escape(r.out) + "' has the extension of another format than " + r.format);
    // A book with no page: unless the documents were to be rendered without their form,
    // the form they name is not in the database (a database of mail without its design).
    if (r.format == "--epub" && collection.LastStatus == ERR_ITEM_NOT_FOUND && !collection.LastToolkitStatus) {
        const bool withoutForm = std::any_of(r.optionWords.begin(), r.optionWords.end(), [](const std::string &w) {
            return zvhelpers::StartsWithNoCase(w, "RenderWithForm=");
        });
        return Fail(r.db, "", 0, "cannot export to " + Escape(r.out),
                    withoutForm ? "no document could be rendered"
                                : "no document could be rendered: the database lacks the documents' form (add "
                                  "RenderWithForm=No to export each document's Body without it)");
    }
    if (collection.LastStatus || collection.LastToolkitStatus) {
        const STATUS status = collection.LastStatus ? collection.LastStatus : collection.LastToolkitStatus;
        return Fail(r.db, "", 0, "cannot export to " + Escape(r.out),
                    ToolkitStatusText(status, collection.LastToolkitStatus));
    }
    if (!documents && !file.Written())
        return Fail(r.db, "", 0, "cannot export to " + Escape(r.out), "nothing was written");
    file.Keep();
    return 0;
}

int ExportItemBook(const Args &args) {
    const Command &c = ToolkitCommand("epub");
    if (WantsHelp(args)) return CommandHelp(c);
    if (args.size() < 4) return UsageError(c, "a database, a note, an item and an output file expected");
    const std::string &out = args[3];
    if (std::string problem = PathProblem(out, true); !problem.empty())
        return Fail(args[0], "", 0, "cannot write " + Escape(out), problem);
    const std::string options = JoinedOptions(args, 4);

    BoundItem bound;
    if (int rc = BindItem(c, args, false, &bound)) return rc;
    TavixRTItem &item = bound.item;
    // A book is saved whole: a failed one leaves the earlier file of its name, or the whole new
    // book that replaced it.
    OutputFile file(out, "", true);
    item.last_error = item.last_status = 0;
    item.ExportToEPub(out.c_str(), "", options.c_str(), 0, nullptr);
    // A book that could not be saved is reported with its cause; one missing all the same
    // is said to be so.
    if (item.last_error || item.last_status || !file.Written())
        return Fail(args[0], args[1], 0, "cannot write the book " + Escape(out),
                    item.last_error ? ToolkitStatusText(item.last_error, item.last_status) : "nothing was written");
    file.Keep();
    return 0;
}

}  // namespace nsftool
