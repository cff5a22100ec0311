// render: an item of a note as the renderers make it, an HTML page or the note as one
// Internet message, so that a user can see what the add-in makes of a note. The output is
// made under a temporary name and put in place when whole; the pictures and files written
// beside a page go in with it, with its mode, and go again when the render fails.
#include <cerrno>

#include "path_problems.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/output_files/whole_file.h"
#include "toolkit_commands.h"
#include "value_format.h"
#include "zvp/item.h"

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
    const std::string what = "cannot render item " + positional[2] + " to " + Escape(out);

    // A body already MIME is written as it is, as the add-in leaves it, into a message; a
    // page is made of rich text only.
    BoundItem bound;
    if (int rc = BindItem(c, positional, true, &bound)) return rc;
    WORD type = 0;
    const std::string &name = positional[2];
    NSFItemInfo(bound.note.h, name.c_str(), static_cast<WORD>(name.size()), nullptr, &type, nullptr, nullptr);
    if (kind == "--html" && type == TYPE_MIME_PART)
        return Fail(positional[0], positional[1], 0, what,
                    "the item is MIME, not rich text: 'nsftool import-mime " + Escape(positional[0]) + " " +
                        Escape(positional[1]) + "' makes rich text of the note's MIME body");

    // What a render killed meanwhile left beside the page (a commit or its folders cut
    // short) is cleared first.
    zvfiles::RemoveLeftoversBeside(out);
    zvfiles::WholeFile output;
    errno = 0;
    int error = output.Begin(out);
    FILE *stream = error ? nullptr : output.Stream();
    if (!stream) {
        if (!error) error = errno ? errno : EIO;
        return Fail(positional[0], "", 0, "cannot write " + Escape(out), zvfiles::WriteErrorText(error));
    }
    TavixRTItem &item = bound.item;
    item.last_error = item.last_status = 0;
    item.default_chunk->status = 0;
    // Named with its folder: the pictures and files written beside it go beside it.
    const std::string target = WithFolder(out);
    {
        zvfiles::SideFiles::Scope beside(&output.Beside());
        if (kind == "--html")
            item.SaveAsHTMLInternal(target.c_str(), "HTML", options.c_str(), 0, nullptr, nullptr, 1, nullptr, nullptr,
                                    nullptr, nullptr, 0, stream, nullptr, nullptr);
        else
            item.SaveAsMimeInternal(target.c_str(), nullptr, nullptr, "HTML", options.c_str(), 0, options.c_str(), 0,
                                    nullptr, nullptr, 1, 1, nullptr, nullptr, nullptr, nullptr, 0, 0, stream, nullptr,
                                    nullptr);
    }
    const STATUS rendered = item.default_chunk ? item.default_chunk->status : 0;
    if (item.last_error || item.last_status || rendered) {
        // A render stopped by its output (a full disk) says so.
        const int cause = output.TakeError();
        output.Discard();
        if (cause) return Fail(positional[0], "", 0, "cannot write " + Escape(out), zvfiles::WriteErrorText(cause));
        const STATUS status = item.last_error ? item.last_error : rendered ? rendered : item.last_status;
        return Fail(positional[0], positional[1], 0, what, ToolkitStatusText(status, item.last_status));
    }
    if ((error = output.Commit()) != 0)
        return Fail(positional[0], "", 0, "cannot write " + Escape(out), zvfiles::WriteErrorText(error));
    return 0;
}

}  // namespace nsftool
