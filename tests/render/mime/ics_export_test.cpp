// The iCalendar export of calendar notes: the head, zones, dates, titles, attendees with
// their folds, identifiers, attachments, images and link icons, the three output places,
// and what Python's icalendar package reads back.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ics_fixture.h"
#include "toolkit/session/charsets.h"
#include "render/mime/directory_lookup.h"
#include "render/mime/ics_link_icons.h"
#include "support/directory_fixture.h"
#include "toolkit/encode/base64.h"
#include "zvp/object.h"

namespace {

constexpr const char *kEurope = "Z=-1$DO=1$DL=3 -1 1 10 -1 1$ZX=25$ZN=W. Europe";
// 71 characters: folded after 68.
constexpr const char *kLongUid = "040000008200E00074C5B7101A82E00800000000D0A1B2C3D4E5F60100000000000ABCD";

size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

bool Has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

class IcsExport : public IcsNoteTest {
protected:
    void SetUp() override {
        IcsNoteTest::SetUp();
        // The server runs five hours west of UTC: zone times must not depend on it.
        ZVPTestSetTimeZone(5, FALSE);
    }
    // LMBCS of a UTF-8 text.
    static std::string Lmbcs(const std::string &utf8) {
        char out[1024];
        const WORD n = ConvertToLMBCS(nullptr, utf8.data(), static_cast<WORD>(utf8.size()), out, sizeof out, 171);
        return std::string(out, n);
    }
};

TEST_F(IcsExport, AppointmentInAZoneWithChairAttendeesAndLongUid) {
    zvtest::DirectoryFixture dir;
    dir.AddPerson({"CN=Carla Chair/O=Acme"}, "carla@acme.example");
    dir.AddPerson({"CN=Maximilian Alexander Bartholomew/OU=Engineering/O=Acme"}, "max@acme.example");
    Appointment(Utc(2024, 7, 10, 12, 0), 2, kEurope);
    SetText("Chair", "CN=Carla Chair/O=Acme");
    SetList("RequiredAttendees", {"CN=Maximilian Alexander Bartholomew/OU=Engineering/O=Acme"});
    SetList("OptionalAttendees", {"CN=Bob Unknown/O=Acme"});
    SetText("$ICAL_UID", kLongUid);
    BindText();

    int first = 1;
    const std::string text = ExportToFile(ICS_KIND_EVENT, &first, nullptr, 1);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(text.find("BEGIN:VCALENDAR\nX-ZUVO-CHARSET:UTF-8\nVERSION:2.0\nPRODID:-//Tavix Software Ltd.//"), 0u);
    EXPECT_TRUE(Has(text, "//EN\nMETHOD:REQUEST\nBEGIN:VTIMEZONE\nTZID:W. Europe\n")) << text;
    EXPECT_EQ(Count(text, "BEGIN:VTIMEZONE"), 1u);
    EXPECT_TRUE(Has(text, "END:VTIMEZONE\nBEGIN:VEVENT\n"));
    // Local times of the note's zone, though the server's zone is another.
    EXPECT_TRUE(Has(text, "DTSTART;TZID=\"W. Europe\":20240710T140000\nDTEND;TZID=\"W. Europe\":20240710T160000\n"));
    EXPECT_TRUE(Has(text, "SUMMARY:Planning\nTRANSP:OPAQUE\nLAST-MODIFIED:"));
    // Each attendee one content line (folded at 75 octets, unfolded here); an unknown one
    // with its abbreviation as address.
    EXPECT_TRUE(Has(text, "SEQUENCE:0\nATTENDEE;ROLE=CHAIR;CN=\"Carla Chair/Acme\":mailto:carla@acme.example\n"));
    EXPECT_TRUE(Has(text, "ATTENDEE;ROLE=REQ-PARTICIPANT;CN=\"Maximilian Alexander Bartholomew/Engineering/Acme\""
                          ":mailto:max@acme.example\n"));
    EXPECT_TRUE(Has(text, "ATTENDEE;ROLE=OPT-PARTICIPANT;CN=\"Bob Unknown/Acme\":mailto:Bob Unknown/Acme\n"));
    EXPECT_TRUE(Has(text, "CLASS:PUBLIC\nDESCRIPTION:Agenda"));
    EXPECT_TRUE(Has(text, std::string("UID:") + kLongUid + "\n"));
    EXPECT_TRUE(Has(text, "\nX-ZUVO-CHILD-UID:"));
    EXPECT_EQ(text.substr(text.size() - 25), "END:VEVENT\nEND:VCALENDAR\n");

    SKIP_WITHOUT_ICALENDAR();
    const std::string report = PythonIcsReport(path);
    EXPECT_TRUE(Has(report, "ZONE W. Europe\nCOMPONENT VEVENT\nDTSTART 20240710T120000Z\nDTEND 20240710T140000Z\n"
                            "SUMMARY Planning\n"))
        << report;
    EXPECT_TRUE(Has(report, std::string("UID ") + kLongUid + "\n")) << report;
    EXPECT_TRUE(Has(report, "ATTENDEE CHAIR|Carla Chair/Acme|mailto:carla@acme.example\n"
                            "ATTENDEE REQ-PARTICIPANT|Maximilian Alexander Bartholomew/Engineering/Acme|"
                            "mailto:max@acme.example\n"))
        << report;
}

// A caller's zone list: the first component of a zone writes its block, the next one of
// that zone none. Without a list every component describes its zone. Either way the times
// read back as the notes' times in UTC, in winter and in summer.
TEST_F(IcsExport, ZoneBlocksOncePerListOrOncePerComponent) {
    BindText();
    for (bool withList : {true, false}) {
        SCOPED_TRACE(withList ? "list" : "no list");
        std::remove(path.c_str());
        Appointment(Utc(2024, 1, 15, 9, 30), 1, kEurope);
        timezone_ics_info *list = withList ? GenerateICSTimeZone(session.get(), db, note) : nullptr;
        int first = 1;
        ExportToFile(ICS_KIND_EVENT, &first, list, 0);
        Appointment(Utc(2024, 7, 10, 12, 0), 2, kEurope);
        const std::string text = ExportToFile(ICS_KIND_EVENT, &first, list, 1);
        CleanupTimeZones(session.get(), list);
        EXPECT_EQ(Count(text, "BEGIN:VCALENDAR"), 1u);
        EXPECT_EQ(Count(text, "BEGIN:VTIMEZONE"), withList ? 1u : 2u);
        EXPECT_EQ(Count(text, "BEGIN:VEVENT"), 2u);
        EXPECT_TRUE(Has(text, "DTSTART;TZID=\"W. Europe\":20240115T103000\n"));
        if (IcalendarPython().empty()) continue;
        const std::string report = PythonIcsReport(path);
        EXPECT_TRUE(Has(report, "COMPONENT VEVENT\nDTSTART 20240115T093000Z\nDTEND 20240115T103000Z\n")) << report;
        EXPECT_TRUE(Has(report, "COMPONENT VEVENT\nDTSTART 20240710T120000Z\nDTEND 20240710T140000Z\n")) << report;
    }
}

// Zones of other kinds read back exactly too: west of UTC with minutes, no daylight
// saving, half an hour east.
TEST_F(IcsExport, OtherZonesReadBackInUtc) {
    SKIP_WITHOUT_ICALENDAR();
    BindText();
    struct Case {
        const char *zone;
        TIMEDATE start;
    } cases[] = {
        {"Z=3003$DO=1$DL=3 2 1 11 1 1$ZN=Newfoundland", Utc(2024, 6, 1, 15, 0)},
        {"Z=3003$DO=1$DL=3 2 1 11 1 1$ZN=Newfoundland", Utc(2024, 12, 1, 15, 0)},
        {"Z=5$DO=0$ZN=Eastern", Utc(2024, 6, 1, 15, 0)},
        {"Z=-5.5$DO=0$ZN=India", Utc(2024, 6, 1, 20, 45)},
        {"Z=-10$DO=1$DL=10 1 1 4 1 1$ZN=AUS Eastern", Utc(2024, 1, 20, 23, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.zone);
        std::remove(path.c_str());
        Appointment(c.start, 1, c.zone);
        int first = 1;
        ExportToFile(ICS_KIND_EVENT, &first, nullptr, 1);
        char expected[64];
        TIME t{};
        t.GM = c.start;
        ASSERT_FALSE(TimeGMToLocalZone(&t));
        std::snprintf(expected, sizeof expected, "DTSTART %04d%02d%02dT%02d%02d00Z\n", t.year, t.month, t.day, t.hour,
                      t.minute);
        const std::string report = PythonIcsReport(path);
        EXPECT_TRUE(Has(report, expected)) << report;
    }
}

TEST_F(IcsExport, KindsTitlesAndDatesWithoutZone) {
    BindText();
    SetTime("StartDateTime", Utc(2024, 7, 10, 12, 0));
    SetText("DueDateTime", "next week");
    SetTime("EndDateTime", Utc(2024, 7, 10, 13, 0));
    struct Case {
        const char *form;
        WORD kind;
        const char *component;
        const char *summary;
    } cases[] = {
        {"Task", ICS_KIND_TODO, "VTODO", "SUMMARY:Untitled Task\n"},
        {"tasknotice", ICS_KIND_TODO, "VTODO", "SUMMARY:Untitled Task\n"},
        {"Notice", ICS_KIND_EVENT, "VEVENT", "SUMMARY:Untitled Event\n"},
        {"JournalEntry", ICS_KIND_JOURNAL, "VJOURNAL", "SUMMARY:Untitled Journal\n"},
        {"Memo", ICS_KIND_NONE, nullptr, "SUMMARY:Untitled\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.form);
        SetText("Form", c.form);
        const WORD kind = ICSCalendarKind(note, db);
        EXPECT_EQ(kind, c.kind);
        std::remove(path.c_str());
        const std::string text = ExportToFile(kind, nullptr, nullptr, 0);
        EXPECT_TRUE(Has(text, c.summary)) << text;
        // A journal entry has no end; the others end when the note says.
        const bool journal = c.kind == ICS_KIND_JOURNAL;
        EXPECT_TRUE(Has(text, journal ? "DTSTART:20240710T120000Z\nDUE:next week\nSUMMARY:"
                                      : "DTSTART:20240710T120000Z\nDTEND:20240710T130000Z\nDUE:next week\nSUMMARY:"));
        EXPECT_FALSE(Has(text, "VCALENDAR"));
        // The plain description is the text alone.
        EXPECT_TRUE(Has(text, "DESCRIPTION:Agenda\n")) << text;
        if (c.component) {
            EXPECT_EQ(text.find(std::string("BEGIN:") + c.component + "\n"), 0u);
            EXPECT_TRUE(Has(text, std::string("END:") + c.component + "\n"));
        } else {
            EXPECT_EQ(text.find("DTSTART:"), 0u);
            EXPECT_FALSE(Has(text, "BEGIN:") || Has(text, "\nEND:"));
        }
    }
    // The head's method follows the kind; without a start the creation time stands in.
    NSFItemDelete(note, "StartDateTime", 13);
    const TIMEDATE created = Utc(2023, 2, 3, 4, 5);
    SetTime("$Created", created);
    std::remove(path.c_str());
    int first = 1;
    const std::string text = ExportToFile(ICS_KIND_TODO, &first, nullptr, 1);
    EXPECT_TRUE(Has(text, "METHOD:PUBLISH\n"));
    EXPECT_TRUE(Has(text, "DTSTART:20230203T040500Z\n"));
}

// In a caller's buffer the text is in content lines too (CR LF, at most 75 octets); it ends
// with a NUL and never passes the buffer.
TEST_F(IcsExport, CallerBufferLineEndsAndBounds) {
    zvtest::DirectoryFixture dir;  // which does not hold the attendee
    Appointment(Utc(2024, 7, 10, 12, 0), 2, kEurope);
    SetList("RequiredAttendees", {"CN=Maximilian Alexander Bartholomew/OU=Engineering/O=Acme"});
    BindText();
    std::vector<char> buffer(8192, 'x');
    int first = 1;
    ExportICS(item, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, ICS_KIND_EVENT, nullptr, &first, 0,
              nullptr, 1);
    const std::string text(buffer.data());
    const std::string lines = Unfolded(text);
    EXPECT_EQ(lines.find("BEGIN:VCALENDAR\nX-ZUVO-CHARSET:UTF-8\n"), 0u);
    EXPECT_TRUE(Has(lines, "TZID:W. Europe\nBEGIN:STANDARD\nDTSTART:19501001T020000\nRRULE:"));
    EXPECT_TRUE(Has(lines, "TZOFFSETTO:+0100\nEND:STANDARD\n"));
    EXPECT_TRUE(Has(lines, "CN=\"Maximilian"));
    // The descriptions come from the renderer; each is one content line.
    EXPECT_TRUE(Has(lines, "\nDESCRIPTION:Agenda"));
    const size_t html = lines.find("\nX-ALT-DESC;FMTTYPE=text/html:");
    const size_t uid = lines.find("\nUID:");
    ASSERT_TRUE(html != std::string::npos && uid != std::string::npos && html < uid);
    EXPECT_EQ(lines.find('\n', html + 1), uid);
    EXPECT_EQ(text.substr(text.size() - 27), "END:VEVENT\r\nEND:VCALENDAR\r\n");
    // The calendar an invitation's part carries reads back with its times in UTC.
    if (!IcalendarPython().empty()) {
        zvtest::WriteFile(path, text);
        const std::string report = PythonIcsReport(path);
        EXPECT_TRUE(Has(report, "ZONE W. Europe\nCOMPONENT VEVENT\nDTSTART 20240710T120000Z\n"
                                "DTEND 20240710T140000Z\n"))
            << report;
    }

    // A buffer too small: cut, NUL-terminated, nothing past it.
    std::vector<char> small(300, 'x');
    const STATUS status = ExportICS(item, small.data(), 200, nullptr, ICS_KIND_EVENT, nullptr, &(first = 1), 0,
                                    nullptr, 1);
    EXPECT_EQ(status, ICS_STATUS_NO_ROOM);
    EXPECT_EQ(std::strlen(small.data()), 199u);
    EXPECT_EQ(text.compare(0, 199, small.data()), 0);
    for (size_t i = 200; i < small.size(); ++i) ASSERT_EQ(small[i], 'x') << i;

    // Neither buffer nor FILE: the text stays in the session's text buffer, descriptions
    // included (the renderer empties that buffer when it starts).
    // An attendee the directory does not know is written with its name as address: the
    // entry is whole, and its look-up's status is no failure.
    EXPECT_EQ(ExportICS(item, nullptr, 0, nullptr, ICS_KIND_EVENT, nullptr, nullptr, 0, nullptr, 0), NOERROR);
    const std::string kept = Unfolded(std::string(session->text_buffer, session->text_length));
    EXPECT_EQ(kept.find("BEGIN:VTIMEZONE\nTZID:W. Europe\n"), 0u) << kept;
    EXPECT_TRUE(Has(kept, "\nDESCRIPTION:Agenda"));
    EXPECT_EQ(kept.substr(kept.size() - 11), "END:VEVENT\n");
}

// Item texts are LMBCS and become UTF-8; line breaks, separators and quotes in them can
// neither end a line nor add properties.
TEST_F(IcsExport, ItemTextsAreTranslatedAndEscaped) {
    Appointment(Utc(2024, 7, 10, 12, 0), 1);
    SetText("Subject", Lmbcs("Caf\xC3\xA9, tea; and\r\nATTENDEE:mailto:spy@evil.example"));
    SetText("Location", Lmbcs("Z\xC3\xBCrich \\ Room 2"));
    SetList("Categories", {"Work, urgent", "Team"});
    SetText("Chair", "CN=Eve \"Q\" Doe/O=Acme");
    SetText("$FromPreferredLanguage", "de:X");
    SetText("$ICAL_UID", "id,1");
    BindText(Lmbcs("Caf\xC3\xA9 \xE2\x82\xAC").c_str());
    int first = 1;
    const std::string text = ExportToFile(ICS_KIND_EVENT, &first, nullptr, 1);
    EXPECT_TRUE(Has(text, "\nSUMMARY;LANGUAGE=deX:Caf\xC3\xA9\\, tea\\; and\\nATTENDEE:mailto:spy@evil.example\n"))
        << text;
    EXPECT_TRUE(Has(text, "\nLOCATION:Z\xC3\xBCrich \\\\ Room 2\n"));
    EXPECT_TRUE(Has(text, "\nCATEGORIES:Work\\, urgent,Team\n"));
    EXPECT_TRUE(Has(text, "ATTENDEE;ROLE=CHAIR;CN=\"Eve Q Doe/Acme\":mailto:Eve Q Doe/Acme\n"));
    EXPECT_TRUE(Has(text, "\nUID:id\\,1\n"));

    SKIP_WITHOUT_ICALENDAR();
    const std::string report = PythonIcsReport(path);
    EXPECT_TRUE(Has(report, "SUMMARY Caf\xC3\xA9, tea; and\nATTENDEE:mailto:spy@evil.example\n")) << report;
    EXPECT_TRUE(Has(report, "UID id,1\nLOCATION Z\xC3\xBCrich \\ Room 2\nCATEGORIES Work, urgent,Team\n")) << report;
    EXPECT_EQ(Count(report, "ATTENDEE "), 1u) << report;
    EXPECT_TRUE(Has(report, "DESCRIPTION Caf\xC3\xA9 \xE2\x82\xAC")) << report;
}

// With a FILE and attachments on, the note's attachments, the body's images and one icon
// per kind of link go in as Base64 ATTACH lines that decode to their bytes.
TEST_F(IcsExport, AttachmentsImagesAndLinkIcons) {
    const std::string content = "attached report\nwith two lines\n";
    zvtest::WriteFile(env.path("report.txt"), content);
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, env.path("report.txt").c_str(), "report.txt", 0), NOERROR);
    SetText("Form", "Appointment");
    SetTime("StartDateTime", Utc(2024, 7, 10, 12, 0));
    NOTELINK viewLink = zvtest::MakeNoteLink(7, 8, 9);
    viewLink.Note = UNID{};
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("See ");
    b.Image(zvtest::TinyGif(), 1, 1);
    b.DocLink(zvtest::MakeNoteLink(1, 2, 3), "a document");
    b.DocLink(zvtest::MakeNoteLink(4, 5, 6), "another document");
    b.DocLink(viewLink, "a view");
    // The icon of an attachment hotspot (not exported without AttachmentLinks=Yes).
    b.HotspotBegin(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0, std::string("report.txt\0report.txt\0", 22));
    b.Image(zvtest::TinyGif(), 1, 1, CDIMAGETYPE_GIF);
    b.HotspotEnd(SIG_CD_HOTSPOTEND);
    Bind(b);

    for (bool links : {false, true}) {
        SCOPED_TRACE(links ? "attachment links" : "no attachment links");
        std::remove(path.c_str());
        int first = 1;
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        item->GenerateICSForRTItem("ignored", links ? "AttachmentLinks=Yes" : "", 0, nullptr, 0, nullptr, nullptr, f,
                                   &first, nullptr, 1);
        std::fclose(f);
        const std::string text = Unfolded(zvtest::ReadFile(path));
        EXPECT_TRUE(Has(text, "BEGIN:VEVENT\nX-ZUVO-HASATTACH:TRUE\nATTACH;ENCODING=BASE64;VALUE=BINARY;"
                              "X-FILENAME=\"report.txt\":"))
            << text;
        EXPECT_TRUE(Has(text, "ATTACH;ENCODING=BASE64;VALUE=BINARY;X-FILENAME=\"Body_0_"));
        EXPECT_EQ(Count(text, "X-FILENAME=\"doclink.gif\""), 1u);
        EXPECT_EQ(Count(text, "X-FILENAME=\"viewlink.gif\""), 1u);
        EXPECT_EQ(Has(text, "X-FILENAME=\"ATTIMG_1.gif\""), links);
        EXPECT_TRUE(Has(text, "\nDTSTART:20240710T120000Z\n"));
        if (IcalendarPython().empty()) continue;
        const std::string report = PythonIcsReport(path);
        EXPECT_TRUE(Has(report, "ATTACH report.txt|" + Hex(content) + "\n")) << report;
        const std::string gif = Hex(std::string(zvtest::TinyGif().begin(), zvtest::TinyGif().end()));
        EXPECT_EQ(Count(report, "|" + gif + "\n"), links ? 2u : 1u) << report;
        EXPECT_TRUE(Has(report, "ATTACH doclink.gif|474946383961")) << report;
    }
}

// The built-in link icons are GIF files of 12 x 14 pixels.
TEST(IcsLinkIcons, AreTwelveByFourteenGifs) {
    for (int i = 0; i < ICS_ICON_COUNT; ++i) {
        const IcsLinkIcon icon = static_cast<IcsLinkIcon>(i);
        SCOPED_TRACE(ICSLinkIconName(icon));
        const char *text = ICSLinkIconBase64(icon);
        std::vector<BYTE> bytes(std::strlen(text));
        bytes.resize(B64ToBinaryL(text, bytes.data(), static_cast<DWORD>(bytes.size())));
        struct Reader {
            const std::vector<BYTE> *bytes;
            size_t at;
        } reader{&bytes, 0};
        int error = 0;
        GifFileType *gif = DGifOpen(
            &reader,
            [](GifFileType *g, GifByteType *out, int n) {
                auto *r = static_cast<Reader *>(g->UserData);
                const int take = static_cast<int>(std::min<size_t>(n, r->bytes->size() - r->at));
                std::memcpy(out, r->bytes->data() + r->at, take);
                r->at += take;
                return take;
            },
            &error);
        ASSERT_NE(gif, nullptr);
        EXPECT_EQ(DGifSlurp(gif), GIF_OK);
        EXPECT_EQ(gif->SWidth, 12);
        EXPECT_EQ(gif->SHeight, 14);
        EXPECT_EQ(gif->ImageCount, 1);
        DGifCloseFile(gif, &error);
    }
}

TEST_F(IcsExport, SaveWithoutAPathOrNameWritesNothing) {
    TavixRTItem unbound(session.get());
    int first = 1;
    const std::string text = zvtest::CaptureFile([&](FILE *f) {
        EXPECT_EQ(unbound.SaveAsICSInternal("", nullptr, "", 0, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, 0,
                                            f, &first, nullptr, 1),
                  20014);
    });
    EXPECT_EQ(text, "");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(unbound.last_error, 20014);
    EXPECT_EQ(unbound.last_status, 546);
}

}  // namespace
