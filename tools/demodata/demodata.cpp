// demodata: writes a sample mail database of rich-text memos (paragraphs, a table, web
// links and doclinks to earlier memos, and optionally a picture and an attached file)
// through the toolkit's rich-text item and chunk interface, and the form "Memo" they name.
//   demodata PATH [COUNT [IMAGE [ATTACHMENT]]]
// PATH is relative to the data directory of NOTES.INI; IMAGE (GIF, JPEG or PNG) is shown
// in every memo and ATTACHMENT attached to every other one.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/common/data_program_options.h"
#include "tools/common/memo_form.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/session/session.h"
#include "zvp/addin.h"
#include "zvp/database.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/time.h"

namespace {

const char *const kSubjects[] = {"Quarterly report", "Team meeting notes", "Travel plans", "Budget review",
                                 "Welcome aboard"};

std::string Hex(DWORD a, DWORD b) {
    char text[17];
    std::snprintf(text, sizeof text, "%.8X%.8X", (unsigned)a, (unsigned)b);
    return text;
}

void SetText(NOTEHANDLE note, const char *name, const std::string &text) {
    NSFItemSetText(note, name, text.data(), static_cast<WORD>(text.size()));
}

// One memo; its universal id text into unid for the next memo's doclink.
struct Extras {
    const char *image = nullptr;
    const char *attachment = nullptr;
};

// A small table of figures: a heading row from the column texts, then one row per region.
STATUS AppendFigures(TavixRTItem &item, TavixRTChunk *chunk, int number) {
    const char *headings[20] = {"Width=1.5in Text='Region'", "Width=1in Text='Units'", "Width=1in Text='On time'"};
    STATUS status = chunk->AppendTable(1, 3, 0, "", headings);
    if (status) return status;
    TavixRTChunk *table = item.DefineChunk("Table 1");
    if (!table) return 0;
    const struct {
        const char *region;
        int units, onTime;
    } rows[] = {{"North", 410, 97}, {"South", 385, 99}, {"West", 455, 98}};
    for (const auto &row : rows) {
        const std::string region = std::string("Text='") + row.region + "'";
        const std::string units = "Text='" + std::to_string(row.units + 10 * number) + "'";
        const std::string onTime = "Text='" + std::to_string(row.onTime) + "%'";
        const char *cells[20] = {region.c_str(), units.c_str(), onTime.c_str()};
        if ((status = table->AppendRow(0, 1, cells)) != 0) break;
    }
    delete table;
    return status;
}

STATUS WriteMemo(ZADLsiSession *session, DBHANDLE db, const std::string &replica, int number, std::string *unid,
                 const Extras &extras) {
    NOTEHANDLE note = NULLHANDLE;
    STATUS status = NSFNoteCreate(db, &note);
    if (status) return status;
    const std::string subject = std::string(kSubjects[number % 5]) + " #" + std::to_string(number + 1);
    SetText(note, "Form", "Memo");
    SetText(note, "Subject", subject);
    SetText(note, "From", "CN=Alice Smith/O=Acme");
    SetText(note, "SendTo", "jdoe@example.com");
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    NSFItemSetTime(note, "PostedDate", &now);

    TavixRTItem item(session);
    status = item.CreateBackend(note, "Body", 1);
    TavixRTChunk *chunk = item.default_chunk;
    if (status == 0 && chunk) {
        const std::string lines[] = {"Hello John,", "Here is " + subject + ", as promised.",
                                     "Totals: 1,250 units shipped; 98% on time."};
        // New text takes the font of the text before it: every other memo greets in bold,
        // and the lines after the greeting say "Plain" so that the rest of the memo (the
        // table, the links) is not bold too.
        for (const std::string &line : lines) {
            chunk->AppendText(line.data(), static_cast<WORD>(line.size()),
                              number % 2 && &line == &lines[0] ? "Bold" : "Plain");
            chunk->AppendNewLines(0, 1);
        }
        status = AppendFigures(item, chunk, number);
        chunk = item.default_chunk;
        chunk->AppendNewLines(0, 1);
        if (status == 0 && extras.image) {
            status = chunk->AppendGraphic("FILE", extras.image, nullptr);
            chunk->AppendNewLines(0, 1);
        }
        if (status == 0 && extras.attachment && number % 2 == 0) {
            status = chunk->AppendFileAttachment(extras.attachment, nullptr, 0, nullptr);
            chunk->AppendNewLines(0, 1);
        }
        if (status) std::fprintf(stderr, "demodata: memo %d: status %u\n", number + 1, (unsigned)status);
        chunk->AppendLink("Our web site", 0, "https://www.example.com/reports", nullptr, nullptr, nullptr, 0, nullptr,
                          0, nullptr, 0);
        chunk->AppendNewLines(0, 1);
        if (!unid->empty()) {
            chunk->AppendLink("The previous memo", 0, replica.c_str(), "00000000000000000000000000000000",
                              unid->c_str(), nullptr, 0, nullptr, 0, nullptr, 0);
            chunk->AppendNewLines(0, 1);
        }
        if (status == 0) status = item.Save();
    } else {
        status = NSFNoteUpdate(note, 0);
    }
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    *unid = Hex(oid.File.Innards[1], oid.File.Innards[0]) + Hex(oid.Note.Innards[1], oid.Note.Innards[0]);
    NSFNoteClose(note);
    return status;
}

const char kUsage[] =
    "usage: demodata [=NOTES.INI] PATH [COUNT [IMAGE [ATTACHMENT]]]\n"
    "Writes a mail database of COUNT rich-text memos (5 when not given) at PATH, relative to the\n"
    "data directory of NOTES.INI: paragraphs, a table and links in each, the picture IMAGE (GIF,\n"
    "JPEG or PNG) in every memo and the file ATTACHMENT attached to every other one; and the\n"
    "form \"Memo\" that shows a memo's Subject and Body.\n"
    "  --help  this text;  --version  the version\n";

}  // namespace

int main(int argc, char **argv) {
    ZVPInitialize(&argc, argv, "demodata");
    if (const int answered = zvtools::AnswerOrRefuse(argc, argv, "demodata", kUsage); answered != zvtools::kGoOn)
        return answered;
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const int count = argc > 2 ? std::atoi(argv[2]) : 5;
    Extras extras;
    if (argc > 3 && argv[3][0]) extras.image = argv[3];
    if (argc > 4 && argv[4][0]) extras.attachment = argv[4];
    STATUS status = NSFDbCreate(argv[1]);
    DBHANDLE db = NULLHANDLE;
    if (status == 0) status = NSFDbOpen(argv[1], &db);
    if (status) {
        std::fprintf(stderr, "demodata: cannot create %s (status %u)\n", argv[1], (unsigned)status);
        return 1;
    }
    DBREPLICAINFO info{};
    NSFDbReplicaInfoGet(db, &info);
    const std::string replica = Hex(info.ID.Innards[1], info.ID.Innards[0]);
    ZADLsiSession *session = new ZADLsiSession();
    gSession_ = session;
    session->InitializeProduct();
    std::string unid;
    int written = 0;
    for (int i = 0; i < count && status == 0; ++i)
        if ((status = WriteMemo(session, db, replica, i, &unid, extras)) == 0) ++written;
    // The form the memos name, after them: the exports that render documents through their
    // form show the memos with it.
    if (status == 0 && (status = zvtools::AddMemoForm(db)) != 0)
        std::fprintf(stderr, "demodata: cannot add the form Memo (status %u)\n", (unsigned)status);
    delete session;
    gSession_ = nullptr;
    NSFDbClose(db);
    ZVPTerminate();
    std::printf("demodata: %d memos written to %s\n", written, argv[1]);
    return status == 0 ? 0 : 1;
}
