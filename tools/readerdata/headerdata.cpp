// headerdata: writes a mail database of memos whose headers and attachments test what mail
// readers get back: Subjects and names in scripts whose LMBCS bytes hold line-break bytes
// (Malayalam, Gujarati, Gurmukhi, astral characters), To and Cc of 200 named recipients,
// an empty attachment named like an encoded word, a memo of nested sections with file
// hotspots for an empty attachment named ".." and a CSV file, and a memo that cannot be
// written (a file hotspot whose attachment the note lacks).
//   headerdata PATH
// PATH is relative to the data directory of NOTES.INI. Each memo is printed as one JSON
// line: its universal id (the name of its .eml file), whether it can be written, and what
// readers must find (Subject, From, the mbox sender, To, Cc, attachment names and bytes),
// each text as the hex digits of its UTF-8 bytes.
#include <cstdio>
#include <string>
#include <vector>

#include "support/lmbcs_text.h"
#include "support/record_builder.h"
#include "toolkit/encode/attachment_backend.h"
#include "tools/common/data_program_options.h"
#include "zvp/addin.h"
#include "zvp/charset.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/time.h"

namespace {

using zvtest::Lmbcs;

// A text as a JSON string of the hex digits of its bytes: nothing in it needs escaping.
std::string Json(const std::string &text) {
    std::string out = "\"";
    char digits[3];
    for (const char ch : text) {
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(ch));
        out += digits;
    }
    return out + "\"";
}

std::string JsonList(const std::vector<std::string> &texts) {
    std::string out = "[";
    for (size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + Json(texts[i]);
    return out + "]";
}

struct Mailbox {
    std::string name;  // display name, UTF-8
    std::string address;
    std::string Text() const { return name.empty() ? address : "\"" + name + "\" <" + address + ">"; }
};

struct Attachment {
    std::string name;      // stored name, UTF-8
    std::string data;
    bool hotspot = false;  // shown by a file hotspot of the body
    bool stored = true;    // false: the hotspot names an attachment the note lacks
    std::string read_as;   // the file name readers see
};

struct Memo {
    std::string subject;  // UTF-8; empty: an empty Subject item
    Mailbox from;
    std::vector<Mailbox> to, cc;
    std::vector<Attachment> attachments;
    bool body = true;
    bool sections = false;  // nested collapsible sections before the hotspots
};

void SetText(NOTEHANDLE note, const char *name, const std::string &utf8) {
    const std::string text = Lmbcs(utf8);
    NSFItemSetText(note, name, text.data(), static_cast<WORD>(text.size()));
}

void SetList(NOTEHANDLE note, const char *name, const std::vector<Mailbox> &boxes) {
    for (const Mailbox &box : boxes) {
        const std::string text = Lmbcs(box.Text());
        NSFItemAppendTextList(note, name, text.data(), static_cast<WORD>(text.size()), FALSE);
    }
}

STATUS WriteMemo(DBHANDLE db, const Memo &memo) {
    NOTEHANDLE note = NULLHANDLE;
    STATUS status = NSFNoteCreate(db, &note);
    if (status) return status;
    SetText(note, "Form", "Memo");
    SetText(note, "Subject", memo.subject);
    SetText(note, "From", memo.from.Text());
    SetList(note, "SendTo", memo.to);
    SetList(note, "CopyTo", memo.cc);
    TIMEDATE posted;
    ZVPMakeTIMEDATE(2026, 12, 1, 10, 0, 0, 0, &posted);
    NSFItemSetTime(note, "PostedDate", &posted);
    if (memo.body) {
        zvtest::RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text("Body of the memo.").Paragraph();
        if (memo.sections) zvtest::AppendNestedSections(b);
        for (const Attachment &a : memo.attachments) {
            if (!a.hotspot) continue;
            const std::string name = Lmbcs(a.name);
            b.PabReference(1)
                .HotspotBegin(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, std::string_view(name.c_str(), name.size() + 1))
                .Text(name)
                .HotspotEnd(SIG_CD_HOTSPOTEND)
                .Paragraph();
        }
        for (const zvtest::Bytes &value : b.Items())
            if (!status)
                status = NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, value.data() + 2,
                                       static_cast<DWORD>(value.size() - 2));
    }
    for (const Attachment &a : memo.attachments)
        if (!status && a.stored)
            status = CreateAttachmentBackendFromBuffer(db, note, Lmbcs(a.name).c_str(), a.data.data(),
                                                       static_cast<DWORD>(a.data.size()));
    if (!status) status = NSFNoteUpdate(note, 0);
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    NSFNoteClose(note);
    if (status) return status;

    char unid[40];
    std::snprintf(unid, sizeof unid, "%.8X%.8X%.8X%.8X", oid.File.Innards[1], oid.File.Innards[0],
                  oid.Note.Innards[1], oid.Note.Innards[0]);
    bool writable = true;
    std::vector<std::string> to, cc, names, data;
    for (const Mailbox &box : memo.to) to.push_back(box.name + " " + box.address);
    for (const Mailbox &box : memo.cc) cc.push_back(box.name + " " + box.address);
    for (const Attachment &a : memo.attachments) {
        writable = writable && a.stored;
        names.push_back(a.read_as.empty() ? a.name : a.read_as);
        data.push_back(a.data);
    }
    std::printf("{\"unid\":%s,\"writable\":%s,\"subject\":%s,\"from\":%s,\"envelope\":%s,\"to\":%s,\"cc\":%s,"
                "\"attachments\":%s,\"data\":%s}\n",
                Json(unid).c_str(), writable ? "true" : "false", Json(memo.subject).c_str(),
                Json(memo.from.name + " " + memo.from.address).c_str(), Json(memo.from.address).c_str(),
                JsonList(to).c_str(), JsonList(cc).c_str(), JsonList(names).c_str(), JsonList(data).c_str());
    return 0;
}

std::vector<Memo> Memos() {
    const std::string malayalam = "\u0D2E\u0D32\u0D2F\u0D3E\u0D33\u0D02", gujarati = "\u0A97\u0AC1\u0A9C\u0AB0\u0ABE\u0AA4\u0AC0",
                      gurmukhi = "\u0A2A\u0A70\u0A1C\u0A3E\u0A2C\u0A40", astral = "\U0001F40D\U0001D11E";
    std::vector<Memo> memos;
    Memo scripts;
    scripts.subject = "Malayalam " + malayalam + " Gujarati " + gujarati + " astral " + astral;
    scripts.from = {malayalam + " " + astral, "m@example.com"};
    scripts.to = {{gujarati, "g@example.com"}, {"Plain Name", "plain@example.com"}};
    scripts.cc = {{gurmukhi + " " + astral, "p@example.com"}};
    memos.push_back(scripts);

    Memo many;
    many.subject = "Two hundred recipients in To and in Cc";
    many.from = {"Ann Lee", "ann@example.com"};
    for (int i = 0; i < 200; ++i) {
        const std::string n = std::to_string(i);
        many.to.push_back({"Empf\u00E4nger Nummer " + n, "to" + n + "@example.com"});
        many.cc.push_back({"Copy, " + n + " " + gujarati, "cc" + n + "@example.com"});
    }
    memos.push_back(many);

    Memo encoded;
    encoded.subject = "An empty attachment named like an encoded word";
    encoded.from = {"Ann Lee", "ann@example.com"};
    encoded.to = {{"", "jdoe@example.com"}};
    encoded.body = false;
    encoded.attachments = {{"=?utf-8?B?ZXZpbC50eHQ=?=", "", false, true, ""}};
    memos.push_back(encoded);

    Memo sections;
    sections.from = {"Ann Lee", "ann@example.com"};
    for (int i = 0; i < 200; ++i) sections.to.push_back({"", "r" + std::to_string(i) + "@example.com"});
    sections.sections = true;
    sections.attachments = {{"..", "", true, true, "attachment"},
                            {"report.csv", "region,units\nNorth,410\nSouth,388\n", true, true, ""}};
    memos.push_back(sections);

    Memo unwritable;
    unwritable.subject = "A hotspot of an attachment the memo lacks";
    unwritable.from = {"Ann Lee", "ann@example.com"};
    unwritable.to = {{"", "jdoe@example.com"}};
    unwritable.attachments = {{"gone.csv", "", true, false, ""}};
    memos.push_back(unwritable);
    return memos;
}

const char kUsage[] =
    "usage: headerdata [=NOTES.INI] PATH\n"
    "Writes a mail database of memos whose headers and attachments test mail readers at PATH,\n"
    "relative to the data directory of NOTES.INI, and prints each memo as a JSON line.\n"
    "  --help  this text;  --version  the version\n";

}  // namespace

int main(int argc, char **argv) {
    ZVPInitialize(&argc, argv, "headerdata");
    if (const int answered = zvtools::AnswerOrRefuse(argc, argv, "headerdata", kUsage); answered != zvtools::kGoOn)
        return answered;
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    STATUS status = NSFDbCreate(argv[1]);
    DBHANDLE db = NULLHANDLE;
    if (status == 0) status = NSFDbOpen(argv[1], &db);
    if (status) {
        std::fprintf(stderr, "headerdata: cannot create %s (status %u)\n", argv[1], (unsigned)status);
        return 1;
    }
    int written = 0;
    for (const Memo &memo : Memos())
        if (status == 0 && (status = WriteMemo(db, memo)) == 0) ++written;
    NSFDbClose(db);
    ZVPTerminate();
    std::fprintf(stderr, "headerdata: %d memos written to %s\n", written, argv[1]);
    return status == 0 ? 0 : 1;
}
