// The outputs a corpus export left, counted as their readers take them: one page or message
// file per document in a folder, the messages of an mbox (Python's mailbox), the rows of a
// CSV table (Python's csv), the objects of a JSON export (Python's json), the chapters of an
// EPUB book (the package document's spine, less the book's own contents pages). Tests of
// exports over many documents check one output per document given, beside the run's status.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/epub_check.h"
#include "support/scratch_env.h"

namespace zvtest {

enum class OutputKind {
    Files,     // files of the folder whose names end in the extension (".htm", ".eml", ...)
    Mbox,      // messages of an mbox file
    CsvRows,   // rows of a CSV file (extra: the separator, "," when empty)
    CsvTitled, // the same less its title row
    Json,      // objects of a JSON export: its outer list, or the first list its object holds
    Epub,      // chapters of a book
};

inline constexpr char kOutputCount[] = R"PY(import sys, os, csv, json, mailbox, zipfile, re
kind, path, extra = sys.argv[1], sys.argv[2], sys.argv[3]
def first_list(value):
    if isinstance(value, list):
        return value
    if isinstance(value, dict):
        for v in value.values():
            found = first_list(v)
            if found is not None:
                return found
    return None
try:
    if kind == 'files':
        print(sum(1 for n in os.listdir(path) if n.endswith(extra) and os.path.isfile(os.path.join(path, n))))
    elif kind == 'mbox':
        print(len(mailbox.mbox(path, create=False)))
    elif kind in ('csv', 'csv-titled'):
        with open(path, newline='', encoding='utf-8', errors='surrogateescape') as f:
            rows = list(csv.reader(f, delimiter=extra or ','))
        print(len(rows) - (1 if kind == 'csv-titled' else 0))
    elif kind == 'json':
        found = first_list(json.loads(open(path, encoding='utf-8').read()))
        print(len(found) if found is not None else 'no list')
    elif kind == 'epub':
        book = zipfile.ZipFile(path)
        if book.testzip() is not None:
            raise ValueError('damaged entry ' + book.testzip())
        opf = book.read('EPUB/content.opf').decode('utf-8')
        items = dict(re.findall(r'<item\b[^>]*\bid="([^"]+)"[^>]*\bhref="([^"]+)"', opf))
        items.update({i: h for h, i in re.findall(r'<item\b[^>]*\bhref="([^"]+)"[^>]*\bid="([^"]+)"', opf)})
        spine = re.findall(r'<itemref\b[^>]*\bidref="([^"]+)"', opf)
        own = re.compile(r'(^|/)(nav|toc|contents|cover|title)[^/]*$', re.I)
        print(sum(1 for i in spine if not own.search(items.get(i, i))))
except Exception as e:
    print('ERROR', type(e).__name__, str(e).replace('\n', ' '))
)PY";

// The count of outputs of the kind at path, as text ("ERROR ..." when its reader refused it).
inline std::string OutputCount(OutputKind kind, const std::string &path, const std::string &extra = "") {
    static const char *const kNames[] = {"files", "mbox", "csv", "csv-titled", "json", "epub"};
    const std::string script = path + ".count.py";
    WriteFile(script, kOutputCount);
    const std::string command = "python3 " + ShellQuote(script) + " " + kNames[static_cast<int>(kind)] + " " +
                                ShellQuote(path) + " " + ShellQuote(extra.empty() ? std::string(",") : extra) +
                                " 2>&1";
    int status = 0;
    std::string out = RunCommand(command, &status);
    std::remove(script.c_str());
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// One output per document given: the count its reader finds at path.
#define EXPECT_ONE_OUTPUT_PER_DOCUMENT(kind, path, documents, ...) \
    EXPECT_EQ(::zvtest::OutputCount(kind, path, ##__VA_ARGS__), std::to_string(documents)) << (path)

}  // namespace zvtest
