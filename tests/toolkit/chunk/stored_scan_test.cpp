// Scans of stored fields: forbidden content by content codes, image resources by name,
// the field's text and file bytes, the file resource on disk, field copies and checksums.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "scan_fixture.h"
#include "support/cut_writes.h"
#include "toolkit/chunk/stored_scan.h"
#include "toolkit/session/log_capture.h"
#include "zvp/formula.h"
#include "zvp/testhooks.h"

using namespace scantest;

namespace {

// The content kinds, each as the one record that carries it.
enum Kind { kTabbed, kBasicTable, kButton, kAction, kOle, kSection, kPopup, kMouseOver, kComputed, kLayout };
struct KindRecord {
    Kind kind;
    const char *name;  // what a hit reports; nullptr: never a hit
};
const KindRecord kKinds[] = {
    {kTabbed, "Tabbed or Animated table"}, {kBasicTable, nullptr}, {kButton, "Button"},
    {kAction, "Action Hotspot"},           {kOle, "OLE object"},   {kSection, "Section"},
    {kPopup, "Popup"},                     {kMouseOver, "Popup"},  {kComputed, "Computed Text"},
    {kLayout, "Layout region"},
};

void AddKind(RecordBuilder &b, Kind kind) {
    switch (kind) {
        case kTabbed: b.PreTableBegin(1, 2, 4); break;
        case kBasicTable: b.PreTableBegin(1, 2, 0); break;
        case kButton: b.HotspotBegin(SIG_CD_HOTSPOTBEGIN, 3, 0x10, "formula").HotspotEnd(SIG_CD_HOTSPOTEND); break;
        case kAction: b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, 2, 0).HotspotEnd(); break;
        case kOle: {
            CDOLEBEGIN ole{};
            ole.AttachNameLength = 7;
            b.Add(SIG_CD_OLEBEGIN, ole, "EXT1234");
            break;
        }
        case kSection: b.HotspotBegin(SIG_CD_HOTSPOTBEGIN_FF7E, 12, 8).HotspotEnd(); break;
        case kPopup: b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, 1, 0, "popup text").HotspotEnd(); break;
        case kMouseOver: b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, 22, 0).HotspotEnd(); break;
        case kComputed: b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, 1, 0x00040000).HotspotEnd(); break;
        case kLayout: b.Add(SIG_CD_LAYOUT, CDLAYOUT{}); break;
    }
}

class Scans : public ScanTest {
protected:
    // A field holding some text around the one record of the kind.
    TavixRTItem *KindField(Kind kind) {
        const std::string field = "K" + std::to_string(kind);
        RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text("before");
        AddKind(b, kind);
        b.Text("after").Paragraph();
        Append(field.c_str(), b);
        return Item(field.c_str());
    }
};

TEST_F(Scans, ContentCodesSelectTheirKinds) {
    // Kinds that hit, per code string: '*' and '+' count only first, digits anywhere,
    // every other character selects nothing.
    const struct {
        const char *codes;
        std::vector<Kind> hits;
    } cases[] = {
        {"*", {kTabbed, kButton, kAction, kOle, kSection, kPopup, kMouseOver, kComputed, kLayout}},
        {"+", {kButton, kAction, kOle}},
        {"3+", {kButton, kAction}},
        {"x*", {}},
        {"2", {kTabbed}},
        {"3", {kButton, kAction}},
        {"4", {kOle}},
        {"6", {kSection}},
        {"7", {kPopup, kMouseOver}},
        {"8", {kComputed}},
        {"9", {kLayout}},
        {"015aZ", {}},
        {"+9", {kButton, kAction, kOle, kLayout}},
    };
    std::vector<TavixRTItem *> fields;
    for (const KindRecord &k : kKinds) fields.push_back(KindField(k.kind));
    for (const auto &c : cases) {
        for (const KindRecord &k : kKinds) {
            SCOPED_TRACE(std::string(c.codes) + " / kind " + std::to_string(k.kind));
            const bool hit = std::find(c.hits.begin(), c.hits.end(), k.kind) != c.hits.end();
            char name[FORBIDDEN_KIND_NAME_SIZE] = "stale";
            EXPECT_EQ(IncludesForbiddenContent(fields[k.kind], c.codes, name), hit ? 1 : 0);
            EXPECT_STREQ(name, hit ? k.name : "");
        }
    }
}

TEST_F(Scans, TheFirstHitStopsTheScan) {
    // Items of one field: clean, clean, a button, then a damaged item that a scan going on
    // past the hit would report.
    for (int i = 0; i < 2; ++i) {
        RecordBuilder clean;
        clean.Text("clean " + std::to_string(i)).Paragraph();
        Append("Body", clean);
    }
    RecordBuilder third;
    third.Text("x");
    AddKind(third, kButton);
    AddKind(third, kOle);
    Append("Body", third);
    Bytes damaged;
    Put16(damaged, SIG_CD_TEXT);
    Put16(damaged, 400);  // runs past the value's end
    damaged.resize(40);
    AppendRaw("Body", damaged);
    char name[FORBIDDEN_KIND_NAME_SIZE];
    EXPECT_EQ(IncludesForbiddenContent(Item("Body"), "*", name), 1);
    EXPECT_STREQ(name, "Button");
    EXPECT_EQ(IncludesForbiddenContent(Item("Body"), "4", nullptr), 1);  // no buffer to fill
}

TEST_F(Scans, AFieldThatCannotBeReadIsNeitherAHitNorClean) {
    // A record whose length runs past the value's end, one shorter than its own header, and
    // a long header cut off by the value's end, each after a record a scan may read.
    std::vector<Bytes> damaged(3, Bytes{static_cast<BYTE>(SIG_CD_PARAGRAPH), 2});
    Put16(damaged[0], SIG_CD_PRETABLEBEGIN);
    Put16(damaged[0], 200);
    damaged[0].resize(60, 4);
    Put16(damaged[1], SIG_CD_V4HOTSPOTBEGIN);
    Put16(damaged[1], 3);
    damaged[1].resize(30, 3);
    Put16(damaged[2], SIG_CD_GRAPHIC);  // the long form needs 6 header bytes; 4 are left
    Put16(damaged[2], 0);
    for (size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string field = "D" + std::to_string(i);
        AppendRaw(field.c_str(), damaged[i]);
        char name[FORBIDDEN_KIND_NAME_SIZE] = "stale";
        EXPECT_EQ(IncludesForbiddenContent(Item(field.c_str()), "*", name), ERR_BAD_VALUE);
        EXPECT_STREQ(name, "");
    }

    // A later item that is not rich text.
    RecordBuilder b;
    b.Text("fine");
    Append("Mixed", b);
    AppendText("Mixed", "plain text");
    TavixRTItem *mixed = Item("Mixed");
    EXPECT_EQ(IncludesForbiddenContent(mixed, "*", nullptr), 257);
    EXPECT_EQ(mixed->last_error, 20026);

    // A field the note lacks is clean; missing arguments are refused.
    EXPECT_EQ(IncludesForbiddenContent(Item("Missing"), "*", nullptr), 0);
    EXPECT_EQ(IncludesForbiddenContent(nullptr, "*", nullptr), 257);
    EXPECT_EQ(IncludesForbiddenContent(mixed, "", nullptr), 257);
    EXPECT_EQ(IncludesForbiddenContent(mixed, nullptr, nullptr), 257);
}

TEST_F(Scans, AValueCopyThatCannotBeMadeIsReportedAsSuch) {
    RecordBuilder b;
    b.Text("a");
    AddKind(b, kLayout);
    Append("Body", b);
    TavixRTItem *item = Item("Body");
    LogCapture quiet;  // the failed allocation is logged
    bool reached = false;
    for (DWORD n = 1; n < 20 && !reached; ++n) {
        ZVPTestFailAllocation(n);
        const WORD result = IncludesForbiddenContent(item, "9", nullptr);
        reached = ZVPTestPendingAllocationFailure() == 0;
        ZVPTestFailAllocation(0);
        EXPECT_EQ(result, reached ? 263 : 1);
    }
    EXPECT_TRUE(reached);
}

// ---- Image resources ----

// A shared-image reference by name (flags 0) or by compiled formula (flags 1).
void ImageReference(RecordBuilder &b, const std::string &name, DWORD flags = 0, WORD signature = SIG_CD_RESOURCE_FF78,
                    WORD type = CDRESOURCE_TYPE_NAMEDELEMENT, WORD cls = CDRESOURCE_CLASS_SHAREDIMAGE) {
    CDRESOURCE r{};
    r.Flags = flags;
    r.Type = type;
    r.ResourceClass = cls;
    r.Length1 = static_cast<WORD>(name.size());
    r.ServerHintLength = 3;
    const std::string tail = "srv" + std::string(8, '\0') + name;
    b.Add(signature, r, tail);
}

std::string CompiledFormula(const char *text) {
    FORMULAHANDLE handle = 0;
    WORD length = 0;
    STATUS error = 0;
    EXPECT_EQ(NSFFormulaCompile(nullptr, 0, text, static_cast<WORD>(std::strlen(text)), &handle, &length, &error,
                                nullptr, nullptr, nullptr, nullptr),
              NOERROR);
    const char *bytes = static_cast<const char *>(OSLockObject(handle));
    std::string out(bytes, length);
    OSUnlockObject(handle);
    OSMemFree(handle);
    return out;
}

std::vector<std::pair<std::string, WORD>> Names(const _Image_Offset_Info *list) {
    std::vector<std::pair<std::string, WORD>> out;
    for (; list; list = list->next) {
        EXPECT_EQ(list->resource, 1u);
        EXPECT_EQ(list->record_index, 0);
        EXPECT_EQ(list->data, nullptr);
        out.emplace_back(list->name, list->tag);
    }
    return out;
}

TEST_F(Scans, ImageResourcesAreListedOncePerNameAndTag) {
    const std::string longName(200, 'n');
    RecordBuilder b;
    b.Text("pictures");
    ImageReference(b, "Logo.gif");
    ImageReference(b, "logo.GIF");           // the same name in another case
    ImageReference(b, "chart.png|alias");    // the text before the '|'
    ImageReference(b, longName);
    ImageReference(b, longName + "tail");    // the same first 131 characters
    ImageReference(b, "by-url.gif", 0, SIG_CD_RESOURCE, CDRESOURCE_TYPE_URL);     // not a named element
    ImageReference(b, "other.gif", 0, SIG_CD_RESOURCE, CDRESOURCE_TYPE_NAMEDELEMENT, 8);  // not a shared image
    ImageReference(b, CompiledFormula("\"x.gif\":\"y.gif\""), CDRESOURCE_FLAGS_FORMULA, SIG_CD_BACKGROUNDRESOURCE);
    ImageReference(b, CompiledFormula("\"computed.gif|alias\""), CDRESOURCE_FLAGS_FORMULA);
    Append("Body", b, 300);  // over several items
    RecordBuilder second;
    ImageReference(second, "LOGO.gif");
    Append("Other", second);

    _Image_Offset_Info *list = nullptr;
    ASSERT_EQ(ListRTImages(Item("Body"), &list, 1), NOERROR);
    ASSERT_EQ(ListRTImages(Item("Other"), &list, 1), NOERROR);  // known under tag 1
    ASSERT_EQ(ListRTImages(Item("Other"), &list, 2), NOERROR);  // new under tag 2
    const std::vector<std::pair<std::string, WORD>> expected = {
        {"Logo.gif", 1}, {"chart.png", 1}, {longName.substr(0, 131), 1}, {"x.gif;y.gif", 1},
        {"computed.gif", 1}, {"LOGO.gif", 2}};
    EXPECT_EQ(Names(list), expected);
    FreeImageList(list);
}

TEST_F(Scans, AnImageListKeepsWhatWasFoundBeforeAFailure) {
    RecordBuilder b;
    ImageReference(b, "first.gif");
    Append("Body", b);
    AppendText("Body", "not rich text");
    _Image_Offset_Info *list = nullptr;
    EXPECT_EQ(ListRTImages(Item("Body"), &list, 0), 257);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->name, "first.gif");
    FreeImageList(list);
    EXPECT_EQ(ListRTImages(Item("Missing"), &list, 0), NOERROR);  // no field: nothing added
    EXPECT_EQ(ListRTImages(Item("Body"), nullptr, 0), 257);
}

// ---- Text, file resources, copies, checksums ----

std::string Text(const char *buffer, DWORD size) { return std::string(buffer) + "|" + std::to_string(size); }

TEST_F(Scans, RetrievedTextLosesCommentsAndTrailingBlanksAsAsked) {
    const struct {
        const char *text;
        DWORD whitespace, comments;
        const char *expected;
    } cases[] = {
        {"a /* note */ b", 0, 1, "a  b"},
        {"a /* one\r\ntwo */ b\r\n  ", 1, 1, "a  b"},
        {"x/*/y", 0, 1, "xy"},                          // the end search starts at the '/'
        {"a/*1*//*2*/b", 0, 1, "a/*2*/b"},               // the second comment moves in unexamined
        {"tail /*", 0, 1, "tail /*"},                    // no end: kept
        {"a/*b", 0, 1, "a/*b"},                          // too short to be examined
        {"line\r\n\tend   ", 1, 0, "line   end"},
        {"   ", 1, 0, " "},                              // one character stays
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        NOTEHANDLE n = NewNote();
        RecordBuilder b;
        b.Text(c.text);
        Append("Body", b, 65406, n);
        char *buffer = nullptr;
        DWORD size = 0;
        ASSERT_EQ(RetrieveAllText(n, "Body", &buffer, &size, 0, 0, c.whitespace, c.comments), NOERROR);
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(size, std::strlen(c.text));
        delete[] buffer;
    }
}

TEST_F(Scans, RetrievedTextJoinsRunsAndReusesTheCallersBuffer) {
    RecordBuilder b;
    b.Text("one").Paragraph().Text("two").Paragraph().Text("three");
    Append("Body", b, 40);  // across items
    char *buffer = nullptr;
    DWORD size = 0;
    ASSERT_EQ(RetrieveAllText(note, "Body", &buffer, &size, 1, 0, 0, 0), NOERROR);
    EXPECT_EQ(Text(buffer, size), "one two three|13");
    char *first = buffer;
    ASSERT_EQ(RetrieveAllText(note, "Body", &buffer, &size, 0, 0, 0, 0), NOERROR);
    EXPECT_EQ(buffer, first);  // large enough: reused, its size set to the text's
    EXPECT_EQ(Text(buffer, size), "onetwothree|11");
    // A missing field leaves the buffer as it is; a missing pointer is refused.
    ASSERT_EQ(RetrieveAllText(note, "Missing", &buffer, &size, 0, 0, 0, 0), NOERROR);
    EXPECT_EQ(Text(buffer, size), "onetwothree|11");
    EXPECT_EQ(RetrieveAllText(note, "Body", nullptr, &size, 0, 0, 0, 0), 263);
    EXPECT_EQ(RetrieveAllText(note, "Body", &buffer, nullptr, 0, 0, 0, 0), 263);
    delete[] buffer;
    AppendText("Body", "plain");
    buffer = nullptr;
    EXPECT_EQ(RetrieveAllText(note, "Body", &buffer, &size, 0, 0, 0, 0), 257);
    delete[] buffer;
}

TEST_F(Scans, AFileResourceIsReadAsItsBytesWithinWhatItsHeaderAnnounces) {
    std::string content;
    for (int i = 0; i < 3001; ++i) content += static_cast<char>('a' + i % 26);  // odd size, odd segments
    const struct {
        DWORD announced;
        size_t expected;
    } cases[] = {
        {3001, 3001},   // exactly the file
        {1000, 1000},   // segments holding more than announced: cut to the announcement
        {0xFFFFFFF0, 3001},  // an announcement past the field: the buffer never grows past it
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.announced);
        NOTEHANDLE n = NewNote();
        RecordBuilder b;
        b.FileData(content, c.announced, 333);
        Append("$FileData", b, 1200, n);
        char *buffer = nullptr;
        DWORD size = 0;
        ASSERT_EQ(RetrieveAllText(n, "$FileData", &buffer, &size, 0, 1, 0, 0), NOERROR);
        EXPECT_EQ(std::string(buffer, c.expected), content.substr(0, c.expected));
        EXPECT_LE(size, 65406u * 4);
        if (c.announced == 3001) {
            EXPECT_EQ(size, 3001u);
            EXPECT_EQ(buffer[3001], '\0');
            const std::string path = env.path("out.bin");
            ASSERT_EQ(ExportFileResource(n, path.c_str()), NOERROR);
            EXPECT_EQ(zvtest::ReadFile(path), content);
        }
        delete[] buffer;
    }
}

TEST_F(Scans, AFileResourceExportsToAFileOrFailsPlainly) {
    const std::string path = env.path("export.bin");
    ASSERT_EQ(ExportFileResource(note, path.c_str()), NOERROR);  // no "$FileData": an empty file
    EXPECT_EQ(zvtest::ReadFile(path), "");
    EXPECT_EQ(ExportFileResource(note, ""), 257);
    EXPECT_EQ(ExportFileResource(note, nullptr), 257);
    EXPECT_EQ(ExportFileResource(note, env.path("no/such/dir/x").c_str()), 257);
    AppendText("$FileData", "text");
    EXPECT_EQ(ExportFileResource(note, path.c_str()), 257);
}

// A file resource exported where the user has a file of its name, cut at any byte as a full
// disk or as a kill: the earlier file stays as it was and a full disk is said by its cause.
// A field that is not rich text leaves it too. The next export clears what a kill left and
// writes the file whole.
TEST_F(Scans, AFileResourceExportCutAtAnyByteLeavesTheEarlierFile) {
    std::string content;
    for (int i = 0; i < 30001; ++i) content += static_cast<char>('a' + i % 26);
    RecordBuilder b;
    b.FileData(content, static_cast<DWORD>(content.size()));
    Append("$FileData", b);
    const std::string folder = env.path("out"), path = folder + "/sheet.css";
    std::filesystem::create_directories(folder);
    auto exported = [&] { return long(ExportFileResource(note, path.c_str())); };
    zvtest::ForEachCut(content.size(), [&](const zvtest::Cut &cut) {
        zvtest::WriteFile(path, "the user's");
        zvtest::RunCut(cut, exported, ERR_SYSTEM + EFBIG);
        EXPECT_EQ(zvtest::VisibleContents(folder), (std::map<std::string, std::string>{{"sheet.css", "the user's"}}));
        // Only a killed writer with a named temporary leaves anything.
        EXPECT_EQ(zvtest::HasLeftovers(folder), cut.killed && cut.named);
        EXPECT_EQ(exported(), NOERROR);
        EXPECT_EQ(zvtest::FolderContents(folder), (std::map<std::string, std::string>{{"sheet.css", content}}));
    });
    NOTEHANDLE plain = NewNote();
    ASSERT_EQ(NSFItemSetText(plain, "$FileData", "text", 4), NOERROR);
    EXPECT_EQ(ExportFileResource(plain, path.c_str()), 257);
    EXPECT_EQ(zvtest::ReadFile(path), content);
}

TEST_F(Scans, ItemsAreCopiedBetweenNotesByName) {
    RecordBuilder b;
    b.Text("first item").Paragraph().Text("second item");
    Append("Body", b, 30);
    NOTEHANDLE target = NewNote();
    AppendText("Copy", "old", target);
    AppendText("Copy", "older", target);
    ASSERT_EQ(CopyItemToNote(note, target, "Body", "Copy"), NOERROR);
    EXPECT_EQ(Decoded("Copy", target), Decoded("Body"));
    ASSERT_EQ(CopyItemToNote(note, target, "Body", nullptr), NOERROR);
    EXPECT_EQ(Decoded("Body", target), Decoded("Body"));

    // A missing source leaves the target alone; so does a copy onto the item itself.
    ASSERT_EQ(CopyItemToNote(note, target, "Missing", "Copy"), NOERROR);
    EXPECT_EQ(Decoded("Copy", target), Decoded("Body"));
    const std::string before = Decoded("Body");
    ASSERT_EQ(CopyItemToNote(note, note, "Body", "BODY"), NOERROR);
    EXPECT_EQ(Decoded("Body"), before);
}

TEST_F(Scans, ChecksumDigitsFollowTheWidths) {
    // Two items: sizes add up; byte sums cover both; the weighted sum only the first.
    const Bytes first = {1, 2, 3}, second = {200, 200};
    AppendRaw("F", first);
    AppendRaw("F", second);
    // Values include their type words (1, 0): sizes 5 and 4; byte sums 7 and 401;
    // weighted sum of the first value: 1*0 + 0*1 + 1*2 + 2*3 + 3*4 = 20.
    const struct {
        WORD size, sum;
        const char *expected;
    } cases[] = {{8, 0, "00000009"}, {0, 6, "000408000020"}, {2, 2, "090820"}, {0, 0, ""}};
    for (const auto &c : cases) {
        char out[32];
        ASSERT_EQ(CalculateCRC(note, "F", out, c.size, c.sum), NOERROR);
        EXPECT_STREQ(out, c.expected);
    }
    char out[32];
    EXPECT_EQ(CalculateCRC(note, "Missing", out, 3, 1), ERR_ITEM_NOT_FOUND);
    EXPECT_STREQ(out, "00000");
}

}  // namespace
