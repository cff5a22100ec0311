// Every page of the import fixtures, imported from its file and in memory, is a valid item:
// each paragraph reference names a definition written before it, each begin its end (the
// fixture's imports check it).
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_import_fixture.h"
#include "support/scratch_env.h"

namespace fs = std::filesystem;

TEST_F(EngineImportTest, EveryFixturePageImportsAsAValidItem) {
    std::vector<fs::path> pages;
    for (const char *folder : {"/import/pages", "/import/html"})
        for (const auto &file : fs::directory_iterator(std::string(ZV_FIXTURES_DIR) + folder))
            if (file.path().extension() == ".html") pages.push_back(file.path());
    std::sort(pages.begin(), pages.end());
    ASSERT_GE(pages.size(), 40u);
    for (const fs::path &page : pages) {
        SCOPED_TRACE(page.filename().string());
        EXPECT_EQ(ImportFile(page.string()), NOERROR);
        EXPECT_EQ(ImportBody(zvtest::ReadFile(page.string())), NOERROR);
    }
}
