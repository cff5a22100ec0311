// The tests' mail corpus in one database.
#include "support/mail_corpus.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/lmbcs_text.h"
#include "support/record_builder.h"
#include "support/run_paths.h"
#include "support/scratch_env.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/object.h"
#include "zvp/status.h"
#include "zvp/time.h"

namespace zvtest {

namespace {

// The documents the readers' data program writes: 21 memos and calendar entries, then six
// memos of pictures and links, one of attachments named with URL characters, and one of
// attachments stored under one name.
constexpr int kReaderDocuments = 29;

// A memo in one 8-bit character set: its subject, two paragraphs with "=" in them, an
// inline picture, and an attachment shown by its hotspot.
struct EightBitMemo {
    const char *subject, *first, *second, *file, *content;
};
const EightBitMemo kEightBitMemos[] = {
    {"Latin-1 — Grüße", "Grüße aus Köln: a=41b, x=3Dy, 50=50.", "Naïve café, 1,250 units.", "Bericht.txt",
     "Zeile 1\nZeile 2\n"},
    {"Кириллица", "Формула: a=41b, x=3Dy, 50=50.", "Привет, мир.", "Отчёт.txt", "строка 1\n"},
};

void SetText(NOTEHANDLE note, const char *name, const std::string &utf8) {
    const std::string text = Lmbcs(utf8);
    NSFItemSetText(note, name, text.data(), static_cast<WORD>(text.size()));
}

STATUS WriteEightBitMemo(DBHANDLE db, const EightBitMemo &memo, const std::string &folder, int n) {
    NOTEHANDLE note = NULLHANDLE;
    if (const STATUS st = NSFNoteCreate(db, &note)) return st;
    SetText(note, "Form", "Memo");
    SetText(note, "Subject", memo.subject);
    SetText(note, "From", "CN=Ann Lee/O=Acme");
    SetText(note, "SendTo", "bob@example.com");
    TIMEDATE posted;
    ZVPMakeTIMEDATE(2026, 4, 1 + n, 8, 15, 0, 0, &posted);
    NSFItemSetTime(note, "PostedDate", &posted);
    const std::string stored = Lmbcs(memo.file);
    const std::string file = folder + "/attachment" + std::to_string(n);
    WriteFile(file, memo.content);
    STATUS st = NSFNoteAttachFile(note, "$FILE", 5, file.c_str(), stored.c_str(), HOST_MSDOS);
    std::remove(file.c_str());
    RecordBuilder body;
    body.PabDefinition(1).PabReference(1).Text(Lmbcs(memo.first)).Paragraph().Text(Lmbcs(memo.second)).Paragraph();
    body.Image(TinyGif(), 1, 1).Paragraph().FileHotspot(stored).Paragraph();
    for (const Bytes &value : body.Items())
        if (!st)
            st = NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, value.data() + 2,
                               static_cast<DWORD>(value.size() - 2));
    if (!st) st = NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
    return st;
}

}  // namespace

int MailCorpusSize() { return kReaderDocuments + static_cast<int>(std::size(kEightBitMemos)); }

std::string WriteMailCorpus(const std::string &ini, const std::string &path) {
    const std::optional<std::string> program = OptionalBuildPath("ZV_READERDATA_PROGRAM");
    if (!program) return "this build has no readers' data program";
    // The program's data folder is the test's: the attachment it attaches sits there.
    const size_t slash = ini.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : ini.substr(0, slash);
    const std::string file = folder + "/corpus-attachment.txt";
    WriteFile(file, "An attachment of the readers' memos.\n");
    const std::string command = "'" + *program + "' '=" + ini + "' '" + path + "' '" + file + "' >'" + folder +
                                "/corpus.txt' 2>&1";
    if (std::system(command.c_str()) != 0) return "readerdata failed: " + ReadFile(folder + "/corpus.txt");
    std::remove(file.c_str());
    DBHANDLE db = NULLHANDLE;
    if (const STATUS st = NSFDbOpen(path.c_str(), &db)) return "the corpus does not open: " + std::to_string(st);
    STATUS st = NOERROR;
    for (size_t n = 0; n < std::size(kEightBitMemos) && !st; ++n)
        st = WriteEightBitMemo(db, kEightBitMemos[n], folder, static_cast<int>(n));
    NSFDbClose(db);
    return st ? "a memo of the corpus was not written: " + std::to_string(st) : "";
}

}  // namespace zvtest
