// Exported mail as every reader takes it: a database of memos that hold what mail holds
// in practice (display names and subjects in many scripts, texts that look like encoded
// words, line ends of every kind in text runs, hostile and very long attachment names,
// pictures and image resources, lines of 12,000 characters, a large attachment) is
// exported by the zuvolinks program as .eml files and as an mbox, whose lines all end in
// LF. Python's email package reads every message with policy.strict and finds no defect in
// any header or part; every display name, subject and file name reads back as written;
// every "cid:" names a part; every attachment decodes to its bytes; no line passes 998
// octets, header lines fold at 78 where they can and encoded words stay within 75
// characters. mutt opens the mbox and finds the same messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "support/output_counts.h"
#include "support/record_builder.h"
#include "support/work_bound.h"
#include "toolkit/encode/images.h"
#include "toolkit/records/record_output.h"
#include "toolkit/session/session.h"
#include "zuvolinks_program.h"
#include "zvp/charset.h"
#include "zvp/object.h"
#include "zvp/time.h"

namespace {

using zvtest::Bytes;
using zvtest::RecordBuilder;

// Text in the platform's character set from UTF-8.
std::string Lmbcs(const std::string &utf8) {
    std::string out(utf8.size() * 3 + 8, '\0');
    const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(), static_cast<WORD>(utf8.size()), out.data(),
                               static_cast<WORD>(out.size()));
    out.resize(n);
    return out;
}

std::string JsonString(const std::string &utf8) {
    std::string out = "\"";
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string JsonList(const std::vector<std::string> &texts) {
    std::string out = "[";
    for (size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + JsonString(texts[i]);
    return out + "]";
}

// Bytes that a lost high bit, a text-mode line end or a cut at NUL would change.
std::string Content(const std::string &seed, size_t size) {
    std::string bytes = seed + std::string("\0\r\n\x80\xff", 5);
    unsigned value = 7;
    while (bytes.size() < size) {
        value = value * 1103515245u + 12345u;
        bytes.push_back(static_cast<char>(value >> 16));
    }
    return bytes;
}

std::string Hex(const std::string &bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// One memo and what a reader must find in its message.
struct Memo {
    std::string subject;                      // UTF-8
    std::string from_name;                    // display name of From (UTF-8)
    std::vector<std::string> to_names, cc_names, bcc_names;
    std::vector<std::string> body_texts;      // texts the HTML part holds
    struct File {
        std::string stored;                   // UTF-8 stored name
        std::string display;                  // UTF-8 display name of its hotspot, or empty
        std::string reader_name;              // the file name a reader gets
        std::string bytes;
        bool hotspot = false;
    };
    std::vector<File> files;
    int images = 0;                           // related image parts
};

class ExportReaders : public zvtest::AppFixture {
protected:
    ExportReaders() {
        session_ = new ZADLsiSession();
        session_->InitializeProduct();
        EXPECT_EQ(NSFDbCreate(env.path("mail/readers.nsf").c_str()), NOERROR);
        EXPECT_EQ(NSFDbOpen("mail/readers.nsf", &mail_), NOERROR);
        StoreResource("logo.gif");
        Names();
        Lookalikes();
        LineEndsInText();
        HostileNames();
        Pictures();
        LongLinesAndLargeParts();
        NSFDbClose(mail_);
        delete session_;
        WriteExpected();
    }

    // Stores a small GIF as the image resource `name` of the mail database.
    void StoreResource(const char *name) {
        RecordBuilder b;
        b.Image(zvtest::TinyGif(), 1, 1);
        record_chain chain{};
        for (const auto &r : b.Records())
            AppendRecordToChain(&chain, r.data.data(), r.signature, static_cast<DWORD>(r.data.size()));
        record_storage *graphic = chain.head;
        while (graphic && graphic->signature != SIG_CD_GRAPHIC) graphic = graphic->next;
        EXPECT_EQ(GenerateImageResourceFromCDRecords(session_, name, graphic, mail_, 0), NOERROR);
        ReleaseRecordChain(&chain);
    }

    // Writes the memo: its items, its body (the texts, then a file hotspot per file that
    // has one, then `more`), its attachments.
    void Write(Memo memo, const std::string &inetFrom, const std::vector<std::string> &to,
               const std::vector<std::string> &cc, const std::vector<std::string> &bcc,
               const std::function<void(RecordBuilder &)> &more = nullptr) {
        NOTEHANDLE n = 0;
        ASSERT_EQ(NSFNoteCreate(mail_, &n), NOERROR);
        SetText(n, "Form", "Memo");
        SetText(n, "Subject", Lmbcs(memo.subject));
        SetText(n, "From", "CN=Export Tester/O=Acme");
        SetText(n, "INetFrom", Lmbcs(inetFrom));
        auto list = [&](const char *item, const std::vector<std::string> &entries) {
            for (const std::string &e : entries) {
                const std::string text = Lmbcs(e);
                EXPECT_EQ(NSFItemAppendTextList(n, item, text.data(), static_cast<WORD>(text.size()), TRUE), 0);
            }
        };
        list("SendTo", to);
        list("CopyTo", cc);
        list("BlindCopyTo", bcc);
        TIMEDATE posted;
        OSCurrentTIMEDATE(&posted);
        EXPECT_EQ(NSFItemSetTime(n, "PostedDate", &posted), NOERROR);
        RecordBuilder body;
        body.PabDefinition(1).PabReference(1);
        for (const std::string &text : memo.body_texts) body.Text(Lmbcs(text)).Paragraph();
        for (const Memo::File &file : memo.files) {
            const std::string path = env.path("file.bin");
            zvtest::WriteFile(path, file.bytes);
            const std::string stored = Lmbcs(file.stored);
            ASSERT_EQ(NSFNoteAttachFile(n, "$FILE", 5, path.c_str(), stored.c_str(), 0), NOERROR) << file.stored;
            if (!file.hotspot) continue;
            std::string data = stored + std::string(1, '\0');
            if (!file.display.empty()) data += Lmbcs(file.display) + std::string(1, '\0');
            body.HotspotBegin(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, data)
                .Text("file")
                .HotspotEnd(SIG_CD_HOTSPOTEND)
                .Paragraph();
        }
        if (more) more(body);
        body.Text("End of memo").Paragraph();
        for (const Bytes &value : body.Items())
            EXPECT_EQ(NSFItemAppend(n, 0, "Body", 4, TYPE_COMPOSITE, value.data() + 2,
                                    static_cast<DWORD>(value.size() - 2)),
                      NOERROR);
        EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
        NSFNoteClose(n);
        memos_.push_back(std::move(memo));
    }

    // Display names in many scripts, quoted and bare, 60 recipients, a long subject.
    void Names() {
        Memo m;
        for (int i = 0; i < 20; ++i) m.subject += "Ελληνικά θέματα ";
        m.subject += "— 日本語の件名 — عربي — 🎉";
        m.from_name = "Zoë Ångström";
        static const char *const kNames[] = {"Müller, Jürgen", "Σοφία Παπαδοπούλου", "山田 太郎", "محمد علي",
                                             "Émile \"Mile\" Zola", "Ola 🎉 Nordmann"};
        std::vector<std::string> to;
        for (int i = 0; i < 60; ++i) {
            const std::string name = std::string(kNames[i % 6]) + " " + std::to_string(i);
            m.to_names.push_back(name);
            std::string quoted;
            for (char c : name) {
                if (c == '"' || c == '\\') quoted += '\\';
                quoted += c;
            }
            to.push_back("\"" + quoted + "\" <person" + std::to_string(i) + "@acme.example>");
        }
        m.cc_names = {"Ωmega Team", "plain name"};
        m.bcc_names = {"Åsa Öberg"};
        m.body_texts = {"Καλημέρα σας", "こんにちは世界", "مرحبا بالعالم"};
        Write(m, "\"Zoë Ångström\" <zoe@acme.example>", to,
              {"Ωmega Team <omega@acme.example>", "\"plain name\" <plain@acme.example>"},
              {"\"Åsa Öberg\" <asa@acme.example>"});
    }

    // Texts that merely look like encoded words stay literal.
    void Lookalikes() {
        Memo m;
        m.subject = "=?utf-8?B?SGk=?= is not encoded";
        m.from_name = "=?utf-8?Q?Sneaky?=";
        m.to_names = {"Plain Reader"};
        m.body_texts = {"Look-alikes"};
        m.files.push_back({"=?utf-8?B?SGk=?=.txt", "", "=?utf-8?B?SGk=?=.txt", Content("lookalike", 300), true});
        Write(m, "\"=?utf-8?Q?Sneaky?=\" <sneaky@acme.example>", {"Plain Reader <reader@acme.example>"}, {}, {});
    }

    // Text runs holding line ends of every kind: a CR alone (a caption with a file name
    // that holds one), a LF alone, CR LF.
    void LineEndsInText() {
        Memo m;
        m.subject = "Line ends in text";
        m.from_name = "Export Tester";
        m.to_names = {"Plain Reader"};
        m.body_texts = {"caption file\rname.txt", "one\ntwo\r\nthree"};
        Write(m, "Export Tester <tester@acme.example>", {"Plain Reader <reader@acme.example>"}, {}, {});
    }

    // Hostile, non-ASCII, very long and shared attachment names.
    void HostileNames() {
        Memo m;
        m.subject = "Attachments with difficult names";
        m.from_name = "Export Tester";
        m.to_names = {"Files Reader"};
        m.body_texts = {"See the files"};
        std::string longName;
        while (longName.size() < 290) longName += "très-long-nom-";
        longName += "fin.pdf";
        const struct {
            const char *stored;
            const char *display;  // of the file hotspot; nullptr: no hotspot
            const char *reader;   // what a reader gets (readers drop blanks around a name)
        } names[] = {
            {"../../escape-up.txt", "", "escape-up.txt"},
            {"/etc/passwd-copy", nullptr, "passwd-copy"},
            {".", "", "attachment"},
            {" leading and trailing blanks .txt ", nullptr, "leading and trailing blanks .txt"},
            {"quote\"mark.txt", "", "quote\"mark.txt"},
            {"back\\slash.txt", nullptr, "slash.txt"},
            {"control\x01" "char.txt", "", "control\x01" "char.txt"},
            {"résumé.pdf", nullptr, "résumé.pdf"},
            {"日本語の資料.docx", "", "日本語の資料.docx"},
            {"same-1.txt", "same.txt", "same.txt"},
            {"same-2.txt", "same.txt", "same.txt"},
            {"shown-as.txt", "C:\\Users\\x\\Ünïcode shown.txt", "Ünïcode shown.txt"},
        };
        int i = 0;
        for (const auto &n : names)
            m.files.push_back({n.stored, n.display ? n.display : "", n.reader,
                               Content("file " + std::to_string(i++), 700), n.display != nullptr});
        m.files.push_back({longName, "", longName, Content("long", 5000), true});
        m.files.push_back({"not-shown.bin", "", "not-shown.bin", Content("other", 64), false});
        Write(m, "Export Tester <tester@acme.example>", {"Files Reader <files@acme.example>"}, {}, {});
    }

    // GIF, PNG and JPEG pictures, a stored bitmap right before a picture of an image
    // resource, and a reference to a resource that does not exist.
    void Pictures() {
        Memo m;
        m.subject = "Pictures";
        m.from_name = "Export Tester";
        m.to_names = {"Picture Reader"};
        m.body_texts = {"Three pictures"};
        m.images = 5;  // GIF, PNG, JPEG, the bitmap, the resource
        Write(m, "Export Tester <tester@acme.example>", {"Picture Reader <pictures@acme.example>"}, {}, {},
              [](RecordBuilder &b) {
                  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
                  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0xFF, 0xD9};
                  b.Image(zvtest::TinyGif(), 1, 1).Image(png, 1, 1, CDIMAGETYPE_PNG).Image(jpeg, 1, 1, CDIMAGETYPE_JPEG);
                  b.Paragraph();
                  CDGRAPHIC g{};
                  g.Version = 2;
                  b.Add(SIG_CD_GRAPHIC, g).Bitmap(2, 2, 8, Bytes{0, 1, 1, 0}, Bytes{0, 0, 0, 255, 255, 255});
                  for (const char *name : {"logo.gif", "gone.gif"}) {
                      CDRESOURCE resource{};
                      resource.Type = CDRESOURCE_TYPE_NAMEDELEMENT;
                      resource.ResourceClass = CDRESOURCE_CLASS_SHAREDIMAGE;
                      resource.Length1 = static_cast<WORD>(std::strlen(name));
                      b.Add(SIG_CD_GRAPHIC, g).Add(SIG_CD_RESOURCE, resource, std::string(8, '\0') + name);
                      b.AltText(std::string("Picture ") + name);
                  }
                  b.Paragraph();
              });
    }

    // A line of 12,000 characters without a blank, a body of half a megabyte and an
    // attachment of two megabytes (a quarter of both in the sanitizer build).
    void LongLinesAndLargeParts() {
        Memo m;
        m.subject = "Long lines";
        m.from_name = "Export Tester";
        m.to_names = {"Line Reader"};
        std::string word;
        for (int i = 0; word.size() < 12000; ++i) word += "word" + std::to_string(i) + "-";
        m.body_texts = {word};
        for (long i = 0; i < zvtest::Work(800); ++i)
            m.body_texts.push_back("Paragraph " + std::to_string(i) + ": " + std::string(600, "abcdefgh"[i % 8]));
        m.files.push_back({"large.bin", "", "large.bin", Content("large", static_cast<size_t>(zvtest::Work(2 << 20))), true});
        Write(m, "Export Tester <tester@acme.example>", {"Line Reader <lines@acme.example>"}, {}, {});
    }

    // What the reader must find, for the Python check.
    void WriteExpected() {
        std::string json = "[";
        for (size_t i = 0; i < memos_.size(); ++i) {
            const Memo &m = memos_[i];
            json += i ? ",\n" : "\n";
            json += "{\"subject\":" + JsonString(m.subject) + ",\"from\":" + JsonString(m.from_name) +
                    ",\"to\":" + JsonList(m.to_names) + ",\"cc\":" + JsonList(m.cc_names) +
                    ",\"bcc\":" + JsonList(m.bcc_names) + ",\"images\":" + std::to_string(m.images);
            std::vector<std::string> texts;
            for (const std::string &t : m.body_texts) texts.push_back(t);
            json += ",\"texts\":" + JsonList(texts) + ",\"files\":[";
            for (size_t f = 0; f < m.files.size(); ++f)
                json += std::string(f ? "," : "") + "[" + JsonString(m.files[f].reader_name) + "," +
                        JsonString(Hex(m.files[f].bytes)) + "]";
            json += "]}";
        }
        zvtest::WriteFile(env.path("expected.json"), json + "\n]\n");
    }

    std::string Python(const char *script, const std::string &args) {
        const std::string path = env.path("check.py");
        zvtest::WriteFile(path, script);
        FILE *pipe = popen(("python3 '" + path + "' " + args + " 2>&1").c_str(), "r");
        if (!pipe) return "no python";
        std::string out;
        char block[4096];
        for (size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;) out.append(block, n);
        pclose(pipe);
        return out;
    }

    ZADLsiSession *session_ = nullptr;
    DBHANDLE mail_ = NULLHANDLE;
    std::vector<Memo> memos_;
};

// The reader's check of a set of messages against expected.json: one line per problem,
// then "checked N".
const char kCheck[] = R"PY(
import email, email.policy, html as html_text, json, re, sys
expected = {m['subject']: m for m in json.load(open(sys.argv[1], encoding='utf-8'))}
problems = []
def problem(name, text):
    problems.append(f'{name}: {text}')

def check_lines(name, raw):
    header = True
    for line in raw.split(b'\n'):
        if b'\r' in line:
            problem(name, f'a CR in a file of LF lines: {line[:60]!r}')
        line = line.rstrip(b'\r')
        if len(line) > 998:
            problem(name, f'line of {len(line)} octets')
        if header and line.startswith(b'--'):
            header = False
        if not line:
            header = False
            continue
        if line.startswith(b'Content-') or line.startswith(b'--'):
            header = True
        if not header:
            continue
        for word in re.findall(rb'=\?[^?\s]+\?[BbQq]\?[^?\s]*\?=', line):
            if len(word) > 75:
                problem(name, f'encoded word of {len(word)} characters')
        if len(line) > 78 and re.search(rb'\S[ \t]', line[:78].lstrip(b' \t')):
            problem(name, f'header line of {len(line)} characters not folded: {line[:60]!r}')

def check(name, raw):
    check_lines(name, raw)
    try:
        strict = email.message_from_bytes(raw, policy=email.policy.strict)
        for part in strict.walk():
            for key in part.keys():
                for value in part.get_all(key):
                    for defect in getattr(value, 'defects', ()):
                        problem(name, f'{key}: {type(defect).__name__}')
    except Exception as e:
        problem(name, f'strict: {type(e).__name__} {e}')
        return
    m = email.message_from_bytes(raw, policy=email.policy.default)
    want = expected.get(str(m['Subject']))
    if want is None:
        problem(name, f'unexpected subject {str(m["Subject"])!r}')
        return
    want['seen'] = want.get('seen', 0) + 1
    if m['From'].addresses[0].display_name != want['from']:
        problem(name, f'From {m["From"].addresses[0].display_name!r}')
    for field in ('to', 'cc', 'bcc'):
        got = [a.display_name for a in m[field].addresses] if m[field] else []
        if got != want[field]:
            problem(name, f'{field} {got!r}')
    ids = {str(p['Content-ID']).strip('<>') for p in m.walk() if p['Content-ID']}
    if len(ids) != sum(1 for p in m.walk() if p['Content-ID']):
        problem(name, 'Content-IDs repeat')
    html = m.get_body(('html',))
    content = html.get_content() if html else ''
    words = ' '.join(html_text.unescape(re.sub(r'<[^>]*>', ' ', content)).split())
    for text in want['texts']:
        if ' '.join(text.split()) not in words:
            problem(name, f'text missing: {text[:40]!r}')
    for ref in re.findall(r'cid:([^"\'\s>)]+)', content):
        if ref not in ids:
            problem(name, f'cid:{ref} names no part')
    images = [p for p in m.walk() if p.get_content_maintype() == 'image']
    if len(images) != want['images']:
        problem(name, f'{len(images)} images')
    files = [[p.get_filename(), (p.get_payload(decode=True) or b'').hex()]
             for p in m.walk() if p.get_content_disposition() == 'attachment']
    if sorted(files) != sorted(want['files']):
        problem(name, f'files {sorted(f[0] for f in files)!r} != {sorted(f[0] for f in want["files"])!r}')
        got = dict((f[0], f[1]) for f in files)
        for f in want['files']:
            if got.get(f[0]) not in (None, f[1]):
                problem(name, f'bytes of {f[0]!r} differ')

count = 0
for path in sys.argv[2:]:
    if path.endswith('.mbox'):
        import mailbox
        box = mailbox.mbox(path, create=False)
        for i, key in enumerate(box.iterkeys()):
            check(f'{path}#{i}', box.get_bytes(key))
            count += 1
    else:
        check(path, open(path, 'rb').read())
        count += 1
for want in expected.values():
    if want.get('seen', 0) != 1:
        problem(want['subject'][:30], f'seen {want.get("seen", 0)} times')
for p in problems[:40]:
    print(p)
print('checked', count)
)PY";

// mutt copies every message of the mbox into a mailbox of its own (on a pseudo-terminal
// of its own, with no input but the keys it is given); the copy's subjects are printed. Its
// folder is the box's own: with no ~/Mail it would first ask whether to create one, and that
// question would take the keys meant for the tagging.
const char kMutt[] = R"PY(
import fcntl, mailbox, os, pty, struct, sys, termios, email.header
box = sys.argv[1]
args = ['mutt', '-n', '-F', '/dev/null', '-R', '-f', box, '-e', 'set confirmappend=no',
        '-e', 'set confirmcreate=no', '-e', 'set sleep_time=0',
        '-e', 'set folder=' + os.path.dirname(os.path.abspath(box)),
        '-e', 'push <tag-pattern>~A<enter><tag-prefix><copy-message>' + box + '.mutt-copy<enter><exit>']
pid, fd = pty.fork()
if pid == 0:
    fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack('HHHH', 24, 80, 0, 0))
    os.environ.update(TERM='vt100', LINES='24', COLUMNS='80')
    os.execvp(args[0], args)
while True:
    try:
        if not os.read(fd, 65536): break
    except OSError:
        break
print('exit', os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
def subjects(path):
    return sorted(str(email.header.make_header(email.header.decode_header(m['Subject']))) for m in mailbox.mbox(path))
print(len(mailbox.mbox(box + '.mutt-copy')), subjects(box + '.mutt-copy') == subjects(box))
)PY";

TEST_F(ExportReaders, EmlAndMboxReadExactlyByEveryReader) {
    if (std::system("command -v python3 >/dev/null") != 0) GTEST_SKIP() << "python3 missing";
    const std::string eml = env.path("eml"), mbox = env.path("mbox");
    ASSERT_EQ(std::system(("mkdir -p '" + eml + "' '" + mbox + "'").c_str()), 0);
    ASSERT_EQ(zvtest::RunZuvolinks(env.ini(), {"-fmt:eml", "-dir:" + eml, "-scope:all", "-export", "mail/readers.nsf"},
                                   env.path("eml.txt"), 300),
              0)
        << zvtest::ReadFile(env.path("eml.txt"));
    ASSERT_EQ(zvtest::RunZuvolinks(env.ini(), {"-fmt:mbox", "-dir:" + mbox, "-scope:all", "-export", "mail/readers.nsf"},
                                   env.path("mbox.txt"), 300),
              0)
        << zvtest::ReadFile(env.path("mbox.txt"));
    EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::Files, eml, memos_.size(), ".eml");
    EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::Mbox, mbox + "/readers.mbox", memos_.size());
    const std::string count = "checked " + std::to_string(memos_.size()) + "\n";
    EXPECT_EQ(Python(kCheck, "'" + env.path("expected.json") + "' '" + eml + "'/*.eml"), count);
    EXPECT_EQ(Python(kCheck, "'" + env.path("expected.json") + "' '" + mbox + "'/*.mbox"), count);

    if (std::system("command -v mutt >/dev/null") != 0) GTEST_SKIP() << "mutt missing";
    EXPECT_EQ(Python(kMutt, "'" + mbox + "'/*.mbox"), "exit 0\n" + std::to_string(memos_.size()) + " True\n");
}

}  // namespace
