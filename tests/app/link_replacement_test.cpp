/*
 * Builds mails that hold doc links, runs the rewrite over them and compares the texts and hotspot
 * URLs left in the note with expected strings. A body goes from RecordBuilder through Mail into a
 * note, Rewrite changes it in place, and Texts and Urls read it back. The fixture's settings and
 * job steer the rewrite and keep their values between calls within a test. Statement order
 * therefore matters: a template, server or count set for one case has to be cleared before a case
 * that must not see it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "rich_text_fixture.h"
#include "support/directory_fixture.h"

namespace {

using zvtest::RecordBuilder;

// The hex texts of a link made by MakeNoteLink(1, 2, 3).
const std::string kReplica = "852570A000000001";
std::string Hex(DWORD a, DWORD b, DWORD c, DWORD d) {
    char text[40];
    std::snprintf(text, sizeof text, "%.8X%.8X%.8X%.8X", a, b, c, d);
    return text;
}
// The last part is the second number XORed with a constant: 2 ^ 0x5A5A5A5A is 5A5A5A58, so the
// text is 0001000100000002000200025A5A5A58.
const std::string kViewUnid = Hex(0x00010001, 2, 0x00020002, 2 ^ 0x5A5A5A5A);
const std::string kNoteUnid = Hex(0x00030003, 3, 0x00040004, 3 ^ 0xA5A5A5A5);

class LinkReplacement : public zvtest::RichTextFixture {
protected:
    struct Outcome {
        // Runs and URLs each end with a bar here, so "|" is one empty run and an empty string
        // means that none was found.
        std::string texts, urls;
    };
    // Rewrites a body of one link (with its visible text, if any) and reports the result.
    Outcome Run(const NOTELINK &link, const std::string &hint = "CN=Mail1/O=Acme", const std::string &visible = "",
                WORD mode = 8) {
        settings.doclink_type = mode;
        RecordBuilder b;
        if (visible.empty())
            GroupedDocLink(b, link, "c", hint);
        else
            b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_LINK, 0)
                .Text(visible)
                .DocLink(link, "c", hint)
                .HotspotEnd();
        NOTEHANDLE n = Mail(b);
        // A fatal ASSERT cannot be used in a function that returns a value, so a failed rewrite is
        // reported and the outcome is still read.
        EXPECT_EQ(Rewrite(n), 0);
        return {Texts(n), Urls(n)};
    }
    const NOTELINK doc = zvtest::MakeNoteLink(1, 2, 3);
};

TEST_F(LinkReplacement, WhatEachModeWrites) {
    const std::string notesUrl = "notes://Mail1/" + kReplica + "/" + kViewUnid + "/" + kNoteUnid;
    // Mode 1 leaves the server out of its URL although the hint names one, while modes 4 and 8
    // take Mail1 from CN=Mail1/O=Acme.
    EXPECT_EQ(Run(doc, "CN=Mail1/O=Acme", "", 1).texts,
              "Doc-Link (c) notes:///" + kReplica + "/" + kViewUnid + "/" + kNoteUnid + " |");
    EXPECT_EQ(Run(doc, "CN=Mail1/O=Acme", "", 4).texts, notesUrl + "|");
    EXPECT_EQ(Run(doc, "CN=Mail1/O=Acme", "Report", 8).urls, notesUrl + "|");
    EXPECT_EQ(Run(doc, "CN=Mail1/O=Acme", "", 32).urls,
              "http://Mail1/__" + kReplica + ".nsf/" + kViewUnid + "/" + kNoteUnid + "?OpenDocument|");
    // The template that bit 32 stored stays for later mails; without it, text form and
    // hotspot come together. An anchor link has no text form.
    EXPECT_STREQ(settings.dbmap_to[0], ZV_DEFAULT_URL_TEMPLATE);
    settings.dbmap_to[0][0] = '\0';
    const Outcome both = Run(doc, "", "Report", 9);
    EXPECT_NE(both.texts.find("|Report|"), std::string::npos);
    EXPECT_NE(both.texts.find("Doc-Link (c) notes:///"), std::string::npos);
    settings.doclink_type = 1;
    RecordBuilder b;
    b.Begin(SIG_CD_LINKEXPORT2).DocLink(doc, "c", "", "section").End(SIG_CD_LINKEXPORT2);
    NOTEHANDLE n = Mail(b);
    ASSERT_EQ(Rewrite(n), 0);
    EXPECT_EQ(Texts(n), "|");
}

TEST_F(LinkReplacement, NdlReferencesNumberTheLinks) {
    settings.doclink_type = 2;
    // New references count on from this number: 2 makes the first link Link3 and the second Link4,
    // while ndl_count holds just the two made here.
    job.first_ndl_number = 2;  // Link1.ndl and Link2.ndl are attached already
    RecordBuilder b;
    b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_LINK, 0).Text("Plan").DocLink(doc, "c").HotspotEnd();
    GroupedDocLink(b, zvtest::MakeNoteLink(7, 8, 9));
    NOTEHANDLE n = Mail(b);
    ASSERT_EQ(Rewrite(n), 0);
    EXPECT_EQ(Texts(n), "Plan| [Link3]|[Link4]|");
    EXPECT_EQ(job.ndl_count, 2);
    ZVReleaseNdlTexts(&job);

    // Beyond the 200th kept text a link's reference reads as broken.
    job.first_ndl_number = 0;
    for (int i = 0; i < ZV_NDL_MAX; ++i) {
        WORD number = 0;
        append_ndl_file(&job, 0, 0, &number, "", "", "", &doc, "");
    }
    RecordBuilder more;
    GroupedDocLink(more, doc);
    NOTEHANDLE m = Mail(more);
    ASSERT_EQ(Rewrite(m), 0);
    EXPECT_EQ(Texts(m), "[Broken Link (1)]|");
    ZVReleaseNdlTexts(&job);

    // As a file: hotspot, with the link word encoded for the URL.
    env.writeIni("ZUVOMakeLinkToNDL=1\n");
    // The blank is encoded in the URL but kept in the visible run. The number is 1 again because
    // the kept texts were released and first_ndl_number is 0.
    std::strcpy(settings.doclink_text, "My Link");
    NOTEHANDLE h = Mail(more);
    ASSERT_EQ(Rewrite(h), 0);
    EXPECT_EQ(Urls(h), "file:My%20Link1.ndl|");
    EXPECT_EQ(Texts(h), "|My Link1||");
}

TEST_F(LinkReplacement, UrlTemplates) {
    settings.doclink_type = 32;
    NOTELINK database = doc;
    // An all-zero View and Note make this a link to the database. Further down, a zero Note alone
    // gives a link to a view, and a zero View alone puts 0 in the view's place.
    database.View = UNID{};
    database.Note = UNID{};
    EXPECT_EQ(Run(database, "CN=Mail1/O=Acme", "", 32).urls, "http://Mail1/__" + kReplica + ".nsf?OpenDatabase|");
    EXPECT_EQ(Run(database, "", "", 32).urls, "http:/__" + kReplica + ".nsf?OpenDatabase|");
    NOTELINK noView = doc;
    noView.View = UNID{};
    EXPECT_EQ(Run(noView, "", "", 32).urls, "http:/__" + kReplica + ".nsf/0/" + kNoteUnid + "?OpenDocument|");
    NOTELINK view = doc;
    view.Note = UNID{};
    std::strcpy(settings.hint_servers[0], "web.example");
    EXPECT_EQ(Run(view, "", "", 32).urls, "http://web.example/__" + kReplica + ".nsf/" + kViewUnid + "?OpenView|");
    settings.hint_servers[0][0] = '\0';

    // The visible text goes into a URL percent-encoded, never as markup entities.
    std::strcpy(settings.dbmap_to[0], "https://search.example/find?q=%text%&db=%dbid%");
    // The blank becomes %20, the ampersand %26, the quote %22, the backslash a plain slash, and
    // the byte 0x82 (é in LMBCS) its UTF-8 form %C3%A9.
    EXPECT_EQ(Run(doc, "", "a b&c=\"d\"\\e\x82", 8).urls,
              "https://search.example/find?q=a%20b%26c%3D%22d%22/e%C3%A9&db=" + kReplica + "|");
    settings.dbmap_to[0][0] = '\0';

    // A replica of the map has its own template and hint server.
    std::strcpy(settings.dbmap_from[1], kReplica.c_str());
    std::strcpy(settings.dbmap_to[1], "notes://%server%/%dbid%/%note%");
    std::strcpy(settings.hint_servers[1], "hub");
    // Slot 0 is the default used above while the count was 0, so the one mapped replica sits in
    // slot 1. Its server hub wins over the link's own hint Mail1.
    settings.dbmap_count = 1;
    EXPECT_EQ(Run(doc, "CN=Mail1/O=Acme", "", 8).urls, "notes://hub/" + kReplica + "/" + kNoteUnid + "|");
}

TEST_F(LinkReplacement, TheDirectoryNamesTheWebServer) {
    zvtest::DirectoryFixture dir;
    dir.AddServer("CN=Mail1/O=Acme", "mail1.acme.example");
    EXPECT_EQ(Run(doc, "CN=Mail1/O=Acme", "", 32).urls,
              "http://mail1.acme.example/__" + kReplica + ".nsf/" + kViewUnid + "/" + kNoteUnid + "?OpenDocument|");
}

TEST_F(LinkReplacement, ServerFilters) {
    // Excluded links keep their visible text, or get the excluded-link text.
    std::strcpy(settings.excluded_hint_servers[0], "Local");
    settings.excluded_hint_server_count = 1;
    std::strcpy(settings.excluded_link_text, "[internal link]");
    EXPECT_EQ(Run(doc, "", "Budget").texts, "Budget|");
    EXPECT_EQ(job.excluded_link, 1);
    EXPECT_EQ(Run(doc, "", "").texts, "[internal link]|");
    EXPECT_EQ(Run(doc, "CN=Other/O=Acme", "").urls.substr(0, 14), "notes://Other/");

    // A replica of the override list is replaced though its server is excluded.
    std::strcpy(settings.excluded_hint_servers[0], "a");
    std::strcpy(settings.excluded_hint_servers[1], "b");
    // The match sits in the last of three slots, so the whole list has to be searched, and the
    // entry is compared with the Mail1 of CN=Mail1/O=Acme.
    std::strcpy(settings.excluded_hint_servers[2], "Mail1");
    settings.excluded_hint_server_count = 3;
    EXPECT_EQ(Run(doc, "CN=Mail1/O=Acme", "").urls, "");
    // Lower-case digits must match the upper-case replica id.
    std::strcpy(settings.included_replica_ids[0], "852570a000000001");
    settings.included_replica_id_count = 1;
    EXPECT_NE(Run(doc, "CN=Mail1/O=Acme", "").urls, "");

    // Only the included servers, and the override replica, are replaced.
    settings.excluded_hint_server_count = 0;
    std::strcpy(settings.included_hint_servers[0], "Hub");
    std::strcpy(settings.included_hint_servers[1], "Mail1");
    settings.included_hint_server_count = 2;
    // A count of 0 switches the list off while its string stays, so setting it to 1 below brings
    // the override back.
    settings.included_replica_id_count = 0;
    EXPECT_NE(Run(doc, "CN=Mail1/O=Acme", "").urls, "");
    EXPECT_EQ(Run(doc, "CN=Elsewhere/O=Acme", "Kept").texts, "Kept|");
    settings.included_replica_id_count = 1;
    EXPECT_NE(Run(doc, "CN=Elsewhere/O=Acme", "").urls, "");
}

TEST_F(LinkReplacement, ExplanatoryText) {
    settings.prepend_doclink = 1;
    RecordBuilder b;
    b.Text("Hello");
    GroupedDocLink(b, doc);
    NOTEHANDLE n = Mail(b);
    ASSERT_EQ(Rewrite(n), 0);
    // Built with a length because a literal "\0" would give an empty string.
    const std::string nul(1, '\0');
    EXPECT_EQ(Texts(n), nul + "|[doclinks converted to URL hotspots]" + nul + "|" + nul + "|Hello|||");
    EXPECT_EQ(Signatures(n)[0], SIG_CD_PARAGRAPH);

    env.writeIni("ZUVOPrependDocLinkText1=Links were replaced.\nZUVOPrependDocLinkText2=Ask IT.\n");
    settings.prepend_doclink = 4;
    RecordBuilder plain;
    plain.Text("No links");
    NOTEHANDLE m = Mail(plain);
    ASSERT_EQ(Rewrite(m), 0);  // no link found: the body is left alone
    EXPECT_EQ(Texts(m), "No links|");
    NOTEHANDLE k = Mail(b);
    ASSERT_EQ(Rewrite(k), 0);
    const std::string texts = Texts(k);
    // Each configured line is a run of its own ending in a null character, and a run with just the
    // null follows them.
    EXPECT_NE(texts.find("Links were replaced." + nul + "|Ask IT." + nul + "|" + nul + "|"), std::string::npos);
}

}  // namespace
