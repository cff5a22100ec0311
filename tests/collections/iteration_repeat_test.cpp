// Documents of several rows: one per chunk of a rich-text item, per value of repeated list
// items, per response document, or per attachment and rich-text file, with attachments
// extracted into the UNID's folder under plain file names.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/cut_writes.h"
#include "support/file_size_limit.h"
#include "collection_fixture.h"
#include "toolkit/output_files/export_stage.h"
#include "iteration_export_fixture.h"
#include "toolkit/encode/md5.h"
#include "toolkit/output_files/whole_file.h"
#include "toolkit/output_files/writer_identity.h"
#include "render/html/render_kit.h"
#include "zvp/search.h"
#include "zvp/testhooks.h"

namespace {

using zvtest::CountApart;
using zvtest::CsvRowList;
using zvtest::ExportTest;
using zvtest::Exists;
using zvtest::Fields;
using zvtest::RecordBuilder;
using zvtest::UnidOf;
using zvtest::UnidText;

constexpr const char *kNoPython = "python3 is not available";
constexpr size_t npos = std::string::npos;

class RepeatedRows : public ExportTest {
protected:
    std::string Unid(NOTEID id) const { return UnidText(UnidOf(db.h(), id)); }
    // A collection of the documents named.
    void Collect(const std::vector<NOTEID> &ids) {
        for (NOTEID id : ids) {
            char text[16];
            std::snprintf(text, sizeof text, "%lX", static_cast<unsigned long>(id));
            ASSERT_EQ(collection.AddDoc("", "export.nsf", text), 1u);
        }
    }
    // A document of that subject holding the files (name, bytes), saved and collected.
    NOTEID CollectedMemo(const std::string &subject, const std::vector<std::pair<std::string, std::string>> &files) {
        NOTEHANDLE n = Open(Doc({{"Subject", subject}}));
        for (const auto &[name, bytes] : files) Attach(n, name, bytes);
        NOTEID id = 0;
        NSFNoteGetInfo(n, _NOTE_ID, &id);
        Save(n);
        Collect({id});
        return id;
    }
    std::vector<std::string> Lines(const std::string &file) const {
        std::vector<std::string> lines;
        const std::string text = Read(file);
        for (size_t at = 0, end; (end = text.find('\n', at)) != npos; at = end + 1)
            lines.push_back(text.substr(at, end - at));
        return lines;
    }
};

// A body whose first table has three rows of one cell each, with text after it.
void TableBody(NOTEHANDLE n) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("before").Paragraph().TableBegin();
    for (BYTE row = 0; row < 3; ++row) b.TableCell(row, 0, 0, 2880).Text("cell " + std::to_string(row + 1)).Paragraph();
    b.TableEnd().Text("after").Paragraph();
    zvtest::AppendRecords(n, "Body", b);
}

// A body holding nothing but the hotspot of an attached file.
void AttachmentOnlyBody(NOTEHANDLE n, const std::string &name) {
    RecordBuilder b;
    b.PabDefinition(1).PabReference(1);
    b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, name + '\0' + name + '\0').Text(name).HotspotEnd();
    b.Paragraph();
    zvtest::AppendRecords(n, "Body", b);
}

TEST_F(RepeatedRows, ChunkRowsOfATablesRows) {
    NOTEHANDLE n = Open(Doc({{"Subject", "Table"}}));
    TableBody(n);
    NOTEID withTable = 0;
    NSFNoteGetInfo(n, _NOTE_ID, &withTable);
    Save(n);
    const NOTEID without = Doc({{"Subject", "No body"}});
    Collect({withTable, without});
    const std::string options = "RepeatBy=Chunk RepeatChunk='Table 1.Row *' IncludeRepeatInfo=Yes";
    Csv("out.csv", "Body,Subject", options + " FieldTitles=Yes");
    const std::vector<std::string> lines = Lines("out.csv");
    ASSERT_EQ(lines.size(), 4u) << Read("out.csv");
    EXPECT_EQ(lines[0], "RT_FIELD,TARGET,Body,Subject");
    for (int row = 1; row <= 3; ++row) {
        const std::string &line = lines[row];
        EXPECT_EQ(line.rfind("Body,Table 1.Row " + std::to_string(row) + ",", 0), 0u) << line;
        for (int cell = 1; cell <= 3; ++cell)
            EXPECT_EQ(line.find("cell " + std::to_string(cell)) != npos, cell == row) << line;
        EXPECT_EQ(line.find("after"), npos) << line;
        EXPECT_EQ(line.substr(line.size() - 6), ",Table") << line;
    }
    Json("out.json", "Body,Subject", options);
    const size_t c = judge.Csv(Read("out.csv"), ","), j = judge.Json(Read("out.json"));
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    EXPECT_EQ(judge.Rows(c).size(), 4u);
    const std::string json = judge.JsonText(j);
    EXPECT_EQ(json.rfind("{\"orvin-results\":{\"chunks\":[", 0), 0u) << json;
    EXPECT_NE(json.find("\"target\":\"Table 1.Row 3\""), npos) << json;
    EXPECT_NE(json.find("],\"Count\":3}}"), npos) << json;
}

TEST_F(RepeatedRows, RepeatedItemValues) {
    const NOTEID first = Doc({{"A", "a;b;c"}, {"B", "x"}, {"Subject", "One"}});
    const NOTEID second = Doc({{"A", "a;;b"}, {"B", ""}, {"Subject", "Two"}});
    NOTEHANDLE n = Open(Doc({{"Subject", "Three"}, {"B", "Tom & Jerry;Pat"}}));
    for (const char *entry : {"p", "q"}) NSFItemAppendTextList(n, "A", entry, 1, TRUE);
    NOTEID third = 0;
    NSFNoteGetInfo(n, _NOTE_ID, &third);
    Save(n);
    Collect({first, second, third});
    Csv("out.csv", "A,B,Subject", "RepeatBy=Item RepeatItems=2");
    EXPECT_EQ(Read("out.csv"),
              "a,1,x,1,One\nb,2,,2,One\nc,3,,3,One\n"      // the second list is used up after x
              "a,1,,1,Two\nb,2,,2,Two\n"                   // no empty entries
              "p,1,Tom &amp; Jerry,1,Three\nq,2,Pat,2,Three\n");  // a reference keeps its ';'
    Csv("atleast.csv", "A,B,Subject", "RepeatBy=Item RepeatItems=2 RepeatAtLeastOnce=Yes");
    EXPECT_NE(Read("atleast.csv").find("a,1,,1,Two\nb,2,,2,Two\n"), npos);
    Json("out.json", "A,B,Subject", "RepeatBy=Item RepeatItems=2");
    const size_t c = judge.Csv(Read("out.csv"), ","), j = judge.Json(Read("out.json"));
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    EXPECT_EQ(judge.Rows(c)[1], (std::vector<std::string>{"b", "2", "", "2", "One"}));
    EXPECT_EQ(judge.JsonText(j),
              "{\"orvin-results\":{\"documents\":["
              "{\"A\":\"a\",\"Pos1\":1,\"B\":\"x\",\"Pos2\":1,\"Subject\":\"One\"},"
              "{\"A\":\"b\",\"Pos1\":2,\"B\":\"\",\"Pos2\":2,\"Subject\":\"One\"},"
              "{\"A\":\"c\",\"Pos1\":3,\"B\":\"\",\"Pos2\":3,\"Subject\":\"One\"},"
              "{\"A\":\"a\",\"Pos1\":1,\"B\":\"\",\"Pos2\":1,\"Subject\":\"Two\"},"
              "{\"A\":\"b\",\"Pos1\":2,\"B\":\"\",\"Pos2\":2,\"Subject\":\"Two\"},"
              "{\"A\":\"p\",\"Pos1\":1,\"B\":\"Tom & Jerry\",\"Pos2\":1,\"Subject\":\"Three\"},"
              "{\"A\":\"q\",\"Pos1\":2,\"B\":\"Pat\",\"Pos2\":2,\"Subject\":\"Three\"}],\"Count\":7}}");
}

TEST_F(RepeatedRows, ResponsesOfADocument) {
    UNID parent{};
    const NOTEID many = Doc({{"Subject", "Parent"}}, &parent);
    for (int i = 1; i <= 1500; ++i)
        Doc({{"Subject", "Response " + std::to_string(i)}, {"Form", "Reply"}}, nullptr, &parent);
    UNID other{};
    const NOTEID few = Doc({{"Subject", "Other parent"}}, &other);
    for (const char *form : {"Reply", "Memo", "Reply"})
        Doc({{"Subject", std::string("To other ") + form}, {"Form", form}}, nullptr, &other);
    const NOTEID lonely = Doc({{"Subject", "No responses"}});
    Collect({many, few, lonely});
    collection.ExportToCSV(Path("out.csv").c_str(), "XHTML", "Subject", "Subject,Form",
                           "RepeatBy=Response RestrictRelatedToForm=reply", 0, nullptr);
    const std::vector<std::string> lines = Lines("out.csv");
    ASSERT_EQ(lines.size(), 1000u + 2 + 1);
    EXPECT_EQ(lines[0], "Parent,Response 1,Reply");
    EXPECT_EQ(lines[999], "Parent,Response 1000,Reply");
    EXPECT_EQ(lines[1000], "Other parent,To other Reply,Reply");
    EXPECT_EQ(lines[1001], "Other parent,To other Reply,Reply");
    EXPECT_EQ(lines[1002], "No responses,,");
    collection.ExportToJSON(Path("out.json").c_str(), "XHTML", "Subject", "Subject=Answer", "IncludeRelated=Responses",
                            0, nullptr);
    const size_t c = judge.Csv(Read("out.csv"), ","), j = judge.Json(Read("out.json"));
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    EXPECT_EQ(judge.Rows(c).size(), 1003u);
    const std::string json = judge.JsonText(j);
    EXPECT_NE(json.find("],\"Count\":1004}}"), npos) << json.substr(json.size() - 100);
    EXPECT_EQ(CountApart(json, "{\"UNID\":\"" + Unid(many) + "\""), 1000u);
    EXPECT_NE(json.find("{\"UNID\":\"" + Unid(few) + "\",\"Subject\":\"Other parent\",\"Answer\":\"To other Memo\"}"),
              npos);
}

TEST_F(RepeatedRows, AttachmentsAndTheFieldsWrittenBesideThem) {
    NOTEHANDLE n = Open(Doc({{"Subject", "With files"}}));
    Attach(n, "one.pdf", "first file");
    Attach(n, "a,b.pdf", "abc");
    AttachmentOnlyBody(n, "one.pdf");
    NOTEID withFiles = 0;
    NSFNoteGetInfo(n, _NOTE_ID, &withFiles);
    Save(n);
    const NOTEID without = Doc({{"Subject", "Without files"}});
    Collect({withFiles, without});
    const std::string unid = Unid(withFiles);
    const std::string field = Path(unid + "_Body.htm");

    Csv("skip.csv", "Subject,Body", "RepeatBy=Attachments SkipAttachmentOnlyFields=Yes");
    EXPECT_EQ(Read("skip.csv"), "one.pdf,1,2," + unid + ",With files\n\"a,b.pdf\",2,2," + unid + ",With files\n");
    EXPECT_FALSE(Exists(field));

    Csv("all.csv", "Subject,Body", "RepeatBy=Attachments IncludeNoAttachments=Yes IncludeHash=Yes SkipExtracts=No");
    EXPECT_TRUE(Exists(field));
    EXPECT_EQ(zvtest::ReadFile(Path(unid + "/a-b.pdf")), "abc");
    EXPECT_EQ(zvtest::ReadFile(Path(unid + "/one.pdf")), "first file");
    const size_t c = judge.Csv(Read("all.csv"), ","), skipped = judge.Csv(Read("skip.csv"), ",");
    Json("all.json", "Subject,Body", "RepeatBy=Attachments IncludeNoAttachments=Yes");
    const size_t j = judge.Json(Read("all.json"));
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    const std::string zeros(32, '0');
    const std::string one = "79ffed91dea0b50d7b7fd966672b0d5e", abc = "900150983cd24fb0d6963f7d28e17f72";
    EXPECT_EQ(judge.Rows(c), (CsvRowList{{unid + "/one.pdf", "1", "3", one, unid, "With files"},
                                         {unid + "/a-b.pdf", "2", "3", abc, unid, "With files"},
                                         {unid + "_Body.htm", "3", "3", zeros, unid, "With files"},
                                         {"-NoAttachments-", "0", "0", zeros, Unid(without), "Without files"}}));
    EXPECT_EQ(judge.Rows(skipped)[1][0], "a,b.pdf");
    const std::string json = judge.JsonText(j);
    EXPECT_EQ(CountApart(json, "\"attname\""), 4u) << json;
    EXPECT_NE(json.find("\"attname\":\"a,b.pdf\",\"attpos\":2,\"attcount\":3,\"Subject\":\"With files\"}"), npos)
        << json;
    EXPECT_NE(json.find("],\"Count\":4}}"), npos) << json;
}

// Attachment rows name their files as text values are written (markup without a character
// set, the set's text with one), and the title row names the columns the rows have: a
// rich-text field named by its item alone has none.
TEST_F(RepeatedRows, AttachmentNamesAreTextAndTitlesMatchTheRows) {
    const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e.txt";
    NOTEHANDLE n = Open(Doc({{"Subject", "With files"}}));
    Attach(n, zvtest::ToLmbcs(utf8), "text");
    AttachmentOnlyBody(n, zvtest::ToLmbcs(utf8));
    NOTEID id = 0;
    NSFNoteGetInfo(n, _NOTE_ID, &id);
    Save(n);
    Collect({id});
    const std::string unid = Unid(id);
    Csv("markup.csv", "Subject, Body", "RepeatBy=Attachments FieldTitles=Yes");
    EXPECT_EQ(Read("markup.csv"), "ATTNAME,ATTPOS,ATTCOUNT,UNID,Subject\nGr&#252;&#223;e.txt,1,2," + unid +
                                      ",With files\n" + unid + "_Body.htm,2,2," + unid + ",With files\n");
    Csv("utf8.csv", "Subject, Body", "RepeatBy=Attachments FieldTitles=Yes Charset='UTF-8'");
    EXPECT_EQ(Lines("utf8.csv").at(1), utf8 + ",1,2," + unid + ",With files");
    Json("a.json", "Subject, Body", "RepeatBy=Attachments");
    const size_t c = judge.Csv(Read("utf8.csv"), ","), j = judge.Json(Read("a.json"));
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    for (const std::vector<std::string> &row : judge.Rows(c)) EXPECT_EQ(row.size(), 5u);
    EXPECT_NE(judge.JsonText(j).find("\"attname\":\"Gr\\u00fc\\u00dfe.txt\""), npos) << judge.JsonText(j);
}

// Extracted files are named by the UTF-8 name (cut to 255 bytes with the extension kept,
// a second file of one name numbered), each row names exactly the file written, and every
// file holds its own attachment's bytes; its MD5 is that attachment's.
TEST_F(RepeatedRows, ExtractedFilesAreNamedInUtf8AsTheRowsNameThem) {
    const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e.txt";
    std::string longName(300, 'l');
    longName += ".csv";
    NOTEHANDLE n = Open(Doc({{"Subject", "Files"}}));
    Attach(n, zvtest::ToLmbcs(utf8), "umlauts");
    Attach(n, "same.txt", "first");
    Attach(n, "same.txt", "second");
    Attach(n, longName, "long");
    Attach(n, longName, "long again");
    NOTEID id = 0;
    NSFNoteGetInfo(n, _NOTE_ID, &id);
    Save(n);
    Collect({id});
    const std::string unid = Unid(id);
    // Cut to what the file system takes, the second cut further so that its number stays.
    const struct {
        const char *folder;
        std::string prefix;       // of the file's path and the row's name
        std::string longFile, longAgain;
    } cases[] = {{"Yes", unid + "/", std::string(251, 'l') + ".csv", std::string(249, 'l') + "-2.csv"},
                 {"No", unid + "_", std::string(255 - 4 - 33, 'l') + ".csv",  // after "<UNID>_"
                  std::string(255 - 6 - 33, 'l') + "-2.csv"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string csv = std::string("files") + c.folder + ".csv";
        Csv(csv, "Subject", std::string("RepeatBy=Attachments SkipExtracts=No IncludeHash=Yes Charset='UTF-8' ") +
                                "UNIDAsFolder=" + c.folder);
        EXPECT_EQ(collection.LastStatus, 0);
        const std::vector<std::string> rows = Lines(csv);
        ASSERT_EQ(rows.size(), 5u);
        const std::string names[] = {c.prefix + utf8, c.prefix + "same.txt", c.prefix + "same-2.txt",
                                     c.prefix + c.longFile, c.prefix + c.longAgain};
        const char *contents[] = {"umlauts", "first", "second", "long", "long again"};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(rows[i].substr(0, rows[i].find(',')), names[i]);
            EXPECT_EQ(zvtest::ReadFile(Path(names[i])), contents[i]) << names[i];
        }
        // "second"'s digest, not "first"'s.
        EXPECT_NE(rows[2].find("a9f0e61a137d86aa9db53465e0801612"), npos) << rows[2];
    }
}

// Two empty attachments of one name, extracted or not: each row has the digest of no bytes,
// the second's as the first's.
TEST_F(RepeatedRows, EmptyAttachmentsOfOneNameHaveTheDigestOfNoBytes) {
    CollectedMemo("Empty", {{"e.txt", ""}, {"e.txt", ""}});
    for (const char *skip : {"No", "Yes"}) {
        SCOPED_TRACE(skip);
        const std::string csv = std::string("empty") + skip + ".csv";
        Csv(csv, "Subject", std::string("RepeatBy=Attachments IncludeHash=Yes SkipExtracts=") + skip);
        EXPECT_EQ(collection.LastStatus, 0);
        const std::vector<std::string> rows = Lines(csv);
        ASSERT_EQ(rows.size(), 2u);
        for (const std::string &row : rows) EXPECT_NE(row.find(",d41d8cd98f00b204e9800998ecf8427e,"), npos) << row;
    }
}

// An extracted attachment's MD5 is that of the bytes its extraction wrote, from the same
// read: a second read of its object (an extraction, or a read of the object) would fail.
TEST_F(RepeatedRows, AnExtractedAttachmentIsReadOnceForItsFileAndItsDigest) {
    const NOTEID id = CollectedMemo("Once", {{"once.txt", "read once"}});
    ZVPTestFailExtract(2, ERR_TEST_HOOK);
    ZVPTestFailReadObject(1, ERR_TEST_HOOK);
    Csv("once.csv", "Subject", "RepeatBy=Attachments SkipExtracts=No IncludeHash=Yes");
    ZVPTestFailExtract(0, 0);
    ZVPTestFailReadObject(0, 0);
    EXPECT_EQ(collection.LastStatus, 0);
    const std::vector<std::string> rows = Lines("once.csv");
    ASSERT_EQ(rows.size(), 1u);
    char md5[33] = {};
    ASSERT_EQ(MD5HashFromBuffer("read once", 9, md5), NOERROR);
    EXPECT_NE(rows[0].find(std::string(",") + md5 + ","), npos) << rows[0];
    EXPECT_EQ(Read(Unid(id) + "/once.txt"), "read once");
}

// Attachments of several documents under one name (and twice in one document, once in
// capitals, and under a name of the writers' hidden kinds) are each extracted to a file of
// their own, with or without the UNID's folder: every CSV row and JSON object names the
// file that holds its own attachment, and the row's MD5 is that file's.
TEST_F(RepeatedRows, SameNamedAttachmentsOfDocumentsAreRowsOfTheirOwnFiles) {
    const std::vector<zvtest::AttachedMemo> memos = SameNamedReports();
    std::map<std::string, const zvtest::AttachedMemo *> bySubject;
    for (const auto &m : memos) bySubject[m.subject] = &m;
    for (const char *folder : {"Yes", "No"}) {
        SCOPED_TRACE(folder);
        const std::string csv = std::string("folder") + folder + ".csv";
        const std::string json = std::string("folder") + folder + ".json";
        const std::string options = std::string("RepeatBy=Attachments SkipExtracts=No UNIDAsFolder=") + folder;
        Csv(csv, "Subject", options + " IncludeHash=Yes");
        EXPECT_EQ(collection.LastStatus, 0);
        Json(json, "Subject", options);
        EXPECT_EQ(collection.LastStatus, 0);
        const size_t c = judge.Csv(Read(csv), ","), j = judge.Json(Read(json));
        if (!judge.Run()) GTEST_SKIP() << kNoPython;
        // Each export's (file named, position, subject) per row.
        std::vector<std::vector<std::string>> named[2];
        for (const std::vector<std::string> &row : judge.Rows(c)) {
            ASSERT_EQ(row.size(), 6u);  // name, position, count, MD5, UNID, subject
            const std::string file = Read(row[0]);
            char md5[33] = {};
            ASSERT_EQ(MD5HashFromBuffer(file.data(), static_cast<DWORD>(file.size()), md5), NOERROR);
            EXPECT_EQ(row[3], md5) << row[0];
            named[0].push_back({row[0], row[1], row[5]});
        }
        const std::string text = judge.JsonText(j);
        const std::regex object(
            "\"attname\":\"([^\"]+)\",\"attpos\":(\\d+),\"attcount\":\\d+,\"Subject\":\"([^\"]+)\"");
        for (std::sregex_iterator it(text.begin(), text.end(), object), end; it != end; ++it)
            named[1].push_back({(*it)[1], (*it)[2], (*it)[3]});
        for (const auto &rows : named) {
            ASSERT_EQ(rows.size(), FileCount(memos));
            std::set<std::string> files;
            for (const std::vector<std::string> &row : rows) {
                const zvtest::AttachedMemo &m = *bySubject.at(row[2]);
                EXPECT_EQ(Read(row[0]), m.files.at(std::stoul(row[1]) - 1).second) << row[0];
                files.insert(row[0]);
            }
            EXPECT_EQ(files.size(), FileCount(memos));
        }
    }
}

// An attachment that cannot be extracted fails the export with its status.
TEST_F(RepeatedRows, AFailedExtractionFailsTheExport) {
    const NOTEID id = CollectedMemo("Blocked", {{"one.txt", "one"}});
    zvtest::WriteFile(Path(Unid(id)), "a file where the folder would be");
    Csv("blocked.csv", "Subject", "RepeatBy=Attachments SkipExtracts=No");
    EXPECT_NE(collection.LastStatus, 0);
}

TEST_F(RepeatedRows, AttachmentNamesStayInsideTheOutputDirectory) {
    NOTEHANDLE n = Open(Doc({{"Subject", "Hostile"}}));
    Attach(n, "../../evil.pdf", "evil");
    Attach(n, "sub/x.pdf", "x");
    Attach(n, "..", "dots");
    NOTEID id = 0;
    NSFNoteGetInfo(n, _NOTE_ID, &id);
    Save(n);
    Collect({id});
    const std::string unid = Unid(id);
    ASSERT_EQ(::mkdir(Path("out").c_str(), 0700), 0);
    collection.ExportToCSV(Path("out/x.csv").c_str(), "XHTML", "Subject", nullptr,
                           "RepeatBy=Attachments SkipExtracts=No Logging=All", 0, nullptr);
    EXPECT_EQ(zvtest::ReadFile(Path("out/" + unid + "/evil.pdf")), "evil");
    EXPECT_EQ(zvtest::ReadFile(Path("out/" + unid + "/x.pdf")), "x");
    for (const char *outside : {"evil.pdf", "../evil.pdf", "out/evil.pdf", "out/sub", "sub"})
        EXPECT_FALSE(Exists(Path(outside))) << outside;
    EXPECT_FALSE(Exists(Path("out/" + unid + "/sub")));
    const std::vector<std::string> lines = Lines("out/x.csv");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], unid + "/evil.pdf,1,3," + unid + ",Hostile");
    EXPECT_EQ(lines[1], unid + "/x.pdf,2,3," + unid + ",Hostile");
    EXPECT_EQ(lines[2], "..,3,3," + unid + ",Hostile");
    EXPECT_NE(Read("out/x.log").find("attachment '..' not written"), npos) << Read("out/x.log");

    // Without the folder the file carries the UNID in front of its plain name.
    collection.ExportToCSV(Path("out/y.csv").c_str(), "XHTML", "Subject", nullptr,
                           "RepeatBy=Attachments SkipExtracts=No UNIDAsFolder=No", 0, nullptr);
    EXPECT_EQ(zvtest::ReadFile(Path("out/" + unid + "_evil.pdf")), "evil");
    EXPECT_EQ(Lines("out/y.csv")[1], unid + "_x.pdf,2,3," + unid + ",Hostile");
    const size_t c = judge.Csv(Read("out/x.csv"), ",");
    if (!judge.Run()) GTEST_SKIP() << kNoPython;
    EXPECT_EQ(judge.Rows(c)[0], (std::vector<std::string>{unid + "/evil.pdf", "1", "3", unid, "Hostile"}));
}

// Attachments named as the writers name their own hidden files are extracted under a
// changed name, which the row names, and stay through the next exports into the folder.
TEST_F(RepeatedRows, AttachmentsUnderTheWritersNamesAreExtractedUnderNamesOfTheirOwn) {
    const struct {
        const char *stored, *written, *content;
    } files[] = {{".c.zvcommit", "_c.zvcommit", "zvcommit 1\nE 1 1 7:missing 0:\nend\n"},
                 {".t.zvtmp", "_t.zvtmp", "in the making"},
                 {".v.abcdefghijklmnop.zvold", "_v.abcdefghijklmnop.zvold", "set aside"},
                 {".zv-0123456789abcdef.zvstage", "_zv-0123456789abcdef.zvstage", "a stage's name"}};
    NOTEHANDLE n = Open(Doc({{"Subject", "Named"}}));
    for (const auto &f : files) Attach(n, f.stored, f.content);
    NOTEID id = 0;
    NSFNoteGetInfo(n, _NOTE_ID, &id);
    Save(n);
    Collect({id});
    const std::string unid = Unid(id);
    for (const char *kind : {"csv", "json", "csv again"}) {
        SCOPED_TRACE(kind);
        const bool json = kind[0] == 'j';
        const std::string file = json ? "named.json" : "named.csv";
        if (json)
            Json(file, "Subject", "RepeatBy=Attachments SkipExtracts=No");
        else
            Csv(file, "Subject", "RepeatBy=Attachments SkipExtracts=No Charset='UTF-8'");
        EXPECT_EQ(collection.LastStatus, 0);
        const std::string table = Read(file);
        for (const auto &f : files) {
            EXPECT_FALSE(Exists(Path(unid + "/" + f.stored))) << f.stored;
            EXPECT_EQ(zvtest::ReadFile(Path(unid + "/" + f.written)), f.content) << f.written;
            EXPECT_NE(table.find(f.written), npos) << table;
            EXPECT_EQ(table.find(std::string("/") + f.stored), npos) << table;
        }
        if (!json) {
            const std::vector<std::string> rows = Lines(file);
            ASSERT_EQ(rows.size(), std::size(files));
            for (size_t i = 0; i < rows.size(); ++i)
                EXPECT_EQ(rows[i].substr(0, rows[i].find(',')), unid + "/" + files[i].written);
        }
    }
}

}  // namespace

namespace {

// An export to a file named without a folder writes beside it, in the working folder, the
// files it extracts and the rich-text fields it writes to files; TEMP gets none of them.
TEST_F(RepeatedRows, AFileNamedWithoutAFolderHasItsFilesBesideIt) {
    NOTEHANDLE n = Open(Doc({{"Subject", "With files"}}));
    Attach(n, "one.pdf", "first file");
    AttachmentOnlyBody(n, "one.pdf");
    NOTEID id = 0;
    NSFNoteGetInfo(n, _NOTE_ID, &id);
    Save(n);
    Collect({id});
    const std::string unid = Unid(id);
    ASSERT_EQ(::mkdir(Path("work").c_str(), 0700), 0);
    const std::string before = std::filesystem::current_path();
    ASSERT_EQ(::chdir(Path("work").c_str()), 0);
    collection.ExportToCSV("x.csv", "XHTML", "Subject,Body", nullptr,
                           "RepeatBy=Attachments SkipExtracts=No Charset='UTF-8'", 0, nullptr);
    ASSERT_EQ(::chdir(before.c_str()), 0);
    EXPECT_EQ(collection.LastStatus, 0);
    EXPECT_EQ(zvtest::ReadFile(Path("work/" + unid + "/one.pdf")), "first file");
    EXPECT_TRUE(Exists(Path("work/" + unid + "_Body.htm")));
    EXPECT_EQ(Read("work/x.csv"),
              unid + "/one.pdf,1,2," + unid + ",With files\n" + unid + "_Body.htm,2,2," + unid + ",With files\n");
    EXPECT_FALSE(Exists(Path("temp/" + unid)));
}

}  // namespace

namespace {

// An extraction killed (the file size limit's signal) or failing (the same limit with the
// signal ignored) leaves the user's earlier file of that name byte-equal and no cut file;
// a failure leaves no temporary either, a kill at most one.
TEST_F(RepeatedRows, AStoppedExtractionLeavesTheEarlierFileWhole) {
    std::string content;
    for (int i = 0; content.size() < 200000; ++i) content += "line " + std::to_string(i) + "\n";
    NOTEHANDLE n = Open(Doc({{"Subject", "Big"}}));
    Attach(n, "big.txt", content);
    NOTEID id = 0;
    NSFNoteGetInfo(n, _NOTE_ID, &id);
    Save(n);
    Collect({id});
    const std::string unid = Unid(id);
    const std::string folder = Path(unid);
    for (bool kill : {true, false})
        for (rlim_t limit : {rlim_t{1000}, rlim_t{50000}, rlim_t{150000}}) {
            SCOPED_TRACE(std::string(kill ? "killed" : "failing") + " at " + std::to_string(limit));
            std::filesystem::remove_all(folder);
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
            zvtest::WriteFile(folder + "/big.txt", "the user's");
            const pid_t child = zvtest::ForkWithFileSizeLimit(limit, kill);
            ASSERT_GE(child, 0);
            if (child == 0) {
                collection.LastStatus = 0;
                collection.ExportToCSV(Path("x.csv").c_str(), "XHTML", "Subject", nullptr,
                                       "RepeatBy=Attachments SkipExtracts=No", 0, nullptr);
                _exit(collection.LastStatus ? 3 : 0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            if (kill)
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
            else
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
            EXPECT_EQ(zvtest::ReadFile(folder + "/big.txt"), "the user's");
            size_t temporaries = 0;
            for (const auto &e : std::filesystem::directory_iterator(folder))
                temporaries += zvfiles::IsTemporaryName(e.path().filename().string());
            EXPECT_EQ(temporaries + 1, static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                                          std::filesystem::directory_iterator())));
            EXPECT_LE(temporaries, kill ? 1u : 0u);
        }
    // The next export writes the file whole.
    collection.LastStatus = 0;
    collection.ExportToCSV(Path("x.csv").c_str(), "XHTML", "Subject", nullptr, "RepeatBy=Attachments SkipExtracts=No",
                           0, nullptr);
    EXPECT_EQ(collection.LastStatus, 0);
    EXPECT_EQ(zvtest::ReadFile(folder + "/big.txt"), content);
}

}  // namespace

namespace {

namespace fs = std::filesystem;
using zvtest::FolderContents;

// Two documents with an attachment each, extracted by an attachment export into the UNID
// folders of "out", where the user's earlier table and files stand.
class ExtractionFailures : public RepeatedRows {
protected:
    void SetUp() override {
        RepeatedRows::SetUp();
        first = Attached("small.txt", "small file");
        second = Attached("big.bin", std::string(200000, 'b'));
        Collect({first, second});
    }
    NOTEID Attached(const std::string &name, const std::string &content) {
        NOTEHANDLE n = Open(Doc({{"Subject", name}}));
        Attach(n, name, content);
        NOTEID id = 0;
        NSFNoteGetInfo(n, _NOTE_ID, &id);
        Save(n);
        return id;
    }
    // A folder made anew holding the files named, each with its content.
    void Plant(const std::string &folder, const std::map<std::string, std::string> &files) {
        fs::remove_all(Path(folder));
        ASSERT_TRUE(fs::create_directories(Path(folder)));
        for (const auto &[name, content] : files) {
            fs::create_directories(fs::path(Path(folder + "/" + name)).parent_path());
            zvtest::WriteFile(Path(folder + "/" + name), content);
        }
    }
    void Export(const std::string &table, const std::string &options) {
        if (table.ends_with(".json"))
            Json(table, "Subject", "RepeatBy=Attachments SkipExtracts=No " + options);
        else
            Csv(table, "Subject", "RepeatBy=Attachments SkipExtracts=No " + options);
    }
    NOTEID first = 0, second = 0;
};

// An extraction that fails (the file size limit with its signal ignored: a write past it
// fails as on a full disk) fails the export with its cause, and the export leaves nothing:
// the user's table and the earlier file under an extracted name stay byte-equal, and
// neither the file extracted from the document before nor the folders the export made are
// there. The next export puts the table and every file in place.
TEST_F(ExtractionFailures, AFailedExtractionLeavesNothingOfTheExport) {
    const std::string u1 = Unid(first), u2 = Unid(second);
    const struct {
        const char *table;
        const char *options;
        std::string small, big;  // the extracted files' names
    } cases[] = {
        {"x.csv", "", u1 + "/small.txt", u2 + "/big.bin"},
        {"x.json", "UNIDAsFolder=No", u1 + "_small.txt", u2 + "_big.bin"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.table);
        Plant("out", {{k.table, "the user's table"}, {k.big, "the user's file"}});
        const auto before = FolderContents(Path("out"));
        const std::string table = std::string("out/") + k.table;
        const pid_t child = zvtest::ForkWithFileSizeLimit(100000, false);
        ASSERT_GE(child, 0);
        if (child == 0) {
            collection.LastStatus = 0;
            Export(table, k.options);
            const bool named = Logged("Unable to extract the attachment to " + Path("out/" + k.big) + ": File too large");
            _exit(collection.LastStatus == ERR_SYSTEM + EFBIG && named ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(FolderContents(Path("out")), before);

        collection.LastStatus = 0;
        Export(table, k.options);
        EXPECT_EQ(collection.LastStatus, 0);
        EXPECT_EQ(Read("out/" + k.small), "small file");
        EXPECT_EQ(Read("out/" + k.big), std::string(200000, 'b'));
        EXPECT_NE(Read(table).find(k.small), npos) << Read(table);
        for (const auto &[name, content] : FolderContents(Path("out")))
            EXPECT_TRUE(name[0] != '.' && name.find("/.") == npos) << name;  // nothing hidden
    }
}

// A file that cannot be put in place when the table is whole (a folder of the user's under
// an extracted file's name) fails the export with its cause, and what was put in place
// before it is undone: the earlier file under the other extracted name is back, the new
// folders are gone, and the table was never replaced.
TEST_F(ExtractionFailures, AFileThatCannotBePutInPlaceUndoesTheOthers) {
    const std::string u1 = Unid(first), u2 = Unid(second);
    Plant("out", {{"x.csv", "the user's table"}, {u1 + "/small.txt", "the user's file"}, {u2 + "/big.bin/kept", "k"}});
    const auto before = FolderContents(Path("out"));
    Export("out/x.csv", "");
    EXPECT_EQ(collection.LastStatus, ERR_SYSTEM + EISDIR);
    EXPECT_TRUE(Logged("Unable to write the files beside the CSV file " + Path("out/x.csv") + " (Is a directory)"));
    EXPECT_EQ(FolderContents(Path("out")), before);
}

int g_killAt = 0;
int g_steps = 0;
void KillAtStep(const char *) {
    if (++g_steps == g_killAt) raise(SIGKILL);
}

// From a step on, the process may open no more files, even where it closes some (no
// descriptor number is below the limit).
void NoDescriptorFromStep(const char *) {
    if (++g_steps != g_killAt) return;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 0;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Runs an export in a child process whose stage calls hook after each step, the hook acting
// at step `step`: the child's wait status (exit 0 when the export succeeded, 1 when it
// failed), or -1.
int ExportInChild(int step, void (*hook)(const char *), const std::function<bool()> &exportSucceeds) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        g_killAt = step;
        zvfiles::testing::SetStepHook(hook);
        _exit(exportSucceeds() ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child ? status : -1;
}

// An export that can open no more files from any step of its publication on fails and puts
// every earlier file back at once, without reading its journal (which it cannot open), or
// completes; the user's folder holds no mix even before another export sweeps it.
TEST_F(ExtractionFailures, NoDescriptorLeftAtAnyStepLeavesNoMix) {
    const std::string u1 = Unid(first);
    const std::map<std::string, std::string> earlier{{"x.csv", "the user's table"}, {u1 + "/small.txt", "earlier"}};
    Plant("whole", earlier);
    Export("whole/x.csv", "");
    ASSERT_EQ(collection.LastStatus, 0);
    const auto complete = zvtest::VisibleContents(Path("whole"));
    const auto exportSucceeds = [this] {
        collection.LastStatus = 0;
        Export("out/x.csv", "");
        return collection.LastStatus == 0;
    };
    int failures = 0;
    for (int step = 1; step < 100; ++step) {
        SCOPED_TRACE("no descriptor from step " + std::to_string(step));
        Plant("out", earlier);
        const auto before = zvtest::VisibleContents(Path("out"));
        const int status = ExportInChild(step, &NoDescriptorFromStep, exportSucceeds);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        const auto after = zvtest::VisibleContents(Path("out"));
        std::string names;
        for (const auto &[path, content] : after) names += path + " (" + std::to_string(content.size()) + ") ";
        if (WEXITSTATUS(status) == 0) {
            EXPECT_TRUE(after == complete) << names;
            if (step > 20) break;  // past the last step: the export was whole
            continue;
        }
        ++failures;
        EXPECT_TRUE(after == before) << names;
    }
    EXPECT_GE(failures, 5);
}

// An export killed at each step of making its stage and putting its files in place, then
// the stale stage removed as the next export into the folder removes it: the folder holds
// the user's earlier table and files, all of them, or the new table with every file of the
// export, never a mix, and nothing hidden. The next export removes a killed export's stage.
TEST_F(ExtractionFailures, AKilledExportIsUndoneOrCompleteAfterTheNextOne) {
    const std::string u1 = Unid(first);
    const std::map<std::string, std::string> earlier{{"x.csv", "the user's table"}, {u1 + "/small.txt", "earlier"}};
    Plant("whole", earlier);
    Export("whole/x.csv", "");
    ASSERT_EQ(collection.LastStatus, 0);
    const auto complete = FolderContents(Path("whole"));
    const auto exportSucceeds = [this] {
        collection.LastStatus = 0;
        Export("out/x.csv", "");
        return collection.LastStatus == 0;
    };
    int killedAt = 0;
    for (int step = 1; step < 100; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        Plant("out", earlier);
        const auto before = FolderContents(Path("out"));
        const int status = ExportInChild(step, &KillAtStep, exportSucceeds);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(FolderContents(Path("out")), complete);
            killedAt = step - 1;
            break;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        // Swept as the next export sweeps: its stage, and the table's temporary.
        zvfiles::RemoveStaleStages(Path("out/"));
        zvfiles::RemoveLeftovers(Path("out"));
        const auto after = FolderContents(Path("out"));
        EXPECT_TRUE(after == before || after == complete) << ::testing::PrintToString(after);
    }
    // Every step was reached: the stage made, the table's record, the folder and the file
    // put in place, the earlier file kept and replaced, the publication and the commit.
    EXPECT_GE(killedAt, 10);

    Plant("out", earlier);
    const int status = ExportInChild(1, &KillAtStep, exportSucceeds);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    collection.LastStatus = 0;
    Export("out/x.csv", "");
    EXPECT_EQ(collection.LastStatus, 0);
    EXPECT_EQ(FolderContents(Path("out")), complete);
}


// A file's bytes and identity, or a folder's entries, for comparing what stood at a name.
std::string StandingAt(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    std::string what = std::to_string(st.st_ino) + ":" + std::to_string(st.st_mode) + ":";
    if (S_ISREG(st.st_mode)) return what + zvtest::ReadFile(path);
    if (S_ISDIR(st.st_mode))
        for (const auto &entry : fs::directory_iterator(path))
            what += entry.path().filename().string() + "=" + StandingAt(entry.path().string()) + "|";
    return what;
}

// The user's own files and folders at the names of an export's stage and journal, of any
// content (a stage-shaped folder holding the user's files and a folder, a journal of any
// text, one of the writer's form naming a path outside the folder or through a link), stay
// as they were after an export into the folder and after the next; the export succeeds
// around them, and nothing outside the folder is touched.
TEST_F(ExtractionFailures, TheUsersFilesAtTheStagesNamesStayAsTheyAre) {
    const std::string u1 = Unid(first);
    Plant("outside", {{"v1", "outside v1"}});
    Plant("out", {{"x.csv", "the user's table"},
                  {".zv-12.zvstage/mine.txt", "the user's"},
                  {".zv-0123456789abcdef.zvstage/tree/" + u1 + "/small.txt", "the user's too"},
                  {".zv-0123456789abcdef.zvjournal", "the user's notes"}});
    fs::create_directories(Path("out/.zv-12.zvstage/sub"));
    ::symlink(Path("outside").c_str(), Path("out/lnk").c_str());
    const std::string outsideId = zvfiles::MadeText(zvfiles::IdentityAt(AT_FDCWD, Path("outside/v1")));
    for (const auto &[name, records] :
         {std::pair<std::string, std::string>{".zv-00000000000000aa.zvjournal", "N " + outsideId + " 13:../outside/v1\n"},
          {".zv-00000000000000bb.zvjournal", "N " + outsideId + " 6:lnk/v1\n"},
          {".zv-00000000000000cc.zvjournal", "K 0 " + outsideId + " 6:lnk/v1\n"}}) {
        const std::string path = Path("out/" + name);
        zvtest::WriteFile(path, "x");
        ::chmod(path.c_str(), 0600);
        zvtest::WriteFile(path, "zvstage 3 " + zvfiles::IdentityText(zvfiles::IdentityAt(AT_FDCWD, path)) + " w " +
                                    zvfiles::WriterText(zvfiles::ThisWriter()) + "\n" + records);
    }
    std::map<std::string, std::string> before;
    for (const auto &entry : fs::directory_iterator(Path("out")))
        if (entry.path().filename().string()[0] == '.') before[entry.path().string()] = StandingAt(entry.path().string());
    before[Path("outside")] = StandingAt(Path("outside"));
    for (int run = 0; run < 2; ++run) {
        collection.LastStatus = 0;
        Export("out/x.csv", "");
        EXPECT_EQ(collection.LastStatus, 0);
        for (const auto &[path, standing] : before) EXPECT_EQ(StandingAt(path), standing) << path;
    }
    EXPECT_EQ(Read("out/" + u1 + "/small.txt"), "small file");
}

// An export killed at each step, then the user's own work before the next export: every
// file the user sees saved again as an editor does (a new file renamed over it), and the
// folder moved. The sweep of the folder where it now is leaves each file as the user saved
// it; what the killed export made and the user did not touch is gone or whole, and nothing
// hidden is left.
TEST_F(ExtractionFailures, AfterAKillTheUsersSavedFilesAndAMovedFolderAreKept) {
    const std::string u1 = Unid(first);
    const std::map<std::string, std::string> earlier{{"x.csv", "the user's table"}, {u1 + "/small.txt", "earlier"}};
    const auto exportSucceeds = [this] {
        collection.LastStatus = 0;
        Export("out/x.csv", "");
        return collection.LastStatus == 0;
    };
    for (int step = 1; step < 100; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        Plant("out", earlier);
        fs::remove_all(Path("moved"));
        const int status = ExportInChild(step, &KillAtStep, exportSucceeds);
        std::map<std::string, std::string> saved;
        for (const auto &[path, content] : zvtest::VisibleContents(Path("out"))) {
            if (path.back() == '/' || path[0] == '.' || path.find("/.") != npos) continue;  // a folder, hidden
            const std::string file = Path("out/" + path);
            zvtest::WriteFile(file + ".saving", "saved again: " + path);
            fs::rename(file + ".saving", file);
            saved["moved/" + path] = "saved again: " + path;
        }
        fs::rename(Path("out"), Path("moved"));
        zvfiles::RemoveStaleStages(Path("moved/"));
        zvfiles::RemoveLeftovers(Path("moved"));
        for (const auto &[path, content] : saved) EXPECT_EQ(Read(path), content) << path;
        EXPECT_FALSE(zvtest::HasLeftovers(Path("moved")));
        for (const auto &[path, content] : FolderContents(Path("moved")))
            EXPECT_TRUE(path[0] != '.' && path.find("/.") == npos) << path;
        if (WIFEXITED(status)) break;
    }
}

// A live export's stage is never taken by another export's sweep: not while it is made
// (a sweep at each step of making it), nor while its files wait in it.
int g_sweepAt = 0;
std::string g_sweepFolder;
void SweepAtStep(const char *) {
    if (++g_steps == g_sweepAt) zvfiles::RemoveStaleStages(g_sweepFolder);
}

TEST_F(ExtractionFailures, ALiveStageIsNotSwept) {
    Plant("out", {});
    g_sweepFolder = Path("out/");
    for (g_sweepAt = 1; g_sweepAt < 6; ++g_sweepAt) {
        SCOPED_TRACE("swept at step " + std::to_string(g_sweepAt));
        g_steps = 0;
        zvfiles::testing::SetStepHook(&SweepAtStep);
        zvfiles::ExportStage stage;
        stage.Name(Path("out/"));
        const int made = stage.Make();
        zvfiles::testing::SetStepHook(nullptr);
        ASSERT_EQ(made, 0);
        ASSERT_TRUE(stage.Active());
        const std::string staged = stage.Staged(Path("out/U/a.txt"));
        fs::create_directories(fs::path(staged).parent_path());
        zvtest::WriteFile(staged, "waiting");
        zvfiles::RemoveStaleStages(Path("out/"));
        EXPECT_EQ(zvtest::ReadFile(staged), "waiting");
        stage.Discard();
        EXPECT_TRUE(fs::is_empty(Path("out")));
    }
}

}  // namespace
