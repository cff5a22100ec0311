// The parser's process-wide options and totals, its set-up and teardown.
#include <strings.h>

#include "import/html/parse_input.h"
#include "import/html/parser.h"
#include "import/html/parser_memory.h"

lumbrix_options gLumbrixOptions = {
    ENC_UTF8,  // char_encoding
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    68,        // wrap_length: the printer's default line length
    0,         // input_csid
};
DWORD gParseErrorTotal = 0;
DWORD gParseWarningTotal = 0;

void InitLumbrix(int flag) {
    if (flag) {
        PrepareParseTables();
        return;
    }
    lumbrix_options &o = gLumbrixOptions;
    o.xml_tags = o.xml_out = o.upper_case_tags = o.make_clean = o.hide_end_tags = 0;
    o.write_back = o.only_errors = 0;
    o.input_csid = 0;
    gParseErrorTotal = gParseWarningTotal = 0;
}

void DeInitLumbrix(void) {
    // A parse returns every block of its own before it ends; what a parse interrupted in
    // any other way left goes here.
    ParserFreeAll();
}

int CharEncodingFromName(const char *name) {
    if (!name) return -1;
    struct {
        const char *name;
        int encoding;
    } static const kNames[] = {{"raw", ENC_RAW},   {"ascii", ENC_ASCII},     {"latin1", ENC_LATIN1},
                               {"utf8", ENC_UTF8}, {"utf-8", ENC_UTF8},      {"iso2022", ENC_ISO2022},
                               {"mac", ENC_MACROMAN}};
    for (const auto &n : kNames)
        if (strcasecmp(name, n.name) == 0) return n.encoding;
    return -1;
}
