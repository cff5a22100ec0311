/*
 * Checks the session object's life from construction through product start-up to destruction,
 * along with the settings that shape it. Plain tests build a session inside a scratch environment
 * whose settings text and environment variables are put in place first. The Registries fixture
 * instead fills gSessionHooks with functions working on Fake objects, so the item, chunk and
 * collection lists can be tested without the real classes. Deletions and log lines go into one
 * event list, which is how the order of destruction is checked.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log_capture.h"
#include "support/scratch_env.h"
#include "toolkit/session/pool.h"
#include "toolkit/session/render_options.h"
#include "toolkit/session/session.h"

namespace {

// Sets an environment variable (or removes it) for one scope.
class EnvVar {
public:
    // A null value removes the variable for the scope, so a TEMP or TMP set on the machine running
    // the tests cannot affect the result.
    EnvVar(const char *name, const char *value) : name_(name) {
        // The old value is copied at once, because setenv and unsetenv may invalidate the pointer
        // getenv returned.
        if (const char *old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    // Stays empty when the variable did not exist, which keeps that case apart from a variable set
    // to empty text. The destructor then removes it instead of setting it to "".
    std::optional<std::string> old_;
};

// Construction alone leaves ready at 0 and the product name a row of question marks;
// InitializeProduct fills in both. Settings and environment variables must be in place before this
// is called.
std::unique_ptr<ZADLsiSession> StartedSession() {
    auto s = std::make_unique<ZADLsiSession>();
    s->InitializeProduct();
    return s;
}

}  // namespace

TEST(Session, ConstructionLeavesAnEmptyInitialisedSession) {
    zvtest::ScratchEnv env;
    ZADLsiSession s;
    EXPECT_EQ(s.ready, 0);
    EXPECT_STREQ(s.product_name, "?????");
    ASSERT_NE(s.priv, nullptr);
    // With no settings given, memory stays locked and the old memory model is off.
    // MemorySettingsAreReadAtInitialisation covers the opposite values.
    EXPECT_EQ(s.priv->keep_locked, 1u);
    EXPECT_EQ(s.priv->old_memory_model, 0u);
    EXPECT_EQ(s.priv->pabid_base, 50);
    EXPECT_STREQ(s.priv->internet_domain, "");
    EXPECT_EQ(s.item_list, nullptr);
    EXPECT_EQ(s.chunk_list, nullptr);
    EXPECT_EQ(s.collection_list, nullptr);
    EXPECT_EQ(s.priv->wildcard_time.Innards[0], 0u);
    EXPECT_EQ(s.priv->wildcard_time.Innards[1], 0u);
    // The text buffer sits right behind its length word, aligned for records laid in it.
    EXPECT_EQ(offsetof(ZADLsiSession, text_buffer), offsetof(ZADLsiSession, text_length) + 2);
    // Together with the check above, this means the length word must sit 6 bytes past a multiple
    // of 8. Adding a field ahead of it can break both, so check the padding when changing the
    // class.
    EXPECT_EQ(offsetof(ZADLsiSession, text_buffer) % 8, 0u);
}

TEST(Session, EditionFollowsTheRenderingSettings) {
    struct Case {
        const char *ini;
        const char *product;
    };
    // Corvane is chosen when outbound rendering is 0 and iNotes rendering is absent or 0. Turning
    // either on gives Kalvex, and a missing outbound setting counts as on, as the last row shows.
    const Case cases[] = {
        {"ZUVOOutboundRendering=0\n", "ZuvoLinks Corvane"},
        {"ZUVOOutboundRendering=0\nZUVOiNotesRendering=0\n", "ZuvoLinks Corvane"},
        {"ZUVOOutboundRendering=0\nZUVOiNotesRendering=1\n", "ZuvoLinks Kalvex"},
        {"ZUVOOutboundRendering=1\n", "ZuvoLinks Kalvex"},
        {"", "ZuvoLinks Kalvex"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ini);
        // Built anew for each case, before the session, so that every session reads its own
        // settings text.
        zvtest::ScratchEnv env(c.ini);
        auto s = StartedSession();
        EXPECT_EQ(s->ready, 1);
        EXPECT_STREQ(s->product_name, c.product);
        // The version strings are globals, not session members, so they describe the session whose
        // product was initialised last.
        EXPECT_EQ(std::string(version_string_brief), std::string(c.product) + " 4.30");
        EXPECT_EQ(std::string(version_string_long), std::string(c.product) + " Ver. 4.30");
    }
}

TEST(Session, TemporaryDirectoryAlwaysEndsInSlash) {
    std::string longDir = "/" + std::string(300, 'd');
    struct Case {
        const char *ini;
        const char *temp;
        const char *tmp;
        std::string expected;
    };
    // The order of choice is the setting, then TEMP, then TMP, then /tmp. A setting that is
    // present but empty still wins and gives "/", while an empty TEMP is passed over in favour of
    // TMP.
    const Case cases[] = {
        {"$OrvinTempDirectory=/var/tmp\n", "/ignored", nullptr, "/var/tmp/"},
        {"$OrvinTempDirectory=/var/tmp/\n", nullptr, nullptr, "/var/tmp/"},
        {"$OrvinTempDirectory=\n", "/ignored", nullptr, "/"},
        {"", "", nullptr, "/tmp/"},
        {"", "", "/scratch", "/scratch/"},
        {"", "/work/t", "/scratch", "/work/t/"},
        {"", nullptr, nullptr, "/tmp/"},
        // Too long for the 257-byte field: cut so that the '/' still fits.
        {"", longDir.c_str(), nullptr, longDir.substr(0, 255) + "/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        zvtest::ScratchEnv env(c.ini);
        // These two must come before StartedSession, since the directory is worked out during
        // start-up. They are undone at the end of each pass, so cases do not affect one another.
        EnvVar temp("TEMP", c.temp);
        EnvVar tmp("TMP", c.tmp);
        auto s = StartedSession();
        EXPECT_EQ(std::string(temp_directory), c.expected);
        // The length counts the final slash but not the NUL. For the long path that is 255 + 1 =
        // 256, which with the NUL fills the 257-byte field.
        EXPECT_EQ(temp_directory_len, c.expected.size());
    }
}

// Both values are set by the constructor, with no call to InitializeProduct.
TEST(Session, MemorySettingsAreReadAtInitialisation) {
    zvtest::ScratchEnv env("ZUVOReleaseMemory=1\nZUVOOldMemoryModel=2\n");
    ZADLsiSession s;
    // The setting and the field have opposite senses: asking to release memory clears keep_locked.
    EXPECT_EQ(s.priv->keep_locked, 0u);
    // The setting's 2 is stored as 1, so the field is a flag and not a copy of the number.
    EXPECT_EQ(s.priv->old_memory_model, 1u);
}

TEST(Session, NameSpaceOperations) {
    zvtest::ScratchEnv env;
    ZADLsiSession s;
    // One block holds both lists, the bcc list starting 3300 bytes in. The test owns the block and
    // the session only borrows it. The 'n' fill makes the later clearing visible.
    std::vector<char> buffer(ZV_NAME_LIST_SIZE + ZV_BCC_LIST_SIZE, 'n');
    s.SetZVNameSpace(buffer.data());
    EXPECT_EQ(s.priv->name_list, buffer.data());
    EXPECT_EQ(s.priv->bcc_list, buffer.data() + 3300);
    EXPECT_STREQ(s.priv->internet_domain, "xxx");

    std::strcpy(s.priv->internet_domain, "example.com");
    s.priv->name_count = 4;
    // A null buffer resets the domain and the name count but keeps the block lent earlier.
    s.SetZVNameSpace(nullptr);
    EXPECT_STREQ(s.priv->internet_domain, "xxx");
    EXPECT_EQ(s.priv->name_count, 0);
    EXPECT_EQ(s.priv->name_list, buffer.data());

    s.ClearZVNameSpace();
    // Clearing wipes both lists across the whole block, not just the first byte of each.
    for (char c : buffer) ASSERT_EQ(c, '\0');

    std::strcpy(s.priv->internet_domain, "example.com");
    s.UnsetZVNameSpace();
    EXPECT_EQ(s.priv->name_list, nullptr);
    EXPECT_EQ(s.priv->bcc_list, nullptr);
    // Unset drops the two list pointers and leaves the domain alone, unlike SetZVNameSpace, which
    // puts "xxx" back.
    EXPECT_STREQ(s.priv->internet_domain, "example.com");
    s.ClearZVNameSpace();  // nothing lent: nothing to clear
}

// InitializeGlobalVariables may be called on a session already in use. Working fields go back to
// empty, but the pool, the cache and the lent name space must survive because callers still hold
// pointers into them.
TEST(Session, ReinitialisingKeepsPoolCacheAndNameSpace) {
    zvtest::ScratchEnv env;
    ZADLsiSession s;
    char names[ZV_NAME_LIST_SIZE + ZV_BCC_LIST_SIZE] = {};
    s.SetZVNameSpace(names);
    // Held across the call below and written to at the end, to show that its storage is still
    // valid.
    BYTE *held = TavixAllocatePtr(&s, 1, "held", 100, 0);
    ASSERT_EQ(s.CopyToCachedStuff(5, "Keep", "abcde", 0), 5u);
    std::strcpy(s.scratch2, "scratch");
    s.text_length = 7;
    s.priv->table_column_widths[3][5] = 1440;

    s.InitializeGlobalVariables();
    EXPECT_STREQ(s.scratch2, "");
    EXPECT_EQ(s.text_length, 0);
    EXPECT_EQ(s.priv->table_column_widths[3][5], 0);
    EXPECT_EQ(s.LengthOfCachedStuff("Keep"), 5u);
    EXPECT_EQ(s.priv->name_list, names);
    DWORD inUse = 0;
    TavixCheckAllocated(&s, nullptr, nullptr, &inUse, nullptr);
    EXPECT_EQ(inUse, 2u);  // the held block and the cache segment
    held[0] = 1;
}

// Objects of later subsystems stand in as fakes registered through the hooks.
namespace {

// Stands behind pointers to several toolkit types. Those pointers are only cast back and never
// used as the real type. It carries a next pointer for each list, so the link hooks have something
// to point at.
struct Fake {
    std::string name;
    ZADLsiSession *session;
    std::vector<std::string> *events;
    // When false, the item's delete hook frees the object without taking it off the list, leaving
    // the session to move on by itself.
    bool unlinks = true;
    TavixRTItem *nextItem = nullptr;
    TavixRTChunk *nextChunk = nullptr;
    TavixCollection *nextCollection = nullptr;
};

template <typename T>
Fake *AsFake(T *object) {
    // Valid only for a pointer that was made from a Fake; a real toolkit object would be misread.
    return reinterpret_cast<Fake *>(object);
}

// The hooks are shared by the whole process, so they are installed before the session is built and
// emptied once it is gone. Left in place, they would break WithoutHooksTheRegistriesStayEmpty.
class Registries : public ::testing::Test {
protected:
    void SetUp() override {
        // Returns the address of the link rather than its value, so the session can both follow
        // the list and rewrite it when unlinking.
        gSessionHooks.item_link = [](TavixRTItem *i) { return &AsFake(i)->nextItem; };
        gSessionHooks.chunk_link = [](TavixRTChunk *c) { return &AsFake(c)->nextChunk; };
        gSessionHooks.collection_link = [](TavixCollection *c) { return &AsFake(c)->nextCollection; };
        gSessionHooks.delete_item = [](TavixRTItem *i) {
            Fake *f = AsFake(i);
            f->events->push_back("delete " + f->name);
            // Unlinking comes before the delete because it needs the object's own next pointer.
            if (f->unlinks) f->session->RemoveFromRTITEMList(i);
            delete f;
        };
        gSessionHooks.delete_chunk = [](TavixRTChunk *c) {
            Fake *f = AsFake(c);
            f->events->push_back("delete " + f->name);
            f->session->RemoveFromRTCHUNKList(c);
            delete f;
        };
        gSessionHooks.delete_collection = [](TavixCollection *c) {
            Fake *f = AsFake(c);
            f->events->push_back("delete " + f->name);
            f->session->RemoveFromCOLLList(c);
            delete f;
        };
        gSessionHooks.delete_html_package = [](zipstorage *z) { AsFake(z)->events->push_back("package"); delete AsFake(z); };
        gSessionHooks.delete_link_matching = [](link_matching_info *l) {
            AsFake(l)->events->push_back("link matching");
            delete AsFake(l);
        };
        // Log lines go into the same list as the deletions, marked "log ", so one comparison
        // covers the order of both. The events list is handed over as a pointer because a lambda
        // passed as a plain function cannot capture it.
        ZVPTestCaptureLog([](const char *line, void *events) {
            static_cast<std::vector<std::string> *>(events)->push_back(std::string("log ") + line);
        }, &events);
        session = std::make_unique<ZADLsiSession>();
    }
    void TearDown() override {
        // The session goes first: its destructor still calls the delete hooks and writes the pool
        // report, so both the hooks and the capture must be working until it returns.
        session.reset();
        ZVPTestCaptureLog(nullptr, nullptr);
        gSessionHooks = {};
    }

    // The object is owned by whoever deletes it. For a listed one that is the session's delete
    // hook, unless the test unlinks it and deletes it itself.
    Fake *Make(const std::string &name) { return new Fake{name, session.get(), &events}; }
    TavixRTItem *Item(const std::string &name) {
        auto *i = reinterpret_cast<TavixRTItem *>(Make(name));
        session->AddToRTITEMList(i);
        return i;
    }
    TavixRTChunk *Chunk(const std::string &name) {
        auto *c = reinterpret_cast<TavixRTChunk *>(Make(name));
        session->AddToRTCHUNKList(c);
        return c;
    }
    TavixCollection *Collection(const std::string &name) {
        auto *c = reinterpret_cast<TavixCollection *>(Make(name));
        session->AddToCOLLList(c);
        return c;
    }

    zvtest::ScratchEnv env;
    // Has to outlive the session, whose destructor still adds to it.
    std::vector<std::string> events;
    std::unique_ptr<ZADLsiSession> session;
};

}  // namespace

TEST_F(Registries, ListsPushToTheFrontAndUnlinkAnywhere) {
    TavixRTItem *a = Item("a");
    TavixRTItem *b = Item("b");
    TavixRTItem *c = Item("c");
    EXPECT_EQ(session->item_list, c);
    // The list is c, b, a at this point. Removing b from the middle must make c point to a and
    // leave the head alone.
    session->RemoveFromRTITEMList(b);
    EXPECT_EQ(session->item_list, c);
    EXPECT_EQ(AsFake(c)->nextItem, a);
    Fake stranger{"x", session.get(), &events};
    session->RemoveFromRTITEMList(reinterpret_cast<TavixRTItem *>(&stranger));  // not listed: no change
    EXPECT_EQ(session->item_list, c);
    EXPECT_EQ(AsFake(c)->nextItem, a);
    session->RemoveFromRTITEMList(c);
    // Object a stays listed and is deleted by the session in TearDown.
    EXPECT_EQ(session->item_list, a);
    delete AsFake(b);  // no longer listed: not the session's to delete
    delete AsFake(c);
}

TEST_F(Registries, DestructionDeletesObjectsThenCacheThenPool) {
    Item("item1");
    Item("item2");
    Chunk("chunk1");
    Collection("collection1");
    session->priv->html_package = reinterpret_cast<zipstorage *>(Make("zip"));
    // Neither the package nor the link-matching object is on a list, so the destructor has to
    // delete each through its own hook.
    session->priv->link_matching = reinterpret_cast<link_matching_info *>(Make("lm"));
    // The cached render-options block and the texts it owns go back before the pool report.
    auto *options = reinterpret_cast<xml_properties *>(
        TavixAllocatePtr(session.get(), 12, "xmlblock", sizeof(xml_properties), 1));
    ASSERT_NE(options, nullptr);
    // A separate pool block owned by the options. Neither it nor the options block may appear in
    // the log below, which proves that the destructor returned both.
    options->image_directory = TavixAllocatePtrAndCopy(session.get(), 13, "xmltext", "images", 0);
    session->priv->cached_render_options = options;
    ASSERT_EQ(session->CopyToCachedStuff(3, "ActOnText", "abc", 0), 3u);
    // These two blocks are left allocated on purpose. The pool reports them newest first and with
    // rounded sizes: 40 becomes 128 and 400 becomes 512.
    TavixAllocate(session.get(), 10, "leakone", 40, 0);
    TavixAllocate(session.get(), 11, "leaktwo", 400, 0);
    // Destroyed here rather than in TearDown so that the events can be compared. The later reset
    // then finds an empty pointer and does nothing.
    session.reset();
    const std::vector<std::string> expected = {
        "delete item2",
        "delete item1",
        "delete chunk1",
        "delete collection1",
        "package",
        "link matching",
        // The cache segment's block went back with the cache: only the two held blocks.
        "log TavixDeallocate all: Freeing item of size 512 allocated at line 11 in file leaktwo",
        "log TavixDeallocate all: Freeing item of size 128 allocated at line 10 in file leakone",
    };
    EXPECT_EQ(events, expected);
}

TEST_F(Registries, AnObjectThatFailsToUnlinkDoesNotStopTheDestructor) {
    Item("good");
    // Added last, so it is at the head and is deleted first. Its hook leaves it listed, and the
    // destructor must neither delete it twice nor stop before reaching "good".
    AsFake(Item("stubborn"))->unlinks = false;
    session.reset();
    EXPECT_EQ(events, (std::vector<std::string>{"delete stubborn", "delete good"}));
}

TEST(Session, WithoutHooksTheRegistriesStayEmpty) {
    zvtest::ScratchEnv env;
    ZADLsiSession s;
    int dummy = 0;
    // Without a link hook the session has nowhere to keep a next pointer, so the object is not
    // listed. The int behind the pointer is not a real item and must not be touched.
    s.AddToRTITEMList(reinterpret_cast<TavixRTItem *>(&dummy));
    EXPECT_EQ(s.item_list, nullptr);
}

// The destructor clears the global when it points to the session being destroyed; otherwise later
// users would follow a pointer to freed memory.
TEST(Session, GlobalPointerIsClearedWithItsSession) {
    zvtest::ScratchEnv env;
    gSession_ = new ZADLsiSession;
    delete gSession_;
    EXPECT_EQ(gSession_, nullptr);
}

TEST(Session, PostMessageDiscardsTheText) {
    LogCapture log;
    TavixPostMessage("ORVIN: nobody hears this");
    TavixPostMessage(nullptr);
    EXPECT_TRUE(log.lines.empty());
}
