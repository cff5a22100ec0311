// readerdata: writes a mail database of memos and calendar entries whose texts test what
// readers show: characters beyond the Basic Multilingual Plane, long words, characters
// that become references at every position of a line, RGB colours, non-ASCII senders and
// copy recipients, and attachments with non-ASCII and control-character names.
//   readerdata PATH FILE
// PATH is relative to the data directory of NOTES.INI; FILE is attached under the names.
// Each note is printed as it is written ("NOTE subject", then "TEXT paragraph" lines, all
// UTF-8), so that the checks can compare what readers show with what was written.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/session/session.h"
#include "zvp/addin.h"
#include "zvp/charset.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/time.h"

namespace {

// UTF-8 text in the platform's character set.
std::string Lmbcs(const std::string &text) {
    std::string out(text.size() * 3 + 8, '\0');
    const WORD n = OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, text.data(), static_cast<WORD>(text.size()), out.data(),
                               static_cast<WORD>(out.size()));
    out.resize(n);
    return out;
}

void SetText(NOTEHANDLE note, const char *name, const std::string &utf8) {
    const std::string text = Lmbcs(utf8);
    NSFItemSetText(note, name, text.data(), static_cast<WORD>(text.size()));
}

// The body paragraphs of memo n.
std::vector<std::string> Paragraphs(int n) {
    std::string word;
    while (word.size() < 300) word += "Donaudampfschifffahrtsgesellschaft";
    std::string refs = std::string(static_cast<size_t>(n % 37), 'x');
    for (int i = 0; i < 12; ++i) refs += "€漢&<>\"";
    return {"Smile 😀 end, party 🎉 and a face 🙂 at " + std::to_string(n) + ".",
            "A long word: " + word.substr(0, 200 + static_cast<size_t>(n) * 7) + " ends here.",
            refs,
            "Grüße aus Köln; naïve café, 1,250 units; a\\b."};
}

STATUS WriteNote(ZADLsiSession *session, DBHANDLE db, int n, const char *form, const char *file) {
    NOTEHANDLE note = NULLHANDLE;
    STATUS status = NSFNoteCreate(db, &note);
    if (status) return status;
    const std::string subject = std::string(form) + " " + std::to_string(n) + " — Grüße 😀";
    SetText(note, "Form", form);
    SetText(note, "Subject", subject);
    SetText(note, "From", "CN=Zoë Åström/O=Acme");
    SetText(note, "SendTo", "jdoe@example.com");
    SetText(note, "CopyTo", "Jürgen Weiß <jw@example.com>");
    // Whole times in UTC: the checks compare them with what the calendar says.
    TIMEDATE start, end;
    ZVPMakeTIMEDATE(2026, 3, 1 + n, 9, 30, 0, 0, &start);
    ZVPMakeTIMEDATE(2026, 3, 1 + n, 10, 45, 0, 0, &end);
    NSFItemSetTime(note, "PostedDate", &start);
    if (std::string(form) != "Memo") {
        NSFItemSetTime(note, "StartDateTime", &start);
        if (std::string(form) == "Appointment") NSFItemSetTime(note, "EndDateTime", &end);
        if (std::string(form) == "Task") NSFItemSetTime(note, "DueDateTime", &end);
    }

    TavixRTItem item(session);
    status = item.CreateBackend(note, "Body", 1);
    TavixRTChunk *chunk = item.default_chunk;
    std::printf("NOTE %s\n", subject.c_str());
    if (status == 0 && chunk) {
        const std::vector<std::string> paragraphs = Paragraphs(n);
        for (size_t i = 0; i < paragraphs.size(); ++i) {
            const std::string text = Lmbcs(paragraphs[i]);
            chunk->AppendText(text.data(), static_cast<WORD>(text.size()), i == 0 ? "#0000FF" : nullptr);
            chunk->AppendNewLines(0, 1);
            std::printf("TEXT %s\n", paragraphs[i].c_str());
        }
        if (file && std::string(form) == "Memo") {
            const char *names[] = {"Prüfbericht 😀.csv", "tab\tand\rreturn.csv"};
            const std::string name = Lmbcs(names[n % 2]);
            status = chunk->AppendFileAttachment(file, name.c_str(), 0, nullptr);
            chunk->AppendNewLines(0, 1);
        }
        if (status == 0) status = item.Save();
    } else {
        status = NSFNoteUpdate(note, 0);
    }
    NSFNoteClose(note);
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    ZVPInitialize(&argc, argv, "readerdata");
    if (argc < 3) {
        std::fprintf(stderr, "usage: readerdata PATH FILE\n");
        return 2;
    }
    STATUS status = NSFDbCreate(argv[1]);
    DBHANDLE db = NULLHANDLE;
    if (status == 0) status = NSFDbOpen(argv[1], &db);
    if (status) {
        std::fprintf(stderr, "readerdata: cannot create %s (status %u)\n", argv[1], (unsigned)status);
        return 1;
    }
    ZADLsiSession *session = new ZADLsiSession();
    gSession_ = session;
    session->InitializeProduct();
    const char *forms[] = {"Memo", "Memo", "Memo", "Memo", "Appointment", "Task", "JournalEntry"};
    int written = 0;
    for (int i = 0; i < 21 && status == 0; ++i)
        if ((status = WriteNote(session, db, i, forms[i % 7], argv[2])) == 0) ++written;
    delete session;
    gSession_ = nullptr;
    NSFDbClose(db);
    ZVPTerminate();
    std::fprintf(stderr, "readerdata: %d notes written to %s\n", written, argv[1]);
    return status == 0 ? 0 : 1;
}
