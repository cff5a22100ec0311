// A mail with a picture: the HTML part refers to the picture by the same Content-ID under
// which the message carries it, as a mail client reads the message.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "render_kit.h"
#include "toolkit/api/rtitem.h"

namespace {

// Runs a shell command and returns what it writes to standard output; error output is not
// captured. Exit status 127 is how the shell reports a command it cannot find, and becomes the
// text "missing", so the caller can skip the test. If the pipe cannot be opened, the result is
// empty.
std::string RunCommand(const std::string &command) {
    std::string out;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        const int status = pclose(pipe);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return "missing";
    }
    return out;
}

TEST(ImageMime, TheHtmlRefersToThePictureByItsPartsContentId) {
    zvtest::Bytes picture(5000);
    // The shifted term adds one more every 128 bytes, so the pattern does not simply repeat: byte
    // 128 is 129 (1664 + 1, cut to eight bits), not 128.
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<unsigned char>(i * 13 + (i >> 7));
    const zvtest::RenderFixture fixture{
        "picture", [&](zvtest::RecordBuilder &b) {
            b.PabDefinition(1).PabReference(1).Text("Picture").Image(picture, 10, 10, CDIMAGETYPE_JPEG).Paragraph();
        },
        {},
        {}};
    zvtest::RenderKit kit(fixture);
    const std::string path = kit.env().path("picture.eml");
    kit.item()->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);

    const std::string script = kit.env().path("check.py");
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before python3 reads it. Each parser defect prints a line of its own, which makes the exact
    // comparison below fail for a malformed message.
    std::ofstream(script) << "import re, sys, email, email.policy\n"
                             "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
                             "html, ids = '', {}\n"
                             "for p in m.walk():\n"
                             "    for d in p.defects: print('DEFECT', type(d).__name__)\n"
                             "    if p.get_content_type() == 'text/html': html = p.get_content()\n"
                             "    if p.get_content_maintype() == 'image':\n"
                             "        ids[p['Content-ID'].strip('<>')] = p.get_payload(decode=True)\n"
                             "refs = re.findall(r'src=\"cid:([^\"]+)\"', html)\n"
                             "print(len(refs), all(r in ids for r in refs), [len(ids[r]) for r in refs if r in ids])\n";
    const std::string out = RunCommand("python3 " + script + " " + path);
    if (out == "missing") GTEST_SKIP() << "python3 missing";
    // One cid reference, which names an image part that decodes to 5000 bytes. The length is
    // compared, not the content.
    EXPECT_EQ(out, "1 True [5000]\n");
}

}  // namespace
