// render_corpus: renders the bodies of the HTML check corpus to files, for
// scripts/validate-html to hand to the HTML checker and the browser.
//
//   render_corpus --list               the corpus's file names, one a line
//   render_corpus OUTDIR NAME...       renders each named body as one HTML document in HTML
//                                      and in XHTML, into OUTDIR/html/NAME.html and
//                                      OUTDIR/xhtml/NAME.html
//
// Every render prints one line "FORMAT<TAB>NAME<TAB>STATE<TAB>DETAIL", STATE being
// "rendered" (DETAIL: the page), "partial" (DETAIL: the page, a tab and the number of
// records this build holds no renderer for), "skipped" (this build has no render entry)
// or "failed". Pages are UTF-8, as a mail part with that charset carries them. Exit
// status: 0 when nothing failed, 1 when a render failed, 2 for bad arguments.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "fixtures/render/corpus.h"
#include "zvp/testhooks.h"

namespace {

struct Format {
    const char *dir;         // output folder and the name printed
    const char *name;        // the render's format name
    const char *properties;  // the render's property string
};

constexpr Format kFormats[] = {
    {"html", "HTML", "Translation=Yes Charset=UTF-8"},
    {"xhtml", "XHTML", "Translation=Yes Charset=UTF-8 UseXMLEntities=Yes"},
};

// The stream driver counts the records it passed over for want of a renderer and, at debug
// level 3, logs the count at the end of the render.
constexpr char kDebugIni[] = "ZuvoDebug=3\n";

void Report(const Format &format, const std::string &name, const char *state, const std::string &detail) {
    std::printf("%s\t%s\t%s\t%s\n", format.dir, name.c_str(), state, detail.c_str());
    std::fflush(stdout);
}

// Renders one body in one format; false when the render failed.
bool RenderOne(const zvtest::RenderFixture &fixture, const Format &format, const std::string &outDir) {
    const std::string name = zvtest::CorpusFileName(fixture.name);
    zvtest::RenderResult result;
    unsigned long skipped = 0;
    try {
        zvtest::RenderKit kit(fixture, kDebugIni);
        ZVPTestCaptureLog(&zvtest::CountSkippedRecords, &skipped);
        // The whole document in one text: a MIME body part would move a long body into a
        // part file, which the checks do not read.
        result = kit.Render(format.name, format.properties, {});
        ZVPTestCaptureLog(nullptr, nullptr);
    } catch (const std::exception &e) {
        ZVPTestCaptureLog(nullptr, nullptr);
        Report(format, name, "failed", std::string("the body was not stored: ") + e.what());
        return false;
    }
    if (!result.rendered) {
        Report(format, name, "skipped", "this build has no render entry");
        return true;
    }
    std::string problem;
    if (result.status != 0)
        problem = "render status " + std::to_string(result.status);
    else if (!result.part_file.empty())
        problem = "the text went to the part file " + result.part_file + " instead of the buffer";
    else if (result.text.empty())
        problem = "nothing was rendered";
    const std::string path = outDir + "/" + format.dir + "/" + name + ".html";
    if (problem.empty() && !zvtest::WriteWholeFile(path, result.text)) problem = "cannot write " + path;
    if (!problem.empty()) {
        Report(format, name, "failed", problem);
        return false;
    }
    if (skipped)
        Report(format, name, "partial", path + "\t" + std::to_string(skipped));
    else
        Report(format, name, "rendered", path);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const zvtest::RenderFixture &f : zvtest::RenderCorpus())
            std::printf("%s\n", zvtest::CorpusFileName(f.name).c_str());
        return 0;
    }
    if (argc < 3 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: render_corpus --list | render_corpus OUTDIR NAME...\n");
        return 2;
    }
    const std::string outDir = argv[1];
    for (const Format &format : kFormats) ::mkdir((outDir + "/" + format.dir).c_str(), 0755);
    bool allDone = true;
    for (int i = 2; i < argc; ++i) {
        const zvtest::RenderFixture *fixture = zvtest::FindCorpusBody(argv[i]);
        if (!fixture) {
            std::fprintf(stderr, "render_corpus: no corpus body named %s\n", argv[i]);
            return 2;
        }
        for (const Format &format : kFormats) allDone = RenderOne(*fixture, format, outDir) && allDone;
    }
    return allDone ? 0 : 1;
}
