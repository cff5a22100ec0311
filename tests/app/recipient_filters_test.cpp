/*
 * Builds mails with chosen recipients and checks two decisions about them: whether a filter mode
 * lets a mail through, and whether a mail is copied to the message store and with which mix. The
 * filter mode is passed as an argument, while sensitivity, domains and group options are read from
 * the shared settings, so each test sets those before its calls. The last test counts the internal
 * and external members of directory groups, then repeats the decision for a mail addressed to a
 * group.
 */
#include "app/recipient_filters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_fixture.h"
#include "support/directory_fixture.h"

namespace {

using Entries = std::vector<std::string>;

class RecipientFilters : public zvtest::AppFixture {
protected:
    NOTEHANDLE Mail(const Entries &sendTo, const Entries &copyTo = {}, const Entries &blindCopyTo = {}) {
        NOTEHANDLE n = NewNote();
        SetList(n, "SendTo", sendTo);
        SetList(n, "CopyTo", copyTo);
        SetList(n, "BlindCopyTo", blindCopyTo);
        return n;
    }
};

TEST_F(RecipientFilters, FilterModes) {
    const struct {
        WORD mode;
        const char *ini;
        Entries sendTo, copyTo;
        int expected;
    } cases[] = {
        {1, "", {"jane@example.de"}, {}, 1},
        {1, "", {"CN=Joe/O=Acme", "bob@Acme.COM>"}, {}, 1},
        {1, "", {"joe@intranet", "x@host.local"}, {}, 0},
        {1, "", {"\"Info\" <info@news.info>"}, {}, 1},
        {3, "", {"a@b.mobi"}, {}, 1},
        {0, "", {"Joe Smith/Acme"}, {}, 1},
        {0, "", {}, {}, 0},
        {2, "", {"Joe Smith/Acme"}, {"a@b.c"}, 1},
        {2, "", {"Joe Smith/Acme", "joe@host"}, {}, 0},
        {4, "ZUVOFilterNames=PARTNER\n", {"x@acme.com"}, {"y@partner.example"}, 1},
        {4, "ZUVOFilterNames=partner\n", {"x@acme.com"}, {}, 0},
        {4, "", {"x@acme.com"}, {}, 1},
        {5, "ZUVOFilterNames=partner\n", {"x@acme.com", "y@partner.example"}, {}, 0},
        {5, "ZUVOFilterNames=partner\n", {"x@acme.com"}, {}, 1},
        {5, "", {"y@partner.example"}, {}, 1},
        {6, "", {"x@Partner.Example"}, {}, 1},
        {6, "", {"x@acme.com"}, {"x@partner.example"}, 0},
        {7, "", {"x@partner.example"}, {}, 0},
        {7, "", {"x@acme.com"}, {"x@partner.example"}, 1},
        {9, "", {"anyone"}, {}, 1},
    };
    // Used by the rows of modes 6 and 7. The names for modes 4 and 5 come from the ini instead.
    settings.filter_domain_count = 1;
    std::strcpy(settings.filter_domains[0], "partner.example");
    for (const auto &c : cases) {
        // Written for every row, even when empty, because the names of the row before would
        // otherwise still apply.
        env.writeIni(c.ini);
        NOTEHANDLE n = Mail(c.sendTo, c.copyTo);
        EXPECT_EQ(IncludesActionableAddress(&job, n, c.mode, 0), c.expected)
            << "mode " << c.mode << " " << (c.sendTo.empty() ? "" : c.sendTo.back());
    }
}

TEST_F(RecipientFilters, MessageStoreSensitivities) {
    const struct {
        WORD sensitivity;
        Entries sendTo, copyTo, blindCopyTo;
        int copy;
        WORD mix;
    } cases[] = {
        {3, {"a@acme.com"}, {}, {"x@other.example"}, 0, ZV_MIX_NONE},
        {3, {"a@acme.com"}, {}, {}, 1, ZV_MIX_INTERNAL},
        {5, {"CN=A/O=Acme", "CN=B/O=Acme"}, {}, {}, 1, ZV_MIX_INTERNAL},
        {0, {"CN=A/O=Acme", "CN=B/O=Acme"}, {}, {}, 1, ZV_MIX_INTERNAL},
        {1, {"CN=A/O=Acme"}, {"CN=B/O=Acme"}, {}, 1, ZV_MIX_INTERNAL},
        {2, {"CN=A/O=Acme"}, {}, {"CN=B/O=Acme"}, 1, ZV_MIX_INTERNAL},
        {0, {"a@mail.acme.com", "x@other.example"}, {}, {}, 1, ZV_MIX_MIXED},
        {0, {"x@other.example", "y@other.example"}, {"a@acme.com"}, {}, 0, ZV_MIX_NONE},
        {1, {"x@other.example"}, {"a@acme.com"}, {}, 0, ZV_MIX_NONE},
        {1, {"a@acme.com"}, {"x@other.example"}, {}, 1, ZV_MIX_MIXED},
        {2, {"a@acme.com"}, {"x@other.example"}, {}, 0, ZV_MIX_NONE},
        {2, {"a@acme.com"}, {}, {"x@other.example"}, 1, ZV_MIX_MIXED},
        {4, {"Unknown Person", "x@other.example"}, {}, {}, 1, ZV_MIX_MIXED},
        {4, {"a@intranet"}, {}, {}, 1, ZV_MIX_INTERNAL},
        {4, {"Unknown Person"}, {}, {}, 0, ZV_MIX_NONE},
    };
    settings.msgstore_domain_count = 1;
    std::strcpy(settings.msgstore_domains[0], "ACME.com");
    for (const auto &c : cases) {
        settings.msgstore_mix_sensitivity = c.sensitivity;
        NOTEHANDLE n = Mail(c.sendTo, c.copyTo, c.blindCopyTo);
        // The mix must be written even when the mail is not copied, so it starts at a value that
        // no row expects.
        WORD mix = 99;
        EXPECT_EQ(IncludesMessageStoreDomain(&job, n, &mix), c.copy) << "sensitivity " << c.sensitivity;
        EXPECT_EQ(mix, c.mix) << "sensitivity " << c.sensitivity << " " << c.sendTo[0];
    }
    // Without any configured domain every mail is copied, even one that goes only outside.
    settings.msgstore_domain_count = 0;
    WORD mix = 99;
    EXPECT_EQ(IncludesMessageStoreDomain(&job, Mail({"x@other.example"}), &mix), 1);
}

TEST_F(RecipientFilters, GroupsAreFollowedOnceAndEnd) {
    zvtest::DirectoryFixture dir;
    dir.AddPerson({"CN=Ann Lee/O=Acme", "Ann Lee/Acme"}, "ann@acme.com");
    dir.AddPerson({"Guest User"}, "guest@other.example");
    // Team contains itself and Loop, and Loop contains both again, so following members without
    // remembering visited groups would not end.
    dir.AddGroup("Team", {"Team", "Loop", "Ann Lee/Acme"});
    dir.AddGroup("Loop", {"Team", "Loop"});
    dir.AddGroup("Mixed", {"CN=Bo/O=Acme@AcmeDomain", "guest@other.example"});
    dir.AddGroup("Outer", {"Team", "Guest User"});
    settings.msgstore_domain_count = 1;
    std::strcpy(settings.msgstore_domains[0], "acme.com");

    int internal = 0, external = 0;
    // The result is 0 although members were found; what was found is in the two counters. Bo
    // counts as internal by the hierarchical name, although AcmeDomain is not a listed domain.
    EXPECT_EQ(CheckMessageStoreDomainsInGroup(&job, "Mixed", &internal, &external), 0);
    EXPECT_EQ(internal, 1);
    EXPECT_EQ(external, 1);

    // Nested groups only under ZUVOAllowNestedGroups 1; a group that contains itself ends.
    internal = external = 0;
    CheckMessageStoreDomainsInGroup(&job, "Team", &internal, &external);
    // Ann is a direct member of Team, yet she is not counted either while nested groups are off.
    EXPECT_EQ(internal + external, 0);
    settings.allow_nested_groups = 1;
    CheckMessageStoreDomainsInGroup(&job, "Outer", &internal, &external);
    // Team is reached from Outer, from itself and from Loop, but Ann is counted once.
    EXPECT_EQ(internal, 1);   // Ann, found through Team
    EXPECT_EQ(external, 0);   // the guest's full name has no address

    internal = external = 0;
    // An unknown group is no error: the result is 0 and nothing is counted.
    EXPECT_EQ(CheckMessageStoreDomainsInGroup(&job, "Nobody", &internal, &external), 0);
    EXPECT_EQ(internal + external, 0);

    settings.use_group_members = 1;
    settings.msgstore_mix_sensitivity = 4;
    WORD mix = 0;
    // With group members in use, the one internal and one external member counted above make this
    // single recipient a mixed mail.
    EXPECT_EQ(IncludesMessageStoreDomain(&job, Mail({"Mixed"}), &mix), 1);
    EXPECT_EQ(mix, ZV_MIX_MIXED);
}

}  // namespace
