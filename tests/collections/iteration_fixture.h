// An iteration export in miniature for the writer tests: documents of a scratch database,
// definitions parsed from text, the writer state and value context filled directly, and the
// output gathered in a growing buffer (delivered into a file when the test names one, or to
// the collection's ActOnText hook with to_event). Python's csv and json read the results.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "collections/collection.h"
#include "collections/iteration_definitions.h"
#include "collections/iteration_output.h"
#include "platform/db_fixture.h"
#include "support/python_script.h"
#include "support/record_builder.h"
#include "support/scratch_env.h"
#include "toolkit/session/session.h"
#include "zvp/charset.h"
#include "zvp/item.h"
#include "zvp/note.h"

namespace zvtest {

inline bool HaveTableReaders() {
    static const bool have = std::system("python3 -c 'import csv, json' >/dev/null 2>&1") == 0;
    return have;
}

using CsvRowList = std::vector<std::vector<std::string>>;

// Texts for Python's readers, read in one run of the interpreter: csv.reader with a
// separator, or json.loads refusing NaN and the infinities, which JSON has no words for
// (its result dumped again compactly, "ERROR ..." when it fails).
class PythonJudge {
public:
    explicit PythonJudge(std::string folder) : folder_(std::move(folder)) {}
    // encoding: "utf-8", or "utf-8-sig" for a text that begins with a byte-order mark.
    size_t Csv(const std::string &text, const std::string &separator, const std::string &encoding = "utf-8") {
        return Add("csv " + Hex(separator) + " " + encoding, text);
    }
    size_t Json(const std::string &text) { return Add("json", text); }
    // Runs the readers; false without python3. Every text has its result afterwards.
    bool Run() {
        if (!HaveTableReaders()) return false;
        static const char kScript[] =
            "import csv, json, sys\n"
            "for line in open(sys.argv[1]).read().splitlines():\n"
            "    kind, *rest = line.split(' ')\n"
            "    path = rest[-1]\n"
            "    if kind == 'csv':\n"
            "        with open(path, newline='', encoding=rest[1]) as f:\n"
            "            for row in csv.reader(f, delimiter=bytes.fromhex(rest[0]).decode()):\n"
            "                print('\\t'.join('=' + c.encode('utf-8').hex() for c in row))\n"
            "    else:\n"
            "        try:\n"
            "            def refuse(word): raise ValueError('not JSON: ' + word)\n"
            "            v = json.loads(open(path, encoding='utf-8').read(), parse_constant=refuse)\n"
            "            print(json.dumps(v, separators=(',', ':'), ensure_ascii=True))\n"
            "        except Exception as e:\n"
            "            print('ERROR', str(e).replace('\\n', ' '))\n"
            "    print('\\x1d')\n";
        const std::string manifest = folder_ + "/judge.list";
        WriteFile(manifest, manifest_);
        const std::string out = RunPythonScript("python3", kScript, manifest);
        results_.clear();
        size_t at = 0;
        for (size_t end; (end = out.find("\x1d\n", at)) != std::string::npos; at = end + 2)
            results_.push_back(out.substr(at, end - at));
        EXPECT_EQ(results_.size(), count_) << out;
        results_.resize(count_);
        return true;
    }
    CsvRowList Rows(size_t i) const {
        CsvRowList rows;
        const std::string &out = results_.at(i);
        for (size_t at = 0; at < out.size();) {
            size_t end = out.find('\n', at);
            if (end == std::string::npos) end = out.size();
            std::vector<std::string> row;
            for (size_t f = at; f < end;) {
                size_t stop = out.find('\t', f);
                if (stop == std::string::npos || stop > end) stop = end;
                std::string field;
                for (size_t k = f + 1; k + 1 < stop; k += 2)
                    field += static_cast<char>(std::stoi(out.substr(k, 2), nullptr, 16));
                row.push_back(field);
                f = stop + 1;
            }
            rows.push_back(row);
            at = end + 1;
        }
        return rows;
    }
    std::string JsonText(size_t i) const {
        const std::string &out = results_.at(i);
        return out.empty() || out.back() != '\n' ? out : out.substr(0, out.size() - 1);
    }

private:
    static std::string Hex(const std::string &text) {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : text) out += {digits[c >> 4], digits[c & 15]};
        return out;
    }
    size_t Add(const std::string &kind, const std::string &text) {
        const std::string path = folder_ + "/judge" + std::to_string(count_);
        WriteFile(path, text);
        manifest_ += kind + " " + path + "\n";
        return count_++;
    }
    std::string folder_;
    std::string manifest_;
    size_t count_ = 0;
    std::vector<std::string> results_;
};

// A rich-text item value: one paragraph per text, each in runs of at most 10,000 bytes.
inline void AppendBody(NOTEHANDLE note, const char *name, const std::vector<std::string> &paragraphs) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1);
    for (const std::string &text : paragraphs) {
        for (size_t at = 0; at < text.size(); at += 10000) b.Text(text.substr(at, 10000));
        b.Paragraph();
    }
    for (const Bytes &value : b.Items())
        EXPECT_EQ(NSFItemAppend(note, 0, name, static_cast<WORD>(std::strlen(name)), TYPE_COMPOSITE,
                                value.data() + 2, static_cast<DWORD>(value.size() - 2)),
                  NOERROR);
}

class IterationTest : public ::testing::Test {
protected:
    void SetUp() override {
        session.InitializeProduct();
        definitions.reset(new _ConvertContext13{});
        writer.separator[0] = '\0';
        IterObjectName(nullptr, writer.object_name);
        output.owner = this;
        output.append = &Append;
        output.deliver = &Deliver;
    }
    void TearDown() override {
        ReleaseConvertContext13(definitions.get());
        if (session.priv->output_charset) NLS_unload_charset(session.priv->output_charset);
        session.priv->output_charset = nullptr;
        if (collection.LogFile) std::fclose(collection.LogFile);
        collection.LogFile = nullptr;
    }

    // ---- The export's settings ----

    // CSV or JSON; JSON loads the UTF-8 set as the export does, CSV only with charset.
    void Format(WORD format, bool charset = false) {
        writer.format = format;
        if ((format & ITER_FORMAT_JSON) || charset) {
            NLS_PINFO info = nullptr;
            ASSERT_EQ(NLS_load_charset(171, &info), 0);
            session.priv->output_charset = info;
            context.charset_loaded = 1;
            context.charset_id = 171;
        }
    }
    void Separator(const char *separator) { std::snprintf(writer.separator, sizeof writer.separator, "%s", separator); }
    // The render property string as the export builds it, with the options.
    void Options(const std::string &options) {
        const bool json = writer.format & ITER_FORMAT_JSON;
        renderProperties = std::string(json ? "JSON='Yes' " : "CSV='Yes' ") + options +
                           (json ? "" : " Generation='Fragment'") + " AddNewlines='No'";
    }
    // Item definitions of the Main level (the text is the export's own copy), in place of
    // any before.
    void Define(const char *text) {
        ReleaseConvertContext13(definitions.get());
        std::vector<char> copy(text, text + std::strlen(text) + 1);
        ASSERT_EQ(ParseIterItemDefinitions(&session, writer.format, copy.data(), &definitions->Main.count,
                                           definitions->Main.items, nullptr),
                  0);
    }

    // Field definitions of the Main level from a definition note holding these items, in
    // place of any before.
    void DefineFields(const Fields &items) {
        ReleaseConvertContext13(definitions.get());
        NOTEHANDLE note = Open(db.Doc(items));
        ASSERT_EQ(ParseIterFieldDefinitions(&session, note, "Main", 1, 20, writer.format, &definitions->Main.count,
                                            definitions->Main.items),
                  0);
        NSFNoteClose(note);
    }

    // ---- Documents ----

    NOTEID Doc(const Fields &texts, UNID *unid = nullptr) { return db.Doc(texts, unid); }
    // Opens a document to add items of other types; Save() stores and closes it.
    NOTEHANDLE Open(NOTEID id) {
        NOTEHANDLE n = 0;
        EXPECT_EQ(NSFNoteOpen(db.h(), id, 0, &n), NOERROR);
        return n;
    }
    static void Save(NOTEHANDLE n) {
        EXPECT_EQ(NSFNoteUpdate(n, 0), NOERROR);
        NSFNoteClose(n);
    }
    static void Raw(NOTEHANDLE n, const char *name, WORD type, const std::string &value) {
        EXPECT_EQ(NSFItemAppend(n, 0, name, static_cast<WORD>(std::strlen(name)), type, value.data(),
                                static_cast<DWORD>(value.size())),
                  NOERROR);
    }
    static std::string Number(double value) {
        return std::string(reinterpret_cast<const char *>(&value), sizeof value);
    }
    // A document for trimmed definitions: Subject "Quarterly report #1", Word (stored as
    // given), the text list L ("a<b", "cd") and the number Count 12345.
    NOTEID DocToTrim(const std::string &word) {
        const NOTEID id = Doc({{"Subject", "Quarterly report #1"}, {"Word", word}});
        NOTEHANDLE n = Open(id);
        NSFItemAppendTextList(n, "L", "a<b", 3, TRUE);
        NSFItemAppendTextList(n, "L", "cd", 2, TRUE);
        Raw(n, "Count", TYPE_NUMBER, Number(12345));
        Save(n);
        return id;
    }

    // ---- Running it ----

    // The export over the documents: header, each document's head, row and end (with the
    // Watson units when given), trailer. With file set everything is delivered there and
    // the file's text is returned; else the buffer's. Each document stays open for `each`.
    std::string Export(const std::vector<NOTEID> &ids, const char *file = nullptr, const iter_watson *watson = nullptr,
                       const char *directPrint = nullptr, int addBom = 0) {
        waiting.clear();
        FILE *out = file ? std::fopen(file, "w+b") : nullptr;
        output.file = out;
        context.session = &session;
        context.collection = &collection;
        if (!context.database) context.database = db.h();
        context.render_properties = renderProperties.c_str();
        if (!context.rendering_format) context.rendering_format = "XHTML";
        if (!context.output_directory) context.output_directory = directory.c_str();
        const bool json = writer.format & ITER_FORMAT_JSON;
        WriteIterHeaderBlock(&writer, directPrint, addBom, &output);
        if (json)
            WriteIterJSONHeader(&writer, &output);
        else
            WriteIterTitleRow(&writer, definitions.get(), &output);
        DWORD written = 0;
        for (NOTEID id : ids) {
            NOTEHANDLE note = 0;
            EXPECT_EQ(NSFNoteOpen(context.database, id, 0, &note), NOERROR);
            ORIGINATORID oid{};
            NSFNoteGetInfo(note, _NOTE_OID, &oid);
            const UNIVERSALNOTEID unid{oid.File, oid.Note};
            IterDocumentTexts(&writer, &unid, note);
            context.document = note;
            if (!context.row) context.row = 1;  // a test may give the row
            if (!context.row_count) context.row_count = context.row;
            if (json) {
                if (written) WriteIterJSONSeparator(&writer, 0, &output);
                WriteIterJSONDocumentHead(&writer, &context, &output);
            }
            iter_row row{};
            WriteIterRowHead(&writer, &row, &output);
            WriteIterFields(&writer, &context, definitions.get(), &output);
            WriteIterRowEnd(&writer, &output);
            if (watson) WriteIterAnswerUnits(&writer, &context, watson, &output);
            if (each) each(note);
            NSFNoteClose(note);
            context.document = 0;
            ++written;
        }
        if (json) WriteIterJSONTrailer(&writer, written, &output);
        if (!out) return waiting;
        Deliver(&output, ITER_DELIVER_ALL);
        std::fclose(out);
        output.file = nullptr;
        return ReadFile(file);
    }

    std::string CsvSeparatorText() const { return writer.separator[0] ? writer.separator : ","; }

    ScratchEnv env;
    FixtureDb db{env, "export.nsf"};
    ZADLsiSession session;
    TavixCollection collection{&session};
    std::unique_ptr<_ConvertContext13> definitions;
    iter_writer_state writer{};
    iter_value_context context{};
    iter_output output{};
    std::string renderProperties = "AddNewlines='No'";
    std::string directory = env.dir() + "/";
    std::string waiting;  // appended and not yet delivered
    PythonJudge judge{env.dir()};
    void (*each)(NOTEHANDLE) = nullptr;

private:
    static void Append(iter_output *o, const char *text, size_t length) {
        static_cast<IterationTest *>(o->owner)->waiting.append(text, length);
    }
    static void Deliver(iter_output *o, WORD) {
        auto *self = static_cast<IterationTest *>(o->owner);
        if (self->waiting.empty()) return;
        if (o->file) {
            std::fwrite(self->waiting.data(), 1, self->waiting.size(), o->file);
        } else if (o->to_event) {
            for (size_t at = 0; at < self->waiting.size(); at += 0xFFFF) {
                const size_t n = std::min<size_t>(0xFFFF, self->waiting.size() - at);
                self->collection.RaiseActOnText(self->waiting.data() + at, static_cast<WORD>(n));
            }
        } else {
            return;  // stays, as in an export into a caller's buffer
        }
        self->waiting.clear();
    }
};

}  // namespace zvtest
