// Keyword link matching and wiki matching through the chunk and item methods: keywords of
// a view's documents found in a body become links (by match kind, options and limits), the
// keyword-list cache is reused within its clock hour, and wiki texts become links, search
// links or compose hotspots, run after run alike.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/db_fixture.h"
#include "toolkit/chunk/engine_fixture.h"
#include "toolkit/chunk/link_matching.h"
#include "zvp/environment.h"
#include "zvp/object.h"
#include "zvp/time.h"

using namespace enginetest;

namespace {

// What the stored body shows: the texts inside link hotspots, and all the text outside.
struct Shown {
    std::vector<std::string> links;
    std::string plain;
};

class LinkMatchingTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        keys = std::make_unique<zvtest::FixtureDb>(env, "keys.nsf");
        keys->View("Keywords", "", "SELECT Form = \"Key\"", {{"Key", "", 0x1, "Key"}});
        keys->View("$ZVWL", "", "SELECT Form = \"Page\"", {{"Subject", "", 0x1, "Subject"}});
    }
    void TearDown() override {
        ZVPTestFixClock(nullptr);
        keys.reset();
        EngineTest::TearDown();
    }
    NOTEID Key(const std::string &key) { return keys->Doc({{"Form", "Key"}, {"Key", key}}); }
    NOTEID Page(const std::string &subject) { return keys->Doc({{"Form", "Page"}, {"Subject", subject}}); }

    STATUS Match(const char *options, WORD kind = LM_KIND_LINK, const char *result = nullptr,
                 const char *keyField = "Key") {
        return item->default_chunk->LinkMatching("", "keys.nsf", "Keywords", keyField, result, options, kind);
    }
    std::string Keywords(const char *options, const char *keyField = "Key") {
        EXPECT_EQ(Match(options, LM_KIND_KEYWORDS, nullptr, keyField), NOERROR);
        return std::string(session->text_buffer, session->text_length);
    }
    STATUS Wiki(const char *options = nullptr) {
        return item->default_chunk->WikiMatching("", "keys.nsf", "$ZVWL", "Subject", nullptr, options);
    }

    Shown Show() {
        Shown out;
        body_context *body = StoreItemsAndRecords(item, 0, 0, nullptr, 0, 0, 0, nullptr);
        int depth = 0;
        for (record_storage *n = GetNextCDRecord(body, nullptr); n; n = GetNextCDRecord(body, n)) {
            if (n->signature == SIG_CD_V4HOTSPOTBEGIN || n->signature == SIG_CD_HOTSPOTBEGIN) {
                if (depth++ == 0) out.links.emplace_back();
            } else if (n->signature == SIG_CD_V4HOTSPOTEND || n->signature == SIG_CD_HOTSPOTEND) {
                if (depth) --depth;
            } else if (n->signature == SIG_CD_TEXT && n->length > 8) {
                const std::string text(reinterpret_cast<const char *>(n->data) + 8, n->length - 8);
                (depth ? out.links.back() : out.plain) += text;
            }
        }
        CleanupBodyContext(session.get(), body);
        TavixDeallocatePtr(session.get(), body);
        return out;
    }

    // Fixes the clock at a local time of 1 June 2026.
    void ClockAt(int hour, int minute) {
        TIME t{};
        t.year = 2026;
        t.month = 6;
        t.day = 1;
        t.hour = hour;
        t.minute = minute;
        OSCurrentTimeZone(&t.zone, &t.dst);
        ASSERT_FALSE(TimeLocalToGM(&t));
        ZVPTestFixClock(&t.GM);
    }

    // Replaces the body of the current note by one paragraph of the text.
    void NewBodyKeepingNote(std::string_view text) {
        delete item;
        item = nullptr;
        NSFItemDelete(note, "Body", 4);
        BindParagraph(text);
    }

    // The stored "Body" values, back to back.
    std::string RawBody() {
        std::string out;
        BLOCKID id{}, value{};
        DWORD length = 0;
        STATUS s = NSFItemInfo(note, "Body", 4, &id, nullptr, &value, &length);
        while (s == NOERROR) {
            out.append(static_cast<const char *>(OSLockObject(value.pool)) + value.block, length);
            OSUnlockObject(value.pool);
            s = NSFItemInfoNext(note, id, "Body", 4, &id, nullptr, &value, &length);
        }
        return out;
    }

    // A new note whose body is one paragraph of the text, bound in place of the last.
    void NewBody(std::string_view text) {
        delete item;
        item = nullptr;
        NSFNoteClose(note);
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
        BindParagraph(text);
    }

    std::unique_ptr<zvtest::FixtureDb> keys;
};

using Links = std::vector<std::string>;

TEST_F(LinkMatchingTest, MatchKindsDecideWhatIsLinked) {
    struct Case {
        const char *options;
        Links links;
    };
    const Case cases[] = {
        {nullptr, {"data"}},
        {"MatchText=Starts", {"data", "data"}},
        {"MatchText=Starts ReplaceExtra=Yes", {"database", "data"}},
        {"MatchText=Ends ReplaceExtra=Yes", {"metadata", "data"}},
        {"MatchText=Substr SingleMatch=Yes", {"data"}},
    };
    Key("data");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options ? c.options : "(whole words)");
        NewBody("The database and metadata hold data.");
        ASSERT_EQ(Match(c.options), NOERROR);
        const Shown shown = Show();
        EXPECT_EQ(shown.links, c.links);
        // Nothing is lost or doubled: the text reads as before.
        std::string all;
        for (const std::string &l : shown.links) all += l;
        EXPECT_EQ(shown.plain.size() + all.size(), std::strlen("The database and metadata hold data."));
        EXPECT_EQ(item->Modified, 1);
    }
}

TEST_F(LinkMatchingTest, RepeatedKeywordsAndSingleMatch) {
    Key("alpha");
    BindParagraph("alpha and alpha");
    ASSERT_EQ(Match(nullptr), NOERROR);
    EXPECT_EQ(Show().links, (Links{"alpha", "alpha"}));
    NewBody("alpha and alpha");
    ASSERT_EQ(Match("SingleMatch=Yes"), NOERROR);
    EXPECT_EQ(Show().links, (Links{"alpha"}));
    EXPECT_EQ(Show().plain, " and alpha");
}

TEST_F(LinkMatchingTest, KeywordLimitsAndCollection) {
    const std::string longKey(100, 'k');
    Key("ab");
    Key(longKey);
    Key("-abc");
    Key("zeta");
    // In keyword order, so that one pass finds them all.
    BindParagraph("-abc ab " + longKey + " zeta zeta");
    const std::string before = Decoded();

    // Keywords are collected (each once), the text stays and nothing is committed.
    // In keyword order (the view's), whole words only: the long key is no word of its own.
    EXPECT_EQ(Keywords(nullptr), "-abc,zeta");
    EXPECT_EQ(Decoded(), before);
    EXPECT_EQ(item->Modified, 0);

    EXPECT_EQ(Keywords("MinLength=0"), "-abc,ab,zeta");  // 0 acts as 1
    EXPECT_EQ(Keywords("MinLength=200"), "-abc,zeta");   // above 132 acts as 3
    // A 100-character key is cut to 80.
    EXPECT_EQ(Keywords("MatchText=Substr Separator=;"), "-abc;" + std::string(80, 'k') + ";zeta");
    // Under word boundaries a key must start and end with a letter or digit.
    item->default_chunk->SearchWordBoundaries = 1;
    EXPECT_EQ(Keywords("MatchText=Substr Separator=;"), std::string(80, 'k') + ";zeta");
    EXPECT_EQ(Decoded(), before);
}

TEST_F(LinkMatchingTest, ArgumentsAndFormulasAreChecked) {
    BindParagraph("text");
    TavixRTChunk *chunk = item->default_chunk;
    EXPECT_EQ(chunk->LinkMatching("", "", "Keywords", "Key", nullptr, nullptr, 0), 20017);
    EXPECT_EQ(chunk->LinkMatching("", "keys.nsf", nullptr, "Key", nullptr, nullptr, 0), 20017);
    EXPECT_EQ(chunk->LinkMatching("", "keys.nsf", "Keywords", "", nullptr, nullptr, 0), 20017);
    EXPECT_EQ(Match(nullptr, LM_KIND_LINK, "@Left(Key;"), 20014);
    EXPECT_EQ(Match("@Left(x;"), 20014);
    EXPECT_EQ(Match(nullptr, LM_KIND_LINK, nullptr, "@Left(Key;"), 20017);
    EXPECT_NE(chunk->LinkMatching("", "missing.nsf", "Keywords", "Key", nullptr, nullptr, 0), NOERROR);
}

TEST_F(LinkMatchingTest, ListsAreReusedOnceWithinTheirClockHour) {
    BindParagraph("alpha beta gamma");
    Key("alpha");
    ClockAt(10, 5);
    EXPECT_EQ(Keywords(nullptr), "alpha");
    Key("beta");
    EXPECT_EQ(Keywords(nullptr), "alpha");       // same hour, same identity: reused
    EXPECT_EQ(Keywords(nullptr), "alpha,beta");  // reused lists serve one call: built again
    Key("gamma");
    ClockAt(11, 1);
    EXPECT_EQ(Keywords(nullptr), "alpha,beta,gamma");  // the next hour builds them again
    Key("delta");
    item->CacheLinkMatching = 0;
    EXPECT_EQ(Keywords(nullptr), "alpha,beta,gamma");
    EXPECT_EQ(session->priv->link_matching, nullptr);
}

TEST_F(LinkMatchingTest, ResultFormulaGivesUrlLinksAndText) {
    Key("alpha");
    BindParagraph("see alpha here");
    ASSERT_EQ(Match(nullptr, LM_KIND_LINK, "\"http://example.com/\" + Key"), NOERROR);
    EXPECT_EQ(Show().links, (Links{"alpha"}));
    EXPECT_NE(Decoded().find("http://example.com/alpha"), std::string::npos) << Decoded();

    struct Case {
        WORD kind;
        const char *plain;
    };
    for (const Case &c : {Case{LM_KIND_APPEND, "see alpha[alpha] here"}, Case{LM_KIND_INSERT, "see [alpha]alpha here"},
                          Case{LM_KIND_REPLACE, "see [alpha] here"}}) {
        SCOPED_TRACE(c.kind);
        NewBody("see alpha here");
        ASSERT_EQ(Match(nullptr, c.kind, "\"[\" + Key + \"]\""), NOERROR);
        EXPECT_EQ(Show().plain, c.plain);
    }
}

TEST_F(LinkMatchingTest, TextInsideLinksIsNeverMatched) {
    Key("alpha");
    Key("beta");
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1);
    b.HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_URL, 8, std::string("http://x\0", 9));
    b.Text("alpha link").HotspotEnd().Text(" beta");
    Bind(b);
    EXPECT_EQ(Keywords(nullptr), "beta");
    ASSERT_EQ(Match(nullptr), NOERROR);
    EXPECT_EQ(Show().links, (Links{"alpha link", "beta"}));
}

TEST_F(LinkMatchingTest, WikiDelimitersLimitKeywordMatching) {
    Key("alpha");
    BindParagraph("see ((alpha)) and alpha");
    ASSERT_EQ(Match("WikiDelimiters=(())"), NOERROR);
    // Only delimited text is matched, and a keyword that fills it loses the delimiters.
    EXPECT_EQ(Show().links, (Links{"alpha"}));
    EXPECT_EQ(Show().plain, "see  and alpha");
}

TEST_F(LinkMatchingTest, PopupsHighlightsAndTheItemMethod) {
    Key("alpha");
    BindParagraph("see alpha here");
    ASSERT_EQ(item->default_chunk->PopupMatching("", "keys.nsf", "Keywords", "Key", "\"about \" + Key", nullptr),
              NOERROR);
    EXPECT_EQ(Show().links, (Links{"alpha"}));
    EXPECT_NE(Decoded().find("about alpha"), std::string::npos) << Decoded();

    NewBody("see alpha here");
    ASSERT_EQ(item->default_chunk->HighlightMatching("", "keys.nsf", "Keywords", "Key", nullptr, nullptr), NOERROR);
    EXPECT_TRUE(Show().links.empty());
    EXPECT_EQ(Show().plain, "see alpha here");
    EXPECT_NE(Decoded().find("bold"), std::string::npos) << Decoded();

    // The item method works on the default chunk; an unknown kind links.
    NewBody("see alpha here");
    ASSERT_EQ(item->LinkMatching("", "keys.nsf", "Keywords", "Key", nullptr, nullptr, 1234), NOERROR);
    EXPECT_EQ(Show().links, (Links{"alpha"}));
}

TEST_F(LinkMatchingTest, UnmatchedTextKeepsItsColour) {
    Key("alpha");
    zvtest::RecordBuilder b;
    b.PabDefinition(1).PabReference(1).Text("alpha ");
    b.Begin(SIG_CD_TEXT).Color(200, 0, 0).Text("red words").End(SIG_CD_TEXT);
    Bind(b);
    ASSERT_EQ(Match(nullptr), NOERROR);
    EXPECT_EQ(Show().links, (Links{"alpha"}));
    std::vector<WORD> sigs = StoredSignatures();
    const auto colour = std::find(sigs.begin(), sigs.end(), SIG_CD_COLOR);
    ASSERT_NE(colour, sigs.end());
    ASSERT_NE(colour, sigs.begin());
    EXPECT_EQ(*(colour - 1), SIG_CD_BEGIN);
    EXPECT_EQ(*(colour + 1), SIG_CD_TEXT);
    EXPECT_EQ(*(colour + 2), SIG_CD_END);
}

TEST_F(LinkMatchingTest, SocialIdIsQuotedIntoTheLinkOptions) {
    OSSetEnvironmentVariable("ZuvoConnect", "Twitter");
    keys->Doc({{"Form", "Key"}, {"Key", "alpha"}, {"TwitterID", "x' Target='_evil"}});
    BindParagraph("see alpha");
    ASSERT_EQ(Match(nullptr, LM_KIND_LINK, "\"http://example.com/\" + Key"), NOERROR);
    OSSetEnvironmentVariable("ZuvoConnect", "");
    const std::string body = Decoded();
    EXPECT_NE(body.find("twitter-anywhere-user"), std::string::npos) << body;
    EXPECT_NE(body.find("x' Target='_evil"), std::string::npos) << body;  // one name, not a new key
    EXPECT_EQ(body.find("_evil'"), std::string::npos) << body;
}

// ---- Wiki matching ----

TEST_F(LinkMatchingTest, WikiTextsBecomeLinks) {
    Page("Home");
    BindParagraph("go ((Home)) or ((Home#top)) or ((google:rich text)) or ((Nowhere))");
    ASSERT_EQ(Wiki(), NOERROR);
    const Shown shown = Show();
    EXPECT_EQ(shown.links, (Links{"Home", "Home", "rich text", "Nowhere"}));
    const std::string body = Decoded();
    EXPECT_NE(body.find("top"), std::string::npos) << body;
    EXPECT_NE(body.find("search?q=rich%20text"), std::string::npos) << body;
    EXPECT_NE(RawBody().find("@Command([EditInsertText]; \"Nowhere\");"), std::string::npos) << body;
    EXPECT_NE(body.find("WikiLink"), std::string::npos) << body;
    EXPECT_EQ(shown.plain.find("(("), std::string::npos) << shown.plain;

    // A second run gives the same body.
    ASSERT_EQ(Wiki(), NOERROR);
    EXPECT_EQ(Decoded(), body);
}

TEST_F(LinkMatchingTest, WikiNamesCannotAlterTheComposeFormula) {
    BindParagraph("((a\"); @Command([FileCloseWindow]); x(\"))");
    ASSERT_EQ(Wiki(), NOERROR);
    // The name stays one text constant of the formula.
    const std::string body = RawBody();
    EXPECT_NE(body.find("@Command([EditInsertText]; \"a\\\"); @Command([FileCloseWindow]); x(\\\"\");"),
              std::string::npos)
        << Decoded();
}

TEST_F(LinkMatchingTest, WikiSchemesTagsAndAttachments) {
    Page("Home");
    zvtest::WriteFile(env.path("report.tmp"), "report");
    ASSERT_EQ(NSFNoteAttachFile(note, "$FILE", 5, env.path("report.tmp").c_str(), "report.pdf", 0), NOERROR);
    NewBodyKeepingNote("((https://example.com/a)) ((mailto:me@example.com)) ((attach:c:\\docs\\report.pdf))");
    ASSERT_EQ(Wiki(), NOERROR);
    // URLs show without their scheme; the attachment becomes a file hotspot named for it.
    EXPECT_EQ(Show().links, (Links{"example.com/a", "me@example.com", " - report.pdf"})) << Decoded();
    EXPECT_EQ(Show().plain.find("(("), std::string::npos) << Show().plain;
    EXPECT_NE(Decoded().find("report.pdf"), std::string::npos) << Decoded();

    // With a tag only tagged texts are handled, and their links carry it in their class.
    NewBody("((faq:Home)) ((Home))");
    ASSERT_EQ(Wiki("Tag=faq:"), NOERROR);
    EXPECT_EQ(Show().links, (Links{"Home"})) << Decoded();
    EXPECT_NE(Decoded().find("WikiLinkfaq"), std::string::npos) << Decoded();
    EXPECT_NE(Show().plain.find("((Home))"), std::string::npos) << Show().plain;
}

TEST_F(LinkMatchingTest, WikiAttachmentsAndOneWayRuns) {
    BindParagraph("((attach:c:\\docs\\missing.pdf)) and ((Nowhere)) and ((" + std::string(5000, 'w') + "))");
    ASSERT_EQ(Wiki("OneWayOnly=Yes"), NOERROR);
    const Shown shown = Show();
    EXPECT_TRUE(shown.links.empty());
    EXPECT_NE(shown.plain.find("((attach:c:\\docs\\missing.pdf))"), std::string::npos);
    EXPECT_NE(shown.plain.find("((Nowhere))"), std::string::npos);
}

TEST_F(LinkMatchingTest, NoTextOfOneDocumentReachesAnother) {
    Key("database");
    Page("Home");
    BindParagraph("the database");
    ASSERT_EQ(Match(nullptr), NOERROR);
    NewBody("((Home|start page))");
    ASSERT_EQ(Wiki("OneWayOnly=Yes"), NOERROR);
    const std::string body = Decoded();
    EXPECT_EQ(Show().links, (Links{"Home"}));
    EXPECT_EQ(body.find("database"), std::string::npos) << body;
}

}  // namespace
