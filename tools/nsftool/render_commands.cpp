// render: an item of a note as the renderers make it, an HTML page or the note as one
// Internet message, so that a user can see what the add-in makes of a note.
#include "path_problems.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit_commands.h"
#include "value_format.h"

namespace nsftool {

int Render(const Args &args) {
    const Command &c = ToolkitCommand("render");
    if (WantsHelp(args)) return CommandHelp(c);
    Args positional, optionWords;
    std::string kind, out;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--html" || a == "--mime") {
            if (!kind.empty()) return UsageError(c, "one of --html and --mime expected");
            if (i + 1 >= args.size()) return UsageError(c, a + " needs an output file");
            kind = a;
            out = args[++i];
        } else if (a.rfind("--", 0) == 0) {
            return UsageError(c, "unknown option '" + a + "'");
        } else if (positional.size() < 3) {
            positional.push_back(a);
        } else {
            optionWords.push_back(a);
        }
    }
    if (positional.size() != 3) return UsageError(c, "a database, a note and an item expected");
    if (kind.empty()) return UsageError(c, "--html OUT or --mime OUT expected");
    if (std::string problem = PathProblem(out, true); !problem.empty())
        return Fail(positional[0], "", 0, "cannot write " + Escape(out), problem);
    const std::string options = JoinedOptions(optionWords, 0);

    // A body already MIME is written as it is, as the add-in leaves it.
    BoundItem bound;
    if (int rc = BindItem(c, positional, true, &bound)) return rc;
    TavixRTItem &item = bound.item;
    OutputFile file(out);
    item.last_error = item.last_status = 0;
    item.default_chunk->status = 0;
    // Named with its folder: the pictures and files written beside it go beside it.
    const std::string target = WithFolder(out);
    if (kind == "--html")
        item.ExportToHTML(target.c_str(), "HTML", options.c_str(), 0, nullptr);
    else
        item.ExportToMIME(target.c_str(), nullptr, nullptr, "HTML", options.c_str(), 0, options.c_str(), 0, nullptr);
    const STATUS rendered = item.default_chunk ? item.default_chunk->status : 0;
    if (item.last_error || item.last_status || rendered || !file.Written()) {
        const STATUS status = item.last_error ? item.last_error : rendered ? rendered : item.last_status;
        return Fail(positional[0], positional[1], 0, "cannot render item " + positional[2] + " to " + Escape(out),
                    status ? ToolkitStatusText(status, item.last_status) : "nothing was written");
    }
    file.Keep();
    return 0;
}

}  // namespace nsftool
