// Mail for the conversion benchmarks: a scratch data directory with a session and a
// mail database, new memo notes with a given rich-text body, and the conversion of a
// note's body to a whole MIME message written into a FILE, as a batch export does it.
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
#include "zvp/item.h"
#include "zvp/note.h"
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
    }
    ~MailStore() {
        NSFDbClose(db_);
        gSession_ = nullptr;
    }
    MailStore(const MailStore &) = delete;
    MailStore &operator=(const MailStore &) = delete;

    ZADLsiSession &session() { return session_; }

    // A new memo, not saved, whose Body holds the item values; with an attachment named
    // "report.pdf" when `attachment` is not empty. The caller closes it.
    NOTEHANDLE NewMemo(const std::vector<zvtest::Bytes> &body, const zvtest::Bytes &attachment = {}) {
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
        if (!attachment.empty())
            CreateAttachmentBackendFromBuffer(db_, note, "report.pdf", attachment.data(),
                                              static_cast<DWORD>(attachment.size()));
        return note;
    }

private:
    ScratchDataDir dir_;
    ZADLsiSession session_;
    DBHANDLE db_ = NULLHANDLE;
};

// The whole message of the item's body, written into the file.
inline void ConvertItem(TavixRTItem &item, FILE *file) {
    item.GenerateMIMEForRTItem(-1, nullptr, nullptr, "HTML", "", 0, "", 0, nullptr, nullptr, nullptr, nullptr, file,
                               nullptr, nullptr);
    std::fflush(file);
}

// As the per-mail driver converts a mail: a new item bound to the note's Body, the whole
// message written, the item deleted.
inline void ConvertNote(ZADLsiSession &session, NOTEHANDLE note, FILE *file) {
    TavixRTItem item(&session);
    item.ConnectBackend(note, "Body", 0);
    ConvertItem(item, file);
}

}  // namespace zvbench
