// Mail for the conversion benchmarks: a scratch data directory with a session, a mail
// database and the server's directory (a server name in NOTES.INI that the directory
// does not list, so the server's host name is looked up and not found), new memo notes
// with a given rich-text body and attachments, and the conversion of a note's body to a
// whole MIME message written into a FILE, as a batch export does it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "scratch_data_dir.h"
#include "support/record_builder.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/encode/attachment_backend.h"
#include "toolkit/session/session.h"
#include "zvp/cdrecords.h"
#include "zvp/database.h"
#include "zvp/environment.h"
#include "zvp/item.h"
#include "zvp/note.h"
#include "zvp/status.h"
#include "zvp/time.h"

namespace zvbench {

// Reproducible bytes that do not compress (pictures and attachments).
inline zvtest::Bytes Pseudorandom(size_t size, unsigned seed) {
    zvtest::Bytes bytes(size);
    unsigned x = seed;
    for (BYTE &b : bytes) {
        x = x * 1103515245 + 12345;
        b = static_cast<BYTE>(x >> 16);
    }
    return bytes;
}

// Mail text: `count` paragraphs of about 480 characters each.
inline void AddParagraphs(zvtest::RecordBuilder &b, int count) {
    const std::string sentence = "The quarterly figures are attached; shipments grew by 12% & returns fell. ";
    std::string text;
    while (text.size() < 480) text += sentence;
    for (int p = 0; p < count; ++p) b.Text(text).Paragraph();
}

// A table of 4 x 3 cells, each with a line of text and no paragraph reference.
inline void AddTable(zvtest::RecordBuilder &b) {
    b.TableBegin();
    for (BYTE row = 0; row < 4; ++row)
        for (BYTE column = 0; column < 3; ++column)
            b.TableCell(row, column, static_cast<WORD>(column * 2000), static_cast<WORD>(column * 2000 + 2000))
                .Text("Region " + std::to_string(row) + ", quarter " + std::to_string(column + 1))
                .Paragraph();
    b.TableEnd();
}

class MailStore {
public:
    MailStore() {
        session_.InitializeProduct();
        gSession_ = &session_;
        NSFDbCreate("bench.nsf");
        NSFDbOpen("bench.nsf", &db_);
        OSSetEnvironmentVariable("ServerName", "CN=Mail01/O=Acme");
        NSFDbCreate("names.nsf");
    }
    ~MailStore() {
        NSFDbClose(db_);
        gSession_ = nullptr;
    }
    MailStore(const MailStore &) = delete;
    MailStore &operator=(const MailStore &) = delete;

    ZADLsiSession &session() { return session_; }

    DBHANDLE db() const { return db_; }

    // A new memo, not saved, whose Body holds the item values; with an attachment named
    // "report.pdf" when `attachment` is not empty. The caller closes it.
    NOTEHANDLE NewMemo(const std::vector<zvtest::Bytes> &body, const zvtest::Bytes &attachment = {}) {
        std::vector<Attachment> attachments;
        if (!attachment.empty()) attachments.push_back({"report.pdf", attachment});
        return NewMemo(body, attachments);
    }

    struct Attachment {
        std::string name;
        zvtest::Bytes bytes;
    };
    // The same with the attachments given, in order.
    NOTEHANDLE NewMemo(const std::vector<zvtest::Bytes> &body, const std::vector<Attachment> &attachments) {
        NOTEHANDLE note = NULLHANDLE;
        NSFNoteCreate(db_, &note);
        for (const auto &[name, value] : {std::pair<const char *, std::string_view>{"Form", "Memo"},
                                          {"Subject", "Quarterly figures"},
                                          {"From", "Alice Smith <alice@acme.example>"},
                                          {"SendTo", "jdoe@example.com"}})
            NSFItemSetText(note, name, value.data(), static_cast<WORD>(value.size()));
        TIMEDATE now;
        OSCurrentTIMEDATE(&now);
        NSFItemSetTime(note, "PostedDate", &now);
        for (const zvtest::Bytes &v : body)
            NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, v.data() + 2, static_cast<DWORD>(v.size() - 2));
        for (const Attachment &a : attachments)
            CreateAttachmentBackendFromBuffer(db_, note, a.name.c_str(), a.bytes.data(),
                                              static_cast<DWORD>(a.bytes.size()));
        return note;
    }

    // The memo saved into the database and closed: its note id.
    NOTEID SavedMemo(const std::vector<zvtest::Bytes> &body, const zvtest::Bytes &attachment = {}) {
        NOTEHANDLE note = NewMemo(body, attachment);
        NSFNoteUpdate(note, 0);
        NOTEID id = 0;
        NSFNoteGetInfo(note, _NOTE_ID, &id);
        NSFNoteClose(note);
        return id;
    }

private:
    ScratchDataDir dir_;
    ZADLsiSession session_;
    DBHANDLE db_ = NULLHANDLE;
};

// The property text the add-in task hands the toolkit with every mail of an .eml export.
constexpr char kExportProperties[] = " SupportOutlook=Yes CVTB='No' ProcName='ZVMsgProc' "
                                     "BlankTabLabel='Description' LogImprovements='yes' CacheContext='no'  "
                                     "CacheJournalHeader='0' ";

// The whole message of the item's body, written into the file.
inline void ConvertItem(TavixRTItem &item, FILE *file, const char *properties = "") {
    item.GenerateMIMEForRTItem(-1, nullptr, nullptr, "HTML", properties, 0, "", 0, nullptr, nullptr, nullptr, nullptr,
                               file, nullptr, nullptr);
    std::fflush(file);
}

// As the per-mail driver converts a mail: a new item bound to the note's Body, the whole
// message written, the item deleted.
inline void ConvertNote(ZADLsiSession &session, NOTEHANDLE note, FILE *file, const char *properties = "") {
    TavixRTItem item(&session);
    item.ConnectBackend(note, "Body", 0);
    ConvertItem(item, file, properties);
}

// As a batch run converts a mail: the session's name space reset for it (as the per-mail
// driver does before each mail), the note opened from the database, converted with the
// export's properties, closed.
inline void ConvertStored(ZADLsiSession &session, DBHANDLE db, NOTEID id, FILE *file) {
    session.SetZVNameSpace(nullptr);
    NOTEHANDLE note = NULLHANDLE;
    // The open flags of the batch run.
    if (NSFNoteOpenExt(db, id, 0x3000000, &note) != NOERROR) return;
    ConvertNote(session, note, file, kExportProperties);
    NSFNoteClose(note);
}

}  // namespace zvbench
