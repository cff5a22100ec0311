// The command line of the programs that write sample databases (demodata, headerdata,
// readerdata): --help (or -h) and --version are answered, and any other argument that begins
// with '-' and is not one of the program's own leading options is refused, all before the
// program writes anything: a database named "--help" helps nobody.
#pragma once

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace zvtools {

constexpr int kGoOn = -1;

// kGoOn when the program is to run; else the exit status to end with: 0 after the usage
// (on stdout) or the version, 2 after a refused argument (said on stderr with the usage).
// `leading` lists the options the program takes as its first argument.
inline int AnswerOrRefuse(int argc, char **argv, const char *program, const char *usage,
                          std::initializer_list<const char *> leading = {}) {
    auto is = [](const char *arg, const char *word) { return std::strcmp(arg, word) == 0; };
    for (int i = 1; i < argc; ++i)
        if (is(argv[i], "--help") || is(argv[i], "-h")) {
            std::fputs(usage, stdout);
            return 0;
        }
    for (int i = 1; i < argc; ++i)
        if (is(argv[i], "--version")) {
            std::printf("%s %s\n", program, ZV_PROGRAM_VERSION);
            return 0;
        }
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-') continue;
        bool known = false;
        for (const char *option : leading) known = known || (i == 1 && is(argv[i], option));
        if (!known) {
            std::fprintf(stderr, "%s: unknown option '%s'\n%s", program, argv[i], usage);
            return 2;
        }
    }
    return kGoOn;
}

}  // namespace zvtools
