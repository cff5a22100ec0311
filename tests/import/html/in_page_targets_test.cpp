// In-page links of imported pages lead somewhere: the element whose id a link names gets an
// anchor of that name, and the note's book holds both ends of the link (epubcheck finds no
// fragment without its target).
#include <string>

#include "engine_import_fixture.h"
#include "support/epub_check.h"
#include "toolkit/api/rtchunk.h"
#include "toolkit/api/rtitem.h"
#include "zvp/note.h"

namespace {

class InPageTargets : public EngineImportTest {};

TEST_F(InPageTargets, TheLinkedIdIsAnAnchorOfTheBook) {
    item = new TavixRTItem(session.get());
    ASSERT_EQ(item->CreateBackend(note, "Body", 1), NOERROR);
    ASSERT_EQ(item->default_chunk->AppendHTML("IN",
                                              "<h2 id=\"top\">Contents</h2><p id=\"unlinked\">Text of the page.</p>"
                                              "<p><a href=\"#top\">Back to the top</a></p>",
                                              nullptr),
              NOERROR);
    item->Commit();
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);

    const std::string book = env.path("page.epub");
    item->ExportToEPub(book.c_str(), "", "", 0, nullptr);
    ASSERT_EQ(item->last_error, 0);
    std::string page;
    for (const zvtest::ZipListing &entry : zvtest::ListZip(book))
        if (entry.name.rfind("xhtml/", 0) == 0 && entry.name.size() > 5 &&
            entry.name.compare(entry.name.size() - 5, 5, ".html") == 0)
            page = zvtest::ReadZipEntry(book, entry.name);
    EXPECT_NE(page.find("href=\"#top\""), std::string::npos) << page;
    EXPECT_TRUE(page.find("id=\"top\"") != std::string::npos || page.find("name=\"top\"") != std::string::npos)
        << page;
    EXPECT_EQ(page.find("unlinked"), std::string::npos) << page;

    zvtest::EpubCheck check({book});
    if (!check.ran()) {
        if (check.required()) FAIL() << check.why();
        GTEST_SKIP() << check.why();
    }
    EXPECT_EQ(check.Problems(book), "") << check.Report(book);
}

}  // namespace
