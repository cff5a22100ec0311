// HTML through the four ways into rich text an outside page takes: the chunk's import of
// inline HTML and of an HTML file, the conversion of an HTML item, and the conversion of a
// mail whose body is that HTML. Each import goes into a new note of the scratch database.
#pragma once

#include <string>
#include <vector>

#include "import/html/parser_memory.h"
#include "render/mime/mime_fixture.h"
#include "render/mime/mime_import.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "tools/cddecode/cddecode.h"
#include "tools/cddecode/validity.h"

namespace htmlentries {

enum class Entry { kInline, kFile, kHtmlItem, kMail };
constexpr Entry kEntries[] = {Entry::kInline, Entry::kFile, Entry::kHtmlItem, Entry::kMail};

inline const char *Name(Entry entry) {
    switch (entry) {
    case Entry::kInline: return "AppendHTML IN";
    case Entry::kFile: return "AppendHTML FILE";
    case Entry::kHtmlItem: return "ConvertFromHTMLBackend";
    default: return "MIME conversion";
    }
}

// Inputs that once crashed or never ended: processing instructions too short for the
// parser library's own value, shapes that sent it into an endless loop, spacing out of
// every integer's range.
inline const std::vector<std::string> &HostileInputs() {
    static const std::vector<std::string> inputs = {
        "<?x?>",
        "<p>before<?COMMENT?>after</p>",
        "<tr><dl></table>",
        "<tr><dl><dt>x</table>y",
        "<img src=\"a.gif\" hspace=\"2147483647\" vspace=\"2147483647\">",
    };
    return inputs;
}

class HtmlEntriesTest : public MimeNoteTest {
protected:
    void TearDown() override {
        delete item;
        item = nullptr;
        MimeNoteTest::TearDown();
    }

    // Imports the HTML into a new note's "Body" through the entry; the entry's status.
    STATUS Import(Entry entry, const std::string &html, const char *properties = nullptr) {
        delete item;
        item = nullptr;
        if (note) NSFNoteClose(note);
        note = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db, &note), NOERROR);
        switch (entry) {
        case Entry::kInline:
        case Entry::kFile: {
            item = new TavixRTItem(session.get());
            EXPECT_EQ(item->CreateBackend(note, "Body", 1), NOERROR);
            if (!item->default_chunk) return 0xFFFF;
            if (entry == Entry::kInline) return item->default_chunk->AppendHTML("IN", html.c_str(), properties);
            const std::string path = env.path("page.html");
            zvtest::WriteFile(path, html);
            return item->default_chunk->AppendHTML("FILE", path.c_str(), properties);
        }
        case Entry::kHtmlItem:
            // The item holds the text up to its first NUL, as a text item does.
            SetText("HTML", html.substr(0, html.find('\0')).substr(0, 0xFFF0));
            item = new TavixRTItem(session.get());
            EXPECT_EQ(item->CreateBackend(note, "Body", 1), NOERROR);
            return item->ConvertFromHTMLBackend(note, "HTML", properties, 0, nullptr, 0);
        default: {
            const std::string path = env.path("mail.eml");
            zvtest::WriteFile(path, "From a@x.example Mon Jan  1 00:00:00 2024\nFrom: a@x.example\nSubject: s\n"
                                    "MIME-Version: 1.0\n"
                                    "Content-Type: multipart/alternative; boundary=\"zv-b1\"\n\n--zv-b1\n"
                                    "Content-Type: text/html; charset=utf-8\n\n" + html + "\n--zv-b1--\n");
            EXPECT_EQ(ImportMIMEFile(session.get(), db, note, path.c_str(), nullptr), NOERROR);
            item = new TavixRTItem(session.get());
            return item->ConnectBackend(note, "Body", 0);
        }
        }
    }

    // What makes the rich-text "Body" the import left (its records committed) invalid rich
    // text (tools/cddecode/validity.h), a problem a line; "" when it is valid.
    std::string Invalid() {
        if (item) item->Commit();
        return cddecode::NoteItemProblems(note, "Body");
    }

    // The rich-text "Body" the import left (its records committed), decoded: one record a
    // line; empty when the body is not rich text.
    std::string Decoded() {
        if (item) item->Commit();
        std::string out;
        BLOCKID id{}, value{};
        DWORD length = 0;
        WORD type = 0;
        for (STATUS s = NSFItemInfo(note, "Body", 4, &id, &type, &value, &length); s == NOERROR && type == TYPE_COMPOSITE;) {
            auto *p = static_cast<BYTE *>(OSLockObject(value.pool)) + value.block;
            out += cddecode::DecodeCompositeValue(p, length);
            OSUnlockObject(value.pool);
            s = NSFItemInfoNext(note, id, "Body", 4, &id, &type, &value, &length);
        }
        return out;
    }

    TavixRTItem *item = nullptr;
};

}  // namespace htmlentries
