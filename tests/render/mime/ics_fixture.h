// Calendar notes for the iCalendar tests, an item bound to their body, and the check of
// written calendars by Python's icalendar package.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mime_fixture.h"
#include "render/mime/ics_export.h"
#include "render/mime/ics_timezones.h"
#include "support/record_builder.h"
#include "toolkit/api/rtitem.h"
#include "zvp/time.h"

class IcsNoteTest : public MimeNoteTest {
protected:
    void TearDown() override {
        delete item;
        item = nullptr;
        ZVPTestClearTimeZone();
        MimeNoteTest::TearDown();
    }

    void SetTime(const char *name, const TIMEDATE &time) { ASSERT_EQ(NSFItemSetTime(note, name, &time), NOERROR); }

    // Writes the records as the note's "Body" and binds a new item to it.
    void Bind(const zvtest::RecordBuilder &builder) {
        for (const auto &v : builder.Items())
            ASSERT_EQ(NSFItemAppend(note, 0, "Body", 4, TYPE_COMPOSITE, v.data() + 2, static_cast<DWORD>(v.size() - 2)),
                      NOERROR);
        delete item;
        item = new TavixRTItem(session.get());
        ASSERT_EQ(item->ConnectBackend(note, "Body", 0), NOERROR);
        ASSERT_TRUE(item->IsConnected);
    }
    void BindText(const char *text = "Agenda") {
        zvtest::RecordBuilder b;
        b.PabDefinition(1).PabReference(1).Text(text);
        Bind(b);
    }

    // An appointment from `start` for `hours` in the zone description.
    void Appointment(const TIMEDATE &start, int hours, const char *zone = nullptr) {
        SetText("Form", "Appointment");
        SetText("Subject", "Planning");
        SetTime("StartDateTime", start);
        TIMEDATE end = start;
        end.Innards[0] += static_cast<DWORD>(hours) * 360000u;
        SetTime("EndDateTime", end);
        if (zone) SetText("StartTimeZone", zone);
    }

    // ExportICS into a file of the scratch directory; returns the file's text.
    std::string ExportToFile(WORD kind, int *firstBlock, timezone_ics_info *zones, int close,
                             const char *properties = "", STATUS *status = nullptr, int attachments = 1) {
        FILE *f = std::fopen(path.c_str(), "ab");
        EXPECT_NE(f, nullptr);
        const STATUS s = ExportICS(item, nullptr, 0, f, kind, properties, firstBlock, attachments, zones, close);
        if (status) *status = s;
        std::fclose(f);
        return Unfolded(zvtest::ReadFile(path));
    }

    // The content lines of a calendar, each ended by LF, after checking that every line
    // ends in CR LF and holds at most 75 octets.
    static std::string Unfolded(const std::string &calendar) {
        std::string out;
        size_t at = 0;
        while (at < calendar.size()) {
            const size_t end = calendar.find("\r\n", at);
            EXPECT_NE(end, std::string::npos) << "a line without CR LF: " << calendar.substr(at, 80);
            if (end == std::string::npos) break;
            const std::string line = calendar.substr(at, end - at);
            EXPECT_LE(line.size(), 75u) << line;
            EXPECT_EQ(line.find('\n'), std::string::npos) << line;
            if (!line.empty() && line[0] == ' ') {
                if (!out.empty()) out.pop_back();
                out += line.substr(1) + "\n";
            } else {
                out += line + "\n";
            }
            at = end + 2;
        }
        return out;
    }

    TavixRTItem *item = nullptr;
    std::string path = env.path("calendar.ics");
};

// A time from UTC fields.
inline TIMEDATE Utc(int year, int month, int day, int hour, int minute) {
    TIMEDATE t{};
    ZVPMakeTIMEDATE(year, month, day, hour, minute, 0, 0, &t);
    return t;
}

// The first python3 that has the icalendar package, or "" when there is none.
inline const std::string &IcalendarPython() {
    static const std::string found = [] {
        for (const char *candidate : {"python3", "/usr/bin/python3"}) {
            const std::string command = std::string(candidate) + " -c 'import icalendar, pytz' >/dev/null 2>&1";
            if (std::system(command.c_str()) == 0) return std::string(candidate);
        }
        return std::string();
    }();
    return found;
}

// Reads the calendar with icalendar and prints, per component, "COMPONENT <name>", its
// start and end in UTC ("<name> 20240710T120000Z", or "floating:" and the local time),
// "SUMMARY", "UID", "LOCATION", "CATEGORIES" and "DESCRIPTION" values, one "ATTENDEE <role>|<cn>|<value>"
// per attendee and one "ATTACH <file name>|<hex of the decoded bytes>" per attachment; a
// "ZONE <tzid>" line per VTIMEZONE. A file that does not parse prints the error.
inline std::string PythonIcsReport(const std::string &path) {
    static const char kScript[] =
        "import sys, base64, pytz\n"
        "from icalendar import Calendar\n"
        "cal = Calendar.from_ical(open(sys.argv[1], 'rb').read())\n"
        "def utc(v):\n"
        "    dt = v.dt\n"
        "    if getattr(dt, 'tzinfo', None) is None: return 'floating:' + dt.strftime('%Y%m%dT%H%M%S')\n"
        "    return dt.astimezone(pytz.utc).strftime('%Y%m%dT%H%M%SZ')\n"
        "def many(c, k):\n"
        "    v = c.get(k)\n"
        "    return [] if v is None else v if isinstance(v, list) else [v]\n"
        "for c in cal.walk():\n"
        "    if c.name == 'VTIMEZONE': print('ZONE', c['TZID'])\n"
        "    if c.name not in ('VEVENT', 'VTODO', 'VJOURNAL'): continue\n"
        "    print('COMPONENT', c.name)\n"
        "    for k in ('DTSTART', 'DTEND'):\n"
        "        if k in c: print(k, utc(c[k]))\n"
        "    for k in ('SUMMARY', 'UID', 'LOCATION', 'CATEGORIES', 'DESCRIPTION'):\n"
        "        if k in c: print(k, c[k].to_ical().decode() if k == 'CATEGORIES' else str(c[k]))\n"
        "    for a in many(c, 'ATTENDEE'): print('ATTENDEE %s|%s|%s' % (a.params.get('ROLE'), a.params.get('CN'), a))\n"
        "    for a in many(c, 'ATTACH'):\n"
        "        print('ATTACH %s|%s' % (a.params.get('X-FILENAME'), base64.b64decode(str(a)).hex()))\n";
    return RunPythonScript(IcalendarPython(), kScript, path);
}

#define SKIP_WITHOUT_ICALENDAR() \
    if (IcalendarPython().empty()) GTEST_SKIP() << "Python's icalendar package is not installed"
