// The writers' reserved names: every hidden name a writer makes lies in the family, and a
// document's file name is moved out of it, keeping its length.
#include "toolkit/output_files/hidden_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "toolkit/output_files/whole_file.h"

namespace {

TEST(WriterNames, TheFamilyAndTheChangeOutOfIt) {
    const struct {
        const char *name, *document;  // document: the name a document's file takes
    } cases[] = {
        {".c.zvcommit", "_c.zvcommit"},
        {".t.zvtmp", "_t.zvtmp"},
        {".v.abcdefghijklmnop.zvold", "_v.abcdefghijklmnop.zvold"},
        {".zv-0123456789abcdef.zvstage", "_zv-0123456789abcdef.zvstage"},
        {".report.csv.ab12cd.zvtmp", "_report.csv.ab12cd.zvtmp"},
        {".zvtmp", "_zvtmp"},
        // Not of the family: as they are.
        {".bashrc", ".bashrc"},
        {".c.zvtmp.txt", ".c.zvtmp.txt"},
        {"c.zvtmp", "c.zvtmp"},
        {"_c.zvcommit", "_c.zvcommit"},
        {".c.ZVTMP", ".c.ZVTMP"},
        {"..", ".."},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zvfiles::IsWriterName(c.name), std::strcmp(c.name, c.document) != 0);
        EXPECT_EQ(zvfiles::DocumentFileName(c.name), c.document);
        EXPECT_FALSE(zvfiles::IsWriterName(zvfiles::DocumentFileName(c.name)));
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s", c.name);
        zvfiles::MakeDocumentFileName(buffer);
        EXPECT_STREQ(buffer, c.document);
    }
    zvfiles::MakeDocumentFileName(nullptr);
}

// The names the writer makes for itself, and every name its sweep takes for its own, lie in
// the family: a document's file, moved out of it, can never be taken for one of them.
TEST(WriterNames, TheWritersOwnNamesLieInTheFamily) {
    for (const char *path : {"out/x.csv", "x.csv", "out/.hidden", "out/" "\xC3\xA4.txt"}) {
        const std::string temporary = zvfiles::TemporaryName(path);
        const std::string name = temporary.substr(temporary.rfind('/') == std::string::npos ? 0 : temporary.rfind('/') + 1);
        EXPECT_TRUE(zvfiles::IsWriterName(name)) << name;
        EXPECT_FALSE(zvfiles::IsTemporaryName(zvfiles::DocumentFileName(name))) << name;
    }
    for (const char *name : {".c.csv.zvtmp", ".c.csv.abcdefghijklmnop.zvold", ".c.csv.abcdefghijklmnop.zvcommit"}) {
        EXPECT_TRUE(zvfiles::IsTemporaryName(name));
        EXPECT_TRUE(zvfiles::IsWriterName(name)) << name;
    }
}

}  // namespace
