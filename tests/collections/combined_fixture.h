// A database of memos for the combined exports: a "Memo" form that shows the Subject and
// the rich-text Body, memos whose bodies are written through the item interface (text,
// pictures, attachments, links), a collection over them, an output folder, and helpers
// that read back what an export wrote.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "collection_fixture.h"
#include "support/record_builder.h"
#include "toolkit/session/log_capture.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/encode/attachment_backend.h"
#include "zvp/addin.h"
#include "zvp/cdrecords.h"
#include "zvp/testhooks.h"

namespace zvtest {

namespace fs = std::filesystem;

// Whether a captured log holds a line with the text.
inline bool Logged(const LogCapture &log, const std::string &text) { return !log.with(text).empty(); }

inline size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// What python3 prints (errors too) for the script with the arguments; "" without python3.
inline std::string Python(const std::string &script, const std::vector<std::string> &args) {
    char name[] = "/tmp/zvcombinedXXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return "";
    close(fd);
    WriteFile(name, script);
    std::string command = std::string("python3 '") + name + "'";
    for (const std::string &a : args) command += " '" + a + "'";
    command += " 2>&1";
    std::string out;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char block[4096];
        for (size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;) out.append(block, n);
        pclose(pipe);
    }
    std::remove(name);
    return out;
}

inline bool HavePython() {
    static const bool have = std::system("python3 -c 'import email' >/dev/null 2>&1") == 0;
    return have;
}

// The decoded text of each message file's text/html parts, as Python's email package reads
// them (one run for all: the interpreter is slow to start).
inline std::vector<std::string> HtmlOfMessages(const std::vector<std::string> &paths) {
    const std::string text =
        Python("import sys, email, email.policy\n"
               "for name in sys.argv[1:]:\n"
               "    m = email.message_from_binary_file(open(name, 'rb'), policy=email.policy.default)\n"
               "    for p in m.walk():\n"
               "        if p.get_content_type() == 'text/html': sys.stdout.write(p.get_content())\n"
               "    sys.stdout.write('\\x00')\n",
               paths);
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', from)) {
        out.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    out.resize(paths.size());
    return out;
}

// What a body holds; each step is written through the item's default chunk.
using BodyWriter = std::function<void(TavixRTItem &item, TavixRTChunk *chunk)>;

inline BodyWriter Paragraph(const std::string &text) {
    return [text](TavixRTItem &, TavixRTChunk *chunk) {
        chunk->AppendText(text.data(), static_cast<WORD>(text.size()), nullptr);
        chunk->AppendNewLines(0, 1);
    };
}

class CombinedTest : public ::testing::Test {
protected:
    void SetUp() override {
        session.InitializeProduct();
        out = env.path("out");
        fs::create_directories(out);
        MemoForm("Memo");
    }

    // A form of that name showing "Subject: ", the Subject and the rich-text Body (in the
    // export's database unless another is given).
    NOTEID MemoForm(const char *name, const char *flags = "", FixtureDb *in = nullptr) {
        FixtureDb &target = in ? *in : db;
        const NOTEID id = target.Design(NOTE_CLASS_FORM, name, flags);
        NOTEHANDLE form = 0;
        EXPECT_EQ(NSFNoteOpen(target.h(), id, 0, &form), NOERROR);
        RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text("Subject: ");
        b.Begin(SIG_CD_FIELD).Field("Subject").End(SIG_CD_FIELD).Paragraph();
        b.Begin(SIG_CD_FIELD).Field("Body", TYPE_COMPOSITE).End(SIG_CD_FIELD).Paragraph();
        Put(form, "$Body", b);
        EXPECT_EQ(NSFNoteUpdate(form, 0), NOERROR);
        NSFNoteClose(form);
        return id;
    }

    static void Put(NOTEHANDLE n, const char *name, const RecordBuilder &b) {
        for (const auto &v : b.Items())
            NSFItemAppend(n, 0, name, static_cast<WORD>(std::strlen(name)), TYPE_COMPOSITE, v.data() + 2,
                          static_cast<DWORD>(v.size() - 2));
    }

    // A memo with its items and a body written by the writers; added to the collection
    // unless add is false.
    // The memo goes into the database `in` at `path` when one is given.
    UNID Memo(const Fields &items, const std::vector<BodyWriter> &body = {}, bool add = true,
              FixtureDb *in = nullptr, const char *path = "export.nsf") {
        NOTEHANDLE note = 0;
        EXPECT_EQ(NSFNoteCreate((in ? *in : db).h(), &note), NOERROR);
        bool hasForm = false;
        for (const auto &f : items) {
            NSFItemSetText(note, f.first.c_str(), f.second.data(), static_cast<WORD>(f.second.size()));
            hasForm |= f.first == "Form";
        }
        if (!hasForm) NSFItemSetText(note, "Form", "Memo", 4);
        {
            TavixRTItem item(&session);
            EXPECT_EQ(item.CreateBackend(note, "Body", 1), NOERROR);
            for (const BodyWriter &w : body) w(item, item.default_chunk);
            EXPECT_EQ(item.Save(), NOERROR);
        }
        ORIGINATORID oid{};
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
        NSFNoteClose(note);
        const UNID unid{oid.File, oid.Note};
        if (add) {
            EXPECT_EQ(c.AddDoc("", path, UnidText(unid).c_str()), 1u);
        }
        return unid;
    }
    // The stored note of the UNID, opened (the caller closes it): in the export's database
    // unless another is given; 0 when it does not open.
    NOTEHANDLE OpenStored(const UNID &unid, FixtureDb *in = nullptr) {
        const DBHANDLE h = (in ? *in : db).h();
        NOTEID id = 0;
        NOTEHANDLE note = 0;
        if (NSFDbGetNoteInfoByUNID(h, &unid, &id, nullptr, nullptr, nullptr) || NSFNoteOpen(h, id, 0, &note)) return 0;
        return note;
    }
    // A memo whose Body holds the builder's records and which holds the attachments
    // (stored name, bytes) in order, added to the collection.
    UNID RecordMemo(const std::string &subject, const RecordBuilder &b,
                    const std::vector<std::pair<std::string, std::string>> &attachments = {}) {
        return RecordNote(c, "Memo", subject, b, attachments);
    }
    // A document of the form, as RecordMemo, added to the collection `to`.
    UNID RecordNote(TavixCollection &to, const std::string &form, const std::string &subject, const RecordBuilder &b,
                    const std::vector<std::pair<std::string, std::string>> &attachments = {}) {
        NOTEHANDLE note = 0;
        EXPECT_EQ(NSFNoteCreate(db.h(), &note), NOERROR);
        NSFItemSetText(note, "Form", form.data(), static_cast<WORD>(form.size()));
        NSFItemSetText(note, "Subject", subject.data(), static_cast<WORD>(subject.size()));
        Put(note, "Body", b);
        for (const auto &[name, bytes] : attachments)
            EXPECT_EQ(CreateAttachmentBackendFromBuffer(db.h(), note, name.c_str(), bytes.data(),
                                                        static_cast<DWORD>(bytes.size())),
                      NOERROR);
        EXPECT_EQ(NSFNoteUpdate(note, 0), NOERROR);
        ORIGINATORID oid{};
        NSFNoteGetInfo(note, _NOTE_OID, &oid);
        NSFNoteClose(note);
        const UNID unid{oid.File, oid.Note};
        EXPECT_EQ(to.AddDoc("", "export.nsf", UnidText(unid).c_str()), 1u);
        return unid;
    }
    UNID Memo(const std::string &subject, const std::vector<BodyWriter> &body = {}) {
        return Memo(Fields{{"Subject", subject}}, body.empty() ? std::vector<BodyWriter>{Paragraph("About " + subject)} : body);
    }

    // A doclink to the memo, as a body writer.
    BodyWriter LinkTo(const UNID &unid, const std::string &text) {
        DBREPLICAINFO info{};
        NSFDbReplicaInfoGet(db.h(), &info);
        char replica[17];
        std::snprintf(replica, sizeof replica, "%.8X%.8X", info.ID.Innards[1], info.ID.Innards[0]);
        const std::string r = replica, note = UnidText(unid);
        return [r, note, text](TavixRTItem &, TavixRTChunk *chunk) {
            chunk->AppendLink(text.c_str(), 0, r.c_str(), "00000000000000000000000000000000", note.c_str(), nullptr, 0,
                              nullptr, 0, nullptr, 0);
            chunk->AppendNewLines(0, 1);
        };
    }

    // The collection written to the file as web archives (a name ending in ".mht") or as
    // mail archives, with the options.
    static void ExportArchive(TavixCollection &to, const std::string &file, const std::string &options) {
        if (file.size() > 4 && file.compare(file.size() - 4, 4, ".mht") == 0)
            to.ExportToWebArchive(file.c_str(), nullptr, "HTML", nullptr, 0, options.c_str(), 0, nullptr, nullptr,
                                  nullptr);
        else
            to.ExportToMailArchive(file.c_str(), nullptr, "HTML", nullptr, 0, options.c_str(), 0, nullptr, nullptr,
                                   nullptr);
    }

    // The files under the output folder, relative to it, sorted.
    std::vector<std::string> Files(const std::string &in = "") const {
        std::vector<std::string> names;
        const fs::path root = in.empty() ? fs::path(out) : fs::path(in);
        if (!fs::exists(root)) return names;
        for (const auto &e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file()) names.push_back(fs::relative(e.path(), root).string());
        std::sort(names.begin(), names.end());
        return names;
    }
    void ClearOutput() {
        fs::remove_all(out);
        fs::create_directories(out);
    }
    std::string Output(const std::string &name) const { return ReadFile(out + "/" + name); }
    std::string Path(const std::string &name) const { return out + "/" + name; }

    ScratchEnv env;
    FixtureDb db{env, "export.nsf"};
    ZADLsiSession session;
    TavixCollection c{&session};
    std::string out;
};

}  // namespace zvtest
