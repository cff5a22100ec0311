// The EPUB book of a collection of memos: the memos of the combined exports' database (a
// "Memo" form showing the Subject and the Body), memos whose bodies are records built by
// the record builder, the export into the output folder, and helpers that read the book
// back as unzip does.
#pragma once

#include <regex>
#include <string>
#include <vector>

#include "collections/epub_book.h"
#include "combined_fixture.h"
#include "render/html/render_kit.h"
#include "support/epub_check.h"
#include "toolkit/api/epub_package.h"
#include "zvp/object.h"

namespace zvtest {

// The texts of the first group of every match of the pattern, in order.
inline std::vector<std::string> Found(const std::string &text, const std::string &pattern) {
    std::vector<std::string> out;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

// The lines of a text that contain `part`, each without its line end.
inline std::vector<std::string> LinesWith(const std::string &text, const std::string &part) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find(part) != std::string::npos) out.push_back(line);
        from = end + 1;
    }
    return out;
}

class EpubTest : public CombinedTest {
protected:
    // A memo whose Body holds the records (and the fixture's fonts and links), added to the
    // collection unless add is false.
    UNID RecordMemo(const Fields &items, const RenderFixture &fixture, bool add = true) {
        NOTEHANDLE note = 0;
        EXPECT_EQ(NSFNoteCreate(db.h(), &note), NOERROR);
        bool hasForm = false;
        for (const auto &f : items) {
            NSFItemSetText(note, f.first.c_str(), f.second.data(), static_cast<WORD>(f.second.size()));
            hasForm |= f.first == "Form";
        }
        if (!hasForm) NSFItemSetText(note, "Form", "Memo", 4);
        for (const Bytes &value : fixture.Records().Items())
            EXPECT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, value.data() + 2,
                                    static_cast<DWORD>(value.size() - 2)),
                      NOERROR);
        if (!fixture.faces.empty()) Append(note, "$Fonts", TYPE_COMPOSITE, FontTableValue(fixture.faces));
        if (!fixture.links.empty()) Append(note, "$Links", TYPE_NOTELINK_LIST, NoteLinkListValue(fixture.links));
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        ORIGINATORID oid{};
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
        NSFNoteClose(note);
        const UNID unid{oid.File, oid.Note};
        if (add) {
            EXPECT_EQ(c.AddDoc("", "export.nsf", UnidText(unid).c_str()), 1u);
        }
        return unid;
    }
    UNID RecordMemo(const std::string &subject, std::function<void(RecordBuilder &)> build, bool add = true) {
        return RecordMemo(Fields{{"Subject", subject}}, RenderFixture{subject, build, {}, {}}, add);
    }
    static void Append(NOTEHANDLE note, const char *name, WORD type, const Bytes &value) {
        EXPECT_EQ(NSFItemAppend(note, 0, name, static_cast<WORD>(std::strlen(name)), type, value.data() + 2,
                                static_cast<DWORD>(value.size() - 2)),
                  NOERROR);
    }
    // Attaches a file of that content to the document.
    void Attach(const UNID &unid, const std::string &name, const std::string &content) {
        NOTEHANDLE note = 0;
        ASSERT_EQ(NSFNoteOpenByUNID(db.h(), &unid, 0, &note), NOERROR);
        WriteFile(env.path("attach.tmp"), content);
        ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, env.path("attach.tmp").c_str(), name.c_str(), 0), NOERROR);
        ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        NSFNoteClose(note);
    }

    // The book of the collection, written to the output folder.
    std::string Export(const std::string &options = "", const std::string &file = "book.epub",
                       TavixRTItem *front = nullptr, TavixRTItem *end = nullptr) {
        const std::string path = Path(file);
        c.ExportToEPub(path.c_str(), "", options.c_str(), 0, nullptr, front, end);
        return path;
    }

    static std::vector<std::string> EntryNames(const std::string &book) {
        std::vector<std::string> names;
        for (const ZipListing &e : ListZip(book)) names.push_back(e.name);
        return names;
    }
    static bool HasEntry(const std::string &book, const std::string &name) {
        for (const ZipListing &e : ListZip(book))
            if (e.name == name) return true;
        return false;
    }
    static std::string Entry(const std::string &book, const std::string &name) { return ReadZipEntry(book, name); }
    static std::string Opf(const std::string &book) { return ReadZipEntry(book, "EPUB/content.opf"); }
    static std::string Ncx(const std::string &book) { return ReadZipEntry(book, "EPUB/toc.ncx"); }
    static std::string Nav(const std::string &book) { return ReadZipEntry(book, "EPUB/xhtml/nav.xhtml"); }
    // The ids of the manifest's items and the spine's references, in order.
    static std::vector<std::string> ItemIds(const std::string &opf) { return Found(opf, "<item [^>]*id=\"([^\"]+)\""); }
    static std::vector<std::string> Spine(const std::string &opf) { return Found(opf, "<itemref idref=\"([^\"]+)\""); }
    static std::string PageOf(const UNID &unid) { return "EPUB/xhtml/" + UnidText(unid) + ".xhtml"; }

    // Every file of the book is listed (its attached files too), every listed file is in
    // it, and every file its pages refer to.
    static std::string Consistency(const std::string &book) {
        std::vector<std::string> pages;
        for (const std::string &name : EntryNames(book))
            if (name.size() > 6 && name.compare(name.size() - 6, 6, ".xhtml") == 0) pages.push_back(name);
        return BookConsistency(book, "EPUB/", "EPUB/content.opf", pages);
    }
};

}  // namespace zvtest
