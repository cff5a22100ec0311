// nsftool's toolkit commands run as a user runs them, on a small database of a scratch data
// directory; what they leave is read back by the platform and by outside readers (html5lib,
// Python's email, csv and json, epubcheck).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/mime/mime_import.h"
#include "support/epub_check.h"
#include "support/file_size_limit.h"
#include "support/python_script.h"
#include "support/record_builder.h"
#include "support/scratch_env.h"
#include "toolkit/session/session.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"

extern "C" char **environ;

namespace zvtest {

// Runs nsftool with the arguments and NOTES.INI in a child whose writes past `limit` bytes
// of a file end it by SIGXFSZ (killed), or fail as on a full disk; its output discarded
// and its errors written to the file `errors` (discarded when ""); the child's wait status.
inline int NsftoolWithFileSizeLimit(const std::string &ini, const std::vector<std::string> &args, rlim_t limit,
                                    bool killed = true, const std::string &errors = "") {
    // Everything the child needs is made before the fork: it only redirects and executes.
    std::vector<std::string> words{ZV_NSFTOOL_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string setting = "NOTES_INI=" + ini;
    std::vector<char *> envp;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "NOTES_INI=", 10) != 0) envp.push_back(*e);
    envp.push_back(setting.data());
    envp.push_back(nullptr);
    const pid_t child = ForkWithFileSizeLimit(limit, killed);
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(errors.empty() ? null : open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = -1;
    if (child > 0 && waitpid(child, &status, 0) != child) status = -1;
    return status;
}

struct ToolResult {
    int code = -1;
    std::string out, err;
};

// The words a reader shows of an HTML page: the text of the body as html5lib reads it,
// block elements apart, split at white space, one blank between the words.
inline constexpr char kPageWords[] = R"(import sys, html5lib
BLOCKS = {'body', 'br', 'caption', 'dd', 'div', 'dl', 'dt', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'li',
          'ol', 'p', 'pre', 'table', 'tbody', 'td', 'tfoot', 'th', 'thead', 'tr', 'ul'}
def text(node):
    out = [node.text or '']
    for child in node:
        if isinstance(child.tag, str) and child.tag not in ('script', 'style'):
            gap = ' ' if child.tag in BLOCKS else ''
            out += [gap, text(child), gap]
        out.append(child.tail or '')
    return ''.join(out)
body = html5lib.parse(open(sys.argv[1], 'rb').read(), namespaceHTMLElements=False).find('body')
print(' '.join(text(body).split()) if body is not None else '', end='')
)";

class ToolkitCommandTest : public ::testing::Test {
protected:
    ToolResult Nsftool(const std::vector<std::string> &args) {
        std::string command = "NOTES_INI=" + ShellQuote(env.ini()) + " " + ShellQuote(ZV_NSFTOOL_PROGRAM);
        for (const std::string &a : args) command += " " + ShellQuote(a);
        const std::string err = env.path("stderr.txt");
        command += " 2>" + ShellQuote(err);
        int status = 0;
        ToolResult r;
        r.out = RunCommand(command, &status);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.err = ReadFile(err);
        return r;
    }
    // Runs the command, expects it to succeed, and returns its first output line.
    std::string Ok(const std::vector<std::string> &args) {
        const ToolResult r = Nsftool(args);
        EXPECT_EQ(r.code, 0) << args[0] << ": " << r.err;
        return r.out.substr(0, r.out.find('\n'));
    }
    std::string PageWords(const std::string &path) { return RunPythonScript("python3", kPageWords, path); }

    // Appends the builder's records to the "Body" of a note (by its id) and saves it.
    static void AppendBody(const std::string &db, const std::string &id, const RecordBuilder &b) {
        DBHANDLE handle = 0;
        NOTEHANDLE note = 0;
        ASSERT_EQ(NSFDbOpen(db.c_str(), &handle), NOERROR);
        ASSERT_EQ(NSFNoteOpen(handle, static_cast<NOTEID>(std::stoul(id)), 0, &note), NOERROR);
        for (const Bytes &value : b.Items())
            EXPECT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, value.data() + 2,
                                    static_cast<DWORD>(value.size() - 2)),
                      NOERROR);
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteClose(note);
        NSFDbClose(handle);
    }
    // The message file read into a new note of the database, as mail that arrived as MIME;
    // its note id ("" when the import failed).
    static std::string ImportedMail(const std::string &db, const std::string &message) {
        ZADLsiSession session;
        session.InitializeProduct();
        DBHANDLE handle = 0;
        NOTEHANDLE note = 0;
        NOTEID id = 0;
        if (NSFDbOpen(db.c_str(), &handle) == NOERROR && NSFNoteCreate(handle, &note) == NOERROR &&
            ImportMIMEFile(&session, handle, note, message.c_str(), nullptr) == NOERROR && NSFNoteUpdate(note, 0) == NOERROR)
            NSFNoteGetInfo(note, _NOTE_ID, &id);
        if (note) NSFNoteClose(note);
        if (handle) NSFDbClose(handle);
        return id ? std::to_string(id) : std::string();
    }

    static bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

    ScratchEnv env;
};

}  // namespace zvtest
