// Running a Python script over a file, for tests that let Python's own readers judge what
// the system wrote.
#pragma once

#include <cstdio>
#include <string>

#include "support/scratch_env.h"

// Runs the Python script (written next to the file) with the file's path as its argument
// and returns what it prints, errors included.
inline std::string RunPythonScript(const std::string &python, const char *script, const std::string &path) {
    const std::string scriptPath = path + ".py";
    zvtest::WriteFile(scriptPath, script);
    const std::string command = python + " '" + scriptPath + "' '" + path + "' 2>&1";
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, pipe)) > 0) out.append(block, n);
    pclose(pipe);
    return out;
}

// Prints each defect Python's email finds in the message (policy default), then the text/plain
// part as "<charset>|<transfer encoding>|<text>".
inline constexpr char kPlainPartJudge[] =
    "import sys, email, email.policy\n"
    "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
    "for p in m.walk():\n"
    "    for d in p.defects: print('DEFECT', type(d).__name__)\n"
    "p = m.get_body(('plain',))\n"
    "sys.stdout.buffer.write(('%s|%s|%s' % (p.get_content_charset(),\n"
    "    p.get('Content-Transfer-Encoding', '7bit'), p.get_content().strip())).encode('utf-8'))\n";
