// readerdata: writes a mail database of memos and calendar entries whose texts test what
// readers show: characters beyond the Basic Multilingual Plane, long words, characters
// that become references at every position of a line, RGB colours, non-ASCII senders and
// copy recipients, and attachments with non-ASCII and control-character names. Further
// memos hold what a page must show without naming a file it did not write: pictures whose
// data is missing (a missing image resource, a storage link to a missing attachment, image
// headers without their data, in a BEGIN/END pair and outside one), a stored bitmap, a
// doclink with its icon, attachments whose names hold URL characters, and two attachments
// stored under one name, each shown by a file hotspot, beside pairs whose names differ only
// inside a character.
//   readerdata PATH FILE
//   readerdata --mime PATH FOLDER    (each FOLDER/*.eml, in name order, a MIME mail of PATH)
//   readerdata --form PATH           (adds a form "Memo" showing the Subject and the Body to
//                                     PATH, for the exports that render documents by their form)
// PATH is relative to the data directory of NOTES.INI; FILE is attached under the names.
// Each note is printed as it is written ("NOTE subject", then "TEXT paragraph" lines, all
// UTF-8), so that the checks can compare what readers show with what was written.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "render/mime/mime_import.h"
#include "support/lmbcs_text.h"
#include "support/record_builder.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/session/session.h"
#include "tools/common/data_program_options.h"
#include "tools/common/memo_form.h"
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

using zvtest::RecordBuilder;

// Text that follows a case's records; printed, so the checks see that it is shown.
void After(RecordBuilder &b, const std::string &text) {
    b.Text(text).Paragraph();
    std::printf("TEXT %s\n", text.c_str());
}

CDGRAPHIC Graphic() {
    CDGRAPHIC g{};
    g.Version = 2;
    return g;
}

// The memos of rich text written record by record, after the memo's paragraphs: each case
// with text after it.
using RecordCase = std::function<void(RecordBuilder &)>;
const std::vector<RecordCase> &RecordCases() {
    static const std::vector<RecordCase> cases = {
        // A missing image resource
        {[](RecordBuilder &b) {
             b.SharedImage("logo.gif");
             After(b, "After the missing image resource.");
         }},
        // A storage link to a missing attachment
        {[](RecordBuilder &b) {
             const std::string name = "missing.gif";
             CDSTORAGELINK link{};
             link.StorageType = 1;
             link.DataLength = static_cast<WORD>(name.size());
             b.Add(SIG_CD_GRAPHIC, Graphic()).Add(SIG_CD_STORAGELINK, link, name);
             After(b, "After the storage link.");
         }},
        // An image header without data in a BEGIN/END pair
        {[](RecordBuilder &b) {
             b.Begin(SIG_CD_GRAPHIC, 1).ImageWithoutData();
             After(b, "Inside the pair, after the picture.");
             b.End(SIG_CD_GRAPHIC, 1);
             After(b, "After the pair.");
         }},
        // An image header without data
        {[](RecordBuilder &b) {
             b.ImageWithoutData();
             After(b, "After the picture without data.");
         }},
        // A stored bitmap
        {[](RecordBuilder &b) {
             const zvtest::Bytes pixels(8 * 8, 1);
             const zvtest::Bytes palette = {0, 0, 0, 255, 128, 0};
             b.Add(SIG_CD_GRAPHIC, Graphic()).Bitmap(8, 8, 8, pixels, palette);
             After(b, "After the bitmap.");
         }},
        // A doclink to a link the note does not list: it stays, shown with its icon
        {[](RecordBuilder &b) {
             b.Link(7, "A memo no longer there");
             After(b, "After the doclink.");
         }},
    };
    return cases;
}

// The records of a case as further Body items of the note.
STATUS AppendRecords(NOTEHANDLE note, const RecordCase &c) {
    RecordBuilder b;
    b.PabDefinition(40).PabReference(40).Paragraph();
    c(b);
    for (const zvtest::Bytes &value : b.Items())
        if (STATUS status = NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, value.data() + 2,
                                          static_cast<DWORD>(value.size() - 2)))
            return status;
    return NSFNoteUpdate(note, 0);
}

// What a memo holds after its paragraphs.
struct Extras {
    const char *file = nullptr;        // attached to a memo under each of `names`, else under one of two names
    std::vector<const char *> names;
    const RecordCase *records = nullptr;
    bool same_named = false;           // two attachments stored as "same.txt", each shown by a file hotspot
};

// The contents of the two attachments stored under one name (41 and 46 bytes).
const std::string kSameFirst = "The first file stored as same.txt: 41 b.\n";
const std::string kSameSecond = "The second file stored as same.txt: 46 bytes.\n";

// Two file hotspots, each naming "same.txt", then one for each name of the pairs whose
// platform bytes differ only inside a character (zvtest::kNameTwins), with text after
// them. The attachments are printed ("FILE name hex") under the names each output gives
// them apart.
void SameNamedHotspots(RecordBuilder &b) {
    for (int i = 0; i < 2; ++i) b.FileHotspot("same.txt").Paragraph();
    for (const zvtest::NameTwins &twins : zvtest::kNameTwins)
        for (const char *name : {twins.first, twins.second}) b.FileHotspot(Lmbcs(name)).Paragraph();
    After(b, "After the two files stored under one name.");
}

// The content of an attachment named by a pair of kNameTwins.
std::string TwinContent(const char *name) { return std::string("The file stored as ") + name + ".\n"; }

std::string Hex(const std::string &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

STATUS WriteNote(ZADLsiSession *session, DBHANDLE db, int n, const char *form, const Extras &extras) {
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
        std::vector<const char *> names = extras.names;
        if (names.empty() && extras.file && std::string(form) == "Memo") {
            // A name beyond Latin-1, one with control characters, and one of 70 CJK
            // characters, whose link would pass the room a link has unless it is cut.
            static const std::string longName = [] {
                std::string name;
                for (int i = 0; i < 70; ++i) name += "漢";
                return name + ".xlsx";
            }();
            const char *some[] = {"Prüfbericht 😀.csv", "tab\tand\rreturn.csv", longName.c_str()};
            names.push_back(some[n % 3]);
        }
        for (const char *attached : names) {
            const std::string name = Lmbcs(attached);
            if (status == 0) status = chunk->AppendFileAttachment(extras.file, name.c_str(), 0, nullptr);
            chunk->AppendNewLines(0, 1);
        }
        if (status == 0) status = item.Save();
        if (status == 0 && extras.same_named) {
            for (const std::string *bytes : {&kSameFirst, &kSameSecond})
                if (status == 0)
                    status = CreateAttachmentBackendFromBuffer(db, note, "same.txt", bytes->data(),
                                                               static_cast<DWORD>(bytes->size()));
            std::printf("FILE same.txt %s\nFILE same-2.txt %s\n", Hex(kSameFirst).c_str(), Hex(kSameSecond).c_str());
            for (const zvtest::NameTwins &twins : zvtest::kNameTwins) {
                for (const char *twin : {twins.first, twins.second}) {
                    const std::string bytes = TwinContent(twin);
                    if (status == 0)
                        status = CreateAttachmentBackendFromBuffer(db, note, Lmbcs(twin).c_str(), bytes.data(),
                                                                   static_cast<DWORD>(bytes.size()));
                    std::printf("FILE %s %s\n", twin, Hex(bytes).c_str());
                }
            }
        }
        if (status == 0 && extras.records) status = AppendRecords(note, *extras.records);
    } else {
        status = NSFNoteUpdate(note, 0);
    }
    NSFNoteClose(note);
    return status;
}

}  // namespace

// The mail files of the folder, in name order, each read into a new note of the database.
int ImportMails(const char *path, const char *folder) {
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".eml") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    DBHANDLE db = NULLHANDLE;
    STATUS status = NSFDbCreate(path);
    if (status == 0) status = NSFDbOpen(path, &db);
    if (status) {
        std::fprintf(stderr, "readerdata: cannot create %s (status %u)\n", path, (unsigned)status);
        return 1;
    }
    auto *session = new ZADLsiSession();
    session->InitializeProduct();
    int failed = 0;
    for (const std::string &file : files) {
        // A memo that was sent, so that the exports take it.
        NOTEHANDLE note = NULLHANDLE;
        STATUS s = NSFNoteCreate(db, &note);
        if (s == 0) {
            SetText(note, "Form", "Memo");
            TIMEDATE posted;
            ZVPMakeTIMEDATE(2026, 3, 1, 9, 30, 0, 0, &posted);
            NSFItemSetTime(note, "PostedDate", &posted);
            s = ImportMIMEFile(session, db, note, file.c_str(), nullptr);
            NSFNoteClose(note);
        }
        if (s) {
            std::fprintf(stderr, "readerdata: %s not imported (status %u)\n", file.c_str(), (unsigned)s);
            ++failed;
        }
    }
    delete session;
    NSFDbClose(db);
    return failed ? 1 : 0;
}

// Adds the form "Memo" (tools/common/memo_form.h).
int AddMemoForm(const char *path) {
    DBHANDLE db = NULLHANDLE;
    STATUS status = NSFDbOpen(path, &db);
    if (status == 0) status = zvtools::AddMemoForm(db);
    if (db) NSFDbClose(db);
    if (status) std::fprintf(stderr, "readerdata: cannot add a form to %s (status %u)\n", path, (unsigned)status);
    return status == 0 ? 0 : 1;
}

const char kUsage[] =
    "usage: readerdata [=NOTES.INI] PATH FILE\n"
    "       readerdata [=NOTES.INI] --mime PATH FOLDER\n"
    "       readerdata [=NOTES.INI] --form PATH\n"
    "Writes a mail database of memos and calendar entries whose texts test readers at PATH,\n"
    "relative to the data directory of NOTES.INI, with FILE attached; --mime adds each\n"
    "FOLDER/*.eml as a MIME mail, --form adds a form \"Memo\". Each note is printed as written.\n"
    "  --help  this text;  --version  the version\n";

int main(int argc, char **argv) {
    ZVPInitialize(&argc, argv, "readerdata");
    if (const int answered = zvtools::AnswerOrRefuse(argc, argv, "readerdata", kUsage, {"--mime", "--form"});
        answered != zvtools::kGoOn)
        return answered;
    if (argc == 4 && std::string(argv[1]) == "--mime") {
        const int result = ImportMails(argv[2], argv[3]);
        ZVPTerminate();
        return result;
    }
    if (argc == 3 && std::string(argv[1]) == "--form") {
        const int result = AddMemoForm(argv[2]);
        ZVPTerminate();
        return result;
    }
    if (argc < 3 || argv[1][0] == '-') {
        std::fputs(kUsage, stderr);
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
    int n = 0;
    for (; n < 21 && status == 0; ++n)
        if ((status = WriteNote(session, db, n, forms[n % 7], Extras{argv[2], {}, nullptr})) == 0) ++written;
    std::vector<Extras> more;
    for (const RecordCase &c : RecordCases()) more.push_back(Extras{nullptr, {}, &c});
    more.push_back(Extras{argv[2], {"100%.txt", "a?b#c.txt", "naïve name.txt"}, nullptr});
    static const RecordCase kSameNamed = SameNamedHotspots;
    more.push_back(Extras{nullptr, {}, &kSameNamed, true});
    for (const Extras &extras : more)
        if (status == 0 && (status = WriteNote(session, db, n++, "Memo", extras)) == 0) ++written;
    delete session;
    gSession_ = nullptr;
    NSFDbClose(db);
    ZVPTerminate();
    std::fprintf(stderr, "readerdata: %d notes written to %s\n", written, argv[1]);
    return status == 0 ? 0 : 1;
}
