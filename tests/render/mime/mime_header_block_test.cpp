// The header block of exported mail: the mailbox line and the header lines from the
// note's items, their fallbacks, the safety of values taken from the mail, and the
// journal header lines collected for journaling.
#include <string>
#include <vector>

#include "conversion_fixture.h"
#include "render/mime/header_encoding.h"
#include "render/mime/header_values.h"
#include "render/mime/mime_codecs.h"
#include "render/mime/native_mime_items.h"
#include "support/directory_fixture.h"
#include "support/lmbcs_text.h"
#include "toolkit/session/segment_cache.h"
#include "zvp/environment.h"
#include "zvp/testhooks.h"
#include "zvp/time.h"

namespace {

using zvtest::FromLmbcs;
using zvtest::Lmbcs;
using zvtest::Utf8Of;
class HeaderBlockTest : public ItemExportTest {
protected:
    void SetUp() override {
        ItemExportTest::SetUp();
        std::strcpy(session->priv->internet_domain, "acme.example");
        BindText();
    }
    // The exported file's header block: everything before the first Content-type line.
    std::string Export(const char *properties = "") {
        const std::string path = env.path("out.eml");
        item->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", properties, 0, properties, 0, nullptr);
        const std::string text = zvtest::ReadFile(path);
        return text.substr(0, text.find("Content-type: "));
    }
    // The header lines (continuations kept with their line) of a block.
    static std::vector<std::string> Lines(const std::string &block) {
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = block.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = block.substr(start, end - start);
            if (!lines.empty() && !line.empty() && line[0] == ' ') lines.back() += "\n" + line;
            else lines.push_back(line);
        }
        return lines;
    }
    static bool Has(const std::string &block, const std::string &line) {
        return ("\n" + block).find("\n" + line + "\n") != std::string::npos;
    }
    void FullMemo() {
        SetText("From", "CN=Alice Smith/O=Acme");
        SetText("INetFrom", "Alice Smith <alice@acme.example>");
        SetList("SendTo", {"bob@acme.example", "carol@acme.example"});
        SetList("CopyTo", {"dave@acme.example", "erin@acme.example"});
        SetList("BlindCopyTo", {"frank@acme.example"});
        SetText("Subject", "Caf\x82 meeting");  // "Café meeting"
        for (const char *r : {"from a.acme.example by b.acme.example; Mon, 14 Dec 2026 10:00:00 +0000",
                              "from c.acme.example by a.acme.example", "from d.acme.example by c.acme.example"})
            Append("Received", TYPE_TEXT, r);
        SetText("Received_SPF", "pass (acme.example: domain of alice@acme.example)");
        SetText("Importance", "1");
        Append("$MIMETrack", TYPE_TEXT, "Itemized by one at 10:00");
        Append("$MIMETrack", TYPE_TEXT, "Routed by two at 10:01");
        SetText("X_Custom", "custom value");
        SetText("$MessageID", "<OF1.2-ON3@acme.example>");
        TIMEDATE posted{};
        OSCurrentTIMEDATE(&posted);
        ASSERT_EQ(NSFItemSetTime(note, "PostedDate", &posted), NOERROR);
        ASSERT_EQ(NSFItemSetTime(note, "DeliveredDate", &posted), NOERROR);
    }
};

TEST_F(HeaderBlockTest, FullMemoInPythonsReading) {
    FullMemo();
    const std::string block = Export();
    const std::vector<std::string> lines = Lines(block);
    ASSERT_GE(lines.size(), 10u) << block;
    // The mbox sender is the abbreviated From name, made one word, at the internet domain.
    EXPECT_EQ(lines[0].rfind("From Alice_Smith/Acme@acme.example ", 0), 0u) << block;
    const std::vector<std::string> expected = {
        "From: Alice Smith <alice@acme.example>",
        "Sender: Alice Smith <alice@acme.example>",
        "To: bob@acme.example,carol@acme.example",
        "Cc: dave@acme.example,erin@acme.example",
        "Bcc: frank@acme.example",
        "MIME-Version: 1.0",
        "Subject: =?UTF-8?B?Q2Fmw6kgbWVldGluZw==?=",
        "Message-ID: <OF1.2-ON3@acme.example>",
        "X-MSMail-Priority: High",
        "X-Priority: 1",
        "Importance: High",
        "X-MIMETrack: Itemized by one at 10:00",
        "X-MIMETrack: Routed by two at 10:01",
    };
    for (const std::string &line : expected) EXPECT_TRUE(Has(block, line)) << line << "\n" << block;
    // One Received line with two continuations; its long first text folds at 78.
    EXPECT_NE(block.find("Received: from a.acme.example by b.acme.example; Mon, 14 Dec 2026 10:00:00\n +0000\n"
                         "        from c.acme.example by a.acme.example\n"
                         "        from d.acme.example by c.acme.example\n"),
              std::string::npos)
        << block;
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    const std::string report = PythonEmailReport(env.path("out.eml"));
    EXPECT_EQ(report.find("DEFECT"), std::string::npos) << report;
    EXPECT_NE(report.find("HEADER Subject: Caf\xC3\xA9 meeting\n"), std::string::npos) << report;
    EXPECT_NE(report.find("HEADER Received-SPF: pass"), std::string::npos) << report;
}

// Without From and recipients: the generated From and To (named by the form), an mbox
// address at the placeholder domain, and Bcc from the Received "for " clause.
TEST_F(HeaderBlockTest, GeneratedLinesForANoteWithoutAddresses) {
    struct Case {
        const char *form;
        const char *name;
    };
    for (const Case &c : {Case{"Appointment", "Calendar"}, Case{"Task", "To Do"}, Case{"JournalEntry", "Journal"},
                          Case{"Memo", "undisclosed-recipients"}}) {
        SCOPED_TRACE(c.form);
        SetText("Form", c.form);
        SetText("Received", "from a by b; for <zed@acme.example>; Mon, 14 Dec 2026 10:00:00 +0000");
        const std::string block = Export();
        EXPECT_NE(block.find("\nFrom: <Generated by "), std::string::npos) << block;
        EXPECT_NE(block.find(std::string("\nTo: \"") + c.name + "\" <Generated by "), std::string::npos) << block;
        EXPECT_TRUE(Has(block, "Bcc: zed@acme.example")) << block;
        EXPECT_EQ(block.find("\nSender:"), std::string::npos);
        EXPECT_TRUE(Has(block, "X-Priority: 3"));
    }
}

// The Bcc fallback reads the address after "for ": in brackets, bare up to ";", and
// nothing when "for" ends a word.
TEST_F(HeaderBlockTest, BccFromTheReceivedForClause) {
    struct Case {
        const char *received;
        const char *bcc;  // nullptr: no Bcc line
    };
    for (const Case &c : {Case{"by b; for <x@y.example>; date", "Bcc: x@y.example"},
                          Case{"by b for  y@z.example; date", "Bcc: y@z.example"},
                          Case{"by b;wherefor <x@y.example>", nullptr}}) {
        SCOPED_TRACE(c.received);
        SetText("Received", c.received);
        const std::string block = Export();
        if (c.bcc) EXPECT_TRUE(Has(block, c.bcc)) << block;
        else EXPECT_EQ(block.find("\nBcc:"), std::string::npos) << block;
    }
}

// Values from the mail never start header lines of their own, and long lines are folded.
TEST_F(HeaderBlockTest, ValuesCannotInjectLinesAndLongLinesFold) {
    SetText("INetFrom", "a@acme.example\r\nBcc: victim@evil.example");
    SetText("Subject", "hello\nX-Injected: yes");
    // LMBCS bytes of U+0A0A are 14 0A 0A: the value goes out translated, never as those bytes.
    SetText("$MessageID", Lmbcs("<id@acme.example> \u0A0AX-Raw: yes"));
    std::string longReceived = "from host";
    for (int i = 0; i < 30; ++i) longReceived += " by relay" + std::to_string(i) + ".acme.example";
    SetText("Received", longReceived);
    const std::string block = Export("ExpTo='a@acme.example'");
    EXPECT_EQ(block.find("\nBcc: victim"), std::string::npos) << block;
    EXPECT_EQ(block.find("\nX-Injected"), std::string::npos) << block;
    EXPECT_TRUE(Has(block, "Message-ID: <id@acme.example> \u0A0AX-Raw: yes")) << block;
    for (const std::string &line : Lines(block)) {
        size_t start = 0;
        for (size_t end; (end = line.find('\n', start)) != std::string::npos || start < line.size();
             start = end + 1) {
            if (end == std::string::npos) end = line.size();
            EXPECT_LE(end - start, 78u) << line;
        }
    }
    EXPECT_TRUE(Has(block, "To: a@acme.example"));
}

// Address lists joined without blanks still fold at 78, after the commas that part
// entries (never inside a quoted name or an address), and read back as the same list.
TEST_F(HeaderBlockTest, AddressListsWithoutBlanksFoldAfterTheirCommas) {
    std::vector<std::string> to;
    for (int i = 0; i < 12; ++i) to.push_back("recipient.number" + std::to_string(i) + "@division.acme.example");
    SetList("SendTo", to);
    const std::string cc = "\"Smith, Alice,Jr\" <alice@acme.example>,\"Jones,Bob\" <bob@acme.example>,"
                       "carol.with.a.rather.long.local.part@subdomain.acme.example";
    const std::string block = Export((std::string("ExpCopyTo='") + cc + "'").c_str());
    bool folded = false;
    for (const std::string &line : Lines(block)) {
        if (line.rfind("To: ", 0) != 0 && line.rfind("Cc: ", 0) != 0) continue;
        for (size_t start = 0, end; start < line.size(); start = end + 1) {
            end = std::min(line.find('\n', start), line.size());
            EXPECT_LE(end - start, 78u) << line;
            if (end < line.size()) {
                folded = true;
                EXPECT_EQ(line[end - 1], ',') << line;  // each fold follows a separating comma
            }
        }
    }
    EXPECT_TRUE(folded) << block;
    EXPECT_NE(block.find("\"Smith, Alice,Jr\" <alice@acme.example>,"), std::string::npos) << block;
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    static const char kScript[] =
        "import sys, email, email.policy\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
        "for d in m.defects: print('DEFECT', type(d).__name__)\n"
        "for h in ('To', 'Cc'):\n"
        "    print(h, len(m[h].addresses), m[h].addresses[0].display_name or '-', m[h].addresses[-1].addr_spec)\n";
    EXPECT_EQ(RunPythonScript("python3", kScript, env.path("out.eml")),
              "To 12 - recipient.number11@division.acme.example\n"
              "Cc 3 Smith, Alice,Jr carol.with.a.rather.long.local.part@subdomain.acme.example\n");
}

// Display names and subjects outside ASCII, and texts that only look like encoded words,
// go out as encoded words that Python's strict reading takes without a defect: each word at
// most 75 characters and whole characters by itself, every line within 78, and every name
// and the subject read back as written. Addresses stay as they are.
TEST_F(HeaderBlockTest, NamesAndSubjectsOutsideAsciiReadBackExactly) {
    SetText("INetFrom", "\"Zo\x89 \x8Fngstr\x94m\" <zoe@acme.example>");  // LMBCS: Zoë Ångström
    SetList("SendTo", {"\"M\x81ller, J\x81rgen\" <jm@acme.example>", "plain@acme.example", "G\x82rard <g@acme.example>"});
    SetList("BlindCopyTo", {"\"=?utf-8?Q?x?=\" <b@acme.example>"});
    std::string subject;
    for (int i = 0; i < 120; ++i) subject += "\x82";  // é
    SetText("Subject", subject + " =?utf-8?B?SGk=?=");
    Export();
    for (const std::string &line : Lines(zvtest::ReadFile(env.path("out.eml")).substr(0, 4000))) {
        for (size_t start = 0, end; start < line.size(); start = end + 1) {
            end = std::min(line.find('\n', start), line.size());
            if (line.compare(start, 5, "From ") != 0) {
                EXPECT_LE(end - start, 78u) << line;
            }
        }
    }
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    static const char kScript[] =
        "import sys, re, base64, email, email.policy\n"
        "raw = open(sys.argv[1], 'rb').read()\n"
        "m = email.message_from_bytes(raw, policy=email.policy.strict)\n"
        "for k in ('From', 'Sender', 'To', 'Bcc', 'Subject'):\n"
        "    for d in m[k].defects: print('DEFECT', k, type(d).__name__)\n"
        "for w in re.findall(rb'=\\?UTF-8\\?B\\?([^?]*)\\?=', raw.split(b'\\n\\n')[0]):\n"
        "    base64.b64decode(w).decode('utf-8')\n"
        "    if len(w) + 12 > 75: print('LONG WORD')\n"
        "print(m['From'].addresses[0].display_name, m['From'].addresses[0].addr_spec)\n"
        "print('|'.join(a.display_name + ' ' + a.addr_spec for a in m['To'].addresses))\n"
        "print(m['Bcc'].addresses[0].display_name)\n"
        "print(len(str(m['Subject'])), str(m['Subject']).endswith('\\u00e9 =?utf-8?B?SGk=?='))\n";
    EXPECT_EQ(RunPythonScript("python3", kScript, env.path("out.eml")),
              "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m zoe@acme.example\n"
              "M\xC3\xBCller, J\xC3\xBCrgen jm@acme.example| plain@acme.example|G\xC3\xA9rard g@acme.example\n"
              "=?utf-8?Q?x?=\n"
              "137 True\n");
}

// Characters whose LMBCS bytes hold 0x0A or 0x0D (Malayalam and Gujarati in the Unicode
// group, an astral character whose low surrogate ends in 0D) read back as stored: the
// Subject and the From name in Python's strict reading, the Received line and a note item
// of the dump in UTF-8; the mailbox line names the sender's address.
TEST_F(HeaderBlockTest, CharactersWithLineBreakBytesReadBackAsStored) {
    const std::string malayalam = "\u0D2E\u0D32\u0D2F\u0D3E\u0D33\u0D02", gujarati = "\u0A97\u0AC1\u0A9C\u0AB0",
                      astral = "\U0001F40D";
    const std::string subject = "Malayalam " + malayalam + " Gujarati " + gujarati + " " + astral;
    SetText("Subject", Lmbcs(subject));
    SetText("From", Lmbcs(malayalam + " " + astral + " <m@example.com>"));
    SetText("Received", Lmbcs("from mx.example (" + gujarati + ") by mx2.example"));
    SetText("X_Script", Lmbcs(malayalam + astral));
    const std::string block = Export("AllFields='Yes'");
    EXPECT_EQ(block.rfind("From m@example.com ", 0), 0u) << block;
    EXPECT_TRUE(Has(block, "Received: from mx.example (" + gujarati + ") by mx2.example")) << block;
    EXPECT_TRUE(Has(block, "X-Script: " + malayalam + astral)) << block;
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    static const char kScript[] =
        "import sys, email, email.policy\n"
        "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.strict)\n"
        "print(m['Subject'])\n"
        "print(m['From'].addresses[0].display_name + '|' + m['From'].addresses[0].addr_spec)\n";
    EXPECT_EQ(RunPythonScript("python3", kScript, env.path("out.eml")),
              subject + "\n" + malayalam + " " + astral + "|m@example.com\n");
}

// A word no blank lets fold within a line of 998 octets (a subject of one word of 2,000
// or 4,096 characters, the same in ExpSubject=, a priority, a precedence, a trace line, a
// display name) goes out as encoded words, one a line: no header line passes 78 octets in
// the file or in the caller buffer, Python reads every field without a defect, and each
// decodes to the item as read (at most 4,095 bytes of it).
TEST_F(HeaderBlockTest, WordsTooLongForAnyLineGoOutAsEncodedWords) {
    const std::string w2000(2000, 'w'), w4096(4096, 'v'), name(1500, 'n');
    const struct {
        const char *name;
        std::vector<std::pair<const char *, std::string>> items;
        std::string properties;
        const char *field;
        std::string read;  // the field as Python reads it
    } cases[] = {
        {"subject of 2000", {{"Subject", w2000}}, "", "Subject", w2000},
        {"subject of 4096", {{"Subject", w4096}}, "", "Subject", w4096.substr(0, 4095)},
        {"subject between words", {{"Subject", "Re: " + w2000 + " (2)"}}, "", "Subject", "Re: " + w2000 + " (2)"},
        {"ExpSubject=", {}, "ExpSubject='" + w2000 + "'", "Subject", w2000},
        {"X-Priority", {{"X_Priority", w2000}}, "", "X-Priority", w2000},
        {"X-MSMail-Priority", {{"X_MSMail_Priority", w2000}}, "", "X-MSMail-Priority", w2000},
        {"Precedence", {{"Precedence", w2000}}, "", "Precedence", w2000},
        {"X-MIMETrack", {{"$MIMETrack", "Routed by " + w2000}}, "", "X-MIMETrack", "Routed by " + w2000},
        {"display name", {{"INetFrom", name + " <n@acme.example>"}}, "", "From", name + " <n@acme.example>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *item : {"Subject", "X_Priority", "X_MSMail_Priority", "Precedence", "$MIMETrack"})
            NSFItemDelete(note, item, static_cast<WORD>(std::strlen(item)));
        // A sender and a recipient Python reads as addresses, unless the case gives its own.
        SetText("INetFrom", "s@acme.example");
        SetText("SendTo", "r@acme.example");
        for (const auto &[item, value] : c.items) SetText(item, value);
        const std::string block = Export(c.properties.c_str());
        const std::string cached = BufferExport();
        for (const std::string &text : {block, cached.substr(0, cached.find("\r\nContent-"))}) {
            size_t longest = 0;
            for (size_t start = text.find('\n') + 1, end; start < text.size(); start = end + 1) {
                end = std::min(text.find('\n', start), text.size());
                longest = std::max(longest, end - start - (end > start && text[end - 1] == '\r'));
            }
            EXPECT_LE(longest, 78u) << text.substr(0, 600);
        }
        if (!HavePython()) continue;
        // The field unfolded and decoded as RFC 2047 reads encoded words (Python's address
        // parser would keep the blanks between the words of a display name).
        const std::string script =
            "import sys, email, email.header, email.policy\n"
            "raw = open(sys.argv[1], 'rb').read()\n"
            "m = email.message_from_bytes(raw, policy=email.policy.default)\n"
            "for k in m.keys():\n"
            "    for d in m[k].defects: print('DEFECT', k, type(d).__name__)\n"
            "value = email.message_from_bytes(raw)['" + std::string(c.field) + "'].replace('\\n', '')\n"
            "print(str(email.header.make_header(email.header.decode_header(value))))\n";
        EXPECT_EQ(RunPythonScript("python3", script.c_str(), env.path("out.eml")), c.read + "\n");
    }
}

// 200 recipients with display names in To and 200 in Cc: the file takes every one, the
// names encoded and the lines folded, as Python's strict reading shows; the caller
// buffer's look-up stops at 4,095 bytes, and the cut is logged.
TEST_F(HeaderBlockTest, LongRecipientListsReachTheFileWhole) {
    std::vector<std::string> to, cc;
    std::string expected[2];
    for (int i = 0; i < 200; ++i) {
        const std::string n = std::to_string(i);
        to.push_back(Lmbcs("Empf\u00E4nger Nummer " + n + " <to" + n + "@example.com>"));
        cc.push_back(Lmbcs("\"Copy, " + n + "\" <cc" + n + "@example.com>"));
        expected[0] += (i ? "|" : "") + std::string("Empf\u00E4nger Nummer ") + n + " to" + n + "@example.com";
        expected[1] += (i ? "|" : "") + std::string("Copy, ") + n + " cc" + n + "@example.com";
    }
    SetList("SendTo", to);
    SetList("CopyTo", cc);
    {
        LogCapture log;
        const std::string cached = BufferExport();
        const size_t toLine = cached.find("\r\nTo: ");
        ASSERT_NE(toLine, std::string::npos) << cached.substr(0, 2000);
        const std::string line = cached.substr(toLine, cached.find("\r\nCc: ") - toLine);
        EXPECT_NE(line.find("<to0@example.com>"), std::string::npos);
        EXPECT_EQ(line.find("<to199@example.com>"), std::string::npos);
        int cuts = 0;
        for (const std::string &l : log.lines) cuts += l.find("line cut to") != std::string::npos;
        EXPECT_EQ(cuts, 2);
    }
    Export();
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    static const char kScript[] =
        "import sys, email, email.policy\n"
        "raw = open(sys.argv[1], 'rb').read()\n"
        "m = email.message_from_bytes(raw, policy=email.policy.strict)\n"
        "for h in ('To', 'Cc'):\n"
        "    print('|'.join(a.display_name + ' ' + a.addr_spec for a in m[h].addresses))\n"
        "print(max(len(l) for l in raw.split(b'\\n\\n')[0].split(b'\\n')) < 998)\n";
    EXPECT_EQ(RunPythonScript("python3", kScript, env.path("out.eml")),
              expected[0] + "\n" + expected[1] + "\nTrue\n");
}

// A long To line costs the same per address at any length: the bytes the fold and the
// line-end checks look at, the items read and the directory look-ups, per address of a
// list of 1,200 at most 1.2 x those of a list of 120 (bare addresses, and display names
// that become encoded words).
TEST_F(HeaderBlockTest, LongToLinesCostTheSamePerAddress) {
    const struct {
        const char *kind;
        std::string (*entry)(int);
    } cases[] = {
        {"bare", [](int i) { return "u" + std::to_string(i) + "@acme.example"; }},
        {"named", [](int i) { return Lmbcs("\u00C4 " + std::to_string(i) + " <t" + std::to_string(i) + "@x.example>"); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        const int counts[] = {120, 1200};
        double perAddress[2][4] = {};
        for (int s = 0; s < 2; ++s) {
            std::vector<std::string> to;
            for (int i = 0; i < counts[s]; ++i) to.push_back(c.entry(i));
            SetList("SendTo", to);
            const size_t fold = HeaderFoldBytesExamined(), lineEnds = LineEndBytesExamined();
            const DWORD items = ZVPTestItemsVisited(), lookups = ZVPTestNameLookupCount();
            const std::string block = Export();
            ASSERT_NE(block.find(std::to_string(counts[s] - 1) + "@"), std::string::npos) << block.substr(0, 400);
            const double work[] = {static_cast<double>(HeaderFoldBytesExamined() - fold),
                                   static_cast<double>(LineEndBytesExamined() - lineEnds),
                                   static_cast<double>(ZVPTestItemsVisited() - items),
                                   static_cast<double>(ZVPTestNameLookupCount() - lookups)};
            for (int k = 0; k < 4; ++k) perAddress[s][k] = work[k] / counts[s];
        }
        const char *names[] = {"fold bytes", "line-end bytes", "items visited", "look-ups"};
        for (int k = 0; k < 4; ++k) EXPECT_LE(perAddress[1][k], 1.2 * perAddress[0][k]) << names[k];
    }
}

// Properties replace or suppress their lines.
TEST_F(HeaderBlockTest, PropertiesReplaceOrSuppressLines) {
    FullMemo();
    const std::string block = Export("ExpFrom='' ExpSubject='Plain' ExpMimeOLE='X-MimeOLE: mine' ExpReceived=''");
    EXPECT_EQ(block.find("\nFrom: "), std::string::npos) << block;
    EXPECT_EQ(block.find("\nReceived: "), std::string::npos) << block;
    EXPECT_TRUE(Has(block, "Subject: Plain")) << block;
    EXPECT_TRUE(Has(block, "X-MimeOLE: mine")) << block;
    EXPECT_TRUE(Has(block, "To: bob@acme.example,carol@acme.example")) << block;
}

// A caller buffer takes the same lines with CR LF.
TEST_F(HeaderBlockTest, CallerBufferLinesEndInCrLf) {
    FullMemo();
    const std::string cached = BufferExport();
    EXPECT_NE(cached.find("\r\nSubject: =?UTF-8?B?Q2Fmw6kgbWVldGluZw==?=\r\n"), std::string::npos) << cached;
    EXPECT_NE(cached.find("\r\nTo: bob@acme.example,carol@acme.example\r\n"), std::string::npos) << cached;
}

// The journal header: Sender, Subject, Message-ID and one line per recipient, named
// "Recipient" in mode 1 and To/Cc in mode 2.
TEST_F(HeaderBlockTest, JournalHeaderCache) {
    SetText("From", "alice@acme.example");
    SetList("SendTo", {"bob@acme.example"});
    SetList("CopyTo", {"carol@acme.example", "dave@acme.example"});
    SetText("Subject", "Quarterly");
    SetText("$MessageID", "<OF1.2-ON3@acme.example>");
    struct Case {
        const char *properties;
        std::vector<std::string> recipients;
    };
    for (const Case &c : {Case{"CacheJournalHeader=1",
                               {"Recipient: bob@acme.example", "Recipient: carol@acme.example",
                                "Recipient: dave@acme.example"}},
                          Case{"CacheJournalHeader=2",
                               {"To: bob@acme.example", "Cc: carol@acme.example", "Cc: dave@acme.example"}}}) {
        SCOPED_TRACE(c.properties);
        session->CleanUpCachedStuff("JournalHeader");
        session->CreateCachedStuff(4096, "JournalHeader");
        const std::string block = Export(c.properties);
        std::string cached(session->LengthOfCachedStuff("JournalHeader"), '\0');
        session->CopyFromCachedStuff(static_cast<DWORD>(cached.size()), "JournalHeader", cached.data());
        std::string expected = "Sender: alice@acme.example\nSubject: Quarterly\nMessage-ID: <OF1.2-ON3@acme.example>\n";
        for (const std::string &r : c.recipients) expected += r + "\n";
        EXPECT_EQ(cached, expected);
        EXPECT_EQ(block.rfind("From alice@acme.example ", 0), 0u) << block;
    }
}

// A mailbox of 100 exported mails, one after another in a caller's FILE: Python's mailbox
// finds each mail at its "From " line, with its own subject.
// The server's host name (for senders without a domain) is looked up in the directory
// once and kept for the run, found or not, though the domain is reset before every mail;
// a new cycle looks again.
TEST_F(HeaderBlockTest, TheServersHostNameIsLookedUpOncePerRun) {
    env.writeIni("ServerName=CN=Mail1/O=Acme\n");
    zvtest::DirectoryFixture directory;
    directory.AddServer("CN=Other/O=Acme", "other.acme.example");
    SetText("From", "CN=Alice Smith/O=Acme");
    // The mbox line of a mail converted as the per-mail driver does it.
    const auto mboxLine = [&] {
        session->SetZVNameSpace(nullptr);
        const std::string block = Export();
        return block.substr(0, block.find('\n'));
    };
    ForgetServerHostName();  // a run of its own
    const DWORD before = ZVPTestNameLookupCount();
    for (int mail = 0; mail < 5; ++mail) EXPECT_EQ(mboxLine().rfind("From Alice_Smith/Acme@xxx ", 0), 0u) << mail;
    EXPECT_EQ(ZVPTestNameLookupCount(), before + 1);

    directory.AddServer("CN=Mail1/O=Acme", "mail1.acme.example");
    EXPECT_EQ(mboxLine().rfind("From Alice_Smith/Acme@xxx ", 0), 0u);  // kept for the run
    ForgetServerHostName();
    for (int mail = 0; mail < 5; ++mail)
        EXPECT_EQ(mboxLine().rfind("From Alice_Smith/Acme@mail1.acme.example ", 0), 0u) << mail;
    EXPECT_EQ(ZVPTestNameLookupCount(), before + 2);

    // The setting still wins at every mail.
    env.writeIni("ServerName=CN=Mail1/O=Acme\nZUVOInternetDomain=example.org\n");
    EXPECT_EQ(mboxLine().rfind("From Alice_Smith/Acme@example.org ", 0), 0u);
}

TEST_F(HeaderBlockTest, MailboxOfExportedMails) {
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    SetText("From", "alice@acme.example");
    const std::string path = env.path("box.mbox");
    FILE *file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    for (int i = 0; i < 100; ++i) {
        SetText("Subject", "Mail " + std::to_string(i));
        item->GenerateMIMEForRTItem(-1, nullptr, nullptr, "HTML", "", 0, "", 0, nullptr, nullptr, nullptr, nullptr,
                                    file, nullptr, nullptr);
        std::fputs("\n", file);
    }
    std::fclose(file);
    static const char kScript[] =
        "import sys, mailbox\n"
        "box = mailbox.mbox(sys.argv[1], create=False)\n"
        "subjects = [m['Subject'] for m in box]\n"
        "print(len(subjects), len(set(subjects)), sum(1 for m in box if m.get_from().startswith('alice@acme.example ')))\n";
    EXPECT_EQ(RunPythonScript("python3", kScript, path), "100 100 100\n");

    // mutt reads the same file on a pseudo-terminal of its own (24 x 80) and shows the number
    // of messages it found in its status line; no keys are sent, so a loaded machine cannot
    // lose any. Its folder is the box's own, so that it asks nothing at start-up (a missing
    // ~/Mail makes it ask whether to create one). Once the line is drawn mutt is ended.
    if (std::system("command -v mutt >/dev/null") != 0) GTEST_SKIP() << "mutt missing";
    static const char kMutt[] =
        "import fcntl, os, pty, re, select, signal, struct, sys, termios, time\n"
        "args = ['mutt', '-n', '-F', '/dev/null', '-R', '-f', sys.argv[1],\n"
        "        '-e', 'set status_format=zvcount=%m=end', '-e', 'set sleep_time=0',\n"
        "        '-e', 'set folder=' + os.path.dirname(os.path.abspath(sys.argv[1]))]\n"
        "pid, fd = pty.fork()\n"
        "if pid == 0:\n"
        "    fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack('HHHH', 24, 80, 0, 0))\n"
        "    os.environ.update(TERM='vt100', LINES='24', COLUMNS='80')\n"
        "    os.execvp(args[0], args)\n"
        "screen, found, deadline = b'', None, time.monotonic() + 120\n"
        "while found is None and time.monotonic() < deadline:\n"
        "    if not select.select([fd], [], [], 1)[0]: continue\n"
        "    try:\n"
        "        data = os.read(fd, 65536)\n"
        "    except OSError:\n"
        "        break\n"
        "    if not data: break\n"
        "    screen += data\n"
        "    found = re.search(rb'zvcount=(\\d+)=end', screen)\n"
        "os.kill(pid, signal.SIGKILL)\n"
        "os.waitpid(pid, 0)\n"
        "print(found.group(1).decode() if found else 'no status line')\n";
    EXPECT_EQ(RunPythonScript("python3", kMutt, path), "100\n");
}

}  // namespace

// Parameters fold by the length of the field's last line: the text after its last line
// end (a CR or LF alone is none), or the whole field without one.
TEST(FieldWithParameters, FoldsByTheLastLineOfTheField) {
    const std::string b60(60, 'b'), piece(10, 'p');
    const struct {
        std::string field;
        const char *lineEnd;
        bool folds;
    } cases[] = {
        {"X: a\r\n" + b60, "\r\n", false},                           // 60 after the line end
        {"X: a\r" + std::string("c\n") + b60, "\r\n", true},  // no CR LF: 67 long
        {"X: a\r\n" + std::string(10, 'b') + "\r\n" + std::string(58, 'c'), "\r\n", false},  // the last one
        {"X: a\n" + b60, "\n", false},
        {"X: " + b60 + "\r\r\n" + "bbbbb", "\r\n", false},
        {"X: " + b60 + "\r\n", "\r\n", false},
        {"X: " + b60 + "bbb", "\r\n", true},
    };
    for (const auto &c : cases) {
        const std::string want = c.field + ";" + (c.folds ? c.lineEnd : "") + " " + piece;
        EXPECT_EQ(FieldWithParameters(c.field, {piece}, c.lineEnd), want) << c.field;
    }
}

// Line breaks become blanks at every position of texts shorter and longer than a scan
// block, and no byte past the length is touched.
TEST(ReplaceLineBreaks, EveryBreakBecomesABlank) {
    for (size_t length : {0, 1, 15, 16, 63, 64, 65, 130}) {
        for (size_t at = 0; at < length; at += 7) {
            std::string text(length + 1, 'a');
            text[at] = at % 2 ? '\r' : '\n';
            if (at + 1 < length) text[at + 1] = '\n';
            text[length] = '\n';  // past the length: stays
            std::string want = text;
            for (size_t i = 0; i < length; ++i)
                if (want[i] == '\r' || want[i] == '\n') want[i] = ' ';
            ReplaceLineBreaks(text.data(), length);
            EXPECT_EQ(text, want) << length << " " << at;
        }
    }
    ReplaceLineBreaks(nullptr, 5);
}

// In LMBCS text the line breaks are characters, not bytes: every character of the Basic
// Multilingual Plane but CR, LF and the two non-characters at its end, and astral
// characters with every byte value in either surrogate (the Unicode group writes them high
// byte first, so 0x0A and 0x0D occur inside characters), keeps its bytes while the breaks
// around it become blanks.
TEST(ReplaceLmbcsLineBreaks, CharactersKeepTheirBytes) {
    std::vector<char32_t> characters;
    for (char32_t c = 1; c < 0xFFFE; ++c)
        if (c != '\n' && c != '\r' && (c < 0xD800 || c > 0xDFFF)) characters.push_back(c);
    for (char32_t b = 0; b < 0x100; ++b) {
        characters.push_back(0x10000 + (b << 10));  // the high surrogate ends in b
        characters.push_back(0x1F400 + b);          // the low surrogate ends in b
    }
    int wrong = 0;
    for (char32_t c : characters) {
        const std::string ch = Utf8Of(c);
        std::string text = Lmbcs(ch + "\n" + ch + "\r\n" + ch);
        ReplaceLmbcsLineBreaks(text.data(), text.size());
        if (FromLmbcs(text) != ch + " " + ch + "  " + ch && ++wrong <= 5) ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(c);
    }
    EXPECT_EQ(wrong, 0);
    ReplaceLmbcsLineBreaks(nullptr, 5);
}

// Whatever bytes follow a lead byte, the text's translation holds no line break once the
// breaks are replaced: also the other forms of CR and LF (the control group, the Unicode
// group, a double-byte group byte written twice), sequences the translation rejects, and a
// character cut at the end of the text.
TEST(ReplaceLmbcsLineBreaks, NoFormOfABreakSurvivesTheTranslation) {
    int wrong = 0;
    const auto check = [&](std::string text, const char *what, unsigned lead, unsigned second) {
        ReplaceLmbcsLineBreaks(text.data(), text.size());
        const std::string translated = FromLmbcs(text);
        if (translated.find_first_of("\r\n") != std::string::npos && ++wrong <= 5)
            ADD_FAILURE() << what << std::hex << " lead " << lead << " then " << second;
    };
    for (unsigned lead = 1; lead < 0x20; ++lead) {
        for (unsigned second = 0; second < 0x100; ++second) {
            // Each third byte after the lead and the second byte, every sequence followed by a
            // letter, then the same two bytes cut off at the end of the text.
            std::string text;
            for (unsigned third = 0; third < 0x100; ++third) {
                text += static_cast<char>(lead);
                text += static_cast<char>(second);
                text += static_cast<char>(third);
                text += 'a';
            }
            check(text, "three bytes", lead, second);
            check(std::string("a") + static_cast<char>(lead) + static_cast<char>(second), "cut", lead, second);
        }
    }
    EXPECT_EQ(wrong, 0);
    std::string forms("a\x0F\x2A" "b\x0F\x2D" "c\x14\x00\x0A" "d\x14\x00\x0D" "e\x10\x10\x0A" "f\n\r", 21);
    ReplaceLmbcsLineBreaks(forms.data(), forms.size());
    EXPECT_EQ(FromLmbcs(forms), "a  b  c   d   e   f  ");
}
