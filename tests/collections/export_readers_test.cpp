// The collection exports as the readers of their formats take them, over one database of
// memos that hold what users' data holds: characters beyond Latin-1 (zero-width ones,
// joiners inside emoji sequences), attachments whose names need care, numbers and lists,
// a link with quotes in its URL, a subject with control characters, and memos of many
// lengths. Python's csv and json read every row and object, its email package (strict)
// every archive, html5lib their pages, and epubcheck every book.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "epub_fixture.h"
#include "support/output_counts.h"
#include "zvp/charset.h"

namespace zvtest {
namespace {

// A \x escape takes every hex digit that follows, so the literal is split before the "e" of
// "Grüße"; joined, "\x9Fe" would be one escape too large for a char.
const std::string kText = "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80 zero\xE2\x80\x8Bwidth \xF0\x9F\x91\xA9\xE2\x80\x8D"
                          "\xF0\x9F\x92\xBB & <end>";
const std::string kFileName = "Gr\xC3\xBC\xC3\x9F" "e.txt";
const std::string kListEntry = "Gr\xC3\xBC\xC3\x9F" "e <b@x>";

// Per line of its arguments "csv FILE SEPARATOR MARKUP", "json FILE", "mail FILE", "epub"
// (none): what is wrong, one "FAIL ..." line each, and "CHECKED n" at the end.
constexpr char kJudge[] = R"(import csv, email, email.policy, html, html5lib, json, sys
want = json.loads(sys.argv[1])
checked = 0
def fail(*words): print('FAIL', *words)
def same(found, expected, markup, where):
    if (html.unescape(found) if markup else found) != expected: fail(where, repr(found), '!=', repr(expected))
for job in sys.argv[2:]:
    kind, name, *rest = job.split('|')
    checked += 1
    if kind == 'csv':
        markup = rest[0] == 'markup'
        with open(name, newline='', encoding='utf-8') as f:
            rows = list(csv.reader(f))
        titles = rows[0]
        for row in rows[1:]:
            if len(row) != len(titles): fail(name, 'row of', len(row), 'columns under', len(titles), row[:3])
        for row in rows[1:]:
            values = dict(zip(titles, row))
            if 'ATTNAME' in values:
                if values['ATTNAME'].endswith('_Body.htm'): continue  # a field in a file of its own
                if (html.unescape(values['ATTNAME']) if markup else values['ATTNAME']) not in want['files']:
                    fail(name, 'attachment name', repr(values['ATTNAME']))
                continue
            if not values.get('Price'): continue  # the memo of every kind of value has one
            same(values['Subject'], want['subject'], markup, name + ' Subject')
            same(values['Plain'].split('\n')[0], want['subject'], markup, name + ' Plain')
            same(values['SendTo'], ';'.join(want['list']), markup, name + ' SendTo')
            same(values['Price'], '123456789', False, name + ' Price')
            same(values['Counts'], '1;2.5;3', False, name + ' Counts')
    elif kind == 'json':
        try:
            value = json.loads(open(name, encoding='utf-8').read())
        except Exception as e:
            fail(name, 'does not load:', e)
            continue
        docs = value[next(iter(value))]['documents']
        for doc in docs:
            if 'attname' in doc:
                if doc['attname'] not in want['files'] and not doc['attname'].endswith('_Body.htm'): fail(name, 'attachment name', repr(doc['attname']))
            elif 'Price' in doc:
                same(doc['Subject'], want['subject'], False, name + ' Subject')
                same(doc['Plain'].split('\r\n')[0], want['subject'], False, name + ' Plain')
                if doc['SendTo'] != want['list']: fail(name, 'SendTo', doc['SendTo'])
                if doc['Price'] != 123456789 or doc['Counts'] != [1, 2.5, 3]: fail(name, 'numbers', doc['Price'], doc['Counts'])
    else:
        try:
            message = email.message_from_binary_file(open(name, 'rb'), policy=email.policy.strict)
            parts = list(message.walk())
        except Exception as e:
            fail(name, 'does not parse:', e)
            continue
        files = [p.get_filename() for p in parts if p.get_filename()]
        if len(files) != len(set(files)): fail(name, 'attachments more than once:', files)
        for p in parts:
            if p.get_content_type() != 'text/html': continue
            parser = html5lib.HTMLParser()
            parser.parse(p.get_content())
            errors = sorted(set(e[1] for e in parser.errors) - {'expected-doctype-but-got-start-tag'})
            if errors: fail(name, 'page errors', errors)
print('CHECKED', checked)
)";

// SetUp creates the whole set of memos before each test; a test adds its own afterwards, and
// `first` leads back to the memo whose values the judge knows.
class ExportReaders : public EpubTest {
protected:
    // Translates UTF-8 to LMBCS, the character set of note text. The buffer has three bytes per
    // input byte and eight to spare; its size is passed as a WORD, so an input may have at most
    // 21842 bytes (21842 * 3 + 8 = 65534).
    static std::string L(const std::string &utf8) {
        std::string out(utf8.size() * 3 + 8, '\0');
        out.resize(OSTranslate(OS_TRANSLATE_NATIVE_TO_LMBCS, utf8.data(), static_cast<WORD>(utf8.size()), out.data(),
                               static_cast<WORD>(out.size())));
        return out;
    }
    // A body writer attaching the file under each name.
    BodyWriter Attached(const std::vector<std::string> &names, const std::string &content) {
        // The counter gives each call a file of its own, so writers made with different content do
        // not overwrite one another's file before it is attached.
        const std::string file = env.path("file" + std::to_string(files_++));
        WriteFile(file, content);
        // Captured by value, since the writer runs after this method has returned and `names` may
        // be a temporary of the caller.
        return [file, names](TavixRTItem &, TavixRTChunk *chunk) {
            for (const std::string &name : names) chunk->AppendFileAttachment(file.c_str(), name.c_str(), 0, nullptr);
            chunk->AppendNewLines(0, 1);
        };
    }
    void SetUp() override {
        EpubTest::SetUp();
        // The one memo with every kind of value. Its subject is also its first Body paragraph, so
        // the judge can compare the first line of the plain text with the subject.
        first = Memo(Fields{{"Subject", L(kText)}},
                     {Paragraph(L(kText)), Paragraph(L(kText + " " + kText)), Attached({L(kFileName), "same.txt"}, "one")});
        NOTEHANDLE n = 0;
        ASSERT_EQ(NSFNoteOpenByUNID(db.h(), &first, 0, &n), NOERROR);
        // Nine digits, so a writer that keeps six significant ones would give 1.23457e+08 and fail
        // the comparison. The judge also recognises this memo by its filled Price.
        const double price = 123456789;
        NSFItemAppend(n, 0, "Price", 5, TYPE_NUMBER, &price, sizeof price);
        std::string list;
        const RANGE three{3, 0};
        list.append(reinterpret_cast<const char *>(&three), sizeof three);
        for (const double d : {1.0, 2.5, 3.0}) list.append(reinterpret_cast<const char *>(&d), sizeof d);
        NSFItemAppend(n, 0, "Counts", 6, TYPE_NUMBER_RANGE, list.data(), static_cast<DWORD>(list.size()));
        for (const std::string &entry : {std::string("a@x"), L(kListEntry)})
            NSFItemAppendTextList(n, "SendTo", entry.c_str(), static_cast<WORD>(entry.size()), FALSE);
        ASSERT_EQ(NSFNoteUpdate(n, 0), NOERROR);
        NSFNoteClose(n);
        // "same.txt" is also attached to the first memo, with other content. The other names are
        // awkward ones: percent-encoded "../", a leading space, a lone dot and a line break.
        Memo(Fields{{"Subject", "Names"}},
             {Paragraph("names"), Attached({"same.txt", "%2e%2e%2fencoded.txt", " lead.txt", ".", "two\r\nlines.txt"}, "two")});
        Memo(Fields{{"Subject", "Names again"}}, {Attached({"%2e%2e%2fencoded.txt"}, "three")});
        RecordMemo("Link", [](RecordBuilder &b) {
            b.PabDefinition(1).PabReference(1).Text("see ");
            b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, 11, 0x1000, "https://example.com/\"onmouseover=\"alert(1)");
            b.Text("here").HotspotEnd().Paragraph();
        });
        // The NUL is joined on outside L, because a literal passed as a C string would end there.
        Memo(Fields{{"Subject", L("Control\x1F") + std::string(1, '\0') + "s"}}, {Paragraph("controls")});
        // Memos of many lengths: the combined document's markers fall everywhere on its lines.
        for (int i = 0; i < 12; ++i) {
            // Memo i gets 19 * i + 3 steps, from 3 to 212, and every seventh step, beginning with
            // the first, adds "é " instead of "w". Memo 0 is "é ww"; memo 11 has 31 accented
            // letters.
            std::string words;
            for (int k = 0; k < 19 * i + 3; ++k) words += k % 7 ? "w" : "\xC3\xA9 ";
            Memo(Fields{{"Subject", "Memo " + std::to_string(i)}}, {Paragraph(L(words))});
        }
    }
    UNID first{};
    int files_ = 0;
};

// Every CSV row parses with the title row's columns and every JSON file loads; the values
// are the note's (markup text without Charset=, list entries joined by ";" in CSV, every
// number reading back equal); every archive parses (strict), holds each attachment of its
// document once, and its pages parse without errors; every book passes epubcheck.
TEST_F(ExportReaders, EveryReaderTakesEveryExport) {
    if (!HavePython()) GTEST_SKIP() << "python3 missing";
    // Plain and Body come from the same item. The judge looks values up by these titles, so a
    // renamed column needs the same change in kJudge.
    const char *items = "Subject, Body[Plain Text]=Plain, Body, SendTo, Price, Counts";
    std::vector<std::string> jobs;
    // Adds FieldTitles=Yes to each export, because the judge takes the first row as titles.
    // `markup` tells the judge whether to unescape values before comparing them, so it must agree
    // with the options passed.
    auto csv = [&](const std::string &name, const char *definitions, const std::string &options, bool markup) {
        c.ExportToCSV(Path(name).c_str(), "XHTML", definitions, nullptr, ("FieldTitles=Yes " + options).c_str(), 0,
                      nullptr);
        EXPECT_EQ(c.LastStatus, 0) << name;
        jobs.push_back("csv|" + Path(name) + (markup ? "|markup" : "|text"));
    };
    csv("markup.csv", items, "", true);
    csv("utf8.csv", items, "Charset='UTF-8'", false);
    // attachments.csv is not counted here, as RepeatBy=Attachment ties its rows to attachments and
    // not to documents.
    for (const char *name : {"markup.csv", "utf8.csv"})
        EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::CsvTitled, Path(name), c.DocCount);
    csv("attachments.csv", "Subject, Body", "RepeatBy=Attachment", true);
    for (const char *options : {"", "RepeatBy=Attachment"}) {
        // The empty option string gives values.json with all the items, the other attachments.json
        // with two. Without a Price, the judge checks only loading and attachment names there.
        const std::string name = std::string(options[0] ? "attachments" : "values") + ".json";
        c.ExportToJSON(Path(name).c_str(), "XHTML", options[0] ? "Subject, Body" : items, nullptr, options, 0, nullptr);
        EXPECT_EQ(c.LastStatus, 0) << name;
        jobs.push_back("json|" + Path(name));
    }
    EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::Json, Path("values.json"), c.DocCount);
    const std::string archives = Path("archives");
    fs::create_directories(archives);
    c.ExportToWebArchive((archives + "/doc.mht").c_str(), nullptr, "HTML", nullptr, 0, "Capsule=0", 0, nullptr,
                         nullptr, nullptr);
    c.ExportToWebArchive((archives + "/all.mht").c_str(), nullptr, "HTML", nullptr, 0, "Capsule=1", 0, nullptr,
                         nullptr, nullptr);
    c.ExportToMailArchive((archives + "/all.eml").c_str(), nullptr, "HTML", nullptr, 0, "Capsule=1", 0, nullptr,
                          nullptr, nullptr);
    const std::vector<std::string> messages = Files(archives);
    // Capsule=0 writes a file per document and each Capsule=1 export a single one, all.mht and
    // all.eml: hence the 2.
    EXPECT_EQ(messages.size(), c.DocCount + 2);
    for (const std::string &m : messages) jobs.push_back("mail|" + archives + "/" + m);

    // A picture whose image resource the database lacks: books show its text.
    RecordMemo("Missing picture", [](RecordBuilder &b) {
        // Added after the exports above, so the CSV, JSON and archive jobs lack this memo, while
        // the collection's books below hold it.
        b.PabDefinition(1).PabReference(1).Text("a ").SharedImage("missing.gif").Text(" b").Paragraph();
    });
    std::vector<std::string> books = {Export("", "form.epub"), Export("RenderWithForm=No", "plain.epub"),
                                      Export("Category1=Subject", "categories.epub")};
    for (const std::string &book : books) EXPECT_ONE_OUTPUT_PER_DOCUMENT(zvtest::OutputKind::Epub, book, c.DocCount);
    {
        // Exports a single item, the first memo's Body, as a book. It joins the list after the
        // loop above because that loop expects one output per document. The note stays open until
        // the export is done.
        NOTEHANDLE n = 0;
        ASSERT_EQ(NSFNoteOpenByUNID(db.h(), &first, 0, &n), NOERROR);
        TavixRTItem item(&session);
        ASSERT_EQ(item.ConnectBackend(n, "Body", 0), NOERROR);
        item.ExportToEPub(Path("item.epub").c_str(), "", "", 0, nullptr);
        NSFNoteClose(n);
        books.push_back(Path("item.epub"));
    }

    // The JSON is put together by hand, so the constants must not contain quotes, backslashes or
    // control characters. The name with the line break is listed in three forms, with the break
    // dropped, kept or turned into "<br />", and the judge accepts each of them.
    const std::string want = std::string("{\"subject\": \"") + kText + "\", \"list\": [\"a@x\", \"" + kListEntry +
                             "\"], \"files\": [\"" + kFileName +
                             "\", \"same.txt\", \"%2e%2e%2fencoded.txt\", \" lead.txt\", \".\", \"twolines.txt\", "
                             "\"two\\r\\nlines.txt\", \"two<br />lines.txt\"]}";
    std::vector<std::string> args = {want};
    args.insert(args.end(), jobs.begin(), jobs.end());
    const std::string verdict = Python(kJudge, args);
    EXPECT_EQ(verdict.find("FAIL"), std::string::npos) << verdict;
    // The judge prints this line last and counts failing jobs too, so a script that stops early
    // fails here even when it printed no FAIL.
    EXPECT_NE(verdict.find("CHECKED " + std::to_string(jobs.size())), std::string::npos) << verdict;

    EpubCheck check(books);
    // Without epubcheck the test fails if it is required and is skipped otherwise; a failure
    // recorded above still makes the test fail.
    if (!check.ran()) {
        if (check.required()) FAIL() << check.why();
        GTEST_SKIP() << check.why();
    }
    for (const std::string &b : books) EXPECT_EQ(check.Problems(b), "") << b;
}

// A subject with controls shown by the form: no XHTML, NCX or OPF file of the book holds a
// character XML 1.0 forbids (nor U+007F), the text around them stays, and epubcheck passes.
TEST_F(ExportReaders, BooksHoldNoControlCharacters) {
    // With the controls removed, the spaces on both sides of them stay: "d \x19 e" becomes "d",
    // two spaces, "e", which is why the expected text below has double spaces.
    const UNID unid = Memo(Fields{{"Subject", L("c\x1F d \x19 e \x7F f")}}, {Paragraph(L("body \x19\x7F end"))});
    std::vector<std::string> books = {Export("", "form.epub"), Export("TitlePage=Book Category1=Subject", "toc.epub")};
    for (const std::string &book : books) {
        const std::string page = Entry(book, PageOf(unid));
        EXPECT_NE(page.find("c d  e  f"), std::string::npos) << page;
        for (const std::string &name : EntryNames(book)) {
            // An entry without a dot gets an empty kind, since substr(npos) would throw. The
            // filter passes over entries such as pictures, whose bytes may have any value.
            const size_t dot = name.rfind('.');
            const std::string kind = dot == std::string::npos ? "" : name.substr(dot);
            if (kind != ".xhtml" && kind != ".ncx" && kind != ".opf") continue;
            const std::string text = Entry(book, name);
            // Testing bytes is enough in UTF-8, where each byte of a multi-byte character is 0x80
            // or above. The cast matters where char is signed: 0xC3 would be negative and count as
            // below 0x20.
            for (const char ch : text) {
                const unsigned char u = static_cast<unsigned char>(ch);
                EXPECT_FALSE((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0x7F)
                    << name << " holds control " << static_cast<int>(u);
            }
        }
    }
    EpubCheck check(books);
    if (!check.ran()) {
        if (check.required()) FAIL() << check.why();
        GTEST_SKIP() << check.why();
    }
    for (const std::string &b : books) EXPECT_EQ(check.Problems(b), "") << b;
}

}  // namespace
}  // namespace zvtest
